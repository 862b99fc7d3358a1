// A table's journal as its table manager meets it: a journal that the
// table's own writes could not have left is refused with an engine error
// and kept, the table untouched; and a group that cuts a long file saves
// what it cuts off in bounded pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/journal_format.h"
#include "engine/storage/journal/tests/recorded_disk.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

TEST(TableJournalTest, AJournalWritingPastItsFilesIsRefusedAtOpenAndKeptWithTheTableUntouched) {
  testing::TTestDatabase Db(false);
  Db.CreateTable("t");
  TDIRIDITableManager* Table = Db.Open("t");
  for (Integer Value = 1; Value <= 3; ++Value) testing::AppendRecord(*Table, Value);
  Db.Close(Table);
  const std::string Data = Db.ReadFileBytes("t.dat");
  const std::string Index = Db.ReadFileBytes("t.idx");

  // Whole checksums, but the record lies a terabyte past the data file's
  // length before the group.
  TJournalHeader Header;
  Header.Nonce = 3;
  Header.Lengths = {static_cast<LargeInt>(Data.size()), static_cast<LargeInt>(Index.size()), -1};
  std::vector<Byte> Bytes;
  AppendJournalHeader(Header, Bytes);
  const Byte Junk[16] = {};
  AppendJournalRecord(3, {JournalDataFile, LargeInt{1} << 40, Junk, 16}, Bytes);
  const std::string Journal(Bytes.begin(), Bytes.end());
  testing::WriteWholeFile(Db.OSFile("t.jnl"), Journal);

  const testing::TRaisedLockError Raised = testing::RaisedBy([&] { Db.Open("t"); });
  EXPECT_EQ(Raised.Code, DIRIDI_HEADERCORRUPT);
  EXPECT_EQ(Raised.TableName, "t");
  EXPECT_EQ(testing::ReadWholeFile(Db.OSFile("t.jnl")), Journal);
  EXPECT_EQ(Db.ReadFileBytes("t.dat"), Data);
  EXPECT_EQ(Db.ReadFileBytes("t.idx"), Index);

  // Once the journal is taken away the table opens as it was.
  std::filesystem::remove(Db.OSFile("t.jnl"));
  Table = Db.Open("t");
  EXPECT_EQ(Table->RecordCount(), 3);
  EXPECT_EQ(testing::ReadID(*Table, 3), 3);
  Db.Close(Table);
}

// Cutting the index file back to its header saves every byte cut off; they
// reach the journal piece by piece as they are read, never gathered whole.
TEST(TableJournalTest, AGroupThatCutsALongFileWritesWhatItSavesInBoundedPieces) {
  testing::TTestDatabase Db(false);
  Db.CreateTable("t");
  constexpr LargeInt kTail = LargeInt{24} << 20;
  {
    std::fstream Index(Db.OSFile("t.idx"), std::ios::in | std::ios::out | std::ios::binary);
    Index.seekp(IndexFileHeaderSize);
    const std::string Piece(std::size_t{1} << 20, 'x');
    for (LargeInt Done = 0; Done < kTail; Done += static_cast<LargeInt>(Piece.size())) Index << Piece;
  }
  TDIRIDITableManager* Table = Db.Open("t");
  testing::TDiskRecorder Recorder(Db.OSFile(""), {"diridi.lck"});
  Table->EmptyIndex();
  Recorder.Stop();
  Db.Close(Table);

  std::set<int> Journal;
  for (const auto& [Name, File] : Recorder.Recording().Names) {
    if (Name == "t.jnl") Journal.insert(File);
  }
  LargeInt Saved = 0;
  std::size_t Largest = 0;
  for (const testing::TDiskCall& Call : Recorder.Recording().Calls) {
    if (Call.Kind == testing::TDiskCall::Create && Call.Name == "t.jnl") Journal.insert(Call.File);
    if (Call.Kind != testing::TDiskCall::Write || Journal.count(Call.File) == 0) continue;
    Saved += static_cast<LargeInt>(Call.Bytes.size());
    Largest = std::max(Largest, Call.Bytes.size());
  }
  EXPECT_GE(Saved, kTail);
  EXPECT_LE(Largest, std::size_t{6} << 20);
  EXPECT_EQ(std::filesystem::file_size(Db.OSFile("t.idx")), static_cast<std::uintmax_t>(IndexFileHeaderSize));
}

}  // namespace
}  // namespace diridi
