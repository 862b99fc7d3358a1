#include "engine/storage/engine/locale_settings.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/foundation/text/locale_ids.h"
#include "engine/storage/engine/locale_data.h"

namespace diridi {

namespace {

// ---------------------------------------------------------------------------
// ICU patterns: runs of one ASCII letter are fields, text between single
// quotes is literal ('' is a quote character), anything else is literal.

struct TPatternItem {
  char16_t Letter = 0;  // 0 for literal text
  Integer Count = 0;
  std::u16string Text;
  bool Quoted = false;
};

bool IsPatternLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

std::vector<TPatternItem> SplitPattern(std::u16string_view P) {
  std::vector<TPatternItem> Items;
  auto AddLiteral = [&Items](char16_t C, bool Quoted) {
    if (Items.empty() || Items.back().Letter != 0 || Items.back().Quoted != Quoted) {
      Items.push_back(TPatternItem{0, 0, std::u16string(), Quoted});
    }
    Items.back().Text.push_back(C);
  };
  bool InQuote = false;
  size_t I = 0;
  while (I < P.size()) {
    const char16_t C = P[I];
    if (C == u'\'' && I + 1 < P.size() && P[I + 1] == u'\'') {
      AddLiteral(u'\'', true);  // '' is a quote character, inside quotes or not
      I += 2;
    } else if (C == u'\'') {
      InQuote = !InQuote;
      ++I;
    } else if (!InQuote && IsPatternLetter(C)) {
      size_t J = I;
      while (J < P.size() && P[J] == C) ++J;
      Items.push_back(TPatternItem{C, static_cast<Integer>(J - I), std::u16string(), false});
      I = J;
    } else {
      AddLiteral(C, InQuote);
      ++I;
    }
  }
  return Items;
}

bool IsBlank(char16_t C) {
  return u_isUWhiteSpace(C) || u_charType(C) == U_SPACE_SEPARATOR;
}

// The first visible, unquoted, single-byte character of the literal text
// that follows item Index, before the next field.
char SeparatorAfter(const std::vector<TPatternItem>& Items, size_t Index) {
  for (size_t I = Index + 1; I < Items.size() && Items[I].Letter == 0; ++I) {
    if (Items[I].Quoted) continue;
    for (char16_t C : Items[I].Text) {
      if (IsBlank(C) || u_charType(C) == U_FORMAT_CHAR) continue;
      AnsiString Ansi;
      if (UnicodeToAnsiText(std::u16string_view(&C, 1), Ansi) && Ansi.size() == 1) return Ansi[0];
      return '\0';
    }
  }
  return '\0';
}

// Literal text in the engine's format: quote characters and letters (which
// the formatter would read as fields) are quoted.
void AppendLiteral(const AnsiString& Text, bool Quoted, AnsiString& Out) {
  bool InQuote = false;
  for (char C : Text) {
    const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    if (C == '\'' || C == '"') {
      if (InQuote) {
        Out.push_back('\'');
        InQuote = false;
      }
      const char Q = C == '\'' ? '"' : '\'';
      Out.push_back(Q);
      Out.push_back(C);
      Out.push_back(Q);
    } else if (Quoted || Letter) {
      if (!InQuote) {
        Out.push_back('\'');
        InQuote = true;
      }
      Out.push_back(C);
    } else {
      if (InQuote) {
        Out.push_back('\'');
        InQuote = false;
      }
      Out.push_back(C);
    }
  }
  if (InQuote) Out.push_back('\'');
}

bool IsTrimmable(char C) { return C == ' ' || C == static_cast<char>(0xA0); }

// ---------------------------------------------------------------------------
// The fixed values: every item of an unknown locale, and each item ICU
// cannot give.

constexpr std::array<const char*, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> kLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

template <size_t N>
void AssignNames(std::array<AnsiString, N>& To, const std::array<const char*, N>& From) {
  for (size_t I = 0; I < N; ++I) To[I] = From[I];
}

void SetNameDefaults(TDIRIDILocaleSettings& S) {
  AssignNames(S.ShortMonthNames, kShortMonths);
  AssignNames(S.LongMonthNames, kLongMonths);
  AssignNames(S.ShortDayNames, kShortDays);
  AssignNames(S.LongDayNames, kLongDays);
}

void SetTimeFormats(TDIRIDILocaleSettings& S, bool LeadingZero, bool TwelveHour) {
  const AnsiString Hours = LeadingZero ? "hh" : "h";
  const AnsiString Suffix = TwelveHour ? " AMPM" : "";
  S.ShortTimeFormat = Hours + ":mm" + Suffix;
  S.LongTimeFormat = Hours + ":mm:ss" + Suffix;
}

void SetFallbacks(TDIRIDILocaleSettings& S) {
  S.CurrencyString = "$";
  S.CurrencyFormat = 0;
  S.NegCurrFormat = 0;
  S.ThousandSeparator = ',';
  S.DecimalSeparator = '.';
  S.CurrencyDecimals = 2;
  S.DateSeparator = '/';
  S.ShortDateFormat = "M/d/yyyy";
  S.LongDateFormat = "dddd, MMMM dd, yyyy";
  S.TimeSeparator = ':';
  S.TimeAMString = "AM";
  S.TimePMString = "PM";
  // What the OS answers when it has no data: no leading zero, 12-hour clock.
  SetTimeFormats(S, false, true);
  SetNameDefaults(S);
}

// ANSI Standard differs from the fallbacks in no currency sign, ISO-ordered
// dates and a 24-hour clock with leading zeros.
void SetAnsiStandard(TDIRIDILocaleSettings& S) {
  SetFallbacks(S);
  S.CurrencyString.clear();
  S.DateSeparator = '-';
  S.ShortDateFormat = "yyyy-mm-dd";
  S.LongDateFormat = "dddd, mmmm dd, yyyy";
  SetTimeFormats(S, true, false);
}

// ---------------------------------------------------------------------------
// Reading ICU's data; each reader leaves its item alone when ICU gives
// nothing usable.

std::u16string_view View(const icu::UnicodeString& S) {
  return std::u16string_view(S.getBuffer(), static_cast<size_t>(S.length()));
}

void ReadText(const icu::UnicodeString& From, AnsiString& To) {
  AnsiString Ansi;
  if (!From.isEmpty() && UnicodeToAnsiText(View(From), Ansi) && !Ansi.empty()) To = Ansi;
}

void ReadChar(const icu::UnicodeString& From, char& To) {
  AnsiString Ansi;
  if (UnicodeToAnsiText(View(From), Ansi) && Ansi.size() == 1) To = Ansi[0];
}

// Names are taken all together or not at all, so a locale never mixes its
// own names with English ones. Offset skips ICU's empty weekday slot 0.
template <size_t N>
void ReadNames(const icu::UnicodeString* From, int32_t Count, int32_t Offset,
               std::array<AnsiString, N>& To) {
  if (From == nullptr || Count < Offset + static_cast<int32_t>(N)) return;
  std::array<AnsiString, N> Names;
  for (size_t I = 0; I < N; ++I) {
    const icu::UnicodeString& Name = From[Offset + static_cast<int32_t>(I)];
    if (Name.isEmpty() || !UnicodeToAnsiText(View(Name), Names[I]) || Names[I].empty()) return;
  }
  To = Names;
}

icu::UnicodeString DatePattern(const icu::Locale& L, icu::DateFormat::EStyle Style, bool Time) {
  std::unique_ptr<icu::DateFormat> F(Time ? icu::DateFormat::createTimeInstance(Style, L)
                                          : icu::DateFormat::createDateInstance(Style, L));
  icu::UnicodeString Pattern;
  if (auto* Simple = dynamic_cast<icu::SimpleDateFormat*>(F.get())) Simple->toPattern(Pattern);
  return Pattern;
}

void ReadNumbers(const icu::Locale& L, TDIRIDILocaleSettings& S) {
  UErrorCode Status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols Symbols(L, Status);
  if (U_SUCCESS(Status)) {
    ReadChar(Symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol),
             S.ThousandSeparator);
    ReadChar(Symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol),
             S.DecimalSeparator);
    ReadText(Symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol), S.CurrencyString);
  }
  Status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> Currency(icu::NumberFormat::createCurrencyInstance(L, Status));
  if (U_FAILURE(Status) || Currency == nullptr) return;
  S.CurrencyDecimals = std::clamp<int32_t>(Currency->getMaximumFractionDigits(), 0, 18);
  if (auto* Decimal = dynamic_cast<icu::DecimalFormat*>(Currency.get())) {
    icu::UnicodeString Pattern;
    Decimal->toPattern(Pattern);
    Integer Positive = 0;
    Integer Negative = 0;
    if (ICUCurrencyFormats(View(Pattern), Positive, Negative)) {
      S.CurrencyFormat = Positive;
      S.NegCurrFormat = Negative;
    }
  }
}

