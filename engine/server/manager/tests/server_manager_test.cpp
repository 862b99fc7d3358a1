// The server manager: ports and their log lines, up time, the log entry
// point, configuration file names, session counts and the dead-session
// sweep.
#include "engine/server/manager/server_manager.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/files/engine_files.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

using testing::TServerEngine;

// Tests make their own servers on the engine's settings and fake clock, apart from the one the
// engine manager may hold. A test that checks what was saved destroys its first server before
// making the second, since the file is written at the server's end.
class ServerManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<TDIRIDIServerManager> MakeServer(TDIRIDIServerSettings S) {
    return std::make_unique<TDIRIDIServerManager>(S, E.Clock);
  }
  std::unique_ptr<TDIRIDIServerManager> MakeServer() { return MakeServer(E.Settings()); }

  TServerEngine E;
};

TEST_F(ServerManagerTest, PortLinesNameTheAddressOrAllAddresses) {
  EXPECT_EQ(TDIRIDIServerManager::PortText("Starting server", "127.0.0.1", 12005),
            "Starting server on address 127.0.0.1 and port 12005");
  // An empty address stands for all addresses and changes the wording, not just the value.
  EXPECT_EQ(TDIRIDIServerManager::PortText("Stopping admin server", "", 12006),
            "Stopping admin server on all addresses and port 12006");
}

TEST_F(ServerManagerTest, StartingTwiceLogsOnceAndStoppingAStoppedServerDoesNothing) {
  int Starts = 0;
  int Stops = 0;
  // The counter travels as the callback's data pointer, because a lambda used as a plain function
  // pointer cannot capture it.
  E.M->SetServerStartCallback(&Starts, [](void* D) { ++*static_cast<int*>(D); });
  E.M->SetServerStopCallback(&Stops, [](void* D) { ++*static_cast<int*>(D); });
  // A server the engine made: its stop event reaches the application.
  E.M->Reset();
  E.M->Initialize("diridi.lck", E.Settings());
  auto* Server = dynamic_cast<TDIRIDIServerManager*>(E.M->ServerManager());
  ASSERT_NE(Server, nullptr);
  // Making a server already writes to the log, for one the default password warning, so the log is
  // emptied before lines are compared.
  E.Log.Clear();
  Server->StopMainServer();
  EXPECT_TRUE(E.Log.Records().empty());
  Server->StartMainServer();
  Server->StartMainServer();
  Server->StartAdminServer();
  Server->StopAdminServer();
  Server->StopMainServer();
  Server->StopMainServer();
  // Port 0 lets the system choose a free port. The lines name the port from the settings, so they
  // read 0 whatever port was chosen.
  const std::vector<AnsiString> Expected = {"Starting server on address 127.0.0.1 and port 0",
                                            "Starting admin server on address 127.0.0.1 and port 0",
                                            "Stopping admin server on address 127.0.0.1 and port 0",
                                            "Stopping server on address 127.0.0.1 and port 0"};
  EXPECT_EQ(E.Log.Texts(), Expected);
  const std::vector<TDIRIDILogRecord> R = E.Log.Records();
  EXPECT_EQ(R[0].EventType, leServerStart);
  EXPECT_EQ(R[1].EventType, leServerStart);
  EXPECT_EQ(R[2].EventType, leServerStop);
  EXPECT_EQ(R[3].EventType, leServerStop);
  for (const auto& Record : R) {
    EXPECT_EQ(Record.Category, lcInformation);
    EXPECT_EQ(Record.ClientThread, 0);
    EXPECT_EQ(Record.ClientAddress, "");
  }
  // One start and one stop are reported: neither the repeated calls nor the administration port's
  // start and stop raise the events.
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Stops, 1);
}

