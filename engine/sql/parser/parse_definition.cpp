// CREATE TABLE, CREATE INDEX and ALTER TABLE: column definitions with their
// attributes, primary keys, index fields and the table options.
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/text/string_routines.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/parser/sql_parser.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

// After a REDEFINE's column (and type) these words begin its attributes or
// the table options, never a new name.
constexpr TDIRIDIReservedFollowers kRedefineAttributeWords = {
    "AT",   "DESCRIPTION", "NOT",   "NULLABLE", "DEFAULT", "MIN",  "MINIMUM",   "MAX",
    "MAXIMUM", "CHARCASE", "COMPRESS", "TEXT", "STOP",   "SPACE", "INCLUDE", "INDEX",
    "BLOB", "LOCALE",      "ENCRYPTED", "USER", "LAST",   "NOBACKUP"};

// A copy of a column's name token without the type arguments it carries.
TDIRIDIExprToken* ColumnTokenCopy(const TDIRIDIExprToken& Token) {
  // The copy is deep, so the arguments freed here belong to it alone and the column's own token
  // keeps its type.
  TDIRIDIExprToken* Copy = CopyExpression(&Token);
  for (Integer I = 0; I < Copy->ArgumentCount(); ++I) {
    TDIRIDIExprToken* Argument = Copy->GetArgumentExpToken(I);
    FreeExpression(Argument);
  }
  // The list still holds the pointers just freed, so it has to be emptied before anything walks or
  // frees the copy.
  Copy->ArgumentExpTokens().Clear();
  return Copy;
}

// Applied before a cast to Word, which would wrap instead: 70000 gives 65535 here, where the bare
// cast would give 4464.
Integer ClampToWord(Integer Value) { return Value > 0xFFFF ? 0xFFFF : Value; }

}  // namespace

// Tells where the columns stop: at the closing parenthesis, or at a word that begins the key
// constraint or a table option. ParseCreateTable asks before each column, so after a comma these
// words are not taken as a column's name.
bool TDIRIDISQLParser::IsColumnListEnd() const {
  return FParser.CheckToken(')') || IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE", "TEXT", "DESCRIPTION",
                                              "BLOB", "LOCALE", "ENCRYPTED", "USER"});
}

// Reads columns, then at most one primary key constraint, then the table options, all inside one
// pair of parentheses. The comma decides who gets a shared word: in "A INTEGER DESCRIPTION 'x'"
// the description is the column's, while in "A INTEGER, DESCRIPTION 'x'" the loop ends after the
// comma and ParseTableOptions takes it for the table.
void TDIRIDISQLParser::ParseCreateTable() {
  FQuery.FOnlyIfNotExists = ParseIfNotExists();
  FQuery.FResultTableName = ParseTableName();
  FParser.ErrorIfNotSkipToken('(');
  while (!IsColumnListEnd()) {
    // The field is in FCreateFields already when it is returned; the pointer is used only to add
    // the attributes.
    TDIRIDICreateField* Field = ParseColumnDefinition(true, false);
    if (!FParser.CheckToken(',')) ParseColumnAttributes(*Field);
    // Without a comma the list is over. Whatever follows must then be a constraint, a table option
    // or the closing parenthesis, otherwise the check for ')' below reports it.
    if (!FParser.SkipToken(',')) break;
  }
  if (IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) FQuery.FCreateIndexes.Add(ParsePrimaryKeyConstraint());
  ParseTableOptions(false);
  FParser.ErrorIfNotSkipToken(')');
  EndOfStatement();
}

// On entry FUniqueIndex and FNoCaseIndex tell which word the dispatch consumed. "UNIQUE NOCASE
// INDEX" and "NOCASE UNIQUE INDEX" both end with both flags set; with neither flag INDEX itself
// has been read, and the index name or IF NOT EXISTS comes next.
void TDIRIDISQLParser::ParseCreateIndex() {
  // The dispatch read INDEX, or UNIQUE or NOCASE, which the other word and
  // INDEX may follow.
  if (FQuery.FUniqueIndex || FQuery.FNoCaseIndex) {
    if (FQuery.FUniqueIndex && FParser.CheckTokenSymbol("NOCASE")) {
      FQuery.FNoCaseIndex = true;
      FParser.NextToken();
    } else if (FQuery.FNoCaseIndex && FParser.CheckTokenSymbol("UNIQUE")) {
      FQuery.FUniqueIndex = true;
      FParser.NextToken();
    }
    FParser.ErrorIfNotSymbol("INDEX");
    FParser.NextToken();
  }
  FQuery.FOnlyIfNotExists = ParseIfNotExists();
  auto* Index = new TDIRIDICreateIndex(&FQuery);
  // Added before the rest is parsed, so that the query owns the index and frees it when a later
  // syntax error raises.
  FQuery.FCreateIndexes.Add(Index);
  // The position is taken while the index name is the current token, before NextToken moves on.
  Index->FLine = FParser.CurLine();
  Index->FColumn = FParser.CurColumn();
  if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("index name", false);
  Index->FIndexName = FParser.TokenAsString();
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("ON");
  FParser.NextToken();
  FQuery.FResultTableName = ParseTableName();
  Index->FUnique = FQuery.FUniqueIndex;
  Index->FCaseInsensitive = FQuery.FNoCaseIndex;
  ParseIndexFields(Index->FFieldsList, false);
  ParseIndexCompression(*Index);
  EndOfStatement();
}

