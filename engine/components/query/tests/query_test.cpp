/*
 * Checks the script cutter on its own first, then runs queries against a small Items table and
 * compares rows, counts, events and errors. A QueryTest test usually fills the table with
 * MakeItems, gets queries from NewQuery and reads results back through a second query or a table.
 * Expected ids and counts rest on the five rows, with ids 1 to 5, that MakeItems makes when given
 * none. The session may be local or remote: one test skips itself when it is remote, and another
 * picks its target by it.
 */
#include "engine/components/query/query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "engine/components/params/param_records.h"
#include "engine/components/query/sql_script.h"
#include "engine/components/testing/dataset_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/data_source.h"

namespace diridi {
namespace {

using testing::DataSetFixture;
using testing::EngineCodeOf;
using testing::ErrorOf;

TEST(SQLScriptTest, CutsStatementsParametersAndPositions) {
  // Puts a ";" in a line comment, a string, a block comment and a bracketed name, none of which
  // may end a statement.
  const WideString Script =
      u"SELECT * FROM T WHERE A = :A AND B = :\"B c\"::DATE;\r\n"
      u"-- a; comment\n"
      u"UPDATE T SET X = 'a;'';b' /* ; */ WHERE [Y;] = :Y::int;  \n"
      u"INSERT INTO T VALUES (:A, :z9$, :Q::NOPE)";
  TSQLScriptPosition P;
  TSQLStatementCut C1 = CutSQLStatement(Script, P);
  EXPECT_EQ(C1.Text, u"SELECT * FROM T WHERE A = ? AND B = ?\r\n-- a; comment\n");
  EXPECT_EQ(C1.StartLine, 1);
  EXPECT_EQ(C1.StartColumn, 1);
  ASSERT_EQ(C1.Params.size(), 2u);
  EXPECT_EQ(C1.Params[0].Name, u"A");
  EXPECT_EQ(C1.Params[0].DataType, ftUnknown);
  EXPECT_EQ(C1.Params[1].Name, u"B c");
  EXPECT_EQ(C1.Params[1].DataType, ftDate);
  EXPECT_EQ(P.Line, 3);
  EXPECT_EQ(P.Column, 1);

  TSQLStatementCut C2 = CutSQLStatement(Script, P);
  // The doubled mark inside the string stays doubled, and the two blanks and the line feed behind
  // the real ";" stay with this statement.
  EXPECT_EQ(C2.Text, u"UPDATE T SET X = 'a;'';b' /* ; */ WHERE [Y;] = ?  \n");
  EXPECT_EQ(C2.StartLine, 3);
  ASSERT_EQ(C2.Params.size(), 1u);
  EXPECT_EQ(C2.Params[0].DataType, ftInteger);

  TSQLStatementCut C3 = CutSQLStatement(Script, P);
  EXPECT_EQ(C3.Text, u"INSERT INTO T VALUES (?, ?, ?)");
  EXPECT_EQ(C3.StartLine, 4);
  ASSERT_EQ(C3.Params.size(), 3u);
  EXPECT_EQ(C3.Params[1].Name, u"z9$");
  // NOPE is taken off the text as a type name although it is not listed; the parameter just stays
  // untyped.
  EXPECT_EQ(C3.Params[2].DataType, ftUnknown);
  // At the end of the script the position rests one past the last character.
  EXPECT_EQ(P.Pos, static_cast<Integer>(Script.size()) + 1);
}

TEST(SQLScriptTest, TypeNames) {
  // Mixes upper, lower and mixed case, because the lookup ignores case; TEXT is the one name here
  // that is not in the table.
  const std::vector<std::pair<std::u16string, TFieldType>> Cases{
      {u"smallint", ftSmallint}, {u"WORD", ftWord},         {u"Int", ftInteger},      {u"LARGEINT", ftLargeint},
      {u"AUTOINC", ftAutoInc},   {u"NUMERIC", ftBCD},       {u"FLOAT", ftFloat},      {u"MONEY", ftCurrency},
      {u"CHAR", ftFixedChar},    {u"VARCHAR", ftString},    {u"WIDECHAR", ftWideString}, {u"GUID", ftGuid},
      {u"BINARY", ftBytes},      {u"VARBINARY", ftVarBytes}, {u"TIME", ftTime},       {u"TIMESTAMP", ftDateTime},
      {u"BIT", ftBoolean},       {u"BLOB", ftBlob},         {u"MEMO", ftMemo},        {u"GRAPHIC", ftGraphic},
      {u"TEXT", ftUnknown}};
  for (const auto& [Name, Type] : Cases) EXPECT_EQ(SQLParamTypeName(Name), Type) << ToAnsi(Name);
}

// Keeps the queries of a test alive together. They are held by pointer, so a reference from
// NewQuery stays valid when the vector grows.
class QueryTest : public DataSetFixture {
 protected:
  TDIRIDIQuery& NewQuery(const WideString& Text) {
    // Created without an owner, so the vector alone frees the query.
    Queries.push_back(std::make_unique<TDIRIDIQuery>(nullptr));
    TDIRIDIQuery& Q = *Queries.back();
    Q.SetDatabaseName(u"Shop");
    Q.SetSQL(Text);
    return Q;
  }
  // Frees the queries before the base part of the fixture is destroyed.
  ~QueryTest() override { Queries.clear(); }
  // Whether this engine prepares SELECT statements yet.
  std::vector<std::unique_ptr<TDIRIDIQuery>> Queries;
};

TEST_F(QueryTest, OpenWithParametersShowsTheRows) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID, Name FROM Items WHERE Amount > :Least ORDER BY ID");
  ASSERT_EQ(Q.ParamCount(), 1);
  // The parameter exists already, because setting the text collects the names without a Prepare.
  Q.ParamByName(u"Least")->SetAsFloat(2.4);
  Q.Open();
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{2, 3, 4}));
  Q.Close();
  // Closing also lets go of the database the query had taken for the open.
  EXPECT_EQ(Q.Database(), nullptr);
  Q.ParamByName(u"Least")->SetAsFloat(7);
  Q.Open();
  // The second open must send the new value: more than 2.4 matches rows 2, 3 and 4, more than 7
  // just row 3.
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{3}));
}

