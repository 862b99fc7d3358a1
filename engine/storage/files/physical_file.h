// TDIRIDIPhysicalFile: a disk file, reached through the OS layer.
//
// One OS handle serves every engine handle of the file: the first opener
// opens it (read-only when the file carries the read-only mark or a
// read-write open is refused), the last closer closes it. Reads, writes and
// seeks act on the one OS position, so callers bracket a seek and its read or
// write with the file section. A read at a position only checks its handle in the file
// section and reads outside it, so readers of one file never queue there. Byte-range locks are the OS layer's: they fail
// at once when any part is held by anybody, another process or another
// handle of this process.
//
// The file name is the engine's "\" path; it is mapped to an OS path
// (path_mapping.h) wherever it reaches the OS. The hidden attribute has no
// Linux form; a temporary file is made readable by its owner alone.
// Threads: as TDIRIDIFile (engine_files.h).
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "engine/foundation/os/os_files.h"
#include "engine/storage/files/engine_files.h"

namespace diridi {

class TDIRIDIPhysicalFile : public TDIRIDIFile {
 public:
  explicit TDIRIDIPhysicalFile(TDIRIDIEngineManager* Owner);
  ~TDIRIDIPhysicalFile() override;

  LargeInt FileSize() override;
  Integer CreateNew() override;
  Integer Open() override;
  void Close(Integer FileHandle) override;
  Integer Rename(const AnsiString& NewName) override;
  Integer Delete() override;
  Integer Read(Integer FileHandle, void* Buffer, Integer NumBytes) override;
  Integer Write(Integer FileHandle, const void* Buffer, Integer NumBytes) override;
  bool Flush(Integer FileHandle) override;
  Integer ReadAt(Integer FileHandle, void* Buffer, Integer NumBytes, LargeInt Position) override;
  Integer WriteAt(Integer FileHandle, const void* Buffer, Integer NumBytes, LargeInt Position) override;
  LargeInt Seek(Integer FileHandle, LargeInt Position, Integer From) override;
  bool Lock(LargeInt Offset, LargeInt LockLength) override;
  bool Unlock(LargeInt Offset, LargeInt LockLength) override;
  // One OS lock call per range, in the order given.
  Integer LockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) override;
  Integer UnlockInOrder(const TDIRIDIByteRange* Ranges, Integer Count) override;
  // The readers of one region in this process hold one byte of it between
  // them: the first takes the byte it drew, the others count themselves in,
  // and the last one out gives it back (readers that come while it is being
  // taken or given back lock their own, no one waiting for an OS call).
  // Between processes the region is as locked as with a byte each (held
  // exactly while a reader of this process is in), and a writer of this
  // process still meets the held bytes. While the byte stays held no writer
  // can be in the region, so a note left on it holds until the byte goes;
  // a new byte starts without one.
  bool LockReader(LargeInt RegionStart, LargeInt& Byte, TDIRIDIReaderNote& Note) override;
  bool UnlockReader(LargeInt RegionStart, LargeInt Byte) override;
  void SetReaderNote(LargeInt RegionStart, const TDIRIDIReaderNote& Note) override;

  // True while the OS handle is open without write access.
  bool AccessIsReadOnly() const override;

  // Creates the file only when no file of that name exists (in any case of
  // its name): 0, -11013 when the name is taken, or another negated OS error.
  // The new file is empty and closed. Used to reserve temporary names: a
  // search keeps one Names for all the names it tries, so that its directory
  // is read once (os_files.h).
  static Integer CreateExclusive(const AnsiString& FileName, TNewFileNames& Names);

  Integer PhysicalHandle() const { return FPhysicalHandle; }

 private:
  // Under the file section: the last user gone, the OS handle goes too.
  void CloseOSHandleIfUnused();

  // Changed only under the file section; read without it by the range
  // locks, which never take the file section.
  std::atomic<Integer> FPhysicalHandle{0};  // OS layer handle, 0 when closed
  // The size while the file is open exclusively (no other process can
  // change it), kept from the writes made through this object; -1 when it
  // must be asked of the OS. Changed only under the file section; read
  // without it by a cut that finds the file ending there already.
  LargeInt KnownSize() const { return FKnownSize.load(std::memory_order_relaxed); }
  void KnowSize(LargeInt Size) { FKnownSize.store(Size, std::memory_order_relaxed); }
  std::atomic<LargeInt> FKnownSize{-1};

  // The open handles by number modulo kHandleSlots, so that a read at a
  // position finds its caller's handle without the file section (every
  // session's table manager holds a handle on a shared table file). A
  // handle whose slot another one has is looked up under the section.
  // Written under the file section.
  static constexpr std::size_t kHandleSlots = 256;
  std::atomic<Integer>& HandleSlot(Integer Handle) {
    return FHandleSlots[static_cast<std::size_t>(Handle) % kHandleSlots];
  }
  void NoteHandle(Integer Handle);
  void ForgetHandle(Integer Handle);
  std::array<std::atomic<Integer>, kHandleSlots> FHandleSlots{};

  // The regions whose readers of this process hold a byte now.
  struct TReaderHold {
    LargeInt RegionStart;
    LargeInt Byte;
    Integer Readers;
    TDIRIDIReaderNote Note;
    // False while the byte is being taken or given back.
    bool Settled;
  };
  TReaderHold* FindHold(LargeInt RegionStart);
  // Guards FHolds, never across an OS call nor while the file section is
  // wanted.
  std::mutex FHoldsLock;
  std::vector<TReaderHold> FHolds;
};

}  // namespace diridi
