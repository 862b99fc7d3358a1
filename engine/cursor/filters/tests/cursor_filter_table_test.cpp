// Filters of a cursor on a real table: records in the data file, keys in
// the index trees (the test-table fixture); every filter's records against
// a record-by-record evaluation, the index conditions answered from the
// trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/filters/cursor_filter_host.h"
#include "engine/cursor/filters/filter_key_range.h"
#include "engine/cursor/filters/filter_keys.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/operators.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using filtertest::Members;
using testing::NewCursor;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

// "orders": ID, Name (String 20), Qty, Amount (Float); indexes on Qty
// (descending), on Name and on Name without case; some records deleted.
class CursorFilterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table = std::make_unique<TTestTable>(
        Db.Database(), "orders",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20),
                                            TestField("Qty", DIRIDI_INTEGER), TestField("Amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{{"ByQty", {"Qty"}, false, false, {true}},
                                {"ByName", {"Name"}},
                                {"ByNameNoCase", {"Name"}, false, true}},
        testing::TTestTableOptions{0, 1024, {}});
    std::mt19937 Random(11);
    const char* const Names[] = {"Smith", "smith", "Smythe", "Jones", "Adams", "Sm", "Baker", ""};
    for (Integer I = 1; I <= 400; ++I) {
      const Integer Qty = static_cast<Integer>(Random() % 12);
      Table->InsertRow({{"ID", TTestValue(LargeInt{I})},
                        {"Name", TTestValue(AnsiString(Names[Random() % 8]))},
                        {"Qty", Qty == 11 ? TTestValue() : TTestValue(LargeInt{Qty})},
                        {"Amount", TTestValue((Random() % 2000) / 2.0)}});
    }
    for (Integer Number = 7; Number <= 400; Number += 13) Table->Delete(Number);
    Cursor.OpenCursor(false, false);
    Host = std::make_unique<TDIRIDICursorFilterHost>(Cursor);
  }

  std::vector<Integer> BruteForce(TDIRIDIExprToken* Tree) {
    std::vector<Integer> Passing;
    for (Integer Number = 1; Number <= Cursor.PhysicalRecordsUsed(); ++Number) {
      const Byte* Buffer = Host->ReadPhysicalRecord(Number);
      if (Buffer == nullptr) continue;
      EvaluateExpression(Tree, const_cast<Byte*>(Buffer), Host.get(), GetFilterFieldValue, 0);
      if (!Tree->IsNull && TokenIsTrue(*Tree)) Passing.push_back(Number);
    }
    return Passing;
  }

  // Adds the filter Text and activates it; its records, which must be
  // those the evaluator passes reading every record.
  std::vector<Integer> ActivateAndCheck(const char* Text, Integer& Handle) {
    Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
    TDIRIDIFilter* Filter = Cursor.FindFilter(Handle);
    Cursor.ActivateFilter(Handle);
    std::vector<Integer> Expected = BruteForce(Filter->FilterTokens());
    EXPECT_EQ(Members(*Cursor.FilterBitmap()), Expected);
    return Expected;
  }

  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "orders");
  std::unique_ptr<TDIRIDICursorFilterHost> Host;
};

TEST_F(CursorFilterTableTest, EveryFilterMatchesRecordByRecordEvaluation) {
  struct TCase {
    const char* Text;
    bool CaseInsensitive;
    TDIRIDIOptimizeLevel Level;
  };
  const TCase Cases[] = {
      {"Qty = 5", false, olFull},
      {"Qty > 5", false, olFull},
      {"Qty <= 3", false, olFull},
      {"Qty <> 4", false, olFull},
      {"Qty IS NULL", false, olFull},
      {"Qty IN (1, 2, 10)", false, olFull},
      {"Qty BETWEEN 3 AND 7", false, olFull},
      {"Qty NOT BETWEEN 3 AND 7", false, olFull},
      {"Name = 'Smith'", false, olFull},
      {"Name = 'smith'", true, olFull},
      {"UPPER(Name) = UPPER('smith')", false, olFull},
      {"Name = 'Sm*'", false, olFull},
      {"Name LIKE 'Sm%'", false, olFull},
      {"Name > 'Jones'", false, olFull},
      {"Name < 'Jones'", false, olFull},
      {"Name IS NULL", false, olFull},
      {"ID < 40", false, olNone},  // the primary index is on RecordID
      {"Amount > 500", false, olNone},
      {"(Qty = 7) AND (Amount > 500)", false, olPartial},
      {"Qty = 2 OR Name = 'Adams'", false, olFull},
      {"NOT (Qty > 2)", false, olPartial},
  };
  // In index order and in physical record order, where the records are
  // visited in the order of their numbers.
  for (const Byte Order : {Byte{0}, PhysicalIndexPos}) {
    Cursor.SetIndexPos(Order);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(C.Text);
      Integer Handle = 0;
      Cursor.AddFilter(nullptr, C.Text, nullptr, false, nullptr, false, false, C.CaseInsensitive, false, Handle);
      TDIRIDIFilter* Filter = Cursor.FindFilter(Handle);
      EXPECT_EQ(Filter->OptimizeLevel(), C.Level);
      Cursor.ActivateFilter(Handle);
      EXPECT_TRUE(Cursor.FiltersInEffect());
      const std::vector<Integer> Expected = BruteForce(Filter->FilterTokens());
      EXPECT_EQ(Members(*Cursor.FilterBitmap()), Expected);
      EXPECT_EQ(Cursor.FilteredRecordCount(), static_cast<Integer>(Expected.size()));
      EXPECT_EQ(Cursor.IndexPos(), Order);
      if (Order == PhysicalIndexPos) {
        std::vector<Integer> Visited;
        std::vector<Byte> Buffer(Cursor.RecordSize());
        Cursor.SetToBegin();
        while (Cursor.GetNextRecord(Buffer.data()) == 0) Visited.push_back(Cursor.PhysicalRecordNumber());
        EXPECT_EQ(Visited, Expected);
      }
      Cursor.DropFilter(Handle, false);
    }
  }
  EXPECT_TRUE(Cursor.FiltersInEffect());  // physical order
  Cursor.SetIndexPos(0);
  EXPECT_FALSE(Cursor.FiltersInEffect());
}

