// The statement dispatch of the SQL parser and the rules every statement
// shares: table and correlation names, the FROM list with its joins, WHERE,
// integer and text settings, IF [NOT] EXISTS, the commit and join options,
// LOCALE, ENCRYPTED WITH and the end of the statement.
#include "engine/sql/parser/sql_parser.h"

#include <cstring>

#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_type_sets.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

// Parses one SQL statement into its TDIRIDIQueryManager and holds the helpers that the statement
// parsers share. ParseQuery creates a TDIRIDISQLParser, whose Parse calls Dispatch to set
// FQueryType and then the method for that type. A nested query enters again through
// ParseNestedQuery with a new parser object on the same token stream. Error context, marks and
// object context are therefore shared between the levels and put back when a nested query ends.
// Helpers start on the first token of their clause and stop on the token after it; an absent
// optional clause consumes nothing.
void TDIRIDIQueryManager::ParseQuery(TDIRIDIQueryManager* CallingQuery) {
  // A query that is already open keeps what was parsed for it.
  if (FIsOpen) return;
  TDIRIDIExprParser& Parser = *FStatementManager->ExpressionParser();
  TDIRIDIExprVerifier& Verifier = *FStatementManager->ExpressionVerifier();
  // A nested query sets the context to its own keywords; the query around
  // it reports its later errors in its own again.
  // Its marks too: the text of the query around it still starts where it
  // did.
  const AnsiString ParserContext = Parser.ErrorContext();
  const AnsiString VerifierContext = Verifier.ErrorContext();
  const TDIRIDIExprTokenizer::TMarks Marks = Parser.Marks();
  TDIRIDISQLParser(*this, CallingQuery).Parse();
  // The calling query has yet to read its own StatementAsString at the end of Parse, which depends
  // on the marks restored here. The outermost query has no earlier state to go back to.
  if (CallingQuery != nullptr) {
    Parser.SetErrorContext(ParserContext);
    Verifier.SetErrorContext(VerifierContext);
    Parser.RestoreMarks(Marks);
  }
}

namespace {

// Used only as error text. The words recognised are those tested in Dispatch and kTableStatements,
// so a new statement has to be added in both places.
const char* const kStatementList =
    "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, "
    "UPGRADE, START, ROLLBACK, or COMMIT";

// The first words of the statements that are "<word> TABLE".
struct TTableStatement {
  const char* Word;
  Byte Type;
};
// CREATE and DROP are not listed, because their second word can be something other than TABLE;
// Dispatch tests them separately.
constexpr TTableStatement kTableStatements[] = {
    {"ALTER", qtAlterTable},       {"EMPTY", qtEmptyTable},   {"OPTIMIZE", qtOptimizeTable},
    {"EXPORT", qtExportTable},     {"IMPORT", qtImportTable}, {"VERIFY", qtVerifyTable},
    {"REPAIR", qtRepairTable},     {"UPGRADE", qtUpgradeTable}, {"RENAME", qtRenameTable},
};

}  // namespace

// Only binds references. The parser and verifier belong to the statement manager, so parsers of
// nested queries under the same manager work on the same token position.
TDIRIDISQLParser::TDIRIDISQLParser(TDIRIDIQueryManager& Query, TDIRIDIQueryManager* CallingQuery)
    : FQuery(Query),
      FCallingQuery(CallingQuery),
      FStatement(*Query.StatementManager()),
      FParser(*Query.StatementManager()->ExpressionParser()),
      FVerifier(*Query.StatementManager()->ExpressionVerifier()) {}

