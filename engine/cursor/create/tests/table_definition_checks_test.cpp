// The checks of a new table's properties, fields and indexes: their order,
// their errors with the names and texts they carry, and what they derive.
#include "engine/cursor/create/table_definition_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

// What a call raised. Code 0 stands for no error, so one comparison covers both accepted and
// refused input.
struct TRaised {
  Word Code = 0;
  AnsiString Message;
  AnsiString Field;
  AnsiString Index;
};

// Catches engine errors only. Another exception passes through and fails the test instead of
// looking like a code.
TRaised Raise(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    return {E.ErrorCode(), E.Message(), E.ErrorFieldName(), E.ErrorIndexName()};
  }
  return {};
}

TDIRIDIFieldDefinition Field(Word Num, const AnsiString& Name, Byte Type, Word Length = 0,
                             Byte SubType = 0) {
  TDIRIDIFieldDefinition F;
  F.FieldNum = Num;
  F.FieldName = Name;
  F.DataType = Type;
  F.Length = Length;
  F.SubType = SubType;
  return F;
}

// Slots past the given keys stay 0, which ends the key list. Keys must not be longer than
// KeyFields, as the copy does not test the bound.
TDIRIDIIndexDefinition Index(const AnsiString& Name, std::vector<Word> Keys, bool Unique = true) {
  TDIRIDIIndexDefinition I;
  I.IndexName = Name;
  I.KeyUnique = Unique;
  for (std::size_t K = 0; K < Keys.size(); ++K) I.KeyFields[K] = Keys[K];
  return I;
}

