// A server clock for tests: its wall time and its monotonic time stand
// still until the test moves them, each on its own.
#pragma once

#include <atomic>

#include "engine/server/manager/server_clock.h"

namespace diridi::testing {

class TFakeServerClock : public TDIRIDIServerClock {
 public:
  // 1 March 2024, 10:00 local; monotonic 1,000,000 ms.
  TDateTime Now() override { return FNow.load(); }
  TDateTime UTCNow() override { return FNow.load() - 1.0 / 24; }
  LargeInt MonotonicMs() override { return FMonotonic.load(); }

  void SetNow(TDateTime Value) { FNow.store(Value); }
  // Moves both clocks forward.
  void Advance(LargeInt Milliseconds) {
    FMonotonic.fetch_add(Milliseconds);
    FNow.store(FNow.load() + static_cast<double>(Milliseconds) / 86400000.0);
  }
  // Moves only the wall clock (an administrator setting the time).
  void JumpWallClock(double Days) { FNow.store(FNow.load() + Days); }

 private:
  std::atomic<TDateTime> FNow{45352.0 + 10.0 / 24};
  std::atomic<LargeInt> FMonotonic{1000000};
};

}  // namespace diridi::testing
