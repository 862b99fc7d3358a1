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
// Memory: a buffer made for a cache comes from its file's pool
// (TDIRIDIBufferPool): one slot holds the object and, right behind it, room
// for its bytes, so that a cached block is one piece of memory and a warm
// cache allocates nothing. Bytes that outgrow that room (a page whose
// unpacked keys need more) move to the heap and stay there for the
// buffer's next use. A buffer made anywhere else (a cursor's record, a
// scratch page) keeps its bytes on the heap. Either kind is freed with
// delete; a pooled one goes back to its slot.
//
// Used under the serialisation of the owning file's table manager; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIBufferedFile;

// Slots of one size for the buffers of one file's cache (and its change
// images), taken from slabs that grow geometrically and are freed with the
// pool. Huge slabs are large pages (large_pages.h): freed, they join the
// process's spare large pages within their bound, and a new huge slab
// takes spares first. A slot is a small header, room for an object of up
// to the size of the first one made, and InlineBytes for its bytes.
//
// Not thread-safe: used under the owning file's serialisation. Every slot
// must be back before the pool is destroyed.
class TDIRIDIBufferPool {
 public:
  explicit TDIRIDIBufferPool(Integer InlineBytes);
  ~TDIRIDIBufferPool();
  TDIRIDIBufferPool(const TDIRIDIBufferPool&) = delete;
  TDIRIDIBufferPool& operator=(const TDIRIDIBufferPool&) = delete;

  // While a scope is alive, the next buffer made on this thread (by new)
  // takes a slot of Pool when it fits one.
  class TScope {
   public:
    explicit TScope(TDIRIDIBufferPool& Pool);
    ~TScope();
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;
  };

  Integer InlineBytes() const { return FInlineBytes; }
  // Slots taken and not given back.
  std::size_t SlotsInUse() const { return FInUse; }
  // Bytes of the slabs.
  std::size_t SlabBytes() const { return FSlabBytes; }

 private:
  friend class TDIRIDIBuffer;
  struct TSlot;

  // A slot for an object of ObjectBytes, with the room for its bytes;
  // nullptr when the object does not fit the pool's slots.
  void* Take(std::size_t ObjectBytes, Byte*& Inline);
  void Give(TSlot* Slot);
  void AddSlab();

  const Integer FInlineBytes;
  std::size_t FObjectRoom = 0;  // fixed by the first Take
  std::size_t FSlotBytes = 0;
  std::size_t FNextSlabSlots = 8;
  // Frees a slab: large pages of LargeBytes, or (0) from the heap.
  struct TSlabFree {
    std::size_t LargeBytes = 0;
    void operator()(Byte* Bytes) const;
  };
  struct TSlab {
    std::unique_ptr<Byte, TSlabFree> Bytes;
    std::size_t Size;  // of the slots
  };
  std::vector<TSlab> FSlabs;
  // Slots given back, taken first; then the newest slab's slots never yet
  // taken, from FFresh up to FFreshEnd (untouched until taken, so that a
  // slab costs no more memory than the slots in use).
  TSlot* FFree = nullptr;
  Byte* FFresh = nullptr;
  Byte* FFreshEnd = nullptr;
  std::size_t FInUse = 0;
  std::size_t FSlabBytes = 0;
};

// One small change of one entry of a buffer, kept by a change in place of
// the buffer's before-image: an entry put in (taken out again by the undo),
// an entry's count set (Value is the count it had), an entry taken out (put
// back by the undo) or an entry's key replaced (the old one put back): the
// entry's or the key's Size bytes at Bytes, which the change keeps a copy
// of while it lasts.
struct TDIRIDIEntryChange {
  enum TKind : Byte { None, Inserted, CountSet, Removed, KeySet };
  TKind Kind = None;
  Integer Entry = 0;
  Integer Value = 0;
  const Byte* Bytes = nullptr;
  Integer Size = 0;
};

class TDIRIDIBuffer : public TDIRIDIBaseObject {
 public:
  // Size := the owner's BufferSize; the bytes are zero.
  explicit TDIRIDIBuffer(TDIRIDIBufferedFile* Owner);
  ~TDIRIDIBuffer() override;

