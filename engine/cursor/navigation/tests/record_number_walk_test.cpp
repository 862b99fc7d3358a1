// The logical record number along a whole walk: in index order each
// visible record is numbered by its place in the index (1..N without
// filters; under filters the hidden records keep their places), both ways,
// whatever filters were added, activated, reset or deactivated before, and a
// move to a record's number (the first and last included) stands on it.
// Physical order keeps no logical numbers: there the number is 0 and a move
// to k stands on the k-th visible record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using testing::NewCursor;
using testing::RecordsInIndexOrder;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

// How the cursor's filters came to be what they are.
struct TFilterSteps {
  const char* Name;
  std::function<void(TDIRIDICursor&)> Apply;
  friend void PrintTo(const TFilterSteps& Steps, std::ostream* Out) { *Out << Steps.Name; }
};

Integer Add(TDIRIDICursor& Cursor, const char* Text) {
  Integer Handle = 0;
  Cursor.AddFilter(nullptr, Text, nullptr, false, nullptr, false, false, false, false, Handle);
  return Handle;
}

// The filter "column = constant" takes Value as a prepared statement's
// parameter gives it.
void SetConstant(TDIRIDICursor& Cursor, Integer Handle, Integer Value) {
  static std::vector<std::unique_ptr<TDIRIDIExprToken>> Parameters;
  auto& Parameter = Parameters.emplace_back(std::make_unique<TDIRIDIExprToken>());
  Parameter->TokenType = etCONST;
  Parameter->DataType = DIRIDI_INTEGER;
  Parameter->SetDataSize(4);
  PutInt32LE(Parameter->Value(), Value);
  Cursor.FindFilter(Handle)->FilterTokens()->RightExpToken->ParamExpToken = Parameter.get();
}

void Reset(TDIRIDICursor& Cursor, Integer Handle) { Cursor.ResetFilter(Handle, nullptr, nullptr, nullptr, 0); }

const std::vector<TFilterSteps>& AllSteps() {
  static const std::vector<TFilterSteps> Steps{
      {"none", [](TDIRIDICursor&) {}},
      {"all pass, active",
       [](TDIRIDICursor& C) { C.ActivateFilter(Add(C, "ID > 0")); }},
      {"some pass, active",
       [](TDIRIDICursor& C) { C.ActivateFilter(Add(C, "Code <> 3")); }},
      {"unique key, active",
       [](TDIRIDICursor& C) { C.ActivateFilter(Add(C, "ID = 300")); }},
      {"active then reset",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "ID > 0");
         C.ActivateFilter(H);
         Reset(C, H);
       }},
      {"reset then active",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "ID > 0");
         Reset(C, H);
         C.ActivateFilter(H);
       }},
      {"active, deactivated",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "Code <> 3");
         C.ActivateFilter(H);
         C.DeactivateFilter(H);
       }},
      {"active, deactivated, reset, active",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "ID > 0");
         C.ActivateFilter(H);
         C.DeactivateFilter(H);
         Reset(C, H);
         C.ActivateFilter(H);
       }},
      {"two active, first deactivated",
       [](TDIRIDICursor& C) {
         const Integer First = Add(C, "Code <> 3");
         const Integer Second = Add(C, "ID > 0");
         C.ActivateFilter(First);
         C.ActivateFilter(Second);
         C.DeactivateFilter(First);
       }},
      {"two active, second reset",
       [](TDIRIDICursor& C) {
         const Integer First = Add(C, "Amount > 10");
         const Integer Second = Add(C, "ID > 0");
         C.ActivateFilter(First);
         C.ActivateFilter(Second);
         Reset(C, Second);
       }},
      {"empty view walked, then its filter deactivated under another",
       [](TDIRIDICursor& C) {
         const Integer Empty = Add(C, "ID < 0");
         C.ActivateFilter(Add(C, "ID > 0"));
         C.ActivateFilter(Empty);
         C.SetToBegin();
         C.DeactivateFilter(Empty);
       }},
      {"empty view walked, then its filter dropped under another",
       [](TDIRIDICursor& C) {
         const Integer Empty = Add(C, "ID < 0");
         C.ActivateFilter(Add(C, "Code <> 3"));
         C.ActivateFilter(Empty);
         C.SetToEnd();
         C.DropFilter(Empty, false);
       }},
      {"empty view walked, then reset to a value found",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "ID = 1");
         C.ActivateFilter(H);
         C.SetToBegin();
         SetConstant(C, H, 300);
         Reset(C, H);
       }},
      {"all pass, dropped",
       [](TDIRIDICursor& C) {
         const Integer H = Add(C, "ID > 0");
         C.ActivateFilter(H);
         C.DropFilter(H, false);
       }},
  };
  return Steps;
}

