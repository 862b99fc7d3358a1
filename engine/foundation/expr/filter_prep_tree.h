// Small tree utilities of filter preparation, the optimiser and the SQL
// engine: operand mirroring, subtree exchange, AND-chaining and the tests
// of what a tree holds.
//
// The tests recurse through the operand of a unary node, both operands of
// binary and prepared comparison nodes and the arguments of extended
// binary and function nodes; each accepts a nil tree (false). Differences:
//   ExpressionHasNot                 stops at any unary node (True for NOT)
//   ExpressionHasNonAggregateFields  does not look inside aggregates
//   ExpressionHasAggregates          does not look inside prepared
//                                    comparisons
//
// Nothing here allocates except AddAndExpression; nothing frees. Threads: a
// tree is used by one thread at a time.
#pragma once

#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// eoEQ and eoNE stay; eoGT and eoLT swap, as do eoGE and eoLE.
void ReverseCompareOperator(TDIRIDIExprToken& Token);
// Exchanges the left and right operands.
void SwapOperands(TDIRIDIExprToken& Token);
// Both: 5 < Column becomes Column > 5.
void ReverseCompareExpression(TDIRIDIExprToken& Token);

// Exchanges two subtrees between their parents (found through
// UpperExpToken): each parent's link to one now leads to the other, and the
// two subtrees' UpperExpToken are exchanged. A subtree without a parent is
// only given the other's parent.
void ExchangeExpressionTokens(TDIRIDIExprToken* A, TDIRIDIExprToken* B);

// Variable := Token when Variable is nil, else a new AND node (literal
// "AND", Boolean) over Variable's former tree and Token. The tree keeps
// owning every node.
void AddAndExpression(TDIRIDIExprToken*& Variable, TDIRIDIExprToken* Token);

bool ExpressionHasNot(const TDIRIDIExprToken* Token);
bool ExpressionHasFields(const TDIRIDIExprToken* Token);
bool ExpressionHasNonAggregateFields(const TDIRIDIExprToken* Token);
bool ExpressionHasConstants(const TDIRIDIExprToken* Token);
bool ExpressionHasTextSearch(const TDIRIDIExprToken* Token);
bool ExpressionHasAggregates(const TDIRIDIExprToken* Token);

}  // namespace diridi
