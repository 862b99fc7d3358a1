// The front half of the SQL engine on the SQL workload, beside SQLite 3:
//
//   t      id INTEGER (primary key), name VARCHAR(30), code INTEGER,
//          amount FLOAT; 10^6 rows; indexes on name and code
//   codes  code INTEGER (primary key), label VARCHAR(30); 1,000 rows
//
// both in memory (the engine's in-memory database, SQLite's ":memory:"),
// each side's cache large enough for every page.
//
//   BM_Parse/s          parsing statement s of the workload into its
//                       object model (a statement manager's parse)
//   BM_SQLitePrepare/s  sqlite3_prepare_v2 of the same text, finalised
//   BM_SetParameter     the point SELECT's parameter set from a block
//   BM_SQLiteBind       sqlite3_bind_int of the same parameter
//   BM_JoinRead         every combination of t joined to codes on code,
//                       read by the nested-loop reader through the join
//                       filter (a value of each side read per row)
//   BM_SQLiteJoin       the same join stepped to its end by SQLite
//
// Both join sides report the number of rows, which must agree.
//
// The four phases of the workload, each run once as whole statements
// through the statement manager (seconds per phase, SQLite beside):
//
//   BM_PhaseLoad / BM_SQLitePhaseLoad        10^6 rows by one prepared
//                                            INSERT INTO t VALUES (?, ?, ?, ?)
//                                            in one transaction
//   BM_PhasePointSelect / ..SQLite..         10^6 SELECT amount FROM t
//                                            WHERE id = ? on random ids
//                                            (a live result on the engine)
//   BM_PhaseGroupBy / ..SQLite..             SELECT code, COUNT(*),
//                                            SUM(amount) FROM t WHERE
//                                            amount > 500 GROUP BY code
//   BM_PhaseJoin / ..SQLite..                SELECT t.id, c.label FROM t
//                                            INNER JOIN codes c ON c.code =
//                                            t.code WHERE t.amount > 990
//
// Durability of the load, the same on both sides: one transaction, done at
// its COMMIT. Inside it the engine's changed blocks stay in the table's
// cache and are written back to the in-memory file at the commit, with no
// operating-system flush; SQLite commits to its in-memory database.
//
// Their tables are made by SQL (indexes on name and code, codes of 1,000
// rows) in a database of their own, in memory on both sides; a canned
// result of the engine is a temporary table in a scratch directory.
// PELLMORE_SQL_BENCH_ROWS overrides the row count of t (a quicker look).
//
// The cost of one execution against the table's size, on tables pN of
// N = 10^4, 10^5 and 10^6 rows (id INTEGER primary key, name, code,
// amount), both sides in memory, one execution per iteration with the next
// of a fixed sequence of random ids (growth from 10^4 to 10^6 printed at
// the end):
//
//   BM_CannedPointSelect/N  SELECT amount FROM pN WHERE id = ?, prepared
//                           once, the query's default (canned) result
//   BM_LivePointSelect/N    the same asking for a live result
//   BM_SQLitePointSelect/N  the same prepared SELECT stepped by SQLite
//
// Joins, each the whole result read (both sides report its rows):
//
//   BM_UnindexedJoin / BM_SQLiteUnindexedJoin
//       SELECT a.id, b.id FROM ja a JOIN jb b ON b.k = a.k: ja 4x10^4
//       rows, jb 2x10^4 rows, k indexed on neither side
//   BM_IndexedJoin / BM_SQLiteIndexedJoin
//       SELECT s.id, p6.amount FROM js s JOIN p6 ON p6.id = s.ref: js 10^5
//       rows, p6's primary key serving the join
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "bench/bench_scratch.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/session_manager.h"

namespace {

using namespace diridi;
using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;
using testing::TTestValue;

Integer RowCount() {
  const char* Text = std::getenv("PELLMORE_SQL_BENCH_ROWS");
  return Text != nullptr ? std::max(1, std::atoi(Text)) : 1000000;
}

constexpr Integer kCodeCount = 1000;

// The statements of the workload, in the dialect both sides share.
const char* const kStatements[] = {
    "SELECT id, name, code, amount FROM t WHERE id = ?",
    "SELECT id, name FROM t WHERE code = 7",
    "SELECT id, amount FROM t WHERE name >= 'M' AND name < 'N' ORDER BY name",
    "SELECT code, COUNT(*), SUM(amount) FROM t GROUP BY code",
    "SELECT t.id, t.name, codes.label FROM t JOIN codes ON t.code = codes.code WHERE t.amount > 500",
    "INSERT INTO t (id, name, code, amount) VALUES (?, ?, ?, ?)",
    "UPDATE t SET amount = amount + 1 WHERE code = 7",
    "DELETE FROM t WHERE id = ?",
};
constexpr int kStatementCount = sizeof kStatements / sizeof kStatements[0];

using TRow = bench::TCodeAmountRow;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Data = bench::MakeCodeAmountRows(RowCount(), kCodeCount, 24);
  return Data;
}

std::string Label(Integer Code) { return "Label" + std::to_string(Code); }

// The engine's side: both tables made once in the in-memory database.
struct TEngineTables {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> T;
  std::unique_ptr<TTestTable> Codes;

