// The result columns of a SELECT: binding, types, names, and the clauses
// checked against them.
#include "engine/sql/preparation/result_fields.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/blobs/blob_expression_value.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_type_sets.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/number_text.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

// The limit holds for every name TDIRIDIResultNames gives out, with any number suffix included.
constexpr Integer MaxResultNameLength = 60;
// Counted in characters or bytes of content. A text's data size has one more for its terminator,
// so a computed text may have a size of up to 513.
constexpr Integer MaxComputedSize = 512;

TDIRIDIExprVerifier& Verifier(TDIRIDIQueryManager& Query) { return *Query.FStatementManager->ExpressionVerifier(); }

bool IsAggregateFunctionToken(const TDIRIDIExprToken* Token) {
  return Token != nullptr && Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator);
}

// Cuts from the front and keeps the end: the last 4 characters of abcdef are cdef. A text that is
// short enough comes back whole.
AnsiString LastCharacters(const AnsiString& Text, Integer Count) {
  if (static_cast<Integer>(Text.size()) <= Count) return Text;
  return Text.substr(Text.size() - static_cast<std::size_t>(Count));
}

// The start of a generated name when the column has a source name: the sum of Price becomes "Sum
// Of Price". A plain column gets no prefix and keeps its field name.
const char* SourcePrefix(Byte Kind) {
  switch (Kind) {
    case rcSum:
      return "Sum Of ";
    case rcRunSum:
      return "Running Sum Of ";
    case rcMin:
      return "Min Of ";
    case rcMax:
      return "Max Of ";
    case rcAvg:
      return "Average Of ";
    case rcStdDev:
      return "StdDev Of ";
    case rcCount:
      return "Count Of ";
    case rcList:
      return "List Of ";
    default:
      return "";
  }
}

// The whole generated name for a column with neither an AS name nor a source name. Several such
// columns in a query get the same text here and are told apart by the suffixes of Take.
const char* ExpressionName(Byte Kind) {
  switch (Kind) {
    case rcSum:
      return "Sum Of Expr";
    case rcRunSum:
      return "Running Sum Of Expr";
    case rcMin:
      return "Min Of Expr";
    case rcMax:
      return "Max Of Expr";
    case rcAvg:
      return "Average Of Expr";
    case rcStdDev:
      return "StdDev Of Expr";
    case rcCount:
      return "Count Of Expr";
    case rcList:
      return "List of Expr";
    default:
      return "Expression";
  }
}

// The token an error about a result column points at.
const TDIRIDIExprToken* ColumnToken(const TDIRIDIResultField& Field) {
  return Field.FExpressionTokens;
}

[[noreturn]] void ColumnError(TDIRIDIQueryManager& Query, const TDIRIDIResultField& Field,
                              const AnsiString& Message) {
  const TDIRIDIExprToken* Token = ColumnToken(Field);
  Verifier(Query).GeneralError(Token != nullptr ? Token->Line : 0, Token != nullptr ? Token->Column : 0, Message);
}

bool IsBlobType(Byte DataType) { return DataType == DIRIDI_BLOB; }

// A column token of the table for one of its fields.
TDIRIDIExprToken* NewColumnToken(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Table,
                                 const TDIRIDIFieldDefinition& Definition, Integer Line, Integer Column) {
  // The token comes out bound already, with source table, field number and type. Line and Column
  // are those of the star, so a later error about a generated column points at the place the user
  // wrote.
  auto* Token = new TDIRIDIExprToken;
  Token->TokenType = etFIELD;
  Token->TokenOperator = eoFIELD;
  Token->FieldName = Definition.FieldName;
  Token->TokenLiteral = Definition.FieldName;
  Token->SourceAlias = Table.AliasName();
  Token->SourceObject = &Query;
  Token->FieldNumber = Definition.FieldNum;
  Token->DataType = Definition.DataType;
  Token->SubType = Definition.SubType;
  Token->SetDataSize(Definition.DataSize);
  Token->DataDecimals = Definition.DataDecimals;
  Token->DataSource = &Table;
  Token->Line = Line;
  Token->Column = Column;
  return Token;
}

