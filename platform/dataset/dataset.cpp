/*
 * Runs a dataset's states and keeps a window of record buffers over a cursor that is moved through
 * GetRecord and the Internal functions. The first FRecordCount buffers are filled, FActiveRecord
 * is the shown one, FCurrentRecord notes which one the cursor stands on, and the buffer at index
 * FRecordCount is a spare. Navigation reads into the spare and rotates it into place. Edits work
 * on the active buffer and end in Post or Cancel, after which Resync rebuilds the window.
 * DataEvent reports changes to the attached data sources.
 */
#include "platform/dataset/dataset.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/streams.h"

namespace diridi {

namespace {
TApplicationExceptionHandler& AppHandler() {
  // Built on first use, so a handler can be set even while other static objects are still being
  // constructed.
  static TApplicationExceptionHandler Handler;
  return Handler;
}
}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler) { AppHandler() = std::move(Handler); }

void HandleApplicationException(std::exception_ptr E) {
  if (AppHandler()) AppHandler()(E);
}

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(std::make_unique<TFieldDefs>()) {}

TDataSet::~TDataSet() {
  Destroying(true);
  // A descendant closes in its own destructor; this only frees what is left.
  PutState(dsInactive);
  FreeBuffers();
  for (TDataSource* S : std::vector<TDataSource*>(FDataSources)) S->SetDataSet(nullptr);
  DestroyFields();
  // Fields that DestroyFields left alone, because they are not default fields, are unhooked here
  // but not freed.
  for (TField* F : std::vector<TField*>(FFields.FList)) F->FDataSet = nullptr;
  FFields.FList.clear();
}

// ---- State ----

void TDataSet::RaiseClosed() { DatabaseError("Cannot perform this operation on a closed dataset"); }

void TDataSet::CheckInactive() const {
  // dsOpening passes, so steps that need a closed dataset can still run in the middle of an open.
  if (FState != dsInactive && FState != dsOpening) {
    DatabaseError("Cannot perform this operation on an open dataset");
  }
}

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  // PutState changes the state silently; this function adds the reset of FModified and the event.
  // SetTempState uses PutState alone, so data sources do not react to a passing state.
  PutState(Value);
  FModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Old = FState;
  if (Value == dsOldValue) FStateBeneathOldValue = Old;
  PutState(Value);
  return Old;
}

void TDataSet::RestoreState(TDataSetState Value) { PutState(Value); }

void TDataSet::SetActive(bool Value) {
  if (Loading()) return;
  if (Active() == Value) return;
  if (Value) {
    Fire(BeforeOpen);
    try {
      OpenCursor(false);
    } catch (...) {
      if (FState == dsOpening) PutState(dsInactive);
      // A second failure during the clean-up is swallowed, so that the caller gets the exception
      // that stopped the open.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    OpenCursorComplete();
  } else {
    if (!Destroying()) DoBeforeClose();
    // The links hear of the closing before CloseCursor frees the buffers, so they can let go while
    // the record is still there.
    SetState(dsInactive);
    CloseCursor();
    if (!Destroying()) Fire(AfterClose);
  }
}

void TDataSet::DoBeforeClose() { Fire(BeforeClose); }

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
  } else {
    DoInternalOpen();
  }
}

void TDataSet::DoInternalOpen() {
  FInternalOpenComplete = false;
  // Must be read before InternalOpen, which may create fields. True means there were none
  // beforehand, and DestroyFields may later free what was created.
  FDefaultFields = FFields.Count() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  // Allocates two buffers: a window of one record and the spare one.
  SetBufferCount(1);
  ClearBuffers();
}

