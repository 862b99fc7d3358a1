// SELECT: @@IDENTITY, DISTINCT, the select list with its result names and
// aggregates, INTO, FROM, WHERE, GROUP BY, HAVING, ORDER BY, the trailing
// options and the set operations.
#include <cstring>

#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_type_sets.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/sql_parser.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// Parses a SELECT clause by clause into FQuery, once Dispatch has consumed the keyword. Each
// select item becomes a result field, and aggregates inside a larger expression also get hidden
// result fields of their own. The same code serves a whole statement, a sub-select and a query
// merged by UNION, INTERSECT or EXCEPT, so the caller sets FSubSelectType and FMergeType before
// parsing starts. Those two decide whether ORDER BY, set operations and the end of the statement
// are read here. The words below end a table reference instead of naming it.
constexpr TDIRIDIReservedFollowers kSelectFollowers = {
    "EXCLUSIVE", "LEFT",   "RIGHT",    "INNER",          "JOIN",              "WHERE",        "ORDER",
    "GROUP",     "HAVING", "TOP",      "RANGE",          "ENCRYPTED",         "LOCALE",       "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS",   "NOWHEREJOINS", "UNION", "INTERSECT", "EXCEPT"};
// The SELECT of an INSERT also ends before the INSERT's commit option.
constexpr TDIRIDIReservedFollowers kInsertSelectFollowers = {
    "EXCLUSIVE", "LEFT",   "RIGHT",    "INNER",          "JOIN",              "WHERE",        "ORDER",
    "GROUP",     "HAVING", "TOP",      "RANGE",          "ENCRYPTED",         "LOCALE",       "NOJOINOPTIMIZE",
    "JOINOPTIMIZECOSTS",   "NOWHEREJOINS", "UNION", "INTERSECT", "EXCEPT", "COMMIT"};

// Null is accepted, so the tree searches below can pass absent children.
bool IsAggregateFunction(const TDIRIDIExprToken* Token) {
  return Token != nullptr && Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator);
}

// The first column of the tree that is not inside an aggregate function.
const TDIRIDIExprToken* FindNonAggregatedColumn(const TDIRIDIExprToken* Token) {
  // The search does not enter an aggregate: in SUM(Price) + Qty it passes over Price and returns
  // Qty.
  if (Token == nullptr || IsAggregateFunction(Token)) return nullptr;
  if (Token->TokenType == etFIELD) return Token;
  if (const TDIRIDIExprToken* Found = FindNonAggregatedColumn(Token->LeftExpToken)) return Found;
  if (const TDIRIDIExprToken* Found = FindNonAggregatedColumn(Token->RightExpToken)) return Found;
  for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
    if (const TDIRIDIExprToken* Found = FindNonAggregatedColumn(Token->GetArgumentExpToken(I))) return Found;
  }
  return nullptr;
}

// The first aggregate function inside the tree.
const TDIRIDIExprToken* FindAggregate(const TDIRIDIExprToken* Token) {
  if (Token == nullptr) return nullptr;
  // The node is tested before its children, so the outermost aggregate of a branch is the one
  // returned.
  if (IsAggregateFunction(Token)) return Token;
  if (const TDIRIDIExprToken* Found = FindAggregate(Token->LeftExpToken)) return Found;
  if (const TDIRIDIExprToken* Found = FindAggregate(Token->RightExpToken)) return Found;
  for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
    if (const TDIRIDIExprToken* Found = FindAggregate(Token->GetArgumentExpToken(I))) return Found;
  }
  return nullptr;
}

// Both paths to this function have already passed IsAggregateFunction, so the default stands for
// the list aggregate. A new aggregate operator needs its own case, or it would be calculated as a
// list.
TDIRIDIResultCalculation CalculationOf(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoSUM:
      return rcSum;
    case eoRUNSUM:
      return rcRunSum;
    case eoCOUNT:
      return rcCount;
    case eoMIN:
      return rcMin;
    case eoMAX:
      return rcMax;
    case eoAVG:
      return rcAvg;
    case eoSTDDEV:
      return rcStdDev;
    default:
      return rcList;
  }
}

}  // namespace

