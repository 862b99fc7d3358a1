#include "engine/storage/files/engine_files.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_system.h"
#include "engine/storage/engine/error_context.h"

namespace diridi {

namespace {

// Nodes of the byte-range lock tables, kept by each thread after an unlock
// for its next lock: a row locked and unlocked per statement then costs no
// heap call. Every lock table is the same kind of map, so a node freed by
// one file serves any other.
using TLockNode = std::map<std::uint64_t, std::uint64_t>::node_type;
constexpr std::size_t kSpareLockNodes = 16;
thread_local std::vector<TLockNode> tSpareLockNodes;

// The tree part of a lock table, apart from the few locks' path so that a
// lock or unlock that never reaches the tree pays nothing for it.
// TakeMapRange: false when a lock of the tree overlaps [First, Last]; else
// true, the range added to the tree when AddToTree (the caller keeps it
// among the few or the byte locks otherwise).
[[gnu::noinline]] bool TakeMapRange(std::map<std::uint64_t, std::uint64_t>& Locks, std::uint64_t First,
                                    std::uint64_t Last, bool AddToTree) {
  if (Locks.empty() && !AddToTree) return true;
  const auto It = Locks.lower_bound(First);
  if (It != Locks.end() && It->first <= Last) return false;  // same start, or reaches the next
  if (It != Locks.begin() && std::prev(It)->second >= First) return false;
  if (!AddToTree) return true;
  if (tSpareLockNodes.empty()) {
    Locks.emplace_hint(It, First, Last);
  } else {
    TLockNode Node = std::move(tSpareLockNodes.back());
    tSpareLockNodes.pop_back();
    Node.key() = First;
    Node.mapped() = Last;
    Locks.insert(It, std::move(Node));
  }
  return true;
}

[[gnu::noinline]] bool ReleaseMapRange(std::map<std::uint64_t, std::uint64_t>& Locks, std::uint64_t First) {
  TLockNode Node = Locks.extract(First);
  if (Node.empty()) return false;
  if (tSpareLockNodes.size() < kSpareLockNodes) tSpareLockNodes.push_back(std::move(Node));
  return true;
}

}  // namespace

Integer FileOSError() {
  const Integer Code = OSErrorToEngineError();
  TDIRIDIErrorContext::SetPendingOSError(Code, GetOSError());
  return Code;
}

Integer CompareFileName(const AnsiString& A, const AnsiString& B) {
  const Integer Result = CompareTextA(AnsiString(TrimBlanks(A)), AnsiString(TrimBlanks(B)));
  return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
}

TDIRIDIFile::TDIRIDIFile(TDIRIDIEngineManager* Owner) : FEngineManager(Owner) {}

TDIRIDIFile::~TDIRIDIFile() = default;

LargeInt TDIRIDIFile::FileSize() {
  TCriticalSectionGuard Guard(FFileSection);
  return FFileSize;
}

TDIRIDIFile::THandleRecord* TDIRIDIFile::FindHandle(Integer FileHandle) {
  for (THandleRecord& Record : FHandlesList) {
    if (Record.Handle == FileHandle) return &Record;
  }
  return nullptr;
}

Integer TDIRIDIFile::AddHandle() {
  if (FUseCount == std::numeric_limits<Word>::max()) return -11012;  // DIRIDI_OSEMFILE
  // Numbers only increase; after 2^31 - 1 they start again at 1, skipping
  // the few still in use, so a number never names two live handles.
  do {
    FLastHandle = FLastHandle == std::numeric_limits<Integer>::max() ? 1 : FLastHandle + 1;
  } while (FindHandle(FLastHandle) != nullptr);
  FHandlesList.push_back(THandleRecord{FLastHandle, 0});
  ++FUseCount;
  return FLastHandle;
}

Integer TDIRIDIFile::CreateNew() {
  TCriticalSectionGuard Guard(FFileSection);
  const Integer Handle = AddHandle();
  if (Handle > 0) FFileSize = 0;
  return Handle;
}

Integer TDIRIDIFile::Open() {
  TCriticalSectionGuard Guard(FFileSection);
  return AddHandle();
}

void TDIRIDIFile::Close(Integer FileHandle) {
  TCriticalSectionGuard Guard(FFileSection);
  auto It = std::find_if(FHandlesList.begin(), FHandlesList.end(),
                         [FileHandle](const THandleRecord& R) { return R.Handle == FileHandle; });
  if (It == FHandlesList.end()) return;
  FHandlesList.erase(It);
  --FUseCount;
}

Integer TDIRIDIFile::Rename(const AnsiString& NewName) {
  TCriticalSectionGuard Guard(FFileSection);
  FFileName = NewName;
  return 0;
}

Integer TDIRIDIFile::Delete() { return 0; }

Integer TDIRIDIFile::Read(Integer FileHandle, void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr || Record->Position < 0 || NumBytes < 0) return NumBytes < 0 ? -1 : 0;
  if (Record->Position >= FFileSize) return 0;
  const Integer Count = static_cast<Integer>(std::min<LargeInt>(NumBytes, FFileSize - Record->Position));
  Record->Position += Count;
  return Count;
}

Integer TDIRIDIFile::Write(Integer FileHandle, const void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr) return 0;
  if (NumBytes < 0 || Record->Position < 0) return -1;
  if (NumBytes == 0) {
    FFileSize = Record->Position;
    return 0;
  }
  if (Record->Position > std::numeric_limits<LargeInt>::max() - NumBytes) return -1;
  Record->Position += NumBytes;
  FFileSize = std::max(FFileSize, Record->Position);
  return NumBytes;
}

bool TDIRIDIFile::Flush(Integer FileHandle) { return true; }

Integer TDIRIDIFile::ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr) return 0;
  const LargeInt Kept = Record->Position;
  Integer Result = -1;
  if (Seek(FileHandle, Position, 0) == Position) Result = Read(FileHandle, Buffer, NumBytes);
  Seek(FileHandle, Kept, 0);
  return Result;
}

Integer TDIRIDIFile::WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr) return 0;
  const LargeInt Kept = Record->Position;
  Integer Result = -1;
  if (Seek(FileHandle, Position, 0) == Position) Result = Write(FileHandle, Buffer, NumBytes);
  Seek(FileHandle, Kept, 0);
  return Result;
}

LargeInt TDIRIDIFile::Seek(Integer FileHandle, LargeInt Position, Integer From) {
  TCriticalSectionGuard Guard(FFileSection);
  THandleRecord* Record = FindHandle(FileHandle);
  if (Record == nullptr) return -1;
  LargeInt Base;
  switch (From) {
    case 0: Base = 0; break;
    case 1: Base = Record->Position; break;
    case 2: Base = FFileSize; break;
    default: return -1;
  }
  LargeInt Result;
  if (__builtin_add_overflow(Base, Position, &Result) || Result < 0) return -1;
  Record->Position = Result;
  return Result;
}

// Holds the lock table's guard for a scope.
class TDIRIDIFile::TLockTableGuard {
 public:
  explicit TLockTableGuard(std::atomic<bool>& Busy) : FBusy(Busy) {
    while (FBusy.exchange(true, std::memory_order_acquire)) Wait();
  }
  ~TLockTableGuard() { FBusy.store(false, std::memory_order_release); }
  TLockTableGuard(const TLockTableGuard&) = delete;
  TLockTableGuard& operator=(const TLockTableGuard&) = delete;

 private:
  // Until the holder is out: its hold is short, so a few looks first, then
  // the processor goes to whoever may be running it.
  [[gnu::noinline, gnu::cold]] void Wait() {
    constexpr int kLooks = 64;
    for (int Look = 0; FBusy.load(std::memory_order_relaxed); ++Look) {
      if (Look >= kLooks) YieldThread();
    }
  }

  std::atomic<bool>& FBusy;
};

// The whole lock table: the few locks and the tree. In line in the two
// loops of the ranges that reach the tree; TakeRanges and ReleaseRanges
// below first try the few locks alone.
[[gnu::always_inline]] inline bool TDIRIDIFile::OverlapsFewLocks(std::uint64_t First, std::uint64_t Last) const {
  for (int I = 0; I < FFewLockCount; ++I) {
    if (FFewLocks[I].First <= Last && First <= FFewLocks[I].Last) return true;
  }
  return false;
}

[[gnu::always_inline]] inline int TDIRIDIFile::FindFewLock(std::uint64_t First) const {
  int I = 0;
  while (I < FFewLockCount && FFewLocks[I].First != First) ++I;
  return I;
}

[[gnu::always_inline]] inline bool TDIRIDIFile::TakeRange(std::uint64_t First, std::uint64_t Last) {
  if (OverlapsFewLocks(First, Last)) return false;
  if (OnlyFewLocks() && FFewLockCount < kFewLocks) {
    FFewLocks[FFewLockCount++] = TLockRange{First, Last};
    return true;
  }
  const bool FewFull = FFewLockCount >= kFewLocks;
  // A single byte beyond the few goes to the byte locks: the map is only
  // asked whether a range of it holds the byte.
  const bool OneByte = First == Last;
  if (FewFull && OneByte) return TakeMapRange(FLocks, First, Last, false) && FByteLocks.TryAdd(First);
  if (FByteLocks.AnyIn(First, Last)) return false;
  if (!TakeMapRange(FLocks, First, Last, FewFull)) return false;
  if (!FewFull) FFewLocks[FFewLockCount++] = TLockRange{First, Last};
  return true;
}

