// The engine component administering a real server and its configuration
// file: what the component's own tests check against a stand-in.
#include <gtest/gtest.h>

#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/manager/tests/fake_server_clock.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

Word CodeOf(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& Error) {
    return Error.ErrorCode();
  }
  return 0;
}

class EngineComponentRealServerTest : public testing::ComponentsTest {
 protected:
  // The server goes before the clock it reads.
  ~EngineComponentRealServerTest() override { Engine()->SetActive(false); }
  void Activate() {
    TDIRIDIEngine& E = *Engine();
    E.SetEngineType(etServer);
    E.SetServerName(u"StoreServer");
    E.SetServerMainAddress(u"127.0.0.1");
    E.SetServerAdminAddress(u"127.0.0.1");
    E.SetServerMainPort(0);
    E.SetServerAdminPort(0);
    E.SetServerConfigFileName(ToWide(Dir.File("store.scf")));
    InstallDatabaseServer(E.Instance().Handle(), &Clock);
    E.SetActive(true);
  }
  TDIRIDIServerManager& Server() {
    return dynamic_cast<TDIRIDIServerManager&>(*Engine()->Instance().Handle().ServerManager());
  }

  testing::TFakeServerClock Clock;
  testing::TScratchDir Dir;
};

TEST_F(EngineComponentRealServerTest, AdministrationKeepsTheRealConfigurationsRules) {
  Activate();
  TDIRIDIEngine& E = *Engine();
  // The engine's own database names are refused by the server.
  EXPECT_EQ(CodeOf([&] { E.AddServerDatabase(u"memory", u"", ToWide(Dir.File("m"))); }), 11293);
  E.AddServerDatabase(u"Store", u"Shop", ToWide(Dir.File("store")));
  EXPECT_EQ(CodeOf([&] { E.AddServerDatabase(u"STORE", u"", ToWide(Dir.File("store"))); }), 11295);
  E.AddServerUser(u"clerk", u"pw", u"Clerk", false, 5);
  EXPECT_EQ(CodeOf([&] { E.AddServerUser(u"Clerk", u"", u"", false, 1); }), 11292);
  E.AddServerDatabaseUser(u"Store", u"clerk", TDatabaseRights{drRead, drBackup});
  TDatabaseRights Rights;
  E.GetServerDatabaseUser(u"Store", u"clerk", Rights);
  EXPECT_EQ(Rights, (TDatabaseRights{drRead, drBackup}));

  // A time-out of 30 seconds is stored as 60.
  TStringList Allowed, Blocked;
  Allowed.Add(u"127.0.0.*");
  E.ModifyServerConfig(false, 10, 30, 300, 3600, 20, u"", Allowed, Blocked);
  EXPECT_EQ(Server().Configuration().Timeout(), 60);
  EXPECT_EQ(Server().DeadSessionTimer().Interval(), 300000u);

  // Day of month 32 of the file is the first weekday of the month.
  TDIRIDIServerEventInfo Stored;
  Stored.EventRunType = 4;
  Stored.EventDayOfMonth = 32;
  Stored.EventDayOfWeek = 2;
  ASSERT_TRUE(Server().Configuration().AddEvent("Close", Stored));
  WideString Description;
  TEventRunType RunType{};
  TDateTime A = 0, B = 0, C = 0, D = 0, LastRun = 0;
  Word Interval = 0;
  TEventDays Days;
  TEventDayOfMonth DayOfMonth{};
  TEventDayOfWeek DayOfWeek{};
  TEventMonths Months{};
  E.GetServerEvent(u"Close", Description, RunType, A, B, C, D, Interval, Days, DayOfMonth, DayOfWeek,
                   Months, LastRun);
  EXPECT_EQ(RunType, rtMonthly);
  EXPECT_EQ(DayOfMonth, mdFirstDayOfWeek);
  EXPECT_EQ(DayOfWeek, wdMonday);

  // All of it is in the file: a new start of the engine reads it back.
  E.SetActive(false);
  E.SetActive(true);
  WideString Password, UserDescription;
  bool Admin = true;
  Word Max = 0;
  E.GetServerUser(u"CLERK", Password, UserDescription, Admin, Max);
  EXPECT_EQ(Password, u"pw");
  EXPECT_EQ(Max, 5);
  bool Deny = true;
  Word MaxConnections = 0, Timeout = 0, Dead = 0, Expires = 0, MaxDead = 0;
  WideString Temp;
  TStringList GotAllowed, GotBlocked;
  E.GetServerConfig(Deny, MaxConnections, Timeout, Dead, Expires, MaxDead, Temp, GotAllowed,
                    GotBlocked);
  EXPECT_EQ(Timeout, 60);
  EXPECT_EQ(MaxConnections, 10);
  EXPECT_EQ(testing::Items(GotAllowed), std::vector<WideString>{u"127.0.0.*"});
}

}  // namespace
}  // namespace diridi
