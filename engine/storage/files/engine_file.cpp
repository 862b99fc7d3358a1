/*
 * Carries one file handle from opening to closing and turns failed results into raised errors.
 * OpenFile and CreateFile get a shared file object and a handle number from the registry that
 * FInMemory selects; reads, writes, seeks and copies then pass both on, and CloseFile returns them
 * to the registry. FBaseFile is null while nothing is open, and the methods test it before use:
 * transfers raise, while Seek, GetSize and the section calls quietly do nothing.
 */
#include "engine/storage/files/engine_file.h"

#include <algorithm>

#include "engine/storage/engine/engine_manager.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/files/file_registry.h"

namespace diridi {

namespace {

TDIRIDIFileRegistry& Registry(bool InMemory) { return GetEngineManager().FileRegistry(InMemory); }

}  // namespace

TDIRIDIEngineFile::TDIRIDIEngineFile() = default;

TDIRIDIEngineFile::~TDIRIDIEngineFile() {
  // The qualified name calls this class's own CloseFile: in a destructor the derived part is
  // already gone, so no override could run.
  if (FIsOpen) TDIRIDIEngineFile::CloseFile();
}

AnsiString TDIRIDIEngineFile::GetProperFileName() const { return FFileName; }

// Takes a code of either sign: registry results arrive negative, the DIRIDI_ constants are passed
// as they are. A result of -11012 is raised as 11012.
void TDIRIDIEngineFile::Fail(Integer Code) const {
  GetEngineManager().RaiseTableError(static_cast<Word>(Code < 0 ? -Code : Code), ProperFileName());
}

// Zero and positive copy results pass; a negative one is raised under the name the caller chose.
void TDIRIDIEngineFile::CheckCopy(Integer Result, const AnsiString& Name) const {
  if (Result < 0) GetEngineManager().RaiseTableError(static_cast<Word>(-Result), Name);
}

void TDIRIDIEngineFile::OpenFile() {
  if (FIsOpen) CloseFile();  // a second open must not leave the first handle behind
  if (!Exists()) Fail(DIRIDI_OSENOENT);
  FMarkedReadOnly = false;
  // The file object stays in a local until the result is known, so a refused open leaves
  // FBaseFile, FHandle and FIsOpen in their closed state.
  TDIRIDIFile* File = nullptr;
  const Integer Result = Registry(FInMemory).OpenFile(FFileName, File, FMarkedReadOnly, FReadOnly,
                                                      FExclusive, FTemporary, FHidden);
  if (Result < 0) Fail(Result);
  FBaseFile = File;
  FHandle = Result;
  FIsOpen = true;
}

void TDIRIDIEngineFile::CreateFile() {
  if (FIsOpen) CloseFile();
  TDIRIDIFile* File = nullptr;
  const Integer Result = Registry(FInMemory).CreateFile(FFileName, File, FTemporary, FHidden);
  if (Result < 0) Fail(Result);
  FBaseFile = File;
  FHandle = Result;
  // A created file is there to be written, so flags left from an earlier open must not linger.
  FReadOnly = false;
  FMarkedReadOnly = false;
  FIsOpen = true;
}

void TDIRIDIEngineFile::CloseFile() {
  // Never raises, so that a destructor may close: without a manager there
  // is no registry left to give the handle back to.
  TDIRIDIEngineManager* Manager = FindEngineManager();
  // The registry is chosen by FInMemory again, so that flag must not change while the file is
  // open. The fields below are cleared even without a manager, which makes a second close do
  // nothing.
  if (FHandle > 0 && FBaseFile != nullptr && Manager != nullptr) {
    Manager->FileRegistry(FInMemory).CloseFile(FBaseFile, FHandle);
  }
  FBaseFile = nullptr;
  FHandle = 0;
  FIsOpen = false;
}

void TDIRIDIEngineFile::DeleteFile() {
  const Integer Result = Registry(FInMemory).DeleteFile(FFileName);
  if (Result < 0) Fail(Result);
}

void TDIRIDIEngineFile::RenameFile(const AnsiString& NewName) {
  const Integer Result = Registry(FInMemory).RenameFile(FFileName, NewName);
  if (Result < 0) Fail(Result);
  // The name follows only after success; a refused rename is raised with the old name still in
  // place.
  FFileName = NewName;
}

void TDIRIDIEngineFile::CopyToFile(const AnsiString& NewName, Byte Compression, void* ClientData,
                                   pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent) {
  if (FBaseFile == nullptr) Fail(DIRIDI_READERR);
  // The diridi:: is needed: inside the class the plain name would find this method instead of the
  // free function.
  CheckCopy(diridi::CopyToFile(GetEngineManager().Hooks(), FBaseFile, FHandle, Registry(FInMemory),
                               NewName, Compression,
                               TDIRIDICopyProgress{ClientData, CopyFileCallback, ProgressPercent}),
            ProperFileName());
}

void TDIRIDIEngineFile::CopyFromFile(const AnsiString& FromName, void* ClientData,
                                     pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent) {
  // Errors here, and those of the copy below, carry FFileName rather than the proper name, which
  // an override may replace.
  if (FBaseFile == nullptr) GetEngineManager().RaiseTableError(DIRIDI_WRITEERR, FFileName);
  CheckCopy(diridi::CopyFromFile(GetEngineManager().Hooks(), FBaseFile, FHandle, Registry(FInMemory),
                                 FromName,
                                 TDIRIDICopyProgress{ClientData, CopyFileCallback, ProgressPercent}),
            FFileName);
}

void TDIRIDIEngineFile::CopyTo(TDIRIDIEngineFile& EngineFile, Byte Compression, void* ClientData,
                               pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent) {
  if (FBaseFile == nullptr) Fail(DIRIDI_READERR);
  // A closed target counts as a write error, yet it is raised under this file's name, not the
  // target's.
  if (EngineFile.FBaseFile == nullptr) Fail(DIRIDI_WRITEERR);
  CheckCopy(CopyToHandle(GetEngineManager().Hooks(), FBaseFile, FHandle, EngineFile.FBaseFile,
                         EngineFile.FHandle, Compression,
                         TDIRIDICopyProgress{ClientData, CopyFileCallback, ProgressPercent}),
            ProperFileName());
}

void TDIRIDIEngineFile::CopyFrom(TDIRIDIEngineFile& EngineFile, LargeInt TotalBytes, void* ClientData,
                                 pDIRIDICopyFileCallback CopyFileCallback, Word ProgressPercent) {
  // The roles are reversed from CopyTo: this file is written and EngineFile is read, so the two
  // codes swap.
  if (FBaseFile == nullptr) Fail(DIRIDI_WRITEERR);
  if (EngineFile.FBaseFile == nullptr) Fail(DIRIDI_READERR);
  CheckCopy(CopyFromHandle(GetEngineManager().Hooks(), FBaseFile, FHandle, EngineFile.FBaseFile,
                           EngineFile.FHandle, TotalBytes,
                           TDIRIDICopyProgress{ClientData, CopyFileCallback, ProgressPercent}),
            ProperFileName());
}

void TDIRIDIEngineFile::SkipFrom(TDIRIDIEngineFile& EngineFile, LargeInt TotalBytes) {
  // Only the stream has to be open; this file may be closed and merely lends its name to an error.
  if (EngineFile.FBaseFile == nullptr) Fail(DIRIDI_READERR);
  CheckCopy(SkipFromHandle(GetEngineManager().Hooks(), EngineFile.FBaseFile, EngineFile.FHandle,
                           TotalBytes),
            ProperFileName());
}

Integer TDIRIDIEngineFile::Read(void* Buffer, Integer NumBytes, bool IgnoreLessBytes) {
  if (FBaseFile == nullptr || NumBytes < 0) Fail(DIRIDI_READERR);
  const Integer Result = FBaseFile->Read(FHandle, Buffer, NumBytes);
  // With 40 bytes left, a read of 100 returns 40 if IgnoreLessBytes is set and raises otherwise. A
  // negative result raises in both cases.
  if (Result < 0 || (Result < NumBytes && !IgnoreLessBytes)) Fail(DIRIDI_READERR);
  return Result;
}

Integer TDIRIDIEngineFile::ReadString(AnsiString& Buffer, bool IgnoreLessBytes) {
  Byte Length = 0;
  // The length byte must be there whatever IgnoreLessBytes says; the flag covers only the
  // characters.
  Read(&Length, 1, false);
  Buffer.resize(Length);
  const Integer Count = Length == 0 ? 0 : Read(Buffer.data(), Length, IgnoreLessBytes);
  // Cuts the text to what came: a length of 5 with 3 characters left gives a Buffer of 3.
  Buffer.resize(static_cast<std::size_t>(Count));
  return Count;
}

void TDIRIDIEngineFile::Write(const void* Buffer, Integer NumBytes) {
  if (FBaseFile == nullptr || NumBytes < 0) Fail(DIRIDI_WRITEERR);
  if (FBaseFile->Write(FHandle, Buffer, NumBytes) != NumBytes) Fail(DIRIDI_WRITEERR);
}

Integer TDIRIDIEngineFile::ReadAt(LargeInt Position, void* Buffer, Integer NumBytes, bool IgnoreLessBytes) {
  if (FBaseFile == nullptr || NumBytes < 0 || Position < 0) Fail(DIRIDI_READERR);
  const Integer Result = FBaseFile->ReadAt(FHandle, Buffer, NumBytes, Position);
  if (Result < 0 || (Result < NumBytes && !IgnoreLessBytes)) Fail(DIRIDI_READERR);
  return Result;
}

void TDIRIDIEngineFile::WriteAt(LargeInt Position, const void* Buffer, Integer NumBytes) {
  // A negative position is refused here, before the file object sees it.
  if (FBaseFile == nullptr || NumBytes < 0 || Position < 0) Fail(DIRIDI_WRITEERR);
  if (FBaseFile->WriteAt(FHandle, Buffer, NumBytes, Position) != NumBytes) Fail(DIRIDI_WRITEERR);
}

void TDIRIDIEngineFile::WriteString(const AnsiString& Buffer) {
  const Byte Length = static_cast<Byte>(std::min<std::size_t>(Buffer.size(), 255));
  Write(&Length, 1);
  // An empty text must stop after its length byte: a Write of 0 bytes would set the end of the
  // file here and cut off whatever follows.
  if (Length > 0) Write(Buffer.data(), Length);
}

void TDIRIDIEngineFile::Flush() {
  // Data the OS could not put on disk must not pass for written.
  if (FBaseFile != nullptr && !FBaseFile->Flush(FHandle)) Fail(DIRIDI_WRITEERR);
}

// Unlike the transfers this never raises through Fail, so a caller has to check for -1 itself.
LargeInt TDIRIDIEngineFile::Seek(LargeInt Position, Integer From) {
  if (FBaseFile == nullptr) return 0;
  return FBaseFile->Seek(FHandle, Position, From);
}

LargeInt TDIRIDIEngineFile::GetPos() { return Seek(0, 1); }

// Finds the size by seeking to the end and then back. If the current position could not be told
// (-1), there is nothing to go back to and the last seek is skipped.
LargeInt TDIRIDIEngineFile::GetSize() {
  if (FBaseFile == nullptr) return 0;
  const LargeInt Position = Seek(0, 1);
  const LargeInt End = Seek(0, 2);
  if (Position >= 0) Seek(Position, 0);
  return End;
}

bool TDIRIDIEngineFile::Exists() { return Registry(FInMemory).FileExists(FFileName, FHidden); }

void TDIRIDIEngineFile::LockFile() {
  if (FBaseFile != nullptr) FBaseFile->LockFileSection();
}

// Must come before CloseFile: once FBaseFile is null this does nothing, and a section entered by
// LockFile would stay entered.
void TDIRIDIEngineFile::UnlockFile() {
  if (FBaseFile != nullptr) FBaseFile->UnlockFileSection();
}

}  // namespace diridi
