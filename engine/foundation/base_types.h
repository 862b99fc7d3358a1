// Basic value types of the engine.
//
// The engine's integers keep the widths of its stored forms: Integer is
// 32-bit, Word unsigned 16-bit, SmallInt signed 16-bit, LargeInt 64-bit.
// Text inside the engine is 8-bit Windows-1252 held in std::string; UTF-16
// text (wide strings) is std::u16string. A date-time in memory is a double
// counting days since 30 December 1899, its fraction the time of day.
// Currency is a signed 64-bit count of ten-thousandths.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace diridi {

using Byte = std::uint8_t;
using Word = std::uint16_t;
using SmallInt = std::int16_t;
using Integer = std::int32_t;
using Cardinal = std::uint32_t;
using LargeInt = std::int64_t;
using AnsiString = std::string;
using WideString = std::u16string;
using TDateTime = double;

// A fixed-point value with four decimals, held as value x 10,000.
struct Currency {
  std::int64_t Scaled = 0;

  static constexpr std::int64_t Scale = 10000;

  static constexpr Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
  static constexpr Currency FromInt(std::int64_t whole) { return Currency{whole * Scale}; }

  constexpr auto operator<=>(const Currency&) const = default;
};

}  // namespace diridi