// Runs one query from its first keyword to its end. FQueryType, set by Dispatch, selects the
// method, and types without a case are the table statements that ParseTableStatement handles.
void TDIRIDISQLParser::Parse() {
  FQuery.FParentQuery = FCallingQuery;
  Dispatch();
  switch (FQuery.FQueryType) {
    case qtSelect:
      ParseSelect();
      break;
    case qtInsert:
      ParseInsert();
      break;
    case qtUpdate:
      ParseUpdate();
      break;
    case qtDelete:
      ParseDelete();
      break;
    case qtCreateTable:
      ParseCreateTable();
      break;
    case qtCreateIndex:
      ParseCreateIndex();
      break;
    case qtAlterTable:
      ParseAlterTable();
      break;
    case qtStartTransaction:
      ParseStartTransaction();
      break;
    case qtRollback:
      ParseRollback();
      break;
    case qtCommit:
      ParseCommit();
      break;
    default:
      ParseTableStatement();
      break;
  }
  // Read after parsing, so that the text runs from the mark set in Dispatch through everything the
  // statement consumed.
  FQuery.FStatementText = FParser.StatementAsString();
}

// Finds the statement type from the leading keywords and sets the marks and the error context.
// Each branch ends with its last keyword still current, and the shared NextToken near the end
// steps over it.
void TDIRIDISQLParser::Dispatch() {
  if (FParser.CheckToken('(')) {
    FParser.NextToken();
    // Marked after the parenthesis, so the statement text begins with SELECT.
    FParser.MarkStatement();
    FParser.MarkExpression();
    // ParseSelect looks at this flag to know that it must consume the closing parenthesis.
    FQuery.FUsingParentheses = true;
    FParser.ErrorIfNotSymbol("SELECT");
    FQuery.FQueryType = qtSelect;
  } else {
    FParser.MarkStatement();
    FParser.MarkExpression();
    if (FParser.CheckTokenSymbol("SELECT")) {
      FQuery.FQueryType = qtSelect;
    } else if (FParser.CheckTokenSymbol("INSERT")) {
      FQuery.FQueryType = qtInsert;
    } else if (FParser.CheckTokenSymbol("UPDATE")) {
      FQuery.FQueryType = qtUpdate;
    } else if (FParser.CheckTokenSymbol("DELETE")) {
      FQuery.FQueryType = qtDelete;
    } else if (FParser.CheckTokenSymbol("CREATE")) {
      FParser.NextToken();
      if (FParser.CheckTokenSymbol("TABLE")) {
        FQuery.FQueryType = qtCreateTable;
      } else if (FParser.CheckTokenSymbol("INDEX")) {
        FQuery.FQueryType = qtCreateIndex;
      } else if (FParser.CheckTokenSymbol("UNIQUE")) {
        FQuery.FQueryType = qtCreateIndex;
        // The flag is set here because the shared NextToken steps over UNIQUE; ParseCreateIndex
        // starts on the word after it. NOCASE is treated alike.
        FQuery.FUniqueIndex = true;
      } else if (FParser.CheckTokenSymbol("NOCASE")) {
        FQuery.FQueryType = qtCreateIndex;
        FQuery.FNoCaseIndex = true;
      } else {
        FParser.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
      }
    } else if (FParser.CheckTokenSymbol("DROP")) {
      FParser.NextToken();
      if (FParser.CheckTokenSymbol("TABLE")) {
        FQuery.FQueryType = qtDropTable;
      } else if (FParser.CheckTokenSymbol("INDEX")) {
        FQuery.FQueryType = qtDropIndex;
      } else {
        FParser.ExpectedExpressionError("TABLE or INDEX", false);
      }
    } else if (FParser.CheckTokenSymbol("START")) {
      FParser.NextToken();
      FParser.ErrorIfNotSymbol("TRANSACTION");
      FQuery.FQueryType = qtStartTransaction;
    } else if (FParser.CheckTokenSymbol("ROLLBACK")) {
      FQuery.FQueryType = qtRollback;
    } else if (FParser.CheckTokenSymbol("COMMIT")) {
      FQuery.FQueryType = qtCommit;
    } else {
      for (const TTableStatement& Statement : kTableStatements) {
        if (!FParser.CheckTokenSymbol(Statement.Word)) continue;
        FParser.NextToken();
        FParser.ErrorIfNotSymbol("TABLE");
        FQuery.FQueryType = Statement.Type;
        break;
      }
      // A type still at 0 means that no word matched. This depends on the query arriving with
      // FQueryType 0 and on no table statement having that value.
      if (FQuery.FQueryType == 0) FParser.ExpectedExpressionError(kStatementList, false);
    }
  }
  FParser.NextToken();
  // Only the keywords have been consumed so far, so drop table Orders gives the context DROP TABLE
  // SQL statement.
  const AnsiString Context = AsciiUpperText(FParser.StatementAsString()) + " SQL statement";
  FParser.SetErrorContext(Context);
  FVerifier.SetErrorContext(Context);
}

