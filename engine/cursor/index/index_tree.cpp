// The active index, page fetches, searches and descents, and the repair
// checks of the index tree. Insertion and deletion live in
// index_tree_insert.cpp and index_tree_delete.cpp.
#include "engine/cursor/index/index_tree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/prefetch.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {
namespace {

bool IsRootPageType(Byte Type) { return Type == DIRIDI_ROOT_INTERIOR_PAGE || Type == DIRIDI_ROOT_LEAF_PAGE; }
bool IsChildPageType(Byte Type) { return Type == DIRIDI_INTERIOR_PAGE || Type == DIRIDI_LEAF_PAGE; }

}  // namespace

TDIRIDIIndexTree::TDIRIDIIndexTree(TDIRIDIIndexFile* IndexFile, TDIRIDIDataFile* DataFile,
                                   TDIRIDITableFileCursor* Cursor)
    : FIndexFile(IndexFile), FDataFile(DataFile), FCursor(Cursor) {}

// ---- Errors ----

void TDIRIDIIndexTree::RaiseCorrupt() const { FIndexFile->TDIRIDIIndexFile::RaiseCorruptError(); }

void TDIRIDIIndexTree::RaiseTableFull() const {
  GetEngineManager().RaiseError(DIRIDI_TABLEFULL, {}, {}, FIndexFile->ProperDatabaseName(),
                                FIndexFile->ProperFileName());
}

void TDIRIDIIndexTree::RaiseKeyViolation() const {
  GetEngineManager().RaiseError(DIRIDI_KEYVIOL, {}, {}, FIndexFile->ProperDatabaseName(),
                                FIndexFile->ProperFileName(), {},
                                FIndexName.empty() ? AnsiString("Primary") : FIndexName);
}

// ---- The active index ----

void TDIRIDIIndexTree::SelectIndex(Integer IndexPos) {
  const auto HeaderCorrupt = [this] {
    GetEngineManager().RaiseError(DIRIDI_HEADERCORRUPT, {}, {}, FIndexFile->ProperDatabaseName(),
                                  FIndexFile->ProperFileName());
  };
  if (!IsStoredIndexSlot(IndexPos, FIndexFile->IndexCount())) HeaderCorrupt();
  const TDIRIDIIndexDefinition& Definition = FIndexFile->GetIndexDefinition(IndexPos);
  const auto Locale = static_cast<Cardinal>(FDataFile->LocaleID());
  TDIRIDIKeyComparer Comparer;
  if (IndexPos == TextIndexPos) {
    Comparer = TDIRIDIKeyComparer::ForFullText(Locale);
  } else {
    if (Definition.KeyFieldCount < 1 || Definition.KeyFieldCount > MaxKeyFields) HeaderCorrupt();
    std::array<const TDIRIDIFieldDefinition*, MaxKeyFields> Fields;  // the first KeyFieldCount are set
    for (Integer I = 0; I < Definition.KeyFieldCount; ++I) {
      Fields[static_cast<size_t>(I)] = FDataFile->GetFieldDefinitionByNumber(Definition.KeyFields[static_cast<size_t>(I)]);
      if (Fields[static_cast<size_t>(I)] == nullptr) HeaderCorrupt();
    }
    Comparer = TDIRIDIKeyComparer::ForIndex(Locale, Definition.KeyFieldCount, Fields.data(),
                                            Definition.KeyDescendingFields.data());
  }
  // The key as the pages hold it, RecordID suffix included, must fit the
  // key buffers and leave room for three keys in a page.
  const Integer KeySize = Comparer.KeyDataSize() + (Definition.KeyUnique ? 0 : 4);
  if (Definition.KeySize != KeySize || KeySize > MaxKeyDataSizeForPage(FIndexFile->IndexPageSize()))
    HeaderCorrupt();

  FIndexPos = IndexPos;
  FIndexName = Definition.IndexName;
  FKeySize = Definition.KeySize;
  FKeyUnique = Definition.KeyUnique;
  FNoKeyStatistics = Definition.NoKeyStatistics;
  FKeyParams = FIndexFile->KeyParams(IndexPos);
  FComparer = std::move(Comparer);
  FLast.Level = 0;
  FLastDelete.Level = 0;
  ReleaseKeptPages();
  ClearPath();
}

bool TDIRIDIIndexTree::IndexIsUnique(Integer IndexPos) const {
  return FIndexFile->GetIndexDefinition(IndexPos).KeyUnique;
}

Integer TDIRIDIIndexTree::GetRootPageNumber() const { return FIndexFile->GetRootPageNumber(FIndexPos); }

// ---- Path record ----