// Each comma-separated clause needs its own ADD, REDEFINE or DROP. Clauses only fill FCreateFields
// and FCreateIndexes with entries flagged as add, redefine or drop; nothing is changed in the
// table here.
void TDIRIDISQLParser::ParseAlterTable() {
  FQuery.FOnlyIfExists = ParseIfExists();
  FQuery.FResultTableName = ParseTableName();
  do {
    if (FParser.CheckTokenSymbol("ADD") || FParser.CheckTokenSymbol("REDEFINE")) {
      // Remembered before NextToken, because the word decides the flags set after the whole clause
      // has been read.
      const bool Add = FParser.CheckTokenSymbol("ADD");
      FParser.NextToken();
      if (IsOneOf({"CONSTRAINT", "PRIMARY", "UNIQUE", "NOCASE"})) {
        TDIRIDICreateIndex* Index = ParsePrimaryKeyConstraint();
        FQuery.FCreateIndexes.Add(Index);
        (Add ? Index->FAddIndex : Index->FRedefineIndex) = true;
        // In a do-while, continue jumps to the loop's condition, so the comma after this clause is
        // still consumed there.
        continue;
      }
      if (FParser.CheckTokenSymbol("COLUMN")) FParser.NextToken();
      TDIRIDICreateField* Field;
      if (Add) {
        // The existence test stands before the column name, when there is no field object yet, so
        // it is held here and copied once ParseColumnDefinition has made one.
        const bool OnlyIfNotExists = ParseIfNotExists();
        Field = ParseColumnDefinition(true, false);
        Field->FOnlyIfNotExists = OnlyIfNotExists;
        Field->FAddField = true;
      } else {
        const bool OnlyIfExists = ParseIfExists();
        // A redefinition may leave the type out and may give a new name, the reverse of ADD, which
        // needs a type and takes no second name.
        Field = ParseColumnDefinition(false, true);
        Field->FOnlyIfExists = OnlyIfExists;
        Field->FRedefineField = true;
      }
      if (!FParser.CheckToken(',')) {
        // AT comes before all other attributes and is read only here, so CREATE TABLE does not
        // accept it.
        ParseAtPosition(*Field);
        ParseColumnAttributes(*Field);
      }
    } else if (FParser.CheckTokenSymbol("DROP")) {
      FParser.NextToken();
      if (FParser.CheckTokenSymbol("CONSTRAINT") || FParser.CheckTokenSymbol("PRIMARY")) {
        auto* Index = new TDIRIDICreateIndex(&FQuery);
        FQuery.FCreateIndexes.Add(Index);
        Index->FLine = FParser.CurLine();
        Index->FColumn = FParser.CurColumn();
        Index->FDropIndex = true;
        // The name must be present after CONSTRAINT but is skipped. DROP CONSTRAINT X PRIMARY KEY
        // and DROP PRIMARY KEY give the same entry apart from its position.
        if (FParser.CheckTokenSymbol("CONSTRAINT")) {
          FParser.NextToken();
          if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("constraint name", false);
          FParser.NextToken();
        }
        FParser.ErrorIfNotSymbol("PRIMARY");
        FParser.NextToken();
        FParser.ErrorIfNotSymbol("KEY");
        FParser.NextToken();
        continue;
      }
      if (FParser.CheckTokenSymbol("COLUMN")) FParser.NextToken();
      const bool OnlyIfExists = ParseIfExists();
      FParser.MarkExpression();
      // The smart pointer owns the tree until release below, so a name rejected by the check does
      // not leak it.
      TDIRIDIExprTreePtr Name(FParser.ParseExpression8({}));
      FVerifier.CheckFieldTokenType(*Name);
      auto* Field = new TDIRIDICreateField(&FQuery);
      FQuery.FCreateFields.Add(Field);
      Field->FFieldName = Name->FieldName;
      Field->FExpressionLiteral = FParser.ExpressionAsString();
      Field->FExpressionTokens = Name.release();
      Field->FOnlyIfExists = OnlyIfExists;
      Field->FDropField = true;
    } else {
      // No clause word: the rest is left to ParseTableOptions. This also happens after a comma, so
      // "ADD A INTEGER, DESCRIPTION 'x'" adds the column and then sets the table's description.
      break;
    }
  } while (FParser.SkipToken(','));
  ParseTableOptions(true);
  EndOfStatement();
}

