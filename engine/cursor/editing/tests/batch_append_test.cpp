// Records appended a run at a time: the table's files come out byte for
// byte as appending the records one by one leaves them, a table unfit for
// runs takes them one by one, and a run that fails is taken back and
// replayed, so that the error comes at its record with the ones before it
// stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/editing/batch_append.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TNewTable;
using testing::TTestDatabase;

// Where the data header keeps the date-time of its last write.
constexpr std::size_t kLastUpdated = 63;

std::string FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

// ID (Integer) and Name (String 20): a unique ID index packed as a canned
// result's is, and a non-unique one on Name; with Serial, an
// auto-increment field too.
TNewTable RowsTable(bool WithSerial) {
  TNewTable Table;
  if (WithSerial) Table.Fields.push_back(TNewTable::NewField(3, "Serial", DIRIDI_INTEGER, DIRIDI_AUTOINC, 0));
  Table.Indexes[0].KeyFieldCount = 1;
  Table.Indexes[0].KeyFields[0] = 1;
  Table.Indexes[0].KeyUnique = true;
  Table.Indexes[0].KeyCompressionType = 3;
  Table.Indexes[1].IndexName = "ByName";
  Table.Indexes[1].KeyFieldCount = 1;
  Table.Indexes[1].KeyFields[0] = 2;
  Table.Indexes[1].KeyCompressionType = 1;
  Table.IndexCount = 1;
  return Table;
}

class BatchAppendTest : public ::testing::Test {
 protected:
  BatchAppendTest() : Db(false) {}
  ~BatchAppendTest() override { TDIRIDIBatchAppend::SetRunLimit(256); }

  // An exclusive cursor on Name with triggers suppressed, as a canned
  // result's is.
  TDIRIDICursor& Open(const AnsiString& Name, bool Exclusive = true) {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), Name, Exclusive);
    Cursor.OpenCursor(false, false);
    Cursor.SetSuppressTriggers(true);
    Cursors.emplace_back(&Cursor);
    return Cursor;
  }

  std::vector<Byte> Row(TDIRIDICursor& Cursor, Integer ID, const std::string& Name) {
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.InitRecord(Record.data());
    Cursor.PutPhysicalField(1, Record.data(), &ID, false);
    Cursor.PutPhysicalField(2, Record.data(), Name.c_str(), false);
    return Record;
  }

  // IDs 1..Count in a shuffled order (keys inserted all over the tree,
  // pages split), names repeating.
  static std::vector<Integer> ShuffledIDs(Integer Count) {
    std::vector<Integer> IDs(static_cast<std::size_t>(Count));
    for (Integer I = 0; I < Count; ++I) IDs[static_cast<std::size_t>(I)] = I + 1;
    std::shuffle(IDs.begin(), IDs.end(), std::mt19937(7));
    return IDs;
  }
  static std::string NameOf(Integer ID) { return "name " + std::to_string(ID % 97); }

  void AppendOneByOne(TDIRIDICursor& Cursor, const std::vector<Integer>& IDs) {
    for (const Integer ID : IDs) {
      std::vector<Byte> Record = Row(Cursor, ID, NameOf(ID));
      Cursor.AppendRecord(Record.data(), false, false, false, true, false);
    }
  }
  void AppendInRuns(TDIRIDICursor& Cursor, const std::vector<Integer>& IDs) {
    TDIRIDIBatchAppend Runs(Cursor);
    for (const Integer ID : IDs) Runs.Add(Row(Cursor, ID, NameOf(ID)).data());
    Runs.Flush();
  }

  void CloseAll() {
    for (auto& Cursor : Cursors) Cursor->CloseCursor(false);
    Cursors.clear();
  }
  // The records read through each index: IDs rising through the first,
  // names never falling through the second; their count.
  Integer CheckedCount(const AnsiString& Name) {
    std::unique_ptr<TDIRIDICursor> Reader(&testing::NewCursor(Db.Database(), Name, false));
    Reader->OpenCursor(false, false);
    std::vector<Byte> Record(Reader->RecordSize());
    std::vector<Integer> Counts;
    for (Byte Pos = 0; Pos < 2; ++Pos) {
      Reader->SelectIndexPos(Pos);
      Reader->RefreshRangeAndFilters();
      Reader->SetToBegin();
      Integer Count = 0;
      Integer LastID = 0;
      std::string LastName;
      while (Reader->GetNextRecord(Record.data()) == 0) {
        Integer ID = 0;
        std::array<char, 32> Text{};
        bool Blank = true;
        Reader->GetField(1, Record.data(), &ID, Blank);
        Reader->GetField(2, Record.data(), Text.data(), Blank);
        if (Pos == 0 && Count > 0) EXPECT_GT(ID, LastID);
        if (Pos == 1 && Count > 0) EXPECT_GE(std::string(Text.data()), LastName);
        LastID = ID;
        LastName = Text.data();
        ++Count;
      }
      Counts.push_back(Count);
    }
    Reader->CloseCursor(false);
    EXPECT_EQ(Counts[0], Counts[1]);
    return Counts[0];
  }
  void ExpectSameFiles(const std::string& A, const std::string& B) {
    for (const char* Extension : {".dat", ".idx"}) {
      std::string Left = FileBytes(Db.OSFile(A + Extension));
      std::string Right = FileBytes(Db.OSFile(B + Extension));
      ASSERT_GT(Left.size(), std::size_t{512}) << A << Extension;
      ASSERT_GT(Right.size(), std::size_t{512}) << B << Extension;
      // The data header's time of the last write is the clock's.
      if (std::string(Extension) == ".dat") {
        std::fill_n(Left.begin() + kLastUpdated, 8, '\0');
        std::fill_n(Right.begin() + kLastUpdated, 8, '\0');
      }
      EXPECT_TRUE(Left == Right) << A << Extension << " differs from " << B << Extension;
    }
  }

  TTestDatabase Db;
  std::vector<std::unique_ptr<TDIRIDICursor>> Cursors;
};

