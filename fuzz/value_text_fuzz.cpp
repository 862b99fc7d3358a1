// Feeds arbitrary bytes to the validity tests of the engine's text forms: no
// input may crash them or trip a sanitizer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/values/value_text.h"

using namespace diridi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  IsValidAnsiBooleanStr(Text);
  IsValidAnsiFloatStr(Text);
  IsValidAnsiCurrStr(Text);
  IsValidAnsiDateStr(Text);
  IsValidAnsiTimeStr(Text);
  IsValidAnsiDateTimeStr(Text);
  IsValidIntegerStr(Text);
  IsValidSmallIntStr(Text);
  return 0;
}
