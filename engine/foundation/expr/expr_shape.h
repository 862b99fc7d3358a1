// The shapes a node of an expression tree may take.
//
// The evaluator and the other walks over a tree rely on each node holding
// the operands and arguments its kind and operator need (a binary node two
// operands, SUBSTRING at least two arguments, ...). Trees the parser builds
// always do; trees that arrive packed from a peer are checked with
// TokenShapeFault before anyone walks them.
//
// Also the groups of operators that several walks treat alike.
//
// Pure functions; any thread.
#pragma once

#include "engine/foundation/expr/expr_token.h"

namespace diridi {

// Why the node (not its subtrees) cannot stand in a tree, or nullptr when
// it can: an unknown kind or operator, an operator that does not belong to
// the kind, a missing operand, too few arguments or a nil argument entry.
const char* TokenStructureFault(const TDIRIDIExprToken& Token);

// TokenStructureFault, and also an unknown data type or a value shorter
// than its fixed-size data type: what a node that arrived packed, with the
// value it is to be evaluated with, must pass.
const char* TokenShapeFault(const TDIRIDIExprToken& Token);

// SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV and LIST.
bool IsAggregateOperator(TDIRIDIExprOperator Operator);

// The functions of one numeric argument whose result is a Float: ACOS,
// ASIN, ATAN, COS, COT, DEGREES, EXP, LOG, LOG10, RADIANS, SIN, SQRT, TAN.
bool IsOneArgumentFloatFunction(TDIRIDIExprOperator Operator);

// An ordering comparison with its operands swapped ("5 < x" is "x > 5");
// any other operator as it is.
TDIRIDIExprOperator MirroredComparison(TDIRIDIExprOperator Operator);

}  // namespace diridi
