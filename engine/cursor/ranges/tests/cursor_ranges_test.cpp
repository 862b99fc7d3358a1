// Ranges of a cursor: partial, whole and padded keys on unique, non-unique
// and descending indexes, empty and crossed ranges, the bounds of ranges
// over many leaf pages against a model, the keys built from records, and
// the record numbers of a span of keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestTableOptions;
using testing::TTestValue;
using Bytes = TTestTable::Bytes;

constexpr Byte kByCodeName = 1;  // unique (Code, Name)
constexpr Byte kByCode = 2;      // non-unique (Code)
constexpr Byte kByCodeDesc = 3;  // unique (Code descending, Name)

// Codes 10..50 by tens, each with the names "ann", "bob" and "cy": fifteen
// rows, five groups of three in every index.
class CursorRangesTest : public ::testing::Test {
 protected:
  CursorRangesTest()
      : Db(true),
        Table(Db.Database(), "Items",
              {TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20)},
              {TTestIndex{"ByCodeName", {"Code", "Name"}, true}, TTestIndex{"ByCode", {"Code"}},
               TTestIndex{"ByCodeDesc", {"Code", "Name"}, true, false, {true, false}}}) {
    for (LargeInt Code = 10; Code <= 50; Code += 10) {
      for (const char* Name : {"ann", "bob", "cy"}) Table.InsertRow({{"Code", Code}, {"Name", AnsiString(Name)}});
    }
    Cursor = &NewCursor(Db.Database(), "Items");
    Cursor->OpenCursor(false, false);
  }
  ~CursorRangesTest() override { delete Cursor; }

  // A record with Code (none: NULL) and Name, for its keys.
  Bytes Row(TTestValue Code, const char* Name = "") {
    Bytes Record = Table.NewRecord();
    Table.Set(Record, "Code", Code);
    Table.Set(Record, "Name", AnsiString(Name));
    return Record;
  }
  Bytes Key(Byte IndexPos, const Bytes& Record) { return Table.RecordKey(IndexPos, Record); }

  // The number of records inside the cursor's range.
  Integer RangeCount() const {
    const Integer Begin = Cursor->BeginSequenceNumber();
    const Integer End = Cursor->EndSequenceNumber();
    return Begin <= 0 || End <= 0 ? 0 : std::max(End - Begin + 1, 0);
  }

  TTestDatabase Db;
  TTestTable Table;
  TDIRIDICursor* Cursor = nullptr;
};

