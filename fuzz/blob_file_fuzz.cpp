// Opens arbitrary bytes as a blob file of the in-memory database and walks
// it as the engine would: the open checks, the header check and repair, and
// chains read (with and without decompression) and rewritten from blocks
// the input names. Engine errors are the expected answer to damage; no
// input may crash, hang or trip a sanitizer.
//
// Input: byte 0 picks the block size, byte 1 the compression level (0..9)
// and two first blocks to follow, bytes 2..5 the signature the reader
// expects; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/blob_chain.h"
#include "engine/storage/table/blob_file.h"

using namespace diridi;

namespace {

class TOwner : public TDIRIDITableFileOwner {
 public:
  AnsiString TableName() const override { return "fuzz"; }
  AnsiString ProperDatabaseName() const override { return "Memory"; }
  AnsiString ProperTableName() const override { return "fuzz"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override { return false; }
  TDIRIDICryptoContext* CryptoContext() override { return nullptr; }
  void CheckTablePassword(const TMD5Digest&) override {}

 private:
  bool FWrittenTo = false;
};

class TCursor : public TDIRIDITableFileCursor {
 public:
  Integer GetRecordsToReadAhead(Byte) override { return 4; }
  Integer GetBlocksToReadAhead(Byte) override { return 4; }
  bool ReadLockTableChanged() override { return false; }
  void DoLog(const AnsiString&) override {}
};

// Sizes that can be created, and some that cannot.
constexpr Integer kBlockSizes[] = {64, 72, 128, 512, 4096, 0, 63, 100, -64};

constexpr const char* kName = "Temp\\fuzz.blb";

void Store(const uint8_t* Data, size_t Size) {
  TDIRIDIEngineFile Maker;
  Maker.SetInMemory(true);
  Maker.SetFileName(kName);
  Maker.CreateFile();
  if (Size > 0) Maker.Write(Data, static_cast<Integer>(Size));
  Maker.CloseFile();
}

// Runs Step, taking the engine's refusal of damaged input as an answer.
template <typename TStep>
void Try(TStep Step) {
  try {
    Step();
  } catch (const EDIRIDIException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TDIRIDIScopedEngineManager Manager(true);
  if (Size < 6 || Size > (1 << 20)) return 0;
  const Integer BlockSize = kBlockSizes[Data[0] % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
  const Byte Level = Data[1] % 10;
  const Integer Firsts[] = {(Data[1] >> 4) % 8, Data[1] >> 7 ? 1 : 2};
  const Integer Signature = GetInt32LE(Data + 2);
  Store(Data + 6, Size - 6);

  TOwner Owner;
  TCursor Cursor;
  TDIRIDIBlobFile File(&Owner);
  File.SetInMemory(true);
  File.SetFileName(kName);
  File.SetExclusive(true);
  File.SetBlobBlockSize(BlockSize);
  try {
    File.OpenFile();
  } catch (const EDIRIDIException&) {
    return 0;
  }
  // A header that fails its check is used only once repaired, as the table
  // repair does.
  try {
    File.CheckHeader();
  } catch (const EDIRIDIException&) {
    Try([&] { File.RepairHeader(&Cursor, true); });
    Try([&] { File.RepairHeader(&Cursor, false); });
    Try([&] { File.CheckHeader(); });
  }
  for (const Integer First : Firsts) {
    std::vector<Byte> Contents;
    Try([&] { ReadBlobChain(File, &Cursor, First, Signature, Contents); });
    TDIRIDIFieldDefinition Field;
    Field.DataType = DIRIDI_BLOB;
    Field.Compression = Level;
    TDIRIDIBlobBuffer Blob(&Cursor);
    Blob.SetFieldDefinition(&Field);
    Blob.SetBlockNumber(First);
    Blob.SetSignature(Signature);
    Try([&] { Blob.ReadContents(File); });
    Try([&] {
      Blob.SetSize(static_cast<Integer>(Size % 3000));
      Blob.WriteContents(File);
    });
    Try([&] { File.FlushBuffers(); });
  }
  Try([&] { File.RepairHeader(&Cursor, false); });
  Try([&] { File.WriteHeader(false); });
  File.CloseFile();
  return 0;
}
