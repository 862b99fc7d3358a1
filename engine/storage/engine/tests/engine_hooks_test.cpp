/*
 * Tests the hooks through which an engine manager lets a host replace its cipher, compression,
 * text filters, custom functions and triggers. Each group of tests drives the manager with the
 * built-in behaviour, with small callbacks, or with both. The callbacks get a log or source struct
 * as ClientData, count or record what reached them there, and can often be told to fail; the test
 * then reads the struct. Cipher, compression and most trigger tests depend on call order, because
 * chain state, counters and the inside-engine flag carry over from one step to the next.
 */
#include "engine/storage/engine/engine_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/foundation/error_codes.h"

namespace diridi {
namespace {

// The fixed seed gives the same bytes on each run, so a failure can be repeated. The cast keeps
// the low 8 bits of each 32-bit number.
std::vector<Byte> RandomBytes(std::size_t N, unsigned Seed) {
  std::mt19937 Gen(Seed);
  std::vector<Byte> V(N);
  for (Byte& B : V) B = static_cast<Byte>(Gen());
  return V;
}

// Text-like: words from a small vocabulary, so it compresses well.
std::vector<Byte> CompressibleBytes(std::size_t N) {
  static const char* Words[] = {"customer ", "order ", "amount ", "store ", "12.50\t", "\n"};
  std::vector<Byte> V;
  V.reserve(N);
  std::mt19937 Gen(7);
  while (V.size() < N) {
    const char* W = Words[Gen() % 6];
    // The size test inside the word loop cuts the last word short, so the result has exactly N
    // bytes.
    for (const char* P = W; *P && V.size() < N; ++P) V.push_back(static_cast<Byte>(*P));
  }
  return V;
}

// Turns a raised engine error into its code so that it can be compared in one line; 0 means that
// nothing was raised. Only EDIRIDIEngineError is caught, so another exception type leaves the
// helper and fails the test.
Word CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

class EngineHooksTest : public ::testing::Test {
 protected:
  // Scope must stay above M: members are initialised in the order they are declared, and M refers
  // to the manager that Scope provides.
  TDIRIDIScopedEngineManager Scope;
  TDIRIDIEngineManager& M = Scope.Manager();
};

// ---- Cipher ----

TEST_F(EngineHooksTest, DefaultCipherEnciphersWholeBlocksFromAFreshChain) {
  TMD5Digest Key;
  MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
  TDIRIDICryptoContext Context;
  M.CryptoInit(Key.data(), 16, Context);
  // This size also tells the built-in context from the toy cipher's 8 bytes in the custom cipher
  // test.
  ASSERT_EQ(Context.Size(), 4184);

  Byte Plain[20];
  // The values run from 1 to 134, so none repeats and a swapped or shifted byte would show.
  for (int I = 0; I < 20; ++I) Plain[I] = static_cast<Byte>(I * 7 + 1);
  Byte A[20];
  Byte B[20];
  std::memcpy(A, Plain, 20);
  std::memcpy(B, Plain, 20);
  M.Encrypt(Context, A, 20);
  M.Encrypt(Context, B, 20);
  EXPECT_EQ(std::memcmp(A, B, 20), 0);  // the chain restarts for each buffer
  // 20 bytes make two whole blocks of 8 and a tail of 4. Each block is compared by itself, since
  // one compare over 16 bytes would pass even if one block had stayed plain.
  for (int Block = 0; Block < 2; ++Block) {
    EXPECT_NE(std::memcmp(A + Block * 8, Plain + Block * 8, 8), 0) << Block;
  }
  EXPECT_EQ(std::memcmp(A + 16, Plain + 16, 4), 0);  // the tail stays

  // The same bytes as the Blowfish buffer routine with an all-zero IV.
  TBlowfishContext Reference;
  // The reference has its own context with the same key, so the two buffers enciphered above
  // cannot have moved its chain.
  BlowfishInit(Reference, Key.data(), 16);
  Byte C[20];
  std::memcpy(C, Plain, 20);
  BlowfishEncryptBuffer(Reference, C, 20);
  EXPECT_EQ(std::memcmp(A, C, 20), 0);

  // Two buffers went through Context before this one, so getting the plain bytes back also shows
  // that Decrypt does not depend on where the chain stood.
  M.Decrypt(Context, A, 20);
  EXPECT_EQ(std::memcmp(A, Plain, 20), 0);
}

// Unlike Encrypt and Decrypt, the single-block calls leave the chain where it is, and the caller
// decides when to restart it. Equal plain blocks make that visible: they differ while chained and
// match after a reset.
TEST_F(EngineHooksTest, DefaultBlockOperationsChainUntilReset) {
  TMD5Digest Key;
  MD5OfString("secret", Key);
  TDIRIDICryptoContext Context;
  M.CryptoInit(Key.data(), 16, Context);
  Byte First[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Byte Second[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  M.EncryptBlock(Context, First);
  M.EncryptBlock(Context, Second);
  EXPECT_NE(std::memcmp(First, Second, 8), 0);  // chained
  M.CryptoReset(Context);
  Byte Again[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  M.EncryptBlock(Context, Again);
  EXPECT_EQ(std::memcmp(First, Again, 8), 0);

  // Enciphering Again has moved the chain on. Decryption has to start from the state First was
  // enciphered in and take the blocks in the same order, or neither would come back.
  M.CryptoReset(Context);
  M.DecryptBlock(Context, First);
  M.DecryptBlock(Context, Second);
  const Byte Plain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(First, Plain, 8), 0);
  EXPECT_EQ(std::memcmp(Second, Plain, 8), 0);
}

TEST_F(EngineHooksTest, DefaultCipherRefusesAContextItDidNotMake) {
  TDIRIDICryptoContext Empty;
  Byte Buffer[16] = {};
  EXPECT_THROW(M.Encrypt(Empty, Buffer, 16), EDIRIDIError);
  // This context does have memory, but 64 bytes instead of the 4184 that the default cipher
  // allocates, so having a buffer is not enough to be accepted.
  TDIRIDICryptoContext Small;
  Small.Allocate(64);
  EXPECT_THROW(M.EncryptBlock(Small, Buffer), EDIRIDIError);
  TDIRIDICryptoContext Context;
  // CryptoInit refuses a null key as well as a length of zero or less.
  EXPECT_THROW(M.CryptoInit(nullptr, 16, Context), EDIRIDIError);
  EXPECT_THROW(M.CryptoInit(Buffer, 0, Context), EDIRIDIError);
  EXPECT_THROW(M.CryptoInit(Buffer, -1, Context), EDIRIDIError);
}

// A toy cipher: the context is one key byte; blocks are XORed with it and a
// running counter; every call is counted.
struct TToyCipher {
  int Inits = 0;
  int Blocks = 0;
  int Resets = 0;
  // Compared with the count of blocks handled so far. That count starts at 0 and only rises, so -1
  // means that no block fails.
  int FailAtBlock = -1;
};

void ToyInit(void* ClientData, const void* Key, Integer KeyLen, TDIRIDICryptoContext& OutData) {
  auto* Toy = static_cast<TToyCipher*>(ClientData);
  ++Toy->Inits;
  // Only the first of the 8 bytes is used. KeyLen is ignored, so the key needs at least one byte.
  OutData.Allocate(8);
  static_cast<Byte*>(OutData.Data())[0] = static_cast<const Byte*>(Key)[0];
}

// XOR with the same byte undoes itself, so this one function serves as both the encrypt and the
// decrypt callback.
void ToyBlock(void* ClientData, void* Data, void* BlockBuffer) {
  auto* Toy = static_cast<TToyCipher*>(ClientData);
  // The count goes up even for the block that throws. With Blocks at 2 and FailAtBlock at 3, the
  // first block passes, the second throws, and Blocks ends at 4.
  if (Toy->Blocks++ == Toy->FailAtBlock) throw std::runtime_error("cipher failed");
  Byte* Block = static_cast<Byte*>(BlockBuffer);
  for (int I = 0; I < 8; ++I) Block[I] ^= static_cast<Byte*>(Data)[0];
}

// The toy has no chain to restart, so it only counts how often the engine asks for one.
void ToyReset(void* ClientData, void* Data) { ++static_cast<TToyCipher*>(ClientData)->Resets; }

TEST_F(EngineHooksTest, CustomCipherCallbacksReplaceTheDefault) {
  TToyCipher Toy;
  M.SetCryptoInitCallback(&Toy, ToyInit);
  M.SetEncryptBlockCallback(&Toy, ToyBlock);
  M.SetDecryptBlockCallback(&Toy, ToyBlock);
  M.SetCryptoResetCallback(&Toy, ToyReset);

  const Byte Key[1] = {0x5A};
  TDIRIDICryptoContext Context;
  M.CryptoInit(Key, 1, Context);
  EXPECT_EQ(Toy.Inits, 1);
  EXPECT_EQ(Context.Size(), 8);

  // Zeros XORed with 0x5A give 0x5A, so the buffer shows directly which bytes went through the
  // callback: the first 16, but not the tail of 4.
  Byte Buffer[20] = {};
  M.Encrypt(Context, Buffer, 20);
  EXPECT_EQ(Toy.Blocks, 2);
  EXPECT_EQ(Toy.Resets, 1);
  for (int I = 0; I < 16; ++I) EXPECT_EQ(Buffer[I], 0x5A);
  for (int I = 16; I < 20; ++I) EXPECT_EQ(Buffer[I], 0);

  // A failing block still resets the chain, and the failure passes on.
  Toy.FailAtBlock = Toy.Blocks + 1;
  // Blocks is 2 here, so FailAtBlock is 3 and the second block of this call throws. The exception
  // arrives with its own type, whereas a failing compression callback is turned into an engine
  // error.
  EXPECT_THROW(M.Decrypt(Context, Buffer, 20), std::runtime_error);
  EXPECT_EQ(Toy.Resets, 2);

  // Null callbacks bring the default back.
  M.SetCryptoInitCallback(nullptr, nullptr);
  // All four go back together, because a context belongs to the cipher that made it: the default
  // block functions refuse one of the wrong size.
  M.SetEncryptBlockCallback(nullptr, nullptr);
  M.SetDecryptBlockCallback(nullptr, nullptr);
  M.SetCryptoResetCallback(nullptr, nullptr);
  TMD5Digest Digest;
  MD5OfString("x", Digest);
  // Context still holds the toy's 8 bytes. The default CryptoInit replaces them, so a context can
  // be used again without being cleared first.
  M.CryptoInit(Digest.data(), 16, Context);
  EXPECT_EQ(Context.Size(), 4184);
  EXPECT_EQ(Toy.Inits, 1);
}

TEST(PasswordDigestTest, DigestOfTheDefaultPassword) {
  TMD5Digest Digest;
  MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Digest);
  EXPECT_EQ(MD5DigestToHex(Digest), "B88089D88EC1074C9DF459FE4D676376");
  // The same Digest is filled again, which also shows that nothing of the first result is left in
  // the second. The hex text is in upper case.
  MD5OfString("password", Digest);
  EXPECT_EQ(MD5DigestToHex(Digest), "5F4DCC3B5AA765D61D8327DEB882CF99");
}

// ---- Compression ----

void RoundTrip(TDIRIDIEngineManager& M, const std::vector<Byte>& In, Byte Level) {
  std::vector<Byte> Packed;
  M.Compress(In.data(), static_cast<Integer>(In.size()), Level, Packed);
  ASSERT_FALSE(Packed.empty());
  std::vector<Byte> Out;
  // The maximum is exactly the original size, so each round trip also shows that the limit is
  // inclusive.
  M.Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out,
               static_cast<Integer>(In.size()));
  // The level is converted to int because a Byte would be printed as a character.
  EXPECT_EQ(Out, In) << "level " << int(Level);
}

// Random bytes hardly shrink and may even grow a little, while the text shrinks well, so both
// kinds of output size are met at each level from 0 to 9.
TEST_F(EngineHooksTest, CompressionRoundTripsAtEveryLevel) {
  const std::vector<Byte> Random = RandomBytes(1 << 20, 1);
  const std::vector<Byte> Text = CompressibleBytes(1 << 20);
  for (Byte Level = 0; Level <= 9; ++Level) {
    RoundTrip(M, Random, Level);
    RoundTrip(M, Text, Level);
  }
  std::vector<Byte> Packed;
  M.Compress(Text.data(), static_cast<Integer>(Text.size()), 9, Packed);
  // A quarter of 1 MiB is 262,144 bytes. The round trips alone would also pass if the data were
  // merely stored.
  EXPECT_LT(Packed.size(), Text.size() / 4);
  // A zlib stream: the header's check bits make the first 16 bits a
  // multiple of 31.
  EXPECT_EQ(((Packed[0] << 8) | Packed[1]) % 31, 0);
}

TEST_F(EngineHooksTest, CompressingNothingGivesAStreamOfNothing) {
  std::vector<Byte> Packed;
  M.Compress(nullptr, 0, 6, Packed);
  EXPECT_FALSE(Packed.empty());
  // Out starts with three bytes so that the empty result proves that Decompress cleared it. A
  // maximum of 0 is allowed when the stream holds nothing.
  std::vector<Byte> Out{1, 2, 3};
  M.Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out, 0);
  EXPECT_TRUE(Out.empty());
}

TEST_F(EngineHooksTest, CompressionFailuresRaise15001) {
  const Byte In[4] = {1, 2, 3, 4};
  std::vector<Byte> Out;
  // Levels end at 9, so 10 is the first one refused; the next line does the same for a negative
  // length.
  EXPECT_EQ(CodeOf([&] { M.Compress(In, 4, 10, Out); }), DIRIDI_COMPRESS);
  EXPECT_EQ(CodeOf([&] { M.Compress(In, -1, 6, Out); }), DIRIDI_COMPRESS);
  // The manager keeps the code after the exception has been caught.
  EXPECT_EQ(M.LastErrorNumber(), DIRIDI_COMPRESS);
  EXPECT_EQ(M.GetErrorString(DIRIDI_COMPRESS), "Error compressing data");
}

TEST_F(EngineHooksTest, CorruptOrTruncatedInputRaises15002) {
  const std::vector<Byte> Text = CompressibleBytes(100000);
  std::vector<Byte> Packed;
  M.Compress(Text.data(), static_cast<Integer>(Text.size()), 6, Packed);
  std::vector<Byte> Out;

  const std::vector<Byte> Garbage = RandomBytes(1000, 3);
  std::vector<Byte> Damaged = Packed;
  // Starting at 10 leaves the two-byte zlib header whole, so the fault lies in the data behind it.
  // XOR with 0xFF changes each byte it touches, whatever its value.
  for (std::size_t I = 10; I < Damaged.size(); I += 97) Damaged[I] ^= 0xFF;

  // The cases hold bare pointers into Garbage, Damaged and Packed, so these must not be resized
  // while the table is in use. The last two cases pass a good pointer, so only the length can be
  // the reason for the refusal.
  const struct {
    const char* What;
    const Byte* Data;
    Integer Size;
  } Cases[] = {
      {"not a zlib stream", Garbage.data(), 1000},
      {"damaged", Damaged.data(), static_cast<Integer>(Damaged.size())},
      {"truncated", Packed.data(), static_cast<Integer>(Packed.size() / 2)},
      {"empty", Packed.data(), 0},
      {"negative length", Packed.data(), -5},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Refilled for each case, so that an empty Out afterwards shows that a failed call clears the
    // buffer.
    Out.assign(3, 1);
    EXPECT_EQ(CodeOf([&] { M.Decompress(Case.Data, Case.Size, Out, 1 << 20); }),
              DIRIDI_UNCOMPRESS);
    EXPECT_TRUE(Out.empty());
  }
}

TEST_F(EngineHooksTest, DecompressionNeverGrowsBeyondItsMaximum) {
  // 64 MiB of zeros packs into about 64 KiB: a bomb for a reader that
  // trusts the stream.
  const std::vector<Byte> Zeros(64u << 20, 0);
  std::vector<Byte> Packed;
  M.Compress(Zeros.data(), static_cast<Integer>(Zeros.size()), 9, Packed);
  // Makes sure that the packed input itself is below the 1 MiB limit used next, so the refusal
  // must come from the output size.
  ASSERT_LT(Packed.size(), 1u << 20);

  std::vector<Byte> Out;
  EXPECT_EQ(CodeOf([&] {
              M.Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out, 1 << 20);
            }),
            DIRIDI_UNCOMPRESS);
  EXPECT_TRUE(Out.empty());

