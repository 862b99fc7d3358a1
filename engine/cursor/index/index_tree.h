// TDIRIDIIndexTree: the B+trees of one table's index file as a cursor sees
// them: searching a page and the tree, inserting a key (page splits, root
// growth), deleting one (merges and redistribution of interior pages, root
// collapse), separator keys, lower-key counts and logical positions, and
// the consistency checks of table repair.
//
// The tree works on one index at a time, its active index (SelectIndex: 0
// primary, 1..IndexCount secondary, 31 full-text), as a cursor does; a
// caller that must touch every index selects each in turn. A cursor holds
// one tree over its table manager's index and data files, mirrors its
// active index into it when the index changes, and forwards its index
// operations here; the path record (CurIndexLevel, ParentPage,
// IndexKeyCounter) is the cursor's tree path.
//
// Tree shape (pages of index_page.h):
//
//   root      type 0 (interior) or 3 (the only page, a leaf); its number is
//             the index header's RootPages entry, 0 for an empty index
//   interior  type 1; entry = (first key of the child's subtree, child
//             page, lower-key count: keys in the child's subtree)
//   leaf      type 2; entry = (key, record number); a leaf counts 1
//   siblings  the pages of one level are doubly linked (LeftNumber,
//             RightNumber; 0 = none)
//
// Keys are unique within an index (a non-unique index ends each key with
// the record's ID) and sorted by the comparer (key_comparer.h). The number
// of keys before an entry, summed from the root down, is its logical
// position (1-based). An index with NoKeyStatistics keeps no counts.
//
// Safety on damaged files: every descent and every walk stops below 64
// levels and refuses a page met twice; a child or sibling number outside
// the file, a page of the wrong type, a page without keys where one is
// searched, a missing parent or sibling, and a page that cannot be made to
// fit raise 8965 (DIRIDI_INDEXCORRUPT) with the table's names.
//
// Concurrency: changes are made under the table write lock (or within a
// transaction), so the changing operations and the repair checks read pages
// without asking about other processes. The read-only searches (FindKey)
// ask the cursor given at construction on each cache miss; when it reports
// that another process changed the table, FindKey answers False and the
// caller re-establishes its position and searches again. Every fetched page
// is given back on every path, errors included. No locks of its own; one
// thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/cursor/index/index_page_ref.h"
#include "engine/cursor/index/key_comparer.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

// Depth limit of an index tree.
inline constexpr Integer MaxIndexLevels = 64;

// Where an insert of a key goes, kept by the search that found it absent:
// the path of that descent, with the index, the root and the file's page
// change count it was taken under, and the key itself. Only a path of
// Level > 0 is read, and the search that sets Level fills the arrays first:
// they are left unset, as an insert makes one of these for every row.
struct TDIRIDIIndexInsertPath {
  Integer IndexPos = -1;
  Integer RootPage = 0;
  std::uint64_t PageChanges = 0;
  Integer Level = 0;
  std::array<Integer, MaxIndexLevels + 1> Pages;
  std::array<Integer, MaxIndexLevels + 1> Counters;
  std::array<Byte, MaxKeyDataSize> Key;
};

// Leaf positions of the searches; interior pages always choose the last
// entry at or below the key (the first when all are above), an equal entry
// ending the search at once.
enum class TDIRIDIIndexSearch {
  Exact,           // the equal key, found; else not found
  SeekSoft,        // equal, else the first above, else the last
  SeekNotSoft,     // equal, else the last below, else the first
  LowerBound,      // equal, else the first above, else the last
  UpperBound,      // equal, else the last below, else the first
  InsertPosition,  // equal, else the last below, else 0 (in front)
  DeletePosition,  // equal, else the last below, else the first
};

// Where a search ended.
struct TDIRIDIIndexPosition {
  // The leaf reached; 0 when the index is empty.
  Integer PageNumber = 0;
  Integer KeyCounter = 0;
  bool Found = false;
  // Counting searches: 1 + the keys before the entry reached.
  Integer LogicalPosition = 0;
};

class TDIRIDIIndexTree {
 public:
  // IndexFile and DataFile are the same table's, open; both and Cursor
  // (nullptr: no change checks) must outlive the tree.
  TDIRIDIIndexTree(TDIRIDIIndexFile* IndexFile, TDIRIDIDataFile* DataFile,
                   TDIRIDITableFileCursor* Cursor = nullptr);

  // ---- The active index ----

