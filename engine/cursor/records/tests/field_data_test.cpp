/*
 * Checks how single field values are written into and read back from the raw bytes of a record.
 * The tests build a small layout from field definitions, write through the TListRecordTable
 * helpers or straight through WriteFieldData, and then look at the value, the null flag and often
 * the bytes themselves. A field starts with a presence byte and its value follows. The result of
 * WriteFieldData matters too: it tells the caller whether computed fields have to be worked out
 * again.
 */
#include "engine/cursor/records/field_data.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/cursor/records/tests/record_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi::testing {
namespace {

// One write and what must be stored for it; an empty Stored also means that the field must read as
// null. CharCase 0 leaves the case alone, 1 lowers it and 2 raises it. Name becomes part of the
// test's name, so it must be unique and free of blanks.
struct TStringCase {
  const char* Name;
  Byte SubType;
  bool SuppressTrimming;
  Byte CharCase;
  std::string Input;
  std::string Stored;
};

class StringWrites : public ::testing::TestWithParam<TStringCase> {};

TEST_P(StringWrites, StoreTheNormalisedText) {
  const TStringCase& Case = GetParam();
  // The length of 6 is what the cutting cases rely on: "abcdefghij" keeps its first six
  // characters.
  TDIRIDIFieldDefinition Name = MakeField("Name", DIRIDI_STRING, 6, Case.SubType);
  Name.CharCase = Case.CharCase;
  TListRecordTable Table({Name});
  Table.Rules().SuppressFieldTrimming = Case.SuppressTrimming;
  Bytes Record = Table.NewRecord();
  Table.PutText(Record, 1, "XXXXXX");  // whatever was there before must go
  Table.PutText(Record, 1, Case.Input);
  bool IsBlank = false;
  EXPECT_EQ(Table.GetText(Record, 1, &IsBlank), Case.Stored);
  EXPECT_EQ(IsBlank, Case.Stored.empty());
  // The area after the text is zero, so keys and hashes see no leftovers.
  const Byte* Value = Record.data() + Table.Field(1).Offset + 1;
  // Starts at the first byte after the stored text. For "ab" that is byte 2, where the X's written
  // before would still show if the write did not clear them.
  for (std::size_t I = Case.Stored.size(); I < Table.Field(1).DataSize; ++I) {
    EXPECT_EQ(Value[I], 0) << "byte " << I;
  }
}

// Most inputs fit in six characters, so that just one rule acts on them. The accented case uses
// single-byte text, where \xE9 must become \xC9; casing of plain ASCII letters alone would leave
// it as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringWrites,
    ::testing::Values(TStringCase{"TrailingBlanksCut", 0, false, 0, "ab   ", "ab"},
                      TStringCase{"LeadingBlanksKept", 0, false, 0, "  ab", "  ab"},
                      TStringCase{"FixedCharKeepsBlanks", DIRIDI_FIXEDCHAR, false, 0, "ab   ", "ab   "},
                      TStringCase{"SuppressedTrimmingKeepsBlanks", 0, true, 0, "ab   ", "ab   "},
                      TStringCase{"CutToTheLength", 0, false, 0, "abcdefghij", "abcdef"},
                      // Cutting comes first: the blanks that remain are trailing.
                      TStringCase{"CutThenTrimmed", 0, false, 0, "abc   def", "abc"},
                      TStringCase{"EmptyIsNull", 0, false, 0, "", ""},
                      TStringCase{"BlanksOnlyAreNull", 0, false, 0, "    ", ""},
                      TStringCase{"UpperCase", 0, false, 2, "MiXed", "MIXED"},
                      TStringCase{"LowerCase", 0, false, 1, "MiXed", "mixed"},
                      TStringCase{"UpperCaseOfAnAccent", 0, false, 2, "caf\xE9", "CAF\xC9"}),
    [](const ::testing::TestParamInfo<TStringCase>& Info) { return std::string(Info.param.Name); });

TEST(FieldData, BooleansAreStoredAsZeroOrOne) {
  TListRecordTable Table({MakeField("Paid", DIRIDI_BOOLEAN)});
  Bytes Record = Table.NewRecord();
  // 0x100 has a zero low byte, so it would be stored as false if the Word were cut to a byte
  // before the test. A 0 is a real value, false, and must not read as null.
  for (Word Input : {Word{5}, Word{0x100}, Word{0xFFFF}, Word{1}, Word{0}}) {
    Table.PutValue<Word>(Record, 1, Input);
    bool IsBlank = true;
    EXPECT_EQ(Table.GetValue<Word>(Record, 1, &IsBlank), Input != 0 ? 1 : 0) << Input;
    EXPECT_FALSE(IsBlank) << Input;
  }
}

TEST(FieldData, NullClearsTheValueBytes) {
  TListRecordTable Table({MakeField("Count", DIRIDI_INTEGER), MakeField("Name", DIRIDI_STRING, 4)});
  Bytes Record = Table.NewRecord();
  Table.PutValue<Integer>(Record, 1, -7);
  Table.PutText(Record, 2, "abcd");
  Table.PutNull(Record, 1);
  Table.PutNull(Record, 2);
  bool IsBlank = false;
  EXPECT_EQ(Table.GetValue<Integer>(Record, 1, &IsBlank), 0);
  EXPECT_TRUE(IsBlank);
  EXPECT_EQ(Table.GetText(Record, 2, &IsBlank), "");
  EXPECT_TRUE(IsBlank);
  // Comparing whole records proves that the presence bytes and the value bytes are all zero again,
  // not merely that the fields read as null.
  EXPECT_EQ(Record, Table.NewRecord());
}

