// The records in use that physical order walks: listed from the free
// record chain when the table's header shows it holds every free record,
// they are the records a read of every record finds, in whatever state
// deletes, transactions and other sessions left the table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;
using testing::UseIndex;

struct TInUseFixture {
  explicit TInUseFixture(bool InMemory) : Db(InMemory), Items(Db.Database()) {
    Cursor = &OpenItems(Db.Database());
    Other = &Db.OpenSecondSession();
    OtherItems = std::make_unique<TEditingTable>(*Other, false);
  }
  ~TInUseFixture() { delete Cursor; }

  void Fill(Integer Count) {
    for (Integer Code = 1; Code <= Count; ++Code) Insert(Code);
  }

  void Insert(Integer Code) {
    std::vector<Byte> Row = Items.Row(Code, "r");
    Items.Table().Insert(Row);
  }

  // The records the cursor walks in physical order once its list is made
  // again, and its count of them.
  std::vector<Integer> Listed(Integer& Count) {
    UseIndex(*Cursor, PhysicalIndexPos);
    Count = Cursor->RecordCount();
    std::vector<Integer> Numbers;
    std::vector<Byte> Record(Cursor->RecordSize());
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) Numbers.push_back(TDIRIDICursor::GetRecordNo(Record.data()));
    return Numbers;
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor* Cursor = nullptr;
  TDIRIDIDatabaseManager* Other = nullptr;
  std::unique_ptr<TEditingTable> OtherItems;
};

struct TInUseCase {
  const char* Name;
  std::function<void(TInUseFixture&)> Make;
  // What is left to do once the list was checked (a transaction ended).
  std::function<void(TInUseFixture&)> After;
};

const std::vector<TInUseCase>& Cases() {
  static const std::vector<TInUseCase> Table = {
      {"empty table", [](TInUseFixture&) {}, {}},
      {"no deletes", [](TInUseFixture& F) { F.Fill(40); }, {}},
      {"deletes committed",
       [](TInUseFixture& F) {
         F.Fill(40);
         for (const Integer N : {3, 17, 40, 1}) F.Items.Table().Delete(N);
       },
       {}},
      {"every record deleted",
       [](TInUseFixture& F) {
         F.Fill(6);
         for (Integer N = 1; N <= 6; ++N) F.Items.Table().Delete(N);
       },
       {}},
      {"deletes in this session's open transaction",
       [](TInUseFixture& F) {
         F.Fill(40);
         F.Items.Table().Delete(5);
         F.Db.Database().StartTransaction(false, {});
         for (const Integer N : {7, 8, 30}) F.Items.Table().Delete(N);
       },
       [](TInUseFixture& F) { F.Db.Database().CommitTransaction(false, true, false); }},
      {"deletes in another session's open transaction",
       [](TInUseFixture& F) {
         F.Fill(40);
         F.Other->StartTransaction(false, {});
         for (const Integer N : {2, 9, 33}) F.OtherItems->Table().Delete(N);
       },
       [](TInUseFixture& F) { F.Other->RollbackTransaction(false); }},
      {"deletes committed by another session",
       [](TInUseFixture& F) {
         F.Fill(40);
         F.Other->StartTransaction(false, {});
         for (const Integer N : {2, 9, 33}) F.OtherItems->Table().Delete(N);
         F.Other->CommitTransaction(false, true, false);
       },
       {}},
      {"a delete rolled back",
       [](TInUseFixture& F) {
         F.Fill(40);
         F.Items.Table().Delete(11);
         F.Db.Database().StartTransaction(false, {});
         F.Items.Table().Delete(12);
         F.Items.Table().Delete(20);
         F.Db.Database().RollbackTransaction(false);
       },
       {}},
      {"freed records taken again by inserts",
       [](TInUseFixture& F) {
         F.Fill(40);
         for (const Integer N : {4, 25, 31}) F.Items.Table().Delete(N);
         F.Insert(100);
         F.Insert(101);
       },
       {}},
  };
  return Table;
}

// The records a read of every record finds in use, through the cursor's
// own table manager.
std::vector<Integer> ReadInUse(TInUseFixture& F) { return F.Items.Table().RecordNumbers(); }

TEST(RecordsInUseTest, EveryStateListsWhatAFullReadFinds) {
  for (const bool InMemory : {true, false}) {
    for (const TInUseCase& Case : Cases()) {
      SCOPED_TRACE(std::string(Case.Name) + (InMemory ? ", in memory" : ", on disk"));
      TInUseFixture F(InMemory);
      Case.Make(F);
      const std::vector<Integer> Expected = ReadInUse(F);
      Integer Count = -1;
      EXPECT_EQ(F.Listed(Count), Expected);
      EXPECT_EQ(Count, static_cast<Integer>(Expected.size()));
      if (Case.After) Case.After(F);
      // And again once the transaction ended.
      EXPECT_EQ(F.Listed(Count), ReadInUse(F));
      EXPECT_EQ(Count, static_cast<Integer>(ReadInUse(F).size()));
    }
  }
}

