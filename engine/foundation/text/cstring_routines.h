// String routines on null-terminated texts: the string functions of the
// expression language work on value buffers that end in a zero byte.
//
// Each routine reads its texts up to their terminating zero (a null pointer
// reads as the empty text) and returns its result as a new AnsiString, so no
// routine ever writes into a buffer of the caller. Characters are bytes of the
// system code page; StrPosIndex steps over double-byte characters as one.
// Pure functions, callable from any thread.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"

namespace diridi {

// S without leading and trailing Ch (TRIM BOTH), without leading Ch, without
// trailing Ch.
AnsiString StrTrimChar(const char* S, char Ch);
AnsiString StrTrimLeftChar(const char* S, char Ch);
AnsiString StrTrimRightChar(const char* S, char Ch);

// The first N characters (all of S when it is shorter; empty for N <= 0).
AnsiString StrLeftN(const char* S, Integer N);

// The last N characters; empty when S has fewer than N characters or N <= 0.
AnsiString StrRightN(const char* S, Integer N);

// S repeated N times; S itself once for N < 2 (0 and negative too).
AnsiString StrReplicate(const char* S, Integer N);

// 1-based position of the first occurrence of Sub in S, 0 when absent or when
// Sub is empty.
Integer StrPosIndex(const char* Sub, const char* S);

// The number of non-overlapping occurrences of Sub in S, searched left to
// right (0 for an empty Sub).
size_t StrOccurrences(const char* Sub, const char* S);

// The length of S once every occurrence of Sub is replaced by Replacement.
size_t StrReplacedLength(const char* Sub, const char* Replacement, const char* S);

// S with every non-overlapping occurrence of Sub replaced, left to right; S
// unchanged when Sub is empty or equals Replacement.
AnsiString StrReplaceAll(const char* Sub, const char* Replacement, const char* S);

}  // namespace diridi
