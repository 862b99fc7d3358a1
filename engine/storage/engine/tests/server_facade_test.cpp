/*
 * Tests the server operations of the engine manager against a server manager and configuration
 * kept in memory. A factory given to the engine makes the fake server during Initialize; each
 * operation then goes through the engine to the fake, which records the call and answers with
 * plain true or false. The tests check that the engine turns refusals into numbered errors
 * carrying the right names, that it checks some things before asking the configuration, and that
 * hooks get their arguments. An engine without a server must accept the same operations and do
 * nothing.
 */
#include "engine/storage/engine/server_facade.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/thread_timer.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

// A server configuration kept in maps, recording every call it gets.
class TFakeConfiguration : public TDIRIDIServerConfigurationBase {
 public:
  // The member order matters: AddUser and ModifyUser fill this struct by position.
  struct TUser {
    AnsiString Password, Description;
    bool IsAdministrator = false;
    Word MaxConnections = 0;
  };
  // Serves databases and procedures alike, so the user functions can share their code. Users maps
  // a user name to its rights; procedures leave Path empty.
  struct TOwner {
    AnsiString Description, Path;
    std::map<AnsiString, Integer> Users;
  };

  // Holds the calls in the order they arrive. Tests clear it after the setup and then compare it
  // to prove which questions the engine asked, or that it asked none.
  std::vector<std::string> Calls;
  std::map<AnsiString, TUser> Users;
  std::map<AnsiString, TOwner> Databases;
  std::map<AnsiString, TOwner> Procedures;
  std::map<AnsiString, TDIRIDIServerEventInfo> Events;
  TDIRIDIServerConfig Server;
  // AddDatabase and ModifyDatabase refuse this path as a bad directory.
  AnsiString BadPath = "no-such-dir";

  // Appends in map order and does not clear List. The name tests start with a "stale" entry, so it
  // is the engine that has to empty the list before asking.
  static void Names(const auto& Map, std::vector<AnsiString>& List) {
    for (const auto& [Name, Value] : Map) List.push_back(Name);
  }

  void GetUserList(std::vector<AnsiString>& List) override {
    Calls.push_back("GetUserList");
    Names(Users, List);
  }
  void GetAllDatabaseList(std::vector<AnsiString>& List) override {
    Calls.push_back("GetAllDatabaseList");
    Names(Databases, List);
  }
  void GetAllProcedureList(std::vector<AnsiString>& List) override {
    Calls.push_back("GetAllProcedureList");
    Names(Procedures, List);
  }
  void GetEventList(std::vector<AnsiString>& List) override {
    Calls.push_back("GetEventList");
    Names(Events, List);
  }

  bool GetUser(const AnsiString& Name, AnsiString& Password, AnsiString& Description,
               bool& IsAdministrator, Word& MaxConnections) override {
    Calls.push_back("GetUser");
    // An unknown name returns false with the output arguments untouched; the engine reports it as
    // 11291.
    auto It = Users.find(Name);
    if (It == Users.end()) return false;
    Password = It->second.Password;
    Description = It->second.Description;
    IsAdministrator = It->second.IsAdministrator;
    MaxConnections = It->second.MaxConnections;
    return true;
  }
  bool AddUser(const AnsiString& Name, const AnsiString& Password, const AnsiString& Description,
               bool IsAdministrator, Word MaxConnections) override {
    Calls.push_back("AddUser");
    // emplace does not overwrite, so adding an existing name returns false and keeps the old
    // record. The engine reports that as 11292.
    return Users.emplace(Name, TUser{Password, Description, IsAdministrator, MaxConnections})
        .second;
  }
  bool ModifyUser(const AnsiString& Name, const AnsiString& Password, const AnsiString& Description,
                  bool IsAdministrator, Word MaxConnections) override {
    Calls.push_back("ModifyUser");
    // The check comes first because the assignment below would create a missing user. All fields
    // are replaced, the password included.
    if (!Users.contains(Name)) return false;
    Users[Name] = TUser{Password, Description, IsAdministrator, MaxConnections};
    return true;
  }
  bool ModifyUserPassword(const AnsiString& Name, const AnsiString& Password) override {
    Calls.push_back("ModifyUserPassword");
    if (!Users.contains(Name)) return false;
    // Only the password changes; the description, administrator flag and connection limit stay as
    // they are.
    Users[Name].Password = Password;
    return true;
  }
  bool DeleteUser(const AnsiString& Name) override {
    Calls.push_back("DeleteUser");
    // erase gives the number of entries removed, 0 or 1, so deleting an unknown name returns
    // false.
    return Users.erase(Name) == 1;
  }

