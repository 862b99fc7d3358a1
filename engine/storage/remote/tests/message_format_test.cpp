// Golden bytes of remote messages: header, padding, values, the compression
// byte, encipherment, and the receiver's checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/storage/remote/tests/remote_test_support.h"

namespace diridi {
namespace {

using testing::Bytes;
using testing::EngineErrorOf;
using testing::Slice;

class MessageFormatTest : public ::testing::Test {
 protected:
  TDIRIDIScopedEngineManager Scope;
  // Has to be declared after Scope, because it is bound to the manager that Scope holds.
  TDIRIDIEngineManager& M = Scope.Manager();

  // A message as a receiver gets it: the sender's bytes, loaded.
  void Receive(const TDIRIDIOutgoingMessage& Sent, TDIRIDIIncomingMessage& Into,
               const TDIRIDIMessageCoding& Coding = {}) {
    Into.Load(Sent.Data(), Sent.TotalSize(), Coding);
  }
};

// ---- Header and padding ----

TEST_F(MessageFormatTest, HeaderAndPaddingBytes) {
  struct TCase {
    const char* Name;
    std::function<void(TDIRIDIOutgoingMessage&)> PackValues;
    Word Code;
    std::vector<Byte> AfterSignature;  // bytes 16.. to the end
  };
  // The bytes after the signature are the total size (4), the compression byte (1), the code (2),
  // the size of the value area (4) and then the values, all little-endian. Each value is a 4-byte
  // length and its bytes. In the last case a Word takes 4 + 2 and a Boolean 4 + 1, so the area is
  // 11, and 27 + 11 = 38 is rounded up to 40; the code 1360 is 0x0550 and travels as 50 05.
  const TCase Cases[] = {
      {"no values: 27 rounded to 32", [](TDIRIDIOutgoingMessage&) {}, REQUEST_PING,
       Bytes({0x20, 0, 0, 0, 0x00, 0x01, 0x00, 0, 0, 0, 0, /*padding*/ 0, 0, 0, 0, 0})},
      {"a Byte: 27 + 5 is 32, no padding",
       [](TDIRIDIOutgoingMessage& M) { M.PackByte(0xAB); }, REQUEST_LOGOUT,
       Bytes({0x20, 0, 0, 0, 0x00, 30, 0x00, 5, 0, 0, 0, 1, 0, 0, 0, 0xAB})},
      {"an Integer: 35 rounded to 40",
       [](TDIRIDIOutgoingMessage& M) { M.PackInteger(0x01020304); }, REQUEST_CLOSEDATADIR,
       Bytes({0x28, 0, 0, 0, 0x00, 70, 0x00, 8, 0, 0, 0, 4, 0, 0, 0, 0x04, 0x03, 0x02, 0x01, 0, 0,
              0, 0, 0})},
      {"a code above 255, a Word and a Boolean",
       [](TDIRIDIOutgoingMessage& M) {
         M.PackWord(0x1234);
         M.PackBoolean(true);
       },
       REQUEST_DELETERECORDBLOCK,
       Bytes({0x28, 0, 0, 0, 0x00, 0x50, 0x05, 11, 0, 0, 0, 2, 0, 0, 0, 0x34, 0x12, 1, 0, 0, 0, 1,
              0, 0})},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIOutgoingMessage Message;
    Message.SetCode(Case.Code);
    Message.BeginPack();
    Case.PackValues(Message);
    Message.EndPack({});
    const Integer Total = Message.TotalSize();
    EXPECT_EQ(Slice(Message.Data(), 16, Total), Case.AfterSignature) << Case.Name;
    EXPECT_EQ(Slice(Message.Data(), 0, 16),
              std::vector<Byte>(M.SignatureDigest().begin(), M.SignatureDigest().end()))
        << Case.Name;
    EXPECT_EQ(Total % 8, 0) << Case.Name;
  }
}

// Values follow one another without alignment, so each offset is the sum of what came before: 27
// for the currency, 39 for the double, 51 for "AB", 57 for the empty string, which is a length of
// 0 alone, and 61 for the 64-bit integer.
TEST_F(MessageFormatTest, ValueKindsBytes) {
  TDIRIDIOutgoingMessage Message;
  Message.BeginPack();
  Message.PackCurrency(DIRIDI_ENGINE_VERSION);
  Message.PackDouble(1.5);
  Message.PackString("AB");
  Message.PackString("");
  Message.PackInt64(-2);
  Message.EndPack({});
  EXPECT_EQ(Slice(Message.Data(), 27, 27 + 12), Bytes({8, 0, 0, 0, 0xD4, 0xAD, 0, 0, 0, 0, 0, 0}))
      << "4.45 travels as the 64-bit integer 44500";
  EXPECT_EQ(Slice(Message.Data(), 39, 39 + 12), Bytes({8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(Slice(Message.Data(), 51, 51 + 6), Bytes({2, 0, 0, 0, 'A', 'B'}));
  EXPECT_EQ(Slice(Message.Data(), 57, 57 + 4), Bytes({0, 0, 0, 0}));
  EXPECT_EQ(Slice(Message.Data(), 61, 61 + 12),
            Bytes({8, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  TDIRIDIIncomingMessage In;
  Receive(Message, In);
  EXPECT_EQ(In.UnpackCurrency(), DIRIDI_ENGINE_VERSION);
  EXPECT_EQ(In.UnpackDouble(), 1.5);
  EXPECT_EQ(In.UnpackString(), "AB");
  EXPECT_EQ(In.UnpackString(), "");
  EXPECT_EQ(In.UnpackInt64(), -2);
  // The values end at 73 and the message is padded to 80, yet nothing remains: the padding does
  // not count as values.
  EXPECT_EQ(In.RemainingSize(), 0);
}

// ---- Compression byte ----

TEST_F(MessageFormatTest, CompressionByteAndLevelOfEachAreaSize) {
  struct TCase {
    Integer AreaSize;
    Byte Session;
    bool Adaptive;
    Byte ExpectedByte;
  };
  // A byte below 10 is the level itself. From 10 on, the tens digit is the session's level and the
  // units digit the level really used for this area: 60 is a level 6 session sending plain, 61 the
  // same session sending at level 1. That is why a level 1 session writes 10 for a plain area but
  // simply 1 for a compressed one.
  const TCase Cases[] = {
      {10, 6, true, 60},     // small areas go plain against 4.11 or later
      {16, 6, true, 60},     // the last plain size
      {17, 6, true, 61},     // the first at the fast level
      {500, 6, true, 61},    // up to 1,024 bytes at level 1
      {1024, 6, true, 61},   //
      {1025, 6, true, 6},    // beyond: the session's level
      {5000, 6, true, 6},    //
      {10, 6, false, 6},     // an older server: always the session's level
      {5000, 6, false, 6},   //
      {10, 0, true, 0},      // compression off
      {5000, 1, true, 1},    // level 1 sessions: byte is the level
      {10, 1, true, 10},     // plain in a level 1 session
  };
  for (const TCase& Case : Cases) {
    TDIRIDIOutgoingMessage Message;
    Message.BeginPack();
    // The string's own 4-byte length is part of the area, so the text is 4 shorter than the size
    // under test.
    const std::string Value(static_cast<std::size_t>(Case.AreaSize - 4), 'x');
    Message.PackString(Value);
    TDIRIDIMessageCoding Coding;
    Coding.Compression = Case.Session;
    Coding.AdaptiveCompression = Case.Adaptive;
    Message.EndPack(Coding);
    EXPECT_EQ(Message.Data()[20], Case.ExpectedByte) << Case.AreaSize << " at " << int(Case.Session);
    Byte Level = 0;
    ASSERT_TRUE(DecodeCompressionByte(Case.ExpectedByte, Level));
    if (Level == 0) {
      EXPECT_EQ(GetInt32LE(Message.Data() + 23), Case.AreaSize) << "plain area keeps its size";
    } else {
      // The values start at 27, so a compressed area shows the usual first byte of a zlib header
      // there.
      EXPECT_EQ(Message.Data()[27], 0x78) << "the area is a zlib stream";
    }
    TDIRIDIIncomingMessage In;
    // No coding is passed, so the receiver has to learn from the compression byte alone whether
    // and how the area was compressed.
    Receive(Message, In);
    EXPECT_EQ(In.UnpackString(), Value) << Case.AreaSize;
    // After loading, the total is the header plus the plain area, without padding. An area of 10
    // travels in 40 bytes, but the loaded message reports 37.
    EXPECT_EQ(In.TotalSize(), 27 + Case.AreaSize);
  }
}

TEST_F(MessageFormatTest, DecodingTheCompressionByte) {
  struct TCase {
    Byte Value;
    bool Valid;
    Byte Level;
  };
  const TCase Cases[] = {{0, true, 0},   {6, true, 6},   {9, true, 9},    {10, true, 0},
                         {60, true, 0},  {61, true, 1},  {99, true, 9},   {100, false, 0},
                         {109, false, 0}, {255, false, 0}};
  for (const TCase& Case : Cases) {
    // A start value that no case expects, so a decoder that accepts a byte without setting the
    // level is noticed. For refused bytes the level is not checked.
    Byte Level = 77;
    EXPECT_EQ(DecodeCompressionByte(Case.Value, Level), Case.Valid) << int(Case.Value);
    if (Case.Valid) {
      EXPECT_EQ(Level, Case.Level) << int(Case.Value);
    }
  }
}

TEST_F(MessageFormatTest, ADecodedCompressedMessageCarriesItsPlainSizes) {
  TDIRIDIOutgoingMessage Message;
  Message.SetCode(REQUEST_GETTABLENAMES);
  Message.BeginPack();
  Message.PackString(std::string(3000, 'q'));
  Message.EndPack({.Compression = 6});
  // Makes sure the message really was compressed; otherwise the sizes below would prove nothing
  // about inflating.
  ASSERT_LT(Message.TotalSize(), 3000);
  TDIRIDIIncomingMessage In;
  Receive(Message, In);
  const TDIRIDIMessageHeader Copied = ReadMessageHeader(In.Data());
  // The header in the loaded copy is rewritten to describe the inflated message: 3004 is the
  // 4-byte length plus 3000 characters. The total, 3031, is not a multiple of 8, so it could not
  // be a size on the wire.
  EXPECT_EQ(Copied.TotalSize, 27 + 3004);
  EXPECT_EQ(Copied.ParamSize, 3004);
  EXPECT_EQ(Copied.Code, REQUEST_GETTABLENAMES);
}

// ---- Encipherment ----

TEST_F(MessageFormatTest, EncipheringCoversWholeBlocksFromOffset20) {
  TDIRIDICryptoContext Cipher = testing::MakeSessionCipher(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  auto Build = [](TDIRIDICryptoContext* Context) {
    TDIRIDIOutgoingMessage Message;
    Message.SetCode(REQUEST_ADDPASSWORD);
    Message.BeginPack();
    Message.PackString(std::string(33, 'p'));  // 27 + 37 = 64, no padding
    Message.EndPack({.Cipher = Context});
    return std::vector<Byte>(Message.Data(), Message.Data() + Message.TotalSize());
  };
  const std::vector<Byte> Plain = Build(nullptr);
  const std::vector<Byte> Enciphered = Build(&Cipher);
  ASSERT_EQ(Plain.size(), 64u);
  ASSERT_EQ(Enciphered.size(), 64u);
  EXPECT_EQ(Slice(Enciphered.data(), 0, 20), Slice(Plain.data(), 0, 20))
      << "signature and total size stay plain";
  // From offset 20 there are 64 - 20 = 44 bytes, which make five whole blocks of 8 and leave 4
  // over. As each total is a multiple of 8, the remainder after offset 20 is 4 for messages of
  // other sizes too.
  for (int Block = 20; Block < 60; Block += 8) {
    EXPECT_NE(Slice(Enciphered.data(), Block, Block + 8), Slice(Plain.data(), Block, Block + 8))
        << Block;
  }
  EXPECT_EQ(Slice(Enciphered.data(), 60, 64), Slice(Plain.data(), 60, 64))
      << "the last 4 bytes stay plain";
  EXPECT_EQ(Build(&Cipher), Enciphered) << "the chain restarts for every message";

  // The same bytes as the cipher over bytes 20..59 of the plain message.
  std::vector<Byte> Expected = Plain;
  // The count given is 44, not 40: the cipher itself leaves the incomplete last block alone, which
  // the comparison of all 64 bytes confirms.
  M.Encrypt(Cipher, Expected.data() + 20, 44);
  EXPECT_EQ(Enciphered, Expected);

  TDIRIDIIncomingMessage In;
  In.Load(Enciphered.data(), 64, {.Cipher = &Cipher});
  EXPECT_EQ(In.Code(), REQUEST_ADDPASSWORD);
  EXPECT_EQ(In.UnpackString(), std::string(33, 'p'));
}

TEST_F(MessageFormatTest, CompressedAndEncipheredRoundTrip) {
  TDIRIDICryptoContext Cipher = testing::MakeSessionCipher("another password");
  TDIRIDIOutgoingMessage Message;
  Message.SetCode(REQUEST_SAVETOSTREAM);
  Message.BeginPack();
  std::string Big;
  for (int I = 0; I < 20000; ++I) Big += static_cast<char>('a' + I % 7);
  Message.PackString(Big);
  // A value behind the large string shows that the read position is right after inflating, not
  // just the string's content.
  Message.PackInteger(-7);
  Message.EndPack({.Compression = 9, .AdaptiveCompression = true, .Cipher = &Cipher});
  // The area is far above 1,024 bytes, so the adaptive rule picks the session's level and the byte
  // is 9. It has to be read from the kept header, because the cipher covers the message from
  // offset 20 on.
  EXPECT_EQ(Message.LastHeader().Compression, 9);  // byte 20 itself is enciphered
  TDIRIDIIncomingMessage In;
  // Only the cipher is given. The receiver has to decipher first, since the compression byte that
  // tells it to inflate is itself enciphered.
  In.Load(Message.Data(), Message.TotalSize(), {.Cipher = &Cipher});
  EXPECT_EQ(In.UnpackString(), Big);
  EXPECT_EQ(In.UnpackInteger(), -7);
}

// ---- What a receiver refuses ----

TEST_F(MessageFormatTest, MalformedMessagesAre15002) {
  // Builds a valid, uncompressed message. Most cases then overwrite one header field in it, at
  // offset 16 (total size), 20 (compression byte) or 23 (size of the value area), so that a
  // refusal can be traced to that field.
  auto Plain = [](const std::function<void(TDIRIDIOutgoingMessage&)>& Fill) {
    TDIRIDIOutgoingMessage Message;
    Message.BeginPack();
    Fill(Message);
    Message.EndPack({});
    return std::vector<Byte>(Message.Data(), Message.Data() + Message.TotalSize());
  };
  struct TCase {
    const char* Name;
    std::function<std::vector<Byte>()> Make;
    Integer MaxMessageSize;
  };
  const TCase Cases[] = {
      {"value area larger than the total less 27",
       [&] {
         auto B = Plain([](auto& M) { M.PackInteger(1); });
         PutInt32LE(B.data() + 23, 14);  // 27 + 14 > 40
         return B;
       },
       0},
      {"negative value area",
       [&] {
         auto B = Plain([](auto&) {});
         PutInt32LE(B.data() + 23, -1);
         return B;
       },
       0},
      {"compression byte with a session part above 9",
       [&] {
         auto B = Plain([](auto& M) { M.PackInteger(1); });
         B[20] = 100;
         return B;
       },
       0},
      {"compression byte 255",
       [&] {
         auto B = Plain([](auto& M) { M.PackInteger(1); });
         B[20] = 255;
         return B;
       },
       0},
      {"a compressed area that is no zlib stream",
       [&] {
         auto B = Plain([](auto& M) { M.PackString("not compressed at all"); });
         // The byte claims level 6, but the area starts with the string's length, 21, which cannot
         // begin a zlib stream.
         B[20] = 6;
         return B;
       },
       0},
      {"a stream that inflates beyond the largest message",
       [&] {
         TDIRIDIOutgoingMessage Message;
         Message.BeginPack();
         // Equal bytes shrink to far less than 4096, so the total size passes the limit and only
         // the inflated size, 100,004 bytes, breaks it.
         Message.PackString(std::string(100000, '\0'));
         Message.EndPack({.Compression = 9});
         return std::vector<Byte>(Message.Data(), Message.Data() + Message.TotalSize());
       },
       4096},
      {"total below 32",
       [&] {
         auto B = Plain([](auto&) {});
         // 24 is a multiple of 8, so only the lower limit can refuse it.
         PutInt32LE(B.data() + 16, 24);
         return B;
       },
       0},
      {"total not a multiple of 8",
       [&] {
         auto B = Plain([](auto& M) { M.PackInteger(1); });
         // 36 is above the minimum and within the 40 bytes given, so only the multiple-of-8 rule
         // is left to refuse it.
         PutInt32LE(B.data() + 16, 36);
         return B;
       },
       0},
      {"total above the largest message",
       [&] {
         // Nothing is altered here: 27 + 2004 is rounded up to 2032, a well-formed total that is
         // merely above this case's limit of 1024.
         auto B = Plain([](auto& M) { M.PackString(std::string(2000, 'x')); });
         return B;
       },
       1024},
      {"total beyond the bytes given",
       [&] {
         auto B = Plain([](auto&) {});
         // 40 is a well-formed total, but the message without values has only 32 bytes.
         PutInt32LE(B.data() + 16, 40);
         return B;
       },
       0},
  };
  for (const TCase& Case : Cases) {
    const std::vector<Byte> Raw = Case.Make();
    TDIRIDIIncomingMessage In;
    EXPECT_EQ(EngineErrorOf([&] {
                In.Load(Raw.data(), static_cast<Integer>(Raw.size()),
                        {.MaxMessageSize = Case.MaxMessageSize});
              }),
              DIRIDI_UNCOMPRESS)
        << Case.Name;
  }
}

TEST_F(MessageFormatTest, TheLargestMessageIsTheEngineManagers) {
  M.SetMaxRemoteMessageSize(1000);
  EXPECT_EQ(M.MaxRemoteMessageSize(), 1000);
  M.SetMaxRemoteMessageSize(1001);
  EXPECT_EQ(M.MaxRemoteMessageSize(), 1000) << "a multiple of 8";
  M.SetMaxRemoteMessageSize(3);
  EXPECT_EQ(M.MaxRemoteMessageSize(), 32) << "never below the smallest message";
  // Buffers grow in pieces of 65,536 bytes. A size above 0x7FFF0000 would round up to 0x80000000,
  // which a signed 32-bit size cannot hold, so the setting stops at the last whole piece.
  M.SetMaxRemoteMessageSize(0x7FFFFFFF);
  EXPECT_EQ(M.MaxRemoteMessageSize(), 0x7FFF0000) << "a buffer of that size can still be had";

  TDIRIDIOutgoingMessage Message;
  Message.BeginPack();
  Message.PackString(std::string(100, 'x'));
  Message.EndPack({});
  TDIRIDIIncomingMessage In;
  // The message takes 27 + 104 = 131 bytes, padded to 136. A limit of 128 refuses it and 136
  // accepts it, so the limit is inclusive; it is also looked up at each load, as it changes here
  // after the message was packed.
  M.SetMaxRemoteMessageSize(128);
  EXPECT_EQ(EngineErrorOf([&] { Receive(Message, In); }), DIRIDI_UNCOMPRESS);
  M.SetMaxRemoteMessageSize(136);
  EXPECT_EQ(EngineErrorOf([&] { Receive(Message, In); }), 0);
}

TEST_F(MessageFormatTest, UnpackingStaysInsideTheValues) {
  TDIRIDIOutgoingMessage Message;
  Message.BeginPack();
  Message.PackInteger(5);  // area 8, total 40: 5 bytes of padding follow
  Message.EndPack({});
  std::vector<Byte> Raw(Message.Data(), Message.Data() + 40);

  {
    TDIRIDIIncomingMessage In;
    In.Load(Raw.data(), 40, {});
    EXPECT_EQ(In.UnpackInteger(), 5);
    EXPECT_EQ(In.RemainingSize(), 0);
    // The padding would otherwise read as a length of 0 and pass for an empty value, so the check
    // has to stop at the end of the area, offset 35, and not at the end of the buffer.
    EXPECT_EQ(EngineErrorOf([&] { In.SkipUnpack(); }), DIRIDI_UNCOMPRESS) << "padding is out of reach";
  }
  {
    // A length that runs past the values: the target stays untouched.
    std::vector<Byte> Bad = Raw;
    // Only 4 bytes of values follow the length, so the fifth would come from the padding: inside
    // the buffer but outside the area. The 16-byte target is large enough not to be the reason for
    // the refusal.
    PutInt32LE(Bad.data() + 27, 5);
    TDIRIDIIncomingMessage In;
    In.Load(Bad.data(), 40, {});
    Byte Target[16];
    std::memset(Target, 0xEE, sizeof Target);
    EXPECT_EQ(EngineErrorOf([&] { In.Unpack(Target, sizeof Target); }), DIRIDI_UNCOMPRESS);
    for (Byte B : Target) EXPECT_EQ(B, 0xEE);
    EXPECT_EQ(In.UnpackPos(), 27);
  }
  {
    std::vector<Byte> Bad = Raw;
    // Taken at face value, a length of -4 would move the position from 31 back to 27, and the same
    // value would be read again.
    PutInt32LE(Bad.data() + 27, -4);
    TDIRIDIIncomingMessage In;
    In.Load(Bad.data(), 40, {});
    EXPECT_EQ(EngineErrorOf([&] { In.SkipUnpack(); }), DIRIDI_UNCOMPRESS) << "negative length";
  }
  {
    TDIRIDIIncomingMessage In;
    In.Load(Raw.data(), 40, {});
    Byte Small[2] = {0xEE, 0xEE};
    EXPECT_EQ(EngineErrorOf([&] { In.Unpack(Small, 2); }), DIRIDI_UNCOMPRESS)
        << "a value longer than its target";
    EXPECT_EQ(Small[0], 0xEE);
    EXPECT_EQ(EngineErrorOf([&] { In.UnpackWord(); }), DIRIDI_UNCOMPRESS) << "wrong width";
    // A read has to check length and width before it moves the position; otherwise this one would
    // start in the middle of the value.
    EXPECT_EQ(In.UnpackInteger(), 5) << "the refused reads moved nothing";
  }
  {
    // A discarded message leaves nothing to read, even what it held unread,
    // and its buffer takes the next message.
    TDIRIDIIncomingMessage In;
    In.Load(Raw.data(), 40, {});
    In.Discard();
    EXPECT_EQ(In.RemainingSize(), 0);
    EXPECT_EQ(EngineErrorOf([&] { In.UnpackInteger(); }), DIRIDI_UNCOMPRESS);
    EXPECT_EQ(EngineErrorOf([&] { In.SkipUnpack(); }), DIRIDI_UNCOMPRESS);
    In.Load(Raw.data(), 40, {});
    EXPECT_EQ(In.UnpackInteger(), 5);
  }
}

// ---- Signatures ----

TEST_F(MessageFormatTest, EitherSignatureDigestIsAccepted) {
  TMD5Digest BuiltIn;
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, BuiltIn);
  EXPECT_EQ(BuiltInSignatureDigest(), BuiltIn);
  EXPECT_TRUE(IsAcceptedSignature(BuiltIn.data()));

  M.SetSignature("SOMEOTHER1");
  TMD5Digest Changed;
  MD5OfString("SOMEOTHER1", Changed);
  EXPECT_TRUE(IsAcceptedSignature(Changed.data()));
  EXPECT_TRUE(IsAcceptedSignature(BuiltIn.data())) << "the built-in digest is always accepted";
  TMD5Digest Other;
  // Differs from the current signature in its last character only, and matches neither that one
  // nor the built-in one.
  MD5OfString("SOMEOTHER2", Other);
  EXPECT_FALSE(IsAcceptedSignature(Other.data()));

  TDIRIDIOutgoingMessage Message;
  Message.BeginPack();
  Message.EndPack({});
  EXPECT_EQ(Slice(Message.Data(), 0, 16), std::vector<Byte>(Changed.begin(), Changed.end()))
      << "a sender signs with the current signature";
}

// ---- Buffers ----

TEST_F(MessageFormatTest, BuffersGrowInWholePiecesAndShrinkBack) {
  TDIRIDIOutgoingMessage Message;
  EXPECT_EQ(Message.Buffer().Size(), 65536);
  Message.BeginPack();
  // The message needs 70,031 bytes before padding, more than one piece of 65,536, so the buffer
  // grows to two pieces and not to the exact size.
  Message.PackString(std::string(70000, 'z'));
  Message.EndPack({});
  EXPECT_EQ(Message.Buffer().Size(), 131072);
  EXPECT_EQ(Message.TotalSize(), 70032);  // 27 + 4 + 70000 rounded up
  Message.Shrink();
  EXPECT_EQ(Message.Buffer().Size(), 65536);
  EXPECT_EQ(Message.TotalSize(), 0) << "a message that no longer fits is gone";

  // The shrunken message is usable again without a new object: this one takes 32 bytes, fits in
  // the single piece and so survives the next Shrink.
  Message.SetCode(REQUEST_PING);
  Message.BeginPack();
  Message.EndPack({});
  Message.Shrink();
  EXPECT_EQ(Message.TotalSize(), 32) << "a message that fits stays for a resend";

  TDIRIDIMessageBuffer Buffer;
  Buffer.Data()[10] = 7;
  // One byte more than a piece is enough to add a whole second one. Offset 10 lies in the old
  // piece and 100000 in the new, so the two checks below cover both.
  Buffer.Reserve(65537);
  EXPECT_EQ(Buffer.Size(), 131072);
  EXPECT_EQ(Buffer.Data()[10], 7) << "growing keeps the content";
  EXPECT_EQ(Buffer.Data()[100000], 0) << "and zero-fills the new part";
}

// ---- Request codes ----

TEST_F(MessageFormatTest, RequestNames) {
  struct TCase {
    Word Code;
    const char* Name;
  };
  // Codes without a name give an empty string, not an error. 840 is such a code even though it has
  // a constant, which the check after the loop pins down, so a lookup by name cannot be used to
  // tell whether a code exists.
  const TCase Cases[] = {
      {0, "REQUEST_CONNECTPARAMS"},  {1, "REQUEST_PING"},
      {451, "REQUEST_TABLESIZE"},    {780, "REQUEST_CALLBACKRESPONSE"},
      {840, ""},                     {850, "REQUEST_GETUSERNAMES"},
      {1251, "REQUEST_PROCEDURE"},   {1360, "REQUEST_DELETERECORDBLOCK"},
      {2, ""},                       {455, ""},
      {65535, ""},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(TranslateRequestConstant(Case.Code), Case.Name) << Case.Code;
    // The manager's function has to agree with the free one for each code, unnamed ones included.
    EXPECT_EQ(TDIRIDIEngineManager::TranslateRequestConstant(Case.Code), Case.Name);
  }
  EXPECT_EQ(REQUEST_MODIFYUSERPASSWORD, 840);
}

}  // namespace
}  // namespace diridi