TEST_F(ServerManagerTest, AFailedStartIsLoggedAndRaised) {
  // A port someone else holds.
  const int Taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one at bind and getsockname then tells which
  // it was. A fixed number could clash with something else on the machine.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(Taken, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
  ASSERT_EQ(::listen(Taken, 1), 0);
  socklen_t Length = sizeof Address;
  ::getsockname(Taken, reinterpret_cast<sockaddr*>(&Address), &Length);
  TDIRIDIServerSettings S = E.Settings();
  // The port comes back in network byte order and the settings want it in the host's.
  S.ServerAdminPort = ntohs(Address.sin_port);
  auto Server = MakeServer(S);
  E.Log.Clear();
  EXPECT_ANY_THROW(Server->StartAdminServer());
  const auto R = E.Log.Records();
  // One record comes before the error, so a failed start leaves two.
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[1].Category, lcError);
  // A search from the end limited to position 0 can match only at the start, so this checks the
  // prefix. The cause between the brackets is left open, as its wording depends on the system.
  EXPECT_EQ(R[1].Text.rfind("Internal error starting admin server [", 0), 0u) << R[1].Text;
  EXPECT_EQ(R[1].Text.back(), ']');
  ::close(Taken);
}

// Up time is in whole seconds since the main port started, and -1 while it is stopped. 1000 ms on
// the monotonic clock make 1.
TEST_F(ServerManagerTest, UpTimeCountsOnTheMonotonicClockOnlyWhileTheMainPortRuns) {
  auto Server = MakeServer();
  EXPECT_EQ(Server->GetUpTime(), -1);
  Server->StartMainServer();
  EXPECT_EQ(Server->GetUpTime(), 0);
  E.Clock.Advance(1000);
  EXPECT_EQ(Server->GetUpTime(), 1);
  // Someone sets the machine's clock back two days: nothing changes.
  E.Clock.JumpWallClock(-2);
  EXPECT_EQ(Server->GetUpTime(), 1);
  E.Clock.JumpWallClock(+5);
  EXPECT_EQ(Server->GetUpTime(), 1);
  Server->StopMainServer();
  EXPECT_EQ(Server->GetUpTime(), -1);
  // The date and time do follow the wall clock, jumps included: it now stands three days ahead of
  // its start. Exact equality works because the fake clock does not move by itself.
  EXPECT_EQ(Server->GetUTCDateTime(), E.Clock.UTCNow());
  EXPECT_EQ(Server->GetMemoryUsage(), 0);
}

// Address, user and text are each given longer than their field: 70 characters are cut to 60, 40
// to 30 and 300 to 255. The name of the request is not given; the server fills it in from the
// code.
TEST_F(ServerManagerTest, TheLogRecordIsFilledAndCutToItsFields) {
  auto Server = MakeServer();
  E.Log.Clear();
  TDIRIDILogClient Client;
  Client.Version = Currency::FromScaled(44100);
  Client.UniqueID = "{not stored}";
  Client.Address = std::string(70, 'a');
  Client.Encrypted = true;
  Client.User = std::string(40, 'u');
  Client.Request = REQUEST_GETTABLENAMES;
  Client.Thread = 77;
  Client.Session = 5;
  Server->LogEvent(lcWarning, leMaxConnect, std::string(300, 't'), Client);
  const auto R = E.Log.Records();
  ASSERT_EQ(R.size(), 1u);
  const TDIRIDILogRecord& Record = R[0];
  EXPECT_EQ(Record.DateTime, E.Clock.Now());
  EXPECT_EQ(Record.Category, lcWarning);
  EXPECT_EQ(Record.EventType, leMaxConnect);
  EXPECT_EQ(Record.Text, std::string(255, 't'));
  EXPECT_EQ(Record.ServerVersion, Currency::FromScaled(44500));
  EXPECT_EQ(Record.ClientVersion, Currency::FromScaled(44100));
  EXPECT_EQ(Record.ClientAddress, std::string(60, 'a'));
  EXPECT_TRUE(Record.ClientEncrypted);
  EXPECT_EQ(Record.ClientUser, std::string(30, 'u'));
  EXPECT_EQ(Record.ClientRequest, REQUEST_GETTABLENAMES);
  EXPECT_EQ(Record.ClientRequestName, "REQUEST_GETTABLENAMES");
  EXPECT_EQ(Record.ClientThread, 77);
  EXPECT_EQ(Record.ClientSession, 5);

  // The 416 bytes the administration port sends for it.
  Byte Bytes[LogRecordSize];
  // Strings are packed as a length byte followed by room for their full width, whatever the length
  // in use. The address count at 282 is followed by 60 bytes, so the encrypted flag is at 343. The
  // user count at 344 takes 30 more, which puts the request code at 375.
  PackLogRecord(Record, Bytes);
  EXPECT_EQ(Bytes[8], lcWarning);
  EXPECT_EQ(Bytes[9], leMaxConnect);
  EXPECT_EQ(Bytes[10], 255);
  EXPECT_EQ(Bytes[282], 60);
  EXPECT_EQ(Bytes[343], 1);
  EXPECT_EQ(Bytes[344], 30);
  // The request code takes two bytes, the low one first.
  EXPECT_EQ(Bytes[375] | Bytes[376] << 8, REQUEST_GETTABLENAMES);
  // The name uses 21 of its 30 bytes; the thread still starts at 377 + 1 + 30 = 408.
  EXPECT_EQ(Bytes[377], 21);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Bytes + 378), 21), "REQUEST_GETTABLENAMES");
  EXPECT_EQ(Bytes[408], 77);
  EXPECT_EQ(Bytes[412], 5);

  int Count = 4;
  // The server keeps no count itself here: it asks the application's callback, which answers
  // through C.
  E.M->SetServerLogCountCallback(&Count, [](void* D, Integer& C) { C = *static_cast<int*>(D); });
  EXPECT_EQ(Server->GetLogCount(), 4);
}

