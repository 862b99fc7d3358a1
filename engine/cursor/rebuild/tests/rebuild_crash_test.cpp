// Rebuilds killed on the way: a child process runs OptimizeTable or
// AlterTable (restructure, reindex) and is killed (SIGKILL) at each named
// point in turn. Until the new table stands whole under the table's name,
// the old files survive intact under their own or backup names, and no
// file under the table's name is ever one written part way. Whatever the
// point, the next open finds the table whole, the old or the new one,
// with every row it had, and it verifies clean without a repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/tests/rebuild_crash_child.h"
#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::DirectorySnapshot;
using testing::TChildDatabase;
using testing::TFileScratchDir;
using testing::TRebuildCrashChild;
using testing::TTestDatabase;

using TFiles = std::map<std::string, std::string>;
using TRebuild = std::function<void(TDIRIDICursor&)>;

const std::map<std::string, std::string> kBackupOf = {{".dat", ".dbk"}, {".idx", ".ibk"}, {".blb", ".bbk"}};

std::string Extension(const std::string& Name) { return Name.substr(Name.rfind('.')); }

// The table's files under its own names.
TFiles TableFiles(const TFiles& Files) {
  TFiles Own;
  for (const auto& [Name, Digest] : Files) {
    if (Name.rfind("items.", 0) == 0 && kBackupOf.count(Extension(Name))) Own[Name] = Digest;
  }
  return Own;
}

struct TKillPoint {
  const char* Point;
  int Occurrence;
};

class RebuildCrashTest : public ::testing::Test {
 protected:
  // Makes "items" in a database of its own and keeps its files.
  void SetUp() override {
    {
      TTestDatabase Db(false, Dir.EngineDir());
      Rows = ByRecordID(testing::MakeItems(Db.Database(), 40, 5));
    }
    Master = DirectorySnapshot(Dir.OSFile(""));
    for (const auto& [Name, Digest] : Master) Bytes[Name] = testing::ReadFileBytesOf(Dir.OSFile(Name));
  }

  void Restore() {
    for (const auto& Entry : DirectorySnapshot(Dir.OSFile(""))) std::remove(Dir.OSFile(Entry.first).c_str());
    for (const auto& [Name, Content] : Bytes) testing::WriteFileBytesTo(Dir.OSFile(Name), Content);
  }

  // Runs Rebuild in a child and kills it at Kill; the files it left are
  // checked against the old ones and those the child brought complete.
  void KillAt(const TRebuild& Rebuild, const TKillPoint& Kill, int Brought) {
    SCOPED_TRACE(::testing::Message() << Kill.Point << " #" << Kill.Occurrence);
    Restore();
    const TFiles Old = TableFiles(Master);
    TRebuildCrashChild Child([&] {
      TChildDatabase Db(Dir.EngineDir());
      Db.Session().SetPrivateDirectory(Work.EngineDir());
      TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items", true);
      Rebuild(Cursor);
    });
    // The complete new files, as they stand once brought.
    std::set<std::string> Complete;
    const bool BroughtFirst = std::string(Kill.Point).rfind("Swap.", 0) == 0 &&
                              (std::string(Kill.Point) != "Swap.Brought" || Kill.Occurrence == Brought);
    if (BroughtFirst) {
      ASSERT_TRUE(Child.RunTo("Swap.Brought", Brought));
      for (const auto& [Name, Digest] : DirectorySnapshot(Dir.OSFile(""))) {
        if (!Old.count(Name) || Old.at(Name) != Digest) Complete.insert(Digest);
      }
      if (std::string(Kill.Point) != "Swap.Brought") {
        ASSERT_TRUE(Child.RunTo(Kill.Point, Kill.Occurrence));
      }
    } else {
      ASSERT_TRUE(Child.RunTo(Kill.Point, Kill.Occurrence));
    }
    Child.Kill();

    const TFiles Left = DirectorySnapshot(Dir.OSFile(""));
    const TFiles Own = TableFiles(Left);
    bool NewStandsWhole = !Own.empty();
    for (const auto& [Name, Digest] : Own) {
      const bool IsOld = Old.count(Name) && Old.at(Name) == Digest;
      EXPECT_TRUE(IsOld || Complete.count(Digest)) << Name << " stands under the table's name half written";
      NewStandsWhole = NewStandsWhole && !IsOld && Complete.count(Digest);
    }
    if (!NewStandsWhole || std::string(Kill.Point) != "Swap.Done") {
      for (const auto& [Name, Digest] : Old) {
        const std::string Backup = Name.substr(0, Name.rfind('.')) + kBackupOf.at(Extension(Name));
        const bool Kept =
            (Left.count(Name) && Left.at(Name) == Digest) || (Left.count(Backup) && Left.at(Backup) == Digest);
        EXPECT_TRUE(Kept || NewStandsWhole) << Name << " is lost";
      }
    }
    ExpectWholeTable();
  }

