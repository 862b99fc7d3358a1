/*
 * Builds a new expression tree from a filter's tree, computing parts without columns once and
 * turning some tests into simpler ones. Prepare walks the source tree and sends each node, by its
 * token type, to the method that builds its counterpart; a new node is held by a TTree until it is
 * linked to its parent. Fold computes a constant and converts it to the type of the value it is
 * tested against, and reports when that type cannot hold it exactly. The comparison, IN and
 * BETWEEN methods then move the bound, drop the member or replace the whole test by a constant
 * truth. Text tests are shortened last, because they need the folded constant.
 */
#include "engine/foundation/expr/filter_prep.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

using TTree = TDIRIDIExprTreePtr;

// A folded constant and how its value fits the type it was folded into.
struct TFolded {
  TTree Token;
  // Direction is positive when the folded value lies above the one stored and negative when it
  // lies below: 2.5 stored as 2 gives a positive Direction, stored as 3 a negative one.
  TDIRIDIConstFit Fit;
  bool Converted = false;  // the value was converted to another type

  // Whether no value of the new type equals the folded value.
  bool Inexact() const { return Converted && (Fit.Direction != 0 || Fit.Unordered); }
};

TFolded Fold(TDIRIDIExprToken* Reference, TDIRIDIExprToken* Expression,
             const TDIRIDIEvalContext& Context) {
  TFolded Result;
  Result.Token.reset(new TDIRIDIExprToken());
  TDIRIDIExprToken& Constant = *Result.Token;
  Constant.TokenType = etCONST;
  Constant.TokenOperator = eoCONST;
  if (Expression == nullptr) return Result;
  Constant.TokenLiteral = Expression->TokenType == etCONST ? Expression->TokenLiteral : ExpressionToStr(Expression);
  Constant.Line = Expression->Line;
  Constant.Column = Expression->Column;
  Constant.SourceObject = Expression->SourceObject;
  // The result is left in the source token and copied from there, so the source tree is written to
  // although none of its nodes end up in the new one.
  EvaluateToken(*Expression, Context);
  Constant.CopyValue(*Expression);
  // A string constant keeps its type even against a column of another type, and counts as not
  // converted.
  if (Reference == nullptr || Constant.DataType == DIRIDI_STRING ||
      Constant.DataType == Reference->DataType) {
    return Result;
  }
  // The conversion reads the constant's own value, so it writes to a separate buffer. The constant
  // can then be given its new type and size without destroying the input.
  std::array<Byte, 64> Converted{};
  const bool Written = !Constant.IsNull && ConvertConstValue(Constant.DataType, Constant.Value(),
                                                             Reference->DataType,
                                                             Reference->DataDecimals,
                                                             Converted.data(), Result.Fit);
  Result.Converted = Written;
  // The type changes even if nothing was written: a NULL takes the column's type and keeps a value
  // of zeros.
  Constant.DataType = Reference->DataType;
  Constant.SubType = Reference->SubType;
  Constant.DataDecimals = Reference->DataDecimals;
  Constant.SetDataSize(Reference->DataSize());
  const Integer Size = std::max(Constant.DataSize(), FixedValueSize(Constant.DataType));
  // Zeroed first because the copy below may fill less than Size, being limited to the 64 bytes of
  // the buffer.
  std::memset(ValueRoom(Constant, Size), 0, static_cast<size_t>(Size));
  if (Written) {
    std::memcpy(Constant.Value(), Converted.data(),
                static_cast<size_t>(std::min<Integer>(Size, static_cast<Integer>(Converted.size()))));
  }
  Constant.InvalidValue = Result.Fit.OutOfRange;
  return Result;
}

bool IsCaseFunctionToken(const TDIRIDIExprToken* Token) {
  return TDIRIDIExprVerifier::IsCaseFunctionToken(Token);
}

bool IsCaseFunctionOfField(const TDIRIDIExprToken* Token) {
  return TDIRIDIExprVerifier::IsCaseFunctionOfField(Token);
}

// B is tested first, and A must not be null once B is a case function. UPPER against LOWER does
// not count as the same.
bool SameCaseFunction(const TDIRIDIExprToken* A, const TDIRIDIExprToken* B) {
  return IsCaseFunctionToken(B) && A->TokenOperator == B->TokenOperator;
}

