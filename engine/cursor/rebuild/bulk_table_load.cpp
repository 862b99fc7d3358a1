#include "engine/cursor/rebuild/bulk_table_load.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/rebuild/rebuild_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/record.h"

namespace diridi {

bool TDIRIDIBulkLoad::Possible(TDIRIDICursor& Target) {
  TDIRIDITableManager* Table = Target.TableManager();
  if (Table == nullptr || Target.IsRemote() || Table->HasBlobFields()) return false;
  for (Integer Pos = 1; Pos <= Target.PhysicalFieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = Target.GetPhysicalFieldDefinitionByPos(Pos);
    if (Field == nullptr || Field->DataType == DIRIDI_BLOB || Target.IsTextIndexField(Field->FieldNum)) return false;
  }
  return Table->RecordCount() == 0 && Table->PhysicalRecordsUsed() == 0;
}

bool TDIRIDIBulkLoad::PossibleWithChecks(TDIRIDICursor& Target) {
  if (!Possible(Target)) return false;
  TDIRIDITableManager& Table = *Target.TableManager();
  TDIRIDIIndexTree Tree(&Table.IndexFile(), &Table.DataFile());
  for (Integer Pos = 0; Pos <= Table.IndexCount(); ++Pos) {
    if (!Table.GetIndexDefinition(Pos).KeyUnique) continue;
    Tree.SelectIndex(Pos);
    if (Tree.Comparer().FullText()) return false;
    for (const TDIRIDIKeyPart& Part : Tree.Comparer().Parts()) {
      if (Part.IsString && Tree.Comparer().LocaleID() != 0) return false;
    }
  }
  return true;
}

TDIRIDIBulkLoad::TDIRIDIBulkLoad(TDIRIDICursor& Target) : FTarget(Target), FTable(*Target.TableManager()) {
  const Integer Indexes = FTable.IndexCount();
  for (Integer Pos = 0; Pos <= Indexes; ++Pos) {
    FKeySizes.push_back(FTable.GetIndexDefinition(Pos).KeySize);
    FUnique.push_back({FTable.GetIndexDefinition(Pos).KeyUnique, {}});
  }
  FKeys.resize(FKeySizes.size());
  FKey.resize(MaxKeyBufferSize);
  FRuns.resize(FKeySizes.size());
  for (const std::size_t Size : FKeySizes) FEntryBytes += Size + sizeof(Integer);
  FHashAsIs = !Target.ResultSet() && Target.PhysicalRecordSize() == Target.RecordSize() &&
              Target.RecordSize() > RecordHeaderSize;
  for (Integer Pos = 1; FHashAsIs && Pos <= Target.PhysicalFieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = Target.GetPhysicalFieldDefinitionByPos(Pos);
    FHashAsIs = Field != nullptr && !Field->Hidden && Field->DataType != DIRIDI_BLOB;
  }
  FKeyMemoryLimit = static_cast<std::size_t>(std::max<Integer>(GetEngineManager().MaxIndexBufferSize(), 0));
}

TDIRIDIBulkLoad::~TDIRIDIBulkLoad() { CloseRuns(); }

void TDIRIDIBulkLoad::Expect(Integer Count) {
  if (Count <= 0 || FEntryBytes == 0) return;
  auto Records = static_cast<std::size_t>(Count);
  if (FKeyMemoryLimit > 0) Records = std::min(Records, FKeyMemoryLimit / FEntryBytes + 1);
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) FKeys[Pos].reserve(Records * FKeySizes[Pos]);
  FNumbers.reserve(Records);
}

void TDIRIDIBulkLoad::CloseRuns() {
  for (std::vector<std::FILE*>& Runs : FRuns) {
    for (std::FILE* Run : Runs) std::fclose(Run);
    Runs.clear();
  }
}

void TDIRIDIBulkLoad::Append(Byte* Record) {
  Prepare(Record);
  Store(Record);
}

