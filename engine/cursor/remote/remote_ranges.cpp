// The remote paths of setting and removing a range. The keys travel as the
// client builds them, unpadded: the server pads them for the field counts
// sent with them, as it pads the keys of its own callers.
#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// KeySize bytes: the key given, the key of the record given, or all zero.
void PackRangeKey(TDIRIDICursor& Cursor, TDIRIDIOutgoingMessage& Message, bool KeysProvided, const Byte* Buffer) {
  std::vector<Byte> Key(Cursor.KeySize(), 0);
  if (Buffer != nullptr && !Key.empty()) {
    if (KeysProvided) {
      std::copy_n(Buffer, Key.size(), Key.begin());
    } else {
      Cursor.GetKeyValues(Buffer, Key.data());
    }
  }
  Message.Pack(Key.data(), static_cast<Integer>(Key.size()));
}

}  // namespace

void TDIRIDICursor::RemoteSetRange(bool KeysProvided, const Byte* BeginBuffer, Integer BeginFieldCount,
                                   const Byte* EndBuffer, Integer EndFieldCount) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.BeginAtPosition(REQUEST_SETRANGE);
  PackRangeKey(*this, Message, KeysProvided, BeginBuffer);
  Message.PackInteger(BeginFieldCount);
  PackRangeKey(*this, Message, KeysProvided, EndBuffer);
  Message.PackInteger(EndFieldCount);
  Request.Exchange();
  Request.UnpackCursorInfo();
  FRangeInEffect = true;
}

void TDIRIDICursor::RemoteResetRange() {
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_RESETRANGE);
  Request.Exchange();
  ClearRange();
  Request.UnpackCursorInfo();
}

}  // namespace diridi