// Meant for the six comparison operators only; any other would come out as "<=".
const char* OperatorLiteral(TDIRIDIExprOperator Operator) {
  switch (Operator) {
    case eoEQ:
      return "=";
    case eoNE:
      return "<>";
    case eoGT:
      return ">";
    case eoLT:
      return "<";
    case eoGE:
      return ">=";
    default:
      return "<=";
  }
}

TTree TrueConstant() {
  TTree Constant(new TDIRIDIExprToken());
  Constant->TokenType = etCONST;
  Constant->TokenOperator = eoCONST;
  Constant->TokenLiteral = "TRUE";
  Constant->DataType = DIRIDI_BOOLEAN;
  Constant->SetDataSize(2);
  PutWordValue(Constant->Value(), 1);
  return Constant;
}

// The parent takes over ownership through a plain pointer. A child already in the slot is not
// freed, so the slot must be empty: NewCopy and DropChildren see to that.
void SetLeft(TDIRIDIExprToken& Parent, TTree Child) {
  if (Child) Child->UpperExpToken = &Parent;
  Parent.LeftExpToken = Child.release();
}

void SetRight(TDIRIDIExprToken& Parent, TTree Child) {
  if (Child) Child->UpperExpToken = &Parent;
  Parent.RightExpToken = Child.release();
}

void AddArgument(TDIRIDIExprToken& Parent, TTree Child) {
  if (Child) Child->UpperExpToken = &Parent;
  Parent.AddArgumentExpToken(Child.release());
}

// Frees a node's operands and arguments, keeping the node.
void DropChildren(TDIRIDIExprToken& Node) {
  // Clearing the list does not free the tokens in it, which PrepareLike makes use of, so they have
  // to be freed one by one before the list is emptied.
  FreeExpression(Node.LeftExpToken);
  FreeExpression(Node.RightExpToken);
  for (Integer I = 0; I < Node.ArgumentCount(); ++I) {
    TDIRIDIExprToken* Argument = Node.GetArgumentExpToken(I);
    FreeExpression(Argument);
  }
  Node.ArgumentExpTokens().Clear();
}

// Turns Node into a comparison of two TRUE constants that always gives
// Value: TRUE = TRUE, or TRUE <> TRUE.
void MakeConstantTruth(TDIRIDIExprToken& Node, bool Value) {
  // Changes the node in place, so whoever holds it keeps a valid pointer. Old children go first
  // because SetLeft and SetRight do not free them, and the text options are reset because an
  // earlier step may have set them.
  DropChildren(Node);
  Node.TokenType = etBINARY;
  Node.TokenOperator = Value ? eoEQ : eoNE;
  Node.TokenLiteral = OperatorLiteral(Node.TokenOperator);
  Node.DataType = DIRIDI_BOOLEAN;
  Node.SubType = 0;
  Node.SetDataSize(2);
  Node.PartialLength = 0;
  Node.CaseInsensitive = false;
  SetLeft(Node, TrueConstant());
  SetRight(Node, TrueConstant());
}

