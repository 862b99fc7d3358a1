// The CUPS print sink against a real IPP printer: ippeveprinter on a
// loopback port, started and ended by the test, keeping each job's document
// and the attributes its print command saw.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/report/devices/print_sink.h"
#include "platform/report/devices/report_devices.h"
#include "platform/report/devices/tests/device_test_support.h"
#include "platform/report/report_error.h"

// Tests the CUPS print sink by sending it jobs for a printer process that lives only as long as
// the test. A free loopback port is picked, ippeveprinter is spawned on it and polled until it
// accepts connections, and then pages are published to its URI. The printer's command script
// leaves two files per job in the spool directory, and the test polls for these and checks them. A
// second test expects errors from addresses where no printer was started.
extern char** environ;

namespace diridi {
namespace {

using testing::ReadWholeFile;
using testing::TScratchDir;

// A completed TCP connect is the whole check; no IPP is spoken, so true means that something
// listens on the port.
bool CanConnect(int Port) {
  const int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(Port));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool Ok = ::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
  ::close(S);
  return Ok;
}

// Binds with sin_port left at 0, which makes the kernel choose an unused port, and reads the
// choice back with getsockname. The socket is closed before returning so that the printer can bind
// the same number.
int FreeLoopbackPort() {
  const int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L);
  ::close(S);
  return ntohs(A.sin_port);
}

// ippeveprinter with a print command that copies each document and its
// attributes beside the spooled file. It announces itself over DNS-SD,
// which needs an Avahi daemon; the stand-in client built beside this test
// answers in its place.
class TIppPrinter {
 public:
  explicit TIppPrinter(const TScratchDir& Dir) : FPort(FreeLoopbackPort()) {
    const std::string Spool = Dir.File("spool");
    std::filesystem::create_directory(Spool);
    FCommand = Dir.File("record.sh");
    // The attributes are written before the copy is made, so once the .document file exists the
    // .attributes file is complete. KeptJob relies on this order.
    testing::WriteWholeFile(FCommand,
                            "#!/bin/sh\nenv | grep '^IPP_' > \"$1.attributes\"\ncp \"$1\" \"$1.document\"\n");
    std::filesystem::permissions(FCommand, std::filesystem::perms::owner_all);
    std::vector<std::string> Args = {"ippeveprinter", "-p", std::to_string(FPort), "-d", Spool, "-k", "-f",
                                     "application/pdf", "-c", FCommand, "-n", "localhost", "Report Test Printer"};
    // This is the child's entire environment: the preload reaches the printer without touching the
    // test process, and PATH lets the script find env, grep and cp.
    std::vector<std::string> Env = {"HOME=" + Dir.Path(), "LD_PRELOAD=" REPORT_AVAHI_STUB, "PATH=/usr/bin:/bin"};
    // These pointers refer to the strings' own buffers, so Args and Env must stay unchanged until
    // the spawn; both arrays need the closing null.
    std::vector<char*> Argv, Envp;
    for (auto& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    for (auto& E : Env) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 1, Dir.File("printer.log").c_str(), O_WRONLY | O_CREAT, 0644);
    // Runs after the open above, so standard error joins standard output in printer.log, which the
    // assertions print on failure.
    posix_spawn_file_actions_adddup2(&Actions, 1, 2);
    // The reset to -1 marks a failed start; the wait loop, Running and the destructor all test
    // FPid > 0, and kill must never get -1, which addresses every process it may signal.
    if (::posix_spawn(&FPid, "/usr/sbin/ippeveprinter", &Actions, nullptr, Argv.data(), Envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&Actions);
    // Waits at most about 10 seconds (100 tries, 100 ms apart). Running out of tries raises
    // nothing here, so callers check Running.
    for (int I = 0; I < 100 && FPid > 0 && !CanConnect(FPort); ++I) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FSpool = Spool;
  }
  // Waiting after the signal reaps the child, so it has ended before a scratch directory declared
  // earlier is destroyed.
  ~TIppPrinter() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int Status = 0;
      ::waitpid(FPid, &Status, 0);
    }
  }
  bool Running() const { return FPid > 0 && CanConnect(FPort); }
  std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(FPort) + "/ipp/print"; }
  // The first kept document's path (without the suffixes the command adds),
  // waiting for the print command to finish with it.
  std::string KeptJob() const {
    for (int I = 0; I < 100; ++I) {
      for (const auto& E : std::filesystem::directory_iterator(FSpool)) {
        const std::string P = E.path().string();
        // 11 is the length of ".attributes"; the size test keeps the subtraction from wrapping on
        // shorter paths.
        if (P.size() > 11 && P.compare(P.size() - 11, 11, ".attributes") == 0 &&
            std::filesystem::exists(P.substr(0, P.size() - 11) + ".document")) {
          return P.substr(0, P.size() - 11);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  int FPort;
  pid_t FPid = -1;
  std::string FCommand;
  std::string FSpool;
};

TEST(CupsPrintSinkTest, PrintsToAnIppPrinterOnLoopback) {
  TScratchDir Dir;
  TIppPrinter Printer(Dir);
  ASSERT_TRUE(Printer.Running()) << ReadWholeFile(Dir.File("printer.log"));
  std::shared_ptr<TPrintSink> Sink = CreateCupsPrintSink();
  SetReportPrintSink(Sink);
  TDeviceSettings S;
  S.PrinterName = Printer.Uri();
  S.Copies = 3;
  PublishPages("Printer", testing::SamplePages(), S);
  // Uninstalled before the assertions, since a failing ASSERT returns at once and would leave the
  // sink set for later tests.
  SetReportPrintSink(nullptr);
  const std::string Job = Printer.KeptJob();
  ASSERT_FALSE(Job.empty()) << ReadWholeFile(Dir.File("printer.log"));
  const std::string Attributes = ReadWholeFile(Job + ".attributes");
  // The newline in the pattern stops a value such as 30 from matching.
  EXPECT_NE(Attributes.find("IPP_COPIES=3\n"), std::string::npos) << Attributes;
  EXPECT_NE(Attributes.find("IPP_JOB_NAME=Sales by Day\n"), std::string::npos) << Attributes;
  EXPECT_NE(Attributes.find("IPP_DOCUMENT_FORMAT_SUPPLIED=application/pdf\n"), std::string::npos) << Attributes;
  EXPECT_EQ(PdfDocument(testing::SamplePages()).substr(0, 8), ReadWholeFile(Job + ".document").substr(0, 8));
  int Status = -1;
  const std::string Info = testing::RunCommand("pdfinfo " + testing::Quoted(Job + ".document"), &Status);
  EXPECT_EQ(0, Status);
  EXPECT_EQ("2", testing::InfoField(Info, "Pages"));
}

TEST(CupsPrintSinkTest, UnreachablePrinterIsAnError) {
  std::unique_ptr<TPrintSink> Sink = CreateCupsPrintSink();
  EXPECT_THROW(Sink->PrintDocument("ipp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/ipp/print", 1, "T",
                                   PdfDocument(testing::SamplePages())),
               EReportError);
  EXPECT_THROW(Sink->PrintDocument("ipp://127.0.0.1:1/ipp/print", 0, "T", "%PDF"), EReportError);
}

}  // namespace
}  // namespace diridi
