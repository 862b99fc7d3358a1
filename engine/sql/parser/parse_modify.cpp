// INSERT, UPDATE and DELETE.
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/sql_parser.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

// Turns the rest of an INSERT, UPDATE or DELETE into source tables, target fields and values on
// FQuery. UPDATE adds one field and one value per assignment, while INSERT lists its fields first
// and then takes the values from VALUES or from a nested SELECT. The clauses after that are read
// in a fixed order, ending with EndOfStatement. The words below may follow a table in a FROM list
// and so cannot be its correlation name unless AS precedes them.
constexpr TDIRIDIReservedFollowers kModifyFollowers = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "JOINOPTIMIZECOSTS",
    "NOWHEREJOINS"};

}  // namespace

void TDIRIDISQLParser::ParseInsert() {
  FParser.ErrorIfNotSymbol("INTO");
  FParser.NextToken();
  // VALUES and SELECT are followers here; otherwise INSERT INTO T VALUES (1) would take VALUES as
  // the correlation name of T.
  AddSourceTable(ParseSourceTable({"EXCLUSIVE", "VALUES", "SELECT"}, true));
  FQuery.FWantLiveResult = true;

  // The column list; without one (or before a SELECT in parentheses) every
  // column.
  bool SelectInParentheses = false;
  bool AllColumns = true;
  if (FParser.CheckToken('(')) {
    FParser.NextToken();
    // The opening parenthesis is already consumed, and only the next word tells a column list from
    // a SELECT. In the second case AllColumns stays true.
    if (FParser.CheckTokenSymbol("SELECT")) {
      SelectInParentheses = true;
    } else {
      AllColumns = false;
      do {
        FParser.MarkExpression();
        TDIRIDIExprTreePtr Column(FParser.ParseExpression8({pmAllowTableQualifier}));
        FVerifier.CheckFieldTokenType(*Column);
        auto* Field = new TDIRIDIUpdateField(&FQuery);
        FQuery.FUpdateFields.Add(Field);
        Field->FAliasName = Column->SourceAlias;
        Field->FFieldName = Column->FieldName;
        Field->FExpressionLiteral = FParser.ExpressionAsString();
        // The release comes last because the lines above still read through Column, which is null
        // afterwards.
        Field->FExpressionTokens = Column.release();
      } while (FParser.SkipToken(','));
      FParser.ErrorIfNotSkipToken(')');
    }
  }
  if (AllColumns) {
    // Its token stands where the column list would, for error messages.
    FParser.MarkSaveToken();
    TDIRIDIExprToken* Star = FParser.GetNewExpToken();
    Star->TokenType = etFIELD;
    Star->TokenOperator = eoFIELD;
    Star->FieldName = "*";
    Star->TokenLiteral = "*";
    auto* Field = new TDIRIDIUpdateField(&FQuery);
    FQuery.FUpdateFields.Add(Field);
    Field->FFieldName = "*";
    Field->FExpressionLiteral = "*";
    Field->FExpressionTokens = Star;
  }

  if (!SelectInParentheses && FParser.CheckTokenSymbol("VALUES")) {
    FParser.NextToken();
    FParser.ErrorIfNotSkipToken('(');
    do {
      FParser.MarkExpression();
      TDIRIDIExprTreePtr Value(FParser.ParseExpression1({pmAllowExtPredicates, pmAllowParameters}));
      auto* Item = new TDIRIDIUpdateValue(&FQuery);
      FQuery.FUpdateValues.Add(Item);
      Item->FExpressionLiteral = FParser.ExpressionAsString();
      Item->FExpressionTokens = Value.release();
    } while (FParser.SkipToken(','));
    FParser.ErrorIfNotSkipToken(')');
  } else if (FParser.CheckTokenSymbol("SELECT")) {
    auto* Select = new TDIRIDIQueryManager(&FStatement);
    FQuery.AddSubQuery(Select);
    Select->FWantLiveResult = true;
    // Set before the nested parse, since ParseSelect reads it to stop at COMMIT and to leave the
    // end of the statement to this method.
    Select->FSubSelectType = stInsertSelect;
    ParseNestedQuery(*Select);
    // This parenthesis was opened here and not by the nested Dispatch, so the nested query does
    // not close it.
    if (SelectInParentheses) FParser.ErrorIfNotSkipToken(')');
  } else {
    FParser.ExpectedExpressionError("VALUES or SELECT", false);
  }
  ParseCommitOption();
  EndOfStatement();
}

void TDIRIDISQLParser::ParseUpdate() {
  TDIRIDISourceTable* Table = ParseSourceTable({"EXCLUSIVE", "SET"}, true);
  // FQuery.FSourceTables holds the table from here on; the pointer is kept for the comparison in
  // ParseSources.
  AddSourceTable(Table);
  FQuery.FWantLiveResult = true;
  FParser.ErrorIfNotSymbol("SET");
  FParser.NextToken();
  do {
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Target(FParser.ParseExpression8({pmAllowTableQualifier}));
    FVerifier.CheckFieldTokenType(*Target);
    auto* Field = new TDIRIDIUpdateField(&FQuery);
    FQuery.FUpdateFields.Add(Field);
    Field->FAliasName = Target->SourceAlias;
    Field->FFieldName = Target->FieldName;
    Field->FExpressionLiteral = FParser.ExpressionAsString();
    Field->FExpressionTokens = Target.release();
    FParser.ErrorIfNotSkipToken('=');
    // A second mark, so that the value's literal starts after the equals sign and does not repeat
    // the target column.
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Value(
        FParser.ParseExpression1({pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier}));
    auto* Item = new TDIRIDIUpdateValue(&FQuery);
    FQuery.FUpdateValues.Add(Item);
    Item->FExpressionLiteral = FParser.ExpressionAsString();
    Item->FExpressionTokens = Value.release();
  } while (FParser.SkipToken(','));
  if (FParser.CheckTokenSymbol("FROM")) {
    FParser.NextToken();
    // Passing Table makes the first FROM item a repeat of the UPDATE table, checked against it and
    // not listed twice.
    ParseSources(kModifyFollowers, true, Table);
  }
  ParseWhere();
  ParseCommitOption();
  ParseJoinOptions();
  EndOfStatement();
}

void TDIRIDISQLParser::ParseDelete() {
  FParser.ErrorIfNotSymbol("FROM");
  FParser.NextToken();
  FQuery.FWantLiveResult = true;
  // With no update table to repeat, the first FROM item is added to the source tables like the
  // others.
  ParseSources(kModifyFollowers, false, nullptr);
  ParseWhere();
  ParseCommitOption();
  ParseJoinOptions();
  EndOfStatement();
}

}  // namespace diridi
