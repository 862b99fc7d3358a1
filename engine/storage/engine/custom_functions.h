// Custom functions of the expression language: their definitions and the
// engine's table of them.
//
// An application describes each function it offers with one
// TDIRIDIFunctionDefinition (name, result type, parameter types). The
// engine asks for the definitions through the GetFunctions hook when it is
// initialised and keeps them in a TDIRIDIFunctionTable until it is reset; the
// expression parser, verifier and evaluator look them up by position and by
// name.
//
// The definition record itself belongs to the foundation's expression code
// (function_definition.h), which finds definitions through a lookup that the
// engine manager installs.
//
// Threads: the table is filled by Initialize and emptied by Reset (the
// engine instance serialises both); between them any thread may read it.
// Pointers it returns stay valid until the next Load or Free.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/function_definition.h"

namespace diridi {

// Positions 1..1023 of the table may be used.
inline constexpr Integer kMaxFunctionDefinitions = 1023;

class TDIRIDIFunctionTable {
 public:
  // Replaces the table's contents with Definitions (positions 1..n in their
  // order). Raises EDIRIDIError, leaving the table empty, when there are more
  // than 1023 or one of them is malformed (a name length above 128, no
  // name, or more than 64 parameters).
  void Load(std::vector<TDIRIDIFunctionDefinition> Definitions);
  // Empties the table (count 0).
  void Free();

  Word Count() const { return static_cast<Word>(FDefinitions.size()); }
  // Position 1..Count; nullptr for 0 and for positions above Count.
  const TDIRIDIFunctionDefinition* ByPos(Integer FunctionIndex) const;
  // The first definition, from position 1 up, whose name equals Name
  // without regard to case; nullptr when none does.
  const TDIRIDIFunctionDefinition* ByName(const AnsiString& NameOfFunction) const;

 private:
  std::vector<TDIRIDIFunctionDefinition> FDefinitions;
};

}  // namespace diridi