// ---- Columns ----

TDIRIDICreateField* TDIRIDISQLParser::ParseColumnDefinition(bool RequireType, bool AllowNewName) {
  // Creates the field, hands it to the query's list and returns it for the caller to flag and
  // complete. The mark makes ExpressionAsString below return the name as written, so that text has
  // to be taken before the type is read.
  FParser.MarkExpression();
  TDIRIDIExprTreePtr Name(FParser.ParseExpression8({}));
  FVerifier.CheckFieldTokenType(*Name);
  auto* Field = new TDIRIDICreateField(&FQuery);
  FQuery.FCreateFields.Add(Field);
  Field->FFieldName = Name->FieldName;
  Field->FExpressionLiteral = FParser.ExpressionAsString();
  Field->FExpressionTokens = Name.release();
  // The type is parsed into the name's own token, which therefore carries the type's arguments
  // from here on. NewColumnIndex has to strip them when it reuses the token.
  ParseColumnType(*Field, *Field->FExpressionTokens, RequireType);
  // What follows is a new name unless the clause ends or an attribute or option word comes.
  // "REDEFINE A B VARCHAR(20)" finds no type after A, takes B as the new name and reads the type
  // after it; "REDEFINE A DEFAULT 0" keeps the name.
  if (AllowNewName && !FParser.CheckToken(';') && !FParser.CheckToken(',') && !FParser.CheckToken(kTokenEnd) &&
      !IsOneOf(kRedefineAttributeWords)) {
    FParser.MarkExpression();
    TDIRIDIExprTreePtr NewName(FParser.ParseExpression8({}));
    FVerifier.CheckFieldTokenType(*NewName);
    Field->FNewFieldName = NewName->FieldName;
    Field->FNewExpressionLiteral = FParser.ExpressionAsString();
    Field->FNewExpressionTokens = NewName.release();
    // A type after the new name is the redefined column's.
    ParseColumnType(*Field, *Field->FNewExpressionTokens, false);
  }
  return Field;
}

// Returns false, with the field untouched, when the type is optional and absent. A REDEFINE may
// call this twice, for the old and the new name; if both carry a type, the second replaces the
// first.
bool TDIRIDISQLParser::ParseColumnType(TDIRIDICreateField& Field, TDIRIDIExprToken& TypeToken, bool RequireType) {
  if (!FParser.ParseDataTypeExpression(TypeToken, {}, !RequireType)) return false;
  FVerifier.VerifyDataTypeToken(TypeToken);
  Field.FDataType = TypeToken.DataType;
  Field.FSubType = TypeToken.SubType;
  // Cleared first, so that a second type does not inherit the length or decimals of the one before
  // it.
  Field.FLength = 0;
  Field.FDecimals = 0;
  switch (TypeToken.DataType) {
    case DIRIDI_STRING:
      // A string's data size counts the terminator, the column length does not: size 21 gives
      // length 20. A size of 0 stays 0 instead of wrapping to 65535.
      Field.FLength = static_cast<Word>(TypeToken.DataSize() > 0 ? TypeToken.DataSize() - 1 : 0);
      break;
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      Field.FLength = static_cast<Word>(TypeToken.DataSize());
      break;
    case DIRIDI_BCD:
      Field.FDecimals = TypeToken.DataDecimals;
      break;
    default:
      break;
  }
  return true;
}

void TDIRIDISQLParser::ParseAtPosition(TDIRIDICreateField& Field) {
  if (!FParser.CheckTokenSymbol("AT")) return;
  FParser.NextToken();
  // Beyond any table's end a position means the end.
  Field.FAtPos = static_cast<Word>(ClampToWord(ParseIntegerSetting()));
}

