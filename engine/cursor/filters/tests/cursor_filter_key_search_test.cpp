// A filter "column = parameter" reset with each new value, where the
// column is the whole key of a unique index: its record is found by one
// search of that index. Whatever the cursor then shows (count, bitmap, key
// list, moves both ways, bookmarks, filters added later, Refresh) must be
// what a filter built anew for the same value shows, whether the table
// changed in between or not, and conditions the search cannot serve (a
// non-unique index, a partial key, a NULL, a value of another type) still
// find their records.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

// "items": ID (unique index, the whole key), Code (non-unique index), A and
// B (one unique index over both), Amount; record numbers differ from IDs.
class CursorFilterKeySearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTestIndex ById{"ById", {"ID"}, true};
    TTestIndex ByCode{"ByCode", {"Code"}};
    TTestIndex ByPair{"ByPair", {"A", "B"}, true};
    Table = std::make_unique<TTestTable>(
        Db.Database(), "items",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Code", DIRIDI_INTEGER),
                                            TestField("A", DIRIDI_INTEGER), TestField("B", DIRIDI_INTEGER),
                                            TestField("Amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{ById, ByCode, ByPair});
    for (Integer I = 1; I <= 700; ++I) {
      // IDs descend as records are added, so that key and record orders
      // differ.
      Table->InsertRow({{"ID", TTestValue(LargeInt{3 * (701 - I)})},
                        {"Code", TTestValue(LargeInt{I % 7})},
                        {"A", TTestValue(LargeInt{I % 10})},
                        {"B", TTestValue(LargeInt{I})},
                        {"Amount", TTestValue(I / 4.0)}});
    }
    for (Integer Number = 5; Number <= 700; Number += 31) Table->Delete(Number);
  }

  // A cursor with the filter Text added and active, in index Order.
  TDIRIDICursor& Filtered(const char* Text, Byte Order, Integer& Handle) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
    Cursor.OpenCursor(false, false);
    Cursor.SetIndexPos(Order);
    Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    return Cursor;
  }

  // The filter's constant takes Value (of Type) as a prepared statement's
  // parameter gives it; the filter is reset with it.
  void Reset(TDIRIDICursor& Cursor, Integer Handle, Byte Type, const void* Value) {
    Parameter = std::make_unique<TDIRIDIExprToken>();
    Parameter->TokenType = etCONST;
    Parameter->DataType = Type;
    if (Value == nullptr) {
      Parameter->DataType = DIRIDI_INTEGER;
      Parameter->SetDataSize(4);
      Parameter->IsNull = true;
    } else if (Type == DIRIDI_FLOAT) {
      Parameter->SetDataSize(8);
      PutDoubleLE(Parameter->Value(), *static_cast<const double*>(Value));
    } else {
      Parameter->SetDataSize(4);
      PutInt32LE(Parameter->Value(), *static_cast<const Integer*>(Value));
    }
    TDIRIDIExprToken* Tree = Cursor.FindFilter(Handle)->FilterTokens();
    ASSERT_NE(Tree, nullptr);
    ASSERT_EQ(Tree->RightExpToken->TokenType, etCONST);
    Tree->RightExpToken->ParamExpToken = Parameter.get();
    Cursor.ResetFilter(Handle, nullptr, nullptr, nullptr, 0);
  }

  // Everything a caller can see of the filtered view.
  struct TView {
    Integer Count = 0;
    Integer Filtered = 0;
    std::vector<Integer> Bitmap;
    Integer KeyIndex = -1;
    std::vector<Integer> KeyRecords;
    std::vector<Integer> Forward;
    // The logical number of each record of Forward.
    std::vector<Integer> Numbers;
    std::vector<Integer> Backward;
    std::vector<Integer> Marked;
    bool operator==(const TView&) const = default;
    friend void PrintTo(const TView& View, std::ostream* Out) {
      const auto List = [Out](const char* Name, const std::vector<Integer>& Values) {
        *Out << " " << Name << " {";
        for (const Integer Value : Values) *Out << " " << Value;
        *Out << " }";
      };
      *Out << "count " << View.Count << " filtered " << View.Filtered << " key index " << View.KeyIndex;
      List("bitmap", View.Bitmap);
      List("keys", View.KeyRecords);
      List("forward", View.Forward);
      List("numbers", View.Numbers);
      List("backward", View.Backward);
      List("marked", View.Marked);
    }
  };

  static TView ViewOf(TDIRIDICursor& Cursor) {
    TView View;
    View.Count = Cursor.RecordCount();
    View.Filtered = Cursor.FilteredRecordCount();
    View.Bitmap = Members(*Cursor.FilterBitmap());
    View.KeyIndex = Cursor.FilterKeys().IndexPos();
    for (const TDIRIDIFilterKey& Key : Cursor.FilterKeys().Keys()) View.KeyRecords.push_back(Key.RecordNumber);
    std::vector<Byte> Record(Cursor.RecordSize());
    std::vector<std::vector<Byte>> Marks;
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      View.Forward.push_back(TDIRIDICursor::GetRecordNo(Record.data()));
      View.Numbers.push_back(Cursor.RecordNumber());
      Marks.emplace_back(std::max<std::size_t>(Cursor.BookmarkSize(), BookmarkBufferSize));
      Cursor.GetBookmark(Marks.back().data());
    }
    Cursor.SetToEnd();
    while (Cursor.GetPriorRecord(Record.data()) == 0) {
      View.Backward.push_back(TDIRIDICursor::GetRecordNo(Record.data()));
    }
    for (const std::vector<Byte>& Mark : Marks) {
      if (Cursor.SetToBookmark(Mark.data(), false, true) && Cursor.GetCurrentRecord(Record.data(), false) == 0) {
        View.Marked.push_back(TDIRIDICursor::GetRecordNo(Record.data()));
      }
    }
    return View;
  }

  // What the same filter shows when its bitmap is built by a walk of the
  // index: reset with the same value, then switched off and on again.
  TView Rebuilt(const char* Text, Byte Order, Byte Type, const void* Value, const char* Later = nullptr) {
    Integer Handle = 0;
    TDIRIDICursor& Cursor = Filtered(Text, Order, Handle);
    Reset(Cursor, Handle, Type, Value);
    Cursor.DeactivateFilter(Handle);
    Cursor.ActivateFilter(Handle);
    Integer Added = 0;
    if (Later != nullptr) {
      Cursor.AddFilter(nullptr, Later, nullptr, false, nullptr, true, false, false, false, Added);
      Cursor.ActivateFilter(Added);
    }
    TView View = ViewOf(Cursor);
    if (Later != nullptr) Cursor.DropFilter(Added, false);
    Cursor.DropFilter(Handle, false);
    return View;
  }

  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
  std::unique_ptr<TDIRIDIExprToken> Parameter;
};