// Replaces "*" and alias.* by one column per visible field.
void ExpandAllColumns(TDIRIDIQueryManager& Query) {
  for (Integer I = 0; I < Query.FResultFields.Count();) {
    TDIRIDIResultField* Field = Query.FResultFields.Items(I);
    // COUNT(*) is no star to expand: its calculation type is not rcNone, so it stays for
    // BindColumn.
    if (Field->FIsExpression || Field->FCalculationType != rcNone || Field->FieldName() != "*") {
      ++I;
      continue;
    }
    // A star stands for several columns and cannot take one AS name.
    if (!Field->FAutoResultName) {
      const TDIRIDIExprToken* Name = Field->FResultExpressionTokens;
      Verifier(Query).GeneralError(Name != nullptr ? Name->Line : 0, Name != nullptr ? Name->Column : 0,
                                   "Invalid use of column correlation name " + Field->FResultName);
    }
    // An unknown correlation name fails the binding with the verifier's
    // own error.
    VerifyQueryExpression(Query, Field->FExpressionTokens, false, false);
    // Copied now, since the item that holds the token is deleted before the new columns are made.
    const Integer Line = Field->FExpressionTokens->Line;
    const Integer Column = Field->FExpressionTokens->Column;
    std::vector<TDIRIDISourceTable*> Tables;
    if (Field->FAliasName.empty()) {
      for (TDIRIDISourceTable* Table : Query.FSourceTables) Tables.push_back(Table);
      // A star without a correlation name lists the tables by FOutputOrder, whatever order
      // FSourceTables is in. The sort works on a local list, and the query's own list keeps its
      // order.
      std::stable_sort(Tables.begin(), Tables.end(), [](const TDIRIDISourceTable* A, const TDIRIDISourceTable* B) {
        return A->FOutputOrder < B->FOutputOrder;
      });
    } else {
      Tables.push_back(Query.FindSourceTable(Field->FAliasName));
    }
    // Taken out of the list first and then freed; Field must not be used after this.
    delete Query.FResultFields.Extract(I);
    for (TDIRIDISourceTable* Table : Tables) {
      TDIRIDICursor& Cursor = *Table->FCursor;
      for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
        const TDIRIDIFieldDefinition* Definition = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
        if (Definition == nullptr || Definition->Hidden) continue;
        auto* Generated = new TDIRIDIResultField(&Query);
        Generated->FAliasName = Table->AliasName();
        Generated->SetFieldName(Definition->FieldName);
        Generated->FExpressionTokens = NewColumnToken(Query, *Table, *Definition, Line, Column);
        Generated->FExpressionLiteral = Definition->FieldName;
        Query.FResultFields.Insert(I++, Generated);
      }
    }
  }
}

// Records the type of what the column reads, as opposed to TakeResultType, which records the type
// it delivers. An aggregate takes the first from its argument and the second from the function
// itself.
void TakeSourceType(TDIRIDIResultField& Field, const TDIRIDIExprToken& Token) {
  Field.FDataType = Token.DataType;
  Field.FSubType = Token.SubType;
  // The clamp comes before the narrowing to a Word: a size of 70000 becomes 65535, where a bare
  // cast would leave 4464.
  Field.FDataSize = static_cast<Word>(std::clamp<Integer>(Token.DataSize(), 0, 0xFFFF));
  Field.FDataDecimals = Token.DataDecimals;
}

void TakeResultType(TDIRIDIResultField& Field, const TDIRIDIExprToken& Token) {
  Field.FResultDataType = Token.DataType;
  // A computed value is not itself an autoincrement column, so that subtype is dropped. A plain
  // column does not pass through here and keeps it.
  Field.FResultSubType = Token.SubType == DIRIDI_AUTOINC ? Byte{0} : Token.SubType;
  Field.FResultDataSize = static_cast<Word>(std::clamp<Integer>(Token.DataSize(), 0, 0xFFFF));
  Field.FResultDataDecimals = Token.DataDecimals;
}

