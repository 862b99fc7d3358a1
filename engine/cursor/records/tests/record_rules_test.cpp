/*
 * Checks the rules a record passes on its way into a table: filling in defaults, testing required
 * fields and limits, assigning auto-increment values and hashing the contents. The functions work
 * on a plain record buffer together with a TListRecordTable, which is built here from just a list
 * of fields, so rules can be tried without a database. RaisedError turns a raised error into a
 * code, a message and a field name; code 0 means that nothing was raised. Field positions are
 * 1-based throughout.
 */
#include "engine/cursor/records/record_rules.h"

#include <gtest/gtest.h>

#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi::testing {
namespace {

TDIRIDIFieldDefinition Limited(const AnsiString& Name, Byte DataType, const AnsiString& Minimum,
                               const AnsiString& Maximum, bool Required = false, Word Length = 0) {
  TDIRIDIFieldDefinition Field = MakeField(Name, DataType, Length);
  Field.Minimum = Minimum;
  Field.Maximum = Maximum;
  Field.Required = Required;
  return Field;
}

// Builds the full message expected for a code, with the table name fixed to 'Orders'. Code 0 falls
// to the default branch, whose empty text matches the message of a check that raised nothing.
std::string Texts(Word Code, const std::string& Field) {
  const std::string Prefix = "DIRIDI Engine Error # " + std::to_string(Code) + " ";
  switch (Code) {
    case DIRIDI_MINVALERR:
      return Prefix + "The value for the field '" + Field + "' in the table 'Orders' is below the minimum allowable value";
    case DIRIDI_MAXVALERR:
      return Prefix + "The value for the field '" + Field + "' in the table 'Orders' is above the maximum allowable value";
    case DIRIDI_REQDERR:
      return Prefix + "A value must be provided for the field '" + Field + "' in the table 'Orders'";
    default:
      return "";
  }
}

TEST(RecordDefaults, ATableWithoutDefaultsGivesAnAllNullRecord) {
  TListRecordTable Table({MakeField("A", DIRIDI_STRING, 5), MakeField("B", DIRIDI_INTEGER),
                          MakeField("C", DIRIDI_BLOB, 0, DIRIDI_MEMO)});
  Bytes Record = Table.NewRecord();
  WriteDefaultValues(Table, Record.data());
  // A record fresh from NewRecord has all fields NULL, so comparing whole buffers also shows that
  // no other byte was touched.
  EXPECT_EQ(Record, Table.NewRecord());
}

TEST(RecordDefaults, DefaultsGoInThroughTheFieldWriter) {
  TDIRIDIFieldDefinition Code = MakeField("Code", DIRIDI_STRING, 8);
  // The default goes through the same conversion as an entered value: with CharCase 2 and the
  // trailing blanks dropped, "ab  " is read back as "AB".
  Code.Default = "ab  ";
  Code.CharCase = 2;
  TDIRIDIFieldDefinition Key = MakeField("Key", DIRIDI_STRING, 38, DIRIDI_GUID);
  Key.Default = "Current_Guid";
  TDIRIDIFieldDefinition Count = MakeField("Count", DIRIDI_INTEGER);
  Count.Default = "12";
  TDIRIDIFieldDefinition Notes = MakeField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO);
  // A BLOB takes no default from a text, so this one must be ignored and the field stay NULL.
  Notes.Default = "-1";
  TListRecordTable Table({Code, Key, Count, Notes});

  Bytes First = Table.NewRecord();
  // A second record is needed to show that the GUID is made anew for each record and not once per
  // table.
  Bytes Second = Table.NewRecord();
  WriteDefaultValues(Table, First.data());
  WriteDefaultValues(Table, Second.data());
  EXPECT_EQ(Table.GetText(First, 1), "AB");
  EXPECT_EQ(Table.GetValue<Integer>(First, 3), 12);
  EXPECT_EQ(Table.GetText(First, 2).size(), 38u);
  EXPECT_NE(Table.GetText(First, 2), Table.GetText(Second, 2));
  bool IsBlank = false;
  Table.GetValue<Integer>(First, 4, &IsBlank);
  EXPECT_TRUE(IsBlank);
}

