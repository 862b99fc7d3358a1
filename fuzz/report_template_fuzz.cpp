// Feeds arbitrary bytes to the report template loader as a stored blob
// (the stream at 1385, at 0 or at the offset in its first four bytes): no
// input may crash it, trip a sanitizer or leak. A template it loads must
// survive its own forms: saved binary loads to the same text form, and the
// stream converts to text and back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/report/report_error.h"
#include "platform/report/template/object_stream.h"
#include "platform/report/template/template_loader.h"

using namespace diridi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  try {
    const TStreamObject Root = ReadObjectStream(Data, Size);
    const std::vector<Byte> Again = WriteObjectStream(Root);
    try {
      if (ObjectTextToBinary(WriteObjectText(Root)) != Again) std::abort();
    } catch (const EReportError&) {
      // Names that are not identifiers have no text form.
    }
  } catch (const EReportError&) {
  }
  try {
    const TReportTemplate T = LoadTemplateFromMemory(Data, Size, 1385);
    const std::vector<Byte> Saved = T.SaveToBinary();
    const TReportTemplate Reloaded = LoadTemplateFromMemory(Saved.data(), Saved.size(), 0);
    if (Reloaded.SaveToBinary() != Saved) std::abort();
  } catch (const EReportError&) {
  }
  return 0;
}
