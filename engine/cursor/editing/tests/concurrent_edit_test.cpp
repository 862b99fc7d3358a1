// Two users editing one record of a disk table: two sessions of one
// process, and two processes. A locked read after the other user's lock
// ended succeeds unless the record changed; a change written from a copy
// read without a lock never overwrites the other user's later change, nor a
// record the other user holds. The remote cursor answers the same cases
// against a real server (engine/cursor/remote/tests).
#include <gtest/gtest.h>

#include "engine/cursor/editing/tests/concurrent_edit_cases.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {
namespace {

using testing::EditCodeOf;
using testing::OpenItems;
using testing::PutName;
using testing::ReadSecond;
using testing::StoredName;
using testing::TChildProcess;
using testing::TEditingTable;
using testing::TTestDatabase;
using TChannel = TChildProcess::TChannel;

void AppendThree(TEditingTable& Items, TDIRIDICursor& Cursor) {
  for (Integer Code = 1; Code <= 3; ++Code) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    Cursor.AppendRecord(Row.data(), false, true, false, false, false);
  }
}

class ConcurrentEditTest : public ::testing::Test {
 protected:
  ConcurrentEditTest() : Db(false), Items(Db.Database()) {
    testing::PrepareEditSession(Db.Session());
    First = &OpenItems(Db.Database());
    AppendThree(Items, *First);
    TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
    testing::PrepareEditSession(*Other.SessionManager());
    Second = &OpenItems(Other);
  }
  ~ConcurrentEditTest() override {
    delete Second;
    delete First;
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor* First = nullptr;
  TDIRIDICursor* Second = nullptr;
};

TEST_F(ConcurrentEditTest, ALockedReadAfterTheOtherSessionsLockEndedFailsOnlyOnAChange) {
  testing::RunLockedReadCases(*First, *Second);
}

TEST_F(ConcurrentEditTest, AChangeFromACopyReadWithoutALockLosesNoOtherSessionsChange) {
  testing::RunUnlockedModifyCases(*First, *Second);
}

TEST_F(ConcurrentEditTest, ACopyFromTheCachesAfterTheOtherSessionsChangeIsStale) {
  testing::RunCachedCopyCase(*First, *Second);
}

// ---- Two processes ----

// The child is the first user: on each command it edits the second record
// and answers 'k' (or 'x' when that failed).
//   'L' reads it with its lock, 'C' cancels that edit,
//   'P' writes the name "first" and unlocks, 'Q' ends.
int ChildEdits(TChannel& Channel, const AnsiString& Directory) {
  if (Channel.Receive() != 'S') return 1;
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database(), false);
  testing::PrepareEditSession(Db.Session());
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  std::vector<Byte> Mine;
  Channel.Send('R');
  for (char Command = Channel.Receive(); Command != 'Q' && Command != '\0'; Command = Channel.Receive()) {
    const Word Code = EditCodeOf([&] {
      switch (Command) {
        case 'L':
          Mine = ReadSecond(Cursor);
          if (Cursor.GetCurrentRecord(Mine.data(), true) != 0) throw std::runtime_error("no record");
          break;
        case 'C': Cursor.CancelRecord(); break;
        case 'P':
          PutName(Cursor, Mine, "first");
          Cursor.ModifyRecord(Mine.data(), true, false, false);
          break;
        default: break;
      }
    });
    Channel.Send(Code == 0 ? 'k' : 'x');
  }
  delete &Cursor;
  return 0;
}

TEST(ConcurrentEditProcessesTest, TheOtherProcessesLockAndChangeDecideAsInOneProcess) {
  testing::TFileScratchDir Dir;
  const AnsiString Directory = Dir.EngineDir();
  TChildProcess Child([&](TChannel& Channel) { return ChildEdits(Channel, Directory); });
  TChannel& Channel = Child.Channel();
  TTestDatabase Db(false, Directory);
  TEditingTable Items(Db.Database());
  testing::PrepareEditSession(Db.Session());
  TDIRIDICursor& Cursor = OpenItems(Db.Database());
  AppendThree(Items, Cursor);
  Channel.Send('S');
  ASSERT_EQ(Channel.Receive(), 'R');
  const auto Tell = [&](char Command) {
    Channel.Send(Command);
    return Channel.Receive();
  };

  // The child locked and cancelled: the copy read before is still good.
  std::vector<Byte> Copy = ReadSecond(Cursor);
  ASSERT_EQ(Tell('L'), 'k');
  ASSERT_EQ(Tell('C'), 'k');
  EXPECT_EQ(Cursor.GetCurrentRecord(Copy.data(), true), 0);
  Cursor.CancelRecord();

  // The child holds the record: a change without a lock is refused.
  Copy = ReadSecond(Cursor);
  ASSERT_EQ(Tell('L'), 'k');
  PutName(Cursor, Copy, "intruder");
  EXPECT_EQ(EditCodeOf([&] { Cursor.ModifyRecord(Copy.data(), true, false, false); }), DIRIDI_RECLOCKFAILED);

  // The child changed it since the copy was read: the copy is stale, for a
  // change and for a locked read alike.
  ASSERT_EQ(Tell('P'), 'k');
  PutName(Cursor, Copy, "stale");
  EXPECT_EQ(EditCodeOf([&] { Cursor.ModifyRecord(Copy.data(), true, false, false); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(EditCodeOf([&] { Cursor.GetCurrentRecord(Copy.data(), true); }), DIRIDI_KEYORRECDELETED);
  EXPECT_EQ(StoredName(Cursor), "first");
  Channel.Send('Q');
  delete &Cursor;
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi
