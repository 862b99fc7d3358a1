// Record blocks of a local cursor: many records read with their bookmarks
// in one call, re-read by bookmark, or written one record per call with a
// status in the record's slot instead of an exception. They exist for the
// remote client, whose server runs these on its own cursor; a remote
// cursor sends each as one request (cursor_record_blocks_remote.cpp).
//
// A slot's status sits in its record header: byte 0 the status, bytes 1-4
// (where a record keeps its number) the error code.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/blocks/block_param_record.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/navigation/cursor_steps.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

constexpr Byte kSlotDone = 0;
constexpr Byte kSlotGone = 1;
constexpr Byte kSlotFailed = 2;

void PutSlotStatus(Byte* Slot, Byte Status, Integer Code) {
  Slot[0] = Status;
  PutInt32LE(Slot + 1, Code);
}

// Runs Write; a failure becomes the slot's status 2 and its error code
// (an abort the error hook asked for has no code of its own), and False.
// Undo takes back what the failed write left.
template <typename TWrite, typename TUndo>
bool WriteSlot(Byte* Slot, TWrite Write, TUndo Undo) {
  Integer Code = 0;
  try {
    Write();
    return true;
  } catch (const EDIRIDIEngineError& E) {
    Code = E.ErrorCode();
  } catch (const EDIRIDIException&) {
    Code = 0;
  }
  try {
    Undo();
  } catch (const EDIRIDIException&) {
    // The slot reports the first failure.
  }
  PutSlotStatus(Slot, kSlotFailed, Code);
  return false;
}

void NoUndo() {}

// Puts the cursor on a slot's record through Seek. False when that
// settles the slot already: the positioning failed (status 2 and its
// code) or the record is gone (status 1 with 8708, the slot zeroed).
template <typename TSeek>
bool SeekSlot(Byte* Slot, std::size_t RecordSize, TSeek Seek) {
  bool Found = false;
  if (!WriteSlot(Slot, [&] { Found = Seek(); }, NoUndo)) return false;
  if (!Found) {
    std::memset(Slot, 0, RecordSize);
    PutSlotStatus(Slot, kSlotGone, DIRIDI_KEYORRECDELETED);
  }
  return Found;
}

}  // namespace

// ---- Reading ----

Word TDIRIDICursor::ReadRecordsForward(Integer Start, Integer& Count, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  const Integer Bookmark = BookmarkSize();
  for (Integer Slot = Start; Slot <= Count; ++Slot) {
    if (FBOF) {
      SetToFirst();
    } else if (!FEOF) {
      SkipRecords(1);
    }
    RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
    VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
    Byte* Record = RecordsBuffer + static_cast<std::size_t>(Slot - 1) * FRecordSize;
    Byte* Mark = BookmarksBuffer + static_cast<std::size_t>(Slot - 1) * Bookmark;
    if (FEOF) {
      std::memset(Record, 0, FRecordSize);
      std::memset(Mark, 0, static_cast<std::size_t>(Bookmark));
      Count = Slot - 1;
      return DIRIDI_EOF;
    }
    std::memcpy(Record, FCurrentRecord->Buffer(), FRecordSize);
    GetBookmark(Mark);
  }
  return 0;
}

Word TDIRIDICursor::ReadRecordsBackward(Integer& Count, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  const std::size_t Bookmark = BookmarkSize();
  Word Result = 0;
  Integer Slot = Count;
  for (; Slot >= 1; --Slot) {
    if (FEOF) {
      SetToLast();
    } else if (!FBOF) {
      SkipRecords(-1);
    }
    RefreshCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
    VerifyCurrentRecord(DIRIDI_DIRECTION_BACKWARD);
    Byte* Record = RecordsBuffer + static_cast<std::size_t>(Slot - 1) * FRecordSize;
    Byte* Mark = BookmarksBuffer + static_cast<std::size_t>(Slot - 1) * Bookmark;
    if (FBOF) {
      std::memset(Record, 0, FRecordSize);
      std::memset(Mark, 0, Bookmark);
      Result = DIRIDI_BOF;
      break;
    }
    std::memcpy(Record, FCurrentRecord->Buffer(), FRecordSize);
    GetBookmark(Mark);
  }
  if (Result != 0) {
    // The records read fill the slots after the stop: they move to the
    // front so that slot 1 holds the first of them.
    const Integer Read = Count - Slot;
    const auto MoveToFront = [&](Byte* Buffer, std::size_t Width) {
      std::memmove(Buffer, Buffer + static_cast<std::size_t>(Slot) * Width, static_cast<std::size_t>(Read) * Width);
      std::memset(Buffer + static_cast<std::size_t>(Read) * Width, 0, static_cast<std::size_t>(Count - Read) * Width);
    };
    MoveToFront(RecordsBuffer, FRecordSize);
    MoveToFront(BookmarksBuffer, Bookmark);
    Count = Read;
  }
  return Result;
}