void TDIRIDIBulkLoad::Prepare(Byte* Record, const TMD5Digest* Hash) {
  // As the cursor's append stores a record: checked, number 0, the hash
  // of that; then its key in every index.
  if (FTarget.HasValidityChecks()) FTarget.CheckRecordValidity(Record);
  TDIRIDICursor::PutRecordNo(Record, 0);
  TDIRIDICursor::PutRecordHash(Record, Hash != nullptr ? *Hash : FTarget.CalcRecordHash(Record));
  FRecordKeys.clear();
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    BuildRecordKey(FTable, FTable.GetIndexDefinition(static_cast<Integer>(Pos)), Record, FKey.data());
    FRecordKeys.insert(FRecordKeys.end(), FKey.begin(), FKey.begin() + FKeySizes[Pos]);
  }
}

void TDIRIDIBulkLoad::Add(Byte* Record) {
  FChecked = true;
  // In the order of the cursor's append: number 0, auto-increment fields,
  // validity, hash, unique keys.
  TDIRIDICursor::PutRecordNo(Record, 0);
  FTarget.SetAutoIncFields(Record, false);
  if (FTarget.HasValidityChecks()) FTarget.CheckRecordValidity(Record);
  TDIRIDICursor::PutRecordHash(Record, FTarget.CalcRecordHash(Record));
  FRecordKeys.clear();
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    BuildRecordKey(FTable, FTable.GetIndexDefinition(static_cast<Integer>(Pos)), Record, FKey.data());
    FRecordKeys.insert(FRecordKeys.end(), FKey.begin(), FKey.begin() + FKeySizes[Pos]);
  }
  std::size_t Offset = 0;
  for (std::size_t Pos = 0; Pos < FKeys.size(); Offset += FKeySizes[Pos], ++Pos) {
    TUniqueSet& Set = FUnique[Pos];
    if (!Set.Unique) continue;
    if (Set.Slots.empty() || (FNumbers.size() + 1) * 2 > Set.Slots.size()) GrowSet(Set, Pos);
    if (Set.Slots[FindSlot(Set, Pos, FRecordKeys.data() + Offset)] != 0) {
      TDIRIDIIndexTree Tree(&FTable.IndexFile(), &FTable.DataFile());
      Tree.SelectIndex(static_cast<Integer>(Pos));
      Tree.RaiseKeyViolation();
    }
  }
  Store(Record);
  // The keys are in: each unique one joins its set.
  Offset = 0;
  for (std::size_t Pos = 0; Pos < FKeys.size(); Offset += FKeySizes[Pos], ++Pos) {
    TUniqueSet& Set = FUnique[Pos];
    if (Set.Unique) Set.Slots[FindSlot(Set, Pos, FRecordKeys.data() + Offset)] = static_cast<Integer>(FNumbers.size());
  }
  FTarget.SetAutoIncFields(Record, true);
}

std::size_t TDIRIDIBulkLoad::FindSlot(const TUniqueSet& Set, std::size_t Pos, const Byte* Key) const {
  const std::size_t Size = FKeySizes[Pos];
  std::uint64_t Hash = 1469598103934665603ULL;
  for (std::size_t I = 0; I < Size; ++I) Hash = (Hash ^ Key[I]) * 1099511628211ULL;
  const std::size_t Mask = Set.Slots.size() - 1;
  for (std::size_t Slot = static_cast<std::size_t>(Hash ^ (Hash >> 29)) & Mask;; Slot = (Slot + 1) & Mask) {
    const Integer Held = Set.Slots[Slot];
    if (Held == 0) return Slot;
    if (std::equal(Key, Key + Size, FKeys[Pos].data() + static_cast<std::size_t>(Held - 1) * Size)) return Slot;
  }
}

void TDIRIDIBulkLoad::GrowSet(TUniqueSet& Set, std::size_t Pos) {
  std::size_t Capacity = 1024;
  while (Capacity < (FNumbers.size() + 1) * 4) Capacity *= 2;
  Set.Slots.assign(Capacity, 0);
  const std::size_t Size = FKeySizes[Pos];
  for (std::size_t I = 0; I < FNumbers.size(); ++I) {
    Set.Slots[FindSlot(Set, Pos, FKeys[Pos].data() + I * Size)] = static_cast<Integer>(I + 1);
  }
}

