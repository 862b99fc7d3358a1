// TDIRIDIIndexFile: the index file of a table (".idx"): every index of the
// table as a B-tree of pages (index_page.h) after a header and 32 index
// definition slots (index_header.h), read and written through the block
// cache of TDIRIDIBufferedFile.
//
// The page size, the encryption flag and the field definitions are the
// table's, kept by its data file: the index file reads them there (the
// table manager makes both files and opens the data file first).
//
// Lifecycle: closed -> CreateFile (then AddPrimaryIndex, AddSecondaryIndex
// for each secondary index, SetIndexDefinition of slot 31, WriteHeader(True),
// WriteIndexDefinitions(True), InitializeBuffers) or OpenFile -> open ->
// CloseFile (definitions zeroed) -> closed.
//
// Opening reads the header and checks its version and signature (12035,
// 12036), reads the definitions and checks every size and count against the
// limits of table creation (8961): a file outside them never reaches the
// cache or a page. CheckHeader and RepairHeader apply the full rules
// (index_definitions.h). A failed open closes the file again.
//
// Errors carry the owner's proper table name and database name. Used under
// the table manager's serialisation; no locks of its own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_header.h"
#include "engine/storage/table/index_page.h"

namespace diridi {

class TDIRIDIDataFile;

class TDIRIDIIndexFile : public TDIRIDIBufferedFile {
 public:
  // Owner and DataFile must outlive the file.
  TDIRIDIIndexFile(TDIRIDITableFileOwner* Owner, TDIRIDIDataFile* DataFile);
  ~TDIRIDIIndexFile() override;

  // ---- Creating, opening, closing ----

  // Creates the file: header and definitions zero, version 6, the engine's
  // signature digest, NextEndingPage 1, header dirty.
  void CreateFile() override;
  // Opens, reads and checks the header and the definitions, prepares the
  // cache. A failure closes the file again. A file cut short inside its
  // header or its definition area raises 9217, unless
  // SetReadShortFile(True) was asked: then the definitions held whole by
  // the file are kept, the primary and full-text slots that are cut become
  // the automatic and the empty ones, the secondary indexes end before the
  // first cut slot, and ShortFile tells (nothing is marked to be written);
  // a cut header is taken as a new one, without secondary indexes.
  void OpenFile() override;
  void SetReadShortFile(bool Value) { FReadShortFile = Value; }
  bool ShortFile() const { return FShortFile; }
  // The size of the file the last OpenFile found; -1 when it could not
  // open it at all.
  LargeInt OpenedSize() const { return FOpenedSize; }
  // Zeroes the definitions and closes (dropping the cache unwritten).
  void CloseFile() override;

  // ---- Header ----

  // The 512 header bytes as a write would store them (in the clear).
  std::array<Byte, IndexHeaderSize> GetHeader() const;
  const TDIRIDIIndexHeader& Header() const { return FDefinitions.Header(); }
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void SaveHeaderState(std::unique_ptr<THeaderState>& State) override;
  void RestoreHeaderState(const THeaderState& State) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the definitions (every page gone), then version 6,
  // stamp 0, NextEndingPage 1, no free pages, every root 0; header dirty.
  void ClearHeader() override;
  // Every header rule (8961).
  void CheckHeader() override;
  // Logs every finding through Cursor and, unless VerifyOnly, fixes it;
  // True when nothing was found.
  bool RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) override;
  bool CheckForChanges() override;

  Byte IndexCount() const { return FDefinitions.IndexCount(); }
  void SetIndexCount(Byte Value) {
    CountDefinitionChange();
    FDefinitions.SetIndexCount(Value);
  }
  bool AutoPrimaryIndex() const { return FDefinitions.AutoPrimaryIndex(); }
  bool HeaderDirty() const { return FDefinitions.HeaderDirty(); }

  Integer GetRootPageNumber(Integer IndexPos) const { return FDefinitions.GetRootPageNumber(IndexPos); }
  void SetRootPageNumber(Integer IndexPos, Integer Value) {
    CountPageChange();
    FDefinitions.SetRootPageNumber(IndexPos, Value);
  }
  Integer GetDataRootPageNumber(Integer IndexPos) const { return FDefinitions.GetDataRootPageNumber(IndexPos); }
  void SetDataRootPageNumber(Integer IndexPos, Integer Value) {
    FDefinitions.SetDataRootPageNumber(IndexPos, Value);
  }
  // Appends Count pages (IOBlockSize bytes each, as TDIRIDIPage::Write
  // made them) at the end of the file in one write, past the cache: a bulk
  // build of a new index. Outside a change, with no free page on the chain
  // and nothing cached (else 9218); the table-full limits as for a new page
  // (9479).
  void AppendPagesStraight(const Byte* Pages, Integer Count);