TEST(FieldData, BlobPresenceFollowsOpenBuffersOnly) {
  TListRecordTable Table({MakeField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)});
  const TDIRIDIFieldDefinition& Notes = Table.Field(1);
  Bytes Record = Table.NewRecord();
  // The blob's layout from here: presence at 0, a four-byte reference at 1 and the signature at 5.
  Byte* Presence = Record.data() + Notes.Offset;
  Byte Reference[4];

  PutInt32LE(Reference, -3);  // an open buffer with contents
  // A negative reference stands for an open buffer. The third argument then decides presence:
  // false gives 1, and true, for an empty buffer, gives 0.
  WriteFieldData(Notes, Record.data(), false, false, Reference, Table.Rules());
  EXPECT_EQ(*Presence, 1);
  WriteFieldData(Notes, Record.data(), true, false, Reference, Table.Rules());
  EXPECT_EQ(*Presence, 0);

  // A stored reference leaves the presence byte as the record had it.
  PutInt32LE(Reference, 42);
  *Presence = 1;
  // The same true that cleared the presence byte for -3 has no effect on it for 42; only the
  // reference is taken over.
  WriteFieldData(Notes, Record.data(), true, false, Reference, Table.Rules());
  EXPECT_EQ(*Presence, 1);
  EXPECT_EQ(GetInt32LE(Presence + 1), 42);

  // A NULL write keeps the reference (its chain is given back on writing
  // the record) and clears the signature after it.
  PutInt32LE(Presence + 5, 77);
  WriteFieldData(Notes, Record.data(), false, false, nullptr, Table.Rules());
  EXPECT_EQ(*Presence, 0);
  EXPECT_EQ(GetInt32LE(Presence + 1), 42);
  EXPECT_EQ(GetInt32LE(Presence + 5), 0);

  Byte Read[4] = {};
  bool IsBlank = false;
  // The reference is handed out even though the field is null, so a reader has to go by IsBlank
  // and not by the number.
  ReadFieldData(Notes, Record.data(), IsBlank, Read);
  EXPECT_TRUE(IsBlank);
  EXPECT_EQ(GetInt32LE(Read), 42);
}

TEST(FieldData, ExpressionFieldsAreWrittenOnlyWhenAllowed) {
  TDIRIDIFieldDefinition Total = MakeField("Total", DIRIDI_INTEGER);
  Total.ExpressionField = true;
  TListRecordTable Table({MakeField("Count", DIRIDI_INTEGER), Total});
  Bytes Record = Table.NewRecord();
  Byte Value[4];
  PutInt32LE(Value, 9);

  // The fourth argument is the permission to write a computed field. Without it the call returns
  // false and leaves the record as it was.
  EXPECT_FALSE(WriteFieldData(Table.Field(2), Record.data(), false, false, Value, Table.Rules()));
  EXPECT_EQ(Record, Table.NewRecord());
  // The computation itself writes; its own write asks for no recomputation.
  EXPECT_FALSE(WriteFieldData(Table.Field(2), Record.data(), false, true, Value, Table.Rules()));
  EXPECT_EQ(Table.GetValue<Integer>(Record, 2), 9);
  // Any other field's write, NULL included, asks for it.
  EXPECT_TRUE(WriteFieldData(Table.Field(1), Record.data(), false, false, Value, Table.Rules()));
  EXPECT_TRUE(WriteFieldData(Table.Field(1), Record.data(), false, false, nullptr, Table.Rules()));
}

TEST(FieldData, BuiltInFieldsReadTheHeaderAndAreNeverWritten) {
  TListRecordTable Table({MakeField("Count", DIRIDI_INTEGER)});
  Bytes Record = Table.NewRecord();
  // The RecordID takes four bytes at offset 5, so the 16-byte hash follows at 9. The hash bytes
  // all differ, so a shifted read would be noticed.
  PutInt32LE(Record.data() + 5, 1234);
  for (int I = 0; I < 16; ++I) Record[9 + I] = static_cast<Byte>(0xA0 + I);
  const Bytes Before = Record;

  const TDIRIDIFieldDefinition RecordID = RecordIDFieldDefinition();
  Byte ID[4] = {};
  bool IsBlank = true;
  ReadFieldData(RecordID, Record.data(), IsBlank, ID);
  EXPECT_FALSE(IsBlank);
  EXPECT_EQ(GetInt32LE(ID), 1234);

  const TDIRIDIFieldDefinition Hash = RecordHashFieldDefinition();
  Byte Digest[16] = {};
  IsBlank = true;
  ReadFieldData(Hash, Record.data(), IsBlank, Digest);
  EXPECT_FALSE(IsBlank);
  EXPECT_EQ(0, std::memcmp(Digest, Record.data() + 9, 16));

  Byte Zero[16] = {};
  // Even the permission that opens computed fields does not open these two, neither for a value
  // nor for a null.
  EXPECT_FALSE(WriteFieldData(RecordID, Record.data(), false, true, Zero, Table.Rules()));
  EXPECT_FALSE(WriteFieldData(Hash, Record.data(), false, true, nullptr, Table.Rules()));
  EXPECT_EQ(Record, Before);
}

}  // namespace
}  // namespace diridi::testing