TEST_F(ServerManagerTest, TheConfigurationFileGetsTheScfExtension) {
  struct TCase {
    std::string Given, Expected;
  };
  const std::string D = E.Dir.Path() + "/";
  // An extension that is present is replaced, a missing one is added, and the right one stays.
  for (const TCase& Case : {TCase{D + "conf.ini", D + "conf.scf"}, TCase{D + "conf", D + "conf.scf"},
                            TCase{D + "conf.scf", D + "conf.scf"}}) {
    TDIRIDIServerSettings S = E.Settings();
    S.ServerConfigFileName = Case.Given;
    EXPECT_EQ(MakeServer(S)->ConfigFileName(), Case.Expected);
  }
  const std::string Saved = GetCurrentDirA();
  // With no name given the file name is relative, so the test moves into the scratch directory
  // first. The temporary server is gone, and has saved, by the end of its statement, before the
  // directory is changed back.
  ASSERT_EQ(::chdir(E.Dir.Path().c_str()), 0);
  TDIRIDIServerSettings S = E.Settings();
  S.ServerConfigFileName.clear();
  EXPECT_EQ(MakeServer(S)->ConfigFileName(), "drsrvr.scf");
  ASSERT_EQ(::chdir(Saved.c_str()), 0);
}

TEST_F(ServerManagerTest, TheServerWarnsOfTheDefaultPasswordAndSavesAtItsEnd) {
  auto Server = MakeServer();
  EXPECT_EQ(E.Log.With("The user Admin still has the default password: change it or remove the user").size(), 1u);
  Server->Configuration().ModifyUserPassword("Admin", "changed");
  // The changed password is written to the file at the server's end, so the server must go before
  // the next one reads it.
  Server.reset();
  auto Again = MakeServer();
  EXPECT_TRUE(Again->Configuration().LoginUser("Admin", "changed"));
}