  const Integer Exact = static_cast<Integer>(Zeros.size());
  // The two sides of the limit: 67,108,863 bytes is one too few and fails, while 67,108,864
  // passes.
  EXPECT_EQ(CodeOf([&] {
              M.Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out, Exact - 1);
            }),
            DIRIDI_UNCOMPRESS);
  M.Decompress(Packed.data(), static_cast<Integer>(Packed.size()), Out, Exact);
  EXPECT_EQ(Out.size(), Zeros.size());
}

// Shared by both callbacks. The counters go up before Fail is looked at, so failed calls are
// counted too.
struct TCompressionLog {
  int Compressed = 0;
  int Decompressed = 0;
  bool Fail = false;
  std::size_t Inflate = 0;  // extra bytes the decompressor makes up
};

// The toy codec: "compressing" reverses the bytes, and so does undoing it.
void AssignReversed(const void* InBuffer, Integer InBytes, std::vector<Byte>& OutBuffer) {
  // A reverse iterator reads the element before its position, so this runs from In[InBytes - 1]
  // down to In[0]: {1, 2, 3} becomes {3, 2, 1}.
  const Byte* In = static_cast<const Byte*>(InBuffer);
  OutBuffer.assign(std::reverse_iterator(In + InBytes), std::reverse_iterator(In));
}