  TEngineTables() {
    bench::RemoveScratchAtExit(Db);
    bench::UseLargeCaches();
    TTestIndex Primary{"ById", {"id"}};
    Primary.Primary = true;
    T = std::make_unique<TTestTable>(
        Db.Database(), "t",
        std::vector<TDIRIDIFieldDefinition>{TestField("id", DIRIDI_INTEGER), TestField("name", DIRIDI_STRING, 30),
                                            TestField("code", DIRIDI_INTEGER), TestField("amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{Primary, {"ByName", {"name"}}, {"ByCode", {"code"}}});
    for (const TRow& R : Rows()) {
      T->InsertRow({{"id", TTestValue(LargeInt{R.Id})},
                    {"name", TTestValue(AnsiString(R.Name))},
                    {"code", TTestValue(LargeInt{R.Code})},
                    {"amount", TTestValue(R.Amount)}});
    }
    TTestIndex CodeKey{"ByCode", {"code"}};
    CodeKey.Primary = true;
    Codes = std::make_unique<TTestTable>(
        Db.Database(), "codes",
        std::vector<TDIRIDIFieldDefinition>{TestField("code", DIRIDI_INTEGER), TestField("label", DIRIDI_STRING, 30)},
        std::vector<TTestIndex>{CodeKey});
    for (Integer Code = 0; Code < kCodeCount; ++Code) {
      Codes->InsertRow({{"code", TTestValue(LargeInt{Code})}, {"label", TTestValue(AnsiString(Label(Code)))}});
    }
  }
};

TEngineTables& EngineTables() {
  static TEngineTables* Instance = new TEngineTables;
  return *Instance;
}

using bench::Check;

sqlite3* SQLiteTables() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr), D);
    Check(sqlite3_exec(D,
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                       "CREATE TABLE codes (code INTEGER PRIMARY KEY, label VARCHAR(20)); BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    bench::InsertCodeAmountRows(D, Rows());
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(D, "INSERT INTO codes VALUES (?, ?)", -1, &Insert, nullptr), D);
    for (Integer Code = 0; Code < kCodeCount; ++Code) {
      const std::string Text = Label(Code);
      sqlite3_bind_int(Insert, 1, Code);
      sqlite3_bind_text(Insert, 2, Text.c_str(), static_cast<int>(Text.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(Insert), D);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(D, "COMMIT; CREATE INDEX t_name ON t (name); CREATE INDEX t_code ON t (code)", nullptr,
                       nullptr, nullptr),
          D);
    return D;
  }();
  return Db;
}

void BM_Parse(benchmark::State& State) {
  TTestDatabase& Db = EngineTables().Db;
  const AnsiString SQL = kStatements[State.range(0)];
  State.SetLabel(kStatements[State.range(0)]);
  TDIRIDIStatementManager Statement(&Db.Database());
  for (auto _ : State) {
    Statement.ParseStatement(SQL, 1, 1);
    benchmark::DoNotOptimize(Statement.DataQuery());
  }
}
BENCHMARK(BM_Parse)->ArgName("statement")->DenseRange(0, kStatementCount - 1)->Unit(benchmark::kMicrosecond);

void BM_SQLitePrepare(benchmark::State& State) {
  sqlite3* Db = SQLiteTables();
  const char* SQL = kStatements[State.range(0)];
  State.SetLabel(SQL);
  for (auto _ : State) {
    sqlite3_stmt* Prepared = nullptr;
    Check(sqlite3_prepare_v2(Db, SQL, -1, &Prepared, nullptr), Db);
    sqlite3_finalize(Prepared);
  }
}
BENCHMARK(BM_SQLitePrepare)->ArgName("statement")->DenseRange(0, kStatementCount - 1)->Unit(benchmark::kMicrosecond);

void BM_SetParameter(benchmark::State& State) {
  TDIRIDIStatementManager Statement(&EngineTables().Db.Database());
  Statement.ParseStatement(kStatements[0], 1, 1);
  Integer Id = 1;
  TDIRIDIParameterBlock Block;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Id);
  Byte* Slot = Block.Record.data() + Block.Definitions[0].Offset + 1;
  for (auto _ : State) {
    PutInt32LE(Slot, Id++);
    Statement.SetStatementParameters(Block);
  }
}
BENCHMARK(BM_SetParameter)->Unit(benchmark::kNanosecond);

void BM_SQLiteBind(benchmark::State& State) {
  sqlite3* Db = SQLiteTables();
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, kStatements[0], -1, &Prepared, nullptr), Db);
  int Id = 1;
  for (auto _ : State) Check(sqlite3_bind_int(Prepared, 1, Id++), Db);
  sqlite3_finalize(Prepared);
}
BENCHMARK(BM_SQLiteBind)->Unit(benchmark::kNanosecond);

int64_t gEngineJoinRows = -1;

// A column of a source table's current record, bound once.
struct TBoundColumn {
  TDIRIDIExprToken Token;
  TBoundColumn(TDIRIDIQueryManager& Query, const AnsiString& Alias, const AnsiString& Field) {
    Token.TokenType = etFIELD;
    Token.FieldName = Field;
    Token.SourceAlias = Alias;
    if (!TDIRIDIQueryManager::SourceFieldBindCallback(&Query, Token)) throw std::runtime_error("no such column");
  }
  const TDIRIDIExprToken& Read(TDIRIDIQueryManager& Query) {
    TDIRIDIQueryManager::SourceFieldValueCallback(&Query, nullptr, Token);
    return Token;
  }
};

void BM_JoinRead(benchmark::State& State) {
  TTestDatabase& Db = EngineTables().Db;
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.ParseStatement("SELECT t.id, codes.label FROM t JOIN codes ON t.code = codes.code", 1, 1);
  TDIRIDIQueryManager& Query = *Statement.DataQuery();
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    Table->Open(nullptr, false);
    Table->InitializeCurRecordBuffer();
  }
  TDIRIDIExprVerifier& Verifier = *Statement.ExpressionVerifier();
  Verifier.SetFieldCallback(&Query, &TDIRIDIQueryManager::SourceFieldBindCallback);
  TDIRIDIJoinExpression& Clause = *Query.FJoinExpressions.Items(0);
  Verifier.VerifyExpression(Clause.FJoinTokens, true, false);
  TDIRIDIExprToken* Tokens = Clause.FJoinTokens;
  Clause.FJoinTokens = nullptr;
  Query.FindSourceTable("t")->AddJoin(Clause.FJoinType, Tokens, Clause.FTargetTable);
  TDIRIDISourceTable& Master = *Query.MasterSourceTable();
  Master.FJoinOrder = 1;
  Master.BumpJoinOrders();
  TBoundColumn Id(Query, "t", "id");
  TBoundColumn Text(Query, "codes", "label");
  int64_t Rows = 0;
  for (auto _ : State) {
    Rows = 0;
    for (bool Found = Master.FirstRecordRead(jtNone); Found; Found = Master.NextRecordRead()) {
      benchmark::DoNotOptimize(GetInt32LE(Id.Read(Query).Value()));
      benchmark::DoNotOptimize(Text.Read(Query).Value()[0]);
      ++Rows;
    }
  }
  gEngineJoinRows = Rows;
  State.counters["rows"] = static_cast<double>(Rows);
}
BENCHMARK(BM_JoinRead)->Unit(benchmark::kMillisecond);

