// The table and query components beside the bare cursor and SQLite 3:
//
//   t    id INTEGER (primary key), name VARCHAR(30), code INTEGER,
//        amount FLOAT; 10^6 rows
//   ins  the same columns, empty before every run
//
// both in memory (the engine's in-memory database through a database
// component, SQLite's ":memory:"), each side's cache large enough for every
// page, no explicit transactions on either side.
//
// Durability, the same on both sides: each INSERT is its own statement and
// is done when it returns (no transaction around the rows on either side).
// The engine's shared table writes the blocks and headers the row changed
// back to the in-memory file after each statement, so that every other
// session of the process sees the row, with no operating-system flush;
// SQLite commits each statement to its in-memory database. Neither side has
// a disk to reach. What each side gets:
//
//   engine  the "Memory" database, shared by every session of the process
//           (each session caches it apart, hence the write-back); data and
//           index caches of 1 GiB each; ins with a primary index on id
//   SQLite  ":memory:", private to its one connection, so it has nothing to
//           write back; a 1 GiB page cache; ins keyed by id as its rowid
//
// BM_ExecSQLInsertExclusive runs the engine's statement on ins opened
// exclusively (INSERT INTO ins EXCLUSIVE ...): no other session can read
// it, so its rows stay in the session's cache until the table closes. It is
// the same work as SQLite's private database; the shared form stays the
// measure the goal is set against.
//
//   BM_TableRead      TDIRIDITable over t: First, then Next to the end,
//                     reading the four fields of every row (AsInteger,
//                     AsString, AsInteger, AsFloat)
//   BM_CursorRead     the floor: the table's own cursor stepped with
//                     GetNextRecord from the start, the four fields read
//                     from each record with GetField
//   BM_SQLiteRead     SELECT id, name, code, amount FROM t stepped to its
//                     end, the four columns read per row
//   BM_ExecSQLInsert  10^5 rows into ins by one prepared TDIRIDIQuery
//                     INSERT with four parameters, set and ExecSQL per row
//   BM_ExecSQLInsertExclusive  the same with the table opened exclusively
//   BM_SQLiteInsert   the same rows by one prepared INSERT, bound and
//                     stepped per row
//
// The three insert benchmarks run the same fixed number of iterations
// (kInsertIterations), so that each side's mean holds the same share of
// first runs into fresh memory and of runs re-using what the emptied
// table freed; left to choose, the slower side ran once, cold, and the
// faster one several times, mostly warm.
//
// The read benchmarks report the rows they read, which must agree.
// PELLMORE_COMPONENTS_BENCH_ROWS overrides the row count of t.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/query/query.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/cursor/core/cursor.h"
#include "engine/storage/engine/engine_manager.h"

namespace {

using namespace diridi;

Integer RowCount() {
  const char* Text = std::getenv("PELLMORE_COMPONENTS_BENCH_ROWS");
  return Text != nullptr ? std::max(1, std::atoi(Text)) : 1000000;
}
// PELLMORE_COMPONENTS_BENCH_INSERTS overrides the rows each insert run puts
// into ins (a profile takes fewer).
Integer InsertCount() {
  const char* Text = std::getenv("PELLMORE_COMPONENTS_BENCH_INSERTS");
  return Text != nullptr ? std::max(1, std::atoi(Text)) : 100000;
}
constexpr benchmark::IterationCount kInsertIterations = 3;
constexpr Integer kCodeCount = 1000;

using TRow = bench::TCodeAmountRow;
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Data = bench::MakeCodeAmountRows(RowCount(), kCodeCount, 24);
  return Data;
}
const std::vector<TRow>& InsertRows() {
  static const std::vector<TRow> Data = bench::MakeCodeAmountRows(InsertCount(), kCodeCount, 25);
  return Data;
}
// The names of InsertRows as the components take text, made once as
// SQLite's side finds its texts made: neither side converts text per row.
const std::vector<WideString>& InsertNames() {
  static const std::vector<WideString> Data = [] {
    std::vector<WideString> Names;
    Names.reserve(InsertRows().size());
    for (const TRow& R : InsertRows()) Names.emplace_back(R.Name.begin(), R.Name.end());
    return Names;
  }();
  return Data;
}

void DefineColumns(TDIRIDITable& T) {
  T.TableFieldDefs().Add(u"id", ftInteger, 0, true);
  T.TableFieldDefs().Add(u"name", ftString, 30);
  T.TableFieldDefs().Add(u"code", ftInteger);
  T.TableFieldDefs().Add(u"amount", ftFloat);
  T.IndexDefs().Add(u"", u"id", {ixPrimary, ixUnique});
}