TEST_F(ServerManagerTest, TheDeadSessionSettingsAreTheServersToSet) {
  auto Server = MakeServer();
  EXPECT_EQ(Server->DeadLockGrace(), 30u);
  EXPECT_EQ(Server->DeadSessionExpires(), 43200);
  EXPECT_EQ(Server->MaxDeadSessions(), 64);
  EXPECT_EQ(Server->DeadSessionInterval(), 30);
  Server->SetDeadLockGrace(5);
  Server->SetDeadSessionExpires(600);
  Server->SetMaxDeadSessions(3);
  // An interval of 0 is raised to 1 second, and the timer follows at once with 1000 ms.
  Server->SetDeadSessionInterval(0);
  EXPECT_EQ(Server->DeadLockGrace(), 5u);
  EXPECT_EQ(Server->DeadSessionInterval(), 1);
  EXPECT_EQ(Server->DeadSessionTimer().Interval(), 1000u);
  // The sweep's settings are the configuration's, kept in its file; the
  // grace is not.
  Server.reset();
  // The second server starts from the saved file: the three sweep settings come back, while the
  // grace is at its default of 30 again.
  auto Again = MakeServer();
  EXPECT_EQ(Again->DeadSessionExpires(), 600);
  EXPECT_EQ(Again->MaxDeadSessions(), 3);
  EXPECT_EQ(Again->DeadSessionInterval(), 1);
  EXPECT_EQ(Again->DeadLockGrace(), 30u);
}

// ---- Sessions and the sweep ----

class ServerSweepTest : public ServerManagerTest {
 protected:
  // The limits are small so that a few sessions reach them: two dead sessions kept, each for 600
  // seconds. The configuration is read first and written back whole, so the other settings stay as
  // they were.
  ServerSweepTest() {
    Server = MakeServer();
    TDIRIDIServerConfig C;
    Server->Configuration().GetServer(C);
    C.MaxDeadSessions = 2;
    C.DeadSessionExpires = 600;
    Server->Configuration().ModifyServer(C);
  }
  // The server ends here, while the engine and the clock in the base class still exist.
  ~ServerSweepTest() override { Server.reset(); }
  // A logged-in session that lost its connection.
  Integer AddDeadSession(const AnsiString& User) {
    // The server takes over the session and frees it, by removal or at its own end, so the test
    // must not delete it.
    auto* Session = new TDIRIDIServerSession(Server.get(), true);
    Server->LoginServerSession(Session, User);
    // A session that is still held counts as busy and the sweep would pass it over.
    Server->UnlockSession(Session);
    return Session->Handle();
  }
  // An expiry of 0 turns expiry off, while a maximum of 0 keeps no dead session at all.
  void SetLimits(Word MaxDead, Word Expires) {
    TDIRIDIServerConfig C;
    Server->Configuration().GetServer(C);
    C.MaxDeadSessions = MaxDead;
    C.DeadSessionExpires = Expires;
    Server->Configuration().ModifyServer(C);
  }
  // The last argument is false, so the session is looked up without being held. With true it would
  // stay busy until UnlockSession and change what the next sweep does.
  bool Exists(Integer Handle) {
    TDIRIDIBaseSession* S = nullptr;
    return Server->FindSession(Handle, S, 0, {}, {}, false, 30, false);
  }

  std::unique_ptr<TDIRIDIServerManager> Server;
};

// Three dead sessions against a limit of two: the first two stay and the last one added goes.
TEST_F(ServerSweepTest, TheSweepKeepsTheFirstDeadSessionsUpToTheLimit) {
  const Integer A = AddDeadSession("Ann");
  const Integer B = AddDeadSession("Bob");
  const Integer C = AddDeadSession("Cid");
  EXPECT_EQ(Server->GetServerSessionCount(), 3);
  EXPECT_EQ(Server->GetConnectedServerSessionCount(), 0);
  E.Log.Clear();
  Server->RemoveDeadSessions();
  EXPECT_TRUE(Exists(A));
  EXPECT_TRUE(Exists(B));
  EXPECT_FALSE(Exists(C));
  const auto Removed = E.Log.With("Dead session removed");
  ASSERT_EQ(Removed.size(), 1u);
  EXPECT_EQ(Removed[0].Category, lcWarning);
  EXPECT_EQ(Removed[0].EventType, leDeadSession);
  EXPECT_EQ(Removed[0].ClientSession, C);
  EXPECT_EQ(Removed[0].ClientUser, "Cid");
}