void ReverseCompress(void* ClientData, const void* InBuffer, Integer InBytes, Byte Level,
                     std::vector<Byte>& OutBuffer) {
  auto* Log = static_cast<TCompressionLog*>(ClientData);
  ++Log->Compressed;
  if (Log->Fail) throw std::runtime_error("no room");
  AssignReversed(InBuffer, InBytes, OutBuffer);
}

void ReverseDecompress(void* ClientData, const void* InBuffer, Integer InBytes,
                       std::vector<Byte>& OutBuffer) {
  auto* Log = static_cast<TCompressionLog*>(ClientData);
  ++Log->Decompressed;
  if (Log->Fail) throw std::runtime_error("bad data");
  AssignReversed(InBuffer, InBytes, OutBuffer);
  // The extra bytes are zeros at the end. With Inflate at 1, three bytes of input give four of
  // output.
  OutBuffer.resize(OutBuffer.size() + Log->Inflate);
}

TEST_F(EngineHooksTest, CustomCompressionCallbacks) {
  TCompressionLog Log;
  M.SetCompressCallback(&Log, ReverseCompress);
  M.SetDecompressCallback(&Log, ReverseDecompress);
  const Byte In[3] = {1, 2, 3};
  std::vector<Byte> Packed;
  M.Compress(In, 3, 6, Packed);
  EXPECT_EQ(Packed, (std::vector<Byte>{3, 2, 1}));
  std::vector<Byte> Out;
  M.Decompress(Packed.data(), 3, Out, 3);
  EXPECT_EQ(Out, (std::vector<Byte>{1, 2, 3}));

  Log.Inflate = 1;  // a callback that returns more than the caller allows
  // Four bytes come back where three are allowed, so the limit holds for a callback's output as
  // well as for the built-in codec.
  EXPECT_EQ(CodeOf([&] { M.Decompress(Packed.data(), 3, Out, 3); }), DIRIDI_UNCOMPRESS);
  Log.Inflate = 0;
  Log.Fail = true;
  // The callback throws std::runtime_error, yet the caller sees the engine's own code for the
  // operation that failed.
  EXPECT_EQ(CodeOf([&] { M.Compress(In, 3, 6, Packed); }), DIRIDI_COMPRESS);
  EXPECT_EQ(CodeOf([&] { M.Decompress(Packed.data(), 3, Out, 3); }), DIRIDI_UNCOMPRESS);
  // One good and one failed call to compress; one good, one oversized and one failed call to
  // decompress.
  EXPECT_EQ(Log.Compressed, 2);
  EXPECT_EQ(Log.Decompressed, 3);

  M.SetCompressCallback(nullptr, nullptr);
  M.SetDecompressCallback(nullptr, nullptr);
  RoundTrip(M, RandomBytes(1000, 5), 6);
  EXPECT_EQ(Log.Compressed, 2);
}

