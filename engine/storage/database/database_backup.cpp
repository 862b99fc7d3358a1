// Backup and restore of a database (backup_file.h has the file's layout).
//
// A local backup holds the database transaction lock throughout, so no
// transaction of any process starts or commits meanwhile and no writer
// outside a transaction gets its table's transaction byte. A local restore
// also holds the database write lock, so no process reads or writes a table
// while its files are replaced. Each restored table's files are written
// under temporary names first and take their place only once all of them
// are complete, so a broken backup never leaves a table half restored.
#include <memory>
#include <set>

#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/database/backup_file.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/foundation/error_codes.h"

namespace diridi {

namespace {

// Reserved names of restored files until they take their place, and of the
// files they replace while they do.
constexpr const char* kRestoreExtension = ".rst";
constexpr const char* kAsideExtension = ".old";

void Check(Integer Result, const AnsiString& Name) {
  if (Result < 0) GetEngineManager().RaiseTableError(static_cast<Word>(-Result), Name);
}

// The step a file copy reports as its progress.
struct TCopyStep {
  TDIRIDIDatabaseManager* Database;
  AnsiString Step;
};

void ReportCopyProgress(void* ClientData, const AnsiString&, Word PercentDone) {
  auto* Step = static_cast<TCopyStep*>(ClientData);
  Step->Database->DoSteppedProgress(Step->Step, PercentDone);
}

AnsiString ErrorText(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown error";
  }
}

AnsiString UpperKey(const AnsiString& TableName) {
  AnsiString Key = ExtractFileBaseName(TableName, GetEngineManager().DataExtension());
  SystemUpperCase(Key);
  return Key;
}

// The file-name part of a name (no directory).
AnsiString FileNamePart(const AnsiString& Name) {
  return ExtractFileBaseName(Name) + ExtractFileExtension(Name);
}

// A lock of the database's lock file held for a scope; given back on the
// way out, also when an error leaves the scope.
class TDatabaseLockGuard {
 public:
  TDatabaseLockGuard(TDIRIDIDatabaseLockManager& Locks, bool Write) : FLocks(Locks), FWrite(Write) {
    if (FWrite) {
      FLocks.TransWriteLockDatabase();
    } else {
      FLocks.TransLockDatabase();
    }
  }
  ~TDatabaseLockGuard() {
    if (FHeld) Release();
  }
  TDatabaseLockGuard(const TDatabaseLockGuard&) = delete;
  TDatabaseLockGuard& operator=(const TDatabaseLockGuard&) = delete;

  // Gives the lock back now, raising what the release raises.
  void Unlock() {
    FHeld = false;
    if (FWrite) {
      FLocks.TransWriteUnlockDatabase();
    } else {
      FLocks.TransUnlockDatabase();
    }
  }

 private:
  void Release() noexcept {
    try {
      Unlock();
    } catch (...) {
    }
  }

  TDIRIDIDatabaseLockManager& FLocks;
  const bool FWrite;
  bool FHeld = true;
};

// The files of one table being restored: each written under a reserved
// name, all moved into place together, or all removed.
class TRestoredTable {
 public:
  TRestoredTable(TDIRIDIDatabaseManager& Database) : FDatabase(Database) {}
  ~TRestoredTable() {
    for (TFile& File : FFiles) {
      File.Engine->CloseFile();
      if (!File.Placed) GetEngineManager().DeleteFile(File.Engine->FileName(), FDatabase.InMemory());
    }
  }
  TRestoredTable(const TRestoredTable&) = delete;
  TRestoredTable& operator=(const TRestoredTable&) = delete;

