// A cursor's record buffers over a real table: defaults, checks, counters
// and hashes as the editing operations will use them.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/values/date_time.h"

namespace diridi::testing {
namespace {

using Bytes = std::vector<Byte>;

// A fixed clock on a leap day, with a time of day that has milliseconds. Neither part is zero, so
// a default that mixes up or drops the date or the time gives a visibly different value.
TDateTime FixedNow() {
  TDateTime Result = 0;
  TryEncodeDateTime(2024, 2, 29, 13, 45, 10, 250, Result);
  return Result;
}

// The default is given as text whatever the field's type; InitRecord has to convert it.
TDIRIDIFieldDefinition Defaulted(const AnsiString& Name, Byte DataType, const AnsiString& Default, Word Length = 0,
                                 Byte SubType = 0) {
  TDIRIDIFieldDefinition Field = TestField(Name, DataType, Length, SubType);
  Field.Default = Default;
  return Field;
}

// A table, filled through the shared test table, and an open cursor on it.
class CursorRecords : public ::testing::Test {
 protected:
  // Each test calls this before anything else, since FCursor is null until then and Blank and
  // Value depend on what is set here. The table has to exist before the cursor opens it by name.
  void Make(std::vector<TDIRIDIFieldDefinition> Fields, const std::vector<TTestIndex>& Indexes = {}) {
    FTable = std::make_unique<TTestTable>(FDb.Database(), "Items", std::move(Fields), Indexes);
    FCursor = &NewCursor(FDb.Database(), "Items");
    FCursor->OpenCursor(false, false);
  }
  // The cursor goes first because it is open on the table. Both steps also hold if Make was never
  // called, as deleting a null pointer does nothing.
  ~CursorRecords() override {
    delete FCursor;
    FTable.reset();
  }
  Bytes Blank() const { return Bytes(FCursor->RecordSize(), 0); }
  // Reads through the test table instead of the cursor, so what the cursor wrote is not checked
  // with the cursor's own reading.
  TTestValue Value(const Bytes& Record, const AnsiString& Name) const { return FTable->Get(Record, Name); }

  TTestDatabase FDb{true};
  std::unique_ptr<TTestTable> FTable;
  TDIRIDICursor* FCursor = nullptr;
};

TEST_F(CursorRecords, InitRecordWritesEveryDefaultOfTheTable) {
  // The clock function is shared state. It is replaced before the defaults are evaluated and put
  // back right after the second InitRecord, ahead of the checks.
  const TDIRIDIClockFunction Previous = SetClockFunction(&FixedNow);
  // A default is normalised like any other write: the blanks are trimmed and CharCase 2 raises the
  // case, so "ab   " is stored as "AB".
  TDIRIDIFieldDefinition Code = Defaulted("Code", DIRIDI_STRING, "ab   ", 8);
  Code.CharCase = 2;
  TDIRIDIFieldDefinition Price = Defaulted("Price", DIRIDI_BCD, "9.99");
  Price.DataDecimals = 2;
  // The values sit at telling places: "current_GUID" shows that keywords ignore case, 65535 is the
  // largest Word, and -9000000000 does not fit in 32 bits. Day and Clock each give a timestamp
  // field half of the current moment.
  Make({Defaulted("Key", DIRIDI_STRING, "current_GUID", 38, DIRIDI_GUID), Code,
        Defaulted("Due", DIRIDI_DATE, "CURRENT_DATE"), Defaulted("Paid", DIRIDI_BOOLEAN, "true"),
        Defaulted("Small", DIRIDI_SMALLINT, "-3"), Defaulted("Qty", DIRIDI_INTEGER, "12"),
        Defaulted("Count", DIRIDI_WORD, "65535"), Defaulted("Big", DIRIDI_LARGEINT, "-9000000000"),
        Defaulted("Rate", DIRIDI_FLOAT, "0.25"), Price, Defaulted("At", DIRIDI_TIME, "CURRENT_TIME"),
        Defaulted("Made", DIRIDI_TIMESTAMP, "CURRENT_TIMESTAMP"), Defaulted("Day", DIRIDI_TIMESTAMP, "CURRENT_DATE"),
        Defaulted("Clock", DIRIDI_TIMESTAMP, "CURRENT_TIME"), Defaulted("Raw", DIRIDI_BYTES, "abc", 4),
        TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO), TestField("Plain", DIRIDI_INTEGER)});
  Bytes First = Blank();
  // Filled with junk so that any byte InitRecord fails to set shows up in the checks below.
  First.assign(First.size(), 0xEE);
  FCursor->InitRecord(First.data());
  Bytes Second = Blank();
  FCursor->InitRecord(Second.data());
  SetClockFunction(Previous);

