// TTestTable: a table of a test database, made and filled without record
// editing: records go in through the table manager's record buffers, the
// record rules (defaults, checks, counters, hash; record_rules.h) and the
// index tree's InsertIndexKey, as an insert would put them. Tests of
// filters, blobs, full text and navigation build their tables with it; a
// cursor opened on the same database sees what it wrote.
//
// Usage (header only; any test may include it):
//
//   TTestDatabase Db(/*InMemory=*/true);     // database_test_support.h
//   TTestTable T(Db.Database(), "Items",
//                {TestField("Name", DIRIDI_STRING, 30), TestField("Code", DIRIDI_INTEGER)},
//                {TTestIndex{"ByCode", {"Code"}}});
//   T.InsertRow({{"Name", "bolt"}, {"Code", 7}});
//   Bytes R = T.NewRecord();  T.Set(R, "Code", TTestValue{}); T.Insert(R);
//
// Values (TTestValue): empty for NULL; a text for String fields and for
// Date ("yyyy-mm-dd"), Time, Timestamp and BCD in the engine's value texts;
// an integer for the integer types, Boolean, Float and BCD; a double for
// Float, BCD and Timestamp (an in-memory date-time); a bool for Boolean.
// BLOB fields stay NULL unless WriteBlob is set.
//
// Insert, in one write-locked step: auto-increment fields, the validity
// checks, a new RecordID, the record hash, the unique-key checks (9729),
// the keys of every index and the full-text words, then the record's slot
// (head of the free chain, else appended) and the counters. When anything
// fails, the keys already inserted are taken out again and nothing else has
// changed: no slot taken, no counter moved. Delete takes a record's keys out
// and puts its slot on the free chain; Update replaces the keys and the
// record in place. Every change is flushed, so another process sees it.
//
// Full text: the fields named in TTestTableOptions::TextFields make up the
// table's full-text index ("Sys Text"); inserts add their words, deletes
// remove them (text_index_maintenance.h, the engine's default stop words
// and characters).
//
// Hooks for what the blob tests maintain:
//   WriteBlob (Field, Record, Text)    stores a BLOB value given as a text
//   BlobText (Field, Record)           a memo's text, for its words
//
// Keys are built from records here (RecordKey): per key field a
// presence byte and the FieldToKey form with the table's locale and the
// index's case-insensitivity, then the RecordID for a non-unique index.
//
// One thread; the table stays open (shared) while the object lives.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/cursor/fulltext/text_index_maintenance.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/record_rules.h"
#include "engine/cursor/testing/test_values.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/small_values.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi::testing {

// An index of a test table over field names ("RecordID" allowed).
struct TTestIndex {
  AnsiString Name;  // ignored for the primary index
  std::vector<AnsiString> Fields;
  bool Unique = false;
  bool CaseInsensitive = false;
  std::vector<bool> Descending;  // per field; empty: all ascending
  bool Primary = false;          // the primary index (always unique)
  Byte Compression = 0;
  bool NoKeyStatistics = false;
};

// The table's other properties.
struct TTestTableOptions {
  Integer LocaleID = 0;
  Integer IndexPageSize = 4096;
  // Fields whose words go into the full-text index: String fields, and
  // memos when BlobText is set.
  std::vector<AnsiString> TextFields;
};

class TTestTable : public TDIRIDIRecordTable {
 public:
  using Bytes = std::vector<Byte>;

