// Lowest and highest keys, padding, the ranges of comparisons and their
// counts, ascending and descending.
#include <gtest/gtest.h>

#include "engine/cursor/filters/filter_key_range.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

using namespace filtertest;
using Bytes = std::vector<Byte>;

// Checks how comparison operators become ranges of encoded index keys, and how many keys, or which
// records, those ranges then yield. The first test fixes the byte patterns used to fill out a
// key's unknown tail; the fixture's tests then build ranges from such layouts and count or collect
// through a small table. The expected numbers are the same for ascending and descending indexes,
// because the direction may change the key order but never the result. The table's current index
// must be switched to the one the layout describes before a range is counted or collected.
TEST(FilterKeyLayout, LowestAndHighestKeysPartByPart) {
  TDIRIDILocaleCharMap Map = AnsiStandardCharMap();
  Map[0] = 'a';  // stand-ins for the lowest and highest characters of a locale
  Map[255] = 'z';
  // Each part takes a presence byte plus its data: 3 + 4 + 3 = 10 bytes, and the remaining 2 of
  // the 12 are a tail that is filled as ascending. The second part is text and takes its fill from
  // Map; the third is descending, so its lowest fill is 255 and its highest 0.
  const TDIRIDIFilterKeyLayout Layout =
      TDIRIDIFilterKeyLayout::FromParts({{false, 2, false}, {true, 3, false}, {false, 2, true}}, 12, Map);
  Bytes Low(12);
  Bytes High(12);
  Layout.LowestKey(Low.data());
  Layout.HighestKey(High.data());
  // Presence bytes are filled like the values.
  EXPECT_EQ(Low, (Bytes{0, 0, 0, 0, 'a', 'a', 'a', 255, 255, 255, 0, 0}));
  EXPECT_EQ(High, (Bytes{255, 255, 255, 255, 'z', 'z', 'z', 0, 0, 0, 255, 255}));
  Bytes Key = {1, 0x80, 5, 1, 'S', 'm', 0, 1, 0, 0, 0, 0};
  // The first 6 bytes are kept: the whole first part, the second part's presence byte and 'S',
  // 'm'. Filling starts inside the text, with one 'a', and goes on through the descending part and
  // the tail.
  Layout.PadKeyLow(Key.data(), 6);
  EXPECT_EQ(Key, (Bytes{1, 0x80, 5, 1, 'S', 'm', 'a', 255, 255, 255, 0, 0}));
  // Works on the key already padded low, which shows that padding overwrites whatever follows the
  // kept length.
  Layout.PadKeyHigh(Key.data(), 6);
  EXPECT_EQ(Key, (Bytes{1, 0x80, 5, 1, 'S', 'm', 'z', 0, 0, 0, 255, 255}));

  // The 68 bytes divide into 3 leading bytes, 61 of text and 4 trailing ones; only the text takes
  // its fill from the character map.
  const TDIRIDIFilterKeyLayout Text = TDIRIDIFilterKeyLayout::FullText(Map);
  Bytes TextLow(68);
  Bytes TextHigh(68);
  Text.LowestKey(TextLow.data());
  Text.HighestKey(TextHigh.data());
  EXPECT_EQ(Bytes(TextLow.begin(), TextLow.begin() + 3), Bytes(3, 0));
  EXPECT_EQ(Bytes(TextLow.begin() + 3, TextLow.begin() + 64), Bytes(61, 'a'));
  EXPECT_EQ(Bytes(TextLow.begin() + 64, TextLow.end()), Bytes(4, 0));
  EXPECT_EQ(Bytes(TextHigh.begin() + 3, TextHigh.begin() + 64), Bytes(61, 'z'));
  EXPECT_EQ(Bytes(TextHigh.begin() + 64, TextHigh.end()), Bytes(4, 255));
}

