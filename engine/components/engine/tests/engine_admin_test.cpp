// The engine component administering its own server through the engine
// manager's facade, against a fake server.
#include <gtest/gtest.h>

#include <map>

#include "engine/components/testing/components_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/thread_timer.h"
#include "engine/storage/engine/server_admin.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::ComponentsTest;
using testing::EngineErrorOf;

// A configuration in maps; rights and events kept as the engine hands them.
class TFakeConfiguration : public TDIRIDIServerConfigurationBase {
 public:
  // The name is the key of the map and is not repeated in the entry.
  struct TUser {
    AnsiString Password, Description;
    bool Admin = false;
    Word Max = 0;
  };
  std::map<AnsiString, TUser> Users;
  // The pair holds the description first and the path second, in the order AddDatabase receives
  // them.
  std::map<AnsiString, std::pair<AnsiString, AnsiString>> Databases;
  // Rights by database name, then user name, as the plain integer the engine passes, so that a
  // test can check the bits themselves. Nothing ties this map to Databases or Users: deleting a
  // database or a user there leaves its rights here.
  std::map<AnsiString, std::map<AnsiString, Integer>> DatabaseUsers;
  std::map<AnsiString, AnsiString> Procedures;
  std::map<AnsiString, std::map<AnsiString, Integer>> ProcedureUsers;
  // Events stay in the engine's form, with days of the month and week counted from 1, which lets a
  // test see both sides of the conversion.
  std::map<AnsiString, TDIRIDIServerEventInfo> Events;
  TDIRIDIServerConfig Server;

