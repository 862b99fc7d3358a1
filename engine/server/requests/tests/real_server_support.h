// The request tests' fixture over the real-server peer
// (engine/server/testing/real_server_peer.h): its server engine with both
// ports open and nothing configured, the peer's raw client for exact items
// and the engine's own remote sessions for whole exchanges.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <stdexcept>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/remote/socket_wrapper.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/server/testing/real_server_peer.h"

namespace diridi::testing {

inline constexpr const char* kServerPassword = kServerCipherPassword;
// The wire client of these tests is the real-server peer's.
using TWireClient = TRawClient;

// A server engine with both ports open on loopback.
class RealServerTest : public ::testing::Test {
 protected:
  RealServerTest() { Start({}); }
  ~RealServerTest() override {
    for (TDIRIDISessionManager* S : FSessions) E.M->CloseSession(S);
  }

  // (Re)starts the server engine with the settings changed by Change.
  void Start(const std::function<void(TDIRIDIServerSettings&)>& Change) {
    StartServerEngine(E, Change);
    Server().StartMainServer();
    Server().StartAdminServer();
  }
  TDIRIDIServerManager& Server() {
    return dynamic_cast<TDIRIDIServerManager&>(*E.M->ServerManager());
  }
  TDIRIDIServerConfiguration& Config() { return Server().Configuration(); }
  Integer MainPort() { return Server().MainServer().SocketWrapper().LocalPort(); }
  Integer AdminPort() { return Server().AdminServer().SocketWrapper().LocalPort(); }

  // An engine remote session aimed at a port with credentials (not yet
  // connected).
  TDIRIDISessionManager& RemoteSession(Integer Port, const AnsiString& User,
                                       const AnsiString& Password, bool Encrypted = false) {
    TDIRIDISessionManager* S = E.M->StartSession();
    FSessions.push_back(S);
    S->SetIsRemote(true);
    S->SetAddress("127.0.0.1");
    S->SetPort(Port);
    S->SetUserName(User);
    S->SetPassword(Password);
    S->SetIsEncrypted(Encrypted);
    S->SetEncryptPassword(kServerPassword);
    return *S;
  }
  // An administrator's remote session on the administration port, logged in.
  TDIRIDISessionManager& AdminSession(const AnsiString& User = DIRIDI_DEFAULT_ADMIN_USER,
                                      const AnsiString& Password = DIRIDI_DEFAULT_ADMIN_PASSWORD) {
    TDIRIDISessionManager& S = RemoteSession(AdminPort(), User, Password, true);
    S.Remote().Connect();
    S.Remote().Login();
    return S;
  }

  // Waits (up to 10 s) until Condition holds.
  static bool Eventually(const std::function<bool()>& Condition) {
    for (int I = 0; I < 1000; ++I) {
      if (Condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
  }

  TServerEngine E;

 private:
  std::vector<TDIRIDISessionManager*> FSessions;
};

// The engine error code Operation raises; 0 when none.
inline Word ErrorOf(const std::function<void()>& Operation) { return CodeOf(Operation); }

}  // namespace diridi::testing
