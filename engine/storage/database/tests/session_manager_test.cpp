// Sessions: settings, the password list, opening and closing databases, the
// engine manager's list of sessions, hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::RaisedBy;
using testing::TFileScratchDir;

// Makes a scratch directory the current directory for a scope, so that a
// database opened without a path writes its lock file there.
class TScopedCurrentDirectory {
 public:
  // The initializer saves the old directory before the body changes it. If Path cannot be entered,
  // current_path throws, the object never exists and the old directory stays in force. The current
  // directory belongs to the whole process, so other threads would see the change too.
  explicit TScopedCurrentDirectory(const std::string& Path)
      : FPrevious(std::filesystem::current_path()) {
    std::filesystem::current_path(Path);
  }
  // Declare the object after the scratch directory it enters: locals are destroyed in reverse
  // order, so the process has left the directory before the scratch object goes.
  ~TScopedCurrentDirectory() { std::filesystem::current_path(FPrevious); }

 private:
  std::filesystem::path FPrevious;
};

// Gives each test a fresh engine manager with one session. The members are initialized in the
// order they stand, so Engine must stay above Session. The session is a plain pointer because the
// engine manager owns it.
class SessionManagerTest : public ::testing::Test {
 protected:
  TDIRIDIScopedEngineManager Engine{true};
  TDIRIDISessionManager* Session = Engine->StartSession();
};

// The fixture sets no lock retries or waits, unlike TTestDatabase, so the values seen here are the
// session's own.
TEST_F(SessionManagerTest, StartsWithTheDefaults) {
  EXPECT_EQ(Session->Progress(), 20);
  EXPECT_EQ(Session->ProgressPercent(), 5);
  EXPECT_EQ(Session->LockRetries(), 15);
  EXPECT_EQ(Session->LockWait(), 100);
  EXPECT_EQ(Session->LockProtocol(), 0);
  EXPECT_FALSE(Session->ForceBufferFlush());
  EXPECT_FALSE(Session->StrictChangeDetection());
  EXPECT_FALSE(Session->IsRemote());
  EXPECT_EQ(Session->Address(), "127.0.0.1");
  EXPECT_EQ(Session->Port(), 12005);
  EXPECT_EQ(Session->TimeOut(), 300);
  EXPECT_EQ(Session->PingInterval(), 60);
  EXPECT_EQ(Session->EncryptPassword(), "quarnitobel");
  EXPECT_EQ(Session->GetRemoteLocation(), "");
  EXPECT_FALSE(Session->HasOpenDirectories());
  // The private directory is the engine's temporary directory.
  EXPECT_EQ(Session->PrivateDirectory(), OSPathToEnginePath(GetTempDirectory()));

  // The percentage follows from the progress steps as a whole number: 20 steps gave 5 above, and 3
  // give 33 with the fraction dropped. Zero steps count as 100 percent, with no division by zero.
  Session->SetProgress(0);
  EXPECT_EQ(Session->ProgressPercent(), 100);
  Session->SetProgress(3);
  EXPECT_EQ(Session->ProgressPercent(), 33);
}

TEST_F(SessionManagerTest, PrivateDirectoryIsTrimmedAndFallsBackToTheCurrentDirectory) {
  // The spaces at both ends go and a trailing backslash is added, so file names can be appended
  // directly.
  Session->SetPrivateDirectory("  \\tmp\\work ");
  EXPECT_EQ(Session->PrivateDirectory(), "\\tmp\\work\\");
  Session->SetPrivateDirectory("");
  EXPECT_EQ(Session->PrivateDirectory(),
            IncludeTrailingPathDelim(OSPathToEnginePath(GetCurrentDirA())));
}

