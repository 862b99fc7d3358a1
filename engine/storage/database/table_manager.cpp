#include "engine/storage/database/table_manager.h"

#include <algorithm>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_file_moves.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/locks/table_lock_manager.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

namespace {

constexpr Integer kInitialRecordLockBits = 8192;

// The OS may take a missing index file for an unreadable one: either way
// the table opens with a fresh, empty index file.
bool IndexFileMissing(const EDIRIDIEngineError& E) {
  return E.ErrorCode() == DIRIDI_OSENOENT || E.ErrorCode() == DIRIDI_READERR;
}

}  // namespace

TDIRIDITableManager::TDIRIDITableManager(TDIRIDIDatabaseManager* Owner)
    : FDatabaseManager(Owner),
      FRecordLocks(true, false),
      FSemaphoreLocks(true, false),
      FDataFile(this),
      FIndexFile(this, &FDataFile),
      FBlobFile(this) {
  FRecordLocks.SetBitCount(kInitialRecordLockBits);
  // A few records are locked at a time: a sorted list takes and drops one
  // without making and freeing tree nodes.
  FRecordLocks.KeepSmallSetsAsLists();
  FSemaphoreLocks.SetBitCount(static_cast<Integer>(GetEngineManager().SemaphoreLockRange()));
}

TDIRIDITableManager::~TDIRIDITableManager() {
  try {
    // The last user goes: an open transaction is rolled back and the table
    // closed as a system close, which the database's KeepTablesOpen does
    // not hold up.
    FUseCount = 0;
    RollbackTransaction();
    CloseTable(true, true);
  } catch (...) {
    // Nothing to report to; the files are closed below in any case.
  }
  CloseFiles();
}

// ---- Names ----

TDIRIDISessionManager* TDIRIDITableManager::SessionManager() const {
  return FDatabaseManager->SessionManager();
}

AnsiString TDIRIDITableManager::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

AnsiString TDIRIDITableManager::ProperDatabaseName() const {
  return FDatabaseManager->ProperDatabaseName();
}

bool TDIRIDITableManager::IsRemote() const { return FDatabaseManager->IsRemote(); }

bool TDIRIDITableManager::Connected() const { return FDatabaseManager->Connected(); }

bool TDIRIDITableManager::ForceBufferFlush() const {
  // A temporary table (a canned result, a cache's copy) dies with its
  // session: it is never synced.
  return !FTemporary && SessionManager()->ForceBufferFlush();
}

AnsiString TDIRIDITableManager::BaseTableName() const {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  return ExtractFileBaseName(FTableName,
                             FTemporary ? Engine.DataTempExtension() : Engine.DataExtension());
}

void TDIRIDITableManager::RaiseTableError(Word ErrorCode) const {
  GetEngineManager().RaiseError(ErrorCode, {}, {}, ProperDatabaseName(), ProperTableName());
}

AnsiString TDIRIDITableManager::TableFileName(const AnsiString& Directory,
                                              const AnsiString& TableName,
                                              const AnsiString& Extension) const {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString& DataExtension = FTemporary ? Engine.DataTempExtension() : Engine.DataExtension();
  return Directory + ReplaceFileExt(TableName, DataExtension, Extension);
}

void TDIRIDITableManager::AssignTableParams(bool UseTemporaryFlag, bool IsResultSet) {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString Directory = FDatabaseManager->Directory();
  const bool InMemory = FDatabaseManager->InMemory();
  FDataFile.SetFileName(TableFileName(
      Directory, FTableName, FTemporary ? Engine.DataTempExtension() : Engine.DataExtension()));
  FIndexFile.SetFileName(TableFileName(
      Directory, FTableName, FTemporary ? Engine.IndexTempExtension() : Engine.IndexExtension()));
  FBlobFile.SetFileName(TableFileName(
      Directory, FTableName, FTemporary ? Engine.BlobTempExtension() : Engine.BlobExtension()));
  for (TDIRIDIBufferedFile* File :
       {static_cast<TDIRIDIBufferedFile*>(&FDataFile), static_cast<TDIRIDIBufferedFile*>(&FIndexFile),
        static_cast<TDIRIDIBufferedFile*>(&FBlobFile)}) {
    File->SetExclusive(FExclusive);
    File->SetReadOnly(FReadOnly);
    File->SetInMemory(InMemory);
    if (UseTemporaryFlag) File->SetTemporary(FTemporary);
  }
  FIndexFile.SetBufferAll(IsResultSet && !InMemory);
}

