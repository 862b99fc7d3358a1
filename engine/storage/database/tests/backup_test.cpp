// Backup and restore of a database, directory or in-memory, into a backup
// file on disk: whole and selective, compressed and not, and backup files
// that are cut short or name files outside the database.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database/backup_file.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/file_copy.h"

namespace diridi {
namespace {

using testing::AppendRecord;
using testing::ReadID;
using testing::TTestDatabase;

struct TBackupCase {
  bool InMemory;
  Byte Compression;
};

class BackupTest : public ::testing::TestWithParam<TBackupCase> {
 protected:
  BackupTest() {
    Database.SetLogCallback(&Log, [](void* Data, const AnsiString& Line) {
      static_cast<std::vector<AnsiString>*>(Data)->push_back(Line);
    });
    Database.SetSteppedProgressCallback(&Steps, [](void* Data, const AnsiString& Step, Word Percent) {
      static_cast<std::vector<AnsiString>*>(Data)->push_back(Step + " " + std::to_string(Percent));
    });
  }

  // a: BLOB fields and Count records; b: no BLOB fields, two records.
  void MakeTables(Integer Count = 3) {
    Db.CreateTable("a", true);
    Db.CreateTable("b");
    TDIRIDITableManager* A = Db.Open("a");
    for (Integer I = 1; I <= Count; ++I) testing::AppendRecordUnlocked(*A, I);
    A->FlushBuffers(false, true, false, false, false);
    Db.Close(A);
    TDIRIDITableManager* B = Db.Open("b");
    AppendRecord(*B, 100);
    AppendRecord(*B, 200);
    Db.Close(B);
  }

  std::vector<AnsiString> Digests(const std::vector<AnsiString>& Files) {
    std::vector<AnsiString> Result;
    for (const AnsiString& Name : Files) Result.push_back(Db.FileDigest(Name));
    return Result;
  }

  bool Logged(const AnsiString& Prefix) const {
    return std::any_of(Log.begin(), Log.end(),
                       [&](const AnsiString& Line) { return Line.rfind(Prefix, 0) == 0; });
  }

  bool Backup(const std::vector<AnsiString>& Tables) {
    return Database.Backup(BackupName, "nightly", GetParam().Compression, Tables, true, true);
  }

  std::string BackupBytes() { return testing::ReadWholeFile(BackupDir.OSFile("store.bak")); }
  void WriteBackupBytes(const std::string& Bytes) {
    testing::WriteWholeFile(BackupDir.OSFile("store.bak"), Bytes);
  }

  // Nothing of a restore is left behind under a reserved name.
  bool NoReservedFiles() {
    std::vector<AnsiString> Names;
    Db.Engine().GetFileNames(Db.InMemory(), Db.Directory() + "*.*", false, true, Names);
    return std::none_of(Names.begin(), Names.end(), [](const AnsiString& Name) {
      return Name.find(".rst") != AnsiString::npos || Name.find(".old") != AnsiString::npos;
    });
  }

