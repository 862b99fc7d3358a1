/*
 * Joins the platform's dataset model to an engine cursor: records are read from the cursor into
 * record buffers, fields are read and written inside those buffers, and a post hands the finished
 * image back. Opening creates the cursor, binds the fields and works out the buffer layout that
 * the other methods index into; closing undoes this and deletes the cursor last. Shared state is
 * the cursor, the old-record image, the key buffers and an image stamp that lets fields remember
 * where their value lies. The cursor may stand on another record than the one shown, so methods
 * that need the shown record move it first.
 */
#include "engine/components/dataset/dataset.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "engine/components/definitions/type_mapping.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

TDIRIDIDataSet::TDIRIDIDataSet(TComponent* AOwner) : TDIRIDIBaseDataSet(AOwner) {}

// While this destructor runs, virtual calls no longer reach a descendant's overrides, so Close
// here uses this class's versions. Destroying is set first because InternalCancel then swallows
// its errors. The two steps have separate handlers, so a failed close still unlinks the update
// object and no exception leaves the destructor.
TDIRIDIDataSet::~TDIRIDIDataSet() {
  Destroying(true);
  try {
    Close();
  } catch (...) {
  }
  try {
    SetUpdateObject(nullptr);
  } catch (...) {
  }
}

void TDIRIDIDataSet::CheckCursor() const {
  if (FHandle == nullptr) DatabaseError("Cannot perform this operation on a closed dataset");
}

// ---- Opening and closing ----

void TDIRIDIDataSet::OpenCursor(bool InfoQuery) {
  // Notes that the fields took under an earlier opening must not match while this one is under
  // way. The second renewal, after the base call, drops what was noted before the fields were
  // bound.
  RenewImageStamp();
  if (!InfoQuery) {
    FHandle = CreateHandle();
    if (FHandle == nullptr) DatabaseError("Error creating table handle");
  }
  TDataSet::OpenCursor(InfoQuery);
  // The fields are bound now.
  RenewImageStamp();
}

void TDIRIDIDataSet::CloseCursor() {
  // The kept error is taken out before anything can fail, so it cannot surface at a later close.
  // It is raised only as the last step, when the cursor is gone; an error from the close itself
  // takes its place.
  const std::exception_ptr LostChange = std::exchange(FLostChangeError, nullptr);
  // Blob streams let go of the cursor they opened on (the copy's too).
  ReleaseBlobStreams();
  // The cache is dropped unapplied; the real cursor is the one to close.
  if (FCachingUpdates) EndCachedUpdates();
  // The cursor is destroyed on both paths, so a close that raises still leaves the dataset without
  // a handle.
  try {
    TDIRIDIBaseDataSet::CloseCursor();
  } catch (...) {
    if (FHandle != nullptr) DestroyHandle();
    FHandle = nullptr;
    throw;
  }
  if (FHandle != nullptr) DestroyHandle();
  FHandle = nullptr;
  RenewImageStamp();
  if (LostChange) std::rethrow_exception(LostChange);
}

// FHandle is cleared before the cursor is closed, so nothing called meanwhile can reach a cursor
// that is going. The object is deleted even when its close raises, and the error then goes on to
// the caller.
void TDIRIDIDataSet::DestroyHandle() {
  if (FHandle == nullptr) return;
  TDIRIDICursor* C = FHandle;
  FHandle = nullptr;
  try {
    C->CloseCursor(true);
  } catch (...) {
    delete C;
    throw;
  }
  delete C;
}

// Needs FRecordSize, FBookmarkSize and the size of the calculated fields. With a record of 100
// bytes, 20 bytes of calculated values and a bookmark of 16, the record info starts at 120, the
// bookmark at 128, and the buffer has 144 bytes.
void TDIRIDIDataSet::ComputeOffsets() {
  FRecInfoOfs = static_cast<Word>(FRecordSize + CalcFieldsSize());
  FBookmarkOfs = static_cast<Word>(FRecInfoOfs + 8);
  FRecBufSize = static_cast<Word>(FBookmarkOfs + FBookmarkSize);
}

