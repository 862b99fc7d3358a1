// The main port's requests that change records, work on blobs, and move
// record blocks (270 to 300, 640 to 700, 1270 to 1360).
//
// Every change of records checks the right it needs on the cursor's
// database, record by record as block by block: insert (append, add
// block), update (modify, update block), delete (delete, delete block).
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/server/requests/main_request_items.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// ---- Records ----

void AppendRecord(TDIRIDIMainRequest& R) {
  // The handle comes first because the lengths of the bookmark and the record that follow depend
  // on the cursor. The right is checked before ReadPosition, so a user without it does not even
  // move the server's cursor.
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(*Cursor.DatabaseManager(), drInsert);
  ReadPosition(R, Cursor);
  std::vector<Byte> Record = ReadRecord(R, Cursor);
  const bool RefreshFilter = R.In().UnpackBoolean();
  // Must run after the record is read and before the append: it writes the server's blob handles
  // into the record's blob slots. The blob block also follows RefreshFilter in the message, so the
  // two reads cannot change places.
  UnpackBlobBuffers(R, Cursor, Record.data());
  Cursor.AppendRecord(Record.data(), RefreshFilter, true, false, false, false);
  PackTrailer(R, Cursor);
}

void ModifyRecord(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(*Cursor.DatabaseManager(), drUpdate);
  ReadPosition(R, Cursor);
  std::vector<Byte> Record = ReadRecord(R, Cursor);
  // UnlockIt comes before RefreshFilter. Both are plain booleans, so reading them in the wrong
  // order would raise nothing and just swap their meaning.
  const bool UnlockIt = R.In().UnpackBoolean();
  const bool RefreshFilter = R.In().UnpackBoolean();
  UnpackBlobBuffers(R, Cursor, Record.data());
  Cursor.ModifyRecord(Record.data(), UnlockIt, RefreshFilter, false);
  PackTrailer(R, Cursor);
}

void DeleteRecord(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(*Cursor.DatabaseManager(), drDelete);
  ReadPosition(R, Cursor);
  // A delete carries the record but no blob block, so no blob buffers are filled here.
  std::vector<Byte> Record = ReadRecord(R, Cursor);
  const bool RefreshFilter = R.In().UnpackBoolean();
  Cursor.DeleteRecord(Record.data(), RefreshFilter);
  PackTrailer(R, Cursor);
}

// Reads the handle alone and packs nothing, so a success is a reply with ResultCode 0 and no
// items.
void CancelRecord(TDIRIDIMainRequest& R) { R.ReadCursor().CancelRecord(); }

// ---- Blobs ----

// The items every blob request starts with.
struct TBlobItems {
  Word FieldNum = 0;
  std::vector<Byte> Record;
};

// The caller has already read the cursor's handle, since the record's length comes from that
// cursor. The record is a copy owned by the handler; handlers whose operation may change its blob
// slot pack it back to the client.
TBlobItems ReadBlobItems(TDIRIDIMainRequest& R, TDIRIDICursor& Cursor) {
  TBlobItems Items;
  Items.FieldNum = R.In().UnpackWord();
  Items.Record = ReadRecord(R, Cursor);
  return Items;
}

// The system-blob flag the engine's own client adds after the others.
bool ReadOptionalFlag(TDIRIDIMainRequest& R) { return R.In().RemainingSize() > 0 && R.In().UnpackBoolean(); }

// Opens the blob and sends its whole contents in the same reply, so the client needs no further
// request to read it.
void OpenBlob(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  const Byte Mode = R.In().UnpackByte();
  const bool UsePhysicalFields = R.In().UnpackBoolean();
  // Has to be the last item read: the flag counts as present whenever bytes remain, so any item
  // after it would be taken for the flag. When it is absent the value is false.
  const bool SystemBlob = ReadOptionalFlag(R);
  Integer NewSize = 0;
  Cursor.OpenBlob(Items.FieldNum, Items.Record.data(), Mode, UsePhysicalFields, SystemBlob, NewSize, false);
  // A negative size is raised to 0 first, because cast to size_t it would ask for an enormous
  // buffer.
  std::vector<Byte> Contents(static_cast<std::size_t>(std::max(NewSize, 0)));
  Integer Actual = 0;
  if (NewSize > 0) {
    Cursor.GetBlob(Items.FieldNum, Items.Record.data(), 0, Contents.data(), NewSize, Actual, UsePhysicalFields);
  }
  TDIRIDIOutgoingMessage& Out = R.Out();
  // Packed after OpenBlob, so the client receives the record as that call left it.
  Out.Pack(Items.Record.data(), Cursor.RecordSize());
  // The count sent is what was read, not what was announced: with NewSize 500 and Actual 480 the
  // client gets 480 and then 480 bytes. At 0 no contents item follows at all, whereas GetBlob
  // packs an empty one.
  Out.PackInteger(Actual);
  if (Actual > 0) Out.Pack(Contents.data(), Actual);
}

