/*
 * Prints numbers under a pattern or in a general form by working on decimal digit strings instead
 * of binary arithmetic. A double enters as its shortest decimal digits and a Currency as its
 * scaled integer; both become a TFixedDigits. FormatFixed then picks the pattern's section, rounds
 * to that section's decimals, picks again if the result is zero, and lets Lay write the digits.
 * FloatToStr has its own path without a pattern but shares the rounding. The overloads without
 * settings read the program's regional ones.
 */
#include "platform/format/number_format.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/values/number_text.h"
#include "platform/format/regional_settings.h"

namespace diridi {

namespace {

// A non-negative decimal: integer digits without leading zeros ("" for
// zero) and fraction digits.
struct TFixedDigits {
  bool Negative = false;
  std::string Int;
  std::string Frac;
  // Empty strings count as zero, so this holds before and after leading zeros are stripped.
  bool IsZero() const { return Int.find_first_not_of('0') == std::string::npos && Frac.find_first_not_of('0') == std::string::npos; }
};

// Adds one unit of the last digit of Int + Frac (Frac keeps its length).
void IncrementLast(TFixedDigits& D) {
  // Joining the two parts lets a carry cross the decimal point: "99" and "99" become "9999", then
  // "0000", then "10000", which splits into "100" and "00".
  std::string All = D.Int + D.Frac;
  int I = static_cast<int>(All.size()) - 1;
  while (I >= 0 && All[static_cast<std::size_t>(I)] == '9') All[static_cast<std::size_t>(I--)] = '0';
  // Reached when the digits were all nines, or when there were none: 0.5 rounded to no decimals
  // has empty parts and becomes "1".
  if (I < 0) {
    All.insert(All.begin(), '1');
  } else {
    ++All[static_cast<std::size_t>(I)];
  }
  D.Frac = All.substr(All.size() - D.Frac.size());
  D.Int = All.substr(0, All.size() - D.Frac.size());
}

// Rounds half away from zero to Decimals fraction digits (padding with
// zeros) and strips the integer part's leading zeros.
void RoundTo(TFixedDigits& D, std::size_t Decimals) {
  if (D.Frac.size() > Decimals) {
    // Read before the resize drops it. The first dropped digit settles a rounding of halves away
    // from zero: 2.675 has the fraction "675", so its third digit 5 lifts 2.67 to 2.68.
    const bool Up = D.Frac[Decimals] >= '5';
    D.Frac.resize(Decimals);
    if (Up) IncrementLast(D);
  }
  // The fraction is at most Decimals long by now, so the subtraction cannot wrap.
  D.Frac.append(Decimals - D.Frac.size(), '0');
  const std::size_t First = D.Int.find_first_not_of('0');
  D.Int = First == std::string::npos ? std::string() : D.Int.substr(First);
}

TFixedDigits FixedOf(double Value) {
  const TDecimalDigits S = ShortestDecimalDigits(Value);
  TFixedDigits D;
  // Minus zero loses its sign here.
  D.Negative = S.Negative && Value != 0;
  // Exponent is the power of ten of the first digit, so IntLen is the number of digits before the
  // point. 1234.5 has exponent 3 and splits into "1234" and "5"; 0.00123 has exponent -3, so
  // IntLen is -2 and the fraction is "00123"; 1e15 needs 15 zeros after its "1".
  const int IntLen = S.Exponent + 1;
  if (IntLen <= 0) {
    D.Frac = std::string(static_cast<std::size_t>(-IntLen), '0') + S.Digits;
  } else if (static_cast<std::size_t>(IntLen) >= S.Digits.size()) {
    D.Int = S.Digits + std::string(static_cast<std::size_t>(IntLen) - S.Digits.size(), '0');
  } else {
    D.Int = S.Digits.substr(0, static_cast<std::size_t>(IntLen));
    D.Frac = S.Digits.substr(static_cast<std::size_t>(IntLen));
  }
  return D;
}

TFixedDigits FixedOf(Currency Value) {
  TFixedDigits D;
  D.Negative = Value.Scaled < 0;
  // The magnitude of the smallest Currency does not fit its own type.
  const std::uint64_t Magnitude = D.Negative ? 0 - static_cast<std::uint64_t>(Value.Scaled)
                                             : static_cast<std::uint64_t>(Value.Scaled);
  std::string Digits = std::to_string(Magnitude);
  // Scaled counts ten-thousandths. Five digits leave at least one for the integer part: 50 becomes
  // "00050", that is "0" and "0050".
  if (Digits.size() < 5) Digits.insert(0, 5 - Digits.size(), '0');
  D.Int = Digits.substr(0, Digits.size() - 4);
  D.Frac = Digits.substr(Digits.size() - 4);
  return D;
}

// The sections of a pattern, split at ";" outside quotes.
std::vector<std::string_view> Sections(std::string_view Pattern) {
  std::vector<std::string_view> Result;
  std::size_t Start = 0;
  char Quote = 0;
  for (std::size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    if (Quote != 0) {
      if (C == Quote) Quote = 0;
    } else if (C == '\'' || C == '"') {
      // A quote ends at the same character that began it, so the other kind can stand inside as
      // text.
      Quote = C;
    } else if (C == ';' && Result.size() < 2) {
      // After two splits a further ";" stays in the third section as ordinary text.
      Result.push_back(Pattern.substr(Start, I - Start));
      Start = I + 1;
    }
  }
  // Pushed even when empty, so the result has at least one section and Parts[0] exists.
  Result.push_back(Pattern.substr(Start));
  return Result;
}

// What a section asks for: placeholders before and after the point, the
// digits it always writes there, thousands separators.
struct TSectionShape {
  // For "#,##0.00" the shape is IntPlaces 4, IntMin 1, Decimals 2, DecimalsMin 2 and Thousands
  // true. Lay walks the same section again and relies on these counts.
  std::size_t IntPlaces = 0;
  std::size_t IntMin = 0;
  std::size_t Decimals = 0;
  std::size_t DecimalsMin = 0;
  bool Thousands = false;
};

TSectionShape ShapeOf(std::string_view Section) {
  TSectionShape S;
  bool AfterPoint = false;
  bool SeenZero = false;
  char Quote = 0;
  for (char C : Section) {
    if (Quote != 0) {
      if (C == Quote) Quote = 0;
      continue;
    }
    if (C == '\'' || C == '"') {
      Quote = C;
    } else if (C == '.' && !AfterPoint) {
      AfterPoint = true;
    } else if (C == ',' && !AfterPoint) {
      S.Thousands = true;
    } else if (C == '0' || C == '#') {
      if (AfterPoint) {
        ++S.Decimals;
        // Everything up to the last "0" is mandatory, so ".0#0#" has a minimum of 3.
        if (C == '0') S.DecimalsMin = S.Decimals;
      } else {
        ++S.IntPlaces;
        if (C == '0') SeenZero = true;
        // Before the point it is everything from the first "0" on: "#0#" has a minimum of 2.
        if (SeenZero) ++S.IntMin;
      }
    }
  }
  return S;
}

// Writes D (already rounded to Shape.Decimals) under Section.
AnsiString Lay(std::string_view Section, const TSectionShape& Shape, const TFixedDigits& D, bool Sign,
               const TDIRIDIFormatSettings& Settings) {
  std::string Int = D.Int;
  // RoundTo stripped the leading zeros, so those the pattern demands are put back: 7 under "000"
  // becomes "007".
  if (Int.size() < Shape.IntMin) Int.insert(0, Shape.IntMin - Int.size(), '0');
  std::string Frac = D.Frac;
  while (Frac.size() > Shape.DecimalsMin && Frac.back() == '0') Frac.pop_back();

  AnsiString Out;
  // The sign precedes literal text as well, so -3 under "'$'#0.00" gives "-$3.00".
  if (Sign) Out += '-';
  // Integer placeholders still to come, and the next integer digit.
  std::size_t PlacesLeft = Shape.IntPlaces;
  std::size_t NextInt = 0;
  std::size_t NextFrac = 0;
  bool AfterPoint = false;
  char Quote = 0;
  auto PutIntDigit = [&]() {
    Out += Int[NextInt++];
    // Grouping counts the digits still to come, not the pattern's commas. In 1234567 a separator
    // follows the "1" with 6 left and the "4" with 3 left; the last digit gets none.
    const std::size_t Remaining = Int.size() - NextInt;
    if (Shape.Thousands && Remaining > 0 && Remaining % 3 == 0) Out += Settings.ThousandSeparator;
  };
  for (char C : Section) {
    if (Quote != 0) {
      if (C == Quote) {
        Quote = 0;
      } else {
        Out += C;
      }
      continue;
    }
    if (C == '\'' || C == '"') {
      Quote = C;
    } else if (C == '.' && !AfterPoint) {
      AfterPoint = true;
      // The integer digits the placeholders did not take.
      while (NextInt < Int.size()) PutIntDigit();
      // With no fraction digits left the separator goes too: 3 under "0.###" is "3".
      if (!Frac.empty()) Out += Settings.DecimalSeparator;
    } else if (C == ',' && !AfterPoint) {
      // Placed by the digits.
    } else if ((C == '0' || C == '#') && !AfterPoint) {
      // The first placeholder takes every digit beyond the ones the
      // placeholders after it can hold.
      while (NextInt < Int.size() && Int.size() - NextInt >= PlacesLeft) PutIntDigit();
      // Counted down even when nothing was written, which aligns the digits to the right. Under
      // "##0" a 5 waits for the third placeholder, where one digit meets one place; under "#,##0"
      // the first of four places takes four of seven digits.
      --PlacesLeft;
    } else if (C == '0' || C == '#') {
      if (NextFrac < Frac.size()) Out += Frac[NextFrac++];
    } else {
      Out += C;
    }
  }
  // Serves a section without a point and without integer placeholders: its digits follow the
  // literal text.
  if (!AfterPoint) {
    while (NextInt < Int.size()) PutIntDigit();
  }
  return Out;
}

AnsiString NonFinite(double Value) {
  if (std::isnan(Value)) return "NAN";
  return Value < 0 ? "-INF" : "INF";
}

// D is taken by value because rounding changes it. Rounding must come before the test for zero,
// and Shape must belong to the section handed to Lay.
AnsiString FormatFixed(std::string_view Pattern, TFixedDigits D, const TDIRIDIFormatSettings& Settings) {
  const std::vector<std::string_view> Parts = Sections(Pattern);
  std::string_view Section = Parts[0];
  bool Sign = D.Negative;
  // An empty negative section counts as absent, so the first one is used with a "-" in front.
  if (D.Negative && Parts.size() > 1 && !Parts[1].empty()) {
    Section = Parts[1];
    Sign = false;
  }
  TSectionShape Shape = ShapeOf(Section);
  RoundTo(D, Shape.Decimals);
  if (D.IsZero()) {
    // A value that rounds to zero has no sign; it takes the zero section.
    Section = Parts.size() > 2 && !Parts[2].empty() ? Parts[2] : Parts[0];
    Sign = false;
    Shape = ShapeOf(Section);
    // The zero section may have other decimals than the one rounded for, so the zeros are cut or
    // padded to fit it.
    RoundTo(D, Shape.Decimals);
  }
  return Lay(Section, Shape, D, Sign, Settings);
}

}  // namespace

AnsiString FormatFloat(std::string_view Pattern, double Value) {
  return FormatFloat(Pattern, Value, RegionalSettings().Formats);
}

AnsiString FormatFloat(std::string_view Pattern, double Value, const TDIRIDIFormatSettings& Settings) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  if (Pattern.empty()) return FloatToStr(Value, Settings);
  return FormatFixed(Pattern, FixedOf(Value), Settings);
}

