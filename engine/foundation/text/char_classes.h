// Classes of single characters (bytes of Windows-1252 text) and the 256-bit
// character set of full-text indexes. Everything here is constexpr or a pure
// function, callable from any thread.
#pragma once

#include <bitset>

#include "engine/foundation/base_types.h"

namespace diridi {

// Bit n is the character with code n.
using TDIRIDICharSet = std::bitset<256>;

// "A".."Z", "a".."z", "_" and the codes 128..254 (not 255).
constexpr bool IsIdentStartChar(char Ch) {
  const Byte B = static_cast<Byte>(Ch);
  return (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || B == '_' || (B >= 128 && B <= 254);
}

constexpr bool IsDigitChar(char Ch) { return Ch >= '0' && Ch <= '9'; }

constexpr bool IsIdentChar(char Ch) { return IsIdentStartChar(Ch) || IsDigitChar(Ch); }

// Allowed in names after their first character.
constexpr bool IsIdentSpecialChar(char Ch) { return Ch == '!' || Ch == '$' || Ch == '@'; }

// The symbols that, with the control characters, separate the words of a
// full-text index by default.
constexpr bool IsSymbolChar(char Ch) {
  switch (Ch) {
    case '*': case '+': case ',': case '-': case '.': case '/': case ':':
    case ';': case '<': case '=': case '>': case '\\': case '`':
      return true;
    default:
      return false;
  }
}

inline bool CharInSet(const TDIRIDICharSet& Set, char Ch) { return Set.test(static_cast<Byte>(Ch)); }
inline void IncludeChar(TDIRIDICharSet& Set, char Ch) { Set.set(static_cast<Byte>(Ch)); }

}  // namespace diridi
