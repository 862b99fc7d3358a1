// TDIRIDIFileRegistry: the open files of one kind (disk or in-memory), kept
// sorted by name so that every opener of a name shares one TDIRIDIFile.
//
// The engine manager holds two registries (disk files and files of the
// in-memory database "Memory") and forwards its file operations to them;
// TDIRIDIEngineFile (engine_file.h) is their only other client. The registry
// owns its file objects: a caller keeps the pointer it was given only while
// it holds a handle of that file. A disk file leaves the registry with its
// last user. A memory file stays registered, with its contents, after its
// last close (a table of the in-memory database lives until it is deleted
// or the registry is cleared), unless it is temporary.
//
// Names are the engine's: "\"-delimited paths for disk files, mapped to OS
// paths only where they reach the OS. Two names are the same file when
// they are equal without regard to case and to leading and trailing blanks.
//
// No operation raises (running out of memory aside): results are 0, a
// handle number or a negative engine code (-11010 not found, -11013 in use
// or denied, or the negated engine code of another OS failure).
//
// Any thread may call any operation. The registry's read-write lock guards
// its list: searches of the memory registry take the read side, every change
// and every search of the disk registry the write side. The lock is not
// re-entrant, and is never taken while a file section is held by the same
// thread in the engine's own code, so the order is always registry, then file.
#pragma once

#include <atomic>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/rw_locks.h"
#include "engine/storage/files/engine_files.h"

namespace diridi {

class TDIRIDIEngineManager;

class TDIRIDIFileRegistry {
 public:
  // IsMemory chooses the kind of file the registry makes. Owner is passed
  // to every file it makes (it may be nullptr). MaximumFileSize caps the
  // size of a memory file.
  explicit TDIRIDIFileRegistry(bool IsMemory, TDIRIDIEngineManager* Owner = nullptr,
                               LargeInt MaximumFileSize = DefaultMaximumFileSize);
  ~TDIRIDIFileRegistry();
  TDIRIDIFileRegistry(const TDIRIDIFileRegistry&) = delete;
  TDIRIDIFileRegistry& operator=(const TDIRIDIFileRegistry&) = delete;

  bool IsMemory() const { return FIsMemory; }

  // Applies to memory files made from now on and to those registered.
  void SetMaximumFileSize(LargeInt Value);
  LargeInt MaximumFileSize() const;

  // Frees every file object (closing disk files), under the write lock.
  // Handles still held by engine files become invalid: the engine clears
  // the registries only once every session is closed.
  void Clear();

  // Binary search by name; IndexPos is the match or the insertion position.
  // The caller holds the registry's lock (see above).
  bool FindFile(const AnsiString& Value, Integer& IndexPos) const;

  // Memory: whether the name is registered. Disk: whether the disk file
  // exists, open or not. IsHidden changes nothing on this platform.
  bool FileExists(const AnsiString& Value, bool IsHidden);

  // Creates (or empties) the file, exclusive to the caller. A registered
  // file with users gives -11013; a registered memory file without users is
  // emptied and re-used. Returns the handle, NewFile set, or an error
  // (NewFile nullptr).
  Integer CreateFile(const AnsiString& Value, TDIRIDIFile*& NewFile, bool IsTemporary,
                     bool IsHidden);

  // Opens the file. With other users: -11013 when it is open exclusively or
  // IsExclusive is asked; otherwise the file is shared and the first
  // opener's flags stay. A memory file that is not registered gives -11010.
  // On return IsReadOnly tells whether this opener may not write (asked
  // for, or forced because the OS opened the disk file read-only), and
  // IsMarkedReadOnly whether the disk file carries the read-only mark.
  Integer OpenFile(const AnsiString& Value, TDIRIDIFile*& NewFile, bool& IsMarkedReadOnly,
                   bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden);

  // Gives up a handle of a registered file; -11010 when the file is not
  // registered (or has no users). The last close deletes a temporary file;
  // it frees a disk file object and a temporary memory file object.
  Integer CloseFile(TDIRIDIFile* ExistingFile, Integer FileHandle);

  // -11013 when NewName is registered or Value has users.
  Integer RenameFile(const AnsiString& Value, const AnsiString& NewName);

  // -11013 when the file has users.
  Integer DeleteFile(const AnsiString& Value);

  // Finds a free name TempDirectory\<up to five digits of the thread number>
  // <n><Extension> for n = 0 .. 65535 and reserves it at once: a disk name
  // is created empty with an exclusive create (so no other thread or process
  // can be given it; the caller's CreateFile then takes the file over), a
  // memory name is registered empty without users. Returns 0 with Name set,
  // or a negative engine code with Name empty: the OS error that stopped the
  // search, or -11013 when all 65,536 names are taken.
  Integer GetTempFileName(const AnsiString& TempDirectory, const AnsiString& Extension,
                          bool IsHidden, AnsiString& Name);

  // Clears List, then adds the names of the files matching DirMask, without
  // regard to case. Memory: every registered name matching the mask ("*"
  // wildcards), with its directory when IncludePath. Disk: the directory
  // listing of the mask ("*" and "?"; names only, IncludePath has no
  // effect). Extensions only when IncludeExtensions.
  void GetFileNames(const AnsiString& DirMask, bool IncludePath, bool IncludeExtensions,
                    std::vector<AnsiString>& List);

  // Number of registered file objects.
  Integer Count();

 private:
  TDIRIDIFile* MakeFile(const AnsiString& Name) const;
  void RemoveAt(Integer Index);  // unregisters and frees; write lock held

  const bool FIsMemory;                        // constant after construction
  TDIRIDIEngineManager* const FOwner;          // constant after construction
  TDIRIDIReadWriteLock FSection;               // guards FFiles
  std::vector<TDIRIDIFile*> FFiles;            // owned, sorted by CompareFileName
  std::atomic<LargeInt> FMaximumFileSize;
};

}  // namespace diridi