[[gnu::always_inline]] inline bool TDIRIDIFile::ReleaseRange(std::uint64_t First) {
  const int I = FindFewLock(First);
  if (I < FFewLockCount) {
    FFewLocks[I] = FFewLocks[--FFewLockCount];
    return true;
  }
  if (FByteLocks.Remove(First)) return true;
  return !FLocks.empty() && ReleaseMapRange(FLocks, First);
}

namespace {

bool ValidRange(const TDIRIDIByteRange& Range) { return Range.Offset >= 0 && Range.Length >= 1; }
std::uint64_t FirstByte(const TDIRIDIByteRange& Range) { return static_cast<std::uint64_t>(Range.Offset); }
std::uint64_t LastByte(const TDIRIDIByteRange& Range) {
  return FirstByte(Range) + (static_cast<std::uint64_t>(Range.Length) - 1);
}

}  // namespace

Integer TDIRIDIFile::TakeRangesInTable(const TDIRIDIByteRange* Ranges, Integer Count) {
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIByteRange& Range = Ranges[I];
    if (!ValidRange(Range) || !TakeRange(FirstByte(Range), LastByte(Range))) return I;
  }
  return Count;
}

Integer TDIRIDIFile::ReleaseRangesInTable(const TDIRIDIByteRange* Ranges, Integer Count) {
  for (Integer I = 0; I < Count; ++I) {
    if (Ranges[I].Offset < 0 || !ReleaseRange(FirstByte(Ranges[I]))) return I;
  }
  return Count;
}

// One lock and one unlock routine serve both the single range and the
// ranges taken together, so that whichever a statement uses, the same few
// lines of code run. Mostly a file holds only a few locks (no tree) with
// room for more: the loops below need nothing else, and call nothing, and
// hand the rest of the ranges to the whole table's loops otherwise.
Integer TDIRIDIFile::TakeRanges(const TDIRIDIByteRange* Ranges, Integer Count) {
  TLockTableGuard Guard(FLockTableBusy);
  for (Integer I = 0; I < Count; ++I) {
    const TDIRIDIByteRange& Range = Ranges[I];
    if (!OnlyFewLocks() || FFewLockCount >= kFewLocks || !ValidRange(Range)) [[unlikely]] {
      return I + TakeRangesInTable(Ranges + I, Count - I);
    }
    const std::uint64_t First = FirstByte(Range);
    const std::uint64_t Last = LastByte(Range);
    if (OverlapsFewLocks(First, Last)) return I;
    FFewLocks[FFewLockCount++] = TLockRange{First, Last};
  }
  return Count;
}

Integer TDIRIDIFile::ReleaseRanges(const TDIRIDIByteRange* Ranges, Integer Count) {
  TLockTableGuard Guard(FLockTableBusy);
  for (Integer I = 0; I < Count; ++I) {
    const int L = FindFewLock(FirstByte(Ranges[I]));
    if (L == FFewLockCount || Ranges[I].Offset < 0) [[unlikely]] {
      return I + ReleaseRangesInTable(Ranges + I, Count - I);
    }
    FFewLocks[L] = FFewLocks[--FFewLockCount];
  }
  return Count;
}

bool TDIRIDIFile::Lock(LargeInt Offset, LargeInt LockLength) {
  const TDIRIDIByteRange Range{Offset, LockLength};
  return TakeRanges(&Range, 1) == 1;
}

bool TDIRIDIFile::Unlock(LargeInt Offset, LargeInt LockLength) {
  const TDIRIDIByteRange Range{Offset, LockLength};
  return ReleaseRanges(&Range, 1) == 1;
}

bool TDIRIDIFile::LockReader(LargeInt RegionStart, LargeInt& Byte, TDIRIDIReaderNote& Note) {
  Note = {};
  const TDIRIDIByteRange Range{Byte, 1};
  return TakeLocks(&Range, 1) == 1;
}

bool TDIRIDIFile::UnlockReader(LargeInt RegionStart, LargeInt Byte) {
  const TDIRIDIByteRange Range{Byte, 1};
  return ReleaseLocks(&Range, 1) == 1;
}

Integer TDIRIDIFile::LockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) { return TakeRanges(Ranges, Count); }

Integer TDIRIDIFile::UnlockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) {
  return ReleaseRanges(Ranges, Count);
}

}  // namespace diridi
