#include "engine/foundation/values/date_format.h"

#include <array>
#include <string>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/foundation/values/convert_error.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/number_text.h"

namespace diridi {

namespace {

constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";

// A two-digit year placed in the century the window allows.
int WindowYear(int year, const TDIRIDIFormatSettings& settings) {
  const int window = settings.TwoDigitYearCenturyWindow;
  const int base = CurrentYear() - window;
  int result = base / 100 * 100 + year;
  if (window != 0 && result < base) result += 100;
  return result;
}

// ---- formatter ----

void FormatInto(std::string& out, std::string_view format, const TDIRIDIDateParts& parts,
                int dayOfWeek, const TDIRIDIFormatSettings& settings) {
  char lastToken = ' ';
  std::size_t i = 0;
  const std::size_t n = format.size();
  auto runLength = [&](std::size_t at, char upper) {
    std::size_t count = 0;
    while (at + count < n && AsciiUpperChar(format[at + count]) == upper) ++count;
    return static_cast<int>(count);
  };
  while (i < n) {
    const char c = format[i];
    char token = AsciiUpperChar(c);
    if (token >= 'A' && token <= 'Z') {
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (token) {
      case 'Y': {
        const int count = runLength(i, 'Y');
        if (count <= 2) {
          AppendZeroPadded(out, ((parts.Year % 100) + 100) % 100, 2);
        } else {
          AppendZeroPadded(out, parts.Year, 4);
        }
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'M': {
        const int count = runLength(i, 'M');
        if (count <= 2) {
          AppendZeroPadded(out, parts.Month, count);
        } else if (count == 3) {
          out += settings.ShortMonthNames[static_cast<std::size_t>(parts.Month - 1)];
        } else {
          out += settings.LongMonthNames[static_cast<std::size_t>(parts.Month - 1)];
        }
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'D': {
        const int count = runLength(i, 'D');
        if (count <= 2) {
          AppendZeroPadded(out, parts.Day, count);
        } else if (count == 3) {
          out += settings.ShortDayNames[static_cast<std::size_t>(dayOfWeek - 1)];
        } else {
          out += settings.LongDayNames[static_cast<std::size_t>(dayOfWeek - 1)];
        }
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'H': {
        const int count = runLength(i, 'H');
        i += static_cast<std::size_t>(count);
        // The hour is on a 12-hour clock when an am/pm item follows before
        // the next hour letter.
        bool twelveHour = false;
        bool quoted = false;
        for (std::size_t p = i; p < n; ++p) {
          const char q = format[p];
          if (q == '\'' || q == '"') {
            quoted = !quoted;
          } else if (!quoted && AsciiUpperChar(q) == 'A') {
            const std::string_view rest = format.substr(p);
            twelveHour = StartsWithNoCase(rest, "AM/PM") || StartsWithNoCase(rest, "A/P") ||
                         StartsWithNoCase(rest, "AMPM");
            break;
          } else if (!quoted && AsciiUpperChar(q) == 'H') {
            break;
          }
        }
        int hour = parts.Hour;
        if (twelveHour) {
          if (hour == 0) {
            hour = 12;
          } else if (hour > 12) {
            hour -= 12;
          }
        }
        AppendZeroPadded(out, hour, count > 2 ? 2 : count);
        break;
      }
      case 'N': {
        const int count = runLength(i, AsciiUpperChar(c));
        AppendZeroPadded(out, parts.Min, count > 2 ? 2 : count);
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'S': {
        const int count = runLength(i, 'S');
        AppendZeroPadded(out, parts.Sec, count > 2 ? 2 : count);
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'Z': {
        const int count = runLength(i, 'Z');
        AppendZeroPadded(out, parts.MSec, count > 3 ? 3 : count);
        i += static_cast<std::size_t>(count);
        break;
      }
      case 'A': {
        const std::string_view rest = format.substr(i);
        const bool pm = parts.Hour >= 12;
        if (StartsWithNoCase(rest, "AM/PM")) {
          out.append(rest.substr(pm ? 3 : 0, 2));
          i += 5;
        } else if (StartsWithNoCase(rest, "A/P")) {
          out += rest[pm ? 2 : 0];
          i += 3;
        } else if (StartsWithNoCase(rest, "AMPM")) {
          out += pm ? settings.TimePMString : settings.TimeAMString;
          i += 4;
        } else {
          out += c;
          ++i;
        }
        break;
      }
      case '/':
        out += settings.DateSeparator;
        ++i;
        break;
      case ':':
        out += settings.TimeSeparator;
        ++i;
        break;
      case '\'':
      case '"': {
        const std::size_t close = format.find(c, i + 1);
        const std::size_t end = close == std::string_view::npos ? n : close;
        out.append(format.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? n : close + 1;
        break;
      }
      default:
        out += c;
        ++i;
        break;
    }
  }
}

// ---- format-driven readers ----

// Splits off the text before the next separator (or, when allowed and no
// separator is left, before the next "."); the whole rest when neither is
// there.
std::string_view NextPart(std::string_view& rest, bool hasSeparator, char separator,
                          bool dotFallback) {
  std::size_t pos = hasSeparator ? rest.find(separator) : std::string_view::npos;
  if (pos == std::string_view::npos && dotFallback) pos = rest.find('.');
  std::string_view part;
  if (pos == std::string_view::npos) {
    part = rest;
    rest = std::string_view();
  } else {
    part = rest.substr(0, pos);
    rest = rest.substr(pos + 1);
  }
  return part;
}

void AddSlot(std::array<char, 4>& slots, int& used, int capacity, char letter) {
  if (used > 0 && slots[static_cast<std::size_t>(used - 1)] == letter) return;
  if (used < capacity) slots[static_cast<std::size_t>(used++)] = letter;
}

bool TryDateFmt(std::string_view text, std::string_view format, TDateTime& result) {
  std::array<char, 4> slots{};
  int used = 0;
  bool hasSeparator = false;
  char separator = 0;
  for (char ch : format) {
    const char u = AsciiUpperChar(ch);
    if (u == 'D' || u == 'M' || u == 'Y') {
      AddSlot(slots, used, 3, u);
    } else if (ch != ' ' && !hasSeparator) {
      hasSeparator = true;
      separator = ch;
    }
  }
  std::string_view rest = text;
  int day = 0;
  int month = 0;
  int year = 0;
  int yearDigits = -1;
  for (int k = 0; k < 3; ++k) {
    const std::string_view part = NextPart(rest, hasSeparator, separator, false);
    if (k >= used) continue;
    Integer value = 0;
    if (!TryStrToInt(part, value)) return false;
    switch (slots[static_cast<std::size_t>(k)]) {
      case 'D':
        day = value;
        break;
      case 'M':
        month = value;
        break;
      default:
        year = value;
        yearDigits = static_cast<int>(part.size());
        break;
    }
  }
  if (yearDigits >= 0 && yearDigits <= 2) year = WindowYear(year, CurrentFormatSettings());
  return TryEncodeDate(year, month, day, result);
}

bool TryTimeFmt(std::string_view text, std::string_view format, TDateTime& result) {
  std::array<char, 4> slots{};
  int used = 0;
  bool hasSeparator = false;
  char separator = 0;
  bool twelveHour = false;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char ch = format[i];
    const char u = AsciiUpperChar(ch);
    if (u == 'A' || u == 'P') {
      if (i + 1 < format.size() && AsciiUpperChar(format[i + 1]) == 'M') {
        twelveHour = true;
        ++i;  // that M is part of the marker
      }
    } else if (u == 'H' || u == 'M' || u == 'S' || u == 'Z') {
      AddSlot(slots, used, 4, u);
    } else if (u == 'N') {
      // Minutes as the formatter writes them ("hh:nn"): read as "mm".
      AddSlot(slots, used, 4, 'M');
    } else if (ch != ' ' && !hasSeparator) {
      hasSeparator = true;
      separator = ch;
    }
  }
  std::string_view rest = text;
  int values[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  int offset = 0;
  for (int k = 0; k < 4; ++k) {
    std::string_view part = NextPart(rest, hasSeparator, separator, true);
    std::string marked;
    if (twelveHour) {
      const std::string upper = AsciiUpperText(part);
      std::size_t at = upper.find("AM");
      if (at != std::string::npos) {
        offset = 0;
      } else if ((at = upper.find("PM")) != std::string::npos) {
        offset = 12;
      }
      marked.assign(part);
      if (at != std::string::npos) marked.erase(at, 2);
      part = TrimBlanks(marked);
    }
    if (k >= used) continue;
    Integer value = 0;
    if (!TryStrToInt(part, value)) return false;
    switch (slots[static_cast<std::size_t>(k)]) {
      case 'H':
        values[0] = value;
        break;
      case 'M':
        values[1] = value;
        break;
      case 'S':
        values[2] = value;
        break;
      default:
        values[3] = value;
        break;
    }
  }
  if (twelveHour) {
    if (values[0] == 12) {
      if (offset != 12) values[0] = 0;
    } else if (values[0] < 0 || values[0] > 23) {
      return false;  // no hour of the day, offset or not
    } else {
      values[0] += offset;
    }
  }
  return TryEncodeTime(values[0], values[1], values[2], values[3], result);
}

// ---- the locale's own text ----

bool TryLocaleDate(std::string_view text, TDateTime& result) {
  const TDIRIDIFormatSettings& settings = CurrentFormatSettings();
  text = TrimBlanks(text);
  // Some locales close their short date with the separator ("2024. 03. 07."
  // in Hungarian); one trailing separator ends the date rather than
  // starting an empty part.
  if (!text.empty() && text.back() == settings.DateSeparator) {
    text = TrimBlanks(text.substr(0, text.size() - 1));
  }
  std::string_view parts[3];
  int count = 0;
  while (true) {
    const std::size_t pos = text.find(settings.DateSeparator);
    if (count == 3) return false;
    parts[count++] = TrimBlanks(text.substr(0, pos));
    if (pos == std::string_view::npos) break;
    text = text.substr(pos + 1);
  }
  if (count < 2) return false;
  for (int k = 0; k < count; ++k) {
    if (!AllDigits(parts[k]) || parts[k].size() > 9) return false;
  }
  char order = 'M';
  for (char ch : settings.ShortDateFormat) {
    const char u = AsciiUpperChar(ch);
    if (u == 'D' || u == 'M' || u == 'Y') {
      order = u;
      break;
    }
  }
  Integer a = 0;
  Integer b = 0;
  Integer c = 0;
  TryStrToInt(parts[0], a);
  TryStrToInt(parts[1], b);
  int year = 0;
  int month = 0;
  int day = 0;
  std::size_t yearDigits = 0;
  if (count == 2) {
    year = CurrentYear();
    yearDigits = 4;
    if (order == 'D') {
      day = a;
      month = b;
    } else {
      month = a;
      day = b;
    }
  } else {
    TryStrToInt(parts[2], c);
    if (order == 'D') {
      day = a, month = b, year = c, yearDigits = parts[2].size();
    } else if (order == 'Y') {
      year = a, month = b, day = c, yearDigits = parts[0].size();
    } else {
      month = a, day = b, year = c, yearDigits = parts[2].size();
    }
  }
  if (yearDigits <= 2) year = WindowYear(year, settings);
  return TryEncodeDate(year, month, day, result);
}

bool TryLocaleTime(std::string_view text, TDateTime& result) {
  const TDIRIDIFormatSettings& settings = CurrentFormatSettings();
  text = TrimBlanks(text);
  int marker = 0;  // 1 AM, 2 PM
  const std::string_view am[] = {settings.TimeAMString, "AM"};
  const std::string_view pm[] = {settings.TimePMString, "PM"};
  for (int k = 0; k < 2 && marker == 0; ++k) {
    for (int which = 0; which < 2 && marker == 0; ++which) {
      const std::string_view m = which == 0 ? am[k] : pm[k];
      if (m.empty()) continue;
      if (EndsWithNoCase(text, m)) {
        text = TrimBlanks(text.substr(0, text.size() - m.size()));
        marker = which + 1;
      } else if (StartsWithNoCase(text, m)) {
        text = TrimBlanks(text.substr(m.size()));
        marker = which + 1;
      }
    }
  }
  std::string_view numbers[4];
  int count = 0;
  std::string_view rest = text;
  while (count < 3) {
    const std::size_t pos = rest.find(settings.TimeSeparator);
    numbers[count++] = rest.substr(0, pos);
    if (pos == std::string_view::npos) {
      rest = std::string_view();
      break;
    }
    rest = rest.substr(pos + 1);
    if (count == 3) return false;  // a fourth separator
  }
  if (count < 2) return false;
  if (count == 3) {
    const std::size_t dot = numbers[2].find(settings.DecimalSeparator);
    if (dot != std::string_view::npos) {
      numbers[3] = numbers[2].substr(dot + 1);
      numbers[2] = numbers[2].substr(0, dot);
      if (numbers[3].empty()) return false;
    }
  }
  int values[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    if (numbers[k].data() == nullptr) continue;
    if (!AllDigits(numbers[k]) || numbers[k].size() > 9) return false;
    Integer value = 0;
    TryStrToInt(numbers[k], value);
    values[k] = value;
  }
  if (marker != 0) {
    if (values[0] > 12) return false;
    if (values[0] == 12) values[0] = 0;
    if (marker == 2) values[0] += 12;
  }
  return TryEncodeTime(values[0], values[1], values[2], values[3], result);
}

bool TryLocaleDateTime(std::string_view text, TDateTime& result) {
  text = TrimBlanks(text);
  if (TryLocaleDate(text, result) || TryLocaleTime(text, result)) return true;
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return false;
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryLocaleDate(text.substr(0, blank), date) ||
      !TryLocaleTime(text.substr(blank + 1), time)) {
    return false;
  }
  result = date + time;
  return true;
}

template <typename Reader>
bool Guarded(Reader reader, std::string_view text, TDateTime& result) {
  try {
    return reader(text, result);
  } catch (const EDIRIDIException&) {
    return false;  // only a broken clock function gets here
  }
}

}  // namespace

AnsiString FormatDateTimeA(std::string_view Format, TDateTime Value) {
  return FormatDateTimeA(Format, Value, CurrentFormatSettings());
}

AnsiString FormatDateTimeA(std::string_view Format, TDateTime Value,
                           const TDIRIDIFormatSettings& Settings) {
  const TDIRIDIDateParts parts = DecodeDateTime(Value);
  std::string out;
  FormatInto(out, Format, parts, DayOfWeek(Value), Settings);
  return out;
}

TDateTime StrToDateFmt(std::string_view Text, std::string_view DateFormat) {
  TDateTime result = 0;
  if (!TryDateFmt(Text, DateFormat, result)) ConvertErrorFmt(kInvalidDate, {Text});
  return result;
}

TDateTime StrToTimeFmt(std::string_view Text, std::string_view TimeFormat) {
  TDateTime result = 0;
  if (!TryTimeFmt(Text, TimeFormat, result)) ConvertErrorFmt(kInvalidTime, {Text});
  return result;
}

TDateTime StrToDateTimeFmt(std::string_view Text, std::string_view DateFormat,
                           std::string_view TimeFormat) {
  const std::size_t blank = Text.find(' ');
  TDateTime date = 0;
  TDateTime time = 0;
  if (DateFormat.empty() || TimeFormat.empty() || blank == std::string_view::npos ||
      blank == 0 || blank + 1 == Text.size() ||
      !TryDateFmt(Text.substr(0, blank), DateFormat, date) ||
      !TryTimeFmt(Text.substr(blank + 1), TimeFormat, time)) {
    ConvertErrorFmt(kInvalidDateTime, {Text});
  }
  return date + time;
}

TDateTime StrToDateA(std::string_view Text) {
  TDateTime result = 0;
  if (!TryLocaleDate(Text, result)) ConvertErrorFmt(kInvalidDate, {Text});
  return result;
}

TDateTime StrToTimeA(std::string_view Text) {
  TDateTime result = 0;
  if (!TryLocaleTime(Text, result)) ConvertErrorFmt(kInvalidTime, {Text});
  return result;
}

TDateTime StrToDateTimeA(std::string_view Text) {
  TDateTime result = 0;
  if (!TryLocaleDateTime(Text, result)) ConvertErrorFmt(kInvalidDateTime, {Text});
  return result;
}

bool IsValidDateStr(std::string_view Text) {
  TDateTime ignored = 0;
  return Guarded(TryLocaleDate, Text, ignored);
}

bool IsValidTimeStr(std::string_view Text) {
  TDateTime ignored = 0;
  return Guarded(TryLocaleTime, Text, ignored);
}

bool IsValidDateTimeStr(std::string_view Text) {
  TDateTime ignored = 0;
  return Guarded(TryLocaleDateTime, Text, ignored);
}

}  // namespace diridi
