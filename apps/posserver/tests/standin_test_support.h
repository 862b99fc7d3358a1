// Helpers of the stand-in's tests: one stand-in per test suite (started in
// a fresh test home by the programs' harness, its clock starting at
// kStandInStart), and remote sessions to it through the engine's
// components, as the store's programs open them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/testing/standin_process.h"
#include "apps/testing/test_home.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/params/params.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/foundation/values/date_time.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace posserver::testing {

inline constexpr const char* kStandInStart = "2024-03-01 10:00:00";

// A remote session of the components, logged in to Port as User.
class TRemoteClient {
 public:
  TRemoteClient(int Port, const std::string& User, const std::string& Password = "quibzar",
                const std::string& Name = "Client", bool Encrypted = false)
      : FSession(std::make_unique<diridi::TDIRIDISession>(nullptr)) {
    FSession->SetSessionName(diridi::ToWide(Name));
    FSession->SetSessionType(diridi::stRemote);
    FSession->SetRemoteAddress(u"127.0.0.1");
    FSession->SetRemotePort(Port);
    FSession->SetRemoteUser(diridi::ToWide(User));
    FSession->SetRemotePassword(diridi::ToWide(Password));
    FSession->SetRemoteEncryption(Encrypted);
    FSession->SetRemoteEncryptionPassword(u"gandle7384");
    FSession->SetKeepConnections(true);
    FSession->Open();
  }
  ~TRemoteClient() {
    for (auto& Database : FDatabases) Database.reset();
    FSession.reset();
  }

  diridi::TDIRIDISession& Session() { return *FSession; }
  diridi::TDIRIDIParams& Params() { return FSession->RemoteParams(); }
  void AddString(const char* Name, const std::string& Value) {
    Params().CreateParam(diridi::ftString, diridi::ToWide(Name))->SetAsString(diridi::ToWide(Value));
  }
  void Call(const char* Procedure) { FSession->CallRemoteProcedure(diridi::ToWide(Procedure)); }
  // The names of the parameters the last call left, in order.
  std::vector<std::string> ParamNames() {
    std::vector<std::string> Names;
    for (diridi::Integer I = 0; I < Params().Count(); ++I) Names.push_back(diridi::ToAnsi(Params().Items(I)->Name()));
    return Names;
  }

  // The remote database Remote, opened under the name Local.
  diridi::TDIRIDIDatabase& Open(const std::string& Remote, const std::string& Local) {
    auto Database = std::make_unique<diridi::TDIRIDIDatabase>(nullptr);
    Database->SetDatabaseName(diridi::ToWide(Local));
    Database->SetSessionName(FSession->SessionName());
    Database->SetRemoteDatabase(diridi::ToWide(Remote));
    Database->Open();
    FDatabases.push_back(std::move(Database));
    return *FDatabases.back();
  }

 private:
  std::unique_ptr<diridi::TDIRIDISession> FSession;
  std::vector<std::unique_ptr<diridi::TDIRIDIDatabase>> FDatabases;
};

// A suite with one stand-in for all its tests, and the component layer
// for each test.
class StandInSuite : public ::testing::Test {
 protected:
  static void StartStandIn(const pellmore::testing::TStandInOptions& Options) {
    Home = std::make_unique<pellmore::testing::TTestHome>("standin-test");
    Server = std::make_unique<pellmore::testing::TStandIn>(*Home, Options);
  }
  static void TearDownTestSuite() {
    if (Server != nullptr) EXPECT_EQ(Server->Stop(), 0) << Server->Log();
    Server.reset();
    Home.reset();
  }
  void SetUp() override {
    ASSERT_NE(Server, nullptr) << "no stand-in";
    diridi::InitializeComponents();
  }
  void TearDown() override { diridi::FinalizeComponents(); }

  static TRemoteClient AppClient(const std::string& Name = "App") {
    return TRemoteClient(Server->MainPort(), "POS User", "quibzar", Name);
  }
  static TRemoteClient InstallClient(const std::string& Name = "Install") {
    return TRemoteClient(Server->MainPort(), "SUser", "quibzar", Name);
  }
  // The administrator at the administration port.
  static TRemoteClient AdminClient() {
    return TRemoteClient(Server->AdminPort(), "Admin", Server->AdminPassword(), "Admin", true);
  }
  static std::vector<std::string> Names(const diridi::TStrings& List) {
    std::vector<std::string> Result;
    for (const diridi::WideString& Name : List.ToVector()) Result.push_back(diridi::ToAnsi(Name));
    return Result;
  }

  static inline std::unique_ptr<pellmore::testing::TTestHome> Home;
  static inline std::unique_ptr<pellmore::testing::TStandIn> Server;
};

// "raised: " and the message of what Call raises; "" when it raises
// nothing.
template <typename TCall>
std::string ErrorText(TCall&& Call) {
  try {
    Call();
  } catch (const std::exception& E) {
    return std::string("raised: ") + E.what();
  } catch (...) {
    return "raised";
  }
  return {};
}

}  // namespace posserver::testing
