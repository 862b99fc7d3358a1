// Small routines on the ASCII letters, digits and blanks of engine text.
//
// The engine's own text forms (numbers, dates, times, keywords, paths) are
// ASCII inside Windows-1252 strings; these routines look at those bytes only
// and leave every other byte alone. Locale-aware case and comparison are in
// locale_compare.h. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// Blanks are the control characters and the space (codes 0..32).
constexpr bool IsBlankChar(char Ch) { return static_cast<Byte>(Ch) <= ' '; }

constexpr char AsciiUpperChar(char Ch) { return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 32) : Ch; }
constexpr char AsciiLowerChar(char Ch) { return (Ch >= 'A' && Ch <= 'Z') ? static_cast<char>(Ch + 32) : Ch; }

inline std::string AsciiUpperText(std::string_view Text) {
  std::string Result(Text);
  for (char& Ch : Result) Ch = AsciiUpperChar(Ch);
  return Result;
}

// Text without its leading and trailing blanks.
constexpr std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && IsBlankChar(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlankChar(Text.back())) Text.remove_suffix(1);
  return Text;
}

constexpr bool SameTextAscii(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    if (AsciiUpperChar(A[I]) != AsciiUpperChar(B[I])) return false;
  }
  return true;
}

constexpr bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameTextAscii(Text.substr(0, Prefix.size()), Prefix);
}

constexpr bool EndsWithNoCase(std::string_view Text, std::string_view Suffix) {
  return Text.size() >= Suffix.size() && SameTextAscii(Text.substr(Text.size() - Suffix.size()), Suffix);
}

// True for a non-empty run of the digits 0..9.
constexpr bool AllDigits(std::string_view Text) {
  if (Text.empty()) return false;
  for (char Ch : Text) {
    if (Ch < '0' || Ch > '9') return false;
  }
  return true;
}

}  // namespace diridi