  bool GetDatabase(const AnsiString& Name, AnsiString& Description, AnsiString& Path) override {
    Calls.push_back("GetDatabase");
    auto It = Databases.find(Name);
    if (It == Databases.end()) return false;
    Description = It->second.Description;
    Path = It->second.Path;
    return true;
  }
  bool AddDatabase(const AnsiString& Name, const AnsiString& Description, const AnsiString& Path,
                   bool& DirectoryError) override {
    Calls.push_back("AddDatabase");
    // The flag is set on each call, success included, and tells the two reasons for returning
    // false apart: a bad directory becomes 11293, a duplicate name 11295.
    DirectoryError = Path == BadPath;
    if (DirectoryError) return false;
    return Databases.emplace(Name, TOwner{Description, Path, {}}).second;
  }
  bool ModifyDatabase(const AnsiString& Name, const AnsiString& Description, const AnsiString& Path,
                      bool& DirectoryError) override {
    Calls.push_back("ModifyDatabase");
    DirectoryError = Path == BadPath;
    // The directory is judged before the name, and DirectoryError tells the engine which of the
    // two it was: 11293 for the path, 11294 for an unknown database.
    if (DirectoryError || !Databases.contains(Name)) return false;
    // Only the description and path are replaced, so the database keeps its users and their
    // rights.
    Databases[Name].Description = Description;
    Databases[Name].Path = Path;
    return true;
  }
  bool DeleteDatabase(const AnsiString& Name) override {
    Calls.push_back("DeleteDatabase");
    return Databases.erase(Name) == 1;
  }
  bool GetDatabaseUserList(const AnsiString& Name, std::vector<AnsiString>& List) override {
    Calls.push_back("GetDatabaseUserList");
    return OwnerUsers(Databases, Name, List);
  }
  bool GetDatabaseUser(const AnsiString& Name, const AnsiString& User, Integer& Rights) override {
    Calls.push_back("GetDatabaseUser");
    return GetOwnerUser(Databases, Name, User, Rights);
  }
  bool AddDatabaseUser(const AnsiString& Name, const AnsiString& User, Integer Rights) override {
    Calls.push_back("AddDatabaseUser");
    // Indexing creates a missing database, so this answer would be true for an unknown name. The
    // engine has to check the database first, as the "AddDatabaseUser no db" case with 11294
    // requires.
    return Databases[Name].Users.emplace(User, Rights).second;
  }
  bool ModifyDatabaseUser(const AnsiString& Name, const AnsiString& User, Integer Rights) override {
    Calls.push_back("ModifyDatabaseUser");
    return SetOwnerUser(Databases, Name, User, Rights);
  }
  bool DeleteDatabaseUser(const AnsiString& Name, const AnsiString& User) override {
    Calls.push_back("DeleteDatabaseUser");
    // False here means that the database has no such user. As with adding, the engine must have
    // checked the database itself beforehand.
    return Databases[Name].Users.erase(User) == 1;
  }

  bool GetProcedure(const AnsiString& Name, AnsiString& Description) override {
    Calls.push_back("GetProcedure");
    auto It = Procedures.find(Name);
    if (It == Procedures.end()) return false;
    Description = It->second.Description;
    return true;
  }
  bool AddProcedure(const AnsiString& Name, const AnsiString& Description) override {
    Calls.push_back("AddProcedure");
    // A new procedure starts with an empty path, which it does not use, and no users.
    return Procedures.emplace(Name, TOwner{Description, {}, {}}).second;
  }
  bool ModifyProcedure(const AnsiString& Name, const AnsiString& Description) override {
    Calls.push_back("ModifyProcedure");
    if (!Procedures.contains(Name)) return false;
    Procedures[Name].Description = Description;
    return true;
  }
  bool DeleteProcedure(const AnsiString& Name) override {
    Calls.push_back("DeleteProcedure");
    return Procedures.erase(Name) == 1;
  }
  bool GetProcedureUserList(const AnsiString& Name, std::vector<AnsiString>& List) override {
    Calls.push_back("GetProcedureUserList");
    return OwnerUsers(Procedures, Name, List);
  }
  bool GetProcedureUser(const AnsiString& Name, const AnsiString& User, Integer& Rights) override {
    Calls.push_back("GetProcedureUser");
    return GetOwnerUser(Procedures, Name, User, Rights);
  }
  bool AddProcedureUser(const AnsiString& Name, const AnsiString& User, Integer Rights) override {
    Calls.push_back("AddProcedureUser");
    // An existing user's rights are kept and the call returns false, which the engine reports as
    // 11304.
    return Procedures[Name].Users.emplace(User, Rights).second;
  }
  bool ModifyProcedureUser(const AnsiString& Name, const AnsiString& User,
                           Integer Rights) override {
    Calls.push_back("ModifyProcedureUser");
    return SetOwnerUser(Procedures, Name, User, Rights);
  }
  bool DeleteProcedureUser(const AnsiString& Name, const AnsiString& User) override {
    Calls.push_back("DeleteProcedureUser");
    return Procedures[Name].Users.erase(User) == 1;
  }

  bool GetEvent(const AnsiString& Name, TDIRIDIServerEventInfo& Event, bool& InProgress) override {
    Calls.push_back("GetEvent");
    auto It = Events.find(Name);
    if (It == Events.end()) return false;
    Event = It->second;
    // Each stored event is reported as in progress, because the fake keeps no running state of its
    // own.
    InProgress = true;
    return true;
  }
  bool AddEvent(const AnsiString& Name, const TDIRIDIServerEventInfo& Event) override {
    Calls.push_back("AddEvent");
    return Events.emplace(Name, Event).second;
  }
  bool ModifyEvent(const AnsiString& Name, const TDIRIDIServerEventInfo& Event) override {
    Calls.push_back("ModifyEvent");
    // Without this check the assignment would add an unknown event and 11306 could not arise.
    if (!Events.contains(Name)) return false;
    Events[Name] = Event;
    return true;
  }
  bool DeleteEvent(const AnsiString& Name) override {
    Calls.push_back("DeleteEvent");
    return Events.erase(Name) == 1;
  }