// A computed column's result type: sizes checked and capped.
void CheckComputedType(TDIRIDIQueryManager& Query, TDIRIDIResultField& Field) {
  const Byte Type = Field.FResultDataType;
  // The constant NULL has no type; the empty text '' stands for NULL too
  // but is a text, a column of 512 characters.
  const TDIRIDIExprToken& Tree = *Field.FExpressionTokens;
  if (Field.FCalculationType == rcNone && Tree.TokenType == etCONST && Tree.IsNull && Tree.DataType != DIRIDI_STRING) {
    ColumnError(Query, Field, "Invalid column expression");
  }
  if (Type == 0) ColumnError(Query, Field, "Invalid column expression");
  const Integer Size = Field.FResultDataSize;
  // For texts the terminator is taken off before the comparison: size 513 passes and 514 fails.
  // Bytes have no terminator, so there 512 passes and 513 fails.
  const bool TooLong = (Type == DIRIDI_STRING && Size - 1 > MaxComputedSize) ||
                       ((Type == DIRIDI_BYTES || Type == DIRIDI_VARBYTES) && Size > MaxComputedSize);
  if (TooLong) {
    ColumnError(Query, Field,
                "Maximum field size (" + IntToStrA(MaxComputedSize) + ") exceeded for " + "column expression " +
                    Field.FExpressionLiteral);
  }
  // A text size of 0 or 1 leaves no room for content, so the column gets the full 512 characters
  // plus the terminator. Byte types without a size get 512 in the same way.
  if (Type == DIRIDI_STRING && Size <= 1) Field.FResultDataSize = MaxComputedSize + 1;
  if ((Type == DIRIDI_BYTES || Type == DIRIDI_VARBYTES) && Size == 0) Field.FResultDataSize = MaxComputedSize;
  // FHasBlobExpressions is set just for computed BLOBs; a plain BLOB column or an aggregate over
  // one sets FHasBlobFields alone.
  if (IsBlobType(Type)) {
    Query.FHasBlobFields = true;
    Query.FHasBlobExpressions = true;
  }
}

// Binds a column in one of three ways: an aggregate over a column, an expression (with or without
// an aggregate), or a plain column. Source and result types are both filled in, and later steps
// such as naming, ORDER BY and the merge checks read them from the item.
void BindColumn(TDIRIDIQueryManager& Query, TDIRIDIResultField& Field) {
  TDIRIDIExprToken* Tree = Field.FExpressionTokens;
  if (Field.FCalculationType != rcNone && !Field.FIsExpression) {
    // An aggregate over a column (COUNT(*) counts rows).
    VerifyQueryExpression(Query, Tree, false, false);
    // The argument holds the column that is read, so table, field number and source type come from
    // it, while the result type comes from the function's own token.
    TDIRIDIExprToken* Argument = Tree->GetArgumentExpToken(0);
    Field.FSourceTable = dynamic_cast<TDIRIDISourceTable*>(Argument->DataSource);
    Field.FFieldNum = Argument->FieldNumber;
    Field.FCountAll = Argument->FieldName == "*";
    // The star of COUNT(*) may be bound to no table; the table is then looked up by the argument's
    // correlation name, and may still be null.
    if (Field.FCountAll && Field.FSourceTable == nullptr) {
      Field.FSourceTable = Query.FindSourceTable(Argument->SourceAlias);
      if (Field.FSourceTable != nullptr) Field.FSourceTable->FindFirstFieldName(Field.FFieldNum);
    }
    TakeSourceType(Field, *Argument);
    TakeResultType(Field, *Tree);
    if (IsBlobType(Field.FResultDataType)) Query.FHasBlobFields = true;
    return;
  }
  if (Field.FIsExpression) {
    VerifyQueryExpression(Query, Tree, false, false);
    // An aggregate over an expression reads what its argument yields. Without an aggregate, or
    // without an argument, the source type is that of the whole expression.
    if (Field.FCalculationType != rcNone && Tree->GetArgumentExpToken(0) != nullptr) {
      TakeSourceType(Field, *Tree->GetArgumentExpToken(0));
    } else {
      TakeSourceType(Field, *Tree);
    }
    TakeResultType(Field, *Tree);
    CheckComputedType(Query, Field);
    return;
  }
  VerifyQueryExpression(Query, Tree, false, false);
  Field.FSourceTable = dynamic_cast<TDIRIDISourceTable*>(Tree->DataSource);
  Field.FFieldNum = Tree->FieldNumber;
  TakeSourceType(Field, *Tree);
  // A plain column delivers its field unchanged, so the source type is copied as it is. The 512
  // limit for computed columns does not apply to it.
  Field.FResultDataType = Field.FDataType;
  Field.FResultSubType = Field.FSubType;
  Field.FResultDataSize = Field.FDataSize;
  Field.FResultDataDecimals = Field.FDataDecimals;
  if (IsBlobType(Field.FResultDataType)) Query.FHasBlobFields = true;
}

