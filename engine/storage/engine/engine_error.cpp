/*
 * Builds the numbered engine exception from a code and an error context, and reduces a caught
 * exception back to a code. Both conversions recognise the engine error type and its descendants
 * and map the rest to one fallback code.
 */
#include "engine/storage/engine/engine_error.h"

#include "engine/foundation/error_codes.h"

namespace diridi {

namespace {

AnsiString EngineErrorMessage(Word code, const TDIRIDILastError& context) {
  return "DIRIDI Engine Error # " + std::to_string(code) + " " + GetErrorText(code, context);
}

}  // namespace

// The base class is initialised first, so the message is formatted from Context and not from the
// members, which are not yet set.
EDIRIDIEngineError::EDIRIDIEngineError(Word ErrorCode, const TDIRIDILastError& Context)
    : EDIRIDIError(EngineErrorMessage(ErrorCode, Context)),
      FErrorCode(ErrorCode),
      FOSErrorCode(Context.OSErrorNumber),
      FOSSystemErrorCode(Context.OSSystemErrorNumber),
      FSocketErrorCode(Context.SocketErrorNumber),
      FErrorRemoteName(Context.RemoteName),
      FErrorUserName(Context.UserName),
      FErrorDatabaseName(Context.DatabaseName),
      FErrorTableName(Context.TableName),
      FErrorFieldName(Context.FieldName),
      FErrorIndexName(Context.IndexName),
      FErrorMessage(Context.Message),
      FErrorProcedureName(Context.ProcedureName),
      FErrorEventName(Context.EventName),
      FErrorLine(Context.Line),
      FErrorColumn(Context.Column) {}

void RaiseEngineError(Word ErrorCode, const TDIRIDILastError& Context) {
  throw EDIRIDIEngineError(ErrorCode, Context);
}

Word ConvertExceptionToCode(const std::exception& E) noexcept {
  if (const auto* engineError = dynamic_cast<const EDIRIDIEngineError*>(&E)) {
    return engineError->ErrorCode();
  }
  return DIRIDI_OSUNKNOWN;
}

Word ConvertExceptionToCode(const std::exception_ptr& E) noexcept {
  // Rethrowing an empty exception_ptr is undefined, so it is answered first.
  if (!E) return DIRIDI_OSUNKNOWN;
  try {
    // Rethrowing is how the held object's type is found; the catch-all keeps anything from leaving
    // this noexcept function, which would terminate the program.
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& engineError) {
    return engineError.ErrorCode();
  } catch (...) {
    return DIRIDI_OSUNKNOWN;
  }
}

}  // namespace diridi