  TTestDatabase Db{GetParam().InMemory};
  TDIRIDIDatabaseManager& Database = Db.Database();
  testing::TFileScratchDir BackupDir;
  AnsiString BackupName = BackupDir.EngineFile("store.bak");
  std::vector<AnsiString> Log;
  std::vector<AnsiString> Steps;
};

INSTANTIATE_TEST_SUITE_P(Databases, BackupTest,
                         ::testing::Values(TBackupCase{false, 0}, TBackupCase{false, 6},
                                           TBackupCase{true, 0}, TBackupCase{true, 9}),
                         [](const auto& Info) {
                           return std::string(Info.param.InMemory ? "Memory" : "Disk") + "Level" +
                                  std::to_string(Info.param.Compression);
                         });

const std::vector<AnsiString> kFiles = {"a.dat", "a.idx", "a.blb", "b.dat", "b.idx"};

TEST_P(BackupTest, ADatabaseIsBackedUpListedAndRestoredWhole) {
  MakeTables();
  const std::vector<AnsiString> Before = Digests(kFiles);
  ASSERT_TRUE(Backup({"a", Db.Directory() + "b.dat"}));
  EXPECT_TRUE(Logged("Backup of database " + Database.ProperDatabaseName() + " started at "));
  EXPECT_TRUE(Logged("Backup file " + BackupName + " created"));
  EXPECT_TRUE(Logged("Backing up table a (BLOBs) "));
  EXPECT_TRUE(Logged("Backup of table b completed"));
  EXPECT_TRUE(Logged("Backup of database " + Database.ProperDatabaseName() + " completed at "));
  EXPECT_NE(std::find(Steps.begin(), Steps.end(), "a (data) 100"), Steps.end());
  EXPECT_NE(std::find(Steps.begin(), Steps.end(), "b (indexes) 0"), Steps.end());

  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  ASSERT_TRUE(Database.BackupInfo(BackupName, Description, When, Tables));
  EXPECT_EQ(Description, "nightly");
  EXPECT_GT(When, 0);
  EXPECT_EQ(Tables, (std::vector<AnsiString>{"a", "b"}));

  // Changes after the backup are undone by the restore.
  TDIRIDITableManager* A = Db.Open("a");
  AppendRecord(*A, 99);
  Db.Close(A);
  Database.DeleteTable("b");
  Log.clear();
  ASSERT_TRUE(Database.Restore(BackupName, {"A", "b"}, true, true));
  EXPECT_TRUE(Logged("Backup file " + BackupName + " read"));
  EXPECT_TRUE(Logged("Restoring table a (indexes) "));
  EXPECT_TRUE(Logged("Restore of table b completed"));
  EXPECT_EQ(Digests(kFiles), Before);
  EXPECT_TRUE(NoReservedFiles());
  TDIRIDITableManager* Restored = Db.Open("a");
  EXPECT_EQ(Restored->RecordCount(), 3);
  Db.Close(Restored);
}

// The entries are read past exactly, compressed or not, so the second
// table comes back right whatever the first one holds.
TEST_P(BackupTest, OnlyTheChosenTablesAreRestored) {
  MakeTables(2000);  // a's data file spans several pieces
  ASSERT_TRUE(Backup({"a", "b"}));
  const std::vector<AnsiString> B = Digests({"b.dat", "b.idx"});
  TDIRIDITableManager* A = Db.Open("a");
  AppendRecord(*A, 99);
  const std::vector<AnsiString> AChanged = Digests({"a.dat", "a.idx"});
  Db.Close(A);
  TDIRIDITableManager* BTable = Db.Open("b");
  testing::UpdateRecord(*BTable, 1, 555);
  Db.Close(BTable);

  ASSERT_TRUE(Database.Restore(BackupName, {"b"}, false, false));
  EXPECT_EQ(Digests({"b.dat", "b.idx"}), B);
  EXPECT_EQ(Digests({"a.dat", "a.idx"}), AChanged);  // not chosen
  TDIRIDITableManager* Back = Db.Open("b");
  EXPECT_EQ(ReadID(*Back, 1), 100);
  Db.Close(Back);
}

TEST_P(BackupTest, AFileThatIsNoBackupListsNothing) {
  testing::WriteWholeFile(BackupDir.OSFile("store.bak"), std::string(100, 'x'));
  AnsiString Description = "kept";
  TDateTime When = 0;
  std::vector<AnsiString> Tables{"stale"};
  EXPECT_FALSE(Database.BackupInfo(BackupName, Description, When, Tables));
  EXPECT_TRUE(Tables.empty());
  EXPECT_FALSE(Database.Restore(BackupName, {"a"}, false, false));
  EXPECT_TRUE(Logged("Error during restore of database " + Database.ProperDatabaseName() + " - "));
  EXPECT_FALSE(Database.BackupInfo(BackupDir.EngineFile("missing.bak"), Description, When, Tables));
}

// A backup cut short is refused as a corrupt stream, also when the cut
// falls exactly between two pieces, and the table keeps its files.
TEST_P(BackupTest, ABackupCutShortRestoresNothingOfThatTable) {
  MakeTables(2000);
  ASSERT_TRUE(Backup({"a"}));
  const std::string Whole = BackupBytes();
  TDIRIDITableManager* A = Db.Open("a");
  AppendRecord(*A, 99);
  Db.Close(A);
  const std::vector<AnsiString> Current = Digests({"a.dat", "a.idx", "a.blb"});

  // Where a's data contents start: after the header and the data entry's
  // name, count and size.
  const std::size_t Names = 16 + 8 + 8 + 1 + 7 + 4 + 2;  // "nightly", one name "a"
  const std::size_t Contents = Names + 1 + 5 + 4 + 8;    // "a.dat", count, size
  std::vector<std::size_t> Cuts{Whole.size() - 1, Contents + 1000};
  if (GetParam().Compression > 0) {
    // Right after the first piece.
    const std::size_t Piece = Contents + CompressedCopyHeaderSize;
    const auto Length = static_cast<std::size_t>(
        static_cast<Byte>(Whole[Piece]) | static_cast<Byte>(Whole[Piece + 1]) << 8 |
        static_cast<Byte>(Whole[Piece + 2]) << 16);
    Cuts.push_back(Piece + 4 + Length);
  }
  for (const std::size_t Cut : Cuts) {
    SCOPED_TRACE(Cut);
    WriteBackupBytes(Whole.substr(0, Cut));
    Log.clear();
    EXPECT_FALSE(Database.Restore(BackupName, {"a"}, false, false));
    ASSERT_FALSE(Log.empty());
    EXPECT_NE(Log.back().find("# 15002"), AnsiString::npos) << Log.back();
    EXPECT_EQ(Digests({"a.dat", "a.idx", "a.blb"}), Current);
    EXPECT_TRUE(NoReservedFiles());
  }
}

// A backup whose names reach outside the database directory, or into
// another table's files, is refused before anything is written.
TEST_P(BackupTest, StoredNamesOutsideTheDatabaseAreRefused) {
  MakeTables();
  const struct {
    const char* Data;
    const char* Index;
  } Cases[] = {{"..\\evil.dat", "evil.idx"}, {"sub/evil.dat", "evil.idx"},
               {"C:evil.dat", "evil.idx"},   {"..", "evil.idx"},
               {"evil.dat", "b.idx"},        {"evil.dat", "..\\evil.idx"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Data + std::string(" ") + Case.Index);
    {
      TDIRIDIEngineFile File;
      File.SetFileName(BackupName);
      File.CreateFile();
      WriteBackupHeader(File, TDIRIDIBackupHeader{1.0, "crafted", {"evil"}});
      File.WriteString(Case.Data);
      WriteBackupInt32(File, 0);
      WriteBackupInt64(File, 4);
      File.Write("DATA", 4);
      File.WriteString(Case.Index);
      WriteBackupInt64(File, 5);
      File.Write("INDEX", 5);
    }
    const std::vector<AnsiString> Before = Digests({"b.dat", "b.idx"});
    Log.clear();
    EXPECT_FALSE(Database.Restore(BackupName, {"evil", "..\\evil", "sub\\evil", ".."}, false, false));
    ASSERT_FALSE(Log.empty());
    EXPECT_NE(Log.back().find("# 12036"), AnsiString::npos) << Log.back();
    EXPECT_EQ(Digests({"b.dat", "b.idx"}), Before);
    EXPECT_FALSE(Db.FileExists("evil.dat"));
    EXPECT_TRUE(NoReservedFiles());
  }
  if (!Db.InMemory()) {
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::path(Db.OSFile("x")).parent_path().parent_path() / "evil.dat"));
  }
}

