#include "engine/storage/files/physical_file.h"

#include <algorithm>
#include <cerrno>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_name_case.h"
#include "engine/foundation/os/os_range_locks.h"
#include "engine/foundation/os/path_mapping.h"

namespace diridi {

TDIRIDIPhysicalFile::TDIRIDIPhysicalFile(TDIRIDIEngineManager* Owner) : TDIRIDIFile(Owner) { FOSLocks = true; }

TDIRIDIPhysicalFile::~TDIRIDIPhysicalFile() {
  if (FPhysicalHandle != 0) FileCloseA(FPhysicalHandle);
}

void TDIRIDIPhysicalFile::CloseOSHandleIfUnused() {
  if (FUseCount == 0 && FPhysicalHandle != 0) {
    KnowSize(-1);
    {
      // The OS lets every lock of the handle go with it.
      std::lock_guard Guard(FHoldsLock);
      FHolds.clear();
    }
    FileCloseA(FPhysicalHandle);
    FPhysicalHandle = 0;
  }
}

LargeInt TDIRIDIPhysicalFile::FileSize() {
  TCriticalSectionGuard Guard(FFileSection);
  if (FPhysicalHandle == 0) return -1;
  if (const LargeInt Known = KnownSize(); Known >= 0) return Known;
  const LargeInt Size = FileSizeA(FPhysicalHandle);
  if (FExclusive) KnowSize(Size);
  return Size;
}

Integer TDIRIDIPhysicalFile::CreateNew() {
  TCriticalSectionGuard Guard(FFileSection);
  if (FPhysicalHandle == 0) {
    // The OS layer takes the exclusive share before it empties an existing
    // file, so a file another handle or process holds open stays intact and
    // the create fails with the sharing error.
    const TOSFileHandle Handle = FileCreateA(EnginePathToOSPath(FFileName), FTemporary, FHidden);
    if (Handle == InvalidFileHandle) return -FileOSError();
    FPhysicalHandle = Handle;
    FReadOnly = false;
    FMarkedReadOnly = false;
  } else {
    // Another handle holds the file open (the registry does not let this
    // happen); emptying it under that handle's feet would lose its data.
    SetOSError(EWOULDBLOCK);
    return -FileOSError();
  }
  const Integer Handle = TDIRIDIFile::CreateNew();
  if (Handle < 0) CloseOSHandleIfUnused();
  NoteHandle(Handle);
  return Handle;
}

Integer TDIRIDIPhysicalFile::Open() {
  TCriticalSectionGuard Guard(FFileSection);
  if (FUseCount == 0 && FPhysicalHandle == 0) {
    const std::string OSName = EnginePathToOSPath(FFileName);
    FMarkedReadOnly = false;
    const Integer Marked = IsFileReadOnly(OSName);
    if (Marked < 0) return -FileOSError();
    if (Marked == 1) {
      FReadOnly = true;
      FMarkedReadOnly = true;
    }
    const TFileShareMode Share = FExclusive ? TFileShareMode::Exclusive : TFileShareMode::Shared;
    TOSFileHandle Handle = FileOpenShared(OSName, FReadOnly, Share);
    if (Handle == InvalidFileHandle) {
      if (FReadOnly) return -FileOSError();
      Handle = FileOpenShared(OSName, true, Share);
      if (Handle == InvalidFileHandle) return -FileOSError();
      FReadOnly = true;
    }
    FPhysicalHandle = Handle;
  }
  const Integer Handle = TDIRIDIFile::Open();
  if (Handle < 0) CloseOSHandleIfUnused();
  NoteHandle(Handle);
  return Handle;
}

void TDIRIDIPhysicalFile::NoteHandle(Integer Handle) {
  if (Handle <= 0) return;
  std::atomic<Integer>& Slot = HandleSlot(Handle);
  if (Slot.load(std::memory_order_relaxed) == 0) Slot.store(Handle, std::memory_order_release);
}

void TDIRIDIPhysicalFile::ForgetHandle(Integer Handle) {
  if (Handle <= 0) return;
  std::atomic<Integer>& Slot = HandleSlot(Handle);
  if (Slot.load(std::memory_order_relaxed) == Handle) Slot.store(0, std::memory_order_release);
}

void TDIRIDIPhysicalFile::Close(Integer FileHandle) {
  TCriticalSectionGuard Guard(FFileSection);
  ForgetHandle(FileHandle);
  TDIRIDIFile::Close(FileHandle);
  CloseOSHandleIfUnused();
}

Integer TDIRIDIPhysicalFile::Rename(const AnsiString& NewName) {
  TCriticalSectionGuard Guard(FFileSection);
  const AnsiString From = EnginePathToOSPath(FFileName);
  const AnsiString To = EnginePathToOSPath(NewName);
  if (!FileRenameA(From, To)) return -FileOSError();
  FFileName = NewName;
  // A table's files are renamed as steps of a change that must survive a
  // power loss once it returns: the new name (and the old one's going)
  // reach the disk before the next step. A file system that cannot sync a
  // directory has nothing more to give; the rename itself stands.
  AnsiString FromDirectory;
  AnsiString ToDirectory;
  AnsiString Name;
  SplitOSPath(From, FromDirectory, Name);
  SplitOSPath(To, ToDirectory, Name);
  DirectorySyncA(To);
  if (FromDirectory != ToDirectory) DirectorySyncA(From);
  return 0;
}

Integer TDIRIDIPhysicalFile::Delete() {
  TCriticalSectionGuard Guard(FFileSection);
  if (!FileDeleteA(EnginePathToOSPath(FFileName))) return -FileOSError();
  return 0;
}

Integer TDIRIDIPhysicalFile::Read(Integer FileHandle, void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || FPhysicalHandle == 0) return 0;
  const Integer Result = FileReadA(FPhysicalHandle, Buffer, NumBytes);
  if (Result < 0) FileOSError();
  return Result;
}

