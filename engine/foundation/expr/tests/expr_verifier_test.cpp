/*
 * Checks how parsed filter trees are given types: a text is parsed, the verifier works through the
 * tree in place, and the outcome is read from the root's type, a dump of the tree, node positions
 * or the error raised. Column types come from TFakeTable, whose Resolve the fixture registers as
 * the field callback, so the expected types and sizes follow from that table. The tests for custom
 * functions and LASTAUTOINC swap in their own function lookup or client object before verifying.
 */
#include "engine/foundation/expr/expr_verifier.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/function_definition.h"
#include "engine/foundation/expr/tests/expr_parse_support.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using namespace exprtest;

struct TColumn {
  Byte DataType;
  Byte SubType;
  // For strings this counts one byte beyond the text. Name holds 20 characters in 21 bytes, which
  // is why Name + Name ends at 41 and not 42.
  Integer DataSize;
  Byte Decimals;
};

// The columns of the table the filters run on.
class TFakeTable : public TDIRIDIBaseObject {
 public:
  // The keys must be upper case, because Resolve raises the field's name to upper case before it
  // searches. Qty in a filter finds QTY here.
  const std::map<std::string, TColumn> Columns = {
      {"NAME", {DIRIDI_STRING, 0, 21, 0}},
      {"CODE", {DIRIDI_STRING, DIRIDI_FIXEDCHAR, 5, 0}},
      {"GUID", {DIRIDI_STRING, DIRIDI_GUID, 39, 0}},
      {"ID", {DIRIDI_INTEGER, DIRIDI_AUTOINC, 4, 0}},
      {"QTY", {DIRIDI_INTEGER, 0, 4, 0}},
      {"SMALL", {DIRIDI_SMALLINT, 0, 2, 0}},
      {"TALLY", {DIRIDI_WORD, 0, 2, 0}},
      {"BIG", {DIRIDI_LARGEINT, 0, 8, 0}},
      {"PRICE", {DIRIDI_FLOAT, 0, 8, 0}},
      {"PAY", {DIRIDI_FLOAT, DIRIDI_MONEY, 8, 0}},
      {"AMOUNT", {DIRIDI_BCD, 0, 34, 2}},
      {"FLAG", {DIRIDI_BOOLEAN, 0, 2, 0}},
      {"BORN", {DIRIDI_DATE, 0, 4, 0}},
      {"AT", {DIRIDI_TIME, 0, 4, 0}},
      {"STAMP", {DIRIDI_TIMESTAMP, 0, 8, 0}},
      {"NOTES", {DIRIDI_BLOB, DIRIDI_MEMO, 8, 0}},
      {"PIC", {DIRIDI_BLOB, DIRIDI_GRAPHIC, 8, 0}},
      {"DATA", {DIRIDI_BLOB, 0, 8, 0}},
      {"RAW", {DIRIDI_BYTES, 0, 10, 0}},
  };

  // ClientData is the pointer given to SetFieldCallback, so the cast holds only while a TFakeTable
  // is registered with this function. An unknown name returns false before the token is touched,
  // and the verifier then reports "Expected column name".
  static bool Resolve(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& Field) {
    auto* Table = static_cast<TFakeTable*>(ClientData);
    const auto Found = Table->Columns.find(AsciiUpperText(Field.FieldName));
    if (Found == Table->Columns.end()) return false;
    Field.DataType = Found->second.DataType;
    Field.SubType = Found->second.SubType;
    Field.SetDataSize(Found->second.DataSize);
    Field.DataDecimals = Found->second.Decimals;
    // Every column gets the same number, so a field can be told from another only by its name or
    // type.
    Field.FieldNumber = 1;
    Field.DataSource = Table;
    return true;
  }
};

// These options go to the parser. The texts below use aggregates, BETWEEN, LIKE and ? parameters,
// which must get through parsing before the verifier can judge them.
const TDIRIDIParseOptions kVerifyOptions{pmAllowExtPredicates, pmAllowAggregates, pmAllowAllFields,
                                         pmAllowParameters};

class VerifierTest : public ::testing::Test {
 protected:
  // A new fixture is built for each test, so a callback replaced in one test does not reach the
  // next. Table is declared ahead of Verifier and therefore outlives it, which keeps the
  // registered pointer valid.
  VerifierTest() {
    Verifier.SetErrorCode(DIRIDI_INVALIDFILTER);
    Verifier.SetErrorContext("filter expression");
    Verifier.SetErrorTableName("customer");
    Verifier.SetFieldCallback(&Table, &TFakeTable::Resolve);
  }

