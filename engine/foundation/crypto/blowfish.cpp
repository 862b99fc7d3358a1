/*
 * Encrypts and decrypts 64-bit blocks with the Blowfish cipher, singly or in cipher block chaining
 * mode. BlowfishInit expands a key into the P and S tables of the context and must run before data
 * is processed; the block routines then only read those tables. The single-block CBC calls advance
 * Context.Chain, so blocks must be passed in message order, with BlowfishResetChain between
 * messages. The buffer calls work in place, carry the chain in locals and leave the context back
 * at its IV.
 */
#include "engine/foundation/crypto/blowfish.h"

#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {
namespace {

inline Cardinal LoadBigEndian(const Byte* p) {
  return (Cardinal(p[0]) << 24) | (Cardinal(p[1]) << 16) | (Cardinal(p[2]) << 8) | Cardinal(p[3]);
}

inline void StoreBigEndian(Byte* p, Cardinal v) {
  p[0] = Byte(v >> 24);
  p[1] = Byte(v >> 16);
  p[2] = Byte(v >> 8);
  p[3] = Byte(v);
}

// Each byte of x, highest first, picks an entry from its own S box: 0x01020304 uses S[0][1],
// S[1][2], S[2][3] and S[3][4]. The unmasked x >> 24 stays within 256 entries only while Cardinal
// is 32 bits wide, and the sums rely on unsigned wraparound.
inline Cardinal Round(const TBlowfishContext& c, Cardinal x) {
  return ((c.S[0][x >> 24] + c.S[1][(x >> 16) & 0xFF]) ^ c.S[2][(x >> 8) & 0xFF]) + c.S[3][x & 0xFF];
}

void EncryptHalves(const TBlowfishContext& c, Cardinal& left, Cardinal& right) {
  Cardinal l = left, r = right;
  // Each pass does two rounds with the roles of l and r exchanged, which saves a swap per round.
  for (int i = 0; i < 16; i += 2) {
    l ^= c.P[i];
    r ^= Round(c, l);
    r ^= c.P[i + 1];
    l ^= Round(c, r);
  }
  l ^= c.P[16];
  r ^= c.P[17];
  // The halves are stored crossed over; DecryptHalves relies on this to undo the rounds.
  left = r;
  right = l;
}

void DecryptHalves(const TBlowfishContext& c, Cardinal& left, Cardinal& right) {
  Cardinal l = left, r = right;
  // Same network with P taken backwards: the loop uses entries 17 down to 2, leaving 1 and 0 for
  // the end.
  for (int i = 17; i > 1; i -= 2) {
    l ^= c.P[i];
    r ^= Round(c, l);
    r ^= c.P[i - 1];
    l ^= Round(c, r);
  }
  l ^= c.P[1];
  r ^= c.P[0];
  left = r;
  right = l;
}

// Resets the chain when a buffer operation ends, however it ends.
class ChainReset {
 public:
  explicit ChainReset(TBlowfishContext& context) : FContext(context) {}
  ~ChainReset() { BlowfishResetChain(FContext); }
  ChainReset(const ChainReset&) = delete;
  ChainReset& operator=(const ChainReset&) = delete;

 private:
  TBlowfishContext& FContext;
};

}  // namespace

void BlowfishInit(TBlowfishContext& Context, const void* Key, std::size_t KeyLength,
                  const void* IV) {
  // Checked before the context is touched, so a rejected key leaves it unchanged. A zero length
  // would also divide by zero in the key loop.
  if (Key == nullptr || KeyLength == 0 || KeyLength > BlowfishMaxKeyLength) {
    throw EDIRIDIError("Invalid cipher key length (" + std::to_string(KeyLength) +
                       " bytes; 1 to " + std::to_string(BlowfishMaxKeyLength) + " expected)");
  }
  std::memcpy(Context.P, blowfish_detail::InitialP, sizeof(Context.P));
  std::memcpy(Context.S, blowfish_detail::InitialS, sizeof(Context.S));

  const Byte* key = static_cast<const Byte*>(Key);
  std::size_t k = 0;
  for (Cardinal& entry : Context.P) {
    Cardinal data = 0;
    for (int j = 0; j < 4; ++j) {
      // The key repeats cyclically across the P entries: a 3-byte key ABC yields the words ABCA,
      // BCAB, CABC and so on.
      data = (data << 8) | key[k];
      k = (k + 1) % KeyLength;
    }
    entry ^= data;
  }

  // Both halves carry over from call to call, and each call already uses the entries replaced so
  // far, so the order of P, then S[0] to S[3], must not change.
  Cardinal left = 0, right = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptHalves(Context, left, right);
    Context.P[i] = left;
    Context.P[i + 1] = right;
  }
  for (auto& box : Context.S) {
    for (int i = 0; i < 256; i += 2) {
      EncryptHalves(Context, left, right);
      box[i] = left;
      box[i + 1] = right;
    }
  }

  if (IV != nullptr) {
    std::memcpy(Context.IV, IV, BlowfishBlockSize);
  } else {
    std::memset(Context.IV, 0, BlowfishBlockSize);
  }
  BlowfishResetChain(Context);
}