  // Braces around 8-4-4-4-12 upper-case hex digits: 36 characters with the hyphens, 38 with the
  // braces, which is the length given to Key.
  const std::regex Guid("\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}");
  const AnsiString Key = std::get<AnsiString>(Value(First, "Key"));
  EXPECT_TRUE(std::regex_match(Key, Guid)) << Key;
  // The GUID is made anew for each record, not once for the table.
  EXPECT_NE(Key, std::get<AnsiString>(Value(Second, "Key")));
  EXPECT_EQ(Value(First, "Code"), TTestValue(AnsiString("AB")));
  EXPECT_EQ(Value(First, "Due"), TTestValue(AnsiString("2024-02-29")));
  EXPECT_EQ(Value(First, "Paid"), TTestValue(true));
  EXPECT_EQ(Value(First, "Small"), TTestValue(LargeInt{-3}));
  EXPECT_EQ(Value(First, "Qty"), TTestValue(LargeInt{12}));
  EXPECT_EQ(Value(First, "Count"), TTestValue(LargeInt{65535}));
  EXPECT_EQ(Value(First, "Big"), TTestValue(LargeInt{-9000000000LL}));
  EXPECT_EQ(Value(First, "Rate"), TTestValue(0.25));
  EXPECT_EQ(Value(First, "Price"), TTestValue(AnsiString("9.99")));
  EXPECT_EQ(Value(First, "At"), TTestValue(AnsiString("13:45:10.250")));
  EXPECT_EQ(Value(First, "Made"), TTestValue(FixedNow()));
  // CURRENT_DATE in a timestamp field means the start of that day, so 13:45:10.250 must be gone.
  TDateTime Midnight = 0;
  TryEncodeDate(2024, 2, 29, Midnight);
  EXPECT_EQ(Value(First, "Day"), TTestValue(Midnight));
  // The time of day on day 0 of the in-memory form (30 December 1899).
  const TDIRIDITimeStamp Clock = DateTimeToTimeStamp(std::get<double>(Value(First, "Clock")));
  EXPECT_EQ(Clock.Date, DateDelta);
  EXPECT_EQ(Clock.Time, DateTimeToTimeStamp(FixedNow()).Time);
  // Raw does have a default, "abc", yet a bytes field stays null. The other two have none.
  for (const char* Null : {"Raw", "Notes", "Plain"}) EXPECT_EQ(Value(First, Null), TTestValue()) << Null;
  // Nothing of the old contents is left: the header too is zero.
  EXPECT_EQ(Bytes(First.begin(), First.begin() + RecordHeaderSize), Bytes(RecordHeaderSize, 0));
}

TEST_F(CursorRecords, ATableWithoutDefaultsGivesAllNullRecords) {
  Make({TestField("Name", DIRIDI_STRING, 10), TestField("Qty", DIRIDI_INTEGER)});
  Bytes Record(FCursor->RecordSize(), 0x55);
  FCursor->InitRecord(Record.data());
  EXPECT_EQ(Record, Blank());
}

// Walks one field through its three failures and then a valid value. Null breaks Required, 0 is
// below the minimum of 1 and 10 is above the maximum of 9. The limit itself, 9, passes, and Code 0
// means that nothing was raised.
TEST_F(CursorRecords, ValidityErrorsNameTheFieldAndTheTable) {
  TDIRIDIFieldDefinition Qty = TestField("Qty", DIRIDI_INTEGER);
  Qty.Required = true;
  Qty.Minimum = "1";
  Qty.Maximum = "9";
  Make({TestField("Name", DIRIDI_STRING, 10), Qty});
  Bytes Record = Blank();
  const std::string Tail = " for the field 'Qty' in the table 'Items'";
  TRaisedError Error = RaisedError([&] { FCursor->CheckRecordValidity(Record.data()); });
  EXPECT_EQ(Error.Message, "DIRIDI Engine Error # 9732 A value must be provided" + Tail);
  FTable->Set(Record, "Qty", LargeInt{0});
  Error = RaisedError([&] { FCursor->CheckRecordValidity(Record.data()); });
  EXPECT_EQ(Error.Message, "DIRIDI Engine Error # 9730 The value" + Tail + " is below the minimum allowable value");
  FTable->Set(Record, "Qty", LargeInt{10});
  Error = RaisedError([&] { FCursor->CheckRecordValidity(Record.data()); });
  EXPECT_EQ(Error.Message, "DIRIDI Engine Error # 9731 The value" + Tail + " is above the maximum allowable value");
  FTable->Set(Record, "Qty", LargeInt{9});
  EXPECT_EQ(RaisedError([&] { FCursor->CheckRecordValidity(Record.data()); }).Code, 0);
}

TEST_F(CursorRecords, CountersFillWithoutMovingAndWrapToOne) {
  Make({TestField("ID", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), TestField("Name", DIRIDI_STRING, 10)});
  // One counter is at the largest 32-bit integer and the other one short of it. The next ID
  // therefore wraps to 1, while the next RecordID is still 2147483647.
  FCursor->SetLastAutoIncID(2147483647);
  FCursor->SetLastRecordID(2147483646);
  Bytes Record = Blank();
  FCursor->SetAutoIncFields(Record.data(), false);
  FCursor->SetRecordID(Record.data(), false);
  EXPECT_EQ(Value(Record, "ID"), TTestValue(LargeInt{1}));
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Record.data()), 2147483647);
  // Filling moves no counter: a refused insert consumes nothing.
  EXPECT_EQ(FCursor->LastAutoIncID(), 2147483647);
  EXPECT_EQ(FCursor->LastRecordID(), 2147483646);

  // With true, the counters move to the values already in the record, and the session remembers
  // the last automatic ID. The RecordID counter is now at its top, so the next record wraps to 1.
  FCursor->SetAutoIncFields(Record.data(), true);
  FCursor->SetRecordID(Record.data(), true);
  EXPECT_EQ(FCursor->LastAutoIncID(), 1);
  EXPECT_EQ(FDb.Session().SessionLastAutoInc(), 1);
  EXPECT_EQ(FCursor->LastRecordID(), 2147483647);

  Bytes Next = Blank();
  FCursor->SetRecordID(Next.data(), false);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Next.data()), 1);
  FCursor->SetRecordID(Next.data(), true);
  EXPECT_EQ(FCursor->LastRecordID(), 1);

  // A record that brings its own RecordID keeps it while IDs are
  // suppressed, and the counter moves past it.
  FCursor->SetSuppressRecordIDs(true);
  Bytes Copied = Blank();
  TDIRIDICursor::PutRecordID(Copied.data(), 700);
  FCursor->SetRecordID(Copied.data(), false);
  EXPECT_EQ(TDIRIDICursor::GetRecordID(Copied.data()), 700);
  FCursor->SetRecordID(Copied.data(), true);
  EXPECT_EQ(FCursor->LastRecordID(), 700);
}