Word TDIRIDICursor::ReadFirstRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  SetToFirst();
  SkipRecords(-1);
  return ReadRecordsForward(1, NumRecords, RecordsBuffer, BookmarksBuffer);
}

Word TDIRIDICursor::ReadNextRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  return ReadRecordsForward(1, NumRecords, RecordsBuffer, BookmarksBuffer);
}

Word TDIRIDICursor::ReadPriorRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

Word TDIRIDICursor::ReadLastRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  SetToLast();
  SkipRecords(1);
  return ReadRecordsBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
}

void TDIRIDICursor::SetToBlockStart(Integer ReadOffset) {
  // Leaves the cursor on the record before the block's first one.
  if (ReadOffset <= 1) {
    // Before the first record; a logical number 0 would leave a cursor in
    // physical order on the first record instead.
    SetToFirst();
    SkipRecords(-1);
    return;
  }
  if (FResultSet && FSourceTable) {
    // Physical order without logical numbers: counted from the nearer end.
    const Integer Count = RecordCount();
    if (ReadOffset <= Count / 2) {
      SetToFirst();
      SkipRecords(ReadOffset - 2);
    } else {
      SetToLast();
      SkipRecords(ReadOffset - Count - 1);
    }
  } else {
    SetToSequenceNumber(ReadOffset - 1);
  }
  RefreshCurrentRecord(DIRIDI_DIRECTION_FORWARD);
  VerifyCurrentRecord(DIRIDI_DIRECTION_FORWARD);
}

Word TDIRIDICursor::ReadAbsoluteRecordBlock(Integer ReadOffset, Integer& NumRecords, Byte* RecordsBuffer,
                                            Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, ReadOffset, nullptr, false, NumRecords,
                                 RecordsBuffer, BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  SetToBlockStart(ReadOffset);
  return ReadRecordsForward(1, NumRecords, RecordsBuffer, BookmarksBuffer);
}

Word TDIRIDICursor::ReadBookmarkRecordBlock(Integer ReadOffset, const Byte* BookmarkBuffer, bool ResetPosition,
                                            Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, ReadOffset, BookmarkBuffer, ResetPosition,
                                 NumRecords, RecordsBuffer, BookmarksBuffer);
  }
  NumRecords = std::max(NumRecords, 0);
  TDIRIDITableReadBracket Read(*this);
  if (!SetToBookmark(BookmarkBuffer, false, true)) {
    NumRecords = 0;
    return DIRIDI_EOF;
  }
  SkipRecords(ReadOffset - 1);
  FEOF = false;
  const Word Result = ReadRecordsForward(1, NumRecords, RecordsBuffer, BookmarksBuffer);
  if (ResetPosition) SetToBookmark(BookmarkBuffer, true, true);
  return Result;
}

// ---- Refreshing ----

void TDIRIDICursor::RefreshRecordBlock(Integer NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    RemoteRefreshRecordBlock(NumRecords, RecordsBuffer, BookmarksBuffer);
    return;
  }
  if (!SessionManager()->StrictChangeDetection()) Refresh();
  TDIRIDITableReadBracket Read(*this);
  const std::size_t Bookmark = BookmarkSize();
  for (Integer Index = 0; Index < NumRecords; ++Index) {
    Byte* Slot = RecordsBuffer + static_cast<std::size_t>(Index) * FRecordSize;
    Byte* Mark = BookmarksBuffer + static_cast<std::size_t>(Index) * Bookmark;
    if (!SetToBookmark(Mark, false, true)) {
      std::memset(Slot, 0, FRecordSize);
      PutSlotStatus(Slot, kSlotGone, DIRIDI_KEYORRECDELETED);
      continue;
    }
    WriteSlot(
        Slot,
        [&] {
          GetCurrentRecord(Slot, false);
          PutSlotStatus(Slot, kSlotDone, 0);
          GetBookmark(Mark);
        },
        NoUndo);
  }
}

// ---- Writing ----