// A scan judges records a batch at a time on the cache's own buffers. With
// a data cache smaller than the table, batches end at records the cache
// lacks and those are read on their own; the result is the same.
TEST_F(CursorFilterTableTest, ScansAgreeWithRecordByRecordEvaluationWhateverTheDataCacheHolds) {
  const Integer Saved = GetEngineManager().MaxDataBufferCount();
  struct TRestore {
    Integer Count;
    ~TRestore() { GetEngineManager().SetMaxDataBufferCount(Count); }
  } Restore{Saved};
  TDIRIDIDataFile& Data = Cursor.TableManager()->DataFile();
  const char* const Conditions[] = {"Amount > 500", "(Qty = 7) AND (Amount > 500)", "NOT (Qty > 2)",
                                    "Name LIKE 'Sm%' OR Amount < 100"};
  for (const Integer Buffers : {3, 9, 41, 1000}) {
    SCOPED_TRACE(Buffers);
    GetEngineManager().SetMaxDataBufferCount(Buffers);
    Data.AdjustBuffers();
    Cursor.SetIndexPos(PhysicalIndexPos);
    for (const char* Text : Conditions) {
      SCOPED_TRACE(Text);
      Integer Handle = 0;
      EXPECT_FALSE(ActivateAndCheck(Text, Handle).empty());
      Cursor.DropFilter(Handle, false);
    }
    Cursor.SetIndexPos(0);
  }
}

// A scan reads runs of records straight from the data file only while the
// file holds what the cache shows: records changed in the cache and not
// yet written are judged as the cache holds them, and once written, as
// the file holds them.
TEST_F(CursorFilterTableTest, ScansJudgeChangesNotYetWrittenAsTheCacheHoldsThem) {
  TDIRIDITableManager& Manager = *Cursor.TableManager();
  std::vector<Integer> Changed;
  for (Integer Number = 2; Number <= 400; Number += 37) {
    if (Number % 13 == 7) continue;  // deleted
    auto Record = Table->Read(Number);
    const double Amount = std::get<double>(Table->Get(Record, "Amount")) > 500 ? 1.0 : 999.0;
    Table->Set(Record, "Amount", TTestValue(Amount));
    TDIRIDIRecord* Slot = nullptr;
    Manager.GetRecord(nullptr, Number, false, DIRIDI_DIRECTION_NONE, Slot);
    std::copy(Record.begin() + RecordHeaderSize, Record.end(), Slot->Buffer() + RecordHeaderSize);
    Slot->SetIsDirty(true);
    Manager.PutRecord(Slot);
    Changed.push_back(Number);
  }
  ASSERT_GT(Manager.DataFile().WriteBufferCount(), 0);
  Cursor.SetIndexPos(PhysicalIndexPos);
  for (const bool Written : {false, true}) {
    SCOPED_TRACE(Written ? "written" : "in the cache only");
    if (Written) {
      Manager.FlushBuffers(false, false, false, false, false);
      ASSERT_EQ(Manager.DataFile().WriteBufferCount(), 0);
    }
    for (const char* Text : {"Amount > 500", "NOT (Qty > 2) OR Amount > 900"}) {
      SCOPED_TRACE(Text);
      Integer Handle = 0;
      const std::vector<Integer> Expected = ActivateAndCheck(Text, Handle);
      // The changed records are judged with their new amounts.
      for (const Integer Number : Changed) {
        const bool Passes = std::find(Expected.begin(), Expected.end(), Number) != Expected.end();
        const double Amount = std::get<double>(Table->Get(Table->Read(Number), "Amount"));
        if (Text[0] == 'A') EXPECT_EQ(Passes, Amount > 500) << Number;
      }
      Cursor.DropFilter(Handle, false);
    }
  }
  Cursor.SetIndexPos(0);
}

