// MD5 of several messages of one length at once (md5.h): up to eight are
// hashed side by side, which takes little more time than one. For bulk
// work such as a rebuild hashing every record of a table.
#pragma once

#include <cstddef>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

// The digests of Buffers messages of Count bytes each (Data[i] into
// Digests[i]), as MD5OfBuffer gives them.
void MD5OfBuffers(const Byte* const* Data, std::size_t Buffers, std::size_t Count, TMD5Digest* Digests);

}  // namespace diridi
