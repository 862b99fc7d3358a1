#include "apps/testing/standin_process.h"

#include <sstream>
#include <stdexcept>

#include "platform/testing/scratch.h"

namespace pellmore::testing {

namespace {

// The number after Prefix in Line; 0 when Line does not begin with it.
int PortOf(const std::string& Line, const std::string& Prefix) {
  // rfind from position 0 matches only at the start: "main port 4100" with prefix "main port "
  // gives 4100, while "main port x" makes stoi throw and gives 0.
  if (Line.rfind(Prefix, 0) != 0) return 0;
  try {
    return std::stoi(Line.substr(Prefix.size()));
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string PosServerProgram() { return PELLMORE_POSSERVER_PROGRAM; }

TStandIn::TStandIn(const TTestHome& Home, const TStandInOptions& Options)
    : FHome(Home),
      FConfigDir(Options.ConfigDir.empty() ? Home.File("posserver") : Options.ConfigDir),
      FName(Options.Name) {
  FErrFile = FConfigDir + ".log";
  // Port 0 lets the system pick a free port, so the real numbers must come from the output.
  std::vector<std::string> Args{"stand-in", FConfigDir, "--main-port", "0", "--admin-port", "0",
                                "--discovery-port", std::to_string(Options.DiscoveryPort), "--name", Options.Name};
  if (!Options.StartTime.empty()) {
    Args.push_back("--start-time");
    Args.push_back(Options.StartTime);
  }
  std::vector<std::string> Env = Home.Env();
  if (Options.ReplyPort != 0) Env.push_back("PELLMORE_DISCOVERY_REPLY_PORT=" + std::to_string(Options.ReplyPort));
  Env.insert(Env.end(), Options.Env.begin(), Options.Env.end());
  FProcess = std::make_unique<diridi::TTestProcess>(PosServerProgram(), Args, FErrFile, Env);
  // Its first start writes the sample data before the ports open.
  FMainPort = PortOf(FProcess->Line(300), "main port ");
  // The lines are consumed in the order main, admin, discovery; any other order leaves a port at
  // 0.
  FAdminPort = PortOf(FProcess->Line(30), "admin port ");
  FDiscoveryPort = PortOf(FProcess->Line(30), "discovery port ");
  if (FMainPort == 0 || FAdminPort == 0 || FDiscoveryPort == 0) {
    // The destructor does not run when a constructor throws, so the child is stopped here, before
    // its log is read.
    FProcess->Stop(10);
    throw std::runtime_error("the stand-in did not start:\n" + Log());
  }
}

TStandIn::~TStandIn() {
  if (FProcess->Running()) FProcess->Stop(30);
}

std::string TStandIn::AdminPassword() const {
  std::string Text = diridi::FileBytes(FConfigDir + "/admin-password");
  while (!Text.empty() && Text.back() == '\n') Text.pop_back();
  return Text;
}

std::string TStandIn::Log() const { return diridi::FileBytes(FErrFile); }

std::vector<std::string> TStandIn::UnRegAppCalls() const {
  std::vector<std::string> Codes;
  std::istringstream Lines(diridi::FileBytes(FConfigDir + "/unregapp-calls.txt"));
  // Repeated codes are kept, in file order.
  for (std::string Line; std::getline(Lines, Line);) Codes.push_back(Line);
  return Codes;
}

diridi::TProgramResult TStandIn::Seed(const std::vector<std::string>& Args) const {
  std::vector<std::string> All{"seed", "--port", std::to_string(FMainPort)};
  All.insert(All.end(), Args.begin(), Args.end());
  return FHome.Run(PosServerProgram(), All);
}

int TStandIn::Stop() { return FProcess->Stop(30); }

}  // namespace pellmore::testing