TEST_F(CursorRangesTest, RangesOfKeysGiveTheRecordsBetweenTheirBounds) {
  struct TCase {
    const char* Name;
    Byte IndexPos;
    TTestValue BeginCode;  // monostate with BeginName nullptr: no begin key
    const char* BeginName;
    Integer BeginFieldCount;
    TTestValue EndCode;
    const char* EndName;
    Integer EndFieldCount;
    Integer Begin;  // expected first logical position (for a non-empty range)
    Integer Count;
  };
  const TTestValue None;
  const TCase Cases[] = {
      {"one leading value, any second", kByCodeName, LargeInt{20}, "", 1, LargeInt{20}, "", 1, 4, 3},
      {"whole keys", kByCodeName, LargeInt{20}, "bob", 0, LargeInt{40}, "ann", 0, 5, 6},
      {"whole keys, counted", kByCodeName, LargeInt{20}, "bob", 2, LargeInt{40}, "ann", 2, 5, 6},
      {"leading values of several groups", kByCodeName, LargeInt{10}, "", 1, LargeInt{30}, "", 1, 1, 9},
      {"every record", kByCodeName, LargeInt{10}, "", 1, LargeInt{50}, "", 1, 1, 15},
      {"between two values no key has", kByCodeName, LargeInt{25}, "", 1, LargeInt{27}, "", 1, 0, 0},
      {"above every key", kByCodeName, LargeInt{60}, "", 1, LargeInt{70}, "", 1, 0, 0},
      {"below every key", kByCodeName, LargeInt{1}, "", 1, LargeInt{5}, "", 1, 0, 0},
      {"crossed", kByCodeName, LargeInt{40}, "", 1, LargeInt{20}, "", 1, 0, 0},
      {"no begin key", kByCodeName, None, nullptr, 0, LargeInt{30}, "", 1, 1, 9},
      {"no end key: nothing of values", kByCodeName, LargeInt{30}, "", 1, None, nullptr, 0, 0, 0},
      {"non-unique, all fields: the RecordID padded", kByCode, LargeInt{30}, "", 0, LargeInt{30}, "", 0, 7, 3},
      {"non-unique, counted", kByCode, LargeInt{20}, "", 1, LargeInt{40}, "", 1, 4, 9},
      {"descending, partial keys", kByCodeDesc, LargeInt{40}, "", 1, LargeInt{30}, "", 1, 4, 6},
      {"descending, in ascending order: crossed", kByCodeDesc, LargeInt{30}, "", 1, LargeInt{40}, "", 1, 0, 0},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Cursor->SelectIndexPos(Case.IndexPos);
    const bool HasBegin = Case.BeginName != nullptr;
    const bool HasEnd = Case.EndName != nullptr;
    const Bytes BeginKey = HasBegin ? Key(Case.IndexPos, Row(Case.BeginCode, Case.BeginName)) : Bytes{};
    const Bytes EndKey = HasEnd ? Key(Case.IndexPos, Row(Case.EndCode, Case.EndName)) : Bytes{};
    Cursor->SetRange(true, HasBegin ? BeginKey.data() : nullptr, Case.BeginFieldCount,
                     HasEnd ? EndKey.data() : nullptr, Case.EndFieldCount);
    EXPECT_TRUE(Cursor->RangeInEffect());
    EXPECT_EQ(RangeCount(), Case.Count);
    if (Case.Count > 0) EXPECT_EQ(Cursor->BeginSequenceNumber(), Case.Begin);

    // The same range from record buffers.
    const Bytes BeginRecord = HasBegin ? Row(Case.BeginCode, Case.BeginName) : Bytes{};
    const Bytes EndRecord = HasEnd ? Row(Case.EndCode, Case.EndName) : Bytes{};
    Cursor->SetRange(false, HasBegin ? BeginRecord.data() : nullptr, Case.BeginFieldCount,
                     HasEnd ? EndRecord.data() : nullptr, Case.EndFieldCount);
    EXPECT_EQ(RangeCount(), Case.Count) << "from records";

    Cursor->ResetRange();
    EXPECT_FALSE(Cursor->RangeInEffect());
    EXPECT_EQ(Cursor->BeginSequenceNumber(), 1);
    EXPECT_EQ(Cursor->EndSequenceNumber(), 15);
  }
}

TEST_F(CursorRangesTest, PaddingFillsEachKeyPartWithItsLowestOrHighestBytes) {
  Cursor->SelectIndexPos(kByCodeDesc);
  // Key: Code (presence + 4, descending), Name (presence + 21).
  ASSERT_EQ(Cursor->KeySize(), 5 + 22);
  Bytes Key(Cursor->KeySize(), 0x55);
  Cursor->PadKeyLow(Key.data(), 0);
  // The lowest key of a descending number is the highest number; of an
  // ascending text, the first character of the locale's order. Presence
  // bytes are filled like the values.
  EXPECT_EQ(Key[0], 0xFF);
  for (int I = 1; I < 5; ++I) EXPECT_EQ(Key[I], 0xFF) << I;
  EXPECT_EQ(Key[5], 0);
  for (int I = 6; I < 27; ++I) EXPECT_EQ(Key[I], 0x00) << I;

  std::fill(Key.begin(), Key.end(), Byte{0x55});
  Cursor->PadKeyHigh(Key.data(), 5);
  for (int I = 0; I < 5; ++I) EXPECT_EQ(Key[I], 0x55) << I;  // kept
  EXPECT_EQ(Key[5], 0xFF);
  for (int I = 6; I < 27; ++I) EXPECT_EQ(Key[I], 0xFF) << I;

  // A non-unique index pads its RecordID suffix 0x00 .. 0xFF.
  Cursor->SelectIndexPos(kByCode);
  ASSERT_EQ(Cursor->KeySize(), 5 + 4);
  Bytes Low(9, 0x55);
  Bytes High(9, 0x55);
  Cursor->PadKeyLow(Low.data(), 5);
  Cursor->PadKeyHigh(High.data(), 5);
  EXPECT_EQ(Bytes(Low.begin() + 5, Low.end()), Bytes(4, 0x00));
  EXPECT_EQ(Bytes(High.begin() + 5, High.end()), Bytes(4, 0xFF));
}