TEST_F(QueryTest, ExecSQLSumsRowsAffectedOverAScript) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 1 WHERE ID <= 2; UPDATE Items SET Qty = 2 WHERE ID >= 4");
  Q.ExecSQL();
  // Two rows from ID <= 2 and two from ID >= 4.
  EXPECT_EQ(Q.RowsAffected(), 4);
  EXPECT_FALSE(Q.Active());
  EXPECT_EQ(Q.Database(), nullptr);
  // A script ending in a SELECT opens the dataset from ExecSQL too.
  TDIRIDIQuery& S = NewQuery(u"INSERT INTO Items (ID, Name) VALUES (9, 'Figs'); SELECT ID FROM Items WHERE Qty IS NULL");
  S.ExecSQL();
  EXPECT_TRUE(S.Active());
  // Neither update touched row 3, and row 9 was inserted without a Qty, so both are null.
  EXPECT_EQ(Ids(S), (std::vector<Integer>{3, 9}));
}

// The script runs as its lines read at the time, however they were
// changed: a line added after a run, and a batch of changes.
TEST_F(QueryTest, ScriptChangedLineByLineRunsAsItNowReads) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 1 WHERE ID = 1;");
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 1);
  // The line before ends in ";", so this one is a second statement and the run counts 1 + 2 rows.
  Q.SQL().Add(u"UPDATE Items SET Qty = 2 WHERE ID >= 4");
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 3);
  // Between BeginUpdate and EndUpdate the list holds back its change notice, so the clearing and
  // the three lines reach the query as one change.
  Q.SQL().BeginUpdate();
  Q.SQL().Clear();
  Q.SQL().Add(u"UPDATE Items SET Qty = 3 WHERE ID = 2;");
  Q.SQL().Add(u"UPDATE Items SET Qty = 3 WHERE ID IN (3, 5);");
  Q.SQL().Add(u"UPDATE Items SET Qty = 4 WHERE ID = 1");
  Q.SQL().EndUpdate();
  Q.ExecSQL();
  // One row, then two, then one.
  EXPECT_EQ(Q.RowsAffected(), 4);
  TDIRIDIQuery& S = NewQuery(u"SELECT ID FROM Items WHERE Qty = 3 ORDER BY ID");
  S.Open();
  EXPECT_EQ(Ids(S), (std::vector<Integer>{2, 3, 5}));
  // A prepared statement whose text grows runs the grown script.
  TDIRIDIQuery& P = NewQuery(u"UPDATE Items SET Qty = 5 WHERE ID = 2");
  P.Prepare();
  P.ExecSQL();
  EXPECT_EQ(P.RowsAffected(), 1);
  // The leading ";" closes the statement already prepared. If the old prepared handle ran alone,
  // the count would stay at 1 and not reach 2.
  P.SQL().Add(u"; UPDATE Items SET Qty = 5 WHERE ID = 3");
  P.ExecSQL();
  EXPECT_EQ(P.RowsAffected(), 2);
}

TEST_F(QueryTest, ParametersInSetAndWhereOfAnUpdate) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = :Qty WHERE ID = :Id");
  ASSERT_EQ(Q.ParamCount(), 2);
  Q.ParamByName(u"Qty")->SetAsInteger(7);
  Q.ParamByName(u"Id")->SetAsInteger(2);
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 1);
  TDIRIDIQuery& S = NewQuery(u"SELECT ID FROM Items WHERE Qty = 7");
  S.Open();
  // Finding row 2 shows that the values went to the right places: swapped, they would have set Qty
  // to 2 where ID is 7 and touched no row.
  EXPECT_EQ(Ids(S), (std::vector<Integer>{2}));
}