// Quantities 1..9 (record n holds n), two NULLs, names Sa, Sm, Smith,
// Smythe, Sn and a NULL; each counted through an index both ways round.
class FilterKeyRangeTest : public ::testing::TestWithParam<bool> {
 protected:
  // QTY becomes index 0 and NAME index 1, the positions the tests pass to Count. Names repeat over
  // the 11 records: Sa, Sm and Smith twice, Smythe and Sn once, and three NULLs.
  FilterKeyRangeTest() {
    Qty = Table.AddField("QTY", DIRIDI_INTEGER);
    Name = Table.AddField("NAME", DIRIDI_STRING, 10);
    Table.AddIndex({Qty}, false, false, GetParam());
    Table.AddIndex({Name}, false, false, GetParam());
    const char* const Names[] = {"Sa", "Sm", "Smith", "Smythe", "Sn", nullptr, "Sa", "Sm", "Smith", nullptr, nullptr};
    for (int I = 0; I < 11; ++I) {
      Table.AppendRecord({I < 9 ? Num(I + 1) : Null(), Names[I] != nullptr ? Str(Names[I]) : Null()});
    }
  }

  // Encodes Value as a one-field key, turns the operator into a range and counts its keys. A
  // PartialLength of 0 compares the whole value; 2 with "Sm" compares only the first two
  // characters. IndexPos must be 0 or 1.
  Integer Count(Integer IndexPos, TDIRIDIExprOperator Operator, const TCell& Value, Integer PartialLength = 0) {
    Table.SwitchFilterIndex(IndexPos);
    const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(Table, IndexPos);
    const TDIRIDIFieldDefinition& Field = *Table.FilterField(IndexPos == 0 ? Qty : Name);
    // Presence byte first, then the data. A NULL leaves every byte 0, while a value sets the first
    // to 1. A text must not be longer than the field's DataSize, since it is copied without a
    // check.
    Bytes Key(1 + Field.DataSize, 0);
    if (!Value.Null) {
      Key[0] = 1;
      if (Field.DataType == DIRIDI_STRING) {
        std::copy(Value.Text.begin(), Value.Text.end(), Key.begin() + 1);
      } else {
        IntegerToKey(static_cast<Integer>(Value.Number), Key.data() + 1);
      }
    }
    return CountKeysInRange(Table, BuildKeyRange(Layout, Operator, Field.DataType, Value.Null, Key.data(),
                                                 PartialLength, Field.DataSize));
  }

  TFilterTestTable Table;
  Word Qty, Name;
};

TEST_P(FilterKeyRangeTest, NumericRangesLeaveNullsOut) {
  // Records 6 to 9 give 4. The two NULLs count in neither direction, although they have keys in
  // the index too.
  EXPECT_EQ(Count(0, eoGT, Num(5)), 4);
  EXPECT_EQ(Count(0, eoGE, Num(5)), 5);
  EXPECT_EQ(Count(0, eoLT, Num(5)), 4);
  EXPECT_EQ(Count(0, eoLE, Num(5)), 5);
  EXPECT_EQ(Count(0, eoEQ, Num(5)), 1);
  EXPECT_EQ(Count(0, eoLT, Num(-100)), 0);
  EXPECT_EQ(Count(0, eoGT, Num(9)), 0);
  EXPECT_EQ(Count(0, eoGT, Null()), 0);
  EXPECT_EQ(Count(0, eoLT, Null()), 0);
  EXPECT_EQ(Count(0, eoGE, Null()), 2);  // as = NULL
  EXPECT_EQ(Count(0, eoEQ, Null()), 2);
}

TEST_P(FilterKeyRangeTest, StringRangesKeepNullsBelowEveryText) {
  EXPECT_EQ(Count(1, eoLT, Str("Sm")), 2 + 3);  // Sa twice and the NULLs
  EXPECT_EQ(Count(1, eoGT, Str("Sm")), 4);      // Smith twice, Smythe, Sn
  EXPECT_EQ(Count(1, eoEQ, Str("Smith")), 2);
  // Sm twice, Smith twice and Smythe. With a partial length the three operators split the table: 5
  // below, 5 equal and 1 above make all 11 records.
  EXPECT_EQ(Count(1, eoEQ, Str("Sm"), 2), 5);  // every name beginning with Sm
  EXPECT_EQ(Count(1, eoGT, Str("Sm"), 2), 1);  // Sn
  EXPECT_EQ(Count(1, eoLT, Str("Sm"), 2), 5);
  EXPECT_EQ(Count(1, eoGT, Null()), 8);
  EXPECT_EQ(Count(1, eoLE, Null()), 3);
  EXPECT_EQ(Count(1, eoLT, Null()), 0);
}