// Moves a constant to the next (Step 1) or previous (Step -1) value of its
// type; false when there is none.
bool StepConstant(TDIRIDIExprToken& Constant, int Step) {
  // PrepareBetween uses this to shift a bound. The constant is changed only when true is returned;
  // on false it keeps its old value.
  Byte* V = Constant.Value();
  switch (Constant.DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_INTEGER:
    case DIRIDI_WORD:
    case DIRIDI_LARGEINT: {
      const LargeInt Value = ReadIntegerValue(Constant.DataType, V);
      LargeInt Next = 0;
      // This test protects LARGEINT, whose range is that of the sum itself. The narrower types are
      // held to their own limits next: SMALLINT 32767 has no next value, and WORD 0 no previous
      // one.
      if (__builtin_add_overflow(Value, Step, &Next)) return false;
      const bool Fits = Constant.DataType == DIRIDI_SMALLINT ? Next >= -32768 && Next <= 32767
                        : Constant.DataType == DIRIDI_WORD   ? Next >= 0 && Next <= 65535
                        : Constant.DataType == DIRIDI_INTEGER
                            ? Next >= std::numeric_limits<Integer>::min() && Next <= std::numeric_limits<Integer>::max()
                            : true;
      if (!Fits) return false;
      if (Constant.DataType == DIRIDI_LARGEINT) {
        PutLargeIntValue(V, Next);
      } else if (Constant.DataType == DIRIDI_INTEGER) {
        PutIntegerValue(V, static_cast<Integer>(Next));
      } else {
        // Serves SMALLINT as well as WORD, since both store the same 16 bits: -1 is written as
        // 65535 and reads back as -1.
        PutWordValue(V, static_cast<Word>(Next));
      }
      return true;
    }
    case DIRIDI_DATE: {
      Integer Next = 0;
      if (__builtin_add_overflow(GetIntegerValue(V), Step, &Next)) return false;
      PutIntegerValue(V, Next);
      return true;
    }
    case DIRIDI_BCD: {
      LargeInt Next = 0;
      if (__builtin_add_overflow(GetBcdValue(V).Scaled, Step, &Next)) return false;
      PutBcdValue(V, Constant.DataDecimals, Currency::FromScaled(Next));
      return true;
    }
    default:
      // Types without a case, Float among them, keep their value and count as moved, so the bound
      // is used as stored.
      return true;
  }
}

// The literal text a LIKE pattern requires at the start when the rest is
// only "%" wildcards, escapes undone; false when it is any other pattern.
bool LikePrefix(std::string_view Pattern, char Escape, AnsiString& Prefix) {
  // With "!" as the escape, "ab!%c%" gives the prefix "ab%c", because the escape is looked at
  // before the wildcards. "ab" without a closing "%" returns false, and so do "a_%" and "a%b".
  Prefix.clear();
  bool Wildcard = false;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char Ch = Pattern[I];
    if (Escape != 0 && Ch == Escape) {
      if (Wildcard || I + 1 >= Pattern.size()) return false;
      Prefix += Pattern[++I];
    } else if (Ch == '%') {
      Wildcard = true;
    } else if (Ch == '_' || Wildcard) {
      return false;
    } else {
      Prefix += Ch;
    }
  }
  return Wildcard;
}

// Cuts a string constant to its first Length characters.
void CutText(TDIRIDIExprToken& Constant, std::string_view Text) {
  // Copied first so that Text may point into the constant's own value, which the new size can
  // displace. The size counts the terminating zero.
  const AnsiString Kept(Text);
  Constant.SetDataSize(static_cast<Integer>(Kept.size()) + 1);
  std::memcpy(Constant.Value(), Kept.data(), Kept.size());
  Constant.Value()[Kept.size()] = 0;
}

// Holds the options of one run and no other state, so the methods depend only on the node passed
// in. Each returns a new tree that its caller owns.
class TFilterPreparer {
 public:
  TFilterPreparer(const TDIRIDIEvalContext& Context, bool CaseInsensitive, bool NoPartialMatch)
      : FContext(Context), FCaseInsensitive(CaseInsensitive), FNoPartialMatch(NoPartialMatch) {}

  TTree Prepare(TDIRIDIExprToken* Token) {
    if (Token == nullptr) return nullptr;
    switch (Token->TokenType) {
      case etUNARY: {
        // A unary test without columns becomes one constant. Binary nodes are not folded at this
        // level; the methods called below fold their operands.
        if (!ExpressionHasFields(Token->LeftExpToken)) return Fold(Token, Token, FContext).Token;
        TTree Node = NewCopy(*Token);
        SetLeft(*Node, Prepare(Token->LeftExpToken));
        return Node;
      }
      case etBINARY:
        if (Token->TokenOperator >= eoEQ && Token->TokenOperator <= eoLE) return PrepareComparison(*Token);
        return PrepareOperands(*Token);
      case etCOMPARE: {
        TTree Node = NewCopy(*Token);
        SetLeft(*Node, Prepare(Token->LeftExpToken));
        SetRight(*Node, Prepare(Token->RightExpToken));
        return Node;
      }
      case etEXTBINARY:
        return PrepareExtended(*Token);
      case etFIELD:
      case etCONST:
        return NewCopy(*Token);
      case etFUNC:
        return PrepareFunction(*Token);
      default:
        // Token types without a case yield no node, and the parent gets a null child.
        return nullptr;
    }
  }

