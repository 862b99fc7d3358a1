/*
 * Holds message bytes in one vector that is resized in whole 65,536-byte pieces, so a pointer from
 * Data can go stale after Reserve or Shrink.
 */
#include "engine/storage/remote/message_buffer.h"

#include <limits>

#include "engine/foundation/exceptions.h"
#include "engine/storage/remote/message_header.h"

namespace diridi {

TDIRIDIMessageBuffer::TDIRIDIMessageBuffer() : FBytes(kMessagePieceSize) {}

void TDIRIDIMessageBuffer::Reserve(LargeInt Needed) {
  if (Needed < 0 || Needed > std::numeric_limits<Integer>::max() - kMessagePieceSize) {
    throw EDIRIDIError("Remote message buffer size out of range");
  }
  if (Needed <= Size()) return;
  // Rounds up: 65,537 bytes needed give 131,072, while 65,536 fit the first piece and return
  // above.
  const LargeInt Rounded = (Needed + kMessagePieceSize - 1) / kMessagePieceSize * kMessagePieceSize;
  FBytes.resize(static_cast<std::size_t>(Rounded));
}

void TDIRIDIMessageBuffer::Shrink() {
  if (Size() == kMessagePieceSize) return;
  FBytes.resize(kMessagePieceSize);
  FBytes.shrink_to_fit();
}

}  // namespace diridi
