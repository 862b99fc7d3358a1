// TDIRIDIMessageBuffer: the heap block a remote message is built or
// received in.
//
// Its size is always a multiple of 65,536 bytes. It grows on demand,
// keeping its content and zero-filling the new part, and is shrunk back to
// 65,536 bytes when an exchange ends, so one large message does not pin its
// memory. Sizes come from the caller, which bounds them first (a received
// size is checked against the largest message the engine takes before any
// buffer is sized for it).
//
// Threads: belongs to one exchange at a time (the session's lock).
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIMessageBuffer {
 public:
  TDIRIDIMessageBuffer();

  Byte* Data() { return FBytes.data(); }
  const Byte* Data() const { return FBytes.data(); }
  Integer Size() const { return static_cast<Integer>(FBytes.size()); }

  // Grows to the next multiple of 65,536 that holds Needed bytes (never
  // shrinks here). Raises EDIRIDIError for a negative size.
  void Reserve(LargeInt Needed);
  // Back to 65,536 bytes (zero-filled when it grows again).
  void Shrink();

 private:
  std::vector<Byte> FBytes;
};

}  // namespace diridi