// ---- Names ----

AnsiString TDIRIDISQLParser::ParseTableName() {
  // Reads one name or two joined by a backslash, as in Sales\Orders, and returns them as one
  // string. A second backslash is left unread.
  if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("table name", false);
  AnsiString Name = FParser.TokenAsString();
  FParser.NextToken();
  if (FParser.CheckToken('\\')) {
    FParser.NextToken();
    if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("table name", false);
    Name += "\\" + FParser.TokenAsString();
    FParser.NextToken();
  }
  return Name;
}

bool TDIRIDISQLParser::IsOneOf(TDIRIDIReservedFollowers Words) const {
  for (const char* Word : Words) {
    if (FParser.CheckTokenSymbol(Word)) return true;
  }
  return false;
}

// Returns false and leaves AliasName untouched when no name is given. In FROM A LEFT JOIN B the
// word LEFT is a follower and not a name, but after AS any symbol token is taken, follower or not.
bool TDIRIDISQLParser::ParseCorrelationName(TDIRIDIReservedFollowers Followers, AnsiString& AliasName) {
  if (FParser.CheckTokenSymbol("AS")) {
    FParser.NextToken();
    if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("table correlation name", false);
  } else if (!FParser.TokenIsSymbol() || IsOneOf(Followers)) {
    return false;
  }
  AliasName = FParser.TokenAsString();
  FParser.NextToken();
  return true;
}

TDIRIDISourceTable* TDIRIDISQLParser::ParseSourceTable(TDIRIDIReservedFollowers Followers, bool RecordPosition) {
  // Taken before ParseTableName moves on, so that the position is that of the name itself.
  const Integer Line = FParser.CurLine();
  const Integer Column = FParser.CurColumn();
  const AnsiString Name = ParseTableName();
  // Held by a smart pointer until the return, so a syntax error in the correlation name frees the
  // table.
  std::unique_ptr<TDIRIDISourceTable> Table(new TDIRIDISourceTable(&FQuery));
  Table->SetTableName(Name);
  if (RecordPosition) {
    Table->FLine = Line;
    Table->FColumn = Column;
  }
  AnsiString AliasName;
  if (ParseCorrelationName(Followers, AliasName)) Table->SetAliasName(AliasName);
  // EXCLUSIVE has to be in the Followers list of each caller, or ParseCorrelationName would take
  // it as the table's name in the query.
  if (FParser.CheckTokenSymbol("EXCLUSIVE")) {
    Table->FExclusive = true;
    FParser.NextToken();
  }
  return Table.release();
}

void TDIRIDISQLParser::AddSourceTable(TDIRIDISourceTable* Table) {
  // Takes ownership at once, so a duplicate name error frees the table. After the release below,
  // the caller's pointer refers to the entry in FSourceTables.
  std::unique_ptr<TDIRIDISourceTable> Owned(Table);
  for (TDIRIDISourceTable* Other : FQuery.FSourceTables) {
    // Correlation names are compared, not table names, so one table may be listed twice under
    // different ones.
    if (CompareTextA(Other->AliasName(), Table->AliasName()) == 0) {
      ErrorAt(Other->FLine, Other->FColumn, "Duplicate table or table correlation name " + Table->AliasName());
    }
  }
  // Counted before the table is added, hence the plus one: the first table gets 1.
  Table->FOutputOrder = static_cast<Word>(FQuery.FSourceTables.Count() + 1);
  FQuery.FSourceTables.Add(Owned.release());
}

// ---- FROM ----