void ReadDatesAndTimes(const icu::Locale& L, TDIRIDILocaleSettings& S) {
  const icu::UnicodeString Short = DatePattern(L, icu::DateFormat::kShort, false);
  AnsiString Format;
  // The separator belongs to the short format: a locale whose short format
  // falls back keeps the fallback's separator too, or its dates would be
  // written in one order with another locale's separator.
  if (ConvertICUDatePattern(View(Short), Format)) {
    S.ShortDateFormat = Format;
    if (const char Separator = ICUDatePatternSeparator(View(Short))) S.DateSeparator = Separator;
  }
  const icu::UnicodeString Long = DatePattern(L, icu::DateFormat::kFull, false);
  if (ConvertICUDatePattern(View(Long), Format)) S.LongDateFormat = Format;

  TTimePatternInfo Time;
  if (AnalyseICUTimePattern(View(DatePattern(L, icu::DateFormat::kShort, true)), Time)) {
    SetTimeFormats(S, Time.LeadingZero, Time.TwelveHour);
    if (Time.Separator != '\0') S.TimeSeparator = Time.Separator;
  }

  UErrorCode Status = U_ZERO_ERROR;
  icu::DateFormatSymbols Symbols(L, Status);
  if (U_FAILURE(Status)) return;
  int32_t Count = 0;
  const icu::UnicodeString* AmPm = Symbols.getAmPmStrings(Count);
  if (AmPm != nullptr && Count >= 2) {
    ReadText(AmPm[0], S.TimeAMString);
    ReadText(AmPm[1], S.TimePMString);
  }
  // The stand-alone forms are the names as a calendar heading writes them
  // ("Mär", not "März" cut with a dot), which is what the engine lists.
  using DFS = icu::DateFormatSymbols;
  const icu::UnicodeString* Names = Symbols.getMonths(Count, DFS::STANDALONE, DFS::ABBREVIATED);
  ReadNames(Names, Count, 0, S.ShortMonthNames);
  Names = Symbols.getMonths(Count, DFS::STANDALONE, DFS::WIDE);
  ReadNames(Names, Count, 0, S.LongMonthNames);
  Names = Symbols.getWeekdays(Count, DFS::STANDALONE, DFS::ABBREVIATED);
  ReadNames(Names, Count, 1, S.ShortDayNames);
  Names = Symbols.getWeekdays(Count, DFS::STANDALONE, DFS::WIDE);
  ReadNames(Names, Count, 1, S.LongDayNames);
}

