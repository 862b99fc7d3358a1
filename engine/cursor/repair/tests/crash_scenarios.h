// Crash scenarios of table changes made through cursors (crash_replay.h):
// tables of the repair tests' "stock" layout with a few rows, the state a
// crashed disk is compared by (rows, memos' lengths, indexes, and what
// verify says), and row changes to build a scenario's steps from.
//
// A scenario of another change is CrashScenario(name, its tables, the
// change), run by RunCrashScenario with and without ForceBufferFlush and
// with the power cuts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/repair/tests/repair_test_support.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/journal/tests/crash_replay.h"

namespace diridi::testing {

inline const AnsiString kOrders = "orders";
inline constexpr Integer kCrashRows = 12;

inline void MakeCrashTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name, Integer Rows) {
  if (Name == kStock) {
    MakeStockTable(Database, Rows);
    return;
  }
  TTestTableOptions Options;
  Options.IndexPageSize = 1024;
  TTestTable Table(Database, Name, StockFields(), {TTestIndex{"ByCode", {"Code"}, true}}, Options);
  TDIRIDICursor& Cursor = NewCursor(Database, Name);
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
inline std::string CrashTableState(TDIRIDIDatabaseManager& Database, const AnsiString& Name) {
  std::vector<std::string> Rows;
  std::string Indexes;
  {
    TTestTable Table(Database, Name);
    TDIRIDICursor& Cursor = NewCursor(Database, Name);
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    Cursor.OpenCursor(false, false);
    const Word Notes = Table.Field("Notes").FieldNum;
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      const TTestValue Code = Table.Get(Record, "Code");
      const TTestValue Text = Table.Get(Record, "Name");
      std::string Row = std::to_string(std::holds_alternative<LargeInt>(Code) ? std::get<LargeInt>(Code) : -1);
      Row += "|" + (std::holds_alternative<AnsiString>(Text) ? std::get<AnsiString>(Text) : AnsiString("?"));
      Row += "|" + std::to_string(ReadBlob(Cursor, Record, Notes).size());
      Rows.push_back(Row);
    }
    for (Integer Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) {
      Indexes += " " + Cursor.GetIndexDefinition(static_cast<Byte>(Pos))->IndexName;
    }
  }
  std::sort(Rows.begin(), Rows.end());
  std::string State = Name + " (" + std::to_string(Rows.size()) + " rows; indexes" + Indexes + "):";
  for (const std::string& Row : Rows) State += " " + Row;
  const TRepairReport Report = RunRepair(Database, true, false, false, false, Name);
  if (!Report.Valid || !Report.Lines.empty()) {
    State += " VERIFY:";
    for (const AnsiString& Line : Report.Lines) State += " " + Line + ";";
  }
  return State;
}

// Positions Cursor on the row with Code and returns its record.
inline std::vector<Byte> CrashRowOf(TDIRIDICursor& Cursor, TTestTable& Table, LargeInt Code) {
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    const TTestValue Found = Table.Get(Record, "Code");
    if (std::holds_alternative<LargeInt>(Found) && std::get<LargeInt>(Found) == Code) return Record;
  }
  throw std::runtime_error("no row " + std::to_string(Code));
}

inline void CrashModify(TDIRIDICursor& Cursor, TTestTable& Table, LargeInt Code, const AnsiString& Name,
                        const std::string* Memo) {
  std::vector<Byte> Record = CrashRowOf(Cursor, Table, Code);
  Cursor.GetCurrentRecord(Record.data(), true);
  Table.Set(Record, "Name", Name);
  if (Memo != nullptr) WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, *Memo);
  Cursor.ModifyRecord(Record.data(), true, false, false);
}

inline void CrashAppend(TDIRIDICursor& Cursor, TTestTable& Table, LargeInt Code, const std::string& Memo) {
  std::vector<Byte> Record = Table.NewRecord();
  Table.Set(Record, "Code", Code);
  Table.Set(Record, "Name", AnsiString("new " + std::to_string(Code)));
  if (!Memo.empty()) WriteBlob(Cursor, Record, Table.Field("Notes").FieldNum, Memo);
  Cursor.AppendRecord(Record.data(), false, true, false, false, false);
}

// A scenario over the tables Tables, made with kCrashRows rows each; Change
// runs its steps on an open database, calling Returned after each.
inline TCrashScenario CrashScenario(const std::string& Name, std::vector<AnsiString> Tables,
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
      : Cursor(NewCursor(Db.Database(), Name, Exclusive)) {
    if (!Exclusive) Table.emplace(Db.Database(), Name);
    Cursor.OpenCursor(false, false);
  }
  ~TCrashCursor() { delete &Cursor; }
  std::optional<TTestTable> Table;
  TDIRIDICursor& Cursor;
};

}  // namespace diridi::testing
