// TDIRIDICursor: one open view of one table, the handle through which the
// components, the SQL engine and the server reach a table.
//
// A cursor has its own current record, current index, range, filters, blob
// handles and callbacks over the table manager that every cursor of that
// table in one database shares. Each public operation has a local path (on
// the shared table manager) and a remote path (a request carrying the
// cursor's RemoteID through the session), chosen by IsRemote.
//
// Life:
//
//   new TDIRIDICursor(Database)  closed, owned by and registered with its
//                                database manager
//   OpenCursor                   open (table manager held, buffers made)
//   CloseCursor                  closed again; callbacks cleared
//   Reset                        closed, everything but the object freed
//   delete                       unregistered, Reset, gone
//
// The table name and the open mode (Exclusive, ReadOnly, Temporary and the
// role flags) are set while closed.
//
// The class is implemented in several files, one per group of methods
// (core/cursor_lifecycle.cpp, core/cursor_checks.cpp, core/cursor_record.cpp,
// properties/cursor_properties.cpp, properties/cursor_text_params.cpp,
// properties/cursor_storage.cpp, create/cursor_create.cpp,
// remote/cursor_remote.cpp, ...); later groups (records, fields, blobs,
// filters, navigation, editing) add their own sections here and their own
// files. Keep each section's declarations together.
//
// Threads: a cursor is used by one thread at a time; the table manager it
// shares is serialised by its session.
#pragma once

#include "engine/cursor/core/cursor_state.h"

namespace diridi {

class TDIRIDICursor : public TDIRIDIHandleObject,
                      public TDIRIDIDatabaseCursor,
                      public TDIRIDITableFileCursor,
                      protected TDIRIDICursorState {
 public:
  // ==== Construction and destruction ====

  // Registers with Owner, which owns the cursor from then on. A remote
  // cursor asks the server for its RemoteID unless NoRemoteCall.
  TDIRIDICursor(TDIRIDIDatabaseManager* Owner, bool NoRemoteCall);
  // Unregisters, then Reset; never throws.
  ~TDIRIDICursor() override;
  TDIRIDICursor(const TDIRIDICursor&) = delete;
  TDIRIDICursor& operator=(const TDIRIDICursor&) = delete;

  // Closes the cursor (a temporary table whose last user goes is freed)
  // and frees everything but the object, which may be opened again. A
  // remote cursor frees the server's cursor, swallowing every error of
  // that exchange.
  void Reset() override;

  // ==== Identity and table ====

  TDIRIDIDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TDIRIDISessionManager* SessionManager() const;
  TDIRIDITableManager* TableManager() const { return FTableManager; }
  Integer RemoteID() const override { return FRemoteID; }
  void SetRemoteID(Integer Value) { FRemoteID = Value; }
  const AnsiString& TableName() const { return FTableName; }
  // Only while closed (10031). Keeps the name without the data extension,
  // cut to 60 characters. A name with a path or drive part or a NUL is
  // refused with 11013: a table is always one of the cursor's database.
  void SetTableName(const AnsiString& Value);
  const AnsiString& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const AnsiString& Value);
  // ErrorTableName when set, else TableName.
  const AnsiString& ProperTableName() const;
  AnsiString ProperDatabaseName() const;
  bool IsRemote() const;
  bool IsEncrypted() const;
  bool Connected() const;
  Word ProgressPercent() const;
  Currency RemoteEngineVersion() const;
  Integer RemoteEngineBuildNumber() const;