// Builds a one-column index for a key written as a column attribute. The caller owns the result
// until it adds it to FCreateIndexes.
TDIRIDICreateIndex* TDIRIDISQLParser::NewColumnIndex(const TDIRIDICreateField& Field, Integer Line, Integer Column) {
  auto* Index = new TDIRIDICreateIndex(&FQuery);
  Index->FLine = Line;
  Index->FColumn = Column;
  auto* Key = new TDIRIDICreateIndexField(&FQuery);
  Index->FFieldsList.Add(Key);
  Key->FFieldName = Field.FFieldName;
  Key->FExpressionLiteral = Field.FExpressionLiteral;
  // The field and the key each own their token, so the key needs a copy; sharing one would free it
  // twice.
  Key->FExpressionTokens = ColumnTokenCopy(*Field.FExpressionTokens);
  return Index;
}

// The attributes are optional but come in the fixed order below. One out of order is not consumed:
// in "DEFAULT 0 NOT NULL" the word NOT is left to the caller, and CREATE TABLE then fails on its
// missing ')'. Each Set flag records that a clause was written, which separates an explicit
// NULLABLE from no clause at all.
void TDIRIDISQLParser::ParseColumnAttributes(TDIRIDICreateField& Field) {
  if (FParser.CheckTokenSymbol("DESCRIPTION")) {
    FParser.NextToken();
    Field.FDescription = ParseStringSetting();
    Field.FDescriptionSet = true;
  }
  if (FParser.CheckTokenSymbol("NOT")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("NULL");
    FParser.NextToken();
    Field.FRequired = true;
    Field.FRequiredSet = true;
  } else if (FParser.CheckTokenSymbol("NULLABLE")) {
    FParser.NextToken();
    Field.FRequired = false;
    Field.FRequiredSet = true;
  }
  if (FParser.CheckTokenSymbol("PRIMARY") || FParser.CheckTokenSymbol("UNIQUE")) {
    const bool Primary = FParser.CheckTokenSymbol("PRIMARY");
    // Taken before the word is skipped, so the index's position is that of PRIMARY or UNIQUE.
    const Integer Line = FParser.CurLine();
    const Integer Column = FParser.CurColumn();
    FParser.NextToken();
    if (Primary) {
      FParser.ErrorIfNotSymbol("KEY");
      FParser.NextToken();
    }
    TDIRIDICreateIndex* Index = NewColumnIndex(Field, Line, Column);
    FQuery.FCreateIndexes.Add(Index);
    // A primary key gets neither name nor unique flag here, just as in ParsePrimaryKeyConstraint
    // without UNIQUE.
    if (!Primary) {
      // A unique index named after its column.
      Index->FIndexName = Field.FFieldName;
      Index->FUnique = true;
    }
  }
  if (FParser.CheckTokenSymbol("DEFAULT")) {
    FParser.NextToken();
    Field.FDefaultValue = ParseValueText("default expression");
    Field.FDefaultValueSet = true;
  }
  if (FParser.CheckTokenSymbol("MIN") || FParser.CheckTokenSymbol("MINIMUM")) {
    FParser.NextToken();
    Field.FMinimumValue = ParseValueText("minimum expression");
    Field.FMinimumValueSet = true;
  }
  if (FParser.CheckTokenSymbol("MAX") || FParser.CheckTokenSymbol("MAXIMUM")) {
    FParser.NextToken();
    Field.FMaximumValue = ParseValueText("maximum expression");
    Field.FMaximumValueSet = true;
  }
  if (FParser.CheckTokenSymbol("CHARCASE")) {
    FParser.NextToken();
    if (FParser.CheckTokenSymbol("UPPER")) {
      Field.FCharCase = 2;
    } else if (FParser.CheckTokenSymbol("LOWER")) {
      Field.FCharCase = 1;
    } else if (FParser.CheckTokenSymbol("NOCHANGE")) {
      Field.FCharCase = 0;
    } else {
      FParser.ExpectedExpressionError("UPPER, LOWER, or NOCHANGE", false);
    }
    FParser.NextToken();
    Field.FCharCaseSet = true;
  }
  if (FParser.CheckTokenSymbol("COMPRESS")) {
    FParser.NextToken();
    Field.FCompression = ParseIntegerSetting();
    Field.FCompressionSet = true;
  }
}