 private:
  // A copy of the node alone: no operands, no arguments, no parent.
  static TTree NewCopy(const TDIRIDIExprToken& Token) {
    // The links that Copy may take over are cleared, or both trees would point to the same
    // children and each would free them.
    TTree Node(new TDIRIDIExprToken());
    Node->Copy(Token);
    Node->LeftExpToken = nullptr;
    Node->RightExpToken = nullptr;
    Node->UpperExpToken = nullptr;
    Node->ArgumentExpTokens().Clear();
    Node->Line = Token.Line;
    Node->Column = Token.Column;
    return Node;
  }

  // A subtree with columns is prepared; one without is computed now.
  TTree PrepareOrFold(TDIRIDIExprToken* Token) {
    // A null token goes to Prepare too, which returns null for it, so Fold gets only real
    // expressions here.
    if (Token == nullptr || ExpressionHasFields(Token)) return Prepare(Token);
    return Fold(Token, Token, FContext).Token;
  }

  TTree PrepareOperands(const TDIRIDIExprToken& Token) {
    TTree Node = NewCopy(Token);
    SetLeft(*Node, PrepareOrFold(Token.LeftExpToken));
    SetRight(*Node, PrepareOrFold(Token.RightExpToken));
    return Node;
  }

  TTree PrepareComparison(const TDIRIDIExprToken& Token) {
    TDIRIDIExprToken* Left = Token.LeftExpToken;
    TDIRIDIExprToken* Right = Token.RightExpToken;
    TTree Node = NewCopy(Token);
    // For UPPER(Name) = UPPER('x') the flag records that case does not count. The left function
    // stays in the tree, and the right one is folded into its result.
    if (IsCaseFunctionOfField(Left) && SameCaseFunction(Left, Right)) Node->CaseInsensitive = true;
    SetLeft(*Node, Prepare(Left));
    if (Right == nullptr || ExpressionHasFields(Right)) {
      SetRight(*Node, Prepare(Right));
    } else {
      // The left side is the reference, so the constant ends up in the type of the column or
      // expression it is compared with.
      TFolded Folded = Fold(Left, Right, FContext);
      const bool Inexact = Folded.Inexact();
      const TDIRIDIConstFit Fit = Folded.Fit;
      SetRight(*Node, std::move(Folded.Token));
      if (Inexact) {
        // Returns without the text step, since the node may by now be a constant truth whose
        // operands must stay as they are.
        MoveBound(*Node, Fit);
        return Node;
      }
    }
    PrepareTextComparison(*Node);
    return Node;
  }

  // The column's type cannot hold the constant exactly: = never holds, <>
  // always does, and the ordering operators take the bound on the right
  // side of the constant.
  static void MoveBound(TDIRIDIExprToken& Node, const TDIRIDIConstFit& Fit) {
    const TDIRIDIExprOperator Operator = Node.TokenOperator;
    // With Unordered every operator but <> fails, so the same call serves them all: only <> gives
    // TRUE.
    if (Fit.Unordered || Operator == eoEQ || Operator == eoNE) {
      MakeConstantTruth(Node, Operator == eoNE);
      return;
    }
    // If 2.5 was stored as 2, X < 2.5 becomes X <= 2 and X >= 2.5 becomes X > 2, while <= and >
    // are already right. If it was stored as 3, X <= 2.5 becomes X < 3 and X > 2.5 becomes X >= 3.
    // Operator keeps the old value, so no change leads to a second one.
    if (Fit.Direction > 0) {
      if (Operator == eoLT) Node.TokenOperator = eoLE;
      if (Operator == eoGE) Node.TokenOperator = eoGT;
    } else {
      if (Operator == eoLE) Node.TokenOperator = eoLT;
      if (Operator == eoGT) Node.TokenOperator = eoGE;
    }
    Node.TokenLiteral = OperatorLiteral(Node.TokenOperator);
  }

