// Every change of a table, crashed at every point: killed before each of
// its mutating calls and in each of its writes, with and without
// ForceBufferFlush, and with ForceBufferFlush cut off by a power loss after
// each call (crash_replay.h). Opened again without repair, every table is
// whole and verifies clean: as it was before the change under way or after
// it, never older than the last change that returned, and the tables of a
// transaction all old or all new.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/journal/tests/crash_replay.h"

namespace diridi {
namespace {

using testing::TCrashScenario;
using testing::TTestDatabase;

const AnsiString kOrders = "orders";
constexpr Integer kCrashRows = 12;

void MakeCrashTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name, Integer Rows) {
  if (Name == testing::kStock) {
    testing::MakeStockTable(Database, Rows);
    return;
  }
  testing::TTestTableOptions Options;
  Options.IndexPageSize = 1024;
  testing::TTestTable Table(Database, Name, testing::StockFields(), {testing::TTestIndex{"ByCode", {"Code"}, true}},
                            Options);
  TDIRIDICursor& Cursor = testing::NewCursor(Database, Name);
  Cursor.OpenCursor(false, false);
  for (Integer Row = 1; Row <= Rows; ++Row) {
    std::vector<Byte> Record = Table.NewRecord();
    Table.Set(Record, "Code", LargeInt{Row * 10});
    Table.Set(Record, "Name", AnsiString("order " + std::to_string(Row)));
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
  }
  delete &Cursor;
}

// One table's rows ("code|name|memo", sorted), its indexes, and what
// verify says of it.
std::string CrashTableState(TDIRIDIDatabaseManager& Database, const AnsiString& Name) {
  std::vector<std::string> Rows;
  std::string Indexes;
  {
    testing::TTestTable Table(Database, Name);
    TDIRIDICursor& Cursor = testing::NewCursor(Database, Name);
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    Cursor.OpenCursor(false, false);
    const Word Notes = Table.Field("Notes").FieldNum;
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      const testing::TTestValue Code = Table.Get(Record, "Code");
      const testing::TTestValue Text = Table.Get(Record, "Name");
      std::string Row = std::to_string(std::holds_alternative<LargeInt>(Code) ? std::get<LargeInt>(Code) : -1);
      Row += "|" + (std::holds_alternative<AnsiString>(Text) ? std::get<AnsiString>(Text) : AnsiString("?"));
      Row += "|" + std::to_string(testing::ReadBlob(Cursor, Record, Notes).size());
      Rows.push_back(Row);
    }
    for (Integer Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) Indexes += " " + Cursor.GetIndexDefinition(static_cast<Byte>(Pos))->IndexName;
  }
  std::sort(Rows.begin(), Rows.end());
  std::string State = Name + " (" + std::to_string(Rows.size()) + " rows; indexes" + Indexes + "):";
  for (const std::string& Row : Rows) State += " " + Row;
  const testing::TRepairReport Report = testing::RunRepair(Database, true, false, false, false, Name);
  if (!Report.Valid || !Report.Lines.empty()) {
    State += " VERIFY:";
    for (const AnsiString& Line : Report.Lines) State += " " + Line + ";";
  }
  return State;
}

// Positions Cursor on the row with Code and returns its record.
std::vector<Byte> CrashRowOf(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code) {
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const testing::TTestValue Found = Table.Get(Record, "Code");
    if (std::holds_alternative<LargeInt>(Found) && std::get<LargeInt>(Found) == Code) return Record;
  }
  throw std::runtime_error("no row " + std::to_string(Code));
}

void CrashModify(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code, const AnsiString& Name,
                 const std::string* Memo) {
  std::vector<Byte> Record = CrashRowOf(Cursor, Table, Code);
  Cursor.GetCurrentRecord(Record.data(), true);
  Table.Set(Record, "Name", Name);
  if (Memo != nullptr) testing::WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, *Memo);
  Cursor.ModifyRecord(Record.data(), true, false, false);
}

void CrashAppend(TDIRIDICursor& Cursor, testing::TTestTable& Table, LargeInt Code, const std::string& Memo) {
  std::vector<Byte> Record = Table.NewRecord();
  Table.Set(Record, "Code", Code);
  Table.Set(Record, "Name", AnsiString("new " + std::to_string(Code)));
  if (!Memo.empty()) testing::WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, Memo);
  Cursor.AppendRecord(Record.data(), false, true, false, false, false);
}

