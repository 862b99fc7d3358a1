#include "engine/storage/locks/database_lock_manager.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <mutex>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/physical_file.h"
#include "engine/storage/locks/lock_wait.h"

namespace diridi {

namespace {

constexpr Integer kHeaderSize = 8;  // update count, L
constexpr std::size_t kLongestSlotName = 255;
// The largest slot area a lock file of 4,096 slots can have.
constexpr LargeInt kLargestSlotArea = LargeInt{DIRIDI_MAX_LOCK_FILE_SLOTS} * (1 + kLongestSlotName);
// The lock file's own locks wait this long (seconds).
constexpr Word kLockFileTimeout = 90;
// Opening races only with another opener creating the file: a few rounds
// settle it.
constexpr Integer kOpenAttempts = 50;
// The reader bytes of a region: 1 .. 65,534.
constexpr Integer kReaderSlots = 65535;

// Serialises the open-or-create of lock files in the memory registry,
// whose create empties a file that nobody holds open.
std::mutex gMemoryLockFileCreation;

AnsiString SlotKey(const AnsiString& TableName) {
  AnsiString Key(TrimBlanks(std::string_view(TableName).substr(0, kLongestSlotName)));
  SystemUpperCase(Key);
  return Key;
}

bool RefusesWriting(Integer OSError) {
  return OSError == EACCES || OSError == EPERM || OSError == EROFS;
}

Word DrawReaderSlot() {
  return static_cast<Word>(std::max<Integer>(1, GetEngineManager().Random(kReaderSlots)));
}

Cardinal TimeoutMs(Word Seconds) { return Cardinal{Seconds} * 1000; }

// Holds the lock file's in-process section for a scope.
class TFileSectionGuard {
 public:
  explicit TFileSectionGuard(TDIRIDIEngineFile& File) : FFile(File) { FFile.LockFile(); }
  ~TFileSectionGuard() { FFile.UnlockFile(); }
  TFileSectionGuard(const TFileSectionGuard&) = delete;
  TFileSectionGuard& operator=(const TFileSectionGuard&) = delete;

 private:
  TDIRIDIEngineFile& FFile;
};

}  // namespace

// Holds the lock file's read or write lock for a scope. The release raises
// its error only when no other error is on its way.
class TDIRIDIDatabaseLockManager::TLockFileLock {
 public:
  TLockFileLock(TDIRIDIDatabaseLockManager& Manager, bool Write)
      : FManager(Manager), FWrite(Write) {
    if (FWrite) {
      FManager.WriteLockLockFile();
    } else {
      FManager.ReadLockLockFile();
    }
  }
  ~TLockFileLock() noexcept(false) {
    const bool Unwinding = std::uncaught_exceptions() > FExceptions;
    try {
      if (FWrite) {
        FManager.WriteUnlockLockFile();
      } else {
        FManager.ReadUnlockLockFile();
      }
    } catch (...) {
      if (!Unwinding) throw;
    }
  }
  TLockFileLock(const TLockFileLock&) = delete;
  TLockFileLock& operator=(const TLockFileLock&) = delete;

