// Parsed statements against a compact dump of their object model
// (model/query_dump.h): every kind of statement, clause and option the
// parser knows, and what the parse leaves beside the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/expr/expr_token.h"
#include "engine/sql/model/query_dump.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Fixture of the parser tests: each test gets a fresh database and a statement manager on it,
// hands SQL to ParseStatement, and then looks at the resulting query objects or the raised error.
// Nothing is prepared or executed, so the tables named in the SQL need not exist; a parse only
// builds the model.
class ParseTreeTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the statement manager is gone while the database it
  // was built on still exists. Leaving the deletion to something that outlives Db would reverse
  // that order.
  ~ParseTreeTest() override { delete Statement; }

  AnsiString Dump(const AnsiString& SQL) {
    Statement->ParseStatement(SQL, 1, 1);
    return DumpQuery(*Statement->DataQuery());
  }
  // Like Dump, but hands back the query object itself for checks the dump doesn't show. The
  // reference is to the statement's current query, so a test reads what it needs from it before it
  // parses the next statement.
  TDIRIDIQueryManager& Parse(const AnsiString& SQL) {
    Statement->ParseStatement(SQL, 1, 1);
    return *Statement->DataQuery();
  }

  // Must stay declared above Statement: members are initialized in declaration order, and the
  // initializer of Statement takes this database.
  TTestDatabase Db{true};
  // Owned by the fixture and deleted in its destructor. One manager serves all the parses of a
  // test, so a test with several statements also checks that one parse doesn't disturb the next.
  TDIRIDIStatementManager* Statement = new TDIRIDIStatementManager(&Db.Database());
};

// One statement with the exact dump expected for it; the two are compared as whole strings, so
// blanks and line ends count.
struct TTreeCase {
  // Parsed from position 1:1, so an "@line:column" in the dump counts characters in this text. In
  // "SELECT * FROM t" the table is the 15th character, hence "@1:15"; lengthening the text before
  // a table name shifts its expected position.
  const char* SQL;
  // Starts directly after the opening delimiter and ends with a line break before the closing one,
  // because the dump ends its last line too. A sub-select or merge query is indented two blanks
  // more than the query that holds it.
  const char* Dump;
};