  // Appends the names in the map's key order and does not clear the list first, so names already
  // in it stay.
  template <typename TMap>
  static void Keys(const TMap& Map, std::vector<AnsiString>& List) {
    for (const auto& Entry : Map) List.push_back(Entry.first);
  }
  void GetUserList(std::vector<AnsiString>& L) override { Keys(Users, L); }
  void GetAllDatabaseList(std::vector<AnsiString>& L) override { Keys(Databases, L); }
  void GetAllProcedureList(std::vector<AnsiString>& L) override { Keys(Procedures, L); }
  void GetEventList(std::vector<AnsiString>& L) override { Keys(Events, L); }
  // An unknown name returns false and leaves the outputs as they were. The lookup by index comes
  // after the check because indexing a map would add an empty user.
  bool GetUser(const AnsiString& N, AnsiString& P, AnsiString& D, bool& A, Word& M) override {
    if (!Users.contains(N)) return false;
    const TUser& U = Users[N];
    P = U.Password, D = U.Description, A = U.Admin, M = U.Max;
    return true;
  }
  // Inserting under a name already present changes nothing and returns false; the engine component
  // reports that as error 11292.
  bool AddUser(const AnsiString& N, const AnsiString& P, const AnsiString& D, bool A, Word M) override {
    return Users.emplace(N, TUser{P, D, A, M}).second;
  }
  // Replaces the whole entry, password included, whereas ModifyUserPassword changes the password
  // and keeps the rest.
  bool ModifyUser(const AnsiString& N, const AnsiString& P, const AnsiString& D, bool A, Word M) override {
    if (!Users.contains(N)) return false;
    Users[N] = TUser{P, D, A, M};
    return true;
  }
  bool ModifyUserPassword(const AnsiString& N, const AnsiString& P) override {
    if (!Users.contains(N)) return false;
    Users[N].Password = P;
    return true;
  }
  bool DeleteUser(const AnsiString& N) override { return Users.erase(N) == 1; }
  bool GetDatabase(const AnsiString& N, AnsiString& D, AnsiString& P) override {
    if (!Databases.contains(N)) return false;
    D = Databases[N].first, P = Databases[N].second;
    return true;
  }
  // Bad is cleared on each call because this fake accepts whatever path it gets. A false result
  // therefore means the name is already taken.
  bool AddDatabase(const AnsiString& N, const AnsiString& D, const AnsiString& P, bool& Bad) override {
    Bad = false;
    return Databases.emplace(N, std::pair{D, P}).second;
  }
  bool ModifyDatabase(const AnsiString& N, const AnsiString& D, const AnsiString& P, bool& Bad) override {
    Bad = false;
    if (!Databases.contains(N)) return false;
    Databases[N] = {D, P};
    return true;
  }
  bool DeleteDatabase(const AnsiString& N) override { return Databases.erase(N) == 1; }
  // Indexing adds an empty user map for a name not seen before, so an unknown database gives an
  // empty list and true instead of a failure.
  bool GetDatabaseUserList(const AnsiString& N, std::vector<AnsiString>& L) override {
    Keys(DatabaseUsers[N], L);
    return true;
  }
  bool GetDatabaseUser(const AnsiString& N, const AnsiString& U, Integer& R) override {
    if (!DatabaseUsers[N].contains(U)) return false;
    R = DatabaseUsers[N][U];
    return true;
  }
  // The database need not exist in Databases; its user map is made on first use. A second add for
  // the same user returns false and keeps the first rights.
  bool AddDatabaseUser(const AnsiString& N, const AnsiString& U, Integer R) override {
    return DatabaseUsers[N].emplace(U, R).second;
  }
  bool ModifyDatabaseUser(const AnsiString& N, const AnsiString& U, Integer R) override {
    if (!DatabaseUsers[N].contains(U)) return false;
    DatabaseUsers[N][U] = R;
    return true;
  }
  bool DeleteDatabaseUser(const AnsiString& N, const AnsiString& U) override {
    return DatabaseUsers[N].erase(U) == 1;
  }
  bool GetProcedure(const AnsiString& N, AnsiString& D) override {
    if (!Procedures.contains(N)) return false;
    D = Procedures[N];
    return true;
  }
  bool AddProcedure(const AnsiString& N, const AnsiString& D) override {
    return Procedures.emplace(N, D).second;
  }
  bool ModifyProcedure(const AnsiString& N, const AnsiString& D) override {
    if (!Procedures.contains(N)) return false;
    Procedures[N] = D;
    return true;
  }
  bool DeleteProcedure(const AnsiString& N) override { return Procedures.erase(N) == 1; }
  // The procedure methods follow the database ones: an unknown procedure has an empty user list,
  // and rights are kept as plain integers.
  bool GetProcedureUserList(const AnsiString& N, std::vector<AnsiString>& L) override {
    Keys(ProcedureUsers[N], L);
    return true;
  }
  bool GetProcedureUser(const AnsiString& N, const AnsiString& U, Integer& R) override {
    if (!ProcedureUsers[N].contains(U)) return false;
    R = ProcedureUsers[N][U];
    return true;
  }
  bool AddProcedureUser(const AnsiString& N, const AnsiString& U, Integer R) override {
    return ProcedureUsers[N].emplace(U, R).second;
  }
  bool ModifyProcedureUser(const AnsiString& N, const AnsiString& U, Integer R) override {
    if (!ProcedureUsers[N].contains(U)) return false;
    ProcedureUsers[N][U] = R;
    return true;
  }
  bool DeleteProcedureUser(const AnsiString& N, const AnsiString& U) override {
    return ProcedureUsers[N].erase(U) == 1;
  }
  // No event runs in this fake, so a found one is reported as not in progress.
  bool GetEvent(const AnsiString& N, TDIRIDIServerEventInfo& E, bool& InProgress) override {
    if (!Events.contains(N)) return false;
    E = Events[N];
    InProgress = false;
    return true;
  }
  bool AddEvent(const AnsiString& N, const TDIRIDIServerEventInfo& E) override {
    return Events.emplace(N, E).second;
  }
  bool ModifyEvent(const AnsiString& N, const TDIRIDIServerEventInfo& E) override {
    if (!Events.contains(N)) return false;
    Events[N] = E;
    return true;
  }
  bool DeleteEvent(const AnsiString& N) override { return Events.erase(N) == 1; }
  void GetServer(TDIRIDIServerConfig& C) override { C = Server; }
  void ModifyServer(const TDIRIDIServerConfig& C) override { Server = C; }
};

// Stands in for the server behind the engine manager. It notes the start and stop calls in order
// and answers queries with fixed values that the tests can recognise after they pass through the
// component.
class TFakeServer : public TDIRIDIServerManagerBase {
 public:
  // Keeps a reference to the caller's list, which must outlive the server; the calls can still be
  // read after the server is gone.
  explicit TFakeServer(std::vector<std::string>& Calls) : FCalls(Calls) {}
  TFakeConfiguration Config;
  TDIRIDIThreadTimer Timer;
  AnsiString Name() override { return "StoreServer"; }
  TDIRIDIServerConfigurationBase& Configuration() override { return Config; }
  TDIRIDIThreadTimer& DeadSessionTimer() override { return Timer; }
  void StartAdminServer() override { FCalls.push_back("StartAdminServer"); }
  void StopAdminServer() override { FCalls.push_back("StopAdminServer"); }
  void StartMainServer() override { FCalls.push_back("StartMainServer"); }
  void StopMainServer() override { FCalls.push_back("StopMainServer"); }
  TDateTime GetUTCDateTime() override { return 45000.5; }
  LargeInt GetUpTime() override { return 1234; }
  double GetMemoryUsage() override { return 1.5; }
  Integer GetServerSessionCount() override { return 3; }
  Integer GetConnectedServerSessionCount() override { return 2; }
  // Sessions are asked for by number here and 1 is the one that exists. Fields not set below keep
  // what the caller had in Info.
  bool GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) override {
    if (SessionNum != 1) return false;
    Info.SessionID = 77;
    Info.UserName = "Admin";
    Info.UserAddress = "127.0.0.1";
    Info.IsEncryptedSession = true;
    return true;
  }
  // Takes the session's ID, 77, not the number 1 used by GetServerSessionInfo.
  bool DisconnectServerSession(Integer SessionID) override { return SessionID == 77; }
  bool RemoveServerSession(Integer SessionID) override { return SessionID == 77; }

 private:
  std::vector<std::string>& FCalls;
};

class EngineAdminTest : public ComponentsTest {
 protected:
  // Type, name and factory are set before activation, because activating is what calls the factory
  // with the finished settings and starts the listeners. The settings are copied into the fixture
  // for the tests to check.
  void StartServerEngine() {
    Engine()->SetEngineType(etServer);
    Engine()->SetServerName(u"StoreServer");
    Engine()->Instance().Handle().SetServerManagerFactory([this](const TDIRIDIServerSettings& S) {
      Settings = S;
      return std::make_unique<TFakeServer>(Calls);
    });
    Engine()->SetActive(true);
  }
  // The cast holds because the factory in StartServerEngine makes a TFakeServer, so call that
  // first: before it there is no such server to refer to.
  TFakeServer& Server() {
    return static_cast<TFakeServer&>(*Engine()->Instance().Handle().ServerManager());
  }
  std::vector<std::string> Calls;
  TDIRIDIServerSettings Settings;
};

TEST_F(EngineAdminTest, ActivatingAServerEngineStartsItsListeners) {
  StartServerEngine();
  EXPECT_EQ(Settings.ServerName, "StoreServer");
  // The test sets no port, so this is the default one.
  EXPECT_EQ(Settings.ServerMainPort, 12005);
  EXPECT_EQ(Calls, (std::vector<std::string>{"StartAdminServer", "StartMainServer"}));
  Engine()->StopMainServer();
  EXPECT_EQ(Calls.back(), "StopMainServer");
}