// The order matters: the field definitions come before the fields made from them, the fields are
// bound before ComputeOffsets adds up their calculated part, and the buffers are allocated from
// the sizes that gives. The cursor goes to its start last, with any filters already active.
void TDIRIDIDataSet::InternalOpen() {
  CheckCursor();
  FRecordSize = FHandle->RecordSize();
  FBookmarkSize = FHandle->BookmarkSize();
  FCanModify = !FHandle->ReadOnly();
  InternalInitFieldDefs();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetDisplayLabels();
  SetFieldOrigins();
  ComputeOffsets();
  FOldRecordBuffer.assign(FRecBufSize, 0);
  FTempBuffer.assign(FRecBufSize, 0);
  // Each key buffer is allocated before ClearKeyBuffer writes to it; both the working set and the
  // saved set have the header in front of the record image.
  for (Integer I = 0; I < KeyBufferCount; ++I) {
    FKeyBuffers[I].assign(static_cast<std::size_t>(FRecordSize) + KeyBufferHeaderSize, 0);
    FSaveKeyBuffers[I].assign(static_cast<std::size_t>(FRecordSize) + KeyBufferHeaderSize, 0);
    ClearKeyBuffer(FKeyBuffers[I].data());
    ClearKeyBuffer(FSaveKeyBuffers[I].data());
  }
  FHandle->SetRecordsToRead(FRemoteReadSize);
  FHandle->SetReadAheadRecords(FLocalReadSize);
  AfterHandleOpen();
  if (Filtered()) ActivateFilters();
  FHandle->SetToBegin();
}

// The filter handles are only forgotten here, not dropped on the cursor, which CloseCursor
// destroys afterwards. FKeyBuffer is reset before the vectors are emptied, so it does not keep
// pointing at a key buffer that is gone.
void TDIRIDIDataSet::InternalClose() {
  FExprFilter = 0;
  FFuncFilter = 0;
  FKeyBuffer = nullptr;
  for (Integer I = 0; I < KeyBufferCount; ++I) {
    FKeyBuffers[I].clear();
    FSaveKeyBuffers[I].clear();
  }
  FOldRecordBuffer.clear();
  FTempBuffer.clear();
  BindFields(false);
  DestroyFields();
  ClearIndexInfo();
}

void TDIRIDIDataSet::ClearFieldDefs() { FieldDefs().Clear(); }

void TDIRIDIDataSet::InternalInitFieldDefs() {
  CheckCursor();
  ClearFieldDefs();
  // Engine field numbers start at 1 and run to FieldCount inclusive. Hidden fields get no
  // definition.
  for (Word I = 1; I <= FHandle->FieldCount(); ++I) {
    const TDIRIDIFieldDefinition* D = FHandle->FieldDefinition(I);
    if (D != nullptr && !D->Hidden) AddFieldDefFromEngine(*D);
  }
}

void TDIRIDIDataSet::SetDisplayLabels() {
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  for (TField* F : Fields()) {
    // Calculated and lookup fields, and fields without a positive number, have no engine
    // definition to take a label from. An empty description leaves the field's label as it is.
    if (F->FieldKind() != fkData || F->FieldNo() <= 0) continue;
    const TDIRIDIFieldDefinition* D = FHandle->GetFieldDefinition(static_cast<Word>(F->FieldNo()));
    if (D != nullptr && !D->Description.empty()) F->SetDisplayLabel(ToWide(D->Description));
  }
}

// Switching this on while open labels the fields at once. Switching it off does not take back
// labels already set, as SetDisplayLabels then returns early.
void TDIRIDIDataSet::SetAutoDisplayLabels(bool Value) {
  if (FAutoDisplayLabels == Value) return;
  FAutoDisplayLabels = Value;
  if (Active()) SetDisplayLabels();
}

void TDIRIDIDataSet::SetFieldOrigins() {
  if (FHandle == nullptr) return;
  for (TField* F : Fields()) {
    if (F->FieldKind() != fkData || F->FieldNo() <= 0) continue;
    const TDIRIDIFieldDefinition* D = FHandle->GetFieldDefinition(static_cast<Word>(F->FieldNo()));
    if (D != nullptr) F->SetOrigin(ToWide(D->FieldOrigin));
  }
}