// Orders: 1 the unique ID index, 2 the Code index, physical.
class RecordNumberWalkTest : public ::testing::TestWithParam<std::tuple<Byte, TFilterSteps, bool>> {
 protected:
  void SetUp() override {
    Table = std::make_unique<TTestTable>(
        Db.Database(), "items",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Code", DIRIDI_INTEGER),
                                            TestField("Amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{TTestIndex{"ById", {"ID"}, true}, TTestIndex{"ByCode", {"Code"}}});
    // IDs descend as records are added: key and record orders differ.
    for (Integer I = 1; I <= 700; ++I) {
      Table->InsertRow({{"ID", TTestValue(LargeInt{3 * (701 - I)})},
                        {"Code", TTestValue(LargeInt{I % 7})},
                        {"Amount", TTestValue(I / 4.0)}});
    }
    for (Integer Number = 5; Number <= 700; Number += 31) Table->Delete(Number);
  }

  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
};

TEST_P(RecordNumberWalkTest, NumbersEveryRecordByItsPlaceInTheIndex) {
  const auto& [Order, Steps, OrderFirst] = GetParam();
  TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
  Cursor.OpenCursor(false, false);
  if (OrderFirst) Cursor.SetIndexPos(Order);
  Steps.Apply(Cursor);
  if (!OrderFirst) Cursor.SetIndexPos(Order);
  const bool Physical = Order == PhysicalIndexPos;
  // Every record in use in the order's sequence: under filters a record
  // keeps the number of its place there.
  const std::vector<Integer> All = RecordsInIndexOrder(*Table, Order);
  const auto Expected = [&](Integer Record) -> Integer {
    if (Physical) return 0;
    const auto At = std::find(All.begin(), All.end(), Record);
    return At == All.end() ? -1 : static_cast<Integer>(At - All.begin()) + 1;
  };

  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<Integer> Forward;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    Forward.push_back(TDIRIDICursor::GetRecordNo(Record.data()));
    ASSERT_EQ(Cursor.RecordNumber(), Expected(Forward.back())) << "forward, record " << Forward.back();
  }
  const Integer Count = static_cast<Integer>(Forward.size());
  ASSERT_GT(Count, 0);
  EXPECT_EQ(Cursor.RecordCount(), Count);
  for (std::size_t At = 1; At < Forward.size(); ++At) {
    ASSERT_LT(std::find(All.begin(), All.end(), Forward[At - 1]), std::find(All.begin(), All.end(), Forward[At]));
  }

  Integer Remaining = Count;
  Cursor.SetToEnd();
  while (Cursor.GetPriorRecord(Record.data()) == 0) {
    ASSERT_GE(Remaining, 1);
    const Integer Number = TDIRIDICursor::GetRecordNo(Record.data());
    EXPECT_EQ(Number, Forward[Remaining - 1]);
    ASSERT_EQ(Cursor.RecordNumber(), Expected(Number)) << "backward, record " << Number;
    --Remaining;
  }
  EXPECT_EQ(Remaining, 0);

  // A move to a record's number lands on it, the last one's too. Physical
  // order numbers nothing: a move to k lands on the k-th visible record.
  for (const Integer Place : {Count, Integer{1}, (Count + 1) / 2, Count, Count - 1}) {
    if (Place < 1) continue;
    const Integer Wanted = Forward[Place - 1];
    const Integer Number = Physical ? Place : Expected(Wanted);
    EXPECT_EQ(Cursor.SetToRecordNumber(Number), !Physical) << "to " << Number;
    ASSERT_EQ(Cursor.GetCurrentRecord(Record.data(), false), 0) << "to " << Number;
    EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record.data()), Wanted) << "to " << Number;
    EXPECT_EQ(Cursor.RecordNumber(), Expected(Wanted)) << "to " << Number;
  }
  // Past every number: at the end, on the last visible record.
  const Integer Beyond = Physical ? Count + 1 : static_cast<Integer>(All.size()) + 1;
  EXPECT_FALSE(Cursor.SetToRecordNumber(Beyond));
  EXPECT_TRUE(Cursor.IsEOF());
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Cursor.CurrentRecordBuffer()), Forward.back());
  EXPECT_EQ(Cursor.RecordNumber(), Expected(Forward.back()));
  // From the end, the last record once more.
  Cursor.SetToEnd();
  ASSERT_EQ(Cursor.GetPriorRecord(Record.data()), 0);
  EXPECT_EQ(TDIRIDICursor::GetRecordNo(Record.data()), Forward.back());
  EXPECT_EQ(Cursor.RecordNumber(), Expected(Forward.back()));
}