// ---- Text filters ----

void StripMarkup(void*, const AnsiString&, const AnsiString&, AnsiString& Text) {
  // Text is both input and result, so the output is gathered separately while Text is being read.
  // "<b>bold</b> text" becomes "bold text".
  AnsiString Out;
  bool InTag = false;
  for (char C : Text) {
    if (C == '<') InTag = true;
    else if (C == '>') InTag = false;
    else if (!InTag) Out += C;
  }
  Text = Out;
}

// Changes Text before it throws, so a caller that kept the partial result would be found out.
void FailingFilter(void*, const AnsiString&, const AnsiString&, AnsiString& Text) {
  Text = "half-done";
  throw std::runtime_error("filter failed");
}

TEST_F(EngineHooksTest, TextIndexFilterUsesTheInputWithoutACallbackOrWhenItFails) {
  const AnsiString Text = "<b>bold</b> text";
  AnsiString Holder;
  std::string_view Result = M.TextIndexFilter("T", "F", Text, Holder);
  // Comparing addresses, not contents, shows that the input itself is returned without a copy.
  // Result is a view that owns no bytes, so Text and Holder must outlive it.
  EXPECT_EQ(Result.data(), Text.data());

  M.SetTextIndexFilterCallback(nullptr, StripMarkup);
  Result = M.TextIndexFilter("T", "F", Text, Holder);
  EXPECT_EQ(Result, "bold text");

  M.SetTextIndexFilterCallback(nullptr, FailingFilter);
  Result = M.TextIndexFilter("T", "F", Text, Holder);
  EXPECT_EQ(Result.data(), Text.data());
  EXPECT_EQ(Result, Text);
}