TEST_F(CursorFilterTableTest, KeyListFollowsTheCurrentIndex) {
  GetEngineManager().SetFilterIndexThreshhold(5);
  Cursor.SelectIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 3 AND Amount < 300", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  const TDIRIDIFilterKeyList& Keys = Cursor.FilterSet().FilterKeys();
  ASSERT_GT(Keys.Count(), 0);
  EXPECT_EQ(Keys.Count(), Cursor.FilteredRecordCount());
  EXPECT_EQ(Keys.IndexPos(), 2);
  std::string Previous;
  for (const TDIRIDIFilterKey& Entry : Keys.Keys()) {
    const std::string Name(reinterpret_cast<const char*>(Entry.Key.data() + 1));
    EXPECT_LE(Previous, Name);
    Previous = Name;
  }
}

// The key list of the current index as reading every passing record
// builds it: each record's key, in key order.
std::vector<std::pair<std::vector<Byte>, Integer>> KeysByReading(TDIRIDICursorFilterHost& Host,
                                                                 const TDIRIDISparseBitmap& Passing) {
  const Integer KeySize = Host.FilterIndexDefinition(Host.CurrentIndexPos()).KeySize;
  std::vector<std::pair<std::vector<Byte>, Integer>> Keys;
  Integer Number = 0;
  while (Passing.NextBitSet(Number)) {
    const Byte* Buffer = Host.ReadPhysicalRecord(Number);
    if (Buffer == nullptr) continue;
    std::vector<Byte> Key(static_cast<size_t>(KeySize));
    Host.BuildRecordKey(Buffer, Key.data());
    Keys.emplace_back(std::move(Key), Number);
  }
  std::sort(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) {
    return Host.CompareFilterKeys(A.first.data(), B.first.data(), static_cast<Word>(KeySize)) < 0;
  });
  return Keys;
}

std::vector<std::pair<std::vector<Byte>, Integer>> ListEntries(const TDIRIDIFilterKeyList& List) {
  std::vector<std::pair<std::vector<Byte>, Integer>> Entries;
  for (const TDIRIDIFilterKey& Entry : List.Keys()) {
    Entries.emplace_back(std::vector<Byte>(Entry.Key.begin(), Entry.Key.end()), Entry.RecordNumber);
  }
  return Entries;
}

// The key list comes from the keys the filters' index walks meet where it
// can; whichever way, it must be the list that reading the records gives,
// in every order, for conditions that walk the current index, another one,
// several ranges that meet the same record, or no index at all.
TEST_F(CursorFilterTableTest, KeyListEqualsTheKeysOfThePassingRecords) {
  // New rows take freed slots, so RecordIDs and record numbers differ.
  for (Integer I = 0; I < 20; ++I) {
    Table->InsertRow({{"ID", TTestValue(LargeInt{1000 + I})},
                      {"Name", TTestValue(AnsiString(I % 2 == 0 ? "Smith" : "Baker"))},
                      {"Qty", TTestValue(LargeInt{I % 4})},
                      {"Amount", TTestValue(I * 10.0)}});
  }
  GetEngineManager().SetFilterIndexThreshhold(100);
  const char* const Conditions[] = {"Qty = 3",
                                    "Qty >= 8 OR Qty = 9",
                                    "Qty IN (1, 2, 2)",
                                    "Qty = 3 AND Amount < 300",
                                    "Qty <> 3",
                                    "Name = 'Smith'",
                                    "Name = 'smith' OR Qty = 1",
                                    "Amount < 100",
                                    "Qty IS NULL"};
  for (const Byte Order : {Byte{0}, Byte{1}, Byte{2}, Byte{3}}) {
    Cursor.SelectIndexPos(Order);
    for (const char* Text : Conditions) {
      SCOPED_TRACE(std::string(Text) + " in order " + std::to_string(Order));
      Integer Handle = 0;
      Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
      Cursor.ActivateFilter(Handle);
      const TDIRIDIFilterKeyList& List = Cursor.FilterKeys();
      ASSERT_TRUE(List.Built());
      EXPECT_EQ(List.IndexPos(), Order);
      EXPECT_EQ(List.Count(), Cursor.FilteredRecordCount());
      EXPECT_EQ(ListEntries(List), KeysByReading(*Host, *Cursor.FilterBitmap()));
      Cursor.DropFilter(Handle, false);
    }
  }
}