TEST_F(CursorRangesTest, KeysFromRecordsAreTheIndexesKeys) {
  for (Byte IndexPos : {Byte{0}, kByCodeName, kByCode, kByCodeDesc}) {
    SCOPED_TRACE(static_cast<int>(IndexPos));
    Cursor->SelectIndexPos(IndexPos);
    for (Integer Number : Table.RecordNumbers()) {
      const Bytes Record = Table.Read(Number);
      Bytes Built(Cursor->KeySize(), 0xAA);
      Cursor->GetKeyValues(Record.data(), Built.data());
      EXPECT_EQ(Built, Key(IndexPos, Record)) << Number;
    }
    Bytes Null(Cursor->KeySize(), 0xAA);
    const Bytes NullRecord = Row(TTestValue{}, "ann");
    Cursor->GetKeyValues(NullRecord.data(), Null.data());
    EXPECT_EQ(Null, Key(IndexPos, NullRecord));
  }
}

// Every kind of key field, NULL or not, read where the record stores it
// or through a copy, gives the key the index holds.
TEST(CursorKeyValuesTest, KeysOfEveryFieldKindAreTheIndexesKeys) {
  TTestDatabase Db(true);
  TTestTable Table(Db.Database(), "Kinds",
                   {TestField("S", DIRIDI_STRING, 12), TestField("SI", DIRIDI_SMALLINT),
                    TestField("W", DIRIDI_WORD), TestField("B", DIRIDI_BOOLEAN), TestField("I", DIRIDI_INTEGER),
                    TestField("L", DIRIDI_LARGEINT), TestField("F", DIRIDI_FLOAT), TestField("C", DIRIDI_BCD),
                    TestField("D", DIRIDI_DATE), TestField("T", DIRIDI_TIME), TestField("TS", DIRIDI_TIMESTAMP),
                    TestField("By", DIRIDI_BYTES, 6)},
                   {TTestIndex{"All", {"S", "SI", "W", "B", "I", "L", "F", "C", "D", "T", "TS", "By"}},
                    TTestIndex{"Folded", {"S", "I"}, false, true}, TTestIndex{"Tail", {"By", "C", "S"}, true}});
  const std::vector<std::vector<TTestValue>> Rows = {
      {AnsiString("abc"), LargeInt{-3}, LargeInt{65535}, true, LargeInt{-7}, LargeInt{-(LargeInt{1} << 40)}, -2.5,
       1.25, AnsiString("2024-02-29"), AnsiString("13:14:15"), 45000.5, AnsiString("xyzxyz")},
      {AnsiString("Ab C"), LargeInt{32767}, LargeInt{0}, false, LargeInt{2147483647}, LargeInt{5}, 0.0, -99.5,
       AnsiString("1999-12-31"), AnsiString("00:00:00"), 1.0, AnsiString("a")},
      {TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{},
       TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{}, TTestValue{}},
      {AnsiString("twelve chars"), TTestValue{}, LargeInt{1}, TTestValue{}, LargeInt{0}, TTestValue{}, 1e300,
       TTestValue{}, TTestValue{}, AnsiString("23:59:59"), TTestValue{}, AnsiString("")},
  };
  const char* Names[] = {"S", "SI", "W", "B", "I", "L", "F", "C", "D", "T", "TS", "By"};
  for (const auto& Values : Rows) {
    Bytes Record = Table.NewRecord();
    for (std::size_t I = 0; I < Values.size(); ++I) Table.Set(Record, Names[I], Values[I]);
    Table.Insert(Record);
  }
  TDIRIDICursor* Cursor = &NewCursor(Db.Database(), "Kinds");
  Cursor->OpenCursor(false, false);
  for (Byte IndexPos : {Byte{1}, Byte{2}, Byte{3}}) {
    SCOPED_TRACE(static_cast<int>(IndexPos));
    Cursor->SelectIndexPos(IndexPos);
    for (Integer Number : Table.RecordNumbers()) {
      const Bytes Record = Table.Read(Number);
      Bytes Built(Cursor->KeySize(), 0xAA);
      Cursor->GetKeyValues(Record.data(), Built.data());
      EXPECT_EQ(Built, Table.RecordKey(IndexPos, Record)) << Number;
      // The search by that record finds it.
      Bytes Found(Cursor->RecordSize(), 0);
      EXPECT_TRUE(Cursor->Find(false, Record.data(), 0, false, 0, Found.data())) << Number;
      EXPECT_EQ(Table.RecordID(Found), Table.RecordID(Record)) << Number;
    }
  }
  delete Cursor;
}

