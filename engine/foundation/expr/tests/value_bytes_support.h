// Values in their stored forms for the tests of conversions, operators and
// the evaluator: a type, size and decimals with the bytes of one value.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/number_text.h"

namespace diridi::testing_support {

// Builds test values as raw stored bytes plus the type, size, decimals and subtype needed to read
// them. The fixed-size builders start from a zeroed buffer and write the value into it through the
// engine's Put routines, so a test works on the stored form. Str and Raw size their buffers from
// their input. Size is kept apart from Bytes.size(), and for text the two can differ.
struct TVal {
  Byte Type = 0;
  Word Size = 0;
  Byte Decimals = 0;
  std::vector<Byte> Bytes;
  Byte SubType = 0;
};

inline TVal Fixed(Byte Type, Word Size) { return TVal{Type, Size, 0, std::vector<Byte>(Size)}; }

inline TVal Str(const std::string& Text, Word Size = 0) {
  TVal V{DIRIDI_STRING, static_cast<Word>(Size != 0 ? Size : Text.size() + 1), 0, {}};
  V.Bytes.assign(Text.begin(), Text.end());
  // The buffer ends in a zero byte even when Size is too small for the text: Str("abc", 2) keeps
  // Size 2 but holds four bytes, and Str("abc", 10) is zero-padded to ten.
  V.Bytes.resize(V.Size > V.Bytes.size() ? V.Size : V.Bytes.size() + 1, 0);
  return V;
}
inline TVal Bool(bool B) {
  TVal V = Fixed(DIRIDI_BOOLEAN, 2);
  PutWordValue(V.Bytes.data(), B ? 1 : 0);
  return V;
}
inline TVal BoolRaw(Word W) {
  TVal V = Fixed(DIRIDI_BOOLEAN, 2);
  // W is stored unchanged, so a test can hold a Boolean word other than the 0 and 1 that Bool
  // writes.
  PutWordValue(V.Bytes.data(), W);
  return V;
}
inline TVal Small(SmallInt I) {
  TVal V = Fixed(DIRIDI_SMALLINT, 2);
  PutSmallIntValue(V.Bytes.data(), I);
  return V;
}
inline TVal Wrd(Word I) {
  TVal V = Fixed(DIRIDI_WORD, 2);
  PutWordValue(V.Bytes.data(), I);
  return V;
}
inline TVal Int(Integer I) {
  TVal V = Fixed(DIRIDI_INTEGER, 4);
  PutIntegerValue(V.Bytes.data(), I);
  return V;
}
inline TVal Large(LargeInt I) {
  TVal V = Fixed(DIRIDI_LARGEINT, 8);
  PutLargeIntValue(V.Bytes.data(), I);
  return V;
}
inline TVal Flt(double D) {
  TVal V = Fixed(DIRIDI_FLOAT, 8);
  PutFloatValue(V.Bytes.data(), D);
  return V;
}
// A BCD from its Currency text ("12.5").
inline TVal Bcd(const char* Text, Byte Decimals = 2) {
  TVal V = Fixed(DIRIDI_BCD, 34);
  V.Decimals = Decimals;
  // Decimals goes both into the value and into the encoding, so the two agree.
  PutBcdValue(V.Bytes.data(), Decimals, StrToCurrDec(Text, '.'));
  return V;
}
inline Integer DayOf(int Y, int M, int D) { return static_cast<Integer>(CalendarToDayNumber(Y, M, D)); }
inline TVal DateV(int Y, int M, int D) {
  TVal V = Fixed(DIRIDI_DATE, 4);
  PutIntegerValue(V.Bytes.data(), DayOf(Y, M, D));
  return V;
}
// For example, 1:02:03.004 gives ((60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
inline Integer MsOf(int H, int N, int S = 0, int Ms = 0) { return ((H * 60 + N) * 60 + S) * 1000 + Ms; }
inline TVal TimeV(int H, int N, int S = 0, int Ms = 0) {
  TVal V = Fixed(DIRIDI_TIME, 4);
  PutIntegerValue(V.Bytes.data(), MsOf(H, N, S, Ms));
  return V;
}
inline TVal TsMs(double MSecs) {
  TVal V = Fixed(DIRIDI_TIMESTAMP, 8);
  PutFloatValue(V.Bytes.data(), MSecs);
  return V;
}
inline TVal Ts(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int Ms = 0) {
  // The day number becomes a double before the multiplication, because the milliseconds of a
  // present-day date do not fit 32 bits.
  return TsMs(static_cast<double>(DayOf(Y, M, D)) * MSecsPerDay + MsOf(H, N, S, Ms));
}
inline TVal Raw(Byte Type, std::vector<Byte> Bytes) {
  // A braced list is evaluated left to right, so the size is read before Bytes is moved from.
  TVal V{Type, static_cast<Word>(Bytes.size()), 0, std::move(Bytes)};
  return V;
}
inline TVal WithSubType(TVal V, Byte SubType) {
  V.SubType = SubType;
  return V;
}
// A value of Type whose bytes are all zero.
inline TVal Zero(Byte Type, Word Size) { return Fixed(Type, Size); }

// Readable form of a value's bytes in failure messages.
inline std::string Describe(const TVal& V) {
  std::string Out = std::string(DataTypeName(V.Type, V.SubType)) + "/" + std::to_string(V.Size) + "[";
  for (Byte B : V.Bytes) Out += std::to_string(B) + " ";
  return Out + "]";
}

}  // namespace diridi::testing_support
