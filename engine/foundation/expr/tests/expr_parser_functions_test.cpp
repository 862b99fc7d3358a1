/*
 * Parses short texts and compares the resulting tree, result type or error message with a table.
 * The first tests cover built-in functions, aggregates and custom functions through the filter
 * helpers, each text with a parser of its own. The later ones keep one parser tied to a fake
 * statement, which receives parameters, creates the queries of sub-selects and reads their text.
 * There the parser's object context decides which query a token belongs to, so it has to switch on
 * entering a sub-select and return afterwards, even after an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/expr/tests/expr_parse_support.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {
namespace {

using namespace exprtest;

TEST(ExprParserFunctionsTest, BuiltInFunctionShapes) {
  struct TCase {
    const char* Text;
    const char* Tree;
    TDIRIDIExprOperator Operator;
  };
  // The literal keeps the name as typed while synonyms share an operator, so UCASE dumps as UCASE
  // but carries eoUPPER. Keywords such as FOR and a comma lead to the same arguments. EXTRACT and
  // TRIM put their part or side into the operator, and LTRIM supplies the blank to trim itself;
  // that constant's literal has no quotes, hence "LTRIM[ ,a]". The length and decimals of a CAST
  // type follow the value as arguments 1 and 2.
  const TCase Cases[] = {
      {"lower(a)", "lower[a]", eoLOWER},
      {"UCASE(a || b)", "UCASE[(|| a b)]", eoUPPER},
      {"LEFT(a FOR 2)", "LEFT[a,2]", eoLEFT},
      {"RIGHT(a, 2)", "RIGHT[a,2]", eoRIGHT},
      {"REPEAT('-' FOR n)", "REPEAT['-',n]", eoREPEAT},
      {"CONCAT(a WITH b)", "CONCAT[a,b]", eoCONCAT},
      {"LENGTH(a)", "LENGTH[a]", eoLENGTH},
      {"SUBSTRING(a FROM 2)", "SUBSTRING[a,2]", eoSUBSTRING},
      {"SUBSTRING(a, 2, 3)", "SUBSTRING[a,2,3]", eoSUBSTRING},
      {"SUBSTRING(a FROM 2 FOR 3)", "SUBSTRING[a,2,3]", eoSUBSTRING},
      {"REPLACE('a' WITH 'b' IN c)", "REPLACE['a','b',c]", eoREPLACE},
      {"POSITION('a' IN b)", "POSITION['a',b]", eoPOS},
      {"OCCURS('a', b)", "OCCURS['a',b]", eoOCCURS},
      {"TRIM(LEADING '0' FROM a)", "TRIM['0',a]", eoTRIMLEADING},
      {"TRIM(TRAILING ' ', a)", "TRIM[' ',a]", eoTRIMTRAILING},
      {"TRIM(BOTH 'x' FROM a)", "TRIM['x',a]", eoTRIMBOTH},
      {"LTRIM(a)", "LTRIM[ ,a]", eoTRIMLEADING},
      {"RTRIM(a)", "RTRIM[ ,a]", eoTRIMTRAILING},
      {"ALLTRIM(a)", "ALLTRIM[ ,a]", eoTRIMBOTH},
      {"EXTRACT(YEAR FROM d)", "EXTRACT[d]", eoEXTRACTYEAR},
      {"EXTRACT(dayofweek, d)", "EXTRACT[d]", eoEXTRACTDAYOFWEEK},
      {"EXTRACT(MSECOND FROM d)", "EXTRACT[d]", eoEXTRACTMSECOND},
      {"DAYSFROMMSECS(m)", "DAYSFROMMSECS[m]", eoMSECSDAYS},
      {"MSECSFROMMSECS(m)", "MSECSFROMMSECS[m]", eoMSECSMSECS},
      {"ABS(-a)", "ABS[(-a a)]", eoABS},
      {"ROUND(a)", "ROUND[a]", eoROUND},
      {"ROUND(a TO 2)", "ROUND[a,2]", eoROUND},
      {"TRUNC(a, 2)", "TRUNC[a,2]", eoTRUNCATE},
      {"MOD(a, 3)", "MOD[a,3]", eoMOD},
      {"ATAN2(a, b)", "ATAN2[a,b]", eoATAN2},
      {"POWER(a TO 2)", "POWER[a,2]", eoPOWER},
      {"CEIL(a)", "CEIL[a]", eoCEILING},
      {"LOG10(a)", "LOG10[a]", eoLOG10},
      {"PI", "PI[]", eoPI},
      {"PI()", "PI[]", eoPI},
      {"RAND", "RAND[]", eoRAND},
      {"RAND()", "RAND[]", eoRAND},
      {"RAND(RANGE 10)", "RAND[10]", eoRAND},
      {"RAND(10)", "RAND[10]", eoRAND},
      {"IF(a = 1 THEN 'x' ELSE 'y')", "IF[(= a 1),'x','y']", eoIF},
      {"IF(a IN (1), 1, 2)", "IF[IN[a,1],1,2]", eoIF},
      {"IFNULL(a THEN 1 ELSE 2)", "IFNULL[a,1,2]", eoIFNULL},
      {"NULLIF(a, 0)", "NULLIF[a,0]", eoNULLIF},
      {"COALESCE(a, b, 0)", "COALESCE[a,b,0]", eoCOALESCE},
      {"TEXTSEARCH('x' IN Notes)", "TEXTSEARCH['x',Notes]", eoTEXTSEARCH},
      {"TEXTOCCURS('x', Notes)", "TEXTOCCURS['x',Notes]", eoTEXTOCCURS},
      {"LASTAUTOINC('Orders')", "LASTAUTOINC['Orders']", eoLASTAUTOINC},
      {"IDENT_CURRENT('Orders')", "IDENT_CURRENT['Orders']", eoIDENTCURRENT},
      {"CURRENT_DATE", "CURRENT_DATE[]", eoCURDATE},
      {"CURRENT_TIME()", "CURRENT_TIME[]", eoCURTIME},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP[]", eoCURTIMESTAMP},
      {"CURRENT_GUID", "CURRENT_GUID[]", eoCURGUID},
      {"CAST(a AS INTEGER)", "CAST[a]", eoCAST},
      {"CAST(a, VARCHAR(20))", "CAST[a,20]", eoCAST},
      {"CAST(a AS DECIMAL(10, 2))", "CAST[a,10,2]", eoCAST},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text);
    EXPECT_EQ(Dump(Tree.get()), Case.Tree) << Case.Text;
    // The check is on the root, so each text must be a single call with nothing around it.
    EXPECT_EQ(Tree->TokenType, etFUNC) << Case.Text;
    EXPECT_EQ(Tree->TokenOperator, Case.Operator) << Case.Text;
  }
}

TEST(ExprParserFunctionsTest, FixedResultTypesArePreset) {
  struct TCase {
    const char* Text;
    Byte DataType;
    Byte SubType;
    Integer DataSize;
  };
  // These types are known from the function alone, before the column a has any type. UPPER shows
  // the other case: its type, subtype and size are all still 0 after parsing.
  const TCase Cases[] = {
      {"LENGTH(a)", DIRIDI_INTEGER, 0, 4},       {"SQRT(a)", DIRIDI_FLOAT, 0, 8},
      {"FLOOR(a)", DIRIDI_LARGEINT, 0, 8},       {"TEXTSEARCH('x' IN b)", DIRIDI_BOOLEAN, 0, 2},
      {"CURRENT_DATE", DIRIDI_DATE, 0, 4},       {"CURRENT_TIME", DIRIDI_TIME, 0, 4},
      {"CURRENT_TIMESTAMP", DIRIDI_TIMESTAMP, 0, 8},
      {"CURRENT_GUID", DIRIDI_STRING, DIRIDI_GUID, 39},
      {"EXTRACT(DAY FROM d)", DIRIDI_INTEGER, 0, 4}, {"UPPER(a)", 0, 0, 0},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Case.Text);
    EXPECT_EQ(Tree->DataType, Case.DataType) << Case.Text;
    EXPECT_EQ(Tree->SubType, Case.SubType) << Case.Text;
    EXPECT_EQ(Tree->DataSize(), Case.DataSize) << Case.Text;
  }
  // IDENTITY does not change the data type; it is carried in the subtype.
  TDIRIDIExprTreePtr Cast = ParseFilter("CAST(a AS INT IDENTITY)");
  EXPECT_EQ(Cast->DataType, DIRIDI_INTEGER);
  EXPECT_EQ(Cast->SubType, DIRIDI_AUTOINC);
}

TEST(ExprParserFunctionsTest, MissingSeparatorsNameWhatWasExpected) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // A wrong token gives "Expected ... but instead found ...", whereas running out of text gives
  // "Missing ...", as LOWER(a shows. Where only a comma separates the arguments, as in MOD, a
  // keyword like TO is refused.
  const TCase Cases[] = {
      {"LEFT(a 2)", "Expected FOR or , but instead found 2 in filter expression"},
      {"CONCAT(a b)", "Expected WITH or , but instead found b in filter expression"},
      {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2 in filter expression"},
      {"REPLACE(a, b c)", "Expected IN or , but instead found c in filter expression"},
      {"POS(a b)", "Expected IN or , but instead found b in filter expression"},
      {"CAST(a INTEGER)", "Expected AS or , but instead found INTEGER in filter expression"},
      {"CAST(a AS STRING)", "Expected SQL data type but instead found STRING in filter expression"},
      {"CAST(a AS VARCHAR)", "Expected ( but instead found ) in filter expression"},
      {"TRIM(a FROM b)",
       "Expected LEADING, TRAILING, or BOTH but instead found a in filter expression"},
      {"TRIM(BOTH 'x' b)", "Expected FROM or , but instead found b in filter expression"},
      {"EXTRACT(CENTURY FROM d)",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found CENTURY in filter expression"},
      {"MOD(a TO 2)", "Expected , but instead found TO in filter expression"},
      {"ATAN2(a b)", "Expected , but instead found b in filter expression"},
      {"POWER(a b)", "Expected TO or , but instead found b in filter expression"},
      {"IF(a 1 ELSE 2)", "Expected THEN or , but instead found 1 in filter expression"},
      {"IFNULL(a, 1 2)", "Expected ELSE or , but instead found 2 in filter expression"},
      {"NULLIF(a 1)", "Expected , but instead found 1 in filter expression"},
      {"TEXTSEARCH('x' b)", "Expected IN or , but instead found b in filter expression"},
      {"UPPER a", "Expected ( but instead found a in filter expression"},
      {"LOWER(a", "Missing ) in filter expression"},
      {"PI(1)", "Expected ) but instead found 1 in filter expression"},
  };
  for (const TCase& Case : Cases) {
    const TParseError Error = FilterError(Case.Text);
    EXPECT_EQ(Error.Code, DIRIDI_INVALIDFILTER) << Case.Text;
    EXPECT_EQ(Error.Message, Case.Message) << Case.Text;
  }
}

TEST(ExprParserFunctionsTest, AggregatesNeedTheirOption) {
  // Only aggregates are allowed here, which shows that they depend on no other option.
  const TDIRIDIParseOptions Aggregates{pmAllowAggregates};
  struct TCase {
    const char* Text;
    const char* Tree;
  };
  const TCase Cases[] = {{"SUM(a * 2)", "SUM[(* a 2)]"},  {"count(a)", "count[a]"},
                         {"LIST(a)", "LIST[a]"},          {"LIST(a, ';')", "LIST[a,';']"},
                         {"MIN(a) + MAX(b)", "(+ MIN[a] MAX[b])"}, {"AVG(a)", "AVG[a]"},
                         {"STDDEV(a)", "STDDEV[a]"},      {"RUNSUM(a)", "RUNSUM[a]"}};
  for (const TCase& Case : Cases) {
    EXPECT_EQ(Dump(ParseFilter(Case.Text, Aggregates).get()), Case.Tree) << Case.Text;
  }
  // COUNT(*) needs no all-columns option of its own.
  EXPECT_EQ(Dump(ParseFilter("COUNT(*)", Aggregates).get()), "COUNT[*]");
  // The star is accepted for COUNT alone of these two. The two blanks before "in" belong to the
  // message.
  EXPECT_EQ(FilterError("SUM(*)", Aggregates).Message,
            "Invalid expression * found  in filter expression");
  // Without the option the name is not taken as a column either. Brackets make it an ordinary
  // column name, as the next check shows.
  EXPECT_EQ(FilterError("Count = 1").Message,
            "Invalid expression Count found  in filter expression");
  EXPECT_EQ(Dump(ParseFilter("[Count] = 1").get()), "(= Count 1)");
}

// ---- Custom functions ----

const TDIRIDIFunctionDefinition* FakeLookup(const AnsiString& Name) {
  // Static, because callers get a pointer into this array and may use it after the lookup returns.
  static const TDIRIDIFunctionDefinition Definitions[] = {
      [] {
        TDIRIDIFunctionDefinition Definition;
        Definition.SetName("Tax");
        Definition.ResultType = DIRIDI_FLOAT;
        Definition.ResultSubType = DIRIDI_MONEY;
        // Parameters are numbered from 1. Stamp below sets none and therefore takes empty
        // parentheses.
        Definition.SetParam(1, DIRIDI_FLOAT, DIRIDI_MONEY);
        Definition.SetParam(2, DIRIDI_STRING, 0);
        return Definition;
      }(),
      [] {
        TDIRIDIFunctionDefinition Definition;
        Definition.SetName("Stamp");
        Definition.ResultType = DIRIDI_STRING;
        return Definition;
      }()};
  for (const TDIRIDIFunctionDefinition& Definition : Definitions) {
    // Case is ignored, so TAX in a text finds Tax.
    if (SameTextAscii(Definition.Name(), Name)) return &Definition;
  }
  // Null tells the parser that the name is no function, and it goes on to treat it as a column.
  return nullptr;
}

class CustomFunctionParseTest : public ::testing::Test {
 protected:
  // The lookup applies to parsers created later, without being passed to them. The previous one is
  // kept and put back in TearDown, or later tests would see Tax and Stamp as functions.
  void SetUp() override { FPrevious = InstallFunctionLookup(&FakeLookup); }
  void TearDown() override { InstallFunctionLookup(FPrevious); }

 private:
  TDIRIDIFunctionLookup FPrevious = nullptr;
};

TEST_F(CustomFunctionParseTest, RegisteredNamesBecomeCustomFunctionCalls) {
  TDIRIDIExprTreePtr Tax = ParseFilter("TAX(Amount * 2, 'NY') > 1");
  // Call points into the tree that Tax owns and is valid only as long as Tax.
  const TDIRIDIExprToken* Call = Tax->LeftExpToken;
  EXPECT_EQ(Dump(Call), "TAX[(* Amount 2),'NY']");
  EXPECT_EQ(Call->TokenOperator, eoCUSTOMFUNC);
  EXPECT_EQ(Call->DataType, DIRIDI_FLOAT);
  EXPECT_EQ(Call->SubType, DIRIDI_MONEY);
  EXPECT_EQ(Call->DataSize(), 8);
  TDIRIDIExprTreePtr Stamp = ParseFilter("Stamp() = 'x'");
  EXPECT_EQ(Dump(Stamp.get()), "(= Stamp[] 'x')");
  // Stamp's definition sets a string result but no size, and the call is given 513.
  EXPECT_EQ(Stamp->LeftExpToken->DataSize(), 513);
  // The number of arguments comes from the definition: after one argument Tax still needs a comma
  // and a second.
  EXPECT_EQ(FilterError("Tax(1)").Message, "Expected , but instead found ) in filter expression");
  // Unlike PI or CURRENT_DATE, a custom function cannot stand without parentheses, even when it
  // has no parameters.
  EXPECT_EQ(FilterError("Stamp").Message, "Missing ( in filter expression");
  // Not a registered name: a column.
  EXPECT_EQ(Dump(ParseFilter("Taxes = 1").get()), "(= Taxes 1)");
}

// ---- Parameters and sub-selects, as the SQL engine's statement sees them ----

class TFakeQuery : public TDIRIDIBaseObject {
 public:
  // Owned by this query. Deleting the main query therefore deletes the sub-queries at every depth.
  std::vector<TFakeQuery*> SubQueries;
  ~TFakeQuery() override {
    for (TFakeQuery* Query : SubQueries) delete Query;
  }
};

class TFakeStatement : public TDIRIDIBaseObject, public TDIRIDIExprStatementOwner {
 public:
  // The token is only noted, not owned; it belongs to the tree being parsed, so these pointers
  // must not be used once that tree is gone.
  void AddConstantParameter(TDIRIDIExprToken* Token) override { Parameters.push_back(Token); }
  TDIRIDIBaseObject* CreateSubSelectQuery(TDIRIDIBaseObject* ParentQuery) override {
    auto* Query = new TFakeQuery;
    // The new query goes to its parent at once, so it is freed even if parsing the sub-select
    // fails. The cast requires the parser's object context to be a TFakeQuery, which the fixture
    // ensures with MainQuery.
    static_cast<TFakeQuery*>(ParentQuery)->SubQueries.push_back(Query);
    return Query;
  }
  // Reads up to the closing parenthesis, parsing a WHERE condition when
  // one comes, as the SQL parser would.
  AnsiString ParseSubSelectQuery(TDIRIDIExprParser& Parser, TDIRIDIBaseObject* SubQuery,
                                 TDIRIDIBaseObject* CallingQuery) override {
    // Noted while the parser is inside the sub-select, as the context is back to the outer query
    // by the time a test can look.
    ContextDuringParse = Parser.ObjectContext();
    CallingQueries.push_back(CallingQuery);
    // Marks where the text returned by StatementAsString begins, here at SELECT.
    Parser.MarkStatement();
    // The closing parenthesis is left for the caller to consume. Stopping at the end of the text
    // as well keeps an unclosed sub-select from looping for ever and lets the parser report the
    // missing parenthesis.
    while (!Parser.CheckToken(')') && !Parser.CheckToken(kTokenEnd)) {
      if (Parser.CheckTokenSymbol("WHERE")) {
        Parser.NextToken();
        Where.reset(Parser.ParseExpression1(kAllOptions));
        // The condition parser has already moved to the first token it did not use. Falling
        // through to NextToken would skip that token, which may be the closing parenthesis.
        continue;
      }
      // Gives the tests a way to raise an error in the middle of a sub-select.
      if (Parser.CheckTokenSymbol("FAIL")) Parser.InvalidExpressionError(false);
      Parser.NextToken();
    }
    (void)SubQuery;
    return Parser.StatementAsString();
  }

  std::vector<TDIRIDIExprToken*> Parameters;
  std::vector<TDIRIDIBaseObject*> CallingQueries;
  TDIRIDIBaseObject* ContextDuringParse = nullptr;
  TDIRIDIExprTreePtr Where;
};

class StatementParseTest : public ::testing::Test {
 protected:
  // The parser keeps pointers to Statement and MainQuery. Both are declared before it, so they
  // exist when it is built and outlive it.
  StatementParseTest() : Parser(&Statement) {
    Parser.SetErrorCode(DIRIDI_SQLPARSE);
    Parser.SetErrorContext("SELECT SQL statement");
    Parser.SetObjectContext(&MainQuery);
  }
  TDIRIDIExprTreePtr Parse(const std::string& Text, TDIRIDIParseOptions Options = kAllOptions) {
    Parser.SetExpression(Text, 1, 1);
    // ParseExpression1 starts from the current token, so the first one has to be read beforehand.
    Parser.NextToken();
    return TDIRIDIExprTreePtr(Parser.ParseExpression1(Options));
  }

  TFakeStatement Statement;
  TFakeQuery MainQuery;
  TDIRIDIExprParser Parser;
};

TEST_F(StatementParseTest, ParametersAreHandedToTheStatementInOrder) {
  TDIRIDIExprTreePtr Tree = Parse("a = ? AND b BETWEEN ? AND ?");
  ASSERT_EQ(Statement.Parameters.size(), 3u);
  // The pointers are compared, not the contents: the statement gets the very tokens that sit in
  // the tree, so a value set through it later reaches the tree. In BETWEEN, argument 0 is b and
  // the parameters are 1 and 2.
  EXPECT_EQ(Statement.Parameters[0], Tree->LeftExpToken->RightExpToken);
  EXPECT_EQ(Statement.Parameters[2], Tree->RightExpToken->GetArgumentExpToken(2));
  for (TDIRIDIExprToken* Parameter : Statement.Parameters) {
    EXPECT_EQ(Parameter->TokenType, etCONST);
    // A parameter has no value yet and is parsed as a null constant.
    EXPECT_TRUE(Parameter->IsNull);
    EXPECT_EQ(Parameter->SourceObject, &MainQuery);
  }
}

TEST_F(StatementParseTest, SubSelectsParseInTheirOwnQuery) {
  TDIRIDIExprTreePtr Tree = Parse("a NOT IN (SELECT x FROM t WHERE y = 1) AND b = 2");
  const TDIRIDIExprToken* In = Tree->LeftExpToken;
  // NOT IN becomes one operator of its own for sub-selects rather than a NOT above an IN.
  EXPECT_EQ(In->TokenOperator, eoNOTSUBIN);
  const TDIRIDIExprToken* Sub = In->GetArgumentExpToken(1);
  ASSERT_EQ(MainQuery.SubQueries.size(), 1u);
  // The sub-select appears in the outer tree as a single field token. Its literal is the text
  // returned by ParseSubSelectQuery, without the parentheses, and its source object is the new
  // query.
  EXPECT_EQ(Sub->TokenType, etFIELD);
  EXPECT_EQ(Sub->SourceObject, MainQuery.SubQueries[0]);
  EXPECT_EQ(Sub->TokenLiteral, "SELECT x FROM t WHERE y = 1");
  EXPECT_EQ(Statement.ContextDuringParse, MainQuery.SubQueries[0]);
  EXPECT_EQ(Statement.CallingQueries[0], &MainQuery);
  // The sub-select's own tokens belong to it; the context is restored.
  EXPECT_EQ(Statement.Where->SourceObject, MainQuery.SubQueries[0]);
  EXPECT_EQ(Parser.ObjectContext(), &MainQuery);
  // b = 2 comes after the sub-select, so this fails if the context is not switched back.
  EXPECT_EQ(Tree->RightExpToken->SourceObject, &MainQuery);
}

TEST_F(StatementParseTest, AFailedSubSelectRestoresTheContext) {
  const TParseError Error = CatchParseError([&] { Parse("a IN (SELECT FAIL)"); });
  EXPECT_EQ(Error.Code, DIRIDI_SQLPARSE);
  EXPECT_EQ(Error.Message, "Invalid expression FAIL found  in SELECT SQL statement");
  // The exception left the parser inside the sub-select's query, and the context must be restored
  // on that path too. The same parser is then used for the checks below.
  EXPECT_EQ(Parser.ObjectContext(), &MainQuery);
  EXPECT_EQ(CatchParseError([&] { Parse("a IN (SELECT x"); }).Message,
            "Missing ) in SELECT SQL statement");
  // With the filter options sub-selects are not allowed, so SELECT is refused as an expression and
  // the statement is not asked for a query.
  EXPECT_EQ(CatchParseError([&] { Parse("a IN (SELECT x)", kFilterOptions); }).Message,
            "Invalid expression SELECT found  in SELECT SQL statement");
}

TEST_F(StatementParseTest, DataTypeNames) {
  struct TCase {
    const char* Text;
    Byte DataType;
    Byte SubType;
    const char* Arguments;  // arguments 1 and 2
  };
  // Several names map to one type, and the subtype tells variants apart: CHAR and VARCHAR are both
  // strings, but only CHAR has DIRIDI_FIXEDCHAR. Sizes are optional for types like DECIMAL.
  const TCase Cases[] = {
      {"SMALLINT", DIRIDI_SMALLINT, 0, ""},
      {"word", DIRIDI_WORD, 0, ""},
      {"INTEGER", DIRIDI_INTEGER, 0, ""},
      {"INT IDENTITY", DIRIDI_INTEGER, DIRIDI_AUTOINC, ""},
      {"LARGEINT", DIRIDI_LARGEINT, 0, ""},
      {"AUTOINC", DIRIDI_INTEGER, DIRIDI_AUTOINC, ""},
      {"DECIMAL", DIRIDI_BCD, 0, ""},
      {"NUMERIC(10,2)", DIRIDI_BCD, 0, "10 2"},
      {"FLOAT(8, 3)", DIRIDI_FLOAT, 0, "8 3"},
      {"MONEY", DIRIDI_FLOAT, DIRIDI_MONEY, ""},
      {"CHARACTER(5)", DIRIDI_STRING, DIRIDI_FIXEDCHAR, "5"},
      {"CHAR(5)", DIRIDI_STRING, DIRIDI_FIXEDCHAR, "5"},
      {"VARCHAR(30)", DIRIDI_STRING, 0, "30"},
      {"WIDECHAR(10)", DIRIDI_STRING, DIRIDI_WIDECHAR, "10"},
      {"GUID", DIRIDI_STRING, DIRIDI_GUID, ""},
      {"BYTES(4)", DIRIDI_BYTES, 0, "4"},
      {"BINARY(4)", DIRIDI_BYTES, 0, "4"},
      {"VARBYTES(4)", DIRIDI_VARBYTES, 0, "4"},
      {"VARBINARY(4)", DIRIDI_VARBYTES, 0, "4"},
      {"DATE", DIRIDI_DATE, 0, ""},
      {"TIME", DIRIDI_TIME, 0, ""},
      {"TIMESTAMP", DIRIDI_TIMESTAMP, 0, ""},
      {"BOOLEAN", DIRIDI_BOOLEAN, 0, ""},
      {"BOOL", DIRIDI_BOOLEAN, 0, ""},
      {"BIT", DIRIDI_BOOLEAN, 0, ""},
      {"BLOB", DIRIDI_BLOB, 0, ""},
      {"LONGVARBINARY", DIRIDI_BLOB, 0, ""},
      {"LONGVARCHAR", DIRIDI_BLOB, DIRIDI_MEMO, ""},
      {"MEMO", DIRIDI_BLOB, DIRIDI_MEMO, ""},
      {"GRAPHIC", DIRIDI_BLOB, DIRIDI_GRAPHIC, ""},
  };
  for (const TCase& Case : Cases) {
    Parser.SetExpression(Case.Text, 1, 1);
    Parser.NextToken();
    TDIRIDIExprTreePtr Column(new TDIRIDIExprToken);
    ASSERT_TRUE(Parser.ParseDataTypeExpression(*Column, kAllOptions, false)) << Case.Text;
    // The type must use up its whole text, including IDENTITY or the closing parenthesis.
    EXPECT_TRUE(Parser.CheckToken(kTokenEnd)) << Case.Text;
    EXPECT_EQ(Column->DataType, Case.DataType) << Case.Text;
    EXPECT_EQ(Column->SubType, Case.SubType) << Case.Text;
    std::string Arguments;
    // Size and decimals start at argument 1, the same places they take in a CAST, where argument 0
    // is the value. NUMERIC(10,2) therefore gives "10 2", and a type without sizes gives an empty
    // string.
    for (Integer I = 1; I < Column->ArgumentCount(); ++I) {
      Arguments += (I > 1 ? " " : "") + Dump(Column->GetArgumentExpToken(I));
    }
    EXPECT_EQ(Arguments, Case.Arguments) << Case.Text;
  }
  Parser.SetExpression("NOTATYPE", 1, 1);
  Parser.NextToken();
  TDIRIDIExprToken Column;
  // With true as the last argument an unknown name is no error: the call returns false and leaves
  // the token unread, so the caller can try something else. With false the same name raises the
  // message below.
  EXPECT_FALSE(Parser.ParseDataTypeExpression(Column, kAllOptions, true));
  EXPECT_TRUE(Parser.CheckTokenSymbol("NOTATYPE"));
  EXPECT_EQ(CatchParseError([&] { Parser.ParseDataTypeExpression(Column, kAllOptions, false); })
                .Message,
            "Expected SQL data type but instead found NOTATYPE in SELECT SQL statement");
}

}  // namespace
}  // namespace diridi
