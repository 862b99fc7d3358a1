// The stand-in's clock: the engine's "now" (and so the server's time, its
// log and the answer of "GetDateTime") started at a given local date and
// time that then runs on with the machine's clock. The machine's clock is
// never set.
//
// Any thread; StartClockAt belongs to start-up, before the server runs.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"

namespace posserver {

// From now on the engine's clock reads Start plus the time passed since
// this call.
void StartClockAt(diridi::TDateTime Start);

// Reads a local date and time written "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" (a "T" may stand for the blank); False for
// anything else, or a date or time that does not exist.
bool ParseLocalDateTime(const std::string& Text, diridi::TDateTime& Result);

}  // namespace posserver
