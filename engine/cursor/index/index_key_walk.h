// TDIRIDIIndexKeyWalk: the keys of an index tree's active index in the
// order of a leading part of them, for the key ranges of filters and the
// optimiser.
//
// A range bound compares only the first Length bytes of a key (a partial
// text, one key field of several, the presence byte of a NULL), so many
// keys may compare equal to it, spread over several pages. KeysBefore
// counts the keys that compare below the bound (AfterEqual: at or below)
// and VisitKeys walks, in order, the keys after those. Both descend from
// the root to the first key not counted, taking at each interior page the
// last child whose first key still counts (never one whose first key
// compares equal but does not count), and add the lower-key counts of the
// children passed. An index without key statistics is counted along its
// leaves instead. A bound over the whole key size (at most one key can
// equal it) is placed by the tree's own page search, which may go straight
// into a child whose first key equals it: the keys visited are the same.
//
// Page reads go through the table's cache with the cursor given (when
// one is), which takes the table's read lock on a cache miss; a read that
// finds the table changed meanwhile is made once more, as record reads
// are. A damaged tree (a page met
// twice, more than 64 levels, a page without keys, a link outside the
// file) raises 8965 (DIRIDI_INDEXCORRUPT). Every page is given back on
// every path. One thread at a time, as the cursor.
#pragma once

#include <functional>

#include "engine/cursor/index/index_page_ref.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/table/index_file.h"

namespace diridi {

// Receives one key and its record number; false stops the walk.
using TDIRIDIIndexKeyVisitor = std::function<bool(const Byte* Key, Integer RecordNumber)>;

class TDIRIDIIndexKeyWalk {
 public:
  // Over the active index of Tree, whose pages come from IndexFile; both,
  // and Cursor (nullptr: none), must outlive the walk.
  TDIRIDIIndexKeyWalk(TDIRIDIIndexTree& Tree, TDIRIDIIndexFile& IndexFile, TDIRIDITableFileCursor* Cursor = nullptr)
      : FTree(Tree), FIndexFile(IndexFile), FCursor(Cursor) {}

  // Keys comparing below Key over Length bytes (AfterEqual: at or below);
  // Length 0: every key compares equal.
  Integer KeysBefore(const Byte* Key, Word Length, bool AfterEqual);
  // Visits the keys that KeysBefore does not count, in order.
  void VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIIndexKeyVisitor& Visitor);

  // Where the first key the last VisitKeys gave its visitor lies: its leaf
  // (0: no key was given), its entry there and its record number.
  struct TFirstVisited {
    Integer Leaf = 0;
    Integer Entry = 0;
    Integer RecordNumber = 0;
  };
  const TFirstVisited& FirstVisited() const { return FFirstVisited; }

 private:
  bool Counts(const Byte* PageKey, const Byte* Key, Word Length, bool AfterEqual) const;
  // Entries of Page (1..Count) that count; they come first.
  Integer CountingEntries(TDIRIDIPage& Page, const Byte* Key, Word Length, bool AfterEqual) const;
  // The leaf holding the first key not counted and that key's entry
  // (Count + 1: past the leaf's end); Before := the keys counted before
  // the leaf (with key statistics).
  TIndexPageRef DescendToFirst(const Byte* Key, Word Length, bool AfterEqual, Integer& Entry, Integer& Before);
  // The same for a Key compared over the whole key size, without the
  // counts: keys are unique in an index, so the tree's own page search
  // places it (an equal first key of a child leads into that child).
  TIndexPageRef DescendToWholeKey(const Byte* Key, bool AfterEqual, Integer& Entry);
  TIndexPageRef Fetch(Integer PageNumber);
  [[noreturn]] void RaiseCorrupt() const;

  TDIRIDIIndexTree& FTree;
  TDIRIDIIndexFile& FIndexFile;
  TDIRIDITableFileCursor* const FCursor;
  TFirstVisited FFirstVisited;
};

}  // namespace diridi
