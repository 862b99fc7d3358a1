// The engine's exceptions: the numbered engine error and the socket error.
//
// EDIRIDIEngineError is the one way the engine reports a failure: a 16-bit
// error code (error_codes.h) with the context recorded when it was raised
// and the message "DIRIDI Engine Error # <code> <text>". It is a value: it
// owns copies of everything it carries, so it may be caught and read on any
// thread, long after the engine's error context has moved on.
//
// It derives from EDIRIDIError, the database error of the component layer,
// so that a caller catching database errors sees engine errors too.
//
// EDIRIDISocketException is raised only by the socket layer itself; a
// session turns socket failures into engine errors before its callers see
// them.
#pragma once

#include <exception>

#include "engine/foundation/base_types.h"
#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine/error_texts.h"

namespace diridi {

class EDIRIDIEngineError : public EDIRIDIError {
 public:
  // Takes the code and a snapshot of the error context; the message is
  // filled from that snapshot.
  EDIRIDIEngineError(Word ErrorCode, const TDIRIDILastError& Context);

  Word ErrorCode() const noexcept { return FErrorCode; }
  // Engine code of the OS failure behind the error (11010 ... 11047), 0 when
  // none.
  Integer OSErrorCode() const noexcept { return FOSErrorCode; }
  // The OS's own error number behind OSErrorCode, 0 when none.
  Integer OSSystemErrorCode() const noexcept { return FOSSystemErrorCode; }
  Integer SocketErrorCode() const noexcept { return FSocketErrorCode; }
  const AnsiString& ErrorRemoteName() const noexcept { return FErrorRemoteName; }
  const AnsiString& ErrorUserName() const noexcept { return FErrorUserName; }
  const AnsiString& ErrorDatabaseName() const noexcept { return FErrorDatabaseName; }
  const AnsiString& ErrorTableName() const noexcept { return FErrorTableName; }
  const AnsiString& ErrorFieldName() const noexcept { return FErrorFieldName; }
  const AnsiString& ErrorIndexName() const noexcept { return FErrorIndexName; }
  const AnsiString& ErrorMessage() const noexcept { return FErrorMessage; }
  const AnsiString& ErrorProcedureName() const noexcept { return FErrorProcedureName; }
  const AnsiString& ErrorEventName() const noexcept { return FErrorEventName; }
  Integer ErrorLine() const noexcept { return FErrorLine; }
  Integer ErrorColumn() const noexcept { return FErrorColumn; }

 private:
  Word FErrorCode;
  Integer FOSErrorCode;
  Integer FOSSystemErrorCode;
  Integer FSocketErrorCode;
  AnsiString FErrorRemoteName;
  AnsiString FErrorUserName;
  AnsiString FErrorDatabaseName;
  AnsiString FErrorTableName;
  AnsiString FErrorFieldName;
  AnsiString FErrorIndexName;
  AnsiString FErrorMessage;
  AnsiString FErrorProcedureName;
  AnsiString FErrorEventName;
  Integer FErrorLine;
  Integer FErrorColumn;
};

// Raised by the socket layer: a message naming the failing operation.
class EDIRIDISocketException : public EDIRIDIException {
 public:
  using EDIRIDIException::EDIRIDIException;
};

// Runs Step and gives back what it gives. A failure of the engine's own
// kinds that carries no engine code (arithmetic that failed, a value too
// large to compute, a text that reads as no value) goes to Raise with its
// message, which raises the engine error standing for it where it happened
// (a filter's, a statement's); engine errors, the foundation's coded errors
// and the silent abort pass unchanged.
template <typename TStep, typename TRaise>
decltype(auto) WithEngineErrors(TStep&& Step, TRaise&& Raise) {
  try {
    return Step();
  } catch (const EDIRIDIEngineError&) {
    throw;
  } catch (const EDIRIDICodedError&) {
    throw;
  } catch (const EDIRIDIAbort&) {
    throw;
  } catch (const EDIRIDIException& E) {
    Raise(E.Message());
    throw;
  }
}

// Creates the engine error for ErrorCode from Context and throws it. Only
// TDIRIDIErrorContext::RaiseError calls it, with its error section held, so
// that the context cannot change while the exception copies it.
[[noreturn]] void RaiseEngineError(Word ErrorCode, const TDIRIDILastError& Context);

// The code of an engine error; 11047 (DIRIDI_OSUNKNOWN) for any other
// exception. The exception_ptr form serves catch (...) blocks, where the
// caught object need not derive from std::exception; an empty pointer also
// gives 11047.
Word ConvertExceptionToCode(const std::exception& E) noexcept;
Word ConvertExceptionToCode(const std::exception_ptr& E) noexcept;

}  // namespace diridi
