// Filter activation on a table of 10^6 rows (Integer key, String(30)
// name, Integer code in 0..999 with an index, Float amount) in the
// engine's in-memory database, through a table cursor: "code = 7"
// answered from the code index, "amount > 500" by a scan of every record,
// and "(code = 7) and (amount > 500)" by the index and a scan of its
// candidates only. Beside each, SQLite counts the rows of an in-memory
// table of the same rows, with an index on code, under the same
// condition. Both sides report the count, which must agree.
//
// What each iteration does, so that both start from the condition's text:
// the engine adds the filter (parse, check, plan), activates it, reads the
// filtered record count and drops the filter; SQLite prepares
// "SELECT COUNT(*) FROM t WHERE <condition>", steps it once and finalises
// it. Both hold every row in memory: the engine's cache and SQLite's
// page cache are large enough for the whole table (bench::UseLargeCaches,
// cache_size of 1 GiB), and neither writes anything.
//
// How each side answers: for "amount > 500" the engine reads the records
// in runs of 256 straight from the table's memory file (its cache holds no
// changes waiting to be written) and judges the compiled condition on
// their bytes, a bitmap node of results at a time; SQLite steps its
// program over every row of its table b-tree. For "code = 7" the engine
// walks the index leaves from the first key 7, gathers the record numbers
// into a record bitmap (counted as it is built), which the filter set and
// the cursor then share rather than copy, and keeps the keys the walk met
// as the sorted key list its navigation uses while few records pass;
// dropping the filter leaves the cursor unfiltered in index order, with no
// bitmap to build. SQLite steps through its index entries for 7 and counts
// them, without reading the table.
//
// The "AtSize" pair activates "code = 7" on tables of 10^4, 10^5 and 10^6
// rows, with the code drawn from rows / 100 values (about 100 matches at
// every size) and from 1000 values (matches growing with the table). An
// activation answered from the index should cost in proportion to its
// matches: flat in the first series, tenfold per step in the second;
// "per_match" is the CPU time per matching row.
//
// PELLMORE_FILTER_BENCH_ROWS overrides the row count (a quicker look).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace {

using namespace diridi;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

Integer RowCount() {
  const char* Text = std::getenv("PELLMORE_FILTER_BENCH_ROWS");
  return Text != nullptr ? std::max(1, std::atoi(Text)) : 1000000;
}

using TRow = bench::TCodeAmountRow;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Data = bench::MakeCodeAmountRows(RowCount(), 1000, 12);
  return Data;
}

// The engine's side: the table made once, a cursor open on it.
struct TEngineTable {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
  TDIRIDICursor* Cursor = nullptr;

  TEngineTable() : TEngineTable(Rows()) {}