void TDIRIDIIndexTree::ClearPath() {
  // Nothing above the current level is ever set: only the levels in use
  // need clearing.
  const auto Used = static_cast<std::size_t>(FCurIndexLevel) + 1;
  std::fill_n(FParentPages.begin(), Used, 0);
  std::fill_n(FIndexKeyCounters.begin(), Used, 0);
  std::fill_n(FPathPages.begin(), Used, 0);
  FCurIndexLevel = 0;
}

void TDIRIDIIndexTree::ReleaseKeptPages() {
  // Only an insert's descent keeps pages: a search has none to give back.
  // Levels 1 .. FKeptLevels may hold a page.
  for (std::size_t L = 1; L <= FKeptLevels; ++L) FKeptPages[L].Release();
  FKeptLevels = 0;
}

void TDIRIDIIndexTree::ClearPathAbove(Integer Previous) {
  for (auto L = static_cast<std::size_t>(FCurIndexLevel) + 1; L <= static_cast<std::size_t>(Previous); ++L) {
    FParentPages[L] = 0;
    FIndexKeyCounters[L] = 0;
    FPathPages[L] = 0;
  }
}

void TDIRIDIIndexTree::SetPathLevel(Integer Level, Integer PageNumber, Integer KeyCounter) {
  const auto L = static_cast<size_t>(Level);
  FPathPages[L] = PageNumber;
  FIndexKeyCounters[L] = KeyCounter;
  FParentPages[L] = Level > 1 ? FPathPages[L - 1] : 0;
  FCurIndexLevel = Level;
}

TDIRIDIPage& TDIRIDIIndexTree::PathPage(Integer Level, TIndexPageRef& Fetched) {
  const auto L = static_cast<size_t>(Level);
  // The descent that recorded the path may still hold the page.
  if (L < FKeptPages.size() && FKeptPages[L] && FKeptPages[L].Number() == FPathPages[L]) return *FKeptPages[L];
  Fetched = MustFetchPage(FPathPages[L]);
  return *Fetched;
}

void TDIRIDIIndexTree::AdjustPathCounts(Integer Delta) {
  if (FNoKeyStatistics) return;
  for (Integer Level = 1; Level < FCurIndexLevel; ++Level) {
    TIndexPageRef Fetched;
    PathPage(Level, Fetched).AddToLowerKeyCount(FIndexKeyCounters[static_cast<size_t>(Level)], Delta);
  }
}

// ---- Pages ----

bool TDIRIDIIndexTree::FetchPageOfAnyIndex(Integer PageNumber, bool CheckChanges, TIndexPageRef& Page,
                                           TEntryRange Near) {
  Page.Release();
  // The cache would append the page just past the end: a link there is as
  // damaged as one further out.
  if (PageNumber < 1 || PageNumber > FIndexFile->IOBlocksUsed()) RaiseCorrupt();
  TDIRIDIBuffer* Buffer = nullptr;
  if (!FIndexFile->GetBuffer(CheckChanges ? FCursor : nullptr, FIndexPos, PageNumber, false,
                             DIRIDI_DIRECTION_NONE, Buffer, Near.From, Near.Bytes))
    return false;
  Page = TIndexPageRef(FIndexFile, static_cast<TDIRIDIPage*>(Buffer));
  return true;
}

bool TDIRIDIIndexTree::FetchPage(Integer PageNumber, bool CheckChanges, TIndexPageRef& Page, TEntryRange Near) {
  if (!FetchPageOfAnyIndex(PageNumber, CheckChanges, Page, Near)) return false;
  // A cached page keeps the key layout of the index that loaded it; a link
  // into another index's page would read its entries with the wrong key
  // size, past their end.
  const TDIRIDIKeyParams& Params = Page->KeyParams();
  if (Params.KeySize != FKeyParams.KeySize || Params.KeyUnique != FKeyParams.KeyUnique ||
      Params.KeyCompressionType != FKeyParams.KeyCompressionType ||
      Params.NoKeyStatistics != FKeyParams.NoKeyStatistics)
    RaiseCorrupt();
  return true;
}

TIndexPageRef TDIRIDIIndexTree::MustFetchPage(Integer PageNumber) {
  TIndexPageRef Page;
  FetchPage(PageNumber, false, Page);
  return Page;
}