  void GetServer(TDIRIDIServerConfig& Config) override {
    Calls.push_back("GetServer");
    // The whole configuration is copied in both directions, so a test can compare what the engine
    // stored with what it reads back.
    Config = Server;
  }
  void ModifyServer(const TDIRIDIServerConfig& Config) override {
    Calls.push_back("ModifyServer");
    Server = Config;
  }

 private:
  static bool OwnerUsers(std::map<AnsiString, TOwner>& Owners, const AnsiString& Name,
                         std::vector<AnsiString>& List) {
    // Uses find and not indexing, so an unknown owner is reported as false and not created. This
    // is the one user helper that can tell a missing owner from an owner without users.
    auto It = Owners.find(Name);
    if (It == Owners.end()) return false;
    Names(It->second.Users, List);
    return true;
  }
  static bool GetOwnerUser(std::map<AnsiString, TOwner>& Owners, const AnsiString& Name,
                           const AnsiString& User, Integer& Rights) {
    // Assumes that the owner exists, since indexing would create it. False therefore speaks of the
    // user: 11297 for a database, 11303 for a procedure.
    auto& Users = Owners[Name].Users;
    auto It = Users.find(User);
    if (It == Users.end()) return false;
    Rights = It->second;
    return true;
  }
  static bool SetOwnerUser(std::map<AnsiString, TOwner>& Owners, const AnsiString& Name,
                           const AnsiString& User, Integer Rights) {
    auto& Users = Owners[Name].Users;
    // Changing rights must not grant them to a new user, so a user who is not listed is refused
    // before the assignment.
    if (!Users.contains(User)) return false;
    Users[User] = Rights;
    return true;
  }
};

// What the fake server manager saw, kept by the test beyond its life.
struct TServerLog {
  std::vector<std::string> Calls;
  // Set by the fake server's destructor, so a test can see that the server is gone without
  // touching the freed object.
  bool Freed = false;
  TDIRIDIServerSettings Settings;
};

// A server with fixed answers. Start and stop calls go to the log passed in from the test, while
// the configuration and timer are members the tests reach through Server().
class TFakeServerManager : public TDIRIDIServerManagerBase {
 public:
  explicit TFakeServerManager(TServerLog& Log) : FLog(Log) {}
  ~TFakeServerManager() override { FLog.Freed = true; }

  TFakeConfiguration Config;
  TDIRIDIThreadTimer Timer;

  AnsiString Name() override { return "StoreServer"; }
  TDIRIDIServerConfigurationBase& Configuration() override { return Config; }
  TDIRIDIThreadTimer& DeadSessionTimer() override { return Timer; }
  void StartAdminServer() override { FLog.Calls.push_back("StartAdminServer"); }
  void StopAdminServer() override { FLog.Calls.push_back("StopAdminServer"); }
  void StartMainServer() override { FLog.Calls.push_back("StartMainServer"); }
  void StopMainServer() override { FLog.Calls.push_back("StopMainServer"); }
  // The half day makes the value useful: if the time part were lost on the way, 45000 would come
  // back.
  TDateTime GetUTCDateTime() override { return 45000.5; }
  // Larger than a 32-bit integer can hold (the unsigned limit is 4294967295), so a narrowing on
  // the way to the caller would show.
  LargeInt GetUpTime() override { return 123456789012LL; }
  double GetMemoryUsage() override { return 0; }
  // The two session counts differ, 3 and 2, so forwarding to the wrong one is noticed.
  Integer GetServerSessionCount() override { return 3; }
  Integer GetConnectedServerSessionCount() override { return 2; }
  bool GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) override {
    // Session number 1 is the only one known; for others the information is left unchanged.
    if (SessionNum != 1) return false;
    Info.SessionID = 77;
    Info.UserName = "Admin";
    Info.IsEncryptedSession = true;
    return true;
  }
  // Takes the session ID, 77, and not the number 1 that GetServerSessionInfo uses.
  bool DisconnectServerSession(Integer SessionID) override { return SessionID == 77; }
  bool RemoveServerSession(Integer SessionID) override { return SessionID == 77; }

 private:
  TServerLog& FLog;
};