void TDIRIDISQLParser::ParseSources(TDIRIDIReservedFollowers Followers, bool RecordPositions,
                                    TDIRIDISourceTable* UpdateTable) {
  // Reads comma-separated items, each a table with the joins that follow it. With an UpdateTable,
  // the first item is only compared with it, while its joins and the later items are added as
  // usual.
  bool First = true;
  do {
    if (!First) FQuery.FJoinedResult = true;
    const Integer ItemLine = FParser.CurLine();
    const Integer ItemColumn = FParser.CurColumn();
    Integer OpenParentheses = 0;
    while (FParser.SkipToken('(')) ++OpenParentheses;
    if (First && UpdateTable != nullptr) {
      // The first item repeats the UPDATE's table; it is not listed again.
      const AnsiString NameText = FParser.TokenLiteralString();
      const AnsiString Name = ParseTableName();
      // A temporary source table, so that the name passes through the same SetTableName as the
      // UPDATE's table before the two are compared.
      TDIRIDISourceTable Repeated(&FQuery);
      Repeated.SetTableName(Name);
      // File extensions are left out of the comparison: "Orders.dat" and Orders count as the same
      // table.
      if (CompareTextA(RemoveFileExt(Repeated.TableName()), RemoveFileExt(UpdateTable->TableName())) != 0) {
        ErrorAt(ItemLine, ItemColumn, "Expected UPDATE table name but instead found " + NameText);
      }
      const Integer AliasLine = FParser.CurLine();
      const Integer AliasColumn = FParser.CurColumn();
      AnsiString AliasName;
      // The correlation name may be left out here; one that is given must match the UPDATE's.
      if (ParseCorrelationName(Followers, AliasName) && CompareTextA(AliasName, UpdateTable->AliasName()) != 0) {
        ErrorAt(AliasLine, AliasColumn, "Expected UPDATE table correlation name but instead found " + AliasName);
      }
      if (FParser.CheckTokenSymbol("EXCLUSIVE")) FParser.NextToken();
    } else {
      AddSourceTable(ParseSourceTable(Followers, RecordPositions));
    }
    ParseJoins(OpenParentheses, RecordPositions);
    // ParseJoins counts down OpenParentheses as it meets the closing ones, and a remainder means
    // one is absent. Closing ones are accepted only after an ON condition, so (A) without a join
    // is an error.
    if (OpenParentheses > 0) FParser.ExpectedTokenError(')');
    First = false;
  } while (FParser.SkipToken(','));
}

void TDIRIDISQLParser::ParseJoins(Integer& OpenParentheses, bool RecordPositions) {
  // In ((A JOIN B ON x) JOIN C ON y) the count enters as 2, drops to 1 after x and to 0 after y.
  // At 0 a closing parenthesis is left alone, since it may belong to the query around this one.
  bool AfterCondition = false;
  for (;;) {
    TDIRIDIJoinType JoinType;
    if (FParser.CheckTokenSymbol("JOIN")) {
      JoinType = jtInner;
    } else if (FParser.CheckTokenSymbol("INNER")) {
      FParser.NextToken();
      FParser.ErrorIfNotSymbol("JOIN");
      JoinType = jtInner;
    } else if (FParser.CheckTokenSymbol("LEFT") || FParser.CheckTokenSymbol("RIGHT")) {
      // The type is chosen before the next token is read. OUTER is optional and changes nothing.
      JoinType = FParser.CheckTokenSymbol("LEFT") ? jtLeftOuter : jtRightOuter;
      FParser.NextToken();
      if (FParser.CheckTokenSymbol("OUTER")) FParser.NextToken();
      FParser.ErrorIfNotSymbol("JOIN");
    } else if (AfterCondition && FParser.CheckTokenSymbol("FULL")) {
      // Full outer joins are not supported.
      FParser.InvalidExpressionError(false);
    } else {
      return;
    }
    // The accepted branches above leave JOIN as the current token, and this steps over it.
    FParser.NextToken();
    TDIRIDISourceTable* Target = ParseSourceTable({"EXCLUSIVE", "ON"}, RecordPositions);
    AddSourceTable(Target);
    FParser.ErrorIfNotSymbol("ON");
    FParser.NextToken();
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Condition(
        FParser.ParseExpression1({pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier}));
    // The join expression refers to Target, which AddSourceTable has already placed in
    // FSourceTables.
    FQuery.FJoinExpressions.Add(new TDIRIDIJoinExpression(&FQuery, JoinType, Condition.release(), Target));
    FQuery.FJoinedResult = true;
    while (OpenParentheses > 0 && FParser.SkipToken(')')) --OpenParentheses;
    AfterCondition = true;
  }
}