  // ==== Open mode and role flags ====

  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  // An open cursor counts as a client of its table (ClientUseCount) while
  // these two agree; a change on an open cursor moves its count with it,
  // so that its close gives back what its open took.
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { SetTableRoles(Value, FSourceTable); }
  bool SourceTable() const { return FSourceTable; }
  void SetSourceTable(bool Value) { SetTableRoles(FResultSet, Value); }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool Value) { FSystemOpen = Value; }
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool Value) { FRepairing = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  bool SuppressFieldTrimming() const { return FSuppressFieldTrimming; }
  void SetSuppressFieldTrimming(bool Value) { FSuppressFieldTrimming = Value; }
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }
  bool ServerSynched() const { return FServerSynched; }
  void SetServerSynched(bool Value) { FServerSynched = Value; }

  // ==== Open and close ====

  // Nothing when open. InitializeOnly: the table manager is held already
  // (right after CreateTable). NoRemoteCall: the open information is in
  // the reply the session holds. Any error closes the cursor again.
  void OpenCursor(bool NoRemoteCall, bool InitializeOnly);
  // Nothing when closed. FreeIfTemporary lets the database free a
  // temporary table whose last user goes. Callbacks are cleared.
  void CloseCursor(bool FreeIfTemporary);

  // ==== Change detection ====

  void SynchLastUpdateStamps();
  // True when another cursor or process changed the table since this
  // cursor last looked (never for an exclusive or marked read-only one).
  bool PerformChangeDetection();
  void DetectTableChanges();
  // Ended by ReadUnlockTable.
  void BeginTableRead();
  void ReadUnlockTable();
  // Between these two, a table read lock that a read takes is kept from
  // one read to the next (the server answering a block of reads): the table
  // is locked and checked for changes once for the block, not at each
  // record missing from the caches. Nothing else may write-lock the table
  // meanwhile; EndHeldTableRead lets the lock go.
  void BeginHeldTableRead() { FHoldTableRead = true; }
  void EndHeldTableRead();
  Integer LastDataUpdateStamp() const { return FLastDataUpdateStamp; }
  // The table's own data stamp as this process sees it now: it moves with
  // every record written, by any cursor, and when another user's change
  // is taken in.
  Integer TableDataUpdateStamp() const;
  Integer LastIndexUpdateStamp() const { return FLastIndexUpdateStamp; }
  Integer LastBlobUpdateStamp() const { return FLastBlobUpdateStamp; }

  // ==== Preconditions of table maintenance ====

  void CheckExclusive() const;    // 10253
  void CheckNotReadOnly() const;  // 11013
  void CheckNotOpen() const;      // 10031
  // The entry checks of the public operations: an operation that needs
  // the table raises 11014 on a closed cursor (it has no open file of the
  // table); one without a remote form raises 11308 on a remote cursor,
  // before anything is sent.
  void CheckOpen() const;
  void CheckLocalOnly() const;
  // An argument outside what the operation takes: 9985 naming it.
  [[noreturn]] void RaiseBadArgument(const AnsiString& What) const;
  // Commits the database's open transaction (not for a result set that
  // is not a source table).
  void CheckTransaction();
  // Raises Code with this cursor's table and database names.
  [[noreturn]] void RaiseCursorError(Word Code, const AnsiString& FieldName = {},
                                     const AnsiString& IndexName = {}) const;
  TDIRIDITableErrorNames ErrorNames() const;

  // ==== Callbacks ====

  void SetProgressCallback(void* ClientData, pDIRIDICursorProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pDIRIDICursorSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, pDIRIDICursorLogCallback Callback);
  void SetDataLostCallback(void* ClientData, pDIRIDIDataLostCallback Callback);
  void DoProgress(Word PercentDone);
  void DoSteppedProgress(const AnsiString& Step, Word PercentDone);
  void DoLog(const AnsiString& LogMessage) override;
  void DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking);
  // New client object for every callback that is set.
  void CheckCallbacks(void* NewClientData) override;
  TDIRIDIBaseObject* CallbackRecordObject() const { return FCallbackRecordObject.get(); }
  void SetCallbackRecordObject(std::unique_ptr<TDIRIDIBaseObject> Value) {
    FCallbackRecordObject = std::move(Value);
  }
  TDIRIDIBaseObject* CacheCallbackRecordObject() const { return FCacheCallbackRecordObject.get(); }
  void SetCacheCallbackRecordObject(std::unique_ptr<TDIRIDIBaseObject> Value) {
    FCacheCallbackRecordObject = std::move(Value);
  }
  bool HasActiveCallbackFilter() const;

  // ==== What the table files ask of the cursor ====

  Integer GetRecordsToReadAhead(Byte Direction) override;
  // The records a read-ahead of at most Count may ask for at the current
  // record: small for a read that starts a run, doubling while reads go on
  // one after another the same way (a scan), Count at most.
  Integer ReadAheadRun(Integer Count, Byte Direction);
  // The records a run's first read may ask for.
  static constexpr Integer kFirstReadAhead = 8;
  // The blocks the blob chain being read still needs (SetBlocksToReadAhead,
  // before each block fetch); 1 when no read has said.
  Integer GetBlocksToReadAhead(Byte Direction) override;
  void SetBlocksToReadAhead(Integer BlocksNeeded) override;
  bool ReadLockTableChanged() override;

  // ==== Current record ====

  TDIRIDIRecord* CurrentRecord() const { return FCurrentRecord.get(); }
  TDIRIDIRecord* LastRecord() const { return FLastRecord.get(); }
  TDIRIDIRecord* ScratchRecord() const { return FScratchRecord.get(); }
  TDIRIDIRecord* HashRecord() const { return FHashRecord.get(); }
  // A copy of the leaf the index position is on, taken when asked (the
  // position itself keeps only the leaf's number and the current key).
  TDIRIDIPage* CurrentPage() const;
  // The current leaf from the cache, without change checks, held until the
  // caller gives it back (PutPage); nullptr when there is no index position
  // or its entry is no longer in a leaf of the active index.
  TDIRIDIPage* HoldCurrentLeaf() const;
  Integer PhysicalRecordNumber() const { return FCurRecordNumber; }
  // A number outside 1..PhysicalRecordsUsed gives an empty record.
  void SetCurrentRecord(Integer RecNumber);
  void RefreshCurrentRecord(Byte Direction);
  bool IsEOF() const { return FEOF; }
  void SetIsEOF(bool Value) { FEOF = Value; }
  bool IsBOF() const { return FBOF; }
  void SetIsBOF(bool Value) { FBOF = Value; }
  const std::array<Byte, BookmarkBufferSize>& BookmarkBuffer() const;

  // ==== Index position (selection and navigation complete it) ====

  Byte IndexPos() const { return FIndexPos; }
  const AnsiString& IndexName() const { return FIndexName; }
  bool IsPhysicalNavigation() const { return FIndexPos == PhysicalIndexPos; }
  Word KeySize() const { return FKeySize; }
  bool KeyUnique() const { return FKeyUnique; }
  Byte KeyFieldCount() const { return FKeyFieldCount; }
  bool KeyDescending() const { return FKeyDescending; }
  bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
  Byte CompressionType() const { return FKeyCompressionType; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  Byte CurIndexLevel() const { return FCurIndexLevel; }
  void SetCurIndexLevel(Byte Value) { FCurIndexLevel = Value; }
  bool IndexExists(const AnsiString& NewName) const;
  // Makes IndexPos current: 0..30 and 31 from the index definitions, 255
  // physical order (no key).
  void SelectIndexPos(Byte NewIndexPos);
  // Recomputes the visible sequence for the current range and filters.
  // Physical order without an active filter shows the records in use:
  // that list is only marked stale here and made when it is next read
  // (ListRecordsInUse), so that dropping filters before new ones are
  // placed reads no record.
  void RefreshRangeAndFilters();
  // Lists the records in use when physical order needs them and the list
  // is stale.
  void ListRecordsInUse() const {
    if (FRecordsInUsePending) [[unlikely]] const_cast<TDIRIDICursor*>(this)->MakeRecordsInUseList();
  }
  // The same after one record was written (OldRecord nullptr: it is new)
  // or deleted: the range bounds counted again, the filter bitmaps and the
  // filtered records' keys following that record alone. The caller then
  // repositions (RepositionCurrentRecord).
  void RefreshRangeAndFilterUpdate(Integer RecordNumber, const Byte* NewRecord, const Byte* OldRecord);
  void RefreshRangeAndFilterDelete(Integer RecordNumber, const Byte* OldRecord);
  // Before the first visible record.
  void SetToBegin();
  // A table whose index file was missing gets its primary index again
  // from the data records.
  void RebuildPrimaryIndex();

  // ==== Range and filters ====

  bool RangeInEffect() const { return FRangeInEffect; }
  void SetRangeInEffect(bool Value) { FRangeInEffect = Value; }
  bool FiltersInEffect() const { return FFiltersInEffect; }
  // Moves on with every change of the filtered view that comes from the
  // filter set (a filter added, dropped, reset, or its bitmap built anew).
  Integer FilterViewStamp() const { return FFilterViewStamp; }
  void SetFiltersInEffect(bool Value) { FFiltersInEffect = Value; }
  double FilterExecutionTime() const { return FFilterExecutionTime; }
  TDIRIDIHandleObjects* FilterHandles() const { return FFilterHandles.get(); }
  TDIRIDIObjectList* Filters() const { return FFilters.get(); }
  // The sorted keys of the filtered records in the active index, kept
  // while few records pass the filters (the filter set fills it).
  const TDIRIDIFilterKeyList& FilterKeys() const { return FFilterKeys; }
  // Binary search of the sorted filter keys: whether Key is there, and
  // the index at which it is or would be inserted.
  bool FindFilterKey(const Byte* Key, Integer& Index) const;
  void ClearFilterKeys() { FFilterKeys.Clear(); }

  // ==== Fields and records ====

  Word FieldCount() const { return FFieldCount; }
  Word RecordSize() const { return FRecordSize; }
  // Field position 1..FieldCount; nullptr outside.
  TDIRIDIFieldDefinition* FieldDefinition(Integer FieldPos) const;
  bool HasValidityChecks() const { return FHasValidityChecks; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasAutoIncFields() const { return FHasAutoIncFields; }
  // Visible fields that differ from the physical ones (result sets):
  // checked as table creation checks them, computed fields placed after
  // the record.
  void SetFieldMapping(const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions);
  void SetDefaultFieldMapping();
  // Computes the expression fields of RecordBuffer.
  void CalculateExpressionFields(Byte* RecordBuffer);

  // ==== Record buffers (records/cursor_record_buffers.cpp) ====

  // Zero-fills RecordSize bytes: every field NULL, the header zero.
  void ClearRecord(Byte* RecordBuffer) const;
  // ClearRecord, then the default value of every stored field that has
  // one, written as PutPhysicalField writes (field_value_texts.h).
  void InitRecord(Byte* RecordBuffer);
  // The first violated rule of the stored fields: 9732 (required), 9730
  // (below the minimum), 9731 (above the maximum); the record unchanged.
  void CheckRecordValidity(const Byte* RecordBuffer);
  // Increment false: NULL auto-increment fields get the value after
  // LastAutoIncID (the counter stays); true: LastAutoIncID, and the
  // session's SessionLastAutoInc, move past the record's values.
  void SetAutoIncFields(Byte* RecordBuffer, bool Increment);
  // Increment false: the record gets the RecordID after LastRecordID
  // (not with SuppressRecordIDs; the counter stays); true: LastRecordID
  // moves past the record's. Both counters go from 2147483647 to 1.
  void SetRecordID(Byte* RecordBuffer, bool Increment);
  // MD5 of the record's field bytes, BLOB and hidden fields counting as
  // zero (record_rules.h).
  TMD5Digest CalcRecordHash(const Byte* RecordBuffer);

  // ==== Fields (records/cursor_field_access.cpp) ====
  // "Physical" operations use the table's stored definitions; the others
  // the cursor's own (a result set's may differ). Look-ups that find
  // nothing raise 9985 naming the number, position or name asked for.

  Integer PhysicalRecordSize() const;
  Integer PhysicalFieldCount() const;
  Integer BlobFieldCount() const;
  // FieldNum is the position, or the number while a restructure runs.
  // FieldBuffer may be nullptr; see field_data.h for what is copied.
  void GetField(Word FieldNum, const Byte* RecordBuffer, void* FieldBuffer, bool& IsBlank);
  void GetPhysicalField(Word FieldNum, const Byte* RecordBuffer, void* FieldBuffer, bool& IsBlank);
  // FieldBuffer nullptr writes NULL. Expression fields take a value only
  // WriteToExpressions; any other write recomputes them.
  void PutField(Word FieldNum, Byte* RecordBuffer, const void* FieldBuffer, bool WriteToExpressions,
                bool BlobEmpty);
  void PutPhysicalField(Word FieldNum, Byte* RecordBuffer, const void* FieldBuffer, bool BlobEmpty);
  TDIRIDIFieldDefinition* GetFieldDefinition(Word FieldNum);
  TDIRIDIFieldDefinition* GetFieldDefinitionByNumber(Word FieldNum);
  TDIRIDIFieldDefinition* GetFieldDefinitionByPos(Integer FieldIndex);
  TDIRIDIFieldDefinition* GetFieldDefinitionByName(const AnsiString& NameOfField);
  bool FieldExists(const AnsiString& NameOfField) const;
  // Copies Buffer over the definition at FieldIndex.
  void UpdateFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer);
  // The stored field behind a cursor field (its OriginFieldNum), nullptr
  // for a field without one.
  TDIRIDIFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const AnsiString& NameOfField);
  // Positions and numbers 0xFFFF and 0xFFFE, and the names "RecordID" and
  // "RecordHash", give the built-in fields.
  TDIRIDIFieldDefinition* GetPhysicalFieldDefinition(Word FieldNum);
  TDIRIDIFieldDefinition* GetPhysicalFieldDefinitionByNumber(Word FieldNum);
  TDIRIDIFieldDefinition* GetPhysicalFieldDefinitionByPos(Integer FieldIndex);
  TDIRIDIFieldDefinition* GetPhysicalFieldDefinitionByName(const AnsiString& NameOfField);
  // 0 when the table has no such field.
  Word GetPhysicalFieldNumber(const AnsiString& NameOfField);
  void UpdatePhysicalFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer);

  // ==== Blobs ====

  TDIRIDIHandleObjects* BlobBuffers() const { return FBlobBuffers.get(); }

  // ==== Blob operations (blobs/cursor_blob_operations.cpp; the rules are
  // those of blobs/cursor_blobs.h) ====

  // 10030 for an unknown handle.
  TDIRIDIBlobBuffer& FindBlobBuffer(Integer Handle);
  void OpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields, bool SystemBlob,
                Integer& NewSize, bool NoRemoteCall);
  void FreeBlob(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void GetBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, Byte* Buffer, Integer ReadBytes,
               Integer& ActualBytes, bool UsePhysicalFields);
  void PutBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, const Byte* Buffer, Integer WriteBytes,
               bool UsePhysicalFields);
  void TruncateBlob(Word FieldNum, Byte* RecordBuffer, Integer NewBytes, bool UsePhysicalFields);
  void GetBlobSize(Word FieldNum, Byte* RecordBuffer, Integer& Size, bool UsePhysicalFields);
  bool ValidBlobHandle(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields);
  // The whole contents of a BLOB field (an expression's column value); the
  // record buffer is left as it came.
  void ReadBlobField(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, std::vector<Byte>& Contents);
  // Steps of posting, cancelling and closing a record.
  void DeleteAllBlobs(Byte* RecordBuffer);
  void CopyBlobBlocks(const Byte* SourceRecordBuffer, Byte* DestRecordBuffer, bool UsePhysicalFields);
  void UpdateBlobBlocks(Byte* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
  void UpdateBlobSignatures(Byte* RecordBuffer, bool UsePhysicalFields);
  bool WriteDirtyBlobs();
  void CancelAllBlobs(Byte* RecordBuffer);
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall);
  void CreateBlobCopies(Byte* RecordBuffer, bool UsePhysicalFields);
  void ReleaseRecordBlobs(Byte* RecordBuffer, bool UsePhysicalFields);
  // ---- Remote blobs (remote/remote_blobs.cpp; the server's side of the
  // rules above) ----
  // Request 640 (unless NoRemoteCall): RecordBuffer becomes the server's;
  // Contents := the size and bytes the current reply carries next (15002
  // when it carries fewer).
  void RemoteOpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields, bool SystemBlob,
                      bool NoRemoteCall, std::vector<Byte>& Contents);
  // Requests 650 and 660.
  void RemoteFreeBlob(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void RemoteFreeAllBlobs(bool ForceFree);
  // The changed blobs, into a post request (blobs/cursor_blob_operations.cpp).
  void PackDirtyBlobs(TDIRIDIOutgoingMessage& Message);

  // ==== Full-text index (fulltext/cursor_text_index.cpp; keys and word
  // rules in fulltext/) ====

  // The field (physical number) is a key field of the full-text index.
  bool IsTextIndexField(Word FieldNum);
  void AddTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                    Integer Size, const Byte* Text);
  // Old keys go by OldRecordID, new ones come with NewRecordID.
  bool ModifyTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber, Integer OldRecordID,
                       Integer NewRecordID, Integer OldSize, const Byte* OldText, Integer NewSize,
                       const Byte* NewText);
  void DeleteTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordID, Integer Size,
                       const Byte* Text);
  bool VerifyTextWords(Word FieldNum, const AnsiString& FieldName, Integer RecordNumber, Integer RecordID,
                       Integer Size, const Byte* Text);
  // Every text-indexed field of a record (its number is in its header).
  // Whether the full-text index has fields: without them a record has no words.
  bool HasTextIndexFields() const;
  void AddRecordTextWords(Byte* Record);
  void AddRecordTextWordsFromTable(Byte* Record);
  bool ModifyRecordTextWords(Byte* NewRecord, Byte* OldRecord);
  void DeleteRecordTextWords(Byte* Record);
  bool VerifyRecordTextWords(Byte* Record);
  // TEXTSEARCH and TEXTOCCURS of a field value.
  bool TextSearch(Word FieldNum, const AnsiString& FieldName, const Byte* SearchWordBuffer,
                  Integer SearchWordBufferSize, const Byte* ValueWordBuffer, Integer ValueWordBufferSize);
  Integer TextOccurs(Word FieldNum, const AnsiString& FieldName, const Byte* SearchWordBuffer,
                     Integer SearchWordBufferSize, const Byte* ValueWordBuffer, Integer ValueWordBufferSize);

  // ==== Record header of a record buffer ====

  static Byte GetRecordStatus(const Byte* RecordBuffer);
  static void PutRecordStatus(Byte* RecordBuffer, Byte Value);
  static Integer GetRecordNo(const Byte* RecordBuffer);
  static void PutRecordNo(Byte* RecordBuffer, Integer Value);
  static Integer GetRecordID(const Byte* RecordBuffer);
  static void PutRecordID(Byte* RecordBuffer, Integer Value);
  static TMD5Digest GetRecordHash(const Byte* RecordBuffer);
  static void PutRecordHash(Byte* RecordBuffer, const TMD5Digest& Value);
  Integer GetBlobSignature(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields) const;
  void PutBlobSignature(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, Integer Value) const;
  void ResetBlobNull(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields) const;

  // ==== Storage primitives of an open local cursor ====

  // The record at the head of the free record chain (a new one at the end
  // when the chain is empty), marked in use under its own number; give it
  // back with TableManager()->PutRecord.
  TDIRIDIRecord* AllocateRecord();
  // Puts Record on the head of the free record chain (a cached-updates
  // copy only marks it free).
  void ReleaseRecord(TDIRIDIRecord& Record);
  // The path record at the current level; going down stops at 64 levels
  // (8965), going up at level 1.
  Integer CurParentPage() const;
  void SetCurParentPage(Integer Value);
  Integer CurIndexKeyCounter() const;
  void SetCurIndexKeyCounter(Integer Value);
  void IndexLevelDown();
  void IndexLevelUp();
  void ClearParentPages();
  void ClearIndexKeyCounters();
  // Bytes of blob blocks in use by the records' blobs and on the free
  // block chain (0 without BLOB fields).
  LargeInt GetBlobSpaceUsed();

  // ==== Table properties (open: the table manager; closed: the data
  // header where the property has one) ====

  Integer LastRecordID() const;
  void SetLastRecordID(Integer Value);
  Integer NextRecordID();
  Integer LastAutoIncID();
  void SetLastAutoIncID(Integer Value);
  Integer LastBlobSignature() const;
  void SetLastBlobSignature(Integer Value);
  Integer NextBlobSignature();
  Integer NextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(Integer Value);
  Integer BlobBlockSize();
  Integer BlobBlockBufferSize() { return BlobBlockSize() - BlockHeaderSize; }
  Integer IndexPageSize();
  Integer IndexPageBufferSize() { return IndexPageSize() - IndexPageHeaderSize; }
  Integer LocaleID();
  Word UserMajorVersion();
  Word UserMinorVersion();
  // The file version as text ("4.00" for the current format).
  AnsiString VersionNum();
  AnsiString Description();
  bool Encrypted();
  AnsiString Password();
  TDateTime LastUpdated();
  bool InTransaction() const;
  Integer PhysicalRecordsUsed() const;
  Integer PhysicalPagesUsed() const;
  Integer PhysicalBlocksUsed() const;
  LargeInt DataFileSize() const;
  LargeInt IndexFileSize() const;
  LargeInt BlobFileSize() const;
  LargeInt TableSize() const;
  Integer TotalRecordCount() const;

  // The data header and the password that opens it, also of a closed
  // table (11010, 12036, 10498).
  void GetDataHeader(TDIRIDIDataHeader& Header, AnsiString& Password);
  // Copies of an open table's headers; untouched when closed.
  void GetIndexHeader(TDIRIDIIndexHeader& Header) const;
  void GetBlobHeader(TDIRIDIBlobHeader& Header) const;

  // ==== Full-text index parameters ====

  // Read once per cursor object; later calls return what was read.
  void GetTextIndexParams();
  void ReadTextIndexParams();
  // Only when dirty; a local cursor calls it as it closes.
  void WriteTextIndexParams();
  // StopWords nullptr: no stop words.
  void SetTextIndexParams(const std::vector<AnsiString>* StopWords, const TDIRIDICharSet& SpaceChars,
                          const TDIRIDICharSet& IncludeChars);
  const TDIRIDILocaleStringList& TextStopWords();
  TDIRIDICharSet TextSpaceChars();
  TDIRIDICharSet TextIncludeChars();
  bool TextParamsDirty() const { return FTextParamsDirty; }

  // ==== Table creation, deletion, renaming, emptying ====

  // Creates the table TableName from the definitions (field positions
  // 1..N are FieldDefinitions' entries; index slots 0..IndexCount and 31
  // are used). With SkipExistence an existing table is no error; with
  // KeepOpen the cursor stays open on the new table.
  void CreateTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                   bool NewEncrypted, const AnsiString& NewPassword, const AnsiString& NewDescription,
                   Integer NewIndexPageSize, Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                   const std::vector<AnsiString>* NewTextIndexStopWords,
                   const TDIRIDICharSet& NewTextIndexSpaceChars,
                   const TDIRIDICharSet& NewTextIndexIncludeChars, bool SkipExistence,
                   std::vector<TDIRIDIFieldDefinition> FieldDefinitions, Byte IndexCount,
                   std::array<TDIRIDIIndexDefinition, IndexSlotCount> IndexDefinitions, bool KeepOpen);
  // The smallest index page size that holds the largest key.
  static Integer GetMaxPageSize(const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions,
                                const std::array<TDIRIDIIndexDefinition, IndexSlotCount>& IndexDefinitions,
                                Byte IndexCount);
  void DeleteTable();
  void RenameTable(const AnsiString& NewTableName);
  void EmptyTable();
  // EmptyTable without placing the cursor at the start of the emptied
  // table, for a caller that refills it at once and places it afterwards
  // (a canned result): true when the table is local and the caller must
  // place the cursor (SetToBegin) before reading through it; a remote
  // table is emptied and placed by its server, as by EmptyTable.
  bool EmptyTableUnplaced();
  // SetToBegin after the table was emptied and given one record by an
  // append whose record the cursor still holds (a one-row canned result):
  // the cursor goes before that record, the record as the append left it
  // standing for the read instead of being read again. False, with nothing
  // changed, when SetToBegin must place the cursor (the table holds more or
  // other records, a range, filters or another order is in effect, the
  // table is remote or shared).
  bool SetToBeginOnAppendedOnly();
  void EmptyIndex();
  void InternalBackupTable();
  void InternalRestoreTable(TDIRIDIDatabaseManager* ActualDatabaseManager,
                            const AnsiString& ActualTableName);
  void InternalBackupIndex(TDIRIDIDatabaseManager* TempDatabaseManager);
  void InternalRestoreIndex(TDIRIDIDatabaseManager* TempDatabaseManager, bool RemoveOnly,
                            bool RemoveBackup);

  // ==== Optimise, copy and alter (rebuild/) ====

  // Closed, exclusive: the table rewritten in the order of the index
  // OptimizeIndexName ("" the primary) without free space, swapped in for
  // the old files (kept under the backup extensions unless suppressed).
  // The records written (0 remotely).
  Integer OptimizeTable(const AnsiString& OptimizeIndexName, bool SuppressBackups, bool SendProgress);
  // Open: the visible records (CopyData) and the visible fields, with the
  // indexes they make up (CopyIndexes), into NewTableName of the database
  // NewDatabaseName ("" this one; a directory, or the in-memory database).
  void CopyTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName, bool CopyIndexes,
                 bool SendProgress, bool CopyData);
  // Closed, exclusive: the table given the new definitions and properties
  // by the cheapest way (definitions only, the changed indexes rebuilt, or
  // the table rebuilt), records that cannot be carried over reported to
  // the data-lost callback.
  void AlterTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion, bool NewEncrypted,
                  const AnsiString& NewPassword, const AnsiString& NewDescription, Integer NewIndexPageSize,
                  Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                  const std::vector<AnsiString>* NewTextIndexStopWords,
                  const TDIRIDICharSet& NewTextIndexSpaceChars, const TDIRIDICharSet& NewTextIndexIncludeChars,
                  bool SuppressBackups, bool SendProgress, bool SendDataLost,
                  std::vector<TDIRIDIFieldDefinition> FieldDefinitions, Byte IndexCount,
                  std::array<TDIRIDIIndexDefinition, IndexSlotCount> IndexDefinitions);

  // ==== Verify and repair, upgrade of older tables (repair/, upgrade/) ====

  // Checks the closed table in depth and, unless VerifyOnly, fixes what it
  // finds; each finding is a log line. True when nothing was found. A
  // remote cursor cannot recover deleted records (the request has no room
  // for it): asking raises 11308 before anything is sent.
  bool RepairTable(bool VerifyOnly, bool FixBlobSignatures, bool SendProgress, bool SendLog,
                   bool ForceIndexRebuild, bool RecoverDeletedRecords);
  // One blob chain of a repair run (blocks claimed in its bitmap); a
  // repair may set FirstBlock to 0 (the reference dropped). FixBlobSignatures
  // only acts when repairing.
  bool VerifyBlobChain(bool VerifyOnly, Integer& FirstBlock, bool FixBlobSignatures, Integer RecordID,
                       Integer PhysicalRecord, Integer Signature);
  // Converts a closed table of file version 0 to 5 into the current one.
  void UpgradeTable(bool SendProgress, bool SendLog);

  // ==== Text import and export, table streams (transfer/) ====

  // FieldDefinitions are copies of the cursor's definitions: each one's
  // FieldNum (its position) selects the field. Values are written and read
  // with the given date and time formats and decimal separator. The
  // records written or appended (0 on a remote cursor). Export: 11310;
  // import: parser errors 11309 at a line and column, 9985 for an unknown
  // header name.
  Integer ExportTable(const AnsiString& FileName, char Delimiter,
                      const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions, const AnsiString& DateFormat,
                      const AnsiString& TimeFormat, char DecimalSeparator, bool WriteHeaders, bool SendProgress);
  Integer ImportTable(const AnsiString& FileName, char Delimiter,
                      const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions, const AnsiString& DateFormat,
                      const AnsiString& TimeFormat, char DecimalSeparator, bool ReadHeaders, bool SendProgress);
  // Mode 0 plain records, 1 records with their header, 2 the changed
  // records of a cached-updates copy (transfer/table_stream.h). A load
  // fails with 11312 or 9985; records appended before a failure remain.
  // A modification (mode 2) keeps the values of the fields the stream
  // lacks. SkipUnknownFields (a local load only): stream fields the cursor
  // lacks are read past instead of raising 9985 (filling a cached-updates
  // copy, which leaves the hidden fields out).
  void SaveToStream(std::vector<Byte>& DestBuffer, Byte Mode, bool SendProgress);
  void LoadFromStream(const Byte* SourceBuffer, Integer SourceBufferSize, Byte Mode, bool SendProgress,
                      bool SendErrors, bool SkipUnknownFields = false);

  // ==== Locks and the read and write brackets (locks/cursor_locks.cpp) ====

  // On an exclusive cursor or a table marked read-only these do nothing
  // (the semaphores and the two "is locked" questions excepted). A lock
  // that shows another user's change refreshes the cursor's view.
  // RecordToLock 0: the current record. 10258 when it cannot be had.
  void LockRecord(Integer RecordToLock);
  // 10242 when the record is not locked by this client.
  void UnlockRecord(Integer RecordToUnlock, bool NoRemoteCall);
  // Whether this client holds the current record's lock.
  bool RecordIsLocked() const;
  // GetCurrentRecord(RecordBuffer, true) for a local cursor whose caller
  // read the current record into RecordBuffer itself while the table's
  // data stamp (TableDataUpdateStamp) was ReadStamp: when the lock shows
  // that nothing was written since, the record is not read again.
  Word LockCurrentRecordAsRead(Byte* RecordBuffer, Integer ReadStamp);
  // 10241 when this client holds the table lock or a record lock already,
  // or when the table cannot be had.
  void LockTable();
  void UnlockTable();
  bool TableIsLocked() const;
  // Semaphores 1..1024; false (no error) outside that or when not had.
  bool LockSemaphore(Integer SemaphoreToLock);
  bool UnlockSemaphore(Integer SemaphoreToUnlock);
  // The internal brackets. Read locks do not nest: the first
  // ReadUnlockTable (declared with change detection) releases the lock.
  void ReadLockTable();
  void WriteLockTable();
  void WriteUnlockTable();

  // ==== Ranges (ranges/cursor_ranges.cpp) ====

  // BeginBuffer and EndBuffer are keys (KeysProvided) or record buffers;
  // either may be nullptr. A field count between 1 and KeyFieldCount - 1,
  // or any count on a non-unique index, pads the rest of the key so that
  // the range covers every key with the given leading values.
  void SetRange(bool KeysProvided, const Byte* BeginBuffer, Integer BeginFieldCount, const Byte* EndBuffer,
                Integer EndFieldCount);
  void ResetRange();
  // The logical positions of the first and last key inside the range.
  void CalcRangeSequenceNumbers();
  void MakeRecordsInUseList();
  // The list from the free record chain alone, when the table's header
  // shows that chain to hold every free record; false (nothing listed)
  // otherwise.
  bool ListRecordsInUseOffFreeChain(Integer Used);
  // The list from a read of every record.
  void ReadRecordsInUse(Integer Used);
  // Whether the data header's counts may be taken for the Used records of
  // the table as stored.
  bool HeaderCountsTrusted(Integer Used);
  // SetToBegin in physical order while the list of records in use waits to
  // be made, when the header shows no free record: the cursor stands on
  // record 1, read, before it, and the list waits on (a statement opens
  // its tables this way, and most go on to filter them, never walking
  // them unfiltered). False when it cannot be so; the cursor is then for
  // SetToFirst to place.
  bool SetToBeginUnlisted();
  Integer BeginSequenceNumber() const { return FBeginSequenceNumber; }
  Integer EndSequenceNumber() const { return FEndSequenceNumber; }
  const Byte* RangeBeginKey() const { return FBeginBuffer.data(); }
  const Byte* RangeEndKey() const { return FEndBuffer.data(); }
  // The active index's key of a record buffer (KeySize bytes): per key
  // field a presence byte and its byte-comparable value, then the RecordID
  // on an index that is not unique.
  void GetKeyValues(const Byte* RecordBuffer, Byte* KeyBuffer) const;
  // The order of the active index's keys, as its searches compare them (a
  // local cursor on an index; a copy, valid while the table's index
  // definitions stay). Raises 8965 when the index's definition is damaged.
  TDIRIDIKeyComparer ActiveKeyComparer() const;
  // Fill the active index's key after its first Length bytes with the
  // lowest (highest) value of every remaining key part.
  void PadKeyLow(Byte* Key, Integer Length) const;
  void PadKeyHigh(Byte* Key, Integer Length) const;
  // Sets in Bitmap the record numbers of the keys from Position of leaf
  // PageNumber on, over right siblings, up to EndKey (inclusive). Changed
  // when a page read reported another user's change (the walk stops).
  void AddKeySpanToBitmap(Integer PageNumber, TDIRIDISparseBitmap& Bitmap, bool& Changed, Integer& Position,
                          const Byte* EndKey);

  // ==== Record editing (editing/cursor_editing.cpp, editing/cursor_flush.cpp) ====

  // Each change runs under the table write lock with the record locked,
  // fires the before and after triggers, and on failure is taken back
  // whole (files, counters, cursor) before the error hook is asked:
  // Response 0 raises the error, 1 the silent abort, 2 runs it again.
  void AppendRecord(Byte* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                    bool SkipAutoInc, bool CopyRecordNo);
  void ModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
  void DeleteRecord(Byte* RecordBuffer, bool RefreshFilter);
  // DeleteRecord for a caller that read the current record into
  // RecordBuffer itself while the table's data stamp
  // (TableDataUpdateStamp) was ReadStamp: when the lock shows that nothing
  // was written since, the record is not read again to be compared.
  void DeleteRecordAsRead(Byte* RecordBuffer, bool RefreshFilter, Integer ReadStamp);
  // ---- Keys of deleted records removed in batches ----
  // While a batch is open, a delete takes the record out of its slot at
  // once and queues its keys of every index, the primary one's included;
  // RemoveBatchedKeys takes the queued keys out, each index's in key
  // order, as one change. Until then the indexes still hold the keys of
  // deleted records. REQUIRES: nothing reads them meanwhile
  // (no other cursor on the table; this one reads in physical order), and
  // a transaction that a failure rolls back whole. A delete that fails
  // queues nothing; before the error hook hears of a failure, the keys
  // queued are removed.
  // False, and no batch, for a remote cursor, when record triggers are
  // wanted, or for a table without secondary indexes.
  bool BeginKeyRemovalBatch();
  // The bytes the queued keys take (0 without a batch).
  std::size_t BatchedKeyBytes() const;
  void RemoveBatchedKeys();
  // Closes the batch, forgetting what it still queues (the transaction
  // was rolled back, or everything was removed).
  void EndKeyRemovalBatch();
  void CancelRecord();
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader);
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  void FlushOSBuffers();

  // ==== Find and locate (find/) ====

  // A caller's arguments, checked before any key is touched (9985 naming
  // the value): a key of KeySize bytes (at most 4106), SearchFieldCount
  // 0..KeyFieldCount, PartialLength within the key bytes of the field after
  // the full ones.
  void CheckFindArguments(Integer KeyLength, Integer SearchFieldCount, Word PartialLength) const;
  // 1..128 field numbers of the table (Fields from entry 1), the last
  // one's key bytes bounding LastPartialLength.
  void CheckLocateArguments(Word NumberOfFields, const TDIRIDIKeyFields& Fields, Word LastPartialLength) const;
  // Buffer is a key of the active index (KeyProvided) or a record whose key
  // is built. A search over leading fields, a partial length or a
  // non-unique index moves to the nearest key and reports whether it
  // carries the searched prefix; a whole key of a unique index is sought
  // exact unless IsSoftSeek. The cursor never ends at EOF while a record is
  // visible. NewRecordBuffer (may be nullptr) receives the record reached.
  bool Find(bool KeyProvided, const Byte* Buffer, Integer SearchFieldCount, bool IsSoftSeek, Word PartialLength,
            Byte* NewRecordBuffer);
  // Local only: the record's whole key (without the RecordID of a
  // non-unique index) searched in the index itself (SeekExactKey), range
  // and filters aside; the cursor moves only when it is found, and its
  // logical position stays.
  bool ExactFind(const Byte* Buffer, Byte* NewRecordBuffer);
  // Local only: whether the nearest key is at or below the record's key
  // over SearchFieldCount leading fields (all fields: whether it is there).
  bool CompareFind(const Byte* Buffer, Integer SearchFieldCount);
  // The first record (in the cursor's order and view) whose Fields (entries
  // 1..NumberOfFields) equal RecordBuffer's, the last one compared over
  // LastPartialLength characters when that is not 0; through an index that
  // starts with those fields, else through a temporary filter. When none
  // matches, the cursor stays where it was.
  bool Locate(Word NumberOfFields, const TDIRIDIKeyFields& Fields, const Byte* RecordBuffer, bool IsCaseInsensitive,
              Word LastPartialLength, Byte* NewRecordBuffer);
  // The first index position whose leading key fields are Fields (and,
  // for String fields, whose case-insensitivity is IsCaseInsensitive).
  bool IndexAvailableForFields(Word NumberOfFields, const TDIRIDIKeyFields& Fields, bool IsCaseInsensitive,
                               bool MatchDescending, Byte& AvailableIndexPos) const;
  // Whether Second serves where First is asked for; with PartialFieldsMatch
  // Second may have more key fields.
  bool CompareIndexDefinitions(const TDIRIDIIndexDefinition& First, const TDIRIDIIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) const;
  // The leading key bytes that FieldCount whole key fields and then
  // PartialLength characters of the next one take.
  Integer KeyPrefixLength(Integer FieldCount, Word PartialLength) const;
  // The definition of key field FieldNum of the selected index: the
  // built-in RecordID and record-hash fields have definitions of their own;
  // nullptr for field 0 or a field the table lacks.
  const TDIRIDIFieldDefinition* KeyFieldDefinition(Word FieldNum) const;
  // The current record's key equals Key over its first Length bytes.
  bool CompareCurrentRecordToKey(const Byte* Key, Integer Length);

  // ==== Index operations (indexops/) ====

  // Switches the active index and keeps the cursor on its record; a range
  // goes. Local cursors only (it sends nothing).
  void SetIndexPos(Byte Value);
  // The index of that name (case-insensitive; "" the primary index);
  // 10022 when there is none.
  void SetIndexName(const AnsiString& Value);
  Integer IndexCount() const;
  bool AutoPrimaryIndex() const;
  // nullptr while closed or outside the stored slots.
  const TDIRIDIIndexDefinition* GetIndexDefinition(Byte CurIndexPos) const;
  // Exclusive (10253), not read-only (11013). The definition's key size and
  // field count are computed into it (10026 beyond 4106 bytes or a third of
  // the page's key area, the RecordID suffix counted). The build walks the
  // records; a unique key met twice drops the later record with
  // SuppressKeyViolation, else asks the data-lost callback. A build that
  // stops or fails leaves the index file as it was.
  void AddPrimaryIndex(TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation, bool SendProgress,
                       bool SendDataLost);
  void AddSecondaryIndex(TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation, bool SendProgress,
                         bool SendDataLost);
  // By name, blanks trimmed, case-insensitive (10022).
  void DeleteIndex(const AnsiString& DeleteIndexName);
  // Removing a user-defined primary index with AddPrimaryIfNeeded leaves
  // the automatic RecordID one, built over the records.
  void DeleteIndexByPos(Byte CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  void DeleteAllIndexes();
  // The pages of an index as text; an unreadable page ends its own part.
  AnsiString DumpIndex(Integer IndexPosToDump);
  void GetIndexFreeSpaceStats(Byte IndexPosToCheck, Integer& InternalCount, Integer& InternalSpace,
                              Integer& ExternalCount, Integer& ExternalSpace);
  void GetIndexSpaceStats(Byte IndexPosToCheck, Integer& InternalCount, Integer& InternalSpace,
                          Integer& ExternalCount, Integer& ExternalSpace, Integer& KeyCount);
  // Makes Pos the active index without moving the cursor (callers
  // reposition); physical order always goes through the filter bitmap.
  void SwitchIndex(Byte Pos);

  // ==== Navigation and reads (navigation/cursor_navigation.cpp,
  // navigation/cursor_reads.cpp) ====

  // Reads answer 0, 8705 (DIRIDI_BOF), 8706 (DIRIDI_EOF) or 8709
  // (DIRIDI_NOCURRREC); a buffer given to a read that finds no record is
  // zero-filled. RecordBuffer may be nullptr where noted.
  Word GetCurrentRecord(Byte* RecordBuffer, bool LockIt);
  Word GetNextRecord(Byte* RecordBuffer);
  Word GetPriorRecord(Byte* RecordBuffer);
  // The current record as a new one: blobs copied, auto-increment fields
  // blank, no record header; 8709 (buffer untouched) without one.
  Word CloneCurrentRecord(Byte* RecordBuffer);
  // Direction 0 or 1 looks forward first, 2 backward.
  void VerifyCurrentRecord(Byte Direction);
  // The moves below run inside a table read bracket of their caller.
  void SetToFirst();
  void SetToLast();
  void SkipRecords(Integer N);
  // Key: KeySize bytes of the active index.
  bool SeekKey(const Byte* Key, bool IsSoftSeek, bool RestoreCrack);
  // The raw index search: onto the first key of the active index equal to
  // Key (a non-unique index's RecordID suffix ignored), whatever the range
  // and filters; the logical position is not updated. Not found: nothing
  // moves.
  bool SeekExactKey(const Byte* Key);
  void SetToNoRecord();
  void RepositionByKey();

  // ==== Positioning and bookmarks (navigation/cursor_positioning.cpp) ====

  void SetToEnd();
  // True when the logical record number reached is Value.
  bool SetToRecordNumber(Integer Value);
  // True when the bookmark's record was reached (always with NearSet).
  bool SetToBookmark(const Byte* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // 8710 when the source's record is not in this cursor's view.
  void SetToCursor(TDIRIDICursor& SourceCursor);
  // BookmarkSize bytes.
  void GetBookmark(Byte* BookmarkBuffer);
  void ClearBookmark(Byte* BookmarkBuffer) const;
  Integer CompareBookmarks(const Byte* FirstBuffer, const Byte* SecondBuffer);
  void VerifyBookmarkPosition(const Byte* BookmarkBuffer, bool WasBOF, bool WasEOF);
  void RepositionCurrentRecord();
  void CheckError(Word ErrorCode, const AnsiString& ErrorMsg) const;
  // Position within the visible sequence from 1; 0 without one. A key
  // search leaves the logical position uncounted: it is counted here, when
  // first asked for.
  Integer RecordNumber() const;
  // RecordNumber, with GetBookmark into BookmarkBuffer, in one call (a
  // dataset takes both for every record it fetches).
  Integer GetRecordPosition(Byte* BookmarkBuffer);
  Integer RecordCount() const;
  void SetTotalRecordCount(Integer Value);
  Word BookmarkSize() const;
  Byte* CurrentRecordBuffer() const { return FCurrentRecord != nullptr ? FCurrentRecord->Buffer() : nullptr; }

  // ==== Record blocks (blocks/cursor_record_blocks*.cpp) ====

  // RecordsBuffer and BookmarksBuffer hold NumRecords slots of RecordSize
  // and BookmarkSize bytes. Reads answer 0, or 8705 / 8706 when the block
  // ended early, NumRecords := the records read (slots from 1, ascending).
  Word ReadFirstRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  Word ReadLastRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  Word ReadNextRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  Word ReadPriorRecordBlock(Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  // The block starts at logical record number ReadOffset.
  Word ReadAbsoluteRecordBlock(Integer ReadOffset, Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  // The block starts ReadOffset records after the bookmarked one (0: with
  // it); ResetPosition returns to the bookmark afterwards.
  Word ReadBookmarkRecordBlock(Integer ReadOffset, const Byte* BookmarkBuffer, bool ResetPosition,
                               Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  // The writes and the refresh never raise for one record: each slot's
  // header gets its status (byte 0: 0 done, 1 gone or deleted, 2 failed)
  // and error code (bytes 1-4).
  void RefreshRecordBlock(Integer NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  void AddRecordBlock(Integer& RecordsAdded, const TDIRIDIBlockParamRecord& Params, Byte* RecordBuffer,
                      Byte* BookmarkBuffer);
  void UpdateRecordBlock(Integer& RecordsUpdated, const TDIRIDIBlockParamRecord& Params, Byte* RecordBuffer,
                         Byte* BookmarkBuffer);
  void DeleteRecordBlock(Integer NumRecords, Integer& RecordsDeleted, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  // The most records of this cursor one block request may carry, so that
  // they fit a message.
  Integer MaxBlockRecords() const;

  // ==== Filters (filters/cursor_filter_ops.cpp) ====

  // Adds an inactive filter: FilterExpr (may be nullptr) parsed, verified
  // and prepared; else the tree NextToken as it stands; else a callback
  // filter. Returns its handle in FilterHandle.
  void AddFilter(TDIRIDIBaseObject* ClientData, const char* FilterExpr, TDIRIDIExprToken* NextToken,
                 bool FreeTokens, pDIRIDIFilterFunction FilterCallBack, bool UseExisting, bool CalculateCosts,
                 bool CaseInsensitive, bool NoPartialMatch, Integer& FilterHandle);
  // 10050 for an unknown handle.
  TDIRIDIFilter* FindFilter(Integer FilterHandle);
  // Handle 0: every filter.
  void DropFilter(Integer FilterHandle, bool NoRemoteCall);
  void ActivateFilter(Integer FilterHandle);
  void DeactivateFilter(Integer FilterHandle);
  void ResetFilter(Integer FilterHandle, void* RecordBuffer, void* ClientData, TDIRIDIFieldCallback FieldCallback,
                   Cardinal LocaleID);
  void ActivateAllFilters() { ActivateFilter(0); }
  void DeactivateAllFilters() { DeactivateFilter(0); }
  void DropAllFilters() { DropFilter(0, false); }
  void UpdateFiltersInEffect();
  // A filter's walk of the active index met its first key at entry Entry
  // of leaf Leaf (0: it met none), of record RecordNumber.
  void NoteFilterWalkStart(Integer Leaf, Integer Entry, Integer RecordNumber);
  // The levels of all filters combined as by AND; olNone without filters.
  TDIRIDIOptimizeLevel FilterOptimizeLevel();
  TDIRIDIOptimizeLevel GetExpressionOptimizeLevel(TDIRIDIExprToken* NextToken, bool CalculateCosts);
  bool ChangeToIndexForFields(Word FieldNum, bool IsCaseInsensitive, bool AnyIndex);
  // Record changes made through this cursor (RecordBuffer nullptr: the
  // record was deleted).
  bool RecordPassesFilters(Integer RecordNumber, const Byte* RecordBuffer);
  void UpdateFilterRecord(Integer RecordNumber, const Byte* RecordBuffer);
  void UpdateFilterKey(Integer RecordNumber, const Byte* NewBuffer, const Byte* OldBuffer);
  void DeleteFilterRecord(Integer RecordNumber);
  void DeleteFilterKey(const Byte* RecordBuffer);
  Integer FilteredRecordCount() const {
    ListRecordsInUse();
    return FFilterRecordCount;
  }
  const TDIRIDISparseBitmap* FilterBitmap() const {
    ListRecordsInUse();
    return FFilterBitmap.get();
  }
  // The filter set with its key list (made on first use).
  TDIRIDICursorFilters& FilterSet();
  // What the filter set asks of the cursor: the active range's keys, and
  // the cursor's own view of the filtered records brought up to date.
  void GetFilterRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) const;
  void FilterSetChanged();
  // Rebuilds the active filters' bitmaps after a change by another cursor
  // or process.
  void RefreshFilterBitmaps();

  // ==== Remote plumbing ====

  // The cursor's own copy of a whole reply, read ahead entry by entry
  // (remote/cursor_remote.cpp); reading past its end is 15002.
  void CopyReplyLocally(const TDIRIDIIncomingMessage& Reply);
  // The same without a copy: the received reply's buffer becomes the
  // cursor's, and Reply takes the cursor's old one (its content spent).
  void TakeReplyLocally(TDIRIDIIncomingMessage& Reply);
  Integer LocalUnpack(void* Buffer, Integer Capacity);
  Integer LocalSkipUnpack();
  // 0 when there is no copy.
  Integer LocalRemainingReplySize() const;
  // The cursor information of the next entry of the local copy.
  void LocalUnpackCursorInfo(Integer BookmarkSize);
  // The position, counts and bookmark a reply's cursor information gives.
  void ApplyCursorInfo(const TDIRIDICursorInfo& Info);
  Integer RecordsToRead() const { return FRecordsToRead; }
  void SetRecordsToRead(Integer Value) { FRecordsToRead = Value; }
  Integer ReadAheadRecords() const { return FReadAheadRecords; }
  void SetReadAheadRecords(Integer Value) { FReadAheadRecords = Value; }

  // ==== Remote requests (remote/cursor_request.*, remote/cursor_remote_paths.cpp) ====

  // The header of the last request that moved or changed this cursor.
  const TDIRIDIRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
  Word LastRequestCode() const { return FLastRequestHeader.Code; }
  // The cursor information of Reply (the session's reply): position,
  // counts, bookmark, BOF and EOF, and the table's changing information
  // into the table manager.
  void UnpackCursorInfo(TDIRIDIIncomingMessage& Reply);
  // The changing information of the next entry of the local reply copy.
  void LocalUnpackVariableTableInfo();
  // Remote: request 330 with the position, the reply's cursor information
  // taken. Local: a read lock and unlock of the table, which runs the
  // change detection.
  void Refresh();
  // Local: the update stamps taken again, range and filters refreshed,
  // the current record repositioned.
  void ForceRefresh();
  // The callback filters that answer the server's record callbacks; the
  // filter set fills the list and keeps it alive while it is set.
  void SetCallbackFilterList(const TDIRIDICallbackFilterList* Value) { FCallbackFilterList = Value; }
  const TDIRIDICallbackFilterList* CallbackFilterList() const { return FCallbackFilterList; }
  void SetCacheErrorCallback(void* ClientData, pDIRIDICacheErrorCallback Callback);
  // Asks the cached-update error handler what to do about a failed change
  // (Response 0 without one).
  void CacheError(Integer RecordNumber, const Byte* RecordBuffer, const Byte* OldRecordBuffer,
                  const EDIRIDIEngineError& E, Byte OperationType, bool Retrying, Byte& Response);
  // ---- Result sets of remote statements (remote/cursor_result_set.cpp) ----
  // Each read from the statement's reply: the server's cursor (RemoteID,
  // table name, Exclusive, Temporary, ResultSet, SourceTable); the cursor
  // information and the index the server's cursor is on; the fields the
  // result shows (at most 1,024), computed ones with their expressions,
  // which the cursor then owns. A malformed reply is 15002.
  void UnpackResultSetInfo(TDIRIDIIncomingMessage& Reply);
  void UnpackResultSetCursorInfo(TDIRIDIIncomingMessage& Reply);
  void UnpackResultSetFields(TDIRIDIIncomingMessage& Reply);

  // ==== Cached updates (cached/cursor_cached_updates.cpp) ====

  // The private in-memory copy of this cursor's visible records, made on
  // first use (its structure: the stored fields that are not hidden, the
  // indexes over them, never encrypted), refilled on every call and set to
  // this cursor's index. The cursor owns it until it closes.
  TDIRIDICursor* GetCachedUpdatesCursor();
  // Empties the copy and fills it again with the visible records, each
  // keeping its ID, hash and number in this table.
  void PopulateCachedUpdates();
  // On a copy: its added, changed and deleted records applied to
  // DestCursor, a changed or deleted record only while nobody else changed
  // it (8708); failures go through DestCursor's CacheError.
  void ApplyCachedUpdatesToCursor(TDIRIDICursor& DestCursor, bool SendErrors);
  // The copy, its database and its session closed and freed.
  void FreeCachedUpdates() noexcept;
  TDIRIDICursor* CachedUpdatesCursor() const { return FCacheCursor; }
  // This result set's fields over the copy's stored ones (Numbers: the
  // copy's field number of each of this table's, 0 for one not copied).
  std::vector<TDIRIDIFieldDefinition> CopyFieldMapping(TDIRIDICursor& Copy, const std::vector<Word>& Numbers);

 private:
  // ---- Verify and repair, upgrade (repair/, upgrade/) ----
  friend class TDIRIDITableRepair;
  friend class TDIRIDITableUpgrade;

  // ---- Lifecycle helpers (core/cursor_lifecycle.cpp) ----
  void OpenLocal();
  void CloseLocal();
  void FreeAfterClose() noexcept;
  void MakeContainers();
  void CopyFieldDefinitions();
  void FreeFieldDefinitions();
  void ClearCallbacks();
  void ClearRange();
  void SetFieldOrigin(TDIRIDIFieldDefinition& Definition) const;

  // ---- Remote paths (remote/cursor_remote_paths.cpp) ----
  friend class TDIRIDICursorRequest;
  void RemoteCreate();
  void OpenRemote(bool NoRemoteCall);
  // Errors of these two exchanges are swallowed: local cleanup goes on.
  void RemoteCloseCursor() noexcept;
  void RemoteFreeCursor() noexcept;
  void RemoteReadClosedHeader(TDIRIDIDataHeader& Header, AnsiString& Password);
  LargeInt RemoteTableSize();
  void RemoteCreateTable(const TDIRIDITableDefinition& Definition, bool SkipExistence,
                         const std::vector<AnsiString>* NewTextIndexStopWords,
                         const TDIRIDICharSet& NewTextIndexSpaceChars,
                         const TDIRIDICharSet& NewTextIndexIncludeChars);
  void RemoteDeleteTable();
  void RemoteRenameTable(const AnsiString& NewTableName);
  void RemoteEmptyTable();
  void RemoteGetTextIndexParams();
  // The bookmark's length for the current index (4 in physical order).
  Integer RemoteBookmarkSize() const;
  // An index position the server sent: a stored slot, the full-text index
  // or physical order, else 15002.
  void SelectReceivedIndexPos(Byte ReceivedIndexPos);

  // ---- Remote navigation, ranges and locks (remote/remote_positioning.cpp,
  // remote/remote_reads.cpp, remote/remote_ranges.cpp, remote/remote_locks.cpp) ----
  void RemoteSetIndexName(const AnsiString& Value, Byte Pos);
  void RemoteSetToBegin();
  void RemoteSetToEnd();
  bool RemoteSetToRecordNumber(Integer Value);
  void RemoteSetToCursor(TDIRIDICursor& SourceCursor);
  bool RemoteSetToBookmark(const Byte* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  Word RemoteGetCurrentRecord(Byte* RecordBuffer, bool LockIt);
  // The lock of GetCurrentRecord(LockIt): the before-image kept, the record
  // locked and checked against the caller's copy (read again unless
  // ReadStamp shows it unchanged since the caller read it). True when the
  // record was read again (or the cursor is exclusive: nothing checked).
  bool LockCurrentForChange(const Byte* RecordBuffer, const Integer* ReadStamp);
  // The read's answer, and the current record into RecordBuffer.
  Word CurrentRecordInto(Byte* RecordBuffer) const;
  Word RemoteCloneCurrentRecord(Byte* RecordBuffer);
  // One entry of the read-ahead of next (Forward) or prior records; a
  // request only when the local reply copy is used up or stale.
  Word RemoteReadAhead(bool Forward, Byte* RecordBuffer);
  // The values a read-ahead request sends from a position (code, count,
  // the session's coding, bookmark, BOF, EOF): an early request is used
  // only while they still match the cursor's.
  std::vector<Byte> ReadAheadValues(Word Code, Integer Count, const Byte* Bookmark, bool AtBOF, bool AtEOF) const;
  // After a block came in: the next block's request goes out ahead when the
  // cursor is scanning (remote/remote_reads.cpp).
  void SendNextReadAhead(TDIRIDICursorRequest& Request, Word Code, Integer Count);
  // Receives and drops this cursor's early request, if one is outstanding.
  void DropEarlyReadAhead() noexcept;
  void RemoteSetRange(bool KeysProvided, const Byte* BeginBuffer, Integer BeginFieldCount, const Byte* EndBuffer,
                      Integer EndFieldCount);
  void RemoteResetRange();
  void RemoteLockTable();
  void RemoteUnlockTable();
  void RemoteUnlockRecord(Integer RecordToUnlock);
  bool RemoteLockSemaphore(Integer SemaphoreToLock);
  bool RemoteUnlockSemaphore(Integer SemaphoreToUnlock);

  // ---- Remote index operations (remote/remote_indexes.cpp) ----
  // Requests 600 (Primary) or 610, 620 and 630: the server builds or drops
  // the index; this cursor's copy of the definitions follows its answer.
  void RemoteAddIndex(bool Primary, const TDIRIDIIndexDefinition& NewIndexDefinition, bool SendProgress,
                      bool SendDataLost);
  void RemoteDeleteIndex(const AnsiString& DeleteIndexName, Byte CurIndexPos);
  void RemoteDeleteAllIndexes();

  // ---- Lock helpers (locks/cursor_locks.cpp) ----
  // Exclusive cursors and tables marked read-only take no locks.
  bool LocksSkipped() const { return FExclusive || FMarkedReadOnly; }
  // After a lock: when it showed a change (or Force), the view is brought
  // up to date with the table.
  void RefreshAfterLock(bool Changed, bool Force = false);

  // ---- Range helpers (ranges/cursor_ranges.cpp) ----
  // Key of Buffer (a key or a record), padded after its FieldCount fields.
  void MakeRangeKey(bool KeysProvided, const Byte* Buffer, Integer FieldCount, bool High,
                    std::array<Byte, MaxKeyBufferSize>& Target);
  void PadKey(Byte* Key, Integer Length, bool High) const;
  // The begin (High false) or end bound of the range; false when a page
  // read showed another user's change.
  bool CalcRangeBound(TDIRIDIIndexTree& Tree, bool High, Integer& Bound);

  // RefreshCurrentRecord's record from a run copied straight from an
  // in-memory data file (records/cursor_record_run.cpp): the current
  // record's bytes as the cache would give them, or nullptr when they are
  // to be read through the cache.
  const Byte* RecordFromRun(Byte Direction);

  // ---- Find and locate helpers (find/) ----
  // Find's search of the active index, read bracket taken by the caller;
  // Length receives the compared key bytes.
  bool SearchKey(Byte* Key, Integer SearchFieldCount, bool IsSoftSeek, Word PartialLength, Integer& Length);
  // RefreshCurrentRecord for the record a search reached: Direction is the
  // read-ahead hint (none for the one record of a whole unique key).
  void RefreshFoundRecord(Byte Direction);
  bool LocateByIndex(Byte Pos, const Byte* RecordBuffer, Byte* NewRecordBuffer, Word PartialLength, bool IsSoftSeek,
                     Integer FieldCount);
  bool LocateByFilter(Word NumberOfFields, const TDIRIDIKeyFields& Fields, Byte* NewRecordBuffer,
                      Word LastPartialLength, bool IsCaseInsensitive, const Byte* RecordBuffer);
  bool RemoteFind(const Byte* Key, Integer SearchFieldCount, bool IsSoftSeek, Word PartialLength,
                  Byte* NewRecordBuffer);
  bool RemoteLocate(Word NumberOfFields, const TDIRIDIKeyFields& Fields, const Byte* RecordBuffer,
                    bool IsCaseInsensitive, Word LastPartialLength, Byte* NewRecordBuffer);
  // Filter-key mode (find/cursor_filter_key_moves.cpp): the filters' sorted
  // key list stands for the view. Each move answers false when the list
  // cannot serve it; the index is walked instead.
  bool FilterKeyMode() const;
  bool SeekFilterKey(Integer Index);
  bool EnterWalkedFilterKey(Integer Index, const Byte* Key);
  // Whether the filters' last walk started on entry Index, the table unchanged since.
  bool WalkStartNames(Integer Index) const;
  // SetToBegin's mark taken of where it left the cursor, or dropped where
  // the mark cannot serve; whether the mark still describes the cursor and
  // the table.
  void NoteBeginMark();
  bool BeginMarkHolds() const;
  // Whether SetToBegin's first move and check left the cursor on the first
  // key of its whole index (no range, no filters), where Taken marked it.
  bool OnWholeIndexFirstKey(const TEntryMark& Taken) const;
  // A mark of entry Entry of leaf Leaf (record RecordNumber) in the active
  // index, with the table's stamps now; whether its data and index stamps
  // still stand.
  TEntryMark MarkEntry(Integer Leaf, Integer Entry, Integer RecordNumber) const;
  bool MarkStampsStand(const TEntryMark& Mark) const;
  // Whether the current record buffer still holds record Read.RecordNumber
  // as read when Read was marked (the cursor on it, the table unchanged).
  bool StillHoldsRecord(const TEntryMark& Read) const;
  // Entry Index reached without a seek when the cursor stands on it
  // (Current: the entry it stands on) and its leaf still holds it: 1; 0
  // when it must be sought; -1 when another user's change was taken up
  // meanwhile (the move is left to the walk).
  int StayOnFilterKey(Integer Index, Integer Current);
  // The filter-key move just found the current entry in its leaf; whether
  // the leaf still holds it by the table's stamps alone (the entry, its
  // key and the index unchanged since), without fetching the leaf.
  void NoteEntryHeld();
  bool EntryStillHeld() const;
  // Entry Index of the key list when it holds the current key, found from
  // the entry the last filter-key move left the cursor on before a search.
  bool FindCurrentFilterKey(const Byte* Current, Integer& Index) const;
  bool FilterKeyEdge(bool Last);
  bool FilterKeySkip(Integer N);
  // Moved false: an exact search that missed (the position unchanged).
  bool FilterKeySeek(const Byte* Key, bool IsSoftSeek, bool& Found, bool& Moved);
  bool FilterKeySequence(Integer Value);

  // ---- Editing helpers (editing/) ----
  // One attempt of a change after another while the error hook asks for
  // a retry; RecordNumber gives the number the hook is told.
  template <typename TAttempt, typename TNumber>
  void RunEdit(Byte ErrorType, Byte* RecordBuffer, TAttempt Attempt, TNumber RecordNumber);
  void LocalAppendRecord(Byte* RecordBuffer, bool RefreshFilter, bool SetRecordHash, bool SkipKeyChecks,
                         bool SkipAutoInc, bool CopyRecordNo);
  void LocalModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter, bool SkipKeyChecks);
  // ReadStamp, when given, is the data stamp at which the caller read
  // RecordBuffer (see DeleteRecordAsRead).
  void LocalDeleteRecord(Byte* RecordBuffer, bool RefreshFilter, const Integer* ReadStamp);
  // A run of Count records (RecordSize bytes each) appended in one change
  // (editing/batch_append.cpp); false, with the table and the cursor as
  // they were, when the table does not take a run or writing it failed.
  friend class TDIRIDIBatchAppend;
  bool AppendRecordRun(const Byte* Records, Integer Count);
  // True when a trigger callback was called (and may have written the buffers).
  bool FireTrigger(Byte TriggerType, Integer RecordNumber, Byte* RecordBuffer, Byte* OldRecordBuffer);
  // What a failed change gives back of the cursor (and of the caller's
  // buffer) after the table manager took back the files.
  struct TEditState;
  TEditState SaveEditState(const Byte* RecordBuffer) const;
  void UndoEdit(const TEditState& State, Byte* RecordBuffer) noexcept;
  TDIRIDIRecord* FetchRecordSlot(Integer RecordNumber);
  // The slot an insert fills whole: AllocateRecord without the status and
  // number the insert's bytes replace.
  TDIRIDIRecord* TakeRecordSlot();
  // FlushBuffers of an open local cursor (the changes made here).
  void FlushLocalBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                         bool ForceBlobHeader);
  // The rare parts of an insert's slot, out of the usual path: the chains
  // a reused slot hands on (into Inherited), the record's words, and its
  // blobs written (true when any was).
  [[gnu::cold]] void InheritSlotBlobs(TDIRIDIRecord& Slot, bool ReusedSlot, std::vector<Byte>& Inherited);
  [[gnu::cold]] void AddNewRecordTextWords(TDIRIDIRecord& Slot, Integer RecordNumber);
  [[gnu::cold]] bool WriteNewRecordBlobs(TDIRIDIRecord& Slot, std::vector<Byte>& Inherited);
  void ReleaseLastRecordBlobs();
  void FreeWrittenBlobs();
  // In a transaction the locks are held already: only the view is
  // brought up to date.
  void BeginTableWrite();
  void EndTableWrite();
  // The tree a record change keeps IndexPos's keys through (a stored
  // index), selected on it.
  TDIRIDIIndexTree& EditTree(Integer IndexPos);
  // Every stored index with its tree and key offset, FEditKeys sized for
  // all the keys; made anew (PlanEditIndexes) when the definitions changed.
  const std::vector<TEditIndex>& EditIndexes();
  [[gnu::cold]] const std::vector<TEditIndex>& PlanEditIndexes();
  // An insert's keys: built into FEditKeys; those of the unique indexes
  // put in by the descent that checks them (9729 for an equal key); those
  // of the other indexes (and of the unique ones unless SkipUnique) put in
  // as they are (8965 for an equal key).
  void BuildInsertKeys(const Byte* Record);
  void InsertCheckedUniqueKeys(Integer RecordNumber);
  void InsertBuiltKeys(Integer RecordNumber, bool SkipUnique);
  // The keys of Record in every stored index: checked for unique ones
  // (9729), inserted, replaced or deleted.
  void CheckUniqueKeys(const Byte* Record, const Byte* OldRecord);
  // Whether the two records hold the same bytes where Edit's key is made
  // from (false says nothing).
  bool SameEditKeySource(const TEditIndex& Edit, const Byte* Record, const Byte* OldRecord) const;
  // Whether the two records (Size bytes each at least) hold the same bytes
  // wherever any stored index's key is made from: no key of theirs differs
  // (false says nothing).
  bool SameEditKeySources(const Byte* Record, const Byte* OldRecord, Integer Size) const;
  void InsertRecordKeys(const Byte* Record, Integer RecordNumber);
  bool ReplaceRecordKeys(const Byte* OldRecord, const Byte* Record, Integer RecordNumber);
  void DeleteRecordKeys(const Byte* Record);
  // The keys of Record queued in the open batch.
  void QueueRecordKeys(const Byte* Record);
  // ---- A record leaving its slot (editing/cursor_editing.cpp) ----
  // Its words out of the full-text index and its blobs emptied, their
  // chains kept in the slot for the record that takes it next; true when
  // any blob was written.
  bool EmptyRecordBlobsAndWords(TDIRIDIRecord& Slot, Integer RecordNumber);
  // ---- Remote editing (remote/remote_editing.cpp): requests 270-320 ----
  void RemoteAppendRecord(Byte* RecordBuffer, bool RefreshFilter);
  void RemoteModifyRecord(Byte* RecordBuffer, bool UnlockIt, bool RefreshFilter);
  void RemoteDeleteRecord(Byte* RecordBuffer, bool RefreshFilter);
  void RemoteCancelRecord();
  void RemoteFlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                          bool ForceBlobHeader);
  void RemoteFlushOSBuffers();
  // Where the cursor stands, as a post tells the server: the bookmark,
  // FBOF and FEOF.
  void PackRemotePosition(TDIRIDIOutgoingMessage& Message) const;

  // ---- Index operation helpers (indexops/) ----
  void AddIndex(bool Primary, TDIRIDIIndexDefinition& NewIndexDefinition, bool SuppressKeyViolation,
                bool SendProgress, bool SendDataLost);
  // Takes the index at CurIndexPos out of the definitions; a local cursor
  // also frees its pages and, for a user-defined primary index with
  // AddPrimaryIfNeeded, builds the automatic one.
  void RemoveIndexAt(Byte CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  // Builds the index at NewPos over the records; false when the data-lost
  // callback stopped it. Records to drop are gathered in Dropped.
  bool BuildNewIndex(Byte NewPos, bool SuppressKeyViolation, std::vector<Integer>& Dropped);
  // Takes a record out of the table: its keys in every index but SkipPos,
  // its words and blobs (EmptyRecordBlobsAndWords), its slot onto the
  // free chain. True when it wrote any of the record's blobs.
  bool DropRecord(Integer RecordNumber, Byte SkipPos);
  // After deleting: written out, on the primary index, before the first record.
  void AfterIndexDeletion();
  // Puts every page of Pos's tree on the free page chain.
  void FreeIndexPages(Byte Pos);

  // ---- Record block helpers (blocks/) ----
  Word ReadRecordsForward(Integer Start, Integer& Count, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  Word ReadRecordsBackward(Integer& Count, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  void SetToBlockStart(Integer ReadOffset);
  // Writes Params into RecordBuffer (blobs as new contents).
  void ApplyBlockParams(const TDIRIDIBlockParamRecord& Params, Byte* RecordBuffer, bool NewBlobs);
  Word RemoteReadRecordBlock(Word Code, Integer ReadOffset, const Byte* BookmarkBuffer, bool ResetPosition,
                             Integer& NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  void RemoteRefreshRecordBlock(Integer NumRecords, Byte* RecordsBuffer, Byte* BookmarksBuffer);
  void RemoteWriteRecordBlock(Word Code, Integer& RecordsWritten, const TDIRIDIBlockParamRecord& Params,
                              Byte* RecordBuffer, Byte* BookmarkBuffer);
  void RemoteDeleteRecordBlock(Integer NumRecords, Integer& RecordsDeleted, Byte* RecordsBuffer,
                               Byte* BookmarksBuffer);

  // ---- Rebuild helpers (rebuild/) ----
  // Closes the table before its files are swapped; the callbacks stay for
  // the rest of the operation.
  void CloseKeepingCallbacks();
  void AlterDefinitions(const TDIRIDIRebuildStructure& New);
  void UpdateTableHeader(const TDIRIDIRebuildStructure& New);
  void AlterRestructure(TDIRIDIDatabaseManager& Work, const TDIRIDIRebuildStructure& Given, bool SuppressBackups);
  void AlterReindex(TDIRIDIDatabaseManager& Work, const TDIRIDIRebuildStructure& Old,
                    const TDIRIDIRebuildStructure& New, bool SuppressBackups);
  // On a working copy of the table: the changed indexes emptied and built
  // again; true when records were dropped for duplicate keys.
  bool ReindexOpenTable(const TDIRIDIRebuildStructure& Old, const TDIRIDIRebuildStructure& New,
                        TDIRIDIDataLostAnswers& Lost, TDIRIDIProgressSteps& Progress);
  // The record's key out of every index that holds it, its words, its
  // blobs, then its slot freed.
  void DropDuplicateRecord(Integer RecordNumber, std::vector<Byte>& Record);
  // A stored record with its number in the header; false when free.
  bool ReadStoredRecord(Integer Number, std::vector<Byte>& Record);
  // One field's value carried into the new table's record (converted);
  // false when it could not be.
  bool CarryField(const TDIRIDIFieldDefinition& From, Byte* Old, TDIRIDICursor& Target, Word To, Byte* Made,
                  std::vector<Byte>& Value);

  // ---- Navigation helpers (navigation/) ----
  friend class TDIRIDICursorSteps;
  void SetToSequenceNumber(Integer Value);
  void SetToPhysicalRecordNumber(Integer Value);

  // ---- Properties helpers (properties/) ----
  // The data header of the closed table, read from its data file.
  void ReadClosedHeader(TDIRIDIDataHeader& Header, AnsiString& Password);
  // GetDataHeader's header (of an open or a closed table).
  TDIRIDIDataHeader ClosedDataHeader();

  // ---- Field helpers (records/cursor_field_access.cpp) ----
  void WriteField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* FieldBuffer,
                  bool WriteToExpressions, bool BlobEmpty);
  // A NULL over a BLOB field with a chain or an open blob empties the
  // blob instead (true); false leaves the write to WriteField.
  bool EmptiedBlobForNull(Word FieldNum, const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer,
                          bool UsePhysicalFields);
  // The open table's manager (11014 while closed).
  TDIRIDITableManager& FieldTableManager() const;
  void SetTableRoles(bool ResultSet, bool SourceTable);
  // 9985 naming Field; 11014 on a cursor that has no fields (closed).
  [[noreturn]] void RaiseNoSuchField(const AnsiString& Field) const;

  // ---- Filter set (filters/cursor_filter_ops.cpp) ----
  void FreeFilterSet() noexcept;
  TDIRIDICursorFilters& LocalFilterSet();
  void SyncFilterView();
  // Whether some filter of the set is active (the set's view then stands
  // for the visible records in every order).
  bool AnyFilterActive() const;
  // ---- Remote filters (remote/remote_filters.cpp) ----
  // Requests 720 and 730: the server's handle (and, for an expression
  // filter, its optimisation level) into Filter.
  void RemoteAddFilter(TDIRIDIFilter& Filter, bool FreeTokens, bool UseExisting, bool CalculateCosts);
  // Requests 740, 750 and 760 with the position and the filter's handle
  // (0: all); the cursor information taken.
  void RemoteFilterRequest(Word Code, Integer FilterRemoteID);
};

}  // namespace diridi
