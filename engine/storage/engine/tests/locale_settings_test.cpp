// Default format settings of locales, and the reading of ICU's patterns
// into the engine's format letters.
#include "engine/storage/engine/locale_settings.h"

#include <gtest/gtest.h>

#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/date_time.h"
#include "engine/storage/engine/locale_data.h"

namespace diridi {
namespace {

const std::array<AnsiString, 12> kEnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
const std::array<AnsiString, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};

TDIRIDILocaleSettings Defaults(Integer ID) {
  TDIRIDILocaleSettings S;
  GetDefaultLocaleSettings(ID, S);
  return S;
}

TEST(DefaultLocaleSettings, AnsiStandardHasFixedFormats) {
  const TDIRIDILocaleSettings S = Defaults(0);
  EXPECT_EQ(S.CurrencyString, "");
  EXPECT_EQ(S.CurrencyFormat, 0);
  EXPECT_EQ(S.NegCurrFormat, 0);
  EXPECT_EQ(S.ThousandSeparator, ',');
  EXPECT_EQ(S.DecimalSeparator, '.');
  EXPECT_EQ(S.CurrencyDecimals, 2);
  EXPECT_EQ(S.DateSeparator, '-');
  EXPECT_EQ(S.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(S.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(S.TimeSeparator, ':');
  EXPECT_EQ(S.TimeAMString, "AM");
  EXPECT_EQ(S.TimePMString, "PM");
  EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(S.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(S.ShortMonthNames[0], "Jan");
  EXPECT_EQ(S.ShortMonthNames[11], "Dec");
  EXPECT_EQ(S.LongMonthNames, kEnglishLongMonths);
  EXPECT_EQ(S.ShortDayNames, kEnglishShortDays);
  EXPECT_EQ(S.LongDayNames[6], "Saturday");
}

TEST(DefaultLocaleSettings, UnknownLocaleGetsEveryFallback) {
  const TDIRIDILocaleSettings S = Defaults(0x7FFF);
  EXPECT_EQ(S.CurrencyString, "$");
  EXPECT_EQ(S.DateSeparator, '/');
  EXPECT_EQ(S.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(S.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(S.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(S.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(S.LongMonthNames, kEnglishLongMonths);
  EXPECT_EQ(S.ShortDayNames, kEnglishShortDays);
}

TEST(DefaultLocaleSettings, UnitedStates) {
  const TDIRIDILocaleSettings S = Defaults(0x0409);
  EXPECT_EQ(S.CurrencyString, "$");
  EXPECT_EQ(S.CurrencyFormat, 0);
  EXPECT_EQ(S.NegCurrFormat, 1);
  EXPECT_EQ(S.CurrencyDecimals, 2);
  EXPECT_EQ(S.DecimalSeparator, '.');
  EXPECT_EQ(S.ThousandSeparator, ',');
  EXPECT_EQ(S.DateSeparator, '/');
  EXPECT_EQ(S.ShortDateFormat, "m/d/yyyy");
  EXPECT_EQ(S.LongDateFormat, "dddd, mmmm d, yyyy");
  EXPECT_EQ(S.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(S.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(S.TimeAMString, "AM");
  EXPECT_EQ(S.LongMonthNames, kEnglishLongMonths);
}

TEST(DefaultLocaleSettings, Germany) {
  for (Integer ID : {0x0407, 0x10407}) {  // the phone-book sort formats alike
    const TDIRIDILocaleSettings S = Defaults(ID);
    EXPECT_EQ(S.DecimalSeparator, ',');
    EXPECT_EQ(S.ThousandSeparator, '.');
    EXPECT_EQ(S.CurrencyString, "\x80");  // the euro sign
    EXPECT_EQ(S.CurrencyFormat, 3);       // 1 EUR with a space
    EXPECT_EQ(S.NegCurrFormat, 8);        // -1 EUR
    EXPECT_EQ(S.DateSeparator, '.');
    EXPECT_EQ(S.ShortDateFormat, "dd.mm.yyyy");  // day, month, year
    EXPECT_EQ(S.LongDateFormat, "dddd, d. mmmm yyyy");
    EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
    EXPECT_EQ(S.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(S.LongMonthNames[2], "M\xE4rz");
    EXPECT_EQ(S.ShortMonthNames[2], "M\xE4r");
    EXPECT_EQ(S.LongDayNames[0], "Sonntag");
    EXPECT_EQ(S.ShortDayNames[1], "Mo");
  }
}

TEST(DefaultLocaleSettings, France) {
  const TDIRIDILocaleSettings S = Defaults(0x040C);
  EXPECT_EQ(S.DecimalSeparator, ',');
  // ICU's narrow no-break space has no code-page form; the no-break space
  // stands in for it.
  EXPECT_EQ(S.ThousandSeparator, '\xA0');
  EXPECT_EQ(S.DateSeparator, '/');
  EXPECT_EQ(S.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(S.LongDateFormat, "dddd d mmmm yyyy");
  EXPECT_EQ(S.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(S.LongMonthNames[7], "ao\xFBt");
  EXPECT_EQ(S.LongDayNames[0], "dimanche");
}

TEST(DefaultLocaleSettings, OtherLocalesItemByItem) {
  // Spanish quotes its words inside the long date.
  EXPECT_EQ(Defaults(0x0C0A).LongDateFormat, "dddd, d 'de' mmmm 'de' yyyy");
  // Finnish separates hours and minutes with a full stop.
  EXPECT_EQ(Defaults(0x040B).TimeSeparator, '.');
  EXPECT_EQ(Defaults(0x040B).ShortTimeFormat, "h:mm");
  // Swiss German puts the currency first.
  EXPECT_EQ(Defaults(0x0807).CurrencyFormat, 2);
  EXPECT_EQ(Defaults(0x0807).CurrencyString, "CHF");

  // Japanese: no decimals for the yen, year first; the long date and the
  // names have no code-page form and fall back item by item.
  const TDIRIDILocaleSettings J = Defaults(0x0411);
  EXPECT_EQ(J.CurrencyDecimals, 0);
  EXPECT_EQ(J.CurrencyString, "\xA5");
  EXPECT_EQ(J.ShortDateFormat, "yyyy/mm/dd");
  EXPECT_EQ(J.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(J.LongMonthNames, kEnglishLongMonths);
  EXPECT_EQ(J.TimeAMString, "AM");

  // Russian: Cyrillic names and the rouble sign fall back; the numbers stay.
  const TDIRIDILocaleSettings R = Defaults(0x0419);
  EXPECT_EQ(R.CurrencyString, "$");
  EXPECT_EQ(R.DecimalSeparator, ',');
  EXPECT_EQ(R.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(R.LongMonthNames, kEnglishLongMonths);

  // Bulgarian writes a Cyrillic word into its short date: the whole short
  // format falls back, separator included.
  const TDIRIDILocaleSettings B = Defaults(0x0402);
  EXPECT_EQ(B.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(B.DateSeparator, '/');
  EXPECT_EQ(B.DecimalSeparator, ',');

  // Arabic (Saudi Arabia): Arabic digits' separators have no byte form.
  const TDIRIDILocaleSettings A = Defaults(0x0401);
  EXPECT_EQ(A.DecimalSeparator, '.');
  EXPECT_EQ(A.ShortDayNames, kEnglishShortDays);
}

TEST(DefaultLocaleSettings, EveryLocaleWritesAndReadsItsOwnDates) {
  // A date written with a locale's own short format must read back under
  // the same settings, or importing and upgrading tables would garble it.
  TDateTime Date = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 11, 23, Date));
  for (const TLocaleDescription& D : SupportedLocales()) {
    const TDIRIDILocaleSettings S = Defaults(static_cast<Integer>(D.LocaleID));
    EXPECT_NE(S.DecimalSeparator, S.ThousandSeparator) << D.Name;
    EXPECT_FALSE(S.ShortDateFormat.empty()) << D.Name;
    TDIRIDIFormatSettingsGuard Guard(S);
    const AnsiString Text = FormatDateTimeA(S.ShortDateFormat, Date);
    EXPECT_TRUE(IsValidDateStr(Text)) << D.Name << ": " << Text << " / " << S.ShortDateFormat;
    if (IsValidDateStr(Text)) {
      EXPECT_EQ(StrToDateA(Text), Date) << D.Name << ": " << Text;
    }
  }
}

// ---------------------------------------------------------------------------
// Pattern readers.

TEST(ICUPatterns, DatePatternsBecomeFormatLetters) {
  struct Case {
    std::u16string_view Pattern;
    const char* Format;  // nullptr: no code-page form
  } const Cases[] = {
      {u"M/d/yy", "m/d/yyyy"},
      {u"dd.MM.y", "dd.mm.yyyy"},
      {u"EEEE, MMMM d, y", "dddd, mmmm d, yyyy"},
      {u"EEE d MMM y", "ddd d mmm yyyy"},
      {u"cccc d. MMMM y", "dddd d. mmmm yyyy"},
      {u"d 'de' MMMM 'de' y", "d 'de' mmmm 'de' yyyy"},
      {u"d MMM y G", "d mmm yyyy"},           // the era has no letter
      {u"d\u200F/M\u200F/y", "d/m/yyyy"},     // bidi marks are invisible
      {u"EEEE 'den' d. MMMM y", "dddd 'den' d. mmmm yyyy"},
      {u"d MMMM ''yy", "d mmmm \"'\"yyyy"},   // a quote character
      {u"h 'o''clock' MMMM", "'o'\"'\"'clock' mmmm"},  // one inside quotes
      {u"d 'MMM", "d 'MMM'"},                 // an open quote runs to the end
      {u"y\u5E74M\u6708d\u65E5", nullptr},    // CJK text
      {u"GGGG", nullptr},                     // nothing left
  };
  for (const Case& C : Cases) {
    AnsiString Format = "unchanged";
    const bool OK = ConvertICUDatePattern(C.Pattern, Format);
    if (C.Format == nullptr) {
      EXPECT_FALSE(OK) << Format;
    } else {
      EXPECT_TRUE(OK) << C.Format;
      EXPECT_EQ(Format, C.Format);
    }
  }
}

TEST(ICUPatterns, TimePatternsGiveClockAndSeparator) {
  struct Case {
    std::u16string_view Pattern;
    bool TwelveHour, LeadingZero;
    char Separator;
  } const Cases[] = {
      {u"h:mm\u202Fa", true, false, ':'}, {u"HH:mm", false, true, ':'},
      {u"H.mm", false, false, '.'},        {u"HH 'h' mm", false, true, '\0'},
      {u"Bh:mm", true, false, ':'},        {u"KK:mm a", true, true, ':'},
  };
  for (const Case& C : Cases) {
    TTimePatternInfo Info;
    ASSERT_TRUE(AnalyseICUTimePattern(C.Pattern, Info));
    EXPECT_EQ(Info.TwelveHour, C.TwelveHour);
    EXPECT_EQ(Info.LeadingZero, C.LeadingZero);
    EXPECT_EQ(Info.Separator, C.Separator);
  }
  TTimePatternInfo Info;
  EXPECT_FALSE(AnalyseICUTimePattern(u"mm:ss", Info));
}

TEST(ICUPatterns, DateSeparators) {
  EXPECT_EQ(ICUDatePatternSeparator(u"M/d/yy"), '/');
  EXPECT_EQ(ICUDatePatternSeparator(u"y. MM. dd."), '.');
  EXPECT_EQ(ICUDatePatternSeparator(u"d\u200F/M\u200F/y"), '/');
  EXPECT_EQ(ICUDatePatternSeparator(u"y\u5E74M"), '\0');
  EXPECT_EQ(ICUDatePatternSeparator(u"yyyyMMdd"), '\0');
}

TEST(ICUPatterns, CurrencyPatternsGiveWindowsCodes) {
  struct Case {
    std::u16string_view Pattern;
    Integer Positive, Negative;
  } const Cases[] = {
      {u"\u00A4#,##0.00", 0, 1},
      {u"#,##0.00\u00A0\u00A4", 3, 8},
      {u"#,##0.00\u00A4", 1, 5},
      {u"\u00A4\u00A0#,##0.00", 2, 9},
      {u"\u00A4#,##0.00;(\u00A4#,##0.00)", 0, 0},
      {u"\u00A4\u00A0#,##0.00;\u00A4-#,##0.00", 2, 2},
      {u"\u00A4\u00A0#,##0.00;\u00A4\u00A0-#,##0.00", 2, 12},
      {u"#,##0.00\u00A0\u00A4;(#,##0.00\u00A0\u00A4)", 3, 15},
      {u"\u200F#,##0.00\u00A0\u00A4", 3, 8},
  };
  for (const Case& C : Cases) {
    Integer P = -1, N = -1;
    ASSERT_TRUE(ICUCurrencyFormats(C.Pattern, P, N));
    EXPECT_EQ(P, C.Positive);
    EXPECT_EQ(N, C.Negative);
  }
  Integer P = 7, N = 7;
  EXPECT_FALSE(ICUCurrencyFormats(u"#,##0.00", P, N));  // no currency sign
  EXPECT_EQ(P, 7);
}

TEST(LocaleText, UnicodeToAnsiText) {
  AnsiString Out;
  EXPECT_TRUE(UnicodeToAnsiText(u"M\u00E4rz \u20AC", Out));
  EXPECT_EQ(Out, "M\xE4rz \x80");
  EXPECT_TRUE(UnicodeToAnsiText(u"1\u202F000", Out));
  EXPECT_EQ(Out, "1\xA0" "000");
  EXPECT_TRUE(UnicodeToAnsiText(u"\uFFE5", Out));  // fullwidth yen
  EXPECT_EQ(Out, "\xA5");
  EXPECT_FALSE(UnicodeToAnsiText(u"\u20BD", Out));  // rouble sign
  EXPECT_FALSE(UnicodeToAnsiText(u"\U0001F600", Out));
}

}  // namespace
}  // namespace diridi
