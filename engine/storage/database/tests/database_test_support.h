// Test helpers (header only, so that benchmarks can use them too) for
// sessions, databases and table managers: an engine with a
// session and an open database (a scratch directory or the in-memory
// database "Memory"), a small table made through the table manager, records
// written and read without a cursor, and the digest of a file's bytes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/tests/test_fields.h"
// RaisedBy: the engine error code a call raises and its names.
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi::testing {

// A field list for test tables: "ID" (Integer) and "Name" (String 20),
// with WithBlob also "Notes" (Memo).
std::vector<TDIRIDIFieldDefinition> TestFields(bool WithBlob);
// A table of TestFields with the automatic primary index.
TDIRIDITableDefinition TestTableDefinition(bool WithBlob, const AnsiString& Password = {});

// A database of its own on an engine of its own: the engine manager
// (installed while the object lives, lock waits short), one session and one
// open database, in a scratch directory or in memory.
class TTestDatabase {
 public:
  explicit TTestDatabase(bool InMemory);
  // A database of an existing directory (empty: a new scratch directory),
  // with an engine of its own: a forked child's view of its parent's
  // database.
  TTestDatabase(bool InMemory, const AnsiString& Directory);
  ~TTestDatabase();
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  bool InMemory() const { return FInMemory; }
  TDIRIDIEngineManager& Engine() { return GetEngineManager(); }
  TDIRIDISessionManager& Session() { return *FSession; }
  TDIRIDIDatabaseManager& Database() { return *FDatabase; }
  // The database directory ("" for Memory), with its trailing "\".
  AnsiString Directory() const { return FDirectory; }
  // The OS path of a file of a disk database.
  std::string OSFile(const std::string& Name) const {
    return FDir ? FDir->OSFile(Name) : EnginePathToOSPath(FDirectory) + Name;
  }

  // A second session of the same engine with the same database open.
  TDIRIDIDatabaseManager& OpenSecondSession();

  // Creates the table and closes it again.
  void CreateTable(const AnsiString& Name, bool WithBlob = false, const AnsiString& Password = {});
  // Opens the table shared (or exclusively) through the database.
  TDIRIDITableManager* Open(const AnsiString& Name, bool Exclusive = false);
  void Close(TDIRIDITableManager* Manager);

  bool FileExists(const AnsiString& Name);
  // The MD5 digest of a file of the database, as hexadecimal text.
  AnsiString FileDigest(const AnsiString& Name);
  std::string ReadFileBytes(const AnsiString& Name);
  void WriteFileBytes(const AnsiString& Name, const std::string& Bytes);

 private:
  std::unique_ptr<TDIRIDIScopedEngineManager> FEngine;
  bool FInMemory;
  // Made only for a database of its own: a forked child opening its
  // parent's directory makes none, so a child killed on purpose leaves
  // nothing behind.
  std::unique_ptr<TFileScratchDir> FDir;
  AnsiString FDirectory;
  TDIRIDISessionManager* FSession = nullptr;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
  TDIRIDISessionManager* FSecondSession = nullptr;
};

// The MD5 digest (hexadecimal) of an open file's bytes, read through the
// file's own handle (so also while a table holds it exclusively).
AnsiString OpenFileDigest(TDIRIDIEngineFile& File);

// Records of a test table without a cursor. AppendRecord writes one record
// with ID = Value under the table's write lock and flushes it; ReadID reads
// the ID of a record (0 for a record beyond the file).
void AppendRecord(TDIRIDITableManager& Table, Integer Value);
// The same, inside whatever lock and transaction state the caller holds:
// no locks taken, no flush.
void AppendRecordUnlocked(TDIRIDITableManager& Table, Integer Value);
// Overwrites the ID of record RecordNum (under the write lock, flushed).
void UpdateRecord(TDIRIDITableManager& Table, Integer RecordNum, Integer Value);
Integer ReadID(TDIRIDITableManager& Table, Integer RecordNum);

// ---- Definitions ----


namespace support_detail {

inline constexpr Word kFirstFieldOffset = 25;

inline TDIRIDIFieldDefinition Field(Word Number, const AnsiString& Name, Byte DataType, Byte SubType,
                             Word Length) {
  return MakeField(Number, Name, DataType, SubType, Length);
}

// The ID field's place in a record: its null indicator, then the value.
inline Word IDOffset(TDIRIDITableManager& Table) { return Table.GetFieldDefinitionByPos(1)->Offset; }

inline void WriteID(TDIRIDIRecord& Record, Word Offset, Integer Value) {
  Record.Buffer()[Offset] = 1;
  PutInt32LE(Record.Buffer() + Offset + 1, Value);
  Record.SetIsDirty(true);
}

}  // namespace support_detail

inline std::vector<TDIRIDIFieldDefinition> TestFields(bool WithBlob) {
  std::vector<TDIRIDIFieldDefinition> Fields{support_detail::Field(1, "ID", DIRIDI_INTEGER, 0, 0),
                                             support_detail::Field(2, "Name", DIRIDI_STRING, 0, 20)};
  if (WithBlob) Fields.push_back(support_detail::Field(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  Word Offset = support_detail::kFirstFieldOffset;
  for (TDIRIDIFieldDefinition& F : Fields) {
    F.Offset = Offset;
    Offset = static_cast<Word>(Offset + 1 + F.DataSize);
  }
  return Fields;
}

inline TDIRIDITableDefinition TestTableDefinition(bool WithBlob, const AnsiString& Password) {
  TDIRIDITableDefinition Definition;
  Definition.Description = "test table";
  Definition.Encrypted = !Password.empty();
  Definition.Password = Password;
  Definition.IndexPageSize = 1024;
  Definition.BlobBlockSize = 512;
  Definition.Fields = TestFields(WithBlob);
  Definition.Indexes[0] = AutoPrimaryIndexDefinition();
  Definition.Indexes[TextIndexPos] = EmptyTextIndexDefinition();
  return Definition;
}

// ---- TTestDatabase ----

inline TTestDatabase::TTestDatabase(bool InMemory)
    : TTestDatabase(InMemory, AnsiString()) {}

inline TTestDatabase::TTestDatabase(bool InMemory, const AnsiString& Directory)
    : FEngine(std::make_unique<TDIRIDIScopedEngineManager>(true)), FInMemory(InMemory) {
  TDIRIDIEngineManager& Manager = FEngine->Manager();
  Manager.SetReadLockTimeout(5);
  Manager.SetWriteLockTimeout(5);
  Manager.SetTransLockTimeout(5);
  if (Directory.empty()) FDir = std::make_unique<TFileScratchDir>();
  if (!InMemory) FDirectory = IncludeTrailingPathDelim(Directory.empty() ? FDir->EngineDir() : Directory);
  FSession = Manager.StartSession();
  FSession->SetLockRetries(2);
  FSession->SetLockWait(10);
  FDatabase = FSession->OpenDatabase(InMemory ? "Memory" : "Store", FDirectory, false, false, true);
}

inline TTestDatabase::~TTestDatabase() {
  TDIRIDIEngineManager& Manager = FEngine->Manager();
  if (FSecondSession != nullptr) Manager.CloseSession(FSecondSession);
  Manager.CloseSession(FSession);
}

inline TDIRIDIDatabaseManager& TTestDatabase::OpenSecondSession() {
  FSecondSession = Engine().StartSession();
  FSecondSession->SetLockRetries(2);
  FSecondSession->SetLockWait(10);
  return *FSecondSession->OpenDatabase(FInMemory ? "Memory" : "Store", FDirectory, false, false,
                                       true);
}

inline void TTestDatabase::CreateTable(const AnsiString& Name, bool WithBlob, const AnsiString& Password) {
  TDIRIDITableManager* Table =
      FDatabase->CreateTable(Name, TestTableDefinition(WithBlob, Password), false, false);
  FDatabase->CloseTable(Table, false, false, false, false);
}

inline TDIRIDITableManager* TTestDatabase::Open(const AnsiString& Name, bool Exclusive) {
  return FDatabase->OpenTable(Name, AnsiString(), Exclusive, false, false, false, false, true);
}

inline void TTestDatabase::Close(TDIRIDITableManager* Manager) {
  FDatabase->CloseTable(Manager, false, false, false, false);
}

inline bool TTestDatabase::FileExists(const AnsiString& Name) {
  return Engine().FileExists(FDirectory + Name, FInMemory, false);
}

inline std::string TTestDatabase::ReadFileBytes(const AnsiString& Name) {
  TDIRIDIEngineFile File;
  File.SetInMemory(FInMemory);
  File.SetFileName(FDirectory + Name);
  File.OpenFile();
  std::string Bytes(static_cast<std::size_t>(File.GetSize()), '\0');
  File.Seek(0, 0);
  if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
  return Bytes;
}

inline void TTestDatabase::WriteFileBytes(const AnsiString& Name, const std::string& Bytes) {
  TDIRIDIEngineFile File;
  File.SetInMemory(FInMemory);
  File.SetFileName(FDirectory + Name);
  File.CreateFile();
  if (!Bytes.empty()) File.Write(Bytes.data(), static_cast<Integer>(Bytes.size()));
}

inline AnsiString TTestDatabase::FileDigest(const AnsiString& Name) {
  TMD5Digest Digest;
  MD5OfString(ReadFileBytes(Name), Digest);
  return MD5DigestToHex(Digest);
}

inline AnsiString OpenFileDigest(TDIRIDIEngineFile& File) {
  File.LockFile();
  const LargeInt Position = File.GetPos();
  std::string Bytes(static_cast<std::size_t>(File.GetSize()), '\0');
  File.Seek(0, 0);
  if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
  File.Seek(Position, 0);
  File.UnlockFile();
  TMD5Digest Digest;
  MD5OfString(Bytes, Digest);
  return MD5DigestToHex(Digest);
}

// ---- Records ----

inline void AppendRecordUnlocked(TDIRIDITableManager& Table, Integer Value) {
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, Table.PhysicalRecordsUsed() + 1, false, 0, Record);
  Record->SetStatus(0);
  Record->SetID(Table.GetNextRecordID());
  support_detail::WriteID(*Record, support_detail::IDOffset(Table), Value);
  Table.PutRecord(Record);
  Table.IncRecordCount();
}

inline void AppendRecord(TDIRIDITableManager& Table, Integer Value) {
  Table.WriteLockTable();
  AppendRecordUnlocked(Table, Value);
  Table.FlushBuffers(false, true, false, false, false);
  Table.WriteUnlockTable();
}

inline void UpdateRecord(TDIRIDITableManager& Table, Integer RecordNum, Integer Value) {
  Table.WriteLockTable();
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, RecordNum, false, 0, Record);
  support_detail::WriteID(*Record, support_detail::IDOffset(Table), Value);
  Table.PutRecord(Record);
  Table.FlushBuffers(false, true, false, false, false);
  Table.WriteUnlockTable();
}

inline Integer ReadID(TDIRIDITableManager& Table, Integer RecordNum) {
  if (RecordNum < 1 || RecordNum > Table.PhysicalRecordsUsed()) return 0;
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, RecordNum, false, 0, Record);
  const Integer Value = GetInt32LE(Record->Buffer() + support_detail::IDOffset(Table) + 1);
  Table.PutRecord(Record);
  return Value;
}

}  // namespace diridi::testing
