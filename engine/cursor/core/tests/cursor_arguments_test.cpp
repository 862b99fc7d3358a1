// Arguments a cursor operation does not take get the engine's error for
// them before anything is allocated or changed; values a filter cannot
// compute for a record fail the filter with its engine error.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/cursor/testing/test_values.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/bcd.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

// "items": ID, Name (String 20, index ByName), Notes (memo), Code
// (Integer), Price (BCD); five rows.
class CursorArgumentsTest : public ::testing::Test {
 protected:
  // Drives a cursor with arguments and values it has to turn down and checks the error code, then
  // checks that the cursor, the record buffer and the blob are as they were. One test walks a
  // table of bad calls, others push blob sizes, the number of open blobs and a backward skip to
  // their limits, and the last two give filters a value they cannot compute. The fixture fills
  // five rows before it opens the cursor, and the tests share its one record buffer. Tests that
  // rewrite a row through the table refresh the cursor before they filter.
  CursorArgumentsTest() {
    for (Integer I = 1; I <= 5; ++I) {
      // Notes is not given a value, so the memo starts empty; the blob size test counts on that
      // when it expects 0 after its open.
      Table.InsertRow({{"ID", LargeInt{I}}, {"Name", AnsiString("name") + std::to_string(I)}, {"Code", LargeInt{I}},
                       {"Price", LargeInt{I}}});
    }
    Cursor.OpenCursor(false, false);
    // The record size is read once the cursor is open. The 64 spare bytes take part in the
    // comparison of whole buffers, so a write just past the end of the record shows up as well.
    Record.assign(static_cast<std::size_t>(Cursor.RecordSize()) + 64, 0);
  }
  // The fixture owns the cursor although it holds it by reference. The destructor body runs before
  // the members go, so the cursor is deleted while Table and Db still exist.
  ~CursorArgumentsTest() override { delete &Cursor; }

  // Where the cursor stands and what the table holds.
  struct TState {
    Integer RecordNumber;
    Integer PhysicalNumber;
    Integer Records;
    Byte IndexPos;
    // The defaulted comparison takes in each field, so one added to the struct is compared without
    // further work, provided State fills it.
    bool operator==(const TState&) const = default;
  };
  // The values are matched to the fields of TState by position, so both lists must keep the same
  // order.
  TState State() {
    return {Cursor.RecordNumber(), Cursor.PhysicalRecordNumber(), Cursor.TotalRecordCount(), Cursor.IndexPos()};
  }

  // Gives the code of an engine error, or 0 when the call went through, so a bad argument that is
  // accepted fails the comparison with its expected code. An exception of another type is not
  // caught and fails the test.
  Word RaisedCode(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EDIRIDIEngineError& E) {
      return E.ErrorCode();
    }
    return 0;
  }

  // Members are set up in the order they are declared: the table needs the database, and the
  // cursor needs both. Moving one of them breaks the set-up.
  TTestDatabase Db{true};
  // The tests address fields by their place in this list: the 3 passed to the blob calls is Notes.
  TTestTable Table{Db.Database(),
                   "items",
                   {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20),
                    TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO), TestField("Code", DIRIDI_INTEGER),
                    TestField("Price", DIRIDI_BCD)},
                   {TTestIndex{"ByName", {"Name"}}}};
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  std::vector<Byte> Record;
};

// One row of the table of bad calls. The cursor and the buffer come in as parameters, so the
// lambdas need no captures; Name appears only in failure messages.
struct TBadArgument {
  const char* Name;
  std::function<void(TDIRIDICursor& Cursor, Byte* Record)> Call;
  Word Code;
};