// A local statement takes plain values straight from the parameters,
// exactly as its parameter records would give them; BLOBs, bytes and long
// texts are left to the records.
TEST_F(QueryTest, ParametersBoundInPlaceAreThoseOfTheRecords) {
  if (testing::DataSetSessionIsRemote()) GTEST_SKIP() << "a local statement's parameters";
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"INSERT INTO Items (ID, Name, Amount, Qty) VALUES (:a, :b, :c, :d)");
  // The statement manager and its parameter tokens, which the test reads directly, are there once
  // the query is prepared.
  Q.Prepare();
  TDIRIDIStatementManager& S = *Q.StmtHandle();
  ASSERT_EQ(S.ParametersCount(), 4);
  using TTokenState = std::tuple<int, int, int, int, bool, std::vector<Byte>>;
  // Takes a snapshot of the bound tokens. The value bytes are copied, so the first snapshot
  // survives the second binding of the same tokens.
  auto Tokens = [&] {
    std::vector<TTokenState> States;
    for (const TDIRIDIExprToken* T : S.ConstantParameters()) {
      States.emplace_back(T->DataType, T->SubType, T->DataSize(), T->DataDecimals, T->IsNull,
                          std::vector<Byte>(T->Value(), T->Value() + T->DataSize()));
    }
    return States;
  };
  // InPlace is the answer expected from BindParamsInPlace; false means that the value is left to
  // the parameter records.
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDIParam&)> Set;
    bool InPlace;
  };
  // The length limit is tested on both sides: 512 characters are bound in place, 513 are not.
  const std::vector<TCase> Cases = {
      {"Integer", [](TDIRIDIParam& P) { P.SetAsInteger(-7); }, true},
      {"SmallInt", [](TDIRIDIParam& P) { P.SetAsSmallInt(-3); }, true},
      {"Word", [](TDIRIDIParam& P) { P.SetAsWord(65535); }, true},
      {"Boolean", [](TDIRIDIParam& P) { P.SetAsBoolean(true); }, true},
      {"Float", [](TDIRIDIParam& P) { P.SetAsFloat(-2.5); }, true},
      {"Currency", [](TDIRIDIParam& P) { P.SetAsCurrency(Currency::FromScaled(123456)); }, true},
      {"BCD", [](TDIRIDIParam& P) { P.SetAsBCD(Currency::FromScaled(12345)); }, true},
      {"Date", [](TDIRIDIParam& P) { P.SetAsDate(45000.0); }, true},
      {"Time", [](TDIRIDIParam& P) { P.SetAsTime(0.75); }, true},
      {"DateTime", [](TDIRIDIParam& P) { P.SetAsDateTime(45000.25); }, true},
      {"Largeint", [](TDIRIDIParam& P) { P.SetAsLargeInt(1LL << 40); }, true},
      {"text with trailing blanks", [](TDIRIDIParam& P) { P.SetAsString(u"abc  "); }, true},
      {"blank text goes as null", [](TDIRIDIParam& P) { P.SetAsString(u"   "); }, true},
      {"empty text", [](TDIRIDIParam& P) { P.SetAsString(u""); }, true},
      {"512 characters", [](TDIRIDIParam& P) { P.SetAsString(WideString(512, u'x')); }, true},
      {"fixed-length text keeps its blanks",
       [](TDIRIDIParam& P) {
         P.SetDataType(ftFixedChar);
         P.SetValue(Variant(AnsiString("ab ")));
       },
       true},
      {"null Integer",
       [](TDIRIDIParam& P) {
         P.SetDataType(ftInteger);
         P.Clear();
       },
       true},
      {"null text",
       [](TDIRIDIParam& P) {
         P.SetDataType(ftString);
         P.Clear();
       },
       true},
      {"513 characters", [](TDIRIDIParam& P) { P.SetAsString(WideString(513, u'x')); }, false},
      {"memo", [](TDIRIDIParam& P) { P.SetAsMemo(u"m"); }, false},
      {"BLOB", [](TDIRIDIParam& P) { P.SetAsBlob("b"); }, false},
  };
  for (const TCase& Case : Cases) {
    // All four parameters get the same value whatever their column. Nothing is executed, so the
    // types need not fit the table.
    for (Integer I = 0; I < Q.ParamCount(); ++I) Case.Set(*Q.Params().Items(I));
    EXPECT_EQ(BindParamsInPlace(Q.Params(), MaxStatementParams, S), Case.InPlace) << Case.Name;
    if (!Case.InPlace) continue;
    // Binds the same values a second time, now through records, and expects identical types,
    // sizes, null flags and bytes from both ways.
    const std::vector<TTokenState> InPlace = Tokens();
    TDIRIDIProcedureParams Records;
    BuildParamRecords(Q.Params(), MaxStatementParams, Records);
    S.SetStatementParameters(Records);
    EXPECT_EQ(Tokens(), InPlace) << Case.Name;
  }
  // More parameters than allowed go to the records, which refuse them.
  EXPECT_FALSE(BindParamsInPlace(Q.Params(), 3, S));
}

// An INSERT's parameter whose type changes between executions is checked
// against its column again; values of one type run on.
TEST_F(QueryTest, AnInsertParameterRetypedIsCheckedAgain) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"INSERT INTO Items (ID, Name, Qty) VALUES (:Id, :Name, :Qty)");
  Q.Prepare();
  Q.ParamByName(u"Id")->SetAsInteger(20);
  Q.ParamByName(u"Name")->SetAsString(u"Plums");
  Q.ParamByName(u"Qty")->SetAsInteger(3);
  Q.ExecSQL();
  Q.ParamByName(u"Id")->SetAsInteger(21);
  // Only the value of Id changed, not a type, so this run needs no new check.
  Q.ExecSQL();
  Q.ParamByName(u"Id")->SetAsInteger(22);
  Q.ParamByName(u"Qty")->SetAsString(u"many");
  // Text that is no number cannot go into Qty. Without a check after the type change the value
  // could be taken as the integer bound before.
  EXPECT_NE(ErrorOf([&] { Q.ExecSQL(); }), "");
  // Id is still 22. This insert succeeds under that key, so the refused one left no row behind.
  Q.ParamByName(u"Qty")->SetAsFloat(4);
  Q.ExecSQL();
  TDIRIDIQuery& S = NewQuery(u"SELECT ID FROM Items WHERE Name = 'Plums' ORDER BY ID");
  S.Open();
  EXPECT_EQ(Ids(S), (std::vector<Integer>{20, 21, 22}));
}

