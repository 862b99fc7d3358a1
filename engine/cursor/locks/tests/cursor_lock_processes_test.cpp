// The cursor's locks between two processes on one directory database: a
// record lock held by one makes the other fail after its tries, a killed
// holder frees its locks, the table lock refuses the other, and semaphores
// exclude each other. Children are forked before the parent opens anything
// and paced through pipes.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::CreateTestTable;
using testing::NewCursor;
using testing::RaisedBy;
using testing::TChildProcess;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

void SendNumber(TChannel& Channel, Integer Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) Channel.Send(static_cast<char>((Value >> Shift) & 0xFF));
}

Integer ReceiveNumber(TChannel& Channel) {
  uint32_t Value = 0;
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Value |= static_cast<uint32_t>(static_cast<unsigned char>(Channel.Receive())) << Shift;
  }
  return static_cast<Integer>(Value);
}

// A child's view of the parent's table: waits for 'S' (the table made),
// opens "orders" shared, runs Body and answers its exit code.
int InChild(TChannel& Channel, const AnsiString& Directory, const std::function<int(TDIRIDICursor&)>& Body) {
  if (Channel.Receive() != 'S') return 90;
  TTestDatabase Db(false, Directory);
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  Cursor.OpenCursor(false, false);
  const int Result = Body(Cursor);
  delete &Cursor;
  return Result;
}

class CursorLockProcessesTest : public ::testing::Test {
 protected:
  // Made after the child is forked (see the file comment).
  TDIRIDICursor& OpenTable() {
    Db = std::make_unique<TTestDatabase>(false, Dir.EngineDir());
    CreateTestTable(Db->Database(), "orders");
    TDIRIDICursor& Cursor = NewCursor(Db->Database(), "orders");
    Cursor.OpenCursor(false, false);
    for (Integer I = 1; I <= 3; ++I) AppendRecord(*Cursor.TableManager(), I);
    return Cursor;
  }

  testing::TFileScratchDir Dir;
  std::unique_ptr<TTestDatabase> Db;
};

// Refused record-lock tries of this process: F_OFD_SETLK write locks the OS
// turned down.
int RefusedLocks = 0;
int CountingLockControl(int Fd, int Command, struct flock* Lock) {
  const int Result = DefaultOSSyscalls().LockControl(Fd, Command, Lock);
  if (Result != 0 && Command == F_OFD_SETLK && Lock->l_type == F_WRLCK) ++RefusedLocks;
  return Result;
}

TEST_F(CursorLockProcessesTest, AHeldRecordFailsTheOtherAfterLockRetriesPlusOneTries) {
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    return InChild(Channel, Shared, [&](TDIRIDICursor& Cursor) {
      Cursor.LockRecord(2);
      Channel.Send('A');
      if (Channel.Receive() != 'B') return 1;
      Cursor.UnlockRecord(2, false);
      Channel.Send('C');
      return 0;
    });
  });
  TChannel& Channel = Child.Channel();
  TDIRIDICursor& Cursor = OpenTable();
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'A');

  struct TCase {
    Byte Retries;
  };
  for (const TCase Case : {TCase{0}, TCase{1}, TCase{4}}) {
    SCOPED_TRACE(static_cast<int>(Case.Retries));
    Db->Session().SetLockRetries(Case.Retries);
    Db->Session().SetLockWait(1);
    TScopedOSSyscalls Saved;
    OSSyscalls().LockControl = CountingLockControl;
    RefusedLocks = 0;
    EXPECT_EQ(RaisedBy([&] { Cursor.LockRecord(2); }).Code, DIRIDI_RECLOCKFAILED);
    EXPECT_EQ(RefusedLocks, Case.Retries + 1);
  }
  // The other records are free, and the refused tries left nothing held.
  Cursor.LockRecord(1);
  Cursor.UnlockRecord(1, false);
  Channel.Send('B');
  ASSERT_EQ(Channel.Receive(), 'C');
  Cursor.LockRecord(2);
  EXPECT_TRUE(Cursor.TableManager()->RecordIsLocked(2));
  Cursor.UnlockRecord(2, false);
  delete &Cursor;
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(CursorLockProcessesTest, AKilledHolderFreesItsLocks) {
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    return InChild(Channel, Shared, [&](TDIRIDICursor& Cursor) {
      Cursor.LockRecord(2);
      if (!Cursor.LockSemaphore(9)) return 2;
      SendNumber(Channel, static_cast<Integer>(::getpid()));
      Channel.Receive();  // killed while waiting here
      return 3;
    });
  });
  TChannel& Channel = Child.Channel();
  TDIRIDICursor& Cursor = OpenTable();
  Channel.Send('S');
  const pid_t Holder = static_cast<pid_t>(ReceiveNumber(Channel));
  ASSERT_GT(Holder, 0);
  EXPECT_EQ(RaisedBy([&] { Cursor.LockRecord(2); }).Code, DIRIDI_RECLOCKFAILED);
  EXPECT_FALSE(Cursor.LockSemaphore(9));

  ASSERT_EQ(::kill(Holder, SIGKILL), 0);
  EXPECT_EQ(Child.Wait(), -1);  // reaped; it did not exit on its own
  Cursor.LockRecord(2);
  EXPECT_TRUE(Cursor.LockSemaphore(9));
  Cursor.UnlockRecord(2, false);
  Cursor.LockTable();  // no lock of the holder is left anywhere
  Cursor.UnlockTable();
  delete &Cursor;
}