TEST_F(EngineAdminTest, UsersDatabasesAndProceduresWithTheServersErrors) {
  StartServerEngine();
  TDIRIDIEngine& E = *Engine();
  E.AddServerUser(u"clerk", u"pw", u"Clerk", false, 5);
  WideString Password, Description;
  // Starts as the opposite of the stored value, so the check for false below proves that the call
  // wrote it.
  bool Admin = true;
  Word Max = 0;
  E.GetServerUser(u"clerk", Password, Description, Admin, Max);
  EXPECT_EQ(Password, u"pw");
  EXPECT_EQ(Description, u"Clerk");
  EXPECT_FALSE(Admin);
  EXPECT_EQ(Max, 5);
  EXPECT_EQ(EngineErrorOf([&] { E.AddServerUser(u"clerk", u"", u"", false, 1); }), 11292);
  EXPECT_EQ(EngineErrorOf([&] { E.GetServerUser(u"ghost", Password, Description, Admin, Max); }), 11291);
  // The fake would accept this name and path, so the refusal of "memory" comes from the code above
  // the configuration. A name already taken gives a different error, 11295.
  EXPECT_EQ(EngineErrorOf([&] { E.AddServerDatabase(u"memory", u"", u"c:\\data"); }), 11293);
  E.AddServerDatabase(u"POS Data", u"Store", u"c:\\data");
  EXPECT_EQ(EngineErrorOf([&] { E.AddServerDatabase(u"POS Data", u"", u"c:\\data"); }), 11295);

  E.AddServerDatabaseUser(u"POS Data", u"clerk", TDatabaseRights{drRead, drBackup});
  // drRead is bit 0 and drBackup bit 9, so 0x001 and 0x200 make 0x201.
  EXPECT_EQ(Server().Config.DatabaseUsers["POS Data"]["clerk"], 0x201);
  TDatabaseRights Rights;
  E.GetServerDatabaseUser(u"POS Data", u"clerk", Rights);
  EXPECT_EQ(Rights, (TDatabaseRights{drRead, drBackup}));
  EXPECT_EQ(EngineErrorOf([&] { E.GetServerDatabaseUser(u"POS Data", u"ghost", Rights); }), 11297);
  E.AddServerProcedure(u"GetDateTime", u"");
  E.AddServerProcedureUser(u"GetDateTime", u"clerk", TProcedureRights{prExecute});
  TProcedureRights ProcRights;
  E.GetServerProcedureUser(u"GetDateTime", u"clerk", ProcRights);
  EXPECT_EQ(ProcRights, TProcedureRights{prExecute});
  TStringList Names;
  E.GetServerDatabaseNames(Names);
  // The refused "memory" and the second "POS Data" left no trace in the list.
  EXPECT_EQ(testing::Items(Names), std::vector<WideString>{u"POS Data"});
}