// Gives each test a new engine. It starts out as no server; tests that need one call StartServer
// first, and Server() and Config() may be used only while that server exists.
class ServerFacadeTest : public ::testing::Test {
 protected:
  // A server engine with the fake server installed and initialised.
  void StartServer() {
    // The server flag and the factory have to be in place before Initialize, which is what calls
    // the factory.
    M->SetIsServer(true);
    M->SetServerManagerFactory([this](const TDIRIDIServerSettings& Settings) {
      // Keeps the settings the engine hands to the factory, so a test can compare them with those
      // given to Initialize.
      FLog.Settings = Settings;
      return std::make_unique<TFakeServerManager>(FLog);
    });
    TDIRIDIServerSettings Settings;
    Settings.ServerName = "StoreServer";
    Settings.ServerMainPort = 12005;
    M->Initialize("diridi.lck", Settings);
    // Stops here if no server was made, because Server() dereferences this pointer.
    ASSERT_NE(M->ServerManager(), nullptr);
  }
  // The cast holds because the factory in StartServer makes nothing but TFakeServerManager. After
  // Reset there is no object to refer to.
  TFakeServerManager& Server() { return static_cast<TFakeServerManager&>(*M->ServerManager()); }
  TFakeConfiguration& Config() { return Server().Config; }

  TDIRIDIScopedEngineManager M;
  TServerLog FLog;
};

// The error an operation raised, with the context the facade gave it.
struct TFacadeRaised {
  // 0 means that the operation raised no engine error, so comparing with an expected code also
  // fails when nothing was raised.
  Word Code = 0;
  AnsiString Remote, User, Database, Procedure, Event;
};

// Runs the operation and copies the error's details out before the exception ends. Only engine
// errors are caught; another exception type passes through and fails the test.
TFacadeRaised RaisedBy(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& E) {
    return {E.ErrorCode(),         E.ErrorRemoteName(),    E.ErrorUserName(),
            E.ErrorDatabaseName(), E.ErrorProcedureName(), E.ErrorEventName()};
  }
  return {};
}

TEST_F(ServerFacadeTest, AnEngineThatIsNoServerDoesNothing) {
  bool FactoryCalled = false;
  M->SetServerManagerFactory([&](const TDIRIDIServerSettings&) {
    FactoryCalled = true;
    // Returning null is harmless here, since the test requires that the factory is not called at
    // all.
    return std::unique_ptr<TDIRIDIServerManagerBase>();
  });
  M->Initialize("diridi.lck");
  EXPECT_FALSE(FactoryCalled);
  EXPECT_EQ(M->ServerManager(), nullptr);

  // Even without a server the list must come back empty, so a caller cannot take old names for an
  // answer.
  std::vector<AnsiString> List{"stale"};
  M->GetServerUserNames(List);
  EXPECT_TRUE(List.empty());
  List = {"stale"};
  M->GetServerDatabaseUserNames("Store", List);
  EXPECT_TRUE(List.empty());
  M->AddServerUser("", "", "", false, 0);  // would be 11290 on a server
  // "Memory" is a reserved name and would be 11293 on a server; here it must pass without an
  // error.
  M->AddServerDatabase("Memory", "", "");
  M->DeleteServerEvent("nothing");
  M->StartMainServer();
  // Queries answer with zero or false, where the fake server would give 3 sessions and a non-zero
  // up time.
  EXPECT_EQ(M->GetServerSessionCount(), 0);
  EXPECT_EQ(M->GetServerUpTime(), 0);
  TDIRIDIServerSessionInfo Info;
  EXPECT_FALSE(M->GetServerSessionInfo(1, Info));
  EXPECT_FALSE(M->RemoveServerSession(77));

  int Calls = 0;
  // Both hooks count into the same variable, so the final check of 0 covers them together.
  M->SetServerStartCallback(&Calls, [](void* Data) { ++*static_cast<int*>(Data); });
  M->SetServerLogCountCallback(&Calls, [](void* Data, Integer& Count) {
    ++*static_cast<int*>(Data);
    // A count of 9 would show up in GetServerLogCount if the hook were called despite the missing
    // server.
    Count = 9;
  });
  M->ServerStart();
  EXPECT_EQ(M->GetServerLogCount(), 0);
  EXPECT_EQ(Calls, 0);
}

TEST_F(ServerFacadeTest, AServerEngineWithoutAnInstalledServerActsAsNone) {
  // The flag alone is not enough: with no factory installed, Initialize makes no server manager
  // and the operations are skipped as on a plain engine.
  M->SetIsServer(true);
  M->Initialize("diridi.lck");
  EXPECT_EQ(M->ServerManager(), nullptr);
  // The empty name would raise 11290 if a server were present, so silence proves that the call was
  // dropped.
  M->AddServerUser("", "", "", false, 0);
  EXPECT_EQ(M->GetServerConnectedSessionCount(), 0);
}

TEST_F(ServerFacadeTest, InitializeMakesTheServerAndResetFreesIt) {
  StartServer();
  EXPECT_EQ(FLog.Settings.ServerName, "StoreServer");
  EXPECT_EQ(FLog.Settings.ServerMainPort, 12005);
  // A second Initialize keeps the server it has.
  TDIRIDIServerManagerBase* First = M->ServerManager();
  // This call passes no server settings; if the engine made a new server from it, the pointer
  // compared below would change.
  M->Initialize("diridi.lck");
  EXPECT_EQ(M->ServerManager(), First);
  M->Reset();
  // The log belongs to the fixture, so it can still be read after Reset has destroyed the server.
  EXPECT_TRUE(FLog.Freed);
  EXPECT_EQ(M->ServerManager(), nullptr);
}

