// The transaction journal: its bytes, the commit over several tables that
// writes it, and what the next user of the tables makes of what a dead or
// failed commit left.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/os/os_syscalls.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/journal_format.h"
#include "engine/storage/journal/journal_recovery.h"
#include "engine/storage/journal/tests/recorded_disk.h"
#include "engine/storage/journal/transaction_journal.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

std::vector<std::string> TransactionJournalsIn(const std::string& Directory) {
  std::vector<std::string> Found;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory)) {
    if (Entry.path().extension() == ".tjl") Found.push_back(Entry.path().filename().string());
  }
  return Found;
}

// The IDs of a test table's records, from a fresh open.
std::vector<Integer> TableIDs(TTestDatabase& Db, const AnsiString& Name) {
  TDIRIDITableManager* Table = Db.Open(Name);
  std::vector<Integer> IDs;
  for (Integer N = 1; N <= Table->PhysicalRecordsUsed(); ++N) IDs.push_back(testing::ReadID(*Table, N));
  Db.Close(Table);
  return IDs;
}

// Tables "a" and "b" with records 1..3 each.
void MakeTwoTables(const AnsiString& Directory) {
  TTestDatabase Db(false, Directory);
  for (const char* Name : {"a", "b"}) {
    Db.CreateTable(Name);
    TDIRIDITableManager* Table = Db.Open(Name);
    for (Integer Value = 1; Value <= 3; ++Value) testing::AppendRecord(*Table, Value);
    Db.Close(Table);
  }
}

// A transaction appending 10 to "a" and 20 to "b", then committed.
void CommitTwoTables(TTestDatabase& Db) {
  TDIRIDITableManager* A = Db.Open("a");
  TDIRIDITableManager* B = Db.Open("b");
  Db.Database().StartTransaction(false, {});
  testing::AppendRecordUnlocked(*A, 10);
  testing::AppendRecordUnlocked(*B, 20);
  try {
    Db.Database().CommitTransaction(false, true, false);
  } catch (...) {
    Db.Close(B);
    Db.Close(A);
    throw;
  }
  Db.Close(B);
  Db.Close(A);
}

TEST(TransactionJournalTest, ItsBytesReadBackWholeAndNoOtherBytesPassForThem) {
  std::vector<TTransactionTable> Tables(2);
  Tables[0] = {"stock", {"stock.dat", "stock.idx", "stock.blb"}};
  Tables[1] = {"orders", {"orders.dat", "orders.idx", ""}};
  std::vector<Byte> Bytes;
  AppendTransactionJournal(42, Tables, Bytes);
  std::vector<TTransactionTable> Read;
  ASSERT_TRUE(ParseTransactionJournal(Bytes, 42, Read));
  ASSERT_EQ(Read.size(), 2u);
  EXPECT_EQ(Read[1].LockName, "orders");
  EXPECT_EQ(Read[1].Files[JournalIndexFile], "orders.idx");
  EXPECT_EQ(Read[1].Files[JournalBlobFile], "");
  EXPECT_FALSE(ParseTransactionJournal(Bytes, 43, Read)) << "another transaction's";
  for (std::size_t Cut = 0; Cut < Bytes.size(); ++Cut) {
    EXPECT_FALSE(ParseTransactionJournal(std::vector<Byte>(Bytes.begin(), Bytes.begin() + Cut), 42, Read)) << Cut;
  }
  std::vector<Byte> Damaged = Bytes;
  Damaged[30] ^= 1;
  EXPECT_FALSE(ParseTransactionJournal(Damaged, 42, Read));
  // A name that would lead out of the directory is no table of it.
  Tables[1].Files[JournalDataFile] = "../orders.dat";
  Bytes.clear();
  AppendTransactionJournal(42, Tables, Bytes);
  EXPECT_FALSE(ParseTransactionJournal(Bytes, 42, Read));
  EXPECT_EQ(TransactionJournalPath("/d", 0xABC), "/d/0000000000000abc.tjl");
}