// ---- Open and close ----

void TDIRIDITableManager::OpenTable(bool SystemOpen, bool DoHeaderChecks) {
  if (!SystemOpen) IncUseCount();
  if (FIsOpen) return;
  if (IsRemote()) {
    FIsOpen = true;
    return;
  }
  FMissingIndex = false;
  FIsOpen = true;
  try {
    AssignTableParams(true, false);
    FinishFileMoves();
    RecoverJournalAtOpen();
    OpenFiles(DoHeaderChecks);
    AttachJournal();
  } catch (...) {
    try {
      CloseTable(true, SystemOpen);
    } catch (...) {
    }
    // A failed open leaves nothing held, whatever the count said.
    CloseFiles();
    FIsOpen = false;
    throw;
  }
}

void TDIRIDITableManager::OpenFiles(bool DoHeaderChecks) {
  FDataFile.OpenFile();
  OpenIndexFile(DoHeaderChecks);
  if (HasBlobFields()) {
    FBlobFile.SetBlobBlockSize(FDataFile.BlobBlockSize());
    FBlobFile.OpenFile();
  }
  const bool Blobs = HasBlobFields();
  FReadOnly = FReadOnly || FDataFile.ReadOnly() || FIndexFile.ReadOnly() ||
              (Blobs && FBlobFile.ReadOnly());
  FMarkedReadOnly = FDataFile.MarkedReadOnly() || FIndexFile.MarkedReadOnly() ||
                    (Blobs && FBlobFile.MarkedReadOnly());
  if (FMarkedReadOnly) FReadOnly = true;

  FTableLockManager = nullptr;
  if (!FExclusive && !FMarkedReadOnly) {
    FTableLockManager = FDatabaseManager->LockManager()->AddTable(BaseTableName());
  }
  const bool Locked = FTableLockManager != nullptr && FTableLockManager->ReadLock();
  try {
    ReadHeaders();
    if (DoHeaderChecks) CheckHeaders();
  } catch (...) {
    if (Locked) FTableLockManager->ReadUnlock();
    throw;
  }
  if (Locked) FTableLockManager->ReadUnlock();
}

void TDIRIDITableManager::OpenIndexFile(bool DoHeaderChecks) {
  // Opens without header checks (a repair's, an alteration's) take what a
  // file cut short still holds, so that the indexes can be built again.
  FIndexFile.SetReadShortFile(!DoHeaderChecks);
  try {
    FIndexFile.OpenFile();
  } catch (const EDIRIDIEngineError& E) {
    if (!IndexFileMissing(E)) throw;
    // A damaged file is never thrown away nor replaced by an open: it
    // stays where it is and the open reports the damage, for a repair to
    // build the indexes again from the definitions it still holds (a
    // repair keeps it under the backup name first). Only a file that is
    // not there, or holds nothing, is made anew.
    if (FIndexFile.OpenedSize() > 0) throw;
    RecreateIndexFile();
  }
}

void TDIRIDITableManager::KeepDamagedIndexFile() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString Backup =
      TableFileName(FDatabaseManager->Directory(), BaseTableName(), Engine.IndexBackupExtension());
  const bool InMemory = FIndexFile.InMemory();
  if (Engine.FileExists(Backup, InMemory, false)) {
    const Integer Result = Engine.DeleteFile(Backup, InMemory);
    if (Result < 0) Engine.RaiseTableError(static_cast<Word>(-Result), Backup);
  }
  if (FIndexFile.IsOpen()) {
    FIndexFile.CopyToFile(Backup, 0, nullptr, nullptr, 0);
    return;
  }
  TDIRIDIEngineFile Damaged;
  Damaged.SetInMemory(InMemory);
  Damaged.SetFileName(FIndexFile.FileName());
  Damaged.SetExclusive(FExclusive);
  Damaged.OpenFile();
  try {
    Damaged.CopyToFile(Backup, 0, nullptr, nullptr, 0);
  } catch (...) {
    Damaged.CloseFile();
    throw;
  }
  Damaged.CloseFile();
}