void ThrowingTokenFilter(void*, const AnsiString&, const AnsiString&, const AnsiString&,
                         bool& Include) {
  // Set to false before the throw, so the true that the test expects can only come from the
  // engine.
  Include = false;
  throw std::runtime_error("token filter failed");
}

TEST_F(EngineHooksTest, TokenFilterFallsBackToIncludeWhenItRaises) {
  bool Include = false;
  M.TextIndexTokenFilter("T", "F", "word", Include);
  EXPECT_TRUE(Include);
  M.SetTextIndexTokenFilterCallback(nullptr, ThrowingTokenFilter);
  Include = false;
  M.TextIndexTokenFilter("T", "F", "word", Include);
  EXPECT_TRUE(Include);
}

// ---- Custom functions ----

TDIRIDIFunctionDefinition MakeDefinition(const AnsiString& Name, int Params) {
  TDIRIDIFunctionDefinition D;
  D.SetName(Name);
  D.ResultType = 1;
  // Parameters are numbered from 1. Each gets its own number as its type, so a test can tell the
  // positions apart.
  for (int I = 1; I <= Params; ++I) D.SetParam(I, static_cast<Byte>(I), 0);
  return D;
}

struct TFunctionSource {
  std::vector<TDIRIDIFunctionDefinition> Definitions;
  int Calls = 0;
  Integer MaxCountSeen = 0;
};

// Hands over the whole list without cutting it to MaxCount, which leaves the engine to check the
// number.
void GetHookFunctions(void* ClientData, std::vector<TDIRIDIFunctionDefinition>& Definitions,
                  Integer MaxCount) {
  auto* Source = static_cast<TFunctionSource*>(ClientData);
  ++Source->Calls;
  Source->MaxCountSeen = MaxCount;
  Definitions = Source->Definitions;
}

TEST(FunctionDefinitionTest, RecordLayout) {
  TDIRIDIFunctionDefinition D = MakeDefinition("DAYSBETWEEN", 2);
  const Byte* Raw = reinterpret_cast<const Byte*>(&D);
  // The name is a length byte followed by its characters. The 128 places for them end at byte 128,
  // so the result type comes at 129, the parameter count at 131, and the parameter types from 132
  // on, two bytes apart.
  EXPECT_EQ(Raw[0], 11);
  EXPECT_EQ(std::memcmp(Raw + 1, "DAYSBETWEEN", 11), 0);
  EXPECT_EQ(Raw[129], 1);
  EXPECT_EQ(Raw[131], 2);
  EXPECT_EQ(Raw[132], 1);
  EXPECT_EQ(Raw[134], 2);
  EXPECT_EQ(D.ParamType(2), 2);
  // Valid positions run from 1 to the number of parameters set, here 2; a definition can hold at
  // most 64.
  EXPECT_THROW(D.ParamType(3), EDIRIDIError);
  EXPECT_THROW(D.ParamType(0), EDIRIDIError);
  EXPECT_THROW(D.SetParam(65, 1, 0), EDIRIDIError);
  EXPECT_THROW(D.SetName(AnsiString(129, 'X')), EDIRIDIError);
  D.SetName(AnsiString(128, 'X'));
  EXPECT_EQ(D.Name().size(), 128u);
}

