// The platform dataset laid over one open engine cursor.
//
// TDIRIDIBaseDataSet is the common base of the cursor dataset and of the
// one-record dataset: the cursor (Handle), the BCD value conversion
// (platform Currency to and from the engine's 34-byte BCD), field
// definitions from engine definitions, blob data and blob streams.
//
// TDIRIDIDataSet reads every record from its cursor into a record buffer
// and writes every edit back through it; filters, key searches, ranges,
// Locate and blobs are the cursor's operations. Descendants supply the
// cursor (CreateHandle): a table opened by name or a query's result.
//
// Record buffer (RecBufSize bytes, zero-filled when allocated):
//   [0, RecordSize)                      the record image (the cursor's)
//   [RecordSize, RecInfoOfs)             calculated values: at each field's
//                                        Offset a has-value byte, the value
//   [RecInfoOfs, RecInfoOfs + 8)         Int32 record number, bookmark flag
//   [BookmarkOfs, + BookmarkSize)        the cursor's bookmark
// A key buffer is an 8-byte header (Modified byte, Exclusive byte, two zero
// bytes, Int32 FieldCount) followed by a record image.
//
// Not thread-safe: a dataset belongs to the thread that made it.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/table/field_definition.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/provider.h"
#include "platform/dataset/streams.h"

namespace diridi {

class TDIRIDIBlobStream;
class TDIRIDICursor;
class TDIRIDIDataSet;
class TDIRIDIDataSetUpdateObject;
class TStrings;
class EDIRIDIEngineError;
namespace components {
class TDIRIDIRecord;
}

enum TFilterOptimizeLevel : Byte { foNone, foPartial, foFull };
enum TUpdateType : Byte { utInsert, utUpdate, utDelete };

using TProgressEvent = std::function<void(TDIRIDIDataSet* Sender, Word PercentDone)>;
using TSteppedProgressEvent2 =
    std::function<void(TDIRIDIDataSet* Sender, const WideString& Step, Word PercentDone)>;
using TDataSetLogEvent = std::function<void(TDIRIDIDataSet* Sender, const WideString& LogMessage)>;
using TDataLostEvent = std::function<void(TDIRIDIDataSet* Sender, Byte Cause, const WideString& ContextInfo,
                                          bool& Continue, bool& StopAsking)>;
using TCachedUpdateErrorEvent = std::function<void(TDIRIDIDataSet* Sender, components::TDIRIDIRecord* CurrentRecord,
                                                   const EDIRIDIError& E, TUpdateType UpdateType,
                                                   TUpdateAction& Action)>;
using TUpdateRecordEvent = std::function<void(TDataSet* DataSet, TUpdateKind UpdateKind, TUpdateAction& Action)>;

// Key buffer header layout.
inline constexpr Integer KeyBufferHeaderSize = 8;
enum TKeyIndex : Byte { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
inline constexpr Integer KeyBufferCount = 6;

class TDIRIDIBaseDataSet : public TDataSet {
 public:
  explicit TDIRIDIBaseDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

  TDIRIDICursor* Handle() const { return FHandle; }
  // The buffer uses the table's physical field layout.
  virtual bool PhysicalFields() const { return false; }
  // Blob writes outside edit, insert and set-key states fail (engine tables
  // and queries) rather than being ignored (the one-record dataset).
  virtual bool StrictBlobWrites() const { return true; }
  // The blob field was written in the current edit.
  bool BlobModified(const TField* Field) const { return FModifiedBlobs.count(Field->FieldNo()) != 0; }
  void SetBlobModified(const TField* Field) { FModifiedBlobs.insert(Field->FieldNo()); }

  Integer GetBlobFieldData(Integer FieldNo, std::vector<Byte>& Buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  // The blob streams working on this dataset's buffers and cursor: a
  // stream attaches itself when it opens and detaches when it goes.
  void AttachBlobStream(TDIRIDIBlobStream* Stream) { FBlobStreams.push_back(Stream); }
  void DetachBlobStream(TDIRIDIBlobStream* Stream);
  using TDataSet::DataEvent;
  // Runs the internal exception handler (for callers outside the class).
  void HandleException() { InternalHandleException(); }

 protected:
  void DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) override;
  Integer GetFieldRecordSize(TField* Field) override;
  void CloseBlob(TField* Field) override;
  // One platform field definition from an engine field definition (none
  // for a type the platform lacks).
  virtual void AddFieldDefFromEngine(const TDIRIDIFieldDefinition& Definition);
  void ClearModifiedBlobs() { FModifiedBlobs.clear(); }
  // A cancelled edit gives back the blobs this dataset changed in Buffer:
  // streams still working on it are cut loose and every open of a changed
  // field is freed, so that the changes are dropped rather than written by
  // the cursor's next post (its cancel keeps an application's changed
  // blobs open).
  void DiscardModifiedBlobs(Byte* Buffer);
  // Cuts loose the blob streams working on Buffer (every stream when
  // nullptr): the buffer or the cursor is going.
  void ReleaseBlobStreams(const Byte* Buffer = nullptr) noexcept;
  // Streams go before the buffers and the cursor they work on.
  void CloseCursor() override;
  ~TDIRIDIBaseDataSet() override { ReleaseBlobStreams(); }