TEST_F(CursorLockProcessesTest, ATableLockedElsewhereIsRefusedWith10241) {
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    return InChild(Channel, Shared, [&](TDIRIDICursor& Cursor) {
      Cursor.LockTable();
      Channel.Send('A');
      if (Channel.Receive() != 'B') return 1;
      Cursor.UnlockTable();
      Channel.Send('C');
      return 0;
    });
  });
  TChannel& Channel = Child.Channel();
  TDIRIDICursor& Cursor = OpenTable();
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'A');
  EXPECT_EQ(RaisedBy([&] { Cursor.LockTable(); }).Code, DIRIDI_LOCKED);
  EXPECT_FALSE(Cursor.TableIsLocked());
  EXPECT_EQ(RaisedBy([&] { Cursor.LockRecord(1); }).Code, DIRIDI_RECLOCKFAILED);
  Channel.Send('B');
  ASSERT_EQ(Channel.Receive(), 'C');
  Cursor.LockTable();
  EXPECT_TRUE(Cursor.TableIsLocked());
  Cursor.UnlockTable();
  delete &Cursor;
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(CursorLockProcessesTest, SemaphoresOfTwoProcessesExcludeEachOther) {
  const AnsiString Shared = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) {
    return InChild(Channel, Shared, [&](TDIRIDICursor& Cursor) {
      Channel.Send(Cursor.LockSemaphore(5) ? 'Y' : 'N');
      if (Channel.Receive() != 'B') return 1;
      Channel.Send(Cursor.LockSemaphore(6) ? 'Y' : 'N');
      if (Channel.Receive() != 'D') return 1;
      Channel.Send(Cursor.UnlockSemaphore(5) ? 'Y' : 'N');
      if (Channel.Receive() != 'F') return 1;
      return 0;
    });
  });
  TChannel& Channel = Child.Channel();
  TDIRIDICursor& Cursor = OpenTable();
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'Y');
  EXPECT_FALSE(Cursor.LockSemaphore(5));
  EXPECT_TRUE(Cursor.LockSemaphore(6));
  Channel.Send('B');
  EXPECT_EQ(Channel.Receive(), 'N');  // the parent holds 6
  Channel.Send('D');
  EXPECT_EQ(Channel.Receive(), 'Y');
  EXPECT_TRUE(Cursor.LockSemaphore(5));
  Channel.Send('F');
  EXPECT_TRUE(Cursor.UnlockSemaphore(5));
  EXPECT_TRUE(Cursor.UnlockSemaphore(6));
  delete &Cursor;
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi
