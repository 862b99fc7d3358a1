// A join on equalities that an index of its target serves looks each
// source record's values up in that index: the rows, their order, the
// blanks (NULL keys, outer joins) and the plan are those of the join
// filter it replaces, which each case also runs.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/batch_append.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/sources/key_join.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/sql/tests/statement_test_support.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Restores the look-ups for the tests that follow.
struct TKeyJoinsOff {
  TKeyJoinsOff() { TDIRIDIKeyJoin::SetEnabled(false); }
  ~TKeyJoinsOff() { TDIRIDIKeyJoin::SetEnabled(true); }
};

// The plan without the time the statement took.
std::string WithoutTime(const AnsiString& Plan) {
  const std::size_t At = Plan.find(" rows affected in ");
  return At == AnsiString::npos ? std::string(Plan) : std::string(Plan.substr(0, At));
}

class KeyJoinTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // a's keys out of order, repeated and blank; bi keyed on k alone (not
    // unique), bm on (k, j), bu on k alone (unique), c on its id.
    Run("CREATE TABLE a (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
    Run("CREATE TABLE bi (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX bi_k ON bi (k)");
    Run("CREATE TABLE bm (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX bm_kj ON bm (k, j)");
    Run("CREATE TABLE bu (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (k))");
    Run("CREATE TABLE c (id INTEGER, v INTEGER, PRIMARY KEY (id))");
    const char* A[] = {"(1, 3, 1)", "(2, NULL, NULL)", "(3, 7, 2)", "(4, 3, 2)", "(5, 9, 1)",
                       "(6, 1, NULL)", "(7, NULL, 1)", "(8, 0, 0)", "(9, 3, 1)", "(10, 42, 1)"};
    const char* B[] = {"(10, 3, 1)", "(11, 7, 2)", "(12, NULL, 1)", "(13, 3, 2)", "(14, 4, 1)",  "(15, 1, NULL)",
                       "(16, 3, 1)", "(17, 0, 0)", "(18, NULL, NULL)", "(19, 3, 1)", "(20, 9, 2)"};
    const char* U[] = {"(30, 3, 1)", "(31, 7, 2)", "(32, NULL, 1)", "(33, 0, 5)", "(34, 1, NULL)", "(35, 9, 1)"};
    const char* C[] = {"(10, 1)", "(13, 2)", "(16, 4)", "(17, 5)", "(30, 6)", "(35, 7)"};
    for (const char* Row : A) Run(std::string("INSERT INTO a VALUES ") + Row);
    for (const char* Row : B) {
      Run(std::string("INSERT INTO bi VALUES ") + Row);
      Run(std::string("INSERT INTO bm VALUES ") + Row);
    }
    for (const char* Row : U) Run(std::string("INSERT INTO bu VALUES ") + Row);
    for (const char* Row : C) Run(std::string("INSERT INTO c VALUES ") + Row);
    // A gap in the records, a moved key, and a freed record used again.
    for (const char* Table : {"bi", "bm"}) {
      Run(std::string("DELETE FROM ") + Table + " WHERE id = 14");
      Run(std::string("UPDATE ") + Table + " SET k = 9 WHERE id = 17");
      Run(std::string("DELETE FROM ") + Table + " WHERE id = 10");
      Run(std::string("INSERT INTO ") + Table + " VALUES (21, 3, 1)");
    }
  }

  void Run(const std::string& SQL) { testing::RunStatement(Db.Database(), SQL); }

  // Every row, its Integer columns as text ("-" for a blank), and the plan.
  std::vector<std::string> Rows(TDIRIDIStatementManager& Statement, AnsiString& Plan) {
    return testing::ExecuteForIntegerLines(Statement, Plan);
  }

  std::vector<std::string> Rows(const std::string& SQL, AnsiString& Plan) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    return Rows(Statement, Plan);
  }

  // The rows of SQL and its plan by the join filter, no key join made.
  std::vector<std::string> FilterRows(const std::string& SQL, AnsiString& Plan) {
    TKeyJoinsOff Off;
    return Rows(SQL, Plan);
  }

  // The rows of Query by the join filter (more than MoreThan of them), then
  // by one key join at each batch limit, its plan the filter's too where
  // SamePlan.
  void ExpectRowsOfTheFilterInBatches(const char* Query, std::size_t MoreThan,
                                      std::initializer_list<Integer> Limits, bool SamePlan) {
    SCOPED_TRACE(Query);
    AnsiString Plan, FilterPlan;
    const std::vector<std::string> Filtered = FilterRows(Query, FilterPlan);
    EXPECT_GT(Filtered.size(), MoreThan);
    for (const Integer Limit : Limits) {
      SCOPED_TRACE(Limit);
      TDIRIDIKeyJoin::SetBatchLimit(Limit);
      const Integer Before = TDIRIDIKeyJoin::Made();
      EXPECT_EQ(Rows(Query, Plan), Filtered);
      EXPECT_EQ(TDIRIDIKeyJoin::Made() - Before, 1);
      if (SamePlan) {
        EXPECT_EQ(WithoutTime(Plan), WithoutTime(FilterPlan));
      }
    }
    TDIRIDIKeyJoin::SetBatchLimit(65536);
  }

  TTestDatabase Db{GetParam()};
};