  // Copies Size bytes of the stream into a new reserved file for Target.
  // A stream that ends early, or a file that does not come out exactly Size
  // bytes long, is a corrupt stream (15002).
  void Copy(TDIRIDIEngineFile& Backup, const AnsiString& Target, LargeInt Size, TCopyStep& Step) {
    TDIRIDIEngineManager& Engine = GetEngineManager();
    AnsiString Reserved;
    const Integer Result = Engine.GetTempFileName(FDatabase.Directory(), kRestoreExtension,
                                                  FDatabase.InMemory(), false, Reserved);
    if (Result < 0) Engine.RaiseTableError(static_cast<Word>(-Result), Target);
    FFiles.push_back({std::make_unique<TDIRIDIEngineFile>(), Target, Reserved, false});
    TDIRIDIEngineFile& File = *FFiles.back().Engine;
    File.SetInMemory(FDatabase.InMemory());
    File.SetFileName(Reserved);
    File.SetExclusive(true);
    File.CreateFile();
    File.CopyFrom(Backup, Size, &Step, &ReportCopyProgress, FDatabase.ProgressPercent());
    if (File.GetSize() != Size) Engine.RaiseTableError(DIRIDI_UNCOMPRESS, Target);
    File.Flush();
    File.CloseFile();
  }

  // Replaces the table's files with the restored ones. The old files step
  // aside first and come back when a new one cannot take its place.
  void Place() {
    TDIRIDIEngineManager& Engine = GetEngineManager();
    const bool InMemory = FDatabase.InMemory();
    std::vector<std::pair<AnsiString, AnsiString>> Asides;  // target, aside
    try {
      for (TFile& File : FFiles) {
        if (!Engine.FileExists(File.Target, InMemory, false)) continue;
        AnsiString Aside;
        Check(Engine.GetTempFileName(FDatabase.Directory(), kAsideExtension, InMemory, false, Aside),
              File.Target);
        // The reservation is only a name here: the old file takes it.
        Check(Engine.DeleteFile(Aside, InMemory), Aside);
        Check(Engine.RenameFile(File.Target, InMemory, Aside), File.Target);
        Asides.emplace_back(File.Target, Aside);
      }
      for (TFile& File : FFiles) {
        File.Engine->RenameFile(File.Target);
        File.Placed = true;
      }
    } catch (...) {
      // Best effort: a step back that fails leaves that file where it is.
      for (TFile& File : FFiles) {
        if (!File.Placed) continue;
        try {
          File.Engine->RenameFile(File.Reserved);
          File.Placed = false;
        } catch (...) {
        }
      }
      for (const auto& [Target, Aside] : Asides) Engine.RenameFile(Aside, InMemory, Target);
      throw;
    }
    for (const auto& Moved : Asides) Engine.DeleteFile(Moved.second, InMemory);
  }

 private:
  struct TFile {
    std::unique_ptr<TDIRIDIEngineFile> Engine;
    AnsiString Target;
    AnsiString Reserved;
    bool Placed;
  };

  TDIRIDIDatabaseManager& FDatabase;
  std::vector<TFile> FFiles;
};

}  // namespace

AnsiString TDIRIDIDatabaseManager::LogTime() const {
  return DateTimeToAnsiStr(false, CurrentDateTime());
}

// ---- Backup ----

bool TDIRIDIDatabaseManager::Backup(const AnsiString& BackupName,
                                    const AnsiString& BackupDescription, Byte Compression,
                                    const std::vector<AnsiString>& BackupTables, bool SendProgress,
                                    bool SendLog) {
  CheckTransaction();
  if (IsRemote()) {
    return RemoteBackup(BackupName, BackupDescription, Compression, BackupTables, SendProgress,
                        SendLog);
  }
  return LocalBackup(BackupName, BackupDescription, Compression, BackupTables);
}