// A pending edit, insert or key entry is cancelled before the close. An engine error stops the
// close unless the cursor is remote and has lost its connection; in that case the error is kept
// for CloseCursor to raise at its end.
void TDIRIDIDataSet::DoBeforeClose() {
  TDataSet::DoBeforeClose();
  if (State() != dsEdit && State() != dsInsert && State() != dsSetKey) return;
  try {
    Cancel();
  } catch (const EDIRIDIEngineError&) {
    // With the server out of reach the change cannot be cancelled there:
    // it is lost with the cursor, the close goes on, and its error says so.
    if (FHandle == nullptr || !FHandle->IsRemote() || FHandle->Connected()) throw;
    ClearModifiedBlobs();
    FLostChangeError = std::current_exception();
  }
}

// ---- Record buffers ----

TRecordBuffer TDIRIDIDataSet::AllocRecordBuffer() { return new Byte[FRecBufSize](); }

void TDIRIDIDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // Blob streams hold a bare pointer to the record buffer they work on, so they are cut loose
  // before the memory is freed.
  ReleaseBlobStreams(Buffer);
  delete[] Buffer;
  Buffer = nullptr;
}

void TDIRIDIDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(Buffer + FBookmarkOfs, Buffer + FBookmarkOfs + FBookmarkSize);
}

void TDIRIDIDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  // A bookmark that is too short is ignored, leaving the buffer's own; a longer one is cut to the
  // bookmark size.
  if (Data.size() >= FBookmarkSize) std::memcpy(Buffer + FBookmarkOfs, Data.data(), FBookmarkSize);
}

TBookmarkFlag TDIRIDIDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecInfoOfs + 4]);
}

void TDIRIDIDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buffer[FRecInfoOfs + 4] = Value; }

// ---- Reading ----

TGetResult TDIRIDIDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  if (FHandle == nullptr) return grError;
  Word Code = 0;
  try {
    switch (GetMode) {
      case gmCurrent: Code = FHandle->GetCurrentRecord(Buffer, false); break;
      case gmNext: Code = FHandle->GetNextRecord(Buffer); break;
      case gmPrior: Code = FHandle->GetPriorRecord(Buffer); break;
    }
  } catch (...) {
    // Must be called from inside the handler, because GetRecordRaised throws the current exception
    // again to learn its type.
    return GetRecordRaised(Buffer, DoCheck);
  }
  if (Code != 0) return GetRecordFailed(Buffer, Code, DoCheck);
  // The record number and the bookmark are the cursor's position, taken
  // together before the calculated fields are computed.
  PutInt32LE(Buffer + FRecInfoOfs, FHandle->GetRecordPosition(Buffer + FBookmarkOfs));
  // Marks the buffer as holding a record that the cursor gave, which GetCurrentRecord checks
  // later. It is set before the calculated fields, so their handlers see a finished buffer.
  Buffer[FRecInfoOfs + 4] = bfCurrent;
  GetCalcFields(Buffer);
  return grOK;
}

// Engine errors bring their own code and text, while other standard exceptions are mapped to a
// code. The bare throw needs an exception being handled; without one the program would terminate.
TGetResult TDIRIDIDataSet::GetRecordRaised(TRecordBuffer Buffer, bool DoCheck) {
  try {
    throw;
  } catch (const EDIRIDIEngineError& E) {
    return GetRecordFailed(Buffer, E.ErrorCode(), E.ErrorMessage(), DoCheck);
  } catch (const std::exception& E) {
    return GetRecordFailed(Buffer, ConvertExceptionToCode(E), E.what(), DoCheck);
  }
}

TGetResult TDIRIDIDataSet::GetRecordFailed(TRecordBuffer Buffer, Word Code, bool DoCheck) {
  return GetRecordFailed(Buffer, Code, {}, DoCheck);
}

