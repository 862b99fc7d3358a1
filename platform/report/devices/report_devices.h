// The output devices by name: "ArchiveFile", "PDF", "JPEG", "BMP",
// "TextFile", "ReportTextFile", "XLSReport", "RTF", "XHTML" and "Printer".
// Each takes the page model of one print. A file device writes its file
// (JPEG and BMP a file per page, the later pages numbered before the
// extension: "out.jpg", "out2.jpg", ...) through WriteReportFile, so the
// target changes only when the whole output is ready; a report without
// pages writes nothing. "Printer" sends a PDF to the print sink.
//
// Each device's bytes are also built by a function of its own below, so
// they can be checked without files.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/report/layout/page_model.h"
#include "platform/report/template/report_template.h"

namespace diridi {

struct TDeviceSettings {
  AnsiString FileName;     // engine path of the output file
  AnsiString PrinterName;  // empty: the default printer
  Integer Copies = 1;
  TTextFileDelimiter Delimiter = tdTab;
};

// Resolution of the "JPEG" and "BMP" pages.
inline constexpr double kImageDeviceDpi = 96;

std::vector<AnsiString> ReportDeviceNames();
// The device's own spelling of Name (any case), or empty when no device
// has that name.
AnsiString FindReportDevice(const AnsiString& Name);
bool IsFileDevice(const AnsiString& DeviceName);
// The file device that writes files with FileName's extension (any case):
// .raf, .pdf, .jpg/.jpeg, .bmp, .txt, .ret, .xls, .rtf, .htm/.html; empty
// for any other.
AnsiString DeviceForFileName(const AnsiString& FileName);
// EReportError for an unknown device.
void PublishPages(const AnsiString& DeviceName, const TPageModel& Model, const TDeviceSettings& Settings);

// The name of page Index (from 0) of an output written a file per page.
AnsiString PageFileName(const AnsiString& FileName, std::size_t Index);

std::string PdfDocument(const TPageModel& Model);
std::string JpegPage(const TReportPage& Page, double Dpi);
std::string BmpPage(const TReportPage& Page, double Dpi);
std::string TextFileContents(const TPageModel& Model, TTextFileDelimiter Delimiter);
std::string ReportTextContents(const TPageModel& Model);
std::string XlsWorkbook(const TPageModel& Model);
std::string RtfDocument(const TPageModel& Model);
std::string XhtmlDocument(const TPageModel& Model);

}  // namespace diridi
