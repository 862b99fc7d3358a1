// The engine's error context and the one way the engine fails, RaiseError.
//
// TDIRIDIErrorContext is a private base of the engine manager, one per
// process. RaiseError records the code and the names that describe a
// failure as the last error and throws EDIRIDIEngineError built from that
// record. The last error is shared by all threads and guarded by the error
// section: it is written and copied into the exception while the section
// is held, so each exception carries the context of its own error.
//
// The pending OS and socket error numbers are different: they belong to the
// calling thread. A file or socket routine that fails records its number
// (SetPendingOSError, SetSocketErrorNumber) and the next RaiseError on the
// same thread takes it into the context and clears it, so one thread's OS
// failure never turns up in another thread's exception.
//
// Any thread may call every member.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/error_texts.h"

namespace diridi {

class TDIRIDIErrorContext {
 public:
  TDIRIDIErrorContext() = default;
  TDIRIDIErrorContext(const TDIRIDIErrorContext&) = delete;
  TDIRIDIErrorContext& operator=(const TDIRIDIErrorContext&) = delete;

  // Records the error as the last error, with this thread's pending OS and
  // socket error numbers, clears those pending numbers and throws the
  // engine error. Names are empty and numbers 0 where the caller has none.
  [[noreturn]] void RaiseError(Word ErrorCode, const AnsiString& ErrorRemoteName = {},
                               const AnsiString& ErrorUserName = {},
                               const AnsiString& ErrorDatabaseName = {},
                               const AnsiString& ErrorTableName = {},
                               const AnsiString& ErrorFieldName = {},
                               const AnsiString& ErrorIndexName = {},
                               const AnsiString& ErrorMessage = {},
                               const AnsiString& ErrorProcedureName = {},
                               const AnsiString& ErrorScheduledEventName = {},
                               Integer ErrorLine = 0, Integer ErrorColumn = 0,
                               Integer ErrorSessionID = 0);

  // Empties the last error.
  void ClearLastErrorContext();

  // Stores the code, this thread's pending OS and socket error numbers and
  // every argument as the last error. The pending numbers are left as they
  // are; RaiseError clears them.
  void SetLastErrorContext(Word ErrorCode, const AnsiString& ErrorRemoteName,
                           const AnsiString& ErrorUserName, const AnsiString& ErrorDatabaseName,
                           const AnsiString& ErrorTableName, const AnsiString& ErrorFieldName,
                           const AnsiString& ErrorIndexName, const AnsiString& ErrorMessage,
                           const AnsiString& ErrorProcedureName,
                           const AnsiString& ErrorScheduledEventName, Integer ErrorLine,
                           Integer ErrorColumn, Integer ErrorSessionID);

  // The text of ErrorCode filled from the last error, at most 254
  // characters; "An unknown error occurred" for a code without a text.
  AnsiString GetErrorString(Word ErrorCode) const;

  // A copy of the whole last error, taken under the error section.
  TDIRIDILastError LastError() const;

  Word LastErrorNumber() const;
  Integer LastOSErrorNumber() const;
  Integer LastOSSystemErrorNumber() const;
  Integer LastSocketErrorNumber() const;
  AnsiString LastErrorRemoteName() const;
  AnsiString LastErrorUserName() const;
  AnsiString LastErrorDatabaseName() const;
  AnsiString LastErrorTableName() const;
  AnsiString LastErrorFieldName() const;
  AnsiString LastErrorIndexName() const;
  AnsiString LastErrorMessage() const;
  AnsiString LastErrorProcedureName() const;
  AnsiString LastErrorEventName() const;
  Integer LastErrorLine() const;
  Integer LastErrorColumn() const;
  Integer LastErrorSessionID() const;

  // Pending numbers of the calling thread, for its next RaiseError.
  // EngineCode is the engine code an OS failure maps to (11010 ... 11047);
  // SystemErrorNumber is the OS's own number (errno) behind it.
  static void SetPendingOSError(Integer EngineCode, Integer SystemErrorNumber);
  static void SetSocketErrorNumber(Integer ErrorCode);
  static Integer PendingOSErrorNumber();
  static Integer PendingOSSystemErrorNumber();
  static Integer PendingSocketErrorNumber();

 private:
  // Re-entrant, so that code running while an error is raised (the
  // exception's construction) may read the context again.
  mutable TDIRIDICriticalSection FErrorSection;
  TDIRIDILastError FLastError;  // guarded by FErrorSection
};

}  // namespace diridi