  struct TResultType {
    const char* Text;
    Byte DataType;
    Byte SubType;
    Integer DataSize;
    Byte Decimals;
  };
  // Verifies each text without the boolean rewrite and checks the type the
  // root ends with.
  void ExpectResultTypes(const std::vector<TResultType>& Cases) {
    for (const TResultType& Case : Cases) {
      // With the rewrite on, a root such as Qty would turn into a comparison with TRUE, and the
      // type found would be that of the comparison instead of the expression.
      TDIRIDIExprTreePtr Tree = Verify(Case.Text, false);
      EXPECT_EQ(Tree->DataType, Case.DataType) << Case.Text;
      EXPECT_EQ(Tree->SubType, Case.SubType) << Case.Text;
      EXPECT_EQ(Tree->DataSize(), Case.DataSize) << Case.Text;
      EXPECT_EQ(Tree->DataDecimals, Case.Decimals) << Case.Text;
    }
  }

  // The verifier receives a plain pointer and cannot replace the caller's root. When the root
  // itself is rewritten, as Flag to (= Flag TRUE), the same node becomes the comparison and its
  // former content moves to a new child. The returned pointer therefore stays the owner of the
  // whole tree.
  TDIRIDIExprTreePtr Verify(const std::string& Text, bool TransformBooleans = true,
                            bool AllowUnknownTypes = true) {
    TDIRIDIExprTreePtr Tree = ParseFilter(Text, kVerifyOptions);
    Verifier.VerifyExpression(Tree.get(), TransformBooleans, AllowUnknownTypes);
    return Tree;
  }
  // The boolean rewrite is on here. A text that verifies without trouble comes back with Code 0,
  // which lets callers check for acceptance as well.
  TParseError Error(const std::string& Text, bool AllowUnknownTypes = true) {
    return CatchParseError([&] { Verify(Text, true, AllowUnknownTypes); });
  }

  TFakeTable Table;
  TDIRIDIExprVerifier Verifier;
};

TEST_F(VerifierTest, BareBooleanAndIntegerValuesBecomeComparisonsWithTrue) {
  struct TCase {
    const char* Text;
    const char* Tree;
  };
  // The rewrite reaches the root and the operands of AND, OR and NOT. It leaves comparisons as
  // they are, so Flag = TRUE is not wrapped twice, and it does not enter function arguments: Flag
  // inside IF stays bare.
  const TCase Cases[] = {
      {"Flag", "(= Flag TRUE)"},
      {"Qty", "(= Qty TRUE)"},
      {"Qty AND Small", "(AND (= Qty TRUE) (= Small TRUE))"},
      {"NOT Flag OR Big", "(OR (NOT (= Flag TRUE)) (= Big TRUE))"},
      {"Flag = TRUE", "(= Flag TRUE)"},
      {"TRUE", "(= TRUE TRUE)"},
      {"TEXTSEARCH('x' IN Notes)", "(= TEXTSEARCH['x',Notes] TRUE)"},
      {"IF(Flag, Qty, 2)", "(= IF[Flag,Qty,2] TRUE)"},
      {"Price > 1 AND CAST(Name AS BOOLEAN)", "(AND (> Price 1) (= CAST[Name] TRUE))"},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIExprTreePtr Tree = Verify(Case.Text);
    EXPECT_EQ(Dump(Tree.get()), Case.Tree) << Case.Text;
    EXPECT_EQ(Tree->DataType, DIRIDI_BOOLEAN) << Case.Text;
    EXPECT_EQ(Tree->DataSize(), 2) << Case.Text;
  }
  // Without the option nothing is rewritten.
  EXPECT_EQ(Dump(Verify("Qty", false).get()), "Qty");
}

TEST_F(VerifierTest, RewrittenNodesKeepTheirParentsAndPositions) {
  TDIRIDIExprTreePtr Tree = Verify("Price > 1 AND\n  Flag");
  const TDIRIDIExprToken* Comparison = Tree->RightExpToken;
  EXPECT_EQ(Comparison->UpperExpToken, Tree.get());
  EXPECT_EQ(Comparison->LeftExpToken->UpperExpToken, Comparison);
  EXPECT_EQ(Comparison->RightExpToken->UpperExpToken, Comparison);
  EXPECT_EQ(Comparison->LeftExpToken->FieldName, "Flag");
  EXPECT_EQ(Comparison->LeftExpToken->Line, 2);
  EXPECT_EQ(Comparison->LeftExpToken->Column, 3);
  // A name left behind on the comparison would make it look like a field still.
  EXPECT_TRUE(Comparison->FieldName.empty());
  // Here a function node is moved below the new comparison. Its arguments must point to the moved
  // node as parent, not to the root they hung from before.
  TDIRIDIExprTreePtr Func = Verify("IF(Flag, Qty, 2)");
  const TDIRIDIExprToken* If = Func->LeftExpToken;
  EXPECT_EQ(If->GetArgumentExpToken(0)->UpperExpToken, If);
}

