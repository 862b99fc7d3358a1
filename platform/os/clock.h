// The program's clock: every read of local time in the platform layers and
// the programs goes through Now().
//
// Now() is the machine's local time plus an offset. SetLocalTime (the
// "set local time" of the start-up) makes the program read the server's time
// from then on: it keeps the difference between the given time and the
// machine's clock as the offset. Only when the environment variable
// PELLMORE_SET_SYSTEM_CLOCK is "1" does it set the machine's clock instead
// (clock_settime; the offset becomes 0), and a refusal (no privilege) is
// reported, never raised. Tests and the demo leave the variable unset.
//
// InstallEngineClock makes the engine's CurrentDateTime() read Now() too.
// SetMachineClockForTests replaces the machine's local time and the setter
// of the machine's clock (tests; nullptr puts the real ones back).
//
// Any thread: the offset and the hooks are atomics.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"

namespace diridi {

TDateTime Now();
// Midnight of Now().
TDateTime Today();
// The difference Now() - the machine's local time, in days.
TDateTime ClockOffset();
// False, with the system's text in Error, when the machine's clock was to be
// set and could not be.
bool SetLocalTime(TDateTime ServerTime, std::string* Error = nullptr);
void ResetClockOffset();
void InstallEngineClock();

using TMachineTimeFunction = TDateTime (*)();
// Sets the machine's local time; false with errno set when refused.
using TMachineClockSetter = bool (*)(TDateTime LocalTime);
void SetMachineClockForTests(TMachineTimeFunction Time, TMachineClockSetter Setter);

}  // namespace diridi
