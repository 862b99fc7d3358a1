/*
 * Builds an error message from a format with "%s" and "%%" and throws it as EDIRIDIConvertError,
 * so it does not return normally.
 */
#include "engine/foundation/values/convert_error.h"

#include <string>

namespace diridi {

void ConvertErrorFmt(std::string_view Format, std::initializer_list<std::string_view> Args) {
  std::string message;
  message.reserve(Format.size() + 32);
  auto next = Args.begin();
  for (std::size_t i = 0; i < Format.size(); ++i) {
    const char c = Format[i];
    if (c == '%' && i + 1 < Format.size()) {
      const char spec = Format[i + 1];
      if (spec == '%') {
        message += '%';
        ++i;
        continue;
      }
      if (spec == 's') {
        // A "%s" without an argument yields nothing; surplus arguments are ignored, and other "%"
        // sequences are copied literally.
        if (next != Args.end()) {
          message.append(next->data(), next->size());
          ++next;
        }
        ++i;
        continue;
      }
    }
    message += c;
  }
  throw EDIRIDIConvertError(std::move(message));
}

}  // namespace diridi
