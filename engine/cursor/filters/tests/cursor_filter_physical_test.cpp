// Filters in physical record order: whatever brings the cursor into
// physical order or changes the table under it (activation there, a switch
// into it with the filter already active, a switch to an index and back,
// another cursor's append, this cursor's own appends, updates and deletes
// with RefreshFilter), the records it visits, in record-number order, are
// exactly the records in use that pass the active filters.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/cursor/editing/tests/editing_test_support.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/data_file.h"

namespace diridi {
namespace {

using testing::BeginEdit;
using testing::CurrentBytes;
using testing::OpenItems;
using testing::TEditingTable;
using testing::TTestDatabase;

constexpr Integer kCodeLimit = 5;  // the filter: Code < 5

// A disk table "Items" of ten rows, Code 0 to 9, and a shared cursor on it.
struct TPhysicalFixture {
  TPhysicalFixture() : Db(false), Items(Db.Database()), Cursor(OpenItems(Db.Database())) {
    for (Integer Code = 0; Code < 10; ++Code) Append(Cursor, Code, false);
  }

  void Append(TDIRIDICursor& Through, Integer Code, bool RefreshFilter) {
    std::vector<Byte> Row = Items.Row(Code, "row");
    Through.AppendRecord(Row.data(), RefreshFilter, true, false, false, false);
  }

  // Changes the Code of the record that holds From, with RefreshFilter.
  void Modify(Integer From, Integer To) {
    const Integer Number = NumberOf(From);
    BeginEdit(Cursor, Number, true);
    std::vector<Byte> Row = Items.Row(To, "row");
    Cursor.ModifyRecord(Row.data(), true, true, false);
  }

  void Delete(Integer Code) {
    Cursor.SetCurrentRecord(NumberOf(Code));
    std::vector<Byte> Copy = CurrentBytes(Cursor);
    Cursor.DeleteRecord(Copy.data(), true);
  }

  Integer NumberOf(Integer Code) {
    for (const Integer Number : Items.Table().RecordNumbers()) {
      if (Items.Code(Items.Table().Read(Number).data()) == Code) return Number;
    }
    ADD_FAILURE() << "no record with Code " << Code;
    return 0;
  }

  void Filter() {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, "Code < 5", nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
  }

  // The records in use that pass the filter, by record number.
  std::vector<Integer> Passing() {
    std::vector<Integer> Numbers;
    for (const Integer Number : Items.Table().RecordNumbers()) {
      if (Items.Code(Items.Table().Read(Number).data()) < kCodeLimit) Numbers.push_back(Number);
    }
    return Numbers;
  }

  std::vector<Integer> VisitedForward() {
    std::vector<Integer> Numbers;
    std::vector<Byte> Buffer(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Buffer.data()) == 0) Numbers.push_back(TDIRIDICursor::GetRecordNo(Buffer.data()));
    return Numbers;
  }

  std::vector<Integer> VisitedBackward() {
    std::vector<Integer> Numbers;
    std::vector<Byte> Buffer(Cursor.RecordSize());
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(Buffer.data()) == 0) {
      Numbers.insert(Numbers.begin(), TDIRIDICursor::GetRecordNo(Buffer.data()));
    }
    return Numbers;
  }

  void ExpectFilteredView() {
    ASSERT_TRUE(Cursor.IsPhysicalNavigation());
    const std::vector<Integer> Expected = Passing();
    EXPECT_EQ(VisitedForward(), Expected);
    EXPECT_EQ(VisitedBackward(), Expected);
    EXPECT_EQ(Cursor.RecordCount(), static_cast<Integer>(Expected.size()));
  }

  TTestDatabase Db;
  TEditingTable Items;
  TDIRIDICursor& Cursor;
};

class CursorFilterPhysicalViewTest : public ::testing::Test, public TPhysicalFixture {};