void BM_SQLiteJoin(benchmark::State& State) {
  sqlite3* Db = SQLiteTables();
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, "SELECT t.id, codes.label FROM t JOIN codes ON t.code = codes.code", -1, &Prepared,
                           nullptr),
        Db);
  int64_t Rows = 0;
  for (auto _ : State) {
    Rows = 0;
    int Result;
    while ((Result = sqlite3_step(Prepared)) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(Prepared, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(Prepared, 1));
      ++Rows;
    }
    Check(Result, Db);
    sqlite3_reset(Prepared);
  }
  sqlite3_finalize(Prepared);
  State.counters["rows"] = static_cast<double>(Rows);
  if (gEngineJoinRows >= 0 && gEngineJoinRows != Rows) State.SkipWithError("the engine and SQLite join different rows");
}
BENCHMARK(BM_SQLiteJoin)->Unit(benchmark::kMillisecond);

// ---- The four phases ----

// Prepares and runs statements on the phases' database.
struct TPhaseEngine {
  TTestDatabase Db{true};
  std::filesystem::path Scratch;
  bool Loaded = false;

  TPhaseEngine() {
    bench::RemoveScratchAtExit(Db);
    bench::UseLargeCaches();
    Scratch = std::filesystem::temp_directory_path() / ("sql_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Scratch);
    Db.Session().SetPrivateDirectory(Scratch.string() + "/");
    // The object lives to the end of the program: its directory goes then.
    static std::filesystem::path Leftover;
    Leftover = Scratch;
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(Leftover, Ignored);
    });
  }
  ~TPhaseEngine() {
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch, Ignored);
  }

  void Run(const AnsiString& SQL) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  }

  // The timed part: the prepared INSERT of every row in one transaction.
  void Load() {
    Run("CREATE TABLE t (id INTEGER, name VARCHAR(30), code INTEGER, amount FLOAT, PRIMARY KEY (id))");
    Run("CREATE INDEX t_name ON t (name)");
    Run("CREATE INDEX t_code ON t (code)");
    Run("CREATE TABLE codes (code INTEGER, label VARCHAR(20), PRIMARY KEY (code))");
    for (Integer Code = 0; Code < kCodeCount; ++Code) {
      Run("INSERT INTO codes VALUES (" + std::to_string(Code) + ", '" + Label(Code) + "')");
    }
    TDIRIDIStatementManager Insert(&Db.Database());
    Insert.PrepareStatement("INSERT INTO t VALUES (?, ?, ?, ?)", 1, 1);
    Run("START TRANSACTION");
    for (const TRow& R : Rows()) {
      TDIRIDIParameterBlock Block;
      AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &R.Id);
      AppendStringParameter(Block, R.Name);
      AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &R.Code);
      Byte Amount[8];
      PutDoubleLE(Amount, R.Amount);
      AppendParameter(Block, DIRIDI_FLOAT, 0, 0, 0, Amount);
      TDIRIDICursor* Result = nullptr;
      AnsiString Plan;
      Insert.ExecuteStatement(Result, Block, false, Plan, false, false, false);
    }
    Run("COMMIT");
    Loaded = true;
  }
};

TPhaseEngine& PhaseEngine() {
  static TPhaseEngine* Instance = new TPhaseEngine;
  return *Instance;
}

void EnsureLoaded() {
  if (!PhaseEngine().Loaded) PhaseEngine().Load();
}

// The random ids of the point SELECTs, the same on both sides.
const std::vector<Integer>& PointIds() {
  static const std::vector<Integer> Ids = [] {
    std::mt19937 Random(7);
    std::vector<Integer> Result(static_cast<size_t>(RowCount()));
    for (Integer& Id : Result) Id = static_cast<Integer>(Random() % static_cast<unsigned>(RowCount())) + 1;
    return Result;
  }();
  return Ids;
}

constexpr const char* kGroupBy = "SELECT code, COUNT(*), SUM(amount) FROM t WHERE amount > 500 GROUP BY code";
constexpr const char* kJoin =
    "SELECT t.id, c.label FROM t INNER JOIN codes c ON c.code = t.code WHERE t.amount > 990";

// Runs a SELECT and reads every row of its result into Record, sized to
// the result's rows; the rows read. A caller that repeats a statement keeps
// its record buffer, as SQLite's keeps its prepared statement.
int64_t EngineSelect(TDIRIDIStatementManager& Statement, const TDIRIDIParameterBlock& Block,
                     std::vector<Byte>& Record) {
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, Block, false, Plan, false, false, false);
  Record.resize(static_cast<std::size_t>(Result->RecordSize()));
  Result->SetToBegin();
  int64_t Read = 0;
  while (Result->GetNextRecord(Record.data()) == 0) ++Read;
  return Read;
}

// The same with a record buffer of its own.
int64_t EngineSelect(TDIRIDIStatementManager& Statement, const TDIRIDIParameterBlock& Block) {
  std::vector<Byte> Record;
  return EngineSelect(Statement, Block, Record);
}

int64_t gEngineGroups = -1;
int64_t gEngineJoined = -1;

