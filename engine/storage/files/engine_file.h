// TDIRIDIEngineFile: the handle through which the engine works on one file
// (a table file, the lock file of a database, a backup file).
//
// It owns one handle of a shared TDIRIDIFile from the engine manager's file
// registries (file_registry.h), turns their negative results into engine
// errors raised with the file's proper name, checks that reads and writes
// move the whole amount, offers byte-range locks of the file, and copies
// whole files, plain or compressed (file_copy.h).
//
// Errors are raised through the engine manager (GetEngineManager) as
// EDIRIDIEngineError with ProperFileName as the table name: 9217 for a read
// that failed or came back short, 9218 for a write or flush that failed,
// the registry's codes (11010, 11013, the OS codes) and the copy codes
// (15001, 15002).
//
// One engine file is used by one thread at a time; several engine files of
// one name share the file object, whose operations are serialised. A disk
// file has one OS position for all its handles, so a caller that seeks and
// then reads or writes brackets both with LockFile / UnlockFile.
#pragma once

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/files/engine_files.h"
#include "engine/storage/files/file_copy.h"

namespace diridi {

class TDIRIDIEngineFile : public TDIRIDIBaseObject {
 public:
  TDIRIDIEngineFile();
  // Closes the file when it is open.
  ~TDIRIDIEngineFile() override;
  TDIRIDIEngineFile(const TDIRIDIEngineFile&) = delete;
  TDIRIDIEngineFile& operator=(const TDIRIDIEngineFile&) = delete;

  // The name used in error contexts: FileName here; the table files give
  // their table's name.
  virtual AnsiString GetProperFileName() const;
  AnsiString ProperFileName() const { return GetProperFileName(); }

  // Opens FileName with the flags Exclusive, ReadOnly, Temporary, Hidden;
  // afterwards ReadOnly tells whether this handle may not write and
  // MarkedReadOnly whether the disk file carries the read-only mark. A file
  // that is already open through this object is closed first.
  virtual void OpenFile();
  // Gives the handle back; harmless when nothing is open.
  virtual void CloseFile();
  // Creates (or empties) FileName, exclusive to this handle.
  virtual void CreateFile();
  virtual void DeleteFile();
  // Renames the (closed) file; FileName follows.
  virtual void RenameFile(const AnsiString& NewName);

  // Copies this open file into a new file NewName of the same kind.
  virtual void CopyToFile(const AnsiString& NewName, Byte Compression, void* ClientData,
                          pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent);
  // Replaces this open file's contents with the file FromName of the same
  // kind, plain or compressed.
  virtual void CopyFromFile(const AnsiString& FromName, void* ClientData,
                            pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent);
  // Appends this file to the open EngineFile at its position.
  virtual void CopyTo(TDIRIDIEngineFile& EngineFile, Byte Compression, void* ClientData,
                      pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent);
  // Replaces this file's contents with TotalBytes read from the stream
  // EngineFile at its position.
  virtual void CopyFrom(TDIRIDIEngineFile& EngineFile, LargeInt TotalBytes, void* ClientData,
                        pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent);
  // Moves the stream EngineFile past a file of TotalBytes.
  virtual void SkipFrom(TDIRIDIEngineFile& EngineFile, LargeInt TotalBytes);

  // Reads at the position; fewer bytes than NumBytes raise 9217 unless
  // IgnoreLessBytes. A failing read always raises. The bytes read.
  virtual Integer Read(void* Buffer, Integer NumBytes, bool IgnoreLessBytes);
  // A length byte, then that many characters. The characters read.
  virtual Integer ReadString(AnsiString& Buffer, bool IgnoreLessBytes);
  // Writes every byte or raises 9218. 0 bytes set the end of the file at
  // the position.
  virtual void Write(const void* Buffer, Integer NumBytes);
  // Read and Write at Position, leaving the handle's position alone (one
  // positional system call on a disk file, no seek).
  Integer ReadAt(LargeInt Position, void* Buffer, Integer NumBytes, bool IgnoreLessBytes);
  void WriteAt(LargeInt Position, const void* Buffer, Integer NumBytes);
  // Forces the file's data to disk; a failure raises 9218.
  virtual void Flush();

  // A length byte (at most 255) and the text, cut at 255 characters.
  void WriteString(const AnsiString& Buffer);
  // From 0 start, 1 current, 2 end; the new position (-1 when refused, 0
  // without an open file).
  LargeInt Seek(LargeInt Position, Integer From);
  LargeInt GetPos();
  // The size; the position stays where it was. 0 without an open file.
  LargeInt GetSize();
  // Locks (LockIt) or unlocks a byte range; false when refused or closed.
  bool LockRegion(LargeInt Offset, LargeInt LockLength, bool LockIt) {
    if (FBaseFile == nullptr) return false;
    const TDIRIDIByteRange Range{Offset, LockLength};
    return (LockIt ? FBaseFile->TakeLocks(&Range, 1) : FBaseFile->ReleaseLocks(&Range, 1)) == 1;
  }
  // Unlocks each of Count ranges in turn, stopping at the first that
  // fails: the number unlocked (0 when closed).
  Integer UnlockRegions(const TDIRIDIByteRange* Ranges, Integer Count) {
    return FBaseFile == nullptr ? 0 : FBaseFile->ReleaseLocks(Ranges, Count);
  }
  bool Exists();
  // Enter and leave the shared file object's section (nothing when closed).
  void LockFile();
  void UnlockFile();

  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool Value) { FInMemory = Value; }
  TDIRIDIFile* BaseFile() const { return FBaseFile; }
  const AnsiString& FileName() const { return FFileName; }
  void SetFileName(const AnsiString& Value) { FFileName = Value; }
  Integer Handle() const { return FHandle; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool IsOpen() const { return FIsOpen; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Hidden() const { return FHidden; }
  void SetHidden(bool Value) { FHidden = Value; }

 private:
  [[noreturn]] void Fail(Integer Code) const;
  void CheckCopy(Integer Result, const AnsiString& Name) const;

  bool FInMemory = false;
  TDIRIDIFile* FBaseFile = nullptr;
  AnsiString FFileName;
  Integer FHandle = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FIsOpen = false;
  bool FTemporary = false;
  bool FHidden = false;
};

}  // namespace diridi
