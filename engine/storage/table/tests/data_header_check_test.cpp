// The rules of a data file's header and definitions, walked as a check, a
// verification and a repair over definitions held in memory.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/data_header_check.h"
#include "engine/storage/table/tests/test_fields.h"

namespace diridi {
namespace {

TDIRIDIFieldDefinition Field(const AnsiString& Name, Byte DataType, Byte SubType, Word Length) {
  return testing::MakeField(0, Name, DataType, SubType, Length);
}

// Numbers and offsets as a valid table has them.
void LayOut(std::vector<TDIRIDIFieldDefinition>& Fields, TDIRIDIDataHeader& Header) {
  Integer Offset = RecordHeaderSize;
  Header.BlobFieldCount = 0;
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    Fields[I].FieldNum = static_cast<Word>(I + 1);
    Fields[I].Offset = static_cast<Word>(Offset);
    Offset += Fields[I].DataSize + 1;
    if (Fields[I].DataType == DIRIDI_BLOB) ++Header.BlobFieldCount;
  }
  Header.FieldCount = static_cast<Word>(Fields.size());
  Header.RecordLength = static_cast<Word>(RoundRecordLength(Offset));
}

// "Name" String(20) at 25, "Amount" BCD at 47, "Notes" BLOB at 82: 96 bytes.
struct TTable {
  TDIRIDIDataHeader Header;
  std::vector<TDIRIDIFieldDefinition> Fields{Field("Name", DIRIDI_STRING, 0, 20),
                                             Field("Amount", DIRIDI_BCD, 0, 0),
                                             Field("Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0)};
  LargeInt FileSize = 0;
  TTable() {
    LayOut(Fields, Header);
    Header.NextEndingRecord = 3;
    FileSize = DataHeaderSize + 3 * FieldDefinitionSize + 2 * 96;
  }
};

struct TRun {
  TDataHeaderCheckResult Result;
  std::vector<AnsiString> Log;
  bool Raised = false;
};

TRun Examine(TTable& T, TDataHeaderCheckMode Mode) {
  TRun Run;
  try {
    Run.Result = ExamineDataHeader(T.Header, T.Fields, T.FileSize, Mode,
                                   [&Run](const AnsiString& Line) { Run.Log.push_back(Line); },
                                   [] { throw std::runtime_error("corrupt"); });
  } catch (const std::runtime_error&) {
    Run.Raised = true;
  }
  return Run;
}

TEST(DataHeaderCheckTest, AValidTableHasNoFinding) {
  TTable T;
  EXPECT_EQ(T.Header.RecordLength, 96);
  for (TDataHeaderCheckMode Mode :
       {TDataHeaderCheckMode::Check, TDataHeaderCheckMode::Verify, TDataHeaderCheckMode::Repair}) {
    const TRun Run = Examine(T, Mode);
    EXPECT_FALSE(Run.Raised);
    EXPECT_TRUE(Run.Result.Valid);
    EXPECT_TRUE(Run.Log.empty());
    EXPECT_EQ(Run.Result.RecordLength, 96);
    EXPECT_EQ(Run.Result.CutFileTo, -1);
  }
}

struct TFindingCase {
  const char* Name;
  std::function<void(TTable&)> Damage;
  AnsiString Message;       // as a verification logs it
  const char* RepairSuffix;  // appended by a repair
  std::function<bool(const TTable&)> Repaired;
  // Findings that follow from the first one (a size that moves the fields
  // after it); a repair fixes each of them.
  std::vector<AnsiString> Also = {};
};

// One damage at a time: the check raises, a verification logs exactly the
// message and changes nothing that is stored, a repair logs the message with
// its outcome and leaves a table that passes the check (unless unfixable).
TEST(DataHeaderCheckTest, EachFindingIsRaisedLoggedAndFixed) {
  const TFindingCase Cases[] = {
      {"blank name", [](TTable& T) { T.Fields[0].FieldName.clear(); },
       "Invalid field name (blank) for field # 1 in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[0].FieldName == "Repaired_Fld1"; }},
      {"first character", [](TTable& T) { T.Fields[1].FieldName = "9Amount"; },
       "Invalid field name (first character) for field 9Amount in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[1].FieldName == "_9Amount"; }},
      {"too long", [](TTable& T) { T.Fields[1].FieldName = AnsiString(61, 'x'); },
       "Invalid field name (too long) for field " + AnsiString(61, 'x') + " in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[1].FieldName == AnsiString(60, 'x'); }},
      {"duplicate", [](TTable& T) { T.Fields[2].FieldName = "NAME "; },
       "Invalid field name (duplicate) for field NAME  in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[2].FieldName == "_3NAME "; }},
      // The field keeps the room the records give it; its type stays
      // unknown.
      {"unknown type", [](TTable& T) { T.Fields[1].DataType = 0; },
       "Invalid field data type (Unknown) for field Amount in table header", ", error cannot be fixed", nullptr},
      // A length that does not fit the field's room takes the one that
      // does: the records keep their layout.
      {"length too large", [](TTable& T) { T.Fields[0].Length = 600; },
       "Invalid field length for field Name in table header (600)", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Length == 20 && T.Fields[0].DataSize == 21; }},
      {"wide length too large",
       [](TTable& T) {
         T.Fields[0].SubType = DIRIDI_WIDECHAR;
         T.Fields[0].Length = 257;
       },
       "Invalid field length for field Name in table header (257)", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Length == 10 && T.Fields[0].DataSize == 21; }},
      {"length 0", [](TTable& T) { T.Fields[0].Length = 0; },
       "Invalid field length for field Name in table header (0)", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Length == 20 && T.Fields[0].DataSize == 21; }},
      {"length of the last field", [](TTable& T) {
         T.Fields[2] = Field("Code", DIRIDI_STRING, 0, 6);
         LayOut(T.Fields, T.Header);
         T.Fields[2].Length = 300;
       },
       "Invalid field length for field Code in table header (300)", ", error fixed",
       // The largest length that still ends in the record's last 8 bytes.
       [](const TTable& T) { return T.Fields[2].Length == 12 && T.Header.RecordLength == 96; }},
      {"compression level", [](TTable& T) { T.Fields[2].Compression = 10; },
       "Invalid compression level for field Notes in table header", ", error cannot be fixed", nullptr},
      {"length on a fixed type", [](TTable& T) { T.Fields[1].Length = 4; },
       "Invalid field length for field Amount in table header (4)", ", error fixed",
       [](const TTable& T) { return T.Fields[1].Length == 0; }},
      {"default", [](TTable& T) { T.Fields[1].Default = "abc"; },
       "Invalid default value for field Amount in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[1].Default.empty(); }},
      {"minimum", [](TTable& T) { T.Fields[2].Minimum = "x"; },
       "Invalid minimum value for field Notes in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[2].Minimum.empty(); }},
      {"maximum", [](TTable& T) { T.Fields[1].Maximum = "1.2.3"; },
       "Invalid maximum value for field Amount in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[1].Maximum.empty(); }},
      {"decimals", [](TTable& T) { T.Fields[0].Decimals = 2; },
       "Invalid field decimals for field Name in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Decimals == 0 && T.Fields[0].DataDecimals == 0; }},
      {"offset", [](TTable& T) { T.Fields[1].Offset = 50; },
       "Invalid field offset for field Amount in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[1].Offset == 47; }},
      {"field number", [](TTable& T) { T.Fields[2].FieldNum = 7; },
       "Invalid field number for field Notes in table header", ", error fixed",
       [](const TTable& T) { return T.Fields[2].FieldNum == 3; }},
      {"record length", [](TTable& T) { T.Header.RecordLength = 104; },
       "Invalid physical record length in table header", ", error fixed",
       [](const TTable& T) { return T.Header.RecordLength == 96; }},
      {"file tail", [](TTable& T) { T.FileSize += 40; },
       "Physical records not aligned on even record size boundaries", ", error fixed", nullptr},
      {"record count", [](TTable& T) { T.Header.NextEndingRecord = 9; }, "Physical record count not correct",
       ", error fixed", [](const TTable& T) { return T.Header.NextEndingRecord == 3; }},
      {"free chain head", [](TTable& T) { T.Header.NextFreeRecord = 3; }, "Invalid next free record pointer",
       ", error fixed", [](const TTable& T) { return T.Header.NextFreeRecord == 0; }},
      {"blob field count", [](TTable& T) { T.Header.BlobFieldCount = 2; },
       "Invalid BLOB field count in table header", ", error fixed",
       [](const TTable& T) { return T.Header.BlobFieldCount == 1; }},
  };
  for (const TFindingCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTable Checked;
    C.Damage(Checked);
    EXPECT_TRUE(Examine(Checked, TDataHeaderCheckMode::Check).Raised);

    TTable Verified;
    C.Damage(Verified);
    const TDIRIDIDataHeader Before = Verified.Header;
    const TRun Verify = Examine(Verified, TDataHeaderCheckMode::Verify);
    EXPECT_FALSE(Verify.Result.Valid);
    std::vector<AnsiString> Logged{C.Message};
    Logged.insert(Logged.end(), C.Also.begin(), C.Also.end());
    EXPECT_EQ(Verify.Log, Logged);
    EXPECT_EQ(Verified.Header.RecordLength, Before.RecordLength);
    EXPECT_EQ(Verified.Header.NextEndingRecord, Before.NextEndingRecord);
    EXPECT_EQ(Verify.Result.CutFileTo, -1);

    TTable Repaired;
    C.Damage(Repaired);
    const TRun Repair = Examine(Repaired, TDataHeaderCheckMode::Repair);
    EXPECT_FALSE(Repair.Result.Valid);
    std::vector<AnsiString> Fixed{C.Message + C.RepairSuffix};
    for (const AnsiString& Line : C.Also) Fixed.push_back(Line + ", error fixed");
    EXPECT_EQ(Repair.Log, Fixed);
    if (Repair.Result.CutFileTo >= 0) Repaired.FileSize = Repair.Result.CutFileTo;
    if (C.Repaired) {
      EXPECT_TRUE(C.Repaired(Repaired));
      EXPECT_FALSE(Examine(Repaired, TDataHeaderCheckMode::Check).Raised);
    }
  }
}

TEST(DataHeaderCheckTest, APartialLastRecordIsCutAndTheCountFollows) {
  TTable T;
  T.FileSize += 40;                  // part of a third record
  T.Header.NextEndingRecord = 4;    // counted, but never written whole
  const TRun Repair = Examine(T, TDataHeaderCheckMode::Repair);
  EXPECT_EQ(Repair.Log, (std::vector<AnsiString>{
                            "Physical records not aligned on even record size boundaries, error fixed",
                            "Physical record count not correct, error fixed"}));
  EXPECT_EQ(Repair.Result.CutFileTo, DataHeaderSize + 3 * FieldDefinitionSize + 2 * 96);
  EXPECT_EQ(T.Header.NextEndingRecord, 3);
}

// Verification keeps the stored length but computes the rest with the one
// the definitions call for, so a stored length of 0 divides nothing.
TEST(DataHeaderCheckTest, VerifyingUsesTheComputedRecordLength) {
  TTable T;
  T.Header.RecordLength = 0;
  const TRun Verify = Examine(T, TDataHeaderCheckMode::Verify);
  EXPECT_EQ(Verify.Log, std::vector<AnsiString>{"Invalid physical record length in table header"});
  EXPECT_EQ(Verify.Result.RecordLength, 96);
  EXPECT_EQ(T.Header.RecordLength, 0);
}

TEST(DataHeaderCheckTest, DefinitionsTooLargeForARecordCannotBeFixed) {
  TTable T;
  for (int I = 0; I < 200; ++I) T.Fields.push_back(Field("B" + std::to_string(I), DIRIDI_BYTES, 0, 512));
  LayOut(T.Fields, T.Header);  // the length wraps in its 16 bits
  T.FileSize = DataHeaderSize + LargeInt{FieldDefinitionSize} * static_cast<LargeInt>(T.Fields.size());
  T.Header.NextEndingRecord = 1;
  const TRun Repair = Examine(T, TDataHeaderCheckMode::Repair);
  ASSERT_FALSE(Repair.Log.empty());
  EXPECT_EQ(Repair.Log.back(), "Invalid physical record length in table header, error cannot be fixed");
  // Fields that would start past 65,535 bytes have no offset to be given.
  EXPECT_EQ(Repair.Log.front(), "Invalid field offset for field B128 in table header, error cannot be fixed");
  EXPECT_TRUE(Repair.Result.Unfixable);
  EXPECT_FALSE(Repair.Result.Valid);
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// A definition that moves the fields after it, where the room the records
// give it fits no length of its type and the file bears out no other record
// length: no layout can be trusted, so nothing can be fixed.
TEST(DataHeaderCheckTest, ALayoutTheRecordsDoNotBearOutCannotBeRepaired) {
  TTable T;
  T.Fields[1].DataType = DIRIDI_INTEGER;  // BCD's 35 bytes become 5
  const TRun Repair = Examine(T, TDataHeaderCheckMode::Repair);
  EXPECT_TRUE(Repair.Result.Unfixable);
  EXPECT_EQ(Repair.Log, (std::vector<AnsiString>{
                            "Invalid field offset for field Notes in table header, error cannot be fixed",
                            "Invalid physical record length in table header, error cannot be fixed"}));
  // The records are still read with the length they were written with.
  EXPECT_EQ(Repair.Result.RecordLength, 96);
  EXPECT_EQ(Repair.Result.SoundFields, (std::vector<bool>{true, false, false}));
}

// Without records no layout can be wrong: the definitions' one is taken.
TEST(DataHeaderCheckTest, AnEmptyFileTakesTheLayoutTheDefinitionsCallFor) {
  TTable T;
  T.Fields[1].DataType = DIRIDI_INTEGER;
  T.Header.NextEndingRecord = 1;
  T.FileSize = DataHeaderSize + 3 * FieldDefinitionSize;
  const TRun Repair = Examine(T, TDataHeaderCheckMode::Repair);
  EXPECT_FALSE(Repair.Result.Unfixable);
  EXPECT_EQ(T.Fields[2].Offset, 52);
  EXPECT_EQ(T.Header.RecordLength, 64);
}

// Verifying leaves the definitions as stored and tells which of them can
// be read through: not one whose length no longer fits its room, not one
// whose offset lies past the record.
TEST(DataHeaderCheckTest, VerifyingTellsTheSoundDefinitions) {
  TTable Lengths;
  Lengths.Fields[0].Length = 1192;
  const TRun Verify = Examine(Lengths, TDataHeaderCheckMode::Verify);
  EXPECT_EQ(Verify.Log, std::vector<AnsiString>{"Invalid field length for field Name in table header (1192)"});
  EXPECT_EQ(Verify.Result.SoundFields, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(Verify.Result.RecordLength, 96);
  EXPECT_EQ(Lengths.Fields[0].Length, 1192);

  TTable Offsets;
  Offsets.Fields[2].Offset = 0xF052;
  const TRun Checked = Examine(Offsets, TDataHeaderCheckMode::Verify);
  EXPECT_EQ(Checked.Log, std::vector<AnsiString>{"Invalid field offset for field Notes in table header"});
  EXPECT_EQ(Checked.Result.SoundFields, (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace diridi