void TDataSet::OpenCursorComplete() {
  // Set silently so that the first read runs in dsBrowse. The state then drops back to dsInactive,
  // so that SetState sees a change and tells the data sources once, with the record already
  // loaded.
  PutState(dsBrowse);
  try {
    GetNextRecords();
  } catch (...) {
    PutState(dsInactive);
    CloseCursor();
    throw;
  }
  FBOF = true;
  PutState(dsInactive);
  SetState(dsBrowse);
  Fire(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  FBufferCount = 0;
  ClearBuffers();
  // An open that failed halfway has not set the flag but may have a cursor, which still needs
  // InternalClose.
  if (FInternalOpenComplete || IsCursorOpen()) {
    FInternalOpenComplete = false;
    InternalClose();
  }
}

void TDataSet::UpdateFieldDefs() {
  if (!Active()) InternalInitFieldDefs();
}

void TDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

// ---- Fields ----

void TDataSet::CreateFields() {
  for (Integer I = 0; I < FFieldDefs->Count(); ++I) {
    TFieldDef* Def = FFieldDefs->Items(I);
    if (Def->DataType() == ftUnknown || !FieldTypeHasClass(Def->DataType())) continue;
    std::unique_ptr<TField> F = CreateFieldOfType(Def->DataType(), nullptr);
    F->FFieldName = Def->Name();
    F->FSize = Def->Size();
    F->FRequired = Def->Required();
    F->FReadOnly = Def->Attributes().Contains(faReadonly);
    F->FDataSet = this;
    // From here the list holds a raw pointer, which DestroyFields frees while FDefaultFields is
    // true.
    FFields.FList.push_back(F.release());
  }
}

void TDataSet::DestroyFields() {
  if (!FDefaultFields) return;
  std::vector<TField*> Fields = FFields.FList;
  // The list is emptied and each field loses its dataset before the deletes, so a field being
  // destroyed has nothing to unhook from.
  FFields.FList.clear();
  for (TField* F : Fields) {
    F->FDataSet = nullptr;
    delete F;
  }
  FDefaultFields = false;
}

void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (TField* F : FFields) {
    if (!Binding) {
      if (F->FFieldKind == fkData) F->FFieldNo = 0;
      continue;
    }
    if (F->FFieldKind == fkData || F->FFieldKind == fkInternalCalc) {
      TFieldDef* Def = nullptr;
      for (Integer I = 0; I < FFieldDefs->Count(); ++I) {
        if (SameText(FFieldDefs->Items(I)->Name(), F->FFieldName)) Def = FFieldDefs->Items(I);
      }
      if (Def == nullptr) DatabaseError("Field '%s' not found", {F->DisplayName()});
      if (Def->DataType() != F->FDataType) {
        DatabaseError("Type mismatch for field '%s', expecting: %s actual: %s",
                      {F->DisplayName(), Wide(FieldTypeName(F->FDataType)), Wide(FieldTypeName(Def->DataType()))});
      }
      F->FFieldNo = Def->FieldNo();
      if (F->FFieldKind == fkInternalCalc) F->FFieldNo = 0;
    }
    if (F->FFieldKind != fkData) {
      F->FFieldNo = 0;
      // Fields that are not fkData are laid out one after another, each taking its data size plus
      // one byte. Sizes 4 and 8 get offsets 0 and 5, and FCalcFieldsSize ends at 14.
      F->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += F->DataSize() + 1;
    }
  }
}

std::vector<TField*> TDataSet::GetFieldList(const WideString& Names) const {
  std::vector<TField*> Result;
  std::size_t Start = 0;
  // "ID; Name;" gives ID and Name: blanks around a name are trimmed, and the empty part after the
  // last semicolon is dropped. The result keeps the order of the names, which CalcLookupValue
  // relies on to pair keys with values.
  while (Start <= Names.size()) {
    std::size_t End = Names.find(u';', Start);
    if (End == WideString::npos) End = Names.size();
    WideString Name = Names.substr(Start, End - Start);
    while (!Name.empty() && Name.front() == u' ') Name.erase(0, 1);
    while (!Name.empty() && Name.back() == u' ') Name.pop_back();
    if (!Name.empty()) Result.push_back(FieldByName(Name));
    Start = End + 1;
  }
  return Result;
}

const Byte* TDataSet::GetFieldImage(TField*) { return nullptr; }

bool TDataSet::GetFieldData(TField* Field, void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr) return GetFieldData(Field, Buffer);
  // A stack buffer for the usual sizes: field reads allocate nothing.
  const std::size_t Size = static_cast<std::size_t>(std::max(GetFieldRecordSize(Field), Field->DataSize())) + 8;
  alignas(8) Byte Small[256];
  std::vector<Byte> Large;
  Byte* Temp = Small;
  // Up to 248 bytes of field data fit on the stack with the 8 extra bytes; 249 need the heap.
  // Either way the bytes start as zero, as resize clears the ones it adds.
  if (Size > sizeof Small) {
    Large.resize(Size);
    Temp = Large.data();
  } else {
    std::memset(Small, 0, Size);
  }
  const bool Result = GetFieldData(Field, Temp);
  if (Result) DataConvert(Field, Temp, Buffer, false);
  return Result;
}