TGetResult TDIRIDIDataSet::GetRecordFailed(TRecordBuffer Buffer, Word Code, const AnsiString& Message,
                                           bool DoCheck) {
  // Where there is no record to give, the buffer still gets the cursor's record number. Its
  // bookmark and flag stay untouched.
  if (Code == DIRIDI_BOF || Code == DIRIDI_EOF || Code == DIRIDI_NOCURRREC) {
    PutInt32LE(Buffer + FRecInfoOfs, FHandle->RecordNumber());
  }
  // Running off either end is a normal answer and is not raised, even with DoCheck. A missing
  // current record is treated as an error like the remaining codes.
  if (Code == DIRIDI_BOF) return grBOF;
  if (Code == DIRIDI_EOF) return grEOF;
  if (DoCheck) FHandle->CheckError(Code, Message);
  return grError;
}

// For the length of one buffer fill the cursor is told to read at least as many records as there
// are buffers: with a setting of 1 and 20 buffers it reads 20, while a setting of 50 stays 50. The
// setting is put back on both paths.
Integer TDIRIDIDataSet::GetNextRecords() {
  if (FHandle == nullptr) return TDataSet::GetNextRecords();
  const Integer Saved = FHandle->RecordsToRead();
  FHandle->SetRecordsToRead(std::max(Saved, BufferCount()));
  try {
    const Integer Result = TDataSet::GetNextRecords();
    FHandle->SetRecordsToRead(Saved);
    return Result;
  } catch (...) {
    FHandle->SetRecordsToRead(Saved);
    throw;
  }
}

Integer TDIRIDIDataSet::GetPriorRecords() {
  if (FHandle == nullptr) return TDataSet::GetPriorRecords();
  const Integer Saved = FHandle->RecordsToRead();
  FHandle->SetRecordsToRead(std::max(Saved, BufferCount()));
  try {
    const Integer Result = TDataSet::GetPriorRecords();
    FHandle->SetRecordsToRead(Saved);
    return Result;
  } catch (...) {
    FHandle->SetRecordsToRead(Saved);
    throw;
  }
}

// A record being inserted does not carry bfCurrent, so it gives false, as do a closed and an empty
// dataset. The cursor is first moved to the active record, since filling the buffers can leave it
// elsewhere.
bool TDIRIDIDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (!Active() || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(Buffer, false) == 0;
}

// Chooses the record image that field reads and writes use in the current state. A key buffer is
// entered behind its header, so field offsets count from the record image as elsewhere. nullptr
// means there is no record, and the read methods then report no value.
TRecordBuffer TDIRIDIDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case dsSetKey: return FKeyBuffer != nullptr ? FKeyBuffer + KeyBufferHeaderSize : nullptr;
    case dsCalcFields: return CalcBuffer();
    case dsFilter: return FFilterBuffer;
    case dsOldValue:
      // Browsing, nothing is being changed: the old values are those of the
      // record shown, not of the record last edited, inserted or deleted
      // (which the old-record buffer may still hold).
      if (StateBeneathOldValue() == dsBrowse || StateBeneathOldValue() == dsBlockRead) {
        return IsEmpty() ? nullptr : ActiveBuffer();
      }
      return FOldRecordBuffer.empty() ? nullptr : FOldRecordBuffer.data();
    case dsEdit:
    case dsInsert:
    case dsNewValue: return ActiveBuffer();
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : ActiveBuffer();
    default: return nullptr;
  }
}

bool TDIRIDIDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer Record = GetActiveRecordBuffer();
  if (Record == nullptr || FHandle == nullptr) return false;
  if (Field->FieldNo() > 0) {
    bool IsBlank = true;
    FHandle->GetField(static_cast<Word>(Field->FieldNo()), Record, Buffer, IsBlank);
    return !IsBlank;
  }
  const TDataSetState S = State();
  // Calculated values exist only behind the image of a full record buffer. A key buffer ends with
  // the image, and only the image is copied into the old-record buffer, so in such states these
  // fields read as blank.
  if (S != dsBrowse && S != dsEdit && S != dsInsert && S != dsCalcFields && S != dsBlockRead) return false;
  // With a record of 100 bytes and an Offset of 9, the has-value byte is at 109 and the value
  // starts at 110. Buffer may be null to ask only whether there is a value.
  const Byte* Slot = Record + FRecordSize + Field->Offset();
  if (Slot[0] != 0 && Buffer != nullptr) std::memcpy(Buffer, Slot + 1, static_cast<std::size_t>(Field->DataSize()));
  return Slot[0] != 0;
}

