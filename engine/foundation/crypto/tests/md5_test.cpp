#include "engine/foundation/crypto/md5_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diridi {
namespace {

struct DigestCase {
  std::string Text;
  const char* Hex;
};

// The test suite of RFC 1321, appendix A.5.
const DigestCase kRfc1321Suite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(MD5, Rfc1321Suite) {
  for (const auto& c : kRfc1321Suite) {
    TMD5Digest digest;
    MD5OfString(c.Text, digest);
    EXPECT_EQ(MD5DigestToHex(digest), c.Hex) << "text: \"" << c.Text << "\"";
  }
}

TEST(MD5, PiecewiseUpdatesMatchOneShot) {
  // Lengths around the 56- and 64-byte padding boundaries, fed in awkward
  // chunk sizes, must give the digest of the whole buffer.
  std::vector<Byte> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = Byte(i * 7 + 3);
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 300u}) {
    TMD5Digest whole;
    MD5OfBuffer(data.data(), length, whole);
    for (std::size_t chunk : {1u, 3u, 17u, 64u, 100u}) {
      TMD5Context context;
      MD5Init(context);
      for (std::size_t pos = 0; pos < length; pos += chunk) {
        MD5Update(context, data.data() + pos, std::min(chunk, length - pos));
      }
      TMD5Digest pieces;
      MD5Final(pieces, context);
      EXPECT_TRUE(MD5DigestsEqual(whole, pieces)) << "length " << length << " chunk " << chunk;
    }
  }
}

TEST(MD5, OneShotMatchesBytewiseUpdatesAtEveryLength) {
  // The one-shot digest pads the tail itself: every tail length, and one
  // or two whole blocks before it, must agree with the context's path.
  std::vector<Byte> data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = Byte(i * 13 + 5);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    TMD5Digest whole;
    MD5OfBuffer(data.data(), length, whole);
    TMD5Context context;
    MD5Init(context);
    for (std::size_t pos = 0; pos < length; ++pos) MD5Update(context, data.data() + pos, 1);
    TMD5Digest bytewise;
    MD5Final(bytewise, context);
    EXPECT_TRUE(MD5DigestsEqual(whole, bytewise)) << "length " << length;
  }
}

TEST(MD5, MillionAs) {
  std::string text(1000000, 'a');
  TMD5Digest digest;
  MD5OfString(text, digest);
  EXPECT_EQ(MD5DigestToHex(digest), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(MD5, TextDigestUsesRawEightBitBytes) {
  // Windows-1252 bytes above 127 go in as they are; no terminator is hashed.
  const std::string text("\xE9t\xE9", 3);
  TMD5Digest fromString, fromBuffer;
  MD5OfString(text, fromString);
  MD5OfBuffer(text.data(), text.size(), fromBuffer);
  EXPECT_TRUE(MD5DigestsEqual(fromString, fromBuffer));
  TMD5Digest withNul;
  MD5OfBuffer(text.c_str(), text.size() + 1, withNul);
  EXPECT_FALSE(MD5DigestsEqual(fromString, withNul));
}

TEST(MD5, FinalWipesTheContext) {
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, "secret password", 15);
  TMD5Digest digest;
  MD5Final(digest, context);
  const Byte* raw = reinterpret_cast<const Byte*>(&context);
  for (std::size_t i = 0; i < sizeof(context); ++i) ASSERT_EQ(raw[i], 0) << "byte " << i;
}

TEST(MD5, DigestsEqualComparesEveryByte) {
  TMD5Digest a, b;
  MD5OfString("abc", a);
  for (std::size_t i = 0; i < a.size(); ++i) {
    b = a;
    EXPECT_TRUE(MD5DigestsEqual(a, b));
    b[i] ^= 0x01;
    EXPECT_FALSE(MD5DigestsEqual(a, b)) << "byte " << i;
  }
}

TEST(MD5, HexIsUpperCaseInByteOrder) {
  TMD5Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = Byte(i * 17);
  EXPECT_EQ(MD5DigestToHex(digest), "00112233445566778899AABBCCDDEEFF");
}

}  // namespace
}  // namespace diridi

namespace diridi {
namespace {

// Messages hashed side by side get the digests each gets alone, at every
// length around the block boundaries and for any number of messages.
TEST(MD5, SideBySideDigestsMatchOneShotAtEveryLength) {
  std::vector<Byte> Data(17 * 200);
  for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<Byte>((I * 131 + 7) >> 2);
  for (std::size_t Length = 0; Length <= 200; ++Length) {
    for (const std::size_t Buffers : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{17}}) {
      std::vector<const Byte*> Messages;
      for (std::size_t I = 0; I < Buffers; ++I) Messages.push_back(Data.data() + I * 200 + (I % 5));
      if (Length + 4 > 200) continue;
      std::vector<TMD5Digest> Digests(Buffers);
      MD5OfBuffers(Messages.data(), Buffers, Length, Digests.data());
      for (std::size_t I = 0; I < Buffers; ++I) {
        TMD5Digest Alone{};
        MD5OfBuffer(Messages[I], Length, Alone);
        ASSERT_EQ(MD5DigestToHex(Digests[I]), MD5DigestToHex(Alone)) << Length << " " << Buffers << " " << I;
      }
    }
  }
}

}  // namespace
}  // namespace diridi