void BM_PhaseLoad(benchmark::State& State) {
  for (auto _ : State) {
    if (PhaseEngine().Loaded) {
      State.SkipWithError("the phases' tables are loaded already");
      return;
    }
    PhaseEngine().Load();
  }
  State.counters["rows"] = static_cast<double>(RowCount());
}
BENCHMARK(BM_PhaseLoad)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SQLitePhaseLoad(benchmark::State& State) {
  for (auto _ : State) {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D,
                       "PRAGMA cache_size = -1048576;"
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                       "CREATE INDEX t_name ON t (name); CREATE INDEX t_code ON t (code); BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    bench::InsertCodeAmountRows(D, Rows());
    Check(sqlite3_exec(D, "COMMIT", nullptr, nullptr, nullptr), D);
    sqlite3_close(D);
  }
  State.counters["rows"] = static_cast<double>(RowCount());
}
BENCHMARK(BM_SQLitePhaseLoad)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PhasePointSelect(benchmark::State& State) {
  EnsureLoaded();
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.SetWantLiveResult(true);
  Statement.PrepareStatement("SELECT amount FROM t WHERE id = ?", 1, 1);
  Integer Id = 0;
  TDIRIDIParameterBlock Block;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Id);
  Byte* Slot = Block.Record.data() + Block.Definitions[0].Offset + 1;
  int64_t Found = 0;
  for (auto _ : State) {
    for (const Integer Each : PointIds()) {
      PutInt32LE(Slot, Each);
      Found += EngineSelect(Statement, Block);
    }
  }
  State.counters["found"] = static_cast<double>(Found);
}
BENCHMARK(BM_PhasePointSelect)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SQLitePhasePointSelect(benchmark::State& State) {
  sqlite3* Db = SQLiteTables();
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, "SELECT amount FROM t WHERE id = ?", -1, &Prepared, nullptr), Db);
  int64_t Found = 0;
  for (auto _ : State) {
    for (const Integer Each : PointIds()) {
      sqlite3_bind_int(Prepared, 1, Each);
      while (sqlite3_step(Prepared) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_double(Prepared, 0));
        ++Found;
      }
      sqlite3_reset(Prepared);
    }
  }
  sqlite3_finalize(Prepared);
  State.counters["found"] = static_cast<double>(Found);
}
BENCHMARK(BM_SQLitePhasePointSelect)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PhaseGroupBy(benchmark::State& State) {
  EnsureLoaded();
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.PrepareStatement(kGroupBy, 1, 1);
  for (auto _ : State) gEngineGroups = EngineSelect(Statement, TDIRIDIParameterBlock{});
  State.counters["rows"] = static_cast<double>(gEngineGroups);
}
BENCHMARK(BM_PhaseGroupBy)->Iterations(1)->Unit(benchmark::kSecond);

int64_t SQLiteRows(const char* SQL) {
  sqlite3* Db = SQLiteTables();
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, SQL, -1, &Prepared, nullptr), Db);
  int64_t Read = 0;
  int Result;
  while ((Result = sqlite3_step(Prepared)) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(Prepared, 0));
    ++Read;
  }
  Check(Result, Db);
  sqlite3_finalize(Prepared);
  return Read;
}

void BM_SQLitePhaseGroupBy(benchmark::State& State) {
  int64_t Read = 0;
  for (auto _ : State) Read = SQLiteRows(kGroupBy);
  State.counters["rows"] = static_cast<double>(Read);
  if (gEngineGroups >= 0 && gEngineGroups != Read) State.SkipWithError("the engine and SQLite group differently");
}
BENCHMARK(BM_SQLitePhaseGroupBy)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PhaseJoin(benchmark::State& State) {
  EnsureLoaded();
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.PrepareStatement(kJoin, 1, 1);
  for (auto _ : State) gEngineJoined = EngineSelect(Statement, TDIRIDIParameterBlock{});
  State.counters["rows"] = static_cast<double>(gEngineJoined);
}
BENCHMARK(BM_PhaseJoin)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SQLitePhaseJoin(benchmark::State& State) {
  int64_t Read = 0;
  for (auto _ : State) Read = SQLiteRows(kJoin);
  State.counters["rows"] = static_cast<double>(Read);
  if (gEngineJoined >= 0 && gEngineJoined != Read) State.SkipWithError("the engine and SQLite join different rows");
}
BENCHMARK(BM_SQLitePhaseJoin)->Iterations(1)->Unit(benchmark::kSecond);

// ---- The cost of one execution against the table's size ----

constexpr Integer kPointSizes[] = {10000, 100000, 1000000};

AnsiString PointTable(Integer Rows) { return "p" + std::to_string(static_cast<int>(std::log10(Rows))); }

// pN made by cursor on the phases' engine (its own tables beside t), and
// by SQL on SQLite's side, from the same rows.
void EnsurePointTables() {
  static bool Made = false;
  if (Made) return;
  Made = true;
  static const std::vector<TRow> Data = bench::MakeCodeAmountRows(1000000, kCodeCount, 31);
  TTestDatabase& Db = PhaseEngine().Db;
  static std::vector<std::unique_ptr<TTestTable>> Tables;
  for (const Integer Rows : kPointSizes) {
    TTestIndex Primary{"ById", {"id"}};
    Primary.Primary = true;
    auto Table = std::make_unique<TTestTable>(
        Db.Database(), PointTable(Rows),
        std::vector<TDIRIDIFieldDefinition>{TestField("id", DIRIDI_INTEGER), TestField("name", DIRIDI_STRING, 30),
                                            TestField("code", DIRIDI_INTEGER), TestField("amount", DIRIDI_FLOAT)},
        std::vector<TTestIndex>{Primary});
    for (Integer I = 0; I < Rows; ++I) {
      const TRow& R = Data[static_cast<std::size_t>(I)];
      Table->InsertRow({{"id", TTestValue(LargeInt{R.Id})},
                        {"name", TTestValue(AnsiString(R.Name))},
                        {"code", TTestValue(LargeInt{R.Code})},
                        {"amount", TTestValue(R.Amount)}});
    }
    Tables.push_back(std::move(Table));
    sqlite3* Lite = SQLiteTables();
    const std::string Name = PointTable(Rows);
    Check(sqlite3_exec(Lite,
                       ("CREATE TABLE " + Name + " (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount "
                        "FLOAT); BEGIN").c_str(),
                       nullptr, nullptr, nullptr),
          Lite);
    bench::InsertCodeAmountRows(Lite, Data, Name, static_cast<std::size_t>(Rows));
    Check(sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr), Lite);
  }
}

// The ids looked up in a table of Rows rows, the same on both sides.
const std::vector<Integer>& PointPicks(Integer Rows) {
  static std::vector<std::vector<Integer>> Picks(3);
  std::vector<Integer>& Ids = Picks[static_cast<std::size_t>(std::log10(Rows)) - 4];
  if (Ids.empty()) {
    std::mt19937 Random(11);
    Ids.resize(1 << 16);
    for (Integer& Id : Ids) Id = static_cast<Integer>(Random() % static_cast<unsigned>(Rows)) + 1;
  }
  return Ids;
}

