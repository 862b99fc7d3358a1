/*
 * Counts the index keys in front of a bound and walks those behind it. A descent from the root
 * finds the boundary leaf and entry; VisitKeys then follows the right links from leaf to leaf.
 * KeysBefore needs only the descent when the index has key statistics, and otherwise counts
 * through VisitKeys, which replaces what FirstVisited reports.
 */
#include "engine/cursor/index/index_key_walk.h"

#include "engine/cursor/index/visited_pages.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/index_page_format.h"

namespace diridi {

void TDIRIDIIndexKeyWalk::RaiseCorrupt() const { FIndexFile.TDIRIDIIndexFile::RaiseCorruptError(); }

TIndexPageRef TDIRIDIIndexKeyWalk::Fetch(Integer PageNumber) {
  if (PageNumber < 1 || PageNumber > FIndexFile.IOBlocksUsed()) RaiseCorrupt();
  TDIRIDIBuffer* Buffer = nullptr;
  // False means the table changed; the second read passes no cursor and so goes without that
  // check.
  if (!FIndexFile.GetBuffer(FCursor, FTree.IndexPos(), PageNumber, false, DIRIDI_DIRECTION_NONE, Buffer)) {
    FIndexFile.GetBuffer(nullptr, FTree.IndexPos(), PageNumber, false, DIRIDI_DIRECTION_NONE, Buffer);
  }
  // Wrapped before the key check, so that raising still gives the page back.
  TIndexPageRef Page(&FIndexFile, static_cast<TDIRIDIPage*>(Buffer));
  if (Page->NumberOfKeys() == 0) RaiseCorrupt();
  return Page;
}

bool TDIRIDIIndexKeyWalk::Counts(const Byte* PageKey, const Byte* Key, Word Length, bool AfterEqual) const {
  // With Length 0 Key is not read and may be nullptr; AfterEqual alone then decides whether all
  // keys count or none.
  const Integer Result = Length == 0 ? 0 : FTree.CompareKeys(PageKey, Key, Length);
  return Result < 0 || (Result == 0 && AfterEqual);
}

Integer TDIRIDIIndexKeyWalk::CountingEntries(TDIRIDIPage& Page, const Byte* Key, Word Length,
                                             bool AfterEqual) const {
  Integer Low = 1;
  Integer High = Page.NumberOfKeys();
  // Entries below Low count, those above High do not. With 3 of 5 counting, the probes are 3 (Low
  // 4) and 4 (High 3), giving 3.
  while (Low <= High) {
    const Integer Middle = (Low + High) / 2;
    if (Counts(Page.GetKey(Middle), Key, Length, AfterEqual)) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }
  return Low - 1;
}

TIndexPageRef TDIRIDIIndexKeyWalk::DescendToFirst(const Byte* Key, Word Length, bool AfterEqual, Integer& Entry,
                                                  Integer& Before) {
  Entry = 0;
  Before = 0;
  Integer PageNumber = FTree.GetRootPageNumber();
  if (PageNumber == 0) return {};
  TDIRIDIVisitedPages Path;
  for (Integer Level = 1;; ++Level) {
    if (Level > MaxIndexLevels || !Path.Enter(PageNumber)) RaiseCorrupt();
    TIndexPageRef Page = Fetch(PageNumber);
    const Integer Counted = CountingEntries(*Page, Key, Length, AfterEqual);
    if (IsLeafPageType(Page->PageType())) {
      Entry = Counted + 1;
      return Page;
    }
    // The first key of child Counted + 1 no longer counts: the boundary
    // lies in child Counted (or in front of the first child).
    const Integer Child = Counted > 0 ? Counted : 1;
    // A damaged page's key counts may add up past any real position.
    if (__builtin_add_overflow(Before, Page->GetPageKeyCount(Child), &Before)) RaiseCorrupt();
    PageNumber = Page->GetRecordNumber(Child);
  }
}

TIndexPageRef TDIRIDIIndexKeyWalk::DescendToWholeKey(const Byte* Key, bool AfterEqual, Integer& Entry) {
  Entry = 0;
  Integer PageNumber = FTree.GetRootPageNumber();
  if (PageNumber == 0) return {};
  const Word Length = FTree.KeySize();
  TDIRIDIVisitedPages Path;
  for (Integer Level = 1;; ++Level) {
    if (Level > MaxIndexLevels || !Path.Enter(PageNumber)) RaiseCorrupt();
    TIndexPageRef Page = Fetch(PageNumber);
    bool Equal = false;
    // Interior pages: the last entry at or below the key; a leaf: the
    // equal entry, else the last below (0: none).
    const Integer Position =
        FTree.SearchIndexPage(*Page, Key, Length, TDIRIDIIndexSearch::InsertPosition, Equal);
    if (IsLeafPageType(Page->PageType())) {
      // In a leaf of 10, 20, 30, key 20 gives entry 2, or 3 with AfterEqual; key 25 gives 3, and
      // key 5 (Position 0) gives 1.
      Entry = Equal && !AfterEqual ? Position : Position + 1;
      return Page;
    }
    PageNumber = Page->GetRecordNumber(Position);
  }
}

Integer TDIRIDIIndexKeyWalk::KeysBefore(const Byte* Key, Word Length, bool AfterEqual) {
  if (!FTree.NoKeyStatistics()) {
    Integer Entry = 0;
    Integer Before = 0;
    TIndexPageRef Leaf = DescendToFirst(Key, Length, AfterEqual, Entry, Before);
    // Entry itself is not counted: 100 keys before the leaf and Entry 4 make 103.
    return Leaf ? Before + Entry - 1 : 0;
  }
  Integer Count = 0;
  // This bound counts nothing, so the walk starts at the first key; counting keys come first, so
  // the first other one ends it.
  VisitKeys(nullptr, 0, false, [&](const Byte* PageKey, Integer) {
    if (!Counts(PageKey, Key, Length, AfterEqual)) return false;
    ++Count;
    return true;
  });
  return Count;
}

void TDIRIDIIndexKeyWalk::VisitKeys(const Byte* Key, Word Length, bool AfterEqual,
                                    const TDIRIDIIndexKeyVisitor& Visitor) {
  Integer Entry = 0;
  Integer Before = 0;
  FFirstVisited = {};
  TIndexPageRef Leaf = Key != nullptr && Length == FTree.KeySize() && Length > 0
                           ? DescendToWholeKey(Key, AfterEqual, Entry)
                           : DescendToFirst(Key, Length, AfterEqual, Entry, Before);
  TDIRIDIVisitedPages Seen;
  while (Leaf) {
    // A ring of right links would otherwise never end.
    if (!Seen.Enter(Leaf.Number())) RaiseCorrupt();
    // When the boundary is past the first leaf's end, the next leaf supplies the first key.
    if (FFirstVisited.Leaf == 0 && Entry <= Leaf->NumberOfKeys()) {
      FFirstVisited = {Leaf.Number(), Entry, Leaf->GetRecordNumber(Entry)};
    }
    for (; Entry <= Leaf->NumberOfKeys(); ++Entry) {
      if (!Visitor(Leaf->GetKey(Entry), Leaf->GetRecordNumber(Entry))) return;
    }
    // Read before the release, which lets the walk hold one leaf at a time.
    const Integer Next = Leaf->RightNumber();
    Leaf.Release();
    if (Next == 0) return;
    Leaf = Fetch(Next);
    if (!IsLeafPageType(Leaf->PageType())) RaiseCorrupt();
    Entry = 1;
  }
}

}  // namespace diridi
