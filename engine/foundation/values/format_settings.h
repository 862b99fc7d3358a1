// Date, time and number format settings, held per thread.
//
// The engine reads "the current" decimal separator, date formats, AM/PM texts
// and month and day names from the settings of the calling thread. A thread
// starts with the US English defaults of DefaultFormatSettings(). Work that
// must run under another locale's settings (the upgrade of old tables, the
// locale code of the engine manager) switches them with
// TDIRIDIFormatSettingsGuard for the duration of a call; the guard restores
// what was there before, even when the call throws. Nothing here is shared
// between threads, so no lock is needed and one thread's switch is never seen
// by another.
//
// CurrentFormatSettings() returns a reference to the calling thread's
// settings; it stays valid until the thread's settings are next switched.
#pragma once

#include <array>

#include "engine/foundation/base_types.h"

namespace diridi {

// How many years back from the current year a two-digit year may reach: the
// year 99 read in 2024 is 1999 and 10 is 2010 (the century that places the
// year no earlier than the current year minus this window). Fixed for the
// whole engine here.
inline constexpr Integer DefaultTwoDigitYearCenturyWindow = 50;

struct TDIRIDIFormatSettings {
  AnsiString CurrencyString = "$";
  Integer CurrencyFormat = 0;
  Integer NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  Integer CurrencyDecimals = 2;
  char DateSeparator = '/';
  AnsiString ShortDateFormat = "m/d/yyyy";
  AnsiString LongDateFormat = "dddd, mmmm dd, yyyy";
  char TimeSeparator = ':';
  AnsiString TimeAMString = "AM";
  AnsiString TimePMString = "PM";
  AnsiString ShortTimeFormat = "h:mm AMPM";
  AnsiString LongTimeFormat = "h:mm:ss AMPM";
  std::array<AnsiString, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<AnsiString, 12> LongMonthNames = {"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
  // Sunday first.
  std::array<AnsiString, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<AnsiString, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
  Integer TwoDigitYearCenturyWindow = DefaultTwoDigitYearCenturyWindow;
};

// The US English settings every thread starts with.
const TDIRIDIFormatSettings& DefaultFormatSettings();

// The calling thread's current settings.
const TDIRIDIFormatSettings& CurrentFormatSettings();

// Replaces the calling thread's settings until the next replacement. Prefer
// the guard below, which puts the old settings back.
void SetCurrentFormatSettings(const TDIRIDIFormatSettings& Settings);

// Switches the calling thread's settings for the guard's lifetime.
class TDIRIDIFormatSettingsGuard {
 public:
  explicit TDIRIDIFormatSettingsGuard(const TDIRIDIFormatSettings& Settings);
  ~TDIRIDIFormatSettingsGuard();

  TDIRIDIFormatSettingsGuard(const TDIRIDIFormatSettingsGuard&) = delete;
  TDIRIDIFormatSettingsGuard& operator=(const TDIRIDIFormatSettingsGuard&) = delete;

 private:
  TDIRIDIFormatSettings FSaved;
};

}  // namespace diridi
