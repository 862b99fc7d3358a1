// Where a search condition goes in a data view's SELECT, and which
// expression names a result column.
#include "platform/report/data/sql_condition_placement.h"

#include <gtest/gtest.h>

#include "platform/report/report_error.h"

namespace diridi {
namespace {

// The results are compared as exact text, so spaces and line breaks count: an existing condition
// is closed by a parenthesis on a new line, and a line break follows the added condition when
// another clause comes after it. WHERE and ORDER inside a string, a quoted name, a comment or a
// nested select must not be taken for the statement's own clauses.
TEST(SqlConditionPlacementTest, ConditionGoesIntoTheTopLevelWhere) {
  const struct {
    const char* SQL;
    // The parentheses matter because AND binds tighter than OR: a bare "x OR y AND c = 1" would
    // let rows through on x alone.
    const char* Placed;
  } Cases[] = {
      {"SELECT a FROM t", "SELECT a FROM t WHERE c = 1"},
      {"SELECT a FROM t;", "SELECT a FROM t WHERE c = 1;"},
      {"SELECT a FROM t WHERE x OR y", "SELECT a FROM t WHERE (x OR y\n) AND c = 1"},
      {"SELECT a FROM t WHERE x -- note\nORDER BY a", "SELECT a FROM t WHERE (x\n) AND c = 1\n -- note\nORDER BY a"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1",
       "SELECT a, COUNT(*) FROM t WHERE c = 1\nGROUP BY a HAVING COUNT(*) > 1"},
      {"select a from t where a in (select b from u where b > 0) order by a top 5",
       "select a from t where (a in (select b from u where b > 0)\n) AND c = 1\n order by a top 5"},
      {"SELECT 'where' AS w, \"order\" FROM t LEFT JOIN u ON t.k = u.k",
       "SELECT 'where' AS w, \"order\" FROM t LEFT JOIN u ON t.k = u.k WHERE c = 1"},
      {"SELECT a FROM t /* WHERE z */ ORDER BY a", "SELECT a FROM t /* WHERE z */ WHERE c = 1\nORDER BY a"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Placed, AddWhereCondition(C.SQL, "c = 1")) << C.SQL;
}

TEST(SqlConditionPlacementTest, FieldsNamedBySelectListExpressions) {
  const char* SQL =
      "SELECT DISTINCT O.\"Business Day\", O.Number AS \"Order Number\", SUM(OI.Amount) Total, "
      "'x' AS \"It\"\"s\", Name, (a + b) * 2 AS Calc FROM \"Order\" O, OrderItems OI";
  const struct {
    // The plain result name, without SQL quoting: It"s has to match the alias written "It""s".
    const char* Field;
    const char* Expression;
  } Cases[] = {
      {"Business Day", "O.\"Business Day\""},
      {"order number", "O.Number"},
      {"Total", "SUM(OI.Amount)"},
      {"It\"s", "'x'"},
      {"NAME", "Name"},
      {"Calc", "(a + b) * 2"},
  };
  for (const auto& C : Cases) EXPECT_EQ(C.Expression, SelectExpressionForField(SQL, C.Field)) << C.Field;
  // Amount occurs only inside SUM(OI.Amount), whose result name is Total, so it is not a column of
  // the result.
  EXPECT_THROW(SelectExpressionForField(SQL, "Amount"), EReportError);
  EXPECT_EQ("\"Any \"\"Field\"\"\"", SelectExpressionForField("SELECT * FROM t", "Any \"Field\""));
  EXPECT_EQ("C.\"Code\"", SelectExpressionForField("SELECT C.* FROM Customer C", "Code"));
  // An item that names the field wins over the star and comes back as the statement spells it, not
  // as the caller does.
  EXPECT_EQ("C.Code", SelectExpressionForField("SELECT C.*, C.Code FROM Customer C", "code"));
}

TEST(SqlConditionPlacementTest, StatementsThatCannotTakeACondition) {
  // The last case has a WHERE with nothing in it, which must raise rather than yield empty
  // parentheses.
  for (const char* SQL : {"SELECT a FROM t WHERE s = 'open", "SELECT a FROM t WHERE (x", "SELECT a FROM t WHERE x)",
                          "SELECT a FROM t UNION SELECT a FROM u", "SELECT 1", "UPDATE t SET a = 1",
                          "SELECT a FROM t /* open", "SELECT a FROM t WHERE ORDER BY a"}) {
    EXPECT_THROW(AddWhereCondition(SQL, "c = 1"), EReportError) << SQL;
  }
}

}  // namespace
}  // namespace diridi
