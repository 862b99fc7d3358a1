/*
 * Manages a blob file as a header followed by equal-sized blocks numbered from 1, handed out
 * through the buffered file's cache. FHeader is the shared state: NextEndingBlock is one past the
 * last block, and NextFreeBlock heads a list of free blocks linked by NextNumber, 0 when empty.
 * AllocateBlock takes from that list first and otherwise extends the file. Header changes stay in
 * memory, marked by IsDirty, until WriteHeader stores them.
 */
#include "engine/storage/table/blob_file.h"

#include <algorithm>
#include <limits>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/table_file_signature.h"

namespace diridi {

namespace {

constexpr const char* kFixed = ", error fixed";

}  // namespace

TDIRIDIBlobFile::TDIRIDIBlobFile(TDIRIDITableFileOwner* Owner) : TDIRIDIBufferedFile(Owner) {}

TDIRIDIBlobFile::~TDIRIDIBlobFile() { CloseFile(); }

// ---- Opening and creating ----

void TDIRIDIBlobFile::CheckOpenedHeader() const {
  if (!IsValidBlobBlockSize(FBlobBlockSize)) RaiseFileError(DIRIDI_HEADERCORRUPT);
  if (const Word Code = TableFileSignatureError(FHeader.VersionNum, FHeader.FileSignature)) RaiseFileError(Code);
}

void TDIRIDIBlobFile::OpenFile() {
  TDIRIDIBufferedFile::OpenFile();
  try {
    FHeader = TDIRIDIBlobHeader{};
    ReadHeader();
    CheckOpenedHeader();
  } catch (...) {
    // A header that cannot be read or accepted must not leave the file open, so it is closed
    // before the error travels on.
    CloseFile();
    throw;
  }
  InitializeBuffers();
}

void TDIRIDIBlobFile::CreateFile() {
  TDIRIDIBufferedFile::CreateFile();
  FHeader = TDIRIDIBlobHeader{};
  FHeader.VersionNum = TableFileVersion;
  FHeader.FileSignature = GetEngineManager().SignatureDigest();
  // An empty file's next block is number 1. The header is only marked dirty here; WriteHeader puts
  // it in the file.
  FHeader.NextEndingBlock = 1;
  FHeader.IsDirty = true;
}

// ---- The header ----

Integer TDIRIDIBlobFile::GetNextFreeBlockNumber() const {
  return FHeader.NextFreeBlock != 0 ? FHeader.NextFreeBlock : FHeader.NextEndingBlock;
}

void TDIRIDIBlobFile::SetNextFreeBlockNumber(Integer Value) {
  if (Value == FHeader.NextFreeBlock) return;
  FHeader.NextFreeBlock = Value;
  FHeader.IsDirty = true;
}

// Replaces FHeader as a whole, so header changes not yet written are lost.
void TDIRIDIBlobFile::ReadHeader() {
  Byte Bytes[BlobHeaderSize];
  ReadBytesAt(0, Bytes, BlobHeaderSize, false);
  if (TDIRIDICryptoContext* Cipher = TableManager()->CryptoContext()) {
    GetEngineManager().Decrypt(*Cipher, Bytes, BlobHeaderSize);
  }
  FHeader = ReadBlobHeader(Bytes);
}

bool TDIRIDIBlobFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // Raised before packing, so the stored header carries the new stamp, which CheckForChanges
  // compares.
  ++FHeader.UpdateStamp;
  Byte* Bytes = HeaderRoom(BlobHeaderSize);  // packed whole
  WriteBlobHeader(FHeader, Bytes);
  if (TDIRIDICryptoContext* Cipher = TableManager()->CryptoContext()) {
    GetEngineManager().Encrypt(*Cipher, Bytes, BlobHeaderSize);
  }
  WriteHeaderBytes(Bytes, BlobHeaderSize);
  if (TableManager()->ForceBufferFlush()) Flush();
  TableManager()->SetWrittenTo(true);
  // Cleared last: an error thrown by the write or the flush leaves the header dirty, to be written
  // again.
  FHeader.IsDirty = false;
  return true;
}

// Moves the stamp without writing. The next WriteHeader adds one more, so 7 becomes 8 here and 9
// in the file; CheckForChanges tests only for a difference.
void TDIRIDIBlobFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  FHeader.IsDirty = true;
  TableManager()->SetWrittenTo(true);
}

