// The cursor's record changes: insert, update and delete with their
// triggers, the error hook, the key checks and the upkeep of every index,
// and abandoning an edit.
//
// A change is one unit. The table manager records it from its first write
// (BeginChange) and, when any later step fails (the after trigger and the
// flush included), takes it back whole (UndoChange) before the error hook
// sees the error: the record slot and the free chain, the keys of every
// index, the counters and the record count are as they were, on disk and
// in the caches, and so are the cursor's current record and the caller's
// buffer. "Fail" then leaves the table as it was, and "retry" starts from
// that table: it can neither duplicate a record or a key nor consume a
// counter value.
//
// The keys are kept through index trees of the cursor's own, one per
// index, kept from one change to the next while the index definitions
// stay as they were, so the cursor's index position and tree path stay as
// they were. An insert builds each key once; a unique index's key goes in
// with the descent that checks it.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

// Error types the error hook is told.
constexpr Byte kErrorInsert = 0;
constexpr Byte kErrorUpdate = 1;
constexpr Byte kErrorDelete = 3;

// Trigger types.
constexpr Byte kBeforeInsert = 0;
constexpr Byte kAfterInsert = 1;
constexpr Byte kBeforeUpdate = 2;
constexpr Byte kAfterUpdate = 3;
constexpr Byte kBeforeDelete = 4;
constexpr Byte kAfterDelete = 5;

// Lock protocols of a session.
constexpr Byte kOptimisticLocking = 1;

// A record image up to this size is copied onto the stack.
constexpr std::size_t kInlineRecordImage = 512;

void ZeroRecord(TDIRIDIRecord& Record, Integer Size, Integer Number) {
  Record.SetSize(Size);
  std::fill_n(Record.Buffer(), Size, Byte{0});
  Record.SetNumber(Number);
}

// A stored record image with its number in bytes 1-4, as the full-text
// routines take it (a stored record keeps 0 or its original number there).
std::vector<Byte> NumberedImage(const Byte* Image, Integer Size, Integer RecordNumber) {
  std::vector<Byte> Copy(Image, Image + Size);
  TDIRIDICursor::PutRecordNo(Copy.data(), RecordNumber);
  return Copy;
}

// Whether Copy is the record Stored holds (same hash), and that one is
// in use.
bool SameRecord(const Byte* Copy, const Byte* Stored) {
  return TDIRIDICursor::GetRecordHash(Copy) == TDIRIDICursor::GetRecordHash(Stored) &&
         TDIRIDICursor::GetRecordStatus(Stored) != RecordStatusFree;
}

// Reads the cursor's record again from the table: true while it is still
// the record Copy was read from (same hash, not deleted).
bool StillStoredAs(TDIRIDICursor& Cursor, const Byte* Copy) {
  Cursor.RefreshCurrentRecord(0);
  return SameRecord(Copy, Cursor.CurrentRecordBuffer());
}

}  // namespace

// What a failed change must give back of the cursor besides the files.
struct TDIRIDICursor::TEditState {
  // The current record's bytes: in place when they fit, so that saving
  // the state of a row's change allocates nothing for the usual records.
  static constexpr std::size_t kInlineRecord = 512;
  std::array<Byte, kInlineRecord> InlineRecord;
  std::vector<Byte> LargeRecord;
  std::size_t RecordSize = 0;
  const Byte* CurrentRecord() const { return RecordSize <= kInlineRecord ? InlineRecord.data() : LargeRecord.data(); }
  Integer CurrentNumber = 0;
  Integer CurRecordNumber = 0;
  bool AtBOF = false;
  bool AtEOF = false;
  Integer DataStamp = 0;
  Integer IndexStamp = 0;
  Integer BlobStamp = 0;
  Integer SessionLastAutoInc = 0;
  // Bytes 1-4 of the caller's buffer.
  std::array<Byte, 4> CallerNumber{};
  // The open blobs as writing them back leaves them: a change taken back
  // must write them again.
  struct TBlob {
    Integer Handle;
    TDIRIDIBlobBuffer* Blob;
    bool Dirty;
    Integer Signature;
    Integer BlockNumber;
  };
  std::vector<TBlob> Blobs;
};

TDIRIDICursor::TEditState TDIRIDICursor::SaveEditState(const Byte* RecordBuffer) const {
  TEditState State;
  State.RecordSize = static_cast<std::size_t>(std::max<Integer>(FCurrentRecord->Size(), 0));
  if (State.RecordSize <= TEditState::kInlineRecord) {
    std::copy_n(FCurrentRecord->Buffer(), State.RecordSize, State.InlineRecord.begin());
  } else {
    State.LargeRecord.assign(FCurrentRecord->Buffer(), FCurrentRecord->Buffer() + State.RecordSize);
  }
  State.CurrentNumber = FCurrentRecord->Number();
  State.CurRecordNumber = FCurRecordNumber;
  State.AtBOF = FBOF;
  State.AtEOF = FEOF;
  State.DataStamp = FLastDataUpdateStamp;
  State.IndexStamp = FLastIndexUpdateStamp;
  State.BlobStamp = FLastBlobUpdateStamp;
  State.SessionLastAutoInc = SessionManager()->SessionLastAutoInc();
  if (RecordBuffer != nullptr) std::copy_n(RecordBuffer + 1, 4, State.CallerNumber.begin());
  // A cursor that never opened a blob has none to walk.
  if (FBlobBuffers == nullptr || FBlobBuffers->NumObjects() == 0) return State;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FBlobBuffers->NextObject(Handle, Object)) {
    auto* Blob = static_cast<TDIRIDIBlobBuffer*>(Object);
    State.Blobs.push_back({Handle, Blob, Blob->IsDirty(), Blob->Signature(), Blob->BlockNumber()});
  }
  return State;
}

