// The first move after a filter's index walk takes the leaf the walk found
// instead of descending again: the cursor must land exactly where a
// descent would, and a walk start that no longer fits the table (another
// cursor's change, a wrong leaf or entry) must never be trusted.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/tests/navigation_test_table.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {
namespace {

using testing::MakeNavigationTable;
using testing::NewCursor;
using testing::TTestDatabase;
using testing::UseIndex;
using Bytes = std::vector<Byte>;

constexpr Byte kWalkIndex = 1;
constexpr Integer kWalkRows = 600;

// What a reader sees of a cursor's view: each record's code and logical
// number, forwards and then backwards.
struct TWalk {
  std::vector<Integer> Forward;
  std::vector<Integer> Backward;
  std::vector<Integer> Numbers;
  bool operator==(const TWalk&) const = default;
};

void PrintTo(const TWalk& Walk, std::ostream* Out) {
  const auto List = [Out](const char* Name, const std::vector<Integer>& Values) {
    *Out << Name << " {";
    for (const Integer Value : Values) *Out << " " << Value;
    *Out << " } ";
  };
  List("forward", Walk.Forward);
  List("backward", Walk.Backward);
  List("numbers", Walk.Numbers);
}

class FilterWalkSeekTest : public ::testing::Test {
 protected:
  // Codes 10, 20, ... in record order over 1024-byte index pages: the
  // ByCode index has several leaves.
  FilterWalkSeekTest() : Table(MakeNavigationTable(Db.Database(), "Items")) {
    for (Integer I = 1; I <= kWalkRows; ++I) {
      Table->InsertRow({{"Code", LargeInt{I * 10}},
                        {"Name", AnsiString("n") + std::to_string(I)},
                        {"Qty", LargeInt{I % 7}}});
    }
  }

  TDIRIDICursor& OpenFiltered(const std::string& Filter) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), "Items");
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, kWalkIndex);
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, Filter.c_str(), nullptr, true, nullptr, false, true, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    return Cursor;
  }

  Integer CodeOf(const Bytes& Record) { return static_cast<Integer>(std::get<LargeInt>(Table->Get(Record, "Code"))); }

  TWalk Walk(TDIRIDICursor& Cursor) {
    TWalk Seen;
    Bytes Buffer(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Buffer.data()) == 0) {
      Seen.Forward.push_back(CodeOf(Buffer));
      Seen.Numbers.push_back(Cursor.RecordNumber());
    }
    while (Cursor.GetPriorRecord(Buffer.data()) == 0) Seen.Backward.push_back(CodeOf(Buffer));
    return Seen;
  }

  TTestDatabase Db{true};
  std::unique_ptr<testing::TTestTable> Table;
};

TEST_F(FilterWalkSeekTest, LandsWhereADescentLands) {
  // One key at either end of the index and inside it, keys across leaf
  // boundaries, and a walk whose first keys another filter rejects.
  const std::vector<std::string> Filters = {"Code = 10",
                                            "Code = 6000",
                                            "Code = 3000",
                                            "Code = 3005",
                                            "Code >= 1990 AND Code <= 2410",
                                            "Code > 4000 AND Qty = 3"};
  for (const std::string& Filter : Filters) {
    SCOPED_TRACE(Filter);
    TDIRIDICursor& Hinted = OpenFiltered(Filter);
    TDIRIDICursor& Descending = OpenFiltered(Filter);
    Descending.NoteFilterWalkStart(0, 0, 0);
    const TWalk Seen = Walk(Hinted);
    EXPECT_EQ(Seen, Walk(Descending));
    // Twice over the same view: the second SetToBegin starts from a
    // position, not from the walk.
    EXPECT_EQ(Walk(Hinted), Seen);
    delete &Hinted;
    delete &Descending;
  }
}

TEST_F(FilterWalkSeekTest, TheFirstMoveAfterTheWalkFetchesOnlyTheLeaf) {
  // Index pages the first SetToBegin after the filter's walk asks the
  // cache for.
  const auto PagesToBegin = [this](bool KeepWalkStart) {
    TDIRIDICursor& Cursor = OpenFiltered("Code = 3000");
    if (!KeepWalkStart) Cursor.NoteFilterWalkStart(0, 0, 0);
    const TDIRIDIIndexFile& Index = Cursor.TableManager()->IndexFile();
    const Integer Before = Index.CacheHits() + Index.CacheMisses();
    Cursor.SetToBegin();
    const Integer Pages = Index.CacheHits() + Index.CacheMisses() - Before;
    delete &Cursor;
    return Pages;
  };
  EXPECT_LT(PagesToBegin(true), PagesToBegin(false));
}