  // = and <> against a string constant: the filter's case option, and a
  // prefix followed by "*" compared by its leading characters.
  void PrepareTextComparison(TDIRIDIExprToken& Node) {
    TDIRIDIExprToken* Constant = Node.RightExpToken;
    if (Constant == nullptr || Constant->TokenType != etCONST || Constant->DataType != DIRIDI_STRING ||
        (Node.TokenOperator != eoEQ && Node.TokenOperator != eoNE)) {
      return;
    }
    // A copy, because CutText rewrites the constant this text comes from.
    const AnsiString Text(TokenText(*Constant));
    const bool Prefix = IsPrefixPattern(Text, '*', 0);
    if (!FCaseInsensitive && !Prefix) return;
    Node.TokenType = etCOMPARE;
    Node.CaseInsensitive = Node.CaseInsensitive || FCaseInsensitive;
    Node.PartialLength = 0;
    // With partial matching off, a "*" at the end is an ordinary character and the whole text is
    // compared.
    if (!Prefix || FNoPartialMatch) return;
    // All closing stars are cut: "Sm**" leaves length 2 and the constant "Sm". A text of stars
    // alone has length 0 and matches anything, so = becomes TRUE and <> becomes FALSE.
    const size_t Length = Text.find_last_not_of('*') == AnsiString::npos ? 0 : Text.find_last_not_of('*') + 1;
    if (Length == 0) {
      MakeConstantTruth(Node, Node.TokenOperator == eoEQ);
      return;
    }
    Node.PartialLength = static_cast<Integer>(Length);
    CutText(*Constant, std::string_view(Text).substr(0, Length));
  }

  TTree PrepareExtended(const TDIRIDIExprToken& Token) {
    switch (Token.TokenOperator) {
      case eoLIKE:
      case eoNOTLIKE:
        return PrepareLike(Token);
      case eoIN:
      case eoNOTIN:
        return PrepareIn(Token);
      case eoBETWEEN:
      case eoNOTBETWEEN:
        return PrepareBetween(Token);
      default: {
        TTree Node = NewCopy(Token);
        for (Integer I = 0; I < Token.ArgumentCount(); ++I) {
          AddArgument(*Node, Prepare(Token.GetArgumentExpToken(I)));
        }
        return Node;
      }
    }
  }

  // A LIKE whose pattern is a prefix and "%" wildcards becomes a prefix
  // comparison (= for LIKE, <> for NOT LIKE).
  TTree PrepareLike(const TDIRIDIExprToken& Token) {
    TDIRIDIExprToken* Value = Token.GetArgumentExpToken(0);
    TDIRIDIExprToken* Pattern = Token.GetArgumentExpToken(1);
    TDIRIDIExprToken* Escape = Token.GetArgumentExpToken(2);
    TTree Node = NewCopy(Token);
    // The test for columns keeps the flag off when the value is itself a constant.
    if (IsCaseFunctionToken(Value) && ExpressionHasFields(Value) && SameCaseFunction(Value, Pattern)) {
      Node->CaseInsensitive = true;
    }
    AddArgument(*Node, Prepare(Value));
    AddArgument(*Node, Pattern == nullptr || ExpressionHasFields(Pattern) ? Prepare(Pattern)
                                                                          : Fold(Value, Pattern, FContext).Token);
    if (Escape != nullptr) AddArgument(*Node, Prepare(Escape));
    TDIRIDIExprToken* PreparedPattern = Node->GetArgumentExpToken(1);
    TDIRIDIExprToken* PreparedEscape = Node->GetArgumentExpToken(2);
    // From here on each early return leaves a valid LIKE node; only a known string pattern with a
    // constant escape, or none, can be turned into a comparison.
    if (PreparedPattern == nullptr || PreparedPattern->TokenType != etCONST ||
        PreparedPattern->DataType != DIRIDI_STRING || PreparedPattern->IsNull) {
      return Node;
    }
    char EscapeChar = 0;
    if (PreparedEscape != nullptr) {
      if (PreparedEscape->TokenType != etCONST) return Node;
      EscapeChar = static_cast<char>(PreparedEscape->Value()[0]);
    }
    const AnsiString Text(TokenText(*PreparedPattern));
    AnsiString Prefix;
    // Both tests are needed. IsPrefixPattern looks back one character for an escape, so with "!"
    // it accepts "a!!%b%"; LikePrefix reads the pairs in order and refuses it. It also refuses
    // "_".
    if (!IsPrefixPattern(Text, '%', EscapeChar) || !LikePrefix(Text, EscapeChar, Prefix)) return Node;
    const bool Like = Token.TokenOperator == eoLIKE;
    if (Prefix.empty()) {
      MakeConstantTruth(*Node, Like);
      return Node;
    }
    TDIRIDIExprToken* PreparedValue = Node->GetArgumentExpToken(0);
    // Emptying the list hands value and pattern over to the left and right slots, so that they are
    // owned once; their parent link already points to this node. The escape has no place in a
    // comparison and is freed.
    Node->ArgumentExpTokens().Clear();
    FreeExpression(PreparedEscape);
    Node->TokenType = etCOMPARE;
    Node->TokenOperator = Like ? eoEQ : eoNE;
    Node->TokenLiteral = OperatorLiteral(Node->TokenOperator);
    Node->LeftExpToken = PreparedValue;
    Node->RightExpToken = PreparedPattern;
    Node->PartialLength = static_cast<Integer>(Prefix.size());
    CutText(*PreparedPattern, Prefix);
    return Node;
  }