// One row of the validity table: a single field, how to fill it, and the error code expected, 0
// for a valid record.
struct TValidityCase {
  const char* Name;
  TDIRIDIFieldDefinition Field;
  std::function<void(TListRecordTable&, Bytes&)> Fill;  // empty: the field stays NULL
  Word Expected;
};

// Makes a Fill step that writes Value into position 1, the only field of the table in each case. T
// has to be the type the field stores, since it decides how many bytes are written. Value is
// captured by copy because the step runs long after Put has returned.
template <typename T>
std::function<void(TListRecordTable&, Bytes&)> Put(T Value) {
  return [Value](TListRecordTable& Table, Bytes& Record) { Table.PutValue<T>(Record, 1, Value); };
}
std::function<void(TListRecordTable&, Bytes&)> PutText(const std::string& Value) {
  return [Value](TListRecordTable& Table, Bytes& Record) { Table.PutText(Record, 1, Value); };
}

TEST(RecordValidity, EachTypeAgainstItsLimitsWithTheTexts) {
  // An empty text counts as no value for a required field, while the number 0 counts as given.
  // NULL is treated by type: an Integer skips its minimum, but a string is compared as the empty
  // text and so falls below "A". Several values lie just past their limit: day 730119 is the day
  // before 2000-01-01, and 12 * 3600000 + 1 is one millisecond after noon.
  const TValidityCase Cases[] = {
      {"RequiredNull", Limited("Qty", DIRIDI_INTEGER, "", "", true), nullptr, DIRIDI_REQDERR},
      {"RequiredEmptyText", Limited("Name", DIRIDI_STRING, "", "", true, 10), PutText(""), DIRIDI_REQDERR},
      {"RequiredGiven", Limited("Qty", DIRIDI_INTEGER, "", "", true), Put<Integer>(0), 0},
      {"NullIntegerSkipsItsMinimum", Limited("Qty", DIRIDI_INTEGER, "1", ""), nullptr, 0},
      {"NullStringIsTheEmptyText", Limited("Name", DIRIDI_STRING, "A", "", false, 10), nullptr, DIRIDI_MINVALERR},
      {"NullStringWithAnEmptyMaximum", Limited("Name", DIRIDI_STRING, "", "Z", false, 10), nullptr, 0},
      {"StringAbove", Limited("Name", DIRIDI_STRING, "B", "M", false, 10), PutText("N"), DIRIDI_MAXVALERR},
      {"StringInside", Limited("Name", DIRIDI_STRING, "B", "M", false, 10), PutText("Bz"), 0},
      {"IntegerBelow", Limited("Qty", DIRIDI_INTEGER, "-5", "5"), Put<Integer>(-6), DIRIDI_MINVALERR},
      {"IntegerAtMaximum", Limited("Qty", DIRIDI_INTEGER, "-5", "5"), Put<Integer>(5), 0},
      {"SmallIntAbove", Limited("Qty", DIRIDI_SMALLINT, "", "100"), Put<SmallInt>(101), DIRIDI_MAXVALERR},
      {"WordAbove", Limited("Qty", DIRIDI_WORD, "", "60000"), Put<Word>(65000), DIRIDI_MAXVALERR},
      {"LargeIntBelow", Limited("Qty", DIRIDI_LARGEINT, "5000000000", ""), Put<LargeInt>(4999999999LL),
       DIRIDI_MINVALERR},
      {"FloatAbove", Limited("Rate", DIRIDI_FLOAT, "0", "1"), Put<double>(1.0000001), DIRIDI_MAXVALERR},
      {"DateBelow", Limited("Due", DIRIDI_DATE, "2000-01-01", ""), Put<Integer>(730119), DIRIDI_MINVALERR},
      {"TimeAbove", Limited("At", DIRIDI_TIME, "", "12:00"), Put<Integer>(12 * 3600000 + 1), DIRIDI_MAXVALERR},
      {"BooleanMinimumTrue", Limited("Paid", DIRIDI_BOOLEAN, "True", ""), Put<Word>(0), DIRIDI_MINVALERR},
      {"BooleanMaximumFalse", Limited("Paid", DIRIDI_BOOLEAN, "", "False"), Put<Word>(1), DIRIDI_MAXVALERR},
  };
  for (const TValidityCase& Case : Cases) {
    TListRecordTable Table({Case.Field});
    Bytes Record = Table.NewRecord();
    if (Case.Fill) Case.Fill(Table, Record);
    // The copy shows that the check only reads the record, whether it passes or raises.
    const Bytes Before = Record;
    const TRaisedError Error = RaisedError([&] { CheckRecordValidity(Table, Record.data()); });
    EXPECT_EQ(Error.Code, Case.Expected) << Case.Name;
    EXPECT_EQ(Error.Message, Texts(Case.Expected, Case.Field.FieldName)) << Case.Name;
    EXPECT_EQ(Record, Before) << Case.Name;
  }
}