void EnginePointSelect(benchmark::State& State, bool Live) {
  const auto Rows = static_cast<Integer>(State.range(0));
  EnsurePointTables();
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.SetWantLiveResult(Live);
  Statement.PrepareStatement("SELECT amount FROM " + PointTable(Rows) + " WHERE id = ?", 1, 1);
  Integer Id = 0;
  TDIRIDIParameterBlock Block;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Id);
  Byte* Slot = Block.Record.data() + Block.Definitions[0].Offset + 1;
  const std::vector<Integer>& Ids = PointPicks(Rows);
  int64_t Found = 0;
  std::size_t I = 0;
  std::vector<Byte> Record;
  for (auto _ : State) {
    PutInt32LE(Slot, Ids[I]);
    Found += EngineSelect(Statement, Block, Record);
    if (++I == Ids.size()) I = 0;
  }
  if (Statement.DataQuery()->FLiveResult != Live) State.SkipWithError("the result is not of the kind asked for");
  if (Found != static_cast<int64_t>(State.iterations())) State.SkipWithError("a row was not found");
}

void BM_CannedPointSelect(benchmark::State& State) { EnginePointSelect(State, false); }
void BM_LivePointSelect(benchmark::State& State) { EnginePointSelect(State, true); }
BENCHMARK(BM_CannedPointSelect)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LivePointSelect)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_SQLitePointSelect(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  EnsurePointTables();
  sqlite3* Db = SQLiteTables();
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, ("SELECT amount FROM " + PointTable(Rows) + " WHERE id = ?").c_str(), -1, &Prepared,
                           nullptr),
        Db);
  const std::vector<Integer>& Ids = PointPicks(Rows);
  int64_t Found = 0;
  std::size_t I = 0;
  for (auto _ : State) {
    sqlite3_bind_int(Prepared, 1, Ids[I]);
    while (sqlite3_step(Prepared) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_double(Prepared, 0));
      ++Found;
    }
    sqlite3_reset(Prepared);
    if (++I == Ids.size()) I = 0;
  }
  sqlite3_finalize(Prepared);
  if (Found != static_cast<int64_t>(State.iterations())) State.SkipWithError("a row was not found");
}
BENCHMARK(BM_SQLitePointSelect)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- Joins ----

constexpr Integer kJoinOuterRows = 40000;
constexpr Integer kJoinInnerRows = 20000;
constexpr Integer kIndexedJoinRows = 100000;

constexpr const char* kUnindexedJoin = "SELECT a.id, b.id FROM ja a INNER JOIN jb b ON b.k = a.k";
constexpr const char* kIndexedJoin = "SELECT s.id, p6.amount FROM js s INNER JOIN p6 ON p6.id = s.ref";

// ja (id, k), jb (id, k) and js (id, ref), each with its primary key on
// id and no other index: k of ja spread over twice jb's values, so that
// half of ja's rows find one in jb; ref a random id of p6.
void EnsureJoinTables() {
  static bool Made = false;
  if (Made) return;
  Made = true;
  EnsurePointTables();
  std::mt19937 Random(5);
  struct TJoinTable {
    const char* Name;
    const char* Other;
    std::vector<std::pair<Integer, Integer>> Rows;
  } Tables[3] = {{"ja", "k", {}}, {"jb", "k", {}}, {"js", "ref", {}}};
  for (Integer Id = 1; Id <= kJoinOuterRows; ++Id) {
    Tables[0].Rows.emplace_back(Id, static_cast<Integer>(Random() % (2 * kJoinInnerRows)));
  }
  for (Integer Id = 1; Id <= kJoinInnerRows; ++Id) Tables[1].Rows.emplace_back(Id, (Id * 7919) % kJoinInnerRows);
  for (Integer Id = 1; Id <= kIndexedJoinRows; ++Id) {
    Tables[2].Rows.emplace_back(Id, 1 + static_cast<Integer>(Random() % 1000000));
  }
  static std::vector<std::unique_ptr<TTestTable>> Kept;
  sqlite3* Lite = SQLiteTables();
  for (const TJoinTable& T : Tables) {
    TTestIndex Primary{"ById", {"id"}};
    Primary.Primary = true;
    auto Table = std::make_unique<TTestTable>(
        PhaseEngine().Db.Database(), T.Name,
        std::vector<TDIRIDIFieldDefinition>{TestField("id", DIRIDI_INTEGER), TestField(T.Other, DIRIDI_INTEGER)},
        std::vector<TTestIndex>{Primary});
    const std::string Name = T.Name;
    Check(sqlite3_exec(Lite,
                       ("CREATE TABLE " + Name + " (id INTEGER PRIMARY KEY, " + T.Other + " INTEGER); BEGIN").c_str(),
                       nullptr, nullptr, nullptr),
          Lite);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(Lite, ("INSERT INTO " + Name + " VALUES (?, ?)").c_str(), -1, &Insert, nullptr), Lite);
    for (const auto& [Id, Other] : T.Rows) {
      Table->InsertRow({{"id", TTestValue(LargeInt{Id})}, {T.Other, TTestValue(LargeInt{Other})}});
      sqlite3_bind_int(Insert, 1, Id);
      sqlite3_bind_int(Insert, 2, Other);
      Check(sqlite3_step(Insert), Lite);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(Lite, "COMMIT", nullptr, nullptr, nullptr), Lite);
    Kept.push_back(std::move(Table));
  }
}

int64_t gEngineUnindexed = -1;
int64_t gEngineIndexed = -1;

void EngineJoin(benchmark::State& State, const char* SQL, int64_t& Rows) {
  EnsureJoinTables();
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.PrepareStatement(SQL, 1, 1);
  for (auto _ : State) Rows = EngineSelect(Statement, TDIRIDIParameterBlock{});
  State.counters["rows"] = static_cast<double>(Rows);
}

void SQLiteJoin(benchmark::State& State, const char* SQL, int64_t EngineRows) {
  EnsureJoinTables();
  int64_t Read = 0;
  for (auto _ : State) Read = SQLiteRows(SQL);
  State.counters["rows"] = static_cast<double>(Read);
  if (EngineRows >= 0 && EngineRows != Read) State.SkipWithError("the engine and SQLite join different rows");
}

void BM_UnindexedJoin(benchmark::State& State) { EngineJoin(State, kUnindexedJoin, gEngineUnindexed); }
void BM_SQLiteUnindexedJoin(benchmark::State& State) { SQLiteJoin(State, kUnindexedJoin, gEngineUnindexed); }
void BM_IndexedJoin(benchmark::State& State) { EngineJoin(State, kIndexedJoin, gEngineIndexed); }
void BM_SQLiteIndexedJoin(benchmark::State& State) { SQLiteJoin(State, kIndexedJoin, gEngineIndexed); }
BENCHMARK(BM_UnindexedJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteUnindexedJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedJoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteIndexedJoin)->Unit(benchmark::kMillisecond);

