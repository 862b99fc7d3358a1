// TDIRIDIBulkLoad: a new table filled in bulk by a rebuild (optimise).
//
// The records are written one after the other at the end of the new
// table's data file, as the cursor's append would store them (record hash
// set, keys not checked, auto-increment values and record IDs kept, the
// record number left 0), but without taking undo images, without touching
// the indexes and without the cache: they are laid out in a staging area
// of about 2 MiB, which goes to the file in one write when full (or in a
// room of the caller's size that the caller fills with records as stored,
// and that is then stored in place). The keys of every index are kept as
// the records go in (memory in proportion to the keys, less than the table);
// Finish then builds every index at once from its sorted keys, filling
// pages bottom-up (TDIRIDIIndexTree::BuildIndex), and writes everything.
//
// Past a limit (the engine's index cache size by default), the keys held
// so far are sorted into runs in unnamed temporary files, one per index,
// and Finish merges the runs: a table larger than memory is loaded in
// memory bounded by the limit. Add keeps every key (its unique checks look
// them up), so only Append spills.
//
// The rebuild swaps the new table in whole only after Finish, so a failure
// anywhere leaves the old table as it was; no step needs undoing.
//
// Only a table whose records carry everything themselves can be loaded
// this way: no BLOB field (a blob is written through the cursor's open
// blobs) and no field in the full-text index (its words come from the
// cursor's append). Possible tells; the others take the record-by-record
// path.
//
// Add stores a record as the cursor's append would with its checks (an
// alteration's records, made anew): NULL auto-increment fields filled, the
// validity rules and every unique index checked, each failure raised as
// the append raises it (9730-9732, 9729 with the index's name) before
// anything is stored, and the auto-increment counter moved past the
// record. Unique keys are checked against the keys added so far through a
// hash of their bytes, so Add needs every unique index to order by bytes
// (no key part compared through a locale): PossibleWithChecks tells.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5_lanes.h"
#include "engine/storage/files/large_pages.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIIndexTree;
class TDIRIDITableManager;

class TDIRIDIBulkLoad {
 public:
  // Target: a new, empty, local table open exclusively.
  static bool Possible(TDIRIDICursor& Target);
  static bool PossibleWithChecks(TDIRIDICursor& Target);

  explicit TDIRIDIBulkLoad(TDIRIDICursor& Target);
  ~TDIRIDIBulkLoad();
  TDIRIDIBulkLoad(const TDIRIDIBulkLoad&) = delete;
  TDIRIDIBulkLoad& operator=(const TDIRIDIBulkLoad&) = delete;

  // Stores Record (the target's record size, its RecordID set) as the next
  // record; its record hash is set in Record.
  void Append(Byte* Record);
  // Room for the next Count records (at least 1, at most Wanted), each
  // RecordLength bytes (the target's record size: RoomPossible tells), for
  // the caller to fill with records as stored; AppendFromRoom then stores
  // them one by one in order as Append would, in place. The caller fills
  // every slot it will store before the first AppendFromRoom (the hashes of
  // several records are taken at once). Records staged before are written
  // first. For a table in memory (not enciphered) the room is where the
  // data file will keep the records, so they are never copied again; such
  // a room may be smaller than Wanted (RoomWhole: always Wanted).
  bool RoomPossible() const;
  bool RoomWhole() const;
  Byte* Room(Integer Wanted, Integer& Count);
  void AppendFromRoom();
  // Stores Record with the checks of an append (above); on an error
  // nothing is stored. Record's auto-increment fields and hash are set.
  void Add(Byte* Record);
  // Builds every index of the table and writes the caches and headers.
  void Finish();
  // Room for the keys of Count records at once (at most what is held
  // before the runs), so that the key lists never move as they grow.
  void Expect(Integer Count);
  // The bytes of keys held before they go to runs (0: no limit).
  void SetKeyMemoryLimit(std::size_t Bytes) { FKeyMemoryLimit = Bytes; }
  // The runs written so far, per index.
  std::size_t RunCount() const { return FRunsWritten; }

