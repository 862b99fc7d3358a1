// Delimited text export and import of a table of 10^6 rows (Integer key,
// String(30) name, Integer qty, Float amount; secondary indexes on name and
// on qty) in the engine's in-memory database, through a table cursor:
// ExportTable of every field to a file, and ImportTable of that file into
// an empty copy with the same indexes. Beside each, SQLite 3 does the same
// work on an in-memory table of the same rows and indexes: a SELECT of
// every row written as the same text to a file, and that file read back
// and parsed into prepared INSERTs in one transaction. Both sides report
// the rows they moved, which must agree.
//
// PELLMORE_TEXT_BENCH_ROWS overrides the row count (a quicker look).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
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

// The floor of 1 keeps the table from being empty: atoi gives 0 for text that is not a number, so
// "abc" and "-5" both yield one row.
Integer RowCount() {
  const char* Text = std::getenv("PELLMORE_TEXT_BENCH_ROWS");
  return Text != nullptr ? std::max(1, std::atoi(Text)) : 1000000;
}

// The rows are made on the first call and stay in place until exit. Both engines are filled from
// this one vector and Agree checks against its size; the SQLite fill also binds pointers straight
// into its names.
const std::vector<bench::TBenchRow>& Rows() {
  static const std::vector<bench::TBenchRow> Data = bench::MakeBenchRows(RowCount(), 30);
  return Data;
}
// Qty / 8.0 is a multiple of 0.125 and the second term is whole, so the sum is exact in binary and
// its text is short. Qty 13 with ID 250 gives 1.625 + 50 = 51.625.
double Amount(const bench::TBenchRow& Row) { return Row.Qty / 8.0 + Row.ID % 100; }

// A directory of this run for the text files, removed at exit.
struct TWorkDirectory {
  std::string Path;
  TWorkDirectory() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "table_text_bench_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so Pattern holds the real directory name
    // afterwards.
    if (mkdtemp(Pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
    // The trailing slash lets callers append a bare file name.
    Path = Pattern + "/";
  }
  ~TWorkDirectory() { std::filesystem::remove_all(Path); }
};

const std::string& WorkDirectory() {
  // Made on first use and destroyed at normal exit, which removes the text files; until then the
  // returned reference stays valid.
  static const TWorkDirectory Directory;
  return Directory.Path;
}

// The source table and every import copy are built from this list, so the columns of the exported
// text line up with the fields of the copy. The column order in kCreate matches it.
std::vector<TDIRIDIFieldDefinition> Fields() {
  return {TestField("key", DIRIDI_INTEGER), TestField("name", DIRIDI_STRING, 30), TestField("qty", DIRIDI_INTEGER),
          TestField("amount", DIRIDI_FLOAT)};
}
std::vector<TTestIndex> Indexes() { return {{"ByName", {"name"}}, {"ByQty", {"qty"}}}; }

// Db is declared before Table, so it is built first and destroyed last, as a table made on
// Db.Database() needs.
struct TEngineSide {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> Table;
  TDIRIDICursor* Cursor = nullptr;
  Integer Copies = 0;