TEST_F(BatchAppendTest, RunsLeaveTheFilesAsAppendsOneByOneDo) {
  // Runs of a few sizes, the last one short; ascending keys and shuffled.
  struct TCase {
    Integer RunLimit;
    bool Shuffled;
  };
  for (const TCase Case : {TCase{1, true}, TCase{37, true}, TCase{256, true}, TCase{256, false}}) {
    SCOPED_TRACE(::testing::Message() << "runs of " << Case.RunLimit << (Case.Shuffled ? ", shuffled" : ""));
    const std::string Suffix = std::to_string(Case.RunLimit) + (Case.Shuffled ? "s" : "a");
    testing::CreateTestTable(Db.Database(), "runs" + Suffix, RowsTable(false));
    testing::CreateTestTable(Db.Database(), "rows" + Suffix, RowsTable(false));
    std::vector<Integer> IDs = ShuffledIDs(3000);
    if (!Case.Shuffled) std::sort(IDs.begin(), IDs.end());
    TDIRIDIBatchAppend::SetRunLimit(Case.RunLimit);
    const Integer Written = TDIRIDIBatchAppend::RunsWritten();
    const Integer Replayed = TDIRIDIBatchAppend::RunsReplayed();
    TDIRIDICursor& Runs = Open("runs" + Suffix);
    AppendInRuns(Runs, IDs);
    EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten() - Written, (3000 + Case.RunLimit - 1) / Case.RunLimit);
    EXPECT_EQ(TDIRIDIBatchAppend::RunsReplayed(), Replayed);
    // The cursor stands on the last record, as after its append.
    EXPECT_EQ(Runs.PhysicalRecordNumber(), 3000);
    AppendOneByOne(Open("rows" + Suffix), IDs);
    CloseAll();
    ExpectSameFiles("runs" + Suffix, "rows" + Suffix);
    EXPECT_EQ(CheckedCount("runs" + Suffix), 3000);
  }
}