TEST_F(CursorRangesTest, ARangeLastsUntilResetOrAnotherIndexAndFollowsChanges) {
  Cursor->SelectIndexPos(kByCodeName);
  const Bytes Begin = Key(kByCodeName, Row(LargeInt{20}));
  Cursor->SetRange(true, Begin.data(), 1, Begin.data(), 1);
  EXPECT_EQ(RangeCount(), 3);
  // Another row of the range (written by the table below the cursor) is
  // counted once the cursor refreshes.
  Table.InsertRow({{"Code", LargeInt{20}}, {"Name", AnsiString("dee")}});
  Table.InsertRow({{"Code", LargeInt{5}}, {"Name", AnsiString("eve")}});
  Cursor->RefreshRangeAndFilters();
  EXPECT_EQ(RangeCount(), 4);
  EXPECT_EQ(Cursor->BeginSequenceNumber(), 5);
  Cursor->ResetRange();
  EXPECT_EQ(Cursor->EndSequenceNumber(), 17);
  EXPECT_EQ(Bytes(Cursor->RangeBeginKey(), Cursor->RangeBeginKey() + Cursor->KeySize()),
            Bytes(Cursor->KeySize(), 0));
}

TEST_F(CursorRangesTest, SettingAndResettingARangeKeepsTheCursorOnItsRecord) {
  Cursor->SelectIndexPos(kByCodeName);
  Cursor->RefreshRangeAndFilters();
  const Bytes Begin = Key(kByCodeName, Row(LargeInt{20}));
  const Bytes End = Key(kByCodeName, Row(LargeInt{30}));
  Cursor->SetRange(true, Begin.data(), 1, End.data(), 1);
  EXPECT_EQ(Cursor->RecordCount(), 6);
  Bytes Record(static_cast<std::size_t>(Cursor->RecordSize()), 0);
  for (int Step = 0; Step < 5; ++Step) ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Table.Get(Record, "Code"), TTestValue{LargeInt{30}});
  EXPECT_EQ(Table.Get(Record, "Name"), TTestValue{AnsiString("bob")});
  EXPECT_EQ(Cursor->RecordNumber(), 5);

  Cursor->ResetRange();
  EXPECT_EQ(Cursor->RecordCount(), 15);
  EXPECT_EQ(Cursor->RecordNumber(), 8);  // the same record, counted in the whole table
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
  EXPECT_EQ(Table.Get(Record, "Name"), TTestValue{AnsiString("cy")});

  // A range that leaves the record out leaves no current record.
  Cursor->SetRange(true, Begin.data(), 1, Begin.data(), 1);
  EXPECT_EQ(Cursor->RecordCount(), 3);
  Cursor->SetRange(true, End.data(), 1, Begin.data(), 1);
  EXPECT_EQ(Cursor->RecordCount(), 0);
  EXPECT_NE(Cursor->GetNextRecord(Record.data()), 0);
}

// Many rows over small pages: every bound falls somewhere in a chain of
// leaves, also between the last key of one and the first of the next.
class CursorRangePagesTest : public ::testing::Test {
 protected:
  static constexpr Integer kRows = 400;

  CursorRangePagesTest()
      : Db(true),
        Table(Db.Database(), "Items", {TestField("Code", DIRIDI_INTEGER)}, {TTestIndex{"ByCode", {"Code"}, true}},
              Options()) {
    // Codes 0, 2, 4 ..., inserted out of order.
    std::vector<LargeInt> Codes;
    for (Integer I = 0; I < kRows; ++I) Codes.push_back(2 * I);
    std::mt19937 Random(7);
    std::shuffle(Codes.begin(), Codes.end(), Random);
    for (LargeInt Code : Codes) Numbers[Code] = Table.InsertRow({{"Code", Code}});
    Cursor = &NewCursor(Db.Database(), "Items");
    Cursor->OpenCursor(false, false);
    Cursor->SelectIndexPos(1);
  }
  ~CursorRangePagesTest() override { delete Cursor; }

  static TTestTableOptions Options() {
    TTestTableOptions Result;
    Result.IndexPageSize = 1024;
    return Result;
  }
  Bytes CodeKey(LargeInt Code) {
    Bytes Record = Table.NewRecord();
    Table.Set(Record, "Code", Code);
    return Table.RecordKey(1, Record);
  }

