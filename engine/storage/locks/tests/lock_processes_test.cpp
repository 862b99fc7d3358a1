// Locks between processes: forked children open the same directory's lock
// file with engine managers of their own, and the test paces them through
// pipes. The parent opens its own lock manager only after forking, so that
// no child shares its open file (and with it its locks).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi {
namespace {

using testing::LockFileBytes;
using testing::NumberedTables;
using testing::RaisedBy;
using testing::TChildProcess;
using testing::TFakeLockOwner;
using testing::TLockTestDatabase;
using TChannel = TChildProcess::TChannel;

// A child's side: its own engine manager and lock manager of the directory.
// Lock waits are single tries unless the child sets them.
class TChildDatabase {
 public:
  explicit TChildDatabase(const AnsiString& Directory)
      : FOwner(Directory, false, "child"), FManager(&FOwner) {
    FEngine->SetReadLockTimeout(5);
    FEngine->SetWriteLockTimeout(0);
    FEngine->SetTransLockTimeout(0);
    FManager.Open();
  }
  TDIRIDIEngineManager& Engine() { return FEngine.Manager(); }
  TDIRIDIDatabaseLockManager& Manager() { return FManager; }
  TDIRIDITableLockManager* Table(const char* Name) { return FManager.AddTable(Name); }

 private:
  TDIRIDIScopedEngineManager FEngine{true};
  TFakeLockOwner FOwner;
  TDIRIDIDatabaseLockManager FManager;
};

class LockProcessesTest : public ::testing::Test {
 protected:
  LockProcessesTest() {
    Engine->SetReadLockTimeout(5);
    Engine->SetWriteLockTimeout(0);
    Engine->SetTransLockTimeout(0);
  }

  AnsiString Directory() { return Database.Owner().Directory(); }

  // The child's exit status: 0 when its body ran to the end.
  static int Finish(TChildProcess& Child) { return Child.Wait(); }

  TDIRIDIScopedEngineManager Engine{true};
  TLockTestDatabase Database{false};
};

TEST_F(LockProcessesTest, TwoProcessesAgreeOnTableIDs) {
  Database.AddTableFile("x");
  Database.AddTableFile("y");
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TChildDatabase Mine(Directory());
    Channel.Send(static_cast<char>(Mine.Table("new1")->TableID()));
    if (Channel.Receive() != 'N') return 2;
    for (const char* Name : {"NEW2", "other", "x", "y"}) {
      Channel.Send(static_cast<char>(Mine.Table(Name)->TableID()));
    }
    return 0;
  });
  auto Mine = Database.OpenLockManager();  // makes the lock file: x, y
  const Integer X = Mine->AddTable("x")->TableID();
  const Integer Y = Mine->AddTable("y")->TableID();
  EXPECT_EQ(X + Y, 3);
  EXPECT_EQ(Mine->AddTable("new2")->TableID(), 3);

  Child.Channel().Send('G');
  EXPECT_EQ(Child.Channel().Receive(), 4);  // new1, after the parent's new2
  EXPECT_EQ(Mine->AddTable("New1")->TableID(), 4);
  EXPECT_EQ(Mine->AddTable("other")->TableID(), 5);
  Child.Channel().Send('N');
  EXPECT_EQ(Child.Channel().Receive(), 3);
  EXPECT_EQ(Child.Channel().Receive(), 5);
  EXPECT_EQ(Child.Channel().Receive(), X);
  EXPECT_EQ(Child.Channel().Receive(), Y);
  EXPECT_EQ(Finish(Child), 0);
}