TEST_F(VerifierTest, DateAndTimeLiteralsAreConvertedBesideDatesAndTimes) {
  TDIRIDIExprTreePtr Date = Verify("Born = '2005-01-01'");
  const TDIRIDIExprToken* Constant = Date->RightExpToken;
  EXPECT_EQ(Constant->DataType, DIRIDI_DATE);
  EXPECT_EQ(Constant->DataSize(), 4);
  // The literal's value is no longer text but the four-byte stored date, which is why it is read
  // as a 32-bit number.
  EXPECT_EQ(GetInt32LE(Constant->Value()), DateTimeToStoredDate(38353.0));  // 1 Jan 2005
  TDIRIDIExprTreePtr Time = Verify("'10:30' < At");
  // The literal is converted on the left side of a comparison too, taking its type from the column
  // on the right.
  EXPECT_EQ(Time->LeftExpToken->DataType, DIRIDI_TIME);
  // 10:30 in milliseconds since midnight: 10 * 3600000 + 30 * 60000 = 37800000.
  EXPECT_EQ(GetInt32LE(Time->LeftExpToken->Value()), 37800000);
  TDIRIDIExprTreePtr Between = Verify("Stamp BETWEEN '2005-01-01' AND '2005-01-02 12:00'");
  // Argument 0 is the tested column, 1 the lower and 2 the upper bound. Both bounds must be
  // timestamps, although only the upper one names a time of day.
  EXPECT_EQ(Between->GetArgumentExpToken(2)->DataType, DIRIDI_TIMESTAMP);
  EXPECT_EQ(Between->GetArgumentExpToken(2)->DataSize(), 8);
  // The empty string is a NULL String constant, no date.
  EXPECT_EQ(Error("Born = ''").Message,
            "Expected NULL, Date, Time, or Timestamp expression but instead found '' in filter "
            "expression");
  const TParseError Bad = Error("Born = \n '2005-13-45'");
  EXPECT_EQ(Bad.Message,
            "Expected NULL, Date, Time, or Timestamp expression but instead found '2005-13-45' in "
            "filter expression");
  EXPECT_EQ(Bad.Line, 2);
  EXPECT_EQ(Bad.Column, 2);
}