  TEngineSide() {
    bench::UseLargeCaches();
    Table = std::make_unique<TTestTable>(Db.Database(), "rows", Fields(), Indexes());
    for (const bench::TBenchRow& R : Rows()) {
      Table->InsertRow({{"key", TTestValue(LargeInt{R.ID})},
                        {"name", TTestValue(AnsiString(R.Name))},
                        {"qty", TTestValue(LargeInt{R.Qty})},
                        {"amount", TTestValue(Amount(R))}});
    }
    // The cursor is opened only after the fill and stays open, so each export reuses it and
    // opening it is not part of the timed work.
    Cursor = &testing::NewCursor(Db.Database(), "rows");
    Cursor->OpenCursor(false, false);
  }
  // Field positions run from 1 to FieldCount() inclusive. The definitions are copied out in cursor
  // order, which becomes the column order of the text for both ExportTable and ImportTable.
  std::vector<TDIRIDIFieldDefinition> Definitions(TDIRIDICursor& On) {
    std::vector<TDIRIDIFieldDefinition> Result;
    for (Integer Pos = 1; Pos <= On.FieldCount(); ++Pos) Result.push_back(*On.FieldDefinition(Pos));
    return Result;
  }
};

TEngineSide& Engine() {
  // The first caller pays for filling the table. Both engine benchmarks call this before their
  // timing loop, so the fill stays out of the results.
  static TEngineSide Instance;
  return Instance;
}

// Rows written by the engine's export; -1 means that benchmark has not run, for instance under a
// filter, and Agree then skips the comparison.
int64_t gEngineRows = -1;

void Agree(benchmark::State& State, int64_t Rows) {
  State.counters["rows"] = static_cast<double>(Rows);
  // The parameter hides the function of the same name, hence the :: in front.
  if (Rows != static_cast<int64_t>(::Rows().size())) State.SkipWithError("not every row moved");
  if (gEngineRows >= 0 && gEngineRows != Rows) State.SkipWithError("the engine and SQLite moved different rows");
}

// Writes the engine's text file of every row; the number of rows written.
Integer WriteEngineText(TEngineSide& Side) {
  return Side.Cursor->ExportTable(WorkDirectory() + "engine.txt", ',', Side.Definitions(*Side.Cursor),
                                  "yyyy-mm-dd", "hh:nn:ss", '.', false, false);
}

void BM_EngineExport(benchmark::State& State) {
  TEngineSide& Side = Engine();
  Integer Written = 0;
  for (auto _ : State) Written = WriteEngineText(Side);
  gEngineRows = Written;
  Agree(State, Written);
  // The size of one file equals the total bytes only because the benchmark is registered with a
  // single iteration; with more, it would have to be multiplied by their number.
  State.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(WorkDirectory() + "engine.txt")));
}
BENCHMARK(BM_EngineExport)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EngineImport(benchmark::State& State) {
  TEngineSide& Side = Engine();
  // The text comes from the export benchmark, or is written now when a
  // filter left that out.
  if (!std::filesystem::exists(WorkDirectory() + "engine.txt")) WriteEngineText(Side);
  Integer Appended = 0;
  for (auto _ : State) {
    State.PauseTiming();
    // The counter lives in the shared engine side, not in this function, so a name is not used
    // twice even if the benchmark function is entered again in the same process.
    const AnsiString Name = "copy" + std::to_string(++Side.Copies);
    TTestTable Copy(Side.Db.Database(), Name, Fields(), Indexes());
    TDIRIDICursor& Target = testing::NewCursor(Side.Db.Database(), Name);
    Target.OpenCursor(false, false);
    const std::vector<TDIRIDIFieldDefinition> Definitions = Side.Definitions(Target);
    State.ResumeTiming();
    Appended = Target.ImportTable(WorkDirectory() + "engine.txt", ',', Definitions, "yyyy-mm-dd", "hh:nn:ss", '.',
                                  false, false);
    State.PauseTiming();
    // NewCursor hands back a reference to a heap object that the caller deletes. This happens with
    // the clock stopped, and before Copy leaves scope.
    delete &Target;
    State.ResumeTiming();
  }
  Agree(State, Appended);
}
BENCHMARK(BM_EngineImport)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- SQLite 3 ----

using bench::Check;

// The name fills all five places, index names included, since SQLite index names must be unique
// within the database: copy1 gets copy1_name and copy1_qty. The key is a plain column, not a
// primary key, so there are just two indexes, as in Indexes().
const char* const kCreate =
    "CREATE TABLE %s (key INTEGER, name TEXT, qty INTEGER, amount REAL);"
    "CREATE INDEX %s_name ON %s (name); CREATE INDEX %s_qty ON %s (qty)";

// Name goes into the SQL unquoted, so it must be a plain identifier.
void CreateSQLiteTable(sqlite3* Db, const std::string& Name) {
  std::string Sql;
  for (const char* P = kCreate; *P != 0; ++P) {
    // Reading P[1] stays in bounds, because at the last character it is the terminating zero. The
    // extra ++P below, with the loop's own, steps over both characters of the mark.
    if (P[0] == '%' && P[1] == 's') {
      Sql += Name;
      ++P;
    } else {
      Sql += *P;
    }
  }
  Check(sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr), Db);
}

sqlite3* SQLiteSide() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    // A negative cache_size is counted in KiB: 1048576 KiB is 1 GiB.
    Check(sqlite3_exec(D, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr), D);
    CreateSQLiteTable(D, "rows");
    // One transaction around the whole fill avoids a commit for every row.
    Check(sqlite3_exec(D, "BEGIN", nullptr, nullptr, nullptr), D);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(D, "INSERT INTO rows VALUES (?, ?, ?, ?)", -1, &Insert, nullptr), D);
    for (const bench::TBenchRow& R : Rows()) {
      sqlite3_bind_int(Insert, 1, R.ID);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, which holds here because the
      // vector behind Rows() outlives the statement.
      sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, R.Qty);
      sqlite3_bind_double(Insert, 4, Amount(R));
      Check(sqlite3_step(Insert), D);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(D, "COMMIT", nullptr, nullptr, nullptr), D);
    return D;
  }();
  return Db;
}

// The engine's text of a row: numbers as the shortest text that reads
// back, the name quoted with its double quotes doubled, CR LF.
void AppendNumber(std::string& Out, double Value) {
  // The shortest form of a double takes at most 24 characters, so 32 bytes suffice and the error
  // code of to_chars is not looked at.
  char Buffer[32];
  Out.append(Buffer, std::to_chars(Buffer, Buffer + sizeof Buffer, Value).ptr);
}

