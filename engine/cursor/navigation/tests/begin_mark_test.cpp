// SetToBegin notes where it left the cursor, so that the first
// GetNextRecord (and a repeated SetToBegin) need not seek and read the first
// record again: whatever another cursor changed in between, the reads that
// follow must show what a cursor opened afresh shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

constexpr Byte kMarkIndex = 1;
constexpr Integer kMarkRows = 300;

class BeginMarkTest : public ::testing::Test {
 protected:
  // Codes 10, 20, ... in record order; names "n<code>"; several leaves.
  BeginMarkTest() { MakeTable("Items"); }

  void MakeTable(const AnsiString& Name) {
    FName = Name;
    Table = MakeNavigationTable(Db.Database(), Name);
    for (Integer I = 1; I <= kMarkRows; ++I) {
      Table->InsertRow(
          {{"Code", LargeInt{I * 10}}, {"Name", AnsiString("n") + std::to_string(I * 10)}, {"Qty", LargeInt{0}}});
    }
  }

  TDIRIDICursor& Open(Byte IndexPos) {
    TDIRIDICursor& Cursor = NewCursor(Db.Database(), FName);
    Cursor.OpenCursor(false, false);
    UseIndex(Cursor, IndexPos);
    return Cursor;
  }

  // Code and name of every record read from where the cursor is, forward
  // or backward.
  std::vector<std::string> ReadOn(TDIRIDICursor& Cursor, bool Forward = true) {
    std::vector<std::string> Seen;
    Bytes Buffer(Cursor.RecordSize());
    while ((Forward ? Cursor.GetNextRecord(Buffer.data()) : Cursor.GetPriorRecord(Buffer.data())) == 0) {
      Seen.push_back(std::to_string(std::get<LargeInt>(Table->Get(Buffer, "Code"))) + ":" +
                     std::get<AnsiString>(Table->Get(Buffer, "Name")));
    }
    return Seen;
  }

  // A filter of the expression Text, added to Cursor and made active.
  static void AddActiveFilter(TDIRIDICursor& Cursor, const char* Text) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, Text, nullptr, true, nullptr, false, true, false, false, Handle);
    Cursor.ActivateFilter(Handle);
  }

  void SetRow(Integer RecordNumber, Integer Code, const AnsiString& Name) {
    Bytes Record = Table->Read(RecordNumber);
    Table->Set(Record, "Code", LargeInt{Code});
    Table->Set(Record, "Name", Name);
    Table->Update(RecordNumber, Record);
  }

  TTestDatabase Db{true};
  AnsiString FName;
  std::unique_ptr<testing::TTestTable> Table;
};

TEST_F(BeginMarkTest, ReadsAfterSetToBeginShowAnotherCursorsChange) {
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<TCase> Cases = {
      {"nothing", [] {}},
      {"a key before the first", [this] {
         Table->InsertRow({{"Code", LargeInt{5}}, {"Name", AnsiString("new")}, {"Qty", LargeInt{0}}});
       }},
      {"the first record's fields", [this] { SetRow(1, 10, "renamed"); }},
      {"the first record's key moved to the end", [this] { SetRow(1, 99999, "last"); }},
      {"the first record deleted", [this] { Table->Delete(1); }},
  };
  Integer Made = 0;
  for (const Byte IndexPos : {Byte{0}, kMarkIndex}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " index " + std::to_string(IndexPos));
      // A table of its own for each case, as the fixture makes it.
      Table.reset();
      MakeTable("Items" + std::to_string(++Made));
      TDIRIDICursor& Read = Open(IndexPos);
      TDIRIDICursor& Again = Open(IndexPos);
      Case.Change();
      // Again: SetToBegin once more after the change, as a caller that
      // shows a result from its start does.
      Again.SetToBegin();
      TDIRIDICursor& Afresh = Open(IndexPos);
      const std::vector<std::string> Expected = ReadOn(Afresh);
      EXPECT_EQ(ReadOn(Read), Expected);
      EXPECT_EQ(ReadOn(Again), Expected);
      delete &Read;
      delete &Again;
      delete &Afresh;
    }
  }
}

// After SetToEnd the cursor stands after the last record, whatever another
// cursor changes before it reads back.
TEST_F(BeginMarkTest, ReadsBackAfterSetToEndShowAnotherCursorsChange) {
  struct TCase {
    const char* Name;
    std::function<void()> Change;
  };
  const std::vector<TCase> Cases = {
      {"nothing", [] {}},
      {"a key after the last", [this] {
         Table->InsertRow({{"Code", LargeInt{99999}}, {"Name", AnsiString("new")}, {"Qty", LargeInt{0}}});
       }},
      {"a key before the first", [this] {
         Table->InsertRow({{"Code", LargeInt{5}}, {"Name", AnsiString("new")}, {"Qty", LargeInt{0}}});
       }},
      {"the last record's key moved to the start", [this] { SetRow(kMarkRows, 1, "first"); }},
      {"the last record deleted", [this] { Table->Delete(kMarkRows); }},
  };
  Integer Made = 0;
  for (const Byte IndexPos : {Byte{0}, kMarkIndex}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " index " + std::to_string(IndexPos));
      Table.reset();
      MakeTable("Ends" + std::to_string(++Made));
      TDIRIDICursor& Read = Open(IndexPos);
      Read.SetToEnd();
      Case.Change();
      TDIRIDICursor& Afresh = Open(IndexPos);
      Afresh.SetToEnd();
      const std::vector<std::string> Expected = ReadOn(Afresh, false);
      ASSERT_FALSE(Expected.empty());
      EXPECT_EQ(ReadOn(Read, false), Expected);
      delete &Read;
      delete &Afresh;
    }
  }
}

