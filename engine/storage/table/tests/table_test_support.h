// Test helpers for the table files: the stand-ins of table_fakes.h, a
// counter of system calls, and the engine error a call raises
// (engine_error_support.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/tests/engine_error_support.h"
#include "engine/storage/table/tests/table_fakes.h"

namespace diridi::testing {

// Counts the system calls of the engine's file routines while it lives
// (calls that move bytes, seek, sync, stat or lock), and can make the
// N-th data write fail with ENOSPC. Puts the real table back when it goes.
class TSyscallCounter {
 public:
  TSyscallCounter();
  ~TSyscallCounter();
  TSyscallCounter(const TSyscallCounter&) = delete;
  TSyscallCounter& operator=(const TSyscallCounter&) = delete;

  // Every counted call so far, and the data writes among them.
  static int Calls();
  static int Writes();
  static void Reset();
  // The Nth write from now (1-based) and every one after it fail; 0: none.
  static void FailWritesFrom(int N);
};

}  // namespace diridi::testing