TIndexPageRef TDIRIDIIndexTree::AllocateIndexPage() {
  const Integer Number = FIndexFile->GetNextFreePageNumber();
  TIndexPageRef Page;
  // A page appended at the file's end comes set up for this index already.
  bool Appended = false;
  if (FIndexFile->Header().NextFreePage != 0) {
    // A free page may last have served another index: it takes this one's
    // layout below.
    FetchPageOfAnyIndex(Number, false, Page);
    // A page on the free chain holds no keys; one that does is in use, and
    // the chain that led to it is damaged.
    const Integer Next = Page->RightNumber();
    if (Page->PageType() == DIRIDI_RAW_DATA_PAGE || Page->NumberOfKeys() != 0 || Next < 0 ||
        Next > FIndexFile->IOBlocksUsed() || Next == Number)
      RaiseCorrupt();
    FIndexFile->SetNextFreePageNumber(Next);
  } else {
    Appended = LargeInt{Number} == LargeInt{FIndexFile->IOBlocksUsed()} + 1;
    TDIRIDIBuffer* Buffer = nullptr;
    FIndexFile->GetBuffer(nullptr, FIndexPos, Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    Page = TIndexPageRef(FIndexFile, static_cast<TDIRIDIPage*>(Buffer));
  }
  Page->BeforeChange();
  if (!Appended) Page->Initialize(FIndexPos);
  Page->SetIsDirty(true);
  return Page;
}

void TDIRIDIIndexTree::ReleaseIndexPage(TIndexPageRef& Page) {
  Page->SetNumberOfKeys(0);
  Page->SetLeftNumber(0);
  Page->SetRightNumber(FIndexFile->Header().NextFreePage);
  Page->SetIsDirty(true);
  FIndexFile->SetNextFreePageNumber(Page.Number());
  Page.Release();
}

// ---- Searches ----

namespace {

// The first eight bytes at At as one number whose order is theirs.
inline std::uint64_t LeadingWord(const Byte* At) {
  std::uint64_t Word;
  std::memcpy(&Word, At, sizeof Word);
  return __builtin_bswap64(Word);
}

// The bits of a leading word that its first Length bytes (at most eight)
// make.
inline std::uint64_t LeadingMask(std::size_t Length) {
  const std::size_t Head = std::min<std::size_t>(Length, 8);
  return Head == 8 ? ~std::uint64_t{0} : (Head == 0 ? 0 : ~std::uint64_t{0} << (8 * (8 - Head)));
}

// Byte order over the first Length bytes of fixed-width page entries: the
// leading eight bytes compare as one number, the next eight as another
// (keys that share their first eight bytes, such as texts with a common
// start, differ there most often), the rest (rarely reached) by memcmp.
// The sought key is read once, padded, so that it need not have sixteen
// bytes. An entry always has eight readable bytes from its key's start
// (its key is followed by its number and count), and sixteen when its key
// passes eight bytes.
class TBytewiseProbe {
 public:
  TBytewiseProbe(const Byte* Key, Word Length) : FKey(Key), FLength(Length) {
    FHead = PaddedWord(Key, Length);
    FMask = LeadingMask(Length);
    if (Length > 8) {
      FSecond = PaddedWord(Key + 8, Length - 8u);
      FSecondMask = LeadingMask(Length - 8u);
    }
  }
  static_assert(IndexKeyEntryExtra >= 8, "an entry holds eight readable bytes past its key's end");

  Integer Compare(const Byte* Entry) const {
    const std::uint64_t Head = LeadingWord(Entry) & FMask;
    if (Head != FHead) return Head < FHead ? -1 : 1;
    return FLength <= 8 ? 0 : CompareTail(Entry);
  }

  // The key's leading word, and Entry's, as Compare weighs them: for a
  // key of up to eight bytes, Entry sorts below it exactly when its word
  // is lower.
  std::uint64_t Head() const { return FHead; }
  std::uint64_t HeadOf(const Byte* Entry) const { return LeadingWord(Entry) & FMask; }
  std::uint64_t Masked(std::uint64_t Word) const { return Word & FMask; }

  // True when Entry sorts below the key. Leading words that tie are rare
  // in a page of short keys, so the one branch here is nearly always taken
  // the same way.
  bool Below(const Byte* Entry) const {
    const std::uint64_t Head = LeadingWord(Entry) & FMask;
    bool Result = Head < FHead;
    if (__builtin_expect(Head == FHead && FLength > 8, 0)) Result = CompareTail(Entry) < 0;
    return Result;
  }

 private:
  // The first Length bytes (up to eight) at At, zero-padded, as a leading
  // word.
  static std::uint64_t PaddedWord(const Byte* At, std::size_t Length) {
    if (Length >= 8) return LeadingWord(At);
    Byte Padded[8] = {};
    std::memcpy(Padded, At, Length);
    return LeadingWord(Padded);
  }
  // Entry against the key past their equal first eight bytes (a key of
  // more than eight).
  Integer CompareTail(const Byte* Entry) const {
    const std::uint64_t Second = LeadingWord(Entry + 8) & FSecondMask;
    if (Second != FSecond) return Second < FSecond ? -1 : 1;
    if (FLength <= 16) return 0;
    const int Rest = std::memcmp(Entry + 16, FKey + 16, FLength - 16u);
    return Rest < 0 ? -1 : (Rest > 0 ? 1 : 0);
  }

  const Byte* FKey;
  Word FLength;
  std::uint64_t FHead = 0;
  std::uint64_t FMask = 0;
  std::uint64_t FSecond = 0;
  std::uint64_t FSecondMask = 0;
};

// The largest entry area of a page whose every line a search starts
// loading at once (a 4 KiB page's).
constexpr std::size_t WholePrefetchBytes = 4096;

// A found record's bytes loaded ahead of its read; the rest of a long one
// streams in as it is copied.
constexpr Integer PrefetchedRecordBytes = 256;

// Starts loading what a read of record Number touches first: its slot in
// the data cache and, for an exclusive in-memory table (whose found records
// are read from the file's memory past the cache), its first bytes there.
void PrefetchRecord(const TDIRIDIDataFile& Data, Integer Number) {
  Data.PrefetchBuffer(Number);
  if (!Data.InMemory() || !Data.Exclusive() || !Data.IsOpen() || Number < 1 || Number > Data.IOBlocksUsed()) return;
  const Integer BlockSize = Data.IOBlockSize();
  if (TDIRIDIFile* File = Data.BaseFile()) {
    File->PrefetchAt(Data.HeaderSize() + LargeInt{Number - 1} * BlockSize, std::min(BlockSize, PrefetchedRecordBytes));
  }
}

// The entries Start .. Start + Count - 1 (0-based, Count >= 1) counted
// from Start up to the first that is not below the probe's key, assuming
// entry Start - 1 (if any) below it and entry Start + Count (if any) not:
// Start .. Start + Count. Hinted: each step asks for both entries the next
// one may probe (the lines of a short run are loading already).
Integer BisectBelow(const TBytewiseProbe& Probe, const Byte* First, std::size_t Stride, Integer Start, Integer Count,
                    bool Hinted) {
  // Base: the entry whose index the steps raise while the entry Half
  // further on is still below the key (kept as an index, so that no
  // division turns a pointer back into one).
  Integer Base = Start;
  const Byte* At = First + static_cast<std::size_t>(Start) * Stride;  // entry Base
  Integer Left = Count;
  while (Left > 1) {
    const Integer Half = Left / 2;
    if (Hinted) {
      const auto Rest = static_cast<std::size_t>((Left - Half) / 2);
      __builtin_prefetch(At + Rest * Stride);
      __builtin_prefetch(At + (static_cast<std::size_t>(Half) + Rest) * Stride);
    }
    const Byte* const Probed = At + static_cast<std::size_t>(Half) * Stride;
    const bool Below = Probe.Below(Probed);
    At = Below ? Probed : At;
    Base = Below ? Base + Half : Base;
    Left -= Half;
  }
  return Base + (Probe.Below(At) ? 1 : 0);
}

// A page of at least this many entries whose keys fit in their leading
// words is searched from where the key's value places it between the first
// and the last key.
constexpr Integer kInterpolatedKeys = 32;
// The entries on each side of that place looked at first: keys spread
// evenly (consecutive numbers, or nearly) lie within them.
constexpr Integer kInterpolationReach = 8;

// The entries around where a key's value places it among Count entries
// spread evenly over Span steps from Low (Span = Count - 1: Low and High
// are the first and the last key; Span = Count: High is where a next entry
// would be): Guess is that place, From .. To the entries looked at first.
struct TInterpolation {
  Integer From;
  Integer To;
};
TInterpolation Interpolate(std::uint64_t Key, std::uint64_t Low, std::uint64_t High, Integer Span, Integer Count) {
  Integer Guess = 0;
  if (Key >= High) {
    Guess = Count - 1;
  } else if (Key > Low) {
    const double Share = static_cast<double>(Key - Low) / static_cast<double>(High - Low);
    Guess = std::clamp(static_cast<Integer>(Share * static_cast<double>(Span)), Integer{0}, Count - 1);
  }
  return {std::max(Guess - kInterpolationReach, Integer{0}), std::min(Guess + kInterpolationReach, Count - 1)};
}

// The entries of a page (Count of them, Stride bytes apart from First)
// that sort below the probe's key, looked for first among Near's entries
// (any; those at the page's ends need not be below or above the key): the
// entries there are checked to enclose the key, then searched; when they
// do not, the search goes on in the part of the page the check left, as a
// bisection would.
Integer CountBelowNear(const TBytewiseProbe& Probe, const Byte* First, std::size_t Stride, Integer Count,
                       TInterpolation Near) {
  const auto EntryAt0 = [First, Stride](Integer K) { return First + static_cast<std::size_t>(K) * Stride; };
  const Integer From = Near.From;
  const Integer To = Near.To;
  PrefetchLines(EntryAt0(From), static_cast<std::size_t>(To - From + 1) * Stride);
  // The count among Start .. Start + Entries, the entries from Start on
  // searched (longer runs with hints, their lines not loading yet).
  const auto Within = [&](Integer Start, Integer Entries) {
    return Entries == 0 ? Start : BisectBelow(Probe, First, Stride, Start, Entries, Entries > 2 * kInterpolationReach);
  };
  // Entry From not below: the count is 0 .. From.
  if (!Probe.Below(EntryAt0(From))) return Within(0, From);
  // Entry To below: the count is To + 1 .. Count.
  if (Probe.Below(EntryAt0(To))) return Within(To + 1, Count - To - 1);
  // Entry From below, entry To not: the count is From + 1 .. To.
  return Within(From + 1, To - From - 1);
}

// The entries of a page (Count of them, Stride bytes apart from First)
// that sort below the probe's key (its whole key, Length bytes).
Integer CountBelow(const TBytewiseProbe& Probe, const Byte* First, std::size_t Stride, Integer Count, Word Length) {
  const auto EntryAt0 = [First, Stride](Integer K) { return First + static_cast<std::size_t>(K) * Stride; };
  if (Length <= 8 && Count >= kInterpolatedKeys) {
    // Keys of up to eight bytes compare whole as their leading words, and
    // numbers in a page are most often spread evenly: the key's place
    // between the first and the last key's values is within a few entries
    // of its position. Two memory waits (the ends, then the place) instead
    // of one per step.
    const Byte* const LastEntry = EntryAt0(Count - 1);
    __builtin_prefetch(LastEntry);
    const std::uint64_t Key = Probe.Head();
    const std::uint64_t Low = Probe.HeadOf(First);
    const std::uint64_t High = Probe.HeadOf(LastEntry);
    if (Key <= Low) return 0;
    if (Key > High) return Count;
    return CountBelowNear(Probe, First, Stride, Count, Interpolate(Key, Low, High, Count - 1, Count));
  }
  // A page not in the cache would cost one memory wait per step of the
  // search. The entries of a page of up to 4 KiB fill a few dozen lines
  // at most: all of them start loading at once, so that the whole search
  // costs about one wait (the hardware overlaps the loads) instead of one
  // per step, and the steps need no hints of their own.
  const std::size_t AreaBytes = static_cast<std::size_t>(Count) * Stride;
  const bool WholeArea = AreaBytes <= WholePrefetchBytes;
  if (WholeArea) {
    PrefetchLines(First, AreaBytes);
  } else {
    // A larger page: the sizes of the steps do not depend on the
    // comparisons, so the entries the first four steps may probe
    // (1 + 2 + 4 + 8) are known before any is read and start loading
    // together; each later step asks for both entries the next may probe.
    const Integer L1 = Count - Count / 2;
    const Integer L2 = L1 - L1 / 2;
    const std::size_t H0 = static_cast<std::size_t>(Count / 2) * Stride;
    const std::size_t H1 = static_cast<std::size_t>(L1 / 2) * Stride;
    const std::size_t H2 = static_cast<std::size_t>(L2 / 2) * Stride;
    const std::size_t H3 = static_cast<std::size_t>((L2 - L2 / 2) / 2) * Stride;
    const Byte* const P = First;
    for (const std::size_t A : {H0, H1, H0 + H1, H2, H1 + H2, H0 + H2, H0 + H1 + H2}) __builtin_prefetch(P + A);
    for (const std::size_t A :
         {H3, H2 + H3, H1 + H3, H1 + H2 + H3, H0 + H3, H0 + H2 + H3, H0 + H1 + H3, H0 + H1 + H2 + H3})
      __builtin_prefetch(P + A);
  }
  return BisectBelow(Probe, First, Stride, 0, Count, !WholeArea);
}

}  // namespace


Integer TDIRIDIIndexTree::SearchIndexPage(TDIRIDIPage& Page, const Byte* Key, Word Length,
                                          TDIRIDIIndexSearch Search, bool& Found) const {
  return SearchIndexPage(Page, Key, Length, Search, Found, nullptr);
}

Integer TDIRIDIIndexTree::SearchIndexPage(TDIRIDIPage& Page, const Byte* Key, Word Length,
                                          TDIRIDIIndexSearch Search, bool& Found, const TChildHint* Hint) const {
  Found = false;
  const Integer Count = Page.NumberOfKeys();
  if (Count == 0) RaiseCorrupt();
  // The entries lie one after the other, KeySize + 10 bytes apart.
  const Byte* const First = Page.GetKey(1);
  const auto Stride = static_cast<std::size_t>(PageEntrySize(Page));
  const auto EntryAt = [First, Stride](Integer K) { return First + static_cast<std::size_t>(K - 1) * Stride; };
  Integer Low = 1;
  Integer High = Count;
  // Each step asks for both entries the next one may probe, so that the
  // memory reads of two steps overlap.
  const auto Bisect = [&](const auto& Compare) {
    while (Low <= High) {
      const Integer Middle = (Low + High) / 2;
      __builtin_prefetch(EntryAt((Low + Middle - 1) / 2 > 0 ? (Low + Middle - 1) / 2 : 1));
      __builtin_prefetch(EntryAt((Middle + 1 + High) / 2 <= Count ? (Middle + 1 + High) / 2 : Count));
      const Integer Result = Compare(EntryAt(Middle));
      if (Result == 0) {
        Found = true;
        return Middle;
      }
      if (Result < 0) {
        Low = Middle + 1;
      } else {
        High = Middle - 1;
      }
    }
    return Integer{0};
  };
  Integer Equal = 0;
  if (FComparer.Bytewise() && Length == Page.KeySize()) {
    // Whole keys are unique in an index, so at most one entry is equal:
    // counting the entries below the key finds the same positions as the
    // bisection, and does it without a branch to mispredict per step (the
    // step taken is a conditional move).
    const TBytewiseProbe Probe(Key, Length);
    // The parent's keys around the page bound its keys: the key's place
    // between them needs no look at the page's ends.
    const Integer Lower =
        Hint != nullptr && Hint->HasHigh && Length <= 8 && Count >= kInterpolatedKeys
            ? CountBelowNear(Probe, First, Stride, Count,
                             Interpolate(Probe.Head(), Probe.Masked(Hint->Low), Probe.Masked(Hint->High), Count, Count))
            : CountBelow(Probe, First, Stride, Count, Length);
    if (Lower < Count && Probe.Compare(EntryAt(Lower + 1)) == 0) {
      Found = true;
      Equal = Lower + 1;
    } else {
      Low = Lower + 1;
      High = Lower;
    }
  } else if (FComparer.Bytewise() && Length < Page.KeySize()) {
    const TBytewiseProbe Probe(Key, Length);
    Equal = Bisect([&Probe](const Byte* Entry) { return Probe.Compare(Entry); });
  } else {
    Equal = Bisect([this, Key, Length](const Byte* Entry) { return FComparer.CompareKeys(Entry, Key, Length); });
  }
  if (Found) return Equal;
  // Low is now the first key above Key (Count + 1: none), High the last key
  // below it (0: none).
  if (IsInteriorPageType(Page.PageType())) return High > 0 ? High : 1;
  switch (Search) {
    case TDIRIDIIndexSearch::Exact:
      return Low <= Count ? Low : Count;
    case TDIRIDIIndexSearch::SeekSoft:
    case TDIRIDIIndexSearch::LowerBound:
      return Low <= Count ? Low : Count;
    case TDIRIDIIndexSearch::InsertPosition:
      return High;
    case TDIRIDIIndexSearch::SeekNotSoft:
    case TDIRIDIIndexSearch::UpperBound:
    case TDIRIDIIndexSearch::DeletePosition:
      break;
  }
  return High > 0 ? High : 1;
}

TDIRIDIIndexTree::TEntryRange TDIRIDIIndexTree::ChildEntries(const Byte* Key, std::uint64_t Mask,
                                                             const TChildHint& Hint) const {
  // Only a child counted as a leaf: an interior entry counts the keys of
  // a whole subtree.
  const auto Stride = static_cast<std::size_t>(KeyEntrySize(FKeySize));
  if (!Hint.HasHigh || Hint.Count < kInterpolatedKeys ||
      static_cast<std::size_t>(Hint.Count) * Stride > static_cast<std::size_t>(FIndexFile->BufferSize()))
    return {0, 0};
  Byte Padded[8] = {};
  std::memcpy(Padded, Key, std::min<std::size_t>(FKeySize, 8));
  const TInterpolation Near =
      Interpolate(LeadingWord(Padded) & Mask, Hint.Low & Mask, Hint.High & Mask, Hint.Count, Hint.Count);
  return {static_cast<std::size_t>(Near.From) * Stride, static_cast<std::size_t>(Near.To - Near.From + 1) * Stride};
}

TDIRIDIIndexTree::TDescent TDIRIDIIndexTree::Descend(const Byte* Key, Word Length, TDIRIDIIndexSearch Search,
                                                     bool CheckChanges, bool CheckSeparators,
                                                     TIndexPageRef& Leaf, bool& Found, Integer* Logical,
                                                     bool KeepPath) {
  Found = false;
  Leaf.Release();
  ReleaseKeptPages();
  // Each level reached is set below, every field of it; the levels of the
  // last path below the one this reaches are cleared as it ends.
  const Integer Previous = FCurIndexLevel;
  FCurIndexLevel = 0;
  Integer PageNumber = GetRootPageNumber();
  if (Logical != nullptr) *Logical = 0;
  if (PageNumber == 0) {
    ClearPathAbove(Previous);
    return TDescent::Reached;
  }
  if (Logical != nullptr) *Logical = 1;
  std::vector<Byte> Separator;
  TIndexPageRef Page;
  // What each interior page tells of the child it leads to, for whole keys
  // that compare bytewise as their leading words.
  const bool Hinted = FComparer.Bytewise() && Length == FKeySize && Length <= 8;
  const std::uint64_t HintMask = LeadingMask(Length);
  TChildHint Hint;
  const TChildHint* PageHint = nullptr;
  // The entries of the next page the search will look at first.
  TEntryRange Near{0, 0};
  for (Integer Level = 1;; ++Level) {
    if (Level > MaxIndexLevels) RaiseCorrupt();
    for (Integer Above = 1; Above < Level; ++Above) {
      if (FPathPages[static_cast<size_t>(Above)] == PageNumber) RaiseCorrupt();
    }
    if (!FetchPage(PageNumber, CheckChanges, Page, Near)) {
      ClearPathAbove(Previous);
      return TDescent::Changed;
    }
    const Byte Type = Page->PageType();
    if (!(Level == 1 ? IsRootPageType(Type) : IsChildPageType(Type))) RaiseCorrupt();
    if (CheckSeparators && Level > 1 && std::memcmp(Page->GetKey(1), Separator.data(), FKeySize) != 0) {
      ClearPathAbove(Previous);
      return TDescent::SeparatorMismatch;
    }
    bool Equal = false;
    // Keys inserted in ascending order each go after the last entry of
    // every page on the way down: one comparison with that entry places
    // them where the search would, without bisecting the page.
    const Integer Last = Page->NumberOfKeys();
    const auto AfterLast = [&] {
      const Byte* LastKey = Page->GetKey(Last);
      return FComparer.Bytewise() ? Length > 0 && std::memcmp(LastKey, Key, Length) < 0
                                  : FComparer.CompareKeys(LastKey, Key, Length) < 0;
    };
    const bool Inserting = Search == TDIRIDIIndexSearch::InsertPosition;
    const Integer Position = Inserting && FInsertsAscend && Last > 0 && AfterLast()
                                 ? Last
                                 : SearchIndexPage(*Page, Key, Length, Search, Equal, PageHint);
    SetPathLevel(Level, PageNumber, Position);
    // A damaged page's key counts may add up past any real position.
    if (Logical != nullptr && __builtin_add_overflow(*Logical, Page->GetPageKeyCount(Position), Logical))
      RaiseCorrupt();
    if (IsLeafPageType(Type)) {
      Found = Equal;
      if (Inserting) FInsertsAscend = Position == Last;
      Leaf = std::move(Page);
      ClearPathAbove(Previous);
      return TDescent::Reached;
    }
    if (CheckSeparators) Separator.assign(Page->GetKey(Position), Page->GetKey(Position) + FKeySize);
    PageNumber = Page->GetRecordNumber(Position);
    if (Hinted) {
      Hint.Low = LeadingWord(Page->GetKey(Position));
      Hint.HasHigh = Position < Last;
      Hint.High = Hint.HasHigh ? LeadingWord(Page->GetKey(Position + 1)) : 0;
      Hint.Count = Page->GetLowerKeyCount(Position);
      PageHint = &Hint;
      Near = ChildEntries(Key, HintMask, Hint);
    }
    if (KeepPath && static_cast<size_t>(Level) < FKeptPages.size()) {
      FKeptPages[static_cast<size_t>(Level)] = std::move(Page);
      FKeptLevels = static_cast<std::size_t>(Level);
    }
  }
}

bool TDIRIDIIndexTree::FindKey(const Byte* Key, Word Length, TDIRIDIIndexSearch Search, bool Counting,
                               TDIRIDIIndexPosition& Position) {
  TIndexPageRef Leaf;
  return FindKey(Key, Length, Search, Counting, Position, Leaf);
}

bool TDIRIDIIndexTree::FindKey(const Byte* Key, Word Length, TDIRIDIIndexSearch Search, bool Counting,
                               TDIRIDIIndexPosition& Position, TIndexPageRef& Leaf) {
  Position = {};
  Integer Logical = 0;
  if (Descend(Key, Length, Search, true, false, Leaf, Position.Found, Counting ? &Logical : nullptr) ==
      TDescent::Changed)
    return false;
  Position.PageNumber = Leaf.Number();
  Position.KeyCounter = Leaf ? FIndexKeyCounters[static_cast<size_t>(FCurIndexLevel)] : 0;
  Position.LogicalPosition = Logical;
  // A search is nearly always followed by a read of the record it reached:
  // it starts loading now, while the caller takes the entry.
  if (Leaf && FDataFile != nullptr && Position.KeyCounter >= 1 && Position.KeyCounter <= Leaf->NumberOfKeys())
    PrefetchRecord(*FDataFile, Leaf->GetRecordNumber(Position.KeyCounter));
  return true;
}

bool TDIRIDIIndexTree::KeyExists(const Byte* Key) {
  TIndexPageRef Leaf;
  bool Found = false;
  Descend(Key, FKeySize, TDIRIDIIndexSearch::Exact, false, false, Leaf, Found, nullptr);
  return Found;
}

bool TDIRIDIIndexTree::KeyExists(const Byte* Key, TDIRIDIIndexInsertPath& Path) {
  Path.Level = 0;
  TIndexPageRef Leaf;
  bool Found = false;
  // An insert's search finds an equal key as the exact one does, and its
  // path is where the key would go.
  Descend(Key, FKeySize, TDIRIDIIndexSearch::InsertPosition, false, false, Leaf, Found, nullptr);
  if (Found || !Leaf) return Found;
  const auto Levels = static_cast<size_t>(FCurIndexLevel) + 1;
  std::copy_n(FPathPages.begin(), Levels, Path.Pages.begin());
  std::copy_n(FIndexKeyCounters.begin(), Levels, Path.Counters.begin());
  std::copy_n(Key, FKeySize, Path.Key.begin());
  Path.IndexPos = FIndexPos;
  Path.RootPage = GetRootPageNumber();
  Path.PageChanges = FIndexFile->PageChanges();
  Path.Level = FCurIndexLevel;
  return false;
}

// ---- Repair checks ----

bool TDIRIDIIndexTree::KeyExistsForRecord(const Byte* Key, Integer RecordNumber) {
  TIndexPageRef Leaf;
  bool Found = false;
  if (Descend(Key, FKeySize, TDIRIDIIndexSearch::Exact, false, true, Leaf, Found, nullptr) !=
      TDescent::Reached)
    return false;
  return Found && Leaf->GetRecordNumber(FIndexKeyCounters[static_cast<size_t>(FCurIndexLevel)]) == RecordNumber;
}

bool TDIRIDIIndexTree::VerifyIndexPage(Integer PageNumber, const Byte* FirstKey, Integer ExpectedCount) {
  std::unordered_set<Integer> Visited;
  return VerifyPage(PageNumber, FirstKey, ExpectedCount, 1, Visited);
}

bool TDIRIDIIndexTree::VerifyPage(Integer PageNumber, const Byte* FirstKey, Integer ExpectedCount,
                                  Integer Level, std::unordered_set<Integer>& Visited) {
  if (Level > MaxIndexLevels || !Visited.insert(PageNumber).second) RaiseCorrupt();
  if (PageNumber < 1 || PageNumber > FIndexFile->IOBlocksUsed()) return false;
  TIndexPageRef Page;
  try {
    FetchPage(PageNumber, false, Page);
  } catch (const EDIRIDIEngineError& E) {
    if (E.ErrorCode() != DIRIDI_INDEXCORRUPT) throw;
    return false;
  }
  const Byte Type = Page->PageType();
  if (!(IsRootPageType(Type) || IsChildPageType(Type)) || (Level > 1 && !IsChildPageType(Type))) return false;
  const Integer Count = Page->NumberOfKeys();
  if (Count == 0) return false;
  if (FirstKey != nullptr && std::memcmp(Page->GetKey(1), FirstKey, FKeySize) != 0) return false;
  for (Integer K = 2; K <= Count; ++K) {
    if (FComparer.CompareKeys(Page->GetKey(K - 1), Page->GetKey(K), FKeySize) >= 0) return false;
  }
  LargeInt Keys = 0;
  if (IsLeafPageType(Type)) {
    const Integer Records = FDataFile->IOBlocksUsed();
    for (Integer K = 1; K <= Count; ++K) {
      const Integer Record = Page->GetRecordNumber(K);
      if (Record < 1 || Record > Records) return false;
    }
    Keys = Count;
  } else {
    // The entries are copied so that the page goes back before its
    // children are read: one page at a time from the cache.
    const Integer EntrySize = PageEntrySize(*Page);
    std::vector<Byte> Entries(static_cast<size_t>(Count) * EntrySize);
    CopyPageEntries(*Page, 1, Count, Entries.data());
    Page.Release();
    for (Integer K = 0; K < Count; ++K) {
      const Byte* Entry = Entries.data() + static_cast<size_t>(K) * EntrySize;
      const Integer Child = GetInt32LE(Entry + EntryNumberOffset(FKeySize));
      const Integer Below = GetInt32LE(Entry + EntryLowerCountOffset(FKeySize));
      if (!VerifyPage(Child, Entry, Below, Level + 1, Visited)) return false;
      Keys += Below;
    }
  }
  return FNoKeyStatistics || Keys == ExpectedCount;
}

}  // namespace diridi