// A data field whose engine image is its platform image: every type but
// BCD and blobs, of the same size. nullptr for any other field.
const TDIRIDIFieldDefinition* TDIRIDIDataSet::SameImageDefinition(TField* Field) {
  if (FHandle == nullptr || Field->FieldNo() <= 0 || Field->DataType() == ftBCD || Field->IsBlob()) return nullptr;
  const TDIRIDIFieldDefinition* D = FHandle->GetFieldDefinition(static_cast<Word>(Field->FieldNo()));
  if (D == nullptr || D->DataType == DIRIDI_BLOB || D->DataSize != Field->DataSize()) return nullptr;
  return D;
}

bool TDIRIDIDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  // Such a field is read straight into Buffer, without the staging buffer
  // and conversion of the general path.
  if (!NativeFormat && Buffer != nullptr) {
    if (const TDIRIDIFieldDefinition* D = SameImageDefinition(Field)) {
      TRecordBuffer Record = GetActiveRecordBuffer();
      if (Record == nullptr) return false;
      bool IsBlank = true;
      // The first call has no destination and only finds out whether the field is blank, so a
      // blank field leaves the caller's Buffer as it was.
      ReadFieldData(*D, Record, IsBlank, nullptr);
      if (IsBlank) return false;
      ReadFieldData(*D, Record, IsBlank, Buffer);
      return true;
    }
  }
  return TDIRIDIBaseDataSet::GetFieldData(Field, Buffer, NativeFormat);
}

void TDIRIDIDataSet::RenewImageStamp() {
  // Stamps are unique in the process, so that a field moved to another
  // dataset never meets its old note under a stamp it did not get.
  static std::atomic<Cardinal> Last{0};
  // 0 and ~0 offer nothing (see TDataSet::ImageStamp).
  Cardinal Stamp = ++Last;
  while (Stamp == 0 || Stamp == ~Cardinal{0}) Stamp = ++Last;
  SetImageStamp(Stamp);
  // Remembers which cursor the stamp stands for. A later change of FHandle, as when caching
  // updates, is then noticed by comparison even if nobody renewed the stamp.
  FImageHandle = FHandle;
}

[[gnu::noinline]] Integer TDIRIDIDataSet::ImageOffset(TField* Field) {
  if (FHandle != FImageHandle) RenewImageStamp();
  TField::TDataSetNote& Note = Field->DataSetNote();
  if (Note.Stamp != ImageStamp()) {
    const TDIRIDIFieldDefinition* D = SameImageDefinition(Field);
    // The -1 is noted as well, so a field without a direct image is not looked up again on each
    // read.
    Note.Value = D == nullptr || IsPseudoField(*D) ? -1 : static_cast<Integer>(D->Offset);
    Note.Stamp = ImageStamp();
  }
  return Note.Value;
}

// A field with a fresh note costs two comparisons and no search for its definition. The pointer
// leads into the record buffer itself, so it holds only as long as that buffer and its contents
// do. nullptr can mean a blank value or a field with no direct image, so alone it does not prove a
// blank.
const Byte* TDIRIDIDataSet::GetFieldImage(TField* Field) {
  // The field's note, looked at again only when it is stale.
  const TField::TDataSetNote& Note = Field->DataSetNote();
  const Integer Offset = Note.Stamp == ImageStamp() && FHandle == FImageHandle ? Note.Value : ImageOffset(Field);
  if (Offset < 0) return nullptr;
  TRecordBuffer Record = GetActiveRecordBuffer();
  if (Record == nullptr) return nullptr;
  // The presence byte, then the value.
  const Byte* Slot = Record + Offset;
  return Slot[0] != 0 ? Slot + 1 : nullptr;
}

void TDIRIDIDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  // Zeroing also clears the has-value bytes, so each calculated field is blank until it is set
  // again.
  std::memset(Buffer + FRecordSize, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

Integer TDIRIDIDataSet::GetRecordCount() {
  CheckActive();
  const bool FilterCounts = GetEngineInstance().FilterRecordCounts();
  // With the engine setting off, a filter or a source table does not reduce the count reported
  // here. FilterRecordCount ignores the setting.
  if (!FilterCounts && (FHandle->FiltersInEffect() || FHandle->SourceTable())) return FHandle->TotalRecordCount();
  return FHandle->RecordCount();
}

Integer TDIRIDIDataSet::FilterRecordCount() {
  CheckActive();
  return FHandle->RecordCount();
}

bool TDIRIDIDataSet::IsSequenced() {
  const bool FilterCounts = GetEngineInstance().FilterRecordCounts();
  if (!FilterCounts) return FHandle != nullptr;
  return FHandle != nullptr && !FHandle->FiltersInEffect() && !FHandle->SourceTable();
}

TRecordBuffer TDIRIDIDataSet::RecordBufferFor(TRecordBuffer Buffer) const { return Buffer; }

Integer TDIRIDIDataSet::GetRecNo() {
  CheckActive();
  // The number comes from the buffer, not from the cursor, which may be on another record. A
  // record being inserted has 0, as InitRecord wrote.
  TRecordBuffer B = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (B == nullptr || IsEmpty()) return 0;
  return GetInt32LE(B + FRecInfoOfs);
}

void TDIRIDIDataSet::SetRecNoValue(Integer Value) {
  CheckBrowseMode();
  // Going to the record already shown fires no scroll events.
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(Value);
  Resync(TResyncMode{rmCenter});
  DoAfterScroll();
}

Integer TDIRIDIDataSet::RecordID() {
  CheckActive();
  // Follows the current state, so while old values are being read this is the ID in the old image.
  // 0 means no record.
  TRecordBuffer B = State() == dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  return B != nullptr ? TDIRIDICursor::GetRecordID(B) : 0;
}

void TDIRIDIDataSet::SetRecordID(Integer Value) {
  CheckActive();
  TRecordBuffer B = State() == dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  // Changes the buffer only; the cursor learns of it when the image is handed to it.
  if (B != nullptr) TDIRIDICursor::PutRecordID(B, Value);
}

WideString TDIRIDIDataSet::RecordHash() {
  CheckActive();
  TRecordBuffer B = State() == dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  if (B == nullptr) return {};
  return ToWide(MD5DigestToHex(TDIRIDICursor::GetRecordHash(B)));
}

TFilterOptimizeLevel TDIRIDIDataSet::FilterOptimizeLevel() {
  CheckActive();
  switch (static_cast<Integer>(FHandle->FilterOptimizeLevel())) {
    case 1: return foPartial;
    case 2: return foFull;
    default: return foNone;
  }
}

// ---- Bookmarks and positioning ----

void TDIRIDIDataSet::InternalFirst() { FHandle->SetToBegin(); }
void TDIRIDIDataSet::InternalLast() { FHandle->SetToEnd(); }

// A bookmark of another size is not one of this dataset's (another
// dataset's, or damaged): it finds no record, and the cursor, which reads
// its own bookmark size, never sees it.
bool TDIRIDIDataSet::BookmarkFits(const TBookmark& Bookmark) const { return Bookmark.size() == FBookmarkSize; }

void TDIRIDIDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  if (!BookmarkFits(Bookmark)) DatabaseError("Record not found");
  FHandle->SetToBookmark(Bookmark.data(), false, false);
}

void TDIRIDIDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  FHandle->SetToBookmark(Buffer + FBookmarkOfs, false, false);
}

bool TDIRIDIDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (Bookmark.empty() || FHandle == nullptr || !Active() || !BookmarkFits(Bookmark)) return false;
  // Testing a bookmark moves the cursor, so the base class is told that the position no longer
  // matches the active record.
  CursorPosChanged();
  return FHandle->SetToBookmark(Bookmark.data(), false, false);
}

// An empty bookmark sorts after one that is set, and two empty ones are equal. The cursor's answer
// 2 is passed on as equal.
Integer TDIRIDIDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A.empty() && B.empty()) return 0;
  if (A.empty()) return 1;
  if (B.empty()) return -1;
  if (FHandle == nullptr) return 0;
  if (!BookmarkFits(A) || !BookmarkFits(B)) DatabaseError("Record not found");
  const Integer R = FHandle->CompareBookmarks(A.data(), B.data());
  return R == 2 ? 0 : R;
}

