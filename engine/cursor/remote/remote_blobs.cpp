// The blob requests of a remote cursor: the server opens a blob, sends its
// contents with the reply and closes it again when the client's last open
// of it closes.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// The blob size and bytes that a reply carries next. The size is bounded
// by what the reply still holds before anything is allocated for it.
void UnpackBlobContents(TDIRIDIIncomingMessage& Reply, std::vector<Byte>& Contents) {
  const Integer Size = Reply.UnpackInteger();
  if (Size < 0 || Size > Reply.RemainingSize()) RaiseMalformedMessage();
  Contents.assign(static_cast<std::size_t>(Size), Byte{0});
  if (Size > 0) Reply.UnpackExact(Contents.data(), Size);
}

}  // namespace

void TDIRIDICursor::RemoteOpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields,
                                   bool SystemBlob, bool NoRemoteCall, std::vector<Byte>& Contents) {
  if (NoRemoteCall) {
    // The contents came with the reply that brought the record.
    UnpackBlobContents(SessionManager()->Remote().Reply(), Contents);
    return;
  }
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_OPENBLOB);
  Message.PackWord(FieldNum);
  Message.Pack(RecordBuffer, FRecordSize);
  Message.PackByte(Mode);
  Message.PackBoolean(UsePhysicalFields);
  Message.PackBoolean(SystemBlob);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  // Taken whole or not at all: a short reply leaves the caller's buffer.
  std::vector<Byte> Record(FRecordSize);
  Reply.UnpackExact(Record.data(), FRecordSize);
  UnpackBlobContents(Reply, Contents);
  std::copy(Record.begin(), Record.end(), RecordBuffer);
}

void TDIRIDICursor::RemoteFreeBlob(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields,
                                   bool SystemBlob) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_FREEBLOB);
  Message.PackWord(FieldNum);
  Message.Pack(RecordBuffer, FRecordSize);
  Message.PackBoolean(UsePhysicalFields);
  Message.PackBoolean(SystemBlob);
  Request.Exchange();
}

void TDIRIDICursor::RemoteFreeAllBlobs(bool ForceFree) {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_FREEALLBLOBS).PackBoolean(ForceFree);
  Request.Exchange();
}

}  // namespace diridi
