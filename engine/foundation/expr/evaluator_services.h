// What the evaluator asks of the layers above the foundation.
//
// Text search, LASTAUTOINC, sub-selects and the naming of custom-function
// parameters need cursors, SQL source tables and query managers, which the
// foundation cannot see; custom functions run through the engine manager's
// hook. Each of those layers installs its part at start-up:
//
//   TDIRIDIExprDataSources  the owners of columns and sub-selects (the
//                           cursor layer, then the SQL engine, which handles
//                           its own objects and hands the rest to the one it
//                           replaced)
//   custom-function caller  the engine manager's CustomFunction hook
//
// Until something is installed the evaluator answers as a table without
// those features would: TEXTSEARCH False, TEXTOCCURS and LASTAUTOINC 0, a
// sub-select without rows, a custom function NULL.
//
// Threads: installing is meant for start-up (and tests); the installed
// objects are then called from whichever thread evaluates.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/function_definition.h"

namespace diridi {

class TDIRIDIExprDataSources {
 public:
  virtual ~TDIRIDIExprDataSources() = default;

  // Whether all the search words occur in a column's value, asked of the
  // column's owner (the cursor, or a source table's cursor);
  // std::nullopt when Owner offers no text search.
  virtual std::optional<bool> TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                         const AnsiString& FieldName, std::string_view Words,
                                         const Byte* Value, Integer ValueLength) = 0;
  // How often the search words occur in the value; std::nullopt as above.
  virtual std::optional<Integer> TextOccurs(TDIRIDIBaseObject* Owner, Word FieldNumber,
                                            const AnsiString& FieldName, std::string_view Words,
                                            const Byte* Value, Integer ValueLength) = 0;
  // The last auto-increment value of a source table that the verifier
  // attached to a LASTAUTOINC node.
  virtual Integer LastAutoInc(TDIRIDIBaseObject* SourceTable) = 0;
  // The table name of a source table or cursor; std::nullopt for any other
  // object.
  virtual std::optional<AnsiString> TableName(TDIRIDIBaseObject* Source) = 0;
  // IN (SELECT ...): restricts the sub-select's result to the rows that
  // match the current outer values of Token and tells whether any remain.
  virtual bool SubSelectHasRows(TDIRIDIBaseObject* QueryManager, TDIRIDIExprToken& Token) = 0;
};

// Installs Sources (nullptr: none) and returns the one installed before.
TDIRIDIExprDataSources* InstallExprDataSources(TDIRIDIExprDataSources* Sources) noexcept;
TDIRIDIExprDataSources* InstalledExprDataSources() noexcept;

// One parameter of a custom-function call, as the hook's field definitions
// describe it. A BLOB or a string longer than 512 characters occupies an
// int32 length and a zero slot in the parameter buffer; its bytes are at
// BlobData (nullptr for other types and for an absent value), valid for the
// duration of the call.
struct TDIRIDICustomFunctionParam {
  Word FieldNum = 0;     // 1-based
  AnsiString FieldName;  // at most 60 characters
  Byte DataType = 0;
  Byte SubType = 0;
  Integer DataSize = 0;
  Byte DataDecimals = 0;
  Integer Offset = 0;  // of the presence byte in the parameter buffer
  const Byte* BlobData = nullptr;
};

// Runs the application's function. ParamBuffer holds, for each parameter in
// order, a presence byte (1 = a value) and DataSize bytes of value. Result
// stays empty for "no result", else holds the result's bytes. May raise.
using TDIRIDICustomFunctionCaller = void (*)(const TDIRIDIFunctionDefinition& Definition,
                                             const std::vector<TDIRIDICustomFunctionParam>& Params,
                                             const Byte* ParamBuffer, Byte ResultType,
                                             Byte ResultSubType,
                                             std::optional<std::vector<Byte>>& Result);

// Installs Caller (nullptr: none) and returns the one installed before.
TDIRIDICustomFunctionCaller InstallCustomFunctionCaller(TDIRIDICustomFunctionCaller Caller) noexcept;
TDIRIDICustomFunctionCaller InstalledCustomFunctionCaller() noexcept;

}  // namespace diridi