TEST_F(CursorFilterKeySearchTest, AResetFilterShowsWhatAFilterBuiltAnewShows) {
  struct TCase {
    const char* Filter;  // with the constant 0 the parameter replaces
    const char* Column;
    Byte Type;
    double Value;  // NaN: a NULL parameter
  };
  const double Null = std::numeric_limits<double>::quiet_NaN();
  const TCase Cases[] = {
      {"ID = 0", "ID", DIRIDI_INTEGER, 30},      // a record
      {"ID = 0", "ID", DIRIDI_INTEGER, 31},      // no record
      {"ID = 0", "ID", DIRIDI_INTEGER, 3 * 696},  // a deleted record's key (record 5)
      {"ID = 0", "ID", DIRIDI_INTEGER, 2100},    // the highest key
      {"ID = 0", "ID", DIRIDI_INTEGER, 3},       // the lowest key
      {"ID = 0", "ID", DIRIDI_INTEGER, -5},
      {"ID = 0", "ID", DIRIDI_FLOAT, 60.0},      // another type, converted
      {"ID = 0", "ID", DIRIDI_FLOAT, 60.5},      // ... that no key holds
      {"ID = 0", "ID", DIRIDI_INTEGER, Null},
      {"Code = 0", "Code", DIRIDI_INTEGER, 3},   // a non-unique index
      {"A = 0", "A", DIRIDI_INTEGER, 4},         // a partial key
  };
  // In the unique index's order, another index's, and physical order.
  for (const Byte Order : {Byte{1}, Byte{2}, PhysicalIndexPos}) {
    for (const TCase& C : Cases) {
      const bool IsNull = C.Value != C.Value;
      const std::string Shown = IsNull ? std::string("NULL")
                                       : (C.Type == DIRIDI_FLOAT ? std::to_string(C.Value)
                                                                 : std::to_string(static_cast<Integer>(C.Value)));
      SCOPED_TRACE(std::string(C.Column) + " = " + Shown + " in order " + std::to_string(Order));
      Integer Handle = 0;
      TDIRIDICursor& Cursor = Filtered(C.Filter, Order, Handle);
      const Integer Whole = static_cast<Integer>(C.Value);
      const double Float = C.Value;
      const void* Value = &Whole;
      if (IsNull) {
        Value = nullptr;
      } else if (C.Type == DIRIDI_FLOAT) {
        Value = &Float;
      }
      Reset(Cursor, Handle, C.Type, Value);
      const TView View = ViewOf(Cursor);
      const TView Expected = Rebuilt(C.Filter, Order, C.Type, Value);
      EXPECT_EQ(View, Expected);
      // A filter added later narrows what the reset left.
      Integer Later = 0;
      Cursor.AddFilter(nullptr, "Amount > 10", nullptr, false, nullptr, true, false, false, false, Later);
      Cursor.ActivateFilter(Later);
      EXPECT_EQ(ViewOf(Cursor), Rebuilt(C.Filter, Order, C.Type, Value, "Amount > 10"));
      Cursor.DropFilter(Later, false);
      EXPECT_EQ(ViewOf(Cursor), Expected);
      Cursor.DropFilter(Handle, false);
    }
  }
}

