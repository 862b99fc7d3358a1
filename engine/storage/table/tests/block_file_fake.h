// TBlockFile: the simplest kind of table file, for the tests of the block
// cache: an 8-byte header (update stamp, blocks used) and 16-byte blocks;
// every cache setting is the test's.
#pragma once

#include <memory>
#include <tuple>
#include <utility>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi::testing {

constexpr Integer kBlockSize = 16;
constexpr Integer kHeaderSize = 8;

class TBlockFile : public TDIRIDIBufferedFile {
 public:
  using TDIRIDIBufferedFile::TDIRIDIBufferedFile;
  using TDIRIDIBufferedFile::KnownStartBytes;
  ~TBlockFile() override { CloseFile(); }

  std::unique_ptr<TDIRIDIBuffer> CreateBuffer() override { return std::make_unique<TDIRIDIBuffer>(this); }
  [[noreturn]] void RaiseCorruptError() override { RaiseFileError(DIRIDI_FILECORRUPT); }
  void CheckTableFull() override {
    if (FUsed >= FLimit) RaiseFileError(DIRIDI_TABLEFULL);
  }
  void IncIOBlocksUsed() override { ++FUsed; }
  Integer GetMaxBufferCount() override { return FMaxBuffers; }
  Integer GetReadAheadBuffers() override { return FKeepForReadAhead; }
  Integer GetIOBlockSize() const override { return kBlockSize; }
  Integer GetBufferSize() const override { return kBlockSize; }
  LargeInt GetHeaderSize() const override { return kHeaderSize; }
  Integer GetIOBlocksUsed() const override { return FUsed; }
  Integer GetLastUpdateStamp() const override { return FStamp; }
  Byte GetMRUBuffers() const override { return 2; }
  Byte GetBufferExpand() const override { return 4; }
  Integer GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) override {
    return Cursor != nullptr ? Cursor->GetBlocksToReadAhead(Direction) : 1;
  }
  void ReadHeader() override {
    Byte Header[kHeaderSize];
    ReadBytesAt(0, Header, kHeaderSize, false);
    FStamp = GetInt32LE(Header);
    FUsed = GetInt32LE(Header + 4);
  }
  bool WriteHeader(bool ForceHeader) override {
    // Packed in the file's header room or, every other time, elsewhere:
    // the kept start bytes take the room over or copy the bytes.
    Byte Elsewhere[kHeaderSize];
    Byte* Header = ++FStamp % 2 == 0 ? HeaderRoom(kHeaderSize) : Elsewhere;
    PutInt32LE(Header, FStamp);
    PutInt32LE(Header + 4, FUsed);
    WriteHeaderBytes(Header, kHeaderSize);
    TableManager()->SetWrittenTo(true);
    return true;
  }
  void UpdateHeaderStamp() override { ++FStamp; }
  // Four bytes at the file's start, as a writer's stamp mark.
  void WriteStampMark(Integer Mark) {
    Byte Bytes[4];
    PutInt32LE(Bytes, Mark);
    WriteBytesInGroup(0, Bytes, sizeof Bytes);
  }
  using TSaved = THeaderCopy<std::pair<Integer, Integer>>;
  void SaveHeaderState(std::unique_ptr<THeaderState>& State) override {
    if (!State) State = std::make_unique<TSaved>();
    static_cast<TSaved&>(*State).Value = {FUsed, FStamp};
  }
  void RestoreHeaderState(const THeaderState& State) override {
    std::tie(FUsed, FStamp) = static_cast<const TSaved&>(State).Value;
  }
  void ClearHeader() override {
    TDIRIDIBufferedFile::ClearHeader();
    FUsed = 0;
  }
  void CheckHeader() override {}
  bool RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) override { return true; }
  bool CheckForChanges() override { return false; }

  Integer FUsed = 0;
  Integer FStamp = 0;
  Integer FLimit = 1000;
  Integer FMaxBuffers = 4;
  Integer FKeepForReadAhead = 1;
};

}  // namespace diridi::testing
