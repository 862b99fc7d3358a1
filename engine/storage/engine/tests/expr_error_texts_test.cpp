// The expression language's errors as the engine reports them: the full
// texts of the error table filled from the parser's and verifier's context,
// and custom functions found through the engine manager's table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/engine/tests/engine_error_support.h"

namespace diridi {
namespace {

using testing::Raised;
using testing::TRaised;

// Shared setup for the tests below. Scope is declared before Filter, so the engine manager exists
// before the parser is constructed and is destroyed after it; keep that order when adding members.
class ExprErrorTextsTest : public ::testing::Test {
 protected:
  ExprErrorTextsTest() {
    // The code, context and table name set here are what the expected texts are built from:
    // "Filter error for the table 'customer' - ... in filter expression".
    Filter.SetErrorCode(DIRIDI_INVALIDFILTER);
    Filter.SetErrorContext("filter expression");
    Filter.SetErrorTableName("customer");
    Filter.SetErrorDBName("store");
  }

  TDIRIDIScopedEngineManager Scope;
  TDIRIDIExprParser Filter;
};

TEST_F(ExprErrorTextsTest, FilterParseErrors) {
  struct TCase {
    const char* Text;
    const char* Message;
    // Line and Column count from 1. When the input ends too soon, the column is one past the last
    // character: "a IN (1" has 7 characters, so its missing bracket is reported at column 8.
    Integer Line;
    Integer Column;
  };
  const TCase Cases[] = {
      {"Name = 'x' Smith",
       "Filter error for the table 'customer' - Expected end of expression but instead found "
       "Smith in filter expression at line 1, column 12",
       1, 12},
      {"Name =\n  #",
       "Filter error for the table 'customer' - Expected character constant but instead found # "
       "in filter expression at line 2, column 3",
       2, 3},
      {"a IN (1",
       "Filter error for the table 'customer' - Missing ) in filter expression at line 1, column 8",
       1, 8},
      {"SUM(a) > 1",
       "Filter error for the table 'customer' - Invalid expression SUM found  in filter "
       "expression at line 1, column 1",
       1, 1},
  };
  for (const TCase& Case : Cases) {
    const TRaised E = Raised([&] {
      TDIRIDIExprTreePtr Tree(Filter.ParseWholeExpression(Case.Text, {pmAllowExtPredicates}));
    });
    EXPECT_EQ(E.Code, DIRIDI_INVALIDFILTER) << Case.Text;
    // The number is spelled out instead of being taken from the constant, so a renumbered error
    // code fails here too.
    EXPECT_EQ(E.Text, std::string("DIRIDI Engine Error # 10051 ") + Case.Message) << Case.Text;
    EXPECT_EQ(E.Line, Case.Line) << Case.Text;
    EXPECT_EQ(E.Column, Case.Column) << Case.Text;
    EXPECT_EQ(E.TableName, "customer");
  }
}

TEST_F(ExprErrorTextsTest, SqlParseErrorsCarryTheirPosition) {
  TDIRIDIExprParser Sql;
  Sql.SetErrorCode(DIRIDI_SQLPARSE);
  Sql.SetErrorContext("SELECT SQL statement");
  Sql.SetExpression("a +\n (b", 10, 5);
  Sql.NextToken();
  const TRaised E = Raised([&] { TDIRIDIExprTreePtr Tree(Sql.ParseExpression1({})); });
  EXPECT_EQ(E.Code, DIRIDI_SQLPARSE);
  EXPECT_EQ(E.Text,
            "DIRIDI Engine Error # 11949 SQL parsing error - Missing ) in SELECT SQL statement at "
            "line 11, column 4");
}

bool ResolveBorn(TDIRIDIBaseObject*, TDIRIDIExprToken& Field) {
  // Refusing a name here is what makes the verifier report Nobody below as not being a column.
  if (Field.FieldName != "Born") return false;
  Field.DataType = DIRIDI_DATE;
  Field.SetDataSize(4);
  return true;
}

TEST_F(ExprErrorTextsTest, VerifierErrors) {
  TDIRIDIExprVerifier Verifier;
  Verifier.SetErrorCode(DIRIDI_INVALIDFILTER);
  Verifier.SetErrorContext("filter expression");
  Verifier.SetErrorTableName("customer");
  Verifier.SetFieldCallback(nullptr, &ResolveBorn);
  // Parser and verifier carry the same code, context and table name, so only the message text
  // shows which of them raised.
  auto Verify = [&](const char* Text) {
    return Raised([&] {
      TDIRIDIExprTreePtr Tree(Filter.ParseWholeExpression(Text, {pmAllowExtPredicates}));
      Verifier.VerifyExpression(Tree.get(), true, true);
    });
  };
  // The string parses, but month 13 and day 45 make no date, so the verifier refuses it against
  // the DATE column. Column 8 is the opening quote.
  TRaised E = Verify("Born = '2005-13-45'");
  EXPECT_EQ(E.Text,
            "DIRIDI Engine Error # 10051 Filter error for the table 'customer' - Expected NULL, "
            "Date, Time, or Timestamp expression but instead found '2005-13-45' in filter "
            "expression at line 1, column 8");
  // The left comparison passes because its string is a valid date; the error belongs to Nobody,
  // which starts at column 24.
  E = Verify("Born = '2005-01-01' OR Nobody = 2");
  EXPECT_EQ(E.Text,
            "DIRIDI Engine Error # 10051 Filter error for the table 'customer' - Expected column "
            "name but instead found Nobody in filter expression at line 1, column 24");
  E = Verify("COALESCE(NULL, NULL) = Born");
  EXPECT_EQ(E.Text,
            "DIRIDI Engine Error # 10051 Filter error for the table 'customer' - At least one of "
            "the COALESCE expression arguments must be a non-NULL value in filter expression at "
            "line 1, column 10");
}

TEST_F(ExprErrorTextsTest, MalformedPackedExpressionsAreInvalidRequests) {
  std::vector<Byte> Bytes;
  TDIRIDIExprTreePtr Tree(Filter.ParseWholeExpression("a = 1", {}));
  PackExpression(Tree.get(), Bytes);
  // Without its last byte the packed tree is incomplete, and unpacking must raise an error instead
  // of reading past the end.
  Bytes.resize(Bytes.size() - 1);
  const TRaised E = Raised([&] {
    TDIRIDIExprToken* Root = nullptr;
    UnpackExpression(Bytes.data(), static_cast<Integer>(Bytes.size()), Root);
  });
  EXPECT_EQ(E.Code, DIRIDI_REMOTEINVREQUEST);
}

// The callback is registered with a null data pointer, so it takes its definitions from this
// global.
std::vector<TDIRIDIFunctionDefinition> gFunctions;

void GetErrorTextFunctions(void*, std::vector<TDIRIDIFunctionDefinition>& Definitions, Integer) {
  Definitions = gFunctions;
}

TEST_F(ExprErrorTextsTest, CustomFunctionsComeFromTheEngineTable) {
  TDIRIDIFunctionDefinition Definition;
  Definition.SetName("DAYSBETWEEN");
  Definition.ResultType = DIRIDI_INTEGER;
  Definition.SetParam(1, DIRIDI_DATE, 0);
  Definition.SetParam(2, DIRIDI_DATE, 0);
  gFunctions = {Definition};
  // The callback has to be set before the load that calls it. Filter was constructed earlier
  // still, so the parser must look names up while parsing, not when it is created.
  Scope.Manager().SetGetCustomFunctionsCallback(nullptr, &GetErrorTextFunctions);
  Scope.Manager().LoadFunctionDefinitions();
  TDIRIDIExprTreePtr Call(Filter.ParseWholeExpression("DaysBetween(a, b) > 3", {}));
  // The root is the ">" comparison; the call is its left operand, matched although the case
  // differs from the defined name.
  EXPECT_EQ(Call->LeftExpToken->TokenOperator, eoCUSTOMFUNC);
  EXPECT_EQ(Call->LeftExpToken->ArgumentCount(), 2);
  Scope.Manager().FreeFunctionDefinitions();
  // With the table freed, the same name is an ordinary column again.
  TDIRIDIExprTreePtr Field(Filter.ParseWholeExpression("DaysBetween = 3", {}));
  EXPECT_EQ(Field->LeftExpToken->TokenType, etFIELD);
}

}  // namespace
}  // namespace diridi
