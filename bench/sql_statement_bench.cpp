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
// PELLMORE_SQL_BENCH_ROWS overrides the row count of t (a quicker look).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_ratios.h"
#include "bench/bench_rows.h"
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

struct TRow {
  Integer Id;
  std::string Name;
  Integer Code;
  double Amount;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Data = [] {
    std::mt19937 Random(24);
    std::vector<TRow> Result(static_cast<size_t>(RowCount()));
    Integer Id = 0;
    for (TRow& R : Result) {
      R.Id = ++Id;
      R.Name = "Name" + std::to_string(Random() % 100000);
      R.Code = static_cast<Integer>(Random() % kCodeCount);
      R.Amount = (Random() % 100000) / 100.0;
    }
    return Result;
  }();
  return Data;
}

std::string Label(Integer Code) { return "Label" + std::to_string(Code); }

// The engine's side: both tables made once in the in-memory database.
struct TEngineTables {
  TTestDatabase Db{true};
  std::unique_ptr<TTestTable> T;
  std::unique_ptr<TTestTable> Codes;

  TEngineTables() {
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

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

sqlite3* SQLiteTables() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D, "PRAGMA cache_size = -1048576", nullptr, nullptr, nullptr), D);
    Check(sqlite3_exec(D,
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), code INTEGER, amount FLOAT);"
                       "CREATE TABLE codes (code INTEGER PRIMARY KEY, label VARCHAR(30)); BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(D, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Insert, nullptr), D);
    for (const TRow& R : Rows()) {
      sqlite3_bind_int(Insert, 1, R.Id);
      sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, R.Code);
      sqlite3_bind_double(Insert, 4, R.Amount);
      Check(sqlite3_step(Insert), D);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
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

}  // namespace

DIRIDI_BENCHMARK_MAIN_WITH_RATIOS({"BM_Parse", "BM_SQLitePrepare"}, {"BM_SetParameter", "BM_SQLiteBind"},
                                  {"BM_JoinRead", "BM_SQLiteJoin"})
