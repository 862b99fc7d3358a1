// Record blocks reading a table in the order of a secondary index, beside
// the cursor's one-record reads and SQLite 3 doing the same work in the
// same run.
//
// Rows (ID Integer, Name String(30), Qty Integer) as the other table
// benchmarks make them (bench_rows.h), 200,000 of them, indexes on ID
// (primary), Name and Qty; both engines in memory with caches that hold
// every page.
//
//   BM_CursorBlocksByName/N   ReadFirstRecordBlock, then ReadNextRecordBlock
//                             until the end, N records (and their
//                             bookmarks) per block
//   BM_CursorRecordsByName    GetNextRecord from the first to the last
//   BM_SqliteByName           SELECT of every row ORDER BY name (its index),
//                             each row's columns copied out
//
// The tables are filled once, before the first benchmark, outside the clock.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kRows = 200000;
constexpr Integer kNameLength = 30;
constexpr Byte kByName = 1;

const std::vector<bench::TBenchRow>& Rows() {
  static const std::vector<bench::TBenchRow> Result = bench::MakeBenchRows(kRows, kNameLength);
  return Result;
}

struct TEngineTable {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;

  TEngineTable() {
    GetEngineManager().SetMaxIndexBufferSize(1 << 28);
    GetEngineManager().SetMaxIndexBufferCount((1 << 28) / 4096);
    GetEngineManager().SetMaxDataBufferSize(1 << 28);
    GetEngineManager().SetMaxDataBufferCount(1 << 20);
    Table = std::make_unique<TTestTable>(
        Db.Database(), "Bench",
        std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                            TestField("Name", DIRIDI_STRING, kNameLength),
                                            TestField("Qty", DIRIDI_INTEGER)},
        std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                TTestIndex{"ByName", {"Name"}, false, false, {}},
                                TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    for (const bench::TBenchRow& Row : Rows()) {
      Table->InsertRow({{"ID", LargeInt{Row.ID}}, {"Name", AnsiString(Row.Name)}, {"Qty", LargeInt{Row.Qty}}});
    }
  }
};

TEngineTable& Engine() {
  static TEngineTable Table;
  return Table;
}

TDIRIDICursor& OpenByName() {
  TDIRIDICursor& Cursor = testing::NewCursor(Engine().Db.Database(), "Bench");
  Cursor.OpenCursor(false, false);
  Cursor.SelectIndexPos(kByName);
  Cursor.RefreshRangeAndFilters();
  return Cursor;
}

void BM_CursorBlocksByName(benchmark::State& State) {
  TDIRIDICursor& Cursor = OpenByName();
  const Integer Block = static_cast<Integer>(State.range(0));
  std::vector<Byte> Records(static_cast<std::size_t>(Block) * Cursor.RecordSize());
  std::vector<Byte> Bookmarks(static_cast<std::size_t>(Block) * Cursor.BookmarkSize());
  Integer Read = 0;
  for (auto _ : State) {
    Integer N = Block;
    Word Result = Cursor.ReadFirstRecordBlock(N, Records.data(), Bookmarks.data());
    Read = N;
    while (Result == 0) {
      N = Block;
      Result = Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data());
      Read += N;
    }
  }
  if (Read != kRows) State.SkipWithError("the blocks missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
  delete &Cursor;
}
BENCHMARK(BM_CursorBlocksByName)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_CursorRecordsByName(benchmark::State& State) {
  TDIRIDICursor& Cursor = OpenByName();
  std::vector<Byte> Buffer(Cursor.RecordSize());
  Integer Read = 0;
  for (auto _ : State) {
    Cursor.SetToBegin();
    Read = 0;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) ++Read;
  }
  if (Read != kRows) State.SkipWithError("the scan missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
  delete &Cursor;
}
BENCHMARK(BM_CursorRecordsByName)->Unit(benchmark::kMillisecond);

sqlite3* Sqlite() {
  static sqlite3* Db = [] {
    sqlite3* Made = nullptr;
    sqlite3_open(":memory:", &Made);
    sqlite3_exec(Made,
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE INDEX t_name ON t (name); CREATE INDEX t_qty ON t (qty); BEGIN",
                 nullptr, nullptr, nullptr);
    bench::InsertBenchRows(Made, "INSERT INTO t VALUES (?, ?, ?)", Rows());
    sqlite3_exec(Made, "COMMIT", nullptr, nullptr, nullptr);
    return Made;
  }();
  return Db;
}

void BM_SqliteByName(benchmark::State& State) {
  sqlite3_stmt* Select = nullptr;
  sqlite3_prepare_v2(Sqlite(), "SELECT id, name, qty FROM t ORDER BY name", -1, &Select, nullptr);
  char Row[64];
  Integer Read = 0;
  for (auto _ : State) {
    Read = 0;
    while (sqlite3_step(Select) == SQLITE_ROW) {
      const int Id = sqlite3_column_int(Select, 0);
      const unsigned char* Name = sqlite3_column_text(Select, 1);
      const int Qty = sqlite3_column_int(Select, 2);
      std::memcpy(Row, &Id, 4);
      std::strncpy(Row + 4, reinterpret_cast<const char*>(Name), kNameLength);
      std::memcpy(Row + 36, &Qty, 4);
      benchmark::DoNotOptimize(Row);
      ++Read;
    }
    sqlite3_reset(Select);
  }
  sqlite3_finalize(Select);
  if (Read != kRows) State.SkipWithError("the select missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
}
BENCHMARK(BM_SqliteByName)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi
