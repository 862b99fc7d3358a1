/*
 * Masks a buffer in place with a mask that depends on position, so handling it in pieces means
 * advancing both start values.
 */
#include "engine/foundation/crypto/scrambler.h"

namespace diridi {

void ScrambleBuffer(void* Buffer, std::size_t Length, Byte First, Byte Second) {
  Byte* p = static_cast<Byte*>(Buffer);
  Byte rising = First;
  Byte falling = Second;
  for (std::size_t i = 0; i < Length; ++i) {
    p[i] = Byte(p[i] ^ rising ^ falling);
    rising = Byte(rising + 1);
    falling = Byte(falling - 1);
  }
}

}  // namespace diridi