// Turns the aggregate nodes of an expression over aggregates into
// references to the result columns that compute them.
void ReplaceAggregates(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Node) {
  if (Node == nullptr) return;
  if (IsAggregateFunctionToken(Node)) {
    // A data source that is already a result column was set by ReplaceHavingAggregates and settles
    // the match; otherwise the column is looked up by its expression. If none is found the node
    // stays an aggregate.
    auto* Computing = dynamic_cast<TDIRIDIResultField*>(Node->DataSource);
    if (Computing == nullptr) Computing = Query.FindResultFieldByExpression(Node);
    if (Computing == nullptr) return;
    // The reference shows the aggregate as it was written.
    Node->TokenLiteral = ExpressionToStr(Node);
    // The arguments can go only after the literal is built from them. The list is cleared right
    // after, because it still holds the freed pointers.
    for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
      TDIRIDIExprToken* Argument = Node->GetArgumentExpToken(I);
      FreeExpression(Argument);
    }
    Node->ArgumentExpTokens().Clear();
    Node->TokenType = etFIELD;
    Node->TokenOperator = eoFIELD;
    // Name and number come from the computing column, so PrepareResultFields must have named and
    // numbered all columns before this runs.
    Node->FieldName = Computing->FResultName;
    Node->SourceAlias.clear();
    Node->DataSource = Computing;
    Node->FieldNumber = Computing->FResultNum;
    Node->DataType = Computing->FResultDataType;
    Node->SubType = Computing->FResultSubType;
    // At least one byte, so that the token has a value buffer even when the column has size 0.
    Node->SetDataSize(std::max<Integer>(Computing->FResultDataSize, 1));
    Node->DataDecimals = Computing->FResultDataDecimals;
    return;
  }
  ReplaceAggregates(Query, Node->LeftExpToken);
  ReplaceAggregates(Query, Node->RightExpToken);
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) ReplaceAggregates(Query, Node->GetArgumentExpToken(I));
}

Integer VisibleColumnCount(const TDIRIDIQueryManager& Query) {
  Integer Count = 0;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (!Field->FIsHidden) ++Count;
  }
  return Count;
}

// Index counts from 0 and passes over hidden columns: with A, a hidden column and B, index 1 is B.
// Null comes back when there are not that many visible columns.
const TDIRIDIResultField* VisibleColumn(const TDIRIDIQueryManager& Query, Integer Index) {
  Integer Seen = 0;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (Field->FIsHidden) continue;
    if (Seen++ == Index) return Field;
  }
  return nullptr;
}

// A BLOB goes only with a BLOB. This is stricter than TypesCompatible, which accepts a text with a
// BLOB; CheckMergeQueries asks both, so that pair is refused.
bool BlobCompatible(Byte A, Byte B) { return (A == DIRIDI_BLOB) == (B == DIRIDI_BLOB); }

bool TypesCompatible(Byte A, Byte B) {
  // Type 0 is a column without a type and goes with anything here. Otherwise two types match when
  // they are equal or both are numeric, both date or time, or both text.
  if (A == B || A == 0 || B == 0) return true;
  const bool NumericA = IsNumericType(A);
  const bool NumericB = IsNumericType(B);
  if (NumericA && NumericB) return true;
  const bool DateA = IsDateTimeType(A);
  const bool DateB = IsDateTimeType(B);
  if (DateA && DateB) return true;
  const bool TextA = A == DIRIDI_STRING || A == DIRIDI_BLOB;
  const bool TextB = B == DIRIDI_STRING || B == DIRIDI_BLOB;
  return TextA && TextB;
}

// Compares this query's visible columns with those of each merged query, by position. PrepareQuery
// prepares the merged queries first, so their columns are bound and typed by now.
void CheckMergeQueries(TDIRIDIQueryManager& Query) {
  const Integer Own = VisibleColumnCount(Query);
  const TDIRIDIResultField* OwnBlob = nullptr;
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (OwnBlob == nullptr && !Field->FIsHidden && Field->FResultDataType == DIRIDI_BLOB) OwnBlob = Field;
  }
  for (TDIRIDIQueryManager* Merge : Query.FMergeQueries) {
    const Integer Theirs = VisibleColumnCount(*Merge);
    if (Theirs != Own) {
      const bool TheirsLonger = Theirs > Own;
      TDIRIDIQueryManager& Longer = TheirsLonger ? *Merge : Query;
      // The error points at the first column without a partner. With 2 columns here and 3 in the
      // merged query, index 2 is the third column of the merged one; the longer list has that
      // index, so Surplus is not null.
      const TDIRIDIResultField* Surplus = VisibleColumn(Longer, std::min(Own, Theirs));
      ColumnError(Query, *Surplus,
                  "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match");
    }
    const bool WithAll =
        Merge->FMergeType == mtUnionAll || Merge->FMergeType == mtIntersectAll || Merge->FMergeType == mtExceptAll;
    // A BLOB of this query is reported in preference to one of the merged query. With ALL, BLOB
    // columns are let through to the type check below.
    const TDIRIDIResultField* Blob = OwnBlob;
    for (const TDIRIDIResultField* Field : Merge->FResultFields) {
      if (Blob == nullptr && !Field->FIsHidden && Field->FResultDataType == DIRIDI_BLOB) Blob = Field;
    }
    if (!WithAll && Blob != nullptr) {
      ColumnError(Query, *Blob,
                  "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on queries "
                  "containing BLOB columns");
    }
    // The counts are equal by now, so both lookups find a column for every I. The error is placed
    // at the merged query's column, and the type it expects is that of this query's.
    for (Integer I = 0; I < Own; ++I) {
      const TDIRIDIResultField* Mine = VisibleColumn(Query, I);
      const TDIRIDIResultField* Other = VisibleColumn(*Merge, I);
      if (!TypesCompatible(Mine->FResultDataType, Other->FResultDataType) ||
          !BlobCompatible(Mine->FResultDataType, Other->FResultDataType)) {
        TDIRIDIExprToken Expected;
        Expected.DataType = Mine->FResultDataType;
        const TDIRIDIExprToken* At = Other->FExpressionTokens;
        Verifier(Query).GeneralError(At != nullptr ? At->Line : 0, At != nullptr ? At->Column : 0,
                                     AnsiString("Expected ") + DataTypeName(Mine->FResultDataType) +
                                         " expression but instead found " + Other->FExpressionLiteral);
      }
    }
  }
}

// ORDER BY or GROUP BY items: the limit, then each item bound to a result
// column by number or by name.
template <typename TItem>
void VerifyItems(TDIRIDIQueryManager& Query, TDIRIDIQueryList<TItem>& Items, const char* Clause) {
  // The index equals the limit, so the error marks the first item too many.
  if (Items.Count() > MaxResultKeyColumns) {
    const TDIRIDIExprToken* At = Items.Items(MaxResultKeyColumns)->FExpressionTokens;
    Verifier(Query).GeneralError(At->Line, At->Column,
                                 AnsiString("Maximum number of ") + Clause + " columns (" +
                                     IntToStrA(MaxResultKeyColumns) + ") exceeded");
  }
  const Integer Columns = Query.FResultFields.Count();
  for (TItem* Item : Items) {
    TDIRIDIExprToken* Token = Item->FExpressionTokens;
    // A constant is a column number counted from 1, already held in FFieldNum: 3 means the result
    // column at index 2. The range test must come before that lookup, and it counts hidden columns
    // as well.
    if (Token->TokenType == etCONST) {
      if (Item->FFieldNum < 1 || Item->FFieldNum > Columns) Verifier(Query).ExpectedExpressionError(*Token, "column number");
      if (Query.FResultFields.Items(Item->FFieldNum - 1)->FResultDataType == DIRIDI_BLOB) {
        Verifier(Query).GeneralError(Token->Line, Token->Column,
                                     AnsiString("Invalid ") + Clause + " BLOB column number");
      }
      continue;
    }
    Integer ResultNum = -1;
    TDIRIDIResultField* Found = Query.FindResultField(Item->FAliasName, Item->FFieldName, true, ResultNum);
    if (Found == nullptr && !Item->FAliasName.empty()) {
      // A correlation name that the result column was given without.
      for (Integer I = 0; I < Columns && Found == nullptr; ++I) {
        TDIRIDIResultField* Candidate = Query.FResultFields.Items(I);
        // Only plain columns can match, since an aggregate or an expression is no column of the
        // table. PrepareResultFields has filled the empty correlation names from the source
        // tables, so ORDER BY T.Name finds a column selected simply as Name.
        if (Candidate->FCalculationType == rcNone && !Candidate->FIsExpression &&
            CompareTextA(Candidate->FAliasName, Item->FAliasName) == 0 &&
            CompareTextA(Candidate->FieldName(), Item->FFieldName) == 0) {
          Found = Candidate;
          ResultNum = I;
        }
      }
    }
    if (Found == nullptr) Verifier(Query).ExpectedExpressionError(*Token, "column name");
    // ResultNum counts from 0 and FFieldNum from 1, so that items given by name and by number look
    // alike to later code.
    Item->FFieldNum = static_cast<Word>(ResultNum + 1);
    if (Found->FResultDataType == DIRIDI_BLOB) {
      Verifier(Query).GeneralError(Token->Line, Token->Column, AnsiString("Invalid ") + Clause + " BLOB column name");
    }
  }
}

// Binds a column token among the result columns.
bool ResultFieldBindCallback(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken) {
  auto* Query = dynamic_cast<TDIRIDIQueryManager*>(ClientData);
  if (Query == nullptr) return false;
  // A token already tied to a result column, such as a replaced aggregate, keeps that column and
  // is not searched for by name. Other tokens are looked up by name, and false tells the verifier
  // that none was found.
  auto* Field = dynamic_cast<TDIRIDIResultField*>(FieldToken.DataSource);
  if (Field == nullptr) {
    Integer ResultNum = -1;
    Field = Query->FindResultField(FieldToken.SourceAlias, FieldToken.FieldName, true, ResultNum);
  }
  if (Field == nullptr) return false;
  FieldToken.FieldNumber = Field->FResultNum;
  FieldToken.DataType = Field->FResultDataType;
  FieldToken.SubType = Field->FResultSubType;
  FieldToken.SetDataSize(std::max<Integer>(Field->FResultDataSize, 1));
  FieldToken.DataDecimals = Field->FResultDataDecimals;
  FieldToken.DataSource = Field;
  return true;
}

// Each aggregate of HAVING, verified against the source tables, becomes a
// reference to the result column computing it.
void ReplaceHavingAggregates(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Node) {
  if (Node == nullptr) return;
  if (IsAggregateFunctionToken(Node)) {
    // The result columns were verified against the source tables, and the node needs the same
    // binding before ExpressionsEqual can compare the two.
    VerifyQueryExpression(Query, Node, false, true);
    TDIRIDIResultField* Computing = nullptr;
    for (TDIRIDIResultField* Field : Query.FResultFields) {
      // Only columns with a calculation are candidates, and the first equal one is taken. An
      // aggregate that no result column computes cannot be used in HAVING, since there would be no
      // value to read.
      if (Field->FCalculationType != rcNone && ExpressionsEqual(Field->FExpressionTokens, Node)) {
        Computing = Field;
        break;
      }
    }
    if (Computing == nullptr) {
      Verifier(Query).GeneralError(Node->Line, Node->Column, "Expression in HAVING clause not found in source columns");
    }
    // Setting the source first makes ReplaceAggregates use this very column and skip its own
    // search.
    Node->DataSource = Computing;
    ReplaceAggregates(Query, Node);
    return;
  }
  ReplaceHavingAggregates(Query, Node->LeftExpToken);
  ReplaceHavingAggregates(Query, Node->RightExpToken);
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) ReplaceHavingAggregates(Query, Node->GetArgumentExpToken(I));
}

}  // namespace

// True for a column that computes an aggregate itself. One marked as an expression over aggregates
// is not counted, because it works from the results of other columns.
bool IsAggregateColumn(const TDIRIDIResultField& Field) {
  return Field.FCalculationType != rcNone && !Field.FIsAggregateExpression;
}

TDIRIDIResultNames::TDIRIDIResultNames() {
  // Both names are taken from the start, so no result column can have them: a field called
  // RecordID comes out as RecordID_1.
  FTaken.insert("RecordID");
  FTaken.insert("RecordHash");
}

// Makes a name unique within one query. The AS name has precedence, then the source name with its
// prefix, then the fixed expression name. A long AS name keeps its last 60 characters, a generated
// one its first 60. Three columns called Name become Name, Name_1 and Name_2.
AnsiString TDIRIDIResultNames::Take(const AnsiString& SourceName, const AnsiString& AsName, Byte Kind) {
  AnsiString Base;
  if (!AsName.empty()) {
    Base = LastCharacters(AsName, MaxResultNameLength);
  } else if (!SourceName.empty()) {
    Base = AnsiString(SourcePrefix(Kind)) + SourceName;
    if (static_cast<Integer>(Base.size()) > MaxResultNameLength) Base.resize(MaxResultNameLength);
  } else {
    Base = ExpressionName(Kind);
  }
  // Names are only ever added: the numbers this base tried before are
  // still taken, and the search goes on after the last one.
  Integer& Tried = FLastSuffix[Base];
  AnsiString Name = Base;
  if (Tried > 0 || FTaken.count(Name) != 0) {
    do {
      const AnsiString Suffix = "_" + IntToStrA(++Tried);
      // The base gives way to the suffix: with a base of 60 characters and _1, its last 58 are
      // kept and the name is 60 long again. A shortened name may meet one already taken, so the
      // loop tests each result.
      Name = LastCharacters(Base, MaxResultNameLength - static_cast<Integer>(Suffix.size())) + Suffix;
    } while (FTaken.count(Name) != 0);
  }
  FTaken.insert(Name);
  return Name;
}

