// TDIRIDICompiledCondition: a filter condition judged straight on a
// record's bytes.
//
// A scan judges every record of a table, so the general evaluator's work
// per record (a field callback per field, each value copied into its
// token, a typed comparison dispatched per node) dominates it. Conditions
// of the commonest shape are compiled once into a few plain tests instead:
// AND and OR over comparisons (=, <>, >, <, >=, <=) between a stored
// numeric field (SmallInt, Word, Integer, LargeInt, Float) and a non-NULL
// numeric constant (either side). Each test reads the field's presence
// byte and value at its offset in the record and nothing else.
//
// The answer is the evaluator's, case for case: a NULL field fails every
// test except <>, which it passes; integers compare as 64-bit integers,
// anything with a float as long doubles, and a NaN passes only <>. A
// condition of any other shape does not compile, and the evaluator judges
// it as before.
//
// Built and used by one thread, as the cursor.
#pragma once

#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"

namespace diridi {

class TDIRIDICompiledCondition {
 public:
  // Compiles ExpToken over Host's fields; false (and empty) when the
  // condition has another shape.
  bool Compile(TDIRIDIFilterHost& Host, const TDIRIDIExprToken* ExpToken);
  bool Compiled() const { return !FNodes.empty(); }
  // Whether Record (a physical record buffer) passes.
  bool Passes(const Byte* Record) const { return Judge(0, Record); }

 private:
  enum TKind : Byte { kAnd, kOr, kIntTest, kRealTest };
  struct TNode {
    TKind Kind = kAnd;
    TDIRIDIExprOperator Operator = eoEQ;
    Byte FieldType = 0;
    Integer Offset = 0;    // the field's presence byte
    Integer Right = 0;     // AND, OR: the right operand's node (the left follows)
    LargeInt IntValue = 0;
    long double RealValue = 0;
  };

  Integer Add(TDIRIDIFilterHost& Host, const TDIRIDIExprToken* Token);
  bool Judge(Integer Node, const Byte* Record) const;

  std::vector<TNode> FNodes;
};

}  // namespace diridi