Integer TDIRIDIPhysicalFile::Write(Integer FileHandle, const void* Buffer, Integer NumBytes) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || FPhysicalHandle == 0) return 0;
  KnowSize(-1);
  if (NumBytes == 0) {
    if (FileTruncateA(FPhysicalHandle)) return 0;
    FileOSError();
    return -1;
  }
  const Integer Result = FileWriteA(FPhysicalHandle, Buffer, NumBytes);
  if (Result < 0) FileOSError();
  return Result;
}

bool TDIRIDIPhysicalFile::Flush(Integer FileHandle) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FPhysicalHandle == 0) return false;
  if (FileFlushA(FPhysicalHandle)) return true;
  FileOSError();
  return false;
}

Integer TDIRIDIPhysicalFile::ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position) {
  // A read at a position leaves the shared OS position alone, so at most
  // the handle check runs in the file section, and mostly the handle's slot
  // answers without it: readers of one file (every session of a server)
  // read side by side. The caller's handle keeps the OS handle open
  // meanwhile.
  Integer OSHandle;
  if (FileHandle > 0 && HandleSlot(FileHandle).load(std::memory_order_acquire) == FileHandle) {
    OSHandle = FPhysicalHandle.load(std::memory_order_acquire);
    if (OSHandle == 0) return 0;
  } else {
    TCriticalSectionGuard Guard(FFileSection);
    if (FindHandle(FileHandle) == nullptr || FPhysicalHandle == 0) return 0;
    OSHandle = FPhysicalHandle;
  }
  if (NumBytes < 0 || Position < 0) return -1;
  const Integer Result = FileReadAtA(OSHandle, Buffer, NumBytes, Position);
  if (Result < 0) FileOSError();
  return Result;
}

Integer TDIRIDIPhysicalFile::WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position) {
  // A cut where the file ends already (a table emptied again whose blocks
  // never left its cache) does nothing, and answers 0 whatever the handle:
  // it is done without the file section. A write under the section racing
  // with it is one made after it.
  if (NumBytes == 0 && Position >= 0 && KnownSize() == Position) return 0;
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || FPhysicalHandle == 0) return 0;
  if (NumBytes < 0 || Position < 0) return -1;
  if (NumBytes == 0) {
    // Cutting the file there: nothing to do when it ends there already (a
    // table emptied again whose blocks never left its cache).
    if (KnownSize() == Position) return 0;
    if (!FileTruncateAtA(FPhysicalHandle, Position)) {
      KnowSize(-1);
      FileOSError();
      return -1;
    }
    KnowSize(FExclusive ? Position : -1);
    return 0;
  }
  const Integer Result = FileWriteAtA(FPhysicalHandle, Buffer, NumBytes, Position);
  if (Result < 0) {
    KnowSize(-1);
    FileOSError();
  } else if (const LargeInt Known = KnownSize(); Known >= 0) {
    KnowSize(std::max(Known, Position + Result));
  }
  return Result;
}

LargeInt TDIRIDIPhysicalFile::Seek(Integer FileHandle, LargeInt Position, Integer From) {
  TCriticalSectionGuard Guard(FFileSection);
  if (FindHandle(FileHandle) == nullptr || FPhysicalHandle == 0) return -1;
  const LargeInt Result = FileSeekA(FPhysicalHandle, From, Position);
  if (Result < 0) FileOSError();
  return Result;
}