TEST_F(VerifierTest, ExpectedTypesErrorsListWhatWasAllowed) {
  struct TCase {
    const char* Text;
    const char* Message;
  };
  // The list depends on the operator and on the other operand. Flag = 'x' would take Boolean or a
  // whole number, but Qty > Flag leaves Boolean out, since truth values have no order. Born + Born
  // offers only whole numbers, while Born - At offers Date as well, because two dates can be
  // subtracted but not added. A NULL on the left does not excuse the right side: NULL OR Pic still
  // fails.
  const TCase Cases[] = {
      {"Data = 'x'", "Expected NULL expression but instead found 'x'"},
      {"Pic = Pic", "Expected NULL expression but instead found Pic"},
      {"UPPER(Qty) = 'A'", "Expected NULL, Memo expression but instead found Qty"},
      {"Qty LIKE 'x'", "Expected NULL, Memo expression but instead found Qty"},
      {"NOT Name", "Expected NULL, Boolean expression but instead found Name"},
      {"Qty AND 'x'", "Expected NULL, Boolean expression but instead found 'x'"},
      {"NULL OR Pic", "Expected NULL, Boolean expression but instead found Pic"},
      {"NULL AND Name", "Expected NULL, Boolean expression but instead found Name"},
      {"Flag = 'x'",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found 'x'"},
      {"Qty MOD Price = 1",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found Price"},
      {"Born + Born = Born",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found Born"},
      {"Name = 5",
       "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found 5"},
      {"-Name = 1",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found Name"},
      {"Flag > Flag",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression "
       "but instead found Flag"},
      {"Qty > Flag",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found Flag"},
      {"Born - At = 1",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but instead "
       "found At"},
      {"Raw = Qty", "Expected NULL, Bytes, or VarBytes expression but instead found Qty"},
      {"Qty IN (1, 'x')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
       "BCD expression but instead found 'x'"},
      {"CAST(Notes AS DATE) = Born",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but "
       "instead found Notes"},
      {"IF(Flag, Qty, 'x') = 1",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
       "BCD expression but instead found 'x'"},
      {"EXTRACT(DAY FROM 'soon') = 1",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'soon'"},
      {"EXTRACT(DAY FROM Qty) = 1",
       "Expected NULL, Date, Time, or Timestamp expression but instead found Qty"},
  };
  for (const TCase& Case : Cases) {
    const TParseError E = Error(Case.Text);
    EXPECT_EQ(E.Code, DIRIDI_INVALIDFILTER) << Case.Text;
    // The context set in the fixture ends each message, so the table leaves it out.
    EXPECT_EQ(E.Message, std::string(Case.Message) + " in filter expression") << Case.Text;
  }
}

TEST_F(VerifierTest, TokenKindErrors) {
  struct TCase {
    const char* Text;
    const char* Message;
    Integer Column;
  };
  // These operands fail for what they are, not for their type: an unknown name, a literal where a
  // column must stand, a column where a constant must stand. Columns count from 1 and point at the
  // operand, so [Who Else] is found at 13, after the twelve characters of "Qty = 1 AND ".
  const TCase Cases[] = {
      {"Nobody = 1", "Expected column name but instead found Nobody", 1},
      {"Qty = 1 AND [Who Else] = 2", "Expected column name but instead found [Who Else]", 13},
      {"TEXTSEARCH('x' IN 'y')", "Expected column name but instead found 'y'", 19},
      {"LASTAUTOINC(Name) = 1", "Expected constant value but instead found Name", 13},
  };
  for (const TCase& Case : Cases) {
    const TParseError E = Error(Case.Text);
    EXPECT_EQ(E.Message, std::string(Case.Message) + " in filter expression") << Case.Text;
    EXPECT_EQ(E.Column, Case.Column) << Case.Text;
  }
}

TEST_F(VerifierTest, UnknownTypesPassOnlyWhenAllowed) {
  EXPECT_NE(Verify("Qty = ?"), nullptr);
  EXPECT_NE(Verify("Data = NULL"), nullptr);
  // With unknown types refused, the parameter is reported like an operand of the wrong type, with
  // the list of types that could stand beside Qty.
  EXPECT_EQ(Error("Qty = ?", false).Message,
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
            "or BCD expression but instead found ? in filter expression");
}

// NOT gives a truth value whatever its operand: over a parameter, whose
// size is not known yet, the tree still packs into bytes a peer accepts.
TEST_F(VerifierTest, NotOfAParameterIsATruthValueThatTravels) {
  for (const bool TransformBooleans : {false, true}) {
    TDIRIDIExprTreePtr Tree = Verify("NOT ?", TransformBooleans);
    EXPECT_EQ(Tree->DataType, DIRIDI_BOOLEAN);
    EXPECT_EQ(Tree->DataSize(), 2);
    std::vector<Byte> Packed;
    const Integer Size = PackExpression(Tree.get(), Packed);
    // Unpacking hands out a new tree through Raw and returns how many bytes it read, which must
    // equal the number packed. Copy then takes over the tree so that it is freed.
    TDIRIDIExprToken* Raw = nullptr;
    EXPECT_EQ(UnpackExpression(Packed.data(), Size, Raw, false), Size);
    TDIRIDIExprTreePtr Copy(Raw);
    EXPECT_TRUE(ExpressionsEqual(Tree.get(), Copy.get()));
  }
}

// SmallInt and Word together give Integer, and LargeInt wins over the smaller whole types. BCD
// wins over whole numbers and keeps its two decimals. Dividing whole numbers gives Float, so 5 / 2
// is not cut to a whole number, while MOD stays whole.
TEST_F(VerifierTest, BinaryResultTypes) {
  // Joined strings share one closing byte: Code || 'ab' is 5 + 3 - 1 = 7, and Name + Notes is 21 +
  // 8 - 1 = 28. Adding a number to a date keeps the date type in either order, whereas subtracting
  // two dates gives an Integer, and a date taken from a timestamp gives a Float.
  ExpectResultTypes({
      {"Small + Tally", DIRIDI_INTEGER, 0, 4, 0},
      {"Qty * Big", DIRIDI_LARGEINT, 0, 8, 0},
      {"Big - Qty", DIRIDI_LARGEINT, 0, 8, 0},
      {"Qty + Price", DIRIDI_FLOAT, 0, 8, 0},
      {"Qty + Amount", DIRIDI_BCD, 0, 34, 2},
      {"Amount / 2", DIRIDI_BCD, 0, 34, 2},
      {"Qty / Small", DIRIDI_FLOAT, 0, 8, 0},
      {"5 / 2", DIRIDI_FLOAT, 0, 8, 0},
      {"Big MOD 2", DIRIDI_LARGEINT, 0, 8, 0},
      {"Small MOD Tally", DIRIDI_INTEGER, 0, 4, 0},
      {"Id + 1", DIRIDI_INTEGER, 0, 4, 0},
      {"Pay * 2", DIRIDI_FLOAT, DIRIDI_MONEY, 8, 0},
      {"Name + Name", DIRIDI_STRING, 0, 41, 0},
      {"Code || 'ab'", DIRIDI_STRING, 0, 7, 0},
      {"Name + Notes", DIRIDI_BLOB, DIRIDI_MEMO, 28, 0},
      {"Born + 1", DIRIDI_DATE, 0, 4, 0},
      {"1 + Born", DIRIDI_DATE, 0, 4, 0},
      {"Born - Born", DIRIDI_INTEGER, 0, 4, 0},
      {"At - At", DIRIDI_INTEGER, 0, 4, 0},
      {"Stamp - Born", DIRIDI_FLOAT, 0, 8, 0},
      {"Stamp - 1", DIRIDI_TIMESTAMP, 0, 8, 0},
      {"? + 1", DIRIDI_INTEGER, 0, 4, 0},
      {"-Pay", DIRIDI_FLOAT, DIRIDI_MONEY, 8, 0},
      {"Qty BETWEEN 1 AND 2", DIRIDI_BOOLEAN, 0, 2, 0},
  });
}

// SUM widens its operand, Integer to LargeInt for example, to leave room for the total; MIN and
// MAX keep the operand's type. Where the only operand is NULL, SUM and MAX settle on Float.
TEST_F(VerifierTest, FunctionResultTypes) {
  // A constant count sizes REPEAT exactly, 2 * 3 + 1 = 7, while a count from a column leaves the
  // operand's size of 21. IF takes the longest result, 29 characters plus one byte. IFNULL sizes
  // only its last two arguments, so Name does not count and the size is 2. VARCHAR(10) becomes 11,
  // but BYTES(4) stays 4, as bytes have no closing byte.
  ExpectResultTypes({
      {"SUM(Small)", DIRIDI_INTEGER, 0, 4, 0},
      {"SUM(Qty)", DIRIDI_LARGEINT, 0, 8, 0},
      {"SUM(Id)", DIRIDI_LARGEINT, 0, 8, 0},
      {"SUM(Amount)", DIRIDI_BCD, 0, 34, 2},
      {"SUM(NULL)", DIRIDI_FLOAT, 0, 8, 0},
      {"AVG(Tally)", DIRIDI_INTEGER, 0, 4, 0},
      {"AVG(Born)", DIRIDI_DATE, 0, 4, 0},
      {"COUNT(*)", DIRIDI_INTEGER, 0, 4, 0},
      {"MIN(Id)", DIRIDI_INTEGER, 0, 4, 0},
      {"MAX(Name)", DIRIDI_STRING, 0, 21, 0},
      {"MAX(NULL)", DIRIDI_FLOAT, 0, 8, 0},
      {"STDDEV(Qty)", DIRIDI_FLOAT, 0, 8, 0},
      {"LIST(Name, ',')", DIRIDI_BLOB, DIRIDI_MEMO, 8, 0},
      {"UPPER(Code)", DIRIDI_STRING, DIRIDI_FIXEDCHAR, 5, 0},
      {"LOWER(Notes)", DIRIDI_BLOB, DIRIDI_MEMO, 8, 0},
      {"SUBSTRING(Name FROM 1 FOR 2)", DIRIDI_STRING, 0, 21, 0},
      {"REPLACE('a' WITH 'b' IN Notes)", DIRIDI_BLOB, DIRIDI_MEMO, 8, 0},
      {"POS('a' IN Name)", DIRIDI_INTEGER, 0, 4, 0},
      {"TRIM(BOTH ' ' FROM Code)", DIRIDI_STRING, DIRIDI_FIXEDCHAR, 5, 0},
      {"LENGTH(Name)", DIRIDI_INTEGER, 0, 4, 0},
      {"LEFT(Name, 2)", DIRIDI_STRING, 0, 21, 0},
      {"REPEAT('ab', 3)", DIRIDI_STRING, 0, 7, 0},
      {"REPEAT(Name, Qty)", DIRIDI_STRING, 0, 21, 0},
      {"CONCAT(Name WITH 'xy')", DIRIDI_STRING, 0, 23, 0},
      {"CONCAT(Name, Notes)", DIRIDI_BLOB, DIRIDI_MEMO, 28, 0},
      {"CAST(Qty AS VARCHAR(10))", DIRIDI_STRING, 0, 11, 0},
      {"CAST(Qty AS VARCHAR(512))", DIRIDI_STRING, 0, 513, 0},
      {"CAST(Qty AS CHAR(3))", DIRIDI_STRING, DIRIDI_FIXEDCHAR, 4, 0},
      {"CAST(Name AS DECIMAL(10, 2))", DIRIDI_BCD, 0, 34, 2},
      {"CAST(Qty AS BLOB)", DIRIDI_BLOB, 0, 4, 0},
      {"CAST(Name AS BYTES(4))", DIRIDI_BYTES, 0, 4, 0},
      {"CAST(Qty AS GUID)", DIRIDI_STRING, DIRIDI_GUID, 39, 0},
      {"CAST(Name AS DATE)", DIRIDI_DATE, 0, 4, 0},
      {"CAST(Name AS MONEY)", DIRIDI_FLOAT, DIRIDI_MONEY, 8, 0},
      {"EXTRACT(YEAR FROM Born)", DIRIDI_INTEGER, 0, 4, 0},
      {"YEARSFROMMSECS(Big)", DIRIDI_INTEGER, 0, 4, 0},
      {"ABS(Pay)", DIRIDI_FLOAT, DIRIDI_MONEY, 8, 0},
      {"ROUND(Amount, 1)", DIRIDI_BCD, 0, 34, 2},
      {"MOD(Small, Big)", DIRIDI_LARGEINT, 0, 8, 0},
      {"MOD(Small, Tally)", DIRIDI_INTEGER, 0, 4, 0},
      {"SQRT(Qty)", DIRIDI_FLOAT, 0, 8, 0},
      {"POWER(Qty, 2)", DIRIDI_FLOAT, 0, 8, 0},
      {"FLOOR(Price)", DIRIDI_LARGEINT, 0, 8, 0},
      {"SIGN(Price)", DIRIDI_INTEGER, 0, 4, 0},
      {"PI", DIRIDI_FLOAT, 0, 8, 0},
      {"RAND(10)", DIRIDI_FLOAT, 0, 8, 0},
      {"TEXTOCCURS('a' IN Notes)", DIRIDI_INTEGER, 0, 4, 0},
      {"CURRENT_DATE", DIRIDI_DATE, 0, 4, 0},
      {"IF(Flag, Name, 'a longer text than twenty one')", DIRIDI_STRING, 0, 30, 0},
      {"COALESCE(NULL, Qty, Price)", DIRIDI_FLOAT, 0, 8, 0},
      {"IFNULL(Name, 'x', 'y')", DIRIDI_STRING, 0, 2, 0},
      {"NULLIF(Qty, 0)", DIRIDI_INTEGER, 0, 4, 0},
      {"CASE WHEN Flag THEN 1 WHEN Qty > 1 THEN Price END", DIRIDI_FLOAT, 0, 8, 0},
      {"CASE Qty WHEN 1 THEN Amount ELSE 0 END", DIRIDI_BCD, 0, 34, 2},
  });
}

TEST_F(VerifierTest, FunctionDetails) {
  TDIRIDIExprTreePtr NullIf = Verify("NULLIF(Qty, 0) = 1");
  const TDIRIDIExprToken* Node = NullIf->LeftExpToken;
  // Only two arguments are written, yet the node carries a third of Boolean type, so code that
  // walks the arguments must not expect two.
  ASSERT_EQ(Node->ArgumentCount(), 3);
  EXPECT_EQ(Node->GetArgumentExpToken(2)->DataType, DIRIDI_BOOLEAN);
  EXPECT_EQ(Node->GetArgumentExpToken(2)->DataSize(), 2);
  TDIRIDIExprTreePtr Extract = Verify("EXTRACT(HOUR FROM '10:00') = 10");
  // No column gives the literal a type here, so its own form decides: '10:00' becomes a Time, and
  // the same text with a date in front a Timestamp.
  EXPECT_EQ(Extract->LeftExpToken->GetArgumentExpToken(0)->DataType, DIRIDI_TIME);
  TDIRIDIExprTreePtr Stamp = Verify("EXTRACT(HOUR FROM '2005-01-01 10:00') = 10");
  EXPECT_EQ(Stamp->LeftExpToken->GetArgumentExpToken(0)->DataType, DIRIDI_TIMESTAMP);
  // 2 * 2000000000 is 4000000000, more than an Integer size can hold.
  EXPECT_EQ(Error("REPEAT('ab', 2000000000) = 'x'").Message,
            "Result of REPEAT too large in filter expression");
  // A negative count is accepted. The tree returned by Verify is a temporary that lives to the end
  // of the full expression, so the pointer handed to Dump is still valid.
  EXPECT_EQ(Dump(Verify("REPEAT('ab', -3) = ''", false)->LeftExpToken), "REPEAT['ab',(-3 3)]");
}

TEST_F(VerifierTest, SizesAndScalesOfSqlTypes) {
  struct TCase {
    const char* Text;
    const char* Message;  // nullptr: accepted
    Integer Column;
  };
  const char* const kLength =
      "Length argument must be greater than 0 and less than or equal to 512 in filter expression";
  // The limits are tried from both sides: 0 and 513 fail as lengths and 512 passes, a scale of 5
  // fails and 4 passes. The column points at the number itself, so the scale 5 is reported at 24,
  // not at the start of DECIMAL.
  const TCase Cases[] = {
      {"CAST(Qty AS VARCHAR(0)) = ''", kLength, 21},
      {"CAST(Qty AS VARCHAR(513)) = ''", kLength, 21},
      {"CAST(Qty AS VARCHAR(512)) = ''", nullptr, 0},
      {"CAST(Qty AS BYTES(513)) = Raw", kLength, 19},
      {"CAST(Qty AS DECIMAL(10,5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 "
       "in filter expression",
       24},
      {"CAST(Qty AS DECIMAL(10,4)) = 1", nullptr, 0},
      {"CAST(Qty AS VARCHAR(2.5)) = ''",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found "
       "2.5 in filter expression",
       21},
  };
  for (const TCase& Case : Cases) {
    const TParseError E = Error(Case.Text);
    if (Case.Message == nullptr) {
      EXPECT_EQ(E.Code, 0) << Case.Text << ": " << E.Message;
    } else {
      EXPECT_EQ(E.Message, Case.Message) << Case.Text;
      EXPECT_EQ(E.Column, Case.Column) << Case.Text;
    }
  }
  // WIDECHAR is refused as a CAST target, and column definitions count its
  // length twice.
  EXPECT_EQ(Error("CAST(Name AS WIDECHAR(10)) = ''").Message.rfind(
                "Expected NULL, FixedChar, GUID, String, Bytes,", 0),
            0u);
  for (const auto& [Text, Accepted] :
       std::vector<std::pair<const char*, bool>>{{"WIDECHAR(256)", true}, {"WIDECHAR(257)", false}}) {
    // A type as in a column definition is not a filter, so the parser is driven by hand. NextToken
    // has to run first to make the type's name the current token.
    TDIRIDIExprParser Parser;
    SetUpFilterParser(Parser);
    Parser.SetExpression(Text, 1, 1);
    Parser.NextToken();
    TDIRIDIExprTreePtr Column(new TDIRIDIExprToken);
    Parser.ParseDataTypeExpression(*Column, kVerifyOptions, false);
    const TParseError E = CatchParseError([&] { Verifier.VerifyDataTypeToken(*Column); });
    EXPECT_EQ(E.Code == 0, Accepted) << Text;
    if (Accepted) {
      // 256 characters count double, 512, which just meets the limit, while 257 would count as
      // 514. The stored size is still 256 + 1.
      EXPECT_EQ(Column->DataSize(), 257);
    }
  }
}

TEST_F(VerifierTest, CommonResultTypesNeedOneValue) {
  struct TCase {
    const char* Text;
    const char* Name;
    Integer Column;
  };
  // At the first of the arguments that must meet.
  const TCase Cases[] = {{"COALESCE(NULL, NULL) = 1", "COALESCE", 10},
                         {"COALESCE('', NULL) = 1", "COALESCE", 10},
                         {"IF(Flag, NULL, NULL) = 1", "IF", 10},
                         {"IFNULL(Qty, NULL, '') = 1", "IFNULL", 13},
                         {"NULLIF(NULL, NULL) = 1", "NULLIF", 8},
                         {"CASE WHEN Flag THEN NULL END = 1", "CASE..THEN", 21}};
  // The empty string counts as NULL, so COALESCE('', NULL) has no value either. Arguments that are
  // only tested do not help: IFNULL(Qty, NULL, '') fails although Qty is a column, and the error
  // points at the first NULL, column 13.
  for (const TCase& Case : Cases) {
    const TParseError E = Error(Case.Text);
    EXPECT_EQ(E.Message, std::string("At least one of the ") + Case.Name +
                             " expression arguments must be a non-NULL value in filter expression")
        << Case.Text;
    EXPECT_EQ(E.Column, Case.Column) << Case.Text;
  }
}

// ---- Custom functions and the SQL engine's query ----

const TDIRIDIFunctionDefinition* TaxLookup(const AnsiString& Name) {
  // Built on the first call and kept until the program ends, so the returned address stays valid
  // for whoever holds it. Parameters are numbered from 1.
  static const TDIRIDIFunctionDefinition Tax = [] {
    TDIRIDIFunctionDefinition Definition;
    Definition.SetName("Tax");
    Definition.ResultType = DIRIDI_BOOLEAN;
    Definition.SetParam(1, DIRIDI_FLOAT, DIRIDI_MONEY);
    Definition.SetParam(2, DIRIDI_STRING, 0);
    return Definition;
  }();
  return SameTextAscii(Name, "Tax") ? &Tax : nullptr;
}

TEST_F(VerifierTest, CustomFunctionArgumentsMeetTheirDeclaredTypes) {
  // The lookup is shared by the whole process, so the previous one is put back at the end. The
  // checks in between are EXPECT, not ASSERT: a failing ASSERT would leave the test early and keep
  // TaxLookup installed for later tests.
  const TDIRIDIFunctionLookup Previous = InstallFunctionLookup(&TaxLookup);
  EXPECT_EQ(Dump(Verify("Tax(Qty, Name)").get()), "(= Tax[Qty,Name] TRUE)");
  // Qty, an Integer, is accepted for the money parameter. Big does not fit the string parameter
  // and is blamed at its own column.
  const TParseError E = Error("Tax(Qty, Big)");
  EXPECT_EQ(E.Message,
            "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found Big "
            "in filter expression");
  EXPECT_EQ(E.Column, 10);
  InstallFunctionLookup(Previous);
}

// Serves as the client object for the field callback and as the query context at once. It notes
// each table name asked for, so a test can count how often a table was opened.
class TVerifierQuery : public TDIRIDIBaseObject, public TDIRIDIExprQueryContext {
 public:
  TDIRIDIBaseObject* AddExtraSourceTable(const AnsiString& TableName) override {
    Tables.push_back(TableName);
    return &Table;
  }
  // No field resolves here: the text used with this query names its table by a string constant and
  // has no columns.
  static bool Resolve(TDIRIDIBaseObject*, TDIRIDIExprToken&) { return false; }
  std::vector<AnsiString> Tables;
  TFakeTable Table;
};

TEST_F(VerifierTest, LastAutoIncOpensItsTableThroughTheQuery) {
  // Declared ahead of the tree, because the tree ends up holding a pointer to the table inside
  // this object.
  TVerifierQuery Query;
  Verifier.SetFieldCallback(&Query, &TVerifierQuery::Resolve);
  TDIRIDIExprTreePtr Tree = Verify("LASTAUTOINC('Orders') > 1");
  EXPECT_EQ(Query.Tables, std::vector<AnsiString>{"Orders"});
  EXPECT_EQ(Tree->LeftExpToken->DataSource, &Query.Table);
  EXPECT_EQ(Tree->LeftExpToken->DataType, DIRIDI_INTEGER);
  // Verified again, the node keeps its table.
  Verifier.VerifyExpression(Tree.get(), true, true);
  EXPECT_EQ(Query.Tables.size(), 1u);
}

TEST_F(VerifierTest, ParentsAreSetThroughout) {
  TDIRIDIExprTreePtr Tree = Verify("Qty IN (1, 2) AND UPPER(Name) LIKE 'A%'");
  EXPECT_EQ(Tree->UpperExpToken, nullptr);
  const TDIRIDIExprToken* Like = Tree->RightExpToken;
  EXPECT_EQ(Like->UpperExpToken, Tree.get());
  EXPECT_EQ(Like->GetArgumentExpToken(0)->UpperExpToken, Like);
  // The column sits two levels below LIKE, as the argument of UPPER, so this follows the parent
  // links through a function node.
  EXPECT_EQ(Like->GetArgumentExpToken(0)->GetArgumentExpToken(0)->UpperExpToken,
            Like->GetArgumentExpToken(0));
  EXPECT_TRUE(TDIRIDIExprVerifier::IsCaseFunctionOfField(Like->GetArgumentExpToken(0)));
  EXPECT_FALSE(TDIRIDIExprVerifier::IsCaseFunctionOfField(Like));
  EXPECT_FALSE(TDIRIDIExprVerifier::IsTextSearchToken(Like));
}

TEST_F(VerifierTest, TreesWithoutTheirOperandsAreRefused) {
  // Put together by hand: an AND with neither operand set. The verifier must report this as an
  // error before it reads through an empty operand pointer.
  TDIRIDIExprTreePtr Broken(new TDIRIDIExprToken);
  Broken->TokenType = etBINARY;
  Broken->TokenOperator = eoAND;
  Broken->TokenLiteral = "AND";
  const TParseError E =
      CatchParseError([&] { Verifier.VerifyExpression(Broken.get(), true, true); });
  EXPECT_EQ(E.Code, DIRIDI_INVALIDFILTER);
  EXPECT_EQ(E.Message, "Invalid expression AND (a missing operand) in filter expression");
}

}  // namespace
}  // namespace diridi