TEST_F(CursorRecords, TheHashIsTheStoredOneAndIgnoresBlobs) {
  Make({TestField("Name", DIRIDI_STRING, 10), TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)});
  const Integer Number = FTable->InsertRow({{"Name", AnsiString("bolt")}});
  Bytes Record = FTable->Read(Number);
  // The hash is calculated over a buffer of the cursor's size, so the row read through the table
  // is brought to that length first, with zeros.
  Record.resize(FCursor->RecordSize(), 0);
  EXPECT_EQ(FCursor->CalcRecordHash(Record.data()), TDIRIDICursor::GetRecordHash(Record.data()));
  // Alters the blob's presence byte and the first byte after it. The calculated hash must not
  // move, whereas changing Name below must move it. The hash in the header stays as stored
  // throughout, which makes it the yardstick for both.
  const Word Notes = FTable->Field("Notes").Offset;
  Record[Notes] = 1;
  Record[Notes + 1] = 9;
  EXPECT_EQ(FCursor->CalcRecordHash(Record.data()), TDIRIDICursor::GetRecordHash(Record.data()));
  FTable->Set(Record, "Name", AnsiString("nut"));
  EXPECT_NE(FCursor->CalcRecordHash(Record.data()), TDIRIDICursor::GetRecordHash(Record.data()));
}

}  // namespace
}  // namespace diridi::testing