// A reset with another filter beside it, or with the value it had, or
// read while the cursor still stands on the record of the last value: the
// view is the one a filter built anew shows.
TEST_F(CursorFilterKeySearchTest, AResetBesideAnotherFilterOrWithTheSameValueShowsTheRebuiltView) {
  for (const Byte Order : {Byte{1}, Byte{2}}) {
    SCOPED_TRACE(Order);
    for (const Integer Id : {30, 31, 2100, 3}) {
      SCOPED_TRACE(Id);
      Integer Handle = 0;
      TDIRIDICursor& Cursor = Filtered("ID = 0", Order, Handle);
      // A filter of its own bitmap, which the reset leaves as it is, and
      // one built on the bitmaps before it, which the reset rebuilds: both
      // narrow the value reset, and again after a second reset.
      for (const bool UseExisting : {false, true}) {
        SCOPED_TRACE(UseExisting);
        Integer Later = 0;
        Cursor.AddFilter(nullptr, "Amount > 10", nullptr, false, nullptr, UseExisting, false, false, false, Later);
        Cursor.ActivateFilter(Later);
        for (const Integer Value : {Id, Id + 3}) {
          Reset(Cursor, Handle, DIRIDI_INTEGER, &Value);
          EXPECT_EQ(ViewOf(Cursor), Rebuilt("ID = 0", Order, DIRIDI_INTEGER, &Value, "Amount > 10")) << Value;
        }
        Cursor.DropFilter(Later, false);
      }
      const TView Expected = Rebuilt("ID = 0", Order, DIRIDI_INTEGER, &Id);
      Reset(Cursor, Handle, DIRIDI_INTEGER, &Id);
      EXPECT_EQ(ViewOf(Cursor), Expected);
      // Again, the cursor on the record found: it is read from where it stands.
      Reset(Cursor, Handle, DIRIDI_INTEGER, &Id);
      std::vector<Byte> Record(Cursor.RecordSize());
      Cursor.SetToBegin();
      if (Expected.Forward.empty()) {
        EXPECT_NE(Cursor.GetNextRecord(Record.data()), 0);
      } else {
        ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
        EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record.data()), Expected.Forward.front());
        Reset(Cursor, Handle, DIRIDI_INTEGER, &Id);
        EXPECT_EQ(ViewOf(Cursor), Expected);
      }
      Cursor.DropFilter(Handle, false);
    }
  }
}