// A scenario over the tables Tables, made with kCrashRows rows each; Change
// runs its steps on an open database, calling Returned after each.
TCrashScenario CrashScenario(const std::string& Name, std::vector<AnsiString> Tables,
                             std::function<void(TTestDatabase&, const std::function<void()>&)> Change) {
  TCrashScenario Scenario;
  Scenario.Name = Name;
  Scenario.Setup = [Tables](const AnsiString& Directory) {
    TTestDatabase Db(false, Directory);
    for (const AnsiString& Table : Tables) MakeCrashTable(Db.Database(), Table, kCrashRows);
  };
  Scenario.Run = [Change](const AnsiString& Directory, bool Force, const std::function<void()>& Returned) {
    TTestDatabase Db(false, Directory);
    Db.Session().SetForceBufferFlush(Force);
    Change(Db, Returned);
  };
  Scenario.State = [Tables](const AnsiString& Directory) {
    TTestDatabase Db(false, Directory);
    std::string State;
    for (const AnsiString& Table : Tables) State += CrashTableState(Db.Database(), Table) + "\n  ";
    return State;
  };
  return Scenario;
}

// A shared cursor on Table with the table's test view, for a change.
struct TCrashCursor {
  TCrashCursor(TTestDatabase& Db, const AnsiString& Name, bool Exclusive = false)
      : Cursor(testing::NewCursor(Db.Database(), Name, Exclusive)) {
    if (!Exclusive) Table.emplace(Db.Database(), Name);
    Cursor.OpenCursor(false, false);
  }
  ~TCrashCursor() { delete &Cursor; }
  std::optional<testing::TTestTable> Table;
  TDIRIDICursor& Cursor;
};

std::vector<TCrashScenario> ChangeScenarios() {
  std::vector<TCrashScenario> List;
  List.push_back(CrashScenario("row changes", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
    TCrashCursor C(Db, testing::kStock);
    CrashAppend(C.Cursor, *C.Table, 130, std::string(3000, 'q'));
    Returned();
    const std::string Memo(6000, 'y');
    CrashModify(C.Cursor, *C.Table, 40, "renamed 4", &Memo);
    Returned();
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
                                 CrashModify(Orders.Cursor, *Orders.Table, 50, "in transaction 5", nullptr);
                                 Orders.Cursor.DeleteRecord(CrashRowOf(Orders.Cursor, *Orders.Table, 90).data(), false);
                                 Db.Database().CommitTransaction(false, true, false);
                                 Returned();
                               }));
  List.push_back(CrashScenario("two-table restricted transaction", {testing::kStock, kOrders},
                               [](TTestDatabase& Db, const auto& Returned) {
                                 TCrashCursor Stock(Db, testing::kStock);
                                 TCrashCursor Orders(Db, kOrders);
                                 Db.Database().StartTransaction(false, {testing::kStock, kOrders});
                                 CrashAppend(Stock.Cursor, *Stock.Table, 140, std::string(700, 'w'));
                                 CrashAppend(Orders.Cursor, *Orders.Table, 140, "");
                                 Db.Database().CommitTransaction(false, true, false);
                                 Returned();
                               }));
  List.push_back(CrashScenario("add index", {testing::kStock}, [](TTestDatabase& Db, const auto& Returned) {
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

class ChangeCrashTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ChangeCrashTest, KilledAnywhereEveryTableIsWholeAndVerifiesCleanWithoutRepair) {
  const TCrashScenario Scenario = ChangeScenarios()[GetParam()];
  testing::TCrashOptions Options;
  const testing::TCrashReport Report = testing::RunCrashScenario(Scenario, Options);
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

std::string ChangeCrashName(const ::testing::TestParamInfo<std::size_t>& Info) {
  std::string Name = ChangeScenarios()[Info.param].Name;
  for (char& C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeCrashTest, ::testing::Range<std::size_t>(0, 6), ChangeCrashName);

}  // namespace
}  // namespace diridi
