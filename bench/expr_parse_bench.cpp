// Parsing a filter expression: parses per second of the engine's parser
// (alone, and with the verifier resolving the three columns), beside
// SQLite 3 preparing a query with the same condition, the work SQLite does
// to turn the same text into something it can run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/tests/filter_table_support.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

constexpr const char* kFilter = "(Status = 'A') and (Amount > 100) and (Name like 'Sm%')";
constexpr const char* kQuery =
    "SELECT 1 FROM t WHERE (Status = 'A') AND (Amount > 100) AND (Name LIKE 'Sm%')";

void SetUpFilterParser(TDIRIDIExprParser& Parser) {
  Parser.SetErrorCode(DIRIDI_INVALIDFILTER);
  Parser.SetErrorContext("filter expression");
  Parser.SetErrorTableName("t");
}

void BM_ParseFilter(benchmark::State& State) {
  TDIRIDIExprParser Parser;
  SetUpFilterParser(Parser);
  for (auto _ : State) {
    TDIRIDIExprTreePtr Tree(Parser.ParseWholeExpression(kFilter, {pmAllowExtPredicates}));
    benchmark::DoNotOptimize(Tree.get());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ParseFilter);

void BM_ParseAndVerifyFilter(benchmark::State& State) {
  TDIRIDIExprParser Parser;
  SetUpFilterParser(Parser);
  testing::TColumnTable Table(
      {{"Status", DIRIDI_STRING, 2}, {"Amount", DIRIDI_INTEGER, 4}, {"Name", DIRIDI_STRING, 31}});
  TDIRIDIExprVerifier Verifier;
  Table.SetUpVerifier(Verifier);
  for (auto _ : State) {
    TDIRIDIExprTreePtr Tree(Parser.ParseWholeExpression(kFilter, {pmAllowExtPredicates}));
    Verifier.VerifyExpression(Tree.get(), true, true);
    benchmark::DoNotOptimize(Tree.get());
  }
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_ParseAndVerifyFilter);

// Yardstick: SQLite compiles the same condition into a prepared statement.
void BM_SQLitePrepare(benchmark::State& State) {
  sqlite3* Db = nullptr;
  if (sqlite3_open(":memory:", &Db) != SQLITE_OK ||
      sqlite3_exec(Db, "CREATE TABLE t (Status TEXT, Amount INTEGER, Name TEXT)", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    State.SkipWithError("SQLite could not create the table");
    sqlite3_close(Db);
    return;
  }
  for (auto _ : State) {
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(Db, kQuery, -1, &Statement, nullptr) != SQLITE_OK) std::abort();
    sqlite3_finalize(Statement);
  }
  State.SetItemsProcessed(State.iterations());
  sqlite3_close(Db);
}
BENCHMARK(BM_SQLitePrepare);

}  // namespace
}  // namespace diridi
