/*
 * Drives the routines that turn a stored value of one column type into another, and compares the
 * resulting bytes with expected ones. The fixture copies a source value into a zeroed buffer, the
 * plain or strict conversion rewrites that buffer in place, and the result is compared with a
 * value built by the support helpers. The constant form is tested apart from the fixture, since it
 * reads from the source's own bytes and writes to a separate target. The fixture also swaps in a
 * fixed clock, because some conversions take the current date from it.
 */
#include "engine/foundation/expr/conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "engine/foundation/expr/tests/value_bytes_support.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {
namespace {

using namespace testing_support;

// The type pairs that must fail are found by walking this list, so a type left out here would have
// its failing pairs go untested as a target.
constexpr Byte kAllTypes[] = {DIRIDI_STRING, DIRIDI_DATE,     DIRIDI_BLOB,     DIRIDI_BOOLEAN,
                              DIRIDI_SMALLINT, DIRIDI_INTEGER, DIRIDI_FLOAT,   DIRIDI_BCD,
                              DIRIDI_BYTES,  DIRIDI_TIME,     DIRIDI_TIMESTAMP, DIRIDI_WORD,
                              DIRIDI_VARBYTES, DIRIDI_LARGEINT};

// The whole part counts days and .75 is the time of day. A TIME turned into a TIMESTAMP must take
// only the day from here: 10:30 becomes March 7 at 10:30, with nothing of the 18:00 left in it.
TDateTime FixedNow() { return 45358.75; }  // 2024-03-07 18:00

class ConversionTest : public ::testing::Test {
 protected:
  // SetClockFunction hands back the clock it replaces. It is kept so that TearDown can put it
  // back, otherwise tests run later in the same process would see the fixed date.
  void SetUp() override { FSavedClock = SetClockFunction(FixedNow); }
  void TearDown() override { SetClockFunction(FSavedClock); }

  // Runs the conversion on a 513-byte buffer holding Source, returning the
  // result and leaving the buffer in FBuffer.
  bool Convert(const TVal& Source, Byte TargetType, Word TargetSize, Byte TargetDecimals = 0) {
    // Source and result share FBuffer, so each conversion needs a fresh load. A second call
    // without it would read the previous result as its source.
    Load(Source);
    return ConvertDataValue(Source.Type, Source.Size, Source.Decimals, TargetType, TargetSize,
                            TargetDecimals, FBuffer.data(), kConvertBufferSize);
  }

  // Returns the strict form's result code, which tells a value that does not fit from one that
  // cannot be converted at all. Target decimals are fixed at 0.
  TDIRIDIConvertResult Strict(const TVal& Source, Byte TargetType, Word TargetSize) {
    Load(Source);
    return ConvertDataValueStrict(Source.Type, Source.Size, Source.Decimals, TargetType,
                                  TargetSize, 0, FBuffer.data(), kConvertBufferSize);
  }

  void Load(const TVal& Source) {
    // Zeroing the whole buffer removes the previous case's bytes, which could otherwise make Holds
    // succeed by accident. It also gives the vector its length on first use.
    FBuffer.assign(kConvertBufferSize, 0);
    // The limit keeps an oversized test value from being written past the end of the buffer.
    std::memcpy(FBuffer.data(), Source.Bytes.data(), std::min<size_t>(Source.Bytes.size(), 513));
  }

  // Whether the buffer starts with the bytes of Expected (text up to and
  // including its zero byte).
  ::testing::AssertionResult Holds(const TVal& Expected) {
    size_t Count = Expected.Bytes.size();
    // Bytes behind the terminator do not count for text. Str("-2", 7) is compared over three
    // bytes, two characters and the zero, whatever the rest of the seven-byte field holds.
    if (Expected.Type == DIRIDI_STRING) Count = std::strlen(reinterpret_cast<const char*>(Expected.Bytes.data())) + 1;
    if (std::memcmp(FBuffer.data(), Expected.Bytes.data(), Count) == 0) {
      return ::testing::AssertionSuccess();
    }
    // Got borrows type, size and decimals from Expected so that both sides of the failure message
    // are printed in the same form. Only its bytes come from the buffer.
    TVal Got = Expected;
    Got.Bytes.assign(FBuffer.begin(), FBuffer.begin() + static_cast<long>(Count));
    return ::testing::AssertionFailure() << "expected " << Describe(Expected) << " got " << Describe(Got);
  }