// Each case starts on the second of the five records, so a refused call that moved the cursor in
// either direction, or sent it back to the start, would show in the state.
TEST_F(CursorArgumentsTest, EachBadArgumentGetsItsErrorAndChangesNothing) {
  // Static, so that the lambdas can name it without a capture. It gives SetRange a real pointer
  // for both ends, which leaves the count as the thing refused.
  static const Byte Key[8] = {};
  const std::vector<TBadArgument> Cases = {
      {"AppendRecord(nullptr)", [](TDIRIDICursor& C, Byte*) { C.AppendRecord(nullptr, false, true, false, false, false); },
       DIRIDI_OUTOFRANGE},
      {"ModifyRecord(nullptr)", [](TDIRIDICursor& C, Byte*) { C.ModifyRecord(nullptr, true, false, false); },
       DIRIDI_OUTOFRANGE},
      {"DeleteRecord(nullptr)", [](TDIRIDICursor& C, Byte*) { C.DeleteRecord(nullptr, false); }, DIRIDI_OUTOFRANGE},
      {"Find with no key", [](TDIRIDICursor& C, Byte*) { C.Find(true, nullptr, 0, false, 0, nullptr); },
       DIRIDI_OUTOFRANGE},
      {"Find with no record", [](TDIRIDICursor& C, Byte*) { C.Find(false, nullptr, 0, false, 0, nullptr); },
       DIRIDI_OUTOFRANGE},
      {"ExactFind with no record", [](TDIRIDICursor& C, Byte*) { C.ExactFind(nullptr, nullptr); }, DIRIDI_OUTOFRANGE},
      {"CompareFind with no record", [](TDIRIDICursor& C, Byte*) { C.CompareFind(nullptr, 0); }, DIRIDI_OUTOFRANGE},
      {"Locate with no record",
       [](TDIRIDICursor& C, Byte*) {
         // One field is listed, in entry 1 and not entry 0, to go with the count of 1; the null
         // record is what the call is refused for.
         TDIRIDIKeyFields Fields{};
         Fields[1] = 1;
         C.Locate(1, Fields, nullptr, false, 0, nullptr);
       },
       DIRIDI_OUTOFRANGE},
      {"SetIndexPos on an absent index", [](TDIRIDICursor& C, Byte*) { C.SetIndexPos(5); }, DIRIDI_INVALIDINDEXNAME},
      {"SetIndexPos(31)", [](TDIRIDICursor& C, Byte*) { C.SetIndexPos(31); }, DIRIDI_INVALIDINDEXNAME},
      {"SelectIndexPos(77)", [](TDIRIDICursor& C, Byte*) { C.SelectIndexPos(77); }, DIRIDI_INVALIDINDEXNAME},
      {"LockRecord(INT_MAX)", [](TDIRIDICursor& C, Byte*) { C.LockRecord(INT_MAX); }, DIRIDI_RECLOCKFAILED},
      {"LockRecord(-5)", [](TDIRIDICursor& C, Byte*) { C.LockRecord(-5); }, DIRIDI_RECLOCKFAILED},
      {"SetRange begin count -1", [](TDIRIDICursor& C, Byte*) { C.SetRange(true, Key, -1, Key, 0); },
       DIRIDI_OUTOFRANGE},
      {"SetRange begin count 1000", [](TDIRIDICursor& C, Byte*) { C.SetRange(true, Key, 1000, Key, 0); },
       DIRIDI_OUTOFRANGE},
      {"SetRange end count INT_MIN", [](TDIRIDICursor& C, Byte*) { C.SetRange(true, Key, 0, Key, INT_MIN); },
       DIRIDI_OUTOFRANGE},
      {"OpenBlob mode 0",
       [](TDIRIDICursor& C, Byte* R) {
         // Field 3 is a memo and the buffer holds a record that was just read, so the mode is the
         // only thing wrong here and in the two cases below.
         Integer Size = 0;
         C.OpenBlob(3, R, 0, false, false, Size, false);
       },
       DIRIDI_OUTOFRANGE},
      {"OpenBlob mode 7",
       [](TDIRIDICursor& C, Byte* R) {
         Integer Size = 0;
         C.OpenBlob(3, R, 7, false, false, Size, false);
       },
       DIRIDI_OUTOFRANGE},
      {"OpenBlob mode 255",
       [](TDIRIDICursor& C, Byte* R) {
         Integer Size = 0;
         C.OpenBlob(3, R, 255, false, false, Size, false);
       },
       DIRIDI_OUTOFRANGE},
  };
  for (const TBadArgument& Case : Cases) {
    // The position is set afresh for each case, so a case that did move the cursor cannot spoil
    // the ones after it.
    Cursor.SetToBegin();
    Cursor.GetNextRecord(Record.data());
    Cursor.GetNextRecord(Record.data());
    // Both snapshots are taken after the reads, because the reads themselves change the position
    // and the buffer.
    const TState Before = State();
    const std::vector<Byte> RecordBefore = Record;
    EXPECT_EQ(RaisedCode([&] { Case.Call(Cursor, Record.data()); }), Case.Code) << Case.Name;
    EXPECT_TRUE(State() == Before) << Case.Name;
    EXPECT_EQ(Record, RecordBefore) << Case.Name;
  }
  // Nothing was opened by the refused opens.
  EXPECT_FALSE(Cursor.ValidBlobHandle(3, Record.data(), false));
}

