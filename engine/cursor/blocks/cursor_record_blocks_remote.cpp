// The remote side of record blocks: each call one request (1270-1360) that
// the server answers by running the same call on its cursor.
//
// A block of the next or prior records goes from the server cursor's
// position, which records read ahead may have left past this cursor's: the
// server is told this cursor's position (request 330) first in that case.
//
// A block must fit one message both ways, so a read asks for at most
// MaxBlockRecords records, and a refresh or delete of more slots than that
// goes as several requests of consecutive slots. A reply never gives more
// records than were asked for: a larger count, or records and bookmarks
// whose lengths do not match it, is a malformed reply (15002) and nothing
// of it reaches the caller's buffers.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {
namespace {

// Room in a block's message for everything but its records: the header,
// the result, the counts and the cursor information without its bookmark.
constexpr Integer kBlockMessageReserve = 1024;

// A count the reply gives back: between 0 and Asked.
Integer UnpackCount(TDIRIDIIncomingMessage& Reply, Integer Asked) {
  const Integer Count = Reply.UnpackInteger();
  if (Count < 0 || Count > Asked) RaiseMalformedMessage();
  return Count;
}

// The next values of the reply, each Count slots of its width, into the
// caller's buffers: all checked before any buffer is written.
void UnpackSlots(TDIRIDIIncomingMessage& Reply, Integer Count,
                 std::initializer_list<std::pair<Byte*, Integer>> Targets) {
  std::vector<std::vector<Byte>> Values;
  for (const auto& Target : Targets) {
    Values.push_back(Reply.UnpackBytes());
    if (Values.back().size() != static_cast<std::size_t>(Count) * static_cast<std::size_t>(Target.second)) {
      RaiseMalformedMessage();
    }
  }
  std::size_t Index = 0;
  for (const auto& Target : Targets) {
    std::copy(Values[Index].begin(), Values[Index].end(), Target.first);
    ++Index;
  }
}

void PackSlots(TDIRIDIOutgoingMessage& Message, const Byte* Buffer, Integer Count, Integer Width) {
  Message.Pack(Buffer, Count * Width);
}

}  // namespace

Integer TDIRIDICursor::MaxBlockRecords() const {
  const Integer MaxMessage = IsRemote() ? EffectiveMaxMessageSize(SessionManager()->Remote().Channel().IncomingCoding())
                                        : GetEngineManager().MaxRemoteMessageSize();
  const Integer Bookmark = BookmarkSize();
  const Integer PerRecord = std::max<Integer>(FRecordSize + Bookmark, 1);
  return std::max<Integer>((MaxMessage - kBlockMessageReserve - Bookmark) / PerRecord, 1);
}

Word TDIRIDICursor::RemoteReadRecordBlock(Word Code, Integer ReadOffset, const Byte* BookmarkBuffer,
                                          bool ResetPosition, Integer& NumRecords, Byte* RecordsBuffer,
                                          Byte* BookmarksBuffer) {
  const Integer Asked = std::clamp(NumRecords, 0, MaxBlockRecords());
  const Integer Bookmark = RemoteBookmarkSize();
  // Records read ahead and not yet taken, or a block asked for ahead,
  // leave the server's cursor past this one's, and a block of the next or
  // prior records goes from the server's position: it is brought back to
  // this cursor's first.
  const bool ReadingAhead = LastRequestCode() == REQUEST_GETNEXTRECORD || LastRequestCode() == REQUEST_GETPRIORRECORD;
  if ((Code == REQUEST_READNEXTRECORDBLOCK || Code == REQUEST_READPRIORRECORDBLOCK) && ReadingAhead &&
      (LocalRemainingReplySize() > 0 || FServerPastBlock)) {
    Refresh();
  }
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(Code);
  if (Code == REQUEST_READABSOLUTERECORDBLOCK || Code == REQUEST_READBOOKMARKRECORDBLOCK) {
    Message.PackInteger(ReadOffset);
  }
  if (Code == REQUEST_READBOOKMARKRECORDBLOCK) {
    Message.Pack(BookmarkBuffer, Bookmark);
    Message.PackBoolean(ResetPosition);
  }
  Message.PackInteger(Asked);
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const Word Result = Reply.UnpackWord();
  Request.UnpackCursorInfo();
  const Integer Got = UnpackCount(Reply, Asked);
  UnpackSlots(Reply, Got, {{RecordsBuffer, FRecordSize}, {BookmarksBuffer, Bookmark}});
  NumRecords = Got;
  return Result;
}

void TDIRIDICursor::RemoteRefreshRecordBlock(Integer NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  const Integer Bookmark = RemoteBookmarkSize();
  const Integer Most = MaxBlockRecords();
  for (Integer First = 0; First < NumRecords; First += Most) {
    const Integer Count = std::min(Most, NumRecords - First);
    Byte* Records = RecordsBuffer + static_cast<std::size_t>(First) * FRecordSize;
    Byte* Bookmarks = BookmarksBuffer + static_cast<std::size_t>(First) * static_cast<std::size_t>(Bookmark);
    TDIRIDICursorRequest Request(*this);
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_REFRESHRECORDBLOCK);
    Message.PackInteger(Count);
    PackSlots(Message, Records, Count, FRecordSize);
    PackSlots(Message, Bookmarks, Count, Bookmark);
    Request.Exchange();
    Request.UnpackCursorInfo();
    UnpackSlots(Request.Reply(), Count, {{Records, FRecordSize}, {Bookmarks, Bookmark}});
  }
}

void TDIRIDICursor::RemoteWriteRecordBlock(Word Code, Integer& RecordsWritten, const TDIRIDIBlockParamRecord& Params,
                                           Byte* RecordBuffer, Byte* BookmarkBuffer) {
  if (Params.FieldCount() != FFieldCount) RaiseCursorError(DIRIDI_OUTOFRANGE);
  const Integer Bookmark = RemoteBookmarkSize();
  TDIRIDICursorRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(Code);
  Message.Pack(RecordBuffer, FRecordSize);
  Message.Pack(BookmarkBuffer, Bookmark);
  Params.Pack(Message);
  Request.Exchange();
  Request.UnpackCursorInfo();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const Integer Written = UnpackCount(Reply, 1);
  UnpackSlots(Reply, 1, {{RecordBuffer, FRecordSize}, {BookmarkBuffer, Bookmark}});
  RecordsWritten = Written;
}

void TDIRIDICursor::RemoteDeleteRecordBlock(Integer NumRecords, Integer& RecordsDeleted, Byte* RecordsBuffer,
                                            Byte* BookmarksBuffer) {
  RecordsDeleted = 0;
  const Integer Bookmark = RemoteBookmarkSize();
  const Integer Most = MaxBlockRecords();
  for (Integer First = 0; First < NumRecords; First += Most) {
    const Integer Count = std::min(Most, NumRecords - First);
    Byte* Records = RecordsBuffer + static_cast<std::size_t>(First) * FRecordSize;
    TDIRIDICursorRequest Request(*this);
    TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_DELETERECORDBLOCK);
    Message.PackInteger(Count);
    PackSlots(Message, Records, Count, FRecordSize);
    PackSlots(Message, BookmarksBuffer + static_cast<std::size_t>(First) * static_cast<std::size_t>(Bookmark), Count,
              Bookmark);
    Request.Exchange();
    Request.UnpackCursorInfo();
    TDIRIDIIncomingMessage& Reply = Request.Reply();
    const Integer Deleted = UnpackCount(Reply, Count);
    UnpackSlots(Reply, Count, {{Records, FRecordSize}});
    RecordsDeleted += Deleted;
  }
}

}  // namespace diridi