// Ann has been dead for 601 seconds against a limit of 600. Bob and Cid then fill the limit of two
// exactly; if Ann still counted, one of them would go as well.
TEST_F(ServerSweepTest, ExpiredSessionsGoAndDoNotCountAgainstTheLimit) {
  const Integer A = AddDeadSession("Ann");
  E.Clock.Advance(601 * 1000);
  const Integer B = AddDeadSession("Bob");
  const Integer C = AddDeadSession("Cid");
  Server->RemoveDeadSessions();
  EXPECT_FALSE(Exists(A));
  EXPECT_TRUE(Exists(B));
  EXPECT_TRUE(Exists(C));
}

// Age is taken from the monotonic clock, so thirty days on the wall clock add nothing. The limit
// itself is still allowed: at 600 seconds the session stays, at 601 it goes.
TEST_F(ServerSweepTest, AWallClockJumpExpiresNothing) {
  const Integer A = AddDeadSession("Ann");
  E.Clock.JumpWallClock(+30);
  Server->RemoveDeadSessions();
  EXPECT_TRUE(Exists(A));
  E.Clock.Advance(600 * 1000);
  Server->RemoveDeadSessions();
  EXPECT_TRUE(Exists(A));
  E.Clock.Advance(1000);
  Server->RemoveDeadSessions();
  EXPECT_FALSE(Exists(A));
}

TEST_F(ServerSweepTest, WithoutExpiryDeadSessionsGoOnlyByNumber) {
  SetLimits(1, 0);
  const Integer A = AddDeadSession("Ann");
  const Integer B = AddDeadSession("Bob");
  // A billion milliseconds, more than eleven days, still expire nothing; Bob goes because the
  // limit is one.
  E.Clock.Advance(LargeInt{1000} * 1000 * 1000);
  Server->RemoveDeadSessions();
  EXPECT_TRUE(Exists(A));
  EXPECT_FALSE(Exists(B));
}

TEST_F(ServerSweepTest, ABusySessionIsSkipped) {
  SetLimits(0, 0);
  const Integer A = AddDeadSession("Ann");
  const Integer B = AddDeadSession("Bob");
  TDIRIDIBaseSession* Busy = nullptr;
  // The last argument true holds the session, which makes it busy for the sweep. With a limit of 0
  // it would otherwise go together with Bob.
  ASSERT_TRUE(Server->FindSession(A, Busy, 0, {}, {}, false, 30, true));
  Server->RemoveDeadSessions();
  EXPECT_TRUE(Exists(A));
  EXPECT_FALSE(Exists(B));
  Server->UnlockSession(Busy);
  Server->RemoveDeadSessions();
  EXPECT_FALSE(Exists(A));
}

TEST_F(ServerSweepTest, WithNoSessionLeftTheSweepDeletesTheInMemoryFilesNotInUse) {
  TDIRIDIEngineManager& M = E.M.Manager();
  TDIRIDIFile* Closed = nullptr;
  const Integer Handle = M.CreateFile("proc1\\gone.dat", true, Closed, false, false);
  ASSERT_GE(Handle, 0);
  // Closing the file does not delete it: it is still listed afterwards, which is the state the
  // sweep has to clean up.
  M.CloseFile(Closed, true, Handle);
  std::vector<AnsiString> Files;
  M.GetFileNames(true, "*\\*.*", true, true, Files);
  ASSERT_EQ(Files.size(), 1u);
  const Integer A = AddDeadSession("Ann");
  // One dead session is within the limit of two, so it survives this sweep, and while it exists
  // the file is kept.
  Server->RemoveDeadSessions();
  Files.clear();
  M.GetFileNames(true, "*\\*.*", true, true, Files);
  EXPECT_EQ(Files.size(), 1u);
  // Removing the session does not delete the file by itself; that takes the next sweep, which
  // finds no session left.
  ASSERT_TRUE(Server->RemoveServerSession(A));
  Server->RemoveDeadSessions();
  Files.clear();
  M.GetFileNames(true, "*\\*.*", true, true, Files);
  EXPECT_TRUE(Files.empty());
}

