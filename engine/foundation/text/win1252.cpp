/*
 * Converts between Windows-1252, UTF-16 and UTF-8 and maps case within the code page. Both Unicode
 * forms go through the same pair of character functions, which share one table for 0x80..0x9F and
 * treat the other bytes as equal to their code points. UTF-8 is decoded strictly, and bytes that
 * fail are copied unchanged. Case mapping is a lookup in two 256-entry tables built at compile
 * time, so it works even during static initialization.
 */
#include "engine/foundation/text/win1252.h"

#include <array>

namespace diridi {

namespace {

// 0x80..0x9F; the unassigned bytes keep their own value as C1 controls.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct CaseTables {
  std::array<Byte, 256> Upper{};
  std::array<Byte, 256> Lower{};
};

// Starts from the identity, so a byte without a case partner maps to itself; pairs then overwrite
// single entries.
constexpr CaseTables MakeCaseTables() {
  CaseTables T;
  for (int I = 0; I < 256; ++I) {
    T.Upper[I] = static_cast<Byte>(I);
    T.Lower[I] = static_cast<Byte>(I);
  }
  // Sets both directions at once, which keeps Upper and Lower inverse for paired letters.
  auto Pair = [&T](int Up, int Low) {
    T.Upper[Low] = static_cast<Byte>(Up);
    T.Lower[Up] = static_cast<Byte>(Low);
  };
  for (int I = 'A'; I <= 'Z'; ++I) Pair(I, I + 32);
  // 0xD7 is skipped because it and 0xF7 are the multiplication and division signs, not a letter
  // pair.
  for (int I = 0xC0; I <= 0xDE; ++I)
    if (I != 0xD7) Pair(I, I + 32);
  Pair(0x8A, 0x9A);  // S caron
  Pair(0x8C, 0x9C);  // OE
  Pair(0x8E, 0x9E);  // Z caron
  Pair(0x9F, 0xFF);  // Y diaeresis
  return T;
}

constexpr CaseTables kCase = MakeCaseTables();

// Three bytes are enough here: the only caller passes a char16_t from Win1252ToUnicode, whose
// values are below 0x10000 and never surrogates.
void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Decodes one UTF-8 sequence at S[I]; returns its length, 0 when invalid.
size_t DecodeUtf8(std::string_view S, size_t I, char32_t& C) {
  const Byte B0 = static_cast<Byte>(S[I]);
  size_t Len;
  // The smallest value that needs this length. 0xC0 0xAF decodes to 0x2F, below 0x80, and is
  // refused as overlong.
  char32_t Min;
  if (B0 < 0x80) {
    C = B0;
    return 1;
  } else if ((B0 & 0xE0) == 0xC0) {
    Len = 2;
    Min = 0x80;
    C = B0 & 0x1F;
  } else if ((B0 & 0xF0) == 0xE0) {
    Len = 3;
    Min = 0x800;
    C = B0 & 0x0F;
  } else if ((B0 & 0xF8) == 0xF0) {
    Len = 4;
    Min = 0x10000;
    C = B0 & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which reads Len - 1 bytes ahead.
  if (S.size() - I < Len) return 0;
  for (size_t K = 1; K < Len; ++K) {
    const Byte B = static_cast<Byte>(S[I + K]);
    if ((B & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: 0xE2 0x82 0xAC gives 0x02, 0x82, then 0x20AC. On a
    // later failure C holds a partial value, so callers must test the length first.
    C = (C << 6) | (B & 0x3F);
  }
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  return Len;
}

}  // namespace

char16_t Win1252ToUnicode(Byte B) {
  if (B >= 0x80 && B <= 0x9F) return kHighControls[B - 0x80];
  return B;
}

// U+0080 has no form here, since byte 0x80 is the euro sign; the search below fails for it, while
// U+0081 is found at index 1.
bool UnicodeToWin1252(char32_t C, Byte& Out) {
  if (C < 0x80 || (C >= 0xA0 && C <= 0xFF)) {
    Out = static_cast<Byte>(C);
    return true;
  }
  for (int I = 0; I < 32; ++I) {
    if (kHighControls[I] == C) {
      Out = static_cast<Byte>(0x80 + I);
      return true;
    }
  }
  return false;
}

WideString Win1252ToUtf16(std::string_view S) {
  WideString Out;
  Out.resize(S.size());
  for (size_t I = 0; I < S.size(); ++I) Out[I] = Win1252ToUnicode(static_cast<Byte>(S[I]));
  return Out;
}

AnsiString Utf16ToWin1252(std::u16string_view S, char Fallback) {
  AnsiString Out;
  Out.reserve(S.size());
  for (size_t I = 0; I < S.size(); ++I) {
    char32_t C = S[I];
    // A surrogate pair is one character; it never has a single-byte form.
    if (C >= 0xD800 && C <= 0xDBFF && I + 1 < S.size() && S[I + 1] >= 0xDC00 &&
        S[I + 1] <= 0xDFFF) {
      ++I;
      Out += Fallback;
      continue;
    }
    // A surrogate without its partner also arrives here, finds no byte and becomes Fallback.
    Byte B;
    Out += UnicodeToWin1252(C, B) ? static_cast<char>(B) : Fallback;
  }
  return Out;
}

std::string Win1252ToUtf8(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (char Ch : S) AppendUtf8(Out, Win1252ToUnicode(static_cast<Byte>(Ch)));
  return Out;
}

AnsiString Utf8ToWin1252(std::string_view S, char Fallback) {
  AnsiString Out;
  Out.reserve(S.size());
  size_t I = 0;
  while (I < S.size()) {
    char32_t C;
    const size_t Len = DecodeUtf8(S, I, C);
    if (Len == 0) {
      // Moves on by one byte only, so a valid sequence starting right after a bad byte is still
      // recognized.
      Out += S[I];
      ++I;
      continue;
    }
    Byte B;
    Out += UnicodeToWin1252(C, B) ? static_cast<char>(B) : Fallback;
    I += Len;
  }
  return Out;
}

Byte SystemUpperChar(Byte B) { return kCase.Upper[B]; }
Byte SystemLowerChar(Byte B) { return kCase.Lower[B]; }

// The cast to Byte matters where char is signed: 0xE9 would otherwise be a negative index.
void SystemUpperCase(char* Buffer, size_t Length) {
  for (size_t I = 0; I < Length; ++I)
    Buffer[I] = static_cast<char>(kCase.Upper[static_cast<Byte>(Buffer[I])]);
}

void SystemLowerCase(char* Buffer, size_t Length) {
  for (size_t I = 0; I < Length; ++I)
    Buffer[I] = static_cast<char>(kCase.Lower[static_cast<Byte>(Buffer[I])]);
}

void SystemUpperCase(AnsiString& S) { SystemUpperCase(S.data(), S.size()); }
void SystemLowerCase(AnsiString& S) { SystemLowerCase(S.data(), S.size()); }

}  // namespace diridi
