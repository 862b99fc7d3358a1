// An in-memory table is one set of files shared by every session of the
// process, each session reading it through caches of its own: a record
// appended by one session is in the shared files when the append returns,
// so that another session reads it at once, and a change taken back (a
// rolled-back transaction, a refused append) leaves nothing there that
// another session could read.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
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

// Each session's statements in turn: a session writing again after the
// other one wrote must take up the table as the other left it (its record
// count, free slots and index pages), never what it knew from its own last
// write. Every row lands in a slot of its own, with its keys.
TEST_F(MemoryTableSessionsTest, SessionsWritingInTurnEachTakeUpTheOthersChanges) {
  const auto AppendIn = [&](TDIRIDICursor& Cursor, Integer Code) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    Cursor.AppendRecord(Row.data(), false, true, false, false, false);
  };
  std::vector<Integer> Expected;
  for (Integer Code = 1; Code <= 60; ++Code) {
    // Two in a row from one session now and then: its second write follows
    // its own, with nothing in between.
    AppendIn(Code % 3 == 0 ? *First : *Second, Code);
    Expected.push_back(Code);
    if (Code % 10 == 5) {
      // A slot freed by the other session is taken again by the next
      // append, whichever session makes it.
      TDIRIDICursor& Deleter = Code % 20 == 5 ? *Second : *First;
      const std::vector<Integer> Numbers = Items.Table().RecordNumbers();
      ASSERT_GE(Numbers.size(), 2u);
      Deleter.SetCurrentRecord(Numbers[Numbers.size() / 2]);
      std::vector<Byte> Copy(Deleter.CurrentRecord()->Buffer(),
                             Deleter.CurrentRecord()->Buffer() + Deleter.RecordSize());
      Deleter.DeleteRecord(Copy.data(), false);
      const auto Gone = std::find(Expected.begin(), Expected.end(), Items.Code(Copy.data()));
      ASSERT_NE(Gone, Expected.end());
      Expected.erase(Gone);
    }
    ASSERT_EQ(First->TotalRecordCount(), static_cast<Integer>(Expected.size())) << "after " << Code;
    ASSERT_EQ(Second->TotalRecordCount(), static_cast<Integer>(Expected.size())) << "after " << Code;
  }
  std::vector<Integer> Seen = Codes(*First);
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, Expected);
  Seen = Codes(*Second);
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, Expected);
  EXPECT_EQ(Items.CheckedRecords().size(), Expected.size());
}

// An exclusive in-memory table whose caches are far smaller than what one
// transaction appends (so that the appended records and pages are written
// to the table's files before the commit): the transaction reads its rows
// back in record and in index order, a rollback leaves only the rows from
// before it, a commit keeps every row, and the table verifies clean after
// each.
TEST(MemoryTableTransactionTest, ATransactionLargerThanTheCachesRollsBackOrCommitsWhole) {
  TTestDatabase Db(true);
  testing::PrepareEditSession(Db.Session());
  Db.Engine().SetMaxDataBufferCount(16);
  Db.Engine().SetMaxIndexBufferCount(8);
  { TEditingTable Made(Db.Database()); }
  constexpr Integer kBefore = 5;
  constexpr Integer kRows = 1500;
  std::vector<Integer> Before(kBefore);
  std::iota(Before.begin(), Before.end(), 1);
  std::vector<Integer> All(kRows);
  std::iota(All.begin(), All.end(), 1);

  std::unique_ptr<TDIRIDICursor> Cursor(&OpenItems(Db.Database(), true));
  std::vector<Byte> Record(Cursor->RecordSize());
  const auto Append = [&](Integer Code) {
    // Names in an order of their own, so that the name index splits pages
    // all over and reads back pages written out meanwhile.
    const std::string Name = "n" + std::to_string(Code * 7919 % 2003);
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &Code, false, false);
    Cursor->PutField(2, Record.data(), Name.c_str(), false, false);
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  };
  // The codes in the order of index IndexPos (0: record order).
  const auto Codes = [&](Byte IndexPos) {
    std::vector<Integer> Result;
    Cursor->SetIndexPos(IndexPos);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      Integer Code = 0;
      bool Blank = false;
      Cursor->GetField(1, Record.data(), &Code, Blank);
      Result.push_back(Code);
    }
    return Result;
  };
  const auto VerifiesClean = [&] {
    Cursor->CloseCursor(false);
    std::unique_ptr<TDIRIDICursor> Checker(&testing::NewCursor(Db.Database(), "Items", true));
    const bool Clean = Checker->RepairTable(true, false, false, false, false, false);
    Checker.reset();
    Cursor->OpenCursor(false, false);
    return Clean;
  };
  for (Integer Code = 1; Code <= kBefore; ++Code) Append(Code);
  for (const bool Commit : {false, true}) {
    SCOPED_TRACE(Commit ? "commit" : "rollback");
    Db.Database().StartTransaction(false, {});
    for (Integer Code = kBefore + 1; Code <= kRows; ++Code) Append(Code);
    ASSERT_EQ(Cursor->TotalRecordCount(), kRows);
    ASSERT_EQ(Codes(0), All);
    ASSERT_EQ(Codes(1), All);
    std::vector<Integer> ByName = Codes(2);
    std::sort(ByName.begin(), ByName.end());
    ASSERT_EQ(ByName, All);
    if (Commit) {
      Db.Database().CommitTransaction(true, true, false);
    } else {
      Db.Database().RollbackTransaction(false);
    }
    const std::vector<Integer>& Expected = Commit ? All : Before;
    EXPECT_EQ(Codes(0), Expected);
    EXPECT_EQ(Codes(1), Expected);
    EXPECT_EQ(Codes(2).size(), Expected.size());
    EXPECT_EQ(Cursor->TotalRecordCount(), static_cast<Integer>(Expected.size()));
    EXPECT_TRUE(VerifiesClean());
  }
  // Another session reads the committed rows from the shared files.
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  testing::PrepareEditSession(*Other.SessionManager());
  Cursor.reset();
  std::unique_ptr<TDIRIDICursor> Reader(&OpenItems(Other));
  EXPECT_EQ(Reader->TotalRecordCount(), kRows);
}

}  // namespace
}  // namespace diridi