// The delimiter SQL lets a statement contain a parenthesis followed by a double quote, which would
// end a plain raw string. Some expectations are easy to misread. An ORDER BY or TOP after the last
// set operation belongs to the first SELECT, and the merge queries stand side by side below it.
// The first source of UPDATE ... FROM repeats the updated table and is listed once, even when one
// is written "t.dat" and the other t. Sources of a DELETE carry no position. An aggregate inside a
// larger expression adds a "hidden" line, while one that is the whole item doesn't.
const TTreeCase kTreeCases[] = {
    {R"SQL(SELECT * FROM t)SQL",
     R"(SELECT allcolumns
  result * field=*
  source t @1:15
)"},
    {R"SQL(SELECT ALL DISTINCT a, t.b, c AS x, d y, [e f] "g h" FROM t)SQL",
     R"(SELECT distinct
  result a field=a
  result t.b field=t.b
  result c field=c as=x
  result d field=d as=y
  result e f field=e f as=g h
  source t @1:59
)"},
    {R"SQL(SELECT DISTINCT a FROM t GROUP BY a)SQL",
     R"(SELECT distinct grouped
  result a field=a
  source t @1:24
  group a
)"},
    {R"SQL(SELECT t.* FROM items t)SQL",
     R"(SELECT allcolumns
  result t.* field=t.*
  source items as t @1:17
)"},
    {R"SQL(SELECT COUNT(*), SUM(t.a) AS total, RUNSUM(b), MIN(c), MAX(d), AVG(e), STDDEV(f), LIST(g) FROM items t)SQL",
     R"(SELECT aggregates runsums avgs stddevs
  result COUNT(*) field=* calc=count
  result SUM(t.a) field=t.a as=total calc=sum
  result RUNSUM(b) field=b calc=runsum
  result MIN(c) field=c calc=min
  result MAX(d) field=d calc=max
  result AVG(e) field=e calc=avg
  result STDDEV(f) field=f calc=stddev
  result LIST(g) field=g calc=list sep=,
  source items as t @1:96
)"},
    {R"SQL(SELECT LIST(name, ';' + ' ') AS names FROM t)SQL",
     R"(SELECT aggregates
  result LIST(name, (';' + ' ')) field=name as=names calc=list sep=; 
  source t @1:44
)"},
    {R"SQL(SELECT COUNT(a + 1), SUM(a) * 2 + AVG(b) AS mix FROM t)SQL",
     R"(SELECT aggregates expressions avgs
  result COUNT((a + 1)) expr calc=count
  result ((SUM(a) * 2) + AVG(b)) as=mix expr aggexpr
  hidden SUM(a) field=a calc=sum
  hidden AVG(b) field=b calc=avg
  source t @1:54
)"},
    {R"SQL(SELECT a FROM t x JOIN u ON x.a = u.a LEFT OUTER JOIN v ON v.b = u.b AND v.c = 5 RIGHT JOIN w ON w.d = x.a, z)SQL",
     R"(SELECT joined
  result a field=a
  source t as x @1:15
  source u @1:24
  source v @1:55
  source w @1:93
  source z @1:109
  join INNER u on (x.a = u.a)
  join LEFT v on ((v.b = u.b) AND (v.c = 5))
  join RIGHT w on (w.d = x.a)
)"},
    {R"SQL(SELECT a FROM ((t INNER JOIN u ON t.a = u.a) LEFT JOIN v EXCLUSIVE ON v.b = u.b))SQL",
     R"(SELECT joined
  result a field=a
  source t @1:17
  source u @1:30
  source v exclusive @1:56
  join INNER u on (t.a = u.a)
  join LEFT v on (v.b = u.b)
)"},
    {R"SQL(SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c > ?) AND d BETWEEN 1 AND 2 OR e LIKE 'x%' ESCAPE '\')SQL",
     R"(SELECT
  result a field=a
  source t @1:15
  where (((a IN {SELECT b FROM u WHERE c > ?}) AND (d BETWEEN 1 AND 2)) OR (e LIKE 'x%' ESCAPE '\'))
  SELECT subselect ordered autoorder
    result b field=b
    source u @1:43
    where (c > ?)
    order 1 #1
)"},
    {R"SQL(SELECT a FROM t WHERE a IN (SELECT b FROM u ORDER BY b DESC))SQL",
     R"(SELECT
  result a field=a
  source t @1:15
  where (a IN {SELECT b FROM u ORDER BY b DESC})
  SELECT subselect ordered
    result b field=b
    source u @1:43
    order b desc
)"},
    {R"SQL(SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v))SQL",
     R"(SELECT
  result a field=a
  source t @1:15
  where (a IN {SELECT b FROM u UNION SELECT c FROM v})
  SELECT subselect ordered autoorder
    result b field=b
    source u @1:43
    order 1 #1
    SELECT merge=UNION
      result c field=c
      source v @1:65
)"},
    {R"SQL(SELECT a, COUNT(*) FROM t GROUP BY a, 1 HAVING COUNT(*) > 1 ORDER BY 2 DESC, a NOCASE TOP 10)SQL",
     R"(SELECT grouped having ordered nocase aggregates top=10
  result a field=a
  result COUNT(*) field=* calc=count
  source t @1:25
  group a
  group 1 #1
  having (COUNT(*) > 1)
  order 2 #2 desc
  order a
)"},
    {R"SQL(SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v INTERSECT SELECT d FROM w INTERSECT ALL SELECT e FROM x EXCEPT SELECT f FROM y EXCEPT ALL SELECT g FROM z ORDER BY 1 DESC TOP 5)SQL",
     R"(SELECT ordered top=5
  result a field=a
  source t @1:15
  order 1 #1 desc
  SELECT merge=UNION
    result b field=b
    source u @1:37
  SELECT merge=UNION ALL
    result c field=c
    source v @1:63
  SELECT merge=INTERSECT
    result d field=d
    source w @1:89
  SELECT merge=INTERSECT ALL
    result e field=e
    source x @1:119
  SELECT merge=EXCEPT
    result f field=f
    source y @1:142
  SELECT merge=EXCEPT ALL
    result g field=g
    source z @1:169
)"},
    {R"SQL((SELECT a FROM t TOP 3) UNION DISTINCT (SELECT b FROM u) ORDER BY 1)SQL",
     R"(SELECT parens ordered top=3
  result a field=a
  source t @1:16
  order 1 #1
  SELECT merge=UNION parens
    result b field=b
    source u @1:55
)"},
    {R"SQL(SELECT a INTO "c:\out\result" FROM t LOCALE 'ANSI Standard' ENCRYPTED WITH 'secret' NOJOINOPTIMIZE JOINOPTIMIZECOSTS NOWHEREJOINS)SQL",
     R"(SELECT table=c:\out\result locale=0 encrypted=secret nojoinoptimize joinoptimizecosts nowherejoins
  result a field=a
  source t @1:36
)"},
    {R"SQL(SELECT a INTO r FROM t LOCALE CODE 0 ENCRYPTED WITH '')SQL",
     R"(SELECT table=r locale=0 encrypted=no
  result a field=a
  source t @1:22
)"},
    {R"SQL(SELECT @@IDENTITY)SQL",
     R"(SELECT identity
)"},
    {R"SQL(select @@identity;)SQL",
     R"(SELECT identity
)"},
    {R"SQL(SELECT a FROM db\items, "c:\data\stock.dat" s, [Memory\temp])SQL",
     R"(SELECT joined
  result a field=a
  source items @1:15
  source stock as s @1:25
  source temp @1:48
)"},
    {R"SQL(INSERT INTO t VALUES (1, 'a', ?, NULL, -2.5))SQL",
     R"(INSERT
  source t @1:13
  target *
  value 1
  value 'a'
  value ?
  value NULL
  value -2.5
)"},
    {R"SQL(INSERT INTO t x EXCLUSIVE (a, x.b) VALUES (?, ? + 1) COMMIT INTERVAL 50 FLUSH)SQL",
     R"(INSERT interval=50 flush
  source t as x exclusive @1:13
  target a
  target x.b
  value ?
  value (? + 1)
)"},
    {R"SQL(INSERT INTO t SELECT * FROM u WHERE u.a > 1 COMMIT FLUSH)SQL",
     R"(INSERT flush
  source t @1:13
  target *
  SELECT insertselect allcolumns
    result * field=*
    source u @1:29
    where (u.a > 1)
)"},
    {R"SQL(INSERT INTO t (SELECT a, b FROM u ORDER BY a))SQL",
     R"(INSERT
  source t @1:13
  target *
  SELECT insertselect ordered
    result a field=a
    result b field=b
    source u @1:33
    order a
)"},
    {R"SQL(INSERT INTO t (a) SELECT b FROM u UNION SELECT c FROM v)SQL",
     R"(INSERT
  source t @1:13
  target a
  SELECT insertselect
    result b field=b
    source u @1:33
    SELECT merge=UNION
      result c field=c
      source v @1:55
)"},
    {R"SQL(UPDATE t SET a = a + 1, t.b = ? WHERE c = 5 COMMIT INTERVAL 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS NOWHEREJOINS)SQL",
     R"(UPDATE nojoinoptimize joinoptimizecosts nowherejoins interval=10
  source t @1:8
  where (c = 5)
  target a
  target t.b
  value (a + 1)
  value ?
)"},
    {R"SQL(UPDATE t x EXCLUSIVE SET a = u.a FROM t x JOIN u ON x.k = u.k, v WHERE v.k = x.k)SQL",
     R"(UPDATE joined
  source t as x exclusive @1:8
  source u @1:48
  source v @1:64
  join INNER u on (x.k = u.k)
  where (v.k = x.k)
  target a
  value u.a
)"},
    {R"SQL(UPDATE "t.dat" SET a = 1 FROM t)SQL",
     R"(UPDATE
  source t @1:8
  target a
  value 1
)"},
    {R"SQL(DELETE FROM t WHERE a = ? OR b IN (SELECT c FROM u))SQL",
     R"(DELETE
  source t
  where ((a = ?) OR (b IN {SELECT c FROM u}))
  SELECT subselect ordered autoorder
    result c field=c
    source u @1:50
    order 1 #1
)"},
    {R"SQL(DELETE FROM t x, u WHERE x.a = u.a COMMIT FLUSH NOWHEREJOINS)SQL",
     R"(DELETE joined nowherejoins flush
  source t as x
  source u
  where (x.a = u.a)
)"},
    {R"SQL(CREATE TABLE IF NOT EXISTS items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(30) DESCRIPTION 'the name' NULLABLE DEFAULT 'x' CHARCASE UPPER, price DECIMAL(10,2) MIN -1 MAXIMUM +100.5, notes MEMO COMPRESS 6, code CHAR(3) UNIQUE, born DATE DEFAULT CURRENT_DATE, flag BOOLEAN DEFAULT TRUE, g GUID DEFAULT CURRENT_GUID, raw BYTES(16), n AUTOINC))SQL",
     R"(CREATE TABLE table=items ifnotexists
  column id type=Integer notnull
  column name type=String(30) description=the name nullable default=x charcase=2
  column price type=BCD.2 min=-1 max=+100.5
  column notes type=Memo compress=6
  column code type=FixedChar(3)
  column born type=Date default=CURRENT_DATE
  column flag type=Boolean default=TRUE
  column g type=GUID(38) default=CURRENT_GUID
  column raw type=Bytes(16)
  column n type=AutoInc
  key (id) @1:55
  key code (code) unique @1:224
)"},
    {R"SQL(CREATE TABLE t (a INTEGER, b VARCHAR(10), CONSTRAINT pk UNIQUE NOCASE PRIMARY KEY (a DESC, b ASCENDING) COMPRESS FULL NOKEYSTATS TEXT INDEX (b) STOP WORDS 'a an  the' SPACE CHARS ' ' + #9 INCLUDE CHARS '-_' DESCRIPTION 'a table' INDEX PAGE SIZE 8192 BLOB BLOCK SIZE 1024 LOCALE CODE 0 ENCRYPTED WITH 'pw' USER MINOR VERSION 3 USER MAJOR VERSION 2 LAST AUTOINC 100))SQL",
     R"(CREATE TABLE table=t locale=0 encrypted=pw description=a table pagesize=8192 blocksize=1024 major=2 minor=3 lastautoinc=100
  column a type=Integer
  column b type=String(10)
  key (a desc, b) unique nocase compress=3 nokeystats @1:43
  textindex (b) @1:130
  stopwords a,an,the
  spacechars #9 
  includechars -_
)"},
    {R"SQL(CREATE TABLE t (a INTEGER DESCRIPTION 'col', TEXT INDEX () DESCRIPTION 'table'))SQL",
     R"(CREATE TABLE table=t description=table
  column a type=Integer description=col
  textindex () @1:46
)"},
    {R"SQL(CREATE INDEX byname ON t (name))SQL",
     R"(CREATE INDEX table=t
  key byname (name) @1:14
)"},
    {R"SQL(CREATE UNIQUE NOCASE INDEX IF NOT EXISTS byname ON "c:\data\t" (name DESC, id) COMPRESS DUPBYTE NOKEYSTATS)SQL",
     R"(CREATE INDEX table=c:\data\t ifnotexists unique nocaseindex
  key byname (name desc, id) unique nocase compress=1 nokeystats @1:42
)"},
    {R"SQL(CREATE NOCASE UNIQUE INDEX i ON t (a) COMPRESS TRAILBYTE)SQL",
     R"(CREATE INDEX table=t unique nocaseindex
  key i (a) unique nocase compress=2 @1:28
)"},
    {R"SQL(CREATE NOCASE INDEX i ON t (a) COMPRESS NONE)SQL",
     R"(CREATE INDEX table=t nocaseindex
  key i (a) nocase @1:21
)"},
    {R"SQL(ALTER TABLE IF EXISTS t ADD COLUMN IF NOT EXISTS x INTEGER AT 2 NOT NULL, ADD y VARCHAR(5), REDEFINE COLUMN IF EXISTS z VARCHAR(20) DESCRIPTION 'retyped', REDEFINE w SMALLINT, REDEFINE v u, REDEFINE s r DATE AT 1, DROP COLUMN IF EXISTS q, DROP p)SQL",
     R"(ALTER TABLE table=t ifexists
  column x add ifnotexists type=Integer at=2 notnull
  column y add type=String(5)
  column z redefine ifexists type=String(20) description=retyped
  column w redefine type=SmallInt
  column v redefine to=u
  column s redefine to=r type=Date at=1
  column q drop ifexists
  column p drop
)"},
    {R"SQL(ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (x), REDEFINE NOCASE PRIMARY KEY (y), DROP CONSTRAINT c PRIMARY KEY, DROP PRIMARY KEY, TEXT INDEX (a) DESCRIPTION 'altered')SQL",
     R"(ALTER TABLE table=t description=altered
  key (x) add @1:19
  key (y) nocase redefine @1:59
  key () drop @1:88
  key () drop @1:119
  textindex (a) @1:132
)"},
    {R"SQL(ALTER TABLE t ADD a INTEGER, LAST AUTOINC 5 NOBACKUP)SQL",
     R"(ALTER TABLE table=t nobackup lastautoinc=5
  column a add type=Integer
)"},
    {R"SQL(EMPTY TABLE IF EXISTS t)SQL",
     R"(EMPTY TABLE table=t ifexists
)"},
    {R"SQL(OPTIMIZE TABLE t ON byname NOBACKUP)SQL",
     R"(OPTIMIZE TABLE table=t index=byname nobackup
)"},
    {R"SQL(OPTIMIZE TABLE t)SQL",
     R"(OPTIMIZE TABLE table=t
)"},
    {R"SQL(EXPORT TABLE t EXCLUSIVE TO "c:\out.txt" DELIMITER #9 WITH HEADERS COLUMNS (a, [b c]) DATE 'dd/mm/yyyy' TIME 'hh:mm' DECIMAL ',')SQL",
     R"(EXPORT TABLE table=t exclusive file=c:\out.txt delimiter=#9 headers columns=a,b c date=dd/mm/yyyy time=hh:mm decimal=,
)"},
    {R"SQL(IMPORT TABLE IF EXISTS t FROM [in.csv] DELIMITER ';')SQL",
     R"(IMPORT TABLE table=t ifexists file=in.csv delimiter=;
)"},
    {R"SQL(VERIFY TABLE t)SQL",
     R"(VERIFY TABLE table=t
)"},
    {R"SQL(REPAIR TABLE t FORCEINDEXREBUILD)SQL",
     R"(REPAIR TABLE table=t forceindexrebuild
)"},
    {R"SQL(UPGRADE TABLE "c:\old\t")SQL",
     R"(UPGRADE TABLE table=c:\old\t
)"},
    {R"SQL(DROP TABLE IF EXISTS t)SQL",
     R"(DROP TABLE table=t ifexists
)"},
    {R"SQL(RENAME TABLE t TO "u.dat")SQL",
     R"(RENAME TABLE table=t newtable=u.dat
)"},
    {R"SQL(DROP INDEX IF EXISTS t.byname)SQL",
     R"(DROP INDEX table=t index=byname ifexists
)"},
    {R"SQL(DROP INDEX t.PRIMARY)SQL",
     R"(DROP INDEX table=t index=PRIMARY
)"},
    {R"SQL(START TRANSACTION WITH a, db\b)SQL",
     R"(START TRANSACTION with=a,db\b
)"},
    {R"SQL(START TRANSACTION)SQL",
     R"(START TRANSACTION
)"},
    {R"SQL(ROLLBACK WORK)SQL",
     R"(ROLLBACK
)"},
    {R"SQL(ROLLBACK)SQL",
     R"(ROLLBACK
)"},
    {R"SQL(COMMIT WORK FLUSH)SQL",
     R"(COMMIT flush
)"},
    {R"SQL(COMMIT;)SQL",
     R"(COMMIT
)"},
};

// Runs the whole table through the fixture's one statement manager, so every case after the first
// also starts from whatever the previous parse left behind.
TEST_F(ParseTreeTest, StatementsGiveTheirTrees) {
  for (const TTreeCase& Case : kTreeCases) {
    // The handler sits inside the loop so that a case that fails to parse is reported with its SQL
    // and the remaining cases still run. An exception leaving the test body would end the test at
    // the first such case.
    try {
      // EXPECT rather than ASSERT, for the same reason: a wrong dump must not hide the results of
      // the later cases.
      EXPECT_EQ(Dump(Case.SQL), Case.Dump) << Case.SQL;
    } catch (const std::exception& E) {
      ADD_FAILURE() << Case.SQL << ": " << E.what();
    }
  }
}


// The code and position of the 11949 error a parse raises.
struct TParseError {
  // Stays 0 when no error was raised, so a check against DIRIDI_SQLPARSE also fails for a
  // statement that parsed unexpectedly. The four fields are filled by position in ParseErrorOf, so
  // their order must match the list there.
  Word Code = 0;
  Integer Line = 0;
  Integer Column = 0;
  AnsiString Message;
};

// Turns the exception of a parse into a value that can be compared field by field. Line and Column
// are the position at which the text is said to begin, as for a statement taken from the middle of
// a script.
TParseError ParseErrorOf(TDIRIDIStatementManager& Statement, const AnsiString& SQL, Integer Line = 1,
                         Integer Column = 1) {
  // Only engine errors are converted; an exception of another type passes through and fails the
  // test that called this.
  try {
    Statement.ParseStatement(SQL, Line, Column);
  } catch (const EDIRIDIEngineError& E) {
    // Copies the details out, since the exception object is gone once the handler ends.
    return {E.ErrorCode(), E.ErrorLine(), E.ErrorColumn(), E.ErrorMessage()};
  }
  // Reached when the parse succeeded: code and position 0 and an empty message.
  return {};
}

TEST_F(ParseTreeTest, PositionsAreShiftedByTheOffsets) {
  // The column offset applies on the first line only.
  TParseError E = ParseErrorOf(*Statement, "SELECT a FROM 1", 3, 20);
  EXPECT_EQ(E.Code, DIRIDI_SQLPARSE);
  EXPECT_EQ(E.Line, 3);
  // The offending 1 is the 15th character and the text begins at column 20, so it stands at 20 +
  // 15 - 1 = 34.
  EXPECT_EQ(E.Column, 34);
  // Now the error lies on the second line of the text: the line is 3 + 1 = 4, and the column is
  // the plain 8 counted from that line's own start, without the 20.
  E = ParseErrorOf(*Statement, "SELECT a\n  FROM 1", 3, 20);
  EXPECT_EQ(E.Line, 4);
  EXPECT_EQ(E.Column, 8);
  EXPECT_EQ(E.Message, "Expected table name but instead found 1 in SELECT SQL statement");
}

TEST_F(ParseTreeTest, ErrorsNameTheStatementsDatabase) {
  try {
    Statement->ParseStatement("SELECT", 1, 1);
    // Without this a parse that raises nothing would pass, because the checks are all in the
    // handler. FAIL records the failure and returns from the test.
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    // The error carries the database of the statement but no table name, as the parser works on
    // the text alone and has no table open that it could name.
    EXPECT_EQ(E.ErrorDatabaseName(), Db.Database().ProperDatabaseName());
    EXPECT_EQ(E.ErrorTableName(), "");
  }
}

TEST_F(ParseTreeTest, ASemicolonEndsTheStatementAndTheRestIsLeft) {
  TDIRIDIQueryManager& Query = Parse("SELECT a FROM t; SELECT b\nFROM u");
  EXPECT_EQ(Query.FStatementText, "SELECT a FROM t;");
  // The parser stands on the next statement, for a script runner.
  EXPECT_TRUE(Statement->ExpressionParser()->CheckTokenSymbol("SELECT"));
  // The first statement takes 16 characters with its semicolon, which belongs to the statement
  // text, and a blank follows, so the next SELECT starts at column 18.
  EXPECT_EQ(Statement->ExpressionParser()->CurColumn(), 18);
}

TEST_F(ParseTreeTest, StatementTextSpansTheWholeStatementAroundNestedQueries) {
  // Holds a set operation within a sub-select and a clause after it, so the outer text would come
  // out short if parsing a nested query moved the recorded start or end of the outer one.
  const AnsiString SQL = "SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v) ORDER BY a";
  TDIRIDIQueryManager& Query = Parse(SQL);
  EXPECT_EQ(Query.FStatementText, SQL);
  // One, not two: the SELECT after UNION is a merge query of the sub-select and not a sub-query of
  // the statement.
  ASSERT_EQ(Query.FSubQueries.Count(), 1);
  // The nested text leaves out the enclosing parentheses but runs through the merge query to its
  // end.
  EXPECT_EQ(Query.FSubQueries.Items(0)->FStatementText, "SELECT b FROM u UNION SELECT c FROM v");
}

TEST_F(ParseTreeTest, NestedQueriesKnowTheirParentsAndOwnTheirTokens) {
  // Builds three kinds of nesting at once. The INSERT holds its SELECT as a sub-query; that SELECT
  // holds the IN query as a sub-query and the one after UNION as a merge query. Both inner queries
  // therefore have the SELECT, not the INSERT, as their parent.
  TDIRIDIQueryManager& Query =
      Parse("INSERT INTO t SELECT a FROM u WHERE a IN (SELECT b FROM v) UNION SELECT c FROM w");
  ASSERT_EQ(Query.FSubQueries.Count(), 1);
  TDIRIDIQueryManager& Select = *Query.FSubQueries.Items(0);
  EXPECT_EQ(Select.ParentQuery(), &Query);
  // An INSERT's SELECT shares the list FSubQueries with ordinary sub-selects, so this type is what
  // tells them apart.
  EXPECT_EQ(Select.FSubSelectType, stInsertSelect);
  EXPECT_TRUE(Select.FWantLiveResult);
  ASSERT_EQ(Select.FSubQueries.Count(), 1);
  TDIRIDIQueryManager& SubSelect = *Select.FSubQueries.Items(0);
  EXPECT_EQ(SubSelect.ParentQuery(), &Select);
  EXPECT_EQ(SubSelect.FSubSelectType, stSubSelect);
  ASSERT_EQ(Select.FMergeQueries.Count(), 1);
  TDIRIDIQueryManager& Merge = *Select.FMergeQueries.Items(0);
  EXPECT_EQ(Merge.ParentQuery(), &Select);
  EXPECT_EQ(Merge.FMergeType, mtUnion);
  // Tokens belong to the query that parsed them.
  EXPECT_EQ(Select.FResultFields.Items(0)->FExpressionTokens->SourceObject, &Select);
  // Source tokens are tied to whichever query was the object context when they were read. If the
  // context weren't switched for a nested parse, these would point to the outer query.
  EXPECT_EQ(SubSelect.FResultFields.Items(0)->FExpressionTokens->SourceObject, &SubSelect);
  EXPECT_EQ(Merge.FResultFields.Items(0)->FExpressionTokens->SourceObject, &Merge);
  // The WHERE clause contains the IN query, yet its top token belongs to the outer SELECT.
  EXPECT_EQ(Select.FWhereExpressionTokens->SourceObject, &Select);
  // The context went back to the statement after the parse of each.
  EXPECT_EQ(Statement->ExpressionParser()->ObjectContext(), &Query);
}

TEST_F(ParseTreeTest, ParameterMarkersAreListedInTheOrderWritten) {
  // Markers in a SET value, inside a larger expression, in a join condition, in WHERE and in a
  // sub-select. All five land in the one list of the statement, although the last belongs to
  // another query object.
  Parse("UPDATE t SET a = ?, b = ? + 1 FROM t JOIN u ON u.k = ? WHERE c = ? AND d IN (SELECT e FROM v WHERE f = ?)");
  const auto& Parameters = Statement->ConstantParameters();
  ASSERT_EQ(Parameters.Count(), 5);
  EXPECT_EQ(Statement->ParametersCount(), 5);
  // Columns start at 1, so the first marker passes the comparison. The text is a single line,
  // which makes strictly rising columns equal to the order written.
  Integer LastColumn = 0;
  for (TDIRIDIExprToken* Token : Parameters) {
    EXPECT_EQ(Token->TokenType, etCONST);
    // A marker is a constant without a value after the parse.
    EXPECT_TRUE(Token->IsNull);
    EXPECT_GT(Token->Column, LastColumn);
    LastColumn = Token->Column;
  }
  // The tokens are the trees' own.
  EXPECT_EQ(Parameters.Items(0), Statement->DataQuery()->FUpdateValues.Items(0)->FExpressionTokens);
}

TEST_F(ParseTreeTest, IntoAsksForACannedResultAndModificationsForALiveOne) {
  // INTO clears the wish for a live result; the three modifying statements below keep it set.
  EXPECT_FALSE(Parse("SELECT a INTO r FROM t").FWantLiveResult);
  EXPECT_TRUE(Parse("INSERT INTO t VALUES (1)").FWantLiveResult);
  EXPECT_TRUE(Parse("UPDATE t SET a = 1").FWantLiveResult);
  EXPECT_TRUE(Parse("DELETE FROM t").FWantLiveResult);
}

TEST_F(ParseTreeTest, TheColumnListStarStandsWhereTheListWouldHave) {
  // VALUES is put on a second line with two blanks before it, so that its position, 2:3, can't be
  // confused with that of the table name.
  TDIRIDIQueryManager& Query = Parse("INSERT INTO t\n  VALUES (1)");
  ASSERT_EQ(Query.FUpdateFields.Count(), 1);
  const TDIRIDIExprToken* Star = Query.FUpdateFields.Items(0)->FExpressionTokens;
  // Without a column list the parser makes one target named "*" and gives it the position of the
  // token found where the list could have begun, here VALUES.
  EXPECT_EQ(Star->FieldName, "*");
  EXPECT_EQ(Star->Line, 2);
  EXPECT_EQ(Star->Column, 3);
}

TEST_F(ParseTreeTest, HiddenAggregatesAreReferencedFromTheirExpression) {
  // The same aggregate twice gives two hidden fields: equal calls are not merged, and the fields
  // follow the order in which the calls are written.
  TDIRIDIQueryManager& Query = Parse("SELECT SUM(a) + SUM(a) FROM t");
  ASSERT_EQ(Query.FHiddenResultFields.Count(), 2);
  const TDIRIDIExprToken* Item = Query.FResultFields.Items(0)->FExpressionTokens;
  // The aggregate node stays in the tree, and its DataSource links it to the hidden field that
  // calculates it. Left and right must each reach their own field.
  EXPECT_EQ(Item->LeftExpToken->DataSource, Query.FHiddenResultFields.Items(0));
  EXPECT_EQ(Item->RightExpToken->DataSource, Query.FHiddenResultFields.Items(1));
  EXPECT_TRUE(Query.FHiddenResultFields.Items(0)->FIsHidden);
}

TEST_F(ParseTreeTest, ASubSelectWithoutOrderIsOrderedByItsFirstColumn) {
  // The sub-select has two columns, so a count of 1 shows that only the first becomes an order
  // item.
  TDIRIDIQueryManager& Query = Parse("SELECT a FROM t WHERE a IN (SELECT b, c FROM u)");
  const TDIRIDIQueryManager& Sub = *Query.FSubQueries.Items(0);
  ASSERT_EQ(Sub.FOrderByFields.Count(), 1);
  const TDIRIDIOrderByField& Item = *Sub.FOrderByFields.Items(0);
  // The item added automatically has the same form as a written "ORDER BY 1": number 1, the text
  // "1" and a constant token. FAutoOrderedResult is what distinguishes the two cases.
  EXPECT_EQ(Item.FFieldNum, 1);
  EXPECT_EQ(Item.FExpressionLiteral, "1");
  EXPECT_EQ(Item.FExpressionTokens->TokenType, etCONST);
  EXPECT_TRUE(Sub.FAutoOrderedResult);
  EXPECT_FALSE(Sub.FOrderByCaseInsensitive);
  // The statement's own query and the SELECT of an INSERT get none.
  EXPECT_FALSE(Query.FOrderedResult);
  // Comes last because it parses a new statement, which Query above doesn't describe.
  EXPECT_FALSE(Parse("INSERT INTO t SELECT a FROM u").FSubQueries.Items(0)->FOrderedResult);
}

TEST_F(ParseTreeTest, PositionsOfOrderItemsNeverWrapOntoValidColumns) {
  // Cut to 16 bits, 65537 would become 1 and silently order by the first column; 3000000000 would
  // become 24064 and doesn't fit a signed 32-bit integer either. The parser raises no error for
  // such numbers but stores 0xFFFF in their place.
  TDIRIDIQueryManager& Query = Parse("SELECT a FROM t ORDER BY 65537, 0, 3000000000");
  ASSERT_EQ(Query.FOrderByFields.Count(), 3);
  EXPECT_EQ(Query.FOrderByFields.Items(0)->FFieldNum, 0xFFFF);
  // Zero is kept as it is and isn't refused by the parse.
  EXPECT_EQ(Query.FOrderByFields.Items(1)->FFieldNum, 0);
  EXPECT_EQ(Query.FOrderByFields.Items(2)->FFieldNum, 0xFFFF);
}

TEST_F(ParseTreeTest, AFailedParseLeavesNothingForTheNext) {
  // The correlation name t of the second table repeats the first table's name. The parse fails
  // there, after result fields and a source were already read, so leftovers would show in the
  // counts below.
  EXPECT_EQ(ParseErrorOf(*Statement, "SELECT a, SUM(b) FROM t, u t").Code, DIRIDI_SQLPARSE);
  TDIRIDIQueryManager& Query = Parse("DELETE FROM v");
  EXPECT_EQ(Query.FSourceTables.Count(), 1);
  EXPECT_EQ(Query.FResultFields.Count(), 0);
  EXPECT_EQ(Statement->StatementType(), 4);
}

// Sub-selects nested without end and conditions chained without end stop
// at the expression parser's limits with its error, so that no later walk
// of a tree runs out of stack.
TEST_F(ParseTreeTest, NestingAndDepthStopAtTheParsersLimits) {
  // Each round wraps the text so far in one more IN sub-select, giving 400 levels against a limit
  // of 256.
  AnsiString Nested = "SELECT a FROM t";
  for (int I = 0; I < 400; ++I) Nested = "SELECT a FROM t WHERE a IN (" + Nested + ")";
  TParseError E = ParseErrorOf(*Statement, Nested);
  EXPECT_EQ(E.Code, DIRIDI_SQLPARSE);
  EXPECT_EQ(E.Message, "Expression nested more than 256 levels deep in SELECT SQL statement");

  // AND and OR are tried separately, as each forms its own chain of operators.
  for (const char* Operator : {" AND ", " OR "}) {
    AnsiString Chain = "SELECT a FROM t WHERE a = 0";
    // Adds 1499 operators to the first condition, well past 1008. The std::string in the middle is
    // needed: adding two character pointers doesn't compile.
    for (int I = 1; I < 1500; ++I) Chain += Operator + std::string("a = ") + std::to_string(I);
    E = ParseErrorOf(*Statement, Chain);
    EXPECT_EQ(E.Code, DIRIDI_SQLPARSE) << Operator;
    EXPECT_EQ(E.Message, "Expression more than 1008 operators deep in SELECT SQL statement") << Operator;
  }

  // The same limit in a select item, with 1500 additions, to show that it isn't tied to the WHERE
  // clause.
  AnsiString Sum = "SELECT a";
  for (int I = 0; I < 1500; ++I) Sum += " + a";
  E = ParseErrorOf(*Statement, Sum + " FROM t");
  EXPECT_EQ(E.Message, "Expression more than 1008 operators deep in SELECT SQL statement");

  // Below the limits the same shapes parse.
  AnsiString Fine = "SELECT a FROM t";
  // 60 levels remain far below 256, so ordinary deep nesting is still accepted, and by the same
  // manager that has just raised the errors above.
  for (int I = 0; I < 60; ++I) Fine = "SELECT a FROM t WHERE a IN (" + Fine + ")";
  EXPECT_NO_THROW(Statement->ParseStatement(Fine, 1, 1));
}

TEST_F(ParseTreeTest, TheContextReturnsToTheStatementAfterASubSelect) {
  // FULL can't continue the UPDATE, so it is refused after the sub-select has been read. The
  // message must say UPDATE; it would name SELECT if the context had stayed with the nested query.
  const TParseError E = ParseErrorOf(*Statement, "UPDATE t SET a = 1 WHERE b IN (SELECT c FROM u) FULL");
  EXPECT_EQ(E.Message, "Expected end of statement but instead found FULL in UPDATE SQL statement");
}

}  // namespace
}  // namespace diridi
