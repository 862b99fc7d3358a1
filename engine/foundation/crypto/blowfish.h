// Blowfish block cipher (64-bit blocks, 16 rounds) with a CBC chain.
//
// This is the engine's default cipher behind the replaceable crypto hooks: it
// enciphers table records, index pages and the traffic of encrypted remote
// sessions. A context is keyed once (per table or per session) with the MD5
// digest of a password and an all-zero IV, then used for many buffers; each
// buffer is enciphered on its own, with the chain reset to the IV afterwards,
// so any buffer can be read back alone.
//
// A context is a plain value owned by the caller. Block operations only read
// it; the CBC operations advance its chain, so one context serves one thread
// at a time. Blocks are read and written as two big-endian 32-bit halves,
// left half first.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"

namespace diridi {

constexpr std::size_t BlowfishBlockSize = 8;
// The schedule folds the key into the 18 P entries of 4 bytes each; bytes
// beyond that would have no effect, so longer keys are refused.
constexpr std::size_t BlowfishMaxKeyLength = 72;

struct TBlowfishContext {
  Byte IV[BlowfishBlockSize];
  Byte Chain[BlowfishBlockSize];
  Cardinal S[4][256];
  Cardinal P[18];
};

// Standard key schedule (521 block encryptions). Key must hold 1 to
// BlowfishMaxKeyLength bytes, else EDIRIDIError is raised. IV points to 8
// bytes, or is null for an all-zero IV; the chain starts at the IV.
void BlowfishInit(TBlowfishContext& Context, const void* Key, std::size_t KeyLength,
                  const void* IV = nullptr);

// One 8-byte block; In and Out may be the same block.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const Byte* In, Byte* Out);
void BlowfishDecryptBlock(const TBlowfishContext& Context, const Byte* In, Byte* Out);

// Out = encrypt(In XOR chain); chain = Out. In and Out may be the same block.
void BlowfishEncryptCBC(TBlowfishContext& Context, const Byte* In, Byte* Out);
// Out = decrypt(In) XOR chain; chain = In. In and Out may be the same block.
void BlowfishDecryptCBC(TBlowfishContext& Context, const Byte* In, Byte* Out);

// Chain = IV.
void BlowfishResetChain(TBlowfishContext& Context);

// Dest[i] = A[i] XOR B[i] for N bytes; Dest may be A or B.
void BlowfishXorBytes(const void* A, const void* B, void* Dest, std::size_t N);

// Enciphers (deciphers) a buffer in place in whole 8-byte CBC blocks from its
// start; a tail of fewer than 8 bytes stays as it is. The chain is reset to
// the IV afterwards, also when the call fails.
void BlowfishEncryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Length);
void BlowfishDecryptBuffer(TBlowfishContext& Context, void* Buffer, std::size_t Length);

// Wipes the key schedule and chain.
void BlowfishWipe(TBlowfishContext& Context);

namespace blowfish_detail {
// The fractional hexadecimal digits of pi that seed every key schedule.
extern const Cardinal InitialP[18];
extern const Cardinal InitialS[4][256];
}  // namespace blowfish_detail

}  // namespace diridi
