// Every change of a table, crashed at every point: killed before each of
// its mutating calls and in each of its writes, with and without
// ForceBufferFlush, and with ForceBufferFlush cut off by a power loss after
// each call (crash_replay.h). Opened again without repair, every table is
// whole and verifies clean: as it was before the change under way or after
// it, never older than the last change that returned, and the tables of a
// transaction all old or all new.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/crash_scenarios.h"

namespace diridi {
namespace {

using testing::CrashAppend;
using testing::CrashModify;
using testing::CrashRowOf;
using testing::CrashScenario;
using testing::kOrders;
using testing::TCrashCursor;
using testing::TCrashScenario;
using testing::TTestDatabase;

// Builds the list of table changes that the parameterized tests below replay under crashes, each a
// named scenario with its tables and a lambda making the change through cursors. The lambdas
// capture nothing and open their own cursors, so a scenario can be run repeatedly. Calling
// Returned marks a step as finished, which divides a scenario into the states a crash may leave.
// The tests pick scenarios by position in this list, and the same positions give the test names.
std::vector<TCrashScenario> ChangeScenarios() {
  std::vector<TCrashScenario> List;
  List.push_back(CrashScenario("row changes", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
    TCrashCursor C(Db, testing::kStock);
    // The state compares memos by length only, so the sizes matter: this step adds a row read back
    // as "130|new 130|3000", and the next turns row 40 into "40|renamed 4|6000".
    CrashAppend(C.Cursor, *C.Table, 130, std::string(3000, 'q'));
    Returned();
    const std::string Memo(6000, 'y');
    CrashModify(C.Cursor, *C.Table, 40, "renamed 4", &Memo);
    Returned();
    // CrashRowOf also positions the cursor on the row, and throws if code 120 is absent. The
    // temporary record lives until the call ends, so the pointer stays valid.
    C.Cursor.DeleteRecord(CrashRowOf(C.Cursor, *C.Table, 120).data(), false);
    Returned();
  }));
  List.push_back(CrashScenario("two-table transaction", {testing::kStock, kOrders},
                               [](TTestDatabase& Db, const auto& Returned) {
                                 TCrashCursor Stock(Db, testing::kStock);
                                 TCrashCursor Orders(Db, kOrders);
                                 Db.Database().StartTransaction(false, {});
                                 const std::string Memo(2500, 'x');
                                 CrashModify(Stock.Cursor, *Stock.Table, 40, "in transaction 4", &Memo);
                                 CrashAppend(Stock.Cursor, *Stock.Table, 140, std::string(1200, 'w'));
                                 // A null memo leaves the Notes field as it was, so only the name
                                 // of order 50 (row 5 of 12) changes.
                                 CrashModify(Orders.Cursor, *Orders.Table, 50, "in transaction 5", nullptr);
                                 Orders.Cursor.DeleteRecord(CrashRowOf(Orders.Cursor, *Orders.Table, 90).data(), false);
                                 Db.Database().CommitTransaction(false, true, false);
                                 // Called once, after the commit: the four changes to both tables
                                 // count as a single step.
                                 Returned();
                               }));
  List.push_back(CrashScenario("two-table restricted transaction", {testing::kStock, kOrders},
                               [](TTestDatabase& Db, const auto& Returned) {
                                 TCrashCursor Stock(Db, testing::kStock);
                                 TCrashCursor Orders(Db, kOrders);
                                 Db.Database().StartTransaction(false, {testing::kStock, kOrders});
                                 CrashAppend(Stock.Cursor, *Stock.Table, 140, std::string(700, 'w'));
                                 // With an empty memo CrashAppend writes no blob, so here only the
                                 // stock row carries one.
                                 CrashAppend(Orders.Cursor, *Orders.Table, 140, "");
                                 Db.Database().CommitTransaction(false, true, false);
                                 Returned();
                               }));
  List.push_back(CrashScenario("add index", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
    // An exclusive TCrashCursor leaves its Table empty, so *C.Table must not be used here; the
    // field number below comes from the cursor itself.
    TCrashCursor C(Db, testing::kStock, true);
    TDIRIDIIndexDefinition Index;
    Index.IndexName = "BySerial";
    Index.KeyFieldCount = 1;
    Index.KeyFields[0] = C.Cursor.GetFieldDefinitionByName("Serial")->FieldNum;
    C.Cursor.AddSecondaryIndex(Index, false, false, false);
    Returned();
  }));
  List.push_back(CrashScenario("delete index", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
    TCrashCursor C(Db, testing::kStock, true);
    // The compared state lists index names, so it tells the table with ByName from the one without
    // it.
    C.Cursor.DeleteIndex("ByName");
    Returned();
  }));
  List.push_back(CrashScenario("empty", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
    TCrashCursor C(Db, testing::kStock, true);
    C.Cursor.EmptyTable();
    Returned();
  }));
  return List;
}

// The parameter is a position in ChangeScenarios(), not a scenario.
class ChangeCrashTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChangeCrashTest, KilledAnywhereEveryTableIsWholeAndVerifiesCleanWithoutRepair) {
  // Copied, not bound by reference: the list is a temporary that is gone after this statement.
  const TCrashScenario Scenario = ChangeScenarios()[GetParam()];
  testing::TCrashOptions Options;
  const testing::TCrashReport Report = testing::RunCrashScenario(Scenario, Options);
  // Without a kill point the run would have tested no crash and still passed.
  EXPECT_GT(Report.KillPoints, 0);
}

TEST_P(ChangeCrashTest, KilledAnywhereWithForceBufferFlushEveryTableIsWhole) {
  const TCrashScenario Scenario = ChangeScenarios()[GetParam()];
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  testing::RunCrashScenario(Scenario, Options);
}

TEST_P(ChangeCrashTest, AfterAPowerCutWithForceBufferFlushEveryReturnedChangeSurvivesWhole) {
  const TCrashScenario Scenario = ChangeScenarios()[GetParam()];
  testing::TCrashOptions Options;
  Options.ForceBufferFlush = true;
  Options.PowerCuts = true;
  testing::RunCrashScenario(Scenario, Options);
}

// Test names may hold only letters, digits and underscores, so "two-table transaction" becomes
// "two_table_transaction". Scenario names must stay distinct after this replacement.
std::string ChangeCrashName(const ::testing::TestParamInfo<std::size_t>& Info) {
  std::string Name = ChangeScenarios()[Info.param].Name;
  for (char& C : Name) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
}

// The range excludes its end, so six scenarios give positions 0 to 5 and each test runs six times;
// a scenario added to the list is picked up here.
INSTANTIATE_TEST_SUITE_P(Changes, ChangeCrashTest, ::testing::Range<std::size_t>(0, ChangeScenarios().size()),
                         ChangeCrashName);

}  // namespace
}  // namespace diridi