TEST_F(BeginMarkTest, RepeatedBeginsAndReadsKeepTheirOrder) {
  TDIRIDICursor& Cursor = Open(kMarkIndex);
  const std::vector<std::string> All = ReadOn(Cursor);
  ASSERT_EQ(All.size(), static_cast<std::size_t>(kMarkRows));
  EXPECT_EQ(All.front(), "10:n10");
  Cursor.SetToBegin();
  Cursor.SetToBegin();
  EXPECT_EQ(ReadOn(Cursor), All);
  // Back to the start after a read: the first record again, then on.
  Cursor.SetToBegin();
  Bytes Buffer(Cursor.RecordSize());
  ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
  Cursor.SetToBegin();
  EXPECT_EQ(ReadOn(Cursor), All);
  // A range ends the shortcut: the start is its first key.
  Cursor.SetToBegin();
  Bytes Low = Table->NewRecord();
  Table->Set(Low, "Code", LargeInt{1000});
  Bytes High = Table->NewRecord();
  Table->Set(High, "Code", LargeInt{1020});
  Cursor.SetRange(false, Low.data(), 1, High.data(), 1);
  Cursor.SetToBegin();
  EXPECT_EQ(ReadOn(Cursor), (std::vector<std::string>{"1000:n1000", "1010:n1010", "1020:n1020"}));
  delete &Cursor;
}

// A filtered view keeps its start while neither the view nor the table
// changes: after a filter added, dropped, deactivated or switched, or a
// record another cursor changed, the reads from SetToBegin show what a
// cursor given the same filters afresh shows, and so does its count.
TEST_F(BeginMarkTest, AFilteredBeginHoldsOnlyWhileTheViewStands) {
  using TFilters = std::function<void(TDIRIDICursor&)>;
  const auto Filter = [](const char* Text) {
    return [Text](TDIRIDICursor& Cursor) { AddActiveFilter(Cursor, Text); };
  };
  struct TCase {
    const char* Name;
    // On the cursor read from (or on the table): the change after its SetToBegin.
    std::function<void(TDIRIDICursor&)> Change;
    // The filters that a cursor opened afresh is given.
    TFilters Final;
  };
  for (const char* Start : {"Code <= 30", "Code > 50"}) {
    const TFilters Initial = Filter(Start);
    const std::vector<TCase> Cases = {
        {"nothing", [](TDIRIDICursor&) {}, Initial},
        {"a second filter", Filter("Code >= 20"),
         [&](TDIRIDICursor& Cursor) {
           Initial(Cursor);
           Filter("Code >= 20")(Cursor);
         }},
        {"the filter dropped for another", [&](TDIRIDICursor& Cursor) {
           Cursor.DropAllFilters();
           Filter("Code >= 1000 AND Code <= 1020")(Cursor);
         },
         Filter("Code >= 1000 AND Code <= 1020")},
        {"the filter deactivated", [](TDIRIDICursor& Cursor) { Cursor.DeactivateAllFilters(); },
         [](TDIRIDICursor&) {}},
        {"the first record's key moved out", [this](TDIRIDICursor&) { SetRow(1, 99999, "last"); }, Initial},
        {"the first record deleted", [this](TDIRIDICursor&) { Table->Delete(1); }, Initial},
        {"a record put before the first", [this](TDIRIDICursor&) {
           Table->InsertRow({{"Code", LargeInt{1}}, {"Name", AnsiString("new")}, {"Qty", LargeInt{0}}});
         },
         Initial},
    };
    Integer Made = 0;
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " from " + Start);
      Table.reset();
      MakeTable("Filtered" + std::to_string(++Made) + (Start[5] == '<' ? "a" : "b"));
      TDIRIDICursor& Read = Open(kMarkIndex);
      Initial(Read);
      Read.SetToBegin();
      // The start taken once more, as a statement and then its caller do.
      Read.SetToBegin();
      Case.Change(Read);
      Read.SetToBegin();
      TDIRIDICursor& Afresh = Open(kMarkIndex);
      Case.Final(Afresh);
      EXPECT_EQ(Read.RecordCount(), Afresh.RecordCount());
      const std::vector<std::string> Expected = ReadOn(Afresh);
      EXPECT_EQ(ReadOn(Read), Expected);
      // And back from the end, then from the start again.
      Read.SetToBegin();
      Afresh.SetToBegin();
      EXPECT_EQ(ReadOn(Read), Expected);
      EXPECT_EQ(ReadOn(Afresh), Expected);
      EXPECT_EQ(ReadOn(Read, false), ReadOn(Afresh, false));
      delete &Read;
      delete &Afresh;
    }
  }
}