TEST_F(EngineHooksTest, FunctionTableIsLoadedByInitializeAndFreedByReset) {
  TFunctionSource Source;
  // "SECOND" and "second" match when looked up by name, but both are kept: loading does not drop
  // duplicates, so the count is 3.
  Source.Definitions = {MakeDefinition("FIRST", 0), MakeDefinition("SECOND", 2),
                        MakeDefinition("second", 1)};
  // Has to come before Initialize, which calls the callback to load the table.
  M.SetGetCustomFunctionsCallback(&Source, GetHookFunctions);
  M.Initialize("diridi.lck");
  EXPECT_EQ(Source.Calls, 1);
  EXPECT_EQ(Source.MaxCountSeen, 1023);
  ASSERT_EQ(M.FunctionCount(), 3);
  EXPECT_EQ(M.GetFunctionDefinitionByPos(0), nullptr);
  EXPECT_EQ(M.GetFunctionDefinitionByPos(4), nullptr);
  EXPECT_EQ(M.GetFunctionDefinitionByPos(-1), nullptr);
  EXPECT_EQ(M.GetFunctionDefinitionByPos(1)->Name(), "FIRST");
  const TDIRIDIFunctionDefinition* Found = M.GetFunctionDefinitionByName("second");
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found, M.GetFunctionDefinitionByPos(2));  // the first match from position 1
  EXPECT_EQ(M.GetFunctionDefinitionByName("third"), nullptr);
  // Reset empties the table that Found points into, so Found is not read after this.
  M.Reset();
  EXPECT_EQ(M.FunctionCount(), 0);
  EXPECT_EQ(M.GetFunctionDefinitionByPos(1), nullptr);
}

TEST_F(EngineHooksTest, FunctionTableRefusesTooManyOrMalformedDefinitions) {
  TDIRIDIFunctionDefinition TooManyParams = MakeDefinition("BAD", 0);
  // Written straight into the field, because SetParam refuses position 65. The name length below
  // is set by hand for the same reason, as SetName refuses more than 128 characters.
  TooManyParams.ParamCount = 65;
  TDIRIDIFunctionDefinition NameTooLong = MakeDefinition("BAD", 0);
  NameTooLong.FunctionName[0] = 200;
  const struct {
    const char* What;
    std::vector<TDIRIDIFunctionDefinition> Definitions;
  } Cases[] = {
      {"1,024 definitions", std::vector<TDIRIDIFunctionDefinition>(1024, MakeDefinition("F", 0))},
      {"more than 64 parameters", {MakeDefinition("OK", 0), TooManyParams}},
      {"a name longer than 128 characters", {NameTooLong}},
      {"no name", {MakeDefinition("", 0)}},
  };
  TFunctionSource Source;
  M.SetGetCustomFunctionsCallback(&Source, GetHookFunctions);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // A full table is loaded first, so the count of 0 after the refusal shows that the old entries
    // went too. In the case of too many parameters, the good definition ahead of the bad one is
    // not kept either.
    Source.Definitions.assign(1023, MakeDefinition("F", 0));  // the most there may be
    M.LoadFunctionDefinitions();
    ASSERT_EQ(M.FunctionCount(), 1023);
    // A refused load leaves the table empty, not holding what it had.
    Source.Definitions = Case.Definitions;
    EXPECT_THROW(M.LoadFunctionDefinitions(), EDIRIDIError);
    EXPECT_EQ(M.FunctionCount(), 0);
  }
}

struct TFunctionCall {
  AnsiString Name;
  // Starts at -1 so that a callback that never ran differs from one called with no parameters.
  Integer ParamCount = -1;
  Integer MaxParamPos = 0;
  const Byte* ParamBuffer = nullptr;
  const Byte* const* ParamBlobs = nullptr;
  Byte ResultType = 0;
  bool Answer = true;
};

void CallFunction(void* ClientData, const AnsiString& FunctionName, Integer ParamCount,
                  const TDIRIDIFieldDefinition* const*, Integer MaxParamPos,
                  const Byte* ParamBuffer, const Byte* const* ParamBlobs, Byte ResultType,
                  Byte, std::optional<std::vector<Byte>>& Result) {
  auto* Call = static_cast<TFunctionCall*>(ClientData);
  Call->Name = FunctionName;
  Call->ParamCount = ParamCount;
  Call->MaxParamPos = MaxParamPos;
  Call->ParamBuffer = ParamBuffer;
  Call->ParamBlobs = ParamBlobs;
  Call->ResultType = ResultType;
  // Without an answer, Result is left as it came in, so the engine must have cleared it before the
  // call for the last check of the test to hold.
  if (Call->Answer) Result = std::vector<Byte>{42, 0, 0, 0};
}

TEST_F(EngineHooksTest, CustomFunctionCallsTheCallbackWithTheNameInUpperCase) {
  const TDIRIDIFunctionDefinition D = MakeDefinition("DaysBetween", 2);
  const Byte Params[8] = {};
  const Byte* const Blobs[2] = {};
  // Holds a value beforehand, so that an empty result shows that it was cleared.
  std::optional<std::vector<Byte>> Result = std::vector<Byte>{9};
  M.CustomFunction(D, nullptr, Params, Blobs, 4, 0, Result);
  EXPECT_FALSE(Result.has_value());  // no callback: no result

  TFunctionCall Call;
  M.SetCustomFunctionCallback(&Call, CallFunction);
  M.CustomFunction(D, nullptr, Params, Blobs, 4, 0, Result);
  EXPECT_EQ(Call.Name, "DAYSBETWEEN");
  EXPECT_EQ(Call.ParamCount, 2);
  EXPECT_EQ(Call.MaxParamPos, 1023);
  // The addresses are compared: the callback sees the caller's own buffers, not copies.
  EXPECT_EQ(Call.ParamBuffer, Params);
  EXPECT_EQ(Call.ParamBlobs, Blobs);
  // This is the 4 passed to the call, not the definition's own result type, which MakeDefinition
  // sets to 1.
  EXPECT_EQ(Call.ResultType, 4);
  ASSERT_TRUE(Result.has_value());
  EXPECT_EQ(Result->size(), 4u);

  Call.Answer = false;
  M.CustomFunction(D, nullptr, Params, Blobs, 4, 0, Result);
  EXPECT_FALSE(Result.has_value());
}