// The walked keys give the list when they are of the current index, or of
// a non-unique index while the current one is the RecordID index; a walk
// of any other index is not kept, and the list is then left to reading.
TEST_F(CursorFilterTableTest, WalkedKeysFillTheListOnlyFromIndexesThatHoldItsKeys) {
  struct TCase {
    Byte Target;
    Byte Walked;
    bool Fills;
  };
  const TCase Cases[] = {{0, 1, true}, {0, 2, true}, {2, 2, true}, {1, 1, true}, {2, 1, false}, {1, 3, false}};
  // The passing records as a tree and as a list.
  for (const TCase& C : Cases) {
    for (const bool AsList : {false, true}) {
      SCOPED_TRACE(std::to_string(C.Target) + " from " + std::to_string(C.Walked) + (AsList ? " as a list" : ""));
      Cursor.SelectIndexPos(C.Target);
      TDIRIDIWalkedKeys Walked;
      Walked.Start(*Host, C.Target, Cursor.PhysicalRecordsUsed());
      Host->SetWalkedKeys(&Walked);
      TDIRIDISparseBitmap Passing;
      if (AsList) Passing.KeepSmallSetsAsLists();
      Passing.SetBitCount(Cursor.PhysicalRecordsUsed());
      {
        TDIRIDIIndexRestorer Restorer(*Host, C.Walked);
        // The keys from the second to the hundredth.
        TDIRIDIFilterKeyRange Range;
        const Integer KeySize = Host->FilterIndexDefinition(C.Walked).KeySize;
        Integer Seen = 0;
        std::vector<Byte> Low;
        std::vector<Byte> High;
        Host->VisitKeys(nullptr, 0, false, [&](const Byte* Key, Integer) {
          ++Seen;
          if (Seen == 2) Low.assign(Key, Key + KeySize);
          if (Seen == 100) High.assign(Key, Key + KeySize);
          return Seen < 100;
        });
        Range.Low.Key = Low;
        Range.Low.Length = static_cast<Word>(KeySize);
        Range.High.Key = High;
        Range.High.Length = static_cast<Word>(KeySize);
        CollectKeysInRange(*Host, Range, Passing);
      }
      Host->SetWalkedKeys(nullptr);
      ASSERT_EQ(Passing.TotalBitsSet(), 99);
      ASSERT_EQ(Passing.HoldsList(), AsList);
      TDIRIDIFilterKeyList List;
      List.Start(*Host, C.Target, Host->FilterIndexDefinition(C.Target).KeySize);
      EXPECT_EQ(Walked.Fill(Passing, 99, List), C.Fills);
      if (C.Fills) {
        EXPECT_EQ(ListEntries(List), KeysByReading(*Host, Passing));
      }
    }
  }
}

TEST_F(CursorFilterTableTest, TheCursorsFilterKeysAreTheListInUse) {
  GetEngineManager().SetFilterIndexThreshhold(5);
  Cursor.SelectIndexPos(2);
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 3 AND Amount < 300", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  // The cursor's own list is the one the filters filled and navigation reads.
  const TDIRIDIFilterKeyList& Keys = Cursor.FilterKeys();
  ASSERT_GT(Keys.Count(), 1);
  EXPECT_EQ(&Keys, &Cursor.FilterSet().FilterKeys());
  EXPECT_EQ(Keys.Count(), Cursor.FilteredRecordCount());
  for (Integer I = 0; I < Keys.Count(); ++I) {
    Integer Index = -1;
    EXPECT_TRUE(Cursor.FindFilterKey(Keys.Keys()[static_cast<size_t>(I)].Key.data(), Index));
    EXPECT_EQ(Index, I);
  }
  // A key below every entry is not there and would go first; one above
  // every entry would go last.
  std::vector<Byte> Low(Keys.Keys().front().Key.size(), 0);
  std::vector<Byte> High(Low.size(), 0xFF);
  Integer Index = -1;
  EXPECT_FALSE(Cursor.FindFilterKey(Low.data(), Index));
  EXPECT_EQ(Index, 0);
  EXPECT_FALSE(Cursor.FindFilterKey(High.data(), Index));
  EXPECT_EQ(Index, Keys.Count());
  Cursor.DropFilter(Handle, false);
  EXPECT_FALSE(Cursor.FilterKeys().Built());
}

TEST_F(CursorFilterTableTest, ClosingTheCursorDropsItsFilters) {
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, "Qty = 1", nullptr, false, nullptr, false, false, false, false, Handle);
  Cursor.ActivateFilter(Handle);
  Host.reset();
  Cursor.CloseCursor(false);
  EXPECT_FALSE(Cursor.FiltersInEffect());
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.FilterOptimizeLevel(), olNone);
  EXPECT_TRUE(Cursor.FilterSet().Filters().empty());
}

}  // namespace
}  // namespace diridi
