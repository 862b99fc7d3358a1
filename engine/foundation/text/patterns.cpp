#include "engine/foundation/text/patterns.h"

#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/locale_ids.h"

namespace diridi {

// LIKE keeps one restart point: the last "%" met and the text position at
// that time. On a mismatch the "%" takes one more character of the text and
// matching resumes after it. Retrying only the most recent "%" is enough,
// because whatever an earlier "%" could still absorb the later one can too.
// Two things are sound here on purpose: a "%" also matches when the text is
// used up (so "%%" matches the empty text), and a restart never steps past
// the end of the text.
bool StrMatchesLike(Cardinal LocaleID, const char* Text, const char* Pattern, char EscapeChar) {
  const char* T = Text != nullptr ? Text : "";
  const char* P = Pattern != nullptr ? Pattern : "";
  const bool MultiByte = LocaleID != 0;
  const char* RestartP = nullptr;
  const char* RestartT = nullptr;
  for (;;) {
    if (P[0] == '%' && P[1] == 0) return true;
    if (*T == 0 && *P == 0) return true;
    bool Matched = false;
    if (*P != 0) {
      if (EscapeChar != 0 && *P == EscapeChar) {
        // An escape with nothing after it cannot match anything; reading the
        // "following character" there would read the terminator as a literal.
        if (P[1] == 0) return false;
        if (*T != 0 && CompareLocaleChar(LocaleID, T, P + 1) == 0) {
          NextCharPtr(MultiByte, T);
          ++P;
          NextCharPtr(MultiByte, P);
          Matched = true;
        }
      } else if (*P == '%') {
        RestartP = P;
        RestartT = T;
        ++P;
        continue;
      } else if (*T != 0 && (*P == '_' || CompareLocaleChar(LocaleID, T, P) == 0)) {
        NextCharPtr(MultiByte, T);
        NextCharPtr(MultiByte, P);
        Matched = true;
      }
    }
    if (Matched) continue;
    if (RestartP == nullptr || *RestartT == 0) return false;
    // Back to the "%", which records the new restart point.
    T = RestartT;
    NextCharPtr(MultiByte, T);
    P = RestartP;
  }
}

Integer WildcardCompareChar(char A, char B, bool CaseSensitive) {
  return CompareLocaleChars(UserDefaultLocaleID(), A, B, !CaseSensitive);
}

namespace {

enum class TokenKind { AnyRun, AnyOne, Literal };

struct PatternToken {
  TokenKind Kind;
  char Ch;
  size_t Length;  // pattern characters the token takes
};

// The pattern read as tokens: an escape followed by a character is that
// character as a literal; a lone escape at the very end is an ordinary
// character.
PatternToken TokenAt(std::string_view Pattern, size_t J, bool SQLMode, char Escape) {
  const char Wild = SQLMode ? '%' : '*';
  const char C = Pattern[J];
  if (Escape != 0 && C == Escape && Pattern.size() - J >= 2)
    return {TokenKind::Literal, Pattern[J + 1], 2};
  if (C == Wild) return {TokenKind::AnyRun, C, 1};
  if (SQLMode && C == '_') return {TokenKind::AnyOne, C, 1};
  return {TokenKind::Literal, C, 1};
}

}  // namespace

// Wildcard matching by the same single-restart scheme as LIKE: a wildcard
// tries the empty run first and takes one more character of the text each
// time the rest of the pattern fails.
bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SQLMode, char Escape,
                   bool CaseSensitive) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t I = 0;
  size_t J = 0;
  size_t RestartJ = kNone;
  size_t RestartI = 0;
  while (I < Text.size()) {
    if (J < Pattern.size()) {
      const PatternToken Tok = TokenAt(Pattern, J, SQLMode, Escape);
      if (Tok.Kind == TokenKind::AnyRun) {
        RestartJ = J;
        RestartI = I;
        ++J;
        continue;
      }
      if (Tok.Kind == TokenKind::AnyOne ||
          WildcardCompareChar(Text[I], Tok.Ch, CaseSensitive) == 0) {
        ++I;
        J += Tok.Length;
        continue;
      }
    }
    if (RestartJ == kNone) return false;
    J = RestartJ + 1;
    I = ++RestartI;
  }
  while (J < Pattern.size()) {
    const PatternToken Tok = TokenAt(Pattern, J, SQLMode, Escape);
    if (Tok.Kind != TokenKind::AnyRun) return false;
    J += Tok.Length;
  }
  return true;
}

bool MatchesWildcard(std::string_view Text, std::string_view Pattern, bool SQLMode, char Escape,
                     bool CaseSensitive) {
  return WildcardMatch(Text, Pattern, SQLMode, Escape, CaseSensitive);
}

}  // namespace diridi
