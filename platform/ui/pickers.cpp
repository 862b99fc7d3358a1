/*
 * Puts Qt's date-time and number boxes behind the program's own value types. The date-time picker
 * takes its display pattern from the regional settings, translated into Qt's letters, and moves
 * values in and out through ToQDateTime and FromQDateTime. Both boxes pass Qt's change signal on
 * to OnChange, which may be left empty.
 */
#include "platform/ui/pickers.h"

#include <cctype>
#include <string_view>

#include "engine/foundation/text/ascii_text.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"

namespace diridi {

namespace {

// A pattern of the program's format letters as Qt's.
QString QtFormatOf(std::string_view Pattern) {
  QString Out;
  char Last = ' ';
  for (std::size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    const char U = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    if (U == 'A') {
      const std::string_view Rest = Pattern.substr(I);
      std::size_t Length = 0;
      // No item is the beginning of another, so at most one fits. A lower-case first letter gives
      // Qt's lower-case marker.
      for (std::string_view Item : {"am/pm", "ampm", "a/p"}) {
        if (Length == 0 && StartsWithNoCase(Rest, Item)) Length = Item.size();
      }
      if (Length > 0) {
        Out += C == 'a' ? QStringLiteral("ap") : QStringLiteral("AP");
        I += Length - 1;
        continue;
      }
    }
    // M means minutes right after an hour and months otherwise: "yyyy-mm-dd hh:mm" becomes
    // "yyyy-MM-dd hh:mm".
    if (U == 'M') {
      Out += Last == 'H' ? QLatin1Char('m') : QLatin1Char('M');
    } else if (U == 'N') {
      Out += QLatin1Char('m');
    } else if (U == 'D' || U == 'Y' || U == 'H' || U == 'S' || U == 'Z') {
      Out += QLatin1Char(static_cast<char>(std::tolower(static_cast<unsigned char>(C))));
    } else {
      Out += QLatin1Char(C);
    }
    // Minutes leave Last at H, so the second letter of "mm" is read like the first. Separators
    // leave Last alone, which carries the hour across the colon.
    if (U >= 'A' && U <= 'Z') Last = U == 'M' && Last == 'H' ? 'H' : U;
  }
  return Out;
}

}  // namespace

QDateTime ToQDateTime(TDateTime Value) {
  const TDIRIDIDateParts P = DecodeDateTimeChecked(Value);
  return QDateTime(QDate(static_cast<int>(P.Year), P.Month, P.Day), QTime(P.Hour, P.Min, P.Sec, P.MSec));
}

TDateTime FromQDateTime(const QDateTime& Value) {
  const QDate D = Value.date();
  const QTime T = Value.time();
  return EncodeDateTime(D.year(), D.month(), D.day(), T.hour(), T.minute(), T.second(), T.msec());
}

TDateTimePicker::TDateTimePicker(TPickerKind Kind, QWidget* Parent) : QDateTimeEdit(Parent) {
  // The bounds match the years ToQDateTime accepts; a date outside a box's range would not be
  // shown as given.
  setMinimumDateTime(QDateTime(QDate(1, 1, 1), QTime(0, 0)));
  setMaximumDateTime(QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)));
  // Read once, so a picker keeps its pattern if the settings change later.
  const TDIRIDIFormatSettings& S = RegionalSettings().Formats;
  switch (Kind) {
    case pkDate: setDisplayFormat(QtFormatOf(S.ShortDateFormat)); break;
    case pkTime: setDisplayFormat(QtFormatOf(S.ShortTimeFormat)); break;
    case pkDateTime: setDisplayFormat(QtFormatOf(S.ShortDateFormat + " " + S.ShortTimeFormat)); break;
  }
  // A calendar has nothing to choose in a box showing just a time.
  setCalendarPopup(Kind != pkTime);
  QObject::connect(this, &QDateTimeEdit::dateTimeChanged, [this](const QDateTime&) {
    if (OnChange) OnChange();
  });
}

TDateTime TDateTimePicker::Value() const { return FromQDateTime(dateTime()); }

void TDateTimePicker::SetValue(TDateTime Value) { setDateTime(ToQDateTime(Value)); }

TSpinEdit::TSpinEdit(Integer MinValue, Integer MaxValue, QWidget* Parent) : QSpinBox(Parent) {
  // Qt keeps the value within these bounds, so SetValue(12) in a box of 1 to 10 gives 10.
  setRange(MinValue, MaxValue);
  QObject::connect(this, &QSpinBox::valueChanged, [this](int) {
    if (OnChange) OnChange();
  });
}

}  // namespace diridi
