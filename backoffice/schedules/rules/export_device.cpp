/*
 * Picks a report device by isolating the extension of a file name and looking it up in a fixed
 * table.
 */
#include "backoffice/schedules/rules/export_device.h"

#include <array>
#include <utility>

#include "engine/foundation/text/ascii_text.h"

namespace backoffice {

diridi::AnsiString ExportDeviceForFile(std::string_view FileName) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 9> kDevices = {{
      {".TXT", "TextFile"},
      {".XLS", "XLSReport"},
      {".JPEG", "JPEG"},
      {".JPG", "JPEG"},
      {".BMP", "BMP"},
      {".HTM", "XHTML"},
      {".RTF", "RTF"},
      {".PDF", "PDF"},
      {".RET", "ReportTextFile"},
  }};
  // Dropping the folders first keeps their dots out: "out.pdf/list" leaves "list", which has no
  // extension and gives "TextFile".
  const std::size_t PartStart = FileName.find_last_of("\\/");
  const std::string_view Name = PartStart == std::string_view::npos ? FileName : FileName.substr(PartStart + 1);
  const std::size_t Dot = Name.rfind('.');
  if (Dot != std::string_view::npos) {
    const std::string_view Extension = Name.substr(Dot);
    for (const auto& [Known, Device] : kDevices) {
      // The whole extension must match, so ".html" does not find ".HTM" and falls through to
      // "TextFile".
      if (diridi::SameTextAscii(Extension, Known)) return Device;
    }
  }
  return "TextFile";
}

}  // namespace backoffice