// ---- Statements at 10^5 and 10^6 rows ----
//
// Each statement kind on its own table "s" + N of N rows (10^5 and 10^6,
// the benchmark's argument), laid out and filled as t is, with indexes on
// name and code, beside codes (1,000 rows, keyed by code): in the phases'
// database on the engine's side, in an in-memory database of its own per
// size on SQLite's. Every statement is prepared once; SELECTs read every
// row of their result.
//
//   BM_StatementInsert       N prepared INSERTs in one transaction (the
//                            timed part of the table's making); a
//                            repetition drops the table first, untimed
//   BM_StatementGroupBy      SELECT code, COUNT(*), SUM(amount) ... GROUP BY
//                            code (1,000 groups)
//   BM_StatementTop          the 100 first rows in the order of amount, a
//                            column with no index (TOP 100 / LIMIT 100)
//   BM_StatementJoin         s JOIN codes on the indexed code, amount > 990
//   BM_StatementUpdate       UPDATE ... SET amount = amount + 1 WHERE id
//                            BETWEEN (10% of the rows), each iteration
//   BM_StatementPrepare      the DELETE below prepared on its table opened
//                            afresh (the statement prepared before it was
//                            freed, untimed, and closed the table)
//   BM_StatementDelete       DELETE ... WHERE id BETWEEN (10% of the rows),
//                            once per repetition, each on the table made
//                            afresh (untimed); it runs last
//
// Each engine benchmark is paired with its BM_SQLite... twin; both sides
// report the rows they read or changed, which must agree.

constexpr Integer kStatementRowsSmall = 100000;
constexpr Integer kStatementRowsLarge = 1000000;

std::string StatementTable(Integer Rows) { return "s" + std::to_string(Rows); }

const std::vector<TRow>& StatementRows(Integer Rows) {
  static const std::vector<TRow> Small = bench::MakeCodeAmountRows(kStatementRowsSmall, kCodeCount, 31);
  static const std::vector<TRow> Large = bench::MakeCodeAmountRows(kStatementRowsLarge, kCodeCount, 31);
  return Rows == kStatementRowsSmall ? Small : Large;
}

// The statements of one size, in each side's dialect.
struct TStatementTexts {
  std::string Insert, GroupBy, Top, SQLiteTop, Join, Update, Delete;

  explicit TStatementTexts(Integer Rows) {
    const std::string T = StatementTable(Rows);
    const std::string Low = std::to_string(Rows / 2), High = std::to_string(Rows / 2 + Rows / 10 - 1);
    Insert = "INSERT INTO " + T + " VALUES (?, ?, ?, ?)";
    GroupBy = "SELECT code, COUNT(*), SUM(amount) FROM " + T + " GROUP BY code";
    Top = "SELECT id, amount FROM " + T + " ORDER BY amount TOP 100";
    SQLiteTop = "SELECT id, amount FROM " + T + " ORDER BY amount LIMIT 100";
    Join = "SELECT " + T + ".id, c.label FROM " + T + " INNER JOIN codes c ON c.code = " + T + ".code WHERE " + T +
           ".amount > 990";
    Update = "UPDATE " + T + " SET amount = amount + 1 WHERE id BETWEEN " + Low + " AND " + High;
    Delete = "DELETE FROM " + T + " WHERE id BETWEEN " + Low + " AND " + High;
  }
};

// Rows read or changed by each engine benchmark, by its name and size, for
// the SQLite twin's check.
std::map<std::string, int64_t>& EngineCounts() {
  static std::map<std::string, int64_t> Counts;
  return Counts;
}

void CheckAgainstEngine(benchmark::State& State, const std::string& Kind, int64_t Count) {
  State.counters["rows"] = static_cast<double>(Count);
  const auto Found = EngineCounts().find(Kind + std::to_string(State.range(0)));
  if (Found != EngineCounts().end() && Found->second != Count) {
    State.SkipWithError("the engine and SQLite disagree on the rows");
  }
}

// The engine's tables of each size, in the phases' database.
bool& EngineStatementTableMade(Integer Rows) {
  static std::map<Integer, bool> Made;
  return Made[Rows];
}

// The prepared INSERT of every row of that size in one transaction.
void EngineInsertRows(Integer Rows, benchmark::State* Timed) {
  TPhaseEngine& Engine = PhaseEngine();
  const std::string T = StatementTable(Rows);
  if (Timed != nullptr) Timed->PauseTiming();
  Engine.Run("CREATE TABLE " + T + " (id INTEGER, name VARCHAR(30), code INTEGER, amount FLOAT, PRIMARY KEY (id))");
  Engine.Run("CREATE INDEX " + T + "_name ON " + T + " (name)");
  Engine.Run("CREATE INDEX " + T + "_code ON " + T + " (code)");
  if (!Engine.Db.Database().TableExists("codes", false, false)) {
    Engine.Run("CREATE TABLE codes (code INTEGER, label VARCHAR(20), PRIMARY KEY (code))");
    for (Integer Code = 0; Code < kCodeCount; ++Code) {
      Engine.Run("INSERT INTO codes VALUES (" + std::to_string(Code) + ", '" + Label(Code) + "')");
    }
  }
  TDIRIDIStatementManager Insert(&Engine.Db.Database());
  Insert.PrepareStatement(TStatementTexts(Rows).Insert, 1, 1);
  // One block whose slots take each row's values.
  TDIRIDIParameterBlock Block;
  const Integer Zero = 0;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Zero);
  AppendStringParameter(Block, AnsiString(30, 'x'));
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Zero);
  Byte Amount[8] = {};
  AppendParameter(Block, DIRIDI_FLOAT, 0, 0, 0, Amount);
  Byte* IdSlot = Block.Record.data() + Block.Definitions[0].Offset + 1;
  Byte* NameSlot = Block.Record.data() + Block.Definitions[1].Offset + 1;
  Byte* CodeSlot = Block.Record.data() + Block.Definitions[2].Offset + 1;
  Byte* AmountSlot = Block.Record.data() + Block.Definitions[3].Offset + 1;
  const std::vector<TRow>& Data = StatementRows(Rows);
  if (Timed != nullptr) Timed->ResumeTiming();
  Engine.Run("START TRANSACTION");
  for (const TRow& R : Data) {
    PutInt32LE(IdSlot, R.Id);
    std::memcpy(NameSlot, R.Name.c_str(), R.Name.size() + 1);
    PutInt32LE(CodeSlot, R.Code);
    PutDoubleLE(AmountSlot, R.Amount);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Insert.ExecuteStatement(Result, Block, false, Plan, false, false, false);
  }
  Engine.Run("COMMIT");
  EngineStatementTableMade(Rows) = true;
}

