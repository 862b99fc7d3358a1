/*
 * Hands finished PDFs to a printer, either through CUPS or as numbered job files in a directory,
 * behind one interface. The sink is looked up when it is needed: an installed one comes first,
 * then a spool directory named in the environment, then CUPS. The two default sinks are made anew
 * for each lookup and keep no state between jobs. The lock covers only the installed pointer, not
 * the printing, and the shared pointer handed out keeps a sink alive during a job even if another
 * thread replaces it.
 */
#include "platform/report/devices/print_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <cups/cups.h>

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/report_error.h"

namespace diridi {

namespace {

// Both sinks call this first, so a count such as 0 or 10000 is refused before a job or file
// exists.
void CheckCopies(Integer Copies) {
  if (Copies < 1 || Copies > 9999) RaiseReportError("The number of copies must be from 1 to 9999, not " + std::to_string(Copies));
}

class TCupsPrintSink : public TPrintSink {
 public:
  std::vector<AnsiString> PrinterNames() override {
    cups_dest_t* Dests = nullptr;
    const int Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &Dests);
    std::vector<AnsiString> Names;
    for (int I = 0; I < Count; ++I) {
      // A CUPS instance is a saved set of options for a queue, listed under the same name;
      // skipping instances keeps each queue from appearing more than once.
      if (Dests[I].instance == nullptr) Names.emplace_back(Dests[I].name);
    }
    cupsFreeDests(Count, Dests);
    return Names;
  }
  AnsiString DefaultPrinter() override {
    // With no name given, CUPS looks up the user's or the server's default destination.
    cups_dest_t* Dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (Dest == nullptr) return {};
    AnsiString Name = Dest->name;
    cupsFreeDests(1, Dest);
    return Name;
  }
  // The steps form a chain in which the first failure sets Failure and skips the rest. Nothing is
  // raised between opening the connection and releasing it, so success and failure share one
  // cleanup.
  void PrintDocument(const AnsiString& Printer, Integer Copies, const std::string& Title,
                     const std::string& Pdf) override {
    CheckCopies(Copies);
    const bool Direct = StartsWithNoCase(Printer, "ipp://") || StartsWithNoCase(Printer, "ipps://");
    cups_dest_t* Dest = Direct ? cupsGetDestWithURI(nullptr, Printer.c_str())
                               : cupsGetNamedDest(CUPS_HTTP_DEFAULT, Printer.empty() ? nullptr : Printer.c_str(), nullptr);
    if (Dest == nullptr) {
      RaiseReportError(Printer.empty() ? std::string("There is no default printer")
                                       : "Printer " + Printer + " was not found: " + cupsLastErrorString());
    }
    char Resource[1024];
    // A direct address connects to the printer itself instead of a queue on the server; the
    // connection attempt may take up to 30000 milliseconds.
    http_t* Http = cupsConnectDest(Dest, Direct ? CUPS_DEST_FLAGS_DEVICE : CUPS_DEST_FLAGS_NONE, 30000, nullptr,
                                   Resource, sizeof Resource, nullptr, nullptr);
    cups_dinfo_t* Info = Http != nullptr ? cupsCopyDestInfo(Http, Dest) : nullptr;
    cups_option_t* Options = nullptr;
    int OptionCount = cupsAddOption(CUPS_COPIES, std::to_string(Copies).c_str(), 0, &Options);
    std::string Failure;
    int JobId = 0;
    if (Http == nullptr || Info == nullptr) {
      Failure = "cannot reach the printer";
    } else if (cupsCreateDestJob(Http, Dest, Info, &JobId, Title.c_str(), OptionCount, Options) != IPP_STATUS_OK) {
      Failure = "the job was refused";
    } else if (cupsStartDestDocument(Http, Dest, Info, JobId, Title.c_str(), CUPS_FORMAT_PDF, 0, nullptr, 1) !=
               HTTP_STATUS_CONTINUE) {
      Failure = "the document was refused";
    } else if (cupsWriteRequestData(Http, Pdf.data(), Pdf.size()) != HTTP_STATUS_CONTINUE) {
      Failure = "the document could not be sent";
      // The document has already been started on this connection, so it is ended here too. Its
      // result is ignored because the job has failed anyway.
      cupsFinishDestDocument(Http, Dest, Info);
    } else if (cupsFinishDestDocument(Http, Dest, Info) != IPP_STATUS_OK) {
      Failure = "the printer did not accept the document";
    }
    // The CUPS error text is fetched before the cleanup calls, which could replace it.
    if (!Failure.empty()) Failure += std::string(" (") + cupsLastErrorString() + ")";
    cupsFreeOptions(OptionCount, Options);
    if (Info != nullptr) cupsFreeDestInfo(Info);
    if (Http != nullptr) httpClose(Http);
    // Taken before Dest is freed, so that a failure on the default printer can name the actual
    // queue.
    const std::string Name = Printer.empty() ? AnsiString(Dest->name) : Printer;
    cupsFreeDests(1, Dest);
    if (!Failure.empty()) RaiseReportError("Cannot print to " + Name + ": " + Failure);
  }
};

class TSpoolPrintSink : public TPrintSink {
 public:
  explicit TSpoolPrintSink(std::string Directory) : FDirectory(std::move(Directory)) {}

