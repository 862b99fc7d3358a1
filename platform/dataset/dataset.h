// TDataSet: the platform dataset: records seen one at a time through fields,
// a state (browse, edit, insert, ...), navigation, bookmarks, editing with
// its before and after events, filters, searches and data sources.
//
// A descendant supplies the records: it allocates record buffers, fetches a
// record into one (GetRecord: current, next or prior), positions its cursor
// (InternalFirst, InternalLast, InternalSetToRecord, InternalGotoBookmark),
// edits (InternalEdit, InternalPost, InternalCancel, InternalDelete,
// InternalInitRecord), reads and writes field data of the active buffer
// and opens and closes (InternalOpen, InternalClose, IsCursorOpen).
//
// The buffer list: BufferCount buffers (the largest any data link asks
// for, at least one) plus one spare; RecordCount of them hold records in
// order, ActiveRecord is the one the fields show, CurrentRecord the one the
// descendant's cursor stands on (-1: unknown, set again before the next
// cursor operation). Each buffer carries a bookmark flag (current, BOF,
// EOF, inserted) and bookmark data.
//
// Call orders (the descendant sees the Internal... steps in this order):
//   Open     BeforeOpen, OpenCursor (InternalOpen), first records,
//            state browse, AfterOpen, AfterScroll (when not empty)
//   Close    BeforeClose, state inactive, CloseCursor (InternalClose),
//            AfterClose
//   First    CheckBrowseMode, BeforeScroll, InternalFirst, records,
//            data-set change, AfterScroll (Last the same backwards)
//   Edit     CheckBrowseMode, BeforeEdit, InternalEdit (OnEditError),
//            calculated fields, state edit, AfterEdit
//   Insert   CheckBrowseMode, BeforeInsert, BeforeScroll, InitRecord,
//            state insert, OnNewRecord, AfterInsert, AfterScroll
//   Post     BeforePost, InternalPost (OnPostError), state browse,
//            resync, AfterPost
//   Cancel   BeforeCancel, (BeforeScroll after an insert), InternalCancel,
//            state browse, resync, AfterCancel, (AfterScroll)
//   Delete   BeforeDelete, BeforeScroll, InternalDelete (OnDeleteError),
//            state browse, resync, AfterDelete, AfterScroll
// An error event may answer fail (the error goes on), abort (a silent
// abort) or retry (the step runs again).
//
// Errors: misuse raises the database error (EDIRIDIError) with a fixed text
// ("Cannot perform this operation on a closed dataset", "Dataset not in
// edit or insert mode", "Field '%s' must have a value", ...).
//
// Not thread-safe: a dataset belongs to the thread that made it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"
#include "platform/dataset/component.h"
#include "platform/dataset/definitions.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace diridi {

class EDIRIDIError;
class TDataSource;
class TStream;

enum TDataSetState : Byte {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

enum TGetMode : Byte { gmCurrent, gmNext, gmPrior };
enum TGetResult : Byte { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : Byte { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TDataAction : Byte { daFail, daAbort, daRetry };
enum TBlobStreamMode : Byte { bmRead, bmWrite, bmReadWrite };
enum TDataEvent : Byte {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deDisabledStateChange
};
enum TResyncModeItem : Byte { rmExact, rmCenter };
using TResyncMode = TByteSet<TResyncModeItem>;
enum TLocateOption : Byte { loCaseInsensitive, loPartialKey };
using TLocateOptions = TByteSet<TLocateOption>;
enum TFilterOption : Byte { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = TByteSet<TFilterOption>;

using TRecordBuffer = Byte*;
using TBookmark = std::vector<Byte>;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* DataSet, const EDIRIDIError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// The application's handler of exceptions that no caller sees (a failing
// filter callback, a failing change notice). None by default: such an
// exception is dropped.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr E)>;
void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler);
void HandleApplicationException(std::exception_ptr E);

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // ---- State ----
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return Active() && FRecordCount == 0 && FState != dsInsert; }
  bool CanModify() const { return GetCanModify(); }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

