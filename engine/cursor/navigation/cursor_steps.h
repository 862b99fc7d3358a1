// TDIRIDICursorSteps: the moves of a local cursor's position, the pieces
// from which the cursor's navigation and positioning calls are made.
//
// In index order the position is the number of one leaf page
// (FCurLeafNumber), the 1-based key in it (FCurKeyCounter) with a copy of
// that key (FCurKey), the key's logical position in the whole index
// (FSequenceNumber: keys before it + 1, summed from the lower-key counts on
// the way down) and its record number (FCurRecordNumber). A move holds the
// leaf it works on in the cache (taken again by number when the move first
// needs it, its entry clamped to the keys it has now) and gives it back when
// it ends; no page is copied. A step moves one key along the leaf level, to
// the right sibling's first key or the left sibling's last key at a page's
// end.
// The visible keys are those inside the range (when one is in effect)
// whose record is in the filter bitmap (when filters are in effect).
//
// In physical order the position is FCurRecordNumber alone and the visible
// records are the members of the filter bitmap.
//
// Every page fetch asks the table's cache whether another user changed the
// table; when it did, a move answers Changed and leaves the position in
// whatever state it reached: the caller re-finds its position from the
// current record and starts the move again. A sibling page without keys is
// such a change too. A damaged tree (wrong page type or key layout, a link
// outside the file, a path deeper than 64 levels) raises 8965.
//
// A stack object made for one move; one thread, as the cursor.
#pragma once

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/index/index_page_ref.h"
#include "engine/foundation/base_types.h"