void TDIRIDISQLParser::ParseWhere() {
  if (!FParser.CheckTokenSymbol("WHERE")) return;
  FParser.NextToken();
  FParser.MarkExpression();
  // The permitted elements include sub-selects, which ON conditions and HAVING do not allow.
  // Aggregates are left out.
  FQuery.FWhereExpressionTokens = FParser.ParseExpression1(
      {pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects, pmAllowTableQualifier});
  FQuery.FHasWhereExpression = true;
}

void TDIRIDISQLParser::EndOfStatement() {
  // A semicolon ends the statement without a look at what follows it. Without one, the input
  // itself must end here.
  if (FParser.SkipToken(';')) return;
  if (!FParser.CheckToken(kTokenEnd)) FParser.ExpectedExpressionError("end of statement", false);
}

// ---- Settings ----

Integer TDIRIDISQLParser::ParseIntegerSetting() {
  Integer Value = 0;
  // An integer token can still be too large: 99999999999 fails the conversion and gives the same
  // error as a token of another kind.
  if (!FParser.CheckToken(kTokenInteger) || !TryStrToInt(FParser.TokenLiteralString(), Value)) {
    FParser.ExpectedExpressionError("Integer", false);
  }
  FParser.NextToken();
  return Value;
}

AnsiString TDIRIDISQLParser::ParseStringSetting() {
  // Accepts a string token only, not a constant expression.
  if (!FParser.TokenIsString()) FParser.ExpectedExpressionError("String", false);
  AnsiString Value = FParser.TokenAsString();
  FParser.NextToken();
  return Value;
}

bool TDIRIDISQLParser::ParseIfExists() {
  // Once IF has been read, EXISTS must follow; the clause cannot be abandoned halfway.
  if (!FParser.CheckTokenSymbol("IF")) return false;
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("EXISTS");
  FParser.NextToken();
  return true;
}

bool TDIRIDISQLParser::ParseIfNotExists() {
  if (!FParser.CheckTokenSymbol("IF")) return false;
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("NOT");
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("EXISTS");
  FParser.NextToken();
  return true;
}

void TDIRIDISQLParser::ParseCommitOption() {
  // Accepts COMMIT INTERVAL 100, COMMIT INTERVAL 100 FLUSH and COMMIT FLUSH. A bare COMMIT is an
  // error, and INTERVAL after FLUSH stays unread.
  if (!FParser.CheckTokenSymbol("COMMIT")) return;
  FParser.NextToken();
  if (FParser.CheckTokenSymbol("INTERVAL")) {
    FParser.NextToken();
    FQuery.FCommitInterval = ParseIntegerSetting();
    // Kept apart from the number, so that a written interval can be told from none whatever its
    // value.
    FQuery.FCommitIntervalSet = true;
    if (FParser.CheckTokenSymbol("FLUSH")) {
      FQuery.FCommitFlush = true;
      FParser.NextToken();
    }
  } else if (FParser.CheckTokenSymbol("FLUSH")) {
    FQuery.FCommitFlush = true;
    FParser.NextToken();
  } else {
    FParser.ExpectedExpressionError("INTERVAL and/or FLUSH", false);
  }
}

void TDIRIDISQLParser::ParseJoinOptions() {
  // The three options can be combined but must come in this order; one written too early hides
  // those tested before it.
  if (FParser.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    FQuery.FNoJoinOptimizations = true;
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
    FQuery.FJoinOptimizeCosts = true;
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("NOWHEREJOINS")) {
    FQuery.FNoWhereJoins = true;
    FParser.NextToken();
  }
}