  std::vector<Byte> FBuffer;
  TDIRIDIClockFunction FSavedClock = nullptr;
};

// Expected serves twice: its type, size and decimals are passed to the conversion as the target,
// and its bytes are what the buffer must then hold.
struct TCase {
  TVal Source;
  TVal Expected;  // type, size and decimals of the target; its value
};

// The table is the full list of supported pairs for the sampled source types. Its rows must
// succeed, and the second loop demands failure for the pairs it lacks, so supporting a new pair
// means adding a row here.
TEST_F(ConversionTest, EveryListedPairConvertsAndEveryOtherPairFails) {
  const Integer March7 = DayOf(2024, 3, 7);
  // A timestamp is held as milliseconds in a double, so midnight of a day is its day number times
  // MSecsPerDay.
  const double March7Ms = static_cast<double>(March7) * MSecsPerDay;
  // Taken as an INTEGER, the first four bytes read as 0x04030201, lowest byte first. Taken as text
  // of size 4, the first three stay and the fourth gives way to the terminator.
  const TVal Eight = Raw(DIRIDI_BYTES, {1, 2, 3, 4, 5, 6, 7, 8});
  // A nonzero number becomes a boolean with all sixteen bits set, whereas the text "true" becomes
  // the stored value 1. Both count as true but differ byte for byte, so the rows must name the
  // right one.
  auto Truth = [] { return BoolRaw(0xFFFF); };
  // Integers too big for the target keep their low bits: 70000 - 65536 = 4464, and 40000 - 65536 =
  // -25536. 5000000000 is 0x12A05F200, which leaves 0x2A05F200 = 705032704 in an INTEGER and
  // 0xF200 in sixteen bits, read as 61952 unsigned or -3584 signed. Fractions are dropped toward
  // zero, so -1.9 gives -1.
  const std::vector<TCase> Cases = {
      {Str("2024-03-07"), DateV(2024, 3, 7)},
      {Str("true"), Bool(true)},
      {Str("70000"), Small(4464)},
      {Str("-1"), Wrd(65535)},
      {Str("-123"), Int(-123)},
      {Str("5000000000"), Large(5000000000)},
      {Str("12.5"), Flt(12.5)},
      {Str("12.5"), Bcd("12.5")},
      {Str("10:30"), TimeV(10, 30)},
      {Str("2024-03-07 10:05"), Ts(2024, 3, 7, 10, 5)},
      {Str("abc"), Raw(DIRIDI_BYTES, {'a', 'b', 'c', 0})},
      {Str("abc"), Raw(DIRIDI_VARBYTES, {'a', 'b', 'c'})},
      {DateV(2024, 3, 7), Str("2024-03-07", 11)},
      {DateV(2024, 3, 7), TsMs(March7Ms)},
      {DateV(2024, 3, 7), Raw(DIRIDI_BYTES, DateV(2024, 3, 7).Bytes)},
      {DateV(2024, 3, 7), Raw(DIRIDI_VARBYTES, DateV(2024, 3, 7).Bytes)},
      {Bool(true), Str("True", 6)},
      {Bool(true), Small(1)},
      {Bool(true), Int(1)},
      {Bool(true), Wrd(1)},
      {Bool(true), Large(1)},
      {Bool(true), Flt(1.0)},
      {Bool(true), Bcd("1")},
      {Bool(true), Raw(DIRIDI_BYTES, {1, 0})},
      {Bool(true), Raw(DIRIDI_VARBYTES, {1, 0})},
      {Small(-2), Str("-2", 7)},
      {Small(-2), Truth()},
      {Small(-2), Int(-2)},
      {Small(-2), Large(-2)},
      {Small(-2), Wrd(65534)},
      {Small(-2), Flt(-2.0)},
      {Small(-2), Bcd("-2")},
      {Small(-2), Raw(DIRIDI_BYTES, Small(-2).Bytes)},
      {Small(-2), Raw(DIRIDI_VARBYTES, Small(-2).Bytes)},
      {Int(70000), Str("70000", 12)},
      {Int(70000), Truth()},
      {Int(70000), Small(4464)},
      {Int(70000), Wrd(4464)},
      {Int(70000), Large(70000)},
      {Int(70000), Flt(70000.0)},
      {Int(70000), Bcd("70000")},
      {Int(70000), Raw(DIRIDI_BYTES, Int(70000).Bytes)},
      {Int(70000), Raw(DIRIDI_VARBYTES, Int(70000).Bytes)},
      {Flt(-1.9), Str("-1.9", 20)},
      {Flt(-1.9), Truth()},
      {Flt(-1.9), Small(-1)},
      {Flt(-1.9), Int(-1)},
      {Flt(-1.9), Wrd(65535)},
      {Flt(-1.9), Large(-1)},
      {Flt(-1.9), Bcd("-1.9")},
      {Flt(-1.9), Raw(DIRIDI_BYTES, Flt(-1.9).Bytes)},
      {Flt(-1.9), Raw(DIRIDI_VARBYTES, Flt(-1.9).Bytes)},
      {Bcd("12.5"), Str("12.50", 20)},
      {Bcd("12.5"), Truth()},
      {Bcd("-12.5"), Small(-12)},
      {Bcd("12.5"), Int(12)},
      {Bcd("12.5"), Wrd(12)},
      {Bcd("12.5"), Large(12)},
      {Bcd("12.5"), Flt(12.5)},
      {Bcd("12.5"), Raw(DIRIDI_BYTES, Bcd("12.5").Bytes)},
      {Bcd("12.5"), Raw(DIRIDI_VARBYTES, Bcd("12.5").Bytes)},
      {TimeV(10, 30, 15, 250), Str("10:30:15.250", 20)},
      {TimeV(10, 30), TsMs(March7Ms + MsOf(10, 30))},
      {TimeV(10, 30), Raw(DIRIDI_BYTES, TimeV(10, 30).Bytes)},
      {TimeV(10, 30), Raw(DIRIDI_VARBYTES, TimeV(10, 30).Bytes)},
      {Ts(2024, 3, 7, 10, 5), Str("2024-03-07 10:05", 20)},
      {Ts(2024, 3, 7, 10, 5), DateV(2024, 3, 7)},
      {Ts(2024, 3, 7, 10, 5), TimeV(10, 5)},
      {Ts(2024, 3, 7, 10, 5), Raw(DIRIDI_BYTES, Ts(2024, 3, 7, 10, 5).Bytes)},
      {Ts(2024, 3, 7, 10, 5), Raw(DIRIDI_VARBYTES, Ts(2024, 3, 7, 10, 5).Bytes)},
      {Wrd(40000), Str("40000", 6)},
      {Wrd(40000), Truth()},
      {Wrd(40000), Small(-25536)},
      {Wrd(40000), Int(40000)},
      {Wrd(40000), Large(40000)},
      {Wrd(40000), Flt(40000.0)},
      {Wrd(40000), Bcd("40000")},
      {Wrd(40000), Raw(DIRIDI_BYTES, Wrd(40000).Bytes)},
      {Wrd(40000), Raw(DIRIDI_VARBYTES, Wrd(40000).Bytes)},
      {Large(5000000000), Str("5000000000", 21)},
      {Large(5000000000), Truth()},
      {Large(5000000000), Small(-3584)},
      {Large(5000000000), Wrd(61952)},
      {Large(5000000000), Int(705032704)},
      {Large(5000000000), Flt(5e9)},
      {Large(5000000000), Bcd("5000000000")},
      {Large(5000000000), Raw(DIRIDI_BYTES, Large(5000000000).Bytes)},
      {Large(5000000000), Raw(DIRIDI_VARBYTES, Large(5000000000).Bytes)},
      // Bytes are taken as the target's stored form as they stand.
      {Eight, Int(0x04030201)},
      {Eight, Str("\x01\x02\x03", 4)},
      {Eight, Raw(DIRIDI_VARBYTES, {1, 2, 3, 4})},
      {Raw(DIRIDI_VARBYTES, {1, 0}), Bool(true)},
  };
  std::set<std::pair<Byte, Byte>> Listed;
  for (const TCase& C : Cases) {
    // Recording the pair from the row itself keeps the failing set in step with the table. Pairs
    // that occur in several rows collapse in the set.
    Listed.insert({C.Source.Type, C.Expected.Type});
    EXPECT_TRUE(Convert(C.Source, C.Expected.Type, C.Expected.Size, C.Expected.Decimals))
        << Describe(C.Source) << " -> " << Describe(C.Expected);
    EXPECT_TRUE(Holds(C.Expected)) << Describe(C.Source);
  }
  // One sample value of each type; the pairs not listed above (and not
  // left alone by rule) fail with a zero-filled target.
  std::map<Byte, TVal> Samples = {
      {DIRIDI_STRING, Str("1")},       {DIRIDI_DATE, DateV(2024, 3, 7)},
      {DIRIDI_BOOLEAN, Bool(true)},    {DIRIDI_SMALLINT, Small(3)},
      {DIRIDI_INTEGER, Int(3)},        {DIRIDI_FLOAT, Flt(3)},
      {DIRIDI_BCD, Bcd("3")},          {DIRIDI_TIME, TimeV(1, 0)},
      {DIRIDI_TIMESTAMP, Ts(2024, 3, 7)}, {DIRIDI_WORD, Wrd(3)},
      {DIRIDI_LARGEINT, Large(3)}};
  // BLOB, BYTES and VARBYTES have no sample, because their bytes are passed on under rules of
  // their own. They still take part as targets.
  for (const auto& [SourceType, Sample] : Samples) {
    for (Byte TargetType : kAllTypes) {
      // A type converted to itself is skipped because it is not a failure, though no row lists it.
      if (TargetType == SourceType || Listed.count({SourceType, TargetType}) != 0) continue;
      std::vector<Byte> Zeros(8, 0);
      EXPECT_FALSE(Convert(Sample, TargetType, 8)) << int(SourceType) << " -> " << int(TargetType);
      // A failed conversion must also wipe the source. Otherwise Int(3) sent to DATE would leave a
      // 3 behind that reads as a day number.
      EXPECT_EQ(std::vector<Byte>(FBuffer.begin(), FBuffer.begin() + 8), Zeros)
          << int(SourceType) << " -> " << int(TargetType);
    }
  }
}

// Being left alone counts as success: the call returns true and the bytes stay as they were, for
// each target in the list, including BLOB to BLOB.
TEST_F(ConversionTest, BlobSourcesAndUnknownSourcesAreLeftAlone) {
  for (Byte Target : kAllTypes) {
    EXPECT_TRUE(Convert(Raw(DIRIDI_BLOB, {9, 9, 9, 9}), Target, 4));
    EXPECT_TRUE(Holds(Raw(DIRIDI_BLOB, {9, 9, 9, 9})));
    EXPECT_TRUE(Convert(Raw(0, {9, 9}), Target, 2));
    EXPECT_TRUE(Holds(Raw(0, {9, 9})));
  }
  // Bytes never become a BLOB.
  EXPECT_FALSE(Convert(Raw(DIRIDI_BYTES, {1, 2}), DIRIDI_BLOB, 8));
  EXPECT_FALSE(Convert(Raw(DIRIDI_VARBYTES, {1, 2}), DIRIDI_BLOB, 8));
}

// The rows also cover numbers and timestamps outside the target's range. Text "70000" wraps into a
// SMALLINT, but "99999999999" exceeds even 32 bits and fails. Likewise 1e19 lies above the largest
// LARGEINT, about 9.22e18.
TEST_F(ConversionTest, TextsThatDoNotReadLeaveTheTargetZero) {
  // Midnight of 1899-12-30 in timestamp form. Unreadable text sent to DATE or TIMESTAMP gives this
  // day, the zero of TDateTime, so the stored bytes are not zero for those two targets.
  const double Epoch = static_cast<double>(DateDelta) * MSecsPerDay;
  const std::vector<TCase> Cases = {
      {Str("abc"), Int(0)},          {Str("abc"), Small(0)},
      {Str("abc"), Large(0)},        {Str("abc"), Flt(0)},
      {Str("abc"), Zero(DIRIDI_BCD, 34)}, {Str("yes"), Bool(false)},
      {Str("x"), DateV(1899, 12, 30)}, {Str("2024-13-45"), DateV(1899, 12, 30)},
      {Str("x"), TimeV(0, 0)},       {Str("x"), TsMs(Epoch)},
      {Str("99999999999"), Int(0)},  {Flt(1e19), Large(0)},
      {Flt(std::nan("")), Int(0)},   {Flt(-1e300), Small(0)},
      {Flt(1e16), Zero(DIRIDI_BCD, 34)},
      {Large(std::numeric_limits<LargeInt>::max()), Zero(DIRIDI_BCD, 34)},
      {TsMs(std::numeric_limits<double>::infinity()), DateV(1, 1, 1)},
  };
  for (const TCase& C : Cases) {
    EXPECT_FALSE(Convert(C.Source, C.Expected.Type, C.Expected.Size)) << Describe(C.Source);
    // An infinite timestamp must leave a day count of 0, which is checked as four zero bytes. The
    // DateV(1, 1, 1) in that row supplies only the target's type and size.
    if (C.Expected.Type == DIRIDI_DATE && C.Source.Type == DIRIDI_TIMESTAMP) {
      EXPECT_TRUE(Holds(Int(0)));
    } else {
      EXPECT_TRUE(Holds(C.Expected)) << Describe(C.Source);
    }
  }
}

// The target size includes the terminator, so size 6 keeps five characters and size 5 cuts
// "3.14159" to "3.14". Cutting is a success here, while the strict form reports it.
TEST_F(ConversionTest, TextIsCutToTheTargetSize) {
  EXPECT_TRUE(Convert(Str("abcdefghij"), DIRIDI_STRING, 6));
  EXPECT_TRUE(Holds(Str("abcde")));
  EXPECT_TRUE(Convert(Flt(3.14159), DIRIDI_STRING, 5));
  EXPECT_TRUE(Holds(Str("3.14")));
  // Only the text up to its zero byte is carried over, not the eleven bytes of the source field.
  EXPECT_TRUE(Convert(Str("abc", 11), DIRIDI_STRING, 20));
  EXPECT_TRUE(Holds(Str("abc")));
}

// BCD text is written and read with the decimal separator in force. Float text keeps the point in
// both directions, even while a comma is set.
TEST_F(ConversionTest, BcdTextFollowsTheLocaleWhileFloatTextDoesNot) {
  TDIRIDIFormatSettings Comma = DefaultFormatSettings();
  Comma.DecimalSeparator = ',';
  // The guard needs a name: an unnamed temporary would be destroyed at the end of this statement,
  // before the conversions run.
  TDIRIDIFormatSettingsGuard Guard(Comma);
  EXPECT_TRUE(Convert(Bcd("12.5"), DIRIDI_STRING, 20));
  EXPECT_TRUE(Holds(Str("12,50")));
  EXPECT_TRUE(Convert(Str("12,5"), DIRIDI_BCD, 34, 2));
  EXPECT_TRUE(Holds(Bcd("12.5")));
  EXPECT_TRUE(Convert(Str("12.5"), DIRIDI_FLOAT, 8));
  EXPECT_TRUE(Holds(Flt(12.5)));
  EXPECT_TRUE(Convert(Flt(12.5), DIRIDI_STRING, 20));
  EXPECT_TRUE(Holds(Str("12.5")));
}

TEST_F(ConversionTest, StrictFormReportsValuesThatDoNotFit) {
  // Only the result code is compared, so a row names the target's type and size directly instead
  // of carrying an expected value.
  struct TStrictCase {
    TVal Source;
    Byte TargetType;
    Word TargetSize;
    TDIRIDIConvertResult Expected;
  };
  using enum TDIRIDIConvertResult;
  // Losing a fraction is accepted (3.7 to INTEGER), but losing characters or nonzero bytes is out
  // of range. What counts is the content, not the declared size: "ab" in a seven-byte field fits
  // size 4, and {1, 2, 0} fits two bytes because the dropped byte is zero. Unreadable text and an
  // unsupported pair both give crFailed.
  const TStrictCase Cases[] = {
      {Int(70000), DIRIDI_SMALLINT, 2, crOutOfRange},
      {Int(-32768), DIRIDI_SMALLINT, 2, crConverted},
      {Small(-1), DIRIDI_WORD, 2, crOutOfRange},
      {Wrd(40000), DIRIDI_SMALLINT, 2, crOutOfRange},
      {Wrd(40000), DIRIDI_INTEGER, 4, crConverted},
      {Large(5000000000), DIRIDI_INTEGER, 4, crOutOfRange},
      {Flt(1e10), DIRIDI_INTEGER, 4, crOutOfRange},
      {Flt(1e19), DIRIDI_LARGEINT, 8, crOutOfRange},
      {Flt(3.7), DIRIDI_INTEGER, 4, crConverted},
      {Bcd("70000"), DIRIDI_SMALLINT, 2, crOutOfRange},
      {Str("70000"), DIRIDI_SMALLINT, 2, crOutOfRange},
      {Str("65535"), DIRIDI_WORD, 2, crConverted},
      {Str("abcdef"), DIRIDI_STRING, 4, crOutOfRange},
      {Str("ab", 7), DIRIDI_STRING, 4, crConverted},
      {Flt(3.14159), DIRIDI_STRING, 5, crOutOfRange},
      {Raw(DIRIDI_BYTES, {1, 2, 3}), DIRIDI_BYTES, 2, crOutOfRange},
      {Raw(DIRIDI_BYTES, {1, 2, 0}), DIRIDI_VARBYTES, 2, crConverted},
      {Str("abc"), DIRIDI_INTEGER, 4, crFailed},
      {Int(5), DIRIDI_DATE, 4, crFailed},
  };
  for (const TStrictCase& C : Cases) {
    EXPECT_EQ(Strict(C.Source, C.TargetType, C.TargetSize), C.Expected)
        << Describe(C.Source) << " -> " << int(C.TargetType);
  }
  // The value that fits is converted as the plain form converts it.
  EXPECT_EQ(Strict(Int(-32768), DIRIDI_SMALLINT, 2), crConverted);
  EXPECT_TRUE(Holds(Small(-32768)));
  // The strict form leaves zero for a value that does not fit, where the plain form would leave
  // the wrapped 4464.
  EXPECT_EQ(Strict(Int(70000), DIRIDI_SMALLINT, 2), crOutOfRange);
  EXPECT_TRUE(Holds(Small(0)));
}

// The last argument is the real length of the buffer and outranks the declared sizes. A BCD needs
// 34 bytes and fails in four, while a text target declared as 200 succeeds because "5" and its
// zero fit.
TEST_F(ConversionTest, SmallBuffersAreNeverOverrun) {
  std::vector<Byte> Buffer(4, 0);
  PutIntegerValue(Buffer.data(), 5);
  EXPECT_FALSE(ConvertDataValue(DIRIDI_INTEGER, 4, 0, DIRIDI_BCD, 34, 2, Buffer.data(), 4));
  // The value is stored again because the failed call worked on the same bytes.
  PutIntegerValue(Buffer.data(), 5);
  EXPECT_TRUE(ConvertDataValue(DIRIDI_INTEGER, 4, 0, DIRIDI_STRING, 200, 0, Buffer.data(), 4));
  EXPECT_STREQ(reinterpret_cast<const char*>(Buffer.data()), "5");
  // Four 'x' bytes hold no terminator and the source claims 300 bytes, so only the buffer length
  // can stop the search for the end of the text.
  Buffer.assign(4, 'x');
  EXPECT_TRUE(ConvertDataValue(DIRIDI_STRING, 300, 0, DIRIDI_STRING, 200, 0, Buffer.data(), 4));
}

// Direction is the sign of the source minus the stored result: 1 when the source is greater, -1
// when it is less, 0 when they are equal. It can be nonzero while OutOfRange is false, when only a
// fraction or a time of day was lost.
struct TFoldCase {
  TVal Source;
  TVal Expected;
  bool OutOfRange;
  Integer Direction;
};

// Unlike the plain form, constants stop at the nearest limit instead of wrapping: 70000 becomes
// 32767, not 4464. Together with Direction, this still tells on which side of the stored value the
// original lies.
TEST(ConvertConstValueTest, ClampsIntoTheTargetAndSaysWhere) {
  // The BCD limits are the 64-bit integer limits with four decimals, hence 922337203685477.5807.
  // With four decimals 2.00004 is stored as 2 and the lost 0.00004 gives Direction 1. A timestamp
  // at 10:05 becomes its date, again with Direction 1.
  const TFoldCase Cases[] = {
      {Int(70000), Small(32767), true, 1},
      {Int(-70000), Small(-32768), true, -1},
      {Int(123), Small(123), false, 0},
      {Wrd(40000), Small(32767), true, 1},
      {Bool(true), Small(1), false, 0},
      {Flt(3.7), Int(3), false, 1},
      {Flt(-3.7), Int(-3), false, -1},
      {Flt(3.0), Int(3), false, 0},
      {Flt(1e30), Int(2147483647), true, 1},
      {Flt(-1e30), Large(std::numeric_limits<LargeInt>::min()), true, -1},
      {Flt(1e19), Large(std::numeric_limits<LargeInt>::max()), true, 1},
      {Bcd("-2.5"), Int(-2), false, -1},
      {Bcd("40000.5"), Wrd(40000), false, 1},
      {Large(5000000000), Int(2147483647), true, 1},
      {Small(-5), Wrd(0), true, -1},
      {Int(70000), Wrd(65535), true, 1},
      {Small(-5), Large(-5), false, 0},
      {Wrd(65535), Int(65535), false, 0},
      {Int(7), Bool(true), false, 0},
      {Int(0), Bool(false), false, 0},
      {Int(7), Flt(7.0), false, 0},
      {Bcd("12.5"), Flt(12.5), false, 0},
      {Flt(2.5), Bcd("2.5", 1), false, 0},
      {Flt(2.00004), Bcd("2", 4), false, 1},
      {Flt(-2.00004), Bcd("-2", 4), false, -1},
      {Flt(1e20), Bcd("922337203685477.5807", 4), true, 1},
      {Large(std::numeric_limits<LargeInt>::min()), Bcd("-922337203685477.5808", 4), true, -1},
      {Ts(2024, 3, 7, 10, 5), DateV(2024, 3, 7), false, 1},
      {Ts(2024, 3, 7), DateV(2024, 3, 7), false, 0},
      {DateV(2024, 3, 7), Ts(2024, 3, 7), false, 0},
  };
  for (const TFoldCase& C : Cases) {
    // A nonzero filler exposes target bytes that the conversion failed to write, which a zeroed
    // buffer would hide.
    std::vector<Byte> Target(64, 0xEE);
    TDIRIDIConstFit Fit;
    ASSERT_TRUE(ConvertConstValue(C.Source.Type, C.Source.Bytes.data(), C.Expected.Type,
                                  C.Expected.Decimals, Target.data(), Fit))
        << Describe(C.Source);
    EXPECT_EQ(std::vector<Byte>(Target.begin(), Target.begin() + C.Expected.Size), C.Expected.Bytes)
        << Describe(C.Source) << " -> " << Describe(C.Expected);
    EXPECT_EQ(Fit.OutOfRange, C.OutOfRange) << Describe(C.Source);
    EXPECT_EQ(Fit.Direction, C.Direction) << Describe(C.Source);
    EXPECT_FALSE(Fit.Unordered);
  }
}

// NaN to INTEGER is a supported pair, so the call returns true and stores 0. Unordered is what
// tells that 0 apart from a real one.
TEST(ConvertConstValueTest, NaNIsUnorderedAndOtherPairsWriteNothing) {
  std::vector<Byte> Target(64, 0xEE);
  TDIRIDIConstFit Fit;
  const TVal NaN = Flt(std::nan(""));
  ASSERT_TRUE(ConvertConstValue(NaN.Type, NaN.Bytes.data(), DIRIDI_INTEGER, 0, Target.data(), Fit));
  EXPECT_TRUE(Fit.Unordered);
  EXPECT_TRUE(Fit.OutOfRange);
  EXPECT_EQ(GetIntegerValue(Target.data()), 0);

  // The constant form accepts fewer pairs than the buffer form: BOOLEAN to FLOAT, TIME to
  // TIMESTAMP, text to INTEGER and FLOAT to BOOLEAN convert there but are refused here.
  const std::pair<TVal, Byte> Unlisted[] = {
      {Int(5), DIRIDI_DATE},      {DateV(2024, 1, 1), DIRIDI_INTEGER},
      {Bool(true), DIRIDI_FLOAT}, {TimeV(1, 0), DIRIDI_TIMESTAMP},
      {Str("5"), DIRIDI_INTEGER}, {Flt(1), DIRIDI_BOOLEAN},
  };
  for (const auto& [Source, TargetType] : Unlisted) {
    Target.assign(64, 0xEE);
    // Starting from true shows that the call itself clears the flag, even when it refuses the
    // pair.
    bool OutOfRange = true;
    EXPECT_FALSE(ConvertConstValue(Source.Type, Source.Bytes.data(), TargetType, 0,
                                   Target.data(), OutOfRange));
    EXPECT_FALSE(OutOfRange);
    EXPECT_EQ(Target[0], 0xEE);
  }
}

TEST(ConversionRoutinesTest, NumbersAsFloatsAndIntegers) {
  struct TNumberCase {
    TVal Value;
    double AsFloat;
    Integer AsInteger;
  };
  // The two routines accept different types. FLOAT and BCD have a float value but give 0 as an
  // integer rather than a truncated number, and BOOLEAN and text give 0 in both. A LARGEINT keeps
  // its low 32 bits, so 0x100000005 becomes 5.
  const TNumberCase Cases[] = {
      {Small(-5), -5.0, -5},
      {Wrd(65535), 65535.0, 65535},
      {Int(-7), -7.0, -7},
      {Large(0x100000005LL), 4294967301.0, 5},
      {Flt(2.75), 2.75, 0},
      {Bcd("-12.5"), -12.5, 0},
      {Bool(true), 0.0, 0},
      {Str("5"), 0.0, 0},
  };
  for (const TNumberCase& C : Cases) {
    EXPECT_EQ(NumericValueToFloat(C.Value.Type, C.Value.Bytes.data()), C.AsFloat) << Describe(C.Value);
    EXPECT_EQ(IntegerValueToInt(C.Value.Type, C.Value.Bytes.data()), C.AsInteger) << Describe(C.Value);
  }
  // Both stored forms of true, 0xFFFF and 1, have to come out as 1 before booleans can be compared
  // by value.
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(CompareSign(-42), -1);
  EXPECT_EQ(CompareSign(0), 0);
  EXPECT_EQ(CompareSign(7), 1);
}

}  // namespace
}  // namespace diridi
