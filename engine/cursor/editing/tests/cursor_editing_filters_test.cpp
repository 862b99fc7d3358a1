// Changes made with RefreshFilter through a cursor whose filter is active:
// after every append, update and delete the filter bitmap, the filtered
// count, the sorted keys of the filtered records and the records that
// navigation visits equal an evaluation of every record; in physical
// order the bitmap holds every record in use, or with the filter active
// the records in use that pass it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::BeginEdit;
using testing::CurrentBytes;
using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

constexpr Integer kCodeLimit = 30;  // the filter: Code < 30

std::vector<Integer> Members(const TDIRIDISparseBitmap& Bitmap) {
  std::vector<Integer> Result;
  for (Integer Number = 1; Number <= Bitmap.BitCount(); ++Number) {
    if (Bitmap.BitSet(Number)) Result.push_back(Number);
  }
  return Result;
}

class CursorEditingFiltersTest : public ::testing::Test {
 protected:
  CursorEditingFiltersTest() : Db(false), Items(Db.Database()), Cursor(OpenItems(Db.Database())) {
    GetEngineManager().SetFilterIndexThreshhold(100);
    const char* const Names[] = {"Smith", "adams", "Jones", "baker", "Lee"};
    for (Integer Code = 0; Code < 60; ++Code) {
      std::vector<Byte> Row = Items.Row(Code, Names[Random() % 5]);
      Cursor.AppendRecord(Row.data(), false, true, false, false, false);
      Used.insert(Code);
    }
  }

  // The records in use whose Code passes the filter, or all of them.
  std::vector<Integer> Evaluated(bool All) {
    std::vector<Integer> Passing;
    for (const Integer Number : Items.Table().RecordNumbers()) {
      const std::vector<Byte> Record = Items.Table().Read(Number);
      if (All || Items.Code(Record.data()) < kCodeLimit) Passing.push_back(Number);
    }
    return Passing;
  }

  std::vector<Integer> Visited() {
    std::vector<Integer> Numbers;
    std::vector<Byte> Buffer(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Buffer.data()) == 0) Numbers.push_back(Cursor.PhysicalRecordNumber());
    std::sort(Numbers.begin(), Numbers.end());
    return Numbers;
  }

  Integer UnusedCode() {
    for (;;) {
      const auto Code = static_cast<Integer>(Random() % 200);
      if (Used.insert(Code).second) return Code;
    }
  }

  // One random append, update or delete with RefreshFilter.
  void RandomChange() {
    const std::vector<Integer> Numbers = Items.Table().RecordNumbers();
    const unsigned Kind = Numbers.size() < 10 ? 0 : Random() % 3;
    const Integer Number = Numbers.empty() ? 0 : Numbers[Random() % Numbers.size()];
    if (Kind == 0) {
      std::vector<Byte> Row = Items.Row(UnusedCode(), "new");
      Cursor.AppendRecord(Row.data(), true, true, false, false, false);
    } else if (Kind == 1) {
      BeginEdit(Cursor, Number, true);
      Used.erase(Items.Code(Cursor.CurrentRecord()->Buffer()));
      std::vector<Byte> Row = Items.Row(UnusedCode(), Random() % 2 ? "changed" : "Abel");
      Cursor.ModifyRecord(Row.data(), true, true, false);
    } else {
      Cursor.SetCurrentRecord(Number);
      Used.erase(Items.Code(Cursor.CurrentRecord()->Buffer()));
      std::vector<Byte> Copy = CurrentBytes(Cursor);
      Cursor.DeleteRecord(Copy.data(), true);
    }
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor& Cursor;
  std::mt19937 Random{5};
  std::set<Integer> Used;
};

TEST_F(CursorEditingFiltersTest, TheFilterFollowsEachWrittenRecord) {
  Cursor.SetIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Code < 30", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  ASSERT_TRUE(Cursor.FilterSet().FilterKeys().Built());
  for (int Step = 0; Step < 120; ++Step) {
    SCOPED_TRACE(Step);
    RandomChange();
    const std::vector<Integer> Expected = Evaluated(false);
    ASSERT_EQ(Members(*Cursor.FilterBitmap()), Expected);
    ASSERT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Expected.size()));
    ASSERT_EQ(Cursor.RecordCount(), static_cast<Integer>(Expected.size()));
    const TDIRIDIFilterKeyList& Keys = Cursor.FilterSet().FilterKeys();
    std::vector<Integer> Listed;
    for (const TDIRIDIFilterKey& Entry : Keys.Keys()) Listed.push_back(Entry.RecordNumber);
    std::sort(Listed.begin(), Listed.end());
    ASSERT_EQ(Listed, Expected);
    if (Step % 10 == 0) ASSERT_EQ(Visited(), Expected);
  }
}