TEST_F(ServerFacadeTest, RunningStateOperationsReachTheServer) {
  StartServer();
  M->StartAdminServer();
  M->StartMainServer();
  M->StopMainServer();
  M->StopAdminServer();
  // Comparing the whole list checks the order as well, and that no start or stop call was made
  // twice.
  EXPECT_EQ(FLog.Calls, (std::vector<std::string>{"StartAdminServer", "StartMainServer",
                                                  "StopMainServer", "StopAdminServer"}));
  EXPECT_EQ(M->GetServerUTCDateTime(), 45000.5);
  EXPECT_EQ(M->GetServerUpTime(), 123456789012LL);
  EXPECT_EQ(M->GetServerSessionCount(), 3);
  EXPECT_EQ(M->GetServerConnectedSessionCount(), 2);
  TDIRIDIServerSessionInfo Info;
  EXPECT_TRUE(M->GetServerSessionInfo(1, Info));
  EXPECT_EQ(Info.SessionID, 77);
  EXPECT_EQ(Info.UserName, "Admin");
  EXPECT_TRUE(M->DisconnectServerSession(77));
  // The fake knows only session 77, so its refusal of 78 must reach the caller as false and not as
  // an error.
  EXPECT_FALSE(M->RemoveServerSession(78));
}

TEST_F(ServerFacadeTest, ConfigurationRoundTripsThroughTheServer) {
  StartServer();
  M->AddServerUser("Alice", "pw", "Clerk", true, 4);
  AnsiString Password, Description;
  // The outputs start with values other than those expected, so an output the engine left unset is
  // noticed.
  bool IsAdministrator = false;
  Word MaxConnections = 0;
  M->GetServerUser("Alice", Password, Description, IsAdministrator, MaxConnections);
  EXPECT_EQ(Password, "pw");
  EXPECT_EQ(Description, "Clerk");
  EXPECT_TRUE(IsAdministrator);
  EXPECT_EQ(MaxConnections, 4);

  M->AddServerDatabase("Store", "Shop data", "/data/store");
  // The database has to be added first, because adding a user to an unknown one raises 11294.
  M->AddServerDatabaseUser("Store", "Alice", 0x0F);
  Integer Rights = 0;
  M->GetServerDatabaseUser("Store", "Alice", Rights);
  EXPECT_EQ(Rights, 0x0F);
  std::vector<AnsiString> List{"stale"};
  M->GetServerDatabaseUserNames("Store", List);
  EXPECT_EQ(List, std::vector<AnsiString>{"Alice"});

  TDIRIDIServerEventInfo Event;
  Event.EventDescription = "Nightly";
  Event.EventRunType = 2;
  // Single entries in the day and month arrays are set, so the comparison of whole events below
  // fails if either array is not carried over.
  Event.EventDays[3] = true;
  Event.EventMonths[11] = true;
  M->AddServerEvent("Backup", Event);
  TDIRIDIServerEventInfo Read;
  M->GetServerEvent("Backup", Read);
  EXPECT_EQ(Read, Event);
  // The old entry must be gone afterwards; the fake itself only appends, so this checks the
  // clearing done by the engine.
  List = {"stale"};
  M->GetServerEventNames(List);
  EXPECT_EQ(List, std::vector<AnsiString>{"Backup"});
}

// One refused operation with the error it must raise. An empty expected name means that the error
// must not carry that name, not that the check is skipped.
struct TErrorCase {
  const char* Name;
  std::function<void(TDIRIDIEngineManager&)> Operation;
  Word Code;
  const char* User;
  const char* Database;
  const char* Procedure;
  const char* Event;
};