  static std::vector<testing::ItemRow> ByRecordID(std::vector<testing::ItemRow> Rows) {
    std::sort(Rows.begin(), Rows.end(), [](const auto& A, const auto& B) { return A.RecordID < B.RecordID; });
    return Rows;
  }

  // The ordinary open finds the table whole, every row in every index,
  // and verification finds nothing; the moves left are finished.
  void ExpectWholeTable() {
    TTestDatabase Db(false, Dir.EngineDir());
    for (Byte IndexPos : {Byte{0}, Byte{1}}) {
      TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
      std::vector<testing::ItemRow> Found;
      try {
        Found = testing::ReadRows(Cursor, IndexPos);
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << "the table does not open: " << E.what();
      }
      delete &Cursor;
      EXPECT_EQ(ByRecordID(Found), Rows) << "in the order of index " << int{IndexPos};
    }
    const testing::TRepairReport Report = testing::RunRepair(Db.Database(), true, false, false, false, "items");
    EXPECT_TRUE(Report.Valid);
    EXPECT_EQ(Report.Lines, std::vector<AnsiString>{});
    EXPECT_FALSE(std::filesystem::exists(Dir.OSFile("items.moves")));
  }

  void KillEverywhere(const TRebuild& Rebuild, const std::vector<TKillPoint>& Points, int Brought) {
    for (const TKillPoint& Kill : Points) KillAt(Rebuild, Kill, Brought);
  }

  TFileScratchDir Dir;
  TFileScratchDir Work;
  TFiles Master;
  std::map<std::string, std::string> Bytes;
  std::vector<testing::ItemRow> Rows;
};

const std::vector<TKillPoint> kWholeTablePoints = {
    {"Copy.Record", 1}, {"Copy.Record", 20}, {"Copy.Done", 1},   {"Swap.Brought", 1}, {"Swap.Brought", 3},
    {"Swap.Intent", 1}, {"Swap.Aside", 1},   {"Swap.Aside", 3},  {"Swap.Placed", 1}, {"Swap.Placed", 2},
    {"Swap.Placed", 3}, {"Swap.Done", 1}};

TEST_F(RebuildCrashTest, OptimizeKilledAnywhereLosesNothing) {
  KillEverywhere([](TDIRIDICursor& Cursor) { Cursor.OptimizeTable("ByName", false, false); }, kWholeTablePoints, 3);
}

// The definitions of "items" with a field added (restructure) or an index
// added (reindex), as AlterTable takes them.
void AlterItems(TDIRIDICursor& Cursor, bool AddField) {
  testing::TNewTable Table = testing::ItemsTable();
  if (AddField) {
    Table.Fields.push_back(testing::TNewTable::NewField(4, "Extra", DIRIDI_INTEGER, 0, 0));
  } else {
    Table.IndexCount = 2;
    Table.Indexes[2].IndexName = "ByID";
    Table.Indexes[2].KeyFields[0] = 1;
  }
  Cursor.AlterTable(0, 3, 7, false, "", "made by a test", 1024, 512, -1, nullptr, {}, {}, false, false, false,
                    Table.Fields, Table.IndexCount, Table.Indexes);
}

TEST_F(RebuildCrashTest, RestructureKilledAnywhereLosesNothing) {
  KillEverywhere([](TDIRIDICursor& Cursor) { AlterItems(Cursor, true); }, kWholeTablePoints, 3);
}

TEST_F(RebuildCrashTest, ReindexKilledAnywhereLosesNothing) {
  KillEverywhere([](TDIRIDICursor& Cursor) { AlterItems(Cursor, false); },
                 {{"Reindex.Saved", 1}, {"Reindex.Record", 10}, {"Copy.Done", 1}, {"Swap.Brought", 1},
                  {"Swap.Intent", 1}, {"Swap.Aside", 1}, {"Swap.Placed", 1}, {"Swap.Done", 1}},
                 1);
}

TEST_F(RebuildCrashTest, AChildLetRunLeavesTheNewTable) {
  Restore();
  TRebuildCrashChild Child([&] {
    TChildDatabase Db(Dir.EngineDir());
    Db.Session().SetPrivateDirectory(Work.EngineDir());
    AlterItems(testing::NewCursor(Db.Database(), "items", true), true);
  });
  EXPECT_EQ(Child.Finish(), 0);
  TTestDatabase Db(false, Dir.EngineDir());
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
  Cursor.OpenCursor(false, false);
  EXPECT_EQ(Cursor.FieldCount(), 4);
  EXPECT_EQ(Cursor.RecordCount(), 32);
  Cursor.CloseCursor(false);
  delete &Cursor;
}

}  // namespace
}  // namespace diridi
