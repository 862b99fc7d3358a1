// The record changes of a remote cursor: the server's cursor makes them,
// with its own triggers, error hook, locks and key checks; the client
// sends where it stands, the record and its changed blobs, and takes the
// cursor information back.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// Lock protocols of a session.
constexpr Byte kPessimisticLocking = 0;

// The client's note of a record lock that the server has already given
// back.
void DropRecordLock(TDIRIDITableManager* Table, Integer RecordNumber) {
  if (Table != nullptr && Table->RecordIsLocked(RecordNumber)) Table->UnlockRecord(RecordNumber);
}

// The server freed its blobs with the post: so does the client, while a
// failed post keeps them for another try.
void FreePostedBlobs(TDIRIDICursor& Cursor) {
  if (Cursor.TableManager() != nullptr && Cursor.TableManager()->HasBlobFields()) Cursor.FreeAllBlobs(true, true);
}

}  // namespace

void TDIRIDICursor::PackRemotePosition(TDIRIDIOutgoingMessage& Message) const {
  Message.Pack(FBookmarkBuffer.data(), RemoteBookmarkSize());
  Message.PackBoolean(FBOF);
  Message.PackBoolean(FEOF);
}

void TDIRIDICursor::RemoteAppendRecord(Byte* RecordBuffer, bool RefreshFilter) {
  {
    TDIRIDICursorRequest Request(*this);
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_APPENDRECORD);
    PackRemotePosition(Message);
    Message.Pack(RecordBuffer, FRecordSize);
    Message.PackBoolean(RefreshFilter);
    PackDirtyBlobs(Message);
    Request.Exchange();
    Request.UnpackCursorInfo();
  }
  FreePostedBlobs(*this);
}

void TDIRIDICursor::RemoteModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter) {
  const Integer Number = FCurRecordNumber;
  {
    TDIRIDICursorRequest Request(*this);
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_MODIFYRECORD);
    PackRemotePosition(Message);
    Message.Pack(RecordBuffer, FRecordSize);
    Message.PackBoolean(UnlockIt);
    Message.PackBoolean(RefreshFilter);
    PackDirtyBlobs(Message);
    Request.Exchange();
    Request.UnpackCursorInfo();
  }
  // The server released its lock with the update.
  if (UnlockIt && SessionManager()->LockProtocol() == kPessimisticLocking) DropRecordLock(FTableManager, Number);
  FreePostedBlobs(*this);
}

void TDIRIDICursor::RemoteDeleteRecord(Byte* RecordBuffer, bool RefreshFilter) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_DELETERECORD);
  PackRemotePosition(Message);
  Message.Pack(RecordBuffer, FRecordSize);
  Message.PackBoolean(RefreshFilter);
  Request.Exchange();
  Request.UnpackCursorInfo();
}

void TDIRIDICursor::RemoteCancelRecord() {
  {
    TDIRIDICursorRequest Request(*this);
    Request.Begin(REQUEST_CANCELRECORD);
    Request.Exchange();
  }
  // The server released its lock with the cancel.
  if (SessionManager()->LockProtocol() == kPessimisticLocking) DropRecordLock(FTableManager, FCurRecordNumber);
}

void TDIRIDICursor::RemoteFlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                                       bool ForceIndexHeader, bool ForceBlobHeader) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_FLUSHBUFFERS);
  Message.PackBoolean(ForceFlush);
  Message.PackBoolean(AdjustBuffers);
  Message.PackBoolean(ForceDataHeader);
  Message.PackBoolean(ForceIndexHeader);
  Message.PackBoolean(ForceBlobHeader);
  Request.Exchange();
}

void TDIRIDICursor::RemoteFlushOSBuffers() {
  TDIRIDICursorRequest Request(*this);
  Request.Begin(REQUEST_FLUSHOSBUFFERS);
  Request.Exchange();
}

}  // namespace diridi
