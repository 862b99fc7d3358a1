/*
 * Checks a table file's version byte, then its signature digest, and gives the first mismatch as
 * an error code.
 */
#include "engine/storage/table/table_file_signature.h"

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

Word TableFileSignatureError(Byte VersionNum, const TMD5Digest& FileSignature) {
  // An older known version gives DIRIDI_OLDVERSION even when its signature differs too.
  if (VersionNum != TableFileVersion) {
    return TDIRIDIEngineManager::ValidVersion(VersionNum) ? DIRIDI_OLDVERSION : DIRIDI_BADSIGNATURE;
  }
  TMD5Digest Default{};
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, Default);
  if (FileSignature != GetEngineManager().SignatureDigest() && FileSignature != Default) {
    return DIRIDI_BADSIGNATURE;
  }
  return 0;
}

}  // namespace diridi
