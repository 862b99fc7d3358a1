/*
 * Checks the helpers that answer questions about field type codes: stored sizes, buffer sizes,
 * which codes are data types, and the names used in messages and in SQL. Most tests walk a table
 * of expected results and call the helper once per row, so a new type is covered by adding rows.
 * The final test chains two helpers: the size computed from a declared length goes into the SQL
 * name, and the length printed there must be the original one.
 */
#include "engine/foundation/values/data_types.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

// Length is an input to CalcDataSize only; GetMaxDataSize is asked about the type and subtype
// alone, so MaxDataSize doesn't depend on it.
struct SizeCase {
  Byte Type;
  Byte SubType;
  Word Length;
  Integer DataSize;
  Integer MaxDataSize;
};

TEST(DataTypes, DataSizeAndLargestBufferPerType) {
  // Narrow strings need one byte beyond the length (20 gives 21), wide ones two bytes per
  // character plus one (20 gives 41), while bytes and varbytes take the length as it is. The last
  // row uses a code that is not a data type: its length comes back unchanged and its maximum is 0.
  const SizeCase cases[] = {
      {DIRIDI_STRING, 0, 20, 21, 513},
      {DIRIDI_STRING, DIRIDI_FIXEDCHAR, 20, 21, 513},
      {DIRIDI_STRING, DIRIDI_WIDECHAR, 20, 41, 513},
      {DIRIDI_STRING, DIRIDI_GUID, 38, 39, 39},
      {DIRIDI_DATE, 0, 0, 4, 4},
      {DIRIDI_BLOB, DIRIDI_MEMO, 0, 8, 513},
      {DIRIDI_BOOLEAN, 0, 0, 2, 2},
      {DIRIDI_SMALLINT, 0, 0, 2, 2},
      {DIRIDI_INTEGER, DIRIDI_AUTOINC, 0, 4, 4},
      {DIRIDI_FLOAT, DIRIDI_MONEY, 0, 8, 8},
      {DIRIDI_BCD, 0, 0, 34, 34},
      {DIRIDI_BYTES, 0, 100, 100, 513},
      {DIRIDI_TIME, 0, 0, 4, 4},
      {DIRIDI_TIMESTAMP, 0, 0, 8, 8},
      {DIRIDI_WORD, 0, 0, 2, 2},
      {DIRIDI_VARBYTES, 0, 7, 7, 513},
      {DIRIDI_LARGEINT, 0, 0, 8, 8},
      {13, 0, 5, 5, 0},
  };
  for (const SizeCase& c : cases) {
    // The casts print the codes as numbers; a Byte would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int(c.Type) << "/" << int(c.SubType));
    EXPECT_EQ(CalcDataSize(c.Type, c.SubType, c.Length), c.DataSize);
    EXPECT_EQ(GetMaxDataSize(c.Type, c.SubType), c.MaxDataSize);
  }
}

TEST(DataTypes, ValueBufferFitsBothTheTypeAndTheField) {
  // The result is the larger of the type's maximum and the field's own size, here 513 against 41.
  EXPECT_EQ(GetValueBufferSize(DIRIDI_STRING, DIRIDI_WIDECHAR, 41), 513);
  // A wide field longer than 256 characters has a DataSize above 513.
  EXPECT_EQ(GetValueBufferSize(DIRIDI_STRING, DIRIDI_WIDECHAR, 1025), 1025);
  EXPECT_EQ(GetValueBufferSize(DIRIDI_INTEGER, 0, 4), 4);
}

TEST(DataTypes, OnlyTheFourteenCodesAreDataTypes) {
  int count = 0;
  // The counter is an int because a Byte would wrap from 255 to 0 and the loop would never end.
  for (int code = 0; code < 256; ++code) count += IsDataType(static_cast<Byte>(code)) ? 1 : 0;
  EXPECT_EQ(count, 14);
  for (Byte code : {0, 13, 14, 16, 17, 19, 255}) EXPECT_FALSE(IsDataType(code)) << int(code);
}

TEST(DataTypes, NamesInMessages) {
  // Subtype 32 has no message name of its own and falls back to "String", although its SQL name is
  // WIDECHAR.
  const struct {
    Byte Type, SubType;
    const char* Name;
  } cases[] = {
      {1, 0, "String"},    {1, 31, "FixedChar"}, {1, 50, "GUID"},      {1, 32, "String"},
      {2, 0, "Date"},      {3, 0, "BLOB"},       {3, 22, "Memo"},      {3, 26, "Graphic"},
      {4, 0, "Boolean"},   {5, 0, "SmallInt"},   {6, 0, "Integer"},    {6, 29, "AutoInc"},
      {7, 0, "Float"},     {7, 21, "Currency"},  {8, 0, "BCD"},        {9, 0, "Bytes"},
      {10, 0, "Time"},     {11, 0, "Timestamp"}, {12, 0, "Word"},      {15, 0, "VarBytes"},
      {18, 0, "LargeInt"}, {13, 0, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(DataTypeName(c.Type, c.SubType), c.Name);
}

TEST(DataTypes, SqlNames) {
  // Size is the stored size, not the declared length, so 21 prints as 20 and a wide 41 as (41 - 1)
  // / 2 = 20. A BCD's Size of 34 does not appear in its text, but Decimals does. An unknown code
  // gives empty text.
  const struct {
    Byte Type, SubType;
    Word Size;
    Byte Decimals;
    const char* Sql;
  } cases[] = {
      {1, 0, 21, 0, "VARCHAR(20)"},  {1, 31, 11, 0, "CHAR(10)"},   {1, 32, 41, 0, "WIDECHAR(20)"},
      {1, 50, 39, 0, "GUID"},        {2, 0, 4, 0, "DATE"},         {3, 0, 8, 0, "BLOB"},
      {3, 22, 8, 0, "MEMO"},         {3, 26, 8, 0, "GRAPHIC"},     {4, 0, 2, 0, "BOOLEAN"},
      {5, 0, 2, 0, "SMALLINT"},      {6, 0, 4, 0, "INTEGER"},      {6, 29, 4, 0, "AUTOINC"},
      {7, 0, 8, 0, "FLOAT"},         {7, 21, 8, 0, "MONEY"},       {8, 0, 34, 2, "DECIMAL(0,2)"},
      {9, 0, 16, 0, "BYTES(16)"},    {10, 0, 4, 0, "TIME"},        {11, 0, 8, 0, "TIMESTAMP"},
      {12, 0, 2, 0, "WORD"},         {15, 0, 9, 0, "VARBYTES(9)"}, {18, 0, 8, 0, "LARGEINT"},
      {14, 0, 8, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SQLDataTypeName(c.Type, c.SubType, c.Size, c.Decimals), c.Sql);
  }
}

// The SQL text of a field's type declares the field again: the length in it
// must be the length the field was made with, so that reading the text back
// gives the same DataSize.
TEST(DataTypes, SqlNamesGiveBackTheDeclaredLength) {
  for (const Byte SubType : {Byte{0}, Byte{31}, Byte{32}}) {
    for (const Word Length : {1, 2, 20, 255, 256, 512}) {
      if (SubType == 32 && Length > 256) continue;  // a wide field holds 512 bytes at most
      const Integer Size = CalcDataSize(1, SubType, Length);
      const AnsiString Sql = SQLDataTypeName(1, SubType, static_cast<Word>(Size), 0);
      // Without a parenthesis find returns npos and substr throws, so a missing length fails the
      // test too.
      EXPECT_EQ(Sql.substr(Sql.find('(')), "(" + std::to_string(Length) + ")") << Sql;
    }
  }
}

}  // namespace
}  // namespace diridi