TEST(CursorFilterPhysicalTest, EveryWayIntoPhysicalOrderKeepsTheFilter) {
  struct TCase {
    const char* Name;
    std::function<void(TPhysicalFixture&)> Steps;
  };
  const std::vector<TCase> Cases = {
      {"activated in physical order",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
       }},
      {"switched into with the filter active",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(1);
         T.Filter();
         T.Cursor.SetIndexPos(PhysicalIndexPos);
       }},
      {"switched to an index and back",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
         T.Cursor.SetIndexPos(2);
         T.Cursor.SetIndexPos(PhysicalIndexPos);
       }},
      {"another cursor appends",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
         TDIRIDICursor& Other = OpenItems(T.Db.Database());
         T.Append(Other, 50, false);
         T.Append(Other, -1, false);
       }},
      {"own appends with RefreshFilter",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
         T.Append(T.Cursor, 100, true);
         T.Append(T.Cursor, -2, true);
       }},
      {"own updates with RefreshFilter",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
         T.Modify(1, 200);
         T.Modify(8, -3);
       }},
      {"own deletes with RefreshFilter",
       [](TPhysicalFixture& T) {
         T.Cursor.SetIndexPos(PhysicalIndexPos);
         T.Filter();
         T.Delete(2);
         T.Delete(9);
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPhysicalFixture T;
    Case.Steps(T);
    T.ExpectFilteredView();
  }
}

// Leaving the filters: the view is every record in use again, deleted
// slots excluded.
TEST_F(CursorFilterPhysicalViewTest, DeactivatingShowsEveryRecordInUse) {
  Cursor.SetIndexPos(PhysicalIndexPos);
  Delete(3);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Code < 5", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  EXPECT_EQ(Cursor.RecordCount(), 4);
  Cursor.DeactivateFilter(Handle);
  EXPECT_EQ(VisitedForward(), Items.Table().RecordNumbers());
  EXPECT_EQ(Cursor.RecordCount(), 9);
  Cursor.ActivateFilter(Handle);
  EXPECT_EQ(Cursor.RecordCount(), 4);
  Cursor.DropFilter(Handle, false);
  EXPECT_EQ(VisitedForward(), Items.Table().RecordNumbers());
  EXPECT_EQ(Cursor.RecordCount(), 9);
}


// Dropping the last filter reads no record: the records in use are listed
// when the view is next read, and then as the table is at that moment,
// whatever changed it in between (another cursor, this cursor's own
// writes), or not at all when a filter of an index comes first.
TEST_F(CursorFilterPhysicalViewTest, TheRecordsInUseAreListedWhenNextRead) {
  Cursor.SetIndexPos(PhysicalIndexPos);
  TDIRIDIDataFile& Data = Cursor.TableManager()->DataFile();
  const auto Reads = [&] { return Data.CacheHits() + Data.CacheMisses(); };
  const auto DropAll = [&] {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, "Code < 5", nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    EXPECT_EQ(Cursor.RecordCount(), static_cast<Integer>(Passing().size()));
    const Integer Before = Reads();
    Cursor.DropFilter(Handle, false);
    EXPECT_EQ(Reads(), Before);
  };

  DropAll();
  TDIRIDICursor& Other = OpenItems(Db.Database());
  Append(Other, 60, false);
  Append(Cursor, 61, true);
  Delete(4);
  EXPECT_EQ(Cursor.RecordCount(), 11);
  EXPECT_EQ(VisitedForward(), Items.Table().RecordNumbers());
  EXPECT_EQ(VisitedBackward(), Items.Table().RecordNumbers());

  // A filter served by the Code index placed at once: nothing is listed.
  DropAll();
  const Integer Before = Reads();
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Code = 60", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  EXPECT_EQ(Cursor.RecordCount(), 1);
  EXPECT_LE(Reads() - Before, 2);
  EXPECT_EQ(VisitedForward(), std::vector<Integer>{NumberOf(60)});
}

}  // namespace
}  // namespace diridi