// ---- Triggers ----

struct TFakeSession {
  bool InsideEngine = false;
  int Sets = 0;
};

// The result is only an address in disguise. It may be passed through the manager and turned back
// by FromSession, but must not be used as a real session manager, since no such object is there.
TDIRIDISessionManager* AsSession(TFakeSession& S) {
  return reinterpret_cast<TDIRIDISessionManager*>(&S);
}
TFakeSession& FromSession(const TDIRIDISessionManager* S) {
  return *reinterpret_cast<TFakeSession*>(const_cast<TDIRIDISessionManager*>(S));
}

// One log serves four kinds of callback, so RecordNumber also holds the error code in RecordError
// and the affected rows in RecordSQL.
struct TTriggerLog {
  int Calls = 0;
  Byte Type = 0;
  Integer RecordNumber = 0;
  bool InsideDuringCall = false;
  bool Throw = false;
  TDIRIDISessionManager* Session = nullptr;
  const std::vector<AnsiString>* Tables = nullptr;
  AnsiString SQL;
};

void RecordTrigger(void* ClientData, Byte TriggerType, TDIRIDISessionManager* Session,
                   TDIRIDIDatabaseManager*, TDIRIDICursor*, Integer RecordNumber, Byte*, Byte*) {
  auto* Log = static_cast<TTriggerLog*>(ClientData);
  ++Log->Calls;
  Log->Type = TriggerType;
  Log->RecordNumber = RecordNumber;
  // One test passes no session, so the pointer is checked before it is used. The flag is read
  // during the call because it is cleared again by the time the test can look.
  Log->InsideDuringCall = Session != nullptr && FromSession(Session).InsideEngine;
  if (Log->Throw) throw std::runtime_error("trigger refused");
}

void RecordError(void* ClientData, Byte ErrorType, TDIRIDISessionManager*,
                 TDIRIDIDatabaseManager*, TDIRIDICursor*, Integer, Byte*,
                 const std::exception_ptr& E, Byte& Response) {
  auto* Log = static_cast<TTriggerLog*>(ClientData);
  ++Log->Calls;
  Log->Type = ErrorType;
  try {
    // An exception_ptr can be read only by throwing it again. It must not be null here, and an
    // error of another type would leave this callback.
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& Error) {
    Log->RecordNumber = Error.ErrorCode();
  }
  Response = 2;
}

void RecordTransaction(void* ClientData, Byte TriggerType, TDIRIDISessionManager*,
                       TDIRIDIDatabaseManager*, const std::vector<AnsiString>* Tables) {
  auto* Log = static_cast<TTriggerLog*>(ClientData);
  ++Log->Calls;
  Log->Type = TriggerType;
  // Keeps only the address, so the caller's list must live as long as the log is read.
  Log->Tables = Tables;
}

void RecordSQL(void* ClientData, TDIRIDISessionManager*, TDIRIDIDatabaseManager*,
               Byte StatementType, const AnsiString& SQL, double, Integer RowsAffected) {
  auto* Log = static_cast<TTriggerLog*>(ClientData);
  ++Log->Calls;
  Log->Type = StatementType;
  Log->SQL = SQL;
  Log->RecordNumber = RowsAffected;
}

class TriggerTest : public EngineHooksTest {
 protected:
  // Routes the engine's reads and writes of the flag to TFakeSession and counts the writes, so a
  // test can tell a flag that was set and cleared from one never touched.
  void SetUp() override {
    TDIRIDIInsideEngineAccess Access;
    Access.GetInsideEngine = [](const TDIRIDISessionManager* S) {
      return FromSession(S).InsideEngine;
    };
    Access.SetInsideEngine = [](TDIRIDISessionManager* S, bool Value) {
      FromSession(S).InsideEngine = Value;
      ++FromSession(S).Sets;
    };
    SetInsideEngineAccess(Access);
  }
  // The access functions are set outside any manager, so they are taken away here; otherwise they
  // would still treat a later test's session as a TFakeSession.
  void TearDown() override { SetInsideEngineAccess({}); }
};

TEST_F(TriggerTest, WithoutCallbacksNothingHappens) {
  TFakeSession Session;
  M.Trigger(0, AsSession(Session), nullptr, nullptr, -1, nullptr, nullptr);
  // 1 is neither the initial 0 nor the 2 that RecordError answers, so finding it again shows that
  // Error left it alone.
  Byte Response = 1;
  M.Error(0, AsSession(Session), nullptr, nullptr, 1, nullptr, nullptr, Response);
  EXPECT_EQ(Response, 1);
  M.TransactionTrigger(0, AsSession(Session), nullptr, nullptr);
  M.SQLTrigger(AsSession(Session), nullptr, 1, "SELECT 1", 0.0, 0);
  EXPECT_EQ(Session.Sets, 0);
}