void TDIRIDIBlobFile::ClearHeader() {
  TDIRIDIBufferedFile::ClearHeader();
  FHeader.VersionNum = TableFileVersion;
  FHeader.UpdateStamp = 0;
  FHeader.NextEndingBlock = 1;
  FHeader.NextFreeBlock = 0;
  FHeader.IsDirty = true;
}

void TDIRIDIBlobFile::CheckHeader() {
  // A free list head must be 0 or an existing block: with NextEndingBlock 11, that is 0 to 10.
  if (FHeader.NextEndingBlock < 1 || FHeader.NextFreeBlock < 0 ||
      FHeader.NextFreeBlock > FHeader.NextEndingBlock - 1) {
    RaiseFileError(DIRIDI_HEADERCORRUPT);
  }
  // Blocks the header counts but the file does not hold would be read as
  // missing, and the next block appended far beyond the file's end.
  const LargeInt Held = std::max<LargeInt>(0, GetSize() - BlobHeaderSize) / std::max(1, FBlobBlockSize);
  // The division ignores a partial last block: nine and a half blocks hold 9, so NextEndingBlock
  // may be at most 10. A header that counts fewer blocks than the file holds passes.
  if (FHeader.NextEndingBlock - 1 > Held) RaiseFileError(DIRIDI_HEADERCORRUPT);
}

bool TDIRIDIBlobFile::RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) {
  bool Valid = true;
  // Marks the file invalid even when there is no cursor to log to. Valid is not set back after a
  // fix, so the result tells how the file was found.
  auto Finding = [&](const char* Message) {
    Valid = false;
    if (Cursor != nullptr) Cursor->DoLog(VerifyOnly ? AnsiString(Message) : AnsiString(Message) + kFixed);
  };
  const LargeInt BlockSize = std::max(1, FBlobBlockSize);
  const LargeInt Size = GetSize();
  const LargeInt BlockBytes = std::max<LargeInt>(0, Size - BlobHeaderSize);
  if (Size > BlobHeaderSize && BlockBytes % BlockSize != 0) {
    Finding("BLOB blocks not aligned on even block size boundaries");
    if (!VerifyOnly) {
      // The integer division drops the partial block: 1300 bytes in blocks of 512 give 1300 / 512
      // * 512 = 1024, counted from the end of the header.
      WriteBytesAt(BlobHeaderSize + BlockBytes / BlockSize * BlockSize, nullptr, 0);
      if (TableManager()->ForceBufferFlush()) Flush();
      TableManager()->SetWrittenTo(true);
    }
  }
  // Block numbers are 32-bit: a file longer than that many blocks counts
  // only those.
  const LargeInt Blocks = std::min<LargeInt>(BlockBytes / BlockSize, std::numeric_limits<Integer>::max() - 1);
  if (FHeader.NextEndingBlock != Blocks + 1) {
    Finding("Physical BLOB block count not correct");
    if (!VerifyOnly) {
      FHeader.NextEndingBlock = static_cast<Integer>(Blocks + 1);
      FHeader.IsDirty = true;
    }
  }
  // Comes after the block count repair, so when repairing, the pointer is judged by the corrected
  // count. The subtraction is done in LargeInt because a damaged count could be the smallest
  // Integer.
  if (FHeader.NextFreeBlock < 0 || FHeader.NextFreeBlock > LargeInt{FHeader.NextEndingBlock} - 1) {
    Finding("Invalid free BLOB block pointer in header");
    if (!VerifyOnly) {
      // Gives up the whole free list: its blocks stay in the file but are no longer reused, and
      // AllocateBlock extends the file instead.
      FHeader.NextFreeBlock = 0;
      FHeader.IsDirty = true;
    }
  }
  if (!VerifyOnly) {
    FHeader.VersionNum = TableFileVersion;
    FHeader.IsDirty = true;
  }
  return Valid;
}

bool TDIRIDIBlobFile::CheckForChanges() {
  // Saved first because ReadHeader overwrites it; after a change FHeader already holds the newly
  // read header.
  const Integer Before = FHeader.UpdateStamp;
  ReadHeader();
  return FHeader.UpdateStamp != Before;
}

// ---- Blocks ----

