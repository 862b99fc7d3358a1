// Insertion into the index tree: the descent that records the path, the
// entry put into its leaf, separators kept equal to their children's first
// keys, and page splits up to a new root.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/index/index_tree.h"

namespace diridi {

void TDIRIDIIndexTree::InsertIndexKey(const Byte* Key, Integer RecordNumber) {
  // Keys are unique within an index; an equal key means the record ID was
  // reused (or the caller skipped its check), and a second entry would
  // leave the index with two records under one key.
  if (!InsertIndexKeyIfAbsent(Key, RecordNumber)) RaiseCorrupt();
}

bool TDIRIDIIndexTree::InsertIndexKeyIfAbsent(const Byte* Key, Integer RecordNumber) {
  if (FLast.Level > 0 && InsertAfterLast(Key, RecordNumber)) return true;
  return InsertByDescent(Key, RecordNumber);
}

bool TDIRIDIIndexTree::InsertByDescent(const Byte* Key, Integer RecordNumber) {
  FLast.Level = 0;
  if (GetRootPageNumber() == 0) {
    TIndexPageRef Root = AllocateIndexPage();
    Root->SetPageType(DIRIDI_ROOT_LEAF_PAGE);
    Integer Counter = 0;
    Root->InsertKey(Key, Counter);
    Root->SetRecordNumber(Counter, RecordNumber);
    Root->AdjustKeyCompression(Counter, true, false);
    FIndexFile->SetRootPageNumber(FIndexPos, Root.Number());
    ClearPath();
    SetPathLevel(1, Root.Number(), Counter);
    return true;
  }
  TIndexPageRef Leaf;
  bool Found = false;
  // The pages the descent keeps go back on every way out of here: a tree
  // may outlive the files' caches.
  struct TKeptPagesGuard {
    TDIRIDIIndexTree& Tree;
    ~TKeptPagesGuard() { Tree.ReleaseKeptPages(); }
  } Guard{*this};
  Descend(Key, FKeySize, TDIRIDIIndexSearch::InsertPosition, false, false, Leaf, Found, nullptr, true);
  if (Found) return false;
  // The counts are raised only now that the key is known to go in.
  AdjustPathCounts(1);
  const bool Remember = RememberInsertPath();
  ReleaseKeptPages();
  InsertKeyIntoPage(std::move(Leaf), Key, 0, RecordNumber, Remember);
  return true;
}

namespace {

// A page entry's key against Key over Size bytes: below zero when the
// entry sorts first.

}  // namespace

bool TDIRIDIIndexTree::InsertAfterLast(const Byte* Key, Integer RecordNumber) {
  const Integer Levels = FLast.Level;
  if (FLast.Root != GetRootPageNumber()) return false;
  // The path's pages, given back on every way out (the leaf goes on to
  // the insert).
  struct THeld {
    TDIRIDIIndexFile* File;
    std::array<TDIRIDIPage*, 8> Pages;  // the first Count are held
    Integer Count = 0;
    void Release() {
      for (Integer I = 0; I < Count; ++I) File->PutBuffer(Pages[static_cast<std::size_t>(I)]);
      Count = 0;
    }
    ~THeld() { Release(); }
  } Held{FIndexFile};
  // A page past the file's end (the file was cut since) would be appended
  // by the cache rather than read.
  const Integer Blocks = FIndexFile->IOBlocksUsed();
  for (Integer Level = 1; Level <= Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    const Integer Number = FLast.Pages[L];
    if (Number > Blocks) return false;
    TDIRIDIBuffer* Buffer = nullptr;
    FIndexFile->GetBuffer(nullptr, FIndexPos, Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    auto* Page = static_cast<TDIRIDIPage*>(Buffer);
    Held.Pages[static_cast<std::size_t>(Held.Count++)] = Page;
    // A page read again, or changed in any way, since: the search must be
    // made afresh.
    if (Page->ChangeStamp() != FLast.Stamps[L]) return false;
    // The key must sort below the entry after the one the last key took
    // (a separator, or the leaf's next key), or there be none.
    const Integer Counter = FLast.Counters[L];
    if (Counter < Page->NumberOfKeys() && CompareEntryWithKey(Page->GetKey(Counter + 1), Key) <= 0)
      return false;
  }
  // ... and above the last key itself, which then is no equal key.
  TDIRIDIPage* const Leaf = Held.Pages[static_cast<std::size_t>(Levels - 1)];
  if (CompareEntryWithKey(Leaf->GetKey(FLast.Counters[static_cast<std::size_t>(Levels)]), Key) >= 0)
    return false;
  TakeKeptPath(FLast, Levels, FLast.Counters[static_cast<std::size_t>(Levels)]);
  for (Integer Level = 1; Level < Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    TDIRIDIPage* const Page = Held.Pages[L - 1];
    if (!FNoKeyStatistics) Page->AddToLowerKeyCount(FLast.Counters[L], 1);
    FLast.Stamps[L] = Page->ChangeStamp();
  }
  // The pages above go back first, the leaf with the insert.
  Held.Count = Levels - 1;
  Held.Release();
  FLast.Level = 0;
  InsertKeyIntoPage(TIndexPageRef(FIndexFile, Leaf), Key, 0, RecordNumber, true);
  return true;
}

bool TDIRIDIIndexTree::RememberInsertPath() {
  const Integer Levels = FCurIndexLevel;
  if (Levels < 1 || static_cast<std::size_t>(Levels) >= FLast.Pages.size()) return false;
  for (Integer Level = 1; Level < Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    const TIndexPageRef& Page = FKeptPages[L];
    if (!Page || Page.Number() != FPathPages[L]) return false;
    FLast.Pages[L] = FPathPages[L];
    FLast.Counters[L] = FIndexKeyCounters[L];
    FLast.Stamps[L] = Page->ChangeStamp();
  }
  FLast.Pages[static_cast<std::size_t>(Levels)] = FPathPages[static_cast<std::size_t>(Levels)];
  FLast.Root = GetRootPageNumber();
  return true;
}

void TDIRIDIIndexTree::InsertIndexKey(const Byte* Key, Integer RecordNumber, const TDIRIDIIndexInsertPath& Path) {
  const bool Kept = Path.Level > 0 && Path.IndexPos == FIndexPos && Path.PageChanges == FIndexFile->PageChanges() &&
                    Path.RootPage == GetRootPageNumber() && Path.RootPage == Path.Pages[1] &&
                    std::equal(Key, Key + FKeySize, Path.Key.begin());
  if (!Kept) return InsertIndexKey(Key, RecordNumber);
  FLast.Level = 0;
  ClearPath();
  for (Integer Level = 1; Level <= Path.Level; ++Level) {
    const auto L = static_cast<size_t>(Level);
    SetPathLevel(Level, Path.Pages[L], Path.Counters[L]);
  }
  TIndexPageRef Leaf = MustFetchPage(Path.Pages[static_cast<size_t>(Path.Level)]);
  if (!IsLeafPageType(Leaf->PageType())) RaiseCorrupt();
  AdjustPathCounts(1);
  InsertKeyIntoPage(std::move(Leaf), Key, 0, RecordNumber);
}

Integer TDIRIDIIndexTree::PutEntryAtLevel(TDIRIDIPage& Page, Integer Level, const Byte* Key, Integer Count,
                                          Integer Number) {
  const auto L = static_cast<size_t>(Level);
  Integer Counter = FIndexKeyCounters[L];
  Page.InsertEntry(Key, Counter, Number, Count);
  FIndexKeyCounters[L] = Counter;
  Page.AdjustKeyCompression(Counter, true, false);
  // Only a new first entry changes the separators above.
  if (Counter == 1 && Level > 1) UpdateParentKeys(Level, Key);
  return Counter;
}

void TDIRIDIIndexTree::InsertKeyIntoPage(TIndexPageRef Page, const Byte* Key, Integer Count, Integer Number,
                                         bool Remember) {
  const Integer Level = FCurIndexLevel;
  const Integer Counter = PutEntryAtLevel(*Page, Level, Key, Count, Number);
  if (__builtin_expect(Page->PageDataOverflowed(), 0)) return SplitUpwards(std::move(Page), Level, Counter, Number);
  if (Remember) {
    const auto L = static_cast<size_t>(Level);
    FLast.Counters[L] = Counter;
    FLast.Stamps[L] = Page->ChangeStamp();
    FLast.Level = Level;
  }
}

void TDIRIDIIndexTree::SplitUpwards(TIndexPageRef Page, Integer Level, Integer Counter, Integer Number) {
  // The key each parent a split reaches takes: the first key of the page
  // split off.
  std::array<Byte, MaxKeyDataSize> NewKey;
  for (;;) {
    const auto L = static_cast<size_t>(Level);
    const Byte Type = Page->PageType();
    const bool WasRoot = Type == DIRIDI_ROOT_INTERIOR_PAGE || Type == DIRIDI_ROOT_LEAF_PAGE;
    if (WasRoot && Level != 1) RaiseTableFull();
    // Records appended with keys in order put each key right after the
    // previous record's: a split under such a key leaves its first half
    // behind, as the keys go on into the second (odd keys beyond them
    // notwithstanding).
    const bool LeftBehind = IsLeafPageType(Page->PageType()) && Counter > (Page->NumberOfKeys() + 1) / 2 &&
                            Number > 1 && Page->GetRecordNumber(Counter - 1) == Number - 1;
    TIndexPageRef New = AllocateIndexPage();
    SplitPage(*Page, *New);
    if (LeftBehind) FIndexFile->LeaveBehind(Page.Number());
    if (WasRoot) {
      TIndexPageRef Root = AllocateIndexPage();
      Root->SetPageType(DIRIDI_ROOT_INTERIOR_PAGE);
      Integer RootCounter = 0;
      for (TIndexPageRef* Child : {&Page, &New}) {
        Root->InsertKey((*Child)->GetKey(1), RootCounter);
        Root->SetRecordNumber(RootCounter, Child->Number());
        Root->SetLowerKeyCount(RootCounter, (*Child)->TotalLowerKeyCount());
      }
      FIndexFile->SetRootPageNumber(FIndexPos, Root.Number());
      FIndexKeyCounters[1] = 2;
      return;
    }

    // Page's entry in its parent takes Page's new total; New's entry
    // follows it, and may split the parent in turn.
    const Integer Parent = FParentPages[L];
    if (Parent == 0) RaiseCorrupt();
    const Integer PageTotal = Page->TotalLowerKeyCount();
    const Integer PageNumber = Page.Number();
    std::copy_n(New->GetKey(1), FKeySize, NewKey.begin());
    const Integer Count = New->TotalLowerKeyCount();
    Number = New.Number();
    New.Release();
    Page.Release();
    Page = MustFetchPage(Parent);
    const Integer ParentCounter = FIndexKeyCounters[L - 1];
    if (Page->GetRecordNumber(ParentCounter) != PageNumber) RaiseCorrupt();
    Page->SetLowerKeyCount(ParentCounter, PageTotal);
    --Level;
    Counter = PutEntryAtLevel(*Page, Level, NewKey.data(), Count, Number);
    if (!Page->PageDataOverflowed()) return;
  }
}

void TDIRIDIIndexTree::SplitPage(TDIRIDIPage& Old, TDIRIDIPage& New) {
  const Integer Count = Old.NumberOfKeys();
  const Integer Keep = (Count + 1) / 2;
  const Integer Move = Count / 2;
  const Byte Type = IsInteriorPageType(Old.PageType()) ? DIRIDI_INTERIOR_PAGE : DIRIDI_LEAF_PAGE;
  Old.SetPageType(Type);
  New.SetPageType(Type);
  // The second half goes straight across: the pages are two buffers, and
  // Old's entries stay where they are until its count is cut below (taken
  // only now that Old's change is noted, which may give it bytes of its own).
  const Byte* Moving = Move > 0 ? Old.GetKey(Keep + 1) : nullptr;
  if (Move > 0) Old.GetKey(Count);
  SetPageEntries(New, Moving, Move);
  Old.SetNumberOfKeys(Keep);
  // The entries Old keeps follow the predecessors they followed: their
  // stored compression counts stand, and only the page's packed size is
  // counted again.
  Old.CalcCompressedSize();

  const Integer Right = Old.RightNumber();
  if (Right != 0) {
    if (Right == Old.Number() || Right == New.Number()) RaiseCorrupt();
    MustFetchPage(Right)->SetLeftNumber(New.Number());
  }
  New.SetRightNumber(Right);
  New.SetLeftNumber(Old.Number());
  Old.SetRightNumber(New.Number());
  Old.SetIsDirty(true);
  New.SetIsDirty(true);

  if (IsCompressedPage(Old.KeyParams(), Type)) BalanceCompressedSplit(Old, New);
  if (Old.PageDataOverflowed() || New.PageDataOverflowed()) RaiseCorrupt();
}

// Packed keys vary in size, so halves by count may not fit: entries move
// across the split one at a time until the fuller page fits.
void TDIRIDIIndexTree::BalanceCompressedSplit(TDIRIDIPage& Old, TDIRIDIPage& New) {
  const Integer Area = FIndexFile->BufferSize();
  std::vector<Byte> Key(FKeySize);
  if (Old.PageDataOverflowed()) {
    while (Old.CompressedSize() > Area && Old.NumberOfKeys() > 1) {
      Integer Last = Old.NumberOfKeys();
      Key.assign(Old.GetKey(Last), Old.GetKey(Last) + FKeySize);
      const Integer Record = Old.GetRecordNumber(Last);
      Old.AdjustKeyCompression(Last, false, false);
      Old.DeleteKey(Last);
      Integer First = 0;
      New.InsertKey(Key.data(), First);
      New.SetRecordNumber(First, Record);
      New.AdjustKeyCompression(First, true, false);
    }
    return;
  }
  while (New.CompressedSize() > Area && New.NumberOfKeys() > 1) {
    Integer First = 1;
    Key.assign(New.GetKey(First), New.GetKey(First) + FKeySize);
    const Integer Record = New.GetRecordNumber(First);
    New.AdjustKeyCompression(First, false, false);
    New.DeleteKey(First);
    Integer Last = Old.NumberOfKeys();
    Old.InsertKey(Key.data(), Last);
    Old.SetRecordNumber(Last, Record);
    Old.AdjustKeyCompression(Last, true, false);
  }
}

void TDIRIDIIndexTree::UpdateParentKeys(Integer Level, const Byte* Key) {
  for (Integer Child = Level; Child > 1 && FIndexKeyCounters[static_cast<size_t>(Child)] == 1; --Child) {
    const auto Parent = static_cast<size_t>(Child - 1);
    TIndexPageRef Fetched;
    TDIRIDIPage& Page = PathPage(Child - 1, Fetched);
    if (FIndexKeyCounters[Parent] == 0) FIndexKeyCounters[Parent] = 1;
    Page.UpdateKey(Key, FIndexKeyCounters[Parent]);
  }
}

}  // namespace diridi