// A statement prepared once and run again and again: each run counts its
// own rows, an error leaves none counted and passes on, and the events
// assigned later are told as for any script.
TEST_F(QueryTest, APreparedStatementRunAgainKeepsTheScriptsRules) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"INSERT INTO Items (ID, Name) VALUES (:Id, :Name)");
  Q.Prepare();
  for (Integer Id : {20, 21}) {
    Q.ParamByName(u"Id")->SetAsInteger(Id);
    Q.ParamByName(u"Name")->SetAsString(u"Figs");
    Q.ExecSQL();
    // One per run, not a sum over the runs: the second pass must show 1 as well, not 2.
    EXPECT_EQ(Q.RowsAffected(), 1);
  }
  // The same key again.
  EXPECT_NE(ErrorOf([&] { Q.ExecSQL(); }), "");
  // The failed run resets the count, which was 1 from the run before, and the statement stays
  // prepared.
  EXPECT_EQ(Q.RowsAffected(), 0);
  EXPECT_TRUE(Q.Prepared());
  // Collects the calls in order, so the test can check their sequence as well as their number.
  std::vector<std::string> Told;
  Q.BeforeExecute = [&](TDIRIDIQuery*) { Told.push_back("before"); };
  Q.AfterExecute = [&](TDIRIDIQuery*) { Told.push_back("after"); };
  Q.OnQueryError = [&](TDIRIDIQuery*, const std::exception&, TAbortAction& Action) {
    Told.push_back("error");
    // With this answer the error is not passed on, so the next ExecSQL returns normally although
    // the key is still a duplicate.
    Action = aaContinue;
  };
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 0);
  Q.ParamByName(u"Id")->SetAsInteger(22);
  Q.ExecSQL();
  EXPECT_EQ(Q.RowsAffected(), 1);
  // The failed run still reports AfterExecute, since its error was answered with continue; the
  // good run has no error between its two calls.
  EXPECT_EQ(Told, (std::vector<std::string>{"before", "error", "after", "before", "after"}));
  // A prepared SELECT run by ExecSQL opens on its rows; its plan is the
  // last run's only.
  TDIRIDIQuery& S = NewQuery(u"SELECT ID FROM Items WHERE Name = :Name ORDER BY ID");
  S.ParamByName(u"Name")->SetAsString(u"Figs");
  S.Prepare();
  S.SetGeneratePlan(true);
  S.ExecSQL();
  EXPECT_GT(S.Plan().Count(), 0);
  EXPECT_EQ(Ids(S), (std::vector<Integer>{20, 21, 22}));
  S.Close();
  S.SetGeneratePlan(false);
  S.ExecSQL();
  // Running without GeneratePlan empties the plan left by the run before.
  EXPECT_EQ(S.Plan().Count(), 0);
  EXPECT_EQ(Ids(S), (std::vector<Integer>{20, 21, 22}));
}

TEST_F(QueryTest, OpenOfANonSelectAndEmptyText) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 5");
  // Open finds out that there is no cursor after the script has run, so the error arrives with all
  // five rows already updated.
  EXPECT_EQ(ErrorOf([&] { Q.Open(); }), "Error creating table handle");
  EXPECT_EQ(Q.RowsAffected(), 5);  // it ran
  EXPECT_EQ(Q.Database(), nullptr);
  TDIRIDIQuery& E = NewQuery(u"");
  EXPECT_EQ(ErrorOf([&] { E.Open(); }), "No SQL statement available");
}

// An open that fails after the result is made (here at the filter) takes
// back the fields it made: none are left behind to pass for the program's
// own fields at the next open, nor to leak.
TEST_F(QueryTest, AnOpenFailingAtItsFilterLeavesNoFields) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID, Name FROM Items");
  // The condition lacks its right side, so it fails when the open applies it, by which time the
  // result exists.
  Q.SetFilter(u"Name = ");
  Q.SetFiltered(true);
  EXPECT_NE(ErrorOf([&] { Q.Open(); }), "");
  EXPECT_FALSE(Q.Active());
  EXPECT_EQ(Q.Fields().Count(), 0);
  Q.SetFiltered(false);
  Q.Open();
  // The same query opens normally once the filter is off, so the failed open left nothing in the
  // way.
  EXPECT_EQ(Q.RecordCount(), 5);
  Q.Close();
  EXPECT_EQ(Q.Fields().Count(), 0) << "the fields of the open were the query's own";
}