 private:
  TDIRIDIDatabaseLockManager& FManager;
  const bool FWrite;
  const int FExceptions = std::uncaught_exceptions();
};

TDIRIDIDatabaseLockManager::TDIRIDIDatabaseLockManager(TDIRIDILockFileOwner* Owner)
    : FOwner(Owner), FLockFileBuffer(4, 0) {
  PutInt32LE(FLockFileBuffer.data(), 4);
}

TDIRIDIDatabaseLockManager::~TDIRIDIDatabaseLockManager() {
  // A lock left behind would block every other process until this one
  // ends, since other handles of this process keep the OS file open.
  for (auto& Table : FTableLockManagers) Table->ReleaseAll();
  if (FDatabaseTransLocked) {
    try {
      const TDIRIDIEngineManager& Engine = GetEngineManager();
      UnlockRange(Engine.TransLockRange(), Engine.TransLockByte() - Engine.TransLockRange());
    } catch (...) {
    }
  }
  if (FDatabaseWriteLocked) {
    try {
      const TDIRIDIEngineManager& Engine = GetEngineManager();
      UnlockRange(Engine.TransWriteLockRange(),
                  Engine.WriteLockByte() - Engine.TransWriteLockRange());
    } catch (...) {
    }
  }
  FTableLockManagers.clear();
  FLockFile.CloseFile();
}

// ---- Opening ----

void TDIRIDIDatabaseLockManager::Open() {
  FLockFile.CloseFile();
  FLockFile.SetInMemory(FOwner->InMemory());
  FLockFile.SetFileName(FOwner->Directory() + GetEngineManager().LockFileName());
  FLockFile.SetHidden(true);
  FLockFile.SetExclusive(false);
  FLockFile.SetReadOnly(false);
  FReadOnly = false;
  if (!OpenOrCreateLockFile()) {
    FReadOnly = true;
    return;
  }
  FReadOnly = FLockFile.ReadOnly();
  if (FReadOnly) return;
  // An empty file was just made (here or by another opener that has not
  // filled it yet): whoever first holds the write lock over it fills it.
  if (LockFileSize() == 0) {
    TLockFileLock Lock(*this, true);
    ReadOrFillSlots();
  } else {
    TLockFileLock Lock(*this, false);
    ReadSlots();
  }
}

bool TDIRIDIDatabaseLockManager::OpenOrCreateLockFile() {
  if (FLockFile.InMemory()) {
    // Memory files live in this process only, so one section orders every
    // opener: the creator's exclusive hold on the new file, while it is
    // made, is never met by another opener's look and open.
    std::lock_guard<std::mutex> Guard(gMemoryLockFileCreation);
    if (!FLockFile.Exists()) {
      FLockFile.CreateFile();
      FLockFile.CloseFile();
    }
    FLockFile.OpenFile();
    return true;
  }
  Integer LastError = DIRIDI_OSENOENT;
  for (Integer Attempt = 0; Attempt < kOpenAttempts; ++Attempt) {
    if (FLockFile.Exists()) {
      try {
        FLockFile.OpenFile();
        return true;
      } catch (const EDIRIDIEngineError& E) {
        if (RefusesWriting(E.OSSystemErrorCode())) return false;
        if (E.ErrorCode() != DIRIDI_OSENOENT) throw;
        // Gone between the look and the open: try again.
      }
    } else {
      const Integer Result = CreateLockFileExclusively();
      if (Result < 0) {
        const Integer OSError = GetOSError();
        if (RefusesWriting(OSError)) return false;
        if (OSError != EEXIST) {
          GetEngineManager().RaiseTableError(static_cast<Word>(-Result), FLockFile.FileName());
        }
        LastError = -Result;
      }
      continue;  // open what is there now
    }
    YieldThread();
  }
  GetEngineManager().RaiseTableError(static_cast<Word>(LastError), FLockFile.FileName());
}

Integer TDIRIDIDatabaseLockManager::CreateLockFileExclusively() {
  TNewFileNames Names;
  return TDIRIDIPhysicalFile::CreateExclusive(FLockFile.FileName(), Names);
}

// ---- Slots ----

LargeInt TDIRIDIDatabaseLockManager::LockFileSize() {
  TDIRIDIFile* File = FLockFile.BaseFile();
  const LargeInt Size = File == nullptr ? -1 : File->FileSize();
  if (Size < 0) GetEngineManager().RaiseTableError(DIRIDI_READERR, FLockFile.FileName());
  return Size;
}

void TDIRIDIDatabaseLockManager::LockFileCorrupt() {
  GetEngineManager().RaiseError(DIRIDI_READERR, {}, {}, ProperDatabaseName(), FLockFile.FileName());
}

void TDIRIDIDatabaseLockManager::ReadSlots() {
  if (FReadOnly) return;
  TFileSectionGuard Section(FLockFile);
  const LargeInt Size = LockFileSize();
  if (Size == 0) return;  // not filled yet
  if (Size < kHeaderSize) LockFileCorrupt();
  Byte Header[kHeaderSize];
  if (FLockFile.Seek(0, 0) != 0) LockFileCorrupt();
  FLockFile.Read(Header, kHeaderSize, false);
  const Integer Count = GetInt32LE(Header);
  const Integer Length = GetInt32LE(Header + 4);
  if (Count == FUpdateCount && Length == GetInt32LE(FLockFileBuffer.data())) return;

  // Slots are only appended: the known part stays as it is, and the rest
  // must fit the file and its limits.
  const LargeInt Known = static_cast<LargeInt>(FLockFileBuffer.size()) - 4;
  const LargeInt Area = LargeInt{Length} - 4;
  if (Area < Known || Area > kLargestSlotArea || Area > Size - kHeaderSize) LockFileCorrupt();
  std::vector<Byte> Buffer = FLockFileBuffer;
  Buffer.resize(static_cast<std::size_t>(4 + Area));
  if (Area > Known) {
    if (FLockFile.Seek(kHeaderSize + Known, 0) != kHeaderSize + Known) LockFileCorrupt();
    FLockFile.Read(Buffer.data() + 4 + Known, static_cast<Integer>(Area - Known), false);
  }
  // Check every new slot before taking any of them.
  std::vector<AnsiString> Names;
  for (LargeInt Offset = 4 + Known; Offset < 4 + Area;) {
    const LargeInt NameLength = Buffer[static_cast<std::size_t>(Offset)];
    if (Offset + 1 + NameLength > 4 + Area) LockFileCorrupt();
    Names.emplace_back(reinterpret_cast<const char*>(Buffer.data() + Offset + 1),
                       static_cast<std::size_t>(NameLength));
    Offset += 1 + NameLength;
  }
  PutInt32LE(Buffer.data(), Length);
  FLockFileBuffer.swap(Buffer);
  FUpdateCount = Count;
  // Slots beyond the last TableID the lock layout has room for get no lock
  // manager; their bytes stay so that a rewrite keeps them.
  for (const AnsiString& Name : Names) {
    if (TableLockManagerCount() >= DIRIDI_MAX_LOCK_FILE_SLOTS) break;
    TakeSlot(Name);
  }
}

void TDIRIDIDatabaseLockManager::ReadOrFillSlots() {
  if (FReadOnly) return;
  if (LockFileSize() != 0) {
    ReadSlots();
    return;
  }
  // The write lock keeps every other filler out. The listing runs outside
  // the file's section: it takes the file registry's lock, which always
  // comes before a file's section.
  std::vector<AnsiString> Names;
  FOwner->ListTableNames(Names);
  for (const AnsiString& Name : Names) {
    if (TableLockManagerCount() >= DIRIDI_MAX_LOCK_FILE_SLOTS) {
      break;  // the rest get 9480 when opened
    }
    if (FTableIndex.count(SlotKey(Name)) == 0) AppendTable(Name);
  }
  WriteSlots();
}

TDIRIDITableLockManager* TDIRIDIDatabaseLockManager::TakeSlot(const AnsiString& TableName) {
  const Integer Index = TableLockManagerCount();
  auto Table = std::make_unique<TDIRIDITableLockManager>(this, Index + 1, TableName);
  // A table that turns up while a database lock is held is covered by it.
  Table->SetDatabaseLockMark(TDIRIDILockState::lsTransLocked, FDatabaseTransLocked);
  Table->SetDatabaseLockMark(TDIRIDILockState::lsWriteLocked, FDatabaseWriteLocked);
  FTableIndex.emplace(SlotKey(TableName), Index);
  FTableLockManagers.push_back(std::move(Table));
  return FTableLockManagers.back().get();
}

void TDIRIDIDatabaseLockManager::AppendTable(const AnsiString& TableName) {
  TakeSlot(TableName)->WriteSlot(FLockFileBuffer);
  PutInt32LE(FLockFileBuffer.data(), static_cast<Integer>(FLockFileBuffer.size()));
}

void TDIRIDIDatabaseLockManager::WriteSlots() {
  if (FReadOnly) return;
  TFileSectionGuard Section(FLockFile);
  FUpdateCount = FUpdateCount == std::numeric_limits<Integer>::max() ? 1 : FUpdateCount + 1;
  Byte Header[kHeaderSize];
  PutInt32LE(Header, FUpdateCount);
  std::copy_n(FLockFileBuffer.begin(), 4, Header + 4);
  // The slots first, the counts last: see the header.
  const Integer Area = static_cast<Integer>(FLockFileBuffer.size()) - 4;
  if (FLockFile.Seek(kHeaderSize, 0) != kHeaderSize) {
    GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, FLockFile.FileName());
  }
  if (Area > 0) FLockFile.Write(FLockFileBuffer.data() + 4, Area);
  if (FLockFile.Seek(0, 0) != 0) {
    GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, FLockFile.FileName());
  }
  FLockFile.Write(Header, kHeaderSize);
  FLockFile.Flush();
}

