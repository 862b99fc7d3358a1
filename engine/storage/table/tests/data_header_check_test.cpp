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

// What a field whose size changed moves: the offsets after it, the record
// length, and the records the file seems to hold.
const std::vector<AnsiString> kLayoutMoved = {
    "Invalid field offset for field Amount in table header", "Invalid field offset for field Notes in table header",
    "Invalid physical record length in table header",
    "Physical records not aligned on even record size boundaries", "Physical record count not correct"};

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
      {"unknown type", [](TTable& T) { T.Fields[1].DataType = 0; },
       "Invalid field data type (Unknown) for field Amount in table header", ", error cannot be fixed", nullptr,
       {"Invalid field offset for field Notes in table header", "Invalid physical record length in table header",
        "Physical record count not correct"}},
      {"length too large", [](TTable& T) { T.Fields[0].Length = 600; },
       "Invalid field length for field Name in table header (600)", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Length == 512 && T.Fields[0].DataSize == 513; }, kLayoutMoved},
      {"wide length too large",
       [](TTable& T) {
         T.Fields[0].SubType = DIRIDI_WIDECHAR;
         T.Fields[0].Length = 257;
       },
       "Invalid field length for field Name in table header (257)", ", error fixed",
       [](const TTable& T) { return T.Fields[0].Length == 256 && T.Fields[0].DataSize == 513; }, kLayoutMoved},
      {"length 0", [](TTable& T) { T.Fields[0].Length = 0; },
       "Invalid field length for field Name in table header (0)", ", error cannot be fixed", nullptr,
       {"Invalid field offset for field Amount in table header",
        "Invalid field offset for field Notes in table header", "Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries"}},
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
  EXPECT_GT(Repair.Result.RecordLength, MaxRecordLength);
  EXPECT_FALSE(Repair.Result.Valid);
}

}  // namespace
}  // namespace diridi