void TDataSet::SetFieldData(TField* Field, const void* Buffer, bool NativeFormat) {
  if (NativeFormat || Buffer == nullptr) {
    SetFieldData(Field, Buffer);
    return;
  }
  std::vector<Byte> Temp(static_cast<std::size_t>(std::max(GetFieldRecordSize(Field), Field->DataSize())) + 8);
  DataConvert(Field, Buffer, Temp.data(), true);
  SetFieldData(Field, Temp.data());
}

void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  // Both directions are the same plain copy here, so ToNative makes no difference.
  std::memcpy(Dest, Source, static_cast<std::size_t>(Field->DataSize()));
}

void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  // The state is put back on both ways out; otherwise a failing SetValue would leave the dataset
  // in the temporary state.
  const TDataSetState Old = SetTempState(State);
  try {
    Field->SetValue(Value);
  } catch (...) {
    RestoreState(Old);
    throw;
  }
  RestoreState(Old);
}

Integer TDataSet::GetBlobFieldData(Integer FieldNo, std::vector<Byte>& Buffer) {
  Buffer.clear();
  return 0;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  DatabaseError("Field '%s' is not a blob field", {Field->DisplayName()});
}

void TDataSet::DoGetCalcFields(TRecordBuffer Buffer) {
  if (!FAutoCalcFields && FState != dsInternalCalc) return;
  // In dsCalcFields, FieldChanged does not ask for calculated fields again, so a value set by
  // OnCalcFields does not start another round.
  const TDataSetState Old = SetTempState(dsCalcFields);
  try {
    CalculateFields(Buffer);
  } catch (...) {
    RestoreState(Old);
    throw;
  }
  RestoreState(Old);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  ClearCalcFields(Buffer);
  for (TField* F : FFields) {
    // Lookup values are filled in before OnCalcFields fires, so a handler can build on them.
    if (F->FFieldKind == fkLookup) CalcLookupValue(F);
  }
  Fire(OnCalcFields);
}

void TDataSet::CalcLookupValue(TField* Field) {
  TDataSet* L = Field->FLookupDataSet;
  if (L == nullptr || !L->Active()) return;
  std::vector<TField*> Keys = GetFieldList(Field->KeyFields);
  std::vector<Variant> Values;
  for (TField* K : Keys) Values.push_back(K->Value());
  // A single key is passed as it is, several as an array in the order of KeyFields. When nothing
  // is found, the field stays as ClearCalcFields left it.
  const Variant KeyValue = Values.size() == 1 ? Values[0] : Variant::FromArray(Values);
  const Variant Result = L->Lookup(Field->LookupKeyFields, KeyValue, Field->LookupResultField);
  if (!Result.IsClear()) Field->SetValue(Result);
}

// ---- Buffer list ----

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& B : FBuffers) {
    if (B != nullptr) FreeRecordBuffer(B);
  }
  FBuffers.clear();
  FCalcBuffer = nullptr;
}

void TDataSet::SetBufferCount(Integer Value) {
  FreeBuffers();
  // One more than asked for, as the spare. The slots start as null so that, if an allocation
  // throws, FreeBuffers can skip those not yet filled.
  FBuffers.assign(static_cast<std::size_t>(Value) + 1, nullptr);
  for (TRecordBuffer& B : FBuffers) B = AllocRecordBuffer();
  FBufferCount = Value;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  // The buffers stay allocated; only the counts are reset. An empty window is at both ends at
  // once, and -1 says the cursor is on none of its records.
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
  NoteShown();
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  FEOF = false;
  NoteShown();
}

