/*
 * Converts program options between stored text and typed values. Readers take the row's text or
 * nullopt, and the number and date readers treat a missing row like an empty one. Writers use the
 * same regional decimal separator as the readers, so a value reads back while that setting stays
 * unchanged.
 */
#include "backoffice/data/program_options.h"

#include <cmath>

#include "engine/foundation/values/number_text.h"
#include "platform/format/number_format.h"
#include "platform/format/regional_settings.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

// Day numbers of 1 January 0001 and of the end of 31 December 9999.
constexpr double kFirstValidDay = -693593.0;
// The bound is exclusive, so 2958465.75, which is 18:00 on the last day, still passes.
constexpr double kEndOfLastValidDay = 2958466.0;

bool Blank(const std::optional<AnsiString>& Stored) { return !Stored.has_value() || Stored->empty(); }

char DecimalSeparator() { return diridi::RegionalSettings().Formats.DecimalSeparator; }

}  // namespace

// Only a missing row takes the default: an empty stored text gives false even when Default is
// true.
bool OptionBoolean(const std::optional<AnsiString>& Stored, bool Default) {
  if (!Stored.has_value()) return Default;
  return *Stored == "T" || *Stored == "t";
}

Integer OptionInteger(const std::optional<AnsiString>& Stored) {
  return Blank(Stored) ? 0 : diridi::StrToIntA(*Stored);
}

diridi::Currency OptionCurrency(const std::optional<AnsiString>& Stored) {
  return Blank(Stored) ? diridi::Currency{} : diridi::StrToCurrDec(*Stored, DecimalSeparator());
}

diridi::TDateTime OptionDateTime(const std::optional<AnsiString>& Stored) {
  double Value = 0;
  if (Blank(Stored) || !diridi::TryStrToFloatDec(*Stored, DecimalSeparator(), Value)) return 0;
  // NaN fails both range comparisons, so it needs the isfinite test.
  if (!std::isfinite(Value) || Value < kFirstValidDay || Value >= kEndOfLastValidDay) return 0;
  return Value;
}

AnsiString OptionText(bool Value) { return Value ? "T" : "F"; }

AnsiString OptionText(Integer Value) { return diridi::IntToStrA(Value); }

AnsiString OptionText(diridi::Currency Value) {
  return diridi::FloatToStr(static_cast<double>(Value.Scaled) / static_cast<double>(diridi::Currency::Scale));
}

AnsiString OptionDateTimeText(diridi::TDateTime Value) { return diridi::FloatToStr(Value); }

}  // namespace backoffice
