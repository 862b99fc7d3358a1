// Rebuilds, renames and copies killed at every call that changes a file or
// a name (kill_everywhere.h): optimise, alter (the definitions only, a
// reindex, a restructure), rename, and a copy onto an existing table. After
// every kill the table opens with no repair first and stands whole, as it
// was or as the operation makes it, every row in every index, and verifies
// clean; no intent of moves is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/rebuild/tests/kill_everywhere.h"
#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::ItemRow;
using testing::TFileScratchDir;
using testing::TTestDatabase;
using TItemRows = std::vector<ItemRow>;

TItemRows SortedByRecordID(TItemRows Rows) {
  std::sort(Rows.begin(), Rows.end(), [](const ItemRow& A, const ItemRow& B) { return A.RecordID < B.RecordID; });
  return Rows;
}

// The rows of table Name read in the order of each of its indexes (all the
// same, sorted by record ID), or nothing when the table does not exist. A
// table that exists must open without a repair and verify clean.
std::optional<TItemRows> WholeTableRows(TTestDatabase& Db, const AnsiString& Name, std::vector<Byte> Indexes) {
  if (!Db.Database().TableExists(Name, false, false)) return std::nullopt;
  std::optional<TItemRows> First;
  for (const Byte IndexPos : Indexes) {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), Name);
    TItemRows Found;
    try {
      Found = SortedByRecordID(testing::ReadRows(Cursor, IndexPos));
    } catch (const EDIRIDIEngineError& E) {
      ADD_FAILURE() << Name << " does not open: " << E.what();
    }
    delete &Cursor;
    if (First) {
      EXPECT_EQ(Found, *First) << Name << " in the order of index " << int{IndexPos};
    } else {
      First = Found;
    }
  }
  const testing::TRepairReport Report = testing::RunRepair(Db.Database(), true, false, false, false, Name);
  EXPECT_TRUE(Report.Valid) << Name;
  EXPECT_EQ(Report.Lines, std::vector<AnsiString>{}) << Name;
  return First;
}

class RebuildKillTest : public ::testing::Test {
 protected:
  // "items" with 12 rows, every fourth deleted.
  TItemRows MakeItems() {
    TTestDatabase Db(false, Dir.EngineDir());
    return SortedByRecordID(testing::MakeItems(Db.Database(), 12, 4));
  }

  TFileScratchDir Dir;
  TFileScratchDir Work;
  testing::TKillEverywhere Kill{Dir, Work};
};

TDIRIDICursor& ExclusiveItems(TDIRIDIDatabaseManager& Database) {
  return testing::NewCursor(Database, "items", true);
}

TEST_F(RebuildKillTest, Optimise) {
  const TItemRows Rows = MakeItems();
  Kill.Run(
      "optimise", [](TDIRIDIDatabaseManager& Database) { ExclusiveItems(Database).OptimizeTable("ByName", false, false); },
      [&](TTestDatabase& Db, bool) { EXPECT_EQ(WholeTableRows(Db, "items", {0, 1}), Rows); });
}

// AlterTable on "items" with its own definitions, changed as Change says.
void AlterItemsWith(TDIRIDIDatabaseManager& Database, const std::function<void(testing::TNewTable&)>& Change,
                const AnsiString& Description) {
  testing::TNewTable Table = testing::ItemsTable();
  Change(Table);
  ExclusiveItems(Database).AlterTable(0, 3, 7, false, "", Description, 1024, 512, -1, nullptr, {}, {}, false, false,
                                      false, Table.Fields, Table.IndexCount, Table.Indexes);
}

TEST_F(RebuildKillTest, AlterOfTheDefinitionsOnly) {
  const TItemRows Rows = MakeItems();
  Kill.Run(
      "alter", [](TDIRIDIDatabaseManager& Database) { AlterItemsWith(Database, [](testing::TNewTable&) {}, "altered"); },
      [&](TTestDatabase& Db, bool Ended) {
        EXPECT_EQ(WholeTableRows(Db, "items", {0, 1}), Rows);
        TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
        const AnsiString Description = Cursor.Description();
        delete &Cursor;
        EXPECT_TRUE(Description == "altered" || (!Ended && Description == "made by a test")) << Description;
      });
}