// The currency pattern reduced to its shape: '$' the symbol, 'N' the
// number, '-' the minus sign, ' ' any blank, and parentheses.
std::string CurrencyShape(std::u16string_view P) {
  std::string Shape;
  bool InQuote = false;
  for (char16_t C : P) {
    if (C == u'\'') {
      InQuote = !InQuote;
      continue;
    }
    if (InQuote) continue;
    char T = '\0';
    if (C == u'\u00A4') T = '$';
    else if (C == u'#' || C == u',' || C == u'.' || C == u'@' || (C >= u'0' && C <= u'9')) T = 'N';
    else if (C == u'-' || C == u'(' || C == u')') T = static_cast<char>(C);
    else if (IsBlank(C)) T = ' ';
    if (T == '\0') continue;
    if ((T == '$' || T == 'N' || T == ' ') && !Shape.empty() && Shape.back() == T) continue;
    Shape.push_back(T);
  }
  while (!Shape.empty() && Shape.front() == ' ') Shape.erase(Shape.begin());
  while (!Shape.empty() && Shape.back() == ' ') Shape.pop_back();
  return Shape;
}

template <size_t N>
Integer ShapeCode(const std::string& Shape, const std::array<const char*, N>& Codes) {
  for (size_t I = 0; I < N; ++I) {
    if (Shape == Codes[I]) return static_cast<Integer>(I);
  }
  return -1;
}

constexpr std::array<const char*, 4> kPositiveShapes = {"$N", "N$", "$ N", "N $"};
constexpr std::array<const char*, 16> kNegativeShapes = {
    "($N)", "-$N",  "$-N",  "$N-",  "(N$)", "-N$",  "N-$",  "N$-",
    "-N $", "-$ N", "N $-", "$ N-", "$ -N", "N- $", "($ N)", "(N $)"};

}  // namespace