// The engine's side: the components, the in-memory database "Memory" held
// open, t loaded through the table component and ins made empty.
struct TEngineSide {
  std::unique_ptr<TDIRIDIDatabase> Db;
  std::unique_ptr<TDIRIDITable> T;

  TEngineSide() {
    InitializeComponents();
    bench::UseLargeCaches();
    Db = std::make_unique<TDIRIDIDatabase>(nullptr);
    Db->SetDatabaseName(u"Memory");
    Db->Open();
    T = std::make_unique<TDIRIDITable>(nullptr);
    T->SetDatabaseName(u"Memory");
    T->SetTableName(u"t");
    DefineColumns(*T);
    T->CreateTable();
    T->Open();
    TField* Id = T->FieldByName(u"id");
    TField* Name = T->FieldByName(u"name");
    TField* Code = T->FieldByName(u"code");
    TField* Amount = T->FieldByName(u"amount");
    for (const TRow& R : Rows()) {
      T->Append();
      Id->SetAsInteger(R.Id);
      Name->SetAsString(WideString(R.Name.begin(), R.Name.end()));
      Code->SetAsInteger(R.Code);
      Amount->SetAsFloat(R.Amount);
      T->Post();
    }
    TDIRIDITable Ins(nullptr);
    Ins.SetDatabaseName(u"Memory");
    Ins.SetTableName(u"ins");
    DefineColumns(Ins);
    Ins.CreateTable();
  }
};

TEngineSide& Engine() {
  static TEngineSide* Side = new TEngineSide;
  return *Side;
}

using bench::Check;

sqlite3* SQLiteSide() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr), D);
    Check(sqlite3_exec(D,
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                       "CREATE TABLE ins (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                       "BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    bench::InsertCodeAmountRows(D, Rows());
    Check(sqlite3_exec(D, "COMMIT", nullptr, nullptr, nullptr), D);
    return D;
  }();
  return Db;
}

// One pass of each read benchmark over t; apart so that a profile can count
// the reads alone, without the loading of t that the first run triggers.
[[gnu::noinline]] int64_t ReadTable(TDIRIDITable& T, TField* Id, TField* Name, TField* Code, TField* Amount) {
  int64_t Read = 0;
  LargeInt Sum = 0;
  double Total = 0;
  for (T.First(); !T.Eof(); T.Next()) {
    Sum += Id->AsInteger() + Code->AsInteger() + static_cast<LargeInt>(Name->AsString().size());
    Total += Amount->AsFloat();
    ++Read;
  }
  benchmark::DoNotOptimize(Sum);
  benchmark::DoNotOptimize(Total);
  return Read;
}

[[gnu::noinline]] int64_t ReadCursor(TDIRIDICursor& C, std::vector<Byte>& Record) {
  int64_t Read = 0;
  LargeInt Sum = 0;
  double Total = 0;
  C.SetToBegin();
  while (C.GetNextRecord(Record.data()) == 0) {
    Integer Id = 0, Code = 0;
    char Name[32];
    double Amount = 0;
    bool Blank = false;
    C.GetField(1, Record.data(), &Id, Blank);
    C.GetField(2, Record.data(), Name, Blank);
    C.GetField(3, Record.data(), &Code, Blank);
    C.GetField(4, Record.data(), &Amount, Blank);
    Sum += Id + Code + static_cast<LargeInt>(std::char_traits<char>::length(Name));
    Total += Amount;
    ++Read;
  }
  benchmark::DoNotOptimize(Sum);
  benchmark::DoNotOptimize(Total);
  return Read;
}

void BM_TableRead(benchmark::State& State) {
  TDIRIDITable& T = *Engine().T;
  TField* Id = T.FieldByName(u"id");
  TField* Name = T.FieldByName(u"name");
  TField* Code = T.FieldByName(u"code");
  TField* Amount = T.FieldByName(u"amount");
  int64_t Read = 0;
  for (auto _ : State) Read = ReadTable(T, Id, Name, Code, Amount);
  State.counters["rows"] = static_cast<double>(Read);
}
BENCHMARK(BM_TableRead)->Unit(benchmark::kMillisecond);

void BM_CursorRead(benchmark::State& State) {
  TDIRIDICursor& C = *Engine().T->Handle();
  std::vector<Byte> Record(C.RecordSize());
  int64_t Read = 0;
  for (auto _ : State) Read = ReadCursor(C, Record);
  State.counters["rows"] = static_cast<double>(Read);
}
BENCHMARK(BM_CursorRead)->Unit(benchmark::kMillisecond);

