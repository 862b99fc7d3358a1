// A table in memory behind the filter host interface: fields, records
// (some deleted), indexes kept as sorted key lists, a full-text index, and
// counters of what the filter routines asked for. Tests of filters, the
// optimiser and the key ranges run on it without the rest of the cursor.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/cursor/fulltext/text_word_lists.h"
#include "engine/foundation/base_object.h"
#include "engine/foundation/containers/locale_string_list.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::filtertest {

// One field value: NULL, a number (Integer, SmallInt, Boolean, Float) or a
// text.
struct TCell {
  bool Null = true;
  double Number = 0;
  std::string Text;
};
inline TCell Null() { return {}; }
inline TCell Num(double Value) { return {false, Value, {}}; }
inline TCell Str(const std::string& Value) { return {Value.empty(), 0, Value}; }

// The members of a bitmap in ascending order.
inline std::vector<Integer> Members(const TDIRIDISparseBitmap& Bitmap) {
  std::vector<Integer> Result;
  Integer Number = 0;
  while (Bitmap.NextBitSet(Number)) Result.push_back(Number);
  return Result;
}

class TFilterTestTable : public TDIRIDIFilterHost, public TDIRIDIBaseObject {
 public:
  TFilterTestTable();
  ~TFilterTestTable() override;

  // Fields are numbered from 1 in the order added; a String's size is its
  // length (the stored size one more).
  Word AddField(const std::string& Name, Byte DataType, Integer Length = 0);
  // Position 0 is the primary index (unique), later ones secondary.
  Integer AddIndex(const std::vector<Word>& Fields, bool Unique = false, bool CaseInsensitive = false,
                   bool Descending = false, bool NoKeyStatistics = false, Byte CompressionType = 0);
  void AddTextIndexField(Word FieldNum) { FTextFields.insert(FieldNum); }
  void SetStopWords(const std::set<std::string>& Words);
  // TEXTSEARCH of the evaluator over this table's word rules, installed
  // for the table's lifetime.
  void InstallTextSearch();

  Integer AppendRecord(const std::vector<TCell>& Cells);
  void DeleteRecord(Integer RecordNumber);
  void SetCell(Integer RecordNumber, Word FieldNum, const TCell& Cell);
  bool IsDeleted(Integer RecordNumber) const;
  // The stored buffer of a record (deleted ones too).
  const Byte* Buffer(Integer RecordNumber) const;
  TCell Cell(Integer RecordNumber, Word FieldNum) const;

  // The next read of RecordNumber raises 8708.
  void FailNextRead(Integer RecordNumber) { FFailReads.insert(RecordNumber); }
  void SetRange(const TDIRIDIKeyBound& Begin, const TDIRIDIKeyBound& End);
  void ClearRange() { FRangeInEffect = false; }

  // Settings and counters.
  bool Strict = false;
  Word MaxReadLocks = 100;
  Byte Threshold = 5;
  Integer PhysicalSize = 100;
  Integer ReadLockReleases = 0;
  // KeysCountedByDescent's answer, and a count KeysBefore gives wrong by
  // this much when it counts the keys at the bound (the high bound of a
  // range's count).
  bool KeysCounted = false;
  Integer KeyCountSkew = 0;
  Integer RecordReads = 0;
  Integer FilterSetChanges = 0;
  std::vector<Integer> ReleasedAfterRead;  // RecordReads at each release

