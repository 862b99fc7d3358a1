/*
 * Works out the due moment and the days of a batch by arithmetic on date-times, whose whole part
 * is the day and whose fraction is the time of day. Both functions split their inputs with DayOf
 * and TimeOfDay and keep no state.
 */
#include "backoffice/transfer/batch/transfer_timing.h"

#include <cmath>

#include "engine/foundation/values/date_time.h"

namespace backoffice {

using diridi::TDateTime;

namespace {

TDateTime DayOf(TDateTime Value) { return std::floor(Value); }
TDateTime TimeOfDay(TDateTime Value) { return Value - std::floor(Value); }

}  // namespace

TDateTime NextTransferTime(const diridi::AnsiString& Frequency, TDateTime Time, diridi::Integer CutoffDay,
                           TDateTime Now) {
  // A time of exactly midnight is stored as 0 and therefore counts as no time.
  if (Frequency.empty() || Time == 0 || CutoffDay == 0) return 0;
  const TDateTime At = TimeOfDay(Time);
  const TDateTime Today = DayOf(Now);
  const bool Ahead = At > TimeOfDay(Now);
  if (Frequency == "Daily") return (Ahead ? Today : Today + 1) + At;
  if (Frequency == "Weekly") {
    if (CutoffDay < 1 || CutoffDay > 7) return 0;
    const int Weekday = diridi::IsoDayOfWeek(Now);
    if (Weekday == CutoffDay) return (Ahead ? Today : Today + 7) + At;
    // Adding 7 keeps the remainder from going negative: Friday (5) to cut-off Tuesday (2) gives (2
    // - 5 + 7) % 7 = 4 days.
    const int DaysAhead = (CutoffDay - Weekday + 7) % 7;
    return Today + DaysAhead + At;
  }
  return 0;
}

bool TransferRange(const diridi::AnsiString& Frequency, TDateTime Today, TDateTime LatestSentTo, TDateTime& From,
                   TDateTime& To) {
  Today = DayOf(Today);
  if (Frequency == "Daily") {
    From = To = Today - 1;
    return true;
  }
  if (Frequency == "Weekly") {
    const TDateTime Latest = DayOf(LatestSentTo);
    if (Latest != 0 && Latest >= Today - 7) {
      // Equals Latest + 1.
      From = Today + 1 - (Today - Latest);
    } else {
      From = Today - 7;
    }
    To = Today - 1;
    // A batch that already reaches yesterday (or beyond) leaves nothing to send.
    return From <= To;
  }
  return false;
}

}  // namespace backoffice