TDIRIDITableLockManager* TDIRIDIDatabaseLockManager::AddTable(const AnsiString& TableName) {
  TLockFileLock Lock(*this, true);
  ReadOrFillSlots();
  const auto Found = FTableIndex.find(SlotKey(TableName));
  if (Found != FTableIndex.end()) return TableLockManager(Found->second);
  CheckTableLimit();
  AppendTable(TableName);
  try {
    WriteSlots();
  } catch (...) {
    // A slot that never reached the file must not be handed out.
    FTableIndex.erase(SlotKey(TableName));
    FTableLockManagers.pop_back();
    FLockFileBuffer.resize(FLockFileBuffer.size() - 1 -
                           std::min(TableName.size(), kLongestSlotName));
    PutInt32LE(FLockFileBuffer.data(), static_cast<Integer>(FLockFileBuffer.size()));
    throw;
  }
  return FTableLockManagers.back().get();
}

Integer TDIRIDIDatabaseLockManager::FindTable(const AnsiString& TableName) const {
  const auto Found = FTableIndex.find(SlotKey(TableName));
  return Found == FTableIndex.end() ? -1 : Found->second;
}

void TDIRIDIDatabaseLockManager::CheckTableLimit() const {
  if (TableLockManagerCount() >= DIRIDI_MAX_LOCK_FILE_SLOTS) {
    RaiseDatabaseError(DIRIDI_DATABASEFULL);
  }
}

