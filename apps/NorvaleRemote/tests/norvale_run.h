// What the end-to-end tests of NorvaleRemote share: one stand-in per suite
// on loopback with its sample data and the central-office tables the real
// CreateNRData made, its clock started at 10 December 2024, 15:00; the
// real program started in the suite's home (offscreen, discovery on
// 127.255.255.255 with ports of its own, a message transcript) and ended by
// its pid; the stand-in's rows read and written through a remote session.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/posserver/tests/standin_test_support.h"
#include "backoffice/common/tests/backoffice_test_environment.h"
#include "backoffice/startup/startup_marker.h"
#include "datacreator/run/tests/creator_test_support.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/testing/test_process.h"

namespace backoffice::testing {

inline std::string NorvaleProgram() { return PELLMORE_NORVALEREMOTE_PROGRAM; }

// The stand-in and the home every test of a suite shares.
struct TNorvaleSetting {
  pellmore::testing::TTestHome Home{"norvale-run"};
  int ReplyPort = datacreator::testing::FreeLoopbackPort(SOCK_DGRAM);
  std::unique_ptr<pellmore::testing::TStandIn> Server;
  TNorvaleSetting() {
    pellmore::testing::TStandInOptions Options;
    Options.Name = "NRSTORE";
    Options.StartTime = "2024-12-10 15:00";
    Options.ReplyPort = ReplyPort;
    Server = std::make_unique<pellmore::testing::TStandIn>(Home, Options);
  }
  std::vector<std::string> DiscoveryEnv() const {
    return {"PELLMORE_DISCOVERY_ADDRESS=127.255.255.255", "PELLMORE_DISCOVERY_REPLY_PORT=" + std::to_string(ReplyPort),
            "PELLMORE_DISCOVERY_REQUEST_PORT=" + std::to_string(Server->DiscoveryPort())};
  }
};

inline std::unique_ptr<TNorvaleSetting>& NorvaleSetting() {
  static std::unique_ptr<TNorvaleSetting> S;
  return S;
}

inline bool WaitFor(const std::function<bool()>& Condition, int Seconds) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class NorvaleRunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    NorvaleSetting() = std::make_unique<TNorvaleSetting>();
    // The central-office tables as the data creator makes them.
    const diridi::TProgramResult Created = NorvaleSetting()->Home.Run(
        PELLMORE_CREATENRDATA_PROGRAM, {"install"}, NorvaleSetting()->DiscoveryEnv(), 120);
    ASSERT_EQ(Created.Status, 0) << Created.Out << Created.Err;
  }
  static void TearDownTestSuite() {
    if (NorvaleSetting() != nullptr) EXPECT_EQ(NorvaleSetting()->Server->Stop(), 0) << NorvaleSetting()->Server->Log();
    NorvaleSetting().reset();
  }

  NorvaleRunTest() : S(*NorvaleSetting()) {}
  ~NorvaleRunTest() override { std::filesystem::remove(Transcript()); }

  const pellmore::testing::TTestHome& Home() const { return S.Home; }
  pellmore::testing::TStandIn& Server() { return *S.Server; }
  std::string Transcript() const { return Home().File("transcript.txt"); }
  std::string TranscriptText() const {
    return std::filesystem::exists(Transcript()) ? diridi::FileBytes(Transcript()) : std::string();
  }
  std::string ErrorsText() const {
    return std::filesystem::exists(Home().File("norvale.err")) ? diridi::FileBytes(Home().File("norvale.err"))
                                                              : std::string();
  }
  // The per-user data folder of a program in a folder so named.
  std::string UserFolder(const std::string& ProgramFolderName = "NorvaleRemote") const {
    return Home().Home() + "/.local/share/" + ProgramFolderName;
  }
  std::string Marker(const std::string& ProgramFolderName = "NorvaleRemote") const {
    return UserFolder(ProgramFolderName) + "/" + kStartUpMarkerName;
  }
  // An engine path "c:\..." as the program finds it under the home's root.
  std::string RootPath(const std::string& DriveCPath) const {
    std::string Path = DriveCPath;
    for (char& C : Path) {
      if (C == '\\') C = '/';
    }
    return Home().Root() + "/c/" + Path;
  }
  std::vector<std::string> Env() const {
    std::vector<std::string> E = Home().Env();
    for (const std::string& V : S.DiscoveryEnv()) E.push_back(V);
    E.push_back("PELLMORE_MESSAGE_TRANSCRIPT=" + Transcript());
    E.insert(E.end(), ExtraEnv.begin(), ExtraEnv.end());
    return E;
  }
  std::unique_ptr<diridi::TTestProcess> Start(const std::vector<std::string>& Args,
                                              const std::string& Program = NorvaleProgram()) {
    return std::make_unique<diridi::TTestProcess>(Program, Args, Home().File("norvale.err"), Env());
  }
  // Waits until the program wrote its marker (its timers run).
  ::testing::AssertionResult Started(diridi::TTestProcess& Program,
                                     const std::string& ProgramFolderName = "NorvaleRemote") {
    if (WaitFor([&] { return std::filesystem::exists(Marker(ProgramFolderName)); }, 120)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no start-up marker; transcript:\n"
                                         << TranscriptText() << "\nerrors:\n"
                                         << ErrorsText();
  }
  std::string Show(const std::vector<std::string>& Args) {
    std::vector<std::string> All{"show", "--port", std::to_string(Server().MainPort())};
    All.insert(All.end(), Args.begin(), Args.end());
    const diridi::TProgramResult R = Home().Run(pellmore::testing::PosServerProgram(), All);
    EXPECT_EQ(R.Status, 0) << R.Err;
    return R.Out;
  }
  void Seed(const std::vector<std::string>& Args) {
    const diridi::TProgramResult R = Server().Seed(Args);
    ASSERT_EQ(R.Status, 0) << R.Err;
  }
  // A remote session to the store's database "POS Data" ("AppDatabase").
  std::unique_ptr<posserver::testing::TRemoteClient> StoreClient() {
    auto Client = std::make_unique<posserver::testing::TRemoteClient>(Server().MainPort(), "POS User", "quibzar",
                                                                      "NorvaleTest");
    Client->Open("POS Data", "StoreData");
    return Client;
  }
  // Runs statements on "POS Data".
  void RunStoreSQL(const std::vector<std::string>& Statements) {
    auto Client = StoreClient();
    for (const std::string& Statement : Statements) {
      diridi::TDIRIDIQuery Q(nullptr);
      Q.SetSessionName(Client->Session().SessionName());
      Q.SetDatabaseName(u"StoreData");
      Q.SetSQL(diridi::ToWide(Statement));
      Q.ExecSQL();
    }
  }

  TNorvaleSetting& S;
  // Added to the program's environment by a test.
  std::vector<std::string> ExtraEnv;
};

}  // namespace backoffice::testing