// Without a range or filters SetToBegin stays on the index's first key
// instead of stepping back to it: the cursor must be where the step back
// leaves it, also after the first key changed, went or the table emptied.
TEST_F(BeginMarkTest, BeginOnTheFirstKeyIsBeforeItAsAfterTheStepBack) {
  TDIRIDICursor& Cursor = Open(kMarkIndex);
  TDIRIDICursor& Other = Open(kMarkIndex);
  Bytes Buffer(Cursor.RecordSize());
  const auto CheckBegin = [&](const std::string& First, std::size_t Count) {
    Cursor.SetToBegin();
    EXPECT_TRUE(Cursor.IsBOF());
    EXPECT_EQ(Cursor.IsEOF(), Count == 0);
    EXPECT_NE(Cursor.GetPriorRecord(Buffer.data()), 0);
    Cursor.SetToBegin();
    const std::vector<std::string> Seen = ReadOn(Cursor);
    ASSERT_EQ(Seen.size(), Count);
    if (Count > 0) EXPECT_EQ(Seen.front(), First);
    // Back from the end, the first record is the last one read.
    const std::vector<std::string> Back = ReadOn(Cursor, false);
    ASSERT_EQ(Back.size(), Count);
    if (Count > 0) EXPECT_EQ(Back.back(), First);
    Cursor.SetToBegin();
    if (Count > 0) {
      ASSERT_EQ(Cursor.GetNextRecord(Buffer.data()), 0);
      EXPECT_EQ(Cursor.RecordNumber(), 1);
      EXPECT_NE(Cursor.GetPriorRecord(Buffer.data()), 0);
      EXPECT_TRUE(Cursor.IsBOF());
    }
  };
  CheckBegin("10:n10", kMarkRows);
  // The first key moved to the end through another cursor.
  SetRow(1, 99990, "moved");
  CheckBegin("20:n20", kMarkRows);
  // A new first key.
  Table->InsertRow({{"Code", LargeInt{5}}, {"Name", AnsiString("n5")}, {"Qty", LargeInt{0}}});
  CheckBegin("5:n5", kMarkRows + 1);
  // Every record gone but one, then none.
  for (Integer Number = 2; Number <= kMarkRows + 1; ++Number) Table->Delete(Number);
  CheckBegin("99990:moved", 1);
  Table->Delete(1);
  CheckBegin("", 0);
  Table->InsertRow({{"Code", LargeInt{7}}, {"Name", AnsiString("n7")}, {"Qty", LargeInt{0}}});
  CheckBegin("7:n7", 1);
  delete &Other;
  delete &Cursor;
}

// The step that finds the end after a filtered view's last record keeps
// the buffer read from it only while the table stands: whatever another
// cursor changed between the two reads, the reads back from the end and
// the count show what a cursor given the filter afresh shows.
TEST_F(BeginMarkTest, TheStepToTheEndKeepsTheLastRecordOnlyWhileTheTableStands) {
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDICursor&)> Change;
  };
  const std::vector<TCase> Cases = {
      {"nothing", [](TDIRIDICursor&) {}},
      {"another cursor renamed it", [this](TDIRIDICursor&) { SetRow(150, 1500, "renamed"); }},
      {"another cursor moved its key out", [this](TDIRIDICursor&) { SetRow(150, 99999, "gone"); }},
      {"another cursor deleted it", [this](TDIRIDICursor&) { Table->Delete(150); }},
  };
  Integer Made = 0;
  for (const char* Text : {"Code >= 1490 AND Code <= 1500", "Code = 1500"}) {
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + " under " + Text);
      Table.reset();
      MakeTable("EndStep" + std::to_string(++Made));
      TDIRIDICursor& Read = Open(kMarkIndex);
      AddActiveFilter(Read, Text);
      Read.SetToBegin();
      Bytes Buffer(Read.RecordSize());
      while (Read.GetNextRecord(Buffer.data()) == 0 && std::get<LargeInt>(Table->Get(Buffer, "Code")) != 1500) {
      }
      Case.Change(Read);
      EXPECT_EQ(Read.GetNextRecord(Buffer.data()), DIRIDI_EOF);
      TDIRIDICursor& Afresh = Open(kMarkIndex);
      AddActiveFilter(Afresh, Text);
      Afresh.SetToEnd();
      EXPECT_EQ(Read.RecordCount(), Afresh.RecordCount());
      EXPECT_EQ(ReadOn(Read, false), ReadOn(Afresh, false));
      delete &Read;
      delete &Afresh;
    }
  }
}

}  // namespace
}  // namespace diridi