TEST_F(CursorEditingFiltersTest, RefreshingAfterOneWriteTakesInThatRecord) {
  Cursor.SetIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Code < 30", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  const std::vector<Integer> Before = Evaluated(false);
  ASSERT_GE(Before.size(), 2u);

  // Written without RefreshFilter: the view keeps its old verdict until
  // the one record is refreshed.
  BeginEdit(Cursor, Before[0], true);
  const std::vector<Byte> Old = CurrentBytes(Cursor);
  std::vector<Byte> Row = Items.Row(150, "moved");
  Cursor.ModifyRecord(Row.data(), true, false, false);
  ASSERT_EQ(Members(*Cursor.FilterBitmap()), Before);
  Cursor.RefreshRangeAndFilterUpdate(Before[0], CurrentBytes(Cursor).data(), Old.data());
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), Evaluated(false));
  EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Before.size()) - 1);

  Cursor.SetCurrentRecord(Before[1]);
  std::vector<Byte> Deleted = CurrentBytes(Cursor);
  Cursor.DeleteRecord(Deleted.data(), false);
  Cursor.RefreshRangeAndFilterDelete(Before[1], Deleted.data());
  EXPECT_EQ(Members(*Cursor.FilterBitmap()), Evaluated(false));
  EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Before.size()) - 2);
  Cursor.RepositionCurrentRecord();
  EXPECT_EQ(Visited(), Evaluated(false));
}

TEST_F(CursorEditingFiltersTest, PhysicalOrderFollowsEachWrittenRecord) {
  Cursor.SetIndexPos(PhysicalIndexPos);
  for (int Step = 0; Step < 60; ++Step) {
    SCOPED_TRACE(Step);
    RandomChange();
    const std::vector<Integer> Expected = Evaluated(true);
    ASSERT_EQ(Members(*Cursor.FilterBitmap()), Expected);
    ASSERT_EQ(Cursor.RecordCount(), static_cast<Integer>(Expected.size()));
    if (Step % 10 == 0) ASSERT_EQ(Visited(), Expected);
  }
}

TEST_F(CursorEditingFiltersTest, FilteredPhysicalOrderFollowsEachWrittenRecord) {
  Cursor.SetIndexPos(PhysicalIndexPos);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Code < 30", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  for (int Step = 0; Step < 60; ++Step) {
    SCOPED_TRACE(Step);
    RandomChange();
    const std::vector<Integer> Expected = Evaluated(false);
    ASSERT_EQ(Members(*Cursor.FilterBitmap()), Expected);
    ASSERT_EQ(Cursor.RecordCount(), static_cast<Integer>(Expected.size()));
    if (Step % 10 == 0) {
      ASSERT_EQ(Visited(), Expected);
    }
  }
}


// The filter set's bitmap and the cursor's own agree with an evaluation of
// every record through each change of the filters and of the records, in
// index order and in physical order: a filter added, a second one, records
// written, the first dropped, more records written, the last dropped.
TEST_F(CursorEditingFiltersTest, TheSetAndTheCursorAgreeThroughEveryChange) {
  const auto Passing = [&](Integer Above, Integer Below) {
    std::vector<Integer> Result;
    for (const Integer Number : Items.Table().RecordNumbers()) {
      const Integer Code = Items.Code(Items.Table().Read(Number).data());
      if (Code > Above && Code < Below) Result.push_back(Number);
    }
    return Result;
  };
  const auto Check = [&](const std::vector<Integer>& Expected) {
    ASSERT_EQ(Members(*Cursor.FilterBitmap()), Expected);
    ASSERT_EQ(Members(Cursor.FilterSet().FilterBitmap()), Expected);
    ASSERT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Expected.size()));
  };
  for (const Byte Order : {Byte{2}, PhysicalIndexPos}) {
    SCOPED_TRACE(static_cast<int>(Order));
    Cursor.SetIndexPos(Order);
    Integer Low = 0;
    Integer High = 0;
    Cursor.AddFilter(nullptr, "Code < 30", nullptr, false, nullptr, false, false, false, false, Low);
    Cursor.ActivateFilter(Low);
    Check(Passing(-1, 30));
    Cursor.AddFilter(nullptr, "Code > 10", nullptr, false, nullptr, false, false, false, false, High);
    Cursor.ActivateFilter(High);
    Check(Passing(10, 30));
    for (int Step = 0; Step < 15; ++Step) {
      SCOPED_TRACE(Step);
      RandomChange();
      Check(Passing(10, 30));
    }
    Cursor.DropFilter(Low, false);
    Check(Passing(10, 1000));
    for (int Step = 0; Step < 15; ++Step) {
      SCOPED_TRACE(Step);
      RandomChange();
      Check(Passing(10, 1000));
    }
    Cursor.DropFilter(High, false);
    if (Order != PhysicalIndexPos) {
      EXPECT_FALSE(Cursor.FiltersInEffect());
      continue;
    }
    // Every record in use is shown; the set stands for every record number
    // and makes that bitmap only when asked for it.
    EXPECT_TRUE(Cursor.FiltersInEffect());
    EXPECT_TRUE(Cursor.FilterSet().AllRecordsPass());
    EXPECT_EQ(Members(*Cursor.FilterBitmap()), Passing(-1, 1000));
    EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Passing(-1, 1000).size()));
    for (int Step = 0; Step < 10; ++Step) {
      SCOPED_TRACE(Step);
      RandomChange();
      ASSERT_EQ(Members(*Cursor.FilterBitmap()), Passing(-1, 1000));
      ASSERT_EQ(Visited(), Passing(-1, 1000));
    }
    std::vector<Integer> Numbers(static_cast<std::size_t>(Cursor.PhysicalRecordsUsed()));
    for (std::size_t I = 0; I < Numbers.size(); ++I) Numbers[I] = static_cast<Integer>(I) + 1;
    EXPECT_EQ(Members(Cursor.FilterSet().FilterBitmap()), Numbers);
    EXPECT_FALSE(Cursor.FilterSet().AllRecordsPass());
  }
}

}  // namespace
}  // namespace diridi