// Both halves are loaded before anything is stored, so In and Out may be the same block.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const Byte* In, Byte* Out) {
  Cardinal left = LoadBigEndian(In), right = LoadBigEndian(In + 4);
  EncryptHalves(Context, left, right);
  StoreBigEndian(Out, left);
  StoreBigEndian(Out + 4, right);
}

void BlowfishDecryptBlock(const TBlowfishContext& Context, const Byte* In, Byte* Out) {
  Cardinal left = LoadBigEndian(In), right = LoadBigEndian(In + 4);
  DecryptHalves(Context, left, right);
  StoreBigEndian(Out, left);
  StoreBigEndian(Out + 4, right);
}

void BlowfishEncryptCBC(TBlowfishContext& Context, const Byte* In, Byte* Out) {
  Byte block[BlowfishBlockSize];
  BlowfishXorBytes(In, Context.Chain, block, BlowfishBlockSize);
  BlowfishEncryptBlock(Context, block, Out);
  std::memcpy(Context.Chain, Out, BlowfishBlockSize);
}

void BlowfishDecryptCBC(TBlowfishContext& Context, const Byte* In, Byte* Out) {
  Byte cipher[BlowfishBlockSize];
  // Saved first because Out may be In, and the ciphertext is needed afterwards as the next chain
  // value.
  std::memcpy(cipher, In, BlowfishBlockSize);
  BlowfishDecryptBlock(Context, cipher, Out);
  BlowfishXorBytes(Out, Context.Chain, Out, BlowfishBlockSize);
  std::memcpy(Context.Chain, cipher, BlowfishBlockSize);
}

void BlowfishResetChain(TBlowfishContext& Context) {
  std::memcpy(Context.Chain, Context.IV, BlowfishBlockSize);
}

void BlowfishXorBytes(const void* A, const void* B, void* Dest, std::size_t N) {
  const Byte* a = static_cast<const Byte*>(A);
  const Byte* b = static_cast<const Byte*>(B);
  Byte* d = static_cast<Byte*>(Dest);
  for (std::size_t i = 0; i < N; ++i) d[i] = Byte(a[i] ^ b[i]);
}

// Starts from the current Context.Chain, so earlier CBC calls without a reset affect the first
// block.
void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Length) {
  ChainReset reset(Context);
  Byte* p = static_cast<Byte*>(Buffer);
  // The chain stays in registers from block to block; XOR on the halves is
  // XOR on the bytes, whichever order they were loaded in.
  Cardinal chainLeft = LoadBigEndian(Context.Chain), chainRight = LoadBigEndian(Context.Chain + 4);
  // Only whole blocks are processed: with Length 20, offsets 0 and 8 are handled and the last 4
  // bytes stay as they were.
  for (std::size_t i = 0; i + BlowfishBlockSize <= Length; i += BlowfishBlockSize) {
    Cardinal left = LoadBigEndian(p + i) ^ chainLeft, right = LoadBigEndian(p + i + 4) ^ chainRight;
    EncryptHalves(Context, left, right);
    StoreBigEndian(p + i, left);
    StoreBigEndian(p + i + 4, right);
    chainLeft = left;
    chainRight = right;
  }
}

void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Length) {
  ChainReset reset(Context);
  Byte* p = static_cast<Byte*>(Buffer);
  // No block waits for the one before it (the chain is the earlier cipher
  // block, already at hand), so the processor overlaps their rounds.
  Cardinal chainLeft = LoadBigEndian(Context.Chain), chainRight = LoadBigEndian(Context.Chain + 4);
  for (std::size_t i = 0; i + BlowfishBlockSize <= Length; i += BlowfishBlockSize) {
    // Kept apart from left and right, since the store below overwrites the ciphertext that the
    // next block needs.
    const Cardinal cipherLeft = LoadBigEndian(p + i), cipherRight = LoadBigEndian(p + i + 4);
    Cardinal left = cipherLeft, right = cipherRight;
    DecryptHalves(Context, left, right);
    StoreBigEndian(p + i, left ^ chainLeft);
    StoreBigEndian(p + i + 4, right ^ chainRight);
    chainLeft = cipherLeft;
    chainRight = cipherRight;
  }
}

// Covers the tables, IV and chain together, so BlowfishInit must run again before the context is
// reused.
void BlowfishWipe(TBlowfishContext& Context) { SecureZeroBytes(&Context, sizeof(Context)); }

}  // namespace diridi
