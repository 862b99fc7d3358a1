// The engine manager's server facade over the real server and its
// configuration: what the facade's own tests check against a stand-in.
#include <gtest/gtest.h>

#include <functional>

#include "engine/foundation/os/thread_timer.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::TServerEngine;

// The fixture holds one engine whose server manager is the real one. Tests act through the facade
// E.M and read Server() where they need to see what the server behind it did with a call.
class ServerFacadeRealTest : public ::testing::Test {
 protected:
  // The server's name is handed over with the settings at Initialize, so the engine is reset and
  // initialized a second time to give it one. The refusal test reads this name back from each
  // error.
  ServerFacadeRealTest() {
    E.M->Reset();
    TDIRIDIServerSettings S = E.Settings();
    S.ServerName = "StoreServer";
    E.M->Initialize("diridi.lck", S);
  }
  // The cast is to a reference, so a server manager of another class raises std::bad_cast instead
  // of letting a test run on. It is fetched at each call because Reset and Initialize can put
  // another server in its place.
  TDIRIDIServerManager& Server() { return dynamic_cast<TDIRIDIServerManager&>(*E.M->ServerManager()); }

  TServerEngine E;
};

// Returns 0 when the operation raises nothing, so an expected code also proves that there was a
// refusal. Remote is written only when an engine error is caught; exceptions of other types pass
// through and fail the test.
Word CodeOf(const std::function<void()>& Operation, AnsiString* Remote = nullptr) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& Error) {
    if (Remote != nullptr) *Remote = Error.ErrorRemoteName();
    return Error.ErrorCode();
  }
  return 0;
}

TEST_F(ServerFacadeRealTest, ConfigurationRoundTripsThroughTheRealServer) {
  TDIRIDIEngineManager& M = E.M.Manager();
  M.AddServerUser("Alice", "pw", "Clerk", true, 4);
  AnsiString Password, Description;
  bool IsAdministrator = false;
  Word MaxConnections = 0;
  // The user was added as "Alice" and is found as "alice": the lookup ignores case.
  M.GetServerUser("alice", Password, Description, IsAdministrator, MaxConnections);
  EXPECT_EQ(Password, "pw");
  EXPECT_EQ(MaxConnections, 4);
  M.AddServerDatabase("Store", "Shop data", E.Dir.File("store"));
  M.AddServerDatabaseUser("Store", "Alice", 0x0F);
  Integer Rights = 0;
  M.GetServerDatabaseUser("Store", "Alice", Rights);
  EXPECT_EQ(Rights, 0x0F);
  TDIRIDIServerEventInfo Event;
  // Day 32 is no calendar day, yet the facade must hand it back as the plain number given. The
  // comparison below covers the whole record, not single fields.
  Event.EventRunType = 4;
  Event.EventDayOfMonth = 32;
  Event.EventDays[3] = true;
  M.AddServerEvent("Backup", Event);
  TDIRIDIServerEventInfo Read;
  M.GetServerEvent("Backup", Read);
  EXPECT_EQ(Read, Event);
  std::vector<AnsiString> Users;
  M.GetServerUserNames(Users);
  // Admin is in the list although the test added only Alice.
  EXPECT_EQ(Users, (std::vector<AnsiString>{"Admin", "Alice"}));

  // Everything survives the server's end.
  M.Reset();
  // These settings leave out the StoreServer name. Had the rights been lost with the first server,
  // the next call would raise 11297.
  M.Initialize("diridi.lck", E.Settings());
  M.GetServerDatabaseUser("Store", "Alice", Rights);
  EXPECT_EQ(Rights, 0x0F);
}