// Returns the value as text without evaluating it. Sign and number are separate tokens joined
// without a space, so "- 5" becomes "-5". What names the expected item in the error message.
AnsiString TDIRIDISQLParser::ParseValueText(const char* What) {
  AnsiString Sign;
  if (FParser.CheckToken('-') || FParser.CheckToken('+')) {
    Sign = FParser.TokenLiteralString();
    FParser.NextToken();
  }
  AnsiString Text;
  if (IsOneOf({"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_GUID", "TRUE", "FALSE"}) ||
      FParser.CheckToken(kTokenInteger) || FParser.CheckToken(kTokenFloat)) {
    Text = FParser.TokenLiteralString();
  } else if (FParser.TokenIsString()) {
    Text = FParser.TokenAsString();
  } else {
    FParser.ExpectedExpressionError(What, false);
  }
  FParser.NextToken();
  return Sign + Text;
}

// ---- Indexes ----

TDIRIDICreateIndex* TDIRIDISQLParser::ParsePrimaryKeyConstraint() {
  // The index is in no list yet, so the smart pointer frees it if a later step raises. Ownership
  // passes to the caller on return.
  auto Index = std::make_unique<TDIRIDICreateIndex>(&FQuery);
  Index->FLine = FParser.CurLine();
  Index->FColumn = FParser.CurColumn();
  if (FParser.CheckTokenSymbol("CONSTRAINT")) {
    // The constraint's name is not kept.
    FParser.NextToken();
    if (!FParser.TokenIsSymbol()) FParser.ExpectedExpressionError("constraint name", false);
    FParser.NextToken();
  }
  // UNIQUE has to come before NOCASE here, unlike in CREATE INDEX, where either may be first.
  if (FParser.CheckTokenSymbol("UNIQUE")) {
    Index->FUnique = true;
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("NOCASE")) {
    Index->FCaseInsensitive = true;
    FParser.NextToken();
  }
  FParser.ErrorIfNotSymbol("PRIMARY");
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("KEY");
  FParser.NextToken();
  ParseIndexFields(Index->FFieldsList, false);
  ParseIndexCompression(*Index);
  return Index.release();
}

// Appends one key per column in the order written, which is the key order: "(A, B DESC)" gives A,
// then B with FDescending set. ASC is accepted and changes nothing.
void TDIRIDISQLParser::ParseIndexFields(TDIRIDIQueryList<TDIRIDICreateIndexField>& Fields, bool AllowEmpty) {
  FParser.ErrorIfNotSkipToken('(');
  // Only the text index passes AllowEmpty; "()" then leaves the list empty. All other indexes need
  // at least one column.
  if (AllowEmpty && FParser.SkipToken(')')) return;
  do {
    FParser.MarkExpression();
    TDIRIDIExprTreePtr Column(FParser.ParseExpression8({}));
    FVerifier.CheckFieldTokenType(*Column);
    auto* Key = new TDIRIDICreateIndexField(&FQuery);
    Fields.Add(Key);
    Key->FFieldName = Column->FieldName;
    Key->FExpressionLiteral = FParser.ExpressionAsString();
    Key->FExpressionTokens = Column.release();
    if (FParser.CheckTokenSymbol("ASC") || FParser.CheckTokenSymbol("ASCENDING")) {
      FParser.NextToken();
    } else if (FParser.CheckTokenSymbol("DESC") || FParser.CheckTokenSymbol("DESCENDING")) {
      Key->FDescending = true;
      FParser.NextToken();
    }
  } while (FParser.SkipToken(','));
  FParser.ErrorIfNotSkipToken(')');
}

// Both clauses are optional, COMPRESS first. Without COMPRESS the level stays as the index was
// constructed, while NONE sets 0 explicitly.
void TDIRIDISQLParser::ParseIndexCompression(TDIRIDICreateIndex& Index) {
  if (FParser.CheckTokenSymbol("COMPRESS")) {
    FParser.NextToken();
    if (FParser.CheckTokenSymbol("FULL")) {
      Index.FCompressionLevel = 3;
    } else if (FParser.CheckTokenSymbol("DUPBYTE")) {
      Index.FCompressionLevel = 1;
    } else if (FParser.CheckTokenSymbol("TRAILBYTE")) {
      Index.FCompressionLevel = 2;
    } else if (FParser.CheckTokenSymbol("NONE")) {
      Index.FCompressionLevel = 0;
    } else {
      FParser.ExpectedExpressionError("FULL, DUPBYTE, TRAILBYTE, or NONE", false);
    }
    FParser.NextToken();
  }
  if (FParser.CheckTokenSymbol("NOKEYSTATS")) {
    Index.FNoKeyStats = true;
    FParser.NextToken();
  }
}

// ---- Table options ----

