// The remote form of the dataset tests' session: this process's engine
// becomes a database server on loopback ports the system chooses (its
// configuration in a scratch directory, a user "Clerk" with every right on
// the database "Shop" over the tests' scratch directory), and the default
// session component logs in to it, so that every dataset of the tests,
// whatever session it names by default, works through the server.
//
// DataSetFixture takes this form when the environment says
// DIRIDI_DATASET_SESSION=remote (a CTest entry of its own runs the dataset
// suites so); a test gives the same results in both forms.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/components/engine/engine_component.h"
#include "engine/components/session/session.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/manager/tests/fake_server_clock.h"
#include "platform/dataset/dataset_text.h"

namespace diridi::testing {

inline bool DataSetSessionIsRemote() {
  const char* Kind = std::getenv("DIRIDI_DATASET_SESSION");
  return Kind != nullptr && std::strcmp(Kind, "remote") == 0;
}

class TDataSetRemoteSession {
 public:
  // Starts the server with "Shop" over DatabaseDir (an OS path) and points
  // the default session at it (opened by its first use). The main port is
  // MainPort, or one the system chooses when 0.
  explicit TDataSetRemoteSession(const std::string& DatabaseDir, Integer MainPort = 0) {
    TDIRIDIEngine& E = *Engine();
    E.SetEngineType(etServer);
    E.SetServerName(u"ShopServer");
    E.SetServerMainAddress(u"127.0.0.1");
    E.SetServerAdminAddress(u"127.0.0.1");
    E.SetServerMainPort(MainPort);
    E.SetServerAdminPort(0);
    E.SetServerConfigFileName(ToWide(FConfigDir.File("shop.scf")));
    InstallDatabaseServer(E.Instance().Handle(), &FClock);
    E.SetActive(true);
    TDIRIDIServerManager& Server =
        dynamic_cast<TDIRIDIServerManager&>(*E.Instance().Handle().ServerManager());
    FServer = &Server;
    FConfig = &Server.Configuration();
    TDIRIDIServerConfiguration& Config = *FConfig;
    Config.AddUser("Clerk", "clerkpw", "", false, 100);
    bool DirectoryError = false;
    Config.AddDatabase("Shop", "The shop", DatabaseDir, DirectoryError);
    Config.AddDatabaseUser("Shop", "Clerk", (1 << 11) - 1);
    TDIRIDISession& S = *Session();
    S.SetSessionType(stRemote);
    S.SetRemoteAddress(u"127.0.0.1");
    S.SetRemotePort(Server.MainServer().SocketWrapper().LocalPort());
    S.SetRemoteUser(u"Clerk");
    S.SetRemotePassword(u"clerkpw");
  }
  // The server stops before the clock it reads goes.
  ~TDataSetRemoteSession() {
    try {
      Session()->Close();
      Engine()->SetActive(false);
    } catch (...) {
    }
  }
  // The server's configuration (users, databases, procedures).
  TDIRIDIServerConfiguration& Config() { return *FConfig; }
  // The server itself (its ports stop and start again).
  TDIRIDIServerManager& Server() { return *FServer; }

  TDataSetRemoteSession(const TDataSetRemoteSession&) = delete;
  TDataSetRemoteSession& operator=(const TDataSetRemoteSession&) = delete;

 private:
  TFakeServerClock FClock;
  TDIRIDIServerManager* FServer = nullptr;
  TDIRIDIServerConfiguration* FConfig = nullptr;
  TScratchDir FConfigDir;
};

}  // namespace diridi::testing