void TDIRIDIBulkLoad::Store(const Byte* Record) {
  // The next record of the file, built in the staging area as the cache
  // would hold it; the area goes to the file whole, past the cache. Not
  // while a room's slots wait to be stored.
  if (FRoomLeft > 0) FTarget.RaiseCursorError(DIRIDI_WRITEERR);
  if (FRoomInFile) WriteStaged();
  const Integer Size = FTarget.RecordSize();
  const auto Length = static_cast<std::size_t>(FTable.DataFile().IOBlockSize());
  if (FStaged == 0 && FTable.GetNextFreeRecordNumber() != FTable.DataFile().IOBlocksUsed() + 1) {
    FTarget.RaiseCursorError(DIRIDI_READERR);
  }
  if (FStaging.size() < (static_cast<std::size_t>(FStaged) + 1) * Length) {
    FStaging.resize((static_cast<std::size_t>(FStaged) + 1) * Length);
  }
  Byte* Slot = FStaging.data() + static_cast<std::size_t>(FStaged) * Length;
  const std::size_t Kept = std::min(Length, static_cast<std::size_t>(Size));
  std::copy_n(Record, Kept, Slot);
  std::fill(Slot + Kept, Slot + Length, Byte{0});
  Stored(Slot);
  if (static_cast<std::size_t>(FStaged) * Length >= kStagingBytes) WriteStaged();
  if (!FChecked && FKeyMemoryLimit > 0 && FNumbers.size() * FEntryBytes > FKeyMemoryLimit) SpillRuns();
}

void TDIRIDIBulkLoad::Stored(Byte* Slot) {
  const Integer Number = FTable.DataFile().IOBlocksUsed() + 1 + FStaged;
  Slot[0] = RecordStatusUsed;
  ++FStaged;
  FTable.IncRecordCount();
  // The keys of every index, built from the record before it was stored.
  std::size_t Offset = 0;
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    FKeys[Pos].insert(FKeys[Pos].end(), FRecordKeys.begin() + static_cast<std::ptrdiff_t>(Offset),
                      FRecordKeys.begin() + static_cast<std::ptrdiff_t>(Offset + FKeySizes[Pos]));
    Offset += FKeySizes[Pos];
  }
  FNumbers.push_back(Number);
  ++FStored;
}

bool TDIRIDIBulkLoad::RoomPossible() const {
  return FTable.DataFile().IOBlockSize() == FTarget.RecordSize() && FTarget.RecordSize() > 0;
}

bool TDIRIDIBulkLoad::RoomWhole() const { return !FTable.DataFile().RecordRoomPossible(); }

Byte* TDIRIDIBulkLoad::Room(Integer Wanted, Integer& Count) {
  Count = 0;
  if (!RoomPossible() || Wanted <= 0) FTarget.RaiseCursorError(DIRIDI_WRITEERR);
  WriteStaged();
  if (FTable.GetNextFreeRecordNumber() != FTable.DataFile().IOBlocksUsed() + 1) {
    FTarget.RaiseCursorError(DIRIDI_READERR);
  }
  FAheadCount = 0;
  if (Byte* InFile = FTable.DataFile().RecordRoomInPlace(Wanted, Count)) {
    FRoomInFile = true;
    FRoomBase = InFile;
    FRoomLeft = Count;
    return InFile;
  }
  // Staged first, then written; no more than the file asks before its
  // room in place can start.
  Count = std::clamp(Count, 1, Wanted);
  const std::size_t Bytes = static_cast<std::size_t>(Count) * static_cast<std::size_t>(FTable.DataFile().IOBlockSize());
  if (FStaging.size() < Bytes) FStaging.resize(Bytes);
  FRoomLeft = Count;
  return FStaging.data();
}

void TDIRIDIBulkLoad::AppendFromRoom() {
  if (FRoomLeft <= 0) FTarget.RaiseCursorError(DIRIDI_WRITEERR);
  const auto Length = static_cast<std::size_t>(FTable.DataFile().IOBlockSize());
  Byte* Record = (FRoomInFile ? FRoomBase : FStaging.data()) + static_cast<std::size_t>(FStaged) * Length;
  const TMD5Digest* Hash = nullptr;
  if (FHashAsIs) {
    if (FStaged < FAheadFrom || FStaged >= FAheadFrom + FAheadCount) {
      // The hashes of this slot and the next ones, side by side (the
      // header, not hashed, is set per record below).
      const Integer Count = std::min<Integer>(static_cast<Integer>(FAhead.size()), FRoomLeft);
      std::array<const Byte*, 8> Bytes{};
      for (Integer I = 0; I < Count; ++I) Bytes[I] = Record + static_cast<std::size_t>(I) * Length + RecordHeaderSize;
      MD5OfBuffers(Bytes.data(), static_cast<std::size_t>(Count), Length - RecordHeaderSize, FAhead.data());
      FAheadFrom = FStaged;
      FAheadCount = Count;
    }
    Hash = &FAhead[static_cast<std::size_t>(FStaged - FAheadFrom)];
  }
  // As Append stores a record, in its slot.
  Prepare(Record, Hash);
  --FRoomLeft;
  Stored(Record);
  if (!FChecked && FKeyMemoryLimit > 0 && FNumbers.size() * FEntryBytes > FKeyMemoryLimit) SpillRuns();
}

