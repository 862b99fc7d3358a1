// Where the "Printer" device sends its pages: a print sink takes a PDF and
// prints it. The programs print through CUPS; tests and the demo through a
// spool directory, chosen by the environment variable PELLMORE_PRINT_SPOOL
// (a directory of the system) or installed by SetReportPrintSink.
//
// CUPS: a printer name is a queue of the CUPS server (empty: its default
// queue), or an "ipp://" or "ipps://" address, which libcups reaches
// directly without a CUPS server. The job carries the copies as its
// "copies" attribute.
//
// Spool directory: the printers are the lines of the file "printers" in it
// (or the one printer "Spool Printer"); each job is "job-N.pdf" with
// "job-N.txt" beside it holding "printer=", "copies=" and "title=" lines,
// the text written last so its presence means the job is whole.
//
// Failures (no such printer, a refused job) raise EReportError. The sink
// in use may be replaced from any thread; printing itself runs on the
// caller's thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TPrintSink {
 public:
  virtual ~TPrintSink() = default;
  virtual std::vector<AnsiString> PrinterNames() = 0;
  // Empty when there is no default printer.
  virtual AnsiString DefaultPrinter() = 0;
  virtual void PrintDocument(const AnsiString& Printer, Integer Copies, const std::string& Title,
                             const std::string& Pdf) = 0;
};

std::unique_ptr<TPrintSink> CreateCupsPrintSink();
std::unique_ptr<TPrintSink> CreateSpoolPrintSink(const std::string& Directory);

// The sink printing goes through; nullptr puts the default back.
void SetReportPrintSink(std::shared_ptr<TPrintSink> Sink);
std::shared_ptr<TPrintSink> ReportPrintSink();

// The printers of the sink in use.
std::vector<AnsiString> ReportPrinterNames();

}  // namespace diridi
