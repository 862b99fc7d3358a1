// An in-memory table is one set of files shared by every session of the
// process, each session reading it through caches of its own: a record
// appended by one session is in the shared files when the append returns,
// so that another session reads it at once, and a change taken back (a
// rolled-back transaction, a refused append) leaves nothing there that
// another session could read.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cursor/editing/tests/concurrent_edit_cases.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

class MemoryTableSessionsTest : public ::testing::Test {
 protected:
  MemoryTableSessionsTest() : Db(true), Items(Db.Database()) {
    testing::PrepareEditSession(Db.Session());
    First = &OpenItems(Db.Database());
    TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
    testing::PrepareEditSession(*Other.SessionManager());
    Second = &OpenItems(Other);
  }
  ~MemoryTableSessionsTest() override {
    delete Second;
    delete First;
  }

  void Append(Integer Code) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    First->AppendRecord(Row.data(), false, true, false, false, false);
  }

  // The codes a cursor reads from the start, in record order.
  std::vector<Integer> Codes(TDIRIDICursor& Cursor) {
    std::vector<Integer> Result;
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) Result.push_back(Items.Code(Record.data()));
    return Result;
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor* First = nullptr;
  TDIRIDICursor* Second = nullptr;
};

TEST_F(MemoryTableSessionsTest, ARowAppendedInOneSessionIsReadInAnotherRightAfter) {
  // The second session has read the table, so its caches hold it.
  ASSERT_EQ(Codes(*Second), std::vector<Integer>{});
  std::vector<Integer> Expected;
  for (Integer Code = 1; Code <= 40; ++Code) {
    Append(Code);
    Expected.push_back(Code);
    ASSERT_EQ(Codes(*Second), Expected) << "after appending " << Code;
    ASSERT_EQ(Second->TotalRecordCount(), Code);
  }
  // Its index sees the rows too: a duplicate code from it is refused.
  std::vector<Byte> Duplicate = Items.Row(40, "again");
  EXPECT_EQ(testing::EditCodeOf([&] { Second->AppendRecord(Duplicate.data(), false, true, false, false, false); }),
            DIRIDI_KEYVIOL);
  EXPECT_EQ(Items.CheckedRecords().size(), 40u);
}

TEST_F(MemoryTableSessionsTest, ARolledBackAppendIsNeverReadInAnotherSession) {
  Append(1);
  Append(2);
  ASSERT_EQ(Codes(*Second), (std::vector<Integer>{1, 2}));

  Db.Database().StartTransaction(false, {});
  Append(3);
  Append(4);
  EXPECT_EQ(Codes(*First), (std::vector<Integer>{1, 2, 3, 4}));
  Db.Database().RollbackTransaction(false);

  EXPECT_EQ(Codes(*Second), (std::vector<Integer>{1, 2}));
  EXPECT_EQ(Codes(*First), (std::vector<Integer>{1, 2}));
  EXPECT_EQ(Second->TotalRecordCount(), 2);

  // The table goes on from the state before the transaction, in both.
  Append(3);
  EXPECT_EQ(Codes(*Second), (std::vector<Integer>{1, 2, 3}));
  EXPECT_EQ(Items.CheckedRecords().size(), 3u);
}

TEST_F(MemoryTableSessionsTest, ARefusedAppendLeavesTheOtherSessionsViewAsItWas) {
  Append(1);
  ASSERT_EQ(Codes(*Second), std::vector<Integer>{1});
  std::vector<Byte> Duplicate = Items.Row(1, "again");
  EXPECT_EQ(testing::EditCodeOf([&] { First->AppendRecord(Duplicate.data(), false, true, false, false, false); }),
            DIRIDI_KEYVIOL);
  EXPECT_EQ(Codes(*Second), std::vector<Integer>{1});
  EXPECT_EQ(Second->TotalRecordCount(), 1);
  Append(2);
  EXPECT_EQ(Codes(*Second), (std::vector<Integer>{1, 2}));
}

}  // namespace
}  // namespace diridi
