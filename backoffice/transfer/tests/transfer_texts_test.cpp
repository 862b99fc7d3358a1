// The transfer summary, the range checks and the stamp texts, as tables.
#include <gtest/gtest.h>

#include "backoffice/transfer/insert_date_time_frame.h"
#include "backoffice/transfer/transfer_range_dialog.h"
#include "backoffice/transfer/transfer_schedule_dialog.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace backoffice {
namespace {

using diridi::EncodeDate;
using diridi::EncodeTime;

// The short time and AM/PM texts the program's start-up sets.
class ProgramTimeFormats {
 public:
  // The copy is taken in the initializer list, before the body overwrites the global formats. A
  // test keeps the object as a local for as long as it needs these texts.
  ProgramTimeFormats() : FSaved(diridi::RegionalSettings()) {
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortTimeFormat = "h:mm am/pm";
    F.ShortDateFormat = "M/d/yyyy";
    F.TimeAMString = "am";
    F.TimePMString = "pm";
  }
  // Runs however the test ends, including an early return from a fatal assertion, so later tests
  // find the formats they expect.
  ~ProgramTimeFormats() { diridi::RegionalSettings() = FSaved; }

 private:
  diridi::TRegionalSettings FSaved;
};

// Manual ignores the weekday and the time, and Daily ignores the weekday. Weekdays count from
// Monday as 1 to Sunday as 7, and noon has to read "12:00 pm".
TEST(TransferTextsTest, SummaryByFrequencyWeekdayAndTime) {
  ProgramTimeFormats Formats;
  struct TCase {
    TTransferFrequency Frequency;
    int Weekday;
    double Time;
    const char* Text;
  };
  const TCase Cases[] = {
      {tfManual, 3, EncodeTime(5, 0, 0, 0), "Data will be transferred manually."},
      {tfDaily, 3, EncodeTime(5, 0, 0, 0), "Data will be transferred daily at 5:00 am."},
      {tfDaily, 1, EncodeTime(17, 45, 0, 0), "Data will be transferred daily at 5:45 pm."},
      {tfWeekly, 7, EncodeTime(5, 0, 0, 0), "Data will be transferred weekly on Sundays at 5:00 am."},
      {tfWeekly, 1, EncodeTime(23, 59, 0, 0), "Data will be transferred weekly on Mondays at 11:59 pm."},
      {tfWeekly, 3, EncodeTime(12, 0, 0, 0), "Data will be transferred weekly on Wednesdays at 12:00 pm."},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(TransferSummaryText(C.Frequency, C.Weekday, C.Time), C.Text) << C.Text;
  }
}

// Stored texts are matched exactly: "daily" in lower case and the empty text both fall back to
// Manual. The way back gives the three texts that are stored.
TEST(TransferTextsTest, FrequencyTexts) {
  const std::pair<const char*, TTransferFrequency> Cases[] = {
      {"Daily", tfDaily}, {"Weekly", tfWeekly}, {"Manual", tfManual}, {"", tfManual}, {"daily", tfManual},
  };
  for (const auto& [Stored, Frequency] : Cases) EXPECT_EQ(TransferFrequencyOf(Stored), Frequency) << Stored;
  EXPECT_EQ(TransferFrequencyText(tfManual), "Manual");
  EXPECT_EQ(TransferFrequencyText(tfDaily), "Daily");
  EXPECT_EQ(TransferFrequencyText(tfWeekly), "Weekly");
}

// The checks run in a fixed order, reversed, then future, then business day, and the first failure
// decides the message. The row from Today + 2 to Today + 1 breaks all three and must report the
// reversed range.
TEST(TransferTextsTest, RangeChecksStopAtTheFirstFailure) {
  const double Today = EncodeDate(2024, 3, 1);
  struct TCase {
    double Start, End, BusinessDay;
    const char* Message;
  };
  const TCase Cases[] = {
      {Today - 3, Today - 1, Today, ""},                          // ends yesterday
      {Today - 1, Today - 1, Today, ""},                          // one day
      {Today - 1, Today - 3, Today, kRangeEndBeforeStartText},    // reversed
      {Today + 1, Today + 2, Today, kRangeInFutureText},          // future
      {Today + 2, Today + 1, Today, kRangeEndBeforeStartText},    // reversed wins over future
      {Today - 1, Today + 1, Today, kRangeInFutureText},          // end in the future
      {Today - 3, Today, Today, kRangeBusinessDayText},           // ends today
      {Today - 5, Today - 2, Today - 2, kRangeBusinessDayText},   // ends on the open business day
      {Today - 5, Today - 3, Today - 2, ""},                      // before the open business day
      {Today - 5, Today - 1, Today - 2, kRangeBusinessDayText},   // after it
  };
  // A failure prints the dates as day offsets from Today, for example "-3..-1 business day 0" for
  // the first row.
  for (const TCase& C : Cases) {
    EXPECT_EQ(CheckTransferRange(C.Start, C.End, Today, C.BusinessDay), C.Message)
        << C.Start - Today << ".." << C.End - Today << " business day " << C.BusinessDay - Today;
  }
}

TEST(TransferTextsTest, StampTexts) {
  ProgramTimeFormats Formats;
  // A moment is a day number plus a fraction for the time, so the two parts are added. The 33
  // seconds must not appear, since the short time format stops at minutes.
  const double Moment = EncodeDate(2024, 3, 1) + EncodeTime(14, 5, 33, 0);
  EXPECT_EQ(StampText(skDate, Moment), "3/1/2024 ");
  EXPECT_EQ(StampText(skTime, Moment), "2:05 pm ");
  EXPECT_EQ(StampText(skDateTime, Moment), "3/1/2024  2:05 pm ");
}

}  // namespace
}  // namespace backoffice