  // The members of IN, and the bounds of BETWEEN, are folded against the
  // tested value; a member no value of its type can equal is dropped.
  TTree PrepareIn(const TDIRIDIExprToken& Token) {
    TDIRIDIExprToken* Value = Token.GetArgumentExpToken(0);
    TTree Node = NewCopy(Token);
    Node->CaseInsensitive = CaseFunctionsThroughout(Token);
    AddArgument(*Node, Prepare(Value));
    bool Dropped = false;
    for (Integer I = 1; I < Token.ArgumentCount(); ++I) {
      TDIRIDIExprToken* Item = Token.GetArgumentExpToken(I);
      if (Item == nullptr || ExpressionHasFields(Item)) {
        AddArgument(*Node, Prepare(Item));
        continue;
      }
      TFolded Folded = Fold(Value, Item, FContext);
      // For an integer column, IN (1, 2.5) keeps only the 1, since no integer equals 2.5.
      if (Folded.Inexact()) {
        Dropped = true;
        continue;
      }
      AddArgument(*Node, std::move(Folded.Token));
    }
    // A count of 1 means that only the tested value is left: IN can then never hold, and NOT IN
    // holds always. Dropped keeps a list that had no members from the start out of this rule.
    if (Dropped && Node->ArgumentCount() == 1) MakeConstantTruth(*Node, Token.TokenOperator == eoNOTIN);
    return Node;
  }

  // Argument 0 is the tested value, 1 the low bound and 2 the high bound; the sign of the step
  // below depends on that order.
  TTree PrepareBetween(const TDIRIDIExprToken& Token) {
    TDIRIDIExprToken* Value = Token.GetArgumentExpToken(0);
    TTree Node = NewCopy(Token);
    Node->CaseInsensitive = CaseFunctionsThroughout(Token);
    AddArgument(*Node, Prepare(Value));
    bool Impossible = false;
    for (Integer I = 1; I < Token.ArgumentCount(); ++I) {
      TDIRIDIExprToken* Bound = Token.GetArgumentExpToken(I);
      if (Bound == nullptr || ExpressionHasFields(Bound)) {
        AddArgument(*Node, Prepare(Bound));
        continue;
      }
      TFolded Folded = Fold(Value, Bound, FContext);
      if (Folded.Inexact()) {
        // The low bound moves up past a value it lay above, the high bound
        // down past one it lay below.
        const int Step = I == 1 ? 1 : -1;
        // For BETWEEN 2.5 AND 7.5 on an integer column, a low bound stored as 2 steps up to 3, and
        // a high bound stored as 8 steps down to 7. Stored as 3 and 7 they already lie inside and
        // stay. If the step has nowhere to go, no value can satisfy the test.
        if (Folded.Fit.Unordered ||
            (Folded.Fit.Direction == Step && !StepConstant(*Folded.Token, Step))) {
          Impossible = true;
        }
      }
      // Added even when the test is already impossible; MakeConstantTruth frees it with the other
      // arguments.
      AddArgument(*Node, std::move(Folded.Token));
    }
    if (Impossible) MakeConstantTruth(*Node, Token.TokenOperator == eoNOTBETWEEN);
    return Node;
  }