TEST_P(KeyJoinTest, RowsOrderAndPlanAreThoseOfTheJoinFilter) {
  const struct {
    const char* Query;
    Integer KeyJoins;
  } Cases[] = {
      // Repeated inner keys, no match, NULL outer values, outer keys out
      // of order.
      {"SELECT a.id, b.id, b.k FROM a JOIN bi b ON b.k = a.k NOJOINOPTIMIZE", 1},
      {"SELECT a.id, b.id FROM a JOIN bi b ON a.k = b.k NOJOINOPTIMIZE", 1},
      {"SELECT a.id, b.id FROM a LEFT OUTER JOIN bi b ON b.k = a.k", 1},
      {"SELECT a.id, b.id FROM a LEFT OUTER JOIN bu b ON b.k = a.k", 1},
      {"SELECT a.id, b.id FROM a JOIN bu b ON b.k = a.k + 2 NOJOINOPTIMIZE", 1},
      // Another filter on the target stays in force.
      {"SELECT a.id, b.id FROM a JOIN bi b ON b.k = a.k WHERE b.id > 12 NOJOINOPTIMIZE", 1},
      // Multi-column keys; an index on the first of two join columns.
      {"SELECT a.id, b.id FROM a JOIN bm b ON b.k = a.k AND b.j = a.j NOJOINOPTIMIZE", 1},
      {"SELECT a.id, b.id FROM a LEFT OUTER JOIN bm b ON b.j = a.j AND b.k = a.k", 1},
      {"SELECT a.id, b.id FROM a JOIN bm b ON b.k = a.k NOJOINOPTIMIZE", 1},
      // A key of a column and an expression over one.
      {"SELECT a.id, b.id FROM a JOIN bm b ON b.k = a.k AND b.j = a.j + 0 NOJOINOPTIMIZE", 1},
      {"SELECT a.id, b.id FROM a JOIN bi b ON b.k = a.k AND b.j = a.j NOJOINOPTIMIZE", 1},
      {"SELECT a.id, b.id FROM a LEFT OUTER JOIN bu b ON b.k = a.k AND b.j = a.j", 1},
      // Two joins, one after the other; an order by the target.
      {"SELECT a.id, b.id, c.v FROM a JOIN bi b ON b.k = a.k LEFT OUTER JOIN c ON c.id = b.id NOJOINOPTIMIZE", 2},
      {"SELECT a.id, b.id FROM a JOIN bi b ON b.k = a.k ORDER BY b.id DESC, a.id", 1},
      {"SELECT COUNT(*), SUM(b.id) FROM a JOIN bi b ON b.k = a.k", 1},
      // Conditions the look-ups leave to the filter.
      {"SELECT a.id, b.id FROM a JOIN bi b ON b.k = a.k AND b.id <> a.id + 9 NOJOINOPTIMIZE", 0},
      {"SELECT a.id, b.id FROM a JOIN bi b ON b.k > a.k NOJOINOPTIMIZE", 0},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Query);
    AnsiString Plan, FilterPlan;
    const Integer Before = TDIRIDIKeyJoin::Made();
    const std::vector<std::string> Looked = Rows(Case.Query, Plan);
    EXPECT_EQ(TDIRIDIKeyJoin::Made() - Before, Case.KeyJoins);
    const std::vector<std::string> Filtered = FilterRows(Case.Query, FilterPlan);
    EXPECT_EQ(Looked, Filtered);
    EXPECT_FALSE(Looked.empty());
    EXPECT_EQ(WithoutTime(Plan), WithoutTime(FilterPlan));
  }
}