void TDIRIDICursor::UndoEdit(const TEditState& State, Byte* RecordBuffer) noexcept {
  try {
    FTableManager->UndoChange();
  } catch (...) {
    // The error that ended the change is the one the caller must see; a
    // disk that fails the undo as well fails the next access again.
  }
  FCurrentRecord->SetSize(static_cast<Integer>(State.RecordSize));
  std::copy_n(State.CurrentRecord(), State.RecordSize, FCurrentRecord->Buffer());
  FCurrentRecord->SetNumber(State.CurrentNumber);
  FCurRecordNumber = State.CurRecordNumber;
  FBOF = State.AtBOF;
  FEOF = State.AtEOF;
  FLastDataUpdateStamp = State.DataStamp;
  FLastIndexUpdateStamp = State.IndexStamp;
  FLastBlobUpdateStamp = State.BlobStamp;
  SessionManager()->SetSessionLastAutoInc(State.SessionLastAutoInc);
  if (RecordBuffer != nullptr) std::copy(State.CallerNumber.begin(), State.CallerNumber.end(), RecordBuffer + 1);
  for (const TEditState::TBlob& Saved : State.Blobs) {
    if (FBlobBuffers == nullptr || FBlobBuffers->FindObject(Saved.Handle) != Saved.Blob) continue;
    Saved.Blob->SetIsDirty(Saved.Dirty);
    Saved.Blob->SetSignature(Saved.Signature);
    Saved.Blob->SetBlockNumber(Saved.BlockNumber);
  }
}

// ---- The error hook ----

template <typename TAttempt, typename TNumber>
void TDIRIDICursor::RunEdit(Byte ErrorType, Byte* RecordBuffer, TAttempt Attempt, TNumber RecordNumber) {
  for (;;) {
    try {
      Attempt();
      return;
    } catch (...) {
      if (FSuppressTriggers) throw;
      // The hook sees the table whole: the keys of the records deleted
      // before this one go first.
      if (FKeyRemovalBatch != nullptr) RemoveBatchedKeys();
      const std::exception_ptr Error = std::current_exception();
      Byte Response = 0;
      GetEngineManager().Hooks().Error(ErrorType, SessionManager(), FDatabaseManager, this, RecordNumber(),
                                       RecordBuffer, Error, Response);
      if (Response == 2) continue;
      if (Response == 1) throw EDIRIDIAbort();
      throw;
    }
  }
}

namespace {

// The application's trigger handler, out of the changes' usual path.
[[gnu::noinline]] void CallTrigger(TDIRIDIEngineHooks& Hooks, Byte TriggerType, TDIRIDICursor& Cursor,
                                   TDIRIDIDatabaseManager* Database, Integer RecordNumber, Byte* RecordBuffer,
                                   Byte* OldRecordBuffer) {
  Hooks.Trigger(TriggerType, Cursor.SessionManager(), Database, &Cursor, RecordNumber, RecordBuffer,
                OldRecordBuffer);
}

}  // namespace

bool TDIRIDICursor::FireTrigger(Byte TriggerType, Integer RecordNumber, Byte* RecordBuffer,
                                Byte* OldRecordBuffer) {
  if (FSuppressTriggers) return false;
  TDIRIDIEngineHooks& Hooks = GetEngineManager().Hooks();
  if (!Hooks.RecordTriggersWanted()) return false;
  CallTrigger(Hooks, TriggerType, *this, FDatabaseManager, RecordNumber, RecordBuffer, OldRecordBuffer);
  return true;
}

// ---- Write brackets ----

void TDIRIDICursor::BeginTableWrite() {
  if (InTransaction()) {
    DetectTableChanges();
  } else {
    WriteLockTable();
  }
}

void TDIRIDICursor::EndTableWrite() {
  if (!InTransaction()) WriteUnlockTable();
}

// ---- Keys of every stored index ----

TDIRIDIIndexTree& TDIRIDICursor::EditTree(Integer IndexPos) {
  TDIRIDIIndexFile& File = FTableManager->IndexFile();
  if (FEditTreesFile != &File || FEditTreesDefinitions != File.DefinitionChanges()) {
    FEditTrees.clear();
    FEditIndexesKnown = false;
    FEditTreesFile = &File;
    FEditTreesDefinitions = File.DefinitionChanges();
  }
  const auto Slot = static_cast<std::size_t>(IndexPos);
  if (Slot >= FEditTrees.size()) FEditTrees.resize(Slot + 1);
  std::unique_ptr<TDIRIDIIndexTree>& Tree = FEditTrees[Slot];
  if (Tree == nullptr) {
    auto Made = std::make_unique<TDIRIDIIndexTree>(&File, &FTableManager->DataFile());
    Made->SelectIndex(IndexPos);
    Tree = std::move(Made);
  }
  return *Tree;
}

const std::vector<TDIRIDICursor::TEditIndex>& TDIRIDICursor::EditIndexes() {
  const TDIRIDIIndexFile& File = FTableManager->IndexFile();
  if (FEditIndexesKnown && FEditTreesFile == &File && FEditTreesDefinitions == File.DefinitionChanges()) [[likely]] {
    return FEditIndexes;
  }
  return PlanEditIndexes();
}