namespace diridi {

// A table read bracket (BeginTableRead ... ReadUnlockTable) that ends on
// every path.
class TDIRIDITableReadBracket {
 public:
  explicit TDIRIDITableReadBracket(TDIRIDICursor& Cursor) : FCursor(Cursor) { FCursor.BeginTableRead(); }
  ~TDIRIDITableReadBracket() { FCursor.ReadUnlockTable(); }
  TDIRIDITableReadBracket(const TDIRIDITableReadBracket&) = delete;
  TDIRIDITableReadBracket& operator=(const TDIRIDITableReadBracket&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

enum class TDIRIDIStepResult {
  Moved,    // on a (visible) key
  None,     // no such key: the position is unchanged unless said otherwise
  Changed,  // another user changed the table meanwhile
};

class TDIRIDICursorSteps {
 public:
  // CheckChanges false: pages are fetched without asking about other users
  // (a move that had to start over many times).
  TDIRIDICursorSteps(TDIRIDICursor& Cursor, bool CheckChanges);

  // Runs Move (a TDIRIDIStepResult (TDIRIDICursorSteps&)) until no change
  // of another user interrupts it; between attempts the cursor takes up the
  // table's new state and re-finds its position from its current record.
  // After a few attempts pages are fetched without asking.
  template <class TMove>
  static TDIRIDIStepResult Run(TDIRIDICursor& Cursor, const TMove& Move) {
    constexpr Integer kCheckedAttempts = 8;
    for (Integer Attempt = 0;; ++Attempt) {
      TDIRIDICursorSteps Steps(Cursor, Attempt < kCheckedAttempts);
      const TDIRIDIStepResult Result = Move(Steps);
      if (Result != TDIRIDIStepResult::Changed) return Result;
      Steps.AbsorbChange();
    }
  }

  // ---- Index order ----

  // On the first / last visible key; None when nothing is visible (the
  // caller sets no record).
  TDIRIDIStepResult First();
  TDIRIDIStepResult Last();
  // |N| visible keys forward (N > 0) or backward, cracks as the cursor's
  // SkipRecords describes.
  TDIRIDIStepResult Skip(Integer N);
  // A key search as the cursor's SeekKey describes (without the crack
  // restoring).
  TDIRIDIStepResult Seek(const Byte* Key, bool IsSoftSeek, bool& Found);
  // On the key at logical position Sequence (between the first and last
  // visible ones), then the next visible key.
  TDIRIDIStepResult ToSequence(Integer Sequence);
  // The first key whose first Length bytes equal Key's, range and filters
  // aside, the logical position left as it was; None (nothing moved) when
  // the index holds no such key.
  TDIRIDIStepResult SeekExact(const Byte* Key, Word Length);

  // The logical position of the current key, counted from the root down
  // (0 when there is no index position or its key is gone).
  void CountSequence();

  // The current key (KeySize bytes), nullptr when there is no index
  // position.
  const Byte* CurrentKey() const;
  Integer CompareKeys(const Byte* Key1, const Byte* Key2);
  // Over the first Length bytes only (a key prefix).
  Integer CompareKeys(const Byte* Key1, const Byte* Key2, Word Length) { return Tree().CompareKeys(Key1, Key2, Length); }
  // The current key lies in the range and its record is in the filter
  // bitmap.
  bool KeyVisible() const;
  bool InRange(const Byte* Key);

  // ---- Physical order ----

  void PhysicalFirst();
  void PhysicalLast();
  void PhysicalSkip(Integer N);
  // The first visible record at or after FCurRecordNumber, else the last
  // one before it.
  void NearestPhysical();

  // GetNextRecord's (Forward) or GetPriorRecord's step when it is one
  // record on to a visible neighbour in physical order, the record read
  // into the current record and checked as the general path does; False,
  // with nothing changed, when the general path must take the step (a
  // crack, the first or last record, a gap in the visible records, any
  // order but physical).
  static bool StepOntoNeighbour(TDIRIDICursor& Cursor, bool Forward);
  // The same in index order when the next (Forward) or prior key lies in
  // the current leaf and neither a range nor a filter is in effect: one
  // look at the held leaf instead of a skip's refetch, step and checks.
  // A forward step off the index's last key ends there too (EOF, as the
  // skip leaves it). False, with nothing changed, when the general path
  // must take the step; True also when the leaf's fetch met another user's
  // change, after the general step was taken from the table's new state.
  static bool StepAlongLeaf(TDIRIDICursor& Cursor, bool Forward);
  // Whether the cursor's leaf still holds its current key and record at
  // its entry, looked at in that one leaf: Moved when it does (a seek of
  // that key would land there again), None when it does not or there is
  // no such entry, Changed when the leaf's fetch met another user's change
  // (the cursor then took up the table's new state and found its position
  // again by its key).
  static TDIRIDIStepResult CurrentEntryHeld(TDIRIDICursor& Cursor);
  // The cursor put on entry Entry of leaf Leaf, without a descent, when
  // that leaf still holds Key (the index's KeySize bytes) with record
  // RecordNumber there and the key is visible: Moved, on the position an
  // exact seek of Key reaches (keys are unique; its logical position left
  // uncounted, as a seek leaves it). None, with nothing moved, when it
  // does not; Changed as CurrentEntryHeld answers it.
  static TDIRIDIStepResult EnterEntry(TDIRIDICursor& Cursor, Integer Leaf, Integer Entry, const Byte* Key,
                                      Integer RecordNumber);

 private:
  struct TPosition {
    Integer PageNumber = 0;
    Integer KeyCounter = 0;
    Integer Sequence = 0;
  };

  TDIRIDIIndexTree& Tree();
  void AbsorbChange();
  // Leaf PageNumber held as the move's leaf (a held page of that number is
  // kept).
  TDIRIDIStepResult FetchLeaf(Integer PageNumber);
  // Takes Page as the move's leaf after checking it is one.
  TDIRIDIStepResult HoldLeaf(TIndexPageRef Page);
  // Takes page PageNumber from the cache; false when the cache reported a
  // change.
  bool FetchPage(Integer PageNumber, TIndexPageRef& Page);
  // The current leaf held as it is now, the key counter clamped to its
  // keys.
  TDIRIDIStepResult RefetchCurrentPage();
  // The current leaf held (fetched by number unless the move holds it).
  TDIRIDIStepResult HoldCurrentLeaf();
  // Leaf Leaf held when it holds Key with record RecordNumber at entry
  // Entry: Moved; None when it does not; Changed (the change taken up) when
  // its fetch met another user's change.
  TDIRIDIStepResult HoldEntry(Integer Leaf, Integer Entry, const Byte* Key, Integer RecordNumber);
  // From the root down to a leaf, taking at each level the entry that
  // Pick(Page, KeyCount, IsLeaf) returns as {entry, logical position}; the
  // position counts only at the leaf.
  template <typename TPick>
  TDIRIDIStepResult Descend(TPick Pick);
  TDIRIDIStepResult DescendEdge(bool ToFirst);
  TDIRIDIStepResult DescendKey(const Byte* Key, TDIRIDIIndexSearch Search, bool& Found);
  TDIRIDIStepResult DescendSequence(Integer Sequence);
  // The logical position one key further by Delta (uncounted stays so).
  Integer NextSequence(Integer Delta) const;
  // One key forward / backward, whatever its visibility.
  TDIRIDIStepResult StepKey(bool Forward);
  // A hint only: starts loading the records of the leaf's entries some
  // steps on from the current one, for a walk along the index.
  void PrefetchRecordsAhead(TDIRIDIPage& Leaf, bool Forward) const;
  // Forward / backward to the next visible key; a step beyond the range
  // end (start) answers None having moved onto that key.
  TDIRIDIStepResult StepVisible(bool Forward);
  // After a failed step: back onto the last visible key (from Saved when
  // it was visible, else by a step the other way); None when no key is
  // visible at all.
  TDIRIDIStepResult ReturnToVisible(const TPosition& Saved, bool SavedVisible, bool Forward);
  // First()/Last() after their descent.
  TDIRIDIStepResult SettleOnVisible(bool Forward);
  // StepAlongLeaf's step off the held Leaf's last key when it is the
  // index's last one and the record read from it stands; false otherwise.
  bool PassLastKey(TDIRIDIPage& Leaf);
  TPosition Save() const;
  TDIRIDIStepResult Restore(const TPosition& Position);
  void TakeEntry(Integer KeyCounter, Integer Sequence);
  bool Filtered() const;
  bool RecordVisible(Integer RecordNumber) const;
  [[noreturn]] void RaiseCorrupt() const;
  // A step of the walk along the leaves from leaf From to its sibling To
  // (8965 when the walk runs in a circle).
  void PassLeaf(Integer From, Integer To, bool Forward);

  TDIRIDICursor& C;
  TDIRIDITableManager& FTable;
  const bool FCheckChanges;
  // The leaf the move works on, given back when the move ends.
  TIndexPageRef FLeaf;
};

}  // namespace diridi
