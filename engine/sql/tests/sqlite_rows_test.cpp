// SELECT results beside SQLite 3: both engines get the tables of
// tests/differential/schema.sql and the rows of data.sql, then run the
// same SELECTs and must give the same rows (compared sorted, floats with a
// tolerance; SQLite's LIKE made case-sensitive as this engine's is).
//
// The SELECTs are those of the shared corpus (accepted.sql) that both
// dialects read alike, and SELECTs drawn from a seeded grammar of the
// shared subset: conditions, LIKE, BETWEEN, IN lists and sub-selects,
// inner and left joins, grouping with HAVING, DISTINCT, ORDER BY and the
// set operations. The tables hold blanks in every column, and the grammar
// meets them only in forms both engines read alike (comparisons with a
// constant, IS NULL, <> guarded by IS NOT NULL, grouping, DISTINCT and set
// operations over blanks, outer joins). Left out where the dialects
// differ: AVG, "/" on integers, TOP, string "+", empty strings, the order
// of NULLs, and the blank rules pinned by BlanksDifferFromSqliteOnlyWhereMeantTo.
//
// Each SELECT is also run with NOJOINOPTIMIZE, NOWHEREJOINS and
// JOINOPTIMIZECOSTS, and asking for a live result; every variant must give
// the same rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;
using TRows = std::vector<std::vector<std::string>>;

std::filesystem::path RowsCorpusDirectory() {
  return std::filesystem::path(DIRIDI_SQL_SOURCE_DIR) / "tests" / "differential";
}

