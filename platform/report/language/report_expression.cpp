/*
 * Parses a calculated text into a tree of nodes and computes its value from that tree. The parser
 * descends from comparisons through sums and products to single operands, so operator precedence
 * lies in which method calls which. Parsing happens once, in the constructor; each evaluation then
 * walks the unchanged tree, asking the resolver for fields and the function registry for calls.
 * Both stages report errors with the expression's text in front.
 */
#include "platform/report/language/report_expression.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <vector>

#include "engine/foundation/text/ascii_text.h"
#include "platform/report/language/display_format.h"
#include "platform/report/language/report_functions.h"
#include "platform/report/report_error.h"
#include "platform/report/report_text.h"

namespace diridi {

// Kind decides which members count. The tree owns its operands and copies of all names and
// literals, so it needs nothing from the parser or the source text afterwards.
struct TReportExpression::TNode {
  enum TKind : Byte { nkLiteral, nkField, nkCall, nkNegate, nkBinary };
  TKind Kind = nkLiteral;
  Variant Value;            // literal
  AnsiString Pipeline;      // field
  AnsiString Name;          // field or function
  char Operator = 0;        // + - * / = # (<>) < l (<=) > g (>=)
  // One for a negation, left then right for a binary operator, the arguments in order for a call.
  std::vector<std::unique_ptr<TNode>> Operands;
};

namespace {

using TNode = TReportExpression::TNode;

// Bounds the parser's recursion. Each parenthesis, argument list and unary minus adds one level:
// 100 nested parentheses parse, 101 fail.
constexpr int kMaxNesting = 100;

// Keeps a reference to the text, which must outlive the parser. FPos is the only state and moves
// forward, without backtracking.
class TExpressionParser {
 public:
  explicit TExpressionParser(const AnsiString& Text) : FText(Text) {}

