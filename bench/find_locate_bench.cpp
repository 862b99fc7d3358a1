// Appending through the table cursor and finding records by key and by
// value, beside SQLite 3 doing the same work in the same run.
//
// Rows as the other table benchmarks load them (bench_rows.h): ID Integer
// with a unique primary index, Name String(30) and Qty Integer with a
// secondary index each. Both engines work in memory with caches that hold
// every page; strings in byte order (locale 0; SQLite's BINARY collation).
//
//   BM_CursorAppend     10^6 AppendRecord calls on an exclusive cursor in
//                       one transaction (table and indexes empty at start)
//   BM_SqliteInsert     10^6 prepared INSERTs in one transaction
//   BM_CursorFindByID   10^6 Find of a random ID on the primary index, the
//                       record read into a buffer
//   BM_SqliteFindByID   10^6 prepared SELECT ... WHERE id = ?
//   BM_CursorFindByName 10^6 Find of a random row's Name on a cursor ordered
//                       by the Name index (a secondary, non-unique index)
//   BM_SqliteFindByName 10^6 prepared SELECT ... WHERE name = ?
//   BM_CursorLocateName 10^6 Locate of a random row's Name on a cursor
//                       ordered by the primary index (through the Name
//                       index, the record re-found in the primary order)
//   BM_SqliteLocateName 10^6 prepared SELECT ... WHERE name = ? LIMIT 1
//   BM_CursorFindByIDRows/N, BM_SqliteFindByIDRows/N
//                       10^6 finds by ID as above in a table of the first
//                       N rows (10^4, 10^5, 10^6): how the cost of one
//                       find grows with the table (printed at the end as
//                       a factor and as the time a find gains, both sides)
//
// Each benchmark runs once (one iteration of 10^6 operations); the finds
// and locates use the table the append made, which is made outside their
// clock when the append did not run first (the smaller tables of the
// growth runs are made outside the clock too).
//
// The finds are timed warm on both sides. SQLite's in-memory pages are its
// cache, so after its inserts every row is as warm as it gets; the
// engine's one-transaction append leaves the rows in the memory file but
// not in the data cache, so its first pass would also time loading every
// record into the cache. Each find and locate benchmark (on both sides)
// therefore makes one pass over the same picks before the clock starts,
// and reports that first pass's CPU time per pick beside the timed one
// (counter first_pass_ns).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

// A profiling build may make the table smaller (-DFIND_LOCATE_ROWS=10000).
#ifdef FIND_LOCATE_ROWS
constexpr Integer kRows = FIND_LOCATE_ROWS;
#else
constexpr Integer kRows = 1000000;
#endif
constexpr Integer kNameLength = 30;
constexpr Word kIDField = 1;
constexpr Word kNameField = 2;
constexpr Word kQtyField = 3;

using TRow = bench::TBenchRow;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Result = bench::MakeBenchRows(kRows, kNameLength);
  return Result;
}

// The rows searched for, the same for both engines: random picks.
const std::vector<Integer>& Picks() {
  static const std::vector<Integer> Result = [] {
    bench::TBenchRandom Random(88172645u);
    std::vector<Integer> Made(kRows);
    for (Integer& Pick : Made) Pick = static_cast<Integer>(Random.Next() % kRows);
    return Made;
  }();
  return Result;
}

// The engine's database with the empty table, and the exclusive cursor
// that fills and searches it.
struct TEngineTable {
  TTestDatabase Db{true};
  TDIRIDICursor* Cursor = nullptr;

  TEngineTable() {
    GetEngineManager().SetMaxIndexBufferSize(1 << 30);
    GetEngineManager().SetMaxIndexBufferCount((1 << 30) / 4096);
    GetEngineManager().SetMaxDataBufferSize(1 << 30);
    GetEngineManager().SetMaxDataBufferCount(1 << 22);
    {
      TTestTable Made(Db.Database(), "Bench",
                      std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                          TestField("Name", DIRIDI_STRING, kNameLength),
                                                          TestField("Qty", DIRIDI_INTEGER)},
                      std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                              TTestIndex{"ByName", {"Name"}, false, false, {}},
                                              TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    }
    Cursor = &testing::NewCursor(Db.Database(), "Bench", true);
    Cursor->OpenCursor(false, false);
  }
  ~TEngineTable() { delete Cursor; }

  // The first Count rows appended in one transaction.
  void Fill(Integer Count = kRows) {
    std::vector<Byte> Record(Cursor->RecordSize());
    Db.Database().StartTransaction(false, {});
    for (Integer I = 0; I < Count; ++I) {
      const TRow& Row = Rows()[static_cast<size_t>(I)];
      Cursor->InitRecord(Record.data());
      Cursor->PutField(kIDField, Record.data(), &Row.ID, false, false);
      Cursor->PutField(kNameField, Record.data(), Row.Name.c_str(), false, false);
      Cursor->PutField(kQtyField, Record.data(), &Row.Qty, false, false);
      Cursor->AppendRecord(Record.data(), false, true, false, false, false);
    }
    Db.Database().CommitTransaction(true, true, false);
  }
};

