// A join on a column that no index serves reads its target through a hash
// table: the rows, their order and the blanks (NULL keys, outer joins) are
// those of the same join whose target column has an index, on a table of
// the very same rows; the plan says which joins use one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

class HashJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // b and bi hold the same rows; only bi has an index on k. c is joined
    // to either by its id.
    Run("CREATE TABLE a (id INTEGER, k INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE b (id INTEGER, k INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE bi (id INTEGER, k INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX bi_k ON bi (k)");
    Run("CREATE TABLE c (id INTEGER, k INTEGER, PRIMARY KEY (k))");
    const char* A[] = {"(1, 3)", "(2, NULL)", "(3, 7)", "(4, 3)", "(5, 9)", "(6, 1)", "(7, NULL)", "(8, 0)"};
    const char* B[] = {"(10, 3)", "(11, 7)", "(12, NULL)", "(13, 3)", "(14, 4)", "(15, 1)", "(16, 3)", "(17, 0)"};
    const char* C[] = {"(10, 1)", "(13, 2)", "(13, 3)", "(16, 4)", "(17, 5)"};
    for (const char* Row : A) Run(std::string("INSERT INTO a VALUES ") + Row);
    for (const char* Row : B) {
      Run(std::string("INSERT INTO b VALUES ") + Row);
      Run(std::string("INSERT INTO bi VALUES ") + Row);
    }
    for (const char* Row : C) Run(std::string("INSERT INTO c VALUES ") + Row);
    // A gap in b's and bi's records, and a changed key.
    Run("DELETE FROM b WHERE id = 14");
    Run("DELETE FROM bi WHERE id = 14");
    Run("UPDATE b SET k = 9 WHERE id = 17");
    Run("UPDATE bi SET k = 9 WHERE id = 17");
  }

  void Run(const std::string& SQL) { testing::RunStatement(Db.Database(), SQL); }

  // Every row, its Integer columns as text ("-" for a blank), and the plan.
  std::vector<std::string> Rows(const std::string& SQL, AnsiString& Plan) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    return testing::ExecuteForIntegerLines(Statement, Plan);
  }

  TTestDatabase Db{false};
};

std::string WithTable(std::string SQL, const std::string& Table) {
  for (std::size_t At = SQL.find("{b}"); At != std::string::npos; At = SQL.find("{b}")) SQL.replace(At, 3, Table);
  return SQL;
}

TEST_F(HashJoinTest, RowsAndOrderAreThoseOfTheIndexedJoin) {
  const char* Queries[] = {
      "SELECT a.id, b.id, b.k FROM a JOIN {b} b ON b.k = a.k",
      "SELECT a.id, b.id FROM a JOIN {b} b ON a.k = b.k",
      "SELECT a.id, b.id FROM a LEFT OUTER JOIN {b} b ON b.k = a.k",
      "SELECT a.id, b.id FROM a JOIN {b} b ON b.k = a.k + 2",
      "SELECT a.id, b.id FROM a JOIN {b} b ON b.k = a.k WHERE b.id > 12 NOJOINOPTIMIZE",
      "SELECT b.id, a.id FROM {b} b JOIN a ON a.id = b.k",
      "SELECT a.id, b.id, c.k FROM a JOIN {b} b ON b.k = a.k LEFT OUTER JOIN c ON c.id = b.id",
      "SELECT a.id, b.id FROM a JOIN {b} b ON b.k = a.k ORDER BY b.id DESC, a.id",
      "SELECT COUNT(*), SUM(b.id) FROM a JOIN {b} b ON b.k = a.k",
      "SELECT a.id, b.id FROM a JOIN {b} b ON b.k = a.k AND b.id <> a.id + 9",
  };
  for (const char* Query : Queries) {
    SCOPED_TRACE(Query);
    AnsiString HashPlan, IndexPlan;
    const std::vector<std::string> Hashed = Rows(WithTable(Query, "b"), HashPlan);
    EXPECT_EQ(Hashed, Rows(WithTable(Query, "bi"), IndexPlan));
    EXPECT_FALSE(Hashed.empty());
    EXPECT_EQ(IndexPlan.find("table (b) will be read through a temporary hash table"), AnsiString::npos);
  }
}

// The same rows and order as the join filter that tests each target
// record, kept when the target's side is an expression (b.k + 0).
TEST_F(HashJoinTest, RowsAndOrderAreThoseOfTheFilterThatTestsEachRecord) {
  const struct {
    const char* Hashed;
    const char* Filtered;
  } Cases[] = {
      {"SELECT a.id, b.id FROM a JOIN b ON b.k = a.k NOJOINOPTIMIZE",
       "SELECT a.id, b.id FROM a JOIN b ON b.k + 0 = a.k NOJOINOPTIMIZE"},
      {"SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.k = a.k",
       "SELECT a.id, b.id FROM a LEFT OUTER JOIN b ON b.k + 0 = a.k"},
      {"SELECT x.id, y.id FROM b x JOIN b y ON y.k = x.k NOJOINOPTIMIZE",
       "SELECT x.id, y.id FROM b x JOIN b y ON y.k + 0 = x.k NOJOINOPTIMIZE"},
      {"SELECT a.id, b.id FROM a JOIN b ON b.k = a.k WHERE b.id < 16 NOJOINOPTIMIZE",
       "SELECT a.id, b.id FROM a JOIN b ON b.k + 0 = a.k WHERE b.id < 16 NOJOINOPTIMIZE"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Hashed);
    AnsiString HashPlan, FilterPlan;
    const std::vector<std::string> Hashed = Rows(Case.Hashed, HashPlan);
    EXPECT_EQ(Hashed, Rows(Case.Filtered, FilterPlan));
    EXPECT_FALSE(Hashed.empty());
    EXPECT_NE(HashPlan.find("temporary hash table"), AnsiString::npos) << HashPlan;
    EXPECT_EQ(FilterPlan.find("temporary hash table"), AnsiString::npos) << FilterPlan;
  }
}

TEST_F(HashJoinTest, ThePlanNamesTheTableReadThroughAHashTable) {
  AnsiString Plan;
  Rows("SELECT a.id, b.id FROM a JOIN b ON b.k = a.k NOJOINOPTIMIZE", Plan);
  EXPECT_NE(Plan.find("The b table (b) will be read through a temporary hash table of its k column"),
            AnsiString::npos)
      << Plan;
  // A condition a hash table cannot serve keeps the filter.
  Rows("SELECT a.id, b.id FROM a JOIN b ON b.k > a.k NOJOINOPTIMIZE", Plan);
  EXPECT_EQ(Plan.find("hash table"), AnsiString::npos) << Plan;
}

// The hash table is made anew at each execution: a prepared join sees the
// rows changed since the last one.
TEST_F(HashJoinTest, APreparedJoinReadsTheTargetAsItIsNow) {
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.PrepareStatement("SELECT a.id, b.id FROM a JOIN b ON b.k = a.k NOJOINOPTIMIZE", 1, 1);
  const auto Count = [&] {
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    return Result->RecordCount();
  };
  const Integer Before = Count();
  Run("INSERT INTO b VALUES (30, 7)");
  EXPECT_EQ(Count(), Before + 1);
  Run("DELETE FROM b WHERE k = 3");
  EXPECT_EQ(Count(), Before + 1 - 6);
}

}  // namespace
}  // namespace diridi
