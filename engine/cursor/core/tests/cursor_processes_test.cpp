// Cursors of two processes on one directory database: a table held open in
// one cannot be deleted, renamed or emptied by the other, and a shared
// cursor notices the other's writes. The children are forked before the
// parent opens anything, and paced through pipes.
#include <gtest/gtest.h>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/tests/os_test_support.h"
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

// Sets a cursor in this process against one in a forked child, both on the same directory. Single
// letters sent over a channel fix the order of the steps, so each side acts only after the other
// has reached the state it needs. The first test has the child hold a table open while the parent
// tries to delete, rename and open it; the second has the child write while the parent's cursor is
// open. The child's return value is checked at the end through Wait.
class CursorProcessesTest : public ::testing::Test {
 protected:
  AnsiString Directory() const { return Dir.EngineDir(); }
  testing::TFileScratchDir Dir;
};

// The child holds "orders" open (shared) from 'A' until 'B'.
int HoldTableOpen(TChannel& Channel, const AnsiString& Directory) {
  // Creates the table before sending 'A', so the parent finds it there. A wrong letter ends the
  // child with 1 or 2, depending on the step, and the parent sees that as a failed Wait.
  TTestDatabase Db(false, Directory);
  CreateTestTable(Db.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  Cursor.OpenCursor(false, false);
  Channel.Send('A');
  if (Channel.Receive() != 'B') return 1;
  Cursor.CloseCursor(false);
  Channel.Send('C');
  // Waiting for 'D' keeps the child's database object alive until the parent has finished renaming
  // and deleting.
  return Channel.Receive() == 'D' ? 0 : 2;
}

TEST_F(CursorProcessesTest, ATableOpenElsewhereIsNeitherDeletedRenamedNorEmptied) {
  const AnsiString Shared = Directory();
  TChildProcess Child([&](TChannel& Channel) { return HoldTableOpen(Channel, Shared); });
  TChannel& Channel = Child.Channel();
  ASSERT_EQ(Channel.Receive(), 'A');
  TTestDatabase Mine(false, Directory());
  // Taken while the child has the table open, so a difference later can only come from the refused
  // calls.
  const AnsiString DataBefore = Mine.FileDigest("orders.dat");
  const AnsiString IndexBefore = Mine.FileDigest("orders.idx");

  TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "orders", true);
  EXPECT_EQ(RaisedBy([&] { Cursor.DeleteTable(); }).Code, DIRIDI_OSEACCES);
  EXPECT_EQ(RaisedBy([&] { Cursor.RenameTable("sales"); }).Code, DIRIDI_OSEACCES);
  // Emptying needs the table exclusively, which the open elsewhere denies.
  EXPECT_EQ(RaisedBy([&] { Cursor.OpenCursor(false, false); }).Code, DIRIDI_OSEACCES);
  EXPECT_FALSE(Cursor.IsOpen());
  EXPECT_EQ(Mine.FileDigest("orders.dat"), DataBefore);
  EXPECT_EQ(Mine.FileDigest("orders.idx"), IndexBefore);
  EXPECT_FALSE(Mine.FileExists("sales.dat"));

  Channel.Send('B');
  ASSERT_EQ(Channel.Receive(), 'C');
  // After 'C' the child's cursor is closed, and the same open that was refused above now succeeds.
  Cursor.OpenCursor(false, false);
  Cursor.EmptyTable();
  Cursor.CloseCursor(false);
  Cursor.RenameTable("sales");
  EXPECT_TRUE(Mine.FileExists("sales.dat"));
  // The cursor has to carry the new name before DeleteTable, which works on the table the cursor
  // names.
  Cursor.SetTableName("sales");
  Cursor.DeleteTable();
  EXPECT_FALSE(Mine.FileExists("sales.dat"));
  EXPECT_FALSE(Mine.FileExists("sales.idx"));
  Channel.Send('D');
  EXPECT_EQ(Child.Wait(), 0);
}

TEST_F(CursorProcessesTest, ASharedCursorSeesTheOtherProcessWrite) {
  const AnsiString Shared = Directory();
  TChildProcess Child([&](TChannel& Channel) {
    // The child opens nothing until 'A', because the parent creates the table only after the fork.
    if (Channel.Receive() != 'A') return 1;
    TTestDatabase Db(false, Shared);
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
    Cursor.OpenCursor(false, false);
    AppendRecord(*Cursor.TableManager(), 7);
    Cursor.CloseCursor(false);
    Channel.Send('B');
    return 0;
  });
  TChannel& Channel = Child.Channel();
  TTestDatabase Mine(false, Directory());
  Mine.Session().SetStrictChangeDetection(true);
  CreateTestTable(Mine.Database(), "orders");
  TDIRIDICursor& Cursor = NewCursor(Mine.Database(), "orders");
  Cursor.OpenCursor(false, false);
  // Read before 'A' lets the child write; read later, it could already include that write and the
  // comparison would fail.
  const Integer Stamp = Cursor.LastDataUpdateStamp();
  Channel.Send('A');
  ASSERT_EQ(Channel.Receive(), 'B');
  // No change detection is asked for by name: starting a read and unlocking again is enough for
  // the cursor to pick up the new stamp and the added row.
  Cursor.BeginTableRead();
  Cursor.ReadUnlockTable();
  EXPECT_NE(Cursor.LastDataUpdateStamp(), Stamp);
  EXPECT_EQ(Cursor.TotalRecordCount(), 1);
  EXPECT_EQ(Child.Wait(), 0);
}

}  // namespace
}  // namespace diridi
