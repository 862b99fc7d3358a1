/*
 * Turns a prepared or parsed statement into indented text, one item to a line. DumpQuery hands the
 * statement to a TDumper, which writes a head line of flags and settings, then the statement's
 * parts one level deeper, and calls itself for sub-queries and merged queries. Expressions go
 * through DumpExpression, which walks the token tree recursively and returns its text without
 * touching the dumper. The dumper's text is the only state shared along the way, and lines are
 * appended to it in the order they are visited. Settings at their default are mostly left out, so
 * what a head line shows is what sets the statement apart.
 */
#include "engine/sql/model/query_dump.h"

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/plan_names.h"
#include "engine/foundation/text/string_routines.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// The names are indexed by the enum's value, so their order must follow its declaration. A value
// above rcList gives "?" and does not read past the table.
const char* CalculationName(TDIRIDIResultCalculation Calculation) {
  static const char* const kNames[] = {"",   "sum",    "runsum",    "min",   "max",
                                       "avg", "stddev", "stddevsum", "count", "list"};
  return Calculation <= rcList ? kNames[Calculation] : "?";
}

// The IN of a list and the IN of a sub-query share a word here. DumpExpression tells them apart by
// the parentheses it puts around a list.
const char* ExtendedName(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoLIKE:
      return "LIKE";
    case eoNOTLIKE:
      return "NOT LIKE";
    case eoBETWEEN:
      return "BETWEEN";
    case eoNOTBETWEEN:
      return "NOT BETWEEN";
    case eoIN:
    case eoSUBIN:
      return "IN";
    case eoNOTIN:
    case eoNOTSUBIN:
      return "NOT IN";
    default:
      return "?";
  }
}

// First lets the caller skip arguments it prints itself, such as the tested value of an IN. The
// text is empty when no argument is left from First on.
AnsiString Arguments(const TDIRIDIExprToken* Token, Integer First, const char* Separator) {
  AnsiString Text;
  for (Integer I = First; I < Token->ArgumentCount(); ++I) {
    if (I > First) Text += Separator;
    Text += DumpExpression(Token->GetArgumentExpToken(I));
  }
  return Text;
}

class TDumper {
 public:
  AnsiString Text;

