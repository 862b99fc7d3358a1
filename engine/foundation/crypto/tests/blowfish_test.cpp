/*
 * Checks the Blowfish routines against known answers and against each other. Published vectors fix
 * the block cipher, the key schedule and the CBC chain, and smaller tests cover key limits and XOR
 * in place. The fixture tests then take the chain, once proven, as the reference for the buffer
 * routines, over many lengths and two IVs. They also check that the chain is back at the IV after
 * a buffer call, since later calls on the same context depend on it.
 */
#include "engine/foundation/crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {
namespace {

// Takes two digits per byte. A lone last digit is ignored, and a pair that does not start with a
// hexadecimal digit makes std::stoi throw.
std::vector<Byte> FromHex(const std::string& hex) {
  std::vector<Byte> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(Byte(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Upper case matters here, as the results are compared as text with upper-case vectors.
std::string ToHex(const Byte* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Each field is 16 hexadecimal digits, which is 8 bytes.
struct EcbCase {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// Eric Young's published ECB vectors (8-byte keys).
const EcbCase kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, PublishedEcbVectors) {
  for (const auto& v : kEcbVectors) {
    auto key = FromHex(v.Key), plain = FromHex(v.Plain);
    TBlowfishContext context;
    BlowfishInit(context, key.data(), key.size());
    Byte out[8], back[8];
    BlowfishEncryptBlock(context, plain.data(), out);
    // ToHex returns a std::string, so this compares characters, not pointers. EXPECT lets the
    // remaining vectors run after a mismatch, and the key in the message tells which one failed.
    EXPECT_EQ(ToHex(out, 8), v.Cipher) << "key " << v.Key;
    BlowfishDecryptBlock(context, out, back);
    EXPECT_EQ(ToHex(back, 8), v.Plain) << "key " << v.Key;
  }
}

TEST(Blowfish, KeyScheduleOverKeyLengthsOneToTwentyFour) {
  // Eric Young's set-key vectors: prefixes of one key, one plaintext.
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080"};
  auto key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  auto plain = FromHex("FEDCBA9876543210");
  // Length 1 uses the key F0 alone and is checked against expected[0]; length 24 uses the whole
  // key. Each length gets a freshly keyed context.
  for (std::size_t length = 1; length <= 24; ++length) {
    TBlowfishContext context;
    BlowfishInit(context, key.data(), length);
    Byte out[8];
    BlowfishEncryptBlock(context, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), expected[length - 1]) << "key length " << length;
  }
}

TEST(Blowfish, PublishedCbcVector) {
  auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  auto iv = FromHex("FEDCBA9876543210");
  // The text and its terminator take 29 bytes, and the last 3 stay zero, which makes four whole
  // blocks.
  Byte data[32] = {};
  std::memcpy(data, "7654321 Now is the time for ", 29);  // with its terminator
  Byte original[32];
  std::memcpy(original, data, sizeof(data));

  TBlowfishContext context;
  BlowfishInit(context, key.data(), key.size(), iv.data());
  // Enciphers in place, which is why a copy was kept above. The calls must go in block order, as
  // each one uses the chain left by the one before.
  for (int i = 0; i < 32; i += 8) BlowfishEncryptCBC(context, data + i, data + i);
  EXPECT_EQ(ToHex(data, 32),
            "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  // The chain now holds the last ciphertext block. Without the reset, the first block would be
  // deciphered against that instead of the IV and come out wrong.
  BlowfishResetChain(context);
  Byte plain[32];
  // Writes to a separate array, so this test covers both CBC with In equal to Out and CBC with
  // distinct blocks.
  for (int i = 0; i < 32; i += 8) BlowfishDecryptCBC(context, data + i, plain + i);
  EXPECT_EQ(0, std::memcmp(plain, original, 32));
}

TEST(Blowfish, InitWithoutIVStartsFromZeroChain) {
  Byte key[16] = {1, 2, 3};
  TBlowfishContext context;
  BlowfishInit(context, key, sizeof(key));
  for (Byte b : context.IV) EXPECT_EQ(b, 0);
  for (Byte b : context.Chain) EXPECT_EQ(b, 0);
  // With a zero chain the first CBC block is a plain ECB block.
  Byte in[8] = {9, 8, 7, 6, 5, 4, 3, 2}, ecb[8], cbc[8];
  BlowfishEncryptBlock(context, in, ecb);
  BlowfishEncryptCBC(context, in, cbc);
  EXPECT_EQ(0, std::memcmp(ecb, cbc, 8));
}

// Covers both edges of the permitted range: 0 and 73 bytes are refused and 72 is accepted. A null
// key is refused even with a valid length.
TEST(Blowfish, RefusesEmptyAndOverlongKeys) {
  TBlowfishContext context;
  Byte key[BlowfishMaxKeyLength + 1] = {};
  EXPECT_THROW(BlowfishInit(context, key, 0), EDIRIDIError);
  EXPECT_THROW(BlowfishInit(context, nullptr, 16), EDIRIDIError);
  EXPECT_THROW(BlowfishInit(context, key, BlowfishMaxKeyLength + 1), EDIRIDIError);
  EXPECT_NO_THROW(BlowfishInit(context, key, BlowfishMaxKeyLength));
}

TEST(Blowfish, XorBytesMayWriteOverAnOperand) {
  Byte a[5] = {0x00, 0xFF, 0x0F, 0xA5, 0x3C};
  const Byte b[5] = {0xFF, 0xFF, 0xF0, 0x5A, 0x3C};
  Byte d[5];
  BlowfishXorBytes(a, b, d, 5);
  EXPECT_EQ(ToHex(d, 5), "FF00FFFF00");
  // Here Dest is the first operand, which is lost, so the earlier result in d serves as the
  // expected value.
  BlowfishXorBytes(a, b, a, 5);
  EXPECT_EQ(0, std::memcmp(a, d, 5));
}

// Each test gets its own fixture object, keyed anew in SetUp, so a test may wipe or rekey FContext
// without affecting the others.
class BlowfishBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the engine keys it: the digest of a password, an all-zero IV.
    TMD5Digest key;
    MD5OfString("quarnitobel", key);
    BlowfishInit(FContext, key.data(), key.size());
  }
  TBlowfishContext FContext;
};

TEST_F(BlowfishBufferTest, WholeBlocksChangeAndTheTailStays) {
  // 20 bytes are two whole blocks and a tail of 4, at offset 16.
  Byte buffer[20];
  for (int i = 0; i < 20; ++i) buffer[i] = Byte('A' + i);
  Byte original[20];
  std::memcpy(original, buffer, 20);

  BlowfishEncryptBuffer(FContext, buffer, 20);
  EXPECT_NE(0, std::memcmp(buffer, original, 8));
  EXPECT_NE(0, std::memcmp(buffer + 8, original + 8, 8));
  EXPECT_EQ(0, std::memcmp(buffer + 16, original + 16, 4));
  EXPECT_EQ(0, std::memcmp(FContext.Chain, FContext.IV, 8));

  // This works without an explicit reset only because the encrypting call put the chain back to
  // the IV.
  BlowfishDecryptBuffer(FContext, buffer, 20);
  EXPECT_EQ(0, std::memcmp(buffer, original, 20));
  EXPECT_EQ(0, std::memcmp(FContext.Chain, FContext.IV, 8));
}

TEST_F(BlowfishBufferTest, EveryBufferIsEncipheredIndependently) {
  Byte first[24], second[24];
  for (int i = 0; i < 24; ++i) first[i] = second[i] = Byte(i);
  BlowfishEncryptBuffer(FContext, first, 24);
  BlowfishEncryptBuffer(FContext, second, 24);
  // Equal results show that nothing of the first buffer carried over into the second.
  EXPECT_EQ(0, std::memcmp(first, second, 24));
  // Chaining: equal plaintext blocks give different ciphertext blocks.
  Byte same[16] = {};
  // The second block is XORed with the first ciphertext block before it is enciphered, so the two
  // results differ although both plaintext blocks are zero.
  BlowfishEncryptBuffer(FContext, same, 16);
  EXPECT_NE(0, std::memcmp(same, same + 8, 8));
}

TEST_F(BlowfishBufferTest, ShortBuffersStayAsTheyAre) {
  Byte buffer[7] = {1, 2, 3, 4, 5, 6, 7};
  BlowfishEncryptBuffer(FContext, buffer, 7);
  const Byte expected[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(0, std::memcmp(buffer, expected, 7));
  // A null buffer of length 0 has to be accepted without being read.
  BlowfishEncryptBuffer(FContext, nullptr, 0);
}

TEST_F(BlowfishBufferTest, BuffersOfEveryLengthMatchTheBlockChain) {
  // The buffer routines work on several blocks at once; block by block
  // through the CBC calls is the reference, tails and a non-zero IV included.
  const Byte iv[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  TMD5Digest key;
  MD5OfString("quarnitobel", key);
  // The cast gives both list elements one type; a bare nullptr beside a const Byte* would not
  // compile here.
  for (const Byte* startIV : {static_cast<const Byte*>(nullptr), iv}) {
    BlowfishInit(FContext, key.data(), key.size(), startIV);
    // Runs from an empty buffer to ten blocks with a tail of 3, so every tail length meets many
    // block counts.
    for (std::size_t length = 0; length <= 83; ++length) {
      std::vector<Byte> plain(length);
      // Mixing in the length gives each pass different data. For length 10 and i 7, the sum is
      // 269, stored as 13.
      for (std::size_t i = 0; i < length; ++i) plain[i] = Byte(i * 37 + length);
      std::vector<Byte> expected = plain;
      // Stops before the tail: with length 20 it handles offsets 0 and 8 and leaves bytes 16 to 19
      // as they were. Under 8 bytes the body never runs, so an empty vector is not indexed.
      for (std::size_t i = 0; i + 8 <= length; i += 8) BlowfishEncryptCBC(FContext, &expected[i], &expected[i]);
      // The single-block calls leave the chain at the last ciphertext block, so it must return to
      // the IV before the buffer call is compared.
      BlowfishResetChain(FContext);
      std::vector<Byte> buffer = plain;
      BlowfishEncryptBuffer(FContext, buffer.data(), length);
      ASSERT_EQ(expected, buffer) << "length " << length;
      BlowfishDecryptBuffer(FContext, buffer.data(), length);
      ASSERT_EQ(plain, buffer) << "length " << length;
      ASSERT_EQ(0, std::memcmp(FContext.Chain, FContext.IV, 8));
      // Deciphers the reference block by block as well, so a mismatch here points to the CBC calls
      // and one above to the buffer routines.
      std::vector<Byte> stepped = expected;
      for (std::size_t i = 0; i + 8 <= length; i += 8) BlowfishDecryptCBC(FContext, &stepped[i], &stepped[i]);
      BlowfishResetChain(FContext);
      ASSERT_EQ(plain, stepped) << "length " << length;
    }
  }
}

TEST_F(BlowfishBufferTest, WipeClearsTheKeySchedule) {
  BlowfishWipe(FContext);
  // Looks at the context as raw bytes, so the IV must be zero too, along with the key schedule and
  // the chain.
  const Byte* raw = reinterpret_cast<const Byte*>(&FContext);
  for (std::size_t i = 0; i < sizeof(FContext); ++i) ASSERT_EQ(raw[i], 0);
}

}  // namespace
}  // namespace diridi