void FreeBlob(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  const bool UsePhysicalFields = R.In().UnpackBoolean();
  const bool SystemBlob = ReadOptionalFlag(R);
  Cursor.FreeBlob(Items.FieldNum, Items.Record.data(), UsePhysicalFields, SystemBlob);
}

void FreeAllBlobs(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Cursor.FreeAllBlobs(R.In().UnpackBoolean(), false);
}

void GetBlob(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  const Integer Offset = R.In().UnpackInteger();
  const Integer ReadBytes = R.In().UnpackInteger();
  const bool UsePhysicalFields = R.In().UnpackBoolean();
  // Refused before the subtraction below, which relies on an offset that is not negative.
  if (Offset < 0 || ReadBytes < 0) RaiseMalformedMessage();
  // No more is read than the blob holds past the offset.
  Integer Size = 0;
  Cursor.GetBlobSize(Items.FieldNum, Items.Record.data(), Size, UsePhysicalFields);
  // For a blob of 100 bytes, offset 80 and a request for 50 give 20. Offset 120 gives -20, which
  // is raised to 0, so the read is skipped and the reply says 0 bytes.
  const Integer Wanted = std::min(ReadBytes, std::max(Size - Offset, 0));
  // At least one byte is allocated, so that Pack gets a real address even when nothing was read.
  std::vector<Byte> Bytes(static_cast<std::size_t>(std::max(Wanted, 1)));
  Integer Actual = 0;
  if (Wanted > 0) {
    Cursor.GetBlob(Items.FieldNum, Items.Record.data(), Offset, Bytes.data(), Wanted, Actual, UsePhysicalFields);
  }
  R.Out().PackInteger(Actual);
  R.Out().Pack(Bytes.data(), Actual);
}

void PutBlob(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  TDIRIDIIncomingMessage& In = R.In();
  const Integer Offset = In.UnpackInteger();
  const Integer WriteBytes = TDIRIDIMainRequest::CheckedCount(In.UnpackInteger(), In.RemainingSize());
  if (Offset < 0) RaiseMalformedMessage();
  // WriteBytes is limited by what the request still holds, so a client cannot make the server
  // allocate more than it sent.
  std::vector<Byte> Bytes(static_cast<std::size_t>(std::max(WriteBytes, 1)));
  In.UnpackExact(Bytes.data(), WriteBytes);
  // Follows the bytes here, while GetBlob and TruncateBlob read it straight after their numbers.
  const bool UsePhysicalFields = In.UnpackBoolean();
  Cursor.PutBlob(Items.FieldNum, Items.Record.data(), Offset, Bytes.data(), WriteBytes, UsePhysicalFields);
  // The record goes back because the write works on this copy; the client's own record has to take
  // over whatever changed in it.
  R.Out().Pack(Items.Record.data(), Cursor.RecordSize());
}

void TruncateBlob(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  const Integer NewBytes = R.In().UnpackInteger();
  const bool UsePhysicalFields = R.In().UnpackBoolean();
  if (NewBytes < 0) RaiseMalformedMessage();
  Cursor.TruncateBlob(Items.FieldNum, Items.Record.data(), NewBytes, UsePhysicalFields);
  R.Out().Pack(Items.Record.data(), Cursor.RecordSize());
}

void GetBlobSize(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  TBlobItems Items = ReadBlobItems(R, Cursor);
  const bool UsePhysicalFields = R.In().UnpackBoolean();
  Integer Size = 0;
  Cursor.GetBlobSize(Items.FieldNum, Items.Record.data(), Size, UsePhysicalFields);
  R.Out().PackInteger(Size);
}

// ---- Record blocks ----

// Room for Count records and their bookmarks.
struct TBlock {
  // Count is widened to size_t before the multiplication, so the product is not formed in Integer.
  // Each buffer has at least one byte, which keeps data() usable when Count is 0.
  TBlock(TDIRIDICursor& Cursor, Integer Count)
      : Records(std::max<std::size_t>(static_cast<std::size_t>(Count) * Cursor.RecordSize(), 1)),
        Bookmarks(std::max<std::size_t>(static_cast<std::size_t>(Count) * Cursor.BookmarkSize(), 1)) {}
  std::vector<Byte> Records;
  std::vector<Byte> Bookmarks;
};

