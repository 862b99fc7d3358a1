/*
 * Turns a value into the text a report element shows. A value goes first by its kind: nulls end at
 * once, dates and Booleans have branches of their own, and numbers pass to the picture code or to
 * a plain 15-digit form. A number picture is split into sections, one section is chosen by the
 * sign of the rounded value, and its digits are then built without a sign. Separators and default
 * date formats are read from the current format settings on each call, so the same value can give
 * different text under other settings.
 */
#include "platform/report/language/display_format.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/values/date_format.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

namespace {

// Splits at each ";" outside quotes and leaves the quotes in, because later steps still need them
// to tell literal text from placeholders. The result has at least one section, so callers may read
// Sections[0] unchecked.
std::vector<AnsiString> SplitSections(const AnsiString& Format) {
  std::vector<AnsiString> Sections(1);
  char Quote = 0;
  for (char C : Format) {
    if (Quote != 0) {
      if (C == Quote) Quote = 0;
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else if (C == ';') {
      Sections.emplace_back();
      continue;
    }
    Sections.back() += C;
  }
  return Sections;
}

bool IsPlaceholder(char C) { return C == '0' || C == '#'; }

// Literal text of a picture piece: quotes removed.
AnsiString Literal(const AnsiString& Piece) {
  AnsiString S;
  char Quote = 0;
  for (char C : Piece) {
    if (Quote != 0) {
      if (C == Quote) {
        Quote = 0;
      } else {
        S += C;
      }
    } else if (C == '"' || C == '\'') {
      Quote = C;
    } else {
      S += C;
    }
  }
  return S;
}

// Works on the absolute value; a minus sign is the caller's business. Text around the digit region
// is kept as literals, so "(#,##0)" with -1500 gives "(1,500)".
AnsiString FormatSection(const AnsiString& Section, double Value) {
  const TDIRIDIFormatSettings& Settings = CurrentFormatSettings();
  // The digit region runs from the first placeholder to the last one (a
  // "." or "," between them belongs to it); quoted text is skipped.
  std::size_t First = AnsiString::npos, Last = 0;
  char Quote = 0;
  for (std::size_t I = 0; I < Section.size(); ++I) {
    const char C = Section[I];
    if (Quote != 0) {
      if (C == Quote) Quote = 0;
      continue;
    }
    if (C == '"' || C == '\'') {
      Quote = C;
    } else if (IsPlaceholder(C) || ((C == '.' || C == ',') && First != AnsiString::npos)) {
      if (First == AnsiString::npos) First = I;
      Last = I;
    } else if (C == '.' && First == AnsiString::npos) {
      // A picture may open with the point, as in ".00"; the region then starts there with an empty
      // integer part.
      First = Last = I;
    }
  }
  if (First == AnsiString::npos) return Literal(Section);
  const AnsiString Region = Section.substr(First, Last - First + 1);
  const std::size_t Point = Region.find('.');
  const AnsiString IntPart = Region.substr(0, Point);
  const AnsiString FracPart = Point == AnsiString::npos ? AnsiString() : Region.substr(Point + 1);
  const bool Group = IntPart.find(',') != AnsiString::npos;
  int MinInt = 0, MaxFrac = 0, MinFrac = 0;
  for (char C : IntPart) MinInt += C == '0';
  for (std::size_t I = 0; I < FracPart.size(); ++I) {
    if (IsPlaceholder(FracPart[I])) {
      ++MaxFrac;
      // The last "0" in the fraction sets the minimum: "0.0#" keeps one decimal and allows two.
      if (FracPart[I] == '0') MinFrac = MaxFrac;
    }
  }
  char Buf[400];
  // Rounding to the most decimals the picture allows comes first; zeros beyond MinFrac are then
  // trimmed. Under "0.##", 2.5 becomes "2.50" and then "2.5".
  std::snprintf(Buf, sizeof Buf, "%.*f", MaxFrac, std::fabs(Value));
  AnsiString Digits(Buf);
  const std::size_t Dot = Digits.find('.');
  AnsiString Int = Digits.substr(0, Dot);
  AnsiString Frac = Dot == AnsiString::npos ? AnsiString() : Digits.substr(Dot + 1);
  while (static_cast<int>(Frac.size()) > MinFrac && !Frac.empty() && Frac.back() == '0') Frac.pop_back();
  // Leading zeros only as far as the picture asks for them.
  while (Int.size() > 1 && Int[0] == '0') Int.erase(0, 1);
  // With no "0" before the point, a zero integer part disappears: 0.5 under "#.00" gives ".50".
  if (Int == "0" && MinInt == 0) Int.clear();
  while (static_cast<int>(Int.size()) < MinInt) Int.insert(0, "0");
  if (Group && Settings.ThousandSeparator != 0) {
    // Goes from right to left so that an insertion does not shift the places still to come:
    // "1234567" becomes "1234,567", then "1,234,567".
    for (int I = static_cast<int>(Int.size()) - 3; I > 0; I -= 3) {
      Int.insert(static_cast<std::size_t>(I), 1, Settings.ThousandSeparator);
    }
  }
  AnsiString Number = Int;
  if (!Frac.empty()) Number += Settings.DecimalSeparator + Frac;
  // A picture of "#" alone would otherwise show nothing for zero.
  if (Number.empty()) Number = "0";
  return Literal(Section.substr(0, First)) + Number + Literal(Section.substr(Last + 1));
}

AnsiString DefaultNumberText(double Value) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.15g", Value);
  AnsiString S(Buf);
  const std::size_t Dot = S.find('.');
  if (Dot != AnsiString::npos) S[Dot] = CurrentFormatSettings().DecimalSeparator;
  return S;
}

}  // namespace