  TDIRIDICursor* FHandle = nullptr;

 private:
  std::set<Integer> FModifiedBlobs;
  std::vector<TDIRIDIBlobStream*> FBlobStreams;
};

class TDIRIDIDataSet : public TDIRIDIBaseDataSet, public TProviderSupport {
 public:
  explicit TDIRIDIDataSet(TComponent* AOwner);
  ~TDIRIDIDataSet() override;

  // ---- Properties ----
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value);
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  Integer RemoteReadSize() const { return FRemoteReadSize; }
  void SetRemoteReadSize(Integer Value);
  Integer LocalReadSize() const { return FLocalReadSize; }
  void SetLocalReadSize(Integer Value);
  void SetBlockReadSize(Integer Value) override;
  Word KeySize() const { return FKeySize; }
  bool CachingUpdates() const { return FCachingUpdates; }

  // ---- Cached updates (cached/dataset_cached_updates.cpp) ----
  // Between Begin and Apply (or Cancel) the dataset edits a private copy of
  // its visible records; filters, ranges and the key buffers are put aside
  // meanwhile and restored when caching ends, applied or not.
  void BeginCachedUpdates();
  void ApplyCachedUpdates();
  void CancelCachedUpdates();
  // One update object serves one dataset: linking it here unlinks it from
  // any other.
  TDIRIDIDataSetUpdateObject* UpdateObject() const { return FUpdateObject; }
  void SetUpdateObject(TDIRIDIDataSetUpdateObject* Value);

  // ---- Provider support (cached/dataset_provider.cpp) ----
  std::unique_ptr<EUpdateError> PSGetUpdateException(const std::exception& E, const EUpdateError* Prev) override;
  bool PSIsSQLSupported() override { return true; }
  void PSReset() override;
  bool PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) override;

  // ---- Reading ----
  bool GetFieldData(TField* Field, void* Buffer) override;
  bool GetFieldData(TField* Field, void* Buffer, bool NativeFormat) override;
  const Byte* GetFieldImage(TField* Field) override;
  TRecordBuffer GetActiveRecordBuffer() override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;
  bool IsSequenced() override;
  Integer FilterRecordCount();
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  TFilterOptimizeLevel FilterOptimizeLevel();
  Integer RecordID();
  void SetRecordID(Integer Value);
  WideString RecordHash();
  bool BookmarkValid(const TBookmark& Bookmark) override;
  // Whether Bookmark has this dataset's bookmark size.
  bool BookmarkFits(const TBookmark& Bookmark) const;
  Integer CompareBookmarks(const TBookmark& A, const TBookmark& B) override;
  void FlushBuffers();

  // ---- Editing ----
  void Post() override;
  void Cancel() override;

  // ---- Filters and searches ----
  void SetFiltered(bool Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& Value) override;
  bool Locate(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options) override;
  Variant Lookup(const WideString& KeyFields, const Variant& KeyValues, const WideString& ResultFields) override;

  // ---- Geometry (fixed while open) ----
  Word RecordSizeValue() const { return FRecordSize; }
  Word RecInfoOfs() const { return FRecInfoOfs; }
  Word BookmarkOfs() const { return FBookmarkOfs; }
  Word RecBufSize() const { return FRecBufSize; }
  const Byte* OldRecordBuffer() const { return FOldRecordBuffer.data(); }
  const Byte* KeyBuffer(TKeyIndex Index) const { return FKeyBuffers[Index].data(); }
  Integer IndexFieldCount() const { return FIndexFieldCount; }
  // Field number of index field I (-1 RecordID, -2 RecordHash).
  Integer IndexFieldNumber(Integer I) const { return static_cast<SmallInt>(FIndexFieldMap[static_cast<std::size_t>(I)]); }

