// A walk in physical order through a table in memory reads its records from
// runs copied straight from the data file instead of one by one through the
// cache: the records, their bytes and their order are those the cache
// gives, and a change made during the walk, by this session or another, is
// seen as a walk through the cache sees it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

// Several runs' worth of records.
constexpr Integer kRecords = 2000;

struct TRunWalk {
  TRunWalk() : Db(true), Items(Db.Database()) {
    for (Integer Code = 1; Code <= kRecords; ++Code) {
      std::vector<Byte> Row = Items.Row(Code, "r" + std::to_string(Code));
      Items.Table().Insert(Row);
    }
    Cursor = &OpenItems(Db.Database());
    Other = &Db.OpenSecondSession();
    OtherItems = std::make_unique<TEditingTable>(*Other, false);
    // The walk starts with nothing of the table cached, as after a load
    // larger than the cache.
    TDIRIDIDataFile& File = Cursor->TableManager()->DataFile();
    File.FlushBuffers();
    File.FreeBuffers();
    UseIndex(*Cursor, PhysicalIndexPos);
    Record.resize(Cursor->RecordSize());
  }
  ~TRunWalk() { delete Cursor; }

  // The next Count records of the walk (fewer at its end).
  std::vector<std::vector<Byte>> Walk(Integer Count) {
    std::vector<std::vector<Byte>> Read;
    while (static_cast<Integer>(Read.size()) < Count && Cursor->GetNextRecord(Record.data()) == 0) {
      Read.push_back(Record);
    }
    return Read;
  }

  std::vector<Integer> Codes(const std::vector<std::vector<Byte>>& Records) {
    std::vector<Integer> Result;
    for (const std::vector<Byte>& R : Records) Result.push_back(Items.Code(R.data()));
    return Result;
  }

  // The data file cache's look-ups so far.
  LargeInt Lookups() {
    const TDIRIDIDataFile& File = Cursor->TableManager()->DataFile();
    return LargeInt{File.CacheHits()} + File.CacheMisses();
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor* Cursor = nullptr;
  TDIRIDIDatabaseManager* Other = nullptr;
  std::unique_ptr<TEditingTable> OtherItems;
  std::vector<Byte> Record;
};

std::vector<Integer> OneTo(Integer Last) {
  std::vector<Integer> Result;
  for (Integer Code = 1; Code <= Last; ++Code) Result.push_back(Code);
  return Result;
}

TEST(CursorRecordRunTest, AWholeWalkReadsRunsAndGivesWhatTheTableHolds) {
  TRunWalk W;
  const LargeInt Before = W.Lookups();
  const std::vector<std::vector<Byte>> Read = W.Walk(kRecords + 1);
  // Past its first steps the walk does not look records up one by one.
  EXPECT_LT(W.Lookups() - Before, kRecords / 10);
  ASSERT_EQ(W.Codes(Read), OneTo(kRecords));
  for (Integer N = 1; N <= kRecords; ++N) {
    const std::vector<Byte> Stored = W.Items.Table().Read(N);
    const std::vector<Byte>& Got = Read[static_cast<std::size_t>(N - 1)];
    ASSERT_EQ(std::vector<Byte>(Got.begin(), Got.begin() + static_cast<std::ptrdiff_t>(Stored.size())), Stored)
        << "record " << N;
  }
  // Read again from the start, the same.
  W.Cursor->SetToBegin();
  EXPECT_EQ(W.Codes(W.Walk(kRecords + 1)), OneTo(kRecords));
}

struct TChangeCase {
  const char* Name;
  // Changes records 1100 (in the run being read) and 1900 (in a later one).
  std::function<void(TRunWalk&, Integer)> Change;
  bool Deletes;
};

TEST(CursorRecordRunTest, AChangeDuringTheWalkIsSeenAsThroughTheCache) {
  const std::vector<TChangeCase> Cases = {
      {"this session updates",
       [](TRunWalk& W, Integer N) {
         std::vector<Byte> Row = W.Items.Row(100000 + N, "changed");
         W.Items.Table().Update(N, Row);
       },
       false},
      {"this session deletes", [](TRunWalk& W, Integer N) { W.Items.Table().Delete(N); }, true},
      {"another session updates",
       [](TRunWalk& W, Integer N) {
         std::vector<Byte> Row = W.OtherItems->Row(100000 + N, "changed");
         W.OtherItems->Table().Update(N, Row);
       },
       false},
      {"another session deletes", [](TRunWalk& W, Integer N) { W.OtherItems->Table().Delete(N); }, true},
  };
  for (const TChangeCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TRunWalk W;
    std::vector<Integer> Codes = W.Codes(W.Walk(1000));
    ASSERT_EQ(Codes, OneTo(1000));
    for (const Integer N : {1100, 1900}) Case.Change(W, N);
    const std::vector<Integer> Rest = W.Codes(W.Walk(kRecords + 1));
    Codes.insert(Codes.end(), Rest.begin(), Rest.end());
    std::vector<Integer> Expected;
    for (Integer Code = 1; Code <= kRecords; ++Code) {
      const bool Changed = Code == 1100 || Code == 1900;
      if (Changed && Case.Deletes) continue;
      Expected.push_back(Changed ? 100000 + Code : Code);
    }
    EXPECT_EQ(Codes, Expected);
  }
}

TEST(CursorRecordRunTest, AWalkInsideThisSessionsTransactionSeesItsChanges) {
  TRunWalk W;
  ASSERT_EQ(W.Codes(W.Walk(700)), OneTo(700));
  W.Db.Database().StartTransaction(false, {});
  std::vector<Byte> Row = W.Items.Row(5555, "in transaction");
  W.Items.Table().Update(800, Row);
  W.Items.Table().Delete(1500);
  std::vector<Integer> Expected;
  for (Integer Code = 701; Code <= kRecords; ++Code) {
    if (Code != 1500) Expected.push_back(Code == 800 ? 5555 : Code);
  }
  EXPECT_EQ(W.Codes(W.Walk(kRecords + 1)), Expected);
  W.Db.Database().RollbackTransaction(false);
}

}  // namespace
}  // namespace diridi