  // Loads the definition of index slot IndexPos (a stored slot) and the
  // comparer of its keys. A definition whose key fields are unknown, whose
  // key size differs from its fields', or whose key (RecordID suffix
  // included) passes 4106 bytes or a third of the page's key area raises
  // 8961 (DIRIDI_HEADERCORRUPT).
  void SelectIndex(Integer IndexPos);
  Integer IndexPos() const { return FIndexPos; }
  const AnsiString& IndexName() const { return FIndexName; }
  Word KeySize() const { return FKeySize; }
  bool KeyUnique() const { return FKeyUnique; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  const TDIRIDIKeyComparer& Comparer() const { return FComparer; }
  Integer CompareKeys(const Byte* Key1, const Byte* Key2, Word Length) const {
    return FComparer.CompareKeys(Key1, Key2, Length);
  }
  // The definition's KeyUnique of any index position.
  bool IndexIsUnique(Integer IndexPos) const;
  // The active index's root page; 0 when it is empty.
  Integer GetRootPageNumber() const;

  // ---- Tree path of the last descent (levels 1 = root .. 64) ----

  Integer CurIndexLevel() const { return FCurIndexLevel; }
  // The page number of Level's parent (0 at the root).
  Integer ParentPage(Integer Level) const { return FParentPages.at(static_cast<size_t>(Level)); }
  // The entry position chosen at Level.
  Integer IndexKeyCounter(Integer Level) const { return FIndexKeyCounters.at(static_cast<size_t>(Level)); }

  // ---- Searches ----

  // The position in Page that Search chooses for Key over its first Length
  // bytes (interior pages: the child's entry); Found when an equal key
  // ended it. A page without keys raises 8965.
  Integer SearchIndexPage(TDIRIDIPage& Page, const Byte* Key, Word Length, TDIRIDIIndexSearch Search,
                          bool& Found) const;
  // What a descent knows of a child page before it reads it: the first
  // eight bytes (as one number in their order) of the parent's entry that
  // led to it, which no key of the child sorts below, and of the next
  // entry, which every key of the child sorts below (HasHigh false: the
  // last entry led to it), and that entry's lower-key count (the child's
  // keys when it is a leaf and the index keeps counts).
  struct TChildHint {
    std::uint64_t Low = 0;
    std::uint64_t High = 0;
    bool HasHigh = false;
    Integer Count = 0;
  };
  // The same, with what the descent learnt of Page from its parent
  // (nullptr: nothing): where a whole key of up to eight bytes lies among
  // many entries is first looked for where the parent's keys around it
  // place it. Only a first guess: the answer is the same whatever Hint
  // says.
  Integer SearchIndexPage(TDIRIDIPage& Page, const Byte* Key, Word Length, TDIRIDIIndexSearch Search,
                          bool& Found, const TChildHint* Hint) const;
  // Descends from the root to a leaf with Search and records the path.
  // Counting also sums the logical position. False when a page fetch
  // reported that another process changed the table.
  bool FindKey(const Byte* Key, Word Length, TDIRIDIIndexSearch Search, bool Counting,
               TDIRIDIIndexPosition& Position);
  // As above, handing back the leaf reached, still held (empty when the
  // index is).
  bool FindKey(const Byte* Key, Word Length, TDIRIDIIndexSearch Search, bool Counting,
               TDIRIDIIndexPosition& Position, TIndexPageRef& Leaf);
  // True when a key equal over all KeySize bytes is in the active index.
  bool KeyExists(const Byte* Key);
  // The same; when the key is absent, Path keeps where it would go in.
  bool KeyExists(const Byte* Key, TDIRIDIIndexInsertPath& Path);

  // ---- Changes (under the table write lock) ----

  // Positions of keys held one after the other, in the order of their
  // keys (SortKeys). (The order of a large table's keys takes megabytes,
  // filled once: it lies in large pages, memory that rebuilds hand on to
  // each other.)
  using TKeyOrder = std::vector<Integer, TLargeAreaAllocator<Integer>>;

  // Adds Key (KeySize bytes) for RecordNumber. A key already present raises
  // 8965: a reused record ID can never duplicate a key.
  void InsertIndexKey(const Byte* Key, Integer RecordNumber);
  // The same, one descent checking and placing the key: False, with
  // nothing changed, when an equal key is present.
  bool InsertIndexKeyIfAbsent(const Byte* Key, Integer RecordNumber);
  // The same, without a descent when Path was kept for this key of the
  // active index and no page or root of the file changed since.
  void InsertIndexKey(const Byte* Key, Integer RecordNumber, const TDIRIDIIndexInsertPath& Path);
  // Removes Key; 8965 when it is not there.
  void DeleteIndexKey(const Byte* Key);
  // DeleteIndexKey of each of the keys at Keys (KeySize bytes each, one
  // after the other) in Order, which must be their ascending order
  // (SortKeys). The keys that lie in one leaf leave it together: one
  // descent finds the leaf, its entries close up in one pass, and the
  // counts and separator above change once. The pages and bytes left are
  // those of the removals one by one. A key that is not there raises
  // 8965, the keys before it removed.
  void DeleteIndexKeys(const Byte* Keys, const TKeyOrder& Order);
  // DeleteIndexKey (OldKey), then InsertIndexKey (NewKey, RecordNumber).
  void ReplaceIndexKey(const Byte* OldKey, const Byte* NewKey, Integer RecordNumber);
  // 9729 (DIRIDI_KEYVIOL) for the active index ("Primary" for an unnamed
  // one) with the table's names.
  [[noreturn]] void RaiseKeyViolation() const;

  // ---- Building a whole index (index_tree_build.cpp) ----

  // Order := the positions 0 .. Count - 1 of Keys (Count keys of KeySize
  // bytes one after the other) sorted by the active index's comparer.
  // True when the sort itself checked that every key in Order comes
  // strictly after the one before it (keys in byte order), false when two
  // are equal or no such check was made.
  bool SortKeys(const Byte* Keys, Integer Count, TKeyOrder& Order) const;
  // Fills the active index, which must be empty, from Count entries in
  // ascending key order: Keys (Count keys of KeySize bytes, one after the
  // other) and the records they stand for. The leaves are filled in order
  // and linked, then each level above from the first keys of the one
  // below, up to the root; the entries of a level are spread evenly over as
  // few pages as hold them (every page at least half full), and pages are
  // taken in the order they are filled, so that a new file is written
  // front to back. The result is the tree that inserting the keys one by
  // one would give, key for key. Keys out of order, or two equal, raise
  // 8965, as inserting the second would.
  void BuildIndex(const Byte* Keys, const Integer* Records, Integer Count);
  // The next entry of a streamed build: Key (KeySize bytes, valid until the
  // next call) and its record; false when there is none.
  using TBuildSource = std::function<bool(const Byte*& Key, Integer& RecordNumber)>;
  // As above, for Count entries handed one by one by Next (in ascending
  // order), so that the keys need not all be in memory at once. Keys out
  // of order are found as they come: the pages filled so far stay, so use
  // it only on an index that is thrown away on an error (a new table).
  // Checked: the caller has checked the order already (SortKeys said so),
  // and the keys are not compared again.
  void BuildIndex(Integer Count, const TBuildSource& Next, bool Checked = false);

  // ---- Repair checks ----

  // True when Key is in the index for RecordNumber and every separator on
  // its path equals the first key of the page it leads to.
  bool KeyExistsForRecord(const Byte* Key, Integer RecordNumber);
  // True when the subtree of PageNumber is sound: pages readable and with
  // keys, the first key equal to FirstKey (when given), leaf record numbers
  // within the data file's records, each child sound with its entry's key
  // and count, and (with key statistics) ExpectedCount keys in all. A page
  // met twice or a path deeper than 64 levels raises 8965.
  bool VerifyIndexPage(Integer PageNumber, const Byte* FirstKey, Integer ExpectedCount);

  // ---- Pages of the active index ----

  // Page PageNumber of the active index, without change checks; 8965 when
  // it lies outside the file or has another index's key layout.
  TIndexPageRef MustFetchPage(Integer PageNumber);
  // 8965 (DIRIDI_INDEXCORRUPT) with the table's names.
  [[noreturn]] void RaiseCorrupt() const;

  // A page from the head of the free-page chain (or appended), initialised
  // for the active index and dirty.
  TIndexPageRef AllocateIndexPage();
  // Puts Page at the head of the free-page chain without keys and gives it
  // back.
  void ReleaseIndexPage(TIndexPageRef& Page);

 private:
  enum class TDescent { Reached, Changed, SeparatorMismatch };

  // Bytes of a page's entries, From bytes past the first one's start.
  // (No member initialisers: an empty range {} is a default argument
  // below.)
  struct TEntryRange {
    std::size_t From;
    std::size_t Bytes;
  };
  // Page PageNumber of the active index; 8965 when it lies outside the
  // file or the cache holds it with another index's key layout. False only
  // when CheckChanges and the cursor reported a change. Near: the entries
  // about to be read, which a cached page starts loading at once.
  bool FetchPage(Integer PageNumber, bool CheckChanges, TIndexPageRef& Page, TEntryRange Near = {});
  // FetchPage whatever layout the cached page has (free pages).
  bool FetchPageOfAnyIndex(Integer PageNumber, bool CheckChanges, TIndexPageRef& Page, TEntryRange Near = {});
  // KeepPath: the pages above the leaf stay held (the first levels, in
  // FKeptPages) until the next descent, SelectIndex or ReleaseKeptPages.
  TDescent Descend(const Byte* Key, Word Length, TDIRIDIIndexSearch Search, bool CheckChanges,
                   bool CheckSeparators, TIndexPageRef& Leaf, bool& Found, Integer* Logical,
                   bool KeepPath = false);
  // The bytes of a child page's entries that a search for Key (Mask: the
  // bits of its leading word that count) will look at first, Hint being
  // what its parent tells of the child (none: Bytes 0).
  TEntryRange ChildEntries(const Byte* Key, std::uint64_t Mask, const TChildHint& Hint) const;
  void ClearPath();
  // Clears the levels above FCurIndexLevel up to Previous, those a longer
  // path left.
  void ClearPathAbove(Integer Previous);
  void ReleaseKeptPages();
  void SetPathLevel(Integer Level, Integer PageNumber, Integer KeyCounter);
  // Raises or lowers the lower-key counts along the recorded path above
  // the leaf level.
  void AdjustPathCounts(Integer Delta);
  // The recorded path's page at Level: the one the descent keeps, else
  // fetched into Fetched.
  TDIRIDIPage& PathPage(Integer Level, TIndexPageRef& Fetched);
  // A path through the tree kept from one change to the next (FLast,
  // FLastDelete below).
  struct TKeptPath {
    Integer Level = 0;
    Integer Root = 0;
    std::array<Integer, 8> Pages{};
    std::array<Integer, 8> Counters{};
    std::array<std::uint64_t, 8> Stamps{};
  };
  // Below zero, zero or above zero as Entry sorts before, with or after
  // Key.
  Integer CompareEntryWithKey(const Byte* Entry, const Byte* Key) const {
    return FComparer.Bytewise() ? std::memcmp(Entry, Key, FKeySize) : FComparer.CompareKeys(Entry, Key, FKeySize);
  }
  // The path record as a descent would have left it along Path's levels
  // 1 .. Levels, with LeafCounter the entry at the leaf.
  void TakeKeptPath(const TKeptPath& Path, Integer Levels, Integer LeafCounter);

  // Insertion (index_tree_insert.cpp).
  // Remember: the interior levels of FLast are set for the path of this
  // insert; a key that goes into its leaf without a split completes it.
  void InsertKeyIntoPage(TIndexPageRef Page, const Byte* Key, Integer Count, Integer Number,
                         bool Remember = false);
  // Key's entry (Number, lower-key count Count) put into Page, the path's
  // page at Level, after the entry the path chose there, and the separators
  // above kept; the new entry's position.
  Integer PutEntryAtLevel(TDIRIDIPage& Page, Integer Level, const Byte* Key, Integer Count, Integer Number);
  // Page at Level overflowed with the entry just put in at Counter (for
  // Number): it splits, and each parent takes the new page's entry in turn
  // until one fits or a new root is made.
  [[gnu::noinline]] void SplitUpwards(TIndexPageRef Page, Integer Level, Integer Counter, Integer Number);
  // Puts Key in without a descent when it goes right after the last key
  // this tree put in, on the same path (keys inserted in order): False,
  // with nothing changed, when the path kept in FLast no longer holds or
  // does not lead Key there.
  [[gnu::noinline]] bool InsertAfterLast(const Byte* Key, Integer RecordNumber);
  // InsertIndexKeyIfAbsent by a descent from the root.
  [[gnu::noinline]] bool InsertByDescent(const Byte* Key, Integer RecordNumber);
  // FLast's interior levels from the path just recorded and the pages the
  // descent keeps, their counts already raised; false when the path is
  // too deep to keep.
  bool RememberInsertPath();
  void SplitPage(TDIRIDIPage& Old, TDIRIDIPage& New);
  void BalanceCompressedSplit(TDIRIDIPage& Old, TDIRIDIPage& New);
  void UpdateParentKeys(Integer Level, const Byte* Key);

  // Bulk building (index_tree_build.cpp): one level of Count entries
  // (keys, child or record numbers, lower-key counts: nullptr for leaves)
  // into new pages; the first key, number and total count of each page
  // go to the Next arrays.
  // Next gives entry I's key, number and lower-key count in turn.
  using TLevelSource = std::function<void(Integer I, const Byte*& Key, Integer& Number, Integer& LowerCount)>;
  // Pages written straight to the end of the file (a new index in a file
  // with nothing cached and no free page) rather than through the cache;
  // nullptr: through the cache.
  class TStraightPages;
  void BuildLevel(bool Leaf, Integer Count, const TLevelSource& Next, std::vector<Byte>& NextKeys,
                  std::vector<Integer>& NextNumbers, std::vector<Integer>& NextCounts, TStraightPages* Straight);
  // The levels above a built leaf level, up to the root.
  void BuildUpperLevels(std::vector<Byte>& LevelKeys, std::vector<Integer>& LevelNumbers,
                        std::vector<Integer>& LevelCounts, TStraightPages* Straight);
  // The writer of straight pages for a new build, when the file allows it.
  std::unique_ptr<TStraightPages> StraightPages();

  // Deletion (index_tree_delete.cpp).
  // Removes Key without a descent when it lies in the leaf this tree last
  // removed a key from, on the same path (keys removed in order): False,
  // with nothing changed, when the path kept in FLastDelete no longer
  // holds or does not lead Key there.
  [[gnu::noinline]] bool DeleteAtLast(const Byte* Key);
  // The key found at the recorded path's leaf (held by Leaf, the levels
  // above in FKeptPages) leaves the tree.
  void RemoveFoundKey(TIndexPageRef Leaf);
  // FLastDelete from the path just recorded, the pages above the leaf
  // still kept and Leaf, once a removal left them all in place.
  void RememberDeletePath(TDIRIDIPage& Leaf);
  void RemoveKeyFromPage(TIndexPageRef Page);
  // The entry equal to Key among Leaf's entries From .. NumberOfKeys (the
  // one at From looked at first: keys removed in order often lie side by
  // side); 0 when none is.
  Integer FindEntryFrom(TDIRIDIPage& Leaf, Integer From, const Byte* Key) const;
  // Unlinks Page from its neighbours and frees it.
  void UnlinkAndRelease(TIndexPageRef& Page);
  void CollapseRoot(TIndexPageRef& Root);
  // False when the page keeps its entries (nothing to remove above).
  bool RebalanceInterior(TIndexPageRef& Page, TIndexPageRef& Parent, Integer ParentLevel);

  bool VerifyPage(Integer PageNumber, const Byte* FirstKey, Integer ExpectedCount, Integer Level,
                  std::unordered_set<Integer>& Visited);

  [[noreturn]] void RaiseTableFull() const;

  // Constant after construction.
  TDIRIDIIndexFile* const FIndexFile;
  TDIRIDIDataFile* const FDataFile;
  TDIRIDITableFileCursor* const FCursor;

  // The active index (SelectIndex).
  Integer FIndexPos = -1;
  AnsiString FIndexName;
  Word FKeySize = 0;
  bool FKeyUnique = false;
  bool FNoKeyStatistics = false;
  // The key layout of the active index's pages.
  TDIRIDIKeyParams FKeyParams;
  TDIRIDIKeyComparer FComparer;

  // The path record, 1-based by level; FPathPages holds the page of each
  // level, so that FParentPages[L] = FPathPages[L - 1].
  Integer FCurIndexLevel = 0;
  std::array<Integer, MaxIndexLevels + 1> FParentPages{};
  std::array<Integer, MaxIndexLevels + 1> FIndexKeyCounters{};
  std::array<Integer, MaxIndexLevels + 1> FPathPages{};
  // Pages of the path's upper levels (1 .. 7) an insert's descent holds,
  // so that the count adjustment fetches none of them again; given back
  // before the insert returns or raises.
  std::array<TIndexPageRef, 8> FKeptPages;
  // The last level of FKeptPages that may hold a page (0: none).
  std::size_t FKeptLevels = 0;
  // The path of this tree's last insert whose key went in without a split:
  // the root then, and each level's page, entry chosen (at the leaf: the
  // new entry) and the page's change stamp once the insert had changed it
  // (levels 1 .. Level, the leaf last; Level 0: none kept). While the root
  // is the same and every page still has its stamp, the pages hold what
  // they held: a key just above the last one takes the same path, and
  // needs no descent to find it.
  TKeptPath FLast;
  // The same for the last removal that left its leaf with keys and every
  // page in place: the path's pages, the entry chosen at each level (at
  // the leaf: where the removed key was, now its successor's place) and
  // their stamps after the removal.
  TKeptPath FLastDelete;
  // The first and the last key of FLastDelete's leaf as the removal left
  // it, one after the other: a key outside them is not in that leaf, and
  // needs no look at the kept path to know it.
  std::vector<Byte> FLastDeleteSpan;
  // Whether the last insert's descent ended after the last entry of its
  // leaf (keys coming in ascending order): only then does the next one
  // compare a page's last entry before bisecting it. Keys in random order
  // would pay a memory wait for that entry on every page below the top.
  bool FInsertsAscend = true;
};

}  // namespace diridi