void TDIRIDITableManager::RecreateIndexFile() {
  FMissingIndex = true;
  FIndexFile.CloseFile();
  FIndexFile.CreateFile();
  FIndexFile.AddPrimaryIndex(AutoPrimaryIndexDefinition());
  FIndexFile.SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
  FIndexFile.WriteHeader(true);
  FIndexFile.WriteIndexDefinitions(true);
  FIndexFile.CloseFile();
  FIndexFile.OpenFile();
}

void TDIRIDITableManager::CloseFiles() noexcept {
  DetachJournal();
  FIndexFile.CloseFile();
  FBlobFile.CloseFile();
  FDataFile.CloseFile();
}

void TDIRIDITableManager::CloseTable(bool FreeIfTemporary, bool SystemOpen) {
  if (!FIsOpen) return;
  if (!SystemOpen) DecUseCount();
  if (FInTransaction || FUseCount > 0) return;
  try {
    RollbackTransaction();
  } catch (...) {
  }
  if (IsRemote()) {
    UnlockAll(false);
    FIsOpen = false;
    return;
  }
  if (FExclusive && !FReadOnly) {
    if (FreeIfTemporary && FTemporary) {
      FreeBuffers(true, false, false);
    } else {
      FlushBuffers(true, false, false, false, false);
    }
  }
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
  if (FDatabaseManager->KeepTablesOpen() && !SystemOpen && !FExclusive) return;
  CloseFiles();
  FTableLockManager = nullptr;
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

// ---- Create, delete, rename ----

void TDIRIDITableManager::CreateTable(const TDIRIDITableDefinition& Definition, bool IsTemporary,
                                      bool IsResultSet) {
  IncUseCount();
  FIsOpen = true;
  if (IsRemote()) return;
  std::vector<TDIRIDIEngineFile*> Created;
  try {
    AssignTableParams(IsTemporary, IsResultSet);
    FinishFileMoves();
    // A journal left by a table of this name that is gone belongs to
    // nothing now.
    if (JournalWanted()) RemoveJournalFile();
    CreateFiles(Definition, Created);
    AttachJournal();
  } catch (...) {
    // Only what this call made goes: a file that was there before (of
    // another user, or refused to us) stays as it is.
    CloseFiles();
    for (TDIRIDIEngineFile* File : Created) {
      try {
        File->DeleteFile();
      } catch (...) {
      }
    }
    DecUseCount();
    FIsOpen = false;
    throw;
  }
}

void TDIRIDITableManager::FinishFileMoves() {
  if (IsRemote() || FTemporary || FDatabaseManager->InMemory()) return;
  FinishTableFileMoves(FDatabaseManager->Directory(), FTableName);
}

void TDIRIDITableManager::CreateFiles(const TDIRIDITableDefinition& Definition,
                                      std::vector<TDIRIDIEngineFile*>& Created) {
  FDataFile.CreateFile();
  Created.push_back(&FDataFile);
  TMD5Digest Digest{};
  if (Definition.Encrypted) {
    SessionManager()->AddPassword(Definition.Password);
    GetDigestForPassword(Definition.Password, Digest);
  } else {
    FDataPassword.Clear();
  }
  FDataFile.UpdateHeader(Definition.LocaleID, Definition.UserMajorVersion,
                         Definition.UserMinorVersion, Definition.Encrypted, Digest,
                         Definition.Description, Definition.IndexPageSize,
                         Definition.BlobBlockSize,
                         Definition.LastAutoIncID < 0 ? 0 : Definition.LastAutoIncID);
  FDataFile.SetFieldDefinitions(Definition.Fields);
  FDataFile.WriteHeader(true);
  FDataFile.WriteFieldDefinitions();
  FDataFile.InitializeBuffers();

  FIndexFile.CreateFile();
  Created.push_back(&FIndexFile);
  FIndexFile.AddPrimaryIndex(Definition.Indexes[0]);
  for (Integer Slot = 1; Slot <= Definition.IndexCount && Slot < TextIndexPos; ++Slot) {
    FIndexFile.AddSecondaryIndex(Definition.Indexes[static_cast<std::size_t>(Slot)]);
  }
  FIndexFile.SetIndexDefinition(TextIndexPos, Definition.Indexes[TextIndexPos]);
  FIndexFile.WriteHeader(true);
  FIndexFile.WriteIndexDefinitions(true);
  FIndexFile.InitializeBuffers();

  if (HasBlobFields()) {
    FBlobFile.SetBlobBlockSize(FDataFile.BlobBlockSize());
    FBlobFile.CreateFile();
    Created.push_back(&FBlobFile);
    FBlobFile.WriteHeader(true);
    FBlobFile.InitializeBuffers();
  }
}

void TDIRIDITableManager::DeleteTable() {
  if (IsRemote()) return;
  AssignTableParams(true, false);
  FinishFileMoves();
  FDataFile.DeleteFile();
  if (FIndexFile.Exists()) FIndexFile.DeleteFile();
  if (FBlobFile.Exists()) FBlobFile.DeleteFile();
  RemoveJournalFile();
}

void TDIRIDITableManager::SettleFiles() {
  if (IsRemote()) return;
  AssignTableParams(true, false);
  FinishFileMoves();
  // The files move as they are: a journal a dead writer left is rolled back
  // first. One without a data file belongs to nothing.
  if (FDataFile.Exists()) RecoverJournalAtOpen();
}

void TDIRIDITableManager::RenameTable(TDIRIDIDatabaseManager* NewDatabaseManager,
                                      const AnsiString& NewTableName, bool BackupExtensions) {
  if (IsRemote()) return;
  TDIRIDIEngineManager& Engine = GetEngineManager();
  AssignTableParams(true, false);
  const AnsiString Directory = NewDatabaseManager->Directory();
  const AnsiString NewName = ExtractFileBaseName(NewTableName) + ExtractFileExtension(NewTableName);
  const bool InMemory = FDataFile.InMemory();
  // Moves a dead process left for either name are made first; the moves
  // of this rename are written for both names, so that either leads to
  // them after a crash.
  SettleFiles();
  // No journal goes along: the files are whole.
  if (JournalWanted()) RemoveJournalFile();
  std::vector<AnsiString> Intents;
  if (!InMemory && !FTemporary) {
    Intents.push_back(TableMovesFileName(FDatabaseManager->Directory(), FTableName));
    const AnsiString Other = TableMovesFileName(Directory, NewName);
    if (!SameTextAscii(Other, Intents.front())) {
      FinishTableFileMoves(Directory, NewName);
      Intents.push_back(Other);
    }
  }
  struct TRename {
    TDIRIDIEngineFile* File;
    const AnsiString& Extension;
    const AnsiString& BackupExtension;
  };
  const TRename Renames[] = {
      {&FDataFile, FTemporary ? Engine.DataTempExtension() : Engine.DataExtension(),
       Engine.DataBackupExtension()},
      {&FIndexFile, FTemporary ? Engine.IndexTempExtension() : Engine.IndexExtension(),
       Engine.IndexBackupExtension()},
      {&FBlobFile, FTemporary ? Engine.BlobTempExtension() : Engine.BlobExtension(),
       Engine.BlobBackupExtension()},
  };
  TDIRIDITableFileMoves Moves(InMemory, Intents);
  std::vector<std::pair<TDIRIDIEngineFile*, AnsiString>> Named;
  for (const TRename& Rename : Renames) {
    if (!Rename.File->Exists()) continue;
    const AnsiString Target = TableFileName(
        Directory, NewName, BackupExtensions ? Rename.BackupExtension : Rename.Extension);
    if (BackupExtensions && Engine.FileExists(Target, InMemory, false)) {
      const Integer Result = Engine.DeleteFile(Target, InMemory);
      if (Result < 0) Engine.RaiseTableError(static_cast<Word>(-Result), Target);
    }
    Moves.Rename(Rename.File->FileName(), Target);
    Named.emplace_back(Rename.File, Target);
  }
  Moves.Run();
  for (const auto& [File, Target] : Named) File->SetFileName(Target);
}

void TDIRIDITableManager::EmptyTable() {
  // The cut and the new headers are one group: a crash between them would
  // leave files whose headers count blocks they no longer hold. A table no
  // journal guards (in memory, temporary) is not reopened after a crash:
  // its headers go at its next flush, as they always did.
  BeginWriteGroup();
  try {
    // The cut drops every cached block; the few buffers each file keeps as
    // spares take the next rows (a canned result is emptied at every
    // execution), and the caches take their sizes of now.
    ClearHeaders();
    if (FDataFile.IsOpen()) FDataFile.AdjustBuffers(true);
    if (FIndexFile.IsOpen()) FIndexFile.AdjustBuffers(true);
    if (HasBlobFields() && FBlobFile.IsOpen()) FBlobFile.AdjustBuffers(true);
    if (JournalWanted()) FlushBuffers(false, true, true, true, false);
  } catch (...) {
    EndWriteGroup(true);
    throw;
  }
  EndWriteGroup(false);
}

void TDIRIDITableManager::EmptyIndex() {
  // The cut and the new header are one group, as in EmptyTable.
  BeginWriteGroup();
  try {
    FIndexFile.ClearHeader();
    FIndexFile.FreeBuffers();
    if (JournalWanted()) FlushBuffers(false, false, true, false, false);
  } catch (...) {
    EndWriteGroup(true);
    throw;
  }
  EndWriteGroup(false);
}

void TDIRIDITableManager::InternalBackupIndex(TDIRIDIDatabaseManager* TempDatabaseManager) {
  FlushBuffers(false, false, false, false, false);
  const AnsiString Backup = TableFileName(TempDatabaseManager->Directory(), BaseTableName(),
                                          GetEngineManager().IndexBackupExtension());
  FIndexFile.CopyToFile(Backup, 0, nullptr, nullptr, 0);
}

void TDIRIDITableManager::InternalRestoreIndex(TDIRIDIDatabaseManager* TempDatabaseManager,
                                               bool RemoveOnly, bool RemoveBackup) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const AnsiString Backup = TableFileName(TempDatabaseManager->Directory(), BaseTableName(),
                                          Engine.IndexBackupExtension());
  const bool InMemory = TempDatabaseManager->InMemory();
  if (!RemoveOnly) FIndexFile.CopyFromFile(Backup, nullptr, nullptr, 0);
  if (RemoveBackup) {
    if (Engine.FileExists(Backup, InMemory, false)) {
      const Integer Result = Engine.DeleteFile(Backup, InMemory);
      if (Result < 0) Engine.RaiseTableError(static_cast<Word>(-Result), Backup);
    }
    return;
  }
  if (TempDatabaseManager == FDatabaseManager) return;
  // The backup moves next to the table it belongs to.
  TDIRIDIEngineFile Moving;
  Moving.SetInMemory(InMemory);
  Moving.SetFileName(Backup);
  Moving.SetExclusive(true);
  Moving.OpenFile();
  Moving.CopyToFile(TableFileName(FDatabaseManager->Directory(), BaseTableName(),
                                  Engine.IndexBackupExtension()),
                    0, nullptr, nullptr, 0);
  Moving.CloseFile();
  Moving.DeleteFile();
}