TEST_F(SessionManagerTest, ADeletedPasswordComesBackAsTheSameObject) {
  Session->AddPassword("secret");
  Session->AddPassword("secret");  // already listed
  Session->AddPassword("");        // nothing
  ASSERT_EQ(Session->PasswordCount(), 1);
  // First is kept only to compare addresses later. Nothing reads through it while the password is
  // deleted.
  TDIRIDIPassword* First = Session->GetDataPassword("secret");
  ASSERT_NE(First, nullptr);
  EXPECT_FALSE(Session->CheckForPassword("Secret"));  // case matters

  // Deleting hides the password from lookups but keeps its object, which is why adding the same
  // text again yields the same address.
  Session->DeletePassword("secret");
  EXPECT_EQ(Session->GetDataPassword("secret"), nullptr);
  Session->AddPassword("secret");
  EXPECT_EQ(Session->GetDataPassword("secret"), First);

  Session->AddPassword("other");
  // The bulk deletion must keep the objects as well: the count falls from two to zero, yet
  // "secret" returns at its old address.
  Session->DeleteAllPasswords();
  EXPECT_EQ(Session->PasswordCount(), 0);
  Session->AddPassword("secret");
  EXPECT_EQ(Session->GetDataPassword("secret"), First);
}

TEST_F(SessionManagerTest, APasswordIsFoundByTheDigestATableStores) {
  Session->AddPassword("alpha");
  Session->AddPassword("beta");
  TDIRIDIPassword* Beta = Session->GetDataPassword("beta");
  // A table stores the password's digest enciphered with its own cipher.
  const TMD5Digest Stored = Beta->EncipheredDigest();
  // The two forms have to differ, or the lookups below could not show that only the enciphered one
  // is accepted.
  EXPECT_NE(Stored, Beta->Digest());
  EXPECT_EQ(Session->FindPasswordByDigest(Stored), Beta);
  EXPECT_EQ(Session->FindPasswordByDigest(Beta->Digest()), nullptr);
  Session->DeletePassword("beta");
  EXPECT_EQ(Session->FindPasswordByDigest(Stored), nullptr);
}

TEST_F(SessionManagerTest, MemoryWithoutAPathHasNoDirectoryInAnyCase) {
  // The spelling does not matter, and each round closes its database so that the next name is
  // opened anew instead of finding the one before.
  for (const char* Name : {"Memory", "MEMORY", "memory"}) {
    TDIRIDIDatabaseManager* Database = Session->OpenDatabase(Name, "", false, false, true);
    EXPECT_EQ(Database->Directory(), "") << Name;
    EXPECT_TRUE(Database->InMemory());
    Session->CloseDatabase(Database, false);
  }
  testing::TScratchDir Dir;
  // A name other than Memory with an empty path takes the current directory, so the scratch
  // directory must be entered before the open.
  TScopedCurrentDirectory InDir(Dir.Path());
  TDIRIDIDatabaseManager* Here = Session->OpenDatabase("Store", "", false, false, true);
  EXPECT_EQ(Here->Directory(), IncludeTrailingPathDelim(OSPathToEnginePath(GetCurrentDirA())));
  Session->CloseDatabase(Here, false);
}

TEST_F(SessionManagerTest, ADirectoryIsSharedByNameOnlyWhenNamesAreCompared) {
  TFileScratchDir Dir;
  TDIRIDIDatabaseManager* First = Session->OpenDatabase("Store", Dir.EngineDir(), true, false, true);
  EXPECT_EQ(First->Directory(), Dir.EngineDir() + "\\");
  EXPECT_TRUE(First->KeepTablesOpen());
  EXPECT_EQ(First->UseCount(), 1);
  EXPECT_TRUE(Session->HasOpenDirectories());

  // The last argument asks for names to be compared. The directory is the same as First's,
  // trailing backslash or not, but the name differs, so a second manager is made.
  TDIRIDIDatabaseManager* Other = Session->OpenDatabase("Other", Dir.EngineDir() + "\\", false, false, true);
  EXPECT_NE(Other, First);
  // Without the name comparison the directory alone decides: First is returned although a manager
  // named "Other" exists. The leading space in the path is trimmed before comparing.
  TDIRIDIDatabaseManager* Same = Session->OpenDatabase("Other", " " + Dir.EngineDir(), false, false, false);
  EXPECT_EQ(Same, First);  // the first of that directory
  EXPECT_EQ(First->UseCount(), 2);
  // Names are compared without regard to case, so "STORE" finds "Store" and raises its use count
  // to 3.
  TDIRIDIDatabaseManager* Again = Session->OpenDatabase("STORE", Dir.EngineDir(), false, false, true);
  EXPECT_EQ(Again, First);
  EXPECT_EQ(First->UseCount(), 3);

  // Each open needs its own close. Two closes bring the count from 3 to 1 and First stays listed;
  // the third takes it off the list and leaves only Other.
  Session->CloseDatabase(First, false);
  Session->CloseDatabase(First, false);
  EXPECT_EQ(Session->OpenDatabaseManagers().size(), 2u);
  Session->CloseDatabase(First, false);
  EXPECT_EQ(Session->OpenDatabaseManagers().size(), 1u);
  Session->CloseDatabase(Other, false);
  EXPECT_FALSE(Session->HasOpenDirectories());
}

