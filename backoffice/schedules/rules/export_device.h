// The report device a schedule's export file is printed to, chosen by the
// file name's extension compared in upper case:
//
//   | extension        | device           |
//   | ".TXT"           | "TextFile"       |
//   | ".XLS"           | "XLSReport"      |
//   | ".JPEG", ".JPG"  | "JPEG"           |
//   | ".BMP"           | "BMP"            |
//   | ".HTM"           | "XHTML"          |
//   | ".RTF"           | "RTF"            |
//   | ".PDF"           | "PDF"            |
//   | ".RET"           | "ReportTextFile" |
//   | any other, none  | "TextFile"       |
//
// ".WK1", ".WQ1" and ".TIFF", which the editor's save dialog offers, have
// no device of their own and export as text like any other extension. The
// extension is what follows the last "." of the last path part ("\" or "/").
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"

namespace backoffice {

diridi::AnsiString ExportDeviceForFile(std::string_view FileName);

}  // namespace backoffice