TEST_F(RebuildKillTest, Reindex) {
  const TItemRows Rows = MakeItems();
  Kill.Run(
      "reindex",
      [](TDIRIDIDatabaseManager& Database) {
        AlterItemsWith(
            Database,
            [](testing::TNewTable& Table) {
              Table.IndexCount = 2;
              Table.Indexes[2].IndexName = "ByID";
              Table.Indexes[2].KeyFields[0] = 1;
            },
            "");
      },
      [&](TTestDatabase& Db, bool Ended) {
        TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
        Cursor.OpenCursor(false, false);
        const Integer Indexes = Cursor.IndexCount();
        Cursor.CloseCursor(false);
        delete &Cursor;
        EXPECT_TRUE(Indexes == 2 || (!Ended && Indexes == 1)) << Indexes;
        EXPECT_EQ(WholeTableRows(Db, "items", Indexes == 2 ? std::vector<Byte>{0, 1, 2} : std::vector<Byte>{0, 1}),
                  Rows);
      });
}

TEST_F(RebuildKillTest, Restructure) {
  const TItemRows Rows = MakeItems();
  Kill.Run(
      "restructure",
      [](TDIRIDIDatabaseManager& Database) {
        AlterItemsWith(
            Database,
            [](testing::TNewTable& Table) {
              Table.Fields.push_back(testing::TNewTable::NewField(4, "Extra", DIRIDI_INTEGER, 0, 0));
            },
            "");
      },
      [&](TTestDatabase& Db, bool Ended) {
        TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
        Cursor.OpenCursor(false, false);
        const Integer Fields = Cursor.FieldCount();
        Cursor.CloseCursor(false);
        delete &Cursor;
        EXPECT_TRUE(Fields == 4 || (!Ended && Fields == 3)) << Fields;
        EXPECT_EQ(WholeTableRows(Db, "items", {0, 1}), Rows);
      });
}

TEST_F(RebuildKillTest, Rename) {
  const TItemRows Rows = MakeItems();
  Kill.Run(
      "rename", [](TDIRIDIDatabaseManager& Database) { ExclusiveItems(Database).RenameTable("moved"); },
      [&](TTestDatabase& Db, bool Ended) {
        // Either name leads to the moves left; the other is then gone.
        const auto AsItems = WholeTableRows(Db, "items", {0, 1});
        const auto AsMoved = WholeTableRows(Db, "moved", {0, 1});
        ASSERT_NE(AsItems.has_value(), AsMoved.has_value());
        EXPECT_EQ(AsItems ? *AsItems : *AsMoved, Rows);
        EXPECT_TRUE(AsMoved || !Ended);
      });
}

TEST_F(RebuildKillTest, CopyOntoAnExistingTable) {
  const TItemRows Rows = MakeItems();
  {
    // The target as it was: the structure without the rows.
    TTestDatabase Db(false, Dir.EngineDir());
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "items");
    Cursor.OpenCursor(false, false);
    Cursor.CopyTable("", "copy", true, false, false);
    Cursor.CloseCursor(false);
    delete &Cursor;
  }
  Kill.Run(
      "copy",
      [](TDIRIDIDatabaseManager& Database) {
        TDIRIDICursor& Cursor = testing::NewCursor(Database, "items");
        Cursor.OpenCursor(false, false);
        Cursor.CopyTable("", "copy", true, false, true);
      },
      [&](TTestDatabase& Db, bool Ended) {
        EXPECT_EQ(WholeTableRows(Db, "items", {0, 1}), Rows);
        const auto Copied = WholeTableRows(Db, "copy", {0, 1});
        ASSERT_TRUE(Copied.has_value());
        EXPECT_TRUE(*Copied == Rows || (!Ended && Copied->empty())) << Copied->size() << " rows";
      });
}

}  // namespace
}  // namespace diridi
