// Field values and definitions through a cursor over a real table.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/tests/filter_table_support.h"

namespace diridi::testing {
namespace {

using Bytes = std::vector<Byte>;

// The tests address these fields by number, so the order matters: Name is 1, Code 2, Upper 3, Paid
// 4, Qty 5 and Notes 6. Code is fixed-length text and keeps its trailing blanks, while CharCase 2
// makes Upper store capitals.
std::vector<TDIRIDIFieldDefinition> ItemFields() {
  TDIRIDIFieldDefinition Upper = TestField("Upper", DIRIDI_STRING, 8);
  Upper.CharCase = 2;
  return {TestField("Name", DIRIDI_STRING, 10), TestField("Code", DIRIDI_STRING, 6, DIRIDI_FIXEDCHAR), Upper,
          TestField("Paid", DIRIDI_BOOLEAN), TestField("Qty", DIRIDI_INTEGER),
          TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)};
}

// Holds a database, an "Items" table in it and an open cursor on that table. Members are built in
// declaration order, so FDb and FTable must stay above FCursor. The cursor is held by reference
// but owned here: the destructor deletes it before the table and the database go.
class CursorFields : public ::testing::Test {
 protected:
  CursorFields() : FTable(FDb.Database(), "Items", ItemFields()), FCursor(NewCursor(FDb.Database(), "Items")) {
    FCursor.OpenCursor(false, false);
  }
  ~CursorFields() override { delete &FCursor; }

  // Reads a text field through the cursor, up to its first zero byte. The buffer starts zeroed and
  // has one byte more than the field's data, so the text is terminated even when it fills the
  // field.
  std::string Text(const Bytes& Record, Word FieldNum, bool* IsBlank = nullptr) {
    Bytes Value(FCursor.GetFieldDefinition(FieldNum)->DataSize + 1u, 0);
    bool Blank = false;
    FCursor.GetField(FieldNum, Record.data(), Value.data(), Blank);
    if (IsBlank != nullptr) *IsBlank = Blank;
    return reinterpret_cast<const char*>(Value.data());
  }
  std::string Error(const std::function<void()>& Call) { return RaisedError(Call).Message; }

