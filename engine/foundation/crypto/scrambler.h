// The byte scrambler: a cheap, self-inverse veil over bytes that need hiding
// from a casual look (older table headers, the server's configuration file).
// It is not a cipher. No state; any thread may call it.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"

namespace diridi {

// XORs every byte with two one-byte counters: one starts at First and rises
// by one per byte, the other starts at Second and falls by one per byte, both
// modulo 256. Running it again with the same First and Second restores the
// buffer.
void ScrambleBuffer(void* Buffer, std::size_t Length, Byte First, Byte Second);

}  // namespace diridi