std::unique_ptr<TEngineTable>& EngineSlot() {
  static std::unique_ptr<TEngineTable> Table;
  return Table;
}

// The filled table (filled now when the append benchmark did not run).
TEngineTable& FilledEngine() {
  std::unique_ptr<TEngineTable>& Table = EngineSlot();
  if (Table == nullptr) {
    Table = std::make_unique<TEngineTable>();
    Table->Fill();
  }
  return *Table;
}

void BM_CursorAppend(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    EngineSlot().reset();
    auto Table = std::make_unique<TEngineTable>();
    // The rows are made before the clock starts, as they are for SQLite
    // when it runs second.
    Rows();
    State.ResumeTiming();
    Table->Fill();
    State.PauseTiming();
    if (Table->Cursor->TotalRecordCount() != kRows) State.SkipWithError("rows missing");
    EngineSlot() = std::move(Table);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

// CPU time of this thread, in nanoseconds.
double ThreadCPUNanoseconds() {
  timespec Now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) * 1e9 + static_cast<double>(Now.tv_nsec);
}

// Runs Pass once before the clock starts (the warming pass) and once per
// iteration; the warming pass's CPU time per pick becomes the counter
// first_pass_ns.
template <class TPass>
void WarmThenTime(benchmark::State& State, const TPass& Pass) {
  const double Before = ThreadCPUNanoseconds();
  Pass();
  State.counters["first_pass_ns"] = (ThreadCPUNanoseconds() - Before) / static_cast<double>(Picks().size());
  for (auto _ : State) Pass();
}

// The shape of index IndexPos of Cursor's table, outside the clock: its
// depth, its leaves and their mean fill (keys per leaf against the most a
// leaf holds), as counters beside the figures.
void CountIndexShape(benchmark::State& State, TDIRIDICursor& Cursor, Byte IndexPos) {
  TDIRIDIIndexTree Tree(&Cursor.TableManager()->IndexFile(), &Cursor.TableManager()->DataFile());
  Tree.SelectIndex(IndexPos);
  Integer Depth = 0;
  Integer Number = Tree.GetRootPageNumber();
  Integer Leaf = 0;
  Integer MaxKeys = 0;
  while (Number != 0) {
    ++Depth;
    TIndexPageRef Page = Tree.MustFetchPage(Number);
    if (IsLeafPageType(Page->PageType())) {
      Leaf = Number;
      MaxKeys = Page->MaximumKeys();
      break;
    }
    Number = Page->GetRecordNumber(1);
  }
  double Leaves = 0;
  double Keys = 0;
  while (Leaf != 0) {
    TIndexPageRef Page = Tree.MustFetchPage(Leaf);
    Leaves += 1;
    Keys += Page->NumberOfKeys();
    Leaf = Page->RightNumber();
  }
  State.counters["index_depth"] = Depth;
  State.counters["leaves"] = Leaves;
  State.counters["leaf_fill"] = Leaves > 0 && MaxKeys > 0 ? Keys / Leaves / MaxKeys : 0;
}