TEST_F(LockProcessesTest, ProcessesOpeningAtOnceShareOneSlotList) {
  for (const char* Name : {"a", "b", "c"}) Database.AddTableFile(Name);
  constexpr int kChildren = 4;
  std::vector<std::unique_ptr<TChildProcess>> Children;
  for (int K = 0; K < kChildren; ++K) {
    Children.push_back(std::make_unique<TChildProcess>([&, K](TChannel& Channel) {
      if (Channel.Receive() != 'G') return 1;
      TChildDatabase Mine(Directory());
      const AnsiString Own = "p" + std::to_string(K);
      for (const char* Name : {"a", "b", "c"}) {
        Channel.Send(static_cast<char>(Mine.Table(Name)->TableID()));
      }
      Channel.Send(static_cast<char>(Mine.Manager().AddTable(Own)->TableID()));
      return 0;
    }));
  }
  for (auto& Child : Children) Child->Channel().Send('G');
  std::vector<std::vector<int>> Seen;
  for (auto& Child : Children) {
    std::vector<int> IDs;
    for (int I = 0; I < 4; ++I) IDs.push_back(Child->Channel().Receive());
    EXPECT_EQ(Finish(*Child), 0);
    Seen.push_back(IDs);
  }
  auto Mine = Database.OpenLockManager();
  EXPECT_EQ(Mine->TableLockManagerCount(), 3 + kChildren);
  for (int K = 0; K < kChildren; ++K) {
    SCOPED_TRACE(K);
    for (int I = 0; I < 3; ++I) {
      EXPECT_EQ(Seen[K][I], Mine->FindTable(AnsiString(1, static_cast<char>('a' + I))) + 1);
    }
    EXPECT_EQ(Seen[K][3], Mine->FindTable("p" + std::to_string(K)) + 1);
    EXPECT_GE(Seen[K][3], 4);
  }
}

TEST_F(LockProcessesTest, AWriteLockMakesTheOtherWaitAndTimeOut) {
  Database.AddTableFile("a");
  TChildProcess Child([&](TChannel& Channel) {
    TChildDatabase Mine(Directory());
    TDIRIDITableLockManager* A = Mine.Table("a");
    A->WriteLock(false);
    Channel.Send('L');
    if (Channel.Receive() != 'R') return 1;
    A->WriteUnlock(false);
    return Channel.Receive() == 'E' ? 0 : 2;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'L');
  auto Mine = Database.OpenLockManager();
  TDIRIDITableLockManager* A = Mine->AddTable("a");

  Engine->SetWriteLockTimeout(1);
  const Cardinal Start = TickCount();
  const auto Refused = RaisedBy([&] { A->WriteLock(true); });
  EXPECT_GE(TickCountDiff(Start, TickCount()), 1000u);
  EXPECT_EQ(Refused.Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(Refused.TableName, "a");
  EXPECT_TRUE(A->LockStates().Empty());  // the transaction byte went back
  Engine->SetReadLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { A->ReadLock(); }).Code, DIRIDI_READLOCK);

  // A wait that outlasts the other's hold gets the lock.
  Engine->SetWriteLockTimeout(60);
  Child.Channel().Send('R');
  EXPECT_TRUE(A->WriteLock(true));
  Child.Channel().Send('E');
  EXPECT_EQ(Finish(Child), 0);
}

TEST_F(LockProcessesTest, AReadLockIsSharedAndKeepsWritersOut) {
  Database.AddTableFile("a");
  TChildProcess Child([&](TChannel& Channel) {
    TChildDatabase Mine(Directory());
    TDIRIDITableLockManager* A = Mine.Table("a");
    if (!A->ReadLock()) return 1;
    Channel.Send('L');
    if (Channel.Receive() != 'W') return 2;
    A->ReadUnlock();
    const bool Refused = RaisedBy([&] { A->WriteLock(false); }).Code == DIRIDI_WRITELOCK;
    Channel.Send(Refused ? 'r' : 'w');
    if (Channel.Receive() != 'X') return 3;
    A->WriteLock(false);
    Channel.Send('w');
    return Channel.Receive() == 'E' ? 0 : 4;
  });
  ASSERT_EQ(Child.Channel().Receive(), 'L');
  auto Mine = Database.OpenLockManager();
  TDIRIDITableLockManager* A = Mine->AddTable("a");
  EXPECT_TRUE(A->ReadLock());
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(A->LockStates(), (TDIRIDILockStates{TDIRIDILockState::lsReadLocked}));

  Child.Channel().Send('W');  // the child gives up its read lock: ours stays
  EXPECT_EQ(Child.Channel().Receive(), 'r');
  A->ReadUnlock();
  Child.Channel().Send('X');
  EXPECT_EQ(Child.Channel().Receive(), 'w');
  Engine->SetReadLockTimeout(0);
  EXPECT_EQ(RaisedBy([&] { A->ReadLock(); }).Code, DIRIDI_READLOCK);
  Child.Channel().Send('E');
  EXPECT_EQ(Finish(Child), 0);
}