  TTestDatabase FDb{true};
  TTestTable FTable;
  TDIRIDICursor& FCursor;
};

TEST_F(CursorFields, TextsAreTrimmedCasedAndEmptyMeansNull) {
  Bytes Record(FCursor.RecordSize(), 0);
  // The same five characters go to two fields that differ in subtype: Name drops the three blanks,
  // fixed-length Code keeps them. Upper is both trimmed and cased, so "mixed  " becomes "MIXED".
  FCursor.PutField(1, Record.data(), "ab   ", false, false);
  FCursor.PutField(2, Record.data(), "ab   ", false, false);
  FCursor.PutField(3, Record.data(), "mixed  ", false, false);
  EXPECT_EQ(Text(Record, 1), "ab");
  EXPECT_EQ(Text(Record, 2), "ab   ");
  EXPECT_EQ(Text(Record, 3), "MIXED");

  // The flag acts on later writes through this cursor, so the input that was cut to "ab" above now
  // keeps its blanks.
  FCursor.SetSuppressFieldTrimming(true);
  FCursor.PutField(1, Record.data(), "ab   ", false, false);
  EXPECT_EQ(Text(Record, 1), "ab   ");
  FCursor.SetSuppressFieldTrimming(false);

  bool IsBlank = false;
  FCursor.PutField(1, Record.data(), "", false, false);
  EXPECT_EQ(Text(Record, 1, &IsBlank), "");
  EXPECT_TRUE(IsBlank);

  // A boolean is passed as a whole Word and stored as 0 or 1, so 5 reads back as 1.
  const Word Five = 5;
  FCursor.PutPhysicalField(4, Record.data(), &Five, false);
  Word Paid = 0;
  FCursor.GetPhysicalField(4, Record.data(), &Paid, IsBlank);
  EXPECT_EQ(Paid, 1);
  EXPECT_FALSE(IsBlank);
}

TEST_F(CursorFields, BuiltInFieldsReadTheRecordHeader) {
  const Integer Number = FTable.InsertRow({{"Name", AnsiString("bolt")}});
  Bytes Record = FTable.Read(Number);
  Integer ID = 0;
  // Starts true so that the false expected below must have come from the call.
  bool IsBlank = true;
  FCursor.GetPhysicalField(RecordIDFieldNumber, Record.data(), &ID, IsBlank);
  EXPECT_EQ(ID, FTable.RecordID(Record));
  EXPECT_FALSE(IsBlank);
  TMD5Digest Hash{};
  FCursor.GetPhysicalField(RecordHashFieldNumber, Record.data(), Hash.data(), IsBlank);
  EXPECT_EQ(Hash, TDIRIDICursor::GetRecordHash(Record.data()));
  // Names match whatever their case, and the physical lookups know both built-in fields although
  // ItemFields does not list them.
  EXPECT_EQ(FCursor.GetPhysicalFieldDefinitionByName("recordid")->FieldNum, RecordIDFieldNumber);
  EXPECT_EQ(FCursor.GetPhysicalFieldNumber("RECORDHASH"), RecordHashFieldNumber);
  // Writes never reach the header.
  const Bytes Before = Record;
  const Integer Other = 99;
  FCursor.PutPhysicalField(RecordIDFieldNumber, Record.data(), &Other, false);
  EXPECT_EQ(Record, Before);
}

TEST_F(CursorFields, LookupsThatFindNothingNameWhatWasAskedFor) {
  const std::string Text = "DIRIDI Engine Error # 9985 Invalid field number or name '%s' specified for the table 'Items'";
  const auto Expected = [&](const std::string& Field) { return std::regex_replace(Text, std::regex("%s"), Field); };
  // Positions run from 1 to 6, so 0 and 7 are the nearest misses at either end.
  EXPECT_EQ(Error([&] { FCursor.GetFieldDefinitionByPos(0); }), Expected("0"));
  EXPECT_EQ(Error([&] { FCursor.GetFieldDefinitionByPos(7); }), Expected("7"));
  EXPECT_EQ(Error([&] { FCursor.GetFieldDefinitionByNumber(99); }), Expected("99"));
  EXPECT_EQ(Error([&] { FCursor.GetFieldDefinitionByName("Price"); }), Expected("Price"));
  EXPECT_EQ(Error([&] { FCursor.GetPhysicalFieldDefinitionByName("Price"); }), Expected("Price"));
  EXPECT_EQ(Error([&] { FCursor.GetPhysicalFieldDefinitionByNumber(40); }), Expected("40"));
  Bytes Record(FCursor.RecordSize(), 0);
  // The write must fail before it touches the buffer, which is why the record is compared with an
  // all-zero one afterwards.
  EXPECT_EQ(Error([&] { FCursor.PutField(8, Record.data(), nullptr, false, false); }), Expected("8"));
  EXPECT_EQ(Record, Bytes(FCursor.RecordSize(), 0));
  EXPECT_TRUE(FCursor.FieldExists("qTY"));
  EXPECT_FALSE(FCursor.FieldExists("Price"));

  // A closed cursor has no fields: the error says so rather than blame
  // the field.
  FCursor.CloseCursor(false);
  const std::string NotOpen = "DIRIDI Engine Error # 11014 Invalid operating system file handle for the table 'Items'";
  EXPECT_EQ(Error([&] { FCursor.GetPhysicalFieldDefinitionByPos(1); }), NotOpen);
  EXPECT_EQ(Error([&] { FCursor.GetFieldDefinitionByPos(1); }), NotOpen);
}

TEST_F(CursorFields, CursorDefinitionsAndTheStoredOnesBehindThem) {
  EXPECT_EQ(FCursor.GetPhysicalFieldDefinitionForFieldName("qty")->FieldNum, 5);
  // Works on a copy and hands it back by position. Only the cursor's view changes: position 1 is
  // now "Title" with number 50, while the physical definition at position 1 is still "Name".
  TDIRIDIFieldDefinition Renamed = *FCursor.GetFieldDefinitionByPos(1);
  Renamed.FieldName = "Title";
  Renamed.FieldNum = 50;
  FCursor.UpdateFieldDefinitionByPos(1, Renamed);
  EXPECT_TRUE(FCursor.FieldExists("Title"));
  EXPECT_EQ(FCursor.GetPhysicalFieldDefinitionByPos(1)->FieldName, "Name");
  // While a restructure runs, field numbers are numbers; otherwise they
  // are positions.
  EXPECT_EQ(RaisedError([&] { FCursor.GetFieldDefinition(50); }).Code, DIRIDI_OUTOFRANGE);
  // As a position, 50 lies beyond the six fields and raised DIRIDI_OUTOFRANGE. With the flag on,
  // it is matched against FieldNum and finds "Title".
  FCursor.SetAlteringStructure(true);
  EXPECT_EQ(FCursor.GetFieldDefinition(50)->FieldName, "Title");
  FCursor.SetAlteringStructure(false);
  // OriginFieldNum links a cursor field to the stored field behind it. With 0 there is none, and
  // the lookup answers null instead of raising an error.
  Renamed.OriginFieldNum = 0;
  FCursor.UpdateFieldDefinitionByPos(1, Renamed);
  EXPECT_EQ(FCursor.GetPhysicalFieldDefinitionForFieldName("Title"), nullptr);
  EXPECT_EQ(FCursor.PhysicalFieldCount(), 6);
  EXPECT_EQ(FCursor.BlobFieldCount(), 1);
  EXPECT_EQ(FCursor.PhysicalRecordSize(), FTable.Manager().RecordSize());
}

// A mapping with a computed field "Twice" = Qty * 2 after the stored ones.
class CursorExpressionFields : public CursorFields {
 protected:
  // The base constructor has already opened the cursor, so its six definitions can be copied and
  // the computed one appended as number 7. The column list exists just to compile the expression;
  // its text lengths are one above those in ItemFields, as with 11 for Name.
  CursorExpressionFields() {
    TColumnTable Columns({{"Name", DIRIDI_STRING, 11}, {"Code", DIRIDI_STRING, 7}, {"Upper", DIRIDI_STRING, 9},
                          {"Paid", DIRIDI_BOOLEAN, 2}, {"Qty", DIRIDI_INTEGER, 4}});
    FTree = Columns.VerifiedFilter("Qty * 2");
    std::vector<TDIRIDIFieldDefinition> Mapping;
    for (Word Pos = 1; Pos <= FCursor.FieldCount(); ++Pos) Mapping.push_back(*FCursor.GetFieldDefinitionByPos(Pos));
    TDIRIDIFieldDefinition Twice = TestField("Twice", DIRIDI_INTEGER);
    Twice.FieldNum = 7;
    Twice.ExpressionField = true;
    // The definition holds a bare pointer. FTree owns the tree and has to outlive every
    // computation made through this mapping.
    Twice.ExpressionTree = FTree.get();
    Mapping.push_back(Twice);
    // Must be taken before SetFieldMapping, which enlarges RecordSize by the computed field.
    FStoredSize = FCursor.RecordSize();
    FCursor.SetFieldMapping(Mapping);
  }

