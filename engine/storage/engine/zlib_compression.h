// The engine's default compression: zlib streams (RFC 1950) in memory.
//
// These are the plain routines behind the Compress and Decompress hooks
// (engine_hooks.h), which turn their failures into engine errors. They
// report failure by result and never raise, except that running out of
// memory propagates (std::bad_alloc). Any thread may call them; each thread
// keeps one deflate and one inflate stream from call to call, which only
// saves their setup.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

// Out := the zlib stream of In at Level (0 stores, 9 compresses most).
// False for a level outside 0..9 or a failure of the library.
bool ZlibCompress(const void* In, std::size_t InBytes, int Level, std::vector<Byte>& Out);

enum class TZlibInflateResult {
  Ok,
  Corrupt,   // not a zlib stream, damaged, or cut short
  TooLarge,  // would inflate to more than the caller's maximum
};

// Out := the inflated stream, grown in steps of 64 KiB and never beyond
// MaxOutBytes (a stream that inflates to exactly MaxOutBytes is fine). Bytes
// after the end of the stream are ignored.
TZlibInflateResult ZlibDecompress(const void* In, std::size_t InBytes, std::vector<Byte>& Out,
                                  std::size_t MaxOutBytes);

}  // namespace diridi
