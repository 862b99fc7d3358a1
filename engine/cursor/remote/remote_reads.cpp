// The remote paths of the record reads: the current record, its clone, and
// next and prior records read ahead.
//
// A read-ahead reply holds up to RecordsToRead entries (result, cursor
// information, record) and is kept as the cursor's local reply copy; each
// GetNextRecord or GetPriorRecord takes one entry. A new request goes only
// when the copy is used up or another request moved or changed the cursor
// since (the cursor's last request is then another one).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

// The record value of a reply entry: into Buffer when the read found one,
// else the buffer is zero-filled; skipped without a buffer.
void TakeRecord(TDIRIDIIncomingMessage& Reply, Word Result, Byte* Buffer, Integer RecordSize) {
  if (Buffer == nullptr) {
    Reply.SkipUnpack();
  } else if (Result == 0) {
    Reply.UnpackExact(Buffer, RecordSize);
  } else {
    Reply.SkipUnpack();
    std::memset(Buffer, 0, static_cast<std::size_t>(RecordSize));
  }
}

}  // namespace

Word TDIRIDICursor::RemoteGetCurrentRecord(Byte* RecordBuffer, bool LockIt) {
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.BeginAtPosition(REQUEST_GETCURRECORD);
  // The server compares the hash the caller's copy holds with the record's.
  if (RecordBuffer != nullptr) {
    Message.Pack(RecordBuffer, FRecordSize);
  } else {
    const std::vector<Byte> Blank(FRecordSize, 0);
    Message.Pack(Blank.data(), FRecordSize);
  }
  Message.PackBoolean(LockIt);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const Word Result = Reply.UnpackWord();
  Request.UnpackCursorInfo();
  TakeRecord(Reply, Result, RecordBuffer, FRecordSize);
  // The server took the lock while it read; this client only notes it.
  if (Result == 0 && LockIt && SessionManager()->LockProtocol() == 0) LockRecord(FCurRecordNumber);
  return Result;
}

Word TDIRIDICursor::RemoteCloneCurrentRecord(Byte* RecordBuffer) {
  {
    TDIRIDICursorRequest Request(*this);
    Request.BeginAtPosition(REQUEST_CLONECURRECORD);
    Request.Exchange();
    TDIRIDIIncomingMessage& Reply = Request.Reply();
    const Word Result = Reply.UnpackWord();
    Request.UnpackCursorInfo();
    // Without a record the caller's buffer is left as it came.
    if (Result != 0 || RecordBuffer == nullptr) return Result;
    Reply.UnpackExact(RecordBuffer, FRecordSize);
  }
  // Each blob of the clone becomes a blob of the new record with the same
  // contents.
  for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
    const TDIRIDIFieldDefinition* Field = FieldDefinition(Pos);
    if (Field == nullptr || Field->DataType != DIRIDI_BLOB) continue;
    bool Blank = true;
    GetField(Pos, RecordBuffer, nullptr, Blank);
    if (Blank) continue;
    Integer Size = 0;
    OpenBlob(Pos, RecordBuffer, DIRIDI_BLOB_COPY, false, false, Size, false);
  }
  return 0;
}

Word TDIRIDICursor::RemoteReadAhead(bool Forward, Byte* RecordBuffer) {
  const Word Code = Forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  if (LocalRemainingReplySize() == 0 || LastRequestCode() != Code) {
    // Entries left from an earlier read-ahead are stale now, and so would
    // be the copy of a reply that failed: none is read again. The copy's
    // buffer stays for the next reply.
    if (FLocalReply) FLocalReply->Discard();
    TDIRIDICursorRequest Request(*this);
    // A count below 1 would ask for a reply without entries.
    Request.BeginAtPosition(Code).PackInteger(std::max(FRecordsToRead, 1));
    Request.Exchange();
    CopyReplyLocally(Request.Reply());
  }
  try {
    const Word Result = FLocalReply->UnpackWord();
    LocalUnpackCursorInfo(RemoteBookmarkSize());
    TakeRecord(*FLocalReply, Result, RecordBuffer, FRecordSize);
    return Result;
  } catch (...) {
    // What follows a malformed entry is no entry: the next read asks again.
    FLocalReply->Discard();
    throw;
  }
}

}  // namespace diridi