bool ConvertICUDatePattern(std::u16string_view Pattern, AnsiString& Format) {
  AnsiString Out;
  for (const TPatternItem& Item : SplitPattern(Pattern)) {
    if (Item.Letter == 0) {
      AnsiString Text;
      if (!UnicodeToAnsiText(Item.Text, Text)) return false;
      AppendLiteral(Text, Item.Quoted, Out);
      continue;
    }
    const Integer N = Item.Count;
    switch (Item.Letter) {
      case u'y':
      case u'Y':
      case u'u':
      case u'r':
        Out += "yyyy";
        break;
      case u'M':
      case u'L':
        Out += N == 1 ? "m" : N == 2 ? "mm" : N == 4 ? "mmmm" : "mmm";
        break;
      case u'd':
        Out += N == 1 ? "d" : "dd";
        break;
      case u'E':
        Out += N == 4 ? "dddd" : "ddd";
        break;
      case u'c':
      case u'e':
        // One or two letters are the day of the week as a number.
        if (N >= 3) Out += N == 4 ? "dddd" : "ddd";
        break;
      default:
        break;  // eras, quarters, day periods: the formatter has no letter
    }
  }
  while (!Out.empty() && IsTrimmable(Out.back())) Out.pop_back();
  size_t Start = 0;
  while (Start < Out.size() && IsTrimmable(Out[Start])) ++Start;
  Out.erase(0, Start);
  if (Out.empty()) return false;
  Format = Out;
  return true;
}

bool AnalyseICUTimePattern(std::u16string_view Pattern, TTimePatternInfo& Info) {
  const std::vector<TPatternItem> Items = SplitPattern(Pattern);
  for (size_t I = 0; I < Items.size(); ++I) {
    const char16_t L = Items[I].Letter;
    if (L != u'h' && L != u'H' && L != u'k' && L != u'K') continue;
    Info.TwelveHour = L == u'h' || L == u'K';
    Info.LeadingZero = Items[I].Count >= 2;
    Info.Separator = SeparatorAfter(Items, I);
    return true;
  }
  return false;
}

char ICUDatePatternSeparator(std::u16string_view Pattern) {
  const std::vector<TPatternItem> Items = SplitPattern(Pattern);
  for (size_t I = 0; I < Items.size(); ++I) {
    if (Items[I].Letter != 0) return SeparatorAfter(Items, I);
  }
  return '\0';
}

bool ICUCurrencyFormats(std::u16string_view Pattern, Integer& CurrencyFormat,
                        Integer& NegCurrFormat) {
  // Split at the first unquoted ';' into the positive and negative parts.
  size_t Split = std::u16string_view::npos;
  bool InQuote = false;
  for (size_t I = 0; I < Pattern.size(); ++I) {
    if (Pattern[I] == u'\'') InQuote = !InQuote;
    if (!InQuote && Pattern[I] == u';') {
      Split = I;
      break;
    }
  }
  const std::string Positive = CurrencyShape(Pattern.substr(0, Split));
  // Without its own negative part a pattern is negated by a leading minus.
  const std::string Negative = Split == std::u16string_view::npos
                                   ? "-" + Positive
                                   : CurrencyShape(Pattern.substr(Split + 1));
  const Integer P = ShapeCode(Positive, kPositiveShapes);
  const Integer N = ShapeCode(Negative, kNegativeShapes);
  if (P < 0 || N < 0) return false;
  CurrencyFormat = P;
  NegCurrFormat = N;
  return true;
}

void GetDefaultLocaleSettings(Integer LocaleID, TDIRIDILocaleSettings& LocaleSettings) {
  TDIRIDILocaleSettings S;
  if (LocaleID == 0) {
    SetAnsiStandard(S);
    LocaleSettings = S;
    return;
  }
  SetFallbacks(S);
  const TLocaleIDMapping* M = FindLocaleIDMapping(static_cast<Cardinal>(LocaleID));
  if (M != nullptr) {
    // The engine's dates are Gregorian whatever calendar the locale prefers.
    icu::Locale L = icu::Locale::createFromName(M->ICUName);
    UErrorCode Status = U_ZERO_ERROR;
    L.setKeywordValue("calendar", "gregorian", Status);
    if (U_SUCCESS(Status) && !L.isBogus()) {
      ReadNumbers(L, S);
      ReadDatesAndTimes(L, S);
    }
  }
  LocaleSettings = S;
}

void GetCurrentLocaleSettings(TDIRIDILocaleSettings& LocaleSettings) {
  LocaleSettings = CurrentFormatSettings();
}

void SetCurrentLocaleSettings(const TDIRIDILocaleSettings& NewLocaleSettings) {
  TDIRIDIFormatSettings S = NewLocaleSettings;
  // The two-digit-year window is not a locale item: it stays the thread's.
  S.TwoDigitYearCenturyWindow = CurrentFormatSettings().TwoDigitYearCenturyWindow;
  SetCurrentFormatSettings(S);
}

}  // namespace diridi