void TDIRIDISQLParser::ParseSelect() {
  const bool IsMergeQuery = FQuery.FMergeType != mtNone;
  // SELECT @@IDENTITY is complete in itself: it returns before the select list and needs no FROM.
  if (FParser.CheckToken('@')) {
    FParser.NextToken();
    FParser.ErrorIfNotToken('@');
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("IDENTITY");
    FParser.NextToken();
    FQuery.FIdentityOnly = true;
    if (FQuery.FUsingParentheses) FParser.ErrorIfNotSkipToken(')');
    // A nested or merged query leaves the end of the statement to the query around it.
    if (FQuery.FSubSelectType == stNone && !IsMergeQuery) EndOfStatement();
    return;
  }
  // ALL sets no flag, because keeping duplicate rows is what happens without DISTINCT.
  if (FParser.CheckTokenSymbol("ALL")) FParser.NextToken();
  if (FParser.CheckTokenSymbol("DISTINCT")) {
    FQuery.FDistinctResult = true;
    FParser.NextToken();
  }
  do {
    ParseSelectItem();
  } while (FParser.SkipToken(','));
  // Only a lone star counts. A list such as *, Price * 2 has two result fields and leaves the flag
  // false.
  FQuery.FSelectAllColumns =
      FQuery.FResultFields.Count() == 1 && FQuery.FResultFields.FirstItem()->FieldName() == "*";
  if (FParser.CheckTokenSymbol("INTO")) {
    // Only the statement's own query names a result table.
    if (FCallingQuery != nullptr) FParser.InvalidExpressionError(false);
    FParser.NextToken();
    FQuery.FResultTableName = ParseTableName();
    FQuery.FWantLiveResult = false;
  }
  FParser.ErrorIfNotSymbol("FROM");
  FParser.NextToken();
  ParseSources(FQuery.FSubSelectType == stInsertSelect ? kInsertSelectFollowers : kSelectFollowers, true, nullptr);
  ParseWhere();
  ParseGroupBy();
  if (FParser.CheckTokenSymbol("HAVING")) {
    FParser.NextToken();
    FParser.MarkExpression();
    // Aggregates are allowed here, unlike in ParseWhere, while parameters and sub-selects are not
    // among the permitted elements.
    FQuery.FHavingExpressionTokens =
        FParser.ParseExpression1({pmAllowAggregates, pmAllowExtPredicates, pmAllowTableQualifier});
    FQuery.FHasHavingExpression = true;
    FQuery.FHavingResult = true;
  }
  // A merged query leaves ORDER BY unread, so that the first SELECT can take it for the merged
  // result after ParseSetOperations.
  if (!IsMergeQuery) ParseOrderBy();
  ParseTrailingOptions();
  // Closed before the set operations are looked for: in (SELECT ...) UNION ... the parenthesis
  // belongs to the first SELECT alone.
  if (FQuery.FUsingParentheses) FParser.ErrorIfNotSkipToken(')');
  // The loop in ParseSetOperations reads the next set word. In A UNION B EXCEPT C, both B and C
  // therefore become merge queries of A, in that order, and C is not nested in B.
  if (IsMergeQuery) return;
  // After an explicit ORDER BY a set word is left unread, and in a whole statement EndOfStatement
  // then reports it. The ordering AddAutoOrder gives a sub-select does not set this flag.
  if (!FExplicitlyOrdered && (FParser.CheckTokenSymbol("UNION") || FParser.CheckTokenSymbol("INTERSECT") ||
                              FParser.CheckTokenSymbol("EXCEPT"))) {
    ParseSetOperations();
    // The ordering and options after the last merged query belong to the
    // merged result.
    ParseOrderBy();
    ParseTrailingOptions();
  }
  if (FQuery.FSubSelectType == stNone) EndOfStatement();
}

