// The system code page of the engine: Windows-1252.
//
// Every 8-bit string of the engine holds Windows-1252 text. This module
// converts that text to and from UTF-16 (for ICU) and UTF-8 (for the file
// system), and holds the code page's own case mapping, which is what the
// engine calls "system case" (used when no locale is chosen).
//
// Windows-1252 is a single-byte code page: IsLeadByte is False for every
// byte. The engine's double-byte branches stay in the code and all ask this
// one function, so a double-byte system code page would need a change here
// only.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// True when B starts a two-byte character of the system code page.
constexpr bool IsLeadByte(Byte B) { return false; }

// The Unicode character of a Windows-1252 byte. The five bytes that the code
// page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
// controls of the same value, so every byte round-trips.
char16_t Win1252ToUnicode(Byte B);

// The Windows-1252 byte of a Unicode character; False when the character has
// no form in the code page (Out is then left alone).
bool UnicodeToWin1252(char32_t C, Byte& Out);

// Whole-text conversions. Text with no Windows-1252 form becomes Fallback.
WideString Win1252ToUtf16(std::string_view S);
AnsiString Utf16ToWin1252(std::u16string_view S, char Fallback = '?');

// UTF-8 for names handed to the operating system. Utf8ToWin1252 reads a byte
// that is not part of a valid UTF-8 sequence as a Windows-1252 byte, so no
// input is ever lost or rejected.
std::string Win1252ToUtf8(std::string_view S);
AnsiString Utf8ToWin1252(std::string_view S, char Fallback = '?');

// The code page's own case mapping: ASCII letters, the accented letters of
// 0xC0..0xFE (not the signs 0xD7 and 0xF7) and the four letters of 0x8A..0x9F
// (S and Z with caron, OE, Y with diaeresis). Sharp s and micro sign have no
// single-byte upper case and stay.
Byte SystemUpperChar(Byte B);
Byte SystemLowerChar(Byte B);
void SystemUpperCase(AnsiString& S);
void SystemLowerCase(AnsiString& S);
void SystemUpperCase(char* Buffer, size_t Length);
void SystemLowerCase(char* Buffer, size_t Length);

}  // namespace diridi