  void Query(const TDIRIDIQueryManager& Q, Integer Depth) {
    AnsiString Head = StatementTypeName(Q.FQueryType);
    auto Flag = [&Head](bool Set, const char* Name) {
      if (Set) Head += AnsiString(" ") + Name;
    };
    // Value is built by the caller before Set is looked at, so the expression passed must be valid
    // even when the setting is not shown. The numbers below are converted to text in either case.
    auto Setting = [&Head](bool Set, const char* Name, const AnsiString& Value) {
      if (Set) Head += AnsiString(" ") + Name + "=" + Value;
    };
    Setting(Q.FMergeType != mtNone, "merge", MergeTypeToStr(Q.FMergeType));
    Flag(Q.FSubSelectType == stSubSelect, "subselect");
    Flag(Q.FSubSelectType == stInsertSelect, "insertselect");
    Flag(Q.FUsingParentheses, "parens");
    Flag(Q.FIdentityOnly, "identity");
    Flag(Q.FDistinctResult, "distinct");
    Flag(Q.FSelectAllColumns, "allcolumns");
    Flag(Q.FJoinedResult, "joined");
    Flag(Q.FGroupedResult, "grouped");
    Flag(Q.FHavingResult, "having");
    Flag(Q.FOrderedResult, "ordered");
    Flag(Q.FAutoOrderedResult, "autoorder");
    Flag(Q.FOrderByCaseInsensitive, "nocase");
    Flag(Q.FHasAggregateCalcs, "aggregates");
    Flag(Q.FHasExpressions, "expressions");
    Flag(Q.FHasRunSums, "runsums");
    Flag(Q.FHasAvgs, "avgs");
    Flag(Q.FHasStdDevs, "stddevs");
    Setting(!Q.FResultTableName.empty(), "table", Q.FResultTableName);
    Setting(!Q.FNewResultTableName.empty(), "newtable", Q.FNewResultTableName);
    Setting(!Q.FResultIndexName.empty(), "index", Q.FResultIndexName);
    // Zero is a real limit and shows as "top=0"; a negative value means that no TOP is shown.
    Setting(Q.FTopRows >= 0, "top", std::to_string(Q.FTopRows));
    Setting(Q.FLocaleIDSet, "locale", std::to_string(Q.FLocaleID));
    Setting(Q.FEncryptedSet, "encrypted", Q.FEncrypted ? Q.FEncryptionPassword : AnsiString("no"));
    Flag(Q.FNoJoinOptimizations, "nojoinoptimize");
    Flag(Q.FJoinOptimizeCosts, "joinoptimizecosts");
    Flag(Q.FNoWhereJoins, "nowherejoins");
    Setting(Q.FCommitIntervalSet, "interval", std::to_string(Q.FCommitInterval));
    Flag(Q.FCommitFlush, "flush");
    Flag(Q.FOnlyIfExists, "ifexists");
    Flag(Q.FOnlyIfNotExists, "ifnotexists");
    Flag(Q.FUniqueIndex, "unique");
    Flag(Q.FNoCaseIndex, "nocaseindex");
    Flag(Q.FResultExclusive, "exclusive");
    Setting(!Q.FResultFile.empty(), "file", Q.FResultFile);
    // This and the date, time and decimal settings below are compared with literal defaults. A
    // dump without "date=" therefore means yyyy-mm-dd, and a default changed elsewhere has to be
    // changed here too.
    Setting(Q.FDelimiter != ',', "delimiter", CharText(Q.FDelimiter));
    Flag(Q.FHeaders, "headers");
    Setting(!Q.FFields.empty(), "columns", JoinTexts(Q.FFields));
    Setting(Q.FDateFormat != "yyyy-mm-dd", "date", Q.FDateFormat);
    Setting(Q.FTimeFormat != "hh:mm:ss.zzz ampm", "time", Q.FTimeFormat);
    Setting(Q.FDecSeparator != '.', "decimal", CharText(Q.FDecSeparator));
    Flag(Q.FForceIndexRebuild, "forceindexrebuild");
    Flag(Q.FNoBackups, "nobackup");
    Setting(Q.FDescriptionSet, "description", Q.FDescription);
    Setting(Q.FIndexPageSizeSet, "pagesize", std::to_string(Q.FIndexPageSize));
    Setting(Q.FBlobBlockSizeSet, "blocksize", std::to_string(Q.FBlobBlockSize));
    Setting(Q.FUserMajorVersionSet, "major", std::to_string(Q.FUserMajorVersion));
    Setting(Q.FUserMinorVersionSet, "minor", std::to_string(Q.FUserMinorVersion));
    // Here -1 stands for no value, so 0 is shown.
    Setting(Q.FLastAutoInc != -1, "lastautoinc", std::to_string(Q.FLastAutoInc));
    Setting(!Q.FTransactionTables.empty(), "with", JoinTexts(Q.FTransactionTables));
    Line(Depth, Head);

    for (const TDIRIDIResultField* Field : Q.FResultFields) ResultField(*Field, Depth + 1, "result");
    for (const TDIRIDIResultField* Field : Q.FHiddenResultFields) ResultField(*Field, Depth + 1, "hidden");
    for (const TDIRIDISourceTable* Table : Q.FSourceTables) {
      AnsiString Item = "source " + Table->TableName();
      if (Table->AliasName() != Table->TableName()) Item += " as " + Table->AliasName();
      if (Table->FExclusive) Item += " exclusive";
      if (Table->FLine != 0) Item += " @" + std::to_string(Table->FLine) + ":" + std::to_string(Table->FColumn);
      Line(Depth + 1, Item);
    }
    for (const TDIRIDIJoinExpression* Join : Q.FJoinExpressions) {
      // Indexed by the join type, so the words must keep the order of its values. A type above
      // jtFullOuter is shown as CROSS.
      static const char* const kJoins[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
      Line(Depth + 1, AnsiString("join ") + kJoins[Join->FJoinType <= jtFullOuter ? Join->FJoinType : 0] + " " +
                          Join->FTargetTable->AliasName() + " on " + DumpExpression(Join->FJoinTokens));
    }
    if (Q.FHasWhereExpression) Line(Depth + 1, "where " + DumpExpression(Q.FWhereExpressionTokens));
    for (const TDIRIDIGroupByField* Item : Q.FGroupByFields) {
      // A field number of 0 adds nothing; 2 adds " #2", both here and in the ORDER BY lines.
      Line(Depth + 1, "group " + DumpExpression(Item->FExpressionTokens) + Number(Item->FFieldNum));
    }
    if (Q.FHasHavingExpression) Line(Depth + 1, "having " + DumpExpression(Q.FHavingExpressionTokens));
    for (const TDIRIDIOrderByField* Item : Q.FOrderByFields) {
      Line(Depth + 1, "order " + DumpExpression(Item->FExpressionTokens) + Number(Item->FFieldNum) +
                          (Item->FDescending ? " desc" : ""));
    }
    for (const TDIRIDIUpdateField* Field : Q.FUpdateFields) {
      Line(Depth + 1, "target " + DumpExpression(Field->FExpressionTokens));
    }
    for (const TDIRIDIUpdateValue* Value : Q.FUpdateValues) {
      Line(Depth + 1, "value " + DumpExpression(Value->FExpressionTokens));
    }
    for (const TDIRIDICreateField* Field : Q.FCreateFields) CreateField(*Field, Depth + 1);
    for (const TDIRIDICreateIndex* Index : Q.FCreateIndexes) CreateIndex(*Index, Depth + 1, "key");
    if (Q.FCreateTextIndex != nullptr) CreateIndex(*Q.FCreateTextIndex, Depth + 1, "textindex");
    if (Q.FStopWordsSet) Line(Depth + 1, "stopwords " + JoinTexts(Q.FStopWords));
    if (Q.FSpaceCharsSet) Line(Depth + 1, "spacechars " + Printable(CharSetToStr(Q.FSpaceChars)));
    if (Q.FIncludeCharsSet) Line(Depth + 1, "includechars " + Printable(CharSetToStr(Q.FIncludeChars)));
    // Sub-queries and merged queries are written at the same depth, sub-queries first, each
    // followed by its own parts. Only their head lines tell the two kinds apart. The recursion
    // ends at queries that hold neither.
    for (const TDIRIDIQueryManager* Sub : Q.FSubQueries) Query(*Sub, Depth + 1);
    for (const TDIRIDIQueryManager* Merge : Q.FMergeQueries) Query(*Merge, Depth + 1);
  }

 private:
  void Line(Integer Depth, const AnsiString& Item) {
    // Two spaces a level, so an item of a sub-query directly under the statement, at depth 2,
    // starts after four.
    Text.append(static_cast<std::size_t>(Depth) * 2, ' ');
    Text += Item;
    Text += "\n";
  }

  static AnsiString Number(Word FieldNum) { return FieldNum != 0 ? " #" + std::to_string(FieldNum) : AnsiString(); }

  static AnsiString Printable(const AnsiString& Text) {
    AnsiString Out;
    for (char Ch : Text) {
      // The cast matters where char is signed: byte 233 would read as -23 and be taken for a
      // control character. A tab becomes "#9" and a line feed "#10", which keeps an item on its
      // one line.
      if (static_cast<Byte>(Ch) < 32) {
        Out += "#" + std::to_string(static_cast<Byte>(Ch));
      } else {
        Out += Ch;
      }
    }
    return Out;
  }

  static AnsiString CharText(char Ch) { return Printable(AnsiString(1, Ch)); }

  static AnsiString JoinTexts(const std::vector<AnsiString>& Texts) {
    AnsiString Out;
    for (const AnsiString& Each : Texts) Out += (Out.empty() ? "" : ",") + Each;
    return Out;
  }

  void ResultField(const TDIRIDIResultField& Field, Integer Depth, const char* Kind) {
    AnsiString Item = AnsiString(Kind) + " " + DumpExpression(Field.FExpressionTokens);
    if (!Field.FieldName().empty()) {
      Item += " field=" + (Field.FAliasName.empty() ? AnsiString() : Field.FAliasName + ".") + Field.FieldName();
    }
    // A name given by the statement is shown as "as="; one marked automatic is not, so the two can
    // be told apart.
    if (!Field.FAutoResultName && Field.FResultExpressionTokens != nullptr) {
      Item += " as=" + Field.FResultExpressionTokens->FieldName;
    }
    // The final name is shown only when it repeats neither the field's name nor the name in the
    // result token. A field Total whose result is called Total1, with no such token, gets "
    // name=Total1".
    if (!Field.FResultName.empty() && Field.FResultName != Field.FieldName() &&
        (Field.FResultExpressionTokens == nullptr || Field.FResultName != Field.FResultExpressionTokens->FieldName)) {
      Item += " name=" + Field.FResultName;
    }
    if (Field.FIsExpression) Item += " expr";
    if (Field.FIsAggregateExpression) Item += " aggexpr";
    if (Field.FCalculationType != rcNone) Item += AnsiString(" calc=") + CalculationName(Field.FCalculationType);
    // The separator is made printable because it may hold a line break, which would split the
    // item.
    if (Field.FCalculationType == rcList) Item += " sep=" + Printable(Field.FListSeparator);
    Line(Depth, Item);
  }

  void CreateField(const TDIRIDICreateField& Field, Integer Depth) {
    AnsiString Item = "column " + Field.FFieldName;
    if (Field.FAddField) Item += " add";
    if (Field.FRedefineField) Item += " redefine";
    if (Field.FDropField) Item += " drop";
    if (Field.FOnlyIfExists) Item += " ifexists";
    if (Field.FOnlyIfNotExists) Item += " ifnotexists";
    if (!Field.FNewFieldName.empty()) Item += " to=" + Field.FNewFieldName;
    // A type of 0 means that the column has none to show, as when it is only dropped or renamed,
    // and its length and decimals are then passed over too. Length 10 with 2 decimals adds
    // "(10).2" after the type's name.
    if (Field.FDataType != 0) {
      Item += AnsiString(" type=") + DataTypeName(Field.FDataType, Field.FSubType);
      if (Field.FLength != 0) Item += "(" + std::to_string(Field.FLength) + ")";
      if (Field.FDecimals != 0) Item += "." + std::to_string(Field.FDecimals);
    }
    if (Field.FAtPos != 0) Item += " at=" + std::to_string(Field.FAtPos);
    if (Field.FDescriptionSet) Item += " description=" + Field.FDescription;
    // Three states are kept apart: nothing is written when the statement did not say, and
    // otherwise " notnull" or " nullable".
    if (Field.FRequiredSet) Item += Field.FRequired ? " notnull" : " nullable";
    if (Field.FDefaultValueSet) Item += " default=" + Field.FDefaultValue;
    if (Field.FMinimumValueSet) Item += " min=" + Field.FMinimumValue;
    if (Field.FMaximumValueSet) Item += " max=" + Field.FMaximumValue;
    if (Field.FCharCaseSet) Item += " charcase=" + std::to_string(Field.FCharCase);
    if (Field.FCompressionSet) Item += " compress=" + std::to_string(Field.FCompression);
    Line(Depth, Item);
  }

  void CreateIndex(const TDIRIDICreateIndex& Index, Integer Depth, const char* Kind) {
    AnsiString Item = Kind;
    if (!Index.FIndexName.empty()) Item += " " + Index.FIndexName;
    Item += " (";
    // Item already holds text before the first column, so a flag and not its emptiness decides on
    // the comma. Two columns, the second descending, give "key ByName (Last, First desc)".
    bool First = true;
    for (const TDIRIDICreateIndexField* Key : Index.FFieldsList) {
      if (!First) Item += ", ";
      First = false;
      Item += Key->FFieldName + (Key->FDescending ? " desc" : "");
    }
    Item += ")";
    if (Index.FUnique) Item += " unique";
    if (Index.FCaseInsensitive) Item += " nocase";
    if (Index.FCompressionLevel != 0) Item += " compress=" + std::to_string(Index.FCompressionLevel);
    if (Index.FNoKeyStats) Item += " nokeystats";
    if (Index.FAddIndex) Item += " add";
    if (Index.FRedefineIndex) Item += " redefine";
    if (Index.FDropIndex) Item += " drop";
    if (Index.FLine != 0) Item += " @" + std::to_string(Index.FLine) + ":" + std::to_string(Index.FColumn);
    Line(Depth, Item);
  }
};

}  // namespace