TEST_F(QueryTest, RequestLiveGivesAnEditableResultOverTheTable) {
  MakeItems();
  TDIRIDIQuery& Canned = NewQuery(u"SELECT ID, Name FROM Items WHERE ID > 3");
  Canned.Open();
  // Without RequestLive the result is a copy held by the engine, and it can still be edited.
  EXPECT_FALSE(Canned.ResultIsLive());
  // An edit of a canned result changes the engine's copy, not the table.
  Canned.Last();
  Canned.Edit();
  Canned.FieldByName(u"Name")->SetAsString(u"Copy");
  Canned.Post();
  EXPECT_EQ(Canned.FieldByName(u"Name")->AsString(), u"Copy");
  Canned.Close();

  TDIRIDIQuery& Live = NewQuery(u"SELECT ID, Name FROM Items WHERE ID > 3");
  Live.SetRequestLive(true);
  Live.Open();
  EXPECT_TRUE(Live.ResultIsLive());
  ASSERT_TRUE(Live.CanModify());
  // The live result is limited by the WHERE clause like the copy, so First below lands on row 4.
  EXPECT_EQ(Ids(Live), (std::vector<Integer>{4, 5}));
  Live.First();
  Live.Edit();
  Live.FieldByName(u"Name")->SetAsString(u"Durian");
  Live.Post();
  Live.Close();
  TDIRIDITable& T = NewTable();
  T.Open();
  ASSERT_TRUE(T.Locate(u"ID", Variant(Integer{4}), {}));
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Durian");
  ASSERT_TRUE(T.Locate(u"ID", Variant(Integer{5}), {}));
  // Row 5 was the last row of the copy, where the name was set to "Copy"; the table must still
  // hold its own value.
  EXPECT_EQ(T.FieldByName(u"Name")->AsString(), u"Eggs");
}

TEST_F(QueryTest, MaxRowCountCapsTheResultAlsoOnceItIsPrepared) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID FROM Items ORDER BY ID");
  // -1 is the default and stands for no cap.
  EXPECT_EQ(Q.MaxRowCount(), -1);
  Q.SetMaxRowCount(2);
  Q.Open();
  // With ORDER BY the cap has a definite outcome: the two lowest ids.
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{1, 2}));
  Q.Close();
  // Prepared before the change: the statement gets it at once.
  Q.SetMaxRowCount(-1);
  Q.Prepare();
  Q.SetMaxRowCount(3);
  Q.Open();
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{1, 2, 3}));
  Q.Close();
  // Setting -1 again must also reach the prepared statement, or the cap of 3 would remain.
  Q.SetMaxRowCount(-1);
  Q.Open();
  EXPECT_EQ(Q.RecordCount(), 5);
}

TEST_F(QueryTest, PlanHoldsTheLastStatementsPlanOnlyWhenAskedFor) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID FROM Items WHERE Name = 'Bread'");
  Q.Open();
  EXPECT_EQ(Q.Plan().Count(), 0);
  Q.Close();
  Q.SetGeneratePlan(true);
  Q.Open();
  ASSERT_GT(Q.Plan().Count(), 0);
  const WideString Text = Q.Plan().Text();
  // Looks just for the table's name, so the wording of the plan can change freely.
  EXPECT_NE(Text.find(u"Items"), WideString::npos);
  Q.Close();
  // A script: the plan of its last statement.
  TDIRIDIQuery& S = NewQuery(u"SELECT ID FROM Items; UPDATE Items SET Qty = 3 WHERE ID = 1");
  S.SetGeneratePlan(true);
  S.ExecSQL();
  // The update's plan replaces that of the SELECT before it instead of being added to it.
  EXPECT_EQ(S.Plan().Text().find(u"SELECT"), WideString::npos);
}

TEST_F(QueryTest, UnboundParametersComeFromTheDataSource) {
  MakeItems();
  TDIRIDITable& Master = NewTable();
  Master.Open();
  Master.Next();  // ID 2
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  // ID is also a field of the master table and is left unbound, so the master's current row
  // supplies it; Skip matches no field there and must be set by hand.
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID, Name FROM Items WHERE ID >= :ID AND Name <> :Skip");
  Q.SetDataSource(&Source);
  Q.ParamByName(u"Skip")->SetAsString(u"Cheese");  // bound: kept
  Q.Open();
  // Rows from ID 2 on, without row 3, which is the Cheese.
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{2, 4, 5}));
  Q.Close();
  // The query is closed while the master moves, so the new value has to be fetched by the next
  // Open.
  Master.Next();
  Master.Next();  // ID 4
  Q.Open();
  EXPECT_EQ(Ids(Q), (std::vector<Integer>{4, 5}));
}

TEST_F(QueryTest, RepeatedParameterSharesTheFirstValue) {
  MakeItems();
  TDIRIDIQuery& Q = NewQuery(u"DELETE FROM Items WHERE ID = :N OR ID = :N + 1");
  // Each occurrence of the name makes its own parameter, since each one is a "?" in the statement
  // text.
  ASSERT_EQ(Q.ParamCount(), 2);
  Q.ParamByName(u"N")->SetAsInteger(3);
  // ParamByName set the first of the two; the second must show the same value and type.
  EXPECT_EQ(Q.Params().Items(1)->AsInteger(), 3);
  EXPECT_EQ(Q.Params().Items(1)->DataType(), ftInteger);
  Q.ExecSQL();
  // Row 3 by the first condition; the second, 3 + 1, takes row 4.
  EXPECT_EQ(Q.RowsAffected(), 2);
  // A parameter typed in the text has its type before any value.
  TDIRIDIQuery& D = NewQuery(u"DELETE FROM Items WHERE ID = :When::DATE");
  EXPECT_EQ(D.ParamByName(u"When")->DataType(), ftDate);
  EXPECT_TRUE(D.ParamByName(u"When")->IsNull());
}