// A commit killed once both tables were written but before its transaction
// journal went: the first of the tables to be opened again rolls back both.
TEST(TransactionJournalTest, OpeningOneTableOfADeadCommitRollsBackEveryTableOfIt) {
  testing::TFileScratchDir Recorded;
  MakeTwoTables(Recorded.EngineDir());
  testing::TDiskRecording Recording;
  {
    testing::TDiskRecorder Recorder(Recorded.OSFile(""), {"diridi.lck"});
    TTestDatabase Db(false, Recorded.EngineDir());
    CommitTwoTables(Db);
    Recorder.Stop();
    Recording = Recorder.Recording();
  }
  const testing::TRecordedDisk Disk(Recording);
  std::size_t Removal = Disk.Calls().size();
  for (std::size_t I = 0; I < Disk.Calls().size(); ++I) {
    const testing::TDiskCall& Call = Disk.Calls()[I];
    if (Call.Kind == testing::TDiskCall::Unlink && Call.Name.size() > 4 &&
        Call.Name.compare(Call.Name.size() - 4, 4, ".tjl") == 0) {
      Removal = I;
    }
  }
  ASSERT_LT(Removal, Disk.Calls().size()) << "no transaction journal was removed";
  testing::TFileScratchDir Work;
  testing::TRecordedDisk::Materialise(Disk.Killed(Removal, false), Work.OSFile(""));
  ASSERT_EQ(TransactionJournalsIn(Work.OSFile("")).size(), 1u);
  ASSERT_TRUE(testing::ReadWholeFile(Work.OSFile("a.jnl")).size() > 0);
  ASSERT_TRUE(testing::ReadWholeFile(Work.OSFile("b.jnl")).size() > 0);

  TTestDatabase Db(false, Work.EngineDir());
  EXPECT_EQ(TableIDs(Db, "b"), (std::vector<Integer>{1, 2, 3}));
  // Table "a" was put back with it, before anybody opened it.
  EXPECT_FALSE(std::filesystem::exists(Work.OSFile("a.jnl")));
  EXPECT_TRUE(TransactionJournalsIn(Work.OSFile("")).empty());
  EXPECT_EQ(TableIDs(Db, "a"), (std::vector<Integer>{1, 2, 3}));

  // Once the transaction journal was gone, the tables' journals that name
  // it are what a committed transaction left: dropped, not rolled back.
  testing::TFileScratchDir Committed;
  testing::TRecordedDisk::Materialise(Disk.Killed(Removal + 1, false), Committed.OSFile(""));
  ASSERT_TRUE(TransactionJournalsIn(Committed.OSFile("")).empty());
  ASSERT_TRUE(testing::ReadWholeFile(Committed.OSFile("a.jnl")).size() > 0);
  TTestDatabase After(false, Committed.EngineDir());
  EXPECT_EQ(TableIDs(After, "a"), (std::vector<Integer>{1, 2, 3, 10}));
  EXPECT_EQ(TableIDs(After, "b"), (std::vector<Integer>{1, 2, 3, 20}));
}

// Fails the writes to one file (by name) with a full disk.
std::map<int, std::string>& gFailingFds() {
  static std::map<int, std::string> Fds;
  return Fds;
}
std::string gFailingName;
// Fails only the first write (else every one).
bool gFailOnce = false;

int FailingOpen(const char* Path, int Flags, mode_t Mode) {
  const int Fd = DefaultOSSyscalls().Open(Path, Flags, Mode);
  if (Fd >= 0) gFailingFds()[Fd] = std::filesystem::path(Path).filename().string();
  return Fd;
}
ssize_t FailingPWrite(int Fd, const void* Buffer, std::size_t Count, off_t Offset) {
  const auto Found = gFailingFds().find(Fd);
  if (Found != gFailingFds().end() && Found->second == gFailingName) {
    if (gFailOnce) gFailingName.clear();
    errno = ENOSPC;
    return -1;
  }
  return DefaultOSSyscalls().PWrite(Fd, Buffer, Count, Offset);
}

