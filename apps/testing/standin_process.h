// The stand-in for the store's point-of-sale server, started for a test in
// a test home (test_home.h): "posserver stand-in" with its sample data, on
// free loopback ports, its configuration in the home's "posserver/" (or
// another directory given), and ended by its pid when the test is done.
//
//   pellmore::testing::TTestHome Home;
//   pellmore::testing::TStandIn Server(Home, {.Name = "STORE1"});
//   ... Server.MainPort() ... Server.Seed({"--option", "CO SMTP Server=127.0.0.1"});
//
// Two stand-ins with names of their own may share one discovery port
// (give the second the first's DiscoveryPort()); give each its own
// ConfigDir and, for data of its own, its own home.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/testing/test_home.h"
#include "platform/testing/test_process.h"

namespace pellmore::testing {

struct TStandInOptions {
  std::string Name = "STANDIN";  // what discovery replies and "ServerID" give
  std::string StartTime;         // "YYYY-MM-DD HH:MM[:SS]": the server's clock starts there
  int DiscoveryPort = 0;         // the request port; 0: a free one
  int ReplyPort = 0;             // where replies go; 0: the stand-in's default (22010)
  std::string ConfigDir;         // "": the home's "posserver"
  std::vector<std::string> Env;  // more for its environment
};

class TStandIn {
 public:
  // Starts the stand-in and waits until its three ports listen; raises
  // std::runtime_error with its log when it does not start.
  explicit TStandIn(const TTestHome& Home, const TStandInOptions& Options = {});
  ~TStandIn();
  TStandIn(const TStandIn&) = delete;
  TStandIn& operator=(const TStandIn&) = delete;

  int MainPort() const { return FMainPort; }
  int AdminPort() const { return FAdminPort; }
  int DiscoveryPort() const { return FDiscoveryPort; }
  const std::string& ConfigDir() const { return FConfigDir; }
  const std::string& Name() const { return FName; }
  // The administrator's password (chosen by the stand-in).
  std::string AdminPassword() const;
  // What it wrote to standard error so far (its log).
  std::string Log() const;
  // The codes "UnRegApp" was called with, in order.
  std::vector<std::string> UnRegAppCalls() const;

  // "posserver seed" against this stand-in, with Args after the port.
  diridi::TProgramResult Seed(const std::vector<std::string>& Args) const;

  // SIGTERM, then its exit status (0 when it stopped cleanly).
  int Stop();

 private:
  const TTestHome& FHome;
  std::string FConfigDir;
  std::string FName;
  std::string FErrFile;
  std::unique_ptr<diridi::TTestProcess> FProcess;
  int FMainPort = 0;
  int FAdminPort = 0;
  int FDiscoveryPort = 0;
};

// The path of the posserver program.
std::string PosServerProgram();

}  // namespace pellmore::testing