const std::vector<TDIRIDICursor::TEditIndex>& TDIRIDICursor::PlanEditIndexes() {
  FEditIndexesKnown = false;
  FEditIndexes.clear();
  FEditKeySpans.clear();
  FEditAllSpansKnown = false;
  std::size_t Size = 0;
  bool AllKnown = true;
  for (Integer Pos = 0; Pos <= FTableManager->IndexCount(); ++Pos) {
    const TDIRIDIIndexDefinition& Index = FTableManager->GetIndexDefinition(Pos);
    // The index is selected first, as its definition is checked there.
    TDIRIDIIndexTree& Tree = EditTree(Pos);
    const std::size_t SpanBegin = FEditKeySpans.size();
    const bool SpansKnown = AppendKeySourceSpans(*FTableManager, Index, FEditKeySpans);
    AllKnown = AllKnown && SpansKnown;
    FEditIndexes.push_back({&Index, &Tree, Size, Index.KeyUnique, SpansKnown, SpanBegin, FEditKeySpans.size()});
    Size += static_cast<std::size_t>(Index.KeySize);
  }
  FEditAllKeySpans = MergedKeySourceSpans(FEditKeySpans);
  FEditAllSpansKnown = AllKnown;
  if (FEditKeys.size() < Size) FEditKeys.resize(Size);
  FEditTextIndex = HasTextIndexFields();
  FEditIndexesKnown = true;
  return FEditIndexes;
}

void TDIRIDICursor::BuildInsertKeys(const Byte* Record) {
  const std::vector<TEditIndex>& Indexes = EditIndexes();
  Byte* Keys = FEditKeys.data();
  for (const TEditIndex& Index : Indexes) {
    BuildRecordKey(*FTableManager, *Index.Definition, Record, Keys + Index.KeyOffset);
  }
}

void TDIRIDICursor::InsertCheckedUniqueKeys(Integer RecordNumber) {
  // BuildInsertKeys made the plan and the keys for this record.
  const Byte* Keys = FEditKeys.data();
  for (const TEditIndex& Index : FEditIndexes) {
    if (Index.Unique && !Index.Tree->InsertIndexKeyIfAbsent(Keys + Index.KeyOffset, RecordNumber)) {
      Index.Tree->RaiseKeyViolation();
    }
  }
}

void TDIRIDICursor::InsertBuiltKeys(Integer RecordNumber, bool SkipUnique) {
  const Byte* Keys = FEditKeys.data();
  for (const TEditIndex& Index : FEditIndexes) {
    if (!(SkipUnique && Index.Unique)) Index.Tree->InsertIndexKey(Keys + Index.KeyOffset, RecordNumber);
  }
}

bool TDIRIDICursor::SameEditKeySource(const TEditIndex& Edit, const Byte* Record, const Byte* OldRecord) const {
  if (!Edit.SpansKnown) return false;
  const TKeySourceSpan* Spans = FEditKeySpans.data();
  return SameKeySpans(Spans + Edit.SpanBegin, Spans + Edit.SpanEnd, Record, OldRecord);
}

bool TDIRIDICursor::SameEditKeySources(const Byte* Record, const Byte* OldRecord, Integer Size) const {
  // Spans are sorted: the last ends furthest.
  if (!FEditAllSpansKnown || FEditAllKeySpans.empty()) return false;
  const TKeySourceSpan& Last = FEditAllKeySpans.back();
  if (std::size_t{Last.Offset} + Last.Length > static_cast<std::size_t>(std::max<Integer>(Size, 0))) return false;
  const TKeySourceSpan* Spans = FEditAllKeySpans.data();
  return SameKeySpans(Spans, Spans + FEditAllKeySpans.size(), Record, OldRecord);
}

void TDIRIDICursor::CheckUniqueKeys(const Byte* Record, const Byte* OldRecord) {
  std::array<Byte, MaxKeyBufferSize> Key;  // BuildRecordKey fills it
  std::array<Byte, MaxKeyBufferSize> OldKey;
  // Every stored index, through the kept plan of the changes' trees.
  for (const TEditIndex& Edit : EditIndexes()) {
    const TDIRIDIIndexDefinition& Index = *Edit.Definition;
    if (!Index.KeyUnique) continue;
    if (OldRecord != nullptr && SameEditKeySource(Edit, Record, OldRecord)) continue;
    TDIRIDIIndexTree& Tree = *Edit.Tree;
    BuildRecordKey(*FTableManager, Index, Record, Key.data());
    if (OldRecord != nullptr) {
      BuildRecordKey(*FTableManager, Index, OldRecord, OldKey.data());
      if (Tree.CompareKeys(Key.data(), OldKey.data(), Index.KeySize) == 0) continue;
    }
    if (Tree.KeyExists(Key.data())) Tree.RaiseKeyViolation();
  }
}

void TDIRIDICursor::InsertRecordKeys(const Byte* Record, Integer RecordNumber) {
  BuildInsertKeys(Record);
  InsertBuiltKeys(RecordNumber, false);
}

bool TDIRIDICursor::ReplaceRecordKeys(const Byte* OldRecord, const Byte* Record, Integer RecordNumber) {
  std::array<Byte, MaxKeyBufferSize> Key;  // BuildRecordKey fills it
  std::array<Byte, MaxKeyBufferSize> OldKey;
  bool Changed = false;
  // Every stored index, through the kept plan of the changes' trees.
  for (const TEditIndex& Edit : EditIndexes()) {
    const TDIRIDIIndexDefinition& Index = *Edit.Definition;
    if (SameEditKeySource(Edit, Record, OldRecord)) continue;
    BuildRecordKey(*FTableManager, Index, Record, Key.data());
    BuildRecordKey(*FTableManager, Index, OldRecord, OldKey.data());
    if (std::memcmp(Key.data(), OldKey.data(), Index.KeySize) == 0) continue;
    Edit.Tree->ReplaceIndexKey(OldKey.data(), Key.data(), RecordNumber);
    Changed = true;
  }
  return Changed;
}

