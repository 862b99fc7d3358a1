// Routines on counted strings (AnsiString, which may hold zero bytes).
// Positions are 1-based where a position is returned or taken, 0 meaning
// "absent". Every routine is a pure function of its arguments (or changes
// only the argument passed by reference) and may be called from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"

namespace diridi {

// S padded with Ch on the left (right) up to Len characters; never cut.
AnsiString PadLeft(const AnsiString& S, Integer Len, char Ch);
AnsiString PadRight(const AnsiString& S, Integer Len, char Ch);

// N copies of S; empty for N <= 0. Raises EDIRIDIError when the result would
// exceed the largest string.
AnsiString ReplicateStr(std::string_view S, Integer N);

// The first (last) N characters; the whole string when N exceeds its length,
// empty for N <= 0.
AnsiString LeftStr(const AnsiString& S, Integer N);
AnsiString RightStr(const AnsiString& S, Integer N);

// Count characters from the 1-based Start; a Start below 1 counts from 1 and
// the count is cut at the end of S.
AnsiString CopyStr(const AnsiString& S, Integer Start, Integer Count);

// 1-based position of the first (last) occurrence of Sub in S; 0 when absent
// or when Sub is empty.
Integer PosStr(const AnsiString& Sub, const AnsiString& S);
Integer LastPos(const AnsiString& Sub, const AnsiString& S);

// Returns the text before the first Delimiter and leaves the text after it in
// S; without a Delimiter returns all of S and leaves S empty.
AnsiString ExtractDelimitedToken(AnsiString& S, char Delimiter);

// Clears Strings and adds the tokens of S until nothing is left: a trailing
// delimiter adds no empty token, two delimiters in a row add one.
void DelimitedStrToStrings(const AnsiString& S, char Delimiter, std::vector<AnsiString>& Strings);

// The members 1..255 of Set in code order (character 0 is never output), and
// the set of the characters of S.
AnsiString CharSetToStr(const TDIRIDICharSet& Set);
TDIRIDICharSet StrToCharSet(const AnsiString& S);

}  // namespace diridi
