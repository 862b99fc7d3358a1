// Filter evaluation: the filter
//   (Status = 'A') and (Amount > 100) and (Name like 'Sm%')
// parsed, verified and prepared as a table filter is, then evaluated
// against 10^6 in-memory records of varied values through a field callback
// (and once unprepared, with LIKE matched as written), beside SQLite
// counting the rows of an in-memory table of the same rows with the same
// WHERE clause. Both sides report rows per second; the counts must agree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_sqlite.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/tests/filter_table_support.h"
#include "engine/foundation/values/data_types.h"

namespace {

using namespace diridi;

constexpr int kRecordCount = 1000000;

struct TRecord {
  char Status[2];
  Integer Amount;
  std::string Name;
};

const std::vector<TRecord>& Records() {
  static const std::vector<TRecord> Data = [] {
    static const char* const Names[] = {"Smith",  "Smythe", "Jones",  "Small", "Brown", "Smart",
                                        "Taylor", "Wilson", "Sm",     "Evans", "smith", "Thomas"};
    std::mt19937 Random(20240307);
    std::vector<TRecord> Result(kRecordCount);
    for (TRecord& R : Result) {
      R.Status[0] = static_cast<char>('A' + Random() % 4);
      R.Status[1] = 0;
      R.Amount = static_cast<Integer>(Random() % 1000);
      R.Name = std::string(Names[Random() % 12]) + std::to_string(Random() % 100);
    }
    return Result;
  }();
  return Data;
}

// The cursor's part: copies a column of the current record into the token.
void RecordField(void*, void* RecordArgument, TDIRIDIExprToken& Token) {
  const TRecord& R = *static_cast<const TRecord*>(RecordArgument);
  switch (Token.FieldNumber) {
    case 1:
      Token.SetDataSize(2);
      std::memcpy(Token.Value(), R.Status, 2);
      return;
    case 2:
      PutIntegerValue(Token.Value(), R.Amount);
      return;
    default:
      Token.SetDataSize(static_cast<Integer>(R.Name.size()) + 1);
      std::memcpy(Token.Value(), R.Name.c_str(), R.Name.size() + 1);
      return;
  }
}

constexpr const char* kFilter = "(Status = 'A') and (Amount > 100) and (Name like 'Sm%')";

// The filter parsed and verified as a cursor does it.
TDIRIDIExprTreePtr FilterTree() {
  diridi::testing::TColumnTable Table(
      {{"Status", DIRIDI_STRING, 2}, {"Amount", DIRIDI_INTEGER, 4}, {"Name", DIRIDI_STRING, 31}});
  return Table.VerifiedFilter(kFilter);
}

int64_t CountMatches(TDIRIDIExprToken* Tree) {
  int64_t Count = 0;
  for (const TRecord& R : Records()) {
    EvaluateExpression(Tree, const_cast<TRecord*>(&R), nullptr, RecordField, 0);
    Count += GetWordValue(Tree->Value()) != 0 ? 1 : 0;
  }
  return Count;
}

int64_t gEngineCount = -1;

// Arg 1: prepared as a table filter prepares it; 0: evaluated as verified.
void BM_EngineFilter(benchmark::State& State) {
  Records();
  TDIRIDIExprTreePtr Verified = FilterTree();
  State.SetLabel(kFilter);
  TDIRIDIExprTreePtr Prepared(
      PrepareFilterExpression(Verified.get(), nullptr, RecordField, 0, false, false));
  TDIRIDIExprToken* Tree = State.range(0) != 0 ? Prepared.get() : Verified.get();
  int64_t Count = 0;
  for (auto _ : State) Count = CountMatches(Tree);
  gEngineCount = Count;
  State.counters["matches"] = static_cast<double>(Count);
  State.counters["evaluations_per_sec"] =
      benchmark::Counter(static_cast<double>(kRecordCount), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineFilter)->ArgName("prepared")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

using bench::Check;

sqlite3* SQLiteTable() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D,
                       "PRAGMA case_sensitive_like = ON;"
                       "CREATE TABLE t (Status TEXT, Amount INTEGER, Name TEXT);"
                       "BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(D, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr), D);
    for (const TRecord& R : Records()) {
      sqlite3_bind_text(Insert, 1, R.Status, 1, SQLITE_STATIC);
      sqlite3_bind_int(Insert, 2, R.Amount);
      sqlite3_bind_text(Insert, 3, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
      Check(sqlite3_step(Insert), D);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(D, "COMMIT", nullptr, nullptr, nullptr), D);
    return D;
  }();
  return Db;
}

void BM_SQLiteCount(benchmark::State& State) {
  sqlite3* Db = SQLiteTable();
  sqlite3_stmt* Query = nullptr;
  Check(sqlite3_prepare_v2(Db,
                           "SELECT COUNT(*) FROM t WHERE (Status = 'A') AND (Amount > 100) "
                           "AND (Name LIKE 'Sm%')",
                           -1, &Query, nullptr),
        Db);
  int64_t Count = 0;
  for (auto _ : State) {
    Check(sqlite3_step(Query), Db);
    Count = sqlite3_column_int64(Query, 0);
    sqlite3_reset(Query);
  }
  sqlite3_finalize(Query);
  State.counters["matches"] = static_cast<double>(Count);
  State.counters["rows_per_sec"] =
      benchmark::Counter(static_cast<double>(kRecordCount), benchmark::Counter::kIsIterationInvariantRate);
  if (gEngineCount >= 0 && gEngineCount != Count) {
    State.SkipWithError("the engine and SQLite count different rows");
  }
}
BENCHMARK(BM_SQLiteCount)->Unit(benchmark::kMillisecond);

}  // namespace