void TDIRIDICursor::DeleteRecordKeys(const Byte* Record) {
  std::array<Byte, MaxKeyBufferSize> Key;  // BuildRecordKey fills it
  for (Integer Pos = 0; Pos <= FTableManager->IndexCount(); ++Pos) {
    TDIRIDIIndexTree& Tree = EditTree(Pos);
    BuildRecordKey(*FTableManager, FTableManager->GetIndexDefinition(Pos), Record, Key.data());
    Tree.DeleteIndexKey(Key.data());
  }
}

void TDIRIDICursor::QueueRecordKeys(const Byte* Record) {
  TDIRIDIKeyRemovalBatch& Batch = *FKeyRemovalBatch;
  // The batch was opened with this table's indexes: should the
  // definitions have changed since, the keys go as a single delete's do.
  if (Batch.IndexCount() != static_cast<std::size_t>(FTableManager->IndexCount()) + 1) {
    DeleteRecordKeys(Record);
    return;
  }
  for (std::size_t List = 0; List < Batch.IndexCount(); ++List) {
    const Integer Pos = Batch.IndexPos(List);
    BuildRecordKey(*FTableManager, FTableManager->GetIndexDefinition(Pos), Record, Batch.KeyRoom(List));
  }
}

// ---- Record slots ----

TDIRIDIRecord* TDIRIDICursor::FetchRecordSlot(Integer RecordNumber) {
  TDIRIDIRecord* Slot = nullptr;
  FTableManager->GetRecord(nullptr, RecordNumber, false, 0, Slot);
  if (Slot == nullptr) RaiseCursorError(DIRIDI_READERR);
  // The slot is fetched to be changed.
  Slot->BeforeChange();
  return Slot;
}

// ---- Insert ----

void TDIRIDICursor::AppendRecord(Byte* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                                 bool SkipAutoInc, bool CopyRecordNo) {
  CheckOpen();
  if (RecordBuffer == nullptr) RaiseBadArgument("record buffer");
  CheckNotReadOnly();
  // The server's cursor makes a remote cursor's changes.
  if (IsRemote()) return RemoteAppendRecord(RecordBuffer, RefreshFilter);
  RunEdit(
      kErrorInsert, RecordBuffer,
      [&] { LocalAppendRecord(RecordBuffer, RefreshFilter, SetRecordHash, SkipKeyChecks, SkipAutoInc, CopyRecordNo); },
      [] { return Integer{-1}; });
}