// ---- Editing ----

void TDIRIDIDataSet::InternalInitRecord(TRecordBuffer Buffer) { FHandle->InitRecord(Buffer); }

void TDIRIDIDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  PutInt32LE(Buffer + FRecInfoOfs, 0);
  Buffer[FRecInfoOfs + 4] = bfInserted;
}

// The copy is made before the base call, so the new-record event can still change the copied
// values. The old image gets the same copy, or a cleared record when nothing is copied.
void TDIRIDIDataSet::DoOnNewRecord() {
  if (FCopyOnAppend) {
    UpdateCursorPos();
    FHandle->CloneCurrentRecord(ActiveBuffer());
    std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  } else {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  TDataSet::DoOnNewRecord();
}

void TDIRIDIDataSet::InternalEdit() {
  ClearModifiedBlobs();
  // A record changed or deleted elsewhere leaves the image the dataset
  // showed, so that its old values are the stale ones.
  std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  // The record is read afresh, so the edit starts from what the table holds now rather than from
  // what was shown. If that fails, the shown image is put back, because the read may have
  // overwritten part of it. CheckError comes last, when both buffers are in order.
  const Word Code = FHandle->GetCurrentRecord(ActiveBuffer(), true);
  if (Code == 0) {
    std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  } else {
    std::memcpy(ActiveBuffer(), FOldRecordBuffer.data(), FRecordSize);
  }
  FHandle->CheckError(Code, {});
}

void TDIRIDIDataSet::InternalPost() {
  TDataSet::InternalPost();
  if (State() == dsEdit) {
    FHandle->ModifyRecord(ActiveBuffer(), true, true, false);
  } else {
    FHandle->AppendRecord(ActiveBuffer(), true, true, false, false, false);
  }
  // Reached only when the write succeeded. If it raises, the marks remain, so a later cancel still
  // knows which blobs were changed.
  ClearModifiedBlobs();
}

void TDIRIDIDataSet::InternalAddRecord(TRecordBuffer Buffer, bool) {
  FHandle->AppendRecord(Buffer, true, true, false, false, false);
}

void TDIRIDIDataSet::InternalCancel() {
  try {
    // A record being inserted is not yet in the table, so only an edit is cancelled at the cursor.
    // Changed blobs are discarded before CancelAllBlobs, which would keep them open. The marks are
    // cleared on the failing path too.
    if (State() == dsEdit) FHandle->CancelRecord();
    DiscardModifiedBlobs(ActiveBuffer());
    FHandle->CancelAllBlobs(ActiveBuffer());
  } catch (...) {
    ClearModifiedBlobs();
    if (!Destroying()) throw;
  }
  ClearModifiedBlobs();
}

void TDIRIDIDataSet::DoBeforeDelete() {
  // Taken before the base call, so the record's values are still available as old values during
  // the delete.
  std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), FRecordSize);
  TDataSet::DoBeforeDelete();
}

void TDIRIDIDataSet::InternalDelete() {
  // Blobs still open on the record are given up before it is deleted.
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), true);
}

void TDIRIDIDataSet::InternalRefresh() {
  if (!FCachingUpdates) {
    FHandle->Refresh();
    return;
  }
  // While caching, the copy is filled again from the real table.
  FCachedHandle->Refresh();
  FCachedHandle->PopulateCachedUpdates();
  // Filling the copy again moves its cursor, so the base class must position it anew before the
  // next use.
  CursorPosChanged();
}