  explicit TEngineTable(const std::vector<TRow>& Data) {
    bench::UseLargeCaches();
    Table = std::make_unique<TTestTable>(
        Db.Database(), "rows",
        std::vector<TDIRIDIFieldDefinition>{TestField("key", DIRIDI_INTEGER), TestField("name", DIRIDI_STRING, 30),
                                            TestField("code", DIRIDI_INTEGER), TestField("amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{{"ByCode", {"code"}}}, testing::TTestTableOptions{0, 4096, {}});
    for (const TRow& R : Data) {
      Table->InsertRow({{"key", TTestValue(LargeInt{R.Id})},
                        {"name", TTestValue(AnsiString(R.Name))},
                        {"code", TTestValue(LargeInt{R.Code})},
                        {"amount", TTestValue(R.Amount)}});
    }
    Cursor = &testing::NewCursor(Db.Database(), "rows");
    Cursor->OpenCursor(false, false);
  }
};

TEngineTable& EngineTable() {
  static TEngineTable Instance;
  return Instance;
}

const char* const kConditions[] = {"code = 7", "amount > 500", "(code = 7) and (amount > 500)"};
int64_t gEngineCounts[3] = {-1, -1, -1};

void BM_ActivateFilter(benchmark::State& State) {
  TDIRIDICursor& Cursor = *EngineTable().Cursor;
  const char* Condition = kConditions[State.range(0)];
  State.SetLabel(Condition);
  Integer Count = 0;
  for (auto _ : State) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, Condition, nullptr, false, nullptr, false, true, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    Count = Cursor.FilteredRecordCount();
    Cursor.DropFilter(Handle, false);
  }
  gEngineCounts[State.range(0)] = Count;
  State.counters["count"] = Count;
}
BENCHMARK(BM_ActivateFilter)->ArgName("condition")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

using bench::Check;

sqlite3* NewSQLiteTable(const std::vector<TRow>& Data) {
  sqlite3* D = nullptr;
  Check(sqlite3_open(":memory:", &D), D);
  Check(sqlite3_exec(D, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr), D);
  Check(sqlite3_exec(D, "CREATE TABLE t (key INTEGER PRIMARY KEY, name TEXT, code INTEGER, amount REAL); BEGIN",
                     nullptr, nullptr, nullptr),
        D);
  bench::InsertCodeAmountRows(D, Data);
  Check(sqlite3_exec(D, "COMMIT; CREATE INDEX t_code ON t (code)", nullptr, nullptr, nullptr), D);
  return D;
}

// Prepares Sql (a COUNT(*) query), steps it once and finalises it.
int64_t CountOnce(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* Query = nullptr;
  Check(sqlite3_prepare_v2(Db, Sql, -1, &Query, nullptr), Db);
  Check(sqlite3_step(Query), Db);
  const int64_t Count = sqlite3_column_int64(Query, 0);
  sqlite3_finalize(Query);
  return Count;
}

sqlite3* SQLiteTable() {
  static sqlite3* Db = NewSQLiteTable(Rows());
  return Db;
}

void BM_SQLiteCount(benchmark::State& State) {
  sqlite3* Db = SQLiteTable();
  const char* Condition = kConditions[State.range(0)];
  State.SetLabel(Condition);
  const std::string Sql = std::string("SELECT COUNT(*) FROM t WHERE ") + Condition;
  int64_t Count = 0;
  for (auto _ : State) Count = CountOnce(Db, Sql.c_str());
  State.counters["count"] = static_cast<double>(Count);
  const int64_t Engine = gEngineCounts[State.range(0)];
  if (Engine >= 0 && Engine != Count) State.SkipWithError("the engine and SQLite count different rows");
}
BENCHMARK(BM_SQLiteCount)->ArgName("condition")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- Cost against table size ----

// Arguments: the row count, and the matches wanted per code value (0: a
// fixed 1000 code values, so that matches grow with the rows).
struct TSizedTables {
  std::vector<TRow> Data;
  std::unique_ptr<TEngineTable> Engine;
  sqlite3* SQLite = nullptr;
};

TSizedTables& SizedTables(Integer RowCount, Integer PerCode) {
  static std::map<std::pair<Integer, Integer>, TSizedTables> Made;
  TSizedTables& Tables = Made[{RowCount, PerCode}];
  if (Tables.Data.empty()) {
    const Integer Codes = PerCode > 0 ? std::max(8, RowCount / PerCode) : 1000;
    Tables.Data = bench::MakeCodeAmountRows(RowCount, Codes, 12);
  }
  return Tables;
}

std::map<std::pair<Integer, Integer>, int64_t> gSizedCounts;

void ReportMatches(benchmark::State& State, int64_t Count) {
  State.counters["count"] = static_cast<double>(Count);
  State.counters["per_match"] = benchmark::Counter(static_cast<double>(std::max<int64_t>(Count, 1)),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void BM_ActivateFilterAtSize(benchmark::State& State) {
  const auto Key = std::make_pair(static_cast<Integer>(State.range(0)), static_cast<Integer>(State.range(1)));
  TSizedTables& Tables = SizedTables(Key.first, Key.second);
  if (Tables.Engine == nullptr) Tables.Engine = std::make_unique<TEngineTable>(Tables.Data);
  TDIRIDICursor& Cursor = *Tables.Engine->Cursor;
  Integer Count = 0;
  for (auto _ : State) {
    Integer Handle = 0;
    Cursor.AddFilter(nullptr, "code = 7", nullptr, false, nullptr, false, true, false, false, Handle);
    Cursor.ActivateFilter(Handle);
    Count = Cursor.FilteredRecordCount();
    Cursor.DropFilter(Handle, false);
  }
  gSizedCounts[Key] = Count;
  ReportMatches(State, Count);
}

void BM_SQLiteCountAtSize(benchmark::State& State) {
  const auto Key = std::make_pair(static_cast<Integer>(State.range(0)), static_cast<Integer>(State.range(1)));
  TSizedTables& Tables = SizedTables(Key.first, Key.second);
  if (Tables.SQLite == nullptr) Tables.SQLite = NewSQLiteTable(Tables.Data);
  int64_t Count = 0;
  for (auto _ : State) Count = CountOnce(Tables.SQLite, "SELECT COUNT(*) FROM t WHERE code = 7");
  ReportMatches(State, Count);
  const auto Engine = gSizedCounts.find(Key);
  if (Engine != gSizedCounts.end() && Engine->second != Count) {
    State.SkipWithError("the engine and SQLite count different rows");
  }
}

void SizedArguments(benchmark::internal::Benchmark* B) {
  B->ArgNames({"rows", "per_code"});
  for (const int64_t PerCode : {100, 0}) {
    for (const int64_t RowCount : {10000, 100000, 1000000}) B->Args({RowCount, PerCode});
  }
}
BENCHMARK(BM_ActivateFilterAtSize)->Apply(SizedArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteCountAtSize)->Apply(SizedArguments)->Unit(benchmark::kMicrosecond);

}  // namespace

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_ActivateFilter", "BM_SQLiteCount"},
                                  {"BM_ActivateFilterAtSize", "BM_SQLiteCountAtSize"})