void TDIRIDIDatabaseManager::BackupTable(TDIRIDIEngineFile& Writer, const AnsiString& TableName,
                                         Byte Compression) {
  const AnsiString Name = ExtractFileBaseName(TableName, GetEngineManager().DataExtension());
  DoLog("Starting backup of table " + Name);
  // The table of this database, however the caller named it.
  TDIRIDITableManager* Manager = OpenTable(Name, AnsiString(), false, false, false, false, false, true);
  struct TCloser {
    TDIRIDIDatabaseManager* Database;
    TDIRIDITableManager* Manager;
    ~TCloser() {
      try {
        Database->CloseTable(Manager, false, false, false, false);
      } catch (...) {
      }
    }
  } Closer{this, Manager};

  struct TPart {
    TDIRIDIEngineFile* File;
    const char* Kind;
    const char* Step;
  };
  std::vector<TPart> Parts = {{&Manager->DataFile(), " (data) ", " (data)"},
                              {&Manager->IndexFile(), " (index) ", " (indexes)"}};
  if (Manager->HasBlobFields()) Parts.push_back({&Manager->BlobFile(), " (BLOBs) ", " (BLOBs)"});
  for (std::size_t I = 0; I < Parts.size(); ++I) {
    TDIRIDIEngineFile& File = *Parts[I].File;
    const LargeInt Size = File.GetSize();
    Writer.WriteString(FileNamePart(File.FileName()));
    if (I == 0) WriteBackupInt32(Writer, Manager->BlobFieldCount());
    WriteBackupInt64(Writer, Size);
    DoLog("Backing up table " + Name + Parts[I].Kind + std::to_string(Size) + " bytes");
    TCopyStep Step{this, Name + Parts[I].Step};
    File.CopyTo(Writer, Compression, &Step, &ReportCopyProgress, ProgressPercent());
  }
  DoLog("Backup of table " + Name + " completed");
}

bool TDIRIDIDatabaseManager::LocalBackup(const AnsiString& BackupName,
                                         const AnsiString& BackupDescription, Byte Compression,
                                         const std::vector<AnsiString>& BackupTables) {
  const AnsiString Database = ProperDatabaseName();
  TDIRIDIEngineFile Writer;
  bool Created = false;
  try {
    DoLog("Backup of database " + Database + " started at " + LogTime());
    TDatabaseLockGuard Lock(*FLockManager, false);
    Writer.SetFileName(BackupName);
    Writer.SetExclusive(true);
    Writer.CreateFile();
    Created = true;
    DoLog("Backup file " + BackupName + " created");

    TDIRIDIBackupHeader Header;
    Header.DateTime = CurrentDateTime();
    Header.Description = BackupDescription;
    for (const AnsiString& Table : BackupTables) {
      Header.TableNames.push_back(
          ExtractFileBaseName(Table, GetEngineManager().DataExtension()));
    }
    WriteBackupHeader(Writer, Header);
    for (const AnsiString& Table : BackupTables) BackupTable(Writer, Table, Compression);
    Writer.Flush();
    Writer.CloseFile();
    Lock.Unlock();
    DoLog("Backup of database " + Database + " completed at " + LogTime());
    return true;
  } catch (...) {
    const std::exception_ptr Error = std::current_exception();
    Writer.CloseFile();
    if (Created) GetEngineManager().DeleteFile(BackupName, false);
    DoLog("Error during backup of database " + Database + " - " + ErrorText(Error));
    return false;
  }
}

// ---- Backup information ----

bool TDIRIDIDatabaseManager::BackupInfo(const AnsiString& BackupName,
                                        AnsiString& BackupDescription, TDateTime& BackupDateTime,
                                        std::vector<AnsiString>& BackupTables) {
  if (IsRemote()) {
    return RemoteBackupInfo(BackupName, BackupDescription, BackupDateTime, BackupTables);
  }
  BackupTables.clear();
  try {
    TDIRIDIEngineFile Reader;
    Reader.SetFileName(BackupName);
    Reader.SetExclusive(true);
    Reader.OpenFile();
    TDIRIDIBackupHeader Header = ReadBackupHeader(Reader, BackupName);
    BackupDescription = Header.Description;
    BackupDateTime = Header.DateTime;
    BackupTables = std::move(Header.TableNames);
    return true;
  } catch (...) {
    BackupTables.clear();
    return false;
  }
}

