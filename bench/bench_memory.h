// The resident memory of a benchmark's own process, from the kernel: a
// value of /proc/self/status, and the high-water mark set back to what is
// resident now, so that a step's peak can be read after it. Header only.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/foundation/base_types.h"

namespace diridi::bench {

// The value (KiB) of a line of /proc/self/status such as "VmHWM:"; -1 when
// there is none.
inline LargeInt StatusKiB(const char* Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind(Key, 0) == 0) return std::atoll(Line.c_str() + std::strlen(Key));
  }
  return -1;
}

// Sets the peak ("VmHWM:") back to the resident memory now (where the
// kernel allows it) and returns that.
inline LargeInt ResetPeakKiB() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKiB("VmRSS:");
}

}  // namespace diridi::bench
