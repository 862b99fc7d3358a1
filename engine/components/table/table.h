// TDIRIDITable: the dataset of one table of a database, opened by
// TableName.
//
// Besides the dataset it offers what only a named table has: the index by
// name or by fields, key searches (FindKey, FindNearest, GotoKey), ranges,
// master/detail linking, the table's structure (FieldDefs, IndexDefs),
// CreateTable and AlterTable, the maintenance operations and read-only
// table properties. An operation that needs no open dataset runs on a
// temporary cursor made and freed within the call; every temporary cursor
// and every database-use reason is released when the operation fails.
//
// First steps: a program calls InitializeComponents once
// (engine/engine_component.h), which makes the global engine component and
// the default session "Default". A table then needs a DatabaseName (the
// name of a database component, or a directory of table files) and a
// TableName; Open opens, as needed, the engine, the session named
// SessionName (empty: the default session) and the database, and the rows
// are read with First, Next, Eof and FieldByName. FinalizeComponents at
// the end frees the engine component and with it every session.
//
// Ownership: a table belongs to its owner component (or to whoever made it
// without one) and owns its cursor while open. It only borrows its session
// and database, found by name: the engine instance owns the sessions, and
// a session the database components it owns and the temporary databases it
// made for datasets that named a directory.
//
// Not thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engine/components/dataset/db_dataset.h"
#include "engine/components/definitions/field_defs.h"
#include "engine/storage/table/index_header.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/strings.h"

namespace diridi {

// The most field definitions and secondary indexes a table may have.
inline constexpr Integer MaxTableFieldDefs = 1024;
inline constexpr Integer MaxTableSecondaryIndexes = 30;

class TDIRIDITable : public TDIRIDIDBDataSet {
 public:
  explicit TDIRIDITable(TComponent* AOwner);
  ~TDIRIDITable() override;

  static WideString EngineVersion() { return u"4.45 Build 5"; }

  // ---- Naming and opening ----
  const WideString& TableName() const { return FTableName; }
  // A path is split: its directory becomes DatabaseName.
  void SetTableName(const WideString& Value);
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool Value) { FStoreDefs = Value; }
  bool Exists();
  WideString FullTableName();

  // ---- Structure ----
  TDIRIDIFieldDefs& TableFieldDefs() { return *FFieldDefs; }
  TDIRIDIIndexDefs& IndexDefs() { return *FIndexDefs; }
  // Reads the field definitions from the table (open or not).
  void UpdateFieldDefinitions();
  // Reads the index definitions when they are not up to date.
  void UpdateIndexDefs();
  void GetIndexNames(TStrings& List);

  // ---- Index selection ----
  WideString IndexName() const { return FFieldsIndex ? WideString() : FIndexName; }
  void SetIndexName(const WideString& Value) { SetIndex(Value, false); }
  WideString IndexFieldNames() const { return FFieldsIndex ? FIndexName : WideString(); }
  void SetIndexFieldNames(const WideString& Value) { SetIndex(Value, !Value.empty()); }
  Integer IndexFieldCount() const { return IndexFieldCountValue(); }
  TField* IndexFields(Integer Index);
  void SetIndexFields(Integer Index, TField* Value);

