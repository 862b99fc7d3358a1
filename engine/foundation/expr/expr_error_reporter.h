// TDIRIDIExprErrorReporter: how the expression parser and verifier raise
// their errors.
//
// Their owner (a cursor for filters, a statement for SQL) sets the engine
// error code every error is raised with, the database and table names the
// error names, and the phrase that ends every message ("filter
// expression", "SQL statement"). Each error then carries the line and
// column of the offending token and the message + " in " + that phrase.
//
// Threads: set up by the owner, then used by one thread at a time.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIExprErrorReporter : public TDIRIDIBaseObject {
 public:
  Word ErrorCode() const { return FErrorCode; }
  void SetErrorCode(Word Value) { FErrorCode = Value; }
  const AnsiString& ErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(const AnsiString& Value) { FErrorDBName = Value; }
  const AnsiString& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const AnsiString& Value) { FErrorTableName = Value; }
  const AnsiString& ErrorContext() const { return FErrorContext; }
  void SetErrorContext(const AnsiString& Value) { FErrorContext = Value; }

 protected:
  // Raises the owner's engine error at Line and Column with Message + " in "
  // + the error context.
  [[noreturn]] void RaiseExprError(Integer Line, Integer Column, const AnsiString& Message) const;

 private:
  Word FErrorCode = 0;
  AnsiString FErrorDBName;
  AnsiString FErrorTableName;
  AnsiString FErrorContext;
};

}  // namespace diridi
