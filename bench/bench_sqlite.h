// What the benchmarks share on SQLite's side: a step that throws on an
// error, and the loading of the filter, SQL and components benchmarks'
// rows. Header only.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_rows.h"

namespace diridi::bench {

// Throws SQLite's message unless Result is a success code.
inline void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

// Every row (the first Count) into Table (id, name, code, amount) by one
// prepared INSERT; the caller holds the transaction.
inline void InsertCodeAmountRows(sqlite3* Db, const std::vector<TCodeAmountRow>& Rows, const std::string& Table = "t",
                                 size_t Count = static_cast<size_t>(-1)) {
  sqlite3_stmt* Insert = nullptr;
  Check(sqlite3_prepare_v2(Db, ("INSERT INTO " + Table + " VALUES (?, ?, ?, ?)").c_str(), -1, &Insert, nullptr), Db);
  for (size_t I = 0; I < Rows.size() && I < Count; ++I) {
    const TCodeAmountRow& R = Rows[I];
    sqlite3_bind_int(Insert, 1, R.Id);
    sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(Insert, 3, R.Code);
    sqlite3_bind_double(Insert, 4, R.Amount);
    Check(sqlite3_step(Insert), Db);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
}

// The first Count rows (every row by default) through Sql, an INSERT taking
// ID, Name and Qty in that order, prepared once; the caller holds the
// transaction.
inline void InsertBenchRows(sqlite3* Db, const char* Sql, const std::vector<TBenchRow>& Rows,
                            size_t Count = static_cast<size_t>(-1)) {
  sqlite3_stmt* Insert = nullptr;
  Check(sqlite3_prepare_v2(Db, Sql, -1, &Insert, nullptr), Db);
  for (size_t I = 0; I < Rows.size() && I < Count; ++I) {
    const TBenchRow& Row = Rows[I];
    sqlite3_bind_int(Insert, 1, Row.ID);
    sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(Insert, 3, Row.Qty);
    Check(sqlite3_step(Insert), Db);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
}

}  // namespace diridi::bench
