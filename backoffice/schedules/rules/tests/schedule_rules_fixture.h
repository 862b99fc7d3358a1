// Fixed regional and display formats for the schedule rules' tests (United
// States unless a test switches), put back afterwards; and readable
// date-times for comparing rule results.
#pragma once

#include <gtest/gtest.h>

#include "backoffice/startup/international_formats.h"
#include "engine/foundation/values/date_time.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace backoffice::testing {

class TScheduleFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = diridi::RegionalSettings();
    diridi::RegionalSettings() = diridi::RegionalSettingsOf(0x0409);
    SetInternationalFormats(1);
  }
  void TearDown() override {
    diridi::RegionalSettings() = FSaved;
    SetInternationalFormats(1);
  }

 private:
  diridi::TRegionalSettings FSaved;
};

inline diridi::TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0) {
  return diridi::EncodeDateTime(Year, Month, Day, Hour, Minute, 0, 0);
}

inline diridi::TDateTime TimeAt(int Hour, int Minute = 0) { return diridi::EncodeTime(Hour, Minute, 0, 0); }

// "2027-03-19 14:00", or "0" for not set.
inline std::string Moment(diridi::TDateTime Value) {
  if (Value == 0) return "0";
  return diridi::FormatDateTime("yyyy-mm-dd hh:nn", Value);
}

}  // namespace backoffice::testing
