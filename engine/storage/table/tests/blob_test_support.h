// A blob file in a scratch directory (or the in-memory database) for the
// blob tests, with the owner and cursor stand-ins of the table tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/table/blob_file.h"
#include "engine/storage/table/tests/table_test_support.h"

namespace diridi::testing {

class TBlobFileFixture {
 public:
  explicit TBlobFileFixture(bool InMemory = false) : FInMemory(InMemory) {}

  AnsiString Name() const { return FInMemory ? AnsiString("Temp\\blobs.blb") : Dir.EngineFile("blobs.blb"); }

  // A fresh blob file of BlockSize-byte blocks, open, its header written.
  std::unique_ptr<TDIRIDIBlobFile> Create(Integer BlockSize, bool Exclusive = true) {
    auto File = Make(BlockSize, Exclusive);
    File->CreateFile();
    File->WriteHeader(true);
    File->InitializeBuffers();
    return File;
  }

  // The file opened again, as a table manager opens it.
  std::unique_ptr<TDIRIDIBlobFile> Open(Integer BlockSize, bool Exclusive = true) {
    auto File = Make(BlockSize, Exclusive);
    File->OpenFile();
    return File;
  }

  std::unique_ptr<TDIRIDIBlobFile> Make(Integer BlockSize, bool Exclusive) {
    auto File = std::make_unique<TDIRIDIBlobFile>(&Owner);
    File->SetInMemory(FInMemory);
    File->SetFileName(Name());
    File->SetExclusive(Exclusive);
    File->SetBlobBlockSize(BlockSize);
    return File;
  }

  // The whole file as it is stored (a closed disk file only).
  std::vector<Byte> Bytes() const {
    const std::string Text = ReadWholeFile(Dir.OSFile("blobs.blb"));
    return std::vector<Byte>(Text.begin(), Text.end());
  }
  void SetBytes(const std::vector<Byte>& Bytes) const {
    WriteWholeFile(Dir.OSFile("blobs.blb"), std::string(Bytes.begin(), Bytes.end()));
  }

  TDIRIDIScopedEngineManager Manager{true};
  TFileScratchDir Dir;
  TFakeTableOwner Owner;
  TFakeCursor Cursor;

 private:
  bool FInMemory;
};

}  // namespace diridi::testing