class TableDefinitionChecksTest : public ::testing::Test {
 protected:
  TableDefinitionChecksTest() {
    // One field of each kind the checks treat differently: a type with a length, one without, a
    // BCD whose key part is smaller than its data, and two BLOBs of which only the memo may be in
    // the full-text index.
    Fields = {Field(1, "Name", DIRIDI_STRING, 20), Field(2, "Qty", DIRIDI_INTEGER),
              Field(3, "Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO), Field(4, "Price", DIRIDI_BCD),
              Field(5, "Photo", DIRIDI_BLOB, 0, DIRIDI_GRAPHIC)};
  }

  void CheckFields() { CheckFieldDefinitions(Names, Fields, true, false); }
  // The field checks run first because the key sizes are computed from the DataSize they set.
  // Without them KeyFieldBytes would work from sizes that were never derived.
  void CheckIndexes(Integer Count, Integer PageSize = 4096) {
    CheckFields();
    CheckIndexDefinitions(Names, Fields, Indexes, Count, PageSize);
  }

  // The checks reach the engine manager for locales and for raising errors, so it has to exist as
  // long as the test runs.
  TDIRIDIScopedEngineManager Manager{true};
  TDIRIDITableErrorNames Names{"Orders", "c:\\shop"};
  std::vector<TDIRIDIFieldDefinition> Fields;
  TDIRIDIIndexDefinitionSlots Indexes{};
};

TEST_F(TableDefinitionChecksTest, TablePropertiesAreCheckedInOrder) {
  struct TCase {
    const char* What;
    bool Encrypted;
    AnsiString Password;
    Integer Locale, FieldCount, PageSize, IndexCount, BlockSize;
    Word Code;
  };
  // Several rows break two rules at once to fix the order: 31 indexes together with a block size
  // of 8 must give the index error. The row with block 56 also shows that 30 secondary indexes are
  // accepted.
  const std::vector<TCase> Cases = {
      {"all fine", true, " secret ", 0, 3, 4096, 2, 512, 0},
      {"blank password", true, "   ", 0, 3, 4096, 2, 512, DIRIDI_INVALIDPASSWORD},
      {"129 characters", true, AnsiString(129, 'x'), 0, 3, 4096, 2, 512, DIRIDI_INVALIDPASSWORD},
      {"128 characters", true, AnsiString(128, 'x'), 0, 3, 4096, 2, 512, 0},
      {"password ignored when not encrypted", false, "", 0, 3, 4096, 2, 512, 0},
      {"unknown locale before field count", false, "", 0x7FFF0001, 0, 4096, 2, 512,
       DIRIDI_CANNOTLOADLDDRV},
      {"no fields", false, "", 0, 0, 4096, 2, 512, DIRIDI_FLDLIMIT},
      {"1025 fields before page size", false, "", 0, 1025, 100, 2, 512, DIRIDI_FLDLIMIT},
      {"1024 fields", false, "", 0, 1024, 4096, 2, 512, 0},
      {"page 1016", false, "", 0, 3, 1016, 2, 512, DIRIDI_INDEXLIMIT},
      {"page 16392", false, "", 0, 3, 16392, 2, 512, DIRIDI_INDEXLIMIT},
      {"31 indexes before block size", false, "", 0, 3, 4096, 31, 8, DIRIDI_INDEXLIMIT},
      {"block 56", false, "", 0, 3, 4096, 30, 56, DIRIDI_BLOBLIMIT},
      {"block 65544", false, "", 0, 3, 4096, 0, 65544, DIRIDI_BLOBLIMIT},
      {"block 64 and 65536 are the limits", false, "", 0, 3, 1024, 0, 64, 0},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(Raise([&] {
                CheckTableProperties(Names, C.Encrypted, C.Password, C.Locale, C.FieldCount,
                                     C.PageSize, C.IndexCount, C.BlockSize);
              }).Code,
              C.Code)
        << C.What;
  }
  // This call also covers the largest block size, 65536.
  EXPECT_EQ(Raise([&] { CheckTableProperties(Names, false, "", 1033, 3, 4096, 0, 65536); }).Code, 0)
      << "an installed locale";
}

TEST_F(TableDefinitionChecksTest, PageAndBlockSizesRoundUpToEight) {
  EXPECT_EQ(RoundUpToEight(1020), 1024);
  EXPECT_EQ(RoundUpToEight(1018), 1024);
  EXPECT_EQ(RoundUpToEight(1024), 1024);
  // (16385 + 7) / 8 = 2049 in whole numbers, and 2049 * 8 = 16392.
  EXPECT_EQ(RoundUpToEight(16385), 16392);
  // Rounding can carry a size over the limit: 16385 becomes 16392, which is above 16384.
  EXPECT_EQ(Raise([&] { CheckTableProperties(Names, false, "", 0, 1, RoundUpToEight(16385), 0, 512); }).Code,
            DIRIDI_INDEXLIMIT);
  // It can also lift one into range: 1018 is below the smallest page size, but 1024 is what gets
  // checked.
  EXPECT_EQ(Raise([&] { CheckTableProperties(Names, false, "", 0, 1, RoundUpToEight(1018), 0, 512); }).Code, 0);
}

TEST_F(TableDefinitionChecksTest, FieldErrorsNameTheFieldAndTable) {
  // Message is null in the rows where the code alone is compared.
  struct TCase {
    const char* What;
    std::function<void(std::vector<TDIRIDIFieldDefinition>&)> Change;
    Word Code;
    const char* Message;
  };
  // In the duplicate number row the third field is changed, yet the error names 'Name'. Position 0
  // is checked first and compared with all the others, so the clash is found there. A duplicate
  // name is found in the same way.
  const std::vector<TCase> Cases = {
      {"RecordID in any case", [](auto& F) { F[1].FieldName = "recordid"; }, DIRIDI_INVALIDFIELDNAME,
       "Invalid or duplicate field name 'recordid' specified for the table 'Orders'"},
      {"RecordHash", [](auto& F) { F[1].FieldName = " RECORDHASH "; }, DIRIDI_INVALIDFIELDNAME,
       "Invalid or duplicate field name 'RECORDHASH' specified for the table 'Orders'"},
      {"digit first", [](auto& F) { F[1].FieldName = "2nd"; }, DIRIDI_INVALIDFIELDNAME, nullptr},
      {"empty after trimming", [](auto& F) { F[1].FieldName = "   "; }, DIRIDI_INVALIDFIELDNAME, nullptr},
      {"duplicate without case, after trimming", [](auto& F) { F[3].FieldName = " name"; },
       DIRIDI_INVALIDFIELDNAME, nullptr},
      {"duplicate number", [](auto& F) { F[2].FieldNum = 1; }, DIRIDI_INVALIDFLDTYPE,
       "Invalid field definition specified for the field 'Name' in the table 'Orders'"},
      {"type 0", [](auto& F) { F[1].DataType = 0; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"unknown type", [](auto& F) { F[1].DataType = 99; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"string length 0", [](auto& F) { F[0].Length = 0; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"string length 513", [](auto& F) { F[0].Length = 513; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"wide string length 257",
       [](auto& F) {
         // 257 is within the limit of a narrow String, so the subtype is what makes this length
         // fail.
         F[0].SubType = DIRIDI_WIDECHAR;
         F[0].Length = 257;
       },
       DIRIDI_INVALIDFLDTYPE, nullptr},
      {"bytes length 513", [](auto& F) { F.push_back(Field(6, "Raw", DIRIDI_BYTES, 513)); },
       DIRIDI_INVALIDFLDTYPE, nullptr},
      {"varbytes length 0", [](auto& F) { F.push_back(Field(6, "Raw", DIRIDI_VARBYTES, 0)); },
       DIRIDI_INVALIDFLDTYPE, nullptr},
      {"bad default", [](auto& F) { F[1].Default = "ten"; }, DIRIDI_INVALIDVCHKSTRUCT,
       "Invalid default expression or min/max constraint specified for the field 'Qty' in the "
       "table 'Orders'"},
      {"bad minimum", [](auto& F) { F[3].Minimum = "1,2,3"; }, DIRIDI_INVALIDVCHKSTRUCT, nullptr},
      {"compression on a non-BLOB", [](auto& F) { F[1].Compression = 1; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"compression 10", [](auto& F) { F[2].Compression = 10; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"computed field", [](auto& F) { F[1].ExpressionField = true; }, DIRIDI_INVALIDFLDTYPE, nullptr},
      {"name checked before type", [](auto& F) {
         // Both the name and the type are wrong, and the name error has to win.
         F[1].FieldName = "1x";
         F[1].DataType = 0;
       },
       DIRIDI_INVALIDFIELDNAME, nullptr},
      {"type checked before texts", [](auto& F) {
         // The bad text belongs to field 1, which is never reached: the length of field 0 stops
         // the run first.
         F[0].Length = 0;
         F[0].Default = "x";
         F[1].Default = "bad";
       },
       DIRIDI_INVALIDFLDTYPE, nullptr},
  };
  for (const TCase& C : Cases) {
    // A fresh copy for each row, because the checks change the fields they are given and the
    // faults must not add up.
    std::vector<TDIRIDIFieldDefinition> Copy = Fields;
    C.Change(Copy);
    const TRaised R = Raise([&] { CheckFieldDefinitions(Names, Copy, true, false); });
    EXPECT_EQ(R.Code, C.Code) << C.What;
    if (C.Message) {
      // The full message starts with a fixed prefix and the code, so the rows list just the text
      // after it.
      EXPECT_EQ(R.Message, "DIRIDI Engine Error # " + std::to_string(C.Code) + " " + C.Message) << C.What;
    }
  }
}

TEST_F(TableDefinitionChecksTest, AcceptedFieldsAreCompleted) {
  // 61 letters between blanks: the blanks are trimmed first, then the name is cut to 60.
  Fields[0].FieldName = "  " + AnsiString(61, 'N') + "  ";
  // Decimals on a String and the Length on the Integer below are not errors; both are reset to 0.
  Fields[0].Decimals = 3;
  Fields[1].Length = 40;
  Fields[1].Default = "12";
  Fields[2].Compression = 9;
  Fields[3].Decimals = 2;
  // Would not be a valid value for most types, but a BLOB's texts are not checked.
  Fields[4].Default = "not checked";
  Fields.push_back(Field(6, "When", DIRIDI_TIMESTAMP));
  // A name for the current time has to pass as a timestamp's default, not just a literal value.
  Fields.back().Default = "current_timestamp";
  CheckFields();
  EXPECT_EQ(Fields[0].FieldName, AnsiString(60, 'N'));
  EXPECT_EQ(Fields[0].Decimals, 0);
  EXPECT_EQ(Fields[1].Length, 0);
  EXPECT_EQ(Fields[3].Decimals, 2);
  EXPECT_EQ(Fields[3].DataDecimals, 2);
  // With one extra byte per field the offsets come out as 25, 47, 52, 61, 96 and 105.
  const std::vector<Word> Sizes = {21, 4, 8, 34, 8, 8};
  Word Offset = 25;
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    EXPECT_EQ(Fields[I].DataSize, Sizes[I]) << I;
    EXPECT_EQ(Fields[I].Offset, Offset) << I;
    Offset = static_cast<Word>(Offset + Sizes[I] + 1);
  }
}

TEST_F(TableDefinitionChecksTest, FieldMappingKeepsOffsetsAndAllowsComputedFields) {
  Fields[1].Offset = 777;
  Fields[1].ExpressionField = true;
  // The arguments a field mapping uses: no offsets assigned, computed fields allowed. The offset
  // of 777 must survive, and field 0 keeps the 0 it started with.
  CheckFieldDefinitions(Names, Fields, false, true);
  EXPECT_EQ(Fields[1].Offset, 777);
  EXPECT_EQ(Fields[0].Offset, 0);
}

TEST_F(TableDefinitionChecksTest, ComputedFieldsTakeNoRoomInTheRecord) {
  Fields[1].ExpressionField = true;
  CheckFieldDefinitions(Names, Fields, true, true);
  EXPECT_EQ(Fields[0].Offset, 25);
  // The String takes 21 + 1 bytes and the computed Qty none. If Qty were stored, this field would
  // start at 52.
  EXPECT_EQ(Fields[2].Offset, 25 + 22);
}

TEST_F(TableDefinitionChecksTest, TableWithoutPrimaryKeyGetsTheRecordIDIndex) {
  // Without key fields the slot is replaced as a whole, so this name must not survive.
  Indexes[0].IndexName = "ignored";
  CheckIndexes(0);
  EXPECT_EQ(Indexes[0], AutoPrimaryIndexDefinition());
  EXPECT_EQ(Indexes[0].KeySize, 5);
  EXPECT_TRUE(Indexes[0].KeyUnique);
}

TEST_F(TableDefinitionChecksTest, KeySizesAndCounts) {
  Indexes[0] = Index("", {2, 1});
  Indexes[0].KeyUnique = false;  // a primary index is always unique
  Indexes[1] = Index(" ByName ", {1}, false);
  Indexes[2] = Index("ByAll", {1, 0, 0, 0});
  // 0xFFFF and 0xFFFE are the numbers of the two pseudo-fields, which may be mixed with ordinary
  // fields in a key.
  Indexes[3] = Index("ById", {0xFFFF, 0xFFFE, 4});
  CheckIndexes(3);
  EXPECT_TRUE(Indexes[0].KeyUnique);
  // An Integer part of 4 + 1 bytes and a String part of 21 + 1. No suffix is added, since the
  // primary index was made unique first.
  EXPECT_EQ(Indexes[0].KeySize, 5 + 22);
  EXPECT_EQ(Indexes[0].KeyFieldCount, 2);
  EXPECT_EQ(Indexes[1].IndexName, "ByName");
  // The index is not unique, so the 4-byte RecordID suffix counts as part of the key.
  EXPECT_EQ(Indexes[1].KeySize, 22 + 4);
  // Zeros at the end of the list are not counted and are not taken for a gap.
  EXPECT_EQ(Indexes[2].KeyFieldCount, 1);
  EXPECT_EQ(Indexes[3].KeySize, 5 + 17 + 9) << "a BCD key part takes 8 bytes";
}

TEST_F(TableDefinitionChecksTest, IndexErrorsNameTheIndex) {
  struct TCase {
    const char* What;
    std::function<void(TDIRIDIIndexDefinitionSlots&)> Change;
    Word Code;
    const char* Message;
  };
  // Rows with two faults show the order again: a name is checked before its key fields, and the
  // primary index before the secondary ones.
  const std::vector<TCase> Cases = {
      {"gap in the primary's keys", [](auto& I) { I[0] = Index("", {1, 0, 2}); }, DIRIDI_INVALIDIDXDESC,
       "Invalid field number '2' specified in the index 'Primary' for the table 'Orders'"},
      {"unknown field", [](auto& I) { I[1] = Index("ByX", {9}); }, DIRIDI_INVALIDIDXDESC,
       "Invalid field number '9' specified in the index 'ByX' for the table 'Orders'"},
      {"BLOB key field", [](auto& I) { I[1] = Index("ByNotes", {3}); }, DIRIDI_SEARCHCOLREQD, nullptr},
      {"secondary name starts with a digit", [](auto& I) { I[1] = Index("1st", {1}); },
       DIRIDI_INVALIDINDEXNAME, "Invalid secondary index name '1st' specified for the table 'Orders'"},
      {"secondary without a name", [](auto& I) { I[1] = Index("  ", {1}); }, DIRIDI_INVALIDINDEXNAME, nullptr},
      {"duplicate secondary name", [](auto& I) {
         // The names match only once the second is trimmed and case is ignored, and the error
         // comes up at slot 2.
         I[1] = Index("ByName", {1});
         I[2] = Index("BYNAME ", {2});
       },
       DIRIDI_INDEXEXISTS, nullptr},
      {"secondary without key fields", [](auto& I) { I[1] = Index("Empty", {}); }, DIRIDI_INVALIDKEY,
       "Invalid key size specified in the index 'Empty' for the table 'Orders'"},
      {"full-text field not textual", [](auto& I) { I[31] = Index("", {2}); }, DIRIDI_SEARCHCOLREQD, nullptr},
      {"full-text field unknown", [](auto& I) { I[31] = Index("", {8}); }, DIRIDI_INVALIDIDXDESC, nullptr},
      {"name checked before key fields", [](auto& I) { I[1] = Index("9", {9}); }, DIRIDI_INVALIDINDEXNAME,
       nullptr},
      {"primary checked before secondaries", [](auto& I) {
         I[0] = Index("", {9});
         I[1] = Index("9", {1});
       },
       DIRIDI_INVALIDIDXDESC, nullptr},
  };
  for (const TCase& C : Cases) {
    TDIRIDIIndexDefinitionSlots Copy{};
    C.Change(Copy);
    // Checked outside Raise, so a failure in the fields themselves cannot pass for the index error
    // a row expects.
    std::vector<TDIRIDIFieldDefinition> F = Fields;
    CheckFieldDefinitions(Names, F, true, false);
    // Counts the secondary slots from 1 up to the first that still equals a default definition. A
    // slot with a name but no key fields differs from the default, so the row for an empty key is
    // counted and reaches the key check.
    Integer Count = 0;
    while (Count + 1 < TextIndexPos && !(Copy[Count + 1] == TDIRIDIIndexDefinition{})) ++Count;
    const TRaised R = Raise([&] { CheckIndexDefinitions(Names, F, Copy, Count, 4096); });
    EXPECT_EQ(R.Code, C.Code) << C.What;
    if (C.Message) {
      EXPECT_EQ(R.Message, "DIRIDI Engine Error # " + std::to_string(C.Code) + " " + C.Message) << C.What;
    }
  }
}

// One String field of Length characters: a key of Length + 2 bytes.
class KeyLimitTest : public TableDefinitionChecksTest {
 protected:
  // The key goes into a secondary slot because a primary index is always made unique, which would
  // hide the suffix. The result stays in Indexes for the tests to read.
  Word CreateWithKey(Word Length, bool Unique, Integer PageSize) {
    Fields = {Field(1, "Code", DIRIDI_STRING, Length), Field(2, "Long", DIRIDI_STRING, 512),
              Field(3, "More", DIRIDI_STRING, 512)};
    // Clears what the previous call stored, so a size read afterwards comes from this call.
    Indexes = {};
    Indexes[1] = Index("ByCode", {1}, Unique);
    return Raise([&] { CheckIndexes(1, PageSize); }).Code;
  }
};

TEST_F(KeyLimitTest, ThreeKeysMustFitAPageWithTheRecordIDSuffix) {
  // (1024 - 13) / 3 = 337.
  EXPECT_EQ(CreateWithKey(335, true, 1024), 0);
  // 335 characters give 335 + 2 = 337 bytes, exactly the limit.
  EXPECT_EQ(Indexes[1].KeySize, 337);
  EXPECT_EQ(CreateWithKey(336, true, 1024), DIRIDI_INVALIDKEY);
  EXPECT_EQ(CreateWithKey(331, false, 1024), 0);
  // 331 + 2 + 4 reaches the same 337, so a non-unique key may be four characters shorter.
  EXPECT_EQ(Indexes[1].KeySize, 337);
  EXPECT_EQ(CreateWithKey(332, false, 1024), DIRIDI_INVALIDKEY)
      << "the suffix counts against the page limit";
}

TEST_F(KeyLimitTest, Exactly4106BytesIsTheLargestKey) {
  // A single String stops at 512 characters, so eight parts are needed to get near the limit. The
  // last one is varied to hit it exactly.
  auto Create = [&](Word LastLength, bool Unique) {
    Fields = {};
    for (Word N = 1; N <= 7; ++N) Fields.push_back(Field(N, "F" + std::to_string(N), DIRIDI_STRING, 512));
    Fields.push_back(Field(8, "Last", DIRIDI_STRING, LastLength));
    Indexes = {};
    Indexes[1] = Index("Wide", {1, 2, 3, 4, 5, 6, 7, 8}, Unique);
    // A page of 16384 bytes allows (16384 - 13) / 3 = 5457 bytes per key, so the fixed limit of
    // 4106 decides and not the page.
    return Raise([&] { CheckIndexes(1, 16384); }).Code;
  };
  // 7 x 514 = 3598; a last part of Length + 2 bytes.
  EXPECT_EQ(Create(506, true), 0);  // 4106
  EXPECT_EQ(Indexes[1].KeySize, 4106);
  EXPECT_EQ(Create(507, true), DIRIDI_INVALIDKEY);
  EXPECT_EQ(Create(502, false), 0);  // 4102 + 4
  EXPECT_EQ(Create(503, false), DIRIDI_INVALIDKEY);
}

TEST_F(TableDefinitionChecksTest, FullTextSlotIsAlwaysSysText) {
  // The name and the key size set here must both be overwritten; only the key fields are taken
  // over.
  Indexes[31].IndexName = "Mine";
  Indexes[31].KeySize = 3;
  // A String and a memo, the two kinds of field the full-text index accepts.
  Indexes[31].KeyFields[0] = 1;
  Indexes[31].KeyFields[1] = 3;
  CheckIndexes(0);
  const TDIRIDIIndexDefinition& Text = Indexes[31];
  EXPECT_EQ(Text.IndexName, "Sys Text");
  EXPECT_EQ(Text.KeySize, 68);
  EXPECT_EQ(Text.KeyCompressionType, 3);
  EXPECT_TRUE(Text.NoKeyStatistics);
  EXPECT_EQ(Text.KeyFieldCount, 2);
  EXPECT_EQ(Text.KeyFields[1], 3);

  // An empty slot is no error for the full-text index, unlike for a secondary one.
  Indexes = {};
  CheckIndexes(0);
  EXPECT_EQ(Indexes[31], EmptyTextIndexDefinition());
}

TEST_F(TableDefinitionChecksTest, MaxPageSizeThresholds) {
  auto PageFor = [&](Word Length, bool Unique) {
    // These fields are not passed through CheckFieldDefinitions, so the right answer depends on
    // GetMaxPageSize deriving the data sizes itself.
    std::vector<TDIRIDIFieldDefinition> F = {Field(1, "Code", DIRIDI_STRING, Length)};
    TDIRIDIIndexDefinitionSlots I{};
    I[1] = Index("ByCode", {1}, Unique);
    return GetMaxPageSize(F, I, 1);
  };
  EXPECT_EQ(PageFor(254, true), 4096);   // 256
  EXPECT_EQ(PageFor(255, true), 8192);   // 257
  EXPECT_EQ(PageFor(250, false), 4096);  // 252 + 4
  EXPECT_EQ(PageFor(251, false), 8192);  // 253 + 4
  EXPECT_EQ(PageFor(510, true), 8192);   // 512
  // 511 + 2 = 513 bytes, one past the step to the largest page size.
  EXPECT_EQ(PageFor(511, true), 16384);
  TDIRIDIIndexDefinitionSlots None{};
  // The empty primary slot counts as the RecordID key of 5 bytes.
  EXPECT_EQ(GetMaxPageSize(Fields, None, 0), 4096) << "only the RecordID index";
  // The fixture has fields 1 to 5, so 7 is unknown and raises the same error as in the index
  // checks.
  None[1] = Index("Bad", {7});
  EXPECT_EQ(Raise([&] { GetMaxPageSize(Fields, None, 1); }).Code, DIRIDI_INVALIDIDXDESC);
}

}  // namespace
}  // namespace diridi
