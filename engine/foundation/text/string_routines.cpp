/*
 * Pads, cuts, searches and splits counted strings by turning signed, 1-based arguments into the
 * unsigned, 0-based offsets of the string class. Negative counts are cut to zero or answered
 * early, because a negative Integer cast to size_t would become a huge length. Searches add 1 to
 * the found offset, which leaves 0 free to mean "absent".
 */
#include "engine/foundation/text/string_routines.h"

#include "engine/foundation/exceptions.h"

namespace diridi {

namespace {

size_t Count(Integer N) { return N > 0 ? static_cast<size_t>(N) : 0; }

}  // namespace

AnsiString PadLeft(const AnsiString& S, Integer Len, char Ch) {
  const size_t Want = Count(Len);
  if (S.size() >= Want) return S;
  return AnsiString(Want - S.size(), Ch) + S;
}

AnsiString PadRight(const AnsiString& S, Integer Len, char Ch) {
  const size_t Want = Count(Len);
  if (S.size() >= Want) return S;
  return S + AnsiString(Want - S.size(), Ch);
}

AnsiString ReplicateStr(std::string_view S, Integer N) {
  const size_t Times = Count(N);
  if (Times == 0 || S.empty()) return AnsiString();
  // Dividing keeps the test itself from overflowing, as a product could; Times is not zero here
  // because of the return above.
  if (S.size() > AnsiString().max_size() / Times)
    throw EDIRIDIError("The replicated text is too long");
  AnsiString Out;
  Out.reserve(S.size() * Times);
  for (size_t I = 0; I < Times; ++I) Out += S;
  return Out;
}

AnsiString LeftStr(const AnsiString& S, Integer N) { return S.substr(0, Count(N)); }

AnsiString RightStr(const AnsiString& S, Integer N) {
  const size_t Want = Count(N);
  return Want >= S.size() ? S : S.substr(S.size() - Want);
}

// The parameter Count hides the helper of that name, so the sign is tested here. CopyStr("abcdef",
// 3, 2) starts at offset 2 and gives "cd".
AnsiString CopyStr(const AnsiString& S, Integer Start, Integer Count) {
  if (Count <= 0) return AnsiString();
  const size_t From = Start > 1 ? static_cast<size_t>(Start) - 1 : 0;
  if (From >= S.size()) return AnsiString();
  return S.substr(From, static_cast<size_t>(Count));
}

Integer PosStr(const AnsiString& Sub, const AnsiString& S) {
  if (Sub.empty()) return 0;
  const size_t P = S.find(Sub);
  return P == AnsiString::npos ? 0 : static_cast<Integer>(P + 1);
}

Integer LastPos(const AnsiString& Sub, const AnsiString& S) {
  if (Sub.empty()) return 0;
  const size_t P = S.rfind(Sub);
  return P == AnsiString::npos ? 0 : static_cast<Integer>(P + 1);
}

AnsiString ExtractDelimitedToken(AnsiString& S, char Delimiter) {
  const size_t P = S.find(Delimiter);
  AnsiString Token;
  if (P == AnsiString::npos) {
    // Token is still empty, so the swap also empties S, which ends a caller's loop.
    Token.swap(S);
  } else {
    Token = S.substr(0, P);
    S.erase(0, P + 1);
  }
  return Token;
}

// The tokens ExtractDelimitedToken would take one by one, found in a single
// pass instead of erasing each token from the front of the rest.
void DelimitedStrToStrings(const AnsiString& S, char Delimiter, std::vector<AnsiString>& Strings) {
  // S must not be an element of Strings, since this would destroy it before the scan.
  Strings.clear();
  size_t From = 0;
  while (From < S.size()) {
    const size_t P = S.find(Delimiter, From);
    if (P == AnsiString::npos) {
      Strings.emplace_back(S, From);
      break;
    }
    Strings.emplace_back(S, From, P - From);
    // For "a,,b," From ends at 5, the size of S, so the tokens are "a", "" and "b".
    From = P + 1;
  }
}

AnsiString CharSetToStr(const TDIRIDICharSet& Set) {
  AnsiString Out;
  for (int I = 1; I < 256; ++I)
    if (Set.test(static_cast<size_t>(I))) Out += static_cast<char>(I);
  return Out;
}

TDIRIDICharSet StrToCharSet(const AnsiString& S) {
  TDIRIDICharSet Set;
  for (char Ch : S) IncludeChar(Set, Ch);
  return Set;
}

}  // namespace diridi