TEST_F(QueryTest, QueryErrorContinueRetryAndAbort) {
  MakeItems();
  // The middle statement names a table that does not exist, so continuing has to reach the third
  // one.
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 1 WHERE ID = 1; UPDATE Nowhere SET Qty = 1; "
                             u"UPDATE Items SET Qty = 1 WHERE ID = 2");
  std::vector<TAbortAction> Answers{aaContinue};
  Q.OnQueryError = [&](TDIRIDIQuery*, const std::exception&, TAbortAction& Action) { Action = aaContinue; };
  Q.ExecSQL();
  // One row each from the first and the third statement; the failed one adds nothing.
  EXPECT_EQ(Q.RowsAffected(), 2);

  // Retry: the handler makes the table the failed statement needs.
  TDIRIDIQuery& R = NewQuery(u"UPDATE Items SET Qty = 7 WHERE ID = 1; UPDATE Later SET A = 1");
  Integer Tries = 0;
  // Creates the missing table before asking for the retry. Without that the statement would fail
  // again and the handler would be called once more.
  R.OnQueryError = [&](TDIRIDIQuery*, const std::exception&, TAbortAction& Action) {
    ++Tries;
    TDIRIDITable& T = NewTable(u"Later");
    T.TableFieldDefs().Add(u"A", ftInteger);
    T.CreateTable();
    Action = aaRetry;
  };
  R.ExecSQL();
  EXPECT_EQ(Tries, 1);
  // The new table is empty, so the retried update adds 0 to the 1 counted before.
  EXPECT_EQ(R.RowsAffected(), 1);

  // Abort after the script's own START TRANSACTION rolls it back quietly.
  TDIRIDIQuery& A = NewQuery(u"START TRANSACTION; UPDATE Items SET Qty = 9; UPDATE Nowhere SET Qty = 1; COMMIT");
  A.OnQueryError = [&](TDIRIDIQuery*, const std::exception&, TAbortAction& Action) { Action = aaAbort; };
  EXPECT_THROW(A.ExecSQL(), EDIRIDIAbort);
  TDIRIDITable& Check = NewTable();
  Check.Open();
  // The second statement had set every Qty to 9 inside the transaction; finding none shows that it
  // was undone.
  EXPECT_FALSE(Check.Locate(u"Qty", Variant(Integer{9}), {}));
  EXPECT_FALSE(Db->InTransaction());
}

