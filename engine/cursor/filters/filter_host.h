// TDIRIDIFilterHost: what the filter machinery needs of its table cursor.
//
// Filters, the optimiser, the key-range routines and the record scans work
// on a cursor's current index, its records and its read lock. They see the
// cursor only through this interface, which the cursor implements (and test
// tables implement over plain memory), so that every routine here can be
// driven without the rest of the cursor.
//
// Keys are those of the current index (0 primary, 1..30 secondary, 31
// full-text; 255 physical order has none): KeySize bytes, compared by
// CompareKeys over a leading Length bytes. KeysBefore counts the keys that
// compare below Key (AfterEqual: at or below) over Length bytes; with
// Length 0 every key compares equal. VisitKeys walks, in index order, the
// keys that KeysBefore with the same arguments does not count, until the
// visitor answers false.
//
// Records: ReadPhysicalRecord gives the buffer of record 1..PhysicalRecords
// Used (valid until the next read), nullptr for a deleted slot; it may raise
// 8708 (DIRIDI_KEYORRECDELETED) when the record changed meanwhile.
// VisitPhysicalRecord hands the same record to a routine that only reads
// it; a cursor hands over the cache's own block when the record's bytes
// need nothing added (no copy is made), held only for the call.
//
// Threads: one thread at a time, as the cursor.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/storage/engine/locales.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

// The index position of physical record order.
inline constexpr Integer PhysicalOrderIndexPos = 255;

// A bound of a key range: a key compared over its leading Length bytes (0:
// open), itself inside the range or not.
struct TDIRIDIKeyBound {
  std::vector<Byte> Key;
  Word Length = 0;
  bool Exclusive = false;
};

// Receives one key of the current index and its record number; false stops
// the walk.
using TDIRIDIKeyVisitor = std::function<bool(const Byte* Key, Integer RecordNumber)>;

class TDIRIDIWalkedKeys;

class TDIRIDIFilterHost {
 public:
  virtual ~TDIRIDIFilterHost() = default;

  // ---- The table ----
  // The cursor object handed to callback filters and set as DataSource.
  virtual TDIRIDIBaseObject* FilterCursor() = 0;
  virtual AnsiString FilterTableName() = 0;
  virtual AnsiString FilterDatabaseName() = 0;
  virtual Integer PhysicalRecordsUsed() = 0;
  // Live records of the table.
  virtual Integer RecordCount() = 0;
  virtual Integer PhysicalRecordSize() = 0;
  // The size of the record buffer handed to a callback filter.
  virtual Integer RecordSize() = 0;
  virtual Cardinal FilterLocaleID() = 0;
  virtual const TDIRIDILocaleCharMap& FilterCharMap() = 0;
  // A physical field by number (nullptr: none); RecordID and RecordHash
  // included.
  virtual const TDIRIDIFieldDefinition* FilterField(Word FieldNum) = 0;
  // A physical field by name, ignoring case (nullptr: none).
  virtual const TDIRIDIFieldDefinition* FilterFieldByName(const AnsiString& FieldName) = 0;