void TDataSet::RotateBuffer(Integer CurIndex, Integer NewIndex) {
  // The buffer at CurIndex moves to NewIndex, those between shift by one.
  const auto Cur = FBuffers.begin() + CurIndex;
  const auto New = FBuffers.begin() + NewIndex;
  // With A B C D, moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C. Equal indexes
  // change nothing.
  if (CurIndex < NewIndex) {
    std::rotate(Cur, Cur + 1, New + 1);
  } else {
    std::rotate(New, Cur, Cur + 1);
  }
}

void TDataSet::MoveCursorToRecord(Integer Index) {
  TRecordBuffer B = FBuffers[static_cast<std::size_t>(Index)];
  // A buffer marked bfBOF or bfEOF, as Insert into an empty dataset and Append leave it, has no
  // stored record to go to, so the cursor goes to that end instead.
  switch (GetBookmarkFlag(B)) {
    case bfCurrent:
    case bfInserted: InternalSetToRecord(B); break;
    case bfBOF: InternalFirst(); break;
    case bfEOF: InternalLast(); break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// GetNextRecord, in line in the step of Next, the usual way to the next
// record.
[[gnu::always_inline]] inline bool TDataSet::FetchNextRecord() {
  TGetMode Mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // While inserting, a new buffer that carries the place of an existing record is followed by
    // that very record, so it is read with gmCurrent and not stepped over.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
      Mode = gmCurrent;
    }
  }
  // Reading into the spare buffer leaves the window as it was when there is no further record.
  const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], Mode, true) == grOK;
  if (Result) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else if (FRecordCount < FBufferCount) {
      ++FRecordCount;
    } else {
      // The window is full, so its first buffer becomes the spare: with one record shown, A and
      // the newly read B end up as B and A.
      MoveBuffer(0, FRecordCount);
    }
    FCurrentRecord = FRecordCount - 1;
  } else {
    // The failed read may have moved the cursor, so its noted place can no longer be relied on.
    CursorPosChanged();
  }
  return Result;
}

bool TDataSet::GetNextRecord() { return FetchNextRecord(); }

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool Result = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (Result) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        // The new record went in front, so the index grows with the count to stay on the same
        // record. In a full window it does not, and StepForward's counterpart in MoveBy sets it to
        // 0.
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return Result;
}

Integer TDataSet::GetNextRecords() {
  Integer Result = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++Result;
  return Result;
}

Integer TDataSet::GetPriorRecords() {
  Integer Result = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++Result;
  return Result;
}

// ---- Navigation ----

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // ActivateBuffers cleared the flag when the first record came in, so it is set again here.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Each record read in front raises FActiveRecord as well, so the last record stays the active
    // one while the window fills backwards.
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

inline bool TDataSet::StepForward(Integer& ScrollCount) {
  if (FActiveRecord < FRecordCount - 1) {
    ++FActiveRecord;
    return true;
  }
  // Taken before the read, which may raise FRecordCount. A full window shifts by one row, so with
  // a single buffer each step makes ScrollCount one lower; with room left no row moves.
  const Integer I = FRecordCount < FBufferCount ? 0 : 1;
  if (!FetchNextRecord()) {
    FEOF = true;
    return false;
  }
  ScrollCount -= I;
  FActiveRecord = FRecordCount - 1;
  return true;
}

void TDataSet::Next() {
  // The same steps and events as MoveBy(1).
  CheckBrowseMode();
  DoBeforeScroll();
  // At the end the before-scroll step has already run, as in MoveBy; the move, the event and the
  // after-scroll step are skipped.
  if (FEOF) return;
  FBOF = false;
  Integer ScrollCount = 0;
  try {
    StepForward(ScrollCount);
  } catch (...) {
    DataEvent(deDataSetScroll, ScrollCount);
    throw;
  }
  DataEvent(deDataSetScroll, ScrollCount);
  DoAfterScroll();
}

Integer TDataSet::MoveBy(Integer Distance) {
  CheckBrowseMode();
  Integer Result = 0;
  DoBeforeScroll();
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    Integer ScrollCount = 0;
    // Also run when a step throws, so that the links follow the rows already moved.
    auto Finish = [&] {
      DataEvent(deDataSetScroll, ScrollCount);
    };
    try {
      while (Distance > 0) {
        // Result counts the steps really made: MoveBy(5) on the first of four records returns 3
        // and sets FEOF. Backward moves return a negative count.
        if (!StepForward(ScrollCount)) break;
        --Distance;
        ++Result;
      }
      while (Distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const Integer I = FRecordCount < FBufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            ScrollCount += I;
            FActiveRecord = 0;
          } else {
            FBOF = true;
            break;
          }
        }
        ++Distance;
        --Result;
      }
    } catch (...) {
      Finish();
      throw;
    }
    Finish();
    DoAfterScroll();
  }
  return Result;
}

