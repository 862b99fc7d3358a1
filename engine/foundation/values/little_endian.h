// Little-endian integers and doubles in byte buffers.
//
// Everything the engine stores or sends is written and read field by field
// in little-endian order, never by copying a struct; these are the routines
// for it. The caller guarantees that the bytes are there. Pure functions,
// callable from any thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/foundation/base_types.h"

namespace diridi {

namespace little_endian_detail {

// On a little-endian machine outside constant evaluation the bytes are the
// value's own: one load or store instead of a byte at a time.
constexpr bool kNative = std::endian::native == std::endian::little;

template <typename T>
inline T Load(const Byte* From) {
  T Value;
  std::memcpy(&Value, From, sizeof Value);
  return Value;
}

template <typename T>
inline void Store(Byte* Into, T Value) {
  std::memcpy(Into, &Value, sizeof Value);
}

}  // namespace little_endian_detail

constexpr void PutUInt16LE(Byte* Into, std::uint16_t Value) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) return little_endian_detail::Store(Into, Value);
  Into[0] = static_cast<Byte>(Value);
  Into[1] = static_cast<Byte>(Value >> 8);
}

constexpr std::uint16_t GetUInt16LE(const Byte* From) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) {
    return little_endian_detail::Load<std::uint16_t>(From);
  }
  return static_cast<std::uint16_t>(From[0] | (From[1] << 8));
}

constexpr void PutUInt32LE(Byte* Into, std::uint32_t Value) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) return little_endian_detail::Store(Into, Value);
  for (int I = 0; I < 4; ++I) Into[I] = static_cast<Byte>(Value >> (8 * I));
}

constexpr std::uint32_t GetUInt32LE(const Byte* From) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) {
    return little_endian_detail::Load<std::uint32_t>(From);
  }
  std::uint32_t Value = 0;
  for (int I = 0; I < 4; ++I) Value |= std::uint32_t{From[I]} << (8 * I);
  return Value;
}

constexpr void PutUInt64LE(Byte* Into, std::uint64_t Value) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) return little_endian_detail::Store(Into, Value);
  for (int I = 0; I < 8; ++I) Into[I] = static_cast<Byte>(Value >> (8 * I));
}

constexpr std::uint64_t GetUInt64LE(const Byte* From) {
  if (little_endian_detail::kNative && !std::is_constant_evaluated()) {
    return little_endian_detail::Load<std::uint64_t>(From);
  }
  std::uint64_t Value = 0;
  for (int I = 0; I < 8; ++I) Value |= std::uint64_t{From[I]} << (8 * I);
  return Value;
}

// Signed values keep their bits: a stored value with the top bit set reads
// back negative.
constexpr void PutInt32LE(Byte* Into, Integer Value) { PutUInt32LE(Into, static_cast<std::uint32_t>(Value)); }
constexpr Integer GetInt32LE(const Byte* From) { return static_cast<Integer>(GetUInt32LE(From)); }

// An IEEE 754 double, its bits in little-endian order.
inline void PutDoubleLE(Byte* Into, double Value) {
  std::uint64_t Bits = 0;
  std::memcpy(&Bits, &Value, sizeof Bits);
  PutUInt64LE(Into, Bits);
}

inline double GetDoubleLE(const Byte* From) {
  const std::uint64_t Bits = GetUInt64LE(From);
  double Value = 0;
  std::memcpy(&Value, &Bits, sizeof Value);
  return Value;
}

}  // namespace diridi
