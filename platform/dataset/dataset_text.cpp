/*
 * Converts text between UTF-16 and Windows-1252, compares and uppercases it, and raises database
 * errors. ToAnsi is strict and throws on a character without a Windows-1252 form, while
 * MessageText passes '?' as a substitute. DatabaseError builds its text through FormatText, which
 * sends each argument through MessageText rather than ToAnsi.
 */
#include "platform/dataset/dataset_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

// The code point at Text[I], moving I past it (a lone surrogate stands for
// itself).
char32_t NextCodePoint(std::u16string_view Text, std::size_t& I) {
  const char16_t C = Text[I++];
  if (C >= 0xD800 && C <= 0xDBFF && I < Text.size()) {
    const char16_t Low = Text[I];
    if (Low >= 0xDC00 && Low <= 0xDFFF) {
      ++I;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(C) - 0xD800) << 10) + (Low - 0xDC00);
    }
  }
  return C;
}

}  // namespace

AnsiString ToAnsi(std::u16string_view Text) {
  // Plain ASCII, the usual text, is copied as it is, in the same pass that
  // looks for anything else.
  AnsiString Result(Text.size(), '\0');
  std::size_t I = 0;
  for (; I < Text.size() && Text[I] < 0x80; ++I) Result[I] = static_cast<char>(Text[I]);
  if (I == Text.size()) return Result;
  // Drops the unfilled zero tail so that push_back continues right after the ASCII prefix.
  Result.resize(I);
  while (I < Text.size()) {
    const char32_t C = NextCodePoint(Text, I);
    Byte B = 0;
    if (!UnicodeToWin1252(C, B)) {
      char Buffer[64];
      std::snprintf(Buffer, sizeof Buffer, "Character U+%04X has no Windows-1252 form",
                    static_cast<unsigned>(C));
      throw EDIRIDIConvertError(Buffer);
    }
    Result.push_back(static_cast<char>(B));
  }
  return Result;
}

WideString ToWide(std::string_view Text) { return Win1252ToUtf16(Text); }

// Widens unit by unit without the Windows-1252 mapping, so the input must be ASCII.
WideString Wide(std::string_view Ascii) { return WideString(Ascii.begin(), Ascii.end()); }

AnsiString MessageText(std::u16string_view Text) { return Utf16ToWin1252(Text, '?'); }

int CompareText(std::u16string_view A, std::u16string_view B) {
  UErrorCode Status = U_ZERO_ERROR;
  const int32_t R = u_strCaseCompare(reinterpret_cast<const UChar*>(A.data()),
                                     static_cast<int32_t>(A.size()),
                                     reinterpret_cast<const UChar*>(B.data()),
                                     static_cast<int32_t>(B.size()), U_FOLD_CASE_DEFAULT, &Status);
  // If ICU fails, the order falls back to plain code units, where case counts.
  if (U_FAILURE(Status)) return A < B ? -1 : (A == B ? 0 : 1);
  return R < 0 ? -1 : (R > 0 ? 1 : 0);
}

bool SameText(std::u16string_view A, std::u16string_view B) { return CompareText(A, B) == 0; }

WideString UpperCase(std::u16string_view Text) {
  WideString Result(Text);
  for (char16_t& C : Result) {
    // Surrogate halves stay as they are; each other unit maps to one unit, so the length never
    // changes.
    if (C < 0xD800 || C > 0xDFFF) C = static_cast<char16_t>(u_toupper(C));
  }
  return Result;
}

AnsiString FormatText(std::string_view Format, std::initializer_list<std::u16string_view> Args) {
  AnsiString Result;
  auto Next = Args.begin();
  for (std::size_t I = 0; I < Format.size(); ++I) {
    if (Format[I] == '%' && I + 1 < Format.size() && Format[I + 1] == 's') {
      // A %s without an argument left vanishes; surplus arguments are ignored.
      if (Next != Args.end()) Result += MessageText(*Next++);
      ++I;
      continue;
    }
    Result.push_back(Format[I]);
  }
  return Result;
}

void DatabaseError(std::string_view Format, std::initializer_list<std::u16string_view> Args) {
  throw EDIRIDIError(FormatText(Format, Args));
}

}  // namespace diridi