void TDIRIDICursor::ApplyBlockParams(const TDIRIDIBlockParamRecord& Params, Byte* RecordBuffer, bool NewBlobs) {
  // A record made for another layout must not be read as this one's.
  if (Params.FieldCount() != FFieldCount) RaiseCursorError(DIRIDI_OUTOFRANGE);
  std::vector<Byte> Value;
  for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
    const TDIRIDIFieldDefinition* Field = FieldDefinition(Pos);
    if (Field == nullptr || Field->ExpressionField) continue;
    if (Params.IsBlob(Pos)) {
      // A new record's blob must not share a chain its buffer may name.
      if (NewBlobs) std::memset(RecordBuffer + Field->Offset, 0, static_cast<std::size_t>(Field->DataSize) + 1);
      Integer Size = 0;
      OpenBlob(Pos, RecordBuffer, DIRIDI_BLOB_READWRITE, false, false, Size, true);
      TruncateBlob(Pos, RecordBuffer, 0, false);
      const std::vector<Byte>& Bytes = Params.BlobBytes(Pos);
      if (Params.IsPresent(Pos) && !Bytes.empty()) {
        PutBlob(Pos, RecordBuffer, 0, Bytes.data(), static_cast<Integer>(Bytes.size()), false);
      }
      continue;
    }
    if (!Params.IsPresent(Pos)) {
      PutField(Pos, RecordBuffer, nullptr, false, false);
      continue;
    }
    // One byte more than the entry: a text that fills it is still ended.
    Value.assign(static_cast<std::size_t>(Field->DataSize) + 1, 0);
    std::memcpy(Value.data(), Params.Value(Pos), Field->DataSize);
    PutField(Pos, RecordBuffer, Value.data(), false, false);
  }
}

void TDIRIDICursor::AddRecordBlock(Integer& RecordsAdded, const TDIRIDIBlockParamRecord& Params, Byte* RecordBuffer,
                                   Byte* BookmarkBuffer) {
  CheckOpen();
  if (IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, RecordsAdded, Params, RecordBuffer, BookmarkBuffer);
    return;
  }
  RecordsAdded = 0;
  WriteSlot(
      RecordBuffer,
      [&] {
        ApplyBlockParams(Params, RecordBuffer, true);
        AppendRecord(RecordBuffer, true, true, false, false, false);
        CancelAllBlobs(RecordBuffer);
        PutSlotStatus(RecordBuffer, kSlotDone, 0);
        GetBookmark(BookmarkBuffer);
        RecordsAdded = 1;
      },
      [&] {
        CancelAllBlobs(RecordBuffer);
        CancelRecord();
      });
}

void TDIRIDICursor::UpdateRecordBlock(Integer& RecordsUpdated, const TDIRIDIBlockParamRecord& Params,
                                      Byte* RecordBuffer, Byte* BookmarkBuffer) {
  CheckOpen();
  if (IsRemote()) {
    RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, RecordsUpdated, Params, RecordBuffer, BookmarkBuffer);
    return;
  }
  RecordsUpdated = 0;
  if (!SeekSlot(RecordBuffer, FRecordSize, [&] { return SetToBookmark(BookmarkBuffer, false, true); })) return;
  WriteSlot(
      RecordBuffer,
      [&] {
        // Locks the record, and fails when the image the client read is
        // no longer the table's.
        GetCurrentRecord(RecordBuffer, true);
        ApplyBlockParams(Params, RecordBuffer, false);
        ModifyRecord(RecordBuffer, true, true, false);
        CancelAllBlobs(RecordBuffer);
        PutSlotStatus(RecordBuffer, kSlotDone, 0);
        GetBookmark(BookmarkBuffer);
        RecordsUpdated = 1;
      },
      [&] {
        CancelAllBlobs(RecordBuffer);
        CancelRecord();
      });
}

void TDIRIDICursor::DeleteRecordBlock(Integer NumRecords, Integer& RecordsDeleted, Byte* RecordsBuffer,
                                      Byte* BookmarksBuffer) {
  CheckOpen();
  if (IsRemote()) {
    RemoteDeleteRecordBlock(NumRecords, RecordsDeleted, RecordsBuffer, BookmarksBuffer);
    return;
  }
  RecordsDeleted = 0;
  const std::size_t Bookmark = BookmarkSize();
  for (Integer Index = 0; Index < NumRecords; ++Index) {
    Byte* Slot = RecordsBuffer + static_cast<std::size_t>(Index) * FRecordSize;
    const Byte* Mark = BookmarksBuffer + static_cast<std::size_t>(Index) * Bookmark;
    if (!SeekSlot(Slot, FRecordSize, [&] { return SetToBookmark(Mark, false, true); })) continue;
    WriteSlot(
        Slot,
        [&] {
          DeleteRecord(Slot, true);
          {
            TDIRIDITableReadBracket Read(*this);
            SkipRecords(-1);
          }
          PutSlotStatus(Slot, kSlotGone, 0);
          ++RecordsDeleted;
        },
        NoUndo);
  }
}

}  // namespace diridi