TEST_F(ServerFacadeTest, RefusalsRaiseTheirCodesWithTheServerAndTheCallsNames) {
  StartServer();
  TFakeConfiguration& C = Config();
  // Bob, Store, RegApp and Nightly exist; Ann, Shop, Setup and Weekly, used in the cases below, do
  // not. Bob is also listed as a user of both Store and RegApp.
  C.Users["Bob"] = {};
  C.Databases["Store"] = {"", "/data", {{"Bob", 1}}};
  C.Procedures["RegApp"] = {"", "", {{"Bob", 1}}};
  C.Events["Nightly"] = {};
  // These only receive outputs for the calls that need them. They are captured by reference, so
  // they must stay alive until the loop has run the cases.
  AnsiString S1, S2;
  bool B = false;
  Word W = 0;
  Integer I = 0;
  TDIRIDIServerEventInfo Event;
  std::vector<AnsiString> List;

  // Each kind has consecutive codes for a bad, a missing and a duplicate name: 11290, 11291 and
  // 11292 for users, then 11293 to 11295 for databases, 11299 to 11301 for procedures and 11305 to
  // 11307 for events. Where the database or procedure itself is missing, its own code is raised
  // and the user is left out: asking for Bob in Shop gives 11294 with an empty user name. Reserved
  // names are refused in any case, and the error keeps the caller's spelling.
  const std::vector<TErrorCase> Cases = {
      {"GetUser", [&](auto& E) { E.GetServerUser("Ann", S1, S2, B, W); }, 11291, "Ann", "", "", ""},
      {"AddUser empty", [](auto& E) { E.AddServerUser("", "", "", false, 0); }, 11290, "", "", "",
       ""},
      {"AddUser dup", [](auto& E) { E.AddServerUser("Bob", "", "", false, 0); }, 11292, "Bob", "",
       "", ""},
      {"ModifyUser", [](auto& E) { E.ModifyServerUser("Ann", "", "", false, 0); }, 11291, "Ann", "",
       "", ""},
      {"ModifyUserPassword", [](auto& E) { E.ModifyServerUserPassword("Ann", "x"); }, 11291, "Ann",
       "", "", ""},
      {"DeleteUser", [](auto& E) { E.DeleteServerUser("Ann"); }, 11291, "Ann", "", "", ""},
      {"GetDatabase", [&](auto& E) { E.GetServerDatabase("Shop", S1, S2); }, 11294, "", "Shop", "",
       ""},
      {"AddDatabase empty", [](auto& E) { E.AddServerDatabase("", "", "/x"); }, 11293, "", "", "",
       ""},
      {"AddDatabase Remote_Query", [](auto& E) { E.AddServerDatabase("REMOTE_query", "", "/x"); },
       11293, "", "REMOTE_query", "", ""},
      {"AddDatabase bad dir", [](auto& E) { E.AddServerDatabase("Shop", "", "no-such-dir"); },
       11293, "", "Shop", "", ""},
      {"AddDatabase dup", [](auto& E) { E.AddServerDatabase("Store", "", "/x"); }, 11295, "",
       "Store", "", ""},
      {"ModifyDatabase bad dir",
       [](auto& E) { E.ModifyServerDatabase("Store", "", "no-such-dir"); }, 11293, "", "Store", "",
       ""},
      {"ModifyDatabase missing", [](auto& E) { E.ModifyServerDatabase("Shop", "", "/x"); }, 11294,
       "", "Shop", "", ""},
      {"DeleteDatabase", [](auto& E) { E.DeleteServerDatabase("Shop"); }, 11294, "", "Shop", "",
       ""},
      {"DatabaseUserNames", [&](auto& E) { E.GetServerDatabaseUserNames("Shop", List); }, 11294, "",
       "Shop", "", ""},
      {"GetDatabaseUser no db", [&](auto& E) { E.GetServerDatabaseUser("Shop", "Bob", I); }, 11294,
       "", "Shop", "", ""},
      {"GetDatabaseUser", [&](auto& E) { E.GetServerDatabaseUser("Store", "Ann", I); }, 11297,
       "Ann", "Store", "", ""},
      {"AddDatabaseUser no db", [](auto& E) { E.AddServerDatabaseUser("Shop", "Ann", 1); }, 11294,
       "", "Shop", "", ""},
      {"AddDatabaseUser dup", [](auto& E) { E.AddServerDatabaseUser("Store", "Bob", 1); }, 11298,
       "Bob", "Store", "", ""},
      {"ModifyDatabaseUser", [](auto& E) { E.ModifyServerDatabaseUser("Store", "Ann", 1); }, 11297,
       "Ann", "Store", "", ""},
      {"DeleteDatabaseUser", [](auto& E) { E.DeleteServerDatabaseUser("Store", "Ann"); }, 11297,
       "Ann", "Store", "", ""},
      {"DeleteDatabaseUser no db", [](auto& E) { E.DeleteServerDatabaseUser("Shop", "Bob"); },
       11294, "", "Shop", "", ""},
      {"GetProcedure", [&](auto& E) { E.GetServerProcedure("Setup", S1); }, 11300, "", "", "Setup",
       ""},
      {"AddProcedure empty", [](auto& E) { E.AddServerProcedure("", ""); }, 11299, "", "", "", ""},
      {"AddProcedure dup", [](auto& E) { E.AddServerProcedure("RegApp", ""); }, 11301, "", "",
       "RegApp", ""},
      {"ModifyProcedure", [](auto& E) { E.ModifyServerProcedure("Setup", ""); }, 11300, "", "",
       "Setup", ""},
      {"DeleteProcedure", [](auto& E) { E.DeleteServerProcedure("Setup"); }, 11300, "", "", "Setup",
       ""},
      {"ProcedureUserNames", [&](auto& E) { E.GetServerProcedureUserNames("Setup", List); }, 11300,
       "", "", "Setup", ""},
      {"GetProcedureUser", [&](auto& E) { E.GetServerProcedureUser("RegApp", "Ann", I); }, 11303,
       "Ann", "", "RegApp", ""},
      {"AddProcedureUser no proc", [](auto& E) { E.AddServerProcedureUser("Setup", "Ann", 1); },
       11300, "", "", "Setup", ""},
      {"AddProcedureUser dup", [](auto& E) { E.AddServerProcedureUser("RegApp", "Bob", 1); }, 11304,
       "Bob", "", "RegApp", ""},
      {"ModifyProcedureUser", [](auto& E) { E.ModifyServerProcedureUser("RegApp", "Ann", 1); },
       11303, "Ann", "", "RegApp", ""},
      {"DeleteProcedureUser", [](auto& E) { E.DeleteServerProcedureUser("RegApp", "Ann"); }, 11303,
       "Ann", "", "RegApp", ""},
      {"GetEvent", [&](auto& E) { E.GetServerEvent("Weekly", Event); }, 11306, "", "", "",
       "Weekly"},
      {"AddEvent empty", [&](auto& E) { E.AddServerEvent("", Event); }, 11305, "", "", "", ""},
      {"AddEvent dup", [&](auto& E) { E.AddServerEvent("Nightly", Event); }, 11307, "", "", "",
       "Nightly"},
      {"ModifyEvent", [&](auto& E) { E.ModifyServerEvent("Weekly", Event); }, 11306, "", "", "",
       "Weekly"},
      {"DeleteEvent", [](auto& E) { E.DeleteServerEvent("Weekly"); }, 11306, "", "", "", "Weekly"},
  };
  for (const TErrorCase& Case : Cases) {
    // Adds the case name to any failure in this pass, since the checks themselves are the same for
    // all cases.
    SCOPED_TRACE(Case.Name);
    const TFacadeRaised R = RaisedBy([&] { Case.Operation(M.Manager()); });
    EXPECT_EQ(R.Code, Case.Code);
    // The server's name is expected in each case, whichever object was refused.
    EXPECT_EQ(R.Remote, "StoreServer");
    EXPECT_EQ(R.User, Case.User);
    EXPECT_EQ(R.Database, Case.Database);
    EXPECT_EQ(R.Procedure, Case.Procedure);
    EXPECT_EQ(R.Event, Case.Event);
  }
  // The message names the server where the text has room for it.
  try {
    // That this call raises is already proved by the DeleteUser case; here only the wording is
    // checked.
    M->DeleteServerUser("Ann");
  } catch (const EDIRIDIEngineError& E) {
    // Looks for the sentence inside the full text, so whatever the engine puts around it does not
    // matter.
    EXPECT_NE(std::string(E.what()).find(
                  "The user 'Ann' does not exist on the database server at 'StoreServer'"),
              std::string::npos)
        << E.what();
  }
}

