// MD5 message digest (RFC 1321).
//
// The engine compares 16-byte digests in place of secrets and contents: the
// engine signature in file and message headers, password digests, backup
// checks, record hashes and row hashes. A context is a plain value owned by
// the caller; MD5Final wipes it so that no trace of the hashed data is left
// in memory. The routines keep no shared state: any thread may call them, each
// on its own context.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "engine/foundation/base_types.h"

namespace diridi {

// The digest as the bytes RFC 1321 outputs them (A, B, C, D little-endian).
using TMD5Digest = std::array<Byte, 16>;

struct TMD5Context {
  Cardinal State[4];   // A, B, C, D
  Cardinal Count[2];   // message length in bits, low word first (wraps at 2^64)
  Byte Buffer[64];     // input not yet transformed
};

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, std::size_t Count);
// Pads, appends the bit count, writes the digest and wipes the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

void MD5OfBuffer(const void* Data, std::size_t Count, TMD5Digest& Digest);
// Digest of the text's 8-bit bytes, without any terminator.
void MD5OfString(std::string_view Text, TMD5Digest& Digest);

bool MD5DigestsEqual(const TMD5Digest& A, const TMD5Digest& B);
// 32 characters: two upper-case hexadecimal digits per byte, in byte order.
AnsiString MD5DigestToHex(const TMD5Digest& Digest);

// Overwrites memory in a way the optimiser may not drop; used to wipe keys
// and work copies of hashed or enciphered data.
void SecureZeroBytes(void* Data, std::size_t Count);

}  // namespace diridi