void TDataSet::Resync(TResyncMode Mode) {
  TRecordBuffer Spare = FBuffers[static_cast<std::size_t>(FRecordCount)];
  if (Mode.Contains(rmExact)) {
    // An exact resync accepts only the record at the cursor. Otherwise the next one and then the
    // prior one will do, and if none can be read the window is left empty.
    CursorPosChanged();
    if (GetRecord(Spare, gmCurrent, true) != grOK) DatabaseError("Record not found");
  } else if (GetRecord(Spare, gmCurrent, false) != grOK && GetRecord(Spare, gmNext, false) != grOK &&
             GetRecord(Spare, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // The number of records wanted above the found one: 2 for a centred window of 5, or else as many
  // as before, so that the record keeps its row.
  Integer Count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // Must come before ActivateBuffers, which resets FRecordCount and with it the index of the spare
  // buffer.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  FCurrentRecord = 0;
  try {
    while (Count > 0 && GetPriorRecord()) --Count;
    GetNextRecords();
    // Near the end of the data there are too few records below, so the remaining room is filled
    // from above.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  // Puts the cursor on the shown record, so that Resync looks for that one after the refresh.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  Fire(AfterRefresh);
}

void TDataSet::SetBlockReadSize(Integer Value) {
  if (Value > 0) {
    CheckActive();
    // A pending edit has to end first, because SetState would replace dsEdit and reset FModified.
    CheckBrowseMode();
    FBlockReadSize = Value;
    SetState(dsBlockRead);
  } else {
    FBlockReadSize = 0;
    if (FState == dsBlockRead) SetState(dsBrowse);
  }
}

// ---- Bookmarks ----

bool TDataSet::BookmarkAvailable() {
  return FState == dsBrowse || FState == dsEdit || FState == dsBlockRead
             ? !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent
             : FState == dsInsert && FRecordCount > 0 && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
}

TBookmark TDataSet::GetBookmark() {
  TBookmark Result;
  if (BookmarkAvailable()) GetBookmarkData(ActiveBuffer(), Result);
  return Result;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  // GetBookmark returns an empty bookmark when the active buffer holds no stored record; going to
  // it does nothing.
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark);
  Resync(TResyncMode{rmExact, rmCenter});
  DoAfterScroll();
}

// ---- Editing ----

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      // Repeated on each try, since the error handler may have moved the cursor. An action other
      // than daFail and daAbort runs the operation again; without a handler the error goes on to
      // the caller.
      UpdateCursorPos();
      Operation();
      return;
    } catch (const EDIRIDIError& E) {
      TDataAction Action = daFail;
      if (ErrorEvent) ErrorEvent(this, E, Action);
      if (Action == daFail) throw;
      if (Action == daAbort) throw EDIRIDIAbort();
    }
  }
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey) {
    DatabaseError("Dataset not in edit or insert mode");
  }
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::EndEditForBrowse() {
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Must come before the test of FModified: links write their pending values now, and
      // FieldChanged then sets the flag. An edit that changed nothing is cancelled rather than
      // posted.
      UpdateRecord();
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  CheckParentState();
  // Runs while the state is still dsBrowse, so a refused edit leaves the dataset browsing.
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  CheckParentState();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // When setting up the new record fails, the insert is undone: back to dsBrowse, with the
    // window read again from the cursor.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set by OnNewRecord do not count as changes, so leaving an untouched new record cancels
  // it.
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // Taken before the buffers move, while the active buffer is still the record that the new one
  // goes in front of.
  TBookmark OldCurrent = GetBookmark();
  // The spare buffer takes the active place and pushes the shown record down. In a window of one,
  // that record drops out into the spare slot.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer B = ActiveBuffer();
  InitRecord(B);
  if (FRecordCount == 0) {
    SetBookmarkFlag(B, bfBOF);
  } else {
    SetBookmarkData(B, OldCurrent);
  }
  if (FRecordCount < FBufferCount) ++FRecordCount;
  NoteShown();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer B = FBuffers[0];
  InitRecord(B);
  // Replaces the bfInserted set by InitRecord, so that the cursor goes to the end for this buffer.
  SetBookmarkFlag(B, bfEOF);
  FRecordCount = 1;
  NoteShown();
  FBOF = false;
  // Fills the room above the new record with the last stored ones; a window of one is already full
  // and reads nothing.
  GetPriorRecords();
  InternalLast();
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() {
  FModified = false;
  Fire(OnNewRecord);
}

void TDataSet::CheckRequiredFields() {
  for (TField* F : FFields) {
    if (F->Required() && !F->ReadOnly() && F->FieldKind() == fkData && F->IsNull()) {
      DatabaseError("Field '%s' must have a value", {F->DisplayName()});
    }
  }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  UpdateRecord();
  // In dsSetKey the links have been asked for their values by now, and nothing is to be stored
  // here.
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  // The state is still dsEdit or dsInsert, so a post that fails keeps the edit open with its
  // values.
  CheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel);
  // Noted before SetState changes the state. Dropping a new record brings up another one, which
  // counts as a scroll; cancelling an edit stays on its record.
  const bool Scroll = FState == dsInsert;
  if (Scroll) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  Fire(AfterCancel);
  if (Scroll) DoAfterScroll();
}