// Writes SQLite's text file of every row; the number of rows written.
int64_t WriteSQLiteText(sqlite3* Db) {
  int64_t Written = 0;
  std::FILE* File = std::fopen((WorkDirectory() + "sqlite.txt").c_str(), "wb");
  sqlite3_stmt* Query = nullptr;
  Check(sqlite3_prepare_v2(Db, "SELECT key, name, qty, amount FROM rows", -1, &Query, nullptr), Db);
  std::string Buffer;
  while (sqlite3_step(Query) == SQLITE_ROW) {
    AppendNumber(Buffer, sqlite3_column_int(Query, 0));
    Buffer += ",\"";
    // The column's text belongs to SQLite and is valid only until the next step, so it is copied
    // into Buffer at once.
    for (const char* P = reinterpret_cast<const char*>(sqlite3_column_text(Query, 1)); *P != 0; ++P) {
      if (*P == '"') Buffer += '"';
      Buffer += *P;
    }
    Buffer += "\",";
    AppendNumber(Buffer, sqlite3_column_int(Query, 2));
    Buffer += ',';
    AppendNumber(Buffer, sqlite3_column_double(Query, 3));
    Buffer += "\r\n";
    // Rows collect in memory and go out in blocks of a little over 65000 bytes. clear() keeps the
    // capacity, so the buffer soon stops growing.
    if (Buffer.size() > 65000) {
      std::fwrite(Buffer.data(), 1, Buffer.size(), File);
      Buffer.clear();
    }
    ++Written;
  }
  // Writes the rows left over since the last full block.
  std::fwrite(Buffer.data(), 1, Buffer.size(), File);
  sqlite3_finalize(Query);
  std::fclose(File);
  return Written;
}

void BM_SQLiteExport(benchmark::State& State) {
  sqlite3* Db = SQLiteSide();
  int64_t Written = 0;
  for (auto _ : State) Written = WriteSQLiteText(Db);
  Agree(State, Written);
  State.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(WorkDirectory() + "sqlite.txt")));
}
BENCHMARK(BM_SQLiteExport)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SQLiteImport(benchmark::State& State) {
  sqlite3* Db = SQLiteSide();
  if (!std::filesystem::exists(WorkDirectory() + "sqlite.txt")) WriteSQLiteText(Db);
  int64_t Appended = 0;
  Integer Copies = 0;
  for (auto _ : State) {
    State.PauseTiming();
    const std::string Name = "copy" + std::to_string(++Copies);
    CreateSQLiteTable(Db, Name);
    // From here the clock covers reading, parsing, inserting and the commit; only creating the
    // empty table is left out.
    State.ResumeTiming();
    Appended = 0;
    Check(sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr), Db);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(Db, ("INSERT INTO " + Name + " VALUES (?, ?, ?, ?)").c_str(), -1, &Insert, nullptr), Db);
    std::FILE* File = std::fopen((WorkDirectory() + "sqlite.txt").c_str(), "rb");
    // Holds text read but not yet inserted. A chunk can end inside a record, or between CR and LF,
    // and the rest then waits here for the next read.
    std::string Pending;
    std::vector<char> Chunk(65536);
    std::string Name30;
    for (;;) {
      const std::size_t Read = std::fread(Chunk.data(), 1, Chunk.size(), File);
      Pending.append(Chunk.data(), Read);
      std::size_t Start = 0;
      // Takes each complete record in Pending. With A CRLF B CRLF C, Start goes 0, 3, 6, and C
      // stays for the next chunk. The search ignores quotes, so a name must not contain CR LF.
      for (std::size_t End; (End = Pending.find("\r\n", Start)) != std::string::npos; Start = End + 2) {
        const char* P = Pending.data() + Start;
        const char* Stop = Pending.data() + End;
        int Key = 0;
        P = std::from_chars(P, Stop, Key).ptr + 2;  // ,"
        Name30.clear();
        // Undoes the doubling of quotes: a pair adds one quote to the name, while a single one
        // ends it and leaves P on the closing quote.
        for (; P < Stop; ++P) {
          if (*P == '"') {
            if (P[1] != '"') break;
            ++P;
          }
          Name30 += *P;
        }
        int Qty = 0;
        // P + 2 steps over the closing quote and the comma; below, P + 1 steps over the comma
        // before the amount.
        P = std::from_chars(P + 2, Stop, Qty).ptr;
        double Value = 0;
        std::from_chars(P + 1, Stop, Value);
        sqlite3_bind_int(Insert, 1, Key);
        // The text is bound without a copy, so Name30 must stay unchanged until the step below has
        // run; it is next cleared after the reset.
        sqlite3_bind_text(Insert, 2, Name30.data(), static_cast<int>(Name30.size()), SQLITE_STATIC);
        sqlite3_bind_int(Insert, 3, Qty);
        sqlite3_bind_double(Insert, 4, Value);
        Check(sqlite3_step(Insert), Db);
        sqlite3_reset(Insert);
        ++Appended;
      }
      // Dropped once per chunk rather than per record, so the tail is moved only once. It must
      // come after the loop, as P and Stop point into Pending.
      Pending.erase(0, Start);
      if (Read == 0) break;
    }
    std::fclose(File);
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr), Db);
  }
  Agree(State, Appended);
}
BENCHMARK(BM_SQLiteImport)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The names are plain strings, so the compiler does not notice when a benchmark function is
// renamed without changing them here.
DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_EngineExport", "BM_SQLiteExport"},
                                  {"BM_EngineImport", "BM_SQLiteImport"})
