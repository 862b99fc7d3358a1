// TDIRIDIBuffer: one cached block of a table file (a record, an index page,
// a blob block) in the cache of its buffered file (buffered_file.h).
//
// A buffer holds Size bytes of the block's contents (the part after any
// per-block header, which the kinds of buffer keep in fields of their own),
// its block number, a dirty flag and a use count. The cache owns every
// buffer; callers borrow one from TDIRIDIBufferedFile::GetBuffer and give it
// back with PutBuffer, never freeing it themselves.
//
// Flags:
//   IsDirty    changed in memory and not yet written;
//   WriteFlag  on the owner's write list (set when a dirty buffer is given
//              back, cleared when it is written);
//   ReadFlag   written back while a multi-block read covering the block was
//              in flight: the next load from that read must be skipped,
//              since the read's bytes are older than the buffer's.
//
// Kinds of buffer (records, pages, blocks) override Copy, Initialize, Read
// and Write to handle their block header and the table's cipher; Read and
// Write see IOBlockSize bytes of file data, the buffer itself Size bytes.
//
// Used under the serialisation of the owning file's table manager; no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIBufferedFile;

class TDIRIDIBuffer : public TDIRIDIBaseObject {
 public:
  // Size := the owner's BufferSize; the bytes are zero.
  explicit TDIRIDIBuffer(TDIRIDIBufferedFile* Owner);
  ~TDIRIDIBuffer() override = default;
  TDIRIDIBuffer(const TDIRIDIBuffer&) = delete;
  TDIRIDIBuffer& operator=(const TDIRIDIBuffer&) = delete;

  // Takes IsDirty, Number and the first min(own, other) Size bytes.
  virtual void Copy(const TDIRIDIBuffer& ToCopy);
  // Size bytes in from BufferToCopy; the buffer becomes dirty.
  virtual void CopyBuffer(const Byte* BufferToCopy);
  // Size bytes out into BufferToCopyTo.
  virtual void CopyToBuffer(Byte* BufferToCopyTo) const;
  // Zero bytes, all three flags cleared. DefinitionPos tells the buffer which
  // definition it serves (the index number for pages; unused here).
  virtual void Initialize(Integer DefinitionPos);
  // Loads the block from the file data of a read (IOBlockSize bytes, which
  // a kind of buffer may decipher in place). A buffer in use, dirty or with
  // ReadFlag keeps its bytes and only loses ReadFlag; otherwise Size bytes
  // are taken and the buffer is clean.
  virtual void Read(Byte* ReadBuffer);
  // Puts the block's file data (IOBlockSize bytes) into WriteBuffer; the
  // buffer is then clean and off the write list.
  virtual void Write(Byte* WriteBuffer);
  // True when the first Size bytes are equal.
  virtual bool IsEqualTo(const TDIRIDIBuffer& ToCompare) const;
  virtual bool IsEqualToBuffer(const Byte* BufferToCompare) const;

  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void ClearUseCount() { FUseCount = 0; }

  TDIRIDIBufferedFile* BufferedFile() const { return FBufferedFile; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  bool WriteFlag() const { return FWriteFlag; }
  void SetWriteFlag(bool Value) { FWriteFlag = Value; }
  bool ReadFlag() const { return FReadFlag; }
  void SetReadFlag(bool Value) { FReadFlag = Value; }
  Word UseCount() const { return FUseCount; }
  Integer Number() const { return FNumber; }
  void SetNumber(Integer Value) { FNumber = Value; }
  Byte* Buffer() { return FBuffer.data(); }
  const Byte* Buffer() const { return FBuffer.data(); }
  Integer BufferSize() const { return static_cast<Integer>(FBuffer.capacity()); }
  Integer Size() const { return FSize; }
  // Growing keeps the contents and zero-fills the rest; 0 frees the bytes.
  void SetSize(Integer Value);
  // The same, except that the bytes are kept allocated for the next growth:
  // kinds of buffer whose size follows their contents (index pages) use it,
  // so that a recycled buffer allocates nothing.
  void Resize(Integer Value);
  // Room for Bytes without a further allocation; the size stays.
  void Reserve(Integer Bytes) {
    if (Bytes > 0 && static_cast<std::size_t>(Bytes) > FBuffer.capacity()) FBuffer.reserve(static_cast<std::size_t>(Bytes));
  }

 private:
  TDIRIDIBufferedFile* const FBufferedFile;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;
  Word FUseCount = 0;
  Integer FNumber = 0;
  std::vector<Byte> FBuffer;
  Integer FSize = 0;

  // Kept by the owning cache: when the buffer was last used (larger is
  // more recent), whether it is cached, and whether it is among the free
  // buffers (clean, unheld) with the stamp of its entry there.
  friend class TDIRIDIBufferedFile;
  std::uint64_t FRecency = 0;
  bool FCached = false;
  bool FInFreeList = false;
  std::uint64_t FFreeStamp = 0;
};

}  // namespace diridi
