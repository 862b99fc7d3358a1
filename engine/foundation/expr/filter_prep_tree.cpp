/*
 * Answers yes-or-no questions about an expression tree and rewires its nodes in place. The tests
 * share one recursive search and differ only in the predicate and in the flags that close off
 * parts of the tree. The rewiring works on raw links: a node hangs in its parent's left, right or
 * argument slot and points back through UpperExpToken, so moving it to another parent means
 * updating both directions.
 */
#include "engine/foundation/expr/filter_prep_tree.h"

#include <utility>

#include "engine/foundation/expr/expr_shape.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

namespace {

// What a recursive test looks for and where it does not look.
struct TTreeTest {
  bool (*Matches)(const TDIRIDIExprToken& Token);
  bool StopAtUnary = false;         // a unary node is not searched further
  bool SkipAggregates = false;      // aggregate arguments are not searched
  bool SkipPreparedCompare = false;  // etCOMPARE subtrees hold nothing
};

// The node itself is tested before any flag is looked at, so a flag hides only what lies below a
// node: a NOT still matches with StopAtUnary set, although its operand is then not searched. The
// first match ends the search.
bool Search(const TDIRIDIExprToken* Token, const TTreeTest& Test) {
  if (Token == nullptr) return false;
  if (Test.Matches(*Token)) return true;
  switch (Token->TokenType) {
    case etUNARY:
      return !Test.StopAtUnary && Search(Token->LeftExpToken, Test);
    case etCOMPARE:
      if (Test.SkipPreparedCompare) return false;
      [[fallthrough]];
    case etBINARY:
      return Search(Token->LeftExpToken, Test) || Search(Token->RightExpToken, Test);
    case etFUNC:
      if (Test.SkipAggregates && IsAggregateOperator(Token->TokenOperator)) return false;
      [[fallthrough]];
    case etEXTBINARY:
      for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
        if (Search(Token->GetArgumentExpToken(I), Test)) return true;
      }
      return false;
    default:
      return false;
  }
}

bool IsField(const TDIRIDIExprToken& T) { return T.TokenType == etFIELD; }

// Replaces Parent's link to From (left, right or an argument) with To.
void Relink(TDIRIDIExprToken* Parent, const TDIRIDIExprToken* From, TDIRIDIExprToken* To) {
  if (Parent == nullptr) return;
  if (Parent->LeftExpToken == From) {
    Parent->LeftExpToken = To;
  } else if (Parent->RightExpToken == From) {
    Parent->RightExpToken = To;
  } else {
    for (Integer I = 0; I < Parent->ArgumentCount(); ++I) {
      if (Parent->GetArgumentExpToken(I) == From) {
        Parent->SetArgumentExpToken(I, To);
        return;
      }
    }
  }
}

}  // namespace

void ReverseCompareOperator(TDIRIDIExprToken& Token) {
  switch (Token.TokenOperator) {
    case eoGT:
      Token.TokenOperator = eoLT;
      break;
    case eoLT:
      Token.TokenOperator = eoGT;
      break;
    case eoGE:
      Token.TokenOperator = eoLE;
      break;
    case eoLE:
      Token.TokenOperator = eoGE;
      break;
    default:
      break;
  }
}

void SwapOperands(TDIRIDIExprToken& Token) { std::swap(Token.LeftExpToken, Token.RightExpToken); }

// Both steps are needed to keep the meaning: for 5 < Column, turning only the operator would give
// 5 > Column, and swapping only the operands would give Column < 5.
void ReverseCompareExpression(TDIRIDIExprToken& Token) {
  ReverseCompareOperator(Token);
  SwapOperands(Token);
}

void ExchangeExpressionTokens(TDIRIDIExprToken* A, TDIRIDIExprToken* B) {
  if (A == nullptr || B == nullptr || A == B) return;
  TDIRIDIExprToken* ParentA = A->UpperExpToken;
  TDIRIDIExprToken* ParentB = B->UpperExpToken;
  if (ParentA != nullptr && ParentA == ParentB) {
    // Siblings: swapping each link by value would swap them back.
    if (ParentA->LeftExpToken == A && ParentA->RightExpToken == B) {
      SwapOperands(*ParentA);
      return;
    }
    if (ParentA->LeftExpToken == B && ParentA->RightExpToken == A) {
      SwapOperands(*ParentA);
      return;
    }
    // Both positions are looked up before either slot is written, because after the first write B
    // would stand in two slots and a later search for it could pick the wrong one.
    Integer IndexA = -1;
    Integer IndexB = -1;
    for (Integer I = 0; I < ParentA->ArgumentCount(); ++I) {
      if (ParentA->GetArgumentExpToken(I) == A) IndexA = I;
      if (ParentA->GetArgumentExpToken(I) == B) IndexB = I;
    }
    if (IndexA >= 0 && IndexB >= 0) {
      ParentA->SetArgumentExpToken(IndexA, B);
      ParentA->SetArgumentExpToken(IndexB, A);
    }
    return;
  }
  // With different parents each link can be replaced on its own. Relink does nothing for a nil
  // parent, so when A or B is a root, a variable that holds that root still points to it
  // afterwards and is the caller's to update.
  Relink(ParentA, A, B);
  Relink(ParentB, B, A);
  A->UpperExpToken = ParentB;
  B->UpperExpToken = ParentA;
}

// Repeated calls build a chain that leans left: adding a, b and c gives (a AND b) AND c. The new
// node's own UpperExpToken is not set here, so a caller that hangs the chain under another node
// sets that link itself.
void AddAndExpression(TDIRIDIExprToken*& Variable, TDIRIDIExprToken* Token) {
  if (Variable == nullptr) {
    Variable = Token;
    return;
  }
  auto* And = new TDIRIDIExprToken();
  And->TokenType = etBINARY;
  And->TokenOperator = eoAND;
  And->TokenLiteral = "AND";
  And->DataType = DIRIDI_BOOLEAN;
  And->SetDataSize(2);
  And->LeftExpToken = Variable;
  And->RightExpToken = Token;
  Variable->UpperExpToken = And;
  if (Token != nullptr) Token->UpperExpToken = And;
  Variable = And;
}

// A NOT below an AND is found, but one below another unary node is not.
bool ExpressionHasNot(const TDIRIDIExprToken* Token) {
  TTreeTest Test{[](const TDIRIDIExprToken& T) { return T.TokenType == etUNARY && T.TokenOperator == eoNOT; }};
  Test.StopAtUnary = true;
  return Search(Token, Test);
}

bool ExpressionHasFields(const TDIRIDIExprToken* Token) { return Search(Token, TTreeTest{IsField}); }

bool ExpressionHasNonAggregateFields(const TDIRIDIExprToken* Token) {
  TTreeTest Test{IsField};
  Test.SkipAggregates = true;
  return Search(Token, Test);
}

bool ExpressionHasConstants(const TDIRIDIExprToken* Token) {
  return Search(Token, TTreeTest{[](const TDIRIDIExprToken& T) { return T.TokenType == etCONST; }});
}

bool ExpressionHasTextSearch(const TDIRIDIExprToken* Token) {
  return Search(Token, TTreeTest{[](const TDIRIDIExprToken& T) {
                  return T.TokenType == etFUNC && T.TokenOperator == eoTEXTSEARCH;
                }});
}

bool ExpressionHasAggregates(const TDIRIDIExprToken* Token) {
  TTreeTest Test{[](const TDIRIDIExprToken& T) {
    return T.TokenType == etFUNC && IsAggregateOperator(T.TokenOperator);
  }};
  Test.SkipPreparedCompare = true;
  return Search(Token, Test);
}

}  // namespace diridi