bool TDIRIDIBlobFile::GetBlock(TDIRIDITableFileCursor* Cursor, Integer Number, Integer BlocksWanted,
                               TDIRIDIBlock*& Block) {
  Block = nullptr;
  // Passes the wish to GetReadAheadCount through a member; it goes back to 1 after GetBuffer, so
  // later requests do not inherit it.
  FBlocksWanted = std::max(1, BlocksWanted);
  if (Cursor != nullptr) Cursor->SetBlocksToReadAhead(FBlocksWanted);
  TDIRIDIBuffer* Buffer = nullptr;
  const bool Got = GetBuffer(Cursor, 0, Number, FBlocksWanted > 1, DIRIDI_DIRECTION_FORWARD, Buffer);
  FBlocksWanted = 1;
  if (!Got) return false;
  // Holds because CreateBuffer makes every buffer of this file a TDIRIDIBlock.
  Block = static_cast<TDIRIDIBlock*>(Buffer);
  return true;
}

TDIRIDIBlock* TDIRIDIBlobFile::AllocateBlock() {
  TDIRIDIBlock* Block = nullptr;
  const Integer Head = FHeader.NextFreeBlock;
  if (Head != 0) {
    if (Head < 0 || Head > GetIOBlocksUsed()) RaiseCorruptError();
    GetBlock(nullptr, Head, 1, Block);
    const Integer Next = Block->NextNumber();
    // The link is checked before it becomes the new list head; a block linked to itself would be
    // handed out again while in use.
    if (Next < 0 || Next > GetIOBlocksUsed() || Next == Head) {
      // Given back before raising, since the caller never receives this block and could not
      // release it.
      PutBlock(Block);
      RaiseCorruptError();
    }
    SetNextFreeBlockNumber(Next);
  } else {
    GetBlock(nullptr, GetIOBlocksUsed() + 1, 1, Block);
  }
  // Wipes the old links only after Next has been taken from them. The caller gets the block held
  // and must return it with PutBlock.
  Block->Clear();
  return Block;
}

// ---- What the cache asks ----

std::unique_ptr<TDIRIDIBuffer> TDIRIDIBlobFile::CreateBuffer() { return std::make_unique<TDIRIDIBlock>(this); }

void TDIRIDIBlobFile::RaiseCorruptError() { RaiseFileError(DIRIDI_MEMOCORRUPT); }

void TDIRIDIBlobFile::CheckTableFull() {
  if (FileSize() > GetEngineManager().MaximumFileSize() ||
      FHeader.NextEndingBlock >= std::numeric_limits<Integer>::max()) {
    RaiseFileError(DIRIDI_TABLEFULL);
  }
}

void TDIRIDIBlobFile::IncIOBlocksUsed() {
  // With 10 blocks used NextEndingBlock is 11; one more block makes it 12, which is 10 + 2.
  FHeader.NextEndingBlock = GetIOBlocksUsed() + 2;
  FHeader.IsDirty = true;
}

Integer TDIRIDIBlobFile::GetMaxBufferCount() {
  const TDIRIDIEngineManager& Manager = GetEngineManager();
  const Integer DataPart = GetBufferSize();
  Integer Count = Manager.MaxBlobBufferCount();
  // The byte limit becomes a block count and the lower limit wins: 1000000 bytes at 494 each allow
  // 2024 blocks. The result is at least 1, even when the limit is smaller than one block.
  if (DataPart > 0) Count = std::min(Manager.MaxBlobBufferSize() / DataPart, Count);
  return std::max(1, Count);
}

Integer TDIRIDIBlobFile::GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) {
  Integer Count = FBlocksWanted;
  // If the chain wants 8 blocks and the cursor allows 3, the count is 3; an allowance of 0 still
  // gives 1, the requested block itself.
  if (Cursor != nullptr) Count = std::min(Count, Cursor->GetBlocksToReadAhead(Direction));
  return std::max(1, Count);
}

namespace {

using TSavedBlobState = TDIRIDIBufferedFile::THeaderCopy<TDIRIDIBlobHeader>;

}  // namespace

// Reuses a state object that is already there and copies the whole header, IsDirty and UpdateStamp
// included. The cast is unchecked, so State must be empty or come from this method.
void TDIRIDIBlobFile::SaveHeaderState(std::unique_ptr<THeaderState>& State) {
  if (!State) State = std::make_unique<TSavedBlobState>();
  static_cast<TSavedBlobState&>(*State).Value = FHeader;
}

void TDIRIDIBlobFile::RestoreHeaderState(const THeaderState& State) {
  FHeader = static_cast<const TSavedBlobState&>(State).Value;
}

}  // namespace diridi