// ---- Lock primitives ----

bool TDIRIDIDatabaseLockManager::LockReaderByte(Word& Slot, Word Timeout, LargeInt RegionStart,
                                                TDIRIDIReaderNote* Note) {
  Slot = DrawReaderSlot();
  TDIRIDIReaderNote Found;
  if (Note != nullptr) *Note = Found;
  if (FReadOnly) return true;
  return PollLock(TimeoutMs(Timeout), [this] { return FOwner->Directory(); }, [&] {
    TDIRIDIFile* File = FLockFile.BaseFile();
    // The byte that stands for this reader may be another reader's of this
    // process (engine_files.h).
    LargeInt Byte = RegionStart + Slot - 1;
    if (File != nullptr && File->LockReader(RegionStart, Byte, Found)) {
      Slot = static_cast<Word>(Byte - RegionStart + 1);
      if (Note != nullptr) *Note = Found;
      return true;
    }
    Slot = DrawReaderSlot();  // another reader may hold this byte
    return false;
  });
}

bool TDIRIDIDatabaseLockManager::UnlockReaderByte(Word Slot, LargeInt RegionStart) {
  if (FReadOnly) return true;
  TDIRIDIFile* File = FLockFile.BaseFile();
  return File != nullptr && File->UnlockReader(RegionStart, RegionStart + Slot - 1);
}

void TDIRIDIDatabaseLockManager::SetReaderNote(LargeInt RegionStart, const TDIRIDIReaderNote& Note) {
  if (FReadOnly) return;
  if (TDIRIDIFile* File = FLockFile.BaseFile()) File->SetReaderNote(RegionStart, Note);
}

bool TDIRIDIDatabaseLockManager::LockRange(Word Timeout, LargeInt Length, LargeInt Offset) {
  if (FReadOnly) return true;
  return PollLock(TimeoutMs(Timeout), [this] { return FOwner->Directory(); },
                  [&] { return FLockFile.LockRegion(Offset, Length, true); });
}

bool TDIRIDIDatabaseLockManager::UnlockRange(LargeInt Length, LargeInt Offset) {
  if (FReadOnly) return true;
  return FLockFile.LockRegion(Offset, Length, false);
}