// ---- Headers ----

void TDIRIDITableManager::ReadHeaders() {
  FDataFile.ReadHeader();
  FIndexFile.ReadHeader();
  if (HasBlobFields()) FBlobFile.ReadHeader();
}

void TDIRIDITableManager::CheckHeaders() {
  FDataFile.CheckHeader();
  if (!FMissingIndex) FIndexFile.CheckHeader();
  if (HasBlobFields()) FBlobFile.CheckHeader();
}

void TDIRIDITableManager::ClearHeaders() {
  if (FDataFile.IsOpen()) FDataFile.ClearHeader();
  if (FIndexFile.IsOpen()) FIndexFile.ClearHeader();
  if (FBlobFile.IsOpen()) FBlobFile.ClearHeader();
}

void TDIRIDITableManager::RepairHeaders(TDIRIDITableFileCursor* Cursor, bool VerifyOnly,
                                        bool& DataValid, bool& IndexValid, bool& BlobValid) {
  DataValid = FDataFile.RepairHeader(Cursor, VerifyOnly);
  // An index file cut short is kept as it was under the backup name before
  // a repair writes over it.
  if (!VerifyOnly && FIndexFile.ShortFile()) KeepDamagedIndexFile();
  IndexValid = FIndexFile.RepairHeader(Cursor, VerifyOnly);
  BlobValid = HasBlobFields() ? FBlobFile.RepairHeader(Cursor, VerifyOnly) : true;
}

