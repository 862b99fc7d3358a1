/*
 * Fills an error record from the owner's code, names and context phrase and raises it, so "X" with
 * context "SQL statement" reads "X in SQL statement".
 */
#include "engine/foundation/expr/expr_error_reporter.h"

#include "engine/foundation/engine_error_raiser.h"

namespace diridi {

void TDIRIDIExprErrorReporter::RaiseExprError(Integer Line, Integer Column,
                                              const AnsiString& Message) const {
  TDIRIDIErrorDetails Details;
  Details.DatabaseName = FErrorDBName;
  Details.TableName = FErrorTableName;
  Details.Message = Message + " in " + FErrorContext;
  Details.Line = Line;
  Details.Column = Column;
  RaiseEngineError(FErrorCode, Details);
}

}  // namespace diridi
