// Progress and abort of a SELECT's production: the percentages a client
// sees, an abort through the progress callback, and tables whose count is
// 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Runs SELECTs over a 40-row table with a log as the progress client, then checks the log, the
// returned flag and the rows left in the result. Select hands the log and RecordProgress to a
// prepared statement before executing it; each report is appended to the log, and the first to
// reach AbortAt asks production to stop. The statement then moves into Statements, which keeps it
// alive while the test reads the cursor it gave.
struct TSelectProgressLog {
  std::vector<Word> Percents;
  // One above the highest percentage, 100, so a log left at this default doesn't abort.
  Word AbortAt = 101;  // abort at the first report at or past it
};

// ClientData is the log passed to SetAbortProgressCallback. Abort is only ever raised here, so a
// request already made stays in place.
void RecordProgress(void* ClientData, Word PercentDone, bool& Abort) {
  auto& Log = *static_cast<TSelectProgressLog*>(ClientData);
  Log.Percents.push_back(PercentDone);
  if (PercentDone >= Log.AbortAt) Abort = true;
}

class SelectProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Db.Session().SetPrivateDirectory(Db.Directory());
    Run("CREATE TABLE p (k INTEGER, v INTEGER)");
    Run("CREATE TABLE empty (k INTEGER)");
    // k cycles through 1, 2, 3, 0, which makes four groups of ten rows, while v is different in
    // each row.
    for (int I = 1; I <= 40; ++I) {
      Run("INSERT INTO p VALUES (" + std::to_string(I % 4) + ", " + std::to_string(I) + ")");
    }
  }
  // The statements point at Db's database, so they go while the fixture still has it.
  void TearDown() override { Statements.clear(); }

  void Run(const std::string& SQL) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  }

  // Prepares and runs a SELECT with the log as its progress client; the
  // production's answer (False when aborted).
  bool Select(const std::string& SQL, TSelectProgressLog& Log, TDIRIDICursor*& Result) {
    auto Statement = std::make_unique<TDIRIDIStatementManager>(&Db.Database());
    Statement->PrepareStatement(SQL, 1, 1);
    Statement->SetAbortProgressCallback(&Log, &RecordProgress);
    // The query is run directly, not through ExecuteStatement, because its bool tells a finished
    // production from an aborted one.
    const bool Completed = Statement->DataQuery()->ExecuteQuery(Result);
    // Moving the pointer leaves the statement at its address, so Result isn't disturbed, even when
    // the vector grows.
    Statements.push_back(std::move(Statement));
    return Completed;
  }

  static Integer Rows(TDIRIDICursor& Result) {
    Result.ForceRefresh();
    std::vector<Byte> Record(Result.RecordSize());
    Integer Count = 0;
    Result.SetToBegin();
    while (Result.GetNextRecord(Record.data()) == 0) ++Count;
    return Count;
  }

  // Declared before Statements, so it is destroyed after them.
  TTestDatabase Db{false};
  std::vector<std::unique_ptr<TDIRIDIStatementManager>> Statements;
};

TEST_F(SelectProgressTest, PercentagesRiseToOneHundredAndNoFurther) {
  for (const char* SQL : {"SELECT k, v FROM p WHERE v > 3", "SELECT k, SUM(v) FROM p GROUP BY k",
                          "SELECT DISTINCT k FROM p", "SELECT COUNT(*), SUM(v) FROM p"}) {
    TSelectProgressLog Log;
    TDIRIDICursor* Result = nullptr;
    EXPECT_TRUE(Select(SQL, Log, Result)) << SQL;
    ASSERT_FALSE(Log.Percents.empty()) << SQL;
    for (std::size_t I = 0; I < Log.Percents.size(); ++I) {
      EXPECT_LE(Log.Percents[I], 100) << SQL;
      // Equal neighbours are allowed: a percentage may repeat but not fall.
      if (I > 0) EXPECT_GE(Log.Percents[I], Log.Percents[I - 1]) << SQL;
    }
    EXPECT_EQ(Log.Percents.back(), 100) << SQL;
  }
}

TEST_F(SelectProgressTest, AnEmptyTableReportsDone) {
  for (const char* SQL : {"SELECT k FROM empty", "SELECT k, COUNT(*) FROM empty GROUP BY k",
                          "SELECT COUNT(*) FROM empty WHERE k > 1"}) {
    TSelectProgressLog Log;
    TDIRIDICursor* Result = nullptr;
    EXPECT_TRUE(Select(SQL, Log, Result)) << SQL;
    // No report is required here; those that come must stay within 100.
    for (const Word Percent : Log.Percents) EXPECT_LE(Percent, 100) << SQL;
  }
}

TEST_F(SelectProgressTest, AnAbortEndsProductionAndKeepsTheRowsSoFar) {
  TSelectProgressLog Log;
  // Halfway, so that some of the 40 rows are already written and others are not.
  Log.AbortAt = 50;
  TDIRIDICursor* Result = nullptr;
  EXPECT_FALSE(Select("SELECT k, v FROM p", Log, Result));
  ASSERT_NE(Result, nullptr);
  const Integer Kept = Rows(*Result);
  EXPECT_GT(Kept, 0);
  EXPECT_LT(Kept, 40);
  EXPECT_NE(Log.Percents.back(), 100);
}

TEST_F(SelectProgressTest, AnAbortSkipsTheGroupingsLaterSteps) {
  TSelectProgressLog Log;
  Log.AbortAt = 50;
  TDIRIDICursor* Result = nullptr;
  // The averages of v are 22, 19, 20 and 21 for k = 0 to 3, so no group passes 100.
  EXPECT_FALSE(Select("SELECT k, AVG(v) FROM p GROUP BY k HAVING AVG(v) > 100", Log, Result));
  ASSERT_NE(Result, nullptr);
  // HAVING would have removed every group; the aborted result keeps the
  // groups made so far.
  EXPECT_GT(Rows(*Result), 0);
}

TEST_F(SelectProgressTest, AnAbortInASubQueryEndsTheStatement) {
  TSelectProgressLog Log;
  Log.AbortAt = 50;
  TDIRIDICursor* Result = nullptr;
  EXPECT_FALSE(Select("SELECT k FROM p WHERE v IN (SELECT v FROM p WHERE k = 1)", Log, Result));
  // Unlike an abort in the outer SELECT, this one leaves no cursor: Result keeps the null it
  // started with.
  EXPECT_EQ(Result, nullptr);
}

}  // namespace
}  // namespace diridi
