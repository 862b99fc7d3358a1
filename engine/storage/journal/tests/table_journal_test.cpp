// A table's journal as its table manager meets it: a journal that the
// table's own writes could not have left is refused with an engine error
// and kept, the table untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/journal_format.h"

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

}  // namespace
}  // namespace diridi