  // The file is read at each call, so changes to it take effect at once. The fallback name means
  // the list is not empty, which DefaultPrinter relies on when it takes the first entry.
  std::vector<AnsiString> PrinterNames() override {
    std::vector<AnsiString> Names;
    std::ifstream In(FDirectory + "/printers");
    for (std::string Line; std::getline(In, Line);) {
      if (!Line.empty() && Line.back() == '\r') Line.pop_back();
      if (!Line.empty()) Names.push_back(Line);
    }
    if (Names.empty()) Names.emplace_back("Spool Printer");
    return Names;
  }
  AnsiString DefaultPrinter() override { return PrinterNames().front(); }
  void PrintDocument(const AnsiString& Printer, Integer Copies, const std::string& Title,
                     const std::string& Pdf) override {
    CheckCopies(Copies);
    AnsiString Name = Printer.empty() ? DefaultPrinter() : Printer;
    bool Known = false;
    for (const AnsiString& P : PrinterNames()) Known |= SameTextAscii(P, Name);
    if (!Known) RaiseReportError("Printer " + Name + " was not found");
    // The job number is claimed by creating its PDF exclusively.
    for (int N = 1;; ++N) {
      // Numbering starts at 1 for each job and takes the first free number: with job-1.pdf and
      // job-2.pdf present, this one is job 3. O_EXCL lets only one of several processes create a
      // given name; the others move on.
      const std::string Base = FDirectory + "/job-" + std::to_string(N);
      const int Fd = ::open((Base + ".pdf").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (Fd < 0 && errno == EEXIST) continue;
      if (Fd < 0) RaiseReportError("Cannot spool the print job in " + FDirectory + ": " + std::strerror(errno));
      // The result of close counts as well, since some file systems report a write error only
      // then.
      const bool Written = WriteAll(Fd, Pdf) && ::close(Fd) == 0;
      const std::string Ticket = "printer=" + Name + "\ncopies=" + std::to_string(Copies) + "\ntitle=" + Title + "\n";
      // The ticket is written under a temporary name and renamed when complete, so a reader
      // waiting for the .txt file does not see half of it.
      const std::string Temp = Base + ".txt.part";
      // If the PDF failed, the ticket is not opened, and -1 leads straight to the failure branch
      // below.
      const int Td = Written ? ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
      const bool Done = Td >= 0 && WriteAll(Td, Ticket) && ::close(Td) == 0 && ::rename(Temp.c_str(), (Base + ".txt").c_str()) == 0;
      if (!Done) {
        // Saved first because the unlink calls may overwrite errno.
        const int Error = errno;
        ::unlink(Temp.c_str());
        ::unlink((Base + ".pdf").c_str());
        RaiseReportError("Cannot spool the print job in " + FDirectory + ": " + std::strerror(Error));
      }
      return;
    }
  }

 private:
  // write may accept only part of the data or be interrupted by a signal, so it goes on from where
  // it stopped. On failure errno is left for the caller's message.
  static bool WriteAll(int Fd, const std::string& Data) {
    std::size_t Done = 0;
    while (Done < Data.size()) {
      const ssize_t N = ::write(Fd, Data.data() + Done, Data.size() - Done);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) return false;
      Done += static_cast<std::size_t>(N);
    }
    return true;
  }
  std::string FDirectory;
};

std::mutex GSinkLock;
std::shared_ptr<TPrintSink> GSink;

}  // namespace

std::unique_ptr<TPrintSink> CreateCupsPrintSink() { return std::make_unique<TCupsPrintSink>(); }

std::unique_ptr<TPrintSink> CreateSpoolPrintSink(const std::string& Directory) {
  return std::make_unique<TSpoolPrintSink>(Directory);
}

void SetReportPrintSink(std::shared_ptr<TPrintSink> Sink) {
  std::lock_guard<std::mutex> Guard(GSinkLock);
  // If this drops the last reference to the old sink, its destructor runs with the lock held, so
  // it must not call back into these two functions.
  GSink = std::move(Sink);
}

std::shared_ptr<TPrintSink> ReportPrintSink() {
  std::lock_guard<std::mutex> Guard(GSinkLock);
  if (GSink != nullptr) return GSink;
  // The environment is read at each call and the default sink is not stored in GSink, so an
  // installed sink can later give way to the default again.
  const char* Spool = std::getenv("PELLMORE_PRINT_SPOOL");
  if (Spool != nullptr && *Spool != '\0') return CreateSpoolPrintSink(Spool);
  return CreateCupsPrintSink();
}

std::vector<AnsiString> ReportPrinterNames() { return ReportPrintSink()->PrinterNames(); }

}  // namespace diridi