 protected:
  // An empty buffer (Size 0): for kinds whose size follows their contents,
  // so that the room of a new one is not zeroed only to be dropped.
  struct TStartEmpty {};
  TDIRIDIBuffer(TDIRIDIBufferedFile* Owner, TStartEmpty);

 public:
  // Every buffer made by new carries a header saying where its memory
  // came from (a pool's slot or the heap), so that delete gives it back
  // there whatever pointer type it is deleted through.
  static void* operator new(std::size_t Bytes);
  static void operator delete(void* Object) noexcept;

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
  // Takes back one small change of an entry that a change noted instead of
  // a before-image (TDIRIDIBufferedFile::NoteEntryChange): kinds of buffer
  // made of entries override it; others never note such a change.
  virtual void TakeBackEntryChange(const TDIRIDIEntryChange& Change);
  // Whether WriteChangedPart would write part of the block now.
  virtual bool WritesChangedPart() const { return false; }
  // A write-back of what changed since the buffer last matched the file:
  // puts the block's leading HeaderBytes and the bytes [From, To) into
  // WriteBuffer at their places in the block (the rest of WriteBuffer is
  // left as it was) and makes the buffer clean as Write does; the file
  // must then get exactly those two ranges. False, with nothing done,
  // when the whole block must be written (the default).
  virtual bool WriteChangedPart(Byte* WriteBuffer, Integer& HeaderBytes, Integer& From, Integer& To) {
    (void)WriteBuffer;
    (void)HeaderBytes;
    (void)From;
    (void)To;
    return false;
  }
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
  Byte* Buffer() { return FData; }
  const Byte* Buffer() const { return FData; }
  // Bytes the buffer holds room for.
  Integer BufferSize() const { return FCapacity; }
  Integer Size() const { return FSize; }
  // Growing keeps the contents and zero-fills the rest; 0 frees the bytes
  // (a pooled buffer keeps its room in the slot). The same size again
  // changes nothing.
  void SetSize(Integer Value) {
    if (Value > 0 && Value == FSize) return;
    ChangeSize(Value);
  }
  // The same, except that the bytes are kept allocated for the next growth:
  // kinds of buffer whose size follows their contents (index pages) use it,
  // so that a recycled buffer allocates nothing.
  void Resize(Integer Value);
  // Resize without zero-filling what grows, for a caller that writes every
  // byte up to Value straight after.
  void ResizeForOverwrite(Integer Value);
  // Room for Bytes without a further allocation; the size stays.
  void Reserve(Integer Bytes) {
    if (Bytes > FCapacity) MoveToHeap(Bytes);
  }
  // True when the bytes lie in the buffer's pool slot.
  bool BytesInline() const { return FData != nullptr && FData == FInline; }

 private:
  void ChangeSize(Integer Value);
  // The bytes move to a heap block of Capacity bytes (the first Size kept).
  void MoveToHeap(Integer Capacity);

  // What a cache hit reads and writes comes first, so that it lies in the
  // object's first cache line.
  TDIRIDIBufferedFile* const FBufferedFile;
  Byte* FData = nullptr;
  Integer FNumber = 0;
  Integer FSize = 0;
  Word FUseCount = 0;
  bool FIsDirty = false;
  bool FWriteFlag = false;
  bool FReadFlag = false;

  // Kept by the owning cache: whether the buffer is cached, when it was
  // last used (larger is more recent), and the order of the cache's
  // recycling that passed it over while it was held or changed (0: none).
  friend class TDIRIDIBufferedFile;
  bool FCached = false;
  std::uint32_t FPassedIn = 0;
  std::uint64_t FRecency = 0;

  Integer FCapacity = 0;
  // The room in the pool slot (none outside a pool), and a heap block.
  Byte* FInline = nullptr;
  Integer FInlineCapacity = 0;
  std::unique_ptr<Byte[]> FHeap;
};

}  // namespace diridi
