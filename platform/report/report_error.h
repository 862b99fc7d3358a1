// EReportError: every failure of the report layer (a template that does not
// load, a search criterion that cannot be applied, a device that cannot
// write its file), carrying its message as 8-bit text.
//
// RaiseReportError is the one place such a failure starts, so a debugger
// can stop there.
#pragma once

#include <string>

#include "engine/foundation/exceptions.h"

namespace diridi {

class EReportError : public EDIRIDIException {
 public:
  using EDIRIDIException::EDIRIDIException;
};

[[noreturn]] void RaiseReportError(const std::string& Message);

}  // namespace diridi
