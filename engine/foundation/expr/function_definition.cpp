/*
 * Reads and writes the fixed-size function record and holds the one process-wide lookup through
 * which definitions are found by name. Parameter access goes through a shared range check that
 * raises before the array is touched.
 */
#include "engine/foundation/expr/function_definition.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"

namespace diridi {

namespace {

std::atomic<TDIRIDIFunctionLookup> gFunctionLookup{nullptr};

void CheckParam(Integer Param, Integer Limit) {
  if (Param < 1 || Param > Limit) {
    throw EDIRIDIError("Invalid custom function parameter number (" + std::to_string(Param) +
                       ")");
  }
}

}  // namespace

AnsiString TDIRIDIFunctionDefinition::Name() const {
  // The length byte can hold up to 255, so it is capped to keep the read inside FunctionName.
  const std::size_t Length = std::min<std::size_t>(FunctionName[0], kFunctionNameMaxLength);
  return AnsiString(reinterpret_cast<const char*>(FunctionName + 1), Length);
}

void TDIRIDIFunctionDefinition::SetName(const AnsiString& Value) {
  if (Value.size() > kFunctionNameMaxLength) {
    throw EDIRIDIError("Custom function name '" + Value + "' is longer than 128 characters");
  }
  // Clearing comes after the length check, so a refused name leaves the old one intact, and it
  // removes the tail of a longer former name.
  std::memset(FunctionName, 0, sizeof(FunctionName));
  FunctionName[0] = static_cast<Byte>(Value.size());
  std::memcpy(FunctionName + 1, Value.data(), Value.size());
}

Byte TDIRIDIFunctionDefinition::ParamType(Integer Param) const {
  CheckParam(Param, std::min<Integer>(ParamCount, kFunctionMaxParams));
  // Parameter 3 has its type at index 4 and its subtype at index 5.
  return ParamDefinitions[2 * (Param - 1)];
}

Byte TDIRIDIFunctionDefinition::ParamSubType(Integer Param) const {
  CheckParam(Param, std::min<Integer>(ParamCount, kFunctionMaxParams));
  return ParamDefinitions[2 * (Param - 1) + 1];
}

void TDIRIDIFunctionDefinition::SetParam(Integer Param, Byte DataType, Byte SubType) {
  // The limit is the array's capacity, not ParamCount, so that this call can extend the list.
  CheckParam(Param, kFunctionMaxParams);
  ParamDefinitions[2 * (Param - 1)] = DataType;
  ParamDefinitions[2 * (Param - 1) + 1] = SubType;
  if (ParamCount < Param) ParamCount = static_cast<Byte>(Param);
}

TDIRIDIFunctionLookup InstallFunctionLookup(TDIRIDIFunctionLookup Lookup) noexcept {
  return gFunctionLookup.exchange(Lookup, std::memory_order_acq_rel);
}

const TDIRIDIFunctionDefinition* FindFunctionDefinition(const AnsiString& Name) {
  // The pointer is loaded once, so the nil test and the call use the same lookup even if another
  // is installed in between.
  TDIRIDIFunctionLookup Lookup = gFunctionLookup.load(std::memory_order_acquire);
  return Lookup != nullptr ? Lookup(Name) : nullptr;
}

}  // namespace diridi
