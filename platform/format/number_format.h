// Numbers as the programs print them.
//
// FormatFloat and FormatCurr write a value under a number pattern:
//   0        a digit, written even when it is a leading or trailing zero
//   #        a digit, left out when it is a leading or trailing zero
//   .        the decimal separator (the first one; the settings' character)
//   ,        (anywhere before the decimal point) thousands separators
//   '...' "..." text written as it stands; any other character as well
// Up to three sections separated by ";": positive, negative, zero. With a
// negative section a negative value is written under it without a sign of
// its own ("#0.00;-#0.00"); without one a "-" goes in front. The zero
// section serves a value that rounds to zero at the pattern's decimals. The
// value is rounded half away from zero at the pattern's last decimal, as
// its shortest decimal text reads (2.675 gives "2.68" under "0.00").
// "#0.00", "#####0.00" and "0.00" write two decimals and at least one
// integer digit.
//
// FloatToStr writes the general form: at most 15 significant digits,
// trailing zeros dropped, fixed-point for values from 0.00001 up to 15
// integer digits, otherwise "d.dddE<exp>" ("1E20", "1.5E-7"). NaN and the
// infinities are "NAN", "INF" and "-INF" in every routine.
//
// The decimal and thousands separators come from the given settings or the
// program's regional settings (regional_settings.h). Pure apart from
// reading those.
#pragma once

#include <string_view>

#include "engine/foundation/base_types.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {

AnsiString FormatFloat(std::string_view Pattern, double Value);
AnsiString FormatFloat(std::string_view Pattern, double Value, const TDIRIDIFormatSettings& Settings);
AnsiString FormatCurr(std::string_view Pattern, Currency Value);
AnsiString FormatCurr(std::string_view Pattern, Currency Value, const TDIRIDIFormatSettings& Settings);

AnsiString FloatToStr(double Value);
AnsiString FloatToStr(double Value, const TDIRIDIFormatSettings& Settings);

}  // namespace diridi