void TDIRIDIBulkLoad::WriteStaged() {
  // Slots of a room left unfilled are not records.
  FRoomLeft = 0;
  FAheadCount = 0;
  const bool InFile = FRoomInFile;
  FRoomInFile = false;
  if (FStaged == 0) return;
  const Integer Count = FStaged;
  FStaged = 0;
  if (InFile) {
    FTable.DataFile().PlaceRecordsInPlace(Count);
  } else {
    FTable.DataFile().AppendRecordsStraight(FStaging.data(), Count);
  }
}

void TDIRIDIBulkLoad::SpillRuns() {
  TDIRIDIIndexTree Tree(&FTable.IndexFile(), &FTable.DataFile());
  TDIRIDIIndexTree::TKeyOrder Order;
  const auto Count = static_cast<Integer>(FNumbers.size());
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    Tree.SelectIndex(static_cast<Integer>(Pos));
    const std::size_t Size = FKeySizes[Pos];
    Tree.SortKeys(FKeys[Pos].data(), Count, Order);
    // An unnamed file: it goes when closed, or when the process ends.
    std::FILE* Run = std::tmpfile();
    if (Run == nullptr) FTarget.RaiseCursorError(DIRIDI_WRITEERR);
    FRuns[Pos].push_back(Run);
    for (const Integer From : Order) {
      const auto At = static_cast<std::size_t>(From);
      if (std::fwrite(FKeys[Pos].data() + At * Size, 1, Size, Run) != Size ||
          std::fwrite(&FNumbers[At], sizeof(Integer), 1, Run) != 1) {
        FTarget.RaiseCursorError(DIRIDI_WRITEERR);
      }
    }
    if (std::fflush(Run) != 0) FTarget.RaiseCursorError(DIRIDI_WRITEERR);
    FKeys[Pos].clear();
  }
  FNumbers.clear();
  ++FRunsWritten;
}

namespace {

// One run read back in order, a block of entries at a time.
class TRunReader {
 public:
  TRunReader(std::FILE* Run, std::size_t KeySize) : FRun(Run), FEntry(KeySize + sizeof(Integer)) {
    std::rewind(FRun);
  }
  // The next entry; false at the run's end.
  bool Next() {
    if (FLoaded && FAt + FEntry < FBuffer.size()) {
      FAt += FEntry;
      return true;
    }
    FBuffer.resize(kEntries * FEntry);
    const std::size_t Read = std::fread(FBuffer.data(), FEntry, kEntries, FRun);
    FBuffer.resize(Read * FEntry);
    FAt = 0;
    FLoaded = Read > 0;
    return FLoaded;
  }
  const Byte* Key() const { return FBuffer.data() + FAt; }
  Integer Number() const {
    Integer Value = 0;
    std::memcpy(&Value, FBuffer.data() + FAt + FEntry - sizeof(Integer), sizeof(Integer));
    return Value;
  }
  bool Failed() const { return std::ferror(FRun) != 0; }

 private:
  static constexpr std::size_t kEntries = 4096;
  std::FILE* FRun;
  std::size_t FEntry;
  std::vector<Byte> FBuffer;
  std::size_t FAt = 0;
  bool FLoaded = false;
};

}  // namespace