void TDIRIDISQLParser::ParseLocale() {
  if (!FParser.CheckTokenSymbol("LOCALE")) return;
  FParser.NextToken();
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // LOCALE CODE takes a number, plain LOCALE a name. Both branches stop on the value itself, so a
  // failed check finds it still current, and the NextToken at the end serves them both.
  if (FParser.CheckTokenSymbol("CODE")) {
    FParser.NextToken();
    Integer Code = 0;
    // The locale check comes last in the condition, so the engine is asked only about a number
    // that was converted.
    if (!FParser.CheckToken(kTokenInteger) || !TryStrToInt(FParser.TokenLiteralString(), Code) ||
        !Engine.IsValidLocale(Code)) {
      FParser.ExpectedExpressionError("locale code", false);
    }
    FQuery.FLocaleID = Code;
  } else {
    if (!FParser.TokenIsSymbol() && !FParser.TokenIsString()) FParser.ExpectedExpressionError("locale constant", false);
    const AnsiString Name = FParser.TokenAsString();
    // The name is checked before it is converted, so an unknown one ends in a syntax error and
    // never reaches FLocaleID.
    if (!Engine.IsValidLocaleConstant(Name)) FParser.ExpectedExpressionError("locale constant", false);
    FQuery.FLocaleID = Engine.ConvertLocaleConstantToID(Name);
  }
  FQuery.FLocaleIDSet = true;
  FParser.NextToken();
}

void TDIRIDISQLParser::ParseEncryption() {
  if (!FParser.CheckTokenSymbol("ENCRYPTED")) return;
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("WITH");
  FParser.NextToken();
  const AnsiString Password = ParseStringSetting();
  // An empty password leaves the table unencrypted.
  FQuery.FEncrypted = !Password.empty();
  FQuery.FEncryptionPassword = Password;
  // Set for an empty password too, so that a written clause can be told from an absent one.
  FQuery.FEncryptedSet = true;
}

AnsiString TDIRIDISQLParser::ConstantText(TDIRIDIExprToken& Tree) {
  FVerifier.SetFieldCallback(nullptr, nullptr);
  FVerifier.VerifyExpression(&Tree, false, false);
  // No row exists at this point, so a column anywhere in the tree is reported at its own position
  // before evaluation starts.
  if (const TDIRIDIExprToken* Column = FindFirstFieldToken(&Tree)) FVerifier.CheckConstantTokenType(*Column);
  EvaluateExpression(&Tree, nullptr, nullptr, nullptr, 0);
  // Checked after evaluation and before the bytes are read as text below.
  FVerifier.CheckTypes(Tree, StringTypeSet(), true);
  if (Tree.IsNull || Tree.DataSize() <= 0) return AnsiString();
  const auto* Text = reinterpret_cast<const char*>(Tree.Value());
  // The text ends at the first zero byte or at DataSize, whichever comes first: five bytes holding
  // ab and three zeros give ab.
  return AnsiString(Text, strnlen(Text, static_cast<std::size_t>(Tree.DataSize())));
}

// For errors at a position recorded earlier, such as that of a table or an expression node; the
// error calls on FParser are given no position.
void TDIRIDISQLParser::ErrorAt(Integer Line, Integer Column, const AnsiString& Message) const {
  FVerifier.GeneralError(Line, Column, Message);
}

// Nested must be fully set up beforehand, above all FSubSelectType and FMergeType, because its
// parsing starts at once. The object context is put back after an exception as well as on success.
void TDIRIDISQLParser::ParseNestedQuery(TDIRIDIQueryManager& Nested) {
  TDIRIDIBaseObject* const Saved = FParser.ObjectContext();
  FParser.SetObjectContext(&Nested);
  try {
    // Passing FQuery makes it the parent of the nested query, and a calling query that is not null
    // is what makes ParseSelect refuse INTO.
    Nested.ParseQuery(&FQuery);
  } catch (...) {
    FParser.SetObjectContext(Saved);
    throw;
  }
  FParser.SetObjectContext(Saved);
}

}  // namespace diridi