AnsiString TDIRIDISQLParser::ParseTextSet() {
  // The tree is needed only until its constant text has been taken; the smart pointer frees it on
  // return.
  TDIRIDIExprTreePtr Tree(FParser.ParseExpression5({}));
  return ConstantText(*Tree);
}

void TDIRIDISQLParser::ParseTextIndex() {
  auto* Index = new TDIRIDICreateIndex(&FQuery);
  // The text index has its own owner and does not go into FCreateIndexes. It is stored at once, so
  // the query frees it if the parse fails later.
  FQuery.FCreateTextIndex.reset(Index);
  Index->FTextIndex = true;
  Index->FLine = FParser.CurLine();
  Index->FColumn = FParser.CurColumn();
  // Skips TEXT, which ParseTableOptions has only looked at.
  FParser.NextToken();
  FParser.ErrorIfNotSymbol("INDEX");
  FParser.NextToken();
  ParseIndexFields(Index->FFieldsList, true);
  if (FParser.CheckTokenSymbol("STOP")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("WORDS");
    FParser.NextToken();
    FQuery.FStopWords.clear();
    std::vector<AnsiString> Words;
    DelimitedStrToStrings(ParseTextSet(), ' ', Words);
    for (AnsiString& Word : Words) {
      // Two spaces in a row yield an empty piece between them, which is dropped: 'the  of' gives
      // two words, not three.
      if (!Word.empty()) FQuery.FStopWords.push_back(std::move(Word));
    }
    FQuery.FStopWordsSet = true;
  }
  if (FParser.CheckTokenSymbol("SPACE")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("CHARS");
    FParser.NextToken();
    FQuery.FSpaceChars = StrToCharSet(ParseTextSet());
    FQuery.FSpaceCharsSet = true;
  }
  if (FParser.CheckTokenSymbol("INCLUDE")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("CHARS");
    FParser.NextToken();
    FQuery.FIncludeChars = StrToCharSet(ParseTextSet());
    FQuery.FIncludeCharsSet = true;
  }
}

// The options are read in this one order and each may be left out. One that comes too early or
// twice is not consumed, so the caller's check for ')' or the end of the statement reports it.
void TDIRIDISQLParser::ParseTableOptions(bool AlterTable) {
  if (FParser.CheckTokenSymbol("TEXT")) ParseTextIndex();
  if (FParser.CheckTokenSymbol("DESCRIPTION")) {
    FParser.NextToken();
    FQuery.FDescription = ParseStringSetting();
    FQuery.FDescriptionSet = true;
  }
  if (FParser.CheckTokenSymbol("INDEX")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("PAGE");
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("SIZE");
    FParser.NextToken();
    FQuery.FIndexPageSize = ParseIntegerSetting();
    FQuery.FIndexPageSizeSet = true;
  }
  if (FParser.CheckTokenSymbol("BLOB")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("BLOCK");
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("SIZE");
    FParser.NextToken();
    FQuery.FBlobBlockSize = ParseIntegerSetting();
    FQuery.FBlobBlockSizeSet = true;
  }
  ParseLocale();
  ParseEncryption();
  // Both versions may be given, in either order.
  for (Integer Round = 0; Round < 2 && FParser.CheckTokenSymbol("USER"); ++Round) {
    FParser.NextToken();
    const bool Major = FParser.CheckTokenSymbol("MAJOR");
    if (!Major && !FParser.CheckTokenSymbol("MINOR")) FParser.ExpectedExpressionError("MAJOR or MINOR", false);
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("VERSION");
    FParser.NextToken();
    if (Major) {
      FQuery.FUserMajorVersion = ParseIntegerSetting();
      FQuery.FUserMajorVersionSet = true;
    } else {
      FQuery.FUserMinorVersion = ParseIntegerSetting();
      FQuery.FUserMinorVersionSet = true;
    }
  }
  if (FParser.CheckTokenSymbol("LAST")) {
    FParser.NextToken();
    FParser.ErrorIfNotSymbol("AUTOINC");
    FParser.NextToken();
    FQuery.FLastAutoInc = ParseIntegerSetting();
    // The last autoinc value has no Set flag of its own; this mark goes with it instead.
    FQuery.FStructureAltered = true;
  }
  // In CREATE TABLE the word is left unread, and the check for ')' rejects it.
  if (AlterTable && FParser.CheckTokenSymbol("NOBACKUP")) {
    FQuery.FNoBackups = true;
    FParser.NextToken();
  }
}

}  // namespace diridi
