#include "engine/foundation/crypto/md5.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

inline Cardinal RotateLeft(Cardinal x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The round functions in forms with fewer dependent steps: F picks y or z
// by x, G the same by z; G's two halves never share a set bit, so adding
// them is their OR and lets the sum start before both are known.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) (((x) & (z)) + ((y) & ~(z)))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

#define MD5_STEP(f, a, b, c, d, x, s, ac) \
  a = RotateLeft(a + f(b, c, d) + (x) + Cardinal(ac), s) + b

// Word I of a 64-byte block, little-endian.
inline Cardinal BlockWord(const Byte* block, int i) {
  Cardinal w;
  std::memcpy(&w, block + 4 * i, 4);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
  return w;
}

// Runs Count 64-byte blocks through the state. The words are read from the
// caller's bytes as they are needed: no decoded copy of them is made.
void Transform(Cardinal state[4], const Byte* block, std::size_t count) {
  Cardinal a = state[0], b = state[1], c = state[2], d = state[3];
  for (; count > 0; --count, block += 64) {
    const Cardinal a0 = a, b0 = b, c0 = c, d0 = d;
#define X(i) BlockWord(block, i)
    MD5_STEP(MD5_F, a, b, c, d, X(0), 7, 0xd76aa478);
    MD5_STEP(MD5_F, d, a, b, c, X(1), 12, 0xe8c7b756);
    MD5_STEP(MD5_F, c, d, a, b, X(2), 17, 0x242070db);
    MD5_STEP(MD5_F, b, c, d, a, X(3), 22, 0xc1bdceee);
    MD5_STEP(MD5_F, a, b, c, d, X(4), 7, 0xf57c0faf);
    MD5_STEP(MD5_F, d, a, b, c, X(5), 12, 0x4787c62a);
    MD5_STEP(MD5_F, c, d, a, b, X(6), 17, 0xa8304613);
    MD5_STEP(MD5_F, b, c, d, a, X(7), 22, 0xfd469501);
    MD5_STEP(MD5_F, a, b, c, d, X(8), 7, 0x698098d8);
    MD5_STEP(MD5_F, d, a, b, c, X(9), 12, 0x8b44f7af);
    MD5_STEP(MD5_F, c, d, a, b, X(10), 17, 0xffff5bb1);
    MD5_STEP(MD5_F, b, c, d, a, X(11), 22, 0x895cd7be);
    MD5_STEP(MD5_F, a, b, c, d, X(12), 7, 0x6b901122);
    MD5_STEP(MD5_F, d, a, b, c, X(13), 12, 0xfd987193);
    MD5_STEP(MD5_F, c, d, a, b, X(14), 17, 0xa679438e);
    MD5_STEP(MD5_F, b, c, d, a, X(15), 22, 0x49b40821);

    MD5_STEP(MD5_G, a, b, c, d, X(1), 5, 0xf61e2562);
    MD5_STEP(MD5_G, d, a, b, c, X(6), 9, 0xc040b340);
    MD5_STEP(MD5_G, c, d, a, b, X(11), 14, 0x265e5a51);
    MD5_STEP(MD5_G, b, c, d, a, X(0), 20, 0xe9b6c7aa);
    MD5_STEP(MD5_G, a, b, c, d, X(5), 5, 0xd62f105d);
    MD5_STEP(MD5_G, d, a, b, c, X(10), 9, 0x02441453);
    MD5_STEP(MD5_G, c, d, a, b, X(15), 14, 0xd8a1e681);
    MD5_STEP(MD5_G, b, c, d, a, X(4), 20, 0xe7d3fbc8);
    MD5_STEP(MD5_G, a, b, c, d, X(9), 5, 0x21e1cde6);
    MD5_STEP(MD5_G, d, a, b, c, X(14), 9, 0xc33707d6);
    MD5_STEP(MD5_G, c, d, a, b, X(3), 14, 0xf4d50d87);
    MD5_STEP(MD5_G, b, c, d, a, X(8), 20, 0x455a14ed);
    MD5_STEP(MD5_G, a, b, c, d, X(13), 5, 0xa9e3e905);
    MD5_STEP(MD5_G, d, a, b, c, X(2), 9, 0xfcefa3f8);
    MD5_STEP(MD5_G, c, d, a, b, X(7), 14, 0x676f02d9);
    MD5_STEP(MD5_G, b, c, d, a, X(12), 20, 0x8d2a4c8a);

    MD5_STEP(MD5_H, a, b, c, d, X(5), 4, 0xfffa3942);
    MD5_STEP(MD5_H, d, a, b, c, X(8), 11, 0x8771f681);
    MD5_STEP(MD5_H, c, d, a, b, X(11), 16, 0x6d9d6122);
    MD5_STEP(MD5_H, b, c, d, a, X(14), 23, 0xfde5380c);
    MD5_STEP(MD5_H, a, b, c, d, X(1), 4, 0xa4beea44);
    MD5_STEP(MD5_H, d, a, b, c, X(4), 11, 0x4bdecfa9);
    MD5_STEP(MD5_H, c, d, a, b, X(7), 16, 0xf6bb4b60);
    MD5_STEP(MD5_H, b, c, d, a, X(10), 23, 0xbebfbc70);
    MD5_STEP(MD5_H, a, b, c, d, X(13), 4, 0x289b7ec6);
    MD5_STEP(MD5_H, d, a, b, c, X(0), 11, 0xeaa127fa);
    MD5_STEP(MD5_H, c, d, a, b, X(3), 16, 0xd4ef3085);
    MD5_STEP(MD5_H, b, c, d, a, X(6), 23, 0x04881d05);
    MD5_STEP(MD5_H, a, b, c, d, X(9), 4, 0xd9d4d039);
    MD5_STEP(MD5_H, d, a, b, c, X(12), 11, 0xe6db99e5);
    MD5_STEP(MD5_H, c, d, a, b, X(15), 16, 0x1fa27cf8);
    MD5_STEP(MD5_H, b, c, d, a, X(2), 23, 0xc4ac5665);

    MD5_STEP(MD5_I, a, b, c, d, X(0), 6, 0xf4292244);
    MD5_STEP(MD5_I, d, a, b, c, X(7), 10, 0x432aff97);
    MD5_STEP(MD5_I, c, d, a, b, X(14), 15, 0xab9423a7);
    MD5_STEP(MD5_I, b, c, d, a, X(5), 21, 0xfc93a039);
    MD5_STEP(MD5_I, a, b, c, d, X(12), 6, 0x655b59c3);
    MD5_STEP(MD5_I, d, a, b, c, X(3), 10, 0x8f0ccc92);
    MD5_STEP(MD5_I, c, d, a, b, X(10), 15, 0xffeff47d);
    MD5_STEP(MD5_I, b, c, d, a, X(1), 21, 0x85845dd1);
    MD5_STEP(MD5_I, a, b, c, d, X(8), 6, 0x6fa87e4f);
    MD5_STEP(MD5_I, d, a, b, c, X(15), 10, 0xfe2ce6e0);
    MD5_STEP(MD5_I, c, d, a, b, X(6), 15, 0xa3014314);
    MD5_STEP(MD5_I, b, c, d, a, X(13), 21, 0x4e0811a1);
    MD5_STEP(MD5_I, a, b, c, d, X(4), 6, 0xf7537e82);
    MD5_STEP(MD5_I, d, a, b, c, X(11), 10, 0xbd3af235);
    MD5_STEP(MD5_I, c, d, a, b, X(2), 15, 0x2ad7d2bb);
    MD5_STEP(MD5_I, b, c, d, a, X(9), 21, 0xeb86d391);
#undef X

    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// The last bytes of a message (Length of them, fewer than 64) padded and
// closed by the message's bit count into Tail: one block, or two when the
// count does not fit after the bytes. Returns the blocks made.
std::size_t PadTail(Byte Tail[128], const Byte* Rest, std::size_t Length, std::uint64_t Bits) {
  const std::size_t Blocks = Length < 56 ? 1 : 2;
  std::memcpy(Tail, Rest, Length);
  Tail[Length] = 0x80;
  std::memset(Tail + Length + 1, 0, Blocks * 64 - 8 - Length - 1);
  PutUInt32LE(Tail + Blocks * 64 - 8, Cardinal(Bits));
  PutUInt32LE(Tail + Blocks * 64 - 4, Cardinal(Bits >> 32));
  return Blocks;
}

void PutDigest(TMD5Digest& Digest, const Cardinal State[4]) {
  for (int i = 0; i < 4; ++i) PutUInt32LE(Digest.data() + 4 * i, State[i]);
}

}  // namespace

void SecureZeroBytes(void* Data, std::size_t Count) {
  if (Count == 0) return;
  std::memset(Data, 0, Count);
  // The memory is taken as read after the clearing, so that the compiler
  // keeps it even where the bytes are never used again.
  __asm__ __volatile__("" : : "r"(Data) : "memory");
}

void MD5Init(TMD5Context& Context) {
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.Count[0] = 0;
  Context.Count[1] = 0;
  std::memset(Context.Buffer, 0, sizeof(Context.Buffer));
}

void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count) {
  if (Count == 0) return;
  const Byte* input = static_cast<const Byte*>(Data);
  std::size_t index = (Context.Count[0] >> 3) & 0x3F;

  // The bit count is modulo 2^64, carried across the two 32-bit halves.
  std::uint64_t bits = (std::uint64_t(Context.Count[1]) << 32) | Context.Count[0];
  bits += std::uint64_t(Count) << 3;
  Context.Count[0] = Cardinal(bits);
  Context.Count[1] = Cardinal(bits >> 32);

  std::size_t room = 64 - index;
  std::size_t i = 0;
  if (Count >= room) {
    std::memcpy(Context.Buffer + index, input, room);
    Transform(Context.State, Context.Buffer, 1);
    i = room;
    const std::size_t whole = (Count - i) / 64;
    Transform(Context.State, input + i, whole);
    i += whole * 64;
    index = 0;
  }
  std::memcpy(Context.Buffer + index, input + i, Count - i);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  const std::uint64_t bits = (std::uint64_t(Context.Count[1]) << 32) | Context.Count[0];
  const std::size_t index = (Context.Count[0] >> 3) & 0x3F;
  Byte tail[128];
  const std::size_t blocks = PadTail(tail, Context.Buffer, index, bits);
  Transform(Context.State, tail, blocks);
  PutDigest(Digest, Context.State);
  SecureZeroBytes(tail, sizeof(tail));
  SecureZeroBytes(&Context, sizeof(Context));
}

void MD5OfBuffer(const void* Data, std::size_t Count, TMD5Digest& Digest) {
  // The whole blocks straight from the caller's bytes, the rest padded in
  // a block or two of its own.
  const Byte* input = static_cast<const Byte*>(Data);
  Cardinal state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const std::size_t whole = Count / 64;
  Transform(state, input, whole);
  Byte tail[128];
  const std::size_t blocks = PadTail(tail, input + whole * 64, Count % 64, std::uint64_t(Count) << 3);
  Transform(state, tail, blocks);
  PutDigest(Digest, state);
  SecureZeroBytes(tail, sizeof(tail));
  SecureZeroBytes(state, sizeof(state));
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
    result[2 * i] = digits[Digest[i] >> 4];
    result[2 * i + 1] = digits[Digest[i] & 0x0F];
  }
  return result;
}

}  // namespace diridi