// A block's record count: at most kMaxRequestRecords (else 15002), and no
// more than the reply budget holds (fewer are read, which the client takes).
Integer ReadBlockCount(TDIRIDIMainRequest& R, TDIRIDICursor& Cursor) {
  Cursor.CheckOpen();
  const Integer Asked = TDIRIDIMainRequest::CheckedCount(R.In().UnpackInteger(), kMaxRequestRecords);
  // At least 1, so the division below never divides by zero.
  const Integer PerRecord = std::max<Integer>(Cursor.RecordSize() + Cursor.BookmarkSize(), 1);
  // The smallest of three limits wins. With 1000 bytes of record and 24 of bookmark the 16 MiB
  // budget holds 16384 records, so a request for 20000 is cut to that or to MaxBlockRecords if
  // lower. A record larger than the whole budget gives a quotient of 0, raised to 1 so that the
  // client can still advance.
  return std::min({Asked, Cursor.MaxBlockRecords(), std::max(kMaxReplyRecordBytes / PerRecord, 1)});
}

// The reply order is result, trailer, count, records, bookmarks. Only the first Count slots are
// sent: with room for 100 records and 37 read, the remaining 63 slots stay behind.
void PackBlock(TDIRIDIMainRequest& R, TDIRIDICursor& Cursor, Word Result, Integer Count, const TBlock& Block) {
  TDIRIDIOutgoingMessage& Out = R.Out();
  Out.PackWord(Result);
  PackTrailer(R, Cursor);
  Out.PackInteger(Count);
  Out.Pack(Block.Records.data(), Count * Cursor.RecordSize());
  Out.Pack(Block.Bookmarks.data(), Count * Cursor.BookmarkSize());
}

// The cursor method is a template argument, so each of the four directions becomes a plain
// function that fits TDIRIDIMainHandler.
template <Word (TDIRIDICursor::*Read)(Integer&, Byte*, Byte*)>
void ReadRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Integer Count = ReadBlockCount(R, Cursor);
  TBlock Block(Cursor, Count);
  // Count goes in as the room available and comes back as the number of records read; PackBlock
  // must use the value after the call.
  const Word Result = (Cursor.*Read)(Count, Block.Records.data(), Block.Bookmarks.data());
  PackBlock(R, Cursor, Result, Count, Block);
}

void ReadAbsoluteRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  const Integer ReadOffset = R.In().UnpackInteger();
  Integer Count = ReadBlockCount(R, Cursor);
  TBlock Block(Cursor, Count);
  const Word Result = Cursor.ReadAbsoluteRecordBlock(ReadOffset, Count, Block.Records.data(), Block.Bookmarks.data());
  PackBlock(R, Cursor, Result, Count, Block);
}

void ReadBookmarkRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  const Integer ReadOffset = R.In().UnpackInteger();
  const TDIRIDIBookmarkItem Bookmark = ReadBookmark(R, Cursor);
  // The items come as offset, bookmark, reset flag and then count, so ReadBlockCount has to wait
  // until this flag is read.
  const bool ResetPosition = R.In().UnpackBoolean();
  Integer Count = ReadBlockCount(R, Cursor);
  TBlock Block(Cursor, Count);
  const Word Result = Cursor.ReadBookmarkRecordBlock(ReadOffset, Bookmark.data(), ResetPosition, Count,
                                                     Block.Records.data(), Block.Bookmarks.data());
  PackBlock(R, Cursor, Result, Count, Block);
}

// Count records and bookmarks as the client sends them: each exactly
// Count slots long.
TBlock ReadSentBlock(TDIRIDIMainRequest& R, TDIRIDICursor& Cursor, Integer& Count, bool WithBookmarks = true) {
  Cursor.CheckOpen();
  Count = TDIRIDIMainRequest::CheckedCount(R.In().UnpackInteger(), kMaxRequestRecords);
  // What the request cannot hold is not allocated for.
  const LargeInt Needed =
      static_cast<LargeInt>(Count) * (Cursor.RecordSize() + (WithBookmarks ? Cursor.BookmarkSize() : 0));
  // The product is formed in LargeInt: 65536 records of 40000 bytes make 2621440000, which a
  // 32-bit Integer cannot hold and which could otherwise slip past this test.
  if (Needed > R.In().RemainingSize()) RaiseMalformedMessage();
  TBlock Block(Cursor, Count);
  R.In().UnpackExact(Block.Records.data(), Count * Cursor.RecordSize());
  if (WithBookmarks) R.In().UnpackExact(Block.Bookmarks.data(), Count * Cursor.BookmarkSize());
  return Block;
}

void RefreshRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  Integer Count = 0;
  TBlock Block = ReadSentBlock(R, Cursor, Count);
  Cursor.RefreshRecordBlock(Count, Block.Records.data(), Block.Bookmarks.data());
  PackTrailer(R, Cursor);
  // No count is packed, unlike in PackBlock: the client knows how many records it sent.
  R.Out().Pack(Block.Records.data(), Count * Cursor.RecordSize());
  R.Out().Pack(Block.Bookmarks.data(), Count * Cursor.BookmarkSize());
}

// Adding and updating differ only in the right checked and the cursor method called; the message
// and the reply are the same.
template <bool Add>
void WriteRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(*Cursor.DatabaseManager(), Add ? drInsert : drUpdate);
  std::vector<Byte> Record = ReadRecord(R, Cursor);
  TDIRIDIBookmarkItem Bookmark = ReadBookmark(R, Cursor);
  // The parameter block is unpacked after the record and the bookmark, and is built for this
  // cursor. Record and Bookmark are handed over writable and both go back in the reply.
  TDIRIDIBlockParamRecord Values(Cursor);
  Values.Unpack(R.In());
  Integer Written = 0;
  if (Add) {
    Cursor.AddRecordBlock(Written, Values, Record.data(), Bookmark.data());
  } else {
    Cursor.UpdateRecordBlock(Written, Values, Record.data(), Bookmark.data());
  }
  PackTrailer(R, Cursor);
  R.Out().PackInteger(Written);
  R.Out().Pack(Record.data(), Cursor.RecordSize());
  R.Out().Pack(Bookmark.data(), Cursor.BookmarkSize());
}

void DeleteRecordBlock(TDIRIDIMainRequest& R) {
  TDIRIDICursor& Cursor = R.ReadCursor();
  R.CheckRight(*Cursor.DatabaseManager(), drDelete);
  Integer Count = 0;
  TBlock Block = ReadSentBlock(R, Cursor, Count);
  // Starts at 0 and is filled by the cursor; it is reported separately from Count because fewer
  // records may be deleted than were named.
  Integer Deleted = 0;
  Cursor.DeleteRecordBlock(Count, Deleted, Block.Records.data(), Block.Bookmarks.data());
  PackTrailer(R, Cursor);
  R.Out().PackInteger(Deleted);
  // All Count records go back, not just the deleted ones, so the client can match them by position
  // with the block it sent. The bookmarks are not returned.
  R.Out().Pack(Block.Records.data(), Count * Cursor.RecordSize());
}

}  // namespace

// A nullptr means that the code belongs to another family or to none. A new request of this family
// needs a case here, or its handler is never reached.
TDIRIDIMainHandler FindRecordHandler(Word RequestCode) {
  switch (RequestCode) {
    case REQUEST_APPENDRECORD: return &AppendRecord;
    case REQUEST_MODIFYRECORD: return &ModifyRecord;
    case REQUEST_DELETERECORD: return &DeleteRecord;
    case REQUEST_CANCELRECORD: return &CancelRecord;
    case REQUEST_OPENBLOB: return &OpenBlob;
    case REQUEST_FREEBLOB: return &FreeBlob;
    case REQUEST_FREEALLBLOBS: return &FreeAllBlobs;
    case REQUEST_GETBLOB: return &GetBlob;
    case REQUEST_PUTBLOB: return &PutBlob;
    case REQUEST_TRUNCATEBLOB: return &TruncateBlob;
    case REQUEST_GETBLOBSIZE: return &GetBlobSize;
    case REQUEST_READNEXTRECORDBLOCK: return &ReadRecordBlock<&TDIRIDICursor::ReadNextRecordBlock>;
    case REQUEST_READPRIORRECORDBLOCK: return &ReadRecordBlock<&TDIRIDICursor::ReadPriorRecordBlock>;
    case REQUEST_READFIRSTRECORDBLOCK: return &ReadRecordBlock<&TDIRIDICursor::ReadFirstRecordBlock>;
    case REQUEST_READLASTRECORDBLOCK: return &ReadRecordBlock<&TDIRIDICursor::ReadLastRecordBlock>;
    case REQUEST_READABSOLUTERECORDBLOCK: return &ReadAbsoluteRecordBlock;
    case REQUEST_READBOOKMARKRECORDBLOCK: return &ReadBookmarkRecordBlock;
    case REQUEST_REFRESHRECORDBLOCK: return &RefreshRecordBlock;
    case REQUEST_ADDRECORDBLOCK: return &WriteRecordBlock<true>;
    case REQUEST_UPDATERECORDBLOCK: return &WriteRecordBlock<false>;
    case REQUEST_DELETERECORDBLOCK: return &DeleteRecordBlock;
    default: return nullptr;
  }
}

}  // namespace diridi