// Two sessions of this process reading one table hold one byte between
// them: the other process stays out until the last of them is gone, and a
// writer of this process meets them as before. What one reader notes on the
// lock reaches the other while it is held, and is gone once it was let go.
TEST_F(LockProcessesTest, ReadersOfOneProcessShareTheirLockUntilTheLastGoes) {
  Database.AddTableFile("a");
  TChildProcess Child([&](TChannel& Channel) {
    TChildDatabase Mine(Directory());
    TDIRIDITableLockManager* A = Mine.Table("a");
    for (char Asked = Channel.Receive(); Asked == 'W'; Asked = Channel.Receive()) {
      const bool Refused = RaisedBy([&] { A->WriteLock(false); }).Code == DIRIDI_WRITELOCK;
      if (!Refused) A->WriteUnlock(false);
      Channel.Send(Refused ? 'r' : 'w');
    }
    return 0;
  });
  auto First = Database.OpenLockManager();
  auto Second = Database.OpenLockManager();
  auto Third = Database.OpenLockManager();
  TDIRIDITableLockManager* A1 = First->AddTable("a");
  TDIRIDITableLockManager* A2 = Second->AddTable("a");
  TDIRIDITableLockManager* A3 = Third->AddTable("a");
  const auto ChildWrites = [&] {
    Child.Channel().Send('W');
    return Child.Channel().Receive() == 'w';
  };

  ASSERT_TRUE(A1->ReadLock());
  EXPECT_FALSE(A1->ReadNote().Known);
  A1->SetReadNote({true, 77});
  ASSERT_TRUE(A2->ReadLock());
  EXPECT_TRUE(A2->ReadNote().Known);
  EXPECT_EQ(A2->ReadNote().Value, 77);
  EXPECT_FALSE(ChildWrites());
  EXPECT_EQ(RaisedBy([&] { A3->WriteLock(false); }).Code, DIRIDI_WRITELOCK);

  A1->ReadUnlock();  // the second reader still keeps both writers out
  EXPECT_FALSE(ChildWrites());
  EXPECT_EQ(RaisedBy([&] { A3->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  ASSERT_TRUE(A1->ReadLock());  // back in while the lock stands: the note too
  EXPECT_EQ(A1->ReadNote().Value, 77);
  A1->ReadUnlock();
  A2->ReadUnlock();
  EXPECT_TRUE(ChildWrites());
  A3->WriteLock(false);
  EXPECT_TRUE(A3->HeldStates().Contains(TDIRIDILockState::lsWriteLocked));
  A3->WriteUnlock(false);

  // A lock taken again starts without the note: a writer may have been in.
  ASSERT_TRUE(A2->ReadLock());
  EXPECT_FALSE(A2->ReadNote().Known);
  A2->ReadUnlock();
  Child.Channel().Send('E');
  EXPECT_EQ(Finish(Child), 0);
}

TEST_F(LockProcessesTest, The4097thTableIsRefusedInEveryProcess) {
  Database.WriteLockFile(LockFileBytes(3, NumberedTables(4095)));
  TChildProcess Child([&](TChannel& Channel) {
    if (Channel.Receive() != 'G') return 1;
    TChildDatabase Mine(Directory());
    Channel.Send(Mine.Table("last")->TableID() == 4096 ? 'k' : 'x');
    const Word Code = RaisedBy([&] { Mine.Table("one more"); }).Code;
    Channel.Send(Code == DIRIDI_DATABASEFULL ? 'f' : 'x');
    return 0;
  });
  auto Mine = Database.OpenLockManager();
  EXPECT_EQ(Mine->TableLockManagerCount(), 4095);
  Child.Channel().Send('G');
  EXPECT_EQ(Child.Channel().Receive(), 'k');
  EXPECT_EQ(Child.Channel().Receive(), 'f');
  EXPECT_EQ(Finish(Child), 0);
  EXPECT_EQ(RaisedBy([&] { Mine->AddTable("another"); }).Code, DIRIDI_DATABASEFULL);
  EXPECT_EQ(Mine->AddTable("LAST")->TableID(), 4096);
}

// A child that takes locks through Take, reports 'L' and kills itself with
// SIGKILL when told to.
std::unique_ptr<TChildProcess> StartChildThatDies(
    const AnsiString& Directory, const std::function<void(TChildDatabase&)>& Take) {
  return std::make_unique<TChildProcess>([Directory, Take](TChannel& Channel) {
    TChildDatabase Mine(Directory);
    Take(Mine);
    Channel.Send('L');
    if (Channel.Receive() == 'K') ::kill(::getpid(), SIGKILL);
    return 1;
  });
}

TEST_F(LockProcessesTest, TableLocksOfAKilledProcessBlockNobody) {
  for (const char* Name : {"a", "b", "c"}) Database.AddTableFile(Name);
  auto Child = StartChildThatDies(Directory(), [](TChildDatabase& Mine) {
    Mine.Table("a")->WriteLock(true);
    Mine.Table("b")->ReadLock();
    Mine.Table("c")->TransLock();
  });
  ASSERT_EQ(Child->Channel().Receive(), 'L');
  auto Mine = Database.OpenLockManager();
  TDIRIDITableLockManager* A = Mine->AddTable("a");
  TDIRIDITableLockManager* B = Mine->AddTable("b");
  TDIRIDITableLockManager* C = Mine->AddTable("c");
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(RaisedBy([&] { A->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(RaisedBy([&] { B->WriteLock(false); }).Code, DIRIDI_WRITELOCK);
  EXPECT_EQ(RaisedBy([&] { C->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(RaisedBy([&] { Mine->TransLockDatabase(); }).Code, DIRIDI_TRANSLOCK);

  Child->Channel().Send('K');
  EXPECT_EQ(Finish(*Child), -1);  // killed, not exited
  // Every wait is a single try: the locks are free at once.
  EXPECT_TRUE(A->WriteLock(true));
  A->WriteUnlock(true);
  EXPECT_FALSE(B->WriteLock(false));
  B->WriteUnlock(false);
  EXPECT_TRUE(C->TransLock());
  C->TransUnlock();
  Mine->TransLockDatabase();
  Mine->TransWriteLockDatabase();
}

TEST_F(LockProcessesTest, DatabaseLocksOfAKilledProcessBlockNobody) {
  Database.AddTableFile("a");
  auto Child = StartChildThatDies(Directory(), [](TChildDatabase& Mine) {
    Mine.Manager().TransLockDatabase();
    Mine.Manager().TransWriteLockDatabase();
  });
  ASSERT_EQ(Child->Channel().Receive(), 'L');
  auto Mine = Database.OpenLockManager();
  TDIRIDITableLockManager* A = Mine->AddTable("a");
  EXPECT_EQ(RaisedBy([&] { A->TransLock(); }).Code, DIRIDI_TRANSLOCK);
  EXPECT_EQ(RaisedBy([&] { A->WriteLock(false); }).Code, DIRIDI_WRITELOCK);

  Child->Channel().Send('K');
  EXPECT_EQ(Finish(*Child), -1);
  EXPECT_TRUE(A->WriteLock(true));
  A->WriteUnlock(true);
  Mine->TransLockDatabase();
  Mine->TransWriteLockDatabase();
}

}  // namespace
}  // namespace diridi
