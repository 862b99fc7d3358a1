/*
 * Keeps one list of file objects, sorted by name, and hands out handles on them. Creating,
 * opening, renaming and deleting each search that list under the write lock, and the user count of
 * the object found decides between going on and refusing. Creating and opening put a new object
 * into the list only once it has a handle, whereas a reserved temporary memory name enters without
 * one and waits for a later create. Closing goes by pointer instead of name and decides whether
 * the object stays. Disk files without an object are renamed and deleted through a short-lived
 * one.
 */
#include "engine/storage/files/file_registry.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/patterns.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/files/physical_file.h"

namespace diridi {

namespace {

constexpr Integer kNotFound = -11010;  // DIRIDI_OSENOENT
constexpr Integer kInUse = -11013;     // DIRIDI_OSEACCES

// The characters of the thread number that go into temporary names: at
// most five decimal digits of its absolute value as a signed number.
AnsiString ThreadNamePart() {
  // A thread number of -1234567 gives "12345". Threads whose numbers start with the same five
  // digits share this part, so it only spreads the names; GetTempFileName still has to reserve
  // each one.
  const LargeInt Id = static_cast<Integer>(GetThreadIDA());  // wraps, as a signed thread number
  return std::to_string(Id < 0 ? -Id : Id).substr(0, 5);
}

// The position just after the directory part of an engine name.
std::size_t FileNameStart(const AnsiString& Name) {
  // For "C:\data\t.dat" the last delimiter is at 7 and the result is 8; a name without a delimiter
  // is all file name and gives 0.
  const std::size_t Delimiter = Name.find_last_of("\\:");
  return Delimiter == AnsiString::npos ? 0 : Delimiter + 1;
}

}  // namespace

TDIRIDIFileRegistry::TDIRIDIFileRegistry(bool IsMemory, TDIRIDIEngineManager* Owner,
                                         LargeInt MaximumFileSize)
    : FIsMemory(IsMemory), FOwner(Owner), FMaximumFileSize(MaximumFileSize) {}

TDIRIDIFileRegistry::~TDIRIDIFileRegistry() { Clear(); }

void TDIRIDIFileRegistry::SetMaximumFileSize(LargeInt Value) {
  // The read side is enough, as the list itself does not change. It also shuts out the callers of
  // MakeFile, which hold the write side: a file is either registered before this and reached by
  // the loop, or made later with the new limit.
  TReadLockGuard Guard(FSection);
  FMaximumFileSize.store(Value);
  if (!FIsMemory) return;
  for (TDIRIDIFile* File : FFiles) static_cast<TDIRIDIMemoryFile*>(File)->SetMaximumSize(Value);
}

LargeInt TDIRIDIFileRegistry::MaximumFileSize() const { return FMaximumFileSize.load(); }

void TDIRIDIFileRegistry::Clear() {
  TWriteLockGuard Guard(FSection);
  for (TDIRIDIFile* File : FFiles) delete File;
  FFiles.clear();
}

Integer TDIRIDIFileRegistry::Count() {
  TReadLockGuard Guard(FSection);
  return static_cast<Integer>(FFiles.size());
}

TDIRIDIFile* TDIRIDIFileRegistry::MakeFile(const AnsiString& Name) const {
  TDIRIDIFile* File;
  if (FIsMemory) {
    File = new TDIRIDIMemoryFile(FOwner, FMaximumFileSize.load());
  } else {
    File = new TDIRIDIPhysicalFile(FOwner);
  }
  File->SetFileName(Name);
  return File;
}

void TDIRIDIFileRegistry::RemoveAt(Integer Index) {
  // The pointer is taken out first, because erase drops the list's only copy of it.
  TDIRIDIFile* File = FFiles[static_cast<std::size_t>(Index)];
  FFiles.erase(FFiles.begin() + Index);
  delete File;
}

bool TDIRIDIFileRegistry::FindFile(const AnsiString& Value, Integer& IndexPos) const {
  Integer Low = 0;
  Integer High = static_cast<Integer>(FFiles.size()) - 1;
  // Everything before Low sorts before Value and everything after High sorts after it, so on a
  // miss Low is where Value belongs. Looking for "d" in "a", "c", "e": "c" moves Low to 2, "e"
  // moves High to 1, and the result is 2. An empty list gives 0.
  while (Low <= High) {
    const Integer Middle = Low + (High - Low) / 2;
    const Integer Order = CompareFileName(FFiles[static_cast<std::size_t>(Middle)]->FileName(), Value);
    if (Order == 0) {
      IndexPos = Middle;
      return true;
    }
    if (Order < 0) Low = Middle + 1;
    else High = Middle - 1;
  }
  IndexPos = Low;
  return false;
}

bool TDIRIDIFileRegistry::FileExists(const AnsiString& Value, bool IsHidden) {
  // The disk is asked directly, without the lock, since the list holds only the files that have an
  // object.
  if (!FIsMemory) return FileExistsA(EnginePathToOSPath(Value));
  TReadLockGuard Guard(FSection);
  Integer Index;
  return FindFile(Value, Index);
}

Integer TDIRIDIFileRegistry::CreateFile(const AnsiString& Value, TDIRIDIFile*& NewFile,
                                        bool IsTemporary, bool IsHidden) {
  NewFile = nullptr;
  TWriteLockGuard Guard(FSection);
  Integer Index;
  TDIRIDIFile* File;
  // Owns a newly made object until it is registered, so each early return frees it, while a file
  // already in the list is left there.
  std::unique_ptr<TDIRIDIFile> Made;
  if (FindFile(Value, Index)) {
    File = FFiles[static_cast<std::size_t>(Index)];
    if (File->UseCount() > 0) return kInUse;
  } else {
    Made.reset(MakeFile(Value));
    File = Made.get();
  }
  File->SetExclusive(true);
  File->SetReadOnly(false);
  File->SetTemporary(IsTemporary);
  File->SetHidden(IsHidden);
  const Integer Result = File->CreateNew();
  if (Result <= 0) return Result;  // a made object goes with Made
  // Index still fits, because the write lock has been held since the search that set it.
  if (Made) FFiles.insert(FFiles.begin() + Index, Made.release());
  NewFile = File;
  return Result;
}

Integer TDIRIDIFileRegistry::OpenFile(const AnsiString& Value, TDIRIDIFile*& NewFile,
                                      bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive,
                                      bool IsTemporary, bool IsHidden) {
  NewFile = nullptr;
  TWriteLockGuard Guard(FSection);
  Integer Index;
  TDIRIDIFile* File;
  std::unique_ptr<TDIRIDIFile> Made;
  if (FindFile(Value, Index)) {
    File = FFiles[static_cast<std::size_t>(Index)];
    if (File->UseCount() > 0) {
      if (File->Exclusive() || IsExclusive) return kInUse;
      // The file is shared as the first opener opened it. This opener gets
      // what it asked for, but never write access the file does not have:
      // a disk file the OS opened read-only stays read-only for everyone.
      const Integer Result = File->Open();
      if (Result <= 0) return Result;
      // A second opener asking to write gets IsReadOnly true if the file's access is read-only;
      // one asking only to read keeps true even if the file is writable.
      IsReadOnly = IsReadOnly || File->AccessIsReadOnly();
      IsMarkedReadOnly = File->MarkedReadOnly();
      NewFile = File;
      return Result;
    }
  } else {
    if (FIsMemory) return kNotFound;
    Made.reset(MakeFile(Value));
    File = Made.get();
  }
  // Without users the flags of an earlier opener no longer count, so all four are set anew, before
  // Open runs.
  File->SetExclusive(IsExclusive);
  File->SetTemporary(IsTemporary);
  File->SetHidden(IsHidden);
  File->SetReadOnly(IsReadOnly);
  const Integer Result = File->Open();
  if (Result <= 0) return Result;
  if (Made) FFiles.insert(FFiles.begin() + Index, Made.release());
  IsReadOnly = File->ReadOnly();
  IsMarkedReadOnly = File->MarkedReadOnly();
  NewFile = File;
  return Result;
}

Integer TDIRIDIFileRegistry::CloseFile(TDIRIDIFile* ExistingFile, Integer FileHandle) {
  TWriteLockGuard Guard(FSection);
  // Found by identity, so a pointer the registry no longer holds is never
  // touched.
  const auto It = std::find(FFiles.begin(), FFiles.end(), ExistingFile);
  // The order of the tests matters: UseCount is reached only for a pointer found in the list.
  if (ExistingFile == nullptr || It == FFiles.end() || ExistingFile->UseCount() == 0) return kNotFound;
  ExistingFile->Close(FileHandle);
  if (ExistingFile->UseCount() == 0) {
    // Read before RemoveAt, which frees the object. Delete also has to come first, as it needs the
    // object.
    const bool Temporary = ExistingFile->Temporary();
    if (Temporary) ExistingFile->Delete();
    if (!FIsMemory || Temporary) RemoveAt(static_cast<Integer>(It - FFiles.begin()));
  }
  return 0;
}

Integer TDIRIDIFileRegistry::RenameFile(const AnsiString& Value, const AnsiString& NewName) {
  TWriteLockGuard Guard(FSection);
  Integer Index;
  // A new spelling of the same name is not another file.
  if (CompareFileName(Value, NewName) != 0 && FindFile(NewName, Index)) return kInUse;
  if (FindFile(Value, Index)) {
    TDIRIDIFile* File = FFiles[static_cast<std::size_t>(Index)];
    if (File->UseCount() > 0) return kInUse;
    const Integer Result = File->Rename(NewName);
    if (Result != 0) return Result;
    // The file leaves its old place before the search, so that the new position is counted without
    // it. Renaming "a" to "c" in "a", "b", "d" leaves "b", "d" and inserts at 1; counted with the
    // old entry it would be 2, behind "d".
    FFiles.erase(FFiles.begin() + Index);
    Integer NewIndex;
    FindFile(NewName, NewIndex);
    FFiles.insert(FFiles.begin() + NewIndex, File);
    return 0;
  }
  if (FIsMemory) return kNotFound;
  // A disk file nobody has open has no object, so one on the stack does the work and is never
  // registered.
  TDIRIDIPhysicalFile Transient(FOwner);
  Transient.SetFileName(Value);
  return Transient.Rename(NewName);
}

Integer TDIRIDIFileRegistry::DeleteFile(const AnsiString& Value) {
  TWriteLockGuard Guard(FSection);
  Integer Index;
  if (FindFile(Value, Index)) {
    TDIRIDIFile* File = FFiles[static_cast<std::size_t>(Index)];
    if (File->UseCount() > 0) return kInUse;
    const Integer Result = File->Delete();
    // The object is dropped whatever Delete returned; the caller still gets that result.
    RemoveAt(Index);
    return Result;
  }
  if (FIsMemory) return kNotFound;
  TDIRIDIPhysicalFile Transient(FOwner);
  Transient.SetFileName(Value);
  return Transient.Delete();
}

Integer TDIRIDIFileRegistry::GetTempFileName(const AnsiString& TempDirectory,
                                             const AnsiString& Extension, bool IsHidden,
                                             AnsiString& Name) {
  Name.clear();
  AnsiString Prefix = TempDirectory;
  if (!Prefix.empty() && Prefix.back() != '\\') Prefix += '\\';
  Prefix += ThreadNamePart();
  // The name is reserved as it is found, so that two callers (threads here,
  // or other processes in the same directory) never get the same one.
  TNewFileNames Names;
  for (LargeInt Number = 0; Number <= 65535; ++Number) {
    // Directory "C:\temp", thread part "12345", number 7 and extension ".tmp" give
    // "C:\temp\123457.tmp". No dot is added, so Extension brings its own. Thread part "1" with 23
    // and "12" with 3 both give "123", which the reservation below sorts out.
    const AnsiString Candidate = Prefix + std::to_string(Number) + Extension;
    if (FIsMemory) {
      // Search and insertion share one hold of the lock, so no other thread can take the name in
      // between. The lock is released before the next candidate is tried.
      TWriteLockGuard Guard(FSection);
      Integer Index;
      if (FindFile(Candidate, Index)) continue;
      FFiles.insert(FFiles.begin() + Index, MakeFile(Candidate));
      Name = Candidate;
      return 0;
    }
    const Integer Result = TDIRIDIPhysicalFile::CreateExclusive(Candidate, Names);
    if (Result == 0) {
      Name = Candidate;
      return 0;
    }
    if (GetOSError() != EEXIST) return Result;  // a missing or closed directory ends the search
  }
  SetOSError(EEXIST, "Every temporary file name of this thread is taken in the directory");
  return -FileOSError();
}

void TDIRIDIFileRegistry::GetFileNames(const AnsiString& DirMask, bool IncludePath,
                                       bool IncludeExtensions, std::vector<AnsiString>& List) {
  List.clear();
  if (!FIsMemory) {
    std::vector<AnsiString> Names;
    GetFileList(Names, EnginePathToOSPath(DirMask), IncludeExtensions);
    for (const AnsiString& OSName : Names) List.push_back(OSPathToEnginePath(OSName));
    return;
  }
  TReadLockGuard Guard(FSection);
  for (const TDIRIDIFile* File : FFiles) {
    const AnsiString& FullName = File->FileName();
    // The mask is compared with the whole registered name, directory included, even when
    // IncludePath is false.
    if (!MatchesWildcard(FullName, DirMask, false, 0, false)) continue;
    const std::size_t Start = FileNameStart(FullName);
    AnsiString Entry = FullName.substr(Start);
    if (!IncludeExtensions) {
      // Searching Entry alone keeps a dot in the directory part from being cut at. Only the last
      // extension goes: "a.b.dat" becomes "a.b".
      const std::size_t Dot = Entry.rfind('.');
      if (Dot != AnsiString::npos) Entry.erase(Dot);
    }
    List.push_back(IncludePath ? FullName.substr(0, Start) + Entry : Entry);
  }
}

}  // namespace diridi