  // ---- Progress and log events ----
  TProgressEvent OnImportProgress, OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress;
  TSteppedProgressEvent2 OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TDataSetLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TDataLostEvent OnDataLost;
  TUpdateRecordEvent OnUpdateRecord;
  TCachedUpdateErrorEvent OnCachedUpdateError;

 protected:
  // ---- Handle ----
  // The cursor to open; none here.
  virtual TDIRIDICursor* CreateHandle() { return nullptr; }
  // Closes and frees the cursor.
  virtual void DestroyHandle();
  virtual void AfterHandleOpen() {}
  virtual Integer GetFilterRecordCount() { return FilterRecordCount(); }
  virtual void ClearFieldDefs();
  virtual void SetDisplayLabels();
  virtual void SetFieldOrigins();
  // An update object that goes leaves the dataset without one.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The filter state and key buffers put aside while caching updates (a
  // table also its master link), cleared, and put back.
  virtual void SaveFilterState();
  // Clears filters and range on the cursor; whether a range was removed.
  virtual bool ClearFilterState();
  virtual void RestoreFilterState();

  // ---- Import, export and table streams on a cursor ----
  // Delimited text into the cursor's table: FieldsToImport (null or empty:
  // every field of the cursor unless a header row names them) keeps only
  // names the cursor has. The dataset shows the new records afterwards.
  virtual void ImportTable(TDIRIDICursor* Cursor, const WideString& FileToImport, char16_t Delimiter,
                           bool ReadHeaders, const TStrings* FieldsToImport, const WideString& DateFormat,
                           const WideString& TimeFormat, char16_t DecSeparator);
  // FieldsToExport (null or empty: every field) names the fields; a name
  // the cursor lacks is an error.
  virtual void ExportTable(TDIRIDICursor* Cursor, const WideString& ExportToFile, char16_t Delimiter,
                           bool WriteHeaders, const TStrings* FieldsToExport, const WideString& DateFormat,
                           const WideString& TimeFormat, char16_t DecSeparator);
  // The whole of Stream, from its start, appended as a table stream.
  virtual void LoadFromStream(TDIRIDICursor* Cursor, TStream& Stream);
  // Stream is emptied and receives the cursor's table stream.
  virtual void SaveToStream(TDIRIDICursor* Cursor, TStream& Stream);

  // ---- TDataSet ----
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  Integer GetRecordSize() override { return FRecordSize; }
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  // GetRecord's answer to a cursor code other than 0 (Message: the text of
  // the exception that gave it, if any).
  [[gnu::noinline]] TGetResult GetRecordFailed(TRecordBuffer Buffer, Word Code, const AnsiString& Message,
                                               bool DoCheck);
  [[gnu::noinline]] TGetResult GetRecordFailed(TRecordBuffer Buffer, Word Code, bool DoCheck);
  // GetRecordFailed for the exception being handled, turned into its code.
  [[gnu::cold, gnu::noinline]] TGetResult GetRecordRaised(TRecordBuffer Buffer, bool DoCheck);
  Integer GetNextRecords() override;
  Integer GetPriorRecords() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  Integer GetRecordCount() override;
  Integer GetRecNo() override;
  void SetRecNoValue(Integer Value) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalRefresh() override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  using TDataSet::SetFieldData;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void DoOnNewRecord() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  bool GetCanModify() const override { return FCanModify && FHandle != nullptr; }
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  bool FindRecord(bool Restart, bool GoForward) override;
  void SetFilterText(const WideString& Value) override;

  // ---- Index information and switching (the table uses these) ----
  void GetIndexInfo();
  void ClearIndexInfo();
  void SwitchToIndex(const WideString& IndexName);
  bool IndexField(const TField* Field) const;

  // ---- Key buffers and ranges ----
  Byte* KeyBufferData(TKeyIndex Index) { return FKeyBuffers[Index].data(); }
  Byte* CurrentKeyBuffer() { return FKeyBuffer; }
  void ClearKeyBuffer(Byte* Buffer);
  bool KeyModified(const Byte* Buffer) const { return Buffer[0] != 0; }
  Integer KeyFieldCountOf(const Byte* Buffer) const;
  void SetKeyFieldCountOf(Byte* Buffer, Integer Value);
  void SetKeyModified(Byte* Buffer, bool Value) { Buffer[0] = Value ? 1 : 0; }
  void SetKeyBuffer(TKeyIndex Index, bool Clear);
  void PostKeyBuffer(bool Commit);
  bool SetCursorRange();
  bool ResetCursorRange();
  // The index fields get Values in a temporary set-key state on Buffer.
  void SetKeyFields(TKeyIndex Index, const std::vector<Variant>& Values);