// Puts 3 bytes into an empty memo, then tries writes and truncations that must be refused, asking
// for the size after each one. It ends with a write that is allowed, to show that the refusals
// left the blob usable.
TEST_F(CursorArgumentsTest, BlobSizesBeyondTheLimitAreRefusedBeforeTheBlobGrows) {
  ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  // Starts at -1 so that the 0 checked below can only have come from OpenBlob.
  Integer Size = -1;
  Cursor.OpenBlob(3, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  ASSERT_EQ(Size, 0);
  const Byte Text[] = "abc";
  Cursor.PutBlob(3, Record.data(), 0, Text, 3, false);
  // These calls take no parameters and capture the fixture and Text by reference, which holds
  // because the list is used up within this test.
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    Word Code;
  };
  // A write whose end lies past the limit: the length the blob would get
  // is refused.
  const std::vector<TCase> Cases = {
      {"PutBlob at 2,000,000,000", [&] { Cursor.PutBlob(3, Record.data(), 2000000000, Text, 3, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"PutBlob at 600,000,000", [&] { Cursor.PutBlob(3, Record.data(), 600000000, Text, 3, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"PutBlob at INT_MAX", [&] { Cursor.PutBlob(3, Record.data(), INT_MAX, Text, 3, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"PutBlob ending past the limit", [&] { Cursor.PutBlob(3, Record.data(), MaxBlobSize - 1, Text, 3, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"PutBlob of INT_MAX bytes", [&] { Cursor.PutBlob(3, Record.data(), 0, Text, INT_MAX, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"TruncateBlob(INT_MAX)", [&] { Cursor.TruncateBlob(3, Record.data(), INT_MAX, false); },
       DIRIDI_INVALIDBLOBLEN},
      {"PutBlob at -1", [&] { Cursor.PutBlob(3, Record.data(), -1, Text, 3, false); }, DIRIDI_INVALIDBLOBOFFSET},
      {"TruncateBlob past the limit", [&] { Cursor.TruncateBlob(3, Record.data(), MaxBlobSize + 1, false); },
       DIRIDI_INVALIDBLOBLEN},
  };
  // The edges matter here. Offset MaxBlobSize - 1 plus 3 bytes ends at MaxBlobSize + 2, just over
  // the limit, while INT_MAX plus 3 does not fit in an int, so the end cannot be checked by a
  // plain int sum. The write of INT_MAX bytes must be refused before its source is read, since
  // Text holds only 4 bytes. An offset of -1 gets the offset error, not the length error.
  for (const TCase& Case : Cases) {
    EXPECT_EQ(RaisedCode(Case.Call), Case.Code) << Case.Name;
    Cursor.GetBlobSize(3, Record.data(), Size, false);
    EXPECT_EQ(Size, 3) << Case.Name;
  }
  // Within the limit a write still grows the blob.
  Cursor.PutBlob(3, Record.data(), 10, Text, 3, false);
  // The write starts at 10, beyond the old end at 3, and the size counts the gap: 10 + 3 = 13.
  Cursor.GetBlobSize(3, Record.data(), Size, false);
  EXPECT_EQ(Size, 13);
  Cursor.FreeAllBlobs(true, true);
}

// Fills the cursor's blob slots one by one, has the next open refused, then frees one slot and
// repeats the same open.
TEST_F(CursorArgumentsTest, The257thOpenBlobIsRefusedWithItsEngineError) {
  ASSERT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  // One record buffer per open: a second open of one buffer's field would
  // share its blob.
  std::vector<std::vector<Byte>> Buffers(MaxCursorBlobs + 1, Record);
  Integer Size = 0;
  // Uses buffers 0 to MaxCursorBlobs - 1 and leaves the last one for the open that is refused. The
  // vector has its full size from the start, so the buffers passed to the cursor do not move.
  for (Integer I = 0; I < MaxCursorBlobs; ++I) {
    Cursor.OpenBlob(3, Buffers[static_cast<std::size_t>(I)].data(), DIRIDI_BLOB_READ, false, false, Size, false);
  }
  // Copied before the refused open, to show that the refusal wrote nothing into the record.
  const std::vector<Byte> Last = Buffers.back();
  EXPECT_EQ(RaisedCode([&] {
              Cursor.OpenBlob(3, Buffers.back().data(), DIRIDI_BLOB_READ, false, false, Size, false);
            }),
            DIRIDI_OPENBLOBLIMIT);
  EXPECT_EQ(Buffers.back(), Last);
  // Closing one makes room again.
  Cursor.FreeBlob(3, Buffers.front().data(), false, false);
  // Called without RaisedCode, so an error here escapes and fails the test.
  Cursor.OpenBlob(3, Buffers.back().data(), DIRIDI_BLOB_READ, false, false, Size, false);
  Cursor.FreeAllBlobs(true, true);
}

// INT_MIN has no positive counterpart in an int, so a skip that simply negated its count would
// overflow. The skip is tried on the index the cursor opened with and again in physical order.
TEST_F(CursorArgumentsTest, SkippingBackByTheLowestIntegerEndsBeforeTheFirstRecord) {
  Cursor.SetToEnd();
  Cursor.SkipRecords(INT_MIN);
  EXPECT_TRUE(Cursor.IsBOF());
  // The cursor stands before the first record and not on it, so the next read gives record 1 and
  // not record 2.
  EXPECT_EQ(Cursor.GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Cursor.RecordNumber(), 1);
  Cursor.SetIndexPos(PhysicalIndexPos);
  Cursor.SetToEnd();
  Cursor.SkipRecords(INT_MIN);
  EXPECT_TRUE(Cursor.IsBOF());
}

// ---- Values a filter cannot compute ----

// The error of adding and activating the filter Text (0: none).
Word FilterActivationError(TDIRIDICursor& Cursor, const char* Text, std::string& Message) {
  // Adding and activating share one try, so an error from either step comes back the same way.
  // Message is written only when an error is caught and otherwise keeps its old text.
  try {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
    Cursor.ActivateFilter(Handle);
  } catch (const EDIRIDIEngineError& E) {
    Message = E.what();
    return E.ErrorCode();
  }
  return 0;
}

// The expression is sound and the stored value is not, so the failure comes from computing it for
// record 3. Activation has to report that as an engine error.
TEST_F(CursorArgumentsTest, ADamagedBcdValueFailsTheFilterWithItsEngineError) {
  // Record 3's Price made unreadable: digit nibbles of 0xF.
  const TDIRIDIFieldDefinition& Price = Table.Field("Price");
  TTestTable::Bytes Damaged = Table.Read(3);
  // The byte at Price.Offset itself is left as it was inserted; the damage begins one byte after
  // it.
  Damaged[Price.Offset + 1] = 4;
  Damaged[Price.Offset + 2] = 0x02;
  Damaged[Price.Offset + 3] = 0xFF;
  Table.Update(3, Damaged);
  // The row was changed through the table and not through this cursor, so the cursor is refreshed
  // before the filter reads it.
  Cursor.Refresh();
  std::string Message;
  EXPECT_EQ(FilterActivationError(Cursor, "Price > 2", Message), DIRIDI_INVALIDFILTER);
  // The oversized text below fails with the same code, so only the message tells which of the two
  // was met.
  EXPECT_NE(Message.find("Invalid BCD value"), std::string::npos) << Message;
  // The cursor goes on working without the filter.
  Cursor.DropAllFilters();
  Cursor.SetToBegin();
  EXPECT_EQ(Cursor.GetNextRecord(Record.data()), 0);
}

// Reaches the cap in two ways: with a repeat count taken from a column, and with the same count
// written as a constant.
TEST_F(CursorArgumentsTest, AComputedTextOverTheCapFailsTheFilterWithItsEngineError) {
  TTestTable::Bytes Big = Table.Read(2);
  // Only record 2 goes over: 2 * 40,000,000 is 80,000,000 bytes against 67,108,864. The other rows
  // keep Code values from 1 to 5 and give at most 10 characters.
  Table.Set(Big, "Code", LargeInt{40000000});
  Table.Update(2, Big);
  Cursor.Refresh();
  std::string Message;
  // Two characters 40,000,000 times: 80 MB, over the 64 MiB cap.
  EXPECT_EQ(FilterActivationError(Cursor, "REPEAT('ab' FOR Code) = 'x'", Message), DIRIDI_INVALIDFILTER);
  EXPECT_NE(Message.find("too large"), std::string::npos) << Message;
  // The same text computed once, without a column, fails the same way.
  Cursor.DropAllFilters();
  // FilterActivationError leaves Message alone when nothing is raised, so the text of the first
  // failure is cleared before the second search.
  Message.clear();
  EXPECT_EQ(FilterActivationError(Cursor, "REPEAT('ab' FOR 40000000) = 'x'", Message), DIRIDI_INVALIDFILTER);
  EXPECT_NE(Message.find("too large"), std::string::npos) << Message;
}

}  // namespace
}  // namespace diridi