void TDIRIDISQLParser::ParseSelectItem() {
  FParser.MarkExpression();
  TDIRIDIExprTreePtr Tree(FParser.ParseExpression1(
      {pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowTableQualifier}));
  // Taken now because the result name below sets a new mark, after which the item's own text can
  // no longer be read this way.
  const AnsiString Literal = FParser.ExpressionAsString();
  auto* Field = new TDIRIDIResultField(&FQuery);
  FQuery.FResultFields.Add(Field);
  // Tree gives up the expression on the next line; Item keeps a plain pointer to it for the rest
  // of the method.
  TDIRIDIExprToken* Item = Tree.get();
  Field->FExpressionTokens = Tree.release();
  Field->FExpressionLiteral = Literal;

  // The result name: after AS, or a bare name.
  const bool HasAs = FParser.CheckTokenSymbol("AS");
  // Without AS, a symbol other than INTO or FROM is the result name, so SELECT Price Cost FROM ...
  // names the column Cost.
  if (HasAs || (FParser.TokenIsSymbol() && !FParser.CheckTokenSymbol("INTO") && !FParser.CheckTokenSymbol("FROM"))) {
    if (HasAs) FParser.NextToken();
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Name(FParser.ParseExpression8({pmAllowTableQualifier}));
    // The name is parsed like a column reference and must turn out to be one, which rules out a
    // constant or an expression as a result name.
    FVerifier.CheckFieldTokenType(*Name);
    Field->FResultName = Name->FieldName;
    Field->FAutoResultName = false;
    Field->FResultExpressionLiteral = FParser.ExpressionAsString();
    Field->FResultExpressionTokens = Name.release();
  }

  if (Item->TokenType == etFIELD) {
    Field->FAliasName = Item->SourceAlias;
    Field->SetFieldName(Item->FieldName);
    return;
  }
  if (ExpressionHasAggregates(Item)) {
    FQuery.FHasAggregateCalcs = true;
    // An item that is itself one aggregate, such as SUM(Price), is calculated in its own result
    // field. Only aggregates inside a larger expression need hidden fields.
    if (IsAggregateFunction(Item)) {
      ApplyAggregateRules(*Field, *Item, Literal);
      return;
    }
    Field->FIsExpression = true;
    Field->FIsAggregateExpression = true;
    FQuery.FHasExpressions = true;
    // GROUP BY has not been read yet at this point, so SUM(Price) + Qty is rejected even when the
    // query groups by Qty.
    if (const TDIRIDIExprToken* Column = FindNonAggregatedColumn(Item)) {
      ErrorAt(Column->Line, Column->Column, "Invalid use of non-aggregated column in expression");
    }
    ExtractAggregates(Item);
    return;
  }
  Field->FIsExpression = true;
  FQuery.FHasExpressions = true;
}

// Gives each aggregate in the tree a hidden result field and leaves its node in place, linked to
// that field. SUM(Price) / COUNT(Qty) yields two hidden fields; a repeated aggregate gets one for
// each occurrence.
void TDIRIDISQLParser::ExtractAggregates(TDIRIDIExprToken* Node) {
  if (Node == nullptr) return;
  if (IsAggregateFunction(Node)) {
    auto* Hidden = new TDIRIDIResultField(&FQuery);
    FQuery.FHiddenResultFields.Add(Hidden);
    Hidden->FIsHidden = true;
    // The hidden field gets a tree of its own, since the original node stays part of the visible
    // item's expression.
    Hidden->FExpressionTokens = CopyExpression(Node);
    Hidden->FExpressionLiteral = ExpressionToStr(Node);
    Node->DataSource = Hidden;
    // The original, not the copy, knows where its parts stand.
    ApplyAggregateRules(*Hidden, *Node, Hidden->FExpressionLiteral);
    // The arguments are not searched further: an aggregate in the first one has just been rejected
    // by ApplyAggregateRules.
    return;
  }
  ExtractAggregates(Node->LeftExpToken);
  ExtractAggregates(Node->RightExpToken);
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) ExtractAggregates(Node->GetArgumentExpToken(I));
}

