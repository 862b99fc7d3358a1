// The sorted key list against a plain ordered model: building, then many
// inserts and removals (which move and compact the list's key store), with
// every entry's key, record number and position checked after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "engine/cursor/filters/filter_keys.h"
#include "engine/cursor/filters/tests/filter_test_table.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using namespace filtertest;

struct TKeys {
  TFilterTestTable Table;
  Integer KeySize = 0;

  explicit TKeys(Integer Records) {
    const Word Value = Table.AddField("VALUE", DIRIDI_INTEGER);
    Table.AddIndex({Value}, true);
    // Values in an order unlike the record numbers, negatives included.
    for (Integer N = 1; N <= Records; ++N) Table.AppendRecord({Num(static_cast<double>((N * 7919) % 1009 - 500))});
    KeySize = Table.FilterIndexDefinition(0).KeySize;
  }
  std::vector<Byte> Key(Integer RecordNumber) const { return Table.RecordKey(0, RecordNumber); }
  Integer Value(Integer RecordNumber) const { return (RecordNumber * 7919) % 1009 - 500; }
};

void CheckAgainst(const TDIRIDIFilterKeyList& List, const std::map<Integer, Integer>& Model, const TKeys& Keys) {
  ASSERT_EQ(List.Count(), static_cast<Integer>(Model.size()));
  Integer Index = 0;
  for (const auto& [Value, RecordNumber] : Model) {
    const TDIRIDIFilterKey& Entry = List.Keys()[static_cast<size_t>(Index)];
    ASSERT_EQ(Entry.RecordNumber, RecordNumber) << "entry " << Index;
    const std::vector<Byte> Expected = Keys.Key(RecordNumber);
    ASSERT_EQ(std::vector<Byte>(Entry.Key.begin(), Entry.Key.end()), Expected);
    ASSERT_EQ(List.Find(Expected.data()), Index);
    ++Index;
  }
}

TEST(FilterKeyList, StaysSortedAndExactThroughInsertsAndRemovals) {
  TKeys Keys(1000);
  TDIRIDIFilterKeyList List;
  EXPECT_FALSE(List.Built());
  std::map<Integer, Integer> Model;  // value -> record number
  std::mt19937 Random(5);
  List.Start(Keys.Table, 0, Keys.KeySize);
  for (Integer N = 1; N <= 200; ++N) {
    if (Random() % 2 == 0) continue;
    List.Append(Keys.Key(N).data(), N);
    Model[Keys.Value(N)] = N;
  }
  List.Sort();
  ASSERT_TRUE(List.Built());
  EXPECT_EQ(List.IndexPos(), 0);
  CheckAgainst(List, Model, Keys);

  for (int Step = 0; Step < 3000; ++Step) {
    const Integer N = static_cast<Integer>(Random() % 1000) + 1;
    const std::vector<Byte> Key = Keys.Key(N);
    const bool Listed = Model.count(Keys.Value(N)) != 0;
    if (Listed) {
      ASSERT_TRUE(List.Remove(Key.data()));
      Model.erase(Keys.Value(N));
    } else {
      ASSERT_FALSE(List.Remove(Key.data()));
      List.Insert(Key.data(), N);
      Model[Keys.Value(N)] = N;
    }
    if (Step % 250 == 0) CheckAgainst(List, Model, Keys);
  }
  CheckAgainst(List, Model, Keys);

  // A key taken from the list itself is inserted whole even when the store
  // moves under it.
  if (List.Count() > 0) {
    const Integer RecordNumber = List.Keys().front().RecordNumber;
    const std::vector<Byte> Copy = Keys.Key(RecordNumber);
    ASSERT_TRUE(List.Remove(Copy.data()));
    List.Insert(Copy.data(), RecordNumber);
    for (int I = 0; I < 64; ++I) List.Insert(List.KeyAt(0), RecordNumber);
    for (Integer I = 0; I < List.Count(); ++I) {
      if (List.Keys()[static_cast<size_t>(I)].RecordNumber == RecordNumber) {
        EXPECT_EQ(std::vector<Byte>(List.KeyAt(I), List.KeyAt(I) + Keys.KeySize), Copy);
      }
    }
  }
  List.Clear();
  EXPECT_FALSE(List.Built());
  EXPECT_EQ(List.Count(), 0);
}

}  // namespace
}  // namespace diridi
