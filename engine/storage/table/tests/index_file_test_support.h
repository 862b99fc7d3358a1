// Test helpers for the index file: a table (data file and index file) made
// as table creation makes it, on disk or in the in-memory database, and
// byte access to the index file as it lies on disk.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi::testing {

// Orders: Name String(20) at 25, Qty Integer at 47, Notes Memo at 52, Code
// String(10) at 61; records of 80 bytes.
inline std::vector<TDIRIDIFieldDefinition> OrderFields() {
  return {MakeField(1, "Name", DIRIDI_STRING, 0, 20, 25), MakeField(2, "Qty", DIRIDI_INTEGER, 0, 0, 47),
          MakeField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0, 52),
          MakeField(4, "Code", DIRIDI_STRING, 0, 10, 61)};
}

// One table's two files over one fake owner.
class TIndexTable {
 public:
  TIndexTable(bool InMemory, const AnsiString& DataName, const AnsiString& IndexName)
      : FInMemory(InMemory), FDataName(DataName), FIndexName(IndexName) {}

  TFakeTableOwner Owner;
  std::unique_ptr<TDIRIDIDataFile> Data;
  std::unique_ptr<TDIRIDIIndexFile> Index;

  // Creates both files as table creation does (the automatic primary index
  // or Primary, the secondary indexes given, the full-text slot), then opens
  // them again shared, so that the test may look at the bytes on disk.
  void Create(Integer PageSize = 4096, bool Encrypted = false,
              const std::vector<TDIRIDIIndexDefinition>& Secondary = {},
              const TDIRIDIIndexDefinition* Primary = nullptr) {
    MakeFiles();
    Data->SetExclusive(true);
    Data->CreateFile();
    Data->UpdateHeader(0, 1, 0, Encrypted, Owner.FPasswordDigest, "Orders", PageSize, 512, 0);
    Data->SetFieldDefinitions(OrderFields());
    Data->WriteHeader(true);
    Data->WriteFieldDefinitions();
    Data->InitializeBuffers();
    Index->SetExclusive(true);
    Index->CreateFile();
    Index->AddPrimaryIndex(Primary ? *Primary : AutoPrimaryIndexDefinition());
    for (const TDIRIDIIndexDefinition& D : Secondary) Index->AddSecondaryIndex(D);
    Index->SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
    Index->WriteHeader(true);
    Index->WriteIndexDefinitions(true);
    Index->InitializeBuffers();
    Reopen();
  }

  // Closes both and opens them again (shared unless Exclusive).
  void Reopen(bool Exclusive = false) {
    Close();
    MakeFiles();
    Data->SetExclusive(Exclusive);
    Data->OpenFile();
    Index->SetExclusive(Exclusive);
    Index->OpenFile();
  }

  void Close() {
    if (Index) Index->CloseFile();
    if (Data) Data->CloseFile();
  }

  // A new index file object over the same data file, not yet opened.
  std::unique_ptr<TDIRIDIIndexFile> NewIndexFile() {
    auto File = std::make_unique<TDIRIDIIndexFile>(&Owner, Data.get());
    File->SetInMemory(FInMemory);
    File->SetFileName(FIndexName);
    return File;
  }

  std::vector<Byte> IndexBytes() const {
    TDIRIDIEngineFile Reader;
    Reader.SetInMemory(FInMemory);
    Reader.SetFileName(FIndexName);
    Reader.OpenFile();
    std::vector<Byte> Bytes(static_cast<std::size_t>(Reader.GetSize()));
    // One position serves every handle of a disk file.
    Reader.Seek(0, 0);
    if (!Bytes.empty()) Reader.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
    return Bytes;
  }

  void PatchIndex(LargeInt Offset, const std::vector<Byte>& Bytes) const {
    TDIRIDIEngineFile Writer;
    Writer.SetInMemory(FInMemory);
    Writer.SetFileName(FIndexName);
    Writer.OpenFile();
    Writer.Seek(Offset, 0);
    Writer.Write(Bytes.data(), static_cast<Integer>(Bytes.size()));
  }
  void PatchIndexInt32(LargeInt Offset, Integer Value) const {
    std::vector<Byte> Bytes(4);
    PutInt32LE(Bytes.data(), Value);
    PatchIndex(Offset, Bytes);
  }

 private:
  void MakeFiles() {
    Index.reset();
    Data = std::make_unique<TDIRIDIDataFile>(&Owner);
    Data->SetInMemory(FInMemory);
    Data->SetFileName(FDataName);
    Index = NewIndexFile();
  }

  bool FInMemory;
  AnsiString FDataName;
  AnsiString FIndexName;
};

}  // namespace diridi::testing