TEST_F(ServerFacadeTest, AReservedDatabaseNameIsRefusedBeforeTheConfigurationIsAsked) {
  StartServer();
  Config().Calls.clear();
  // The path is acceptable and the database is new, so the name alone causes the refusal. The
  // lower case shows that reserved names are matched in any case.
  EXPECT_EQ(RaisedBy([&] { M->AddServerDatabase("memory", "", "/x"); }).Code, 11293);
  // An empty log proves that the engine refused the name by itself; the fake would have accepted
  // it.
  EXPECT_TRUE(Config().Calls.empty());
}

TEST_F(ServerFacadeTest, AUserOfAnUnknownProcedureIsNeverLookedUp) {
  StartServer();
  Config().Calls.clear();
  Integer Rights = 0;
  EXPECT_EQ(RaisedBy([&] { M->GetServerProcedureUser("Setup", "Bob", Rights); }).Code, 11300);
  // The procedure lookup fails and must be the only call. Going on to GetProcedureUser would make
  // the fake create the missing procedure by indexing.
  EXPECT_EQ(Config().Calls, std::vector<std::string>{"GetProcedure"});
}

TEST_F(ServerFacadeTest, ModifyServerConfigRaisesAShortConnectTimeoutAndSetsTheDeadSessionTimer) {
  StartServer();
  TDIRIDIServerConfig Settings;
  Settings.DenyLogins = true;
  Settings.MaxConnections = 50;
  // Below the minimum of 60 that the engine enforces, so 60 is what the configuration must
  // receive.
  Settings.ConnectTimeout = 30;
  Settings.DeadSessionInterval = 45;
  Settings.TempDirectory = "/tmp/work";
  Settings.AuthorizedAddresses = {"127.0.0.1"};
  Settings.BlockedAddresses = {"10.0.0.9"};
  M->ModifyServerConfig(Settings);
  EXPECT_EQ(Config().Server.ConnectTimeout, 60);
  // The interval is given in seconds and the timer counts milliseconds: 45 becomes 45000.
  EXPECT_EQ(Server().Timer.Interval(), 45000u);

  TDIRIDIServerConfig Read;
  M->GetServerConfig(Read);
  // Once the raised timeout is allowed for, the other settings must read back as they were given,
  // address lists included.
  Settings.ConnectTimeout = 60;
  EXPECT_EQ(Read, Settings);

  // A timeout above the minimum must pass unchanged, which shows that 60 is a lower limit and not
  // a fixed value.
  Settings.ConnectTimeout = 90;
  M->ModifyServerConfig(Settings);
  EXPECT_EQ(Config().Server.ConnectTimeout, 90);
}

// ---- Hooks ----

struct TFacadeHookLog {
  // Only some hooks add to Calls. The others store their argument in a field of its own or give
  // back a value, so the final list has five entries.
  std::vector<std::string> Calls;
  TDIRIDILogRecord Logged;
  AnsiString Text;
  void* UserData = nullptr;
};

