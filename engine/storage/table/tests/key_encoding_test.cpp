/*
 * Pins down the exact bytes of index keys and checks that comparing keys with memcmp gives the
 * order of the values. Single writers go through KeyOf, which ExpectOrdered then uses on sorted
 * lists, while whole fields go from their little-endian stored form through FieldKey or KeyPart
 * into FieldToKey. In both of those, byte 0 of the buffer is the presence byte and the encoded
 * value starts at byte 1. The tests share no state, so they can run in any order.
 */
#include "engine/storage/table/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

using Bytes = std::vector<Byte>;

template <typename TWriter, typename TValue>
Bytes KeyOf(TWriter Writer, TValue Value, int Width) {
  // The nonzero fill makes a byte the writer skips show up as 0xCC instead of passing for a zero.
  // Width must cover everything the writer stores, since the writer gets only a bare pointer.
  Bytes Key(Width, 0xCC);
  Writer(Value, Key.data());
  return Key;
}

// The key part FieldToKey writes for a stored value: presence byte position
// left to the caller, so byte 0 stays as the zeroed buffer had it.
Bytes FieldKey(Byte DataType, Integer DataSize, const Bytes& Stored, Cardinal LocaleID = 0,
               bool CaseInsensitive = false) {
  // The size comes from GetFieldKeySize and not from DataSize, because the two differ for BCD. The
  // buffer must start zeroed, as a string shorter than its field leaves the tail untouched.
  Bytes Key(1 + GetFieldKeySize(DataType, DataSize), 0);
  FieldToKey(DataType, DataSize, Stored.data(), Key.data(), LocaleID, CaseInsensitive);
  EXPECT_EQ(Key[0], 0) << "the presence byte is the caller's";
  return Bytes(Key.begin() + 1, Key.end());
}