  std::optional<Integer> Twice(const Bytes& Record) {
    Integer Value = 0;
    bool IsBlank = true;
    FCursor.GetField(7, Record.data(), &Value, IsBlank);
    if (IsBlank) return std::nullopt;
    return Value;
  }

  TDIRIDIExprTreePtr FTree;
  Word FStoredSize = 0;
};

TEST_F(CursorExpressionFields, ComputedFieldsSitAfterTheRecordAndFollowEveryWrite) {
  EXPECT_EQ(FCursor.GetFieldDefinitionByPos(7)->Offset, FStoredSize);
  // An integer field takes five bytes: one for presence and four for the value.
  EXPECT_EQ(FCursor.RecordSize(), FStoredSize + 5);
  EXPECT_TRUE(FCursor.HasExpressionFields());

  Bytes Record(FCursor.RecordSize(), 0);
  const Integer Qty = 21;
  // Writing Qty alone is enough: the cursor computes 21 * 2 into field 7 during this call.
  FCursor.PutField(5, Record.data(), &Qty, false, false);
  EXPECT_EQ(Twice(Record), 42);

  // Only the computation writes a computed field.
  const Integer Other = 5;
  FCursor.PutField(7, Record.data(), &Other, false, false);
  EXPECT_EQ(Twice(Record), 42);

  // Any other write recomputes it, a NULL included.
  FCursor.PutField(1, Record.data(), "x", false, false);
  EXPECT_EQ(Twice(Record), 42);
  FCursor.PutField(5, Record.data(), nullptr, false, false);
  EXPECT_EQ(Twice(Record), std::nullopt);

  // Defaults go in through the same writes.
  FCursor.InitRecord(Record.data());
  EXPECT_EQ(Twice(Record), std::nullopt);
}

}  // namespace
}  // namespace diridi::testing