  // ---- TDIRIDIFilterHost ----
  TDIRIDIBaseObject* FilterCursor() override { return this; }
  AnsiString FilterTableName() override { return "customer"; }
  AnsiString FilterDatabaseName() override { return "store"; }
  Integer PhysicalRecordsUsed() override { return static_cast<Integer>(FRecords.size()); }
  Integer RecordCount() override;
  Integer PhysicalRecordSize() override { return PhysicalSize; }
  Integer RecordSize() override { return FRecordSize; }
  Cardinal FilterLocaleID() override { return 0; }
  const TDIRIDILocaleCharMap& FilterCharMap() override;
  const TDIRIDIFieldDefinition* FilterField(Word FieldNum) override;
  const TDIRIDIFieldDefinition* FilterFieldByName(const AnsiString& FieldName) override;
  Integer FilterIndexCount() override { return static_cast<Integer>(FIndexes.size()) - 1; }
  const TDIRIDIIndexDefinition& FilterIndexDefinition(Integer IndexPos) override;
  Integer CurrentIndexPos() override { return FIndexPos; }
  void SwitchFilterIndex(Integer IndexPos) override;
  Integer CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) override;
  Integer KeysBefore(const Byte* Key, Word Length, bool AfterEqual) override;
  bool KeysCountedByDescent() override { return KeysCounted; }
  void VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIKeyVisitor& Visitor) override;
  void BuildRecordKey(const Byte* RecordBuffer, Byte* Key) override;
  const Byte* ReadPhysicalRecord(Integer RecordNumber) override;
  void ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) override;
  bool StrictChangeDetection() override { return Strict; }
  void ReleaseReadLock() override;
  Word MaxReadLockCount() override { return MaxReadLocks; }
  Byte FilterIndexThreshhold() override { return Threshold; }
  bool IsTextIndexField(Word FieldNum) override { return FTextFields.count(FieldNum) != 0; }
  void BuildFieldWordList(std::string_view Text, std::vector<AnsiString>& Words) override;
  bool IsStopWord(const AnsiString& Word) override;
  bool StopWordBeginsWith(const AnsiString& Prefix) override;
  bool RangeInEffect() override { return FRangeInEffect; }
  void GetRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) override;
  void FilterSetChanged() override { ++FilterSetChanges; }

  // The key of a record in index IndexPos (31: none; use TextKeys).
  std::vector<Byte> RecordKey(Integer IndexPos, Integer RecordNumber) const;

 private:
  // The keys of the current index that KeysBefore counts, counted exactly.
  Integer CountBefore(const Byte* Key, Word Length, bool AfterEqual);
  struct TEntry {
    std::vector<Byte> Key;
    Integer RecordNumber;
  };
  void KeyOf(Integer IndexPos, const Byte* Buffer, Integer RecordNumber, Byte* Key) const;
  Integer CompareIn(Integer IndexPos, const Byte* Key1, const Byte* Key2, Integer Length) const;
  const std::vector<TEntry>& Entries();
  Integer RecordNumberOf(const Byte* Buffer) const;

  std::vector<TDIRIDIFieldDefinition> FFields;
  std::vector<TDIRIDIIndexDefinition> FIndexes;
  TDIRIDIIndexDefinition FTextIndex;
  TDIRIDIIndexDefinition FNoIndex;
  class TTextSearchSource : public TDIRIDIExprDataSources {
   public:
    explicit TTextSearchSource(TFilterTestTable& Table) : FTable(Table) {}
    std::optional<bool> TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                   std::string_view Words, const Byte* Value, Integer ValueLength) override;
    std::optional<Integer> TextOccurs(TDIRIDIBaseObject*, Word, const AnsiString&, std::string_view, const Byte*,
                                      Integer) override {
      return std::nullopt;
    }
    Integer LastAutoInc(TDIRIDIBaseObject*) override { return 0; }
    std::optional<AnsiString> TableName(TDIRIDIBaseObject*) override { return std::nullopt; }
    bool SubSelectHasRows(TDIRIDIBaseObject*, TDIRIDIExprToken&) override { return false; }

   private:
    TFilterTestTable& FTable;
  };

  // The word builder needs an engine manager.
  TDIRIDIScopedEngineManager FEngine;
  std::set<Word> FTextFields;
  TDIRIDILocaleStringList FStopWords;
  TDIRIDITextIndexSettings FTextSettings;
  TTextSearchSource FTextSearch{*this};
  TDIRIDIExprDataSources* FSavedSources = nullptr;
  bool FInstalled = false;
  Integer FRecordSize = 4;  // the record number first
  std::vector<std::vector<Byte>> FRecords;
  std::vector<bool> FDeleted;
  std::set<Integer> FFailReads;
  Integer FIndexPos = 0;
  bool FEntriesValid = false;
  std::vector<TEntry> FEntries;
  bool FRangeInEffect = false;
  TDIRIDIKeyBound FRangeBegin;
  TDIRIDIKeyBound FRangeEnd;
};

}  // namespace diridi::filtertest