void TDIRIDISQLParser::ApplyAggregateRules(TDIRIDIResultField& Field, TDIRIDIExprToken& Function,
                                           const AnsiString& ItemLiteral) {
  // Sets up Field, visible or hidden, for the aggregate in Function. First is null for a function
  // without arguments, which FindAggregate and the test further down both accept.
  TDIRIDIExprToken* const First = Function.GetArgumentExpToken(0);
  if (const TDIRIDIExprToken* Nested = FindAggregate(First)) {
    ErrorAt(Nested->Line, Nested->Column, "Invalid nesting of aggregate functions");
  }
  // The flags set below tell the query as a whole that at least one of its fields needs that kind
  // of calculation.
  Field.FCalculationType = CalculationOf(Function.TokenOperator);
  switch (Field.FCalculationType) {
    case rcRunSum:
      FQuery.FHasRunSums = true;
      break;
    case rcAvg:
      FQuery.FHasAvgs = true;
      break;
    case rcStdDev:
      FQuery.FHasStdDevs = true;
      break;
    default:
      break;
  }
  if (Field.FCalculationType == rcList) {
    Field.FListSeparator = ",";
    // Evaluated once, now: its text separates the listed values.
    if (TDIRIDIExprToken* Separator = Function.GetArgumentExpToken(1)) Field.FListSeparator = ConstantText(*Separator);
  }
  // An aggregate over a plain column, as in SUM(Price), takes over that column's names. SUM(Price
  // * Qty) has no single column and is marked as an expression.
  if (First != nullptr && First->TokenType == etFIELD) {
    Field.FIsExpression = false;
    Field.FAliasName = First->SourceAlias;
    Field.SetFieldName(First->FieldName);
    Field.FExpressionLiteral = ItemLiteral;
    // A name is made for it later.
    Field.FResultName.clear();
  } else {
    Field.FIsExpression = true;
    FQuery.FHasExpressions = true;
  }
}

// ---- GROUP BY and ORDER BY ----

Word TDIRIDISQLParser::OrderItemNumber(const TDIRIDIExprToken& Token) const {
  // Returns the position a GROUP BY or ORDER BY item gives as a number, or 0 when the item is a
  // column. Anything but a column or an integer constant is refused by the two checks.
  FVerifier.CheckFieldConstantTokenType(Token);
  if (Token.TokenType != etCONST) return 0;
  FVerifier.CheckIntegerTypes(Token, false);
  LargeInt Value = 0;
  switch (Token.DataType) {
    case DIRIDI_SMALLINT:
      // The cast restores the sign: the bytes FF FF must count as -1 and give 0 below, not
      // position 65535.
      Value = static_cast<SmallInt>(GetUInt16LE(Token.Value()));
      break;
    case DIRIDI_WORD:
      Value = GetUInt16LE(Token.Value());
      break;
    case DIRIDI_LARGEINT:
      Value = static_cast<LargeInt>(GetUInt64LE(Token.Value()));
      break;
    default:
      Value = GetInt32LE(Token.Value());
      break;
  }
  // Positions are checked during preparation; one that no Word holds is
  // kept as one no result has, never wrapped onto a valid one.
  if (Value < 1) return 0;
  // A position of 70000 becomes 65535, where a plain cast to Word would turn it into 4464.
  return Value > 0xFFFF ? Word{0xFFFF} : static_cast<Word>(Value);
}

void TDIRIDISQLParser::ParseGroupBy() {
  if (!FParser.CheckTokenSymbol("GROUP")) return;
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("BY");
  FParser.NextToken();
  FQuery.FGroupedResult = true;
  do {
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Tree(FParser.ParseExpression8({pmAllowTableQualifier}));
    auto* Item = new TDIRIDIGroupByField(&FQuery);
    FQuery.FGroupByFields.Add(Item);
    Item->FExpressionLiteral = FParser.ExpressionAsString();
    // GROUP BY 2 stores 2 here and leaves both names unset; GROUP BY T.City stores 0 and then the
    // names T and City.
    Item->FFieldNum = OrderItemNumber(*Tree);
    if (Tree->TokenType == etFIELD) {
      Item->FAliasName = Tree->SourceAlias;
      Item->FFieldName = Tree->FieldName;
    }
    Item->FExpressionTokens = Tree.release();
  } while (FParser.SkipToken(','));
}