// A failed backup deletes its file and gives the database transaction
// lock back, so transactions of other users go on.
TEST_P(BackupTest, AFailedBackupReleasesTheDatabase) {
  MakeTables();
  ASSERT_FALSE(Backup({"a", "missing"}));
  EXPECT_TRUE(Logged("Error during backup of database " + Database.ProperDatabaseName() + " - "));
  EXPECT_FALSE(std::filesystem::exists(BackupDir.OSFile("store.bak")));
  Db.Engine().SetTransLockTimeout(0);
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  Other.StartTransaction(false, {});
  EXPECT_TRUE(Other.InTransaction());
  // And while another user holds it, a backup waits and then fails.
  EXPECT_FALSE(Backup({"a"}));
  Other.RollbackTransaction(false);
  EXPECT_TRUE(Backup({"a"}));
}

// A table that another user has open keeps its files: the restore fails
// and leaves nothing half done.
TEST_P(BackupTest, ARestoreOverAnOpenTableFailsCleanly) {
  MakeTables();
  ASSERT_TRUE(Backup({"a", "b"}));
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDITableManager* Open = Other.OpenTable("b", "", false, false, false, false, false, true);
  AppendRecord(*Open, 300);
  const std::vector<AnsiString> Before = Digests({"b.dat", "b.idx"});
  Other.CloseTable(Open, false, false, false, false);
  Open = Other.OpenTable("b", "", true, false, false, false, false, true);
  EXPECT_FALSE(Database.Restore(BackupName, {"b"}, false, false));
  Other.CloseTable(Open, false, false, false, false);
  EXPECT_EQ(Digests({"b.dat", "b.idx"}), Before);
  EXPECT_TRUE(NoReservedFiles());
}

}  // namespace
}  // namespace diridi