  std::unique_ptr<TNode> Parse() {
    auto Root = Comparison(0);
    Skip();
    // Whatever the grammar could not consume is an error: "1 $ 2" stops after 1 and reports '$ 2'.
    if (FPos < FText.size()) Fail("unexpected '" + FText.substr(FPos, 10) + "'");
    return Root;
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const {
    RaiseReportError("Error in calculation '" + FText + "': " + What);
  }
  void Skip() {
    while (FPos < FText.size() && IsBlankChar(FText[FPos])) ++FPos;
  }
  // Skips blanks before looking; when the token does not match, nothing but those blanks is
  // consumed, so callers can try one token after another.
  bool Take(std::string_view Token) {
    Skip();
    if (FText.compare(FPos, Token.size(), Token) != 0) return false;
    FPos += Token.size();
    return true;
  }
  static std::unique_ptr<TNode> Binary(char Op, std::unique_ptr<TNode> L, std::unique_ptr<TNode> R) {
    auto N = std::make_unique<TNode>();
    N->Kind = TNode::nkBinary;
    N->Operator = Op;
    N->Operands.push_back(std::move(L));
    N->Operands.push_back(std::move(R));
    return N;
  }
  // The two-character operators must be tried first, or "<=" would be taken as "<" with a stray
  // "=" left over. Chains group from the left: 1 < 2 = True compares the result of 1 < 2 with
  // True.
  std::unique_ptr<TNode> Comparison(int Depth) {
    auto L = Sum(Depth);
    for (;;) {
      char Op;
      if (Take("<>")) {
        Op = '#';
      } else if (Take("<=")) {
        Op = 'l';
      } else if (Take(">=")) {
        Op = 'g';
      } else if (Take("=")) {
        Op = '=';
      } else if (Take("<")) {
        Op = '<';
      } else if (Take(">")) {
        Op = '>';
      } else {
        return L;
      }
      L = Binary(Op, std::move(L), Sum(Depth));
    }
  }
  std::unique_ptr<TNode> Sum(int Depth) {
    auto L = Product(Depth);
    for (;;) {
      if (Take("+")) {
        L = Binary('+', std::move(L), Product(Depth));
      } else if (Take("-")) {
        L = Binary('-', std::move(L), Product(Depth));
      } else {
        return L;
      }
    }
  }
  // The tree built so far becomes the left operand of each new node, so 8 / 2 / 2 is (8 / 2) / 2,
  // giving 2.
  std::unique_ptr<TNode> Product(int Depth) {
    auto L = Unary(Depth);
    for (;;) {
      if (Take("*")) {
        L = Binary('*', std::move(L), Unary(Depth));
      } else if (Take("/")) {
        L = Binary('/', std::move(L), Unary(Depth));
      } else {
        return L;
      }
    }
  }
  std::unique_ptr<TNode> Unary(int Depth) {
    // Every nested level passes through here, which makes this one check enough for parentheses,
    // arguments and repeated minus signs.
    if (Depth > kMaxNesting) Fail("it nests too deep");
    if (Take("-")) {
      auto N = std::make_unique<TNode>();
      N->Kind = TNode::nkNegate;
      // The minus takes just the next operand, so it binds tighter than "*" and "+": -Qty + 1 with
      // Qty 3 is -2.
      N->Operands.push_back(Unary(Depth + 1));
      return N;
    }
    return Primary(Depth);
  }
  // The next double quote ends the name; there is no way to write one inside it.
  AnsiString QuotedName() {
    // At the opening double quote.
    ++FPos;
    const std::size_t End = FText.find('"', FPos);
    if (End == AnsiString::npos) Fail("a name in double quotes is not closed");
    AnsiString Name = FText.substr(FPos, End - FPos);
    FPos = End + 1;
    return Name;
  }
  AnsiString Identifier() {
    const std::size_t Start = FPos;
    while (FPos < FText.size() && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_')) ++FPos;
    return FText.substr(Start, FPos - Start);
  }
  std::unique_ptr<TNode> Primary(int Depth) {
    Skip();
    if (FPos >= FText.size()) Fail("the expression ends too early");
    const char C = FText[FPos];
    auto N = std::make_unique<TNode>();
    if (C == '(') {
      ++FPos;
      auto Inner = Comparison(Depth + 1);
      if (!Take(")")) Fail("')' was expected");
      return Inner;
    }
    if (C == '\'') {
      AnsiString S;
      if (!ReadQuotedText(FText, FPos, S, false)) Fail("a text in quotes is not closed");
      N->Value = Variant(S);
      return N;
    }
    if (C >= '0' && C <= '9') {
      const std::size_t Start = FPos;
      bool Real = false;
      while (FPos < FText.size() && ((FText[FPos] >= '0' && FText[FPos] <= '9') || FText[FPos] == '.')) {
        Real |= FText[FPos] == '.';
        ++FPos;
      }
      const char* B = FText.data() + Start;
      const char* E = FText.data() + FPos;
      if (Real) {
        double D = 0;
        // The conversion has to use up all the characters collected: "1.2.3" stops at the second
        // point and is refused.
        if (std::from_chars(B, E, D).ptr != E) Fail("a number is not valid");
        N->Value = Variant(D);
      } else {
        LargeInt I = 0;
        if (std::from_chars(B, E, I).ptr != E) Fail("a number is out of range");
        // A literal that fits 32 bits is stored as Integer, a larger one such as 3000000000 as a
        // 64-bit value.
        N->Value = I >= -2147483648LL && I <= 2147483647LL ? Variant(static_cast<Integer>(I)) : Variant(I);
      }
      return N;
    }
    AnsiString First;
    if (C == '"') {
      First = QuotedName();
    } else if (std::isalpha(static_cast<unsigned char>(C)) || C == '_') {
      First = Identifier();
      Skip();
      // The call test comes before the True/False test, and blanks may stand before the
      // parenthesis. A name in double quotes skips both, so "True" in double quotes is a field.
      if (FPos < FText.size() && FText[FPos] == '(') {
        ++FPos;
        N->Kind = TNode::nkCall;
        N->Name = First;
        if (!Take(")")) {
          for (;;) {
            N->Operands.push_back(Comparison(Depth + 1));
            if (Take(")")) break;
            if (!Take(",")) Fail("',' or ')' was expected");
          }
        }
        return N;
      }
      if (SameTextAscii(First, "True") || SameTextAscii(First, "False")) {
        N->Value = Variant(SameTextAscii(First, "True"));
        return N;
      }
    } else {
      Fail(std::string("unexpected '") + C + "'");
    }
    N->Kind = TNode::nkField;
    N->Name = First;
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      // The first name turns out to be the pipeline once a point follows. One point is accepted;
      // in A.B.C the rest ".C" is left for Parse to reject.
      N->Pipeline = First;
      if (FPos < FText.size() && FText[FPos] == '"') {
        N->Name = QuotedName();
      } else {
        N->Name = Identifier();
        if (N->Name.empty()) Fail("a field name was expected after '" + First + ".'");
      }
    }
    return N;
  }

  const AnsiString& FText;
  std::size_t FPos = 0;
};

bool IsTextVariant(const Variant& V) { return V.IsString(); }

// Currency is numeric but not whole, so it is calculated as a double.
bool IsWhole(const Variant& V) {
  switch (V.VarType()) {
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64: return true;
    default: return false;
  }
}

// Holds references to the text and the resolver, so it may live only as long as the Evaluate call
// that creates it.
class TEvaluator {
 public:
  TEvaluator(const AnsiString& Text, const TReportFieldResolver& Fields) : FText(Text), FFields(Fields) {}