// Settles the column list first (hidden columns, then stars), then binds, names and numbers each
// column, and only after that runs the checks that need all of them. The ORDER BY, GROUP BY,
// DISTINCT and HAVING functions below rely on its results.
void PrepareResultFields(TDIRIDIQueryManager& Query) {
  for (TDIRIDIResultField* Hidden : Query.FHiddenResultFields) {
    // The search keeps a hidden column from being added twice when the query is prepared again.
    if (Query.FResultFields.Find(Hidden) < 0) Query.FResultFields.Add(Hidden);
  }
  ExpandAllColumns(Query);
  // Counted after the stars are expanded, and with the hidden columns included. The error marks
  // the first column above the limit.
  if (Query.FResultFields.Count() > MaxQueryColumns) {
    ColumnError(Query, *Query.FResultFields.Items(MaxQueryColumns),
                "Maximum number of columns (" + IntToStrA(MaxQueryColumns) + ") exceeded");
  }
  TDIRIDIResultNames Names;
  for (Integer I = 0; I < Query.FResultFields.Count(); ++I) {
    TDIRIDIResultField& Field = *Query.FResultFields.Items(I);
    BindColumn(Query, Field);
    // VerifyItems depends on this name to match an ORDER BY or GROUP BY item that is written with
    // its table.
    if (Field.FSourceTable != nullptr && Field.FAliasName.empty()) Field.FAliasName = Field.FSourceTable->AliasName();
    // Counts from 1 and includes hidden columns. ResultFieldValueCallback uses it as the field
    // number in the result table, so the table's fields have to follow this order.
    Field.FResultNum = static_cast<Word>(I + 1);
    // A column over several aggregates is named as an ordinary expression, without the prefix of
    // one of the functions.
    const Byte Kind = Field.FIsAggregateExpression ? Byte{rcNone} : Byte{Field.FCalculationType};
    AnsiString AsName;
    if (!Field.FAutoResultName) {
      AsName = Field.FResultExpressionTokens != nullptr ? Field.FResultExpressionTokens->FieldName : Field.FResultName;
    }
    // An expression has no source name, which sends Take on to the fixed names such as "Sum Of
    // Expr".
    const AnsiString SourceName = Field.FIsExpression ? AnsiString() : Field.FieldName();
    Field.FResultName = Names.Take(SourceName, AsName, Kind);
    // A name given with AS (its last 60 characters) becomes a column of the
    // result table: one that no column may have is refused where it was
    // written.
    if (!Field.FAutoResultName && (Field.FResultName.empty() || !IsIdentStartChar(Field.FResultName[0]))) {
      const TDIRIDIExprToken* Name =
          Field.FResultExpressionTokens != nullptr ? Field.FResultExpressionTokens : ColumnToken(Field);
      Verifier(Query).GeneralError(Name != nullptr ? Name->Line : 0, Name != nullptr ? Name->Column : 0,
                                   "Invalid column correlation name " + AsName);
    }
  }
  // In a loop of its own because an expression may refer to a column further down the list, for
  // example a hidden one at the end, whose name and number the loop above had not reached yet.
  if (Query.FHasAggregateCalcs) {
    for (TDIRIDIResultField* Field : Query.FResultFields) {
      if (Field->FIsAggregateExpression) ReplaceAggregates(Query, Field->FExpressionTokens);
    }
  }
  if (!Query.FGroupedResult) {
    const TDIRIDIResultField* FirstAggregate = nullptr;
    bool Plain = false;
    for (const TDIRIDIResultField* Field : Query.FResultFields) {
      if (Field->FCalculationType != rcNone || Field->FIsAggregateExpression) {
        if (FirstAggregate == nullptr && !Field->FIsHidden) FirstAggregate = Field;
        if (FirstAggregate == nullptr) FirstAggregate = Field;
      } else if (!Field->FIsExpression || ExpressionHasNonAggregateFields(Field->FExpressionTokens)) {
        Plain = true;
      }
    }
    if (FirstAggregate != nullptr && Plain) {
      ColumnError(Query, *FirstAggregate,
                  "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }
  // Index 1 is the second visible column, the first one too many. Hidden columns do not count
  // against the limit.
  if (Query.FSubSelectType == stSubSelect && VisibleColumnCount(Query) > 1) {
    ColumnError(Query, *VisibleColumn(Query, 1), "The number of columns in an IN sub-query cannot be more than 1");
  }
  CheckMergeQueries(Query);
}

// Must follow PrepareResultFields, as must VerifyGroupBy: the items are matched against the final
// names, numbers and types of the result columns.
void VerifyOrderBy(TDIRIDIQueryManager& Query) { VerifyItems(Query, Query.FOrderByFields, "ORDER BY"); }

void VerifyGroupBy(TDIRIDIQueryManager& Query) { VerifyItems(Query, Query.FGroupByFields, "GROUP BY"); }

void VerifyDistinct(TDIRIDIQueryManager& Query) {
  // Only visible columns count towards the DISTINCT limit, and hidden BLOB columns are let pass by
  // the loop below.
  if (VisibleColumnCount(Query) > MaxQueryColumns) {
    ColumnError(Query, *VisibleColumn(Query, MaxQueryColumns),
                "Maximum number of DISTINCT columns (" + IntToStrA(MaxQueryColumns) + ") exceeded");
  }
  for (const TDIRIDIResultField* Field : Query.FResultFields) {
    if (!Field->FIsHidden && Field->FResultDataType == DIRIDI_BLOB) {
      ColumnError(Query, *Field, "Invalid DISTINCT BLOB column");
    }
  }
}

// The order matters: aggregates are first bound to the source tables and replaced by result
// columns, and then the whole condition is bound among the result columns. The other way round,
// their arguments would be looked up as result columns.
void PrepareHaving(TDIRIDIQueryManager& Query) {
  ReplaceHavingAggregates(Query, Query.FHavingExpressionTokens);
  VerifyResultExpression(Query, Query.FHavingExpressionTokens);
}

void VerifyResultExpression(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Tree) {
  TDIRIDIExprVerifier& Check = Verifier(Query);
  // The verifier is shared by the statement and keeps the callback last set, so it is set before
  // each verification here.
  Check.SetFieldCallback(&Query, &ResultFieldBindCallback);
  Check.VerifyExpression(Tree, true, true);
}

// Supplies a column's value while an expression over the result is evaluated. OwnerArgument is
// cast without a check and must be the query manager itself; RecordArgument is a record of its
// result cursor. If something needed is absent, the value is null.
void ResultFieldValueCallback(void* OwnerArgument, void* RecordArgument, TDIRIDIExprToken& FieldToken) {
  auto* Query = static_cast<TDIRIDIQueryManager*>(OwnerArgument);
  auto* Field = dynamic_cast<TDIRIDIResultField*>(FieldToken.DataSource);
  const auto* Record = static_cast<const Byte*>(RecordArgument);
  if (Query == nullptr || Field == nullptr || Record == nullptr || Query->FResultCursor == nullptr) {
    FieldToken.IsNull = true;
    return;
  }
  TDIRIDICursor& Cursor = *Query->FResultCursor;
  const TDIRIDIFieldDefinition* Definition = Cursor.GetPhysicalFieldDefinition(Field->FResultNum);
  if (Definition == nullptr) {
    FieldToken.IsNull = true;
    return;
  }
  // The record is not read directly for a BLOB; ReadBlobExpressionValue handles it and fills the
  // token by itself.
  if (Definition->DataType == DIRIDI_BLOB) {
    ReadBlobExpressionValue(Cursor, *Definition, Field->FResultNum, Record, true, FieldToken);
    return;
  }
  // The buffer must have the field's size before ReadFieldData writes into it.
  FieldToken.SetDataSize(std::max<Integer>(Definition->DataSize, 1));
  bool Blank = true;
  ReadFieldData(*Definition, Record, Blank, FieldToken.Value());
  FieldToken.IsNull = Blank;
  if (Definition->DataType == DIRIDI_STRING) {
    const auto* Text = reinterpret_cast<const char*>(FieldToken.Value());
    // The search for the end stops at the field's size, as a full field may have no terminator.
    // The token is then cut to the text: abc in a field of size 21 gives length 3 and size 4, and
    // a blank field gives an empty text of size 1.
    const Integer Length = Blank ? 0 : static_cast<Integer>(strnlen(Text, Definition->DataSize));
    FieldToken.Value()[Length] = 0;
    FieldToken.SetDataSize(Length + 1);
  }
}

}  // namespace diridi