TEST(KeyEncodingTest, FixedFormsHaveTheDocumentedBytes) {
  // Signed values are stored high byte first with the sign bit flipped, which puts negatives below
  // positives: -1 is FFFFFFFF and becomes 7FFFFFFF, 0 becomes 80000000. Word has no sign, so 258
  // is simply 01 02.
  EXPECT_EQ(KeyOf(IntegerToKey, -1, 4), (Bytes{0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(IntegerToKey, 0, 4), (Bytes{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(KeyOf(IntegerToKey, 1, 4), (Bytes{0x80, 0x00, 0x00, 0x01}));
  EXPECT_EQ(KeyOf(IntegerToKey, 0x01020304, 4), (Bytes{0x81, 0x02, 0x03, 0x04}));
  EXPECT_EQ(KeyOf(SmallIntToKey, SmallInt{-32768}, 2), (Bytes{0x00, 0x00}));
  EXPECT_EQ(KeyOf(SmallIntToKey, SmallInt{32767}, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(WordToKey, Word{258}, 2), (Bytes{0x01, 0x02}));
  EXPECT_EQ(KeyOf(WordToKey, Word{0xFFFF}, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(LargeIntToKey, LargeInt{-1}, 8), Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(KeyOf(LargeIntToKey, LargeInt{0x0102030405060708}, 8),
            Bytes({0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}));
  // The argument is the scaled integer with four decimals: 7.25 is 72500, or 0x11B34, and the sign
  // bit is then flipped as for LargeInt.
  EXPECT_EQ(KeyOf(CurrencyToKey, LargeInt{72500}, 8),
            Bytes({0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1B, 0x34}));
  EXPECT_EQ(KeyOf(FloatToKey, 0.0, 8), Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  // Negative zero must give the same key as zero, because the two compare equal. Inverting its
  // bits like those of other negatives would give 7F FF .. FF, a separate key.
  EXPECT_EQ(KeyOf(FloatToKey, -0.0, 8), Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(KeyOf(FloatToKey, 1.0, 8), Bytes({0xBF, 0xF0, 0, 0, 0, 0, 0, 0}));
  // Negative doubles have all their bits inverted, so a larger magnitude sorts lower: BF F0 00 ..
  // becomes 40 0F FF ... Non-negative ones only get the sign bit set, so 1.0 goes from 3F F0 to BF
  // F0.
  EXPECT_EQ(KeyOf(FloatToKey, -1.0, 8), Bytes({0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Unsigned byte order of the keys must be the order of the values.
template <typename T, typename TWriter>
void ExpectOrdered(const std::vector<T>& Sorted, TWriter Writer, int Width) {
  // Comparing neighbours is enough, since the order carries over from pair to pair. The comparison
  // is strict, so the list must ascend without equal values; a list of fewer than two checks
  // nothing.
  for (size_t I = 1; I < Sorted.size(); ++I) {
    const Bytes A = KeyOf(Writer, Sorted[I - 1], Width);
    const Bytes B = KeyOf(Writer, Sorted[I], Width);
    EXPECT_LT(std::memcmp(A.data(), B.data(), Width), 0) << Sorted[I - 1] << " vs " << Sorted[I];
  }
}

TEST(KeyEncodingTest, KeysSortAsTheirValues) {
  // The lists include the type limits, the step across zero and byte carries. With the low byte
  // first, 255 would be FF 00 and 256 would be 00 01, which sorts the wrong way round.
  ExpectOrdered<Integer>({std::numeric_limits<Integer>::min(), -65536, -1, 0, 1, 255, 256,
                          std::numeric_limits<Integer>::max()},
                         IntegerToKey, 4);
  ExpectOrdered<SmallInt>({-32768, -256, -1, 0, 1, 255, 32767}, SmallIntToKey, 2);
  ExpectOrdered<Word>({0, 1, 255, 256, 65535}, WordToKey, 2);
  ExpectOrdered<LargeInt>({std::numeric_limits<LargeInt>::min(), -4294967296LL, -1, 0, 1,
                           4294967296LL, std::numeric_limits<LargeInt>::max()},
                          LargeIntToKey, 8);
  const double Inf = std::numeric_limits<double>::infinity();
  // Only one zero is listed, because -0.0 has the same key as 0.0 and would fail the strict
  // comparison.
  ExpectOrdered<double>({-Inf, -1e300, -2.0, -1.0, -1e-300, 0.0, 1e-300, 1.0, 2.0, 1e300, Inf},
                        FloatToKey, 8);
}

TEST(KeyEncodingTest, RandomDoublesSortAsTheirValues) {
  // The fixed seed makes a failure repeatable from run to run.
  std::mt19937_64 Random(7);
  std::uniform_real_distribution<double> Uniform(-1e6, 1e6);
  std::vector<double> Values(500);
  for (double& V : Values) V = Uniform(Random);
  std::sort(Values.begin(), Values.end());
  // Equal values would have equal keys and fail ExpectOrdered. std::unique drops only adjacent
  // repeats, so the sort has to come first.
  Values.erase(std::unique(Values.begin(), Values.end()), Values.end());
  ExpectOrdered<double>(Values, FloatToKey, 8);
}

TEST(KeyEncodingTest, IntegerFormsReadBack) {
  // The limits matter here because flipping the sign bit maps them to keys of all zero bits and
  // all one bits.
  for (const Integer V : {std::numeric_limits<Integer>::min(), -7, 0, 7, std::numeric_limits<Integer>::max()}) {
    Byte Key[4];
    IntegerToKey(V, Key);
    EXPECT_EQ(KeyToInteger(Key), V);
  }
  for (const LargeInt V : {std::numeric_limits<LargeInt>::min(), LargeInt{-7}, LargeInt{0},
                           std::numeric_limits<LargeInt>::max()}) {
    Byte Key[8];
    LargeIntToKey(V, Key);
    EXPECT_EQ(KeyToLargeInt(Key), V);
  }
}

Bytes Stored32(Integer V) {
  Bytes B(4);
  PutInt32LE(B.data(), V);
  return B;
}

Bytes StoredDouble(double V) {
  Bytes B(8);
  PutDoubleLE(B.data(), V);
  return B;
}

TEST(KeyEncodingTest, FieldToKeyByDataType) {
  // Stored holds the bytes as they lie in the record, and Key holds the expected value without the
  // presence byte. DataSize is the stored size, which need not be the length of Key.
  struct TCase {
    const char* Name;
    Byte DataType;
    Integer DataSize;
    Bytes Stored;
    Bytes Key;
  };
  Bytes Bcd(BcdRecordSize);
  CurrencyToBcd(2, Bcd.data(), Currency::FromScaled(72500));
  // Numeric rows come out byte-reversed, with signed ones also getting the sign flip: the largeint
  // row is the minimum plus 1, so its key is 1. The BCD row gives the same eight bytes as the
  // currency 7.25. Bytes, varbytes and blob rows are copied unchanged.
  const TCase Cases[] = {
      {"date", DIRIDI_DATE, 4, Stored32(1), {0x80, 0, 0, 1}},
      {"integer", DIRIDI_INTEGER, 4, Stored32(-1), {0x7F, 0xFF, 0xFF, 0xFF}},
      {"time", DIRIDI_TIME, 4, Stored32(0x00010203), {0x80, 0x01, 0x02, 0x03}},
      {"boolean true", DIRIDI_BOOLEAN, 2, {1, 0}, {0x00, 0x01}},
      {"word 258", DIRIDI_WORD, 2, {0x02, 0x01}, {0x01, 0x02}},
      {"smallint -32768", DIRIDI_SMALLINT, 2, {0x00, 0x80}, {0x00, 0x00}},
      {"smallint 32767", DIRIDI_SMALLINT, 2, {0xFF, 0x7F}, {0xFF, 0xFF}},
      {"float 1", DIRIDI_FLOAT, 8, StoredDouble(1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"timestamp -0", DIRIDI_TIMESTAMP, 8, StoredDouble(-0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"bcd 7.25", DIRIDI_BCD, 34, Bcd, {0x80, 0, 0, 0, 0, 0x01, 0x1B, 0x34}},
      {"largeint", DIRIDI_LARGEINT, 8, {1, 0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"bytes", DIRIDI_BYTES, 3, {0xFF, 0x00, 0x7F}, {0xFF, 0x00, 0x7F}},
      {"varbytes", DIRIDI_VARBYTES, 2, {0x00, 0x01}, {0x00, 0x01}},
      {"blob", DIRIDI_BLOB, 8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const TCase& C : Cases) {
    EXPECT_EQ(FieldKey(C.DataType, C.DataSize, C.Stored), C.Key) << C.Name;
  }
}

TEST(KeyEncodingTest, BcdKeysTakeEightBytes) {
  // The 34 stored bytes shrink to the 8 of the currency form, while the other two types keep their
  // size.
  EXPECT_EQ(GetFieldKeySize(DIRIDI_BCD, 34), 8);
  EXPECT_EQ(GetFieldKeySize(DIRIDI_STRING, 11), 11);
  EXPECT_EQ(GetFieldKeySize(DIRIDI_INTEGER, 4), 4);
}

TEST(KeyEncodingTest, StringCopiesThroughItsZeroAndLeavesTheCallersZeros) {
  // If the rubbish reached the key, two records with the same text could get different keys. The
  // copy must end at the zero and leave the rest as the caller zeroed it.
  Bytes Stored(11, 0xEE);  // bytes after the zero hold rubbish in the record
  Stored[0] = 'a';
  Stored[1] = 'b';
  Stored[2] = 0;
  EXPECT_EQ(FieldKey(DIRIDI_STRING, 11, Stored), (Bytes{0x61, 0x62, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(KeyEncodingTest, StringWithoutZeroStopsAtTheField) {
  const Bytes Stored = {'x', 'y', 'z'};
  // FieldKey can't be used here, as its buffer ends with the field. The 0xAB bytes on both sides
  // show that FieldToKey writes exactly bytes 1 to 3, adding no terminator when the text fills the
  // field.
  Bytes Key(1 + 3 + 4, 0xAB);  // a neighbour part after the field
  FieldToKey(DIRIDI_STRING, 3, Stored.data(), Key.data(), 0, false);
  EXPECT_EQ(Key, (Bytes{0xAB, 'x', 'y', 'z', 0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST(KeyEncodingTest, CaseInsensitiveIndexesUpperCaseTheText) {
  const Bytes Lower = {'a', 'b', 'c', 0, 0};
  const Bytes Upper = {'A', 'B', 'C', 0, 0};
  for (const Cardinal Locale : {Cardinal{0}, Cardinal{1033}}) {
    EXPECT_EQ(FieldKey(DIRIDI_STRING, 5, Lower, Locale, true), FieldKey(DIRIDI_STRING, 5, Upper, Locale, true))
        << Locale;
    // Without the flag the keys must differ, which shows that the match above comes from the
    // upper-casing and not from some other loss of detail.
    EXPECT_NE(FieldKey(DIRIDI_STRING, 5, Lower, Locale, false), FieldKey(DIRIDI_STRING, 5, Upper, Locale, false))
        << Locale;
  }
  // Windows-1252 accented letters follow the system upper case (e acute).
  EXPECT_EQ(FieldKey(DIRIDI_STRING, 2, {0xE9, 0}, 0, true), (Bytes{0xC9, 0}));
}

// A key part as the cursor builds it: zeroed, presence byte, then the value.
Bytes KeyPart(Byte DataType, Integer DataSize, const Bytes* Stored) {
  Bytes Part(1 + GetFieldKeySize(DataType, DataSize), 0);
  // A null pointer stands for a null value and leaves the part all zeros. A present value gets 1
  // in byte 0, even when its own bytes are all zero.
  if (Stored) {
    Part[0] = 1;
    FieldToKey(DataType, DataSize, Stored->data(), Part.data(), 0, false);
  }
  return Part;
}

TEST(KeyEncodingTest, NullPartsSortBeforeEveryValue) {
  struct TCase {
    Byte DataType;
    Integer DataSize;
    Bytes Smallest;  // the stored form of the type's smallest value
  };
  // Smallest values are the hardest case, since several encode to zeros only. For the smallint
  // -32768 the null part is 00 00 00 and the value part 01 00 00, so the presence byte alone
  // decides the order.
  const TCase Cases[] = {
      {DIRIDI_INTEGER, 4, Stored32(std::numeric_limits<Integer>::min())},
      {DIRIDI_SMALLINT, 2, {0x00, 0x80}},
      {DIRIDI_WORD, 2, {0, 0}},
      {DIRIDI_FLOAT, 8, StoredDouble(-std::numeric_limits<double>::infinity())},
      {DIRIDI_STRING, 4, {0, 0, 0, 0}},
      {DIRIDI_BYTES, 2, {0, 0}},
  };
  for (const TCase& C : Cases) {
    const Bytes Null = KeyPart(C.DataType, C.DataSize, nullptr);
    const Bytes Value = KeyPart(C.DataType, C.DataSize, &C.Smallest);
    EXPECT_LT(std::memcmp(Null.data(), Value.data(), Null.size()), 0) << int(C.DataType);
    EXPECT_TRUE(std::all_of(Null.begin(), Null.end(), [](Byte B) { return B == 0; }));
  }
}

TEST(KeyEncodingTest, NegateBlobHandleGoesBothWays) {
  EXPECT_EQ(NegateBlobHandle(5), -5);
  // Negating twice must return the original handle, so the same function serves for both
  // directions.
  EXPECT_EQ(NegateBlobHandle(NegateBlobHandle(123)), 123);
}

}  // namespace
}  // namespace diridi
