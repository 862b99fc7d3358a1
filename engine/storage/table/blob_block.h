// TDIRIDIBlock: one block of a blob file in its file's cache: the 18-byte
// block header (blob_header.h) in fields, and the data part in the buffer.
//
// The buffer holds the data part's used bytes: its Size follows Length, up
// to the data part's size (the file's BufferSize, BlobBlockSize - 18).
// Setting a header field to a new value marks the block dirty. A block read
// from the file keeps the Length stored there even when it is larger than
// the data part (a damaged block): every transfer of data then fails with
// the blob file's corrupt error (8963) instead of reading past the block.
//
// Blocks of an encrypted table are enciphered as one buffer of
// BlobBlockSize bytes, with the table's cipher (its owner's CryptoContext).
//
// Used under the serialisation of the blob file's table manager; no locks.
#pragma once

#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/buffer.h"

namespace diridi {

class TDIRIDIBlobFile;

class TDIRIDIBlock : public TDIRIDIBuffer {
 public:
  explicit TDIRIDIBlock(TDIRIDIBlobFile* Owner);

  // The header fields.
  Word Length() const { return FHeader.Length; }
  // Also sets the buffer's Size (growing zero-fills).
  void SetLength(Word Value);
  Integer TotalLength() const { return FHeader.TotalLength; }
  void SetTotalLength(Integer Value);
  Integer Signature() const { return FHeader.Signature; }
  void SetSignature(Integer Value);
  Integer PrevNumber() const { return FHeader.PrevNumber; }
  void SetPrevNumber(Integer Value);
  Integer NextNumber() const { return FHeader.NextNumber; }
  void SetNextNumber(Integer Value);
  const TDIRIDIBlockHeader& Header() const { return FHeader; }

  // The data part's size: the most a block holds.
  Integer Capacity() const { return FCapacity; }

  // Takes the other block's header, number, dirty flag and used bytes.
  void Copy(const TDIRIDIBuffer& ToCopy) override;
  // Header zeroed (Length 0, so no bytes), flags cleared.
  void Initialize(Integer DefinitionPos) override;
  // Header zeroed and no bytes, for a block taken for a new use; it is
  // dirty, and stays on the write list when it is there.
  void Clear();
  // From BlobBlockSize bytes of file data (deciphered in place first when
  // the table is encrypted): the header and Length bytes of data. A block
  // in use, dirty or with ReadFlag keeps what it holds.
  void Read(Byte* ReadBuffer) override;
  // BlobBlockSize bytes of file data: the header, the used bytes, zeros to
  // the end of the block (then enciphered in place when encrypted).
  void Write(Byte* WriteBuffer) override;

  // Copies the block's bytes from Offset, at most LengthToGet and never
  // past Length, into BlobBuffer; the bytes copied. Offset + LengthToGet
  // beyond the data part (or a negative one) raises 10029.
  Word GetBlockData(Integer Offset, Integer LengthToGet, Byte* BlobBuffer);
  // Length := Offset + LengthToSet, the bytes copied to Offset, dirty;
  // returns LengthToSet. Offset + LengthToSet beyond the data part (or a
  // negative one) raises 10029.
  Word PutBlockData(Integer Offset, Integer LengthToSet, const Byte* BlobBuffer);
  // Length := Offset (the bytes from there are gone), dirty. Offset outside
  // 0 .. data part - 1 raises 10029.
  void TruncateBlockData(Integer Offset);

 private:
  // 8963 when the stored Length does not fit the data part.
  void CheckStoredLength() const;
  [[noreturn]] void RaiseInvalidLength() const;
  // Before the block is changed: noted for the change in progress, dirty.
  void Changed();

  TDIRIDIBlobFile* const FBlobFile;
  const Integer FCapacity;
  TDIRIDIBlockHeader FHeader;
};

}  // namespace diridi