// Turns the data pointer back into the log. It may be used only in hooks registered with a
// TFacadeHookLog; the connect hook is registered with an int.
TFacadeHookLog& LogOf(void* Data) { return *static_cast<TFacadeHookLog*>(Data); }

TEST_F(ServerFacadeTest, HooksAreCalledWithTheirArgumentsOnAServer) {
  StartServer();
  TFacadeHookLog Log;
  // Only its address matters: it is the user data that the connect hook hands out and the later
  // hooks must get back.
  int Session = 0;
  M->SetServerStartCallback(&Log, [](void* D) { LogOf(D).Calls.push_back("start"); });
  M->SetServerStopCallback(&Log, [](void* D) { LogOf(D).Calls.push_back("stop"); });
  M->SetServerLogEventCallback(&Log,
                               [](void* D, const TDIRIDILogRecord& R) { LogOf(D).Logged = R; });
  M->SetServerLogCountCallback(&Log, [](void*, Integer& Count) { Count = 12; });
  // Copies the requested number into the record, so reading 5 back proves that the number reached
  // the hook and the record reached the caller.
  M->SetServerLogRecordCallback(
      &Log, [](void*, Integer Number, TDIRIDILogRecord& R) { R.ClientSession = Number; });
  M->SetServerConnectCallback(
      &Session, [](void* D, bool IsEncrypted, const AnsiString& Address, void*& UserData) {
        // User data is set only when both the encryption flag and the address arrive correctly. An
        // unencrypted call from the same address therefore gives null.
        if (IsEncrypted && Address == "10.1.1.1") UserData = D;
      });
  // Takes the user data by value: a reconnect can look at it but not replace it, unlike connect
  // and logout, which get a reference.
  M->SetServerReconnectCallback(&Log, [](void* D, bool, const AnsiString& Address, void* UserData) {
    LogOf(D).Text = Address;
    LogOf(D).UserData = UserData;
  });
  M->SetServerLoginCallback(&Log, [](void* D, const AnsiString& User, void*) {
    LogOf(D).Calls.push_back("login " + User);
  });
  // Clearing the pointer through the reference shows that the engine passes the caller's own
  // variable on, so a hook can release its data and leave null behind.
  M->SetServerLogoutCallback(&Log, [](void*, void*& UserData) { UserData = nullptr; });
  M->SetServerDisconnectCallback(&Log, [](void* D, void*, const AnsiString& Last) {
    LogOf(D).Calls.push_back("disconnect " + Last);
  });
  // The hook reports completion through the reference; the caller's flag starts as false and has
  // to come back true.
  M->SetServerScheduledEventCallback(&Log, [](void* D, const AnsiString& Name, bool& Completed) {
    LogOf(D).Calls.push_back("event " + Name);
    Completed = true;
  });

  M->ServerStart();
  TDIRIDILogRecord Record;
  Record.Text = "Server started";
  M->LogServerEvent(Record);
  EXPECT_EQ(Log.Logged.Text, "Server started");
  EXPECT_EQ(M->GetServerLogCount(), 12);
  EXPECT_EQ(M->GetServerLogRecord(5).ClientSession, 5);
  void* UserData = M->ServerConnect(true, "10.1.1.1");
  // The address of Session proves that the engine returned what the hook set, after passing on the
  // data pointer from the registration.
  EXPECT_EQ(UserData, &Session);
  EXPECT_EQ(M->ServerConnect(false, "10.1.1.1"), nullptr);
  M->ServerReconnect(true, "10.1.1.2", UserData);
  EXPECT_EQ(Log.Text, "10.1.1.2");
  EXPECT_EQ(Log.UserData, &Session);
  M->ServerLogin("Alice", UserData);
  // Comes before the logout, because the logout hook sets UserData to null.
  M->ServerDisconnect(UserData, "10.1.1.2");
  M->ServerLogout(UserData);
  EXPECT_EQ(UserData, nullptr);
  bool Completed = false;
  M->ServerScheduledEvent("Nightly", Completed);
  EXPECT_TRUE(Completed);
  M->ServerStop();
  // The list proves both that the hooks were called and in what order; the user and event names
  // and the last address are part of the entries.
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"start", "login Alice", "disconnect 10.1.1.2",
                                                 "event Nightly", "stop"}));

  // Without a server manager the stop hook stays quiet.
  M->Reset();
  M->ServerStop();
  // Still the five entries from above; a sixth would mean that the stop hook ran without a server.
  EXPECT_EQ(Log.Calls.size(), 5u);
}

TEST_F(ServerFacadeTest, WithoutHooksResultsAreEmpty) {
  StartServer();
  EXPECT_EQ(M->GetServerLogCount(), 0);
  // Without a hook to fill it, the record must equal a newly created one.
  EXPECT_EQ(M->GetServerLogRecord(1), TDIRIDILogRecord{});
  EXPECT_EQ(M->ServerConnect(true, "10.1.1.1"), nullptr);
  bool Completed = false;
  M->ServerScheduledEvent("Nightly", Completed);
  // With no hook to run the event, the flag must stay false, so the event does not count as done.
  EXPECT_FALSE(Completed);
}

}  // namespace
}  // namespace diridi
