/*
 * Validates the application's function definitions and keeps them in one vector, found again by
 * 1-based position or by a linear scan over the names. A load checks the whole list before taking
 * it over, so the table holds either a complete set or nothing.
 */
#include "engine/storage/engine/custom_functions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/locale_compare.h"

namespace diridi {

namespace {

// Why a definition cannot be used, or nullptr when it can.
const char* DefinitionFault(const TDIRIDIFunctionDefinition& Definition) {
  // The first element of FunctionName is read as the name's length; the characters themselves are
  // not examined.
  if (Definition.FunctionName[0] > kFunctionNameMaxLength) return "name longer than 128 characters";
  if (Definition.FunctionName[0] == 0) return "no name";
  if (Definition.ParamCount > kFunctionMaxParams) return "more than 64 parameters";
  return nullptr;
}

}  // namespace

void TDIRIDIFunctionTable::Load(std::vector<TDIRIDIFunctionDefinition> Definitions) {
  // Emptied before the checks, which is what leaves the table empty when one of them raises.
  FDefinitions.clear();
  if (Definitions.size() > static_cast<std::size_t>(kMaxFunctionDefinitions)) {
    throw EDIRIDIError("Too many custom functions (" + std::to_string(Definitions.size()) +
                       "), at most " + std::to_string(kMaxFunctionDefinitions) + " are allowed");
  }
  for (std::size_t I = 0; I < Definitions.size(); ++I) {
    if (const char* Fault = DefinitionFault(Definitions[I])) {
      throw EDIRIDIError("Invalid custom function definition at position " +
                         std::to_string(I + 1) + ": " + Fault);
    }
  }
  FDefinitions = std::move(Definitions);
}

void TDIRIDIFunctionTable::Free() { FDefinitions.clear(); }

const TDIRIDIFunctionDefinition* TDIRIDIFunctionTable::ByPos(Integer FunctionIndex) const {
  // With three definitions, position 3 gives index 2, while 0 and 4 give nullptr.
  if (FunctionIndex < 1 || FunctionIndex > static_cast<Integer>(FDefinitions.size())) {
    return nullptr;
  }
  return &FDefinitions[static_cast<std::size_t>(FunctionIndex - 1)];
}

const TDIRIDIFunctionDefinition* TDIRIDIFunctionTable::ByName(
    const AnsiString& NameOfFunction) const {
  for (const TDIRIDIFunctionDefinition& Definition : FDefinitions) {
    // Load accepts duplicate names; the later one can be reached by position alone.
    if (CompareTextA(Definition.Name(), NameOfFunction) == 0) return &Definition;
  }
  return nullptr;
}

}  // namespace diridi
