// When a batch falls due and which days it covers, as tables of cases.
#include <gtest/gtest.h>

#include "backoffice/transfer/batch/transfer_timing.h"
#include "platform/format/date_time_text.h"

namespace backoffice {
namespace {

using diridi::EncodeDate;
using diridi::EncodeDateTime;
using diridi::EncodeTime;
using diridi::TDateTime;

// One row for NextTransferTime: its four arguments and the moment it has to return, where an
// Expected of 0 stands for no due moment. Name becomes part of the generated test's name, so it
// must be unique in the table and hold only letters, digits and underscores.
struct TNextCase {
  const char* Name;
  const char* Frequency;
  TDateTime Time;
  int Cutoff;
  TDateTime Now;
  TDateTime Expected;
};

class NextTransferTimeTest : public ::testing::TestWithParam<TNextCase> {};

TEST_P(NextTransferTimeTest, GivesTheNextDueMoment) {
  const auto& C = GetParam();
  // The sum of a day number and a fraction of a day is a floating-point value, so the comparison
  // allows the few units of rounding that EXPECT_DOUBLE_EQ accepts.
  EXPECT_DOUBLE_EQ(NextTransferTime(C.Frequency, C.Time, C.Cutoff, C.Now), C.Expected);
}

// 4 March 2024 is a Monday.
const TDateTime k2am = EncodeTime(2, 0, 0, 0);
const TDateTime k9am = EncodeTime(9, 0, 0, 0);

// At exactly 2:00 the daily time no longer counts as ahead, so DailyAtTheTime moves on to 5 March.
// WeeklyFromSunday starts on weekday 7 with cut-off 1: (1 - 7 + 7) % 7 = 1 day ahead, 11 March.
// WeeklySixDaysAhead goes from Monday to cut-off 7: (7 - 1 + 7) % 7 = 6, 10 March.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextTransferTimeTest,
    ::testing::Values(
        TNextCase{"DailyAhead", "Daily", k2am, 1, EncodeDateTime(2024, 3, 4, 1, 59, 0, 0), EncodeDate(2024, 3, 4) + k2am},
        TNextCase{"DailyAtTheTime", "Daily", k2am, 1, EncodeDateTime(2024, 3, 4, 2, 0, 0, 0),
                  EncodeDate(2024, 3, 5) + k2am},
        TNextCase{"WeeklyCutoffDayPassed", "Weekly", k9am, 1, EncodeDateTime(2024, 3, 4, 10, 0, 0, 0),
                  EncodeDate(2024, 3, 11) + k9am},
        TNextCase{"WeeklyCutoffDayAhead", "Weekly", k9am, 1, EncodeDateTime(2024, 3, 4, 8, 0, 0, 0),
                  EncodeDate(2024, 3, 4) + k9am},
        TNextCase{"WeeklyFromSunday", "Weekly", k9am, 1, EncodeDateTime(2024, 3, 10, 10, 0, 0, 0),
                  EncodeDate(2024, 3, 11) + k9am},
        TNextCase{"WeeklySixDaysAhead", "Weekly", k9am, 7, EncodeDateTime(2024, 3, 4, 10, 0, 0, 0),
                  EncodeDate(2024, 3, 10) + k9am},
        TNextCase{"Manual", "Manual", k9am, 1, EncodeDate(2024, 3, 4), 0},
        TNextCase{"NoFrequency", "", k9am, 1, EncodeDate(2024, 3, 4), 0},
        TNextCase{"NoTime", "Daily", 0, 1, EncodeDate(2024, 3, 4), 0},
        TNextCase{"NoCutoff", "Daily", k9am, 0, EncodeDate(2024, 3, 4), 0},
        TNextCase{"BadCutoff", "Weekly", k9am, 9, EncodeDate(2024, 3, 4), 0},
        TNextCase{"Unknown", "Hourly", k9am, 1, EncodeDate(2024, 3, 4), 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

struct TRangeCase {
  const char* Name;
  const char* Frequency;
  TDateTime LatestSentTo;
  bool Expected;
  // Not compared when Expected is false, so those rows leave both at 0.
  TDateTime From, To;
};

class TransferRangeTest : public ::testing::TestWithParam<TRangeCase> {};

TEST_P(TransferRangeTest, GivesTheDays) {
  const auto& C = GetParam();
  // No row expects -1, so a call that answers true without setting both days fails the comparisons
  // below.
  TDateTime From = -1, To = -1;
  // Today is passed as 9:30 in the morning while the rows expect whole days, which also proves
  // that the time of day is cut off.
  ASSERT_EQ(TransferRange(C.Frequency, EncodeDateTime(2024, 3, 10, 9, 30, 0, 0), C.LatestSentTo, From, To),
            C.Expected);
  if (!C.Expected) return;
  EXPECT_DOUBLE_EQ(From, C.From);
  EXPECT_DOUBLE_EQ(To, C.To);
}

// Today is Sunday 10 March for each row, so seven days back is 3 March. A batch sent up to exactly
// that day still counts as recent and the range starts on 4 March; one from 1 February does not,
// and the range starts on 3 March itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferRangeTest,
    ::testing::Values(
        TRangeCase{"Daily", "Daily", 0, true, EncodeDate(2024, 3, 9), EncodeDate(2024, 3, 9)},
        TRangeCase{"WeeklyEndedDayBeforeYesterday", "Weekly", EncodeDate(2024, 3, 8), true, EncodeDate(2024, 3, 9),
                   EncodeDate(2024, 3, 9)},
        TRangeCase{"WeeklyNoSentBatch", "Weekly", 0, true, EncodeDate(2024, 3, 3), EncodeDate(2024, 3, 9)},
        TRangeCase{"WeeklyLongAgo", "Weekly", EncodeDate(2024, 2, 1), true, EncodeDate(2024, 3, 3),
                   EncodeDate(2024, 3, 9)},
        TRangeCase{"WeeklyExactlySevenDays", "Weekly", EncodeDate(2024, 3, 3), true, EncodeDate(2024, 3, 4),
                   EncodeDate(2024, 3, 9)},
        // The last batch already reaches yesterday: from after to, no batch.
        TRangeCase{"WeeklyAlreadySent", "Weekly", EncodeDate(2024, 3, 9), false, 0, 0},
        TRangeCase{"WeeklyEndsInFuture", "Weekly", EncodeDate(2024, 3, 12), false, 0, 0},
        TRangeCase{"Manual", "Manual", 0, false, 0, 0}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace backoffice