 private:
  // The large pages freed while the load lives (its staging area, its
  // keys once each index is built, the sorts' entries) are kept for the
  // work after them: the index pages go into memory the load has touched
  // already. First, so that it ends last.
  TLargePageReuse FReuse;
  TDIRIDICursor& FTarget;
  TDIRIDITableManager& FTable;
  // Per index (0 primary, then the secondary ones): the key size and the
  // keys of the records appended so far, in FNumbers' order.
  // (Large areas: tens of MiB for a large table, filled once.)
  template <typename T>
  using TLargeVector = std::vector<T, TLargeAreaAllocator<T>>;
  std::vector<std::size_t> FKeySizes;
  std::vector<TLargeVector<Byte>> FKeys;
  TLargeVector<Integer> FNumbers;
  std::vector<Byte> FKey;
  // Per index, for Add: whether it is unique, and then its keys so far as
  // an open-addressing set of their positions + 1 (0: an empty slot).
  struct TUniqueSet {
    bool Unique = false;
    std::vector<Integer> Slots;
  };
  std::vector<TUniqueSet> FUnique;
  // The keys of the record Add is storing, one index after the other.
  std::vector<Byte> FRecordKeys;
  std::size_t FKeyMemoryLimit = 0;
  // The bytes one record's keys and number take.
  std::size_t FEntryBytes = 0;
  bool FChecked = false;
  Integer FStored = 0;
  std::size_t FRunsWritten = 0;
  // Per index: its runs, each sorted entries of key and record number.
  std::vector<std::vector<std::FILE*>> FRuns;

  // The keys held so far, sorted, to a new run of each index.
  void SpillRuns();
  // Index Pos (selected in Tree) built from a merge of its runs.
  void BuildFromRuns(TDIRIDIIndexTree& Tree, std::size_t Pos);
  void CloseRuns();

  // Checks Record, numbers it 0, hashes it (Hash: its hash, taken
  // already) and builds its keys into FRecordKeys, as the cursor's append
  // does.
  void Prepare(Byte* Record, const TMD5Digest* Hash = nullptr);
  // Whether a record's hash is the digest of its bytes after the header
  // as they lie (no hidden field, nothing but the record's bytes), so that
  // a room's records can be hashed several at a time.
  bool FHashAsIs = false;
  // The hashes of room slots FAheadFrom .. FAheadFrom + FAheadCount - 1.
  std::array<TMD5Digest, 8> FAhead{};
  Integer FAheadFrom = 0;
  Integer FAheadCount = 0;
  // Stores Record (checked and hashed) in the next slot; its keys must be
  // in FRecordKeys.
  void Store(const Byte* Record);
  // The bookkeeping of a record just stored in the next slot (Slot): its
  // status, the counts, its keys (from FRecordKeys) and number.
  void Stored(Byte* Slot);
  // Slots of the room not yet stored.
  Integer FRoomLeft = 0;
  // The room lies in the data file's own storage (FRoomBase), and the
  // FStaged records in it become the file's when it is placed.
  bool FRoomInFile = false;
  Byte* FRoomBase = nullptr;
  // The staged records to the end of the data file.
  void WriteStaged();
  // Records on their way to the file: FStaged of them, each the data
  // file's record length, written when they fill kStagingBytes.
  // (A large page's worth: a memory file takes such writes into huge
  // pages.)
  static constexpr std::size_t kStagingBytes = kLargePageBytes;
  TLargeVector<Byte> FStaging;
  Integer FStaged = 0;
  // The slot of Key in Set (holding it, or the empty one where it goes).
  std::size_t FindSlot(const TUniqueSet& Set, std::size_t Pos, const Byte* Key) const;
  void GrowSet(TUniqueSet& Set, std::size_t Pos);
};

}  // namespace diridi