  // ---- Filters ----
  void ActivateFilters();
  void DeactivateFilters();
  Integer CreateExprFilter(const WideString& Text, TFilterOptions Options);
  Integer CreateFuncFilter();
  void SetFilterHandle(Integer& Filter, Integer Value);
  void DropFilterHandles();

  // The geometry of a record buffer from the cursor.
  void ComputeOffsets();
  // The locate search shared by Locate and Lookup.
  bool LocateRecord(const WideString& KeyFields, const Variant& KeyValues, TLocateOptions Options);
  void CheckCursor() const;

  bool FCanModify = false;
  bool FCachingUpdates = false;
  // While applying: the error handler answered abort.
  bool FCachedUpdatesAborted = false;
  TDIRIDICursor* FCachedHandle = nullptr;

 private:
  const TDIRIDIFieldDefinition* SameImageDefinition(TField* Field);
  // The filter state saved while caching updates.
  struct TSavedFilterState {
    bool Filtered = false;
    bool InternalFiltered = false;
    WideString Filter;
    TFilterOptions Options;
    TFilterRecordEvent OnFilterRecord;
    Integer ExprFilter = 0;
    Integer FuncFilter = 0;
    double ExecutionTime = 0;
  };
  // Caching ends: the real cursor back, the filter state restored (with
  // the range re-applied while open).
  void EndCachedUpdates();
  // Record and bookmark geometry taken from the cursor now in FHandle.
  void AdoptHandleGeometry();
  static void CacheErrorRelay(void* ClientData, Integer RecordNumber, Integer RecordSize, const Byte* RecordBuffer,
                              const Byte* OldRecordBuffer, const EDIRIDIEngineError& E, Byte OperationType,
                              bool Retrying, Byte& Response);
  // The record the cache-error handler sees, kept on the real cursor.
  components::TDIRIDIRecord* CacheErrorRecord(bool Create);

  TSavedFilterState FSavedFilters;
  // The error that lost a pending change while closing (the cursor's
  // connection was gone); the close completes, then raises it.
  std::exception_ptr FLostChangeError;
  // Where the real cursor stood when caching began.
  TBookmark FCachedBookmark;
  std::array<std::vector<Byte>, KeyBufferCount> FCachedKeyBuffers;
  TDIRIDIDataSetUpdateObject* FUpdateObject = nullptr;

  // The client object the cursor hands back to the callback filter.
  class TFilterClient : public TDIRIDIBaseObject {
   public:
    explicit TFilterClient(TDIRIDIDataSet* Owner) : Owner(Owner) {}
    TDIRIDIDataSet* Owner;
  };
  static bool FilterCallback(TDIRIDIBaseObject* ClientData, TDIRIDIBaseObject* Cursor, Integer RecordSize,
                             const Byte* RecordBuffer, Integer RecordNum);
  bool RecordFilter(const Byte* RecordBuffer);
  TRecordBuffer RecordBufferFor(TRecordBuffer Buffer) const;

  bool FInternalFiltered = false;
  Integer FExprFilter = 0;
  Integer FFuncFilter = 0;
  TRecordBuffer FFilterBuffer = nullptr;
  std::vector<Byte> FTempBuffer;
  double FFilterExecutionTime = 0;
  std::array<Word, 128> FIndexFieldMap{};
  bool FCaseInsIndex = false;
  Word FKeySize = 0;
  std::vector<Byte> FOldRecordBuffer;
  std::array<std::vector<Byte>, KeyBufferCount> FKeyBuffers;
  std::array<std::vector<Byte>, KeyBufferCount> FSaveKeyBuffers;
  Byte* FKeyBuffer = nullptr;
  Integer FIndexFieldCount = 0;
  Word FRecordSize = 0;
  Word FBookmarkOfs = 0;
  Word FRecInfoOfs = 0;
  Word FRecBufSize = 0;
  Word FBookmarkSize = 0;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  bool FStoreActive = true;
  Integer FRemoteReadSize = 1;
  Integer FLocalReadSize = 1;
  std::unique_ptr<TFilterClient> FFilterClient;
  // Each field notes where the record buffer holds its value (its image
  // offset, -1 for none) under the dataset's image stamp; a new stamp, on
  // open, close or a change of cursor, makes every field look again.
  void RenewImageStamp();
  Integer ImageOffset(TField* Field);
  const TDIRIDICursor* FImageHandle = nullptr;
};

}  // namespace diridi