// Each definition and maintenance statement reports through the events of
// its own kind, and through no other.
TEST_F(QueryTest, MaintenanceStatementsReachTheirOwnEvents) {
  MakeItems();
  struct Case {
    const char* SQL;
    std::set<std::string> Events;
  };
  // The order matters, because the cases share one table: Extra is added before it is dropped, and
  // the rows are exported before the table is emptied and imported again.
  const std::vector<Case> Cases = {
      {"CREATE INDEX ByQty ON Items (Qty)", {"Index"}},
      {"ALTER TABLE Items ADD Extra INTEGER", {"Alter"}},
      {"ALTER TABLE Items DROP Extra", {"Alter", "DataLost"}},
      {"OPTIMIZE TABLE Items", {"Optimize"}},
      {"EXPORT TABLE Items TO \"items.txt\"", {"Export"}},
      {"EMPTY TABLE Items", {}},
      {"IMPORT TABLE Items FROM \"items.txt\"", {"Import"}},
      {"VERIFY TABLE Items", {"VerifyProgress", "VerifyLog"}},
      {"REPAIR TABLE Items", {"RepairProgress", "RepairLog"}},
      {"UPGRADE TABLE Items", {"UpgradeLog"}},
      {"UPDATE Items SET Qty = 2", {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.SQL);
    TDIRIDIQuery& Q = NewQuery(WideString(C.SQL, C.SQL + std::strlen(C.SQL)));
    // A set, so a handler called many times for one statement counts once. The handlers refer to
    // it, so they must not be called after this pass of the loop.
    std::set<std::string> Seen;
    // Builds a handler that records the event name given; Stepped and Logged do the same for the
    // other two signatures.
    const auto Progress = [&Seen](const char* Name) {
      return [&Seen, Name](TDIRIDIDataSet* Sender, Word) {
        EXPECT_NE(dynamic_cast<TDIRIDIQuery*>(Sender), nullptr);
        Seen.insert(Name);
      };
    };
    const auto Stepped = [&Seen](const char* Name) {
      return [&Seen, Name](TDIRIDIDataSet*, const WideString&, Word) { Seen.insert(Name); };
    };
    const auto Logged = [&Seen](const char* Name) {
      return [&Seen, Name](TDIRIDIDataSet*, const WideString& Line) {
        EXPECT_FALSE(Line.empty());
        Seen.insert(Name);
      };
    };
    Q.OnIndexProgress = Progress("Index");
    Q.OnAlterProgress = Progress("Alter");
    Q.OnOptimizeProgress = Progress("Optimize");
    Q.OnExportProgress = Progress("Export");
    Q.OnImportProgress = Progress("Import");
    // No case expects Copy or UpgradeProgress. They are assigned so that a report to the wrong
    // event would show up.
    Q.OnCopyProgress = Progress("Copy");
    Q.OnVerifyProgress = Stepped("VerifyProgress");
    Q.OnRepairProgress = Stepped("RepairProgress");
    Q.OnUpgradeProgress = Stepped("UpgradeProgress");
    Q.OnVerifyLog = Logged("VerifyLog");
    Q.OnRepairLog = Logged("RepairLog");
    Q.OnUpgradeLog = Logged("UpgradeLog");
    Q.OnDataLost = [&Seen](TDIRIDIDataSet*, Byte, const WideString&, bool& Continue, bool& StopAsking) {
      Seen.insert("DataLost");
      // Dropping a column loses data, so the handler has to agree or the ALTER TABLE would not go
      // through.
      Continue = true;
      StopAsking = true;
    };
    Q.ExecSQL();
    // Compares the whole set, so a missing event fails the case just as an extra one does.
    EXPECT_EQ(Seen, C.Events);
  }
  TDIRIDITable& T = NewTable();
  T.Open();
  // The table was emptied on the way, so five rows mean that the import brought back what the
  // export wrote.
  EXPECT_EQ(T.RecordCount(), 5);
  EXPECT_EQ(T.FindField(u"Extra"), nullptr);
  EXPECT_EQ(T.FieldByName(u"Qty")->AsInteger(), 2);
}

// A unique index over duplicates: the query's data-lost handler decides
// whether the rows that clash are dropped or the statement is refused.
TEST_F(QueryTest, DataLostHandlerDecidesAUniqueIndexOverDuplicates) {
  // Rows 1 and 2 share a name, so a unique index over Name cannot hold both.
  MakeItems({{1, u"Apple", 1}, {2, u"Apple", 2}, {3, u"Bread", 3}});
  const WideString Create = u"CREATE UNIQUE INDEX Names ON Items (Name)";
  TDIRIDIQuery& Plain = NewQuery(Create);
  // With no handler assigned the clash is simply an error.
  EXPECT_EQ(EngineCodeOf([&] { Plain.ExecSQL(); }), DIRIDI_KEYVIOL);
  TDIRIDIQuery& Refusing = NewQuery(Create);
  Integer Asked = 0;
  Refusing.OnDataLost = [&](TDIRIDIDataSet*, Byte, const WideString&, bool& Continue, bool&) {
    ++Asked;
    Continue = false;
  };
  EXPECT_EQ(EngineCodeOf([&] { Refusing.ExecSQL(); }), DIRIDI_KEYVIOL);
  // Refused at the first question, so it is not asked about anything further.
  EXPECT_EQ(Asked, 1);
  TDIRIDITable& T = NewTable();
  T.UpdateIndexDefs();
  // The refused statements must not leave an index behind, or the next attempt would fail for
  // another reason.
  EXPECT_EQ(T.IndexDefs().IndexOf(u"Names"), -1);

  TDIRIDIQuery& Continuing = NewQuery(Create);
  std::vector<Byte> Causes;
  Continuing.OnDataLost = [&](TDIRIDIDataSet*, Byte Cause, const WideString&, bool& Continue, bool&) {
    Causes.push_back(Cause);
    Continue = true;
  };
  Continuing.ExecSQL();
  EXPECT_EQ(Causes, std::vector<Byte>{1});  // a key violation
  TDIRIDITable& After = NewTable();
  After.Open();
  After.UpdateIndexDefs();
  EXPECT_GE(After.IndexDefs().IndexOf(u"Names"), 0);
  // One of the two Apple rows was dropped to make the index unique, which leaves 2 of 3.
  EXPECT_EQ(After.RecordCount(), 2);
}

// The open result goes into a new table, with the progress of the copy.
TEST_F(QueryTest, SaveToTableCopiesTheOpenResult) {
  MakeItems();
  // Locally a directory names the new table's place, a server knows its
  // databases by name.
  const WideString Target = testing::DataSetSessionIsRemote() ? WideString(u"Shop") : Dir.Path();
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID, Name FROM Items WHERE ID > 2");
  // Saving needs an open result; the check below makes sure that the refused call created no
  // table.
  EXPECT_EQ(ErrorOf([&] { Q.SaveToTable(Target, u"Saved"); }), "Cannot perform this operation on a closed dataset");
  EXPECT_FALSE(NewTable(u"Saved").Exists());
  Q.Open();
  std::vector<Word> Progress;
  Q.OnSaveProgress = [&](TDIRIDIDataSet* Sender, Word Percent) {
    EXPECT_EQ(Sender, &Q);
    Progress.push_back(Percent);
  };
  Q.SaveToTable(Target, u"Saved");
  EXPECT_FALSE(Progress.empty());
  // Saving copies the result and does not close it, so the query can be saved again below.
  EXPECT_TRUE(Q.Active());
  TDIRIDITable& Saved = NewTable(u"Saved");
  Saved.Open();
  EXPECT_EQ(Saved.FieldCount(), 2);
  EXPECT_EQ(Ids(Saved), (std::vector<Integer>{3, 4, 5}));
  Saved.Close();
  // An existing table is not overwritten.
  EXPECT_NE(EngineCodeOf([&] { Q.SaveToTable(Target, u"Items"); }), 0);
  Q.Close();
  TDIRIDITable& Items = NewTable();
  Items.Open();
  EXPECT_EQ(Items.RecordCount(), 5);
  // Had the refused save gone through, Items would hold the three rows and two fields of the
  // result, not its own five and five.
  EXPECT_EQ(Items.FieldCount(), 5);
}

TEST_F(QueryTest, LocaleIDIsTheResultsForASelectOnly) {
  TDIRIDIQuery& Make = NewQuery(u"CREATE TABLE Worded (A INTEGER, LOCALE CODE 1033); INSERT INTO Worded VALUES (1)");
  Make.ExecSQL();
  // The last statement of the script is an INSERT, which has no result locale, even though the
  // table it fills has one.
  EXPECT_EQ(Make.LocaleID(), 0);
  TDIRIDIQuery& Q = NewQuery(u"SELECT A FROM Worded");
  EXPECT_EQ(Q.LocaleID(), 0);  // nothing prepared
  Q.Open();
  // The result takes its locale from the table it selects from, created above with code 1033.
  EXPECT_EQ(Q.LocaleID(), 1033);
}

// The parameters that a field of the source dataset fills, with the
// query's fields of the same names.
TEST_F(QueryTest, DetailLinkFieldsPairParametersWithTheSourcesFields) {
  MakeItems();
  TDIRIDITable& Master = NewTable();
  Master.Open();
  TDataSource Source(nullptr);
  Source.SetDataSet(&Master);
  // ID is renamed to Line in the result, so the parameter ID has a field in the master but none in
  // the query.
  TDIRIDIQuery& Q = NewQuery(u"SELECT ID AS Line, Name FROM Items WHERE ID >= :ID AND Name <> :Name AND Qty <> :Other");
  std::vector<TField*> MasterFields, DetailFields;
  // A leftover entry, to show that the call clears the list even when there is no source.
  MasterFields.push_back(nullptr);
  Q.GetDetailLinkFields(MasterFields, DetailFields);
  EXPECT_TRUE(MasterFields.empty());  // no source
  EXPECT_TRUE(DetailFields.empty());
  Q.SetDataSource(&Source);
  // The master has no field of this name to fill it from, so it is set by hand; it must not appear
  // among the pairs.
  Q.ParamByName(u"Other")->SetAsInteger(0);
  Q.Open();
  Q.GetDetailLinkFields(MasterFields, DetailFields);
  ASSERT_EQ(MasterFields.size(), 2u);
  EXPECT_EQ(MasterFields[0], Master.FieldByName(u"ID"));
  EXPECT_EQ(MasterFields[1], Master.FieldByName(u"Name"));
  // The query has no field "ID": only "Name" pairs.
  ASSERT_EQ(DetailFields.size(), 1u);
  EXPECT_EQ(DetailFields[0], Q.FieldByName(u"Name"));
}

TEST_F(QueryTest, ParseErrorsReportScriptPositions) {
  MakeItems();
  // The line break and the two blanks before SELEC belong to the first cut. The string list gives
  // lines back with CR LF, so the "\n" written here reads "\r\n" in the Text compared at the end.
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 1;\n  SELEC * FROM Items");
  try {
    Q.ExecSQL();
    FAIL();
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11949);
    // Counted from the start of the script, although the failing statement was cut out and run by
    // itself.
    EXPECT_EQ(E.ErrorLine(), 2);
  }
  // The first statement is cut again after a failed multi-statement run.
  EXPECT_EQ(Q.Text(), u"UPDATE Items SET Qty = 1\r\n  ");
}