// Equal keys spread over many leaves, and indexes whose keys do not order
// as their bytes (a descending field) or are stored compressed.
TEST_P(KeyJoinTest, ManyEqualKeysAndOtherKeyLayoutsReadTheSameRows) {
  Run("CREATE TABLE big (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX big_k ON big (k)");
  Run("CREATE TABLE bd (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX bd_kj ON bd (k, j DESC)");
  Run("CREATE TABLE bc (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX bc_k ON bc (k) COMPRESS FULL");
  for (Integer Id = 1; Id <= 700; ++Id) {
    // k 3 on most rows, the rest spread; j blank now and then.
    const std::string K = Id % 7 == 0 ? std::to_string(Id % 11) : "3";
    const std::string J = Id % 5 == 0 ? "NULL" : std::to_string(Id % 3);
    for (const char* Table : {"big", "bd", "bc"}) {
      Run(std::string("INSERT INTO ") + Table + " VALUES (" + std::to_string(Id) + ", " + K + ", " + J + ")");
    }
  }
  Run("DELETE FROM big WHERE id BETWEEN 300 AND 420");
  Run("INSERT INTO big VALUES (2000, 3, 1)");
  // Enough rows that a filter on them holds its records as a tree.
  Run("CREATE TABLE wide (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX wide_k ON wide (k)");
  Run("INSERT INTO wide SELECT x.id * 10000 + b.id, b.k, b.j FROM a x, big b");
  for (const char* Query : {"SELECT a.id, b.id FROM a JOIN big b ON b.k = a.k NOJOINOPTIMIZE",
                            "SELECT a.id, b.id FROM a JOIN big b ON b.k = a.k AND b.j = a.j NOJOINOPTIMIZE",
                            "SELECT a.id, b.id FROM a LEFT OUTER JOIN bd b ON b.k = a.k AND b.j = a.j",
                            "SELECT a.id, b.id FROM a JOIN bd b ON b.k = a.k NOJOINOPTIMIZE",
                            "SELECT a.id, b.id FROM a LEFT OUTER JOIN bc b ON b.k = a.k",
                            "SELECT a.id, b.id FROM a JOIN wide b ON b.k = a.k WHERE b.j <> 2 NOJOINOPTIMIZE",
                            "SELECT a.id, b.id FROM a JOIN wide b ON b.k = a.k WHERE b.id < 30500 NOJOINOPTIMIZE"}) {
    SCOPED_TRACE(Query);
    AnsiString Plan, FilterPlan;
    const Integer Before = TDIRIDIKeyJoin::Made();
    const std::vector<std::string> Looked = Rows(Query, Plan);
    EXPECT_EQ(TDIRIDIKeyJoin::Made() - Before, 1);
    EXPECT_EQ(Looked, FilterRows(Query, FilterPlan));
    EXPECT_GT(Looked.size(), 100u);
  }
}

// A prepared join looks its keys up in the target as it is at each
// execution, after another session inserted, changed and deleted rows.
TEST_P(KeyJoinTest, APreparedJoinReadsTheTargetAsAnotherSessionLeftIt) {
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.PrepareStatement("SELECT a.id, b.id FROM a LEFT OUTER JOIN bi b ON b.k = a.k", 1, 1);
  const auto Check = [&](const char* Step) {
    SCOPED_TRACE(Step);
    AnsiString Plan, FilterPlan;
    const Integer Before = TDIRIDIKeyJoin::Made();
    const std::vector<std::string> Looked = Rows(Statement, Plan);
    EXPECT_EQ(TDIRIDIKeyJoin::Made() - Before, 1);
    EXPECT_EQ(Looked, FilterRows("SELECT a.id, b.id FROM a LEFT OUTER JOIN bi b ON b.k = a.k", FilterPlan));
    return Looked.size();
  };
  const std::size_t First = Check("first");
  testing::RunStatement(Other, "INSERT INTO bi VALUES (40, 42, 1)");
  testing::RunStatement(Other, "UPDATE bi SET k = 1 WHERE id = 13");
  testing::RunStatement(Other, "DELETE FROM bi WHERE id = 19");
  // a.id 10 finds 40 instead of no row; the three a rows of 3 lose 13 and
  // 19; the one of 1 finds 13 too.
  EXPECT_EQ(First, 22u);
  EXPECT_EQ(Check("changed"), First - 6 + 1);
  testing::RunStatement(Other, "DELETE FROM bi WHERE id > 0");
  EXPECT_EQ(Check("emptied"), 10u);
}

