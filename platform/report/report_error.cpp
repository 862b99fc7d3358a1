/*
 * Throws EReportError with the caller's message and never returns.
 */
#include "platform/report/report_error.h"

namespace diridi {

void RaiseReportError(const std::string& Message) { throw EReportError(Message); }

}  // namespace diridi