TEST_F(BatchAppendTest, ATableUnfitForRunsTakesTheRecordsOneByOne) {
  // An auto-increment field, and a table shared with other cursors.
  struct TCase {
    const char* Name;
    bool WithSerial;
    bool Exclusive;
  };
  for (const TCase Case : {TCase{"serial", true, true}, TCase{"shared", false, false}}) {
    SCOPED_TRACE(Case.Name);
    const std::string Name = Case.Name;
    testing::CreateTestTable(Db.Database(), Name + "runs", RowsTable(Case.WithSerial));
    testing::CreateTestTable(Db.Database(), Name + "rows", RowsTable(Case.WithSerial));
    TDIRIDIBatchAppend::SetRunLimit(50);
    const Integer Written = TDIRIDIBatchAppend::RunsWritten();
    const Integer Replayed = TDIRIDIBatchAppend::RunsReplayed();
    const std::vector<Integer> IDs = ShuffledIDs(500);
    AppendInRuns(Open(Name + "runs", Case.Exclusive), IDs);
    EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten(), Written);
    EXPECT_EQ(TDIRIDIBatchAppend::RunsReplayed() - Replayed, 10);
    AppendOneByOne(Open(Name + "rows", Case.Exclusive), IDs);
    CloseAll();
    ExpectSameFiles(Name + "runs", Name + "rows");
    EXPECT_EQ(CheckedCount(Name + "runs"), 500);
  }
}

TEST_F(BatchAppendTest, AFailedRunIsTakenBackAndItsRecordsGoOneByOne) {
  // The 130th record repeats an ID already stored (in an earlier run) and
  // the 140th one of its own run: the first stops the writer at that
  // record, as its append would.
  testing::CreateTestTable(Db.Database(), "runs", RowsTable(false));
  testing::CreateTestTable(Db.Database(), "rows", RowsTable(false));
  std::vector<Integer> IDs = ShuffledIDs(200);
  IDs[129] = IDs[10];
  IDs[139] = IDs[135];
  TDIRIDIBatchAppend::SetRunLimit(64);
  const Integer Written = TDIRIDIBatchAppend::RunsWritten();
  const Integer Replayed = TDIRIDIBatchAppend::RunsReplayed();
  const auto ErrorOf = [](const auto& Append) {
    try {
      Append();
    } catch (const EDIRIDIEngineError& Error) {
      return Integer{Error.ErrorCode()};
    }
    return Integer{0};
  };
  TDIRIDICursor& Runs = Open("runs");
  TDIRIDICursor& Rows = Open("rows");
  EXPECT_EQ(ErrorOf([&] { AppendInRuns(Runs, IDs); }), DIRIDI_KEYVIOL);
  EXPECT_EQ(ErrorOf([&] { AppendOneByOne(Rows, IDs); }), DIRIDI_KEYVIOL);
  // Two runs went whole; the third was taken back and replayed.
  EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten() - Written, 2);
  EXPECT_EQ(TDIRIDIBatchAppend::RunsReplayed() - Replayed, 1);
  EXPECT_EQ(Runs.PhysicalRecordNumber(), Rows.PhysicalRecordNumber());
  // The table takes more records after the failure, as it does after the
  // failed append.
  const std::vector<Integer> More = {1001, 1002, 1003};
  AppendInRuns(Runs, More);
  AppendOneByOne(Rows, More);
  CloseAll();
  ExpectSameFiles("runs", "rows");
  EXPECT_EQ(CheckedCount("runs"), 132);
}

TEST_F(BatchAppendTest, AWriterLeftByAnErrorStillWritesTheRecordsItHeld) {
  testing::CreateTestTable(Db.Database(), "runs", RowsTable(false));
  testing::CreateTestTable(Db.Database(), "rows", RowsTable(false));
  TDIRIDICursor& Runs = Open("runs");
  const std::vector<Integer> IDs = ShuffledIDs(90);
  TDIRIDIBatchAppend::SetRunLimit(64);
  struct TStop {};
  try {
    TDIRIDIBatchAppend Writer(Runs);
    for (const Integer ID : IDs) Writer.Add(Row(Runs, ID, NameOf(ID)).data());
    EXPECT_EQ(Writer.Held(), 26);
    throw TStop{};
  } catch (const TStop&) {
  }
  AppendOneByOne(Open("rows"), IDs);
  CloseAll();
  ExpectSameFiles("runs", "rows");
  EXPECT_EQ(CheckedCount("runs"), 90);
}

}  // namespace
}  // namespace diridi