void TDIRIDISQLParser::ParseOrderBy() {
  if (!FParser.CheckTokenSymbol("ORDER")) {
    // ParseSelect calls this method twice when there are set operations. The test for an empty
    // list keeps the second call from adding another automatic item.
    if (FQuery.FSubSelectType == stSubSelect && FQuery.FOrderByFields.Empty()) AddAutoOrder();
    return;
  }
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("BY");
  FParser.NextToken();
  // An explicit ordering replaces the one a sub-select was given.
  FQuery.FOrderByFields.Clear();
  FQuery.FAutoOrderedResult = false;
  FQuery.FOrderedResult = true;
  // FOrderedResult cannot serve for this, because AddAutoOrder sets it too. ParseSelect needs to
  // know that ORDER BY was really written.
  FExplicitlyOrdered = true;
  do {
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Tree(FParser.ParseExpression8({pmAllowTableQualifier}));
    auto* Item = new TDIRIDIOrderByField(&FQuery);
    FQuery.FOrderByFields.Add(Item);
    Item->FExpressionLiteral = FParser.ExpressionAsString();
    Item->FFieldNum = OrderItemNumber(*Tree);
    if (Tree->TokenType == etFIELD) {
      Item->FAliasName = Tree->SourceAlias;
      Item->FFieldName = Tree->FieldName;
    }
    Item->FExpressionTokens = Tree.release();
    // Ascending is the default, so ASC is consumed without setting anything.
    if (FParser.CheckTokenSymbol("ASC") || FParser.CheckTokenSymbol("ASCENDING")) {
      FParser.NextToken();
    } else if (FParser.CheckTokenSymbol("DESC") || FParser.CheckTokenSymbol("DESCENDING")) {
      Item->FDescending = true;
      FParser.NextToken();
    }
  } while (FParser.SkipToken(','));
  // NOCASE is written once, after the last item, and holds for the whole ordering.
  if (FParser.CheckTokenSymbol("NOCASE")) {
    FQuery.FOrderByCaseInsensitive = true;
    FParser.NextToken();
  }
}

void TDIRIDISQLParser::AddAutoOrder() {
  // A sub-select is ordered by its first column.
  auto* Item = new TDIRIDIOrderByField(&FQuery);
  FQuery.FOrderByFields.Add(Item);
  // Built by hand to match what ParseOrderBy stores for ORDER BY 1: a constant token, its literal
  // and field number 1.
  auto* One = new TDIRIDIExprToken;
  One->TokenType = etCONST;
  One->TokenOperator = eoCONST;
  One->TokenLiteral = "1";
  One->DataType = DIRIDI_INTEGER;
  // The value needs its four bytes before PutInt32LE writes into it.
  One->SetDataSize(4);
  PutInt32LE(One->Value(), 1);
  One->SourceObject = &FQuery;
  Item->FExpressionTokens = One;
  Item->FExpressionLiteral = "1";
  Item->FFieldNum = 1;
  FQuery.FOrderedResult = true;
  FQuery.FAutoOrderedResult = true;
  FQuery.FOrderByCaseInsensitive = false;
}

// ---- Options and set operations ----

void TDIRIDISQLParser::ParseTrailingOptions() {
  // The options have a fixed order: TOP, LOCALE, ENCRYPTED, then the join options. A TOP after
  // LOCALE is not picked up here.
  if (FParser.CheckTokenSymbol("TOP")) {
    FParser.NextToken();
    FQuery.FTopRows = ParseIntegerSetting();
  }
  ParseLocale();
  ParseEncryption();
  ParseJoinOptions();
}

// Collects the merged queries one by one and returns at the first token that is not a set word.
void TDIRIDISQLParser::ParseSetOperations() {
  for (;;) {
    TDIRIDIMergeType Type;
    if (FParser.CheckTokenSymbol("UNION")) {
      Type = mtUnion;
    } else if (FParser.CheckTokenSymbol("INTERSECT")) {
      Type = mtIntersect;
    } else if (FParser.CheckTokenSymbol("EXCEPT")) {
      Type = mtExcept;
    } else {
      return;
    }
    FParser.NextToken();
    if (FParser.CheckTokenSymbol("ALL")) {
      // Relies on each ALL type standing directly after its plain type in TDIRIDIMergeType; a new
      // value between them would break this step.
      Type = static_cast<TDIRIDIMergeType>(Type + 1);
      FParser.NextToken();
    } else if (FParser.CheckTokenSymbol("DISTINCT")) {
      FParser.NextToken();
    }
    // Only a SELECT merges into a SELECT.
    if (!FParser.CheckToken('(') && !FParser.CheckTokenSymbol("SELECT")) {
      FParser.ExpectedExpressionError("SELECT", false);
    }
    auto* Merge = new TDIRIDIQueryManager(&FStatement);
    FQuery.AddMergeQuery(Merge);
    Merge->FWantLiveResult = true;
    // Must be set before ParseNestedQuery: ParseSelect reads it at its start to leave ORDER BY and
    // further set words to this query.
    Merge->FMergeType = Type;
    ParseNestedQuery(*Merge);
  }
}

}  // namespace diridi