TEST_F(ServerFacadeRealTest, RefusalsOfTheRealConfigurationRaiseTheirCodes) {
  TDIRIDIEngineManager& M = E.M.Manager();
  M.AddServerUser("Bob", "", "", false, 1);
  M.AddServerDatabase("Store", "", "");
  M.AddServerDatabaseUser("Store", "Bob", 1);
  M.AddServerProcedure("RegApp", "");
  M.AddServerProcedureUser("RegApp", "Bob", 1);
  M.AddServerEvent("Nightly", {});
  // A plain file stands where BadPath needs a directory, so "file/sub" cannot be created.
  testing::WriteWholeFile(E.Dir.File("file"), "x");
  const AnsiString BadPath = E.Dir.File("file/sub");
  AnsiString S1, S2;
  bool B = false;
  Word W = 0;
  Integer I = 0;
  TDIRIDIServerEventInfo Event;
  std::vector<AnsiString> List;
  // The cases run in order on one server and must all be refused, or a later case would meet
  // changed data. Names that differ only in case count as duplicates, as "BOB" does after "Bob".
  // Code 11293 covers both a reserved database name and a directory that cannot be made.
  const std::vector<std::pair<Word, std::function<void()>>> Cases = {
      {11291, [&] { M.GetServerUser("Ann", S1, S2, B, W); }},
      {11290, [&] { M.AddServerUser("", "", "", false, 0); }},
      {11292, [&] { M.AddServerUser("BOB", "", "", false, 0); }},
      {11291, [&] { M.ModifyServerUser("Ann", "", "", false, 0); }},
      {11291, [&] { M.ModifyServerUserPassword("Ann", "x"); }},
      {11291, [&] { M.DeleteServerUser("Ann"); }},
      {11294, [&] { M.GetServerDatabase("Shop", S1, S2); }},
      {11293, [&] { M.AddServerDatabase("memory", "", ""); }},
      {11293, [&] { M.AddServerDatabase("REMOTE_query", "", ""); }},
      {11293, [&] { M.AddServerDatabase("Shop", "", BadPath); }},
      {11295, [&] { M.AddServerDatabase("store", "", ""); }},
      {11293, [&] { M.ModifyServerDatabase("Store", "", BadPath); }},
      {11294, [&] { M.ModifyServerDatabase("Shop", "", ""); }},
      {11294, [&] { M.DeleteServerDatabase("Shop"); }},
      {11294, [&] { M.GetServerDatabaseUserNames("Shop", List); }},
      {11297, [&] { M.GetServerDatabaseUser("Store", "Ann", I); }},
      {11298, [&] { M.AddServerDatabaseUser("Store", "Bob", 1); }},
      {11297, [&] { M.ModifyServerDatabaseUser("Store", "Ann", 1); }},
      {11297, [&] { M.DeleteServerDatabaseUser("Store", "Ann"); }},
      {11300, [&] { M.GetServerProcedure("Setup", S1); }},
      {11299, [&] { M.AddServerProcedure("", ""); }},
      {11301, [&] { M.AddServerProcedure("regapp", ""); }},
      {11300, [&] { M.GetServerProcedureUser("Setup", "Bob", I); }},
      {11303, [&] { M.GetServerProcedureUser("RegApp", "Ann", I); }},
      {11304, [&] { M.AddServerProcedureUser("RegApp", "Bob", 1); }},
      {11306, [&] { M.GetServerEvent("Weekly", Event); }},
      {11305, [&] { M.AddServerEvent("", Event); }},
      {11307, [&] { M.AddServerEvent("NIGHTLY", Event); }},
      {11306, [&] { M.DeleteServerEvent("Weekly"); }},
  };
  for (std::size_t N = 0; N < Cases.size(); ++N) {
    SCOPED_TRACE(N);
    // Declared anew for each case, so a name left by the case before cannot satisfy the check.
    AnsiString Remote;
    EXPECT_EQ(CodeOf(Cases[N].second, &Remote), Cases[N].first);
    EXPECT_EQ(Remote, "StoreServer");
  }
}

TEST_F(ServerFacadeRealTest, AShortConnectTimeoutIsStoredAs60AndTheSweepFollowsItsInterval) {
  TDIRIDIEngineManager& M = E.M.Manager();
  TDIRIDIServerConfig Settings;
  M.GetServerConfig(Settings);
  Settings.ConnectTimeout = 30;
  Settings.DeadSessionInterval = 45;
  M.ModifyServerConfig(Settings);
  EXPECT_EQ(Server().Configuration().Timeout(), 60);
  // The interval is set in seconds and the timer runs in milliseconds: 45 becomes 45000.
  EXPECT_EQ(Server().DeadSessionTimer().Interval(), 45000u);
  TDIRIDIServerConfig Read;
  M.GetServerConfig(Read);
  // The time-out is the one field expected to come back changed, so the rest of the record must
  // match what was sent.
  Settings.ConnectTimeout = 60;
  EXPECT_EQ(Read, Settings);
}

TEST_F(ServerFacadeRealTest, RunningStateComesFromTheRealServer) {
  TDIRIDIEngineManager& M = E.M.Manager();
  EXPECT_EQ(M.GetServerUpTime(), -1);
  M.StartMainServer();
  E.Clock.Advance(2000);
  EXPECT_EQ(M.GetServerUpTime(), 2);
  EXPECT_EQ(M.GetServerSessionCount(), 0);
  TDIRIDIServerSessionInfo Info;
  // An unknown session gives false here, not an engine error.
  EXPECT_FALSE(M.GetServerSessionInfo(1, Info));
  EXPECT_FALSE(M.RemoveServerSession(1));
  M.StopMainServer();
  EXPECT_EQ(M.GetServerUpTime(), -1);
}

}  // namespace
}  // namespace diridi
