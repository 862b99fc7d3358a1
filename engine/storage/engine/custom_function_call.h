// How a custom-function call of the expression evaluator reaches the
// engine manager's function hook.
//
// The evaluator (foundation) describes each argument with a
// TDIRIDICustomFunctionParam and lays the values out in one parameter
// buffer; the application's hook expects a TDIRIDIFieldDefinition for each
// argument, as if the arguments were the fields of a record. This relay
// builds those definitions (an array of 1,024 pointers, parameter i at
// position i - 1) and the side table of BLOB bytes: in the parameter buffer
// a BLOB argument holds its length and a 32-bit slot that stays zero, so
// that the buffer has the same bytes on every platform, and its bytes reach
// the hook beside the buffer (ParamBlobs, at the same positions).
//
// The engine manager installs CallCustomFunction for the evaluator when it
// is installed itself. Nothing here owns anything past the call.
//
// Threads: any thread; the hook runs on the evaluating thread.
#pragma once

#include <optional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/function_definition.h"

namespace diridi {

class TDIRIDIEngineManager;

// Runs Manager's function hook for Definition with the evaluator's
// parameters. Result is empty afterwards for "no result". Raises
// EDIRIDIError when a parameter's size or offset does not fit the field
// definition's 16-bit fields, or there are more than 64 parameters (the
// evaluator turns any failure into NULL); errors of the hook pass on.
void CallCustomFunction(TDIRIDIEngineManager& Manager, const TDIRIDIFunctionDefinition& Definition,
                        const std::vector<TDIRIDICustomFunctionParam>& Params,
                        const Byte* ParamBuffer, Byte ResultType, Byte ResultSubType,
                        std::optional<std::vector<Byte>>& Result);

}  // namespace diridi
