/*
 * Maps device names and file extensions to output formats and sends a page model to the chosen
 * one. Names are first brought to the spelling in one table, and the later comparisons are exact
 * against that spelling. Publishing then takes one of three routes: a PDF to the print sink, one
 * image file per page, or a single file whose bytes are built in memory before they are written.
 */
#include "platform/report/devices/report_devices.h"

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/archive/archive_file.h"
#include "platform/report/devices/print_sink.h"
#include "platform/report/report_error.h"
#include "platform/report/report_files.h"

namespace diridi {

namespace {

// A device added here also needs its own branch in PublishPages; without one it would be written
// as XHTML.
const char* const kDevices[] = {"ArchiveFile", "PDF", "JPEG",  "BMP",  "TextFile",
                                "ReportTextFile", "XLSReport", "RTF", "XHTML", "Printer"};

}  // namespace

std::vector<AnsiString> ReportDeviceNames() { return std::vector<AnsiString>(std::begin(kDevices), std::end(kDevices)); }

AnsiString FindReportDevice(const AnsiString& Name) {
  for (const char* D : kDevices) {
    if (SameTextAscii(Name, D)) return D;
  }
  return {};
}

// An unknown name gives false, just as "Printer" does.
bool IsFileDevice(const AnsiString& DeviceName) {
  const AnsiString D = FindReportDevice(DeviceName);
  return !D.empty() && D != "Printer";
}

AnsiString DeviceForFileName(const AnsiString& FileName) {
  static const struct {
    const char* Extension;
    const char* Device;
  } kExtensions[] = {{".raf", "ArchiveFile"}, {".pdf", "PDF"},     {".jpg", "JPEG"},    {".jpeg", "JPEG"},
                     {".bmp", "BMP"},         {".txt", "TextFile"}, {".ret", "ReportTextFile"}, {".xls", "XLSReport"},
                     {".rtf", "RTF"},         {".htm", "XHTML"},   {".html", "XHTML"}};
  for (const auto& E : kExtensions) {
    // The dot is part of each extension and the whole ending must match, so ".htm" does not catch
    // "a.html" and the order of the table does not matter.
    if (EndsWithNoCase(FileName, E.Extension)) return E.Device;
  }
  return {};
}

AnsiString PageFileName(const AnsiString& FileName, std::size_t Index) {
  if (Index == 0) return FileName;
  const std::size_t Slash = FileName.find_last_of("\\/");
  const std::size_t Dot = FileName.rfind('.');
  // A dot counts as the start of an extension only after the last slash of either kind. For page
  // index 1, "a.b/out" becomes "a.b/out2" and not "a2.b/out".
  const std::size_t At = Dot == AnsiString::npos || (Slash != AnsiString::npos && Dot < Slash) ? FileName.size() : Dot;
  return FileName.substr(0, At) + std::to_string(Index + 1) + FileName.substr(At);
}

void PublishPages(const AnsiString& DeviceName, const TPageModel& Model, const TDeviceSettings& Settings) {
  const AnsiString Device = FindReportDevice(DeviceName);
  if (Device.empty()) RaiseReportError("Unknown output device: " + DeviceName);
  // The order of checks matters: an unknown device raises even for an empty model, while an empty
  // model returns quietly even without a file name.
  if (Model.Pages.empty()) return;
  if (Device == "Printer") {
    // The printer route comes before the file name check because it needs no file.
    ReportPrintSink()->PrintDocument(Settings.PrinterName, Settings.Copies, Model.Title, PdfDocument(Model));
    return;
  }
  if (Settings.FileName.empty()) RaiseReportError("No output file name was given for device " + Device);
  if (Device == "JPEG" || Device == "BMP") {
    // Every page is made before the first file is written.
    std::vector<std::string> Pages;
    for (const TReportPage& Page : Model.Pages) {
      // Pages are held in memory until the last one is rendered, so a rendering error leaves the
      // files on disk untouched.
      Pages.push_back(Device == "JPEG" ? JpegPage(Page, kImageDeviceDpi) : BmpPage(Page, kImageDeviceDpi));
    }
    for (std::size_t I = 0; I < Pages.size(); ++I) WriteReportFile(PageFileName(Settings.FileName, I), Pages[I]);
    return;
  }
  std::string Bytes;
  if (Device == "ArchiveFile") {
    Bytes = WriteArchive(Model);
  } else if (Device == "PDF") {
    Bytes = PdfDocument(Model);
  } else if (Device == "TextFile") {
    Bytes = TextFileContents(Model, Settings.Delimiter);
  } else if (Device == "ReportTextFile") {
    Bytes = ReportTextContents(Model);
  } else if (Device == "XLSReport") {
    Bytes = XlsWorkbook(Model);
  } else if (Device == "RTF") {
    Bytes = RtfDocument(Model);
  } else {
    // Only "XHTML" can arrive here: Device comes from the table, and its other names are handled
    // above.
    Bytes = XhtmlDocument(Model);
  }
  WriteReportFile(Settings.FileName, Bytes);
}

}  // namespace diridi
