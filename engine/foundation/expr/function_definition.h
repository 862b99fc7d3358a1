// Custom functions of the expression language: the definition record and
// the way the parser, verifier and evaluator find one by name.
//
// An application describes each function it offers with one
// TDIRIDIFunctionDefinition (name, result type, parameter types); the
// storage layer keeps the engine's table of them (custom_functions.h there)
// and installs a lookup here, so that the expression code below it can find
// a definition by name without reaching up.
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
// Threads: the lookup is installed at start-up (or by a test) and may then
// be called from any thread. A definition it returns stays valid while the
// engine's function table is loaded.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"

namespace diridi {

inline constexpr std::size_t kFunctionNameMaxLength = 128;
inline constexpr std::size_t kFunctionMaxParams = 64;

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

// Finds the registered function whose name equals Name without regard to
// case; nullptr when there is none.
using TDIRIDIFunctionLookup = const TDIRIDIFunctionDefinition* (*)(const AnsiString& Name);

// Installs Lookup (nullptr: no custom functions are known) and returns the
// previous one.
TDIRIDIFunctionLookup InstallFunctionLookup(TDIRIDIFunctionLookup Lookup) noexcept;

// The definition registered under Name, or nullptr (also when no lookup is
// installed).
const TDIRIDIFunctionDefinition* FindFunctionDefinition(const AnsiString& Name);

}  // namespace diridi