// The record is repaired step by step. At first Low is NULL and skips its minimum, so Needed is
// reported although High is wrong too. Low = 1 is below 10 and comes first by position; with Low =
// 10 and Needed = 0 only High = 1 is left, above its maximum 0. Setting High to 0 clears the last
// one.
TEST(RecordValidity, StopsAtTheFirstViolationInPositionOrder) {
  TListRecordTable Table({Limited("Low", DIRIDI_INTEGER, "10", ""), Limited("Needed", DIRIDI_INTEGER, "", "", true),
                          Limited("High", DIRIDI_INTEGER, "", "0")});
  Bytes Record = Table.NewRecord();
  Table.PutValue<Integer>(Record, 3, 1);
  EXPECT_EQ(RaisedError([&] { CheckRecordValidity(Table, Record.data()); }).FieldName, "Needed");
  Table.PutValue<Integer>(Record, 1, 1);
  EXPECT_EQ(RaisedError([&] { CheckRecordValidity(Table, Record.data()); }).FieldName, "Low");
  Table.PutValue<Integer>(Record, 1, 10);
  Table.PutValue<Integer>(Record, 2, 0);
  EXPECT_EQ(RaisedError([&] { CheckRecordValidity(Table, Record.data()); }).FieldName, "High");
  Table.PutValue<Integer>(Record, 3, 0);
  EXPECT_EQ(RaisedError([&] { CheckRecordValidity(Table, Record.data()); }).Code, 0);
}

TEST(Counters, TheNextValueAfterTheLargestIsOne) {
  const std::tuple<Integer, Integer, Integer> Cases[] = {
      // counter, record's value, counter after
      {10, 500, 500}, {500, 10, 500}, {2147483647, 1, 1}, {2147483646, 2147483647, 2147483647},
      {0, 1, 1},
  };
  // A counter normally keeps the larger number: 10 past 500 gives 500, and so does 500 past 10.
  // The exception is a counter at 2147483647 meeting the value 1, its successor after the wrap;
  // keeping the larger number there would hold the counter at the top for good.
  for (const auto& [Counter, Value, Expected] : Cases) {
    EXPECT_EQ(AdvanceCounterPast(Counter, Value), Expected) << Counter << " past " << Value;
  }
}

TEST(Counters, AutoIncrementFieldsFillAndAdvance) {
  TListRecordTable Table({MakeField("ID", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), MakeField("Plain", DIRIDI_INTEGER),
                          MakeField("Second", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC)});
  // A blank record: both auto-increment fields take the same next value;
  // the counter itself does not move until the record is written.
  Bytes Record = Table.NewRecord();
  FillAutoIncFields(Table, Record.data(), 10);
  EXPECT_EQ(Table.GetValue<Integer>(Record, 1), 11);
  EXPECT_EQ(Table.GetValue<Integer>(Record, 3), 11);
  bool IsBlank = false;
  // Plain has the same data type but not the auto-increment subtype, so it must stay NULL.
  Table.GetValue<Integer>(Record, 2, &IsBlank);
  EXPECT_TRUE(IsBlank);
  EXPECT_EQ(AdvanceAutoIncPast(Table, Record.data(), 10), 11);

  // A value given keeps it and pushes the counter past it.
  Bytes Given = Table.NewRecord();
  // Only the first auto-increment field is given, so the blank one still takes 11. The counter
  // then has to pass both values and ends at the larger, 500.
  Table.PutValue<Integer>(Given, 1, 500);
  FillAutoIncFields(Table, Given.data(), 10);
  EXPECT_EQ(Table.GetValue<Integer>(Given, 1), 500);
  EXPECT_EQ(Table.GetValue<Integer>(Given, 3), 11);
  const Integer Last = AdvanceAutoIncPast(Table, Given.data(), 10);
  EXPECT_EQ(Last, 500);
  Bytes Next = Table.NewRecord();
  // The result of AdvanceAutoIncPast is fed back in as the counter, the order an insert has to
  // keep: fill, write, advance, then fill the next record.
  FillAutoIncFields(Table, Next.data(), Last);
  EXPECT_EQ(Table.GetValue<Integer>(Next, 1), 501);

  // At the top the next value is 1, and writing it brings the counter to 1.
  Bytes Wrapped = Table.NewRecord();
  FillAutoIncFields(Table, Wrapped.data(), 2147483647);
  EXPECT_EQ(Table.GetValue<Integer>(Wrapped, 1), 1);
  EXPECT_EQ(AdvanceAutoIncPast(Table, Wrapped.data(), 2147483647), 1);
}