  TTestDatabase Db;
  TTestTable Table;
  TDIRIDICursor* Cursor = nullptr;
  std::map<LargeInt, Integer> Numbers;
};

TEST_F(CursorRangePagesTest, BoundsMatchAModelOverManyLeaves) {
  // Every value as the begin and as the end of a range (so every gap
  // between two leaves), then random pairs.
  std::vector<std::pair<Integer, Integer>> Ranges;
  for (Integer V = -2; V <= 2 * kRows + 2; ++V) {
    Ranges.emplace_back(V, 2 * kRows);
    Ranges.emplace_back(0, V);
  }
  std::mt19937 Random(11);
  std::uniform_int_distribution<Integer> Value(-3, 2 * kRows + 3);
  for (int Trial = 0; Trial < 300; ++Trial) Ranges.emplace_back(Value(Random), Value(Random));
  for (const auto& [Low, High] : Ranges) {
    SCOPED_TRACE(std::to_string(Low) + " .. " + std::to_string(High));
    const Bytes Begin = CodeKey(Low);
    const Bytes End = CodeKey(High);
    Cursor->SetRange(true, Begin.data(), 0, End.data(), 0);
    // Keys below Low, and keys at or below High, of 0, 2, 4 ...
    auto KeysBelow = [](Integer V) { return std::clamp((V + 1) / 2, 0, kRows); };
    auto KeysUpTo = [](Integer V) { return V < 0 ? 0 : std::min(V / 2 + 1, kRows); };
    const Integer Count = Low > High ? 0 : std::max(KeysUpTo(High) - KeysBelow(Low), 0);
    const Integer B = Cursor->BeginSequenceNumber();
    const Integer E = Cursor->EndSequenceNumber();
    const Integer Got = B <= 0 || E <= 0 ? 0 : std::max(E - B + 1, 0);
    ASSERT_EQ(Got, Count);
    if (Count > 0) {
      EXPECT_EQ(B, KeysBelow(Low) + 1);
      EXPECT_EQ(E, KeysUpTo(High));
    }
  }
}

TEST_F(CursorRangePagesTest, AKeySpanSetsTheRecordsOfItsKeysAcrossLeaves) {
  TDIRIDIIndexTree Tree(&Cursor->TableManager()->IndexFile(), &Cursor->TableManager()->DataFile());
  Tree.SelectIndex(1);
  struct TCase {
    LargeInt From;
    LargeInt To;
  };
  for (const TCase Case : {TCase{0, 2 * kRows}, TCase{101, 651}, TCase{300, 300}, TCase{301, 301}, TCase{50, 10}}) {
    SCOPED_TRACE(std::to_string(Case.From) + " .. " + std::to_string(Case.To));
    const Bytes From = CodeKey(Case.From);
    const Bytes To = CodeKey(Case.To);
    TDIRIDIIndexPosition Start;
    ASSERT_TRUE(Tree.FindKey(From.data(), Cursor->KeySize(), TDIRIDIIndexSearch::LowerBound, false, Start));
    TDIRIDISparseBitmap Bitmap;
    Bitmap.SetBitCount(Cursor->PhysicalRecordsUsed());
    bool Changed = true;
    Integer Position = Start.KeyCounter;
    // A lower bound past the leaf's last key begins at the next leaf.
    TDIRIDIPage* Leaf = nullptr;
    ASSERT_TRUE(Cursor->TableManager()->GetPage(nullptr, 1, Start.PageNumber, Leaf));
    if (Tree.CompareKeys(Leaf->GetKey(Position), From.data(), Cursor->KeySize()) < 0) ++Position;
    Cursor->TableManager()->PutPage(Leaf);
    Cursor->AddKeySpanToBitmap(Start.PageNumber, Bitmap, Changed, Position, To.data());
    EXPECT_FALSE(Changed);
    std::vector<Integer> Expected;
    for (const auto& [Code, Number] : Numbers) {
      if (Code >= Case.From && Code <= Case.To) Expected.push_back(Number);
    }
    std::sort(Expected.begin(), Expected.end());
    std::vector<Integer> Got;
    for (Integer Number = 0; Bitmap.NextBitSet(Number);) Got.push_back(Number);
    EXPECT_EQ(Got, Expected);
  }
}

}  // namespace
}  // namespace diridi