TEST_F(EngineAdminTest, EventsAndTheServerSettings) {
  StartServerEngine();
  TDIRIDIEngine& E = *Engine();
  TDIRIDIServerEventInfo Stored;
  Stored.EventDescription = "monthly";
  Stored.EventRunType = rtMonthly;
  // Stored 32 is position 31, the first value after the 31 days of the month, and weekday 2 is
  // Monday.
  Stored.EventDayOfMonth = 32;
  Stored.EventDayOfWeek = 2;
  Stored.EventDays[0] = true;
  // Placed straight into the fake's map, so that reading it tests the conversion from the stored
  // form without relying on AddServerEvent.
  Server().Config.Events["Close"] = Stored;
  WideString Description;
  TEventRunType RunType{};
  TDateTime A = 0, B = 0, C = 0, D = 0, LastRun = 0;
  Word Interval = 0;
  TEventDays Days;
  TEventDayOfMonth DayOfMonth{};
  TEventDayOfWeek DayOfWeek{};
  TEventMonths Months{};
  E.GetServerEvent(u"Close", Description, RunType, A, B, C, D, Interval, Days, DayOfMonth,
                   DayOfWeek, Months, LastRun);
  EXPECT_EQ(DayOfMonth, mdFirstDayOfWeek);
  EXPECT_EQ(DayOfWeek, wdMonday);
  // The component's days are indexed from 1, so the engine's EventDays[0] arrives as Days[1].
  EXPECT_TRUE(Days[1]);
  // The opposite direction: md31st, at position 30, must be stored as 31 and wdSaturday, at
  // position 6, as 7.
  E.AddServerEvent(u"Open", u"", rtDaily, 0, 0, 0, 0, 0, Days, md31st, wdSaturday, Months);
  EXPECT_EQ(Server().Config.Events["Open"].EventDayOfMonth, 31);
  EXPECT_EQ(Server().Config.Events["Open"].EventDayOfWeek, 7);
  EXPECT_EQ(EngineErrorOf([&] {
              E.GetServerEvent(u"None", Description, RunType, A, B, C, D, Interval, Days,
                               DayOfMonth, DayOfWeek, Months, LastRun);
            }),
            11306);

  TStringList Allowed, Blocked;
  Allowed.Add(u"127.0.0.*");
  // The third argument is the connection timeout. The fake stores what it is handed, so the change
  // from 30 to 60 happens before the settings reach it.
  E.ModifyServerConfig(false, 10, 30, 300, 3600, 20, u"c:\\temp", Allowed, Blocked);
  EXPECT_EQ(Server().Config.Server.ConnectTimeout, 60);
  bool Deny = true;
  Word Max = 0, Timeout = 0, Dead = 0, Expires = 0, MaxDead = 0;
  WideString Temp;
  TStringList GotAllowed, GotBlocked;
  E.GetServerConfig(Deny, Max, Timeout, Dead, Expires, MaxDead, Temp, GotAllowed, GotBlocked);
  EXPECT_FALSE(Deny);
  EXPECT_EQ(Timeout, 60);
  EXPECT_EQ(Temp, u"c:\\temp");
  EXPECT_EQ(testing::Items(GotAllowed), std::vector<WideString>{u"127.0.0.*"});

  Integer ID = 0;
  TDateTime Created = 0, Last = 0;
  WideString User, Address, LastAddress;
  bool Encrypted = false;
  // Number 1 finds the session whose ID is 77. The calls further down take the ID, which is why 77
  // succeeds and 1 fails there.
  EXPECT_TRUE(E.GetServerSessionInfo(1, ID, Created, Last, User, Address, Encrypted, LastAddress));
  EXPECT_EQ(ID, 77);
  EXPECT_EQ(User, u"Admin");
  EXPECT_TRUE(Encrypted);
  EXPECT_FALSE(E.GetServerSessionInfo(2, ID, Created, Last, User, Address, Encrypted, LastAddress));
  EXPECT_EQ(E.GetServerSessionCount(), 3);
  EXPECT_TRUE(E.DisconnectServerSession(77));
  EXPECT_FALSE(E.RemoveServerSession(1));
  EXPECT_DOUBLE_EQ(E.GetServerUTCDateTime(), 45000.5);
}

// The fake server has no log of its own: count and records come from the handlers assigned here.
// Copying the requested number into ClientThread shows that 3 reached the handler and that its
// record came back.
TEST_F(EngineAdminTest, TheLogComesFromTheLogEvents) {
  StartServerEngine();
  Engine()->Events().OnServerLogCount = [](TDIRIDIEngineInstance*, Integer& Count) { Count = 4; };
  Engine()->Events().OnServerLogRecord = [](TDIRIDIEngineInstance*, Integer Number, TLogRecord& R) {
    R.ClientThread = Number;
  };
  EXPECT_EQ(Engine()->GetServerLogCount(), 4);
  EXPECT_EQ(Engine()->GetServerLogRecord(3).ClientThread, 3);
}

}  // namespace
}  // namespace diridi