TEST(RecordHash, BlobAndHiddenFieldsNeverCountAndEveryOtherByteDoes) {
  TDIRIDIFieldDefinition Secret = MakeField("Secret", DIRIDI_INTEGER);
  Secret.Hidden = true;
  // Runs once with a BLOB among the fields and once without, since the hash must leave out the
  // right bytes in both layouts.
  for (bool WithBlob : {true, false}) {
    std::vector<TDIRIDIFieldDefinition> Fields = {MakeField("Name", DIRIDI_STRING, 6), Secret,
                                                  MakeField("Amount", DIRIDI_FLOAT)};
    // The BLOB goes in at position 2 and pushes Secret to 3 and Amount to 4, which is why the
    // position written below depends on WithBlob.
    if (WithBlob) Fields.insert(Fields.begin() + 1, MakeField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO));
    TListRecordTable Table(Fields);
    Bytes Record = Table.NewRecord();
    Table.PutText(Record, 1, "abc");
    Table.PutValue<double>(Record, WithBlob ? 4 : 3, 2.5);
    Bytes Work = Table.NewRecord();
    const TMD5Digest Base = CalcRecordHash(Table, Record.data(), Work.data());

    // Changes one byte at a time, over the whole buffer, and compares the new hash with Base. XOR
    // with a value other than 0 alters the byte whatever it held, so an equal hash means that the
    // byte is not counted.
    for (std::size_t I = 0; I < Record.size(); ++I) {
      Bytes Changed = Record;
      Changed[I] ^= 0x5A;
      // Stays false for a byte that belongs to no field, so the bytes before the first field are
      // expected not to count.
      bool Counts = false;
      for (Word Pos = 1; Pos <= Table.PhysicalFieldCount(); ++Pos) {
        const TDIRIDIFieldDefinition& Field = Table.Field(Pos);
        // The upper bound is inclusive: a field takes up DataSize + 1 bytes from its offset, one
        // more than its data, and a change in that extra byte has to alter the hash too.
        const bool Inside = I >= Field.Offset && I <= Field.Offset + Field.DataSize;
        if (Inside) Counts = Field.DataType != DIRIDI_BLOB && !Field.Hidden;
      }
      EXPECT_EQ(CalcRecordHash(Table, Changed.data(), Work.data()) != Base, Counts)
          << (WithBlob ? "with" : "without") << " a blob, byte " << I;
    }
  }
}

TEST(RecordHash, AResultSetCountsOnlyItsVisibleStoredFields) {
  TListRecordTable Table({MakeField("A", DIRIDI_INTEGER), MakeField("B", DIRIDI_INTEGER)});
  Bytes Record = Table.NewRecord();
  Table.PutValue<Integer>(Record, 1, 3);
  Bytes Work = Table.NewRecord();
  const TMD5Digest AsTable = CalcRecordHash(Table, Record.data(), Work.data());
  // Neither field is hidden or a BLOB, so hashing as a result set must give the same digest as
  // hashing as a table.
  Table.SetResultSet(true);
  EXPECT_EQ(CalcRecordHash(Table, Record.data(), Work.data()), AsTable);
  // Bytes between and after the fields (padding) are not the record's
  // contents for a result set.
  Record.back() = 0xEE;
  EXPECT_EQ(CalcRecordHash(Table, Record.data(), Work.data()), AsTable);
}

}  // namespace
}  // namespace diridi::testing