TEST_F(FilterWalkSeekTest, AWalkStartTheLeavesNoLongerHoldIsNotTrusted) {
  TDIRIDICursor& Cursor = OpenFiltered("Code = 3000");
  // Its logical number counts every key before it, as a seek gives it.
  const TWalk Expected{{3000}, {3000}, {300}};
  // Every leaf and entry the walk start could name, for the record that
  // does pass: only the true one may be taken, and any other falls back
  // to the descent.
  const Integer Pages = Cursor.TableManager()->IndexFile().GetIOBlocksUsed();
  for (Integer Leaf = 1; Leaf <= Pages + 1; ++Leaf) {
    for (const Integer Entry : {1, 2, 40, 1000}) {
      SCOPED_TRACE(::testing::Message() << "leaf " << Leaf << " entry " << Entry);
      Cursor.NoteFilterWalkStart(Leaf, Entry, 300);
      EXPECT_EQ(Walk(Cursor), Expected);
    }
  }
  delete &Cursor;
}

TEST_F(FilterWalkSeekTest, AnotherCursorsChangeAfterTheWalkIsSeen) {
  TDIRIDICursor& Cursor = OpenFiltered("Code >= 2995 AND Code <= 3000");
  // Keys before 3000 move it along its leaf (and split the leaf) between
  // the walk and the first move.
  for (Integer Code = 2991; Code <= 2999; ++Code) {
    Table->InsertRow({{"Code", LargeInt{Code}}, {"Name", AnsiString("x")}, {"Qty", LargeInt{0}}});
  }
  const TWalk Seen = Walk(Cursor);
  EXPECT_EQ(Seen.Forward, (std::vector<Integer>{2995, 2996, 2997, 2998, 2999, 3000}));
  EXPECT_EQ(Seen.Backward, (std::vector<Integer>{3000, 2999, 2998, 2997, 2996, 2995}));
  delete &Cursor;
}

TEST_F(FilterWalkSeekTest, AStepOffTheOnlyKeyFetchesNoLeafWhileTheTableStands) {
  TDIRIDICursor& Cursor = OpenFiltered("Code = 3000");
  const TDIRIDIIndexFile& Index = Cursor.TableManager()->IndexFile();
  Bytes Buffer(Cursor.RecordSize());
  Cursor.SetToBegin();
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 3000);
  const Integer Before = Index.CacheHits() + Index.CacheMisses();
  EXPECT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
  EXPECT_EQ(Index.CacheHits() + Index.CacheMisses(), Before);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 3000);
  EXPECT_EQ(Cursor.RecordNumber(), 300);
  EXPECT_EQ(Cursor.GetPriorRecord(Buffer.data()), DIRIDI_BOF);
  delete &Cursor;
}

TEST_F(FilterWalkSeekTest, AStepOffTheOnlyKeyAfterAnotherCursorsChangeLooksAtTheLeaf) {
  TDIRIDICursor& Cursor = OpenFiltered("Code = 3000");
  Bytes Buffer(Cursor.RecordSize());
  Cursor.SetToBegin();
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  // Keys before 3000 move its entry along its leaf (and split the leaf):
  // the entry the cursor found is no longer where it was.
  for (Integer Code = 2991; Code <= 2999; ++Code) {
    Table->InsertRow({{"Code", LargeInt{Code}}, {"Name", AnsiString("x")}, {"Qty", LargeInt{0}}});
  }
  EXPECT_EQ(Cursor.GetNextRecord(Buffer.data()), DIRIDI_EOF);
  ASSERT_EQ(Cursor.GetPriorRecord(Buffer.data()), 0);
  EXPECT_EQ(CodeOf(Buffer), 3000);
  // Nine keys more before it.
  EXPECT_EQ(Cursor.RecordNumber(), 309);
  EXPECT_EQ(Cursor.GetPriorRecord(Buffer.data()), DIRIDI_BOF);
  EXPECT_EQ(Walk(Cursor), (TWalk{{3000}, {3000}, {309}}));
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
