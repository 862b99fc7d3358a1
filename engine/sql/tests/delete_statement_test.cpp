// A large DELETE on a table with a primary and two secondary indexes of
// small pages: whole leaves emptied, interior pages merged and the keys of
// a run of rows removed in order. The table verifies clean afterwards,
// holds exactly the rows kept, and does so again after an OPTIMIZE TABLE.
// A DELETE stopped part way by the client leaves the same rows whether the
// secondary keys of its rows were removed in batches or row by row.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {
namespace large_delete {

using testing::RunRepair;
using testing::TestField;
using testing::TRepairReport;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestTableOptions;
using testing::TTestValue;

constexpr Integer kRows = 12000;

Integer CodeOf(Integer Id) { return Id % 37; }

// d (id primary, name and code indexed, neither unique), 1024-byte index
// pages: 12,000 rows make the trees three levels deep and more.
void MakeRows(TDIRIDIDatabaseManager& Database) {
  const auto Index = [](const char* Name, const char* Field) {
    TTestIndex Made;
    Made.Name = Name;
    Made.Fields = {Field};
    return Made;
  };
  TTestIndex Primary = Index("ById", "id");
  Primary.Unique = true;
  Primary.Primary = true;
  TTestTableOptions Options;
  Options.IndexPageSize = 1024;
  TTestTable Table(Database, "d",
                   {TestField("id", DIRIDI_INTEGER), TestField("name", DIRIDI_STRING, 30),
                    TestField("code", DIRIDI_INTEGER)},
                   {Primary, Index("ByName", "name"), Index("ByCode", "code")}, Options);
  for (Integer Id = 1; Id <= kRows; ++Id) {
    Table.InsertRow({{"id", TTestValue(LargeInt{Id})},
                     {"name", TTestValue(AnsiString("name" + std::to_string((Id * 7919) % kRows)))},
                     {"code", TTestValue(LargeInt{CodeOf(Id)})}});
  }
}

Integer RunSQL(TDIRIDIDatabaseManager& Database, const std::string& SQL) {
  TDIRIDIStatementManager Statement(&Database);
  Statement.PrepareStatement(SQL, 1, 1);
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  return Statement.RowsAffected();
}

std::vector<Integer> Ids(TDIRIDIDatabaseManager& Database, const std::string& SQL) {
  TDIRIDIStatementManager Statement(&Database);
  Statement.PrepareStatement(SQL, 1, 1);
  return testing::ExecuteForIntegers(Statement, TDIRIDIParameterBlock{});
}

// The table is sound: verifying finds nothing to report.
void ExpectVerified(TDIRIDIDatabaseManager& Database, const char* When) {
  const TRepairReport Report = RunRepair(Database, true, false, false, false, "d");
  EXPECT_TRUE(Report.Valid) << When;
  EXPECT_EQ(Report.Lines, std::vector<AnsiString>{}) << When;
}

TEST(DeleteStatementTest, ALargeDeleteLeavesIndexesThatVerifyAndOptimizeWithTheRowsKept) {
  TTestDatabase Db(false);
  TDIRIDIDatabaseManager& Database = Db.Database();
  MakeRows(Database);
  // Half the rows in one run of ids, then rows scattered over every
  // index, then every row but one of a code.
  EXPECT_EQ(RunSQL(Database, "DELETE FROM d WHERE id BETWEEN 2001 AND 8000"), 6000);
  EXPECT_EQ(RunSQL(Database, "DELETE FROM d WHERE code = 5 OR code = 11"), 325);
  EXPECT_EQ(RunSQL(Database, "DELETE FROM d WHERE code = 20 AND id > 20"), 161);
  std::vector<Integer> Kept;
  for (Integer Id = 1; Id <= kRows; ++Id) {
    const Integer Code = CodeOf(Id);
    if ((Id >= 2001 && Id <= 8000) || Code == 5 || Code == 11 || (Code == 20 && Id > 20)) continue;
    Kept.push_back(Id);
  }
  const auto Check = [&](const char* When) {
    ExpectVerified(Database, When);
    EXPECT_EQ(Ids(Database, "SELECT id FROM d ORDER BY id"), Kept) << When;
    EXPECT_EQ(Ids(Database, "SELECT id FROM d WHERE code = 20"), std::vector<Integer>{20}) << When;
    EXPECT_EQ(Ids(Database, "SELECT id FROM d WHERE name = 'name" + std::to_string((9000 * 7919) % kRows) + "'"),
              std::vector<Integer>{9000})
        << When;
  };
  Check("after the DELETEs");
  RunSQL(Database, "OPTIMIZE TABLE d");
  Check("after OPTIMIZE TABLE");
  // The rest goes too: every index ends empty, and verifies so.
  EXPECT_EQ(RunSQL(Database, "DELETE FROM d"), static_cast<Integer>(Kept.size()));
  ExpectVerified(Database, "emptied");
  EXPECT_EQ(Ids(Database, "SELECT id FROM d"), std::vector<Integer>{});
}

// A DELETE rolled back inside the client's transaction puts every key
// back; a DELETE over part of the same rows then removes them as usual,
// NULL names and repeated codes among them.
TEST(DeleteStatementTest, ADeleteRolledBackLeavesEveryRowAndTheNextDeletesAsUsual) {
  TTestDatabase Db(false);
  TDIRIDIDatabaseManager& Database = Db.Database();
  MakeRows(Database);
  EXPECT_EQ(RunSQL(Database, "UPDATE d SET name = NULL WHERE code = 3"), 325);
  std::vector<Integer> All;
  for (Integer Id = 1; Id <= kRows; ++Id) All.push_back(Id);

  RunSQL(Database, "START TRANSACTION");
  EXPECT_EQ(RunSQL(Database, "DELETE FROM d WHERE id BETWEEN 3001 AND 6000"), 3000);
  RunSQL(Database, "ROLLBACK");
  ExpectVerified(Database, "after the ROLLBACK");
  EXPECT_EQ(Ids(Database, "SELECT id FROM d ORDER BY id"), All);

  EXPECT_EQ(RunSQL(Database, "DELETE FROM d WHERE id BETWEEN 4001 AND 7000"), 3000);
  ExpectVerified(Database, "after the second DELETE");
  std::vector<Integer> Kept, NullNames;
  for (Integer Id = 1; Id <= kRows; ++Id) {
    if (Id >= 4001 && Id <= 7000) continue;
    Kept.push_back(Id);
    if (CodeOf(Id) == 3) NullNames.push_back(Id);
  }
  EXPECT_EQ(Ids(Database, "SELECT id FROM d ORDER BY id"), Kept);
  EXPECT_EQ(Ids(Database, "SELECT id FROM d WHERE name IS NULL ORDER BY id"), NullNames);
  EXPECT_EQ(Ids(Database, "SELECT COUNT(*) FROM d WHERE code = 3"),
            std::vector<Integer>{static_cast<Integer>(NullNames.size())});
}

// A record trigger handler that does nothing: while one is installed, a
// DELETE removes every key of a row with the row.
void IgnoreTrigger(void*, Byte, TDIRIDISessionManager*, TDIRIDIDatabaseManager*, TDIRIDICursor*, Integer, Byte*,
                   Byte*) {}

// The ids left by Body run on fresh rows, the keys of the DELETEs' rows
// removed in batches (Batched) or row by row; the table verifies.
std::vector<Integer> IdsLeftBy(bool Batched, const std::function<void(TTestDatabase&)>& Body) {
  TTestDatabase Db(false);
  MakeRows(Db.Database());
  if (!Batched) Db.Engine().Hooks().SetTriggerCallback(nullptr, &IgnoreTrigger);
  Body(Db);
  if (!Batched) Db.Engine().Hooks().SetTriggerCallback(nullptr, nullptr);
  ExpectVerified(Db.Database(), Batched ? "batched" : "row by row");
  return Ids(Db.Database(), "SELECT id FROM d ORDER BY id");
}

// The client stops the DELETE part way, after commits of 700 rows: the
// rows of those commits stay deleted, the rest is taken back.
TEST(DeleteStatementTest, ADeleteStoppedByTheClientLeavesTheSameRowsBatchedOrNot) {
  std::vector<Integer> Left[2];
  for (const bool Batched : {true, false}) {
    Left[Batched ? 1 : 0] = IdsLeftBy(Batched, [&](TTestDatabase& Db) {
      TDIRIDIStatementManager Statement(&Db.Database());
      Statement.PrepareStatement("DELETE FROM d WHERE id BETWEEN 2001 AND 8000 COMMIT INTERVAL 700", 1, 1);
      const auto StopHalfWay = [](void*, Word Percent, bool& Abort) { Abort = Percent >= 25; };
      Statement.SetAbortProgressCallback(nullptr, StopHalfWay);
      TDIRIDICursor* Result = nullptr;
      AnsiString Plan;
      Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    });
  }
  EXPECT_EQ(Left[1], Left[0]);
  // Some rows went, and not all of them.
  EXPECT_LT(Left[1].size(), static_cast<std::size_t>(kRows));
  EXPECT_GT(Left[1].size(), static_cast<std::size_t>(kRows - 6000));
  EXPECT_EQ((kRows - static_cast<Integer>(Left[1].size())) % 700, 0);
}

// Another session holds the row with id 5000 locked: the DELETE is refused
// with the lock's code, the rows of its commits so far stay deleted, every
// other row comes back with all its keys, and the same rows are left
// whether the keys were removed in batches or row by row.
TEST(DeleteStatementTest, ARowLockedByAnotherSessionStopsTheDeleteBatchedOrNot) {
  std::vector<Integer> Left[2];
  for (const bool Batched : {true, false}) {
    Left[Batched ? 1 : 0] = IdsLeftBy(Batched, [&](TTestDatabase& Db) {
      TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
      TDIRIDICursor Holder(&Other, false);
      Holder.SetTableName("d");
      Holder.OpenCursor(false, false);
      std::vector<Byte> Record(Holder.RecordSize());
      // Rows lie in id order: the 5000th is id 5000, inside the range.
      Holder.SetToBegin();
      for (Integer I = 0; I < 5000; ++I) ASSERT_EQ(Holder.GetNextRecord(Record.data()), 0);
      Holder.GetCurrentRecord(Record.data(), true);
      try {
        RunSQL(Db.Database(), "DELETE FROM d WHERE id BETWEEN 2001 AND 8000");
        ADD_FAILURE() << "the DELETE went through a locked row";
      } catch (const EDIRIDIEngineError& E) {
        EXPECT_EQ(E.ErrorCode(), 10258) << E.ErrorMessage();
      }
      Holder.UnlockRecord(Holder.PhysicalRecordNumber(), false);
      Holder.CloseCursor(false);
    });
  }
  EXPECT_EQ(Left[1], Left[0]);
  // What went is one run of ids starting at 2001 and ending before 5000.
  const std::vector<Integer>& Kept = Left[1];
  const Integer Gone = kRows - static_cast<Integer>(Kept.size());
  EXPECT_LT(Gone, 2999);
  ASSERT_GE(Kept.size(), 2001u);
  EXPECT_EQ(Kept[1999], 2000);
  EXPECT_EQ(Kept[2000], 2001 + Gone);
  EXPECT_EQ(Kept.back(), kRows);
}

}  // namespace large_delete
}  // namespace
}  // namespace diridi
