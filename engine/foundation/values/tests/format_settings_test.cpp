/*
 * Checks that format settings belong to a thread, begin with US English values, and are switched
 * for a scope by a guard that restores the earlier ones. The tests read the settings through
 * CurrentFormatSettings each time instead of looking into the guard. Those that expect the
 * defaults rely on earlier tests having restored the settings on this thread.
 */
#include "engine/foundation/values/format_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace diridi {
namespace {

TDIRIDIFormatSettings GermanLike() {
  TDIRIDIFormatSettings s;
  s.DecimalSeparator = ',';
  s.ThousandSeparator = '.';
  s.DateSeparator = '.';
  s.ShortDateFormat = "dd.mm.yyyy";
  return s;
}

TEST(FormatSettings, ThreadsStartWithUsEnglishDefaults) {
  const TDIRIDIFormatSettings& s = CurrentFormatSettings();
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.LongMonthNames[0], "January");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50);
}

TEST(FormatSettings, GuardSwitchesAndRestoresEvenOnException) {
  {
    TDIRIDIFormatSettingsGuard outer(GermanLike());
    EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, ',');
    try {
      TDIRIDIFormatSettings inner = GermanLike();
      inner.DecimalSeparator = ';';
      // Nested guards restore what was current when each was made, so unwinding this one brings
      // back the comma, not the default point.
      TDIRIDIFormatSettingsGuard guard(inner);
      EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, ';');
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, ',');
  }
  EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(CurrentFormatSettings().ShortDateFormat, "m/d/yyyy");
}

TEST(FormatSettings, OneThreadsSwitchIsNotSeenByAnother) {
  TDIRIDIFormatSettingsGuard guard(GermanLike());
  char seen = 0;
  char seenAfterOwnSwitch = 0;
  std::thread other([&] {
    seen = CurrentFormatSettings().DecimalSeparator;
    TDIRIDIFormatSettings s;
    s.DecimalSeparator = '#';
    // No guard is needed: the settings belong to this thread and end with it.
    SetCurrentFormatSettings(s);
    seenAfterOwnSwitch = CurrentFormatSettings().DecimalSeparator;
  });
  // Joining first makes the two captured characters safe to read from this thread.
  other.join();
  EXPECT_EQ(seen, '.');
  EXPECT_EQ(seenAfterOwnSwitch, '#');
  EXPECT_EQ(CurrentFormatSettings().DecimalSeparator, ',');
}

}  // namespace
}  // namespace diridi
