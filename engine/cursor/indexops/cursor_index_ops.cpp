// Choosing the active index, adding and building indexes, deleting them.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/create/table_definition_checks.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {

// ---- The active index ----

Integer TDIRIDICursor::IndexCount() const { return FTableManager != nullptr ? FTableManager->IndexCount() : 0; }

bool TDIRIDICursor::AutoPrimaryIndex() const {
  return FTableManager != nullptr && FTableManager->AutoPrimaryIndex();
}

const TDIRIDIIndexDefinition* TDIRIDICursor::GetIndexDefinition(Byte CurIndexPos) const {
  if (FTableManager == nullptr || CurIndexPos >= IndexSlotCount) return nullptr;
  return &FTableManager->GetIndexDefinition(CurIndexPos);
}

void TDIRIDICursor::SwitchIndex(Byte Pos) {
  if (Pos == FIndexPos) return;
  SelectIndexPos(Pos);
  if (Pos == PhysicalIndexPos) FFiltersInEffect = true;
}

void TDIRIDICursor::SetIndexPos(Byte Value) {
  CheckOpen();
  CheckLocalOnly();
  if (Value != PhysicalIndexPos && (Value > IndexCount() || Value >= TextIndexCursorPos)) {
    RaiseCursorError(DIRIDI_INVALIDINDEXNAME, {}, std::to_string(Value));
  }
  if (Value == FIndexPos) return;
  // The new order reads pages the cache may not hold, which a lazy session
  // would take from the disk while the old order showed the cache: the
  // switch takes the read lock, so that both show the table as it is now.
  ReadLockTable();
  try {
    // The record stays current, found again by its key in the new order.
    ClearRange();
    SwitchIndex(Value);
    UpdateFiltersInEffect();
    RefreshRangeAndFilters();
    RepositionCurrentRecord();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

namespace {

// The first position 0..IndexCount whose name equals Name, case and
// (Trim) surrounding blanks ignored; -1 when none.
Integer FindIndexByName(const TDIRIDITableManager& Table, const AnsiString& Name, bool Trim) {
  const AnsiString Wanted = Trim ? AnsiString(TrimBlanks(Name)) : Name;
  for (Integer Pos = 0; Pos <= Table.IndexCount() && Pos < TextIndexPos; ++Pos) {
    const AnsiString& Stored = Table.GetIndexDefinition(Pos).IndexName;
    if (CompareTextA(Trim ? AnsiString(TrimBlanks(Stored)) : Stored, Wanted) == 0) return Pos;
  }
  return -1;
}

}  // namespace

void TDIRIDICursor::SetIndexName(const AnsiString& Value) {
  CheckOpen();
  if (CompareTextA(Value, FIndexName) == 0 && !IsPhysicalNavigation()) return;
  const Integer Pos = FindIndexByName(*FTableManager, Value, false);
  if (Pos < 0) RaiseCursorError(DIRIDI_INVALIDINDEXNAME, {}, Value);
  if (IsRemote()) return RemoteSetIndexName(Value, static_cast<Byte>(Pos));
  SetIndexPos(static_cast<Byte>(Pos));
}

// ---- Adding an index ----

void TDIRIDICursor::AddPrimaryIndex(TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                                    bool SendProgress, bool SendDataLost) {
  AddIndex(true, NewIndexDefinition, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TDIRIDICursor::AddSecondaryIndex(TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                                      bool SendProgress, bool SendDataLost) {
  AddIndex(false, NewIndexDefinition, SuppressKeyViolation, SendProgress, SendDataLost);
}

void TDIRIDICursor::AddIndex(bool Primary, TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                             bool SendProgress, bool SendDataLost) {
  CheckOpen();
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (Primary) {
    NewIndexDefinition.IndexName.clear();
    NewIndexDefinition.KeyUnique = true;
  }
  std::vector<TDIRIDIFieldDefinition> Fields;
  for (Integer Pos = 1; Pos <= FTableManager->FieldCount(); ++Pos) {
    Fields.push_back(*FTableManager->GetFieldDefinitionByPos(Pos));
  }
  CheckKeyIndex(ErrorNames(), Fields, NewIndexDefinition, FTableManager->IndexPageSize());
  // The server builds the index; the request does not carry
  // SuppressKeyViolation, so duplicates are offered to the data-lost
  // callback (SendDataLost) or refused there.
  if (IsRemote()) return RemoteAddIndex(Primary, NewIndexDefinition, SendProgress, SendDataLost);

  InternalBackupIndex(FDatabaseManager);
  const Byte OldPos = FIndexPos;
  bool Continue = true;
  std::exception_ptr Failure;
  std::vector<Integer> Dropped;
  bool BlobsWritten = false;
  // The build is one group of writes: a process killed during it leaves a
  // journal that takes the table back to before it.
  FTableManager->BeginWriteGroup();
  try {
    // The automatic primary index gives way: its pages go back to the free
    // chain before the new definition takes its slot.
    if (Primary && FTableManager->AutoPrimaryIndex()) FreeIndexPages(0);
    if (Primary) {
      FTableManager->AddPrimaryIndex(NewIndexDefinition);
    } else {
      FTableManager->AddSecondaryIndex(NewIndexDefinition);
    }
    const Byte NewPos = Primary ? Byte{0} : static_cast<Byte>(FTableManager->IndexCount());
    Continue = BuildNewIndex(NewPos, SuppressKeyViolation, Dropped);
    // Records are dropped only once the build is sure to stay, so that a
    // stopped build leaves the table as it was.
    if (Continue) {
      for (const Integer Number : Dropped) BlobsWritten = DropRecord(Number, NewPos) || BlobsWritten;
    }
    FTableManager->FlushBuffers(false, true, true, false, BlobsWritten);
  } catch (...) {
    Failure = std::current_exception();
    Continue = false;
  }
  FTableManager->EndWriteGroup(Failure != nullptr);
  // The blobs the drops emptied were the engine's opens.
  if (FTableManager->HasBlobFields()) FreeAllBlobs(false, true);
  if (Continue) {
    InternalRestoreIndex(FDatabaseManager, true, true);
  } else {
    InternalRestoreIndex(FDatabaseManager, false, true);
    FTableManager->FreeBuffers(false, true, true);
  }
  ClearRange();
  SelectIndexPos(OldPos == NoIndexPos ? 0 : OldPos);
  RefreshRangeAndFilters();
  SetToBegin();
  SynchLastUpdateStamps();
  if (Failure) std::rethrow_exception(Failure);
}

namespace {

// The answer of the data-lost callback for one record that could not take
// its key.
enum class TRecordFate { Keep, Drop, Stop };

}  // namespace

bool TDIRIDICursor::BuildNewIndex(Byte NewPos, bool SuppressKeyViolation, std::vector<Integer>& Dropped) {
  const Integer Used = FTableManager->PhysicalRecordsUsed();
  if (FTableManager->RecordCount() == 0 || Used == 0) return true;
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  Tree.SelectIndex(NewPos);
  // The slot may have held another definition when the cursor last loaded
  // it (the automatic primary index).
  SelectIndexPos(NewPos);
  const AnsiString ViolatedName = FIndexName.empty() ? AnsiString("Primary") : FIndexName;
  std::vector<Byte> Key(FKeySize);
  std::vector<Byte> Record(static_cast<std::size_t>(FTableManager->RecordSize()));
  bool Continue = true;
  bool StopAsking = false;
  const Word Step = SessionManager() != nullptr ? SessionManager()->ProgressPercent() : Word{100};
  Integer LastReported = 0;
  bool Reported100 = false;
  for (Integer Number = 1; Number <= Used && Continue; ++Number) {
    TDIRIDIRecord* Stored = nullptr;
    FTableManager->GetRecord(nullptr, Number, true, 1, Stored);
    if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
    const bool InUse = Stored->Status() != RecordStatusFree;
    std::copy_n(Stored->Buffer(), Record.size(), Record.begin());
    FTableManager->PutRecord(Stored);
    if (InUse) {
      TRecordFate Fate = TRecordFate::Keep;
      try {
        GetKeyValues(Record.data(), Key.data());
        if (FKeyUnique && Tree.KeyExists(Key.data())) {
          if (!SuppressKeyViolation) Tree.RaiseKeyViolation();
          Fate = TRecordFate::Drop;
        } else {
          Tree.InsertIndexKey(Key.data(), Number);
        }
      } catch (const EDIRIDIEngineError& E) {
        if (E.ErrorCode() == DIRIDI_KEYVIOL) {
          if (!StopAsking) DoDataLost(1, ViolatedName, Continue, StopAsking);
          Fate = Continue ? TRecordFate::Drop : TRecordFate::Stop;
        } else if (StopAsking) {
          // Passing the error over would leave the record without its key.
          Fate = TRecordFate::Stop;
        } else {
          DoDataLost(0, {}, Continue, StopAsking);
          Fate = Continue ? TRecordFate::Drop : TRecordFate::Stop;
        }
      } catch (const std::exception&) {
        if (!StopAsking) DoDataLost(0, {}, Continue, StopAsking);
        Fate = Continue && !StopAsking ? TRecordFate::Drop : TRecordFate::Stop;
      }
      if (Fate == TRecordFate::Drop) Dropped.push_back(Number);
      if (Fate == TRecordFate::Stop) Continue = false;
    }
    const Integer Percent = static_cast<Integer>(std::lround(static_cast<double>(Number) / Used * 100.0));
    if (Percent >= LastReported + Step) {
      DoProgress(static_cast<Word>(Percent));
      LastReported = Percent;
      Reported100 = Percent >= 100;
    }
  }
  if (Continue && !Reported100) DoProgress(100);
  return Continue;
}

bool TDIRIDICursor::DropRecord(Integer RecordNumber, Byte SkipPos) {
  TDIRIDIRecord* Stored = nullptr;
  FTableManager->GetRecord(nullptr, RecordNumber, false, 1, Stored);
  if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
  std::vector<Byte> Record(Stored->Buffer(), Stored->Buffer() + FTableManager->RecordSize());
  bool BlobsWritten = false;
  try {
    TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
    std::vector<Byte> Key(MaxKeyBufferSize);
    for (Integer Pos = 0; Pos <= FTableManager->IndexCount(); ++Pos) {
      if (Pos == SkipPos) continue;
      Tree.SelectIndex(Pos);
      SelectIndexPos(static_cast<Byte>(Pos));
      GetKeyValues(Record.data(), Key.data());
      Tree.DeleteIndexKey(Key.data());
    }
    BlobsWritten = EmptyRecordBlobsAndWords(*Stored, RecordNumber);
    ReleaseRecord(*Stored);
    FTableManager->DecRecordCount();
  } catch (...) {
    FTableManager->PutRecord(Stored);
    throw;
  }
  FTableManager->PutRecord(Stored);
  return BlobsWritten;
}

// ---- Deleting indexes ----

void TDIRIDICursor::DeleteIndexByPos(Byte CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions) {
  CheckOpen();
  if (CurIndexPos > FTableManager->IndexCount()) RaiseCursorError(DIRIDI_OUTOFRANGE);
  if (IsRemote()) {
    // The server deletes an index by name, closing the gap and building
    // the automatic primary index where needed; no request keeps a gap or
    // leaves the table without a primary index.
    if (!AddPrimaryIfNeeded || !AdjustIndexDefinitions) RaiseCursorError(DIRIDI_REMOTEINVREQUEST);
    CheckExclusive();
    CheckNotReadOnly();
    return RemoteDeleteIndex(FTableManager->GetIndexDefinition(CurIndexPos).IndexName, CurIndexPos);
  }
  RemoveIndexAt(CurIndexPos, AddPrimaryIfNeeded, AdjustIndexDefinitions);
}

void TDIRIDICursor::RemoveIndexAt(Byte CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions) {
  // A remote cursor's definitions are a copy: the server's files were
  // changed by its request.
  const bool Local = !IsRemote();
  const bool WasAutomatic = CurIndexPos == 0 && FTableManager->AutoPrimaryIndex();
  if (Local && !WasAutomatic) FreeIndexPages(CurIndexPos);
  FTableManager->DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  if (Local && CurIndexPos == 0 && !WasAutomatic && AddPrimaryIfNeeded) {
    const Byte OldPos = FIndexPos;
    SelectIndexPos(0);
    try {
      RebuildPrimaryIndex();
    } catch (...) {
      SelectIndexPos(OldPos);
      throw;
    }
    SelectIndexPos(OldPos);
  }
  // The active index's definition may have moved or gone.
  if (FIndexPos != PhysicalIndexPos && FIndexPos != NoIndexPos) {
    SelectIndexPos(FIndexPos > FTableManager->IndexCount() ? Byte{0} : FIndexPos);
  }
}

namespace {

// Removal runs Remove and writes what it changed in one group of writes:
// the pages freed, the definitions moved and a primary index rebuilt reach
// the files whole, even where the cache must write some of them early.
template <typename TRemove>
void RemoveInOneGroup(TDIRIDITableManager& Table, TRemove Remove) {
  Table.BeginWriteGroup();
  try {
    Remove();
    Table.FlushBuffers(false, true, true, false, false);
  } catch (...) {
    Table.EndWriteGroup(true);
    throw;
  }
  Table.EndWriteGroup(false);
}

}  // namespace

void TDIRIDICursor::AfterIndexDeletion() {
  FTableManager->FlushBuffers(false, true, true, false, false);
  SelectIndexPos(0);
  RefreshRangeAndFilters();
  SetToBegin();
  SynchLastUpdateStamps();
}

void TDIRIDICursor::DeleteIndex(const AnsiString& DeleteIndexName) {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  const Integer Pos = FindIndexByName(*FTableManager, DeleteIndexName, true);
  if (Pos < 0) RaiseCursorError(DIRIDI_INVALIDINDEXNAME, {}, DeleteIndexName);
  if (IsRemote()) return RemoteDeleteIndex(DeleteIndexName, static_cast<Byte>(Pos));
  ClearRange();
  RemoveInOneGroup(*FTableManager, [&] { RemoveIndexAt(static_cast<Byte>(Pos), true, true); });
  AfterIndexDeletion();
}

void TDIRIDICursor::DeleteAllIndexes() {
  CheckOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteAllIndexes();
  ClearRange();
  RemoveInOneGroup(*FTableManager, [&] {
    for (Integer Pos = FTableManager->IndexCount(); Pos >= 0; --Pos) RemoveIndexAt(static_cast<Byte>(Pos), true, true);
  });
  AfterIndexDeletion();
}

}  // namespace diridi