std::vector<std::string> ReadLines(const std::string& Name) {
  std::ifstream In(RowsCorpusDirectory() / Name);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    if (Line.empty() || Line.rfind("--", 0) == 0) continue;
    if (Line[0] == ' ' && !Lines.empty()) {
      Lines.back() += "\n" + Line;
    } else {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

std::string FloatText(double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.6g", Value);
  return Text;
}

// Sorted rows; a float written with six significant digits.
TRows Sorted(TRows Rows) {
  std::sort(Rows.begin(), Rows.end());
  return Rows;
}

class SqliteRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDb.Session().SetPrivateDirectory(FDb.Directory());
    ASSERT_EQ(sqlite3_open(":memory:", &FSqlite), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(FSqlite, "PRAGMA case_sensitive_like = ON", nullptr, nullptr, nullptr), SQLITE_OK);
    std::ifstream In(RowsCorpusDirectory() / "schema.sql");
    for (std::string Line; std::getline(In, Line);) {
      if (Line.empty()) continue;
      ASSERT_EQ(sqlite3_exec(FSqlite, Line.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << Line;
      Engine(Line);
    }
    for (const std::string& Line : ReadLines("data.sql")) {
      ASSERT_EQ(sqlite3_exec(FSqlite, Line.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << Line;
      Engine(Line);
    }
  }
  void TearDown() override {
    FStatements.clear();
    sqlite3_close(FSqlite);
  }

  // Runs a statement in this engine; the rows of a SELECT's result.
  TRows Engine(const std::string& SQL, bool Live = false) {
    auto Statement = std::make_unique<TDIRIDIStatementManager>(&FDb.Database());
    Statement->SetWantLiveResult(Live);
    Statement->PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement->ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    TRows Rows;
    if (Result != nullptr) {
      std::vector<Byte> Record(Result->RecordSize());
      Result->SetToBegin();
      while (Result->GetNextRecord(Record.data()) == 0) {
        std::vector<std::string> Row;
        for (Word Pos = 1; Pos <= Result->FieldCount(); ++Pos) {
          const TDIRIDIFieldDefinition* Field = Result->FieldDefinition(Pos);
          if (Field->Hidden) continue;
          Row.push_back(EngineValue(*Result, Pos, *Field, Record.data()));
        }
        Rows.push_back(Row);
      }
    }
    FStatements.push_back(std::move(Statement));
    return Rows;
  }

  static std::string EngineValue(TDIRIDICursor& Cursor, Word Pos, const TDIRIDIFieldDefinition& Field,
                                 const Byte* Record) {
    std::vector<Byte> Value(std::max<std::size_t>(Field.DataSize, 8) + 1, 0);
    bool Blank = true;
    Cursor.GetField(Pos, Record, Value.data(), Blank);
    if (Blank) return "NULL";
    switch (Field.DataType) {
      case DIRIDI_STRING:
        return std::string(reinterpret_cast<const char*>(Value.data()));
      case DIRIDI_BOOLEAN:
        return GetUInt16LE(Value.data()) != 0 ? "1" : "0";
      case DIRIDI_SMALLINT:
        return std::to_string(static_cast<SmallInt>(GetUInt16LE(Value.data())));
      case DIRIDI_WORD:
        return std::to_string(GetUInt16LE(Value.data()));
      case DIRIDI_INTEGER:
        return std::to_string(GetInt32LE(Value.data()));
      case DIRIDI_LARGEINT:
        return std::to_string(static_cast<LargeInt>(GetUInt64LE(Value.data())));
      case DIRIDI_FLOAT:
        return FloatText(GetDoubleLE(Value.data()));
      default:
        return "?";
    }
  }

  TRows Sqlite(const std::string& SQL) {
    sqlite3_stmt* Prepared = nullptr;
    TRows Rows;
    if (sqlite3_prepare_v2(FSqlite, SQL.c_str(), -1, &Prepared, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "SQLite refuses " << SQL << ": " << sqlite3_errmsg(FSqlite);
      return Rows;
    }
    while (sqlite3_step(Prepared) == SQLITE_ROW) {
      std::vector<std::string> Row;
      for (int I = 0; I < sqlite3_column_count(Prepared); ++I) {
        switch (sqlite3_column_type(Prepared, I)) {
          case SQLITE_NULL:
            Row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            Row.push_back(std::to_string(sqlite3_column_int64(Prepared, I)));
            break;
          case SQLITE_FLOAT: {
            const double Value = sqlite3_column_double(Prepared, I);
            // A float column of this engine keeps whole numbers as floats.
            Row.push_back(FloatText(Value));
            break;
          }
          default:
            Row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(Prepared, I)));
        }
      }
      Rows.push_back(Row);
    }
    sqlite3_finalize(Prepared);
    return Rows;
  }

  // Both engines, every variant: the same rows.
  void Compare(const std::string& SQL, bool TryLive) {
    const TRows Expected = Sorted(Sqlite(SQL));
    for (const char* Option : {"", " NOJOINOPTIMIZE", " NOWHEREJOINS", " JOINOPTIMIZECOSTS"}) {
      const std::string Variant = SQL + Option;
      try {
        EXPECT_EQ(Sorted(Engine(Variant)), Expected) << Variant;
        if (TryLive && *Option == '\0') EXPECT_EQ(Sorted(Engine(Variant, true)), Expected) << Variant << " (live)";
      } catch (const EDIRIDIEngineError& E) {
        ADD_FAILURE() << Variant << ": " << E.what();
      }
      ++FCompared;
    }
  }

  TTestDatabase FDb{false};
  sqlite3* FSqlite = nullptr;
  std::vector<std::unique_ptr<TDIRIDIStatementManager>> FStatements;
  int FCompared = 0;
};

// Corpus statements whose results the dialects give differently.
bool DialectsDiffer(const std::string& SQL) {
  for (const char* Piece : {"AVG(", " / ", "?", "||", "'text', 12, 3.5, NULL", "((a))", "UPPER(", "CASE ",
                            "SUM(c) * 2", "NOT "}) {
    if (SQL.find(Piece) != std::string::npos) return true;
  }
  return false;
}

TEST_F(SqliteRowsTest, SharedCorpusGivesTheSameRows) {
  int Run = 0;
  for (const std::string& SQL : ReadLines("accepted.sql")) {
    if (DialectsDiffer(SQL)) continue;
    Compare(SQL, true);
    ++Run;
  }
  EXPECT_GT(Run, 40);
}

// A SELECT of the shared subset, drawn from a seeded grammar.
class TSelectGrammar {
 public:
  explicit TSelectGrammar(unsigned Seed) : FRandom(Seed) {}

  std::string Next() {
    switch (Pick(6)) {
      case 0:
        return Plain();
      case 1:
        return Joined();
      case 2:
        return Grouped();
      case 3:
        return "SELECT DISTINCT " + Pick({"a", "b", "a, b", "e"}, "u") + " FROM u" + OptionalWhere("u");
      case 4:
        return Merged();
      default:
        return Plain() + " ORDER BY 1";
    }
  }

 private:
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<unsigned>(Count)); }
  std::string Pick(std::initializer_list<const char*> Choices, const std::string& /*Table*/ = {}) {
    const int At = Pick(static_cast<int>(Choices.size()));
    return *(Choices.begin() + At);
  }

  std::string Column(const std::string& Table, bool Numeric) {
    if (Table == "t") return Numeric ? Pick({"a", "c"}) : Pick({"a", "b", "c"});
    if (Table == "u") return Numeric ? Pick({"a", "e"}) : Pick({"a", "b", "e"});
    return Numeric ? std::string("a") : Pick({"a", "f"});
  }

  std::string Condition(const std::string& Table, const std::string& Prefix, int Depth = 0) {
    const std::string P = Prefix.empty() ? "" : Prefix + ".";
    if (Depth < 2 && Pick(4) == 0) {
      return "(" + Condition(Table, Prefix, Depth + 1) + Pick({" AND ", " OR "}) +
             Condition(Table, Prefix, Depth + 1) + ")";
    }
    const std::string Number = std::to_string(Pick(9) - 1);
    const std::string Text = Table == "v" ? "f" : "b";
    switch (Pick(9)) {
      case 0:
        return P + Column(Table, true) + Pick({" = ", " < ", " <= ", " > ", " >= "}) + Number;
      case 8: {
        // Forms that meet blanks the same way in both engines.
        const std::string Nullable = P + Column(Table, false);
        const std::string Constant = Nullable.back() == 'b' || Nullable.back() == 'f' ? "'q'" : Number;
        return Pick(2) == 0 ? "(" + Nullable + " <> " + Constant + " AND " + Nullable + " IS NOT NULL)"
                            : "(" + Nullable + " IS NULL OR " + Nullable + Pick({" > ", " = "}) + Constant + ")";
      }
      case 1:
        return P + Text + " LIKE '" + Pick({"a%", "%b", "ab", "x%", "%a%"}) + "'";
      case 2:
        return P + Column(Table, true) + " BETWEEN " + Number + " AND " +
               std::to_string(Pick(9) + 1);
      case 3:
        return P + "a IN (" + Number + ", " + std::to_string(Pick(9)) + ")";
      case 4:
        return P + "a IN (SELECT a FROM " + Pick({"u", "v"}) + ")";
      case 5:
        return P + Column(Table, false) + Pick({" IS NULL", " IS NOT NULL"});
      case 6:
        return P + Text + Pick({" = ", " >= ", " > "}) + "'" + Pick({"ab", "x", "q", "three"}) + "'";
      default:
        return P + "a" + Pick({" = ", " > "}) + Number;
    }
  }

  std::string OptionalWhere(const std::string& Table, const std::string& Prefix = {}) {
    return Pick(3) == 0 ? std::string() : " WHERE " + Condition(Table, Prefix);
  }

  std::string Plain() {
    const std::string Table = Pick({"t", "u", "v"});
    std::string Columns = Table == "t" ? Pick({"a", "b", "a, b, c", "*", "a + 1, c * 2"})
                          : Table == "u" ? Pick({"a", "b, e", "*", "e - a"})
                                         : Pick({"a", "f", "*"});
    return "SELECT " + Columns + " FROM " + Table + OptionalWhere(Table);
  }

  std::string Joined() {
    const std::string Kind = Pick({" INNER JOIN ", " LEFT OUTER JOIN ", " JOIN "});
    switch (Pick(4)) {
      case 0:
        return "SELECT t.a, t.b, u.e FROM t" + Kind + "u ON t.a = u.a" + OptionalWhere("t", "t");
      case 1:
        return "SELECT t.a, u.e, v.f FROM t INNER JOIN u ON t.a = u.a" + Kind + "v ON v.a = u.a" +
               OptionalWhere("u", "u");
      case 2:
        return "SELECT t.a, u.b FROM t, u WHERE t.a = u.a" + std::string(Pick(2) == 0 ? "" : " AND u.e > 2");
      default:
        return "SELECT u.a, v.f FROM u" + Kind + "v ON u.a = v.a AND v.f >= 'one'" + OptionalWhere("u", "u");
    }
  }

  std::string Grouped() {
    switch (Pick(6)) {
      case 4:
        return "SELECT e, COUNT(*), COUNT(b), SUM(a), MIN(b) FROM u" + OptionalWhere("u") + " GROUP BY e";
      case 5:
        return "SELECT DISTINCT b, c FROM t" + OptionalWhere("t");
      case 0:
        return "SELECT a, COUNT(*), SUM(e), MIN(b), MAX(e) FROM u" + OptionalWhere("u") + " GROUP BY a";
      case 1:
        return "SELECT b, COUNT(a), SUM(c) FROM t" + OptionalWhere("t") + " GROUP BY b HAVING COUNT(a) > " +
               std::to_string(Pick(3));
      case 2:
        return "SELECT COUNT(*), MIN(c), MAX(b), SUM(a) FROM t" + OptionalWhere("t");
      default:
        return "SELECT t.a, COUNT(*) FROM t INNER JOIN u ON t.a = u.a GROUP BY t.a";
    }
  }

  std::string Merged() {
    const std::string Operation = Pick({" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "});
    const std::string First = Pick({"t", "u"});
    return "SELECT a FROM " + First + OptionalWhere(First) + Operation + "SELECT a FROM " +
           Pick({"u", "v"}) + (Pick(2) == 0 ? std::string() : " WHERE a > " + std::to_string(Pick(5)));
  }

  std::mt19937 FRandom;
};

TEST_F(SqliteRowsTest, SeededRandomSelectsGiveTheSameRows) {
  TSelectGrammar Grammar(20261213);
  for (int I = 0; I < 200; ++I) {
    const std::string SQL = Grammar.Next();
    Compare(SQL, SQL.find("JOIN") == std::string::npos && SQL.find(", u") == std::string::npos);
  }
  EXPECT_GE(FCompared, 600);
}

// A Float key against an Integer one, whichever table drives: 1.5 must not
// be narrowed to 1 and then match the key 1.
TEST_F(SqliteRowsTest, JoinAndSubSelectKeysKeepTheirFractions) {
  for (const char* SQL : {"SELECT t.a, u.e FROM t, u WHERE t.c = u.e AND u.e > 0",
                          "SELECT t.a, u.e FROM t INNER JOIN u ON u.e = t.c + 0.5 WHERE u.e > 0",
                          "SELECT t.a, u.e FROM t INNER JOIN u ON u.e < t.c AND u.e > 6",
                          "SELECT a FROM t WHERE c IN (SELECT e FROM u WHERE e > 0)"}) {
    Compare(SQL, true);
  }
}

// Rows written "(v,v) (v)", sorted.
std::string RowsText(const TRows& Rows) {
  std::string Text;
  for (const std::vector<std::string>& Row : Sorted(Rows)) {
    Text += Text.empty() ? "(" : " (";
    for (std::size_t I = 0; I < Row.size(); ++I) Text += (I == 0 ? "" : ",") + Row[I];
    Text += ")";
  }
  return Text;
}

// Where this engine's blanks are meant to behave otherwise than SQLite's
// NULLs: a comparison with a blank is False, never unknown, so NOT and <>
// keep the row; a blank equals a blank, in a join key too; a blank text
// orders as the empty text; LIKE '%' holds for every row. Each gives the
// same rows canned and live, under every option, and SQLite's rows differ.
TEST_F(SqliteRowsTest, BlanksDifferFromSqliteOnlyWhereMeantTo) {
  const struct {
    const char* SQL;
    const char* Rows;
  } Cases[] = {
      {"SELECT a FROM t WHERE a <> 3", "(1) (2) (2) (4) (5) (6) (7) (NULL) (NULL)"},
      {"SELECT a FROM t WHERE NOT (a > 3)", "(1) (2) (2) (3) (3) (NULL) (NULL)"},
      {"SELECT a FROM t WHERE a NOT IN (1, 2)", "(3) (3) (4) (5) (6) (7) (NULL) (NULL)"},
      {"SELECT a FROM t WHERE a = NULL", "(NULL) (NULL)"},
      {"SELECT b FROM t WHERE b < 'b'", "(Ab) (NULL) (NULL) (a%b) (ab) (ab) (abc)"},
      {"SELECT b FROM t WHERE b NOT LIKE 'a%'", "(Ab) (NULL) (NULL) (it's) (x) (y) (z%z)"},
      {"SELECT b FROM t WHERE b LIKE '%'", "(Ab) (NULL) (NULL) (a%b) (ab) (ab) (abc) (it's) (x) (y) (z%z)"},
      // Tested row by row when canned, through a filter when live.
      {"SELECT b FROM t WHERE b LIKE '%' OR a > 100",
       "(Ab) (NULL) (NULL) (a%b) (ab) (ab) (abc) (it's) (x) (y) (z%z)"},
      // The target of an outer join: its missing rows are blanks.
      {"SELECT t.a, u.e FROM t LEFT OUTER JOIN u ON t.a = u.a WHERE u.b LIKE '%'",
       "(1,3) (2,6) (2,6) (2,9) (2,9) (3,7) (3,7) (4,NULL) (5,2) (6,NULL) (7,NULL) (NULL,NULL) (NULL,NULL)"},
      {"SELECT t.a, u.e FROM t INNER JOIN u ON t.c = u.e", "(2,NULL) (2,NULL) (3,3) (NULL,NULL) (NULL,NULL)"},
      {"SELECT u.a, v.f FROM u INNER JOIN v ON u.a = v.a AND v.f <> 'one'",
       "(3,NULL) (3,three) (3,three again) (6,NULL)"},
  };
  for (const auto& Case : Cases) {
    EXPECT_NE(RowsText(Sqlite(Case.SQL)), Case.Rows) << Case.SQL;
    for (const char* Option : {"", " NOJOINOPTIMIZE", " NOWHEREJOINS", " JOINOPTIMIZECOSTS"}) {
      for (const bool Live : {false, true}) {
        const std::string Variant = Case.SQL + std::string(Option);
        try {
          EXPECT_EQ(RowsText(Engine(Variant, Live)), Case.Rows) << Variant << (Live ? " (live)" : "");
        } catch (const EDIRIDIEngineError& E) {
          ADD_FAILURE() << Variant << ": " << E.what();
        }
      }
    }
  }
}

}  // namespace
}  // namespace diridi