void TDIRIDITableManager::UpdateDataHeader(Integer NewLocaleID, Word NewUserMajorVersion,
                                           Word NewUserMinorVersion, bool NewEncrypted,
                                           const AnsiString& NewPassword,
                                           const AnsiString& NewDescription,
                                           Integer NewIndexPageSize, Integer NewBlobBlockSize,
                                           Integer NewLastAutoIncID) {
  TMD5Digest Digest{};
  if (NewEncrypted) GetDigestForPassword(NewPassword, Digest);
  FDataFile.UpdateHeader(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                         Digest, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                         NewLastAutoIncID);
}

// ---- Buffers ----

bool TDIRIDITableManager::GetRecord(TDIRIDITableFileCursor* Cursor, Integer RecordNum,
                                    bool ReadAhead, Byte Direction, TDIRIDIRecord*& RecordToGet) {
  TDIRIDIBuffer* Buffer = nullptr;
  const bool Got = FDataFile.GetBuffer(Cursor, 0, RecordNum, ReadAhead, Direction, Buffer);
  RecordToGet = static_cast<TDIRIDIRecord*>(Buffer);
  return Got;
}

bool TDIRIDITableManager::GetPage(TDIRIDITableFileCursor* Cursor, Integer DefinitionPos,
                                  Integer PageNum, TDIRIDIPage*& PageToGet) {
  TDIRIDIBuffer* Buffer = nullptr;
  const bool Got = FIndexFile.GetBuffer(Cursor, DefinitionPos, PageNum, false,
                                        DIRIDI_DIRECTION_NONE, Buffer);
  PageToGet = static_cast<TDIRIDIPage*>(Buffer);
  return Got;
}

