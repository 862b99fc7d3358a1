// Test helpers for the lock managers: a database to lock (a scratch
// directory, or the in-memory database) with an owner that stands in for
// the database manager, lock file bytes written and read directly, and the
// engine error a call raises.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/locks/database_lock_manager.h"
#include "engine/storage/locks/lock_file_owner.h"

namespace diridi::testing {

// The engine error code a call raises (0 when none) and its names.
struct TRaisedLockError {
  Word Code = 0;
  AnsiString DatabaseName;
  AnsiString TableName;
};

inline TRaisedLockError RaisedBy(const std::function<void()>& Call) {
  TRaisedLockError Result;
  try {
    Call();
  } catch (const EDIRIDIEngineError& E) {
    Result.Code = E.ErrorCode();
    Result.DatabaseName = E.ErrorDatabaseName();
    Result.TableName = E.ErrorTableName();
  }
  return Result;
}

// The database manager's part as the lock manager sees it: tables are the
// data files of the directory (or of the memory registry).
class TFakeLockOwner : public TDIRIDILockFileOwner {
 public:
  TFakeLockOwner(const AnsiString& Directory, bool InMemory, const AnsiString& Name)
      : FDirectory(Directory), FInMemory(InMemory), FName(Name) {}

  AnsiString Directory() const override { return FDirectory; }
  bool InMemory() const override { return FInMemory; }
  AnsiString ProperDatabaseName() const override { return FName; }
  void ListTableNames(std::vector<AnsiString>& TableNameList) override {
    ++FListCalls;
    GetEngineManager().GetFileNames(FInMemory,
                                    FDirectory + "*" + GetEngineManager().DataExtension(), false,
                                    false, TableNameList);
  }
  int ListCalls() const { return FListCalls; }

 private:
  AnsiString FDirectory;
  bool FInMemory;
  AnsiString FName;
  int FListCalls = 0;
};

// One database (disk or memory) and the lock file's bytes. Uses the engine
// manager installed when it is called.
class TLockTestDatabase {
 public:
  explicit TLockTestDatabase(bool InMemory)
      : FInMemory(InMemory),
        FOwner(InMemory ? AnsiString() : FDir.EngineDir() + "\\", InMemory,
               InMemory ? AnsiString("Memory") : FDir.EngineDir()) {}

  bool InMemory() const { return FInMemory; }
  TFakeLockOwner& Owner() { return FOwner; }
  const TFileScratchDir& Dir() const { return FDir; }
  AnsiString LockFileName() const { return FOwner.Directory() + GetEngineManager().LockFileName(); }

  // A lock manager of this database, opened.
  std::unique_ptr<TDIRIDIDatabaseLockManager> OpenLockManager() {
    auto Manager = std::make_unique<TDIRIDIDatabaseLockManager>(&FOwner);
    Manager->Open();
    return Manager;
  }

  // An empty data file named Table + the data extension.
  void AddTableFile(const std::string& Table) {
    const std::string Name = Table + GetEngineManager().DataExtension();
    if (FInMemory) {
      WriteFile(Name, "");
    } else {
      WriteWholeFile(FDir.OSFile(Name), "");  // many files: no case lookups
    }
  }

  bool LockFileExists() { return GetEngineManager().FileExists(LockFileName(), FInMemory, true); }
  std::string ReadLockFile() { return ReadFile(LockFileName()); }
  void WriteLockFile(const std::string& Bytes) { WriteFile(LockFileName(), Bytes); }

 private:
  std::string ReadFile(const AnsiString& Name) {
    TDIRIDIEngineFile File;
    File.SetInMemory(FInMemory);
    File.SetFileName(Name);
    File.OpenFile();
    std::string Bytes(static_cast<std::size_t>(File.GetSize()), '\0');
    File.Seek(0, 0);
    if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
    return Bytes;
  }
  void WriteFile(const AnsiString& Name, const std::string& Bytes) {
    TDIRIDIEngineFile File;
    File.SetInMemory(FInMemory);
    File.SetFileName(Name);
    // A lock manager may hold the file open: share it then.
    if (File.Exists()) {
      File.OpenFile();
    } else {
      File.CreateFile();
    }
    File.LockFile();
    File.Seek(0, 0);
    if (!Bytes.empty()) File.Write(Bytes.data(), static_cast<Integer>(Bytes.size()));
    File.Write(nullptr, 0);  // the end of the file
    File.UnlockFile();
  }

  bool FInMemory;
  TFileScratchDir FDir;
  TFakeLockOwner FOwner;
};

// The bytes of a lock file: update count, L, the slots.
inline std::string LockFileBytes(Integer UpdateCount, const std::vector<std::string>& Slots) {
  std::string Area;
  for (const std::string& Name : Slots) {
    Area += static_cast<char>(Name.size());
    Area += Name;
  }
  Byte Header[8];
  PutInt32LE(Header, UpdateCount);
  PutInt32LE(Header + 4, static_cast<Integer>(Area.size() + 4));
  return std::string(reinterpret_cast<const char*>(Header), 8) + Area;
}

// Names "t1" .. "tCount".
inline std::vector<std::string> NumberedTables(int Count) {
  std::vector<std::string> Names;
  for (int I = 1; I <= Count; ++I) Names.push_back("t" + std::to_string(I));
  return Names;
}

}  // namespace diridi::testing