void TDataSet::DoBeforeDelete() { Fire(BeforeDelete); }

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    // A record still being inserted is not stored yet, so there is nothing to delete.
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // With the deleted record gone, this settles on a neighbour, or empties the window if none is
  // left.
  Resync({});
  Fire(AfterDelete);
  DoAfterScroll();
}

// ---- Data sources and events ----

void TDataSet::AddDataSource(TDataSource* Source) { FDataSources.push_back(Source); }

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source), FDataSources.end());
}

bool TDataSet::IsLinkedTo(TDataSource* Source) const {
  TDataSet* D = Source != nullptr ? Source->DataSet() : nullptr;
  // Climbs from Source's dataset through each dataset's own source, looking for this one. The
  // limit of 64 steps ends the walk should the chain already run in a circle.
  for (Integer Depth = 0; D != nullptr && Depth < 64; ++Depth) {
    if (D == this) return true;
    TDataSource* Next = D->GetDataSource();
    D = Next != nullptr ? Next->DataSet() : nullptr;
  }
  return false;
}

void TDataSet::EnableControls() {
  // Calls nest: after two disables, the second enable sends the one event that makes links catch
  // up. A surplus call finds the count at 0 and does nothing.
  if (FDisableCount > 0 && --FDisableCount == 0) DataEvent(deDataSetChange, 0);
}

void TDataSet::NotifySources(TDataEvent Event, std::intptr_t Info) {
  for (TDataSource* S : std::vector<TDataSource*>(FDataSources)) S->DataEvent(Event, Info);
}

void TDataSet::FieldChanged(TField* F) {
  if (F == nullptr) return;
  // Values of calculated and lookup fields are derived, so setting them does not make the record
  // count as changed.
  if (F->FieldKind() == fkData || F->FieldKind() == fkInternalCalc) FModified = true;
  if (FState != dsSetKey && FState != dsCalcFields && F->FieldKind() == fkData && FCalcFieldsSize > 0) {
    GetCalcFields(ActiveBuffer());
  }
  // Comes last, so that the field's own change step finds the calculated fields up to date.
  F->Change();
}

void TDataSet::DataEvent(TDataEvent Event, std::intptr_t Info) {
  // Done before the tests below, so that FModified and the calculated fields are right even with
  // no data source or with controls disabled.
  if (Event == deFieldChange) FieldChanged(reinterpret_cast<TField*>(Info));
  // Scrolling with no data source, the usual loop, stops here.
  if (FDataSources.empty()) return;
  // State changes and requests to leave an edit get through while controls are disabled; otherwise
  // the links' active and editing flags would fall behind the dataset.
  if (FDisableCount == 0 || Event == deUpdateState || Event == deCheckBrowseMode) NotifySources(Event, Info);
}

}  // namespace diridi
