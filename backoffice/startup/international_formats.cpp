/*
 * Keeps one set of display formats for the program and adjusts the regional settings to match.
 * DisplayFormatsOf only looks the formats up; SetInternationalFormats stores its result in
 * Formats(), from which the Display functions answer, and then edits the shared regional settings
 * in place.
 */
#include "backoffice/startup/international_formats.h"

#include "platform/format/regional_settings.h"

namespace backoffice {

namespace {

// Built on first use. The references that the Display functions return stay valid, but show the
// new texts after another SetInternationalFormats.
TDisplayFormats& Formats() {
  static TDisplayFormats F;
  return F;
}

}  // namespace

TDisplayFormats DisplayFormatsOf(diridi::Word SubLanguage) {
  TDisplayFormats F;
  switch (SubLanguage) {
    case 1:
      F = {true, true, "m/d/yyyy h:nn am/pm", "m/d/yy", "dddd - m/d/yyyy  h:nn ampm"};
      break;
    case 2:
    case 6:
      F = {true, false, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"};
      break;
    case 3:
    case 4:
      F = {true, true, "d/m/yyyy h:nn am/pm", "d/m/yy", "dddd - d/m/yyyy  h:nn ampm"};
      break;
    default:
      break;
  }
  return F;
}

const diridi::AnsiString& DisplayDateTimeFormat() { return Formats().DateTime; }
const diridi::AnsiString& DisplayShortDateFormat() { return Formats().ShortDate; }
const diridi::AnsiString& DisplayDayDateTimeFormat() { return Formats().DayDateTime; }

void SetInternationalFormats() { SetInternationalFormats(diridi::UserDefaultSubLanguage()); }

void SetInternationalFormats(diridi::Word SubLanguage) {
  Formats() = DisplayFormatsOf(SubLanguage);
  diridi::TDIRIDIFormatSettings& Regional = diridi::RegionalSettings().Formats;
  // These two settings are only ever switched on: without the flag the regional value stays as it
  // was.
  if (Formats().Known) Regional.ShortTimeFormat = kListedShortTimeFormat;
  if (Formats().NegativeCurrencyFormat1) Regional.NegCurrFormat = 1;
  Regional.TimeAMString = "am";
  Regional.TimePMString = "pm";
}

}  // namespace backoffice