void TDIRIDIBulkLoad::BuildFromRuns(TDIRIDIIndexTree& Tree, std::size_t Pos) {
  const std::size_t Size = FKeySizes[Pos];
  const auto Length = static_cast<Word>(Size);
  std::vector<TRunReader> Readers;
  for (std::FILE* Run : FRuns[Pos]) Readers.emplace_back(Run, Size);
  // A heap of the runs by their current key, the least on top.
  const TDIRIDIKeyComparer& Comparer = Tree.Comparer();
  const auto After = [&](std::size_t A, std::size_t B) {
    return Comparer.CompareKeys(Readers[A].Key(), Readers[B].Key(), Length) > 0;
  };
  std::vector<std::size_t> Heap;
  for (std::size_t I = 0; I < Readers.size(); ++I) {
    if (Readers[I].Next()) Heap.push_back(I);
  }
  std::make_heap(Heap.begin(), Heap.end(), After);
  std::vector<Byte> Current(Size);
  bool Started = false;
  Tree.BuildIndex(FStored, [&](const Byte*& Key, Integer& RecordNumber) {
    if (Started) {
      // The run whose entry went last moves on.
      std::pop_heap(Heap.begin(), Heap.end(), After);
      const std::size_t Run = Heap.back();
      if (Readers[Run].Next()) {
        std::push_heap(Heap.begin(), Heap.end(), After);
      } else {
        if (Readers[Run].Failed()) FTarget.RaiseCursorError(DIRIDI_READERR);
        Heap.pop_back();
      }
    }
    Started = true;
    if (Heap.empty()) return false;
    const TRunReader& Least = Readers[Heap.front()];
    std::copy_n(Least.Key(), Size, Current.begin());
    Key = Current.data();
    RecordNumber = Least.Number();
    return true;
  });
  for (std::FILE* Run : FRuns[Pos]) std::fclose(Run);
  FRuns[Pos].clear();
}

namespace {

// How many entries ahead a build asks for the keys it will read.
constexpr std::size_t kFetchAhead = 16;

}  // namespace

void TDIRIDIBulkLoad::Finish() {
  WriteStaged();
  TLargeVector<Byte>().swap(FStaging);
  std::vector<TUniqueSet>().swap(FUnique);
  TDIRIDIIndexTree Tree(&FTable.IndexFile(), &FTable.DataFile());
  if (FRunsWritten > 0) {
    if (!FNumbers.empty()) SpillRuns();
    for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
      Tree.SelectIndex(static_cast<Integer>(Pos));
      if (FKeySizes[Pos] != Tree.KeySize()) FTarget.RaiseCursorError(DIRIDI_HEADERCORRUPT);
      BuildFromRuns(Tree, Pos);
    }
    FTarget.FlushBuffers(false, false, true, true, false);
    return;
  }
  TDIRIDIIndexTree::TKeyOrder Order;
  const auto Count = static_cast<Integer>(FNumbers.size());
  for (std::size_t Pos = 0; Pos < FKeys.size(); ++Pos) {
    Tree.SelectIndex(static_cast<Integer>(Pos));
    const std::size_t Size = FKeySizes[Pos];
    if (Size != Tree.KeySize()) FTarget.RaiseCursorError(DIRIDI_HEADERCORRUPT);
    const bool Checked = Tree.SortKeys(FKeys[Pos].data(), Count, Order);
    // The pages take the keys where they lie, in the sorted order: no
    // sorted copy of them is made. A new table is thrown away whole on an
    // error, so the build may find a repeated key as it goes (when the
    // sort has not already shown that none is).
    const Byte* Keys = FKeys[Pos].data();
    std::size_t Next = 0;
    Tree.BuildIndex(Count, [&](const Byte*& Key, Integer& RecordNumber) {
      if (Next >= Order.size()) return false;
      if (Next + kFetchAhead < Order.size()) {
        // The keys lie in the order records came: the one wanted a few
        // steps on is asked for now, so that it is there when wanted.
        const auto Ahead = static_cast<std::size_t>(Order[Next + kFetchAhead]);
        __builtin_prefetch(Keys + Ahead * Size);
        __builtin_prefetch(Keys + Ahead * Size + Size - 1);
        __builtin_prefetch(FNumbers.data() + Ahead);
      }
      const auto From = static_cast<std::size_t>(Order[Next++]);
      Key = Keys + From * Size;
      RecordNumber = FNumbers[From];
      return true;
    }, Checked);
    // Each index's keys go as soon as it is built.
    TLargeVector<Byte>().swap(FKeys[Pos]);
  }
  FTarget.FlushBuffers(false, false, true, true, false);
}

}  // namespace diridi