TEST_P(FilterKeyRangeTest, EmptyAndCrossedRangesCountNothing) {
  Table.SwitchFilterIndex(0);
  const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(Table, 0);
  Bytes Low(5, 0);
  Bytes High(5, 0);
  // Marks both bounds as present; with 0 here the keys would read as NULLs.
  Low[0] = High[0] = 1;
  IntegerToKey(7, Low.data() + 1);
  IntegerToKey(3, High.data() + 1);
  // Low holds 7 and High holds 3, so this range is crossed. The next call swaps them and finds 3,
  // 4, 5, 6 and 7.
  EXPECT_EQ(CountKeysInRange(Table, BuildBetweenRange(Layout, DIRIDI_INTEGER, false, Low.data(), false, High.data(), 4)),
            0);
  EXPECT_EQ(CountKeysInRange(Table, BuildBetweenRange(Layout, DIRIDI_INTEGER, false, High.data(), false, Low.data(), 4)),
            5);
  // A NULL lower bound empties the range, whatever bytes its key holds.
  EXPECT_EQ(CountKeysInRange(Table, BuildBetweenRange(Layout, DIRIDI_INTEGER, true, Low.data(), false, High.data(), 4)),
            0);
  TDIRIDISparseBitmap Bitmap;
  // One bit per record. As record n holds quantity n, bits 3 and 7 below show that both ends are
  // included.
  Bitmap.SetBitCount(11);
  CollectKeysInRange(Table, BuildBetweenRange(Layout, DIRIDI_INTEGER, false, High.data(), false, Low.data(), 4), Bitmap);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 5);
  EXPECT_TRUE(Bitmap.BitSet(3));
  EXPECT_TRUE(Bitmap.BitSet(7));
}

// Keys counted first take the walk's comparisons off the keys before the
// last one counted; a count that does not hold (too few, too many, past
// the index's end) still yields exactly the keys in range.
TEST_P(FilterKeyRangeTest, KeysCollectedAfterACountAreThoseInRangeWhateverTheCount) {
  Table.SwitchFilterIndex(0);
  const TDIRIDIFilterKeyLayout Layout = TDIRIDIFilterKeyLayout::ForIndex(Table, 0);
  auto Bound = [](Integer Value) {
    Bytes Key(5, 0);
    Key[0] = 1;
    IntegerToKey(Value, Key.data() + 1);
    return Key;
  };
  // Starts from a fresh bitmap each time, so that keys left from an earlier run cannot hide one
  // that is missed.
  auto Collect = [&](const TDIRIDIFilterKeyRange& Range) {
    TDIRIDISparseBitmap Bitmap;
    Bitmap.SetBitCount(11);
    CollectKeysInRange(Table, Range, Bitmap);
    return Members(Bitmap);
  };
  // An inner range, all the values, a single value, and ranges reaching past the highest and the
  // lowest value. The last three ranges hold 1, 5 and 3 records.
  const std::pair<Integer, Integer> Betweens[] = {{2, 6}, {1, 9}, {4, 4}, {5, 100}, {-5, 3}};
  for (const auto& [From, To] : Betweens) {
    const Bytes Low = Bound(From);
    const Bytes High = Bound(To);
    const Bytes Value = Bound(To);
    const TDIRIDIFilterKeyRange Ranges[] = {
        BuildBetweenRange(Layout, DIRIDI_INTEGER, false, Low.data(), false, High.data(), 4),
        BuildKeyRange(Layout, eoLE, DIRIDI_INTEGER, false, Value.data(), 0, 4),
        BuildKeyRange(Layout, eoLT, DIRIDI_INTEGER, false, Value.data(), 0, 4)};
    for (const TDIRIDIFilterKeyRange& Range : Ranges) {
      // The expected records are collected with no count available, so they do not depend on the
      // shortcut being tested.
      Table.KeysCounted = false;
      Table.KeyCountSkew = 0;
      const std::vector<Integer> Expected = Collect(Range);
      Table.KeysCounted = true;
      // Covers an exact count, small errors both ways, and errors of 100, far more than the 11
      // keys in the index.
      for (const Integer Skew : {0, -1, 1, -3, 3, -100, 100}) {
        Table.KeyCountSkew = Skew;
        EXPECT_EQ(Collect(Range), Expected) << From << ".." << To << " skew " << Skew;
      }
    }
  }
  Table.KeysCounted = false;
  Table.KeyCountSkew = 0;
}

INSTANTIATE_TEST_SUITE_P(Order, FilterKeyRangeTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Descending" : "Ascending"; });

}  // namespace
}  // namespace diridi