  // ---- Fields ----
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  // Reads the definitions from the source when they are not up to date.
  void UpdateFieldDefs();
  TFields& Fields() { return FFields; }
  Integer FieldCount() const { return FFields.Count(); }
  TField* FindField(const WideString& FieldName) const { return FFields.FindField(FieldName); }
  TField* FieldByName(const WideString& FieldName) const { return FFields.FieldByName(FieldName); }
  Variant FieldValues(const WideString& FieldName) const { return FieldByName(FieldName)->Value(); }
  void SetFieldValues(const WideString& FieldName, const Variant& Value) {
    FieldByName(FieldName)->SetValue(Value);
  }
  bool DefaultFields() const { return FDefaultFields; }
  // Bytes of calculated values after the record image.
  Integer CalcFieldsSize() const { return FCalcFieldsSize; }
  // The field's value from the active buffer in its record format (Buffer
  // nullptr: only whether there is one).
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  // The same in the platform format when not NativeFormat.
  virtual bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat);
  // The field's platform-format value where the active buffer holds it as
  // it stands (what GetFieldData would copy); nullptr when it holds none or
  // holds it otherwise, for the caller to go through GetFieldData.
  virtual const Byte* GetFieldImage(TField* Field);
  // While browsing a record, a field whose dataset note carries this stamp
  // (not 0) finds its value where GetFieldImage would: at the note's
  // offset of the active buffer, a presence byte and the platform image
  // (an offset below 0: none there). The field reads it in place without
  // asking the dataset; 0 (the default) offers nothing this way.
  Cardinal ImageStamp() const { return FImageStamp; }
  virtual Integer GetBlobFieldData(Integer FieldNo, std::vector<Byte>& Buffer);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);

  // ---- Navigation ----
  void First();
  void Last();
  // MoveBy(1), without the loop of a longer move.
  void Next();
  void Prior() { MoveBy(-1); }
  Integer MoveBy(Integer Distance);
  void Refresh();
  void Resync(TResyncMode Mode);
  virtual Integer RecordCount() { return GetRecordCount(); }
  Integer RecNo() { return GetRecNo(); }
  void SetRecNo(Integer Value) { SetRecNoValue(Value); }
  virtual bool IsSequenced() { return true; }
  Integer BufferCount() const { return FBufferCount; }
  Integer BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(Integer Value);

  // ---- Bookmarks ----
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark) { return false; }
  virtual Integer CompareBookmarks(const TBookmark& A, const TBookmark& B) { return 0; }
  bool BookmarkAvailable();

  // ---- Editing ----
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Notifies the sources, then posts or cancels an edit and ends a key
  // edit.
  void CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    if (FState == dsEdit || FState == dsInsert || FState == dsSetKey) EndEditForBrowse();
  }
  void UpdateRecord();
  virtual bool GetCurrentRecord(TRecordBuffer Buffer) { return false; }

  // ---- Filters and searches ----
  const WideString& Filter() const { return FFilterText; }
  void SetFilter(const WideString& Value) { SetFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }
  bool Found() const { return FFound; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool Locate(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) {
    return false;
  }
  virtual Variant Lookup(const WideString& KeyFields, const Variant& KeyValues, const WideString& ResultFields) {
    return Variant::Null();
  }
  // The fields named in Names (separated by ";"); raises for an unknown one.
  std::vector<TField*> GetFieldList(const WideString& Names) const;

  // ---- Data sources ----
  void DisableControls() { ++FDisableCount; }
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // The source this dataset reads master values from (none here).
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether Source (a master) reads from this dataset, directly or not.
  bool IsLinkedTo(TDataSource* Source) const;
  virtual void DataEvent(TDataEvent Event, std::intptr_t Info);

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // The record buffer the fields read and write in the current state.
  virtual TRecordBuffer GetActiveRecordBuffer() = 0;
  TRecordBuffer ActiveBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[FActiveRecord]; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

  // Moves this dataset into State until the returned old state is put back.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  // While in the old-value state: the state it was entered from.
  TDataSetState StateBeneathOldValue() const { return FStateBeneathOldValue; }

 protected:
  // ---- Record buffers ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual Integer GetRecordSize() = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual Integer GetNextRecords();
  virtual Integer GetPriorRecords();
  bool GetNextRecord();
  bool GetPriorRecord();

  // ---- Positioning ----
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual Integer GetRecordCount() { return -1; }
  virtual Integer GetRecNo() { return -1; }
  virtual void SetRecNoValue(Integer Value) {}

  // ---- Editing ----
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Checks the required fields.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalRefresh() {}
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // The platform format when not NativeFormat.
  virtual void SetFieldData(TField* Field, const void* Buffer, bool NativeFormat);
  virtual void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative);
  // Bytes of the field's value in the record format.
  virtual Integer GetFieldRecordSize(TField* Field) { return Field->DataSize(); }
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
  virtual void CloseBlob(TField* Field) {}
  virtual void ClearCalcFields(TRecordBuffer Buffer) {}
  void GetCalcFields(TRecordBuffer Buffer) {
    if (FCalcFieldsSize != 0 || OnCalcFields) DoGetCalcFields(Buffer);
  }
  virtual void CalculateFields(TRecordBuffer Buffer);
  virtual void DoOnNewRecord();
  virtual void DoBeforeClose();
  virtual void DoBeforeDelete();
  virtual bool GetCanModify() const { return true; }

  // ---- Open and close ----
  virtual void OpenCursor(bool InfoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalHandleException();
  void CreateFields();
  void DestroyFields();
  void BindFields(bool Binding);
  virtual void SetFieldDefsUpToDate() {}

  // ---- Filters and searches ----
  virtual void SetFilterText(const WideString& Value) { FFilterText = Value; }
  virtual bool FindRecord(bool Restart, bool GoForward) { return false; }
  void SetFound(bool Value) { FFound = Value; }
  void StoreFiltered(bool Value) { FFiltered = Value; }
  void StoreFilterText(const WideString& Value) { FFilterText = Value; }
  void StoreFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  void StoreOnFilterRecord(const TFilterRecordEvent& Value) { FOnFilterRecord = Value; }

  // ---- Steps descendants call ----
  void CheckActive() const {
    if (FState == dsInactive) RaiseClosed();
  }
  void CheckInactive() const;
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  void CursorPosChanged() { FCurrentRecord = -1; }
  void UpdateCursorPos();
  void SetCurrentRecord(Integer Index) {
    if (FCurrentRecord != Index) MoveCursorToRecord(Index);
  }
  void ClearBuffers();
  void ActivateBuffers();
  // Frees and allocates the buffers again (BufferCount + 1 of them).
  void SetBufferCount(Integer Value);
  Integer ActiveRecordIndex() const { return FActiveRecord; }
  Integer BufferedRecordCount() const { return FRecordCount; }
  TRecordBuffer Buffer(Integer Index) const { return FBuffers[static_cast<std::size_t>(Index)]; }
  void SetState(TDataSetState Value);
  void Fire(const TDataSetNotifyEvent& Event) {
    if (Event) Event(this);
  }
  // The operation, asking ErrorEvent after each database error.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void FreeFieldBuffers() {}
  void SetDefaultFields(bool Value) { FDefaultFields = Value; }
  // A new stamp makes every field's note stale (see ImageStamp); ~0, kept
  // for a dataset that shows no record, offers nothing, as 0 does.
  void SetImageStamp(Cardinal Value) {
    FImageStamp = Value == kNoShownStamp ? 0 : Value;
    NoteShown();
  }

 private:
  friend class TDataSource;
  friend class TField;
  // One record on, fetching one when the buffers end: false at the end,
  // with EOF set. ScrollCount takes the buffers' shift.
  bool StepForward(Integer& ScrollCount);
  bool FetchNextRecord();
  [[gnu::always_inline]] void MoveBuffer(Integer CurIndex, Integer NewIndex) {
    if (CurIndex == NewIndex) return;
    if (CurIndex - NewIndex == 1 || NewIndex - CurIndex == 1) {
      std::swap(FBuffers[static_cast<std::size_t>(CurIndex)], FBuffers[static_cast<std::size_t>(NewIndex)]);
      return;
    }
    RotateBuffer(CurIndex, NewIndex);
  }
  void RotateBuffer(Integer CurIndex, Integer NewIndex);
  // FShownStamp: ImageStamp while a record is browsed (browse state, a
  // record in the buffers) and the stamp offers something, else
  // kNoShownStamp, which no field's note holds. A field compares its note
  // with it alone. It follows every change of state, of the stamp and of
  // whether the buffers hold a record.
  static constexpr Cardinal kNoShownStamp = ~Cardinal{0};
  void NoteShown() {
    FShownStamp = FState == dsBrowse && FRecordCount > 0 && FImageStamp != 0 ? FImageStamp : kNoShownStamp;
  }
  void PutState(TDataSetState Value) {
    FState = Value;
    NoteShown();
  }
  [[noreturn]] static void RaiseClosed();
  void EndEditForBrowse();
  // Positions the descendant's cursor on the record of buffer Index.
  void MoveCursorToRecord(Integer Index);
  void DoGetCalcFields(TRecordBuffer Buffer);
  // A field's change: modified, calculated fields again, OnChange.
  void FieldChanged(TField* F);
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInternalOpen();
  void OpenCursorComplete();
  void CheckRequiredFields();
  void CalcLookupValue(TField* Field);
  void CheckParentState() {}
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void NotifySources(TDataEvent Event, std::intptr_t Info);
  void FreeBuffers();

  TDataSetState FState = dsInactive;
  TDataSetState FStateBeneathOldValue = dsInactive;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  TFields FFields;
  std::vector<TDataSource*> FDataSources;
  std::vector<TRecordBuffer> FBuffers;
  Integer FBufferCount = 0;
  Integer FRecordCount = 0;
  Integer FActiveRecord = 0;
  Integer FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  Integer FCalcFieldsSize = 0;
  Integer FBlockReadSize = 0;
  Integer FDisableCount = 0;
  Cardinal FImageStamp = 0;
  Cardinal FShownStamp = kNoShownStamp;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  bool FInternalOpenComplete = false;
  bool FFiltered = false;
  WideString FFilterText;
  TFilterOptions FFilterOptions;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace diridi
