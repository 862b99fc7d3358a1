// The remote paths of choosing the index and of positioning: each one
// request, after which the server's cursor stands where this one should,
// and the reply's cursor information says where that is.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

void TDIRIDICursor::RemoteSetIndexName(const AnsiString& Value, Byte Pos) {
  TDIRIDICursorRequest Request(*this);
  Request.BeginAtPosition(REQUEST_SETINDEXNAME).PackString(Value);
  Request.Exchange();
  // The bookmark of the reply is a key of the new index: the index is
  // switched before it is read.
  ClearRange();
  SwitchIndex(Pos);
  UpdateFiltersInEffect();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::RemoteSetToBegin() {
  if (FTableManager == nullptr) return;
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_SETTOBEGIN);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::RemoteSetToEnd() {
  if (FTableManager == nullptr) return;
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_SETTOEND);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

bool TDIRIDICursor::RemoteSetToRecordNumber(Integer Value) {
  if (FTableManager == nullptr) return false;
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_SETTORECNO).PackInteger(Value);
  Request.Exchange();
  Request.UnpackCursorInfo();
  // The server stops on the nearest visible record when there is no
  // record of that number: only the number it reached tells.
  return FSequenceNumber == Value;
}

void TDIRIDICursor::RemoteSetToCursor(TDIRIDICursor& SourceCursor) {
  if (FTableManager == nullptr) return;
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.BeginAtPosition(REQUEST_SETTOCURSOR);
  Message.PackInteger(SourceCursor.RemoteID());
  Message.Pack(SourceCursor.FBookmarkBuffer.data(), SourceCursor.RemoteBookmarkSize());
  Message.PackBoolean(SourceCursor.FBOF);
  Message.PackBoolean(SourceCursor.FEOF);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

bool TDIRIDICursor::RemoteSetToBookmark(const Byte* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
  if (FTableManager == nullptr) return false;
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_SETTOBOOKMARK);
  Message.Pack(BookmarkBuffer, RemoteBookmarkSize());
  Message.PackBoolean(NearSet);
  Message.PackBoolean(SuppressChangeDetection);
  Request.Exchange();
  const bool Reached = Request.Reply().UnpackBoolean();
  Request.UnpackCursorInfo();
  return Reached;
}

}  // namespace diridi