  // ---- Indexes ----
  // Secondary indexes (1..IndexCount).
  virtual Integer FilterIndexCount() = 0;
  virtual const TDIRIDIIndexDefinition& FilterIndexDefinition(Integer IndexPos) = 0;
  virtual Integer CurrentIndexPos() = 0;
  virtual void SwitchFilterIndex(Integer IndexPos) = 0;
  virtual Integer CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) = 0;
  virtual Integer KeysBefore(const Byte* Key, Word Length, bool AfterEqual) = 0;
  // Whether KeysBefore descends the index (it keeps its key counts)
  // instead of walking the keys: a count then costs two descents.
  virtual bool KeysCountedByDescent() { return false; }
  virtual void VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIKeyVisitor& Visitor) = 0;
  // The current index's key of a record buffer (KeySize bytes).
  virtual void BuildRecordKey(const Byte* RecordBuffer, Byte* Key) = 0;
  // Numbers := the records whose key in stored index IndexPos (current or
  // not; the current one stays) equals Key over its first Length bytes,
  // ascending, found by one search of that index's tree. On the current
  // index the first one found is where a walk of those keys would have
  // started. False when the host has no such search (as here): the caller
  // walks a key range instead.
  virtual bool FindEqualKeys(Integer IndexPos, const Byte* Key, Word Length, std::vector<Integer>& Numbers) {
    (void)IndexPos;
    (void)Key;
    (void)Length;
    (void)Numbers;
    return false;
  }

  // ---- Records ----
  virtual const Byte* ReadPhysicalRecord(Integer RecordNumber) = 0;
  using TRecordVisit = void (*)(void* Context, const Byte* RecordBuffer);
  virtual void VisitPhysicalRecord(Integer RecordNumber, TRecordVisit Visit, void* Context) {
    Visit(Context, ReadPhysicalRecord(RecordNumber));
  }
  // Holds the records Numbers[0..Count) at once for a routine that only
  // reads them: Buffers[i] is what VisitPhysicalRecord would hand over for
  // Numbers[i] (nullptr: a deleted slot), valid until ReleasePhysicalRecords.
  // Answers how many leading records it holds; it stops early rather than
  // raise or read the file for any but the first, and leaves the records it
  // did not hold to the one-by-one reads (0: it holds none, as here).
  virtual Integer HoldPhysicalRecords(const Integer* Numbers, Integer Count, const Byte** Buffers) {
    (void)Numbers;
    (void)Count;
    (void)Buffers;
    return 0;
  }
  // Gives back every record HoldPhysicalRecords holds.
  virtual void ReleasePhysicalRecords() {}
  // Reads the run of records First .. First + Count - 1 at once, for a
  // routine that only reads them, into the host's own run buffer:
  // Buffers[i] is what VisitPhysicalRecord would hand over for First + i
  // (nullptr: a deleted slot), valid until the next call. Answers how many
  // leading records it read; 0 when it cannot read them that way (the
  // records are then read one by one, as here).
  virtual Integer ReadPhysicalRun(Integer First, Integer Count, const Byte** Buffers) {
    (void)First;
    (void)Count;
    (void)Buffers;
    return 0;
  }
  // A hint only: the records Numbers[0..Count) will be asked for soon, so
  // a host may start loading them (none does here).
  virtual void PrefetchPhysicalRecords(const Integer* Numbers, Integer Count) {
    (void)Numbers;
    (void)Count;
  }
  // The evaluator's field callback for a record buffer.
  virtual void ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) = 0;

  // ---- Locks and settings ----
  virtual bool StrictChangeDetection() = 0;
  // Lets writers in during a long scan; the next read takes the lock again.
  virtual void ReleaseReadLock() = 0;
  virtual Word MaxReadLockCount() = 0;
  virtual Byte FilterIndexThreshhold() = 0;

  // ---- Full-text index ----
  virtual bool IsTextIndexField(Word FieldNum) = 0;
  // The words of Text by the table's word rules ("*" kept at a word's end).
  virtual void BuildFieldWordList(std::string_view Text, std::vector<AnsiString>& Words) = 0;
  virtual bool IsStopWord(const AnsiString& Word) = 0;
  // Whether some stop word begins with Prefix (the empty prefix: any).
  virtual bool StopWordBeginsWith(const AnsiString& Prefix) = 0;

  // ---- The cursor around its filters ----
  // An active range of the current index, as its begin and end keys with
  // the lengths they are compared over.
  virtual bool RangeInEffect() = 0;
  virtual void GetRangeKeys(TDIRIDIKeyBound& BeginKey, TDIRIDIKeyBound& EndKey) = 0;
  // Whole filter operations run between these two (the table's read lock).
  virtual void LockFilterRead() {}
  virtual void UnlockFilterRead() {}
  // The filtered set changed: the range's sequence numbers are recomputed
  // and the current record positioned anew.
  virtual void FilterSetChanged() {}

  // While set, CollectKeysInRange also hands every key it collects here
  // (the filter set's capture for its key list); nullptr: nowhere.
  TDIRIDIWalkedKeys* WalkedKeys() const { return FWalkedKeys; }
  void SetWalkedKeys(TDIRIDIWalkedKeys* Keys) { FWalkedKeys = Keys; }

 private:
  TDIRIDIWalkedKeys* FWalkedKeys = nullptr;
};

// Puts the host's current index back when it goes out of scope, after
// switching to IndexPos when one is given (-1: stay).
class TDIRIDIIndexRestorer {
 public:
  explicit TDIRIDIIndexRestorer(TDIRIDIFilterHost& Host, Integer IndexPos = -1)
      : FHost(Host), FSaved(Host.CurrentIndexPos()) {
    if (IndexPos >= 0 && IndexPos != FSaved) FHost.SwitchFilterIndex(IndexPos);
  }
  ~TDIRIDIIndexRestorer() {
    if (FHost.CurrentIndexPos() != FSaved) FHost.SwitchFilterIndex(FSaved);
  }
  TDIRIDIIndexRestorer(const TDIRIDIIndexRestorer&) = delete;
  TDIRIDIIndexRestorer& operator=(const TDIRIDIIndexRestorer&) = delete;

 private:
  TDIRIDIFilterHost& FHost;
  const Integer FSaved;
};

}  // namespace diridi
