// Feeds arbitrary bytes to the report archive reader: no input may crash
// it, trip a sanitizer or leak. An archive it reads must write back to
// bytes that read to the same pages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/report/archive/archive_file.h"
#include "platform/report/report_error.h"

using namespace diridi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  try {
    const TPageModel Model = ReadArchive(Data, Size);
    const std::string Again = WriteArchive(Model);
    if (!(ReadArchive(reinterpret_cast<const Byte*>(Again.data()), Again.size()) == Model)) std::abort();
  } catch (const EReportError&) {
  }
  return 0;
}
