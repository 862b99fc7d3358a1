// When the central-office batches fall due and which business days a due
// batch covers, from the options "CO Transfer Frequency" ("Manual",
// "Daily", "Weekly"), "CO Transfer Time" (a time of day) and "CO Transfer
// Cutoff Day" (1 = Monday .. 7 = Sunday), on the server's clock.
//
//   NextTransferTime  0 for none (no frequency, no time, no cut-off day,
//                     "Manual" or an unknown frequency); "Daily": today at
//                     the time while it is still ahead, else tomorrow;
//                     "Weekly": the next cut-off weekday at the time
//                     (today while the time is ahead).
//   TransferRange     "Daily": yesterday to yesterday. "Weekly": from the
//                     day after the last sent batch's end (when that lies
//                     within the last 7 days) else today - 7, to
//                     yesterday; a from after the to is no range. Other
//                     frequencies: no range.
//
// Pure functions over whole-day and time-of-day date-times.
#pragma once

#include "engine/foundation/base_types.h"

namespace backoffice {

diridi::TDateTime NextTransferTime(const diridi::AnsiString& Frequency, diridi::TDateTime Time,
                                   diridi::Integer CutoffDay, diridi::TDateTime Now);

// LatestSentTo: the largest "Business Day To" of the sent batches, 0 when
// none. False: no range.
bool TransferRange(const diridi::AnsiString& Frequency, diridi::TDateTime Today, diridi::TDateTime LatestSentTo,
                   diridi::TDateTime& From, diridi::TDateTime& To);

}  // namespace backoffice
