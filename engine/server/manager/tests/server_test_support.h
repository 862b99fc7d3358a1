// A server engine for the server's tests: an engine manager with the
// database server installed, log records caught, a scratch directory for
// the configuration, and a fake clock.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/manager/tests/fake_server_clock.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::testing {

// Log records as the engine manager's log hook receives them.
class TCaughtLog {
 public:
  void Install(TDIRIDIEngineManager& M) {
    M.SetServerLogEventCallback(this, [](void* Data, const TDIRIDILogRecord& Record) {
      auto* Self = static_cast<TCaughtLog*>(Data);
      std::lock_guard Guard(Self->FLock);
      Self->FRecords.push_back(Record);
    });
  }
  std::vector<TDIRIDILogRecord> Records() {
    std::lock_guard Guard(FLock);
    return FRecords;
  }
  std::vector<AnsiString> Texts() {
    std::vector<AnsiString> Result;
    for (const TDIRIDILogRecord& R : Records()) Result.push_back(R.Text);
    return Result;
  }
  // Records whose text is Text.
  std::vector<TDIRIDILogRecord> With(const AnsiString& Text) {
    std::vector<TDIRIDILogRecord> Result;
    for (const TDIRIDILogRecord& R : Records()) {
      if (R.Text == Text) Result.push_back(R);
    }
    return Result;
  }
  void Clear() {
    std::lock_guard Guard(FLock);
    FRecords.clear();
  }

 private:
  std::mutex FLock;
  std::vector<TDIRIDILogRecord> FRecords;
};

// An initialised engine manager, installed for the test, with the server
// installed on a fake clock and the log caught.
class TServerEngine {
 public:
  TServerEngine() {
    M->SetIsServer(true);
    Log.Install(M.Manager());
    InstallDatabaseServer(M.Manager(), &Clock);
  }
  // Settings of a server on loopback, on ports the system chooses, with its
  // configuration in the scratch directory.
  TDIRIDIServerSettings Settings() const {
    TDIRIDIServerSettings S;
    S.ServerName = "TestServer";
    S.ServerDescription = "Server of the tests";
    S.ServerMainAddress = "127.0.0.1";
    S.ServerAdminAddress = "127.0.0.1";
    S.ServerMainThreadCacheSize = 2;
    S.ServerAdminThreadCacheSize = 1;
    S.ServerEncryptionPassword = "serverpw";
    S.ServerConfigFileName = Dir.File("server.scf");
    return S;
  }

  // The engine goes first: a server it made logs and saves while it ends.
  TFakeServerClock Clock;
  TCaughtLog Log;
  TScratchDir Dir;
  TDIRIDIScopedEngineManager M{true};
};

}  // namespace diridi::testing