// A header that shows every free record on the chain spares the list the
// read of the records in use: only the chain's records are read.
TEST(RecordsInUseTest, TheListReadsOnlyTheFreeChain) {
  for (const bool InMemory : {true, false}) {
    SCOPED_TRACE(InMemory ? "in memory" : "on disk");
    TInUseFixture F(InMemory);
    F.Fill(400);
    F.Items.Table().Delete(200);
    TDIRIDITableManager& Manager = *F.Cursor->TableManager();
    Manager.FreeBuffers(false, false, false);
    F.Cursor->SelectIndexPos(PhysicalIndexPos);
    F.Cursor->RefreshRangeAndFilters();
    const Integer Misses = Manager.DataCacheMisses();
    F.Cursor->ListRecordsInUse();
    EXPECT_LE(Manager.DataCacheMisses() - Misses, 1);
    EXPECT_EQ(F.Cursor->RecordCount(), 399);
  }
}

// Records freed off the chain (as a cursor collecting cached updates
// frees them) are still counted out: the count and the chain disagree,
// and the records are read.
TEST(RecordsInUseTest, AFreeRecordOffTheChainIsFoundByTheRead) {
  TInUseFixture F(true);
  F.Fill(20);
  TDIRIDITableManager& Manager = *F.Cursor->TableManager();
  Manager.WriteLockTable();
  TDIRIDIRecord* Slot = nullptr;
  Manager.GetRecord(nullptr, 6, false, 0, Slot);
  ASSERT_NE(Slot, nullptr);
  Slot->SetStatus(RecordStatusFree);
  Manager.PutRecord(Slot);
  Manager.DecRecordCount();
  Manager.FlushBuffers(false, true, false, false, false);
  Manager.WriteUnlockTable();
  Integer Count = -1;
  const std::vector<Integer> Numbers = F.Listed(Count);
  EXPECT_EQ(Numbers, ReadInUse(F));
  EXPECT_EQ(Numbers.size(), 19u);
  EXPECT_EQ(Count, 19);
}

// Before the first record in physical order, with no record free, the
// cursor reads as it does once the list is made: nothing before it, then
// every record in turn.
TEST(RecordsInUseTest, TheBeginOfAFullTableNeedsNoList) {
  for (const bool InMemory : {true, false}) {
    SCOPED_TRACE(InMemory ? "in memory" : "on disk");
    TInUseFixture F(InMemory);
    F.Fill(30);
    UseIndex(*F.Cursor, PhysicalIndexPos);
    std::vector<Byte> Record(F.Cursor->RecordSize());
    F.Cursor->SetToBegin();
    EXPECT_TRUE(F.Cursor->IsBOF());
    EXPECT_EQ(F.Cursor->GetPriorRecord(Record.data()), DIRIDI_BOF);
    F.Cursor->SetToBegin();
    EXPECT_EQ(F.Cursor->RecordCount(), 30);
    ASSERT_EQ(F.Cursor->GetNextRecord(Record.data()), 0);
    EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record.data()), 1);
    ASSERT_EQ(F.Cursor->GetNextRecord(Record.data()), 0);
    EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record.data()), 2);
    Integer Count = -1;
    EXPECT_EQ(F.Listed(Count), ReadInUse(F));
    EXPECT_EQ(Count, 30);
  }
}

// A first record marked free that the header still counts in use: the
// walk from the start passes over it as the full list's walk does.
TEST(RecordsInUseTest, AFreeFirstRecordCountedInUseIsPassedOver) {
  TInUseFixture F(true);
  F.Fill(20);
  TDIRIDITableManager& Manager = *F.Cursor->TableManager();
  Manager.WriteLockTable();
  TDIRIDIRecord* Slot = nullptr;
  Manager.GetRecord(nullptr, 1, false, 0, Slot);
  ASSERT_NE(Slot, nullptr);
  Slot->SetStatus(RecordStatusFree);
  Manager.PutRecord(Slot);
  Manager.FlushBuffers(false, true, false, false, false);
  Manager.WriteUnlockTable();
  Integer Count = -1;
  const std::vector<Integer> Numbers = F.Listed(Count);
  EXPECT_EQ(Numbers, ReadInUse(F));
  EXPECT_EQ(Numbers.front(), 2);
  std::vector<Byte> Record(F.Cursor->RecordSize());
  F.Cursor->SetToBegin();
  EXPECT_EQ(F.Cursor->GetPriorRecord(Record.data()), DIRIDI_BOF);
}

}  // namespace
}  // namespace diridi