void TDIRIDIDataSet::Post() {
  TDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TDIRIDIDataSet::Cancel() {
  TDataSet::Cancel();
  if (State() == dsSetKey) PostKeyBuffer(false);
}

bool TDIRIDIDataSet::IndexField(const TField* Field) const {
  for (Integer I = 0; I < FIndexFieldCount; ++I) {
    // The map stores unsigned words, and the cast brings back the negative numbers: 65535 becomes
    // -1 and so matches a field numbered -1.
    if (static_cast<SmallInt>(FIndexFieldMap[static_cast<std::size_t>(I)]) == Field->FieldNo()) return true;
  }
  return false;
}

void TDIRIDIDataSet::SetFieldData(TField* Field, const void* Buffer) {
  const TDataSetState S = State();
  if (S != dsEdit && S != dsInsert && S != dsSetKey && S != dsCalcFields && S != dsFilter && S != dsNewValue &&
      S != dsInternalCalc) {
    DatabaseError("Dataset is not in edit or insert mode");
  }
  // While a key is entered, only fields of the current index are accepted. When no index fields
  // are known, any field with a positive number passes.
  if (S == dsSetKey && (Field->FieldNo() <= 0 || (FIndexFieldCount > 0 && !IndexField(Field)))) {
    DatabaseError("Field '%s' is not in the current index", {Field->DisplayName()});
  }
  TRecordBuffer Record = GetActiveRecordBuffer();
  if (Field->FieldNo() <= 0) {
    Byte* Slot = Record + FRecordSize + Field->Offset();
    Slot[0] = Buffer != nullptr ? 1 : 0;
    // The value bytes are zeroed even when Buffer is null, so clearing a field leaves nothing of
    // its former value behind.
    std::memset(Slot + 1, 0, static_cast<std::size_t>(Field->DataSize()));
    if (Buffer != nullptr) std::memcpy(Slot + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
  } else {
    if (S == dsCalcFields) DatabaseError("Dataset is not in edit or insert mode");
    if (Field->ReadOnly() && S != dsSetKey && S != dsFilter) {
      DatabaseError("Field '%s' cannot be modified", {Field->DisplayName()});
    }
    // Validation comes before the write, so a value it rejects by raising never reaches the
    // record.
    Field->Validate(Buffer);
    if (Field->FieldKind() != fkInternalCalc) {
      FHandle->PutField(static_cast<Word>(Field->FieldNo()), Record, Buffer, false, false);
    }
  }
  // Changes made while calculating, filtering or setting new values send no field-change notice.
  if (S == dsCalcFields || S == dsFilter || S == dsNewValue) return;
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(Field));
  // Expression fields may depend on the field just written. Each of them is announced, whether or
  // not it uses that field; the written field is skipped because it has had its notice.
  if (Field->FieldKind() == fkData && FHandle->HasExpressionFields()) {
    for (TField* F : Fields()) {
      if (F == Field || F->FieldKind() != fkData || F->FieldNo() <= 0) continue;
      const TDIRIDIFieldDefinition* D = FHandle->GetFieldDefinition(static_cast<Word>(F->FieldNo()));
      if (D != nullptr && D->ExpressionField) DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(F));
    }
  }
}

void TDIRIDIDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  if (State == dsOldValue) DatabaseError("Field '%s' cannot be modified", {Field->DisplayName()});
  TDataSet::SetStateFieldValue(State, Field, Value);
}

void TDIRIDIDataSet::FlushBuffers() {
  CheckActive();
  // The engine's own buffers are written only for an exclusively opened table outside a
  // transaction, and before the operating system is asked to flush.
  if (FHandle->Exclusive() && !FHandle->InTransaction()) FHandle->FlushBuffers(true, false, false, false, false);
  FHandle->FlushOSBuffers();
}

void TDIRIDIDataSet::SetRemoteReadSize(Integer Value) {
  // Zero and negative sizes are ignored. On a closed dataset the value is kept, and InternalOpen
  // passes it to the cursor.
  if (Value <= 0 || Value == FRemoteReadSize) return;
  FRemoteReadSize = Value;
  if (Active() && FHandle != nullptr) FHandle->SetRecordsToRead(Value);
}

void TDIRIDIDataSet::SetLocalReadSize(Integer Value) {
  if (Value <= 0 || Value == FLocalReadSize) return;
  FLocalReadSize = Value;
  if (Active() && FHandle != nullptr) FHandle->SetReadAheadRecords(Value);
}

void TDIRIDIDataSet::SetBlockReadSize(Integer Value) {
  TDataSet::SetBlockReadSize(Value);
  // A block size of 0, which ends block reading, is ignored by SetRemoteReadSize, so the remote
  // read size keeps its last value.
  SetRemoteReadSize(Value);
}

}  // namespace diridi
