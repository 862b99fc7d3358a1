/*
 * Serves program time as machine time plus a shared offset. SetLocalTime either changes that
 * offset or sets the machine's clock and clears it. Both machine operations go through replaceable
 * hooks, where null selects the system's own.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/foundation/values/date_time.h"

namespace diridi {

namespace {

// Counted in days, so 0.5 is twelve hours ahead.
std::atomic<double> gOffset{0};
std::atomic<TMachineTimeFunction> gMachineTime{nullptr};
std::atomic<TMachineClockSetter> gMachineSetter{nullptr};

TDateTime MachineNow() {
  const TMachineTimeFunction F = gMachineTime.load();
  return F != nullptr ? F() : SystemLocalDateTime();
}

bool SetRealMachineClock(TDateTime LocalTime) {
  TDIRIDIDateParts P = DecodeDateTime(LocalTime);
  std::tm Tm{};
  // std::tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  Tm.tm_year = static_cast<int>(P.Year) - 1900;
  Tm.tm_mon = P.Month - 1;
  Tm.tm_mday = P.Day;
  Tm.tm_hour = P.Hour;
  Tm.tm_min = P.Min;
  Tm.tm_sec = P.Sec;
  // Lets mktime work out whether daylight saving applies on that date.
  Tm.tm_isdst = -1;
  const time_t Seconds = mktime(&Tm);
  if (Seconds == static_cast<time_t>(-1)) {
    // SetLocalTime builds its message from errno, so it needs a definite value here.
    errno = EINVAL;
    return false;
  }
  const timespec Ts{Seconds, static_cast<long>(P.MSec) * 1000000L};
  return clock_settime(CLOCK_REALTIME, &Ts) == 0;
}

TDateTime EngineNow() { return Now(); }

}  // namespace

TDateTime Now() { return MachineNow() + gOffset.load(); }

TDateTime Today() { return std::floor(Now()); }

TDateTime ClockOffset() { return gOffset.load(); }

bool SetLocalTime(TDateTime ServerTime, std::string* Error) {
  const char* Switch = std::getenv("PELLMORE_SET_SYSTEM_CLOCK");
  if (Switch == nullptr || std::strcmp(Switch, "1") != 0) {
    // Measured against MachineNow, not Now, or the previous offset would be counted in. Machine
    // 100.0 and server 100.5 store 0.5.
    gOffset.store(ServerTime - MachineNow());
    return true;
  }
  const TMachineClockSetter Setter = gMachineSetter.load();
  if (!(Setter != nullptr ? Setter(ServerTime) : SetRealMachineClock(ServerTime))) {
    if (Error != nullptr) *Error = std::strerror(errno);
    return false;
  }
  // Reached only on success; after a refusal the earlier offset stays in force.
  gOffset.store(0);
  return true;
}

void ResetClockOffset() { gOffset.store(0); }

void InstallEngineClock() { SetClockFunction(&EngineNow); }

void SetMachineClockForTests(TMachineTimeFunction Time, TMachineClockSetter Setter) {
  gMachineTime.store(Time);
  gMachineSetter.store(Setter);
}

}  // namespace diridi
