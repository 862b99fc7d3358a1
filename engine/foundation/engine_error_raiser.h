// The foundation's way to raise a numbered engine error.
//
// The engine's error texts and its error context belong to the storage
// layer's engine manager, above the foundation. Foundation code that must
// fail with a numbered error (the expression parser, verifier and
// evaluator) calls RaiseEngineError; the storage layer installs a raiser at
// start-up that records the context and throws EDIRIDIEngineError with the
// code's text. With no raiser installed (tests of the foundation alone), an
// EDIRIDICodedError carrying the code and the details is thrown instead.
//
// Any thread may call RaiseEngineError; installing is meant for start-up.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/exceptions.h"

namespace diridi {

// The context names and position of a numbered error; empty where the
// caller has none.
struct TDIRIDIErrorDetails {
  AnsiString RemoteName;
  AnsiString UserName;
  AnsiString DatabaseName;
  AnsiString TableName;
  AnsiString FieldName;
  AnsiString IndexName;
  AnsiString Message;
  AnsiString ProcedureName;
  Integer Line = 0;
  Integer Column = 0;
};

// Thrown by RaiseEngineError when no raiser is installed.
class EDIRIDICodedError : public EDIRIDIError {
 public:
  EDIRIDICodedError(Word ErrorCode, TDIRIDIErrorDetails Details);
  Word ErrorCode() const noexcept { return FErrorCode; }
  const TDIRIDIErrorDetails& Details() const noexcept { return FDetails; }

 private:
  Word FErrorCode;
  TDIRIDIErrorDetails FDetails;
};

// A raiser must throw; it is never expected to return.
using TDIRIDIErrorRaiser = void (*)(Word ErrorCode, const TDIRIDIErrorDetails& Details);

// Installs Raiser (nullptr restores the default) and returns the previous one.
TDIRIDIErrorRaiser InstallErrorRaiser(TDIRIDIErrorRaiser Raiser) noexcept;

[[noreturn]] void RaiseEngineError(Word ErrorCode, const TDIRIDIErrorDetails& Details = {});

}  // namespace diridi
