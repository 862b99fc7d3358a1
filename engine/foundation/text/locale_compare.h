// Locale-aware comparison and case mapping of the engine's 8-bit text.
//
// Every ordering of the engine (indexes, filters, string lists) goes through
// these routines. A locale ID of 0 orders text by its unsigned bytes; any
// other locale ID orders it with the ICU collation of that locale (see
// locale_ids.h), always ignoring accents and other non-spacing marks, and
// ignoring case only when asked:
//   case-insensitive: ICU primary strength;
//   case-sensitive:   ICU primary strength with the case level on, so "e"
//                     and an accented "e" are equal while "e" and "E" are not.
// Punctuation is never ignored (string sort). A locale ID that is not in the
// engine's table orders text with ICU's root collation.
//
// Texts taken as const char* are null-terminated; a null pointer reads as the
// empty text. Results are -1, 0 or 1.
//
// Threads: every function may be called from any thread at any time. ICU
// collators are built once per locale and strength and cloned for each thread
// that uses them; the clones are freed when their thread ends.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"

namespace diridi {

// Compares two texts. PartialLength 0 (or less) compares whole texts;
// otherwise each text takes part with at most PartialLength characters.
// Locale 0: byte order including the terminating zero, so a text sorts before
// every longer text that starts with it; CaseInsensitive compares system
// upper case; with PartialLength n at most n bytes are compared and two texts
// that end together within them are equal.
Integer CompareLocaleStr(Cardinal LocaleID, const char* A, const char* B, bool CaseInsensitive,
                         Integer PartialLength = 0);
Integer CompareLocaleStr(Cardinal LocaleID, const AnsiString& A, const AnsiString& B,
                         bool CaseInsensitive, Integer PartialLength = 0);

// Compares two single characters under the same rules as CompareLocaleStr;
// case counts unless CaseInsensitive.
Integer CompareLocaleChars(Cardinal LocaleID, char A, char B, bool CaseInsensitive = false);
inline Integer LocaleCompareChar(Cardinal LocaleID, char A, char B) {
  return CompareLocaleChars(LocaleID, A, B);
}

// Compares the characters at PA and PB (each pointing into a null-terminated
// text). With a locale, a lead byte of the system code page at PA makes the
// trail bytes decide a tie: both zero -> 0, only the first zero -> -1, only
// the second zero -> 1, else their comparison.
Integer CompareLocaleChar(Cardinal LocaleID, const char* PA, const char* PB);

// Steps P over one character: two bytes for a lead byte when UseMultiByte,
// else one. P never moves past the terminating zero (at the zero it stays).
void NextCharPtr(bool UseMultiByte, const char*& P);

// Case mapping in place. With a locale the ICU case mapping of its language
// (Turkish dotted and dotless i, for instance); a character whose mapped form
// has no single Windows-1252 byte stays as it was, so the length never
// changes. Locale 0 uses the system case mapping (win1252.h).
void LocaleUpperCase(Cardinal LocaleID, AnsiString& S);
void LocaleLowerCase(Cardinal LocaleID, AnsiString& S);
void LocaleUpperCase(Cardinal LocaleID, char* Buffer, size_t Length);
void LocaleLowerCase(Cardinal LocaleID, char* Buffer, size_t Length);

// Case-insensitive comparison under the user's default locale: names of
// databases, file extensions, aliases.
Integer CompareTextA(const AnsiString& A, const AnsiString& B);

// Compares the first Count bytes: 0 when equal, else 1 when A's first
// differing byte is greater, -1 when it is smaller; the sign is reversed when
// Descending. A missing A (null) gives 1; a missing B with A present gives -1.
Integer CompareBytes(const void* A, const void* B, Word Count, bool Descending);

}  // namespace diridi
