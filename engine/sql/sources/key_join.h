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

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/cursor/find/key_probe.h"
#include "engine/foundation/base_types.h"
#include "engine/sql/sources/hash_join.h"

namespace diridi {

class TDIRIDICursor;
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
  // Whether record Number is among Visible, the target cursor's filter
  // bitmap (through the batch's flat copy of it while that stands).
  bool Shows(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible, Integer Number) const;

  // For tests, on the calling thread: Enabled false keeps every join on
  // its filter (what the look-ups replace); Made counts the key joins
  // made.
  static void SetEnabled(bool Value);
  static Integer Made();
  // The most source records of a batch (at most 65,536 unless a test
  // sets fewer, on the calling thread).
  static Integer BatchLimit();
  static void SetBatchLimit(Integer Value);
  // Batches looked up among the target's visible records (counted on the
  // calling thread); the index entries one visible record read is weighed
  // against (8 unless a test sets another, 0 included).
  static Integer AmongVisibleBatches();
  static Integer VisibleReadCost();
  static void SetVisibleReadCost(Integer Value);

 private:
  TDIRIDIKeyJoin(std::unique_ptr<TDIRIDIKeyProbe> Probe, std::vector<TDIRIDIByteEquality> Keyed,
                 std::vector<TDIRIDIByteEquality> Tested, Integer LocaleID);

  static bool PassesTested(void* Join, const Byte* Record);
  // The batch's look-up among the target's visible records (read, their
  // keys matched), when the walk of the index found too many records.
  void ProbeBatchAmongVisible(std::size_t Size, bool RecordsKept);
  // Keeps in FNumbers the records of Visible (the target cursor's filter
  // bitmap, a tree) through a flat copy of its bits, made once for a
  // batch of many candidates; false (nothing done) when the batch is too
  // small or the set too large for the copy to pay.
  // Lays the batch's numbers and records out again in the order of its
  // entries (the source records' order), each entry's span then a run of
  // its own, so that the records are handed out in the order they lie;
  // left as they are when keys shared by many entries would make the
  // copies too many.
  void LayOutInEntryOrder();
  bool KeepVisibleByCopy(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible);
  bool VisibleCopyStands(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible) const;
  // FVisible := the bits of Visible (its Members when given, else found
  // in it), standing for the table's state Stamps.
  void MakeVisibleCopy(const TDIRIDICursor& Cursor, const TDIRIDISparseBitmap& Visible,
                       const std::vector<Integer>* Members, const TDIRIDIKeyProbe::TStamps& Stamps);
  // Puts one part of FKey at At from Value (nullptr for a blank); where
  // the next part begins.
  Integer PutKeyPart(Integer At, const TDIRIDIFieldDefinition& Field, const Byte* Value);
  // FKey := the key of the source's current values.
  void MakeKey(TDIRIDIQueryManager& Query);
  // FPlainColumns := the source column each keyed value is, when every one
  // is a column stored as the target's is (none otherwise).
  void FindPlainColumns();
  // MakeKey read straight from the source's records through
  // FPlainColumns; false (nothing done) when they do not serve.
  bool MakeKeyFromColumns();

  std::unique_ptr<TDIRIDIKeyProbe> FProbe;
  // The equalities on the index's leading columns, in key order, then the
  // others.
  std::vector<TDIRIDIByteEquality> FKeyed;
  std::vector<TDIRIDIByteEquality> FTested;
  Integer FLocaleID;
  Word FKeyLength;
  std::vector<Byte> FKey;
  struct TPlainColumn {
    TDIRIDISourceTable* Table;
    const TDIRIDIFieldDefinition* Field;
  };
  std::vector<TPlainColumn> FPlainColumns;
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
  // Whether the last Matches found the target standing as it stood at the
  // batch's look-up.
  bool FTakenStands = false;
  // Room LayOutInEntryOrder swaps with the batch's numbers and records.
  std::vector<Integer> FEntryNumbers;
  std::vector<Byte> FEntryRecords;
  // The visible records a batch is looked up among.
  std::vector<Integer> FAmong;
  // The flat copy of the visible records: bit N of the words is record N
  // (1 .. BitCount). It stands for the bitmap Of while the cursor's view
  // stamp, the bitmap's BitCount and the table's stamps are those it was
  // made under, within the batch it was made for (a new batch weighs it
  // again).
  struct TVisibleCopy {
    // Bit Number of the words (1 .. BitCount).
    bool Holds(Integer Number) const {
      return ((Words[static_cast<std::size_t>(Number) / 64] >> (Number % 64)) & 1) != 0;
    }
    const TDIRIDISparseBitmap* Of = nullptr;
    Integer ViewStamp = 0;
    Integer BitCount = 0;
    TDIRIDIKeyProbe::TStamps Stamps;
    bool Made = false;
    bool Weighed = false;
    bool Pays = false;
    std::vector<std::uint64_t> Words;
  } FVisible;
};

}  // namespace diridi
