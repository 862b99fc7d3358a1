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
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/blob_chain.h"
#include "engine/storage/table/blob_file.h"
#include "fuzz/table_fuzz_support.h"

using namespace diridi;

namespace {

// Sizes that can be created, and some that cannot.
constexpr Integer kBlockSizes[] = {64, 72, 128, 512, 4096, 0, 63, 100, -64};

constexpr const char* kName = "Temp\\fuzz.blb";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static TDIRIDIScopedEngineManager Manager(true);
  if (Size < 6 || Size > (1 << 20)) return 0;
  const Integer BlockSize = kBlockSizes[Data[0] % (sizeof kBlockSizes / sizeof kBlockSizes[0])];
  const Byte Level = Data[1] % 10;
  const Integer Firsts[] = {(Data[1] >> 4) % 8, Data[1] >> 7 ? 1 : 2};
  const Integer Signature = GetInt32LE(Data + 2);
  fuzzing::StoreMemoryFile(kName, Data + 6, Size - 6);

  testing::TFakeTableOwner Owner;
  Owner.FTableName = "fuzz";
  Owner.FDatabaseName = "Memory";
  testing::TFakeCursor Cursor(4);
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
    fuzzing::Try<EDIRIDIException>([&] { File.RepairHeader(&Cursor, true); });
    fuzzing::Try<EDIRIDIException>([&] { File.RepairHeader(&Cursor, false); });
    fuzzing::Try<EDIRIDIException>([&] { File.CheckHeader(); });
  }
  for (const Integer First : Firsts) {
    std::vector<Byte> Contents;
    fuzzing::Try<EDIRIDIException>([&] { ReadBlobChain(File, &Cursor, First, Signature, Contents); });
    TDIRIDIFieldDefinition Field;
    Field.DataType = DIRIDI_BLOB;
    Field.Compression = Level;
    TDIRIDIBlobBuffer Blob(&Cursor);
    Blob.SetFieldDefinition(&Field);
    Blob.SetBlockNumber(First);
    Blob.SetSignature(Signature);
    fuzzing::Try<EDIRIDIException>([&] { Blob.ReadContents(File); });
    fuzzing::Try<EDIRIDIException>([&] {
      Blob.SetSize(static_cast<Integer>(Size % 3000));
      Blob.WriteContents(File);
    });
    fuzzing::Try<EDIRIDIException>([&] { File.FlushBuffers(); });
  }
  fuzzing::Try<EDIRIDIException>([&] { File.RepairHeader(&Cursor, false); });
  fuzzing::Try<EDIRIDIException>([&] { File.WriteHeader(false); });
  File.CloseFile();
  return 0;
}