// ---- Restore ----

bool TDIRIDIDatabaseManager::Restore(const AnsiString& BackupName,
                                     const std::vector<AnsiString>& BackupTables,
                                     bool SendProgress, bool SendLog) {
  CheckTransaction();
  if (IsRemote()) return RemoteRestore(BackupName, BackupTables, SendProgress, SendLog);
  return LocalRestore(BackupName, BackupTables);
}

void TDIRIDIDatabaseManager::RestoreTable(TDIRIDIEngineFile& Reader, const AnsiString& BackupName,
                                          const TDIRIDIBackupFileInfo& Data, Integer BlobFieldCount,
                                          bool Selected) {
  const AnsiString Name = ExtractFileBaseName(Data.FileName, GetEngineManager().DataExtension());
  const AnsiString Base = ExtractFileBaseName(Data.FileName);
  if (!Selected) {
    Reader.SkipFrom(Reader, Data.Size);
    Reader.SkipFrom(Reader, ReadBackupFileInfo(Reader, BackupName, Base).Size);
    if (BlobFieldCount > 0) Reader.SkipFrom(Reader, ReadBackupFileInfo(Reader, BackupName, Base).Size);
    return;
  }
  DoLog("Starting restore of table " + Name);
  TRestoredTable Table(*this);
  struct TPart {
    const char* Kind;
    const char* Step;
  };
  const TPart Parts[] = {{" (data) ", " (data)"}, {" (indexes) ", " (indexes)"}, {" (BLOBs) ", " (BLOBs)"}};
  const Integer PartCount = BlobFieldCount > 0 ? 3 : 2;
  for (Integer I = 0; I < PartCount; ++I) {
    const TDIRIDIBackupFileInfo File = I == 0 ? Data : ReadBackupFileInfo(Reader, BackupName, Base);
    DoLog("Restoring table " + Name + Parts[I].Kind + std::to_string(File.Size) + " bytes");
    TCopyStep Step{this, Name + Parts[I].Step};
    Table.Copy(Reader, FDirectory + File.FileName, File.Size, Step);
  }
  Table.Place();
  DoLog("Restore of table " + Name + " completed");
}

bool TDIRIDIDatabaseManager::LocalRestore(const AnsiString& BackupName,
                                          const std::vector<AnsiString>& BackupTables) {
  const AnsiString Database = ProperDatabaseName();
  try {
    DoLog("Restore of database " + Database + " started at " + LogTime());
    TDatabaseLockGuard TransLock(*FLockManager, false);
    TDIRIDIEngineFile Reader;
    Reader.SetFileName(BackupName);
    Reader.SetExclusive(true);
    Reader.OpenFile();
    DoLog("Backup file " + BackupName + " read");
    TDatabaseLockGuard WriteLock(*FLockManager, true);

    const TDIRIDIBackupHeader Header = ReadBackupHeader(Reader, BackupName);
    std::set<AnsiString> Wanted;
    for (const AnsiString& Table : BackupTables) Wanted.insert(UpperKey(Table));
    for (std::size_t I = 0; I < Header.TableNames.size(); ++I) {
      Integer BlobFieldCount = 0;
      const TDIRIDIBackupFileInfo Data =
          ReadBackupFileInfo(Reader, BackupName, AnsiString(), &BlobFieldCount);
      const bool Selected = Wanted.count(UpperKey(Data.FileName)) != 0;
      RestoreTable(Reader, BackupName, Data, BlobFieldCount, Selected);
    }
    WriteLock.Unlock();
    Reader.CloseFile();
    TransLock.Unlock();
    DoLog("Restore of database " + Database + " completed at " + LogTime());
    return true;
  } catch (...) {
    DoLog("Error during restore of database " + Database + " - " +
          ErrorText(std::current_exception()));
    return false;
  }
}

}  // namespace diridi