// 10^6 Find calls on index IndexPos of Cursor, each for one of the first
// Count rows, its Field (ID or Name) put into the search record.
void CursorFinds(benchmark::State& State, TDIRIDICursor& Cursor, Byte IndexPos, Word Field, Integer Count) {
  Cursor.SetIndexPos(IndexPos);
  std::vector<Byte> Search(Cursor.RecordSize());
  std::vector<Byte> Found(Cursor.RecordSize());
  Integer Hits = 0;
  WarmThenTime(State, [&] {
    Hits = 0;
    for (Integer Pick : Picks()) {
      const TRow& Row = Rows()[static_cast<size_t>(Pick % Count)];
      Cursor.ClearRecord(Search.data());
      if (Field == kIDField) {
        Cursor.PutField(kIDField, Search.data(), &Row.ID, false, false);
      } else {
        Cursor.PutField(kNameField, Search.data(), Row.Name.c_str(), false, false);
      }
      Hits += Cursor.Find(false, Search.data(), 0, false, 0, Found.data()) ? 1 : 0;
    }
  });
  CountIndexShape(State, Cursor, IndexPos);
  Cursor.SetIndexPos(0);
  if (Hits != kRows) State.SkipWithError("a row was not found");
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_CursorFindByID(benchmark::State& State) { CursorFinds(State, *FilledEngine().Cursor, 0, kIDField, kRows); }

void BM_CursorFindByName(benchmark::State& State) {
  CursorFinds(State, *FilledEngine().Cursor, 1, kNameField, kRows);
}

void BM_CursorFindByIDRows(benchmark::State& State) {
  const auto Count = static_cast<Integer>(State.range(0));
  if (Count == kRows) return CursorFinds(State, *FilledEngine().Cursor, 0, kIDField, kRows);
  TEngineTable Table;  // made before the clock starts
  Table.Fill(Count);
  CursorFinds(State, *Table.Cursor, 0, kIDField, Count);
}

void BM_CursorLocateName(benchmark::State& State) {
  TDIRIDICursor& Cursor = *FilledEngine().Cursor;
  Cursor.SetIndexPos(0);
  TDIRIDIKeyFields Fields{};
  Fields[1] = kNameField;
  std::vector<Byte> Search(Cursor.RecordSize());
  std::vector<Byte> Found(Cursor.RecordSize());
  Integer Hits = 0;
  WarmThenTime(State, [&] {
    Hits = 0;
    for (Integer Pick : Picks()) {
      Cursor.ClearRecord(Search.data());
      Cursor.PutField(kNameField, Search.data(), Rows()[static_cast<size_t>(Pick)].Name.c_str(), false, false);
      Hits += Cursor.Locate(1, Fields, Search.data(), false, 0, Found.data()) ? 1 : 0;
    }
  });
  if (Hits != kRows) State.SkipWithError("a row was not located");
  State.SetItemsProcessed(State.iterations() * kRows);
}

// SQLite's table: made empty, filled by the insert benchmark (or on first
// use).
sqlite3* NewSqlite() {
  sqlite3* Made = nullptr;
  sqlite3_open(":memory:", &Made);
  sqlite3_exec(Made,
               "PRAGMA cache_size = -1048576;"
               "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
               "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty)",
               nullptr, nullptr, nullptr);
  return Made;
}

void FillSqlite(sqlite3* Db, Integer Count = kRows) {
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  bench::InsertBenchRows(Db, "INSERT INTO t VALUES (?, ?, ?)", Rows(), static_cast<size_t>(Count));
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3*& SqliteSlot() {
  static sqlite3* Db = nullptr;
  return Db;
}

sqlite3* FilledSqlite() {
  if (SqliteSlot() == nullptr) {
    SqliteSlot() = NewSqlite();
    FillSqlite(SqliteSlot());
  }
  return SqliteSlot();
}

void BM_SqliteInsert(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    if (SqliteSlot() != nullptr) sqlite3_close(SqliteSlot());
    SqliteSlot() = NewSqlite();
    Rows();
    State.ResumeTiming();
    FillSqlite(SqliteSlot());
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

// One prepared point query per pick (among the first Count rows of Db);
// Bind binds the pick's value.
template <class TBind>
void SqliteLookups(benchmark::State& State, const char* Sql, const TBind& Bind, sqlite3* Db = nullptr,
                   Integer Count = kRows) {
  sqlite3_stmt* Select = nullptr;
  sqlite3_prepare_v2(Db != nullptr ? Db : FilledSqlite(), Sql, -1, &Select, nullptr);
  Integer Hits = 0;
  WarmThenTime(State, [&] {
    Hits = 0;
    for (Integer Pick : Picks()) {
      Bind(Select, Rows()[static_cast<size_t>(Pick % Count)]);
      if (sqlite3_step(Select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(Select, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(Select, 1));
        benchmark::DoNotOptimize(sqlite3_column_int(Select, 2));
        ++Hits;
      }
      sqlite3_reset(Select);
    }
  });
  sqlite3_finalize(Select);
  if (Hits != kRows) State.SkipWithError("a row was not found");
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_SqliteFindByID(benchmark::State& State) {
  SqliteLookups(State, "SELECT id, name, qty FROM t WHERE id = ?",
                [](sqlite3_stmt* Select, const TRow& Row) { sqlite3_bind_int(Select, 1, Row.ID); });
}

void BindName(sqlite3_stmt* Select, const TRow& Row) {
  sqlite3_bind_text(Select, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
}

void BM_SqliteFindByName(benchmark::State& State) {
  SqliteLookups(State, "SELECT id, name, qty FROM t WHERE name = ?", BindName);
}

void BM_SqliteFindByIDRows(benchmark::State& State) {
  const auto Count = static_cast<Integer>(State.range(0));
  const auto BindID = [](sqlite3_stmt* Select, const TRow& Row) { sqlite3_bind_int(Select, 1, Row.ID); };
  const char* Sql = "SELECT id, name, qty FROM t WHERE id = ?";
  if (Count == kRows) return SqliteLookups(State, Sql, BindID);
  sqlite3* Db = NewSqlite();  // made before the clock starts
  FillSqlite(Db, Count);
  SqliteLookups(State, Sql, BindID, Db, Count);
  sqlite3_close(Db);
}

void BM_SqliteLocateName(benchmark::State& State) {
  SqliteLookups(State, "SELECT id, name, qty FROM t WHERE name = ? LIMIT 1", [](sqlite3_stmt* Select, const TRow& Row) {
    sqlite3_bind_text(Select, 1, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
  });
}

BENCHMARK(BM_CursorAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CursorFindByID)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteFindByID)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CursorFindByName)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteFindByName)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CursorLocateName)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteLocateName)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CursorFindByIDRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(100000)->Arg(kRows);
BENCHMARK(BM_SqliteFindByIDRows)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(10000)->Arg(100000)->Arg(kRows);

}  // namespace
}  // namespace diridi

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_CursorAppend", "BM_SqliteInsert"},
                                  {"BM_CursorFindByID", "BM_SqliteFindByID"},
                                  {"BM_CursorFindByName", "BM_SqliteFindByName"},
                                  {"BM_CursorFindByIDRows", "BM_SqliteFindByIDRows", true},
                                  {"BM_CursorLocateName", "BM_SqliteLocateName"})