AnsiString FormatCurr(std::string_view Pattern, Currency Value) {
  return FormatCurr(Pattern, Value, RegionalSettings().Formats);
}

AnsiString FormatCurr(std::string_view Pattern, Currency Value, const TDIRIDIFormatSettings& Settings) {
  if (Pattern.empty()) return CurrToStrDec(Settings.DecimalSeparator, Value);
  return FormatFixed(Pattern, FixedOf(Value), Settings);
}

AnsiString FloatToStr(double Value) { return FloatToStr(Value, RegionalSettings().Formats); }

AnsiString FloatToStr(double Value, const TDIRIDIFormatSettings& Settings) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  // Also catches minus zero, which would otherwise print a sign.
  if (Value == 0) return "0";
  TDecimalDigits D = ShortestDecimalDigits(Value);
  // A double may need 17 digits. 0.1 + 0.2 reads "30000000000000004"; one digit before the point
  // and 14 after leave "3" once the zeros are dropped, which prints as "0.3".
  if (D.Digits.size() > 15) {
    TFixedDigits F;
    F.Int = D.Digits.substr(0, 1);
    F.Frac = D.Digits.substr(1);
    RoundTo(F, 14);
    // A carry out of the first digit ("9.99..." to "10.0...").
    if (F.Int.size() > 1) {
      // Sixteen nines with exponent 0 round to "10" and zeros. Moving the extra digit into the
      // fraction and raising the exponent keeps one digit before the point.
      ++D.Exponent;
      F.Frac = F.Int.substr(1) + F.Frac;
      F.Int.resize(1);
    }
    D.Digits = F.Int + F.Frac;
    while (D.Digits.size() > 1 && D.Digits.back() == '0') D.Digits.pop_back();
  }
  AnsiString Out = D.Negative ? "-" : "";
  const int E = D.Exponent;
  // E is the power of ten of the first digit: 0.00001 has -5 and 999999999999999 has 14, both
  // fixed-point, while 1e15 has 15 and takes the exponent form.
  if (E >= -5 && E < 15) {
    TFixedDigits F;
    if (E < 0) {
      F.Frac = std::string(static_cast<std::size_t>(-E - 1), '0') + D.Digits;
    } else if (static_cast<std::size_t>(E + 1) >= D.Digits.size()) {
      F.Int = D.Digits + std::string(static_cast<std::size_t>(E + 1) - D.Digits.size(), '0');
    } else {
      F.Int = D.Digits.substr(0, static_cast<std::size_t>(E + 1));
      F.Frac = D.Digits.substr(static_cast<std::size_t>(E + 1));
    }
    Out += F.Int.empty() ? "0" : F.Int;
    if (!F.Frac.empty()) {
      Out += Settings.DecimalSeparator;
      Out += F.Frac;
    }
    return Out;
  }
  Out += D.Digits[0];
  if (D.Digits.size() > 1) {
    Out += Settings.DecimalSeparator;
    // The 1 is the position to start from: the first digit already stands before the separator.
    Out.append(D.Digits, 1);
  }
  Out += 'E';
  Out += std::to_string(E);
  return Out;
}

}  // namespace diridi