void EnsureEngineStatementTable(Integer Rows) {
  if (!EngineStatementTableMade(Rows)) EngineInsertRows(Rows, nullptr);
}

// SQLite's database of each size, made on first use.
std::map<Integer, sqlite3*>& SQLiteStatementDatabases() {
  static std::map<Integer, sqlite3*> Databases;
  return Databases;
}

void SQLiteInsertRows(Integer Rows, benchmark::State* Timed) {
  if (Timed != nullptr) Timed->PauseTiming();
  sqlite3* D = nullptr;
  Check(sqlite3_open(":memory:", &D), D);
  const std::string T = StatementTable(Rows);
  const std::string Schema = "PRAGMA cache_size = -1048576; CREATE TABLE " + T +
                             " (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                             "CREATE INDEX " + T + "_name ON " + T + " (name); CREATE INDEX " + T + "_code ON " + T +
                             " (code); CREATE TABLE codes (code INTEGER PRIMARY KEY, label VARCHAR(20))";
  Check(sqlite3_exec(D, Schema.c_str(), nullptr, nullptr, nullptr), D);
  for (Integer Code = 0; Code < kCodeCount; ++Code) {
    const std::string Row = "INSERT INTO codes VALUES (" + std::to_string(Code) + ", '" + Label(Code) + "')";
    Check(sqlite3_exec(D, Row.c_str(), nullptr, nullptr, nullptr), D);
  }
  sqlite3_stmt* Insert = nullptr;
  Check(sqlite3_prepare_v2(D, TStatementTexts(Rows).Insert.c_str(), -1, &Insert, nullptr), D);
  const std::vector<TRow>& Data = StatementRows(Rows);
  if (Timed != nullptr) Timed->ResumeTiming();
  Check(sqlite3_exec(D, "BEGIN", nullptr, nullptr, nullptr), D);
  for (const TRow& R : Data) {
    sqlite3_bind_int(Insert, 1, R.Id);
    sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(Insert, 3, R.Code);
    sqlite3_bind_double(Insert, 4, R.Amount);
    Check(sqlite3_step(Insert), D);
    sqlite3_reset(Insert);
  }
  Check(sqlite3_exec(D, "COMMIT", nullptr, nullptr, nullptr), D);
  sqlite3_finalize(Insert);
  SQLiteStatementDatabases()[Rows] = D;
}

sqlite3* SQLiteStatementDatabase(Integer Rows) {
  if (SQLiteStatementDatabases().count(Rows) == 0) SQLiteInsertRows(Rows, nullptr);
  return SQLiteStatementDatabases()[Rows];
}

// A prepared statement of the engine run once: the rows of its result,
// or the rows it changed.
int64_t EngineStatementRun(TDIRIDIStatementManager& Statement) {
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  if (Result == nullptr) return Statement.RowsAffected();
  std::vector<Byte> Record(Result->RecordSize());
  Result->SetToBegin();
  int64_t Read = 0;
  while (Result->GetNextRecord(Record.data()) == 0) ++Read;
  return Read;
}

// The same on SQLite: rows stepped, or sqlite3_changes for a change.
int64_t SQLiteStatementRun(sqlite3* Db, sqlite3_stmt* Prepared) {
  int64_t Read = 0;
  int Result;
  while ((Result = sqlite3_step(Prepared)) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(Prepared, 0));
    ++Read;
  }
  Check(Result, Db);
  sqlite3_reset(Prepared);
  return sqlite3_column_count(Prepared) == 0 ? sqlite3_changes(Db) : Read;
}

using TStatementText = std::string TStatementTexts::*;

void EngineStatement(benchmark::State& State, const std::string& Kind, TStatementText Text) {
  const auto Rows = static_cast<Integer>(State.range(0));
  EnsureEngineStatementTable(Rows);
  TDIRIDIStatementManager Statement(&PhaseEngine().Db.Database());
  Statement.PrepareStatement(TStatementTexts(Rows).*Text, 1, 1);
  int64_t Count = 0;
  for (auto _ : State) Count = EngineStatementRun(Statement);
  State.counters["rows"] = static_cast<double>(Count);
  EngineCounts()[Kind + std::to_string(Rows)] = Count;
}

void SQLiteStatement(benchmark::State& State, const std::string& Kind, TStatementText Text) {
  const auto Rows = static_cast<Integer>(State.range(0));
  sqlite3* Db = SQLiteStatementDatabase(Rows);
  sqlite3_stmt* Prepared = nullptr;
  Check(sqlite3_prepare_v2(Db, (TStatementTexts(Rows).*Text).c_str(), -1, &Prepared, nullptr), Db);
  int64_t Count = 0;
  for (auto _ : State) Count = SQLiteStatementRun(Db, Prepared);
  sqlite3_finalize(Prepared);
  CheckAgainstEngine(State, Kind, Count);
}

// A repetition finds the table made by the one before: it is dropped,
// untimed, so that every repetition inserts into a fresh table.
void DropEngineStatementTable(Integer Rows) {
  PhaseEngine().Run("DROP TABLE " + StatementTable(Rows));
  EngineStatementTableMade(Rows) = false;
}

void DropSQLiteStatementDatabase(Integer Rows) {
  sqlite3_close(SQLiteStatementDatabases()[Rows]);
  SQLiteStatementDatabases().erase(Rows);
}

void BM_StatementInsert(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  for (auto _ : State) {
    if (EngineStatementTableMade(Rows)) {
      State.PauseTiming();
      DropEngineStatementTable(Rows);
      State.ResumeTiming();
    }
    EngineInsertRows(Rows, &State);
  }
  State.counters["rows"] = static_cast<double>(Rows);
}

