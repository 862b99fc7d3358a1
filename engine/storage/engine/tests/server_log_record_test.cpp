/*
 * Pins the byte layout of a packed log record and checks that packing and unpacking agree. A
 * sample record is packed, compared with literal bytes at fixed offsets, then unpacked and
 * compared with the sample again. The other tests cover text that does not fit its area: once when
 * a record is packed from long strings, and once when the length bytes in the buffer are too
 * large.
 */
#include "engine/storage/engine/server_log_record.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace diridi {
namespace {

TDIRIDILogRecord SampleRecord() {
  TDIRIDILogRecord R;
  R.DateTime = 45000.25;
  R.Category = 2;
  R.EventType = 7;
  R.Text = "Login";
  R.ServerVersion = Currency::FromScaled(44500);
  R.ClientVersion = Currency::FromScaled(40800);
  R.ClientAddress = "10.0.0.5";
  R.ClientEncrypted = true;
  R.ClientUser = "Admin";
  R.ClientRequest = 1251;
  R.ClientRequestName = "REQUEST_PROCEDURE";
  R.ClientThread = 0x01020304;
  R.ClientSession = -2;
  return R;
}

TEST(ServerLogRecordTest, GoldenBytesFieldByField) {
  std::array<Byte, LogRecordSize> Bytes;
  // Fills the buffer with a non-zero pattern, so that a byte the packer leaves unwritten shows up
  // as 0xEE where the checks below expect zero.
  Bytes.fill(0xEE);
  PackLogRecord(SampleRecord(), Bytes.data());

  // 45000.25 as an IEEE double: 0x40E5F90800000000.
  const std::vector<Byte> DateTime = {0x00, 0x00, 0x00, 0x00, 0x08, 0xF9, 0xE5, 0x40};
  EXPECT_EQ(std::vector<Byte>(Bytes.begin(), Bytes.begin() + 8), DateTime);
  EXPECT_EQ(Bytes[8], 2);
  EXPECT_EQ(Bytes[9], 7);
  EXPECT_EQ(Bytes[10], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[11]), 5), "Login");
  EXPECT_EQ(Bytes[16], 0);  // the rest of the text area is zero
  EXPECT_EQ(Bytes[265], 0);
  // 44500 = 0xADD4, 40800 = 0x9F60.
  EXPECT_EQ(std::vector<Byte>(Bytes.begin() + 266, Bytes.begin() + 274),
            (std::vector<Byte>{0xD4, 0xAD, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<Byte>(Bytes.begin() + 274, Bytes.begin() + 282),
            (std::vector<Byte>{0x60, 0x9F, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes[282], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[283]), 8), "10.0.0.5");
  EXPECT_EQ(Bytes[343], 1);
  EXPECT_EQ(Bytes[344], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[345]), 5), "Admin");
  EXPECT_EQ(Bytes[375], 0xE3);  // 1251 = 0x04E3
  EXPECT_EQ(Bytes[376], 0x04);
  EXPECT_EQ(Bytes[377], 17);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&Bytes[378]), 17), "REQUEST_PROCEDURE");
  // Both are little-endian 32-bit values; -2 is 0xFFFFFFFE in two's complement, hence FE FF FF FF.
  EXPECT_EQ(std::vector<Byte>(Bytes.begin() + 408, Bytes.end()),
            (std::vector<Byte>{0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}));

  TDIRIDILogRecord Back;
  UnpackLogRecord(Bytes.data(), Back);
  EXPECT_EQ(Back, SampleRecord());
}

TEST(ServerLogRecordTest, LongTextsAreCutToTheirAreas) {
  TDIRIDILogRecord R;
  R.Text = std::string(300, 'T');
  R.ClientAddress = std::string(70, 'A');
  R.ClientUser = std::string(40, 'U');
  R.ClientRequestName = std::string(40, 'N');
  std::array<Byte, LogRecordSize> Bytes;
  PackLogRecord(R, Bytes.data());
  // The length byte must hold the cut length, as 300 would not fit in one byte. The text area runs
  // from 11 to 265, which is 255 characters.
  EXPECT_EQ(Bytes[10], 255);
  EXPECT_EQ(Bytes[282], 60);
  EXPECT_EQ(Bytes[344], 30);
  EXPECT_EQ(Bytes[377], 30);
  TDIRIDILogRecord Back;
  UnpackLogRecord(Bytes.data(), Back);
  EXPECT_EQ(Back.Text, std::string(255, 'T'));
  EXPECT_EQ(Back.ClientAddress, std::string(60, 'A'));
  EXPECT_EQ(Back.ClientUser, std::string(30, 'U'));
  EXPECT_EQ(Back.ClientRequestName, std::string(30, 'N'));
}

TEST(ServerLogRecordTest, AnOverlongLengthByteReadsOnlyItsArea) {
  std::array<Byte, LogRecordSize> Bytes{};
  // Taken at face value, 200 characters from byte 283 would end at 483, past the 416 bytes of the
  // record, so the reader has to limit the length to the area.
  Bytes[282] = 200;  // the address area holds 60 characters
  Bytes[344] = 255;
  TDIRIDILogRecord Back;
  UnpackLogRecord(Bytes.data(), Back);
  EXPECT_EQ(Back.ClientAddress.size(), 60u);
  EXPECT_EQ(Back.ClientUser.size(), 30u);
}

}  // namespace
}  // namespace diridi
