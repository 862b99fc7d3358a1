// Deletion from the index tree: the entry leaves its leaf, an emptied page
// leaves its level and its parent, interior pages below half full are
// merged with or share out a sibling's entries, and a root left with one
// child hands the root over to it. Leaves are never merged.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/index/index_tree.h"

namespace diridi {

void TDIRIDIIndexTree::DeleteIndexKey(const Byte* Key) {
  if (GetRootPageNumber() == 0) RaiseCorrupt();
  // The pages kept above the leaf go back on every way out of here.
  struct TKeptPagesGuard {
    TDIRIDIIndexTree& Tree;
    ~TKeptPagesGuard() { Tree.ReleaseKeptPages(); }
  } Guard{*this};
  if (FLastDelete.Level > 0 && DeleteAtLast(Key)) return;
  FLastDelete.Level = 0;
  TIndexPageRef Leaf;
  bool Found = false;
  Descend(Key, FKeySize, TDIRIDIIndexSearch::DeletePosition, false, false, Leaf, Found, nullptr, true);
  if (!Found) RaiseCorrupt();
  RemoveFoundKey(std::move(Leaf));
}

void TDIRIDIIndexTree::DeleteIndexKeys(const Byte* Keys, const TKeyOrder& Order) {
  const std::size_t Count = Order.size();
  const auto KeyAt = [&](std::size_t I) { return Keys + static_cast<std::size_t>(Order[I]) * FKeySize; };
  // A compressed leaf recounts the neighbours of each entry removed: its
  // keys go one by one.
  if (FKeyParams.KeyCompressionType != DIRIDI_COMPRESS_NONE) {
    for (std::size_t I = 0; I < Count; ++I) DeleteIndexKey(KeyAt(I));
    return;
  }
  struct TKeptPagesGuard {
    TDIRIDIIndexTree& Tree;
    ~TKeptPagesGuard() { Tree.ReleaseKeptPages(); }
  } Guard{*this};
  // The entries of the leaf that one run of keys takes out.
  std::vector<Integer> Entries;
  std::array<Byte, MaxKeyDataSize> First;
  for (std::size_t I = 0; I < Count;) {
    if (GetRootPageNumber() == 0) RaiseCorrupt();
    FLastDelete.Level = 0;
    TIndexPageRef Leaf;
    bool Found = false;
    Descend(KeyAt(I), FKeySize, TDIRIDIIndexSearch::DeletePosition, false, false, Leaf, Found, nullptr, true);
    if (!Found) RaiseCorrupt();
    const Integer Level = FCurIndexLevel;
    const auto L = static_cast<std::size_t>(Level);
    const Integer Held = Leaf->NumberOfKeys();
    Entries.assign(1, FIndexKeyCounters[L]);
    // The keys after it that the leaf holds: each lies past the one
    // before. One above the leaf's last key, or not there, ends the run
    // (its own descent finds it elsewhere, or reports it).
    std::size_t Next = I + 1;
    while (Next < Count && Entries.back() < Held && CompareEntryWithKey(Leaf->GetKey(Held), KeyAt(Next)) >= 0) {
      const Integer At = FindEntryFrom(*Leaf, Entries.back() + 1, KeyAt(Next));
      if (At == 0) break;
      Entries.push_back(At);
      ++Next;
    }
    // A leaf emptied leaves the tree with its last key, removed alone.
    if (static_cast<Integer>(Entries.size()) == Held) {
      Entries.pop_back();
      --Next;
    }
    if (Entries.size() <= 1) {
      RemoveFoundKey(std::move(Leaf));
      ReleaseKeptPages();
      ++I;
      continue;
    }
    const auto Removed = static_cast<Integer>(Entries.size());
    AdjustPathCounts(-Removed);
    Leaf->DeleteKeys(Entries.data(), Removed);
    // Only a page's first key stands in its parent.
    if (Entries.front() == 1 && Level > 1) {
      std::memcpy(First.data(), Leaf->GetKey(1), FKeySize);
      UpdateParentKeys(Level, First.data());
    }
    FIndexKeyCounters[L] = std::min(Entries.front(), Leaf->NumberOfKeys());
    ReleaseKeptPages();
    I = Next;
  }
}

Integer TDIRIDIIndexTree::FindEntryFrom(TDIRIDIPage& Leaf, Integer From, const Byte* Key) const {
  Integer Low = From;
  Integer High = Leaf.NumberOfKeys();
  if (Low > High) return 0;
  const Integer Near = CompareEntryWithKey(Leaf.GetKey(Low), Key);
  if (Near == 0) return Low;
  if (Near > 0) return 0;
  // Entries Low + 1 .. High: the first not below Key.
  ++Low;
  while (Low <= High) {
    const Integer Middle = Low + (High - Low) / 2;
    const Integer Order = CompareEntryWithKey(Leaf.GetKey(Middle), Key);
    if (Order == 0) return Middle;
    if (Order < 0) {
      Low = Middle + 1;
    } else {
      High = Middle - 1;
    }
  }
  return 0;
}

bool TDIRIDIIndexTree::DeleteAtLast(const Byte* Key) {
  const Integer Levels = FLastDelete.Level;
  FLastDelete.Level = 0;
  if (FLastDelete.Root != GetRootPageNumber()) return false;
  const auto Compare = [this, Key](const Byte* Entry) { return CompareEntryWithKey(Entry, Key); };
  // Keys removed in no order (those of a secondary index) mostly lie in
  // another leaf: the leaf's bounds as it was left tell, without a page.
  if (Compare(FLastDeleteSpan.data()) > 0 || Compare(FLastDeleteSpan.data() + FKeySize) < 0) return false;
  // A page past the file's end (the file was cut since) would be appended
  // by the cache rather than read.
  const Integer Blocks = FIndexFile->IOBlocksUsed();
  TIndexPageRef Page;
  Integer LeafCounter = 0;
  for (Integer Level = 1; Level <= Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    const Integer Number = FLastDelete.Pages[L];
    if (Number > Blocks) return false;
    TDIRIDIBuffer* Buffer = nullptr;
    FIndexFile->GetBuffer(nullptr, FIndexPos, Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    Page = TIndexPageRef(FIndexFile, static_cast<TDIRIDIPage*>(Buffer));
    // A page read again, or changed in any way, since: the search must be
    // made afresh.
    if (Page->ChangeStamp() != FLastDelete.Stamps[L]) return false;
    const Integer Count = Page->NumberOfKeys();
    const Integer Counter = FLastDelete.Counters[L];
    if (Level < Levels) {
      // The entry a descent would choose here: the last at or below the
      // key (the first when all are above), leading to the next page kept.
      if (Counter < 1 || Counter > Count || Page->GetRecordNumber(Counter) != FLastDelete.Pages[L + 1]) return false;
      if (Counter < Count && Compare(Page->GetKey(Counter + 1)) <= 0) return false;
      if (Counter > 1 && Compare(Page->GetKey(Counter)) > 0) return false;
      FKeptPages[L] = std::move(Page);
      FKeptLevels = L;
      continue;
    }
    // The leaf: the key that followed the last one removed stands where it
    // was; any other is searched for in the page.
    if (Counter >= 1 && Counter <= Count && Compare(Page->GetKey(Counter)) == 0) {
      LeafCounter = Counter;
    } else {
      bool Found = false;
      LeafCounter = SearchIndexPage(*Page, Key, FKeySize, TDIRIDIIndexSearch::DeletePosition, Found);
      if (!Found) return false;
    }
  }
  TakeKeptPath(FLastDelete, Levels, LeafCounter);
  RemoveFoundKey(std::move(Page));
  return true;
}

void TDIRIDIIndexTree::TakeKeptPath(const TKeptPath& Path, Integer Levels, Integer LeafCounter) {
  const Integer Previous = FCurIndexLevel;
  for (Integer Level = 1; Level <= Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    FPathPages[L] = Path.Pages[L];
    FIndexKeyCounters[L] = Level < Levels ? Path.Counters[L] : LeafCounter;
    FParentPages[L] = Level > 1 ? Path.Pages[L - 1] : 0;
  }
  FCurIndexLevel = Levels;
  if (Previous > Levels) ClearPathAbove(Previous);
}

void TDIRIDIIndexTree::RemoveFoundKey(TIndexPageRef Leaf) {
  AdjustPathCounts(-1);
  RemoveKeyFromPage(std::move(Leaf));
}

void TDIRIDIIndexTree::RememberDeletePath(TDIRIDIPage& Leaf) {
  const Integer Levels = FCurIndexLevel;
  if (Levels < 1 || static_cast<std::size_t>(Levels) >= FLastDelete.Pages.size()) return;
  for (Integer Level = 1; Level < Levels; ++Level) {
    const auto L = static_cast<std::size_t>(Level);
    const TIndexPageRef& Page = FKeptPages[L];
    if (!Page || Page.Number() != FPathPages[L]) return;
    FLastDelete.Pages[L] = FPathPages[L];
    FLastDelete.Counters[L] = FIndexKeyCounters[L];
    FLastDelete.Stamps[L] = Page->ChangeStamp();
  }
  const auto L = static_cast<std::size_t>(Levels);
  FLastDelete.Pages[L] = FPathPages[L];
  FLastDelete.Counters[L] = FIndexKeyCounters[L];
  FLastDelete.Stamps[L] = Leaf.ChangeStamp();
  FLastDeleteSpan.resize(std::size_t{2} * FKeySize);
  std::memcpy(FLastDeleteSpan.data(), Leaf.GetKey(1), FKeySize);
  std::memcpy(FLastDeleteSpan.data() + FKeySize, Leaf.GetKey(Leaf.NumberOfKeys()), FKeySize);
  FLastDelete.Root = GetRootPageNumber();
  FLastDelete.Level = Levels;
}

void TDIRIDIIndexTree::ReplaceIndexKey(const Byte* OldKey, const Byte* NewKey, Integer RecordNumber) {
  DeleteIndexKey(OldKey);
  InsertIndexKey(NewKey, RecordNumber);
}

void TDIRIDIIndexTree::RemoveKeyFromPage(TIndexPageRef Page) {
  std::array<Byte, MaxKeyDataSize> First;
  for (Integer Level = FCurIndexLevel;; --Level) {
    Integer& Counter = FIndexKeyCounters[static_cast<size_t>(Level)];
    Page->AdjustKeyCompression(Counter, false, false);
    Page->DeleteKey(Counter);
    const Integer Left = Page->NumberOfKeys();
    // Only a page's first key stands in its parent.
    if (Left > 0 && Counter == 1 && Level > 1) {
      std::memcpy(First.data(), Page->GetKey(Counter), FKeySize);
      UpdateParentKeys(Level, First.data());
    }
    const bool Leaf = IsLeafPageType(Page->PageType());
    // A leaf that keeps keys is the end of it: every page of the path
    // stays, and the next key in order is most likely in this leaf too.
    if (Leaf && Left > 0) {
      if (Level == FCurIndexLevel) RememberDeletePath(*Page);
      return;
    }
    // Pages leave the tree from here on: the path's kept pages go back
    // first.
    ReleaseKeptPages();

    if (Level == 1) {
      if (Left == 0) {
        ReleaseIndexPage(Page);
        FIndexFile->SetRootPageNumber(FIndexPos, 0);
      } else if (!Leaf && Left == 1) {
        CollapseRoot(Page);
      }
      return;
    }

    const Integer PageNumber = Page.Number();
    TIndexPageRef Parent;
    if (Left > 0) {
      if (Left >= Page->MaximumKeys() / 2) return;
      Parent = MustFetchPage(FPathPages[static_cast<size_t>(Level - 1)]);
      if (!RebalanceInterior(Page, Parent, Level - 1)) return;
    } else {
      // An emptied page (a leaf, or an interior page of an index whose
      // pages hold so few keys that it lost its last child) leaves its
      // level.
      UnlinkAndRelease(Page);
      Parent = MustFetchPage(FPathPages[static_cast<size_t>(Level - 1)]);
    }
    if (Parent->GetRecordNumber(FIndexKeyCounters[static_cast<size_t>(Level - 1)]) != PageNumber)
      RaiseCorrupt();
    Page = std::move(Parent);
  }
}

void TDIRIDIIndexTree::UnlinkAndRelease(TIndexPageRef& Page) {
  const Integer Self = Page.Number();
  const Integer Left = Page->LeftNumber();
  const Integer Right = Page->RightNumber();
  if (Left == Self || Right == Self) RaiseCorrupt();
  if (Left != 0) MustFetchPage(Left)->SetRightNumber(Right);
  if (Right != 0) MustFetchPage(Right)->SetLeftNumber(Left);
  ReleaseIndexPage(Page);
}

void TDIRIDIIndexTree::CollapseRoot(TIndexPageRef& Root) {
  const Integer ChildNumber = Root->GetRecordNumber(1);
  if (ChildNumber == Root.Number()) RaiseCorrupt();
  TIndexPageRef Child = MustFetchPage(ChildNumber);
  const Byte Type = Child->PageType();
  if (Type != DIRIDI_INTERIOR_PAGE && Type != DIRIDI_LEAF_PAGE) RaiseCorrupt();
  Child->SetPageType(Type == DIRIDI_LEAF_PAGE ? DIRIDI_ROOT_LEAF_PAGE : DIRIDI_ROOT_INTERIOR_PAGE);
  Child->SetLeftNumber(0);
  Child->SetRightNumber(0);
  FIndexFile->SetRootPageNumber(FIndexPos, ChildNumber);
  ReleaseIndexPage(Root);
}

// Page (an interior page below half full, whose entry in Parent is the
// recorded position of ParentLevel) is merged into its sibling when both
// fit one page, or shares their entries out. The first child of a parent
// works with its right sibling, any other with its left one. True when Page
// was merged away and that parent entry must go.
bool TDIRIDIIndexTree::RebalanceInterior(TIndexPageRef& Page, TIndexPageRef& Parent, Integer ParentLevel) {
  const Integer P = FIndexKeyCounters[static_cast<size_t>(ParentLevel)];
  const Integer PageNumber = Page.Number();
  if (Parent->GetRecordNumber(P) != PageNumber) RaiseCorrupt();
  // A parent with a single child (only in indexes whose pages hold three
  // keys or fewer) has no sibling to offer: the page stays as it is.
  if (Parent->NumberOfKeys() < 2) return false;
  const bool WithRight = P == 1;
  const Integer SiblingNumber = WithRight ? Page->RightNumber() : Page->LeftNumber();
  if (SiblingNumber == 0 || SiblingNumber == PageNumber ||
      SiblingNumber != Parent->GetRecordNumber(WithRight ? P + 1 : P - 1))
    RaiseCorrupt();
  TIndexPageRef Sibling = MustFetchPage(SiblingNumber);
  if (Sibling->PageType() != DIRIDI_INTERIOR_PAGE || Sibling->NumberOfKeys() == 0) RaiseCorrupt();

  // The entries of both pages in key order.
  const Integer EntrySize = PageEntrySize(*Page);
  const Integer Mine = Page->NumberOfKeys();
  const Integer Theirs = Sibling->NumberOfKeys();
  const Integer Total = Mine + Theirs;
  std::vector<Byte> Pool(static_cast<size_t>(Total) * EntrySize);
  TDIRIDIPage& Front = WithRight ? *Page : *Sibling;
  TDIRIDIPage& Back = WithRight ? *Sibling : *Page;
  CopyPageEntries(Front, 1, Front.NumberOfKeys(), Pool.data());
  CopyPageEntries(Back, 1, Back.NumberOfKeys(), Pool.data() + static_cast<size_t>(Front.NumberOfKeys()) * EntrySize);

  if (Total < Page->MaximumKeys()) {
    SetPageEntries(*Sibling, Pool.data(), Total);
    if (WithRight) {
      // The sibling takes Page's place on the left.
      const Integer Left = Page->LeftNumber();
      if (Left == SiblingNumber) RaiseCorrupt();
      Sibling->SetLeftNumber(Left);
      if (Left != 0) MustFetchPage(Left)->SetRightNumber(SiblingNumber);
      Parent->UpdateKey(Sibling->GetKey(1), P + 1);
      Parent->SetLowerKeyCount(P + 1, Sibling->TotalLowerKeyCount());
    } else {
      const Integer Right = Page->RightNumber();
      if (Right == SiblingNumber) RaiseCorrupt();
      Sibling->SetRightNumber(Right);
      if (Right != 0) MustFetchPage(Right)->SetLeftNumber(SiblingNumber);
      Parent->SetLowerKeyCount(P - 1, Sibling->TotalLowerKeyCount());
    }
    ReleaseIndexPage(Page);
    return true;
  }

  // Shared out: the left page of the two takes the larger half when Page
  // is on the right, the smaller when Page is on the left.
  const Integer FrontCount = WithRight ? Total / 2 : (Total + 1) / 2;
  SetPageEntries(Front, Pool.data(), FrontCount);
  SetPageEntries(Back, Pool.data() + static_cast<size_t>(FrontCount) * EntrySize, Total - FrontCount);
  if (WithRight) {
    Parent->SetLowerKeyCount(P, Page->TotalLowerKeyCount());
    Parent->UpdateKey(Sibling->GetKey(1), P + 1);
    Parent->SetLowerKeyCount(P + 1, Sibling->TotalLowerKeyCount());
  } else {
    Parent->UpdateKey(Page->GetKey(1), P);
    Parent->SetLowerKeyCount(P, Page->TotalLowerKeyCount());
    Parent->SetLowerKeyCount(P - 1, Sibling->TotalLowerKeyCount());
  }
  return false;
}

}  // namespace diridi