TEST_F(ServerSweepTest, AdministrationSessionsAreNeverCountedNorListed) {
  auto* Admin = new TDIRIDIAdminSession(Server.get(), true);
  Server->LoginAdminSession(Admin, "Admin");
  Server->UnlockSession(Admin);
  const Integer Main = AddDeadSession("Ann");
  EXPECT_EQ(Server->GetServerSessionCount(), 1);
  TDIRIDIServerSessionInfo Info;
  // Sessions are numbered from 1 among the server sessions alone, so number 2 does not exist
  // although the administration session does.
  ASSERT_TRUE(Server->GetServerSessionInfo(1, Info));
  EXPECT_EQ(Info.SessionID, Main);
  EXPECT_EQ(Info.UserName, "Ann");
  EXPECT_EQ(Info.CreatedOn, E.Clock.Now());
  EXPECT_FALSE(Server->GetServerSessionInfo(2, Info));
  // Nor swept.
  SetLimits(0, 0);
  // With both limits at 0 this sweep takes any idle server session, so the administration session
  // stays because of its kind.
  Server->RemoveDeadSessions();
  TDIRIDIBaseSession* S = nullptr;
  EXPECT_TRUE(Server->FindSession(Admin->Handle(), S, 0, {}, {}, false, 30, false));
  // The calls for server sessions treat an administration handle as unknown, giving null or false
  // without an error. RemoveAdminSession is the one that ends it, and it logs the logout.
  EXPECT_EQ(Server->AcquireServerSession(Admin->Handle(), true), nullptr);
  EXPECT_FALSE(Server->RemoveServerSession(Admin->Handle()));
  EXPECT_TRUE(Server->RemoveAdminSession(Admin->Handle()));
  EXPECT_EQ(E.Log.With("Admin logout").size(), 1u);
}

TEST_F(ServerSweepTest, ABusySessionIsRefusedWith10243AfterTheWait) {
  const Integer A = AddDeadSession("Ann");
  TDIRIDIBaseSession* Held = nullptr;
  ASSERT_TRUE(Server->FindSession(A, Held, 0, {}, {}, false, 30, true));
  try {
    // The session is held by the test itself, so the wait cannot succeed and must end in the
    // error. FAIL leaves the test if no error comes.
    Server->AcquireServerSession(A, true);
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& Error) {
    EXPECT_EQ(Error.ErrorCode(), 10243);
    EXPECT_NE(std::string(Error.what()).find("Cannot lock the session (ID: " + std::to_string(A) + ")"),
              std::string::npos)
        << Error.what();
  }
  Server->UnlockSession(Held);
  TDIRIDIServerSession* Got = Server->AcquireServerSession(A, true);
  ASSERT_NE(Got, nullptr);
  // AcquireServerSession returns the session held, so it has to be given back.
  Server->UnlockSession(Got);
}

TEST_F(ServerSweepTest, ABusySessionIsWaitedForAsLongAsAsked) {
  const Integer A = AddDeadSession("Ann");
  TDIRIDIBaseSession* Held = nullptr;
  ASSERT_TRUE(Server->FindSession(A, Held, 0, {}, {}, false, 30, true));
  // The wait is in milliseconds and runs in real time, so it is measured with the system's steady
  // clock, not the fake one. Only the lower bound is checked, as a busy machine may take longer.
  for (const Cardinal Wait : {Cardinal{0}, Cardinal{40}}) {
    SCOPED_TRACE(Wait);
    const auto Start = std::chrono::steady_clock::now();
    TDIRIDIBaseSession* Other = nullptr;
    try {
      Server->FindSession(A, Other, 0, {}, {}, false, Wait, true);
      ADD_FAILURE() << "no error";
    } catch (const EDIRIDIEngineError& Error) {
      EXPECT_EQ(Error.ErrorCode(), 10243);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(Wait));
  }
  Server->UnlockSession(Held);
}

TEST_F(ServerSweepTest, TheServersEndFreesEverySession) {
  AddDeadSession("Ann");
  AddDeadSession("Bob");
  // The count before the end shows that there were sessions to free; an empty list afterwards
  // would prove little without it.
  const std::size_t Sessions = E.M->Sessions().size();
  EXPECT_EQ(Sessions, 2u);
  Server.reset();
  EXPECT_TRUE(E.M->Sessions().empty());
}

}  // namespace
}  // namespace diridi
