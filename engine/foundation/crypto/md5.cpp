/*
 * Computes MD5 digests three ways: in pieces through a context, in one call over a single buffer,
 * and over up to eight messages of equal length at once. In each way, 64-byte blocks are folded
 * into a four-word state, then a closing stretch of padding and bit count, and the state is
 * written out little-endian. Transform does this for one block and TransformLanes for eight blocks
 * in parallel, so both must give the same result. A context goes through MD5Init, then MD5Update
 * as often as needed, then MD5Final, which leaves it zeroed, so reuse starts with MD5Init again.
 */
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/crypto/md5_lanes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

// n must lie between 1 and 31, because a shift by 32 is undefined. For example, 0x80000001 rotated
// by 4 gives 0x00000018: the top bit comes back in at the bottom.
inline Cardinal RotateLeft(Cardinal x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// A bitwise choice: where a bit of x is 1 the result takes y, elsewhere z.
inline Cardinal F(Cardinal x, Cardinal y, Cardinal z) { return (x & y) | (~x & z); }
// The same choice with z as the selector: x where z is 1, y where it is 0.
inline Cardinal G(Cardinal x, Cardinal y, Cardinal z) { return (x & z) | (y & ~z); }
inline Cardinal H(Cardinal x, Cardinal y, Cardinal z) { return x ^ y ^ z; }
inline Cardinal I(Cardinal x, Cardinal y, Cardinal z) { return y ^ (x | ~z); }

// Only a is overwritten. Callers pass the four variables in rotated order (a, d, c, b) instead of
// moving values between them, so the order of the steps carries the data flow.
#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  a = RotateLeft(a + f(b, c, d) + (x) + Cardinal(ac), s) + b

// The block's words are read where they lie, so no copy of the caller's
// data is made here that would need wiping.
inline Cardinal Word32(const Byte* block, int i) {
  // The copy through memcpy allows a block at any address, aligned or not. Bytes 01 02 03 04 give
  // 0x04030201 on either byte order, thanks to the swap below.
  Cardinal w;
  std::memcpy(&w, block + 4 * i, sizeof(w));
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

// Folds one 64-byte block into state. The block is read again in every round, so it must not
// change during the call.
void Transform(Cardinal state[4], const Byte block[64]) {
#define x(i) Word32(block, i)
  Cardinal a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(F, a, b, c, d, x(0), 7, 0xd76aa478);
  MD5_STEP(F, d, a, b, c, x(1), 12, 0xe8c7b756);
  MD5_STEP(F, c, d, a, b, x(2), 17, 0x242070db);
  MD5_STEP(F, b, c, d, a, x(3), 22, 0xc1bdceee);
  MD5_STEP(F, a, b, c, d, x(4), 7, 0xf57c0faf);
  MD5_STEP(F, d, a, b, c, x(5), 12, 0x4787c62a);
  MD5_STEP(F, c, d, a, b, x(6), 17, 0xa8304613);
  MD5_STEP(F, b, c, d, a, x(7), 22, 0xfd469501);
  MD5_STEP(F, a, b, c, d, x(8), 7, 0x698098d8);
  MD5_STEP(F, d, a, b, c, x(9), 12, 0x8b44f7af);
  MD5_STEP(F, c, d, a, b, x(10), 17, 0xffff5bb1);
  MD5_STEP(F, b, c, d, a, x(11), 22, 0x895cd7be);
  MD5_STEP(F, a, b, c, d, x(12), 7, 0x6b901122);
  MD5_STEP(F, d, a, b, c, x(13), 12, 0xfd987193);
  MD5_STEP(F, c, d, a, b, x(14), 17, 0xa679438e);
  MD5_STEP(F, b, c, d, a, x(15), 22, 0x49b40821);

  // Each round visits all sixteen words once in its own order. Here the index starts at 1 and
  // advances by 5 modulo 16: 1, 6, 11, 0, and so on.
  MD5_STEP(G, a, b, c, d, x(1), 5, 0xf61e2562);
  MD5_STEP(G, d, a, b, c, x(6), 9, 0xc040b340);
  MD5_STEP(G, c, d, a, b, x(11), 14, 0x265e5a51);
  MD5_STEP(G, b, c, d, a, x(0), 20, 0xe9b6c7aa);
  MD5_STEP(G, a, b, c, d, x(5), 5, 0xd62f105d);
  MD5_STEP(G, d, a, b, c, x(10), 9, 0x02441453);
  MD5_STEP(G, c, d, a, b, x(15), 14, 0xd8a1e681);
  MD5_STEP(G, b, c, d, a, x(4), 20, 0xe7d3fbc8);
  MD5_STEP(G, a, b, c, d, x(9), 5, 0x21e1cde6);
  MD5_STEP(G, d, a, b, c, x(14), 9, 0xc33707d6);
  MD5_STEP(G, c, d, a, b, x(3), 14, 0xf4d50d87);
  MD5_STEP(G, b, c, d, a, x(8), 20, 0x455a14ed);
  MD5_STEP(G, a, b, c, d, x(13), 5, 0xa9e3e905);
  MD5_STEP(G, d, a, b, c, x(2), 9, 0xfcefa3f8);
  MD5_STEP(G, c, d, a, b, x(7), 14, 0x676f02d9);
  MD5_STEP(G, b, c, d, a, x(12), 20, 0x8d2a4c8a);

  // The third round starts at word 5 and advances by 3 modulo 16.
  MD5_STEP(H, a, b, c, d, x(5), 4, 0xfffa3942);
  MD5_STEP(H, d, a, b, c, x(8), 11, 0x8771f681);
  MD5_STEP(H, c, d, a, b, x(11), 16, 0x6d9d6122);
  MD5_STEP(H, b, c, d, a, x(14), 23, 0xfde5380c);
  MD5_STEP(H, a, b, c, d, x(1), 4, 0xa4beea44);
  MD5_STEP(H, d, a, b, c, x(4), 11, 0x4bdecfa9);
  MD5_STEP(H, c, d, a, b, x(7), 16, 0xf6bb4b60);
  MD5_STEP(H, b, c, d, a, x(10), 23, 0xbebfbc70);
  MD5_STEP(H, a, b, c, d, x(13), 4, 0x289b7ec6);
  MD5_STEP(H, d, a, b, c, x(0), 11, 0xeaa127fa);
  MD5_STEP(H, c, d, a, b, x(3), 16, 0xd4ef3085);
  MD5_STEP(H, b, c, d, a, x(6), 23, 0x04881d05);
  MD5_STEP(H, a, b, c, d, x(9), 4, 0xd9d4d039);
  MD5_STEP(H, d, a, b, c, x(12), 11, 0xe6db99e5);
  MD5_STEP(H, c, d, a, b, x(15), 16, 0x1fa27cf8);
  MD5_STEP(H, b, c, d, a, x(2), 23, 0xc4ac5665);

  // The last round starts at word 0 and advances by 7 modulo 16.
  MD5_STEP(I, a, b, c, d, x(0), 6, 0xf4292244);
  MD5_STEP(I, d, a, b, c, x(7), 10, 0x432aff97);
  MD5_STEP(I, c, d, a, b, x(14), 15, 0xab9423a7);
  MD5_STEP(I, b, c, d, a, x(5), 21, 0xfc93a039);
  MD5_STEP(I, a, b, c, d, x(12), 6, 0x655b59c3);
  MD5_STEP(I, d, a, b, c, x(3), 10, 0x8f0ccc92);
  MD5_STEP(I, c, d, a, b, x(10), 15, 0xffeff47d);
  MD5_STEP(I, b, c, d, a, x(1), 21, 0x85845dd1);
  MD5_STEP(I, a, b, c, d, x(8), 6, 0x6fa87e4f);
  MD5_STEP(I, d, a, b, c, x(15), 10, 0xfe2ce6e0);
  MD5_STEP(I, c, d, a, b, x(6), 15, 0xa3014314);
  MD5_STEP(I, b, c, d, a, x(13), 21, 0x4e0811a1);
  MD5_STEP(I, a, b, c, d, x(4), 6, 0xf7537e82);
  MD5_STEP(I, d, a, b, c, x(11), 10, 0xbd3af235);
  MD5_STEP(I, c, d, a, b, x(2), 15, 0x2ad7d2bb);
  MD5_STEP(I, b, c, d, a, x(9), 21, 0xeb86d391);

  // The incoming state is added back, modulo 2^32, which links this block to all those before it.
  // Storing a to d alone would give a different digest.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
#undef x
}

#undef MD5_STEP

// Eight messages hashed side by side, one in each lane: the same steps on
// eight words at once.
typedef Cardinal TLanes __attribute__((vector_size(32)));
// Must equal the number of Cardinal elements in TLanes: 32 bytes of 4-byte words make 8.
constexpr std::size_t kLanes = 8;

// (Macros: a function passing such vectors by value would change its
// calling convention with the processor's features.)
#define FL(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define GL(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define HL(x, y, z) ((x) ^ (y) ^ (z))
#define IL(x, y, z) ((y) ^ ((x) | ~(z)))

// Unlike MD5_STEP, this takes the index k of a word and reads it from an array that must be called
// w in the calling scope. The sum is held in t because the rotation uses it twice.
#define MD5_LANES_STEP(f, a, b, c, d, k, s, ac)   \
  do {                                             \
    const TLanes t = a + f(b, c, d) + w[k] + Cardinal(ac); \
    a = ((t << (s)) | (t >> (32 - (s)))) + b;      \
  } while (0)

// W: room for the block words (the caller wipes it).
__attribute__((target_clones("avx2", "default"))) void TransformLanes(TLanes state[4], const Byte* const blocks[kLanes],
                                                                        TLanes w[16]) {
  // Turns the input on its side: w[i][l] is word i of message l, so one vector holds the same word
  // of all eight messages. All eight pointers are read, so each must lead to 64 readable bytes.
  for (int i = 0; i < 16; ++i) {
    for (std::size_t l = 0; l < kLanes; ++l) w[i][l] = Word32(blocks[l], i);
  }
  TLanes a = state[0], b = state[1], c = state[2], d = state[3];

  // The words, shifts and constants follow Transform step for step. A difference in any one of
  // them would make the bulk digests disagree with the single ones.
  MD5_LANES_STEP(FL, a, b, c, d, 0, 7, 0xd76aa478);
  MD5_LANES_STEP(FL, d, a, b, c, 1, 12, 0xe8c7b756);
  MD5_LANES_STEP(FL, c, d, a, b, 2, 17, 0x242070db);
  MD5_LANES_STEP(FL, b, c, d, a, 3, 22, 0xc1bdceee);
  MD5_LANES_STEP(FL, a, b, c, d, 4, 7, 0xf57c0faf);
  MD5_LANES_STEP(FL, d, a, b, c, 5, 12, 0x4787c62a);
  MD5_LANES_STEP(FL, c, d, a, b, 6, 17, 0xa8304613);
  MD5_LANES_STEP(FL, b, c, d, a, 7, 22, 0xfd469501);
  MD5_LANES_STEP(FL, a, b, c, d, 8, 7, 0x698098d8);
  MD5_LANES_STEP(FL, d, a, b, c, 9, 12, 0x8b44f7af);
  MD5_LANES_STEP(FL, c, d, a, b, 10, 17, 0xffff5bb1);
  MD5_LANES_STEP(FL, b, c, d, a, 11, 22, 0x895cd7be);
  MD5_LANES_STEP(FL, a, b, c, d, 12, 7, 0x6b901122);
  MD5_LANES_STEP(FL, d, a, b, c, 13, 12, 0xfd987193);
  MD5_LANES_STEP(FL, c, d, a, b, 14, 17, 0xa679438e);
  MD5_LANES_STEP(FL, b, c, d, a, 15, 22, 0x49b40821);

  MD5_LANES_STEP(GL, a, b, c, d, 1, 5, 0xf61e2562);
  MD5_LANES_STEP(GL, d, a, b, c, 6, 9, 0xc040b340);
  MD5_LANES_STEP(GL, c, d, a, b, 11, 14, 0x265e5a51);
  MD5_LANES_STEP(GL, b, c, d, a, 0, 20, 0xe9b6c7aa);
  MD5_LANES_STEP(GL, a, b, c, d, 5, 5, 0xd62f105d);
  MD5_LANES_STEP(GL, d, a, b, c, 10, 9, 0x02441453);
  MD5_LANES_STEP(GL, c, d, a, b, 15, 14, 0xd8a1e681);
  MD5_LANES_STEP(GL, b, c, d, a, 4, 20, 0xe7d3fbc8);
  MD5_LANES_STEP(GL, a, b, c, d, 9, 5, 0x21e1cde6);
  MD5_LANES_STEP(GL, d, a, b, c, 14, 9, 0xc33707d6);
  MD5_LANES_STEP(GL, c, d, a, b, 3, 14, 0xf4d50d87);
  MD5_LANES_STEP(GL, b, c, d, a, 8, 20, 0x455a14ed);
  MD5_LANES_STEP(GL, a, b, c, d, 13, 5, 0xa9e3e905);
  MD5_LANES_STEP(GL, d, a, b, c, 2, 9, 0xfcefa3f8);
  MD5_LANES_STEP(GL, c, d, a, b, 7, 14, 0x676f02d9);
  MD5_LANES_STEP(GL, b, c, d, a, 12, 20, 0x8d2a4c8a);

  MD5_LANES_STEP(HL, a, b, c, d, 5, 4, 0xfffa3942);
  MD5_LANES_STEP(HL, d, a, b, c, 8, 11, 0x8771f681);
  MD5_LANES_STEP(HL, c, d, a, b, 11, 16, 0x6d9d6122);
  MD5_LANES_STEP(HL, b, c, d, a, 14, 23, 0xfde5380c);
  MD5_LANES_STEP(HL, a, b, c, d, 1, 4, 0xa4beea44);
  MD5_LANES_STEP(HL, d, a, b, c, 4, 11, 0x4bdecfa9);
  MD5_LANES_STEP(HL, c, d, a, b, 7, 16, 0xf6bb4b60);
  MD5_LANES_STEP(HL, b, c, d, a, 10, 23, 0xbebfbc70);
  MD5_LANES_STEP(HL, a, b, c, d, 13, 4, 0x289b7ec6);
  MD5_LANES_STEP(HL, d, a, b, c, 0, 11, 0xeaa127fa);
  MD5_LANES_STEP(HL, c, d, a, b, 3, 16, 0xd4ef3085);
  MD5_LANES_STEP(HL, b, c, d, a, 6, 23, 0x04881d05);
  MD5_LANES_STEP(HL, a, b, c, d, 9, 4, 0xd9d4d039);
  MD5_LANES_STEP(HL, d, a, b, c, 12, 11, 0xe6db99e5);
  MD5_LANES_STEP(HL, c, d, a, b, 15, 16, 0x1fa27cf8);
  MD5_LANES_STEP(HL, b, c, d, a, 2, 23, 0xc4ac5665);

  MD5_LANES_STEP(IL, a, b, c, d, 0, 6, 0xf4292244);
  MD5_LANES_STEP(IL, d, a, b, c, 7, 10, 0x432aff97);
  MD5_LANES_STEP(IL, c, d, a, b, 14, 15, 0xab9423a7);
  MD5_LANES_STEP(IL, b, c, d, a, 5, 21, 0xfc93a039);
  MD5_LANES_STEP(IL, a, b, c, d, 12, 6, 0x655b59c3);
  MD5_LANES_STEP(IL, d, a, b, c, 3, 10, 0x8f0ccc92);
  MD5_LANES_STEP(IL, c, d, a, b, 10, 15, 0xffeff47d);
  MD5_LANES_STEP(IL, b, c, d, a, 1, 21, 0x85845dd1);
  MD5_LANES_STEP(IL, a, b, c, d, 8, 6, 0x6fa87e4f);
  MD5_LANES_STEP(IL, d, a, b, c, 15, 10, 0xfe2ce6e0);
  MD5_LANES_STEP(IL, c, d, a, b, 6, 15, 0xa3014314);
  MD5_LANES_STEP(IL, b, c, d, a, 13, 21, 0x4e0811a1);
  MD5_LANES_STEP(IL, a, b, c, d, 4, 6, 0xf7537e82);
  MD5_LANES_STEP(IL, d, a, b, c, 11, 10, 0xbd3af235);
  MD5_LANES_STEP(IL, c, d, a, b, 2, 15, 0x2ad7d2bb);
  MD5_LANES_STEP(IL, b, c, d, a, 9, 21, 0xeb86d391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef MD5_LANES_STEP
#undef FL
#undef GL
#undef HL
#undef IL

}  // namespace

// A zero Count returns before Data is touched, so an empty range may come with a null pointer.
void SecureZeroBytes(void* Data, std::size_t Count) {
  if (Count == 0) return;
  std::memset(Data, 0, Count);
  // The barrier makes the zeros observable, so the store cannot be dropped
  // as dead.
  __asm__ __volatile__("" : : "r"(Data) : "memory");
}

// The starting state is the one the MD5 standard fixes; MD5OfBuffer and MD5OfBuffers repeat the
// same four values.
void MD5Init(TMD5Context& Context) {
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.Count[0] = 0;
  Context.Count[1] = 0;
  std::memset(Context.Buffer, 0, sizeof(Context.Buffer));
}

// The digest does not depend on how a message is split between calls, since a partial block waits
// in Buffer until later input completes it.
void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count) {
  if (Count == 0) return;
  const Byte* input = static_cast<const Byte*>(Data);
  // The number of bytes already waiting in Buffer, taken before the count moves on. After 100
  // bytes Count[0] is 800, and 800 >> 3 is 100, which leaves 36 modulo 64. The low word is enough,
  // as only bits 3 to 8 matter.
  std::size_t index = (Context.Count[0] >> 3) & 0x3F;

  // The bit count is modulo 2^64, carried across the two 32-bit halves.
  std::uint64_t bits = (std::uint64_t(Context.Count[1]) << 32) | Context.Count[0];
  bits += std::uint64_t(Count) << 3;
  Context.Count[0] = Cardinal(bits);
  Context.Count[1] = Cardinal(bits >> 32);

  // Room is 1 to 64, as a full buffer is transformed at once and never left waiting. With index 36
  // and Count 200, 28 bytes fill the buffer, two blocks are read directly from offsets 28 and 92,
  // and the last 44 bytes go to the start of Buffer.
  std::size_t room = 64 - index;
  std::size_t i = 0;
  if (Count >= room) {
    std::memcpy(Context.Buffer + index, input, room);
    Transform(Context.State, Context.Buffer);
    for (i = room; i + 63 < Count; i += 64) Transform(Context.State, input + i);
    index = 0;
  }
  std::memcpy(Context.Buffer + index, input + i, Count - i);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  static const Byte padding[64] = {0x80};
  Byte lengthBytes[8];
  // The length is saved before padding, because MD5Update counts the padding bytes as well and the
  // digest must hold the length of the message alone.
  PutUInt32LE(lengthBytes, Context.Count[0]);
  PutUInt32LE(lengthBytes + 4, Context.Count[1]);

  std::size_t index = (Context.Count[0] >> 3) & 0x3F;
  // Pads to 56 bytes modulo 64, leaving exactly 8 for the length. At least one byte is added:
  // index 55 takes 1, while index 56 takes 64 and runs into another block.
  std::size_t padLength = index < 56 ? 56 - index : 120 - index;
  MD5Update(Context, padding, padLength);
  // These 8 bytes complete the block, so this call runs the last Transform and State is final
  // afterwards.
  MD5Update(Context, lengthBytes, 8);

  for (int i = 0; i < 4; ++i) PutUInt32LE(Digest.data() + 4 * i, Context.State[i]);
  SecureZeroBytes(&Context, sizeof(Context));
}

// Gives the digest that MD5Init, MD5Update and MD5Final would give. With a zero Count, Data is not
// read, and the single block holds just padding and a zero length.
void MD5OfBuffer(const void* Data, std::size_t Count, TMD5Digest& Digest) {
  // One pass without a context: whole blocks straight from the input, the
  // tail, padding and bit count in one or two blocks on the stack.
  Cardinal state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const Byte* input = static_cast<const Byte*>(Data);
  // Rounds down to a multiple of 64: a Count of 150 gives 128, with 22 bytes left for the tail.
  const std::size_t whole = Count & ~std::size_t{63};
  for (std::size_t i = 0; i < whole; i += 64) Transform(state, input + i);
  const std::size_t rest = Count - whole;
  // The tail block(s) are cleared and wiped whole, in sizes known here, so
  // that a short message (a record) takes no calls for either.
  Byte tail[128];
  // The tail needs the rest, one marker byte and 8 length bytes. A rest of 55 fills 64 exactly; 56
  // needs the second block.
  const bool oneBlock = rest < 56;
  const std::size_t tailSize = oneBlock ? 64 : 128;
  if (oneBlock) {
    std::memset(tail, 0, 64);
  } else {
    std::memset(tail, 0, 128);
  }
  if (rest > 0) std::memcpy(tail, input + whole, rest);
  tail[rest] = 0x80;
  const std::uint64_t bits = std::uint64_t(Count) << 3;
  // The length sits in the last 8 bytes of the part in use. For a 3-byte message, bits is 24, so
  // tail[56] becomes 0x18.
  PutUInt32LE(tail + tailSize - 8, Cardinal(bits));
  PutUInt32LE(tail + tailSize - 4, Cardinal(bits >> 32));
  Transform(state, tail);
  if (!oneBlock) Transform(state, tail + 64);
  for (int i = 0; i < 4; ++i) PutUInt32LE(Digest.data() + 4 * i, state[i]);
  if (oneBlock) {
    SecureZeroBytes(tail, 64);
  } else {
    SecureZeroBytes(tail, 128);
  }
}

void MD5OfBuffers(const Byte* const* Data, std::size_t Buffers, std::size_t Count, TMD5Digest* Digests) {
  for (std::size_t Done = 0; Done < Buffers; Done += kLanes) {
    // Up to eight messages at once; spare lanes hash the first one again.
    const std::size_t Lanes = std::min(kLanes, Buffers - Done);
    const Byte* input[kLanes];
    // TransformLanes reads all eight inputs, so spare lanes need a valid pointer too. With 10
    // messages, the second pass has Lanes 2: lanes 0 and 1 take Data[8] and Data[9], and lanes 2
    // to 7 take Data[8].
    for (std::size_t l = 0; l < kLanes; ++l) input[l] = Data[Done + (l < Lanes ? l : 0)];
    TLanes state[4];
    TLanes w[16];
    const Cardinal start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int i = 0; i < 4; ++i) {
      for (std::size_t l = 0; l < kLanes; ++l) state[i][l] = start[i];
    }
    const std::size_t whole = Count & ~std::size_t{63};
    const Byte* blocks[kLanes];
    for (std::size_t i = 0; i < whole; i += 64) {
      // All messages share one length, so every lane reaches its tail at the same time.
      for (std::size_t l = 0; l < kLanes; ++l) blocks[l] = input[l] + i;
      TransformLanes(state, blocks, w);
    }
    // Each message's tail, padding and bit count, as MD5OfBuffer makes them.
    const std::size_t rest = Count - whole;
    const std::size_t tailSize = rest < 56 ? 64 : 128;
    const std::uint64_t bits = std::uint64_t(Count) << 3;
    Byte tail[kLanes][128];
    for (std::size_t l = 0; l < kLanes; ++l) {
      if (rest > 0) std::memcpy(tail[l], input[l] + whole, rest);
      tail[l][rest] = 0x80;
      // The tail starts out uninitialised, so the gap between the marker and the length must be
      // cleared here. It is empty for a rest of 55 and 63 bytes long for a rest of 56.
      std::memset(tail[l] + rest + 1, 0, tailSize - 8 - rest - 1);
      PutUInt32LE(tail[l] + tailSize - 8, Cardinal(bits));
      PutUInt32LE(tail[l] + tailSize - 4, Cardinal(bits >> 32));
      blocks[l] = tail[l];
    }
    TransformLanes(state, blocks, w);
    if (tailSize == 128) {
      for (std::size_t l = 0; l < kLanes; ++l) blocks[l] = tail[l] + 64;
      TransformLanes(state, blocks, w);
    }
    // Only the real lanes are written out, so Digests needs room for Buffers entries and no more.
    for (std::size_t l = 0; l < Lanes; ++l) {
      for (int i = 0; i < 4; ++i) PutUInt32LE(Digests[Done + l].data() + 4 * i, state[i][l]);
    }
    // Wiped in every pass: the tails and w hold message data, and state holds the digests.
    SecureZeroBytes(tail, sizeof(tail));
    SecureZeroBytes(w, sizeof(w));
    SecureZeroBytes(state, sizeof(state));
  }
}

void MD5OfString(std::string_view Text, TMD5Digest& Digest) {
  MD5OfBuffer(Text.data(), Text.size(), Digest);
}

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B) {
  return std::memcmp(A.data(), B.data(), A.size()) == 0;
}

AnsiString MD5DigestToHex(const TMD5Digest& Digest) {
  static const char digits[] = "0123456789ABCDEF";
  AnsiString result(32, '0');
  for (std::size_t i = 0; i < Digest.size(); ++i) {
    // The high half goes first, so the byte 0x3C becomes "3C".
    result[2 * i] = digits[Digest[i] >> 4];
    result[2 * i + 1] = digits[Digest[i] & 0x0F];
  }
  return result;
}

}  // namespace diridi
