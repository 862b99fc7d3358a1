// A table emptied and given one record by an append (a one-row canned
// result) is placed before that record without reading it again: the
// reads that follow show what SetToBegin's show, and any other table is
// left for SetToBegin.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::TTestDatabase;
using testing::UseIndex;
using Bytes = std::vector<Byte>;

class ResultPlacementTest : public ::testing::Test {
 protected:
  // Rows holds one record and is left closed, for cursors of the test's
  // own to open exclusively; Table, of the same layout, makes and reads
  // their records.
  ResultPlacementTest() {
    MakeNavigationTable(Db.Database(), "Rows")
        ->InsertRow({{"Code", LargeInt{7}}, {"Name", AnsiString("old")}, {"Qty", LargeInt{0}}});
    Table = MakeNavigationTable(Db.Database(), "Layout");
  }

  TDIRIDICursor& Open(bool Exclusive, Byte IndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Rows", Exclusive);
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, IndexPos);
    FOpen.emplace_back(&Cursor);
    return Cursor;
  }

  // The table emptied and given the records of Codes, as a canned
  // result's refill does.
  void Refill(TDIRIDICursor& Cursor, const std::vector<Integer>& Codes) {
    Cursor.EmptyTableUnplaced();
    for (const Integer Code : Codes) {
      Bytes Record = Table->NewRecord();
      Table->Set(Record, "Code", LargeInt{Code});
      Table->Set(Record, "Name", AnsiString("c") + std::to_string(Code));
      Cursor.AppendRecord(Record.data(), false, false, false, true, false);
    }
    Cursor.RefreshRangeAndFilters();
  }

  // What the reads from where the cursor stands show: forward to the end
  // and one more, then back to the start and one more.
  std::vector<std::string> Reads(TDIRIDICursor& Cursor) {
    std::vector<std::string> Seen;
    Bytes Buffer(Cursor.RecordSize());
    Seen.push_back(std::string(Cursor.IsBOF() ? "bof" : "") + (Cursor.IsEOF() ? "eof" : ""));
    for (const bool Forward : {true, false}) {
      Word Answer = 0;
      while ((Answer = Forward ? Cursor.GetNextRecord(Buffer.data()) : Cursor.GetPriorRecord(Buffer.data())) == 0) {
        Seen.push_back(std::to_string(std::get<LargeInt>(Table->Get(Buffer, "Code"))) + ":" +
                       std::get<AnsiString>(Table->Get(Buffer, "Name")));
      }
      Seen.push_back("end " + std::to_string(Answer));
      Answer = Forward ? Cursor.GetNextRecord(Buffer.data()) : Cursor.GetPriorRecord(Buffer.data());
      Seen.push_back("again " + std::to_string(Answer));
    }
    return Seen;
  }

  void Close(TDIRIDICursor& Cursor) {
    FOpen.erase(std::find(FOpen.begin(), FOpen.end(), &Cursor));
    delete &Cursor;
  }

  ~ResultPlacementTest() override {
    for (TDIRIDICursor* Cursor : FOpen) delete Cursor;
  }

  TTestDatabase Db{true};
  std::unique_ptr<testing::TTestTable> Table;
  std::vector<TDIRIDICursor*> FOpen;
};

TEST_F(ResultPlacementTest, ALoneAppendedRecordIsReadAsSetToBeginShowsIt) {
  for (const Byte IndexPos : {Byte{0}, Byte{1}}) {
    SCOPED_TRACE(IndexPos);
    // Refilled again and again, as a prepared statement's result is.
    TDIRIDICursor& Cursor = Open(true, IndexPos);
    for (const Integer Code : {30, 10, 20}) {
      Refill(Cursor, {Code});
      ASSERT_TRUE(Cursor.SetToBeginOnAppendedOnly());
      const std::string Row = std::to_string(Code) + ":c" + std::to_string(Code);
      const std::vector<std::string> Expected = {"bof", Row, "end " + std::to_string(DIRIDI_EOF),
                                                 "again " + std::to_string(DIRIDI_EOF), Row,
                                                 "end " + std::to_string(DIRIDI_BOF),
                                                 "again " + std::to_string(DIRIDI_BOF)};
      EXPECT_EQ(Reads(Cursor), Expected);
      Cursor.SetToBegin();
      EXPECT_EQ(Reads(Cursor), Expected);
      EXPECT_EQ(Cursor.RecordCount(), 1);
    }
    Close(Cursor);
  }
}

TEST_F(ResultPlacementTest, AnyOtherTableIsLeftToSetToBegin) {
  struct TCase {
    const char* Name;
    bool Exclusive;
    std::vector<Integer> Codes;
    std::function<void(TDIRIDICursor&)> After;
  };
  const std::vector<TCase> Cases = {
      {"two records", true, {10, 20}, [](TDIRIDICursor&) {}},
      {"no record", true, {}, [](TDIRIDICursor&) {}},
      {"a shared table", false, {7}, [](TDIRIDICursor&) {}},
      {"a filter", true, {10},
       [](TDIRIDICursor& Cursor) {
         Integer Handle = 0;
         Cursor.AddFilter(nullptr, "Code > 0", nullptr, true, nullptr, false, true, false, false, Handle);
         Cursor.ActivateFilter(Handle);
       }},
      {"physical order", true, {10}, [](TDIRIDICursor& Cursor) { UseIndex(Cursor, PhysicalIndexPos); }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (!Case.Exclusive) {
      TDIRIDICursor& Owner = Open(true, 1);
      Refill(Owner, Case.Codes);
      Close(Owner);
    }
    TDIRIDICursor& Cursor = Open(Case.Exclusive, 1);
    if (Case.Exclusive) {
      Refill(Cursor, Case.Codes);
    } else {
      // The table's one record read: held, but another process may write.
      Bytes Buffer(Cursor.RecordSize());
      ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
    }
    Case.After(Cursor);
    const bool WasBOF = Cursor.IsBOF();
    const bool WasEOF = Cursor.IsEOF();
    const Integer WasNumber = Cursor.PhysicalRecordNumber();
    EXPECT_FALSE(Cursor.SetToBeginOnAppendedOnly());
    EXPECT_EQ(Cursor.IsBOF(), WasBOF);
    EXPECT_EQ(Cursor.IsEOF(), WasEOF);
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), WasNumber);
    Cursor.SetToBegin();
    Bytes Buffer(Cursor.RecordSize());
    Integer Count = 0;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) ++Count;
    EXPECT_EQ(Count, static_cast<Integer>(Case.Codes.size()));
    Close(Cursor);
  }
}

}  // namespace
}  // namespace diridi
