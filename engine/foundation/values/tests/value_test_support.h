// Helpers shared by the tests of values, dates and their text forms.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/exceptions.h"

namespace diridi::testing_support {

// A date-time from its parts; a part that makes no date fails the test.
inline TDateTime D(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  TDateTime result = 0;
  EXPECT_TRUE(TryEncodeDateTime(y, m, d, h, n, s, ms, result)) << y << "-" << m << "-" << d;
  return result;
}

// A time of day (date part 0) from its parts.
inline TDateTime T(int h, int n, int s = 0, int ms = 0) {
  TDateTime result = 0;
  EXPECT_TRUE(TryEncodeTime(h, n, s, ms, result)) << h << ":" << n << ":" << s << "." << ms;
  return result;
}

// The message of the conversion error that f raises, or "(no error)".
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const EDIRIDIConvertError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace diridi::testing_support