  // The free chain's head, else NextEndingPage.
  Integer GetNextFreePageNumber() const { return FDefinitions.GetNextFreePageNumber(); }
  void SetNextFreePageNumber(Integer Value) {
    CountPageChange();
    FDefinitions.SetNextFreePageNumber(Value);
  }
  // Rises whenever a page of the file or a root changes, or a page is
  // loaded or put back: a search's path is still the tree's while it stays.
  std::uint64_t PageChanges() const { return FPageChanges; }
  void CountPageChange() { ++FPageChanges; }

  // ---- Index definitions (index_definitions.h) ----

  // Changes whenever the definitions or the index count may have changed
  // (set, added, deleted, read, restored, repaired, or the file created,
  // opened or closed), to a value no index file of the process had before:
  // what was taken from a definition under the same value still holds.
  std::uint64_t DefinitionChanges() const { return FDefinitionChanges; }

  const TDIRIDIIndexDefinition& GetIndexDefinition(Integer IndexPos) const {
    return FDefinitions.GetIndexDefinition(IndexPos);
  }
  TDIRIDIKeyParams KeyParams(Integer IndexPos) const { return FDefinitions.KeyParams(IndexPos); }
  void AddPrimaryIndex(const TDIRIDIIndexDefinition& NewIndexDefinition);
  void AddSecondaryIndex(const TDIRIDIIndexDefinition& NewIndexDefinition);
  void SetIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
    CountDefinitionChange();
    FDefinitions.SetIndexDefinition(IndexPos, Definition);
  }
  void UpdateIndexDefinition(Integer IndexPos, const TDIRIDIIndexDefinition& Definition) {
    CountDefinitionChange();
    FDefinitions.UpdateIndexDefinition(IndexPos, Definition);
  }
  void DeleteIndex(Integer IndexPos, bool AdjustIndexDefinitions) {
    CountDefinitionChange();
    FDefinitions.DeleteIndex(IndexPos, AdjustIndexDefinitions);
  }
  bool IndexExists(const AnsiString& NewName) const { return FDefinitions.IndexExists(NewName); }
  bool DefinitionsDirty() const { return FDefinitions.DefinitionsDirty(); }

  // Reads the definition area (slots 0..IndexCount and 31).
  void ReadIndexDefinitions();
  // Writes it when the definitions are dirty or Force; True when written.
  bool WriteIndexDefinitions(bool Force);

  // ---- Remote tables: what a server sends (already read from the
  // message); no file is opened ----

  // The 512-byte header, then IndexCount + 1 definitions (slots
  // 0..IndexCount) and the full-text definition, 768 bytes each. Sizes and
  // counts are checked as on opening (8961), and DefinitionBytes must hold
  // the definitions.
  void UnpackStaticTableInfo(const Byte* HeaderBytes, const Byte* DefinitionBytes,
                             Integer DefinitionBytesLength);

  // ---- The table's values ----

  Integer IndexPageSize() const;
  bool Encrypted() const;

  // ---- What the cache needs ----

  std::unique_ptr<TDIRIDIBuffer> CreateBuffer() override;
  bool PendsAppendedBlocks() const override { return false; }
  [[noreturn]] void RaiseCorruptError() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  Integer GetMaxBufferCount() override;
  Integer GetReadAheadBuffers() override { return 1; }
  Integer GetIOBlockSize() const override { return IndexPageSize(); }
  Integer GetBufferSize() const override { return IndexPageSize() - IndexPageHeaderSize; }
  // A full page's unpacked keys take more than the page's key area.
  Integer GetInlineBufferSize() const override { return GetBufferSize(); }
  LargeInt GetHeaderSize() const override { return IndexFileHeaderSize; }
  Integer GetIOBlocksUsed() const override { return Header().NextEndingPage - 1; }
  Integer GetLastUpdateStamp() const override { return Header().UpdateStamp; }
  Byte GetMRUBuffers() const override { return 2; }
  Byte GetBufferExpand() const override { return 4; }

 private:
  TDIRIDITableErrorNames ErrorNames() const;
  TDIRIDIKeyFieldLookup FieldLookup() const;

  void CountDefinitionChange();
  // Keeps the slots of a definition area of which only Got bytes were read.
  void KeepWholeSlots(Integer Got);
  // A file cut short inside its header, opened to be read short: a new
  // header with only the automatic primary index and the empty full-text
  // index, nothing marked to be written.
  void TakeCutHeader();
  // What a repair of a cut header could not bring back, for its log.
  AnsiString CutHeaderLoss() const;

  TDIRIDIDataFile* const FDataFile;  // constant after construction
  TDIRIDIIndexDefinitions FDefinitions;
  bool FReadShortFile = false;
  bool FShortFile = false;
  bool FHeaderCut = false;
  // The secondary index count a cut header still held; -1 when cut before.
  Integer FCutIndexCount = -1;
  LargeInt FOpenedSize = -1;
  std::uint64_t FPageChanges = 0;
  std::uint64_t FDefinitionChanges = 0;
};

}  // namespace diridi