TEST_F(TriggerTest, TriggerRunsInsideTheEngineAndPassesExceptionsOn) {
  TFakeSession Session;
  TTriggerLog Log;
  M.SetTriggerCallback(&Log, RecordTrigger);
  M.Trigger(0, AsSession(Session), nullptr, nullptr, -1, nullptr, nullptr);
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_EQ(Log.RecordNumber, -1);
  EXPECT_TRUE(Log.InsideDuringCall);
  EXPECT_FALSE(Session.InsideEngine);

  // Already inside (a trigger running inside another): the flag stays set.
  Session.InsideEngine = true;
  // The first call wrote the flag twice, so the count is cleared to show that a nested call writes
  // it not at all. Clearing the flag there would end the outer trigger's protection too early.
  Session.Sets = 0;
  M.Trigger(3, AsSession(Session), nullptr, nullptr, 7, nullptr, nullptr);
  EXPECT_TRUE(Session.InsideEngine);
  EXPECT_EQ(Session.Sets, 0);

  Session.InsideEngine = false;
  Log.Throw = true;
  EXPECT_THROW(M.Trigger(1, AsSession(Session), nullptr, nullptr, 7, nullptr, nullptr),
               std::runtime_error);
  // The flag is cleared even when the callback throws; left set, it would make the next trigger
  // look nested.
  EXPECT_FALSE(Session.InsideEngine);

  // No session: the callback still runs.
  Log.Throw = false;
  M.Trigger(5, nullptr, nullptr, nullptr, 9, nullptr, nullptr);
  EXPECT_EQ(Log.Type, 5);
}

TEST_F(TriggerTest, ErrorTransactionAndSQLTriggers) {
  TFakeSession Session;
  TTriggerLog Log;
  M.SetErrorCallback(&Log, RecordError);
  M.SetTransactionTriggerCallback(&Log, RecordTransaction);
  M.SetSQLTriggerCallback(&Log, RecordSQL);

  std::exception_ptr E;
  try {
    // RecordError reads an engine error code, so a real engine error is raised and captured. The
    // count of three calls further down shows that raising it does not run the error callback.
    M.RaiseError(DIRIDI_KEYVIOL, {}, {}, {}, "orders", {}, "primary");
  } catch (...) {
    E = std::current_exception();
  }
  Byte Response = 0;
  M.Error(1, AsSession(Session), nullptr, nullptr, 3, nullptr, E, Response);
  EXPECT_EQ(Response, 2);
  EXPECT_EQ(Log.RecordNumber, DIRIDI_KEYVIOL);

  const std::vector<AnsiString> Tables{"orders", "lines"};
  M.TransactionTrigger(0, AsSession(Session), nullptr, &Tables);
  EXPECT_EQ(Log.Tables, &Tables);
  M.SQLTrigger(AsSession(Session), nullptr, 2, "INSERT INTO t VALUES (1)", 0.5, 1);
  EXPECT_EQ(Log.SQL, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(Log.RecordNumber, 1);
  EXPECT_EQ(Log.Calls, 3);
  EXPECT_EQ(Session.Sets, 6);  // set and reset around each of the three calls
  EXPECT_FALSE(Session.InsideEngine);
}

// Told that no handler waits, the engine calls neither callback; setting a
// callback makes its trigger wanted again.
TEST_F(TriggerTest, UnwantedTriggersMakeNoCall) {
  TFakeSession Session;
  TTriggerLog Log;
  M.SetTriggerCallback(&Log, RecordTrigger);
  M.SetSQLTriggerCallback(&Log, RecordSQL);
  EXPECT_TRUE(M.RecordTriggersWanted());
  EXPECT_TRUE(M.SQLTriggerWanted());
  // The first argument is for record triggers, the second for the SQL trigger. The callbacks stay
  // set, and the session flag is not touched either.
  M.SetTriggersWanted(false, false);
  M.Trigger(0, AsSession(Session), nullptr, nullptr, -1, nullptr, nullptr);
  M.SQLTrigger(AsSession(Session), nullptr, 2, "INSERT INTO t VALUES (1)", 0.5, 1);
  EXPECT_EQ(Log.Calls, 0);
  EXPECT_EQ(Session.Sets, 0);

  M.SetTriggersWanted(false, true);
  M.SQLTrigger(AsSession(Session), nullptr, 2, "INSERT INTO t VALUES (1)", 0.5, 1);
  EXPECT_EQ(Log.Calls, 1);
  // Setting the very same callback is enough to make record triggers wanted again after the false
  // above. The last lines show the same for the SQL trigger.
  M.SetTriggerCallback(&Log, RecordTrigger);
  EXPECT_TRUE(M.RecordTriggersWanted());
  M.Trigger(1, AsSession(Session), nullptr, nullptr, 4, nullptr, nullptr);
  EXPECT_EQ(Log.Calls, 2);
  EXPECT_EQ(Log.Type, 1);
  M.SetTriggersWanted(true, false);
  M.SetSQLTriggerCallback(&Log, RecordSQL);
  EXPECT_TRUE(M.SQLTriggerWanted());
}

}  // namespace
}  // namespace diridi
