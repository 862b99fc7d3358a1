/*
 * Checks the 34-byte BCD record in both directions: Currency values are written and compared byte
 * for byte with hand-built records, then read back. Further tests feed the reader unusual but
 * valid records and damaged ones, which must raise an error. The last test covers a second format,
 * an integer whose final decimal digit gives the number of places.
 */
#include "engine/foundation/values/bcd.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/format_settings.h"

namespace diridi {
namespace {

std::array<Byte, 34> Bytes(Currency value, Byte decimals = 2) {
  std::array<Byte, 34> buffer;
  buffer.fill(0xEE);  // every byte must be written
  CurrencyToBcd(decimals, buffer.data(), value);
  return buffer;
}

// Bytes not given stay zero, so comparing with the output of Bytes also demands zeros after the
// last digit. The fraction may hold at most 32 bytes.
std::array<Byte, 34> Record(Byte precision, Byte signPlaces, std::vector<Byte> fraction) {
  std::array<Byte, 34> buffer{};
  buffer[0] = precision;
  // The top bit is the sign and the low bits count the decimal places: 0x84 is negative with four
  // places.
  buffer[1] = signPlaces;
  for (std::size_t i = 0; i < fraction.size(); ++i) buffer[2 + i] = fraction[i];
  return buffer;
}

// Nonzero values are stored with an even digit count, gained by one more decimal place where
// needed: 12.5 has three digits, so it becomes 12.50, with precision 4 and two places.
TEST(Bcd, ExactBytesOfKnownValues) {
  const struct {
    std::int64_t Scaled;
    std::array<Byte, 34> Expected;
  } cases[] = {
      {125000, Record(4, 0x02, {0x12, 0x50})},   // 12.5
      {-5000, Record(2, 0x81, {0x05})},          // -0.5
      {0, Record(10, 0x02, {})},                 // 0
      {1230000, Record(4, 0x01, {0x12, 0x30})},  // 123: odd count, one more place
      {120000, Record(2, 0x00, {0x12})},         // 12
      {500, Record(4, 0x03, {0x00, 0x50})},      // 0.05
      {-12345678, Record(8, 0x84, {0x12, 0x34, 0x56, 0x78})},
      {INT64_MAX, Record(20, 0x05, {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75, 0x80, 0x70})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Scaled);
    EXPECT_EQ(Bytes(Currency{c.Scaled}), c.Expected);
    EXPECT_EQ(BcdToCurrency(c.Expected.data()).Scaled, c.Scaled);
  }
}

TEST(Bcd, BytesDoNotDependOnTheThreadsDecimalSeparator) {
  TDIRIDIFormatSettings comma;
  comma.DecimalSeparator = ',';
  TDIRIDIFormatSettingsGuard guard(comma);
  EXPECT_EQ(Bytes(Currency{125000}), Record(4, 0x02, {0x12, 0x50}));
}

TEST(Bcd, CurrencyRoundTrips) {
  // INT64_MIN has no positive counterpart in 64 bits, so it catches a conversion that simply
  // negates the value first.
  const std::int64_t values[] = {1,          -1,         9999,      10000,          -10000,
                                 123456789,  -987654321, 5,         1000000000000LL, INT64_MAX,
                                 INT64_MIN,  INT64_MIN + 1};
  for (std::int64_t v : values) {
    const auto buffer = Bytes(Currency{v});
    EXPECT_EQ(BcdToCurrency(buffer.data()).Scaled, v) << v;
    const TDIRIDIBcd record = ReadBcd(buffer.data());
    // Unpacking the record and packing it again must reproduce all 34 bytes, not just the same
    // number.
    std::array<Byte, 34> again{};
    WriteBcd(record, again.data());
    EXPECT_EQ(again, buffer);
  }
}

TEST(Bcd, ReadsAnyWellFormedRecord) {
  // Precision 0 is zero whatever follows.
  EXPECT_EQ(BcdToCurrency(Record(0, 0x85, {0xFF, 0xFF}).data()).Scaled, 0);
  // An odd digit count: 12.5 in three digits.
  EXPECT_EQ(BcdToCurrency(Record(3, 0x01, {0x12, 0x50}).data()).Scaled, 125000);
  // Leading zeros.
  EXPECT_EQ(BcdToCurrency(Record(6, 0x02, {0x00, 0x01, 0x25}).data()).Scaled, 12500);
  // More than four places round half away from zero.
  // 0.1234565 and 0.1234499.
  EXPECT_EQ(BcdToCurrency(Record(8, 0x07, {0x01, 0x23, 0x45, 0x65}).data()).Scaled, 1235);
  EXPECT_EQ(BcdToCurrency(Record(8, 0x87, {0x01, 0x23, 0x45, 0x65}).data()).Scaled, -1235);
  // Rounding must look at the original digits once. Rounding place by place from the right would
  // turn 0.1234499 into 0.12345 and then 0.1235, giving 1235.
  EXPECT_EQ(BcdToCurrency(Record(8, 0x07, {0x01, 0x23, 0x44, 0x99}).data()).Scaled, 1234);
  // All 64 digits, 63 of them after the point: 9.99...9 rounds up to 10.
  std::vector<Byte> allNines(32, 0x99);
  // 0x3F is 63 places, which leaves one integer digit; the carry has to run through every kept
  // nine to reach 10, scaled 100000.
  EXPECT_EQ(BcdToCurrency(Record(64, 0x3F, allNines).data()).Scaled, 100000);
}

TEST(Bcd, DamagedRecordsRaiseInsteadOfMisreading) {
  const std::array<Byte, 34> damaged[] = {
      Record(4, 0x05, {0x12, 0x50}),          // more places than digits
      Record(4, 0x02, {0x1A, 0x50}),          // a nibble above 9
      Record(65, 0x02, {0x12}),               // more digits than the record holds
      Record(255, 0x00, {}),
  };
  for (const auto& record : damaged) {
    EXPECT_THROW(BcdToCurrency(record.data()), EDIRIDIConvertError);
  }
  // Twenty integer digits do not fit a Currency.
  const auto tooBig = Record(20, 0x00, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99});
  try {
    BcdToCurrency(tooBig.data());
    ADD_FAILURE() << "no error";
  } catch (const EDIRIDIConvertError& e) {
    EXPECT_STREQ(e.what(), "BCD overflow");
  }
  // The integer part fits 64 bits here, but the value scaled by 10000 passes INT64_MAX, so the
  // range check must cover the scaled result.
  EXPECT_THROW(BcdToCurrency(Record(20, 0x04, {0x92, 0x23, 0x37, 0x20, 0x36, 0x85, 0x47, 0x75,
                                               0x80, 0x80})
                                 .data()),
               EDIRIDIConvertError);
}

// The last decimal digit is the number of places and the rest are the digits: 452 is 45 with two
// places, so 0.45, scaled 4500.
TEST(Bcd, ScaledDigitsOfOldTables) {
  const struct {
    LargeInt Value;
    std::int64_t Scaled;
  } cases[] = {
      {452, 4500},                     // 0.45
      {-452, -4500},
      {4, 0},                          // no digits, four places
      {0, 0},
      {12340, 12340000},               // 1234, no places
      {123456785, 1234568},            // 123.45678 rounds to 123.4568
      {INT64_MAX, 922337203685478},    // 92233720368.5477580
      {INT64_MIN, -92233720368548},    // -9223372036.85477580
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScaledDigitsToCurrency(c.Value).Scaled, c.Scaled) << c.Value;
  }
  // The final 0 means no places, so 922337203685477580 would have to be multiplied by 10000, which
  // overflows.
  EXPECT_THROW(ScaledDigitsToCurrency(9223372036854775800), EDIRIDIConvertError);
}

}  // namespace
}  // namespace diridi