// The source's records are read ahead in batches and their keys looked up
// in key order: outer keys rising, falling and scattered, repeated and
// blank, over more records than one batch holds, read the rows the filter
// reads, in its order.
TEST_P(KeyJoinTest, SourceRecordsReadAheadInBatchesReadTheRowsOfTheFilter) {
  Run("CREATE TABLE n (id INTEGER, k INTEGER, j INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX n_k ON n (k)");
  Run("CREATE TABLE o (id INTEGER, up INTEGER, down INTEGER, mixed INTEGER, PRIMARY KEY (id))");
  // n: keys 0..1499, most twice, every 7th missing; o: 9,000 records.
  Run("START TRANSACTION");
  for (Integer Id = 1; Id <= 3000; ++Id) {
    const Integer K = Id % 1500;
    if (K % 7 == 3) continue;
    Run("INSERT INTO n VALUES (" + std::to_string(Id) + ", " + std::to_string(K) + ", " + std::to_string(Id % 3) + ")");
  }
  for (Integer Id = 1; Id <= 9000; ++Id) {
    const std::string Mixed = Id % 13 == 0 ? "NULL" : std::to_string((Id * 7919) % 1601);
    Run("INSERT INTO o VALUES (" + std::to_string(Id) + ", " + std::to_string(Id / 6) + ", " +
        std::to_string((9000 - Id) / 6) + ", " + Mixed + ")");
  }
  Run("COMMIT");
  for (const char* Query : {"SELECT o.id, n.id FROM o JOIN n ON n.k = o.up NOJOINOPTIMIZE",
                            "SELECT o.id, n.id FROM o JOIN n ON n.k = o.down NOJOINOPTIMIZE",
                            "SELECT o.id, n.id FROM o LEFT OUTER JOIN n ON n.k = o.mixed",
                            "SELECT o.id, n.id FROM o JOIN n ON n.k = o.mixed AND n.j = o.id - o.up * 6 "
                            "WHERE n.id > 700 NOJOINOPTIMIZE",
                            "SELECT o.id, n.id FROM o LEFT OUTER JOIN n ON n.k = o.mixed + 1 WHERE o.id > 20"}) {
    // One batch for the whole source, then batches of 1,000 and of 1.
    ExpectRowsOfTheFilterInBatches(Query, 1000, {65536, 1000, 1}, true);
  }
}

// Outer keys that lie far apart in the target's index (within a leaf and
// leaves apart), and one key many source records share whose records the
// batch would copy for each of them, read the rows the filter reads.
TEST_P(KeyJoinTest, FarApartKeysAndKeysSharedByManySourceRecordsReadTheRowsOfTheFilter) {
  Run("CREATE TABLE w (id INTEGER, k INTEGER, PRIMARY KEY (id))");
  Run("CREATE INDEX w_k ON w (k)");
  Run("CREATE TABLE q (id INTEGER, far INTEGER, shared INTEGER, PRIMARY KEY (id))");
  // w: 6,000 records, k three times the id, but 5 records of k 9 and a
  // run of 300 of k 6000 across leaves; q: 200 records.
  Run("START TRANSACTION");
  for (Integer Id = 1; Id <= 6000; ++Id) {
    const Integer K = Id % 1000 == 0 ? 9 : Id > 3000 && Id <= 3300 ? 6000 : Id * 3;
    Run("INSERT INTO w VALUES (" + std::to_string(Id) + ", " + std::to_string(K) + ")");
  }
  for (Integer Id = 1; Id <= 200; ++Id) {
    const Integer Far = Id % 10 == 0 ? 6000 : (Id * Id * 37) % 18007;
    Run("INSERT INTO q VALUES (" + std::to_string(Id) + ", " + std::to_string(Far) + ", " +
        (Id % 4 == 0 ? std::to_string(Id * 3) : "9") + ")");
  }
  Run("COMMIT");
  for (const char* Query : {"SELECT q.id, w.id FROM q JOIN w ON w.k = q.far NOJOINOPTIMIZE",
                            "SELECT q.id, w.id FROM q LEFT OUTER JOIN w ON w.id = q.far",
                            "SELECT q.id, w.id FROM q JOIN w ON w.k = q.shared NOJOINOPTIMIZE",
                            "SELECT q.id, w.id FROM q LEFT OUTER JOIN w ON w.k = q.far * 3 + q.shared"}) {
    ExpectRowsOfTheFilterInBatches(Query, 100, {65536, 7, 1}, false);
  }
}

