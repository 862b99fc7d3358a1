// What the engine error that a call raises carried, for tests of every
// part of the storage layer. Header only, so that any test folder may use
// it.
#pragma once

#include <functional>
#include <string>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi::testing {

// Code 0 when the call raised no engine error.
struct TRaised {
  Word Code = 0;
  std::string Text;  // the whole message: "DIRIDI Engine Error # <code> <text>"
  AnsiString TableName;
  AnsiString DatabaseName;
  Integer OSCode = 0;
  Integer Line = 0;
  Integer Column = 0;
};

inline TRaised Raised(const std::function<void()>& Call) {
  TRaised Result;
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    Result.Code = E.ErrorCode();
    Result.Text = E.what();
    Result.TableName = E.ErrorTableName();
    Result.DatabaseName = E.ErrorDatabaseName();
    Result.OSCode = E.OSErrorCode();
    Result.Line = E.ErrorLine();
    Result.Column = E.ErrorColumn();
  }
  return Result;
}

}  // namespace diridi::testing
