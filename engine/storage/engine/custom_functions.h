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
// TDIRIDIFunctionDefinition is a 260-byte record of bytes only (no padding,
// no pointers):
//
//   offset  size  field
//   0       129   FunctionName: length byte, then up to 128 characters
//   129     1     ResultType (engine data type)
//   130     1     ResultSubType
//   131     1     ParamCount (0..64)
//   132     128   ParamDefinitions: 64 pairs (data type, subtype);
//                 parameter i (from 1) at 132 + 2 * (i - 1)
//
// It is an in-memory record; anything that ever stores or sends it writes
// it field by field.
//
// Threads: the table is filled by Initialize and emptied by Reset (the
// engine instance serialises both); between them any thread may read it.
// Pointers it returns stay valid until the next Load or Free.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr std::size_t kFunctionNameMaxLength = 128;
inline constexpr std::size_t kFunctionMaxParams = 64;
// Positions 1..1023 of the table may be used.
inline constexpr Integer kMaxFunctionDefinitions = 1023;

struct TDIRIDIFunctionDefinition {
  Byte FunctionName[1 + kFunctionNameMaxLength]{};
  Byte ResultType = 0;
  Byte ResultSubType = 0;
  Byte ParamCount = 0;
  Byte ParamDefinitions[2 * kFunctionMaxParams]{};

  // The name as text (the length byte is bounded by 128).
  AnsiString Name() const;
  // Stores the name; raises EDIRIDIError when it is longer than 128
  // characters, rather than cutting it to a name the application never gave.
  void SetName(const AnsiString& Value);
  // Parameter i from 1 to ParamCount; EDIRIDIError for any other i.
  Byte ParamType(Integer Param) const;
  Byte ParamSubType(Integer Param) const;
  // Sets parameter i (1..64) and raises ParamCount to i when it was lower.
  void SetParam(Integer Param, Byte DataType, Byte SubType);
};

static_assert(sizeof(TDIRIDIFunctionDefinition) == 260);
static_assert(offsetof(TDIRIDIFunctionDefinition, ResultType) == 129);
static_assert(offsetof(TDIRIDIFunctionDefinition, ResultSubType) == 130);
static_assert(offsetof(TDIRIDIFunctionDefinition, ParamCount) == 131);
static_assert(offsetof(TDIRIDIFunctionDefinition, ParamDefinitions) == 132);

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
