// A field's record size and decimals, and its 768-byte slot in the two
// forms: a data file's (stored fields only) and a message's (every field).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {
namespace {

// Fills definitions by hand and checks what the size, decimals, pack and unpack functions make of
// them. The slot tests pack one shared sample into a zeroed slot, look at raw bytes and then
// unpack into a fresh definition, so a moved byte can show up even where packing and unpacking
// still agree with each other. The last test pins the two built-in fields.
struct TSizeCase {
  Byte DataType;
  Byte SubType;
  Word Length;
  Word DataSize;
};

TEST(FieldDefinitionTest, DataSizeFollowsTypeSubtypeAndLength) {
  // A string takes one byte beyond its characters, and a wide one two bytes per character: length
  // 20 gives 20 + 1 = 21 or 2 * 20 + 1 = 41. Byte fields take just their length.
  const TSizeCase Cases[] = {
      {DIRIDI_STRING, 0, 20, 21},  {DIRIDI_STRING, DIRIDI_WIDECHAR, 20, 41}, {DIRIDI_BYTES, 0, 100, 100},
      {DIRIDI_VARBYTES, 0, 7, 7},  {DIRIDI_BLOB, DIRIDI_MEMO, 0, 8},         {DIRIDI_BCD, 0, 0, 34},
      {DIRIDI_DATE, 0, 0, 4},      {DIRIDI_BOOLEAN, 0, 0, 2},                {DIRIDI_LARGEINT, 0, 0, 8},
  };
  for (const TSizeCase& C : Cases) {
    TDIRIDIFieldDefinition D;
    D.DataType = C.DataType;
    D.SubType = C.SubType;
    D.Length = C.Length;
    D.Decimals = 3;
    CalcFieldDataSize(D);
    CalcFieldDataDecimals(D);
    EXPECT_EQ(D.DataSize, C.DataSize) << int{C.DataType} << "/" << int{C.SubType};
    EXPECT_EQ(D.DataDecimals, 3);
  }
}

// Sets fields of both kinds: the name, maximum, offset and Hidden survive the file form, while the
// expression and origin values survive only the whole form.
TDIRIDIFieldDefinition Computed() {
  TDIRIDIFieldDefinition D;
  D.FieldNum = 7;
  D.FieldName = "Total";
  D.DataType = DIRIDI_FLOAT;
  D.DataSize = 8;
  D.Offset = 40;
  D.Maximum = "99.5";
  D.Hidden = true;
  D.ExpressionField = true;
  D.ExpressionTokens = {9, 8, 7, 6};
  D.FieldOrigin = "Orders.Total";
  D.OriginFieldNum = 3;
  D.FieldPos = 7;
  D.FieldDatabaseOrigin = "Store";
  return D;
}

TEST(FieldDefinitionTest, AFileSlotKeepsOnlyTheStoredFields) {
  std::array<Byte, FieldDefinitionSize> Slot{};
  PackFieldDefinition(Computed(), Slot.data(), TFieldDefinitionForm::File);
  // In the whole form the expression tokens start at 481, so this range shows that they are left
  // out of a file.
  EXPECT_EQ(std::vector<Byte>(Slot.begin() + 480, Slot.begin() + 485), std::vector<Byte>(5, 0));
  EXPECT_EQ(Slot[485], 1);
  EXPECT_EQ(std::vector<Byte>(Slot.begin() + 486, Slot.end()), std::vector<Byte>(FieldDefinitionSize - 486, 0));

  TDIRIDIFieldDefinition Read;
  // Set beforehand to tell a field that unpacking skips from one that it clears.
  Read.FieldOrigin = "left alone";
  UnpackFieldDefinition(Slot.data(), Read, TFieldDefinitionForm::File);
  EXPECT_EQ(Read.FieldName, "Total");
  EXPECT_EQ(Read.Maximum, "99.5");
  EXPECT_EQ(Read.Offset, 40);
  EXPECT_TRUE(Read.Hidden);
  EXPECT_FALSE(Read.ExpressionField);
  EXPECT_EQ(Read.FieldOrigin, "left alone");
}

TEST(FieldDefinitionTest, AWholeSlotCarriesEveryField) {
  std::array<Byte, FieldDefinitionSize> Slot{};
  PackFieldDefinition(Computed(), Slot.data(), TFieldDefinitionForm::Whole);
  EXPECT_EQ(Slot[481], 9);  // the expression slot's bytes as given
  TDIRIDIFieldDefinition Read;
  UnpackFieldDefinition(Slot.data(), Read, TFieldDefinitionForm::Whole);
  EXPECT_TRUE(Read.ExpressionField);
  EXPECT_EQ(Read.ExpressionTokens, (std::array<Byte, 4>{9, 8, 7, 6}));
  EXPECT_EQ(Read.ExpressionTree, nullptr);  // a pointer never travels
  EXPECT_EQ(Read.FieldOrigin, "Orders.Total");
  EXPECT_EQ(Read.OriginFieldNum, 3);
  EXPECT_EQ(Read.FieldPos, 7);
  EXPECT_EQ(Read.FieldDatabaseOrigin, "Store");
}

// A damaged length byte never reads past its text's area.
TEST(FieldDefinitionTest, ALengthBytePastItsAreaReadsTheAreaOnly) {
  std::array<Byte, FieldDefinitionSize> Slot{};
  PackFieldDefinition(Computed(), Slot.data(), TFieldDefinitionForm::File);
  // The name's text fills the 60 bytes from 3 to 62, so the description's length byte sits at 63.
  // A length of 250 is cut to 60: the five letters come back followed by the area's other 55
  // bytes.
  Slot[2] = 250;      // the name's length
  Slot[63] = 0xFF;    // the description's length
  TDIRIDIFieldDefinition Read;
  UnpackFieldDefinition(Slot.data(), Read, TFieldDefinitionForm::File);
  EXPECT_EQ(Read.FieldName.size(), 60u);
  EXPECT_EQ(Read.FieldName.substr(0, 5), "Total");
  EXPECT_EQ(Read.Description.size(), 100u);
}

TEST(FieldDefinitionTest, TheBuiltInFields) {
  const TDIRIDIFieldDefinition ID = RecordIDFieldDefinition();
  EXPECT_EQ(ID.FieldNum, 0xFFFF);
  EXPECT_EQ(ID.FieldName, "RecordID");
  EXPECT_EQ(ID.DataType, DIRIDI_INTEGER);
  EXPECT_EQ(ID.DataSize, 4);
  // Four bytes from 5 end where the record hash starts, at 9.
  EXPECT_EQ(ID.Offset, 5);
  const TDIRIDIFieldDefinition Hash = RecordHashFieldDefinition();
  EXPECT_EQ(Hash.FieldNum, 0xFFFE);
  EXPECT_EQ(Hash.DataType, DIRIDI_BYTES);
  EXPECT_EQ(Hash.SubType, 100);
  EXPECT_EQ(Hash.Length, 16);
  EXPECT_EQ(Hash.Offset, 9);
}

}  // namespace
}  // namespace diridi