Integer TDIRIDIDatabaseLockManager::TryLockRanges(const TDIRIDIByteRange* Ranges, Integer Count) {
  if (FReadOnly) return Count;
  TDIRIDIFile* File = FLockFile.BaseFile();
  return File == nullptr ? 0 : File->TakeLocks(Ranges, Count);
}

Integer TDIRIDIDatabaseLockManager::UnlockRanges(const TDIRIDIByteRange* Ranges, Integer Count) {
  if (FReadOnly) return Count;
  TDIRIDIFile* File = FLockFile.BaseFile();
  return File == nullptr ? 0 : File->ReleaseLocks(Ranges, Count);
}

// ---- Locks of the lock file ----

void TDIRIDIDatabaseLockManager::ReadLockLockFile() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!LockReaderByte(FLockSlot, kLockFileTimeout,
                      Engine.FileLockByte() - Engine.FileLockRange())) {
    RaiseDatabaseError(DIRIDI_LOCKREADLOCK);
  }
}

void TDIRIDIDatabaseLockManager::ReadUnlockLockFile() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!UnlockReaderByte(FLockSlot, Engine.FileLockByte() - Engine.FileLockRange())) {
    RaiseDatabaseError(DIRIDI_LOCKREADUNLOCK);
  }
}

void TDIRIDIDatabaseLockManager::WriteLockLockFile() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!LockRange(kLockFileTimeout, Engine.FileLockRange(),
                 Engine.FileLockByte() - Engine.FileLockRange())) {
    RaiseDatabaseError(DIRIDI_LOCKWRITELOCK);
  }
}

void TDIRIDIDatabaseLockManager::WriteUnlockLockFile() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!UnlockRange(Engine.FileLockRange(), Engine.FileLockByte() - Engine.FileLockRange())) {
    RaiseDatabaseError(DIRIDI_LOCKWRITEUNLOCK);
  }
}

// ---- Database locks ----

void TDIRIDIDatabaseLockManager::TransLockDatabase() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!LockRange(Engine.TransLockTimeout(), Engine.TransLockRange(),
                 Engine.TransLockByte() - Engine.TransLockRange())) {
    RaiseDatabaseError(DIRIDI_TRANSLOCK);
  }
  FDatabaseTransLocked = true;
  MarkTables(TDIRIDILockState::lsTransLocked, true);
}

void TDIRIDIDatabaseLockManager::TransUnlockDatabase() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!UnlockRange(Engine.TransLockRange(), Engine.TransLockByte() - Engine.TransLockRange())) {
    RaiseDatabaseError(DIRIDI_TRANSUNLOCK);
  }
  FDatabaseTransLocked = false;
  MarkTables(TDIRIDILockState::lsTransLocked, false);
}

void TDIRIDIDatabaseLockManager::TransWriteLockDatabase() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!LockRange(Engine.WriteLockTimeout(), Engine.TransWriteLockRange(),
                 Engine.WriteLockByte() - Engine.TransWriteLockRange())) {
    RaiseDatabaseError(DIRIDI_TRANSLOCK);
  }
  FDatabaseWriteLocked = true;
  MarkTables(TDIRIDILockState::lsWriteLocked, true);
}

void TDIRIDIDatabaseLockManager::TransWriteUnlockDatabase() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  if (!UnlockRange(Engine.TransWriteLockRange(),
                   Engine.WriteLockByte() - Engine.TransWriteLockRange())) {
    RaiseDatabaseError(DIRIDI_TRANSUNLOCK);
  }
  FDatabaseWriteLocked = false;
  MarkTables(TDIRIDILockState::lsWriteLocked, false);
}

void TDIRIDIDatabaseLockManager::MarkTables(TDIRIDILockState State, bool Marked) {
  for (auto& Table : FTableLockManagers) Table->SetDatabaseLockMark(State, Marked);
}

void TDIRIDIDatabaseLockManager::RaiseDatabaseError(Word ErrorCode) const {
  GetEngineManager().RaiseError(ErrorCode, {}, {}, ProperDatabaseName());
}

}  // namespace diridi
