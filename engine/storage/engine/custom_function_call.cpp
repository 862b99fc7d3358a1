/*
 * Turns the evaluator's argument descriptions into the two parallel pointer arrays that the engine
 * manager's function hook reads, then makes the call. The field definitions live in a local
 * vector, so the pointers given to the hook are good just until the call returns. Sizes and
 * offsets pass a range check that raises instead of truncating, and the parameter buffer goes
 * through as it came.
 */
#include "engine/storage/engine/custom_function_call.h"

#include <array>
#include <limits>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

namespace {

// The hook's arrays have room for 1,024 entries, of which it may read up to
// position 1,023.
constexpr std::size_t kParamSlots = kMaxFunctionDefinitions + 1;

Word CheckedWord(Integer Value, const char* What, const TDIRIDICustomFunctionParam& Param) {
  // The test must precede the cast: 65,535 fits, but 65,536 would wrap to 0 and -1 to 65,535.
  if (Value < 0 || Value > std::numeric_limits<Word>::max()) {
    throw EDIRIDIError(AnsiString("Custom function parameter ") + std::to_string(Param.FieldNum) +
                       " has a " + What + " (" + std::to_string(Value) +
                       ") that a field definition cannot hold");
  }
  return static_cast<Word>(Value);
}

}  // namespace

void CallCustomFunction(TDIRIDIEngineManager& Manager, const TDIRIDIFunctionDefinition& Definition,
                        const std::vector<TDIRIDICustomFunctionParam>& Params,
                        const Byte* ParamBuffer, Byte ResultType, Byte ResultSubType,
                        std::optional<std::vector<Byte>>& Result) {
  // Cleared before the checks, so that a raise leaves no result of an earlier call behind.
  Result.reset();
  if (Params.size() > kFunctionMaxParams) {
    throw EDIRIDIError("A custom function takes at most 64 parameters, not " +
                       std::to_string(Params.size()));
  }
  // Sized once and never grown, so the element addresses stored in Definitions stay valid during
  // the hook call.
  std::vector<TDIRIDIFieldDefinition> Fields(Params.size());
  // The braces null every slot, so positions past the last parameter read as null pointers.
  std::array<const TDIRIDIFieldDefinition*, kParamSlots> Definitions{};
  std::array<const Byte*, kParamSlots> Blobs{};
  for (std::size_t I = 0; I < Params.size(); ++I) {
    const TDIRIDICustomFunctionParam& Param = Params[I];
    TDIRIDIFieldDefinition& Field = Fields[I];
    Field.FieldNum = Param.FieldNum;
    Field.FieldName = Param.FieldName;
    Field.DataType = Param.DataType;
    Field.SubType = Param.SubType;
    Field.DataSize = CheckedWord(Param.DataSize, "size", Param);
    Field.DataDecimals = Param.DataDecimals;
    Field.Offset = CheckedWord(Param.Offset, "buffer offset", Param);
    Definitions[I] = &Field;
    Blobs[I] = Param.BlobData;
  }
  Manager.CustomFunction(Definition, Definitions.data(), ParamBuffer, Blobs.data(), ResultType,
                         ResultSubType, Result);
}

}  // namespace diridi