TEST_F(SessionManagerTest, ALongDatabaseNameKeepsItsFirst60Characters) {
  const AnsiString Long(70, 'n');
  TFileScratchDir Dir;
  TDIRIDIDatabaseManager* Database = Session->OpenDatabase(Long, Dir.EngineDir(), false, false, true);
  EXPECT_EQ(Database->Name(), Long.substr(0, 60));
  Session->CloseDatabase(Database, false);
}

TEST_F(SessionManagerTest, TheEngineManagerOwnsItsSessions) {
  TDIRIDISessionManager* Second = Engine->StartSession();
  EXPECT_EQ(Engine->Sessions(), (std::vector<TDIRIDISessionManager*>{Session, Second}));
  Engine->CloseSession(Second);
  EXPECT_EQ(Engine->Sessions(), std::vector<TDIRIDISessionManager*>{Session});
  Engine->CloseSession(Second);  // not listed any more: nothing
  // Reset closes the rest, with their databases.
  Session->OpenDatabase("Memory", "", false, false, true);
  // The fixture's Session is gone after this, so nothing below may use it.
  Engine->Reset();
  EXPECT_TRUE(Engine->Sessions().empty());
}

// The hook is a plain function without captures, so its answer and its call count live in globals.
// A test sets both before use, as they outlast it.
bool gAnswer = false;
int gAsked = 0;
// Stores ClientData's own address in the variable it points to, so a test can tell which client
// data the session passed. ClientData must therefore be the address of a void pointer.
bool AnswerPassword(void* ClientData) {
  ++gAsked;
  *static_cast<void**>(ClientData) = ClientData;
  return gAnswer;
}

TEST_F(SessionManagerTest, InsideTheEngineThePasswordHookIsParked) {
  void* Data = nullptr;
  gAsked = 0;
  gAnswer = true;
  EXPECT_FALSE(Session->AskForPassword());  // no hook
  Session->SetPasswordCallback(&Data, &AnswerPassword);
  EXPECT_TRUE(Session->AskForPassword());
  EXPECT_EQ(gAsked, 1);

  // Entering the engine sets the hook aside: the question is answered with false and the count
  // stays at 1.
  Session->SetInsideEngine(true);
  EXPECT_FALSE(Session->AskForPassword());
  EXPECT_EQ(gAsked, 1);
  void* NewData = nullptr;
  // Only the client data is exchanged, not the function. The proof comes after leaving, when the
  // hook writes to NewData.
  Session->CheckCallbacks(&NewData);  // reaches the parked hook
  Session->SetInsideEngine(false);
  EXPECT_TRUE(Session->AskForPassword());
  EXPECT_EQ(gAsked, 2);
  EXPECT_EQ(NewData, &NewData);

  // A hook set inside the engine answers there; leaving brings the parked
  // one back.
  void* InsideData = nullptr;
  Session->SetInsideEngine(true);
  Session->SetPasswordCallback(&InsideData, &AnswerPassword);
  EXPECT_TRUE(Session->AskForPassword());
  EXPECT_EQ(InsideData, &InsideData);
  EXPECT_EQ(gAsked, 3);
  Session->SetInsideEngine(false);
  // Both variables are cleared so that the next question shows which hook answers. Only NewData is
  // written, so the hook set inside is gone and the parked one is back with its exchanged data.
  InsideData = nullptr;
  NewData = nullptr;
  EXPECT_TRUE(Session->AskForPassword());
  EXPECT_EQ(InsideData, nullptr);
  EXPECT_EQ(NewData, &NewData);
}

