// The parts of a remote cursor's plumbing that work on replies already
// received: the cursor's own copy of a read-ahead reply and the cursor
// information that replies end with.
#include <algorithm>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

void TDIRIDICursor::CopyReplyLocally(const TDIRIDIIncomingMessage& Reply) {
  if (!FLocalReply) FLocalReply = std::make_unique<TDIRIDIIncomingMessage>();
  // A received reply is already deciphered and inflated: the copy is
  // marked plain so that taking it in decodes nothing, and its total (27
  // bytes and the value area) bounds every read of the copy.
  const Integer Total = Reply.TotalSize();
  Byte* Copy = FLocalReply->PrepareReceive(Total);
  std::copy_n(Reply.Data(), Total, Copy);
  Copy[message_offset::Compression] = 0;
  FLocalReply->BeginUnpack(Total, TDIRIDIMessageCoding{});
}

void TDIRIDICursor::TakeReplyLocally(TDIRIDIIncomingMessage& Reply) {
  if (!FLocalReply) FLocalReply = std::make_unique<TDIRIDIIncomingMessage>();
  std::swap(*FLocalReply, Reply);
  // Read from its first value, as a copy would be; the message the reply
  // is left with is spent.
  FLocalReply->RewindTo(kMessageHeaderSize);
  Reply.Discard();
}

Integer TDIRIDICursor::LocalUnpack(void* Buffer, Integer Capacity) {
  if (!FLocalReply) RaiseMalformedMessage();
  return FLocalReply->Unpack(Buffer, Capacity);
}

Integer TDIRIDICursor::LocalSkipUnpack() {
  if (!FLocalReply) RaiseMalformedMessage();
  return FLocalReply->SkipUnpack();
}

Integer TDIRIDICursor::LocalRemainingReplySize() const {
  return FLocalReply ? FLocalReply->RemainingSize() : 0;
}

void TDIRIDICursor::LocalUnpackCursorInfo(Integer BookmarkSize) {
  if (!FLocalReply) RaiseMalformedMessage();
  // Called once per record read ahead: the bookmark's room is kept.
  thread_local TDIRIDICursorInfo Info;
  diridi::UnpackCursorInfo(*FLocalReply, BookmarkSize, Info);
  ApplyCursorInfo(Info);
  if (FTableManager != nullptr) FTableManager->ApplyVariableTableInfo(Info.Table);
}

void TDIRIDICursor::ApplyCursorInfo(const TDIRIDICursorInfo& Info) {
  if (Info.Bookmark.size() > FBookmarkBuffer.size()) RaiseMalformedMessage();
  FSequenceNumber = Info.SequenceNumber;
  FCurRecordNumber = Info.RecordNumber;
  FRecordCount = Info.RecordCount;
  // Only what an earlier, longer bookmark left behind needs clearing.
  const std::size_t Length = Info.Bookmark.size();
  std::copy(Info.Bookmark.begin(), Info.Bookmark.end(), FBookmarkBuffer.begin());
  if (FBookmarkLength > Length) std::fill(FBookmarkBuffer.begin() + Length, FBookmarkBuffer.begin() + FBookmarkLength, Byte{0});
  FBookmarkLength = Length;
  FBOF = Info.IsBOF;
  FEOF = Info.IsEOF;
}

const std::array<Byte, BookmarkBufferSize>& TDIRIDICursor::BookmarkBuffer() const { return FBookmarkBuffer; }

}  // namespace diridi
