/*
 * Serves the machine's time from one shared object without fields, built on first use, so there is
 * no state to lock.
 */
#include "engine/server/manager/server_clock.h"

#include <chrono>

#include "engine/foundation/os/os_system.h"
#include "engine/foundation/values/date_time.h"

namespace diridi {

namespace {

class TSystemServerClock final : public TDIRIDIServerClock {
 public:
  TDateTime Now() override { return CurrentDateTime(); }
  // The qualifier matters: a bare UTCNow() would find this method and call itself without end.
  TDateTime UTCNow() override { return diridi::UTCNow(); }
  LargeInt MonotonicMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

TDIRIDIServerClock& SystemServerClock() {
  static TSystemServerClock Clock;
  return Clock;
}

}  // namespace diridi