  // Creates the table in Database (fields in position order; without a
  // primary index among Indexes the automatic RecordID one) and opens it.
  TTestTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name,
             std::vector<TDIRIDIFieldDefinition> Fields, const std::vector<TTestIndex>& Indexes = {},
             const TTestTableOptions& Options = {})
      : FDatabase(Database) {
    TDIRIDITableDefinition Definition;
    Definition.LocaleID = Options.LocaleID;
    Definition.IndexPageSize = Options.IndexPageSize;
    Definition.BlobBlockSize = 512;
    Word Offset = RecordHeaderSize;
    Word Number = 1;
    for (TDIRIDIFieldDefinition& Field : Fields) {
      Field.FieldNum = Number++;
      Field.Offset = Offset;
      Offset = static_cast<Word>(Offset + 1 + Field.DataSize);
    }
    Definition.Fields = Fields;
    Definition.Indexes[0] = AutoPrimaryIndexDefinition();
    Definition.Indexes[TextIndexPos] = EmptyTextIndexDefinition();
    for (const AnsiString& TextField : Options.TextFields) {
      TDIRIDIIndexDefinition& Text = Definition.Indexes[TextIndexPos];
      Text.KeyFields[Text.KeyFieldCount++] = MakeIndexDefinition(TTestIndex{"", {TextField}}, Fields).KeyFields[0];
    }
    Byte Secondary = 0;
    for (const TTestIndex& Index : Indexes) {
      TDIRIDIIndexDefinition Made = MakeIndexDefinition(Index, Fields);
      if (Index.Primary) {
        Definition.Indexes[0] = Made;
      } else {
        Definition.Indexes[++Secondary] = Made;
      }
    }
    Definition.IndexCount = Secondary;
    TDIRIDITableManager* Created = Database.CreateTable(Name, Definition, false, false);
    Database.CloseTable(Created, false, false, false, false);
    Open(Name);
  }

  // Opens a table that exists already (another process's, for instance).
  TTestTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name) : FDatabase(Database) { Open(Name); }

  ~TTestTable() { FDatabase.CloseTable(FManager, false, false, false, false); }
  TTestTable(const TTestTable&) = delete;
  TTestTable& operator=(const TTestTable&) = delete;

  TDIRIDITableManager& Manager() { return *FManager; }
  TDIRIDIIndexTree& Tree() { return *FTree; }

  // ---- Hooks ----
  std::function<void(const TDIRIDIFieldDefinition& Field, Bytes& Record, const AnsiString& Text)> WriteBlob;
  // The text of a memo field of a record, for its full-text words.
  std::function<AnsiString(const TDIRIDIFieldDefinition& Field, const Bytes& Record)> BlobText;

  // The full-text settings the table's words are made with: the engine's
  // default stop words and characters.
  const TDIRIDITextIndexSettings& TextSettings() const { return FTextSettings; }

  // ---- Fields and values ----

  const TDIRIDIFieldDefinition& Field(const AnsiString& Name) const {
    const TDIRIDIFieldDefinition* Found = FManager->GetFieldDefinitionByName(Name);
    if (Found == nullptr) GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, {}, FManager->ProperTableName(), Name);
    return *Found;
  }
  // A blank record with the fields' default values.
  Bytes NewRecord() {
    Bytes Record(static_cast<std::size_t>(PhysicalRecordSize()), 0);
    WriteDefaultValues(*this, Record.data());
    return Record;
  }
  void Set(Bytes& Record, const AnsiString& Name, const TTestValue& Value) {
    const TDIRIDIFieldDefinition& Definition = Field(Name);
    if (Definition.DataType == DIRIDI_BLOB) {
      if (WriteBlob && std::holds_alternative<AnsiString>(Value)) {
        WriteBlob(Definition, Record, std::get<AnsiString>(Value));
      } else {
        PutRecordField(Definition, Record.data(), nullptr);
      }
      return;
    }
    Bytes Encoded;
    const bool HasValue = EncodeTestValue(Definition, Value, Encoded);
    PutRecordField(Definition, Record.data(), HasValue ? Encoded.data() : nullptr);
  }
  TTestValue Get(const Bytes& Record, const AnsiString& Name) const {
    return DecodeTestValue(Field(Name), Record.data());
  }
  Integer RecordID(const Bytes& Record) const { return GetInt32LE(Record.data() + 5); }

  // ---- Records ----

  // Inserts Record (completed in place: counters, RecordID, hash) and
  // answers its record number.
  Integer Insert(Bytes& Record) {
    TWriteLock Lock(*FManager);
    Bytes Candidate = Record;
    FillAutoIncFields(*this, Candidate.data(), FManager->GetLastAutoIncID());
    CheckRecordValidity(*this, Candidate.data());
    PutInt32LE(Candidate.data() + 5, IncIDWrap(FManager->GetLastRecordID()));
    Bytes Work(Candidate.size(), 0);
    const TMD5Digest Hash = CalcRecordHash(*this, Candidate.data(), Work.data());
    std::copy(Hash.begin(), Hash.end(), Candidate.begin() + 9);
    const Integer RecordNumber = FManager->GetNextFreeRecordNumber();
    PutInt32LE(Candidate.data() + 1, RecordNumber);
    AddKeys(Candidate, RecordNumber);
    TDIRIDIRecord* Slot = FetchRecord(RecordNumber);
    if (Slot->Status() == RecordStatusFree) FManager->SetNextFreeRecordNumber(Slot->NextFreeNumber());
    Slot->BeforeChange();
    std::copy(Candidate.begin() + RecordHeaderSize, Candidate.end(), Slot->Buffer() + RecordHeaderSize);
    Slot->SetStatus(RecordStatusUsed);
    Slot->SetOriginalNumber(RecordNumber);
    Slot->SetID(RecordID(Candidate));
    Slot->SetHash(Hash);
    Slot->SetIsDirty(true);
    FManager->PutRecord(Slot);
    FManager->IncRecordCount();
    FManager->SetLastRecordID(AdvanceCounterPast(FManager->GetLastRecordID(), RecordID(Candidate)));
    const Integer LastAutoInc = AdvanceAutoIncPast(*this, Candidate.data(), FManager->GetLastAutoIncID());
    if (LastAutoInc != FManager->GetLastAutoIncID()) {
      FManager->SetLastAutoIncID(LastAutoInc);
      FManager->SessionManager()->SetSessionLastAutoInc(LastAutoInc);
    }
    Lock.Flush();
    Record = Candidate;
    return RecordNumber;
  }

  Integer InsertRow(std::initializer_list<std::pair<AnsiString, TTestValue>> Values) {
    Bytes Record = NewRecord();
    for (const auto& [Name, Value] : Values) Set(Record, Name, Value);
    return Insert(Record);
  }

  // The table's counters, written as a change of the table (a value set
  // on the table manager alone is lost when the next lock re-reads the
  // header).
  void SetLastRecordID(Integer Value) {
    TWriteLock Lock(*FManager);
    FManager->SetLastRecordID(Value);
    Lock.Flush();
  }
  void SetLastAutoIncID(Integer Value) {
    TWriteLock Lock(*FManager);
    FManager->SetLastAutoIncID(Value);
    Lock.Flush();
  }

  // The record stored under RecordNumber (header included).
  Bytes Read(Integer RecordNumber) {
    FManager->ReadLockTable();
    TDIRIDIRecord* Slot = FetchRecord(RecordNumber);
    Bytes Result(Slot->Buffer(), Slot->Buffer() + PhysicalRecordSize());
    FManager->PutRecord(Slot);
    FManager->ReadUnlockTable();
    return Result;
  }

  void Delete(Integer RecordNumber) {
    TWriteLock Lock(*FManager);
    const Bytes Old = ReadUnlocked(RecordNumber);
    RemoveKeys(Old);
    TDIRIDIRecord* Slot = FetchRecord(RecordNumber);
    Slot->SetStatus(RecordStatusFree);
    Slot->SetNextFreeNumber(FManager->DataFile().NextFreeRecord());
    FManager->SetNextFreeRecordNumber(RecordNumber);
    FManager->PutRecord(Slot);
    FManager->DecRecordCount();
    Lock.Flush();
  }

  // Replaces the fields of record RecordNumber with Record's (its RecordID
  // stays); the keys follow.
  void Update(Integer RecordNumber, Bytes& Record) {
    TWriteLock Lock(*FManager);
    const Bytes Old = ReadUnlocked(RecordNumber);
    Bytes Candidate = Record;
    std::copy(Old.begin(), Old.begin() + RecordHeaderSize, Candidate.begin());
    CheckRecordValidity(*this, Candidate.data());
    Bytes Work(Candidate.size(), 0);
    const TMD5Digest Hash = CalcRecordHash(*this, Candidate.data(), Work.data());
    std::copy(Hash.begin(), Hash.end(), Candidate.begin() + 9);
    RemoveKeys(Old);
    try {
      AddKeys(Candidate, RecordNumber);
    } catch (...) {
      AddKeys(Old, RecordNumber);
      throw;
    }
    TDIRIDIRecord* Slot = FetchRecord(RecordNumber);
    Slot->BeforeChange();
    std::copy(Candidate.begin() + RecordHeaderSize, Candidate.end(), Slot->Buffer() + RecordHeaderSize);
    Slot->SetHash(Hash);
    Slot->SetIsDirty(true);
    FManager->PutRecord(Slot);
    Lock.Flush();
    Record = Candidate;
  }

  // The numbers of the records in use, in physical order.
  std::vector<Integer> RecordNumbers() {
    std::vector<Integer> Result;
    FManager->ReadLockTable();
    for (Integer N = 1; N <= FManager->PhysicalRecordsUsed(); ++N) {
      TDIRIDIRecord* Slot = FetchRecord(N);
      if (Slot->Status() != RecordStatusFree) Result.push_back(N);
      FManager->PutRecord(Slot);
    }
    FManager->ReadUnlockTable();
    return Result;
  }

  // The key of Record in the index at IndexPos.
  Bytes RecordKey(Integer IndexPos, const Bytes& Record) const {
    const TDIRIDIIndexDefinition& Index = FManager->GetIndexDefinition(IndexPos);
    Bytes Key(Index.KeySize, 0);
    Integer Pos = 0;
    for (Integer I = 0; I < Index.KeyFieldCount; ++I) {
      const TDIRIDIFieldDefinition& KeyField = FieldByNumber(Index.KeyFields[static_cast<std::size_t>(I)]);
      bool IsBlank = true;
      Bytes Value(KeyField.DataSize + 1u, 0);
      ReadFieldData(KeyField, Record.data(), IsBlank, Value.data());
      if (!IsBlank) {
        Key[static_cast<std::size_t>(Pos)] = 1;
        FieldToKey(KeyField.DataType, KeyField.DataSize, Value.data(), Key.data() + Pos,
                   static_cast<Cardinal>(RecordLocaleID()), Index.KeyCaseInsensitive);
      }
      Pos += GetFieldKeySize(KeyField.DataType, KeyField.DataSize) + 1;
    }
    if (!Index.KeyUnique) IntegerToKey(RecordID(Record), Key.data() + Pos);
    return Key;
  }

  // ---- TDIRIDIRecordTable ----

  Word PhysicalFieldCount() const override { return static_cast<Word>(FManager->FieldCount()); }
  const TDIRIDIFieldDefinition& PhysicalFieldByPos(Word FieldIndex) const override {
    return *FManager->GetFieldDefinitionByPos(FieldIndex);
  }
  Integer PhysicalRecordSize() const override { return FManager->RecordSize(); }
  Cardinal RecordLocaleID() const override { return static_cast<Cardinal>(FManager->LocaleID()); }
  bool IsResultSet() const override { return false; }
  void PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* Value) override {
    WriteFieldData(Definition, RecordBuffer, false, false, Value, {RecordLocaleID(), false});
  }
  [[noreturn]] void RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const override {
    GetEngineManager().RaiseError(ErrorCode, {}, {}, FManager->ProperDatabaseName(), FManager->ProperTableName(),
                                  FieldName);
  }

 private:
  // Write lock for one change; the change is flushed by Flush, and an
  // abandoned change drops what the caches hold of it.
  class TWriteLock {
   public:
    explicit TWriteLock(TDIRIDITableManager& Manager) : FManager(Manager) { FManager.WriteLockTable(); }
    ~TWriteLock() {
      if (!FFlushed) FManager.FreeBuffers(false, true, true);
      FManager.WriteUnlockTable();
    }
    void Flush() {
      FManager.FlushBuffers(false, true, true, true, false);
      FFlushed = true;
    }

   private:
    TDIRIDITableManager& FManager;
    bool FFlushed = false;
  };

  void Open(const AnsiString& Name) {
    FManager = FDatabase.OpenTable(Name, AnsiString(), false, false, false, false, false, true);
    FTree = std::make_unique<TDIRIDIIndexTree>(&FManager->IndexFile(), &FManager->DataFile());
    FStopWords.SetLocaleID(FManager->LocaleID());
    FTextSettings.TableName = FManager->ProperTableName();
    FTextSettings.LocaleID = FManager->LocaleID();
    TDIRIDIEngineManager::GetDefaultTextIndexParams(FStopWords, FTextSettings.SpaceChars,
                                                    FTextSettings.IncludeChars);
    FTextSettings.StopWords = &FStopWords;
  }

  static TDIRIDIIndexDefinition MakeIndexDefinition(const TTestIndex& Index,
                                                    const std::vector<TDIRIDIFieldDefinition>& Fields) {
    TDIRIDIIndexDefinition Made;
    Made.IndexName = Index.Primary ? AnsiString() : Index.Name;
    Made.KeyUnique = Index.Primary || Index.Unique;
    Made.KeyCaseInsensitive = Index.CaseInsensitive;
    Made.KeyCompressionType = Index.Compression;
    Made.NoKeyStatistics = Index.NoKeyStatistics;
    Made.KeyFieldCount = static_cast<Byte>(Index.Fields.size());
    Integer Size = 0;
    for (std::size_t I = 0; I < Index.Fields.size(); ++I) {
      const TDIRIDIFieldDefinition* Found = nullptr;
      TDIRIDIFieldDefinition RecordIDField = RecordIDFieldDefinition();
      if (Index.Fields[I] == "RecordID") Found = &RecordIDField;
      for (const TDIRIDIFieldDefinition& F : Fields) {
        if (F.FieldName == Index.Fields[I]) Found = &F;
      }
      if (Found == nullptr) throw std::invalid_argument("no field " + Index.Fields[I]);
      Made.KeyFields[I] = Found->FieldNum;
      Made.KeyDescendingFields[I] = I < Index.Descending.size() && Index.Descending[I];
      Size += GetFieldKeySize(Found->DataType, Found->DataSize) + 1;
    }
    Made.KeyDescending = !Index.Descending.empty() && Index.Descending[0];
    Made.KeySize = static_cast<Word>(Size + (Made.KeyUnique ? 0 : 4));
    return Made;
  }

  const TDIRIDIFieldDefinition& FieldByNumber(Word FieldNum) const {
    if (FieldNum == RecordIDFieldNumber) return FRecordIDField;
    return *FManager->GetFieldDefinitionByNumber(FieldNum);
  }

  TDIRIDIRecord* FetchRecord(Integer RecordNumber) {
    TDIRIDIRecord* Slot = nullptr;
    FManager->GetRecord(nullptr, RecordNumber, false, DIRIDI_DIRECTION_NONE, Slot);
    return Slot;
  }

  Bytes ReadUnlocked(Integer RecordNumber) {
    TDIRIDIRecord* Slot = FetchRecord(RecordNumber);
    Bytes Result(Slot->Buffer(), Slot->Buffer() + PhysicalRecordSize());
    const bool Free = Slot->Status() == RecordStatusFree;
    FManager->PutRecord(Slot);
    if (Free) throw std::invalid_argument("record " + std::to_string(RecordNumber) + " is free");
    return Result;
  }

  // Keys of every index (unique ones checked first), then the words; on
  // failure the keys added are taken out again.
  void AddKeys(const Bytes& Record, Integer RecordNumber) {
    const Integer Last = FManager->IndexCount();
    for (Integer Pos = 0; Pos <= Last; ++Pos) {
      FTree->SelectIndex(Pos);
      if (FTree->KeyUnique() && FTree->KeyExists(RecordKey(Pos, Record).data())) FTree->RaiseKeyViolation();
    }
    Integer Added = 0;
    try {
      for (; Added <= Last; ++Added) {
        FTree->SelectIndex(Added);
        FTree->InsertIndexKey(RecordKey(Added, Record).data(), RecordNumber);
      }
      ChangeTextWords(Record, RecordNumber, true);
    } catch (...) {
      for (Integer Pos = Added - 1; Pos >= 0; --Pos) {
        FTree->SelectIndex(Pos);
        FTree->DeleteIndexKey(RecordKey(Pos, Record).data());
      }
      throw;
    }
  }

  void RemoveKeys(const Bytes& Record) {
    ChangeTextWords(Record, GetInt32LE(Record.data() + 1), false);
    for (Integer Pos = 0; Pos <= FManager->IndexCount(); ++Pos) {
      FTree->SelectIndex(Pos);
      FTree->DeleteIndexKey(RecordKey(Pos, Record).data());
    }
  }

  // The full-text index as the word routines reach it.
  class TTextKeys : public TDIRIDITextIndexKeys {
   public:
    explicit TTextKeys(TDIRIDIIndexTree& Tree) : FTree(Tree) {}
    void InsertIndexKey(const Byte* Key, Integer RecordNumber) override {
      FTree.SelectIndex(TextIndexPos);
      FTree.InsertIndexKey(Key, RecordNumber);
    }
    void DeleteIndexKey(const Byte* Key) override {
      FTree.SelectIndex(TextIndexPos);
      FTree.DeleteIndexKey(Key);
    }
    bool KeyExists(const Byte* Key) override {
      FTree.SelectIndex(TextIndexPos);
      return FTree.KeyExists(Key);
    }
    bool KeyExistsForRecord(const Byte* Key, Integer RecordNumber) override {
      FTree.SelectIndex(TextIndexPos);
      return FTree.KeyExistsForRecord(Key, RecordNumber);
    }

   private:
    TDIRIDIIndexTree& FTree;
  };

  // The text of a text-indexed field; false when it has none to index.
  bool FieldText(const TDIRIDIFieldDefinition& TextField, const Bytes& Record, AnsiString& Text) const {
    if (TextField.DataType == DIRIDI_BLOB) {
      if (!BlobText) return false;
      Text = BlobText(TextField, Record);
      return true;
    }
    const TTestValue Value = DecodeTestValue(TextField, Record.data());
    Text = std::holds_alternative<AnsiString>(Value) ? std::get<AnsiString>(Value) : AnsiString();
    return true;
  }

  // Adds or removes the words of every text-indexed field; a failure part
  // way takes back the fields already done.
  void ChangeTextWords(const Bytes& Record, Integer RecordNumber, bool Adding) {
    const TDIRIDIIndexDefinition& Text = FManager->GetIndexDefinition(TextIndexPos);
    TTextKeys Keys(*FTree);
    const Integer ID = RecordID(Record);
    Integer Done = 0;
    try {
      for (; Done < Text.KeyFieldCount; ++Done) {
        const TDIRIDIFieldDefinition& TextField = FieldByNumber(Text.KeyFields[static_cast<std::size_t>(Done)]);
        AnsiString Words;
        if (!FieldText(TextField, Record, Words)) continue;
        if (Adding) {
          AddTextWords(FTextSettings, Keys, TextField.FieldNum, TextField.FieldName, RecordNumber, ID, Words);
        } else {
          DeleteTextWords(FTextSettings, Keys, TextField.FieldNum, TextField.FieldName, ID, Words);
        }
      }
    } catch (...) {
      if (!Adding) throw;
      for (Integer Field = Done; Field >= 0; --Field) {
        const TDIRIDIFieldDefinition& TextField = FieldByNumber(Text.KeyFields[static_cast<std::size_t>(Field)]);
        AnsiString Words;
        if (FieldText(TextField, Record, Words)) {
          DeleteTextWords(FTextSettings, Keys, TextField.FieldNum, TextField.FieldName, ID, Words);
        }
      }
      throw;
    }
  }

  TDIRIDIDatabaseManager& FDatabase;
  TDIRIDITableManager* FManager = nullptr;
  TDIRIDILocaleStringList FStopWords;
  TDIRIDITextIndexSettings FTextSettings;
  std::unique_ptr<TDIRIDIIndexTree> FTree;
  const TDIRIDIFieldDefinition FRecordIDField = RecordIDFieldDefinition();
};

}  // namespace diridi::testing