// An infinite or NaN value has no digits to lay out, so it takes the default text even when a
// picture is given.
AnsiString FormatFloatText(const AnsiString& Format, double Value) {
  if (Format.empty() || !std::isfinite(Value)) return DefaultNumberText(Value);
  const std::vector<AnsiString> Sections = SplitSections(Format);
  // Which section, judged on the value as the first section rounds it.
  int Decimals = 0;
  {
    const std::size_t Point = Sections[0].find('.');
    if (Point != AnsiString::npos) {
      for (std::size_t I = Point + 1; I < Sections[0].size() && (IsPlaceholder(Sections[0][I]) || Sections[0][I] == ','); ++I) {
        Decimals += IsPlaceholder(Sections[0][I]);
      }
    }
  }
  const double Scale = std::pow(10.0, Decimals);
  // Rounding before the sign test keeps "-0.00" from appearing: -0.004 under "0.00" rounds to zero
  // and shows "0.00".
  const double Rounded = std::round(Value * Scale) / Scale;
  if (Rounded == 0 && Sections.size() >= 3 && !Sections[2].empty()) return FormatSection(Sections[2], 0);
  // An empty negative section counts as absent, and the first section is used with a "-" in front.
  if (Rounded < 0 && Sections.size() >= 2 && !Sections[1].empty()) return FormatSection(Sections[1], Value);
  if (Rounded < 0) return "-" + FormatSection(Sections[0], Value);
  return FormatSection(Sections[0], Value);
}

bool IsNumericVariant(const Variant& Value) {
  switch (Value.VarType()) {
    case varSmallint:
    case varByte:
    case varWord:
    case varInteger:
    case varLongWord:
    case varInt64:
    case varSingle:
    case varDouble:
    case varCurrency: return true;
    default: return false;
  }
}

AnsiString FormatDisplayValue(const Variant& Value, const AnsiString& DisplayFormat) {
  if (Value.IsClear()) return {};
  const TDIRIDIFormatSettings& Settings = CurrentFormatSettings();
  switch (Value.VarType()) {
    case varDate: {
      const TDateTime D = Value.AsDate();
      if (!DisplayFormat.empty()) return FormatDateTimeA(DisplayFormat, D);
      // The fraction of a date value is its time of day, so a whole number is shown as a date
      // alone.
      if (D == std::floor(D)) return FormatDateTimeA(Settings.ShortDateFormat, D);
      return FormatDateTimeA(Settings.ShortDateFormat + " " + Settings.LongTimeFormat, D);
    }
    case varBoolean: {
      const bool B = Value.AsBoolean();
      if (!DisplayFormat.empty()) {
        const std::vector<AnsiString> Sections = SplitSections(DisplayFormat);
        if (B) return Literal(Sections[0]);
        // A format without ";" gives text for true only; false is then empty.
        return Sections.size() > 1 ? Literal(Sections[1]) : AnsiString();
      }
      return B ? "True" : "False";
    }
    default: break;
  }
  if (IsNumericVariant(Value)) {
    if (!DisplayFormat.empty()) return FormatFloatText(DisplayFormat, Value.AsDouble());
    if (Value.VarType() != varSingle && Value.VarType() != varDouble && Value.VarType() != varCurrency) {
      // Integers are printed in full, since the 15 digits of the default number text would cut a
      // long 64-bit value.
      return std::to_string(Value.AsInt64());
    }
    return DefaultNumberText(Value.AsDouble());
  }
  return Value.AsAnsiString();
}

}  // namespace diridi