// A WHERE term on the target narrows its visible records: the batch's
// keys are then matched among those records (read, their keys built)
// when the walk of the index would find many more, and many candidates
// are kept through a flat copy of the visible set. Terms true for few,
// none, many, or failing on NULL; tested equalities past the index's
// columns; outer joins with the term in WHERE and in ON; every batch
// size, and the visible records weighed as cheap as an index entry.
class KeyJoinVisibleTest : public KeyJoinTest {
 protected:
  void SetUp() override {
    KeyJoinTest::SetUp();
    // m: k 0..5 (blank on every 50th), j scattered over 0..999, n blank
    // on every 3rd; s: keys 0..7, 6 and 7 finding nothing, blank on
    // every 9th.
    Run("CREATE TABLE m (id INTEGER, k INTEGER, j INTEGER, n INTEGER, PRIMARY KEY (id))");
    Run("CREATE INDEX m_k ON m (k)");
    Run("CREATE TABLE s (id INTEGER, k INTEGER, PRIMARY KEY (id))");
    Run("START TRANSACTION");
    for (Integer Id = 1; Id <= 6000; ++Id) {
      const std::string K = Id % 50 == 0 ? "NULL" : std::to_string(Id % 6);
      const std::string N = Id % 3 == 0 ? "NULL" : std::to_string(Id % 10);
      Run("INSERT INTO m VALUES (" + std::to_string(Id) + ", " + K + ", " + std::to_string((Id * 7919) % 1000) +
          ", " + N + ")");
    }
    for (Integer Id = 1; Id <= 60; ++Id) {
      const std::string K = Id % 9 == 0 ? "NULL" : std::to_string((Id * 5) % 8);
      Run("INSERT INTO s VALUES (" + std::to_string(Id) + ", " + K + ")");
    }
    Run("COMMIT");
  }

  void TearDown() override {
    TDIRIDIKeyJoin::SetBatchLimit(65536);
    TDIRIDIKeyJoin::SetVisibleReadCost(8);
  }

  // The rows of Query by the join filter, then by the look-ups at each
  // batch size and weighing; the batches matched among the visible
  // records at the default weighing.
  Integer ExpectRowsOfTheFilter(const std::string& Query, std::size_t Least) {
    SCOPED_TRACE(Query);
    AnsiString Plan, FilterPlan;
    const std::vector<std::string> Filtered = FilterRows(Query, FilterPlan);
    EXPECT_GE(Filtered.size(), Least);
    Integer AtDefaultCost = 0;
    for (const Integer Cost : {8, 0}) {
      const Integer Before = TDIRIDIKeyJoin::AmongVisibleBatches();
      for (const Integer Limit : {65536, 1}) {
        SCOPED_TRACE(std::to_string(Cost) + " / " + std::to_string(Limit));
        TDIRIDIKeyJoin::SetVisibleReadCost(Cost);
        TDIRIDIKeyJoin::SetBatchLimit(Limit);
        EXPECT_EQ(Rows(Query, Plan), Filtered);
        EXPECT_EQ(WithoutTime(Plan), WithoutTime(FilterPlan));
      }
      if (Cost == 8) AtDefaultCost = TDIRIDIKeyJoin::AmongVisibleBatches() - Before;
    }
    return AtDefaultCost;
  }
};

TEST_P(KeyJoinVisibleTest, TargetTermsInWhereReadTheRowsOfTheFilter) {
  const struct {
    const char* Query;
    std::size_t Least;
    bool AmongVisible;
  } Cases[] = {
      // Few visible records: matched among them.
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.j < 10 NOJOINOPTIMIZE", 20, true},
      {"SELECT s.id, m.id, m.n FROM s JOIN m ON m.k = s.k WHERE m.n = 4 AND m.j < 300 NOJOINOPTIMIZE", 20, true},
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.n IS NULL AND m.j > 950 NOJOINOPTIMIZE", 20, true},
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k AND m.n = s.k WHERE m.j < 60 NOJOINOPTIMIZE", 20, true},
      // A filtered source is not read ahead: each record looks up alone.
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.j < 10 AND s.id > 5 NOJOINOPTIMIZE", 20, false},
      // None visible: no row.
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.j > 5000 NOJOINOPTIMIZE", 0, true},
      // Most visible (a tree of them): the walk is kept.
      {"SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.j < 900 NOJOINOPTIMIZE", 20000, false},
      // Outer joins: the term in WHERE tested row by row, in ON a filter.
      {"SELECT s.id, m.id FROM s LEFT OUTER JOIN m ON m.k = s.k WHERE m.j < 10", 20, false},
      {"SELECT s.id, m.id FROM s LEFT OUTER JOIN m ON m.k = s.k AND m.j < 10", 60, false},
  };
  for (const auto& Case : Cases) {
    const Integer Among = ExpectRowsOfTheFilter(Case.Query, Case.Least);
    if (Case.AmongVisible) {
      EXPECT_GT(Among, 0) << Case.Query;
    } else {
      EXPECT_EQ(Among, 0) << Case.Query;
    }
  }
}

