/*
 * Carries a blob between its uncompressed memory copy and its stored chain. ReadContents fetches
 * the stored bytes into FBuffer and decompresses them there, while WriteContents compresses into a
 * separate vector. Both rely on the block number, signature and field definition already set on
 * the object.
 */
#include "engine/storage/table/blob_buffer.h"

#include <limits>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_chain.h"

namespace diridi {

namespace {

// Inflating stored bytes never yields more than a blob can hold; a zlib
// stream cannot inflate beyond about a thousand times its own size, so the
// stored bytes already bound what a damaged stream can make.
constexpr Integer kMaxBlobSize = std::numeric_limits<Integer>::max();

}  // namespace

TDIRIDIBlobBuffer::TDIRIDIBlobBuffer(TDIRIDITableFileCursor* Owner) : FCursor(Owner) {}

void TDIRIDIBlobBuffer::SetSize(Integer Value) {
  if (Value < 0 || Value > MaxBlobSize) GetEngineManager().RaiseError(DIRIDI_INVALIDBLOBLEN);
  // An unchanged size leaves a clean blob clean.
  if (Value == Size()) return;
  FBuffer.resize(static_cast<std::size_t>(Value), 0);
  FIsDirty = true;
}

void TDIRIDIBlobBuffer::CompressBuffer() {
  if (Compression() == 0 || FBuffer.empty()) return;
  std::vector<Byte> Packed;
  GetEngineManager().Compress(FBuffer.data(), Size(), Compression(), Packed);
  FBuffer = std::move(Packed);
}

void TDIRIDIBlobBuffer::DecompressBuffer() {
  if (Compression() == 0 || FBuffer.empty()) return;
  std::vector<Byte> Unpacked;
  GetEngineManager().Decompress(FBuffer.data(), Size(), Unpacked, kMaxBlobSize);
  FBuffer = std::move(Unpacked);
}

bool TDIRIDIBlobBuffer::ReadContents(TDIRIDIBlobFile& File) {
  if (!ReadBlobChain(File, FCursor, FBlockNumber, FSignature, FBuffer)) return false;
  FIsDirty = false;
  DecompressBuffer();
  return true;
}

// WriteBlobChain sets FBlockNumber when it makes a new chain. The empty case cannot, so an empty
// blob without a chain keeps block number 0 and takes no block.
void TDIRIDIBlobBuffer::WriteContents(TDIRIDIBlobFile& File) {
  if (FBuffer.empty()) {
    WriteEmptyBlobChain(File, FBlockNumber, FSignature);
  } else if (Compression() == 0) {
    WriteBlobChain(File, FBlockNumber, FSignature, FBuffer.data(), Size());
  } else {
    std::vector<Byte> Packed;
    GetEngineManager().Compress(FBuffer.data(), Size(), Compression(), Packed);
    // Checked before the cast below, because a chain's length is an Integer and a larger count
    // would not fit.
    if (Packed.size() > static_cast<std::size_t>(kMaxBlobSize)) GetEngineManager().RaiseError(DIRIDI_COMPRESS);
    WriteBlobChain(File, FBlockNumber, FSignature, Packed.data(), static_cast<Integer>(Packed.size()));
  }
  FIsDirty = false;
}

}  // namespace diridi