bool TDIRIDITableManager::GetBlock(TDIRIDITableFileCursor* Cursor, Integer BlockNum,
                                   bool ReadAhead, Byte Direction, TDIRIDIBlock*& BlockToGet) {
  // Blob chains are read forward only; the cursor's own count bounds a
  // read-ahead.
  constexpr Integer kAsManyAsAllowed = 1 << 30;
  return FBlobFile.GetBlock(Cursor, BlockNum, ReadAhead ? kAsManyAsAllowed : 1, BlockToGet);
}

std::unique_ptr<TDIRIDIRecord> TDIRIDITableManager::CreateRecord() {
  auto Record = std::make_unique<TDIRIDIRecord>(&FDataFile);
  Record->Initialize(0);
  return Record;
}

std::unique_ptr<TDIRIDIPage> TDIRIDITableManager::CreatePage(Integer IndexPos) {
  auto Page = std::make_unique<TDIRIDIPage>(&FIndexFile);
  Page->Initialize(IndexPos);
  return Page;
}

// ---- Passwords and encryption ----

void TDIRIDITableManager::Encrypt(void* Buffer, Integer BufferSize) {
  if (FDataPassword.Data() != nullptr) {
    GetEngineManager().Encrypt(*FDataPassword.Data(), Buffer, BufferSize);
  }
}

void TDIRIDITableManager::Decrypt(void* Buffer, Integer BufferSize) {
  if (FDataPassword.Data() != nullptr) {
    GetEngineManager().Decrypt(*FDataPassword.Data(), Buffer, BufferSize);
  }
}

TDIRIDIPassword* TDIRIDITableManager::CheckForDigest(const TMD5Digest& Value) {
  return SessionManager()->FindPasswordByDigest(Value);
}

bool TDIRIDITableManager::AskForPassword() { return SessionManager()->AskForPassword(); }

TDIRIDIPassword* TDIRIDITableManager::GetDataPassword(const AnsiString& Value) {
  return SessionManager()->GetDataPassword(Value);
}

void TDIRIDITableManager::VerifyDigest(const TMD5Digest& Value) {
  for (;;) {
    if (TDIRIDIPassword* Found = CheckForDigest(Value)) {
      FDataPassword.Copy(*Found);
      return;
    }
    if (!AskForPassword()) RaiseTableError(DIRIDI_NOTSUFFTABLERIGHTS);
  }
}

void TDIRIDITableManager::GetDigestForPassword(const AnsiString& Value, TMD5Digest& Digest) {
  for (;;) {
    if (TDIRIDIPassword* Found = GetDataPassword(Value)) {
      FDataPassword.Copy(*Found);
      Digest = Found->EncipheredDigest();
      return;
    }
    if (!AskForPassword()) RaiseTableError(DIRIDI_NOTSUFFTABLERIGHTS);
  }
}

}  // namespace diridi
