// TDIRIDIKeyJoin: a SELECT's join whose condition is equalities between
// target columns and source values, the leading columns of one of the
// target's indexes among them: for each source record it looks the
// source's values up in that index and reads the target through the
// records found, instead of resetting the join's filter.
//
// The records read are those the filter gives, in the same order: the
// visible records whose columns equal the source's values, in physical
// order. A blank source value finds the records whose column is blank, as
// the filter's index range for a NULL constant does. Equalities on columns
// past the index's leading ones are tested on each record found.
//
// Only equalities a hash join could serve qualify (hash_join.h: a type
// whose equal values are equal bytes, the very type of the column, the
// target local and read in physical order); the whole condition must be
// made of them, joined by AND.
//
// Ownership: owned by its join. Threads: a statement is used by one
// thread at a time.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/cursor/find/key_probe.h"
#include "engine/foundation/base_types.h"
#include "engine/sql/sources/hash_join.h"

namespace diridi {

class TDIRIDISparseBitmap;

class TDIRIDIKeyJoin {
 public:
  // The join when Condition qualifies and an index of Target starts with
  // some of its columns (the one that starts with the most); nullptr
  // otherwise.
  static TDIRIDIKeyJoin* ForCondition(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition,
                                      TDIRIDISourceTable& Target);
  ~TDIRIDIKeyJoin();
  TDIRIDIKeyJoin(const TDIRIDIKeyJoin&) = delete;
  TDIRIDIKeyJoin& operator=(const TDIRIDIKeyJoin&) = delete;

  // The target's records matching the current source records (their
  // values evaluated here), in physical order; valid until the next call.
  std::span<const Integer> Matches(TDIRIDIQueryManager& Query);

  Integer IndexPos() const;

  // ---- Source records read ahead (forward reads of a SELECT) ----
  //
  // The source's reader may read a batch of its records ahead: the key of
  // each is taken as it is read (AddToBatch, the record current), then all
  // are looked up at once in key order (ProbeBatch), and the records are
  // handed out one by one as before, each naming its entry (TakeFromBatch)
  // before the join's next Matches. Matches uses the entry's numbers while
  // the target stands as it stood at the look-up; otherwise (another
  // user's change taken in meanwhile) it looks the key up afresh.

  // True when the source's values read Source's columns alone (no other
  // table, function or sub-select), so that they can be taken for a record
  // read ahead.
  bool Batchable(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Source) const;
  void ClearBatch();
  void AddToBatch(TDIRIDIQueryManager& Query);
  void ProbeBatch();
  void TakeFromBatch(Integer Entry) { FBatchEntry = Entry; }
  // Record Number among the last Matches, as the batch read it along
  // with its look-up, into Into (Size bytes, the target cursor's record
  // size) when the target still stands as it stood then; false when the
  // batch did not read it (the caller reads it from the table).
  bool BatchRecord(Integer Number, Byte* Into, std::size_t Size);

  // For tests, on the calling thread: Enabled false keeps every join on
  // its filter (what the look-ups replace); Made counts the key joins
  // made.
  static void SetEnabled(bool Value);
  static Integer Made();
  // The most source records of a batch (at most 65,536 unless a test
  // sets fewer, on the calling thread).
  static Integer BatchLimit();
  static void SetBatchLimit(Integer Value);

 private:
  TDIRIDIKeyJoin(std::unique_ptr<TDIRIDIKeyProbe> Probe, std::vector<TDIRIDIByteEquality> Keyed,
                 std::vector<TDIRIDIByteEquality> Tested, Integer LocaleID);

  static bool PassesTested(void* Join, const Byte* Record);
  // FKey := the key of the source's current values.
  void MakeKey(TDIRIDIQueryManager& Query);

  std::unique_ptr<TDIRIDIKeyProbe> FProbe;
  // The equalities on the index's leading columns, in key order, then the
  // others.
  std::vector<TDIRIDIByteEquality> FKeyed;
  std::vector<TDIRIDIByteEquality> FTested;
  Integer FLocaleID;
  Word FKeyLength;
  std::vector<Byte> FKey;
  std::vector<Integer> FNumbers;
  // The numbers found, ANDed with the target's other filters.
  std::unique_ptr<TDIRIDISparseBitmap> FCandidates;
  // The batch: its keys (FKeyLength bytes each), the numbers of each, the
  // stamps they were found under (valid only when FBatchProbed), and the
  // entry the next Matches takes (-1: none).
  std::vector<Byte> FBatchKeys;
  Integer FBatchCount = 0;
  std::vector<Integer> FBatchNumbers;
  std::vector<TDIRIDIKeyProbe::TSpan> FBatchSpans;
  bool FBatchProbed = false;
  TDIRIDIKeyProbe::TStamps FBatchStamps;
  Integer FBatchEntry = -1;
  // The records of FBatchNumbers, FBatchRecordSize bytes each, when the
  // batch read them (FBatchRecordSize 0 when not); the span of the last
  // Matches taken from the batch (none: an empty one).
  std::vector<Byte> FBatchRecords;
  std::size_t FBatchRecordSize = 0;
  TDIRIDIKeyProbe::TSpan FTakenSpan{0, 0};
};

}  // namespace diridi