void TDIRIDICursor::LocalAppendRecord(Byte* RecordBuffer, bool RefreshFilter, bool SetRecordHash,
                                      bool SkipKeyChecks, bool SkipAutoInc, bool CopyRecordNo) {
  ZeroRecord(*FLastRecord, FRecordSize, 0);
  // The blank old record stays blank unless a trigger handler was given it.
  bool OldRecordShown = FireTrigger(kBeforeInsert, -1, RecordBuffer, FLastRecord->Buffer());
  BeginTableWrite();
  const TEditState Saved = SaveEditState(RecordBuffer);
  Integer NewNumber = 0;
  bool Locked = false;
  FTableManager->BeginChange();
  try {
    NewNumber = FTableManager->GetNextFreeRecordNumber();
    FLastRecord->SetNumber(NewNumber);
    LockRecord(NewNumber);
    Locked = true;

    // The caller's record fills the scratch record whole.
    FScratchRecord->SetSize(FRecordSize);
    FScratchRecord->SetNumber(NewNumber);
    Byte* Scratch = FScratchRecord->Buffer();
    std::copy_n(RecordBuffer, FRecordSize, Scratch);
    // A new record is stored with 0 where a copy keeps its original number.
    if (!CopyRecordNo) PutRecordNo(Scratch, 0);
    if (FHasAutoIncFields && !SkipAutoInc) SetAutoIncFields(Scratch, false);
    if (FHasValidityChecks) CheckRecordValidity(Scratch);
    SetRecordID(Scratch, false);
    if (SetRecordHash) PutRecordHash(Scratch, CalcRecordHash(Scratch));
    // Each key is built once, from the record as it is stored (the slot
    // gets these bytes, and the counters' advance below leaves them). A
    // unique key goes in with the descent that checks it, before anything
    // else of the record is written: one already there refuses the record
    // (9729), and the change takes back the keys of the unique indexes
    // before it.
    BuildInsertKeys(Scratch);
    if (!SkipKeyChecks) InsertCheckedUniqueKeys(NewNumber);

    // The slot: the head of the free chain, else a new record at the end;
    // the number was locked above.
    bool BlobsWritten = false;
    const bool HasBlobs = FTableManager->HasBlobFields();
    // (Whether the slot is a freed one matters only to the blobs.)
    const bool ReusedSlot = HasBlobs && NewNumber <= FTableManager->PhysicalRecordsUsed();
    TDIRIDIRecord* Slot = TakeRecordSlot();
    try {
      if (Slot->Number() != NewNumber) RaiseCursorError(DIRIDI_READERR);
      const Integer SlotSize = Slot->Size();
      // A freed slot keeps the emptied chains of the record it held: the
      // new record takes them over, so that no block is left unreachable
      // and no chain is shared with a record the caller copied from.
      std::vector<Byte> Inherited;
      if (HasBlobs) [[unlikely]] InheritSlotBlobs(*Slot, ReusedSlot, Inherited);
      // The record's bytes cover the slot's; a longer slot's tail is zeroed.
      const Integer Copied = std::min<Integer>(SlotSize, FRecordSize);
      std::copy_n(Scratch, Copied, Slot->Buffer());
      std::fill(Slot->Buffer() + Copied, Slot->Buffer() + SlotSize, Byte{0});
      Slot->SetStatus(FCachedUpdates ? RecordStatusCachedUpdate : RecordStatusUsed);
      Slot->SetIsDirty(true);

      FTableManager->IncRecordCount();
      if (FHasAutoIncFields) SetAutoIncFields(Slot->Buffer(), true);
      SetRecordID(Slot->Buffer(), true);
      InsertBuiltKeys(NewNumber, !SkipKeyChecks);
      // The words come from the record as given: its memos from the open
      // blobs its fields name.
      if (FEditTextIndex) [[unlikely]] AddNewRecordTextWords(*Slot, NewNumber);
      if (HasBlobs) [[unlikely]] BlobsWritten = WriteNewRecordBlobs(*Slot, Inherited);

      FCurrentRecord->SetSize(FRecordSize);
      std::copy_n(Slot->Buffer(), Copied, FCurrentRecord->Buffer());
      std::fill(FCurrentRecord->Buffer() + Copied, FCurrentRecord->Buffer() + FRecordSize, Byte{0});
      FCurrentRecord->SetNumber(NewNumber);
    } catch (...) {
      FTableManager->PutRecord(Slot);
      throw;
    }
    FTableManager->PutRecord(Slot);
    if (!FCachedUpdates) PutRecordNo(FCurrentRecord->Buffer(), NewNumber);
    FCurRecordNumber = NewNumber;
    FBOF = false;
    FEOF = false;
    PutRecordNo(RecordBuffer, NewNumber);

    FlushLocalBuffers(false, false, true, true, BlobsWritten);
    if (FireTrigger(kAfterInsert, NewNumber, FCurrentRecord->Buffer(), FLastRecord->Buffer())) OldRecordShown = true;
    FTableManager->EndChange();
  } catch (...) {
    UndoEdit(Saved, RecordBuffer);
    if (Locked && FTableManager->RecordIsLocked(NewNumber)) UnlockRecord(NewNumber, true);
    EndTableWrite();
    throw;
  }
  FreeWrittenBlobs();
  if (RefreshFilter) {
    RefreshRangeAndFilterUpdate(NewNumber, FCurrentRecord->Buffer(), nullptr);
    RepositionCurrentRecord();
  }
  if (Locked && FTableManager->RecordIsLocked(NewNumber)) UnlockRecord(NewNumber, true);
  EndTableWrite();
  if (OldRecordShown) {
    ZeroRecord(*FLastRecord, FRecordSize, 0);
  } else {
    FLastRecord->SetNumber(0);
  }
}

void TDIRIDICursor::InheritSlotBlobs(TDIRIDIRecord& Slot, bool ReusedSlot, std::vector<Byte>& Inherited) {
  Inherited.assign(static_cast<std::size_t>(Slot.Size()), 0);
  if (ReusedSlot) CopyBlobBlocks(Slot.Buffer(), Inherited.data(), true);
}

void TDIRIDICursor::AddNewRecordTextWords(TDIRIDIRecord& Slot, Integer RecordNumber) {
  std::vector<Byte> Numbered = NumberedImage(Slot.Buffer(), Slot.Size(), RecordNumber);
  AddRecordTextWords(Numbered.data());
}

bool TDIRIDICursor::WriteNewRecordBlobs(TDIRIDIRecord& Slot, std::vector<Byte>& Inherited) {
  // The words are in: the fields may now name the chains instead of the
  // open blobs, which take over the chains they have none of.
  CopyBlobBlocks(Inherited.data(), Slot.Buffer(), true);
  UpdateBlobBlocks(Slot.Buffer(), true, true);
  UpdateBlobSignatures(Slot.Buffer(), true);
  const bool Written = WriteDirtyBlobs();
  UpdateBlobBlocks(Slot.Buffer(), false, true);
  return Written;
}

// ---- Update ----

void TDIRIDICursor::ModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
  CheckOpen();
  if (RecordBuffer == nullptr) RaiseBadArgument("record buffer");
  CheckNotReadOnly();
  if (IsRemote()) return RemoteModifyRecord(RecordBuffer, UnlockIt, RefreshFilter);
  RunEdit(
      kErrorUpdate, RecordBuffer, [&] { LocalModifyRecord(RecordBuffer, UnlockIt, RefreshFilter, SkipKeyChecks); },
      [this] { return FLastRecord->Number(); });
}