void BM_SQLiteRead(benchmark::State& State) {
  sqlite3* Db = SQLiteSide();
  sqlite3_stmt* Select = nullptr;
  Check(sqlite3_prepare_v2(Db, "SELECT id, name, code, amount FROM t", -1, &Select, nullptr), Db);
  int64_t Read = 0;
  for (auto _ : State) {
    Read = 0;
    int64_t Sum = 0;
    double Total = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      Sum += sqlite3_column_int(Select, 0) + sqlite3_column_int(Select, 2) + sqlite3_column_bytes(Select, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(Select, 1));
      Total += sqlite3_column_double(Select, 3);
      ++Read;
    }
    sqlite3_reset(Select);
    benchmark::DoNotOptimize(Sum);
    benchmark::DoNotOptimize(Total);
  }
  sqlite3_finalize(Select);
  State.counters["rows"] = static_cast<double>(Read);
}
BENCHMARK(BM_SQLiteRead)->Unit(benchmark::kMillisecond);

// One run's rows, each set into Q's parameters and executed; apart so that
// a profile can count the insert loop alone.
[[gnu::noinline]] void InsertRowsByQuery(TDIRIDIQuery& Q) {
  TDIRIDIParam* Id = Q.ParamByName(u"id");
  TDIRIDIParam* Name = Q.ParamByName(u"name");
  TDIRIDIParam* Code = Q.ParamByName(u"code");
  TDIRIDIParam* Amount = Q.ParamByName(u"amount");
  const std::vector<TRow>& Rows = InsertRows();
  const std::vector<WideString>& Names = InsertNames();
  for (std::size_t I = 0; I < Rows.size(); ++I) {
    const TRow& R = Rows[I];
    Id->SetAsInteger(R.Id);
    Name->SetAsString(Names[I]);
    Code->SetAsInteger(R.Code);
    Amount->SetAsFloat(R.Amount);
    Q.ExecSQL();
  }
}

// The rows inserted by one prepared query of Text; ins is emptied between
// runs, untimed. A query that holds the table exclusively lets go of it for
// that (Exclusive); a shared one stays prepared.
void RunExecSQLInserts(benchmark::State& State, const char16_t* Text, bool Exclusive) {
  Engine();
  // The rows are made before the first timed run, as SQLite's side finds
  // them made.
  InsertRows();
  InsertNames();
  TDIRIDIQuery Q(nullptr);
  Q.SetDatabaseName(u"Memory");
  Q.SetSQL(Text);
  Q.Prepare();
  TDIRIDIQuery Empty(nullptr);
  Empty.SetDatabaseName(u"Memory");
  Empty.SetSQL(u"DELETE FROM ins");
  for (auto _ : State) {
    InsertRowsByQuery(Q);
    State.PauseTiming();
    if (Exclusive) Q.UnPrepare();
    Empty.ExecSQL();
    if (Exclusive) Q.Prepare();
    State.ResumeTiming();
  }
}

void BM_ExecSQLInsert(benchmark::State& State) {
  RunExecSQLInserts(State, u"INSERT INTO ins (id, name, code, amount) VALUES (:id, :name, :code, :amount)", false);
}
BENCHMARK(BM_ExecSQLInsert)->Unit(benchmark::kMillisecond)->Iterations(kInsertIterations);

void BM_ExecSQLInsertExclusive(benchmark::State& State) {
  RunExecSQLInserts(State,
                    u"INSERT INTO ins EXCLUSIVE (id, name, code, amount) VALUES (:id, :name, :code, :amount)", true);
}
BENCHMARK(BM_ExecSQLInsertExclusive)->Unit(benchmark::kMillisecond)->Iterations(kInsertIterations);

void BM_SQLiteInsert(benchmark::State& State) {
  sqlite3* Db = SQLiteSide();
  sqlite3_stmt* Insert = nullptr;
  Check(sqlite3_prepare_v2(Db, "INSERT INTO ins VALUES (?, ?, ?, ?)", -1, &Insert, nullptr), Db);
  for (auto _ : State) {
    for (const TRow& R : InsertRows()) {
      sqlite3_bind_int(Insert, 1, R.Id);
      sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, R.Code);
      sqlite3_bind_double(Insert, 4, R.Amount);
      Check(sqlite3_step(Insert), Db);
      sqlite3_reset(Insert);
    }
    State.PauseTiming();
    Check(sqlite3_exec(Db, "DELETE FROM ins", nullptr, nullptr, nullptr), Db);
    State.ResumeTiming();
  }
  sqlite3_finalize(Insert);
}
BENCHMARK(BM_SQLiteInsert)->Unit(benchmark::kMillisecond)->Iterations(kInsertIterations);

}  // namespace

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_TableRead", "BM_CursorRead"}, {"BM_TableRead", "BM_SQLiteRead"},
                                  {"BM_CursorRead", "BM_SQLiteRead"}, {"BM_ExecSQLInsert", "BM_SQLiteInsert"},
                                  {"BM_ExecSQLInsertExclusive", "BM_SQLiteInsert"})
