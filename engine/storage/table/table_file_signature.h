// The version byte and signature digest that every table file (data,
// index, blob) carries in its header, and the error a file gets on opening
// when they are not this engine's.
//
// Pure apart from reading the engine manager's signature; any thread.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {

// The version byte this engine writes into its table files.
inline constexpr Byte TableFileVersion = 6;

// 0 when VersionNum is TableFileVersion and FileSignature is the digest of
// the engine manager's signature or of the engine's default signature;
// else 12035 (DIRIDI_OLDVERSION) for an older known version, or 12036
// (DIRIDI_BADSIGNATURE) for an unknown version or another signature.
Word TableFileSignatureError(Byte VersionNum, const TMD5Digest& FileSignature);

}  // namespace diridi