AnsiString DumpExpression(const TDIRIDIExprToken* Token) {
  if (Token == nullptr) return "<none>";
  switch (Token->TokenType) {
    case etUNARY:
      if (Token->TokenOperator == eoMINUS) return "-" + DumpExpression(Token->LeftExpToken);
      if (Token->TokenOperator == eoPLUS) return "+" + DumpExpression(Token->LeftExpToken);
      // Any unary operator other than the two signs ends up here.
      return "(NOT " + DumpExpression(Token->LeftExpToken) + ")";
    case etBINARY:
    case etCOMPARE: {
      const TDIRIDIExprToken* Right = Token->RightExpToken;
      // The empty literal is what marks this form; a null constant with text of its own takes the
      // ordinary road below. The operator's literal supplies the wording after the left side, and
      // the right side is not printed.
      if (Right != nullptr && Right->TokenType == etCONST && Right->IsNull && Right->TokenLiteral.empty()) {
        // IS [NOT] NULL
        return "(" + DumpExpression(Token->LeftExpToken) + " " + AsciiUpperText(Token->TokenLiteral) + ")";
      }
      // Both spellings of concatenation are written as "+", so statements differing only in that
      // give the same text. Uppercasing does the same for word operators such as "and".
      const AnsiString Operator = Token->TokenLiteral == "||" ? AnsiString("+") : AsciiUpperText(Token->TokenLiteral);
      return "(" + DumpExpression(Token->LeftExpToken) + " " + Operator + " " + DumpExpression(Token->RightExpToken) +
             ")";
    }
    case etEXTBINARY: {
      const AnsiString Name = ExtendedName(Token->TokenOperator);
      // Argument 0 is the value tested; the operands it is tested against start at 1.
      const AnsiString Value = DumpExpression(Token->GetArgumentExpToken(0));
      switch (Token->TokenOperator) {
        case eoBETWEEN:
        case eoNOTBETWEEN:
          return "(" + Value + " " + Name + " " + DumpExpression(Token->GetArgumentExpToken(1)) + " AND " +
                 DumpExpression(Token->GetArgumentExpToken(2)) + ")";
        case eoLIKE:
        case eoNOTLIKE:
          // The separator appears only when a third argument is there: "(X LIKE P)" with two, "(X
          // LIKE P ESCAPE E)" with three.
          return "(" + Value + " " + Name + " " + Arguments(Token, 1, " ESCAPE ") + ")";
        case eoSUBIN:
        case eoNOTSUBIN:
          // The sub-query is a single argument and gets no parentheses here, unlike the list in
          // the default case, which gives "(X IN (1, 2))".
          return "(" + Value + " " + Name + " " + DumpExpression(Token->GetArgumentExpToken(1)) + ")";
        default:
          return "(" + Value + " " + Name + " (" + Arguments(Token, 1, ", ") + "))";
      }
    }
    case etFIELD:
      // A field token without a name whose source is a query stands for the query itself, so its
      // literal is shown in braces. The cast gives null for a missing source or one of another
      // kind, and the token is then written as a plain field.
      if (Token->FieldName.empty() && dynamic_cast<const TDIRIDIQueryManager*>(Token->SourceObject) != nullptr) {
        return "{" + Token->TokenLiteral + "}";
      }
      return (Token->SourceAlias.empty() ? AnsiString() : Token->SourceAlias + ".") + Token->FieldName;
    case etFUNC:
      return AsciiUpperText(Token->TokenLiteral) + "(" + Arguments(Token, 0, ", ") + ")";
    default:
      // Constants and the remaining token types are shown by their literal as it stands, with no
      // change of case.
      return Token->TokenLiteral;
  }
}

AnsiString DumpQuery(const TDIRIDIQueryManager& Query) {
  // A new dumper for each call starts with empty text, so nothing carries over between dumps. The
  // result ends with a line feed, as Line closes each item with one.
  TDumper Dumper;
  Dumper.Query(Query, 0);
  return Dumper.Text;
}

}  // namespace diridi
