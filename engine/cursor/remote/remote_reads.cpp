// The remote paths of the record reads: the current record, its clone, and
// next and prior records read ahead.
//
// A read-ahead reply holds up to RecordsToRead entries (result, cursor
// information, record) and is kept as the cursor's local reply copy; each
// GetNextRecord or GetPriorRecord takes one entry. A new request goes only
// when the copy is used up or another request moved or changed the cursor
// since (the cursor's last request is then another one).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/callback_filter_list.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/remote_table_info.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/session_remote.h"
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
    // A count below 1 would ask for a reply without entries.
    const Integer Count = std::max(FRecordsToRead, 1);
    FReadAheadRun = LastRequestCode() == Code ? FReadAheadRun + 1 : 1;
    TDIRIDICursorRequest Request(*this);
    // The block asked for ahead is taken only when this very request would
    // be sent now: nothing else used the session since (that would have
    // dropped it), this cursor made no other request, and it stands where
    // the request said it would.
    const bool Early = SessionManager()->Remote().HasEarlyRequest(this) && LastRequestCode() == Code &&
                       ReadAheadValues(Code, Count, FBookmarkBuffer.data(), FBOF, FEOF) == FEarlyReadValues;
    FEarlyReadValues.clear();
    FServerPastBlock = false;
    if (Early) {
      Request.TakeEarlyReply();
    } else {
      Request.BeginAtPosition(Code).PackInteger(Count);
      Request.Exchange();
    }
    TakeReplyLocally(Request.Reply());
    SendNextReadAhead(Request, Code, Count);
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

std::vector<Byte> TDIRIDICursor::ReadAheadValues(Word Code, Integer Count, const Byte* Bookmark, bool AtBOF,
                                                 bool AtEOF) const {
  const TDIRIDISessionManager& Session = *SessionManager();
  const Integer Size = RemoteBookmarkSize();
  std::vector<Byte> Values;
  Values.reserve(static_cast<std::size_t>(Size) + 12);
  Values.push_back(static_cast<Byte>(Code));
  Values.push_back(static_cast<Byte>(Code >> 8));
  for (int I = 0; I < 4; ++I) Values.push_back(static_cast<Byte>(static_cast<Cardinal>(Count) >> (8 * I)));
  Values.push_back(Session.Compression());
  Values.push_back(Session.IsEncrypted() ? 1 : 0);
  Values.push_back(AtBOF ? 1 : 0);
  Values.push_back(AtEOF ? 1 : 0);
  Values.insert(Values.end(), Bookmark, Bookmark + Size);
  return Values;
}

// A scan that has gone on for a few blocks is taken to go on: the next
// block's request goes out as soon as this block is in, from where its
// last entry will leave the cursor, and the server reads it while the
// application works through this one. Not when the block ended the scan,
// when the server answers single records (it keeps its cursor in step
// with this one's only for several), nor with a callback filter, whose
// calls would have to wait for the reply to be wanted.
void TDIRIDICursor::SendNextReadAhead(TDIRIDICursorRequest& Request, Word Code, Integer Count) {
  constexpr Integer kScanningBlocks = 3;
  if (FReadAheadRun < kScanningBlocks || Count < 2) return;
  if (FCallbackFilterList != nullptr) {
    for (Integer I = 0; I < FCallbackFilterList->CallbackFilterCount(); ++I) {
      if (FCallbackFilterList->CallbackFilterAt(I).Active) return;
    }
  }
  // Where the cursor will stand after the block's last entry: its
  // bookmark as ApplyCursorInfo will leave the cursor's buffer.
  thread_local TDIRIDICursorInfo Info;
  std::array<Byte, BookmarkBufferSize> Bookmark = FBookmarkBuffer;
  std::size_t Length = FBookmarkLength;
  Integer Entries = 0;
  Word Result = 0;
  const Integer Start = FLocalReply->UnpackPos();
  try {
    // Only the last entry's information is read; the others are stepped
    // over (each is read in full when the cursor takes it). The entries of
    // a block have one size, so the last one starts that size before the
    // end; a block of another shape is walked entry by entry.
    Integer Last = -1;
    const Integer Remaining = FLocalReply->RemainingSize();
    const Integer BookmarkSize = RemoteBookmarkSize();
    const Integer EntrySize = 4 + 2 + kCursorInfoFixedBytes + BookmarkSize + 4 + FRecordSize;
    if (BookmarkSize >= 0 && Remaining > 0 && Remaining % EntrySize == 0) {
      const Byte* Entry = FLocalReply->PeekRaw(Remaining) + (Remaining - EntrySize);
      if (GetInt32LE(Entry) == 2 && GetInt32LE(Entry + EntrySize - 4 - FRecordSize) == FRecordSize) {
        Last = Start + Remaining - EntrySize;
        Entries = Remaining / EntrySize;
      }
    }
    if (Last < 0) {
      Last = Start;
      while (FLocalReply->RemainingSize() > 0) {
        Last = FLocalReply->UnpackPos();
        FLocalReply->SkipUnpack();
        SkipCursorInfo(*FLocalReply);
        FLocalReply->SkipUnpack();
        ++Entries;
      }
    }
    if (Entries > 0) {
      FLocalReply->RewindTo(Last);
      Result = FLocalReply->UnpackWord();
      diridi::UnpackCursorInfo(*FLocalReply, RemoteBookmarkSize(), Info);
      if (Info.Bookmark.size() > Bookmark.size()) RaiseMalformedMessage();
      std::copy(Info.Bookmark.begin(), Info.Bookmark.end(), Bookmark.begin());
      if (Length > Info.Bookmark.size()) std::fill(Bookmark.begin() + Info.Bookmark.size(), Bookmark.begin() + Length, Byte{0});
      Length = Info.Bookmark.size();
    }
  } catch (...) {
    // A malformed block is reported when its entry is read.
    FLocalReply->RewindTo(Start);
    return;
  }
  FLocalReply->RewindTo(Start);
  if (Entries < 2 || Result != 0) return;
  TDIRIDIOutgoingMessage& Message = Request.Begin(Code);
  Message.Pack(Bookmark.data(), RemoteBookmarkSize());
  Message.PackBoolean(Info.IsBOF);
  Message.PackBoolean(Info.IsEOF);
  Message.PackInteger(Count);
  Request.SendAhead();
  if (!SessionManager()->Remote().HasEarlyRequest(this)) return;
  FEarlyReadValues = ReadAheadValues(Code, Count, Bookmark.data(), Info.IsBOF, Info.IsEOF);
  FServerPastBlock = true;
}

void TDIRIDICursor::DropEarlyReadAhead() noexcept {
  if (FEarlyReadValues.empty()) return;
  FEarlyReadValues.clear();
  try {
    TDIRIDIRemoteSession& Remote = SessionManager()->Remote();
    if (Remote.HasEarlyRequest(this)) Remote.SettleEarlyRequest();
  } catch (...) {
  }
}

}  // namespace diridi