  // UPPER (or LOWER) of one column tested against the same function only.
  static bool CaseFunctionsThroughout(const TDIRIDIExprToken& Token) {
    // The flag applies to the whole node, so one member without the function is enough to refuse
    // it.
    const TDIRIDIExprToken* Value = Token.GetArgumentExpToken(0);
    if (!IsCaseFunctionOfField(Value) || Token.ArgumentCount() < 2) return false;
    for (Integer I = 1; I < Token.ArgumentCount(); ++I) {
      if (!SameCaseFunction(Value, Token.GetArgumentExpToken(I))) return false;
    }
    return true;
  }

  // Arguments with columns are prepared, the others computed now; the
  // condition and result lists of CASE are lists, not values, and are
  // prepared member by member.
  TTree PrepareFunction(const TDIRIDIExprToken& Token) {
    // A function keeps its node even if all its arguments were computed; as an operand without
    // columns it is folded by PrepareOrFold before it gets here.
    TTree Node = NewCopy(Token);
    for (Integer I = 0; I < Token.ArgumentCount(); ++I) {
      TDIRIDIExprToken* Argument = Token.GetArgumentExpToken(I);
      const bool List = Argument != nullptr && Argument->TokenType == etFUNC &&
                        (Argument->TokenOperator == eoCASEOPTION || Argument->TokenOperator == eoCASERESULT);
      AddArgument(*Node, List ? Prepare(Argument) : PrepareOrFold(Argument));
    }
    return Node;
  }

  const TDIRIDIEvalContext FContext;
  const bool FCaseInsensitive;
  const bool FNoPartialMatch;
};

}  // namespace

TDIRIDIExprToken* PrepareFilterExpression(TDIRIDIExprToken* Token, void* OwnerArgument,
                                          TDIRIDIFieldCallback FieldCallback, Cardinal Locale,
                                          bool CaseInsensitive, bool NoPartialMatch) {
  // No record exists while a filter is being prepared, which is why the preparer asks
  // ExpressionHasFields before each Fold.
  const TDIRIDIEvalContext Context{nullptr, OwnerArgument, FieldCallback, Locale};
  return TFilterPreparer(Context, CaseInsensitive, NoPartialMatch).Prepare(Token).release();
}

// Unlike the preparation, this is given a record, so the expression may read columns. The caller
// owns the token. Only the token is returned, so of the fit just an out-of-range value remains
// visible, through InvalidValue.
TDIRIDIExprToken* EvaluateConstExpression(TDIRIDIExprToken* Reference, TDIRIDIExprToken* Expression,
                                          void* RecordArgument, void* OwnerArgument,
                                          TDIRIDIFieldCallback FieldCallback, Cardinal Locale) {
  const TDIRIDIEvalContext Context{RecordArgument, OwnerArgument, FieldCallback, Locale};
  return Fold(Reference, Expression, Context).Token.release();
}

// Accepts "ab**" and "**", but not "*a" or "a*b*": a wildcard may be followed only by more
// wildcards, up to the end. An escaped one counts as a plain character, so it may stand inside but
// cannot close the pattern.
bool IsPrefixPattern(std::string_view Text, char Wildcard, char Escape) {
  if (Text.empty()) return false;
  // If one character is both wildcard and escape, a leading one may start an escape pair, so the
  // quick answer for texts beginning with a wildcard is not used.
  const bool WildcardIsEscape = Escape != 0 && Escape == Wildcard;
  if (Text.front() == Wildcard && !WildcardIsEscape) {
    return Text.find_first_not_of(Wildcard) == std::string_view::npos;
  }
  const size_t Last = Text.size() - 1;
  if (Text[Last] != Wildcard) return false;
  auto Escaped = [&](size_t I) { return Escape != 0 && I > 0 && Text[I - 1] == Escape; };
  if (Escaped(Last)) return false;
  for (size_t I = 0; I < Last; ++I) {
    if (Text[I] == Wildcard && Text[I + 1] != Wildcard && !Escaped(I)) return false;
  }
  return true;
}

}  // namespace diridi