// A zero character in the SQL text is refused at its place in the script
// before the statement runs: nothing after it is dropped unread.
TEST_F(QueryTest, AZeroCharacterInTheTextIsRefusedAtItsPlace) {
  MakeItems();
  using namespace std::string_literals;
  // The "s" suffix makes a string of the full length; a plain literal would end at the zero
  // character.
  TDIRIDIQuery& Q = NewQuery(u"UPDATE Items SET Qty = 1 WHERE ID = 1;\n  DELETE FROM Items\0 WHERE ID = 2"s);
  try {
    Q.ExecSQL();
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), 11949);
    EXPECT_EQ(E.ErrorLine(), 2);
    // Two blanks take columns 1 and 2 and the 17 characters of "DELETE FROM Items" columns 3 to
    // 19, which puts the zero at 20.
    EXPECT_EQ(E.ErrorColumn(), 20);
  }
  TDIRIDIQuery& Rest = NewQuery(u"SELECT ID FROM Items");
  Rest.Open();
  // Cut off at the zero, the statement would have lost its WHERE and deleted every row; all five
  // must still be there.
  EXPECT_EQ(Ids(Rest), (std::vector<Integer>{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

class DatabaseExecuteTest : public testing::DataSetFixture {};

TEST_F(DatabaseExecuteTest, RunsAStatementWithParametersAndLeavesNoQuery) {
  MakeItems();
  TDIRIDIParams Params;
  Params.CreateParam(ftInteger, u"Id")->SetAsInteger(2);
  // Execute returns the number of rows affected: row 2 here, rows 4 and 5 in the DELETE below.
  EXPECT_EQ(Db->Execute(u"UPDATE Items SET Qty = 4 WHERE ID = :Id", &Params), 1);
  EXPECT_EQ(Db->Execute(u"DELETE FROM Items WHERE ID > 3"), 2);
  EXPECT_THROW(Db->Execute(u"DELETE FROM Nowhere"), EDIRIDIError);
  // Counted after a failed call as well, so the query Execute used must be released when the
  // statement raises an error too.
  EXPECT_EQ(Db->ClientCount(), 0);
  // A given query is used and kept.
  TDIRIDIQuery Q(nullptr);
  // Three rows remain after the DELETE above. The query was given no database, so the name checked
  // next was set by Execute.
  EXPECT_EQ(Db->Execute(u"UPDATE Items SET Qty = 1", nullptr, &Q), 3);
  EXPECT_EQ(Q.DatabaseName(), u"Shop");
}

}  // namespace
}  // namespace diridi