// A range and a filter together number the records by their places in the
// whole index, whichever of the two came first.
TEST(RecordNumberRangeAndFilterTest, NumbersDoNotDependOnWhatCameFirst) {
  TTestDatabase Db{true};
  TTestTable Table(Db.Database(), "items",
                   std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER), TestField("Code", DIRIDI_INTEGER)},
                   std::vector<TTestIndex>{TTestIndex{"ById", {"ID"}, true}});
  for (Integer I = 1; I <= 200; ++I) {
    Table.InsertRow({{"ID", TTestValue(LargeInt{I * 10})}, {"Code", TTestValue(LargeInt{I % 3})}});
  }
  const std::vector<Integer> All = RecordsInIndexOrder(Table, 1);
  // IDs 500 .. 1500: records 50 .. 150, in the index at the same places.
  const std::vector<Byte> Begin = Table.RecordKey(1, Table.Read(All[49]));
  const std::vector<Byte> End = Table.RecordKey(1, Table.Read(All[149]));
  const auto Numbers = [](TDIRIDICursor& Cursor) {
    std::vector<std::pair<Integer, Integer>> Seen;
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      Seen.emplace_back(TDIRIDICursor::GetRecordNo(Record.data()), Cursor.RecordNumber());
    }
    return Seen;
  };
  std::vector<std::pair<Integer, Integer>> Expected;
  for (Integer Place = 50; Place <= 150; ++Place) {
    if ((Place % 3) != 0) Expected.emplace_back(All[static_cast<std::size_t>(Place - 1)], Place);
  }
  for (const bool RangeFirst : {true, false}) {
    SCOPED_TRACE(RangeFirst ? "range first" : "filter first");
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "items");
    Cursor.OpenCursor(false, false);
    Cursor.SetIndexPos(1);
    const Integer Handle = Add(Cursor, "Code <> 0");
    if (RangeFirst) Cursor.SetRange(true, Begin.data(), 1, End.data(), 1);
    Cursor.ActivateFilter(Handle);
    if (!RangeFirst) Cursor.SetRange(true, Begin.data(), 1, End.data(), 1);
    EXPECT_EQ(Numbers(Cursor), Expected);
    EXPECT_TRUE(Cursor.SetToRecordNumber(Expected.back().second));
    EXPECT_EQ(Cursor.PhysicalRecordNumber(), Expected.back().first);
  }
}

std::string CaseName(const ::testing::TestParamInfo<RecordNumberWalkTest::ParamType>& Info) {
  const auto& [Order, Steps, OrderFirst] = Info.param;
  std::string Name = Order == PhysicalIndexPos ? "Physical" : "Index" + std::to_string(Order);
  Name += OrderFirst ? "_OrderFirst_" : "_FiltersFirst_";
  for (const char* C = Steps.Name; *C != 0; ++C) Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
  return Name;
}

INSTANTIATE_TEST_SUITE_P(OrdersAndFilters, RecordNumberWalkTest,
                         ::testing::Combine(::testing::Values(Byte{1}, Byte{2}, PhysicalIndexPos),
                                            ::testing::ValuesIn(AllSteps()), ::testing::Bool()),
                         CaseName);

}  // namespace
}  // namespace diridi
