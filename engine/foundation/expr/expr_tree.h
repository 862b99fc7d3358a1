// Routines over whole expression trees: deep copy, structural equality,
// freeing, searches, aggregate names and the text form used by query plans.
//
// A tree is its root token with everything reachable through LeftExpToken,
// RightExpToken and the argument lists (expr_token.h). Argument entries may
// be nil; every routine here keeps or skips them. All routines accept a nil
// root.
//
// Ownership: CopyExpression returns a new tree that the caller owns.
// FreeExpression frees a whole tree; TDIRIDIExprTreePtr does it on scope
// exit, which is how a partly built tree is dropped when parsing fails.
//
// Threads: a tree is used by one thread at a time.
#pragma once

#include <memory>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// A deep copy: new nodes for operands and arguments, nil argument entries
// staying nil; references (DataSource, SourceObject, ...) stay shallow.
TDIRIDIExprToken* CopyExpression(const TDIRIDIExprToken* Root);

// Frees the left subtree, the right subtree, each argument subtree (its
// list entry set to nil), then the node, and sets Root to nil.
void FreeExpression(TDIRIDIExprToken*& Root);

struct TDIRIDIExprTreeDeleter {
  void operator()(TDIRIDIExprToken* Root) const { FreeExpression(Root); }
};
// Owns a whole tree and frees it with FreeExpression.
using TDIRIDIExprTreePtr = std::unique_ptr<TDIRIDIExprToken, TDIRIDIExprTreeDeleter>;

// Both nil: true; one nil: false; else equal operands (both absent or both
// equal), the same argument count with each pair of entries both nil or
// both equal, and Compare of the two nodes true.
bool ExpressionsEqual(const TDIRIDIExprToken* A, const TDIRIDIExprToken* B);

// The first etFIELD node in operand order, or nil: unary nodes search their
// operand, binary and compare nodes the left then the right, extended
// binary and function nodes their arguments in order.
TDIRIDIExprToken* FindFirstFieldToken(TDIRIDIExprToken* Root);

// The node whose source position is furthest right (for error positions):
// through unary operands and both operands of binary and compare nodes,
// taking the right one unless its (Line, Column) is before the left one's;
// any other node is its own answer.
TDIRIDIExprToken* FindLastPositionToken(TDIRIDIExprToken* Root);

// "SUM" 21, "RUNSUM" 22, "AVG" 26, "STDDEV" 27, "MIN" 24, "MAX" 25,
// "COUNT" 23, "LIST" 109, ignoring case; any other name 0.
TDIRIDIExprOperator AggregateNameToOperator(const AnsiString& Name);

// The text form of a tree (query plans); nil gives the empty text.
AnsiString ExpressionToStr(const TDIRIDIExprToken* Root);

}  // namespace diridi