// A commit that fails on its second table after the first was written
// takes the first back: the transaction is rolled back whole, and nothing
// of it stays behind. Where the disk goes on failing, the tables' journals
// and the transaction journal stay, and the next user of either table
// rolls both back.
TEST(TransactionJournalTest, ACommitThatFailsPartWayTakesBackWhatItWroteAndRollsTheTransactionBack) {
  for (const bool Once : {true, false}) {
    SCOPED_TRACE(Once ? "the disk fails once" : "the disk goes on failing");
    testing::TFileScratchDir Dir;
    MakeTwoTables(Dir.EngineDir());
    {
      TTestDatabase Db(false, Dir.EngineDir());
      // "b" commits before "a" (the last in the list first).
      TDIRIDITableManager* A = Db.Open("a");
      TDIRIDITableManager* B = Db.Open("b");
      Db.Database().StartTransaction(false, {});
      testing::AppendRecordUnlocked(*A, 10);
      testing::AppendRecordUnlocked(*B, 20);
      {
        TScopedOSSyscalls Saved;
        gFailingFds().clear();
        gFailingName = "a.dat";
        gFailOnce = Once;
        OSSyscalls().Open = FailingOpen;
        OSSyscalls().PWrite = FailingPWrite;
        // The tables' own handles were opened before: found by their names.
        for (const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) {
          std::error_code Error;
          const auto Target = std::filesystem::read_symlink(Entry.path(), Error);
          if (!Error) gFailingFds()[std::stoi(Entry.path().filename().string())] = Target.filename().string();
        }
        const testing::TRaisedLockError Raised =
            testing::RaisedBy([&] { Db.Database().CommitTransaction(false, true, false); });
        EXPECT_EQ(Raised.Code, DIRIDI_WRITEERR);
      }
      EXPECT_FALSE(Db.Database().InTransaction());
      EXPECT_FALSE(A->InTransaction());
      EXPECT_FALSE(B->InTransaction());
      EXPECT_EQ(TransactionJournalsIn(Dir.OSFile("")).size(), Once ? 0u : 1u);
      if (Once) {
        EXPECT_EQ(B->RecordCount(), 3);
        EXPECT_EQ(testing::ReadID(*B, 4), 0);
      }
      Db.Close(B);
      Db.Close(A);
    }
    TTestDatabase Db(false, Dir.EngineDir());
    EXPECT_EQ(TableIDs(Db, "b"), (std::vector<Integer>{1, 2, 3}));
    EXPECT_EQ(TableIDs(Db, "a"), (std::vector<Integer>{1, 2, 3}));
    EXPECT_TRUE(TransactionJournalsIn(Dir.OSFile("")).empty());
    EXPECT_FALSE(JournalPending(Dir.OSFile("a.jnl")));
    EXPECT_FALSE(JournalPending(Dir.OSFile("b.jnl")));
  }
}

// A transaction journal that a live commit holds is left alone by the
// clean-up at a database's open; one that a dead commit left before
// writing any table goes.
TEST(TransactionJournalTest, AnAbandonedTransactionJournalGoesAtTheNextOpenAndAHeldOneStays) {
  testing::TFileScratchDir Dir;
  MakeTwoTables(Dir.EngineDir());
  const std::vector<TTransactionTable> Tables = {{"a", {"a.dat", "a.idx", ""}}, {"b", {"b.dat", "b.idx", ""}}};
  {
    TTransactionJournalFile Held;
    ASSERT_TRUE(Held.Write(Dir.OSFile(""), 77, Tables, false));
    { TTestDatabase Db(false, Dir.EngineDir()); }
    EXPECT_EQ(TransactionJournalsIn(Dir.OSFile("")), std::vector<std::string>{"000000000000004d.tjl"});
    // Closed without removing it: as a commit that died.
  }
  { TTestDatabase Db(false, Dir.EngineDir()); }
  EXPECT_TRUE(TransactionJournalsIn(Dir.OSFile("")).empty());
}

}  // namespace
}  // namespace diridi
