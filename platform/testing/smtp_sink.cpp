/*
 * Runs a Python mail server as a child process and reads what it received from files in the output
 * directory. The constructor waits for the child's first line to learn the port; after that the
 * two sides meet only in the directory, so counts and texts are read from disk at each call.
 */
#include "platform/testing/smtp_sink.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "platform/testing/scratch.h"
#include "platform/testing/test_process.h"

namespace diridi {

TSmtpSink::TSmtpSink(const std::string& Mode, const std::string& OutDir, const std::string& CertFile,
                     const std::string& KeyFile)
    : FOutDir(OutDir), FErrFile(OutDir + "/.smtp-sink.err") {
  std::filesystem::create_directories(OutDir);
  std::vector<std::string> Args{"-W", "ignore", PELLMORE_SMTP_SINK_SCRIPT, Mode, OutDir};
  if (!CertFile.empty()) {
    Args.push_back(CertFile);
    Args.push_back(KeyFile);
  }
  FProcess = std::make_unique<TTestProcess>("/usr/bin/python3", Args, FErrFile, std::vector<std::string>{}, true);
  const std::string Ready = FProcess->Line(20);
  // "ready 2525" gives 2525, read from offset 6. No line within 20 seconds gives "", and the port
  // stays 0.
  if (Ready.rfind("ready ", 0) == 0) FPort = std::stoi(Ready.substr(6));
}

TSmtpSink::~TSmtpSink() {
  // It stops when its input closes; a sink that does not is killed.
  FProcess->CloseInput();
  FProcess->Wait(5);
  unlink(FErrFile.c_str());
}

int TSmtpSink::MessageCount() const {
  // Probes 1.txt, 2.txt and so on up to the first gap: with 1 and 3 present the answer is 1.
  int N = 0;
  while (std::filesystem::exists(FOutDir + "/" + std::to_string(N + 1) + ".txt")) ++N;
  return N;
}

std::string TSmtpSink::Message(int N) const {
  return FileBytes(FOutDir + "/" + std::to_string(N) + ".eml");
}

std::vector<std::string> TSmtpSink::Envelope(int N) const {
  std::vector<std::string> Lines;
  std::istringstream In(FileBytes(FOutDir + "/" + std::to_string(N) + ".txt"));
  for (std::string L; std::getline(In, L);) Lines.push_back(L);
  return Lines;
}

}  // namespace diridi