void BM_SQLiteStatementInsert(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  for (auto _ : State) {
    if (SQLiteStatementDatabases().count(Rows) != 0) {
      State.PauseTiming();
      DropSQLiteStatementDatabase(Rows);
      State.ResumeTiming();
    }
    SQLiteInsertRows(Rows, &State);
  }
  State.counters["rows"] = static_cast<double>(Rows);
}

void BM_StatementGroupBy(benchmark::State& State) { EngineStatement(State, "group", &TStatementTexts::GroupBy); }
void BM_SQLiteStatementGroupBy(benchmark::State& State) {
  SQLiteStatement(State, "group", &TStatementTexts::GroupBy);
}
void BM_StatementTop(benchmark::State& State) { EngineStatement(State, "top", &TStatementTexts::Top); }
void BM_SQLiteStatementTop(benchmark::State& State) { SQLiteStatement(State, "top", &TStatementTexts::SQLiteTop); }
void BM_StatementJoin(benchmark::State& State) { EngineStatement(State, "join", &TStatementTexts::Join); }
void BM_SQLiteStatementJoin(benchmark::State& State) { SQLiteStatement(State, "join", &TStatementTexts::Join); }
void BM_StatementUpdate(benchmark::State& State) { EngineStatement(State, "update", &TStatementTexts::Update); }
void BM_SQLiteStatementUpdate(benchmark::State& State) {
  SQLiteStatement(State, "update", &TStatementTexts::Update);
}
void BM_StatementPrepare(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  EnsureEngineStatementTable(Rows);
  const std::string Text = TStatementTexts(Rows).Delete;
  for (auto _ : State) {
    auto Statement = std::make_unique<TDIRIDIStatementManager>(&PhaseEngine().Db.Database());
    Statement->PrepareStatement(Text, 1, 1);
    State.PauseTiming();
    Statement.reset();
    State.ResumeTiming();
  }
}
void BM_SQLiteStatementPrepare(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  sqlite3* Db = SQLiteStatementDatabase(Rows);
  const std::string Text = TStatementTexts(Rows).Delete;
  for (auto _ : State) {
    sqlite3_stmt* Prepared = nullptr;
    Check(sqlite3_prepare_v2(Db, Text.c_str(), -1, &Prepared, nullptr), Db);
    State.PauseTiming();
    sqlite3_finalize(Prepared);
    State.ResumeTiming();
  }
}

// The sizes whose table a DELETE has emptied of its range already, on
// each side. A later repetition deletes from a table made afresh, as the
// first one did, instead of from the rows left behind.
std::set<Integer>& DeletedFrom(bool SQLite) {
  static std::set<Integer> Engine, Yardstick;
  return SQLite ? Yardstick : Engine;
}

void BM_StatementDelete(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  if (!DeletedFrom(false).insert(Rows).second) {
    DropEngineStatementTable(Rows);
    EngineInsertRows(Rows, nullptr);
  }
  EngineStatement(State, "delete", &TStatementTexts::Delete);
}
void BM_SQLiteStatementDelete(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  if (!DeletedFrom(true).insert(Rows).second) {
    DropSQLiteStatementDatabase(Rows);
    SQLiteInsertRows(Rows, nullptr);
  }
  SQLiteStatement(State, "delete", &TStatementTexts::Delete);
}

void StatementSizes(benchmark::internal::Benchmark* Bench) {
  Bench->ArgName("rows")->Arg(kStatementRowsSmall)->Arg(kStatementRowsLarge)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StatementInsert)->Apply(StatementSizes)->Iterations(1);
BENCHMARK(BM_SQLiteStatementInsert)->Apply(StatementSizes)->Iterations(1);
BENCHMARK(BM_StatementGroupBy)->Apply(StatementSizes);
BENCHMARK(BM_SQLiteStatementGroupBy)->Apply(StatementSizes);
BENCHMARK(BM_StatementTop)->Apply(StatementSizes);
BENCHMARK(BM_SQLiteStatementTop)->Apply(StatementSizes);
BENCHMARK(BM_StatementJoin)->Apply(StatementSizes);
BENCHMARK(BM_SQLiteStatementJoin)->Apply(StatementSizes);
BENCHMARK(BM_StatementUpdate)->Apply(StatementSizes);
BENCHMARK(BM_SQLiteStatementUpdate)->Apply(StatementSizes);
BENCHMARK(BM_StatementPrepare)->Apply(StatementSizes);
BENCHMARK(BM_SQLiteStatementPrepare)->Apply(StatementSizes);
BENCHMARK(BM_StatementDelete)->Apply(StatementSizes)->Iterations(1);
BENCHMARK(BM_SQLiteStatementDelete)->Apply(StatementSizes)->Iterations(1);

}  // namespace

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_Parse", "BM_SQLitePrepare"}, {"BM_SetParameter", "BM_SQLiteBind"},
                                  {"BM_JoinRead", "BM_SQLiteJoin"}, {"BM_PhaseLoad", "BM_SQLitePhaseLoad"},
                                  {"BM_PhasePointSelect", "BM_SQLitePhasePointSelect"},
                                  {"BM_PhaseGroupBy", "BM_SQLitePhaseGroupBy"}, {"BM_PhaseJoin", "BM_SQLitePhaseJoin"},
                                  {"BM_CannedPointSelect", "BM_SQLitePointSelect", true},
                                  {"BM_LivePointSelect", "BM_SQLitePointSelect", true},
                                  {"BM_UnindexedJoin", "BM_SQLiteUnindexedJoin"},
                                  {"BM_IndexedJoin", "BM_SQLiteIndexedJoin"},
                                  {"BM_StatementInsert", "BM_SQLiteStatementInsert"},
                                  {"BM_StatementGroupBy", "BM_SQLiteStatementGroupBy"},
                                  {"BM_StatementTop", "BM_SQLiteStatementTop"},
                                  {"BM_StatementJoin", "BM_SQLiteStatementJoin"},
                                  {"BM_StatementUpdate", "BM_SQLiteStatementUpdate"},
                                  {"BM_StatementPrepare", "BM_SQLiteStatementPrepare"},
                                  {"BM_StatementDelete", "BM_SQLiteStatementDelete"})