// A table of two records, where the one found is too large a share of
// them for a key list: the reset shows what a filter built anew shows.
TEST_F(CursorFilterKeySearchTest, AResetOnAFewRecordsShowsTheRebuiltView) {
  TTestTable Few(Db.Database(), "few",
                 std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Code", DIRIDI_INTEGER)},
                 std::vector<TTestIndex>{TTestIndex{"ById", {"ID"}, true}, TTestIndex{"ByCode", {"Code"}}});
  Few.InsertRow({{"ID", TTestValue(LargeInt{20})}, {"Code", TTestValue(LargeInt{2})}});
  Few.InsertRow({{"ID", TTestValue(LargeInt{10})}, {"Code", TTestValue(LargeInt{1})}});
  const auto ViewAfterReset = [&](Byte Order, Integer Id, bool Rebuild) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "few");
    Cursor.OpenCursor(false, false);
    Cursor.SetIndexPos(Order);
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, "ID = 0", nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    Reset(Cursor, Handle, DIRIDI_INTEGER, &Id);
    if (Rebuild) {
      Cursor.DeactivateFilter(Handle);
      Cursor.ActivateFilter(Handle);
    }
    TView View = ViewOf(Cursor);
    Cursor.DropFilter(Handle, false);
    return View;
  };
  for (const Byte Order : {Byte{1}, Byte{2}}) {
    for (const Integer Id : {10, 20, 15}) {
      SCOPED_TRACE(std::to_string(Order) + " " + std::to_string(Id));
      const TView View = ViewAfterReset(Order, Id, false);
      EXPECT_EQ(View, ViewAfterReset(Order, Id, true));
      EXPECT_EQ(View.Count, Id == 15 ? 0 : 1);
    }
  }
}

// Between resets another cursor deletes the record found, adds the key
// sought, and moves a key onto it; each reset, and a Refresh after a change
// made once the reset was done, shows the table as it is.
TEST_F(CursorFilterKeySearchTest, EachResetFindsTheTableAsItIsNow) {
  for (const Byte Order : {Byte{1}, PhysicalIndexPos}) {
    SCOPED_TRACE(Order);
    Integer Handle = 0;
    TDIRIDICursor& Cursor = Filtered("ID = 0", Order, Handle);
    TDIRIDICursor& Other = NewCursor(Db.Database(), "items");
    Other.OpenCursor(false, false);
    Other.SetIndexPos(1);
    std::vector<Byte> Record(Other.RecordSize());
    const auto Seek = [&](Integer Id) {
      Other.InitRecord(Record.data());
      Other.PutField(1, Record.data(), &Id, false, false);
      return Other.Find(false, Record.data(), 1, false, 0, Record.data());
    };
    const auto Check = [&](Integer Id) {
      SCOPED_TRACE(Id);
      Reset(Cursor, Handle, DIRIDI_INTEGER, &Id);
      EXPECT_EQ(ViewOf(Cursor), Rebuilt("ID = 0", Order, DIRIDI_INTEGER, &Id));
      return Cursor.RecordCount();
    };
    const Integer Base = Order == PhysicalIndexPos ? 7000 : 8000;
    const Integer Found = Order == PhysicalIndexPos ? 303 : 300;
    EXPECT_EQ(Check(Found), 1);
    ASSERT_TRUE(Seek(Found));
    Other.DeleteRecord(Record.data(), true);
    EXPECT_EQ(Check(Found), 0);
    // The key sought added.
    Other.InitRecord(Record.data());
    Integer Value = Base + 1;
    Other.PutField(1, Record.data(), &Value, false, false);
    Other.AppendRecord(Record.data(), true, false, false, false, false);
    EXPECT_EQ(Check(Base + 1), 1);
    // A key moved onto the one sought, and off the one found last.
    ASSERT_TRUE(Seek(Base + 1));
    ASSERT_EQ(Other.GetCurrentRecord(Record.data(), true), 0);
    Value = Base + 2;
    Other.PutField(1, Record.data(), &Value, false, false);
    Other.ModifyRecord(Record.data(), true, true, false);
    EXPECT_EQ(Check(Base + 1), 0);
    EXPECT_EQ(Check(Base + 2), 1);
    // A change after the reset: Refresh shows it.
    ASSERT_TRUE(Seek(Base + 2));
    Other.DeleteRecord(Record.data(), true);
    Cursor.Refresh();
    const Integer Gone = Base + 2;
    EXPECT_EQ(ViewOf(Cursor), Rebuilt("ID = 0", Order, DIRIDI_INTEGER, &Gone));
    EXPECT_EQ(Cursor.RecordCount(), 0);
    Cursor.DropFilter(Handle, false);
  }
}

}  // namespace
}  // namespace diridi