void TDIRIDICursor::LocalModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks) {
  const Integer Number = FCurRecordNumber;
  FireTrigger(kBeforeUpdate, Number, RecordBuffer, FLastRecord->Buffer());
  BeginTableWrite();
  const bool Optimistic = SessionManager()->LockProtocol() == kOptimisticLocking;
  const TEditState Saved = SaveEditState(nullptr);
  bool LockedHere = false;
  FTableManager->BeginChange();
  try {
    if (Number < 1 || Number > FTableManager->PhysicalRecordsUsed()) RaiseCursorError(DIRIDI_NOCURRREC);
    if (Optimistic && !FExclusive) {
      // Another user may have changed or deleted the record since the
      // edit began: the table's copy decides.
      if (!StillStoredAs(*this, FLastRecord->Buffer())) RaiseCursorError(DIRIDI_KEYORRECDELETED);
      if (!FTableManager->RecordIsLocked(Number)) {
        LockRecord(Number);
        LockedHere = true;
      }
    } else if (!Optimistic && !FExclusive && !FTableManager->RecordIsLocked(Number)) {
      // A change written without the edit's lock: the record is locked for
      // the write (refused while another user edits it), and the caller's
      // copy must still be the table's, or another user's later change
      // would be overwritten unseen.
      if (!FTableManager->TableIsLocked()) {
        LockRecord(Number);
        LockedHere = true;
      }
      if (!StillStoredAs(*this, RecordBuffer)) RaiseCursorError(DIRIDI_KEYORRECDELETED);
    }

    // Every byte of the scratch record is the caller's.
    FScratchRecord->SetSize(FRecordSize);
    FScratchRecord->SetNumber(Number);
    Byte* Scratch = FScratchRecord->Buffer();
    std::copy_n(RecordBuffer, FRecordSize, Scratch);
    if (FHasValidityChecks) CheckRecordValidity(Scratch);

    TDIRIDIRecord* Slot = FetchRecordSlot(Number);
    bool KeysChanged = false;
    bool BlobsWritten = false;
    try {
      if (Slot->Status() == RecordStatusFree) RaiseCursorError(DIRIDI_KEYORRECDELETED);
      const Integer SlotSize = Slot->Size();
      // The stored record until the scratch record is copied over it.
      const Byte* Stored = Slot->Buffer();
      // An update keeps the record's ID and its place in the free chain.
      std::copy_n(Stored + 1, 4, Scratch + 1);
      if (!FSuppressRecordIDs) PutRecordID(Scratch, GetRecordID(Stored));
      if (!FCachedUpdates) PutRecordHash(Scratch, CalcRecordHash(Scratch));
      // A change that leaves every key's bytes alone (the usual one) is told
      // by one pass over them all: no key to check, none to replace. The
      // slot takes the scratch record's bytes up to Kept.
      const Integer Kept = std::min<Integer>(SlotSize, FRecordSize);
      EditIndexes();
      const bool KeysAlike = SameEditKeySources(Scratch, Stored, Kept);
      if (!SkipKeyChecks && !KeysAlike) CheckUniqueKeys(Scratch, Stored);
      // The keys in the indexes are those of the stored record: its image
      // before the change is kept (on the stack for the usual records)
      // where a key or the words change with it.
      const bool TextIndex = FEditTextIndex;
      const bool KeepOld = !KeysAlike || TextIndex;
      std::array<Byte, kInlineRecordImage> InlineOld;
      std::vector<Byte> LargeOld;
      Byte* Old = InlineOld.data();
      if (KeepOld) [[unlikely]] {
        if (static_cast<std::size_t>(SlotSize) > InlineOld.size()) {
          LargeOld.resize(static_cast<std::size_t>(SlotSize));
          Old = LargeOld.data();
        }
        std::copy_n(Stored, SlotSize, Old);
      }
      const Byte OldStatus = Stored[0];

      std::copy_n(Scratch, Kept, Slot->Buffer());
      Slot->SetStatus(FCachedUpdates ? RecordStatusCachedUpdate : OldStatus);
      Slot->SetIsDirty(true);
      SetRecordID(Slot->Buffer(), true);
      KeysChanged = !KeysAlike && ReplaceRecordKeys(Old, Slot->Buffer(), Number);
      if (TextIndex) [[unlikely]] {
        std::vector<Byte> NewNumbered = NumberedImage(Slot->Buffer(), SlotSize, Number);
        std::vector<Byte> OldNumbered = NumberedImage(Old, SlotSize, Number);
        if (ModifyRecordTextWords(NewNumbered.data(), OldNumbered.data())) KeysChanged = true;
      }
      if (FTableManager->HasBlobFields()) {
        UpdateBlobSignatures(Slot->Buffer(), true);
        BlobsWritten = WriteDirtyBlobs();
        UpdateBlobBlocks(Slot->Buffer(), false, true);
      }

      // The stored bytes, zeros past a shorter slot.
      FCurrentRecord->SetSize(FRecordSize);
      FCurrentRecord->SetNumber(Number);
      std::copy_n(Slot->Buffer(), Kept, FCurrentRecord->Buffer());
      std::fill(FCurrentRecord->Buffer() + Kept, FCurrentRecord->Buffer() + FRecordSize, Byte{0});
      if (!FCachedUpdates) PutRecordNo(FCurrentRecord->Buffer(), Number);
    } catch (...) {
      FTableManager->PutRecord(Slot);
      throw;
    }
    FTableManager->PutRecord(Slot);

    FlushLocalBuffers(false, false, true, KeysChanged, BlobsWritten);
    FireTrigger(kAfterUpdate, Number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
    FTableManager->EndChange();
  } catch (...) {
    UndoEdit(Saved, nullptr);
    if (LockedHere && FTableManager->RecordIsLocked(Number)) UnlockRecord(Number, true);
    EndTableWrite();
    throw;
  }
  if (UnlockIt && !Optimistic && FTableManager->RecordIsLocked(Number)) UnlockRecord(Number, true);
  FreeWrittenBlobs();
  if (RefreshFilter) {
    RefreshRangeAndFilterUpdate(Number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
    RepositionCurrentRecord();
  }
  if ((Optimistic || LockedHere) && FTableManager->RecordIsLocked(Number)) UnlockRecord(Number, true);
  EndTableWrite();
  ReleaseLastRecordBlobs();
  ZeroRecord(*FLastRecord, FRecordSize, 0);
}

// ---- Delete ----

void TDIRIDICursor::DeleteRecord(Byte* RecordBuffer, bool RefreshFilter) {
  CheckOpen();
  if (RecordBuffer == nullptr) RaiseBadArgument("record buffer");
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteRecord(RecordBuffer, RefreshFilter);
  RunEdit(
      kErrorDelete, RecordBuffer, [&] { LocalDeleteRecord(RecordBuffer, RefreshFilter, nullptr); },
      [this] { return FLastRecord->Number(); });
}

void TDIRIDICursor::DeleteRecordAsRead(Byte* RecordBuffer, bool RefreshFilter, Integer ReadStamp) {
  CheckOpen();
  if (RecordBuffer == nullptr) RaiseBadArgument("record buffer");
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteRecord(RecordBuffer, RefreshFilter);
  // Only the first attempt knows the record as read: one run again after
  // a failure reads it anew.
  const Integer* Stamp = &ReadStamp;
  RunEdit(
      kErrorDelete, RecordBuffer,
      [&] {
        const Integer* AsRead = std::exchange(Stamp, nullptr);
        LocalDeleteRecord(RecordBuffer, RefreshFilter, AsRead);
      },
      [this] { return FLastRecord->Number(); });
}

void TDIRIDICursor::LocalDeleteRecord(Byte* RecordBuffer, bool RefreshFilter, const Integer* ReadStamp) {
  const Integer Number = FCurRecordNumber;
  FLastRecord->SetSize(FCurrentRecord->Size());
  std::copy_n(FCurrentRecord->Buffer(), FCurrentRecord->Size(), FLastRecord->Buffer());
  FLastRecord->SetNumber(Number);
  FireTrigger(kBeforeDelete, Number, FCurrentRecord->Buffer(), FLastRecord->Buffer());
  BeginTableWrite();
  const TEditState Saved = SaveEditState(nullptr);
  FTableManager->BeginChange();
  try {
    if (!FTableManager->RecordIsLocked(Number)) LockRecord(Number);
    const bool NoCurrentRecord = (FBOF && FEOF) || Number < 1 || Number > FTableManager->PhysicalRecordsUsed();
    if (!FExclusive && !NoCurrentRecord) {
      // The caller's copy must still be the table's record. Nothing written
      // since the caller read it (by any cursor here, nor by another user,
      // whose change the lock took in) leaves the cursor's record as read.
      const bool AsRead = ReadStamp != nullptr && *ReadStamp == FTableManager->LastDataUpdateStamp() &&
                          FCurRecordNumber == Number && FCurrentRecord->Number() == Number;
      if (!(AsRead ? SameRecord(RecordBuffer, FCurrentRecord->Buffer()) : StillStoredAs(*this, RecordBuffer))) {
        RaiseCursorError(DIRIDI_KEYORRECDELETED);
      }
    }
    if (NoCurrentRecord) {
      std::fill_n(RecordBuffer, FRecordSize, Byte{0});
      RaiseCursorError(DIRIDI_NOCURRREC);
    }

    TDIRIDIRecord* Slot = FetchRecordSlot(Number);
    bool BlobsWritten = false;
    try {
      if (Slot->Status() == RecordStatusFree) RaiseCursorError(DIRIDI_KEYORRECDELETED);
      if (FKeyRemovalBatch != nullptr) {
        QueueRecordKeys(Slot->Buffer());
      } else {
        DeleteRecordKeys(Slot->Buffer());
      }
      FTableManager->DecRecordCount();
      BlobsWritten = EmptyRecordBlobsAndWords(*Slot, Number);
      ReleaseRecord(*Slot);
      ZeroRecord(*FCurrentRecord, FRecordSize, Number);
      std::copy_n(Slot->Buffer(), std::min<Integer>(Slot->Size(), FRecordSize), FCurrentRecord->Buffer());
    } catch (...) {
      FTableManager->PutRecord(Slot);
      throw;
    }
    FTableManager->PutRecord(Slot);

    FlushLocalBuffers(false, false, true, true, BlobsWritten);
    ZeroRecord(*FScratchRecord, FRecordSize, Number);
    FireTrigger(kAfterDelete, Number, FScratchRecord->Buffer(), FLastRecord->Buffer());
    FTableManager->EndChange();
  } catch (...) {
    UndoEdit(Saved, nullptr);
    if (FKeyRemovalBatch != nullptr) FKeyRemovalBatch->DropUnqueued();
    if (Number > 0 && FTableManager->RecordIsLocked(Number)) UnlockRecord(Number, true);
    EndTableWrite();
    throw;
  }
  if (FKeyRemovalBatch != nullptr) FKeyRemovalBatch->RecordQueued();
  FreeWrittenBlobs();
  if (RefreshFilter) {
    RefreshRangeAndFilterDelete(Number, FLastRecord->Buffer());
    RepositionCurrentRecord();
  }
  if (FTableManager->RecordIsLocked(Number)) UnlockRecord(Number, true);
  EndTableWrite();
  ReleaseLastRecordBlobs();
  ZeroRecord(*FLastRecord, FRecordSize, 0);
}

bool TDIRIDICursor::BeginKeyRemovalBatch() {
  CheckOpen();
  FKeyRemovalBatch.reset();
  // A trigger handler may read the table between the deletes.
  const TDIRIDIEngineHooks& Hooks = GetEngineManager().Hooks();
  if (IsRemote() || FTableManager->IndexCount() < 1 || (Hooks.RecordTriggersWanted() && Hooks.HasTriggerCallback())) {
    return false;
  }
  std::vector<TDIRIDIKeyRemovalBatch::TIndex> Indexes;
  for (Integer Pos = 0; Pos <= FTableManager->IndexCount(); ++Pos) {
    Indexes.push_back({Pos, FTableManager->GetIndexDefinition(Pos).KeySize});
  }
  FKeyRemovalBatch = std::make_unique<TDIRIDIKeyRemovalBatch>(Indexes);
  return true;
}

std::size_t TDIRIDICursor::BatchedKeyBytes() const {
  return FKeyRemovalBatch != nullptr ? FKeyRemovalBatch->Bytes() : 0;
}

void TDIRIDICursor::RemoveBatchedKeys() {
  if (FKeyRemovalBatch == nullptr || FKeyRemovalBatch->Empty()) return;
  CheckOpen();
  BeginTableWrite();
  const TEditState Saved = SaveEditState(nullptr);
  FTableManager->BeginChange();
  try {
    FKeyRemovalBatch->RemoveAll([this](Integer Pos) -> TDIRIDIIndexTree& { return EditTree(Pos); });
    FlushLocalBuffers(false, false, false, true, false);
    FTableManager->EndChange();
  } catch (...) {
    UndoEdit(Saved, nullptr);
    EndTableWrite();
    throw;
  }
  EndTableWrite();
}

void TDIRIDICursor::EndKeyRemovalBatch() { FKeyRemovalBatch.reset(); }

bool TDIRIDICursor::EmptyRecordBlobsAndWords(TDIRIDIRecord& Slot, Integer RecordNumber) {
  // Emptying the blobs opens them: the words of the memos go as they were
  // opened.
  const bool HasBlobs = FTableManager->HasBlobFields();
  if (HasBlobs) DeleteAllBlobs(Slot.Buffer());
  EditIndexes();
  if (FEditTextIndex) [[unlikely]] {
    std::vector<Byte> Numbered = NumberedImage(Slot.Buffer(), Slot.Size(), RecordNumber);
    DeleteRecordTextWords(Numbered.data());
  }
  if (!HasBlobs) return false;
  UpdateBlobSignatures(Slot.Buffer(), true);
  const bool Written = WriteDirtyBlobs();
  UpdateBlobBlocks(Slot.Buffer(), false, true);
  return Written;
}

// ---- Abandoning an edit ----

void TDIRIDICursor::CancelRecord() {
  CheckOpen();
  if (IsRemote()) {
    RemoteCancelRecord();
  } else if (SessionManager()->LockProtocol() != kOptimisticLocking && FTableManager != nullptr &&
      FCurRecordNumber > 0 && FTableManager->RecordIsLocked(FCurRecordNumber)) {
    UnlockRecord(FCurRecordNumber, true);
  }
  if (FLastRecord != nullptr) ZeroRecord(*FLastRecord, FRecordSize, 0);
}

// ---- After a change ----

void TDIRIDICursor::FreeWrittenBlobs() {
  // Only once the change stands: a change taken back must find its blobs
  // still open, to write them again.
  if (FTableManager->HasBlobFields()) FreeAllBlobs(true, true);
}

void TDIRIDICursor::ReleaseLastRecordBlobs() {
  // The before-image may still name blobs the edit opened.
  if (!FSuppressTriggers && FTableManager->HasBlobFields()) ReleaseRecordBlobs(FLastRecord->Buffer(), false);
}

void TDIRIDICursor::RefreshRangeAndFilterDelete(Integer RecordNumber, const Byte* OldRecord) {
  RefreshRangeAndFilterUpdate(RecordNumber, nullptr, OldRecord);
}

void TDIRIDICursor::RefreshRangeAndFilterUpdate(Integer RecordNumber, const Byte* NewRecord,
                                                const Byte* OldRecord) {
  // A remote cursor's view is its server's; a closed one has none.
  if (FTableManager == nullptr || IsRemote() || FFilterBitmap == nullptr) return;
  // Only the written record changed (another user's changes were taken in
  // by the write lock): the range bounds are counted again, the filter
  // bitmaps and the filtered records' keys follow that one record instead
  // of being built anew, and the cursor takes its place in the sequence
  // (a deleted record's neighbour).
  CalcRangeSequenceNumbers();
  if (IsPhysicalNavigation() && !AnyFilterActive()) {
    // Unfiltered physical order shows every record in use (a list still to
    // be made will see the record as it is now).
    if (FRecordsInUsePending) return;
    const bool Shown = FFilterBitmap->BitSet(RecordNumber);
    if (NewRecord != nullptr && !Shown) {
      FFilterBitmap->SetBitCount(std::max(FFilterBitmap->BitCount(), RecordNumber));
      FFilterBitmap->SetBit(RecordNumber);
      ++FFilterRecordCount;
    } else if (NewRecord == nullptr && Shown) {
      FFilterBitmap->ClearBit(RecordNumber);
      --FFilterRecordCount;
    }
  } else if (FFiltersInEffect && FFilterSet != nullptr) {
    if (NewRecord != nullptr) {
      UpdateFilterRecord(RecordNumber, NewRecord);
      UpdateFilterKey(RecordNumber, NewRecord, OldRecord);
    } else {
      DeleteFilterRecord(RecordNumber);
      DeleteFilterKey(OldRecord);
    }
  }
}

}  // namespace diridi