TEST_F(SessionManagerTest, TriggersSetTheInsideEngineFlagWhileTheyRun) {
  // Static, because a lambda that converts to a plain function pointer cannot capture; it can
  // still use a static variable.
  static bool Inside = false;
  Engine->SetTransactionTriggerCallback(
      Session, [](void* Data, Byte, TDIRIDISessionManager* S, TDIRIDIDatabaseManager*,
                  const std::vector<AnsiString>*) { Inside = S->InsideEngine(); });
  TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Memory", "", false, false, true);
  // The start of the transaction runs the trigger, which copies the flag while it is up. By the
  // time the call returns the flag is down again.
  Database->StartTransaction(false, {});
  EXPECT_TRUE(Inside);
  EXPECT_FALSE(Session->InsideEngine());
  Database->RollbackTransaction(false);
}

TEST_F(SessionManagerTest, RemoteWorkWithoutAServerIsRefused) {
  Session->SetIsRemote(true);
  Session->SetHost("store-server");
  EXPECT_EQ(Session->GetRemoteLocation(), "store-server");
  // Nothing listens there: every request fails to connect.
  Session->SetHost("");
  Session->SetPort(1);
  EXPECT_EQ(RaisedBy([&] { Session->OpenDatabase("Store", "", false, false, true); }).Code,
            DIRIDI_REMOTECONNECT);
  EXPECT_EQ(RaisedBy([&] { Session->AddPassword("x"); }).Code, DIRIDI_REMOTECONNECT);
  // Without a call to the server a database is only named.
  TDIRIDIDatabaseManager* Named = Session->OpenDatabase("Store", "", false, true, true);
  EXPECT_EQ(Named->Directory(), "");
  EXPECT_EQ(Named->LockManager(), nullptr);
  // A database that is only named is still shared by its trimmed name without regard to case, so "
  // store" finds "Store" and the use count becomes 2. Both closes pass true as well, so that they
  // need no server.
  EXPECT_EQ(Session->OpenDatabase(" store", "", false, true, true), Named);
  EXPECT_EQ(Named->UseCount(), 2);
  Session->CloseDatabase(Named, true);
  Session->CloseDatabase(Named, true);
  EXPECT_FALSE(Session->HasOpenDirectories());
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Sessions of one process on threads of their own open and close the
// in-memory database at the same moments: none is ever refused, whichever
// of them makes the lock file anew.
TEST(SessionThreadsTest, SessionsOpeningTheMemoryDatabaseAtOnceAreNeverRefused) {
  TDIRIDIScopedEngineManager Engine(true);
  constexpr int kSessions = 8;
  constexpr int kOpens = 300;
  std::vector<TDIRIDISessionManager*> Sessions;
  // The sessions are started before any thread exists, so the threads compete only in opening and
  // closing.
  for (int K = 0; K < kSessions; ++K) Sessions.push_back(Engine->StartSession());
  // Holds each thread until all eight have arrived, so that the opens collide from the first round
  // on.
  std::latch Start(kSessions);
  std::atomic<int> Refused{0};
  std::mutex FirstGuard;
  AnsiString First;
  std::vector<std::thread> Threads;
  for (TDIRIDISessionManager* Session : Sessions) {
    // Session is captured by value because the loop variable changes with each thread. The rest is
    // captured by reference and outlives the threads, which are joined below.
    Threads.emplace_back([&, Session] {
      Start.arrive_and_wait();
      for (int I = 0; I < kOpens; ++I) {
        try {
          // Closing at once lets the database fall out of use again and again, so the 8 x 300
          // opens keep meeting the moment when the lock file is made anew.
          Session->CloseDatabase(Session->OpenDatabase("Memory", "", false, false, true), false);
        } catch (const EDIRIDIEngineError& E) {
          // Caught inside the loop, so a refused thread goes on with its remaining rounds. An
          // exception leaving the thread function would end the whole process.
          ++Refused;
          std::lock_guard<std::mutex> Guard(FirstGuard);
          if (First.empty()) First = E.what();
        }
      }
    });
  }
  // Join before closing the sessions, which the threads still use. After the joins First can be
  // read without its mutex.
  for (std::thread& Thread : Threads) Thread.join();
  for (TDIRIDISessionManager* Session : Sessions) Engine->CloseSession(Session);
  EXPECT_EQ(Refused.load(), 0) << First;
}

}  // namespace
}  // namespace diridi