// A prepared join run again after another session made records visible,
// hid others, moved a key and added and deleted records.
TEST_P(KeyJoinVisibleTest, APreparedJoinMatchesAmongTheRecordsAnotherSessionLeftVisible) {
  TDIRIDIDatabaseManager& Other = Db.OpenSecondSession();
  const std::string Query = "SELECT s.id, m.id FROM s JOIN m ON m.k = s.k WHERE m.j < 10 NOJOINOPTIMIZE";
  TDIRIDIStatementManager Statement(&Db.Database());
  Statement.PrepareStatement(Query, 1, 1);
  const auto Check = [&](const char* Step) {
    SCOPED_TRACE(Step);
    AnsiString Plan, FilterPlan;
    const Integer Before = TDIRIDIKeyJoin::AmongVisibleBatches();
    const std::vector<std::string> Looked = Rows(Statement, Plan);
    EXPECT_GT(TDIRIDIKeyJoin::AmongVisibleBatches() - Before, 0);
    EXPECT_EQ(Looked, FilterRows(Query, FilterPlan));
    return Looked.size();
  };
  const std::size_t First = Check("first");
  testing::RunStatement(Other, "UPDATE m SET j = 5 WHERE id BETWEEN 100 AND 110");
  testing::RunStatement(Other, "DELETE FROM m WHERE j = 3");
  testing::RunStatement(Other, "UPDATE m SET k = 2 WHERE j = 7");
  testing::RunStatement(Other, "INSERT INTO m VALUES (7001, 1, 1, 1)");
  EXPECT_NE(Check("changed"), First);
  testing::RunStatement(Other, "UPDATE m SET j = 999 WHERE j < 10");
  EXPECT_EQ(Check("none visible"), 0u);
}

TEST_P(KeyJoinTest, ResultRowsWrittenInRunsAreTheRowsOneByOne) {
  // The result's rows go in runs of any length (one row each: every run
  // short of the limit) with the rows, their order and the plan unchanged;
  // a SELECT whose result keeps an order of its own takes no runs.
  const char* Query = "SELECT a.id, b.id, b.k FROM a LEFT OUTER JOIN bi b ON b.k = a.k NOJOINOPTIMIZE";
  AnsiString Plan, OnePlan;
  TDIRIDIBatchAppend::SetRunLimit(1);
  const Integer Before = TDIRIDIBatchAppend::RunsWritten();
  const Integer Replayed = TDIRIDIBatchAppend::RunsReplayed();
  const std::vector<std::string> OneByOne = Rows(Query, OnePlan);
  EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten() - Before, static_cast<Integer>(OneByOne.size()));
  EXPECT_GT(OneByOne.size(), 10u);
  for (const Integer Limit : {2, 3, 256}) {
    SCOPED_TRACE(Limit);
    TDIRIDIBatchAppend::SetRunLimit(Limit);
    const Integer Written = TDIRIDIBatchAppend::RunsWritten();
    EXPECT_EQ(Rows(Query, Plan), OneByOne);
    EXPECT_EQ(WithoutTime(Plan), WithoutTime(OnePlan));
    EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten() - Written,
              (static_cast<Integer>(OneByOne.size()) + Limit - 1) / Limit);
    EXPECT_EQ(TDIRIDIBatchAppend::RunsReplayed(), Replayed);
  }
  const Integer Written = TDIRIDIBatchAppend::RunsWritten();
  EXPECT_EQ(Rows("SELECT a.id, b.id FROM a JOIN bi b ON b.k = a.k ORDER BY b.id DESC, a.id TOP 3", Plan).size(), 3u);
  EXPECT_EQ(TDIRIDIBatchAppend::RunsWritten(), Written);
  TDIRIDIBatchAppend::SetRunLimit(256);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, KeyJoinVisibleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "InMemory" : "OnDisk"; });

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, KeyJoinTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "InMemory" : "OnDisk"; });

}  // namespace
}  // namespace diridi