  Variant Eval(const TNode& N) {
    switch (N.Kind) {
      case TNode::nkLiteral: return N.Value;
      case TNode::nkField:
        try {
          return FFields(N.Pipeline, N.Name);
        } catch (const EReportError& E) {
          // Raised anew so that the resolver's message also names the expression.
          Fail(E.Message());
        }
      case TNode::nkNegate: {
        Variant V = Eval(*N.Operands[0]);
        // Null has to be handled before the number test, which it would fail.
        if (V.IsClear()) return Variant::Null();
        if (!IsNumericVariant(V)) Fail("'-' needs a number");
        if (IsWhole(V)) return Variant(-V.AsInt64());
        return Variant(-V.AsDouble());
      }
      case TNode::nkCall: return Call(N);
      // Both operands are evaluated whatever the operator, so an error in either one is raised.
      case TNode::nkBinary: return Binary(N.Operator, Eval(*N.Operands[0]), Eval(*N.Operands[1]));
    }
    return Variant::Null();
  }

 private:
  [[noreturn]] void Fail(const std::string& What) const {
    RaiseReportError("Error in calculation '" + FText + "': " + What);
  }
  Variant Call(const TNode& N) {
    std::unique_ptr<TReportSystemFunction> F = CreateReportFunction(N.Name);
    if (F == nullptr) Fail("unknown function " + N.Name);
    // The count is checked before any argument is evaluated. A function without parameters need
    // not give a signature that can be counted.
    const Integer Wanted = F->HasParams() ? SignatureParamCount(F->GetSignature()) : 0;
    if (Wanted != static_cast<Integer>(N.Operands.size())) {
      Fail("function " + N.Name + " takes " + std::to_string(Wanted) + " argument(s)");
    }
    std::vector<Variant> Params;
    for (const auto& Operand : N.Operands) Params.push_back(Eval(*Operand));
    // The result slot: Twice(Name, 2) runs with three entries and sets the third. The function
    // must leave that slot last, as the result is read from the back.
    Params.emplace_back();
    F->ExecuteFunction(Params);
    if (!F->IsFunction()) return Variant::Null();
    return Params.back();
  }
  static int Compare(double A, double B) { return A < B ? -1 : (A > B ? 1 : 0); }
  // The order of the tests matters: joining texts comes before the null rule, null before
  // comparisons, dates before plain arithmetic.
  Variant Binary(char Op, const Variant& L, const Variant& R) {
    const bool Comparing = Op == '=' || Op == '#' || Op == '<' || Op == 'l' || Op == '>' || Op == 'g';
    // Joining texts takes a null as an empty text.
    if (Op == '+' && (IsTextVariant(L) || IsTextVariant(R))) {
      return Variant(FormatDisplayValue(L, {}) + FormatDisplayValue(R, {}));
    }
    // This holds for "<>" too: a null differs from nothing, not even from another null.
    if (L.IsClear() || R.IsClear()) return Comparing ? Variant(false) : Variant::Null();
    if (Comparing) {
      int C;
      // One text operand makes it a text comparison: '10' < 9 is True, because "1" sorts before
      // "9".
      if (IsTextVariant(L) || IsTextVariant(R)) {
        const AnsiString A = FormatDisplayValue(L, {}), B = FormatDisplayValue(R, {});
        C = A < B ? -1 : (A > B ? 1 : 0);
      } else if (L.VarType() == varBoolean || R.VarType() == varBoolean) {
        if (L.VarType() != R.VarType()) Fail("a Boolean is compared with another kind of value");
        C = static_cast<int>(L.AsBoolean()) - static_cast<int>(R.AsBoolean());
      } else {
        C = Compare(AsNumber(L), AsNumber(R));
      }
      switch (Op) {
        case '=': return Variant(C == 0);
        case '#': return Variant(C != 0);
        case '<': return Variant(C < 0);
        case 'l': return Variant(C <= 0);
        case '>': return Variant(C > 0);
        default: return Variant(C >= 0);
      }
    }
    // Adding or taking away days keeps the date type. A date minus a date goes on to the doubles
    // below and gives a number of days.
    if (L.VarType() == varDate && (Op == '+' || Op == '-') && IsNumericVariant(R)) {
      return Variant::FromDate(Op == '+' ? L.AsDate() + R.AsDouble() : L.AsDate() - R.AsDouble());
    }
    // Division is left out so that 7 / 2 gives 3.5.
    if (IsWhole(L) && IsWhole(R) && Op != '/') {
      const LargeInt A = L.AsInt64(), B = R.AsInt64();
      LargeInt Result = 0;
      bool Overflow = false;
      switch (Op) {
        case '+': Overflow = __builtin_add_overflow(A, B, &Result); break;
        case '-': Overflow = __builtin_sub_overflow(A, B, &Result); break;
        default: Overflow = __builtin_mul_overflow(A, B, &Result); break;
      }
      // A result beyond 64 bits is calculated again as a double: 9223372036854775807 + 1 gives
      // about 9.22e18.
      if (!Overflow) return Variant(Result);
    }
    const double A = AsNumber(L), B = AsNumber(R);
    switch (Op) {
      case '+': return Variant(A + B);
      case '-': return Variant(A - B);
      case '*': return Variant(A * B);
      default:
        if (B == 0) Fail("division by zero");
        return Variant(A / B);
    }
  }
  // Text is never converted, even when it looks like a number: '12' * 2 fails here.
  double AsNumber(const Variant& V) {
    if (IsNumericVariant(V)) return V.AsDouble();
    if (V.VarType() == varDate) return V.AsDate();
    Fail("'" + FormatDisplayValue(V, {}) + "' is not a number");
  }

  const AnsiString& FText;
  const TReportFieldResolver& FFields;
};

}  // namespace

// FText must be declared before FRoot: the parser reads the member copy, which has to be
// initialised first.
TReportExpression::TReportExpression(const AnsiString& Text) : FText(Text), FRoot(TExpressionParser(FText).Parse()) {}
// The destructor and the moves are defined here because deleting a node needs the full TNode type,
// which the header only declares.
TReportExpression::~TReportExpression() = default;
TReportExpression::TReportExpression(TReportExpression&&) noexcept = default;
TReportExpression& TReportExpression::operator=(TReportExpression&&) noexcept = default;

// Needs a tree, so an expression that has been moved from must not be evaluated.
Variant TReportExpression::Evaluate(const TReportFieldResolver& Fields) const {
  return TEvaluator(FText, Fields).Eval(*FRoot);
}

}  // namespace diridi