bool TDIRIDIPhysicalFile::Lock(LargeInt Offset, LargeInt LockLength) {
  // The OS layer serialises range locks itself; the file section is not
  // taken, so a lock request never waits for a long read.
  const Integer Handle = FPhysicalHandle;
  if (Handle == 0) return false;
  // A refusal is routine (lock managers poll), so it leaves no OS error
  // behind for the next raised engine error.
  return FileLockRegion(Handle, Offset, LockLength);
}

bool TDIRIDIPhysicalFile::Unlock(LargeInt Offset, LargeInt LockLength) {
  const Integer Handle = FPhysicalHandle;
  if (Handle == 0) return false;
  return FileUnlockRegion(Handle, Offset, LockLength);
}

Integer TDIRIDIPhysicalFile::LockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) {
  for (Integer I = 0; I < Count; ++I) {
    if (!Lock(Ranges[I].Offset, Ranges[I].Length)) return I;
  }
  return Count;
}

Integer TDIRIDIPhysicalFile::UnlockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) {
  for (Integer I = 0; I < Count; ++I) {
    if (!Unlock(Ranges[I].Offset, Ranges[I].Length)) return I;
  }
  return Count;
}

TDIRIDIPhysicalFile::TReaderHold* TDIRIDIPhysicalFile::FindHold(LargeInt RegionStart) {
  for (TReaderHold& Hold : FHolds) {
    if (Hold.RegionStart == RegionStart) return &Hold;
  }
  return nullptr;
}

bool TDIRIDIPhysicalFile::LockReader(LargeInt RegionStart, LargeInt& Byte, TDIRIDIReaderNote& Note) {
  Note = {};
  bool Shares = false;
  {
    std::lock_guard Guard(FHoldsLock);
    TReaderHold* Hold = FindHold(RegionStart);
    if (Hold != nullptr && Hold->Settled) {
      ++Hold->Readers;
      Byte = Hold->Byte;
      Note = Hold->Note;
      return true;
    }
    // While the held byte is being taken or given back, a reader takes its
    // own, as every reader did before the byte was shared: the OS call runs
    // outside the guard, and the other readers do not wait for it.
    if (Hold == nullptr) {
      FHolds.push_back(TReaderHold{RegionStart, Byte, 0, {}, false});
      Shares = true;
    }
  }
  const bool Locked = Lock(Byte, 1);
  if (!Shares) return Locked;
  // This reader's entry is the region's until it settles or goes.
  std::lock_guard Guard(FHoldsLock);
  TReaderHold* Mine = FindHold(RegionStart);
  if (Mine == nullptr) return Locked;  // the OS handle went meanwhile
  if (Locked) {
    Mine->Readers = 1;
    Mine->Settled = true;
  } else {
    *Mine = FHolds.back();
    FHolds.pop_back();
  }
  return Locked;
}

bool TDIRIDIPhysicalFile::UnlockReader(LargeInt RegionStart, LargeInt Byte) {
  bool Shared = false;
  {
    std::lock_guard Guard(FHoldsLock);
    TReaderHold* Hold = FindHold(RegionStart);
    // A byte that is not the region's held one is a reader's own.
    if (Hold != nullptr && Hold->Settled && Hold->Byte == Byte) {
      if (Hold->Readers > 1) {
        --Hold->Readers;
        return true;
      }
      // The last reader gives the byte back outside the guard; meanwhile
      // new readers take their own.
      Hold->Settled = false;
      Shared = true;
    }
  }
  const bool Unlocked = Unlock(Byte, 1);
  if (!Shared) return Unlocked;
  std::lock_guard Guard(FHoldsLock);
  if (TReaderHold* Hold = FindHold(RegionStart)) {
    if (Unlocked) {
      *Hold = FHolds.back();
      FHolds.pop_back();
    } else {
      // The last reader keeps the byte when the OS refuses to let it go.
      Hold->Settled = true;
    }
  }
  return Unlocked;
}

void TDIRIDIPhysicalFile::SetReaderNote(LargeInt RegionStart, const TDIRIDIReaderNote& Note) {
  // A reader on its own byte may leave a note as well: its byte has kept
  // writers out since it read, and the held byte keeps them out from now on.
  std::lock_guard Guard(FHoldsLock);
  if (TReaderHold* Hold = FindHold(RegionStart); Hold != nullptr && Hold->Settled) Hold->Note = Note;
}

bool TDIRIDIPhysicalFile::AccessIsReadOnly() const { return FPhysicalHandle != 0 && FReadOnly; }

Integer TDIRIDIPhysicalFile::CreateExclusive(const AnsiString& FileName, TNewFileNames& Names) {
  if (!Names.CreateNew(EnginePathToOSPath(FileName))) return -FileOSError();
  return 0;
}

}  // namespace diridi
