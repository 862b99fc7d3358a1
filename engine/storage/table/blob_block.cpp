/*
 * Converts a block between its cached form, header fields plus used data bytes, and the fixed-size
 * image stored in the file. Read deciphers and unpacks an image, Write packs and enciphers one,
 * and in between the data is changed through PutBlockData and TruncateBlockData. Header setters
 * and data changes go through Changed before they touch anything. The buffer's size follows
 * FHeader.Length but stops at FCapacity.
 */
#include "engine/storage/table/blob_block.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_file.h"

namespace diridi {

TDIRIDIBlock::TDIRIDIBlock(TDIRIDIBlobFile* Owner)
    : TDIRIDIBuffer(Owner, TStartEmpty{}), FBlobFile(Owner), FCapacity(std::max(0, Owner->BufferSize())) {}

void TDIRIDIBlock::SetLength(Word Value) {
  if (Value != FHeader.Length) Changed();
  FHeader.Length = Value;
  Resize(std::min<Integer>(Value, FCapacity));
}

void TDIRIDIBlock::SetTotalLength(Integer Value) {
  if (Value != FHeader.TotalLength) Changed();
  FHeader.TotalLength = Value;
}

void TDIRIDIBlock::SetSignature(Integer Value) {
  if (Value != FHeader.Signature) Changed();
  FHeader.Signature = Value;
}

void TDIRIDIBlock::SetPrevNumber(Integer Value) {
  if (Value != FHeader.PrevNumber) Changed();
  FHeader.PrevNumber = Value;
}

void TDIRIDIBlock::SetNextNumber(Integer Value) {
  if (Value != FHeader.NextNumber) Changed();
  FHeader.NextNumber = Value;
}

void TDIRIDIBlock::Changed() {
  // Runs before the caller assigns anything, so the blob file is told while the block still has
  // its old header, bytes and dirty flag.
  FBlobFile->NoteBlockChange(this);
  SetIsDirty(true);
}

void TDIRIDIBlock::Copy(const TDIRIDIBuffer& ToCopy) {
  const auto* Other = dynamic_cast<const TDIRIDIBlock*>(&ToCopy);
  if (Other == nullptr) {
    TDIRIDIBuffer::Copy(ToCopy);
    return;
  }
  FHeader = Other->FHeader;
  Resize(std::min<Integer>(FHeader.Length, FCapacity));
  TDIRIDIBuffer::Copy(ToCopy);
}

void TDIRIDIBlock::Initialize(Integer DefinitionPos) {
  FHeader = TDIRIDIBlockHeader{};
  Resize(0);
  TDIRIDIBuffer::Initialize(DefinitionPos);
}

void TDIRIDIBlock::Clear() {
  // Must come first: after the two resets the old contents would be gone before they could be
  // noted.
  Changed();
  FHeader = TDIRIDIBlockHeader{};
  Resize(0);
}

void TDIRIDIBlock::Read(Byte* ReadBuffer) {
  // The cached copy may be newer than the file or in a holder's hands, so it is not overwritten.
  // ReadFlag is used up by the skip and protects against one Read.
  if (UseCount() > 0 || IsDirty() || ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  const Integer BlockSize = BlockHeaderSize + FCapacity;
  if (TDIRIDICryptoContext* Cipher = FBlobFile->TableManager()->CryptoContext()) {
    GetEngineManager().Decrypt(*Cipher, ReadBuffer, BlockSize);
  }
  FHeader = ReadBlockHeader(ReadBuffer);
  // Only the copied count is capped; FHeader.Length keeps the stored value so that
  // CheckStoredLength can reject it later.
  const Integer Used = std::min<Integer>(FHeader.Length, FCapacity);
  Resize(Used);
  if (Used > 0) std::memcpy(Buffer(), ReadBuffer + BlockHeaderSize, static_cast<std::size_t>(Used));
  SetIsDirty(false);
}

void TDIRIDIBlock::Write(Byte* WriteBuffer) {
  const Integer BlockSize = BlockHeaderSize + FCapacity;
  WriteBlockHeader(FHeader, WriteBuffer);
  const Integer Used = std::min<Integer>(Size(), FCapacity);
  if (Used > 0) std::memcpy(WriteBuffer + BlockHeaderSize, Buffer(), static_cast<std::size_t>(Used));
  // Clears what the shared room held before, and must precede enciphering: with a data part of 494
  // bytes and 100 used, 394 zeros follow.
  std::memset(WriteBuffer + BlockHeaderSize + Used, 0, static_cast<std::size_t>(FCapacity - Used));
  if (TDIRIDICryptoContext* Cipher = FBlobFile->TableManager()->CryptoContext()) {
    GetEngineManager().Encrypt(*Cipher, WriteBuffer, BlockSize);
  }
  SetWriteFlag(false);
  SetIsDirty(false);
}

void TDIRIDIBlock::CheckStoredLength() const {
  if (FHeader.Length > FCapacity) FBlobFile->RaiseCorruptError();
}

void TDIRIDIBlock::RaiseInvalidLength() const { FBlobFile->RaiseBlobError(DIRIDI_INVALIDBLOBLEN); }

Word TDIRIDIBlock::GetBlockData(Integer Offset, Integer LengthToGet, Byte* BlobBuffer) {
  if (Offset < 0 || LengthToGet < 0 || LargeInt{Offset} + LengthToGet > FCapacity) RaiseInvalidLength();
  CheckStoredLength();
  // With Length 100, asking for 50 bytes at offset 80 gives 20; at offset 120 the difference is
  // -20 and the clamp gives 0.
  const Integer Count = std::clamp<Integer>(FHeader.Length - Offset, 0, LengthToGet);
  if (Count > 0) std::memcpy(BlobBuffer, Buffer() + Offset, static_cast<std::size_t>(Count));
  return static_cast<Word>(Count);
}

Word TDIRIDIBlock::PutBlockData(Integer Offset, Integer LengthToSet, const Byte* BlobBuffer) {
  if (Offset < 0 || LengthToSet < 0 || LargeInt{Offset} + LengthToSet > FCapacity) RaiseInvalidLength();
  // Needed besides SetLength, which notes a change only when the length differs; a rewrite of
  // equal length would otherwise go unnoted.
  Changed();
  // Sets the end, not a minimum: 20 bytes put at offset 10 of a 100-byte block leave Length 30.
  SetLength(static_cast<Word>(Offset + LengthToSet));
  if (LengthToSet > 0) std::memcpy(Buffer() + Offset, BlobBuffer, static_cast<std::size_t>(LengthToSet));
  return static_cast<Word>(LengthToSet);
}

void TDIRIDIBlock::TruncateBlockData(Integer Offset) {
  if (Offset < 0 || Offset >= FCapacity) RaiseInvalidLength();
  Changed();
  // A damaged block may hold fewer bytes than Offset asks to keep: the
  // missing ones become zeros, as bytes past the old end always do.
  SetLength(static_cast<Word>(Offset));
}

}  // namespace diridi
