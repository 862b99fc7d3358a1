/*
 * Keeps one record of the last engine error, shared by the threads that use the same context
 * object and guarded by its FErrorSection, and raises engine exceptions from it. OS and socket
 * failure numbers take a separate path: the setters park them in thread-local variables, and
 * SetLastErrorContext later copies them into the record together with the names, message and
 * position. The failing call therefore has to record its numbers before the error is raised, and
 * on the same thread. The getters read the record back under the lock.
 */
#include "engine/storage/engine/error_context.h"

namespace diridi {

namespace {

// Numbers recorded by a failing OS or socket call, waiting for the
// RaiseError that reports the failure on the same thread.
thread_local Integer tPendingOSErrorNumber = 0;
thread_local Integer tPendingOSSystemErrorNumber = 0;
thread_local Integer tPendingSocketErrorNumber = 0;

}  // namespace

void TDIRIDIErrorContext::RaiseError(Word ErrorCode, const AnsiString& ErrorRemoteName,
                                     const AnsiString& ErrorUserName,
                                     const AnsiString& ErrorDatabaseName,
                                     const AnsiString& ErrorTableName,
                                     const AnsiString& ErrorFieldName,
                                     const AnsiString& ErrorIndexName,
                                     const AnsiString& ErrorMessage,
                                     const AnsiString& ErrorProcedureName,
                                     const AnsiString& ErrorScheduledEventName,
                                     Integer ErrorLine, Integer ErrorColumn,
                                     Integer ErrorSessionID) {
  // The guard is released while the exception propagates, after the
  // exception has copied the context.
  TCriticalSectionGuard section(FErrorSection);
  // Every field of the last error is written here, so nothing of the
  // previous error stays behind.
  SetLastErrorContext(ErrorCode, ErrorRemoteName, ErrorUserName, ErrorDatabaseName,
                      ErrorTableName, ErrorFieldName, ErrorIndexName, ErrorMessage,
                      ErrorProcedureName, ErrorScheduledEventName, ErrorLine, ErrorColumn,
                      ErrorSessionID);
  // Cleared only after SetLastErrorContext has copied them, and before the raise leaves the
  // method. If a failed call parked 5, this error reports 5, and the next one on this thread
  // reports 0 unless another number is recorded first.
  tPendingOSErrorNumber = 0;
  tPendingOSSystemErrorNumber = 0;
  tPendingSocketErrorNumber = 0;
  RaiseEngineError(ErrorCode, FLastError);
}

// Resets the shared record only. Numbers still pending on a thread survive and go into the next
// error stored from that thread.
void TDIRIDIErrorContext::ClearLastErrorContext() {
  TCriticalSectionGuard section(FErrorSection);
  FLastError = TDIRIDILastError();
}

void TDIRIDIErrorContext::SetLastErrorContext(
    Word ErrorCode, const AnsiString& ErrorRemoteName, const AnsiString& ErrorUserName,
    const AnsiString& ErrorDatabaseName, const AnsiString& ErrorTableName,
    const AnsiString& ErrorFieldName, const AnsiString& ErrorIndexName,
    const AnsiString& ErrorMessage, const AnsiString& ErrorProcedureName,
    const AnsiString& ErrorScheduledEventName, Integer ErrorLine, Integer ErrorColumn,
    Integer ErrorSessionID) {
  // RaiseError already holds this section when it calls here, so the lock must allow the same
  // thread to enter twice.
  TCriticalSectionGuard section(FErrorSection);
  FLastError.ErrorNumber = ErrorCode;
  // The pending numbers are read but not reset here. After a direct call to this method they stay
  // pending, and the next error on this thread picks them up again.
  FLastError.OSErrorNumber = tPendingOSErrorNumber;
  FLastError.OSSystemErrorNumber = tPendingOSSystemErrorNumber;
  FLastError.SocketErrorNumber = tPendingSocketErrorNumber;
  FLastError.RemoteName = ErrorRemoteName;
  FLastError.UserName = ErrorUserName;
  FLastError.DatabaseName = ErrorDatabaseName;
  FLastError.TableName = ErrorTableName;
  FLastError.FieldName = ErrorFieldName;
  FLastError.IndexName = ErrorIndexName;
  FLastError.Message = ErrorMessage;
  FLastError.ProcedureName = ErrorProcedureName;
  FLastError.EventName = ErrorScheduledEventName;
  FLastError.Line = ErrorLine;
  FLastError.Column = ErrorColumn;
  FLastError.SessionID = ErrorSessionID;
}

// The text is built for the code passed in, while the details come from the stored record, whose
// ErrorNumber may be a different code.
AnsiString TDIRIDIErrorContext::GetErrorString(Word ErrorCode) const {
  TCriticalSectionGuard section(FErrorSection);
  return GetErrorText(ErrorCode, FLastError);
}

// Copies the whole record under one lock, so all its fields belong to the same error.
TDIRIDILastError TDIRIDIErrorContext::LastError() const {
  TCriticalSectionGuard section(FErrorSection);
  return FLastError;
}

// Each generated getter locks for a single field and returns a copy made before the guard is
// released. Two getter calls in a row can describe different errors if another thread raises in
// between; use LastError when the fields must match.
#define LAST_ERROR_GETTER(Type, Name, Field)      \
  Type TDIRIDIErrorContext::Name() const {        \
    TCriticalSectionGuard section(FErrorSection); \
    return FLastError.Field;                      \
  }

LAST_ERROR_GETTER(Word, LastErrorNumber, ErrorNumber)
LAST_ERROR_GETTER(Integer, LastOSErrorNumber, OSErrorNumber)
LAST_ERROR_GETTER(Integer, LastOSSystemErrorNumber, OSSystemErrorNumber)
LAST_ERROR_GETTER(Integer, LastSocketErrorNumber, SocketErrorNumber)
LAST_ERROR_GETTER(AnsiString, LastErrorRemoteName, RemoteName)
LAST_ERROR_GETTER(AnsiString, LastErrorUserName, UserName)
LAST_ERROR_GETTER(AnsiString, LastErrorDatabaseName, DatabaseName)
LAST_ERROR_GETTER(AnsiString, LastErrorTableName, TableName)
LAST_ERROR_GETTER(AnsiString, LastErrorFieldName, FieldName)
LAST_ERROR_GETTER(AnsiString, LastErrorIndexName, IndexName)
LAST_ERROR_GETTER(AnsiString, LastErrorMessage, Message)
LAST_ERROR_GETTER(AnsiString, LastErrorProcedureName, ProcedureName)
LAST_ERROR_GETTER(AnsiString, LastErrorEventName, EventName)
LAST_ERROR_GETTER(Integer, LastErrorLine, Line)
LAST_ERROR_GETTER(Integer, LastErrorColumn, Column)
LAST_ERROR_GETTER(Integer, LastErrorSessionID, SessionID)

#undef LAST_ERROR_GETTER

void TDIRIDIErrorContext::SetPendingOSError(Integer EngineCode, Integer SystemErrorNumber) {
  // Both numbers are replaced together, so a later failure before the raise overwrites the earlier
  // pair. The socket number is left as it was.
  tPendingOSErrorNumber = EngineCode;
  tPendingOSSystemErrorNumber = SystemErrorNumber;
}

void TDIRIDIErrorContext::SetSocketErrorNumber(Integer ErrorCode) {
  tPendingSocketErrorNumber = ErrorCode;
}

// The pending getters need no lock because each thread sees only its own variables. They return 0
// once RaiseError has consumed the numbers.
Integer TDIRIDIErrorContext::PendingOSErrorNumber() { return tPendingOSErrorNumber; }

Integer TDIRIDIErrorContext::PendingOSSystemErrorNumber() { return tPendingOSSystemErrorNumber; }

Integer TDIRIDIErrorContext::PendingSocketErrorNumber() { return tPendingSocketErrorNumber; }

}  // namespace diridi
