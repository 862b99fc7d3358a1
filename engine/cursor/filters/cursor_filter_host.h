// TDIRIDICursorFilterHost: the filter host of a local table cursor.
//
// It gives the filter routines (cursor_filters.h and below) the cursor's
// table: records read through the table manager's cache, field values
// from the record buffers, the keys of the cursor's current index counted
// and walked through its index tree, the table's read lock, the session's
// change-detection mode, the engine's filter settings and the table's
// full-text word rules. Records and fields are the physical ones of the
// table.
//
// Reading a BLOB field's contents for an expression is not offered here:
// such a field reads as NULL (see the cursor's blob operations).
//
// Owned by the cursor's filter section, which it must not outlive. One
// thread at a time, as the cursor.
#pragma once

#include <memory>
#include <vector>

#include "engine/cursor/filters/filter_host.h"
#include "engine/cursor/index/index_tree.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIKeyProbe;
class TDIRIDITableManager;
class TDIRIDIRecord;

class TDIRIDICursorFilterHost : public TDIRIDIFilterHost {
 public:
  explicit TDIRIDICursorFilterHost(TDIRIDICursor& Cursor);
  ~TDIRIDICursorFilterHost() override;

  TDIRIDIBaseObject* FilterCursor() override;
  AnsiString FilterTableName() override;
  AnsiString FilterDatabaseName() override;
  Integer PhysicalRecordsUsed() override;
  Integer RecordCount() override;
  Integer PhysicalRecordSize() override;
  Integer RecordSize() override;
  Cardinal FilterLocaleID() override;
  const TDIRIDILocaleCharMap& FilterCharMap() override;
  const TDIRIDIFieldDefinition* FilterField(Word FieldNum) override;
  const TDIRIDIFieldDefinition* FilterFieldByName(const AnsiString& FieldName) override;
  Integer FilterIndexCount() override;
  const TDIRIDIIndexDefinition& FilterIndexDefinition(Integer IndexPos) override;
  Integer CurrentIndexPos() override;
  void SwitchFilterIndex(Integer IndexPos) override;
  Integer CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) override;
  Integer KeysBefore(const Byte* Key, Word Length, bool AfterEqual) override;
  bool KeysCountedByDescent() override;
  void VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIKeyVisitor& Visitor) override;
  void BuildRecordKey(const Byte* RecordBuffer, Byte* Key) override;
  bool FindEqualKeys(Integer IndexPos, const Byte* Key, Word Length, std::vector<Integer>& Numbers) override;
  const Byte* ReadPhysicalRecord(Integer RecordNumber) override;
  void VisitPhysicalRecord(Integer RecordNumber, TRecordVisit Visit, void* Context) override;
  Integer HoldPhysicalRecords(const Integer* Numbers, Integer Count, const Byte** Buffers) override;
  void ReleasePhysicalRecords() override;
  Integer ReadPhysicalRun(Integer First, Integer Count, const Byte** Buffers) override;
  void PrefetchPhysicalRecords(const Integer* Numbers, Integer Count) override;
  void ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) override;
  bool StrictChangeDetection() override;
  void ReleaseReadLock() override;
  Word MaxReadLockCount() override;
  Byte FilterIndexThreshhold() override;
  bool IsTextIndexField(Word FieldNum) override;
  void BuildFieldWordList(std::string_view Text, std::vector<AnsiString>& Words) override;
  bool IsStopWord(const AnsiString& Word) override;
  bool StopWordBeginsWith(const AnsiString& Prefix) override;
  bool RangeInEffect() override;
  void GetRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) override;
  void LockFilterRead() override;
  void UnlockFilterRead() override;
  void FilterSetChanged() override;

 private:
  TDIRIDITableManager& Table();
  // The tree of the current index; nullptr in physical order.
  TDIRIDIIndexTree* CurrentTree();

  TDIRIDICursor& FCursor;
  TDIRIDILocaleCharMap FCharMap{};
  std::unique_ptr<TDIRIDIIndexTree> FTree;
  Integer FTreeIndexPos = -1;
  // The look-up of equal keys of the last index FindEqualKeys searched.
  std::unique_ptr<TDIRIDIKeyProbe> FProbe;
  std::vector<Byte> FRecord;
  // The records HoldPhysicalRecords holds.
  std::vector<TDIRIDIRecord*> FHeld;
  // The records ReadPhysicalRun read.
  std::vector<Byte> FRun;
  // Nesting of LockFilterRead.
  Integer FReadDepth = 0;
};

}  // namespace diridi