  // ---- Keys and ranges ----
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  Integer KeyFieldCount();
  void SetKeyFieldCount(Integer Value);
  bool FindKey(const std::vector<Variant>& KeyValues);
  void FindNearest(const std::vector<Variant>& KeyValues);
  bool GotoKey();
  void GotoNearest();
  void SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues);
  void ApplyRange();
  void CancelRange();
  bool Ranged() const;
  void GotoCurrent(TDIRIDITable& Table);

  // ---- Master/detail ----
  TDataSource* MasterSource() const { return FMasterLink->DataSource(); }
  void SetMasterSource(TDataSource* Value);
  const WideString& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const WideString& Value) { FMasterLink->SetFieldNames(Value); }
  TDataSource* GetDataSource() const override { return MasterSource(); }
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);

  // ---- Creating and altering ----
  void CreateTable(Integer NewLocaleID = 0, Word NewUserMajorVersion = 1, Word NewUserMinorVersion = 0,
                   bool NewEncrypted = false, const WideString& NewPassword = {},
                   const WideString& NewDescription = {}, Integer NewIndexPageSize = 4096,
                   Integer NewBlobBlockSize = 512, Integer NewLastAutoIncValue = 0,
                   const WideString& NewTextIndexFields = {}, const TStrings* NewTextIndexStopWords = nullptr,
                   const WideString& NewTextIndexSpaceChars = {}, const WideString& NewTextIndexIncludeChars = {});
  void AlterTable(Integer NewLocaleID = 0, Word NewUserMajorVersion = 1, Word NewUserMinorVersion = 0,
                  bool NewEncrypted = false, const WideString& NewPassword = {},
                  const WideString& NewDescription = {}, Integer NewIndexPageSize = 4096,
                  Integer NewBlobBlockSize = 512, Integer NewLastAutoIncValue = 0,
                  const WideString& NewTextIndexFields = {}, const TStrings* NewTextIndexStopWords = nullptr,
                  const WideString& NewTextIndexSpaceChars = {}, const WideString& NewTextIndexIncludeChars = {},
                  bool SuppressBackups = false);

  // ---- Maintenance ----
  void AddIndex(const WideString& Name, const WideString& Fields, TIndexOptions Options,
                const WideString& DescFields = {}, TIndexCompression Compression = icNone,
                bool NoKeyStatistics = false);
  void DeleteIndex(const WideString& Name);
  void DeleteAllIndexes();
  void EmptyTable();
  void DeleteTable();
  void RenameTable(const WideString& NewTableName);
  void CopyTable(const WideString& NewDatabaseName, const WideString& NewTableName, bool CopyData = true);
  void OptimizeTable(const WideString& OptimizeIndexName = {}, bool SuppressBackups = false);
  bool VerifyTable();
  bool RepairTable(bool ForceIndexRebuild = false);
  void UpgradeTable();

  // ---- Import, export and table streams ----
  // Open or not (a temporary cursor then). Texts are delimited; dates,
  // times and decimals are read and written in the formats given.
  void ImportTable(const WideString& ImportFileName, char16_t Delimiter = u',', bool ReadHeaders = false,
                   const TStrings* FieldsToImport = nullptr, const WideString& DateFormat = u"yyyy-mm-dd",
                   const WideString& TimeFormat = u"hh:mm:ss.zzz ampm", char16_t DecSeparator = u'.');
  void ExportTable(const WideString& ExportFileName, char16_t Delimiter = u',', bool WriteHeaders = false,
                   const TStrings* FieldsToExport = nullptr, const WideString& DateFormat = u"yyyy-mm-dd",
                   const WideString& TimeFormat = u"hh:mm:ss.zzz ampm", char16_t DecSeparator = u'.');
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream);

  // ---- Properties ----
  Word UserMajorVersion();
  Word UserMinorVersion();
  Integer LocaleID();
  bool Encrypted();
  WideString Password();
  WideString Description();
  TDateTime LastUpdated();
  WideString VersionNum();
  Integer IndexPageSize();
  Integer BlobBlockSize();
  Integer LastAutoIncValue();
  WideString TextIndexFields();
  const TStringList& TextIndexStopWords();
  WideString TextIndexSpaceChars();
  WideString TextIndexIncludeChars();
  Integer PhysicalRecordCount();
  LargeInt TableSize();
  void LockTable();
  void UnlockTable();
  bool RecordIsLocked();
  bool TableIsLocked();
  bool LockSemaphore(Integer Value);
  bool UnlockSemaphore(Integer Value);

  // ---- Provider support (cached/dataset_provider.cpp) ----
  std::optional<TIndexDescription> PSGetDefaultOrder() override;
  std::vector<TIndexDescription> PSGetIndexDefs(TIndexOptions Types) override;
  WideString PSGetTableName() override { return FTableName; }
  // With parameters: a range over the current index from their values
  // (by field name; an unnamed one is index field i); without: no range.
  void PSSetParams(const TParams* Params) override;
  void PSSetCommandText(const WideString& CommandText) override;
  WideString PSGetKeyFields() override;

 protected:
  TDIRIDICursor* CreateHandle() override;
  void AfterHandleOpen() override;
  void InternalInitFieldDefs() override;
  void ClearFieldDefs() override;
  void AddFieldDefFromEngine(const TDIRIDIFieldDefinition& Definition) override;
  // The master link is put aside with the filter state while caching.
  void SaveFilterState() override;
  void RestoreFilterState() override;
  // A master source put aside that goes is not linked again.
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void DoOnNewRecord() override;
  bool GetCanModify() const override { return TDIRIDIDBDataSet::GetCanModify() && !FReadOnly; }
  // A new database or session name may name other indexes.
  void UnprepareForNameChange() override { FIndexDefsUpToDate = false; }

 private:
  // A cursor of the table for one operation: the open one, or a temporary
  // one freed by the holder.
  class TTableCursor;
  friend class TTableCursor;

  void SetIndex(const WideString& Value, bool FieldsIndex);
  void ReselectIndex();
  WideString ResolveIndexName(const WideString& Text, bool FieldsIndex);
  Integer IndexFieldCountValue() const { return TDIRIDIDataSet::IndexFieldCount(); }
  void MasterChanged();
  void MasterDisabled();
  bool SetMasterRange();
  // The master's values on the index fields of the range start, copied to
  // the range end.
  void LoadMasterRange();
  void CheckTableName() const;
  void BuildStructure(bool Alter, std::vector<TDIRIDIFieldDefinition>& Fields, Byte& IndexCount,
                      std::array<TDIRIDIIndexDefinition, 32>& Indexes, const WideString& TextIndexFields);

  bool FStoreDefs = false;
  bool FAddingTableDef = false;
  bool FClearingTableDef = false;
  std::unique_ptr<TDIRIDIFieldDefs> FFieldDefs;
  std::unique_ptr<TDIRIDIIndexDefs> FIndexDefs;
  bool FIndexDefsUpToDate = false;
  std::unique_ptr<TMasterDataLink> FMasterLink;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FFieldsIndex = false;
  WideString FTableName;
  WideString FIndexName;
  TStringList FTempStopWords;
  // The master link while caching updates; its notices are ignored while
  // it is put aside or back.
  TDataSource* FSavedMasterSource = nullptr;
  WideString FSavedMasterFields;
  bool FMasterSuspended = false;
  // The index description of Index (a copy).
  static TIndexDescription Describe(const TDIRIDIIndexDef& Index);
  bool HasFields(const WideString& Names) const;
};

}  // namespace diridi
