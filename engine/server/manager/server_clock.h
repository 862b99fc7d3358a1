// TDIRIDIServerClock: where the database server reads the time.
//
// The server stamps sessions and log records with the local wall time and
// measures durations (up time, how long a dead session has been waiting)
// on a monotonic clock, which a change of the wall clock does not move.
// Both come from one clock object, so that tests run the server on a clock
// of their own (a fake whose time they set) and never touch the machine's.
//
// SystemServerClock() is the machine's clock: the engine's current local
// time (CurrentDateTime, which the engine's own clock function may
// replace), UTC from the OS and the OS's monotonic clock.
//
// Threads: every method may be called from any thread at any time; an
// implementation synchronises itself.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIServerClock {
 public:
  virtual ~TDIRIDIServerClock() = default;

  // The local date and time.
  virtual TDateTime Now() = 0;
  // The date and time in UTC.
  virtual TDateTime UTCNow() = 0;
  // Milliseconds from a fixed point in the past; never goes back.
  virtual LargeInt MonotonicMs() = 0;
};

// The machine's clock; lives for the whole process.
TDIRIDIServerClock& SystemServerClock();

}  // namespace diridi
