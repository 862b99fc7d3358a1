// The table manager's writing of its caches and headers, and change
// detection.
#include <exception>

#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

bool TDIRIDITableManager::FlushFile(TDIRIDIBufferedFile& File, bool HeaderWritten,
                                    bool ContentsWritten, bool ForceOSFlush, bool AdjustBuffers) {
  const bool Written = HeaderWritten || ContentsWritten;
  if (Written && (ForceOSFlush || ForceBufferFlush())) {
    File.Flush();
    FJournal.FileSynced(&File == &FDataFile ? JournalDataFile
                        : &File == &FIndexFile ? JournalIndexFile
                                               : JournalBlobFile);
  }
  if (AdjustBuffers) File.AdjustBuffers();
  return Written;
}

void TDIRIDITableManager::FlushBuffers(bool AdjustBuffers, bool ForceDataHeader,
                                       bool ForceIndexHeader, bool ForceBlobHeader,
                                       bool ForceOSFlush) {
  if (FReadOnly) return;
  if (FInTransaction) {
    UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    return;
  }
  // One group: what the flush writes reaches the three files whole or not
  // at all.
  BeginWriteGroup();
  if (ForceOSFlush) FGroupSync = true;
  try {
    if (FJournal.Attached()) AnnounceFlush(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
    WriteBack(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, ForceOSFlush);
  } catch (...) {
    EndWriteGroup(true);
    throw;
  }
  EndWriteGroup(false);
}

void TDIRIDITableManager::AnnounceFlush(bool ForceDataHeader, bool ForceIndexHeader,
                                        bool ForceBlobHeader) {
  // Every block and header the flush will write is saved in the journal
  // before the first of them is, so that the journal reaches its file (and
  // with forced flushes the disk) once.
  const bool Blobs = HasBlobFields() && FBlobFile.IsOpen();
  const bool Records = FDataFile.IsOpen() && FDataFile.WriteBufferCount() > 0;
  const bool Pages = FIndexFile.IsOpen() && FIndexFile.WriteBufferCount() > 0;
  const bool Blocks = Blobs && FBlobFile.WriteBufferCount() > 0;
  if (!Records && !Pages && !Blocks && !ForceDataHeader && !ForceIndexHeader && !ForceBlobHeader) return;
  if (Records) FDataFile.AnnounceWaitingWrites();
  if (Pages) FIndexFile.AnnounceWaitingWrites();
  if (Blocks) FBlobFile.AnnounceWaitingWrites();
  if (FDataFile.IsOpen()) BeforeFileWrite(FDataFile, 0, DataHeaderSize, true);
  if ((Pages || ForceIndexHeader) && FIndexFile.IsOpen()) BeforeFileWrite(FIndexFile, 0, IndexHeaderSize, true);
  if (Blocks || (ForceBlobHeader && Blobs)) BeforeFileWrite(FBlobFile, 0, BlobHeaderSize, true);
}

void TDIRIDITableManager::WriteBack(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                    bool ForceBlobHeader, bool ForceOSFlush) {
  bool DataHeaderWritten = false;
  // Each file's blocks and header go in one step (in memory, one hold of
  // the file).
  if (FDataFile.IsOpen()) {
    const bool Records = FDataFile.FlushWithHeader(ForceDataHeader, DataHeaderWritten);
    const bool Definitions = FDataFile.WriteFieldDefinitions();
    FlushFile(FDataFile, DataHeaderWritten, Records || Definitions, ForceOSFlush, AdjustBuffers);
  }
  bool OtherWritten = false;
  if (FIndexFile.IsOpen()) {
    bool Header = false;
    const bool Pages = FIndexFile.FlushWithHeader(ForceIndexHeader, Header);
    const bool Definitions = FIndexFile.WriteIndexDefinitions(false);
    OtherWritten = FlushFile(FIndexFile, Header, Pages || Definitions, ForceOSFlush, AdjustBuffers);
  }
  if (HasBlobFields() && FBlobFile.IsOpen()) {
    bool Header = false;
    const bool Blocks = FBlobFile.FlushWithHeader(ForceBlobHeader, Header);
    OtherWritten = FlushFile(FBlobFile, Header, Blocks, ForceOSFlush, AdjustBuffers) || OtherWritten;
  }
  // Other processes look only at the data header's stamp: it moves with
  // every change of any file.
  if (!DataHeaderWritten && OtherWritten && FDataFile.IsOpen()) {
    FDataFile.WriteHeader(true);
    FlushFile(FDataFile, true, false, ForceOSFlush, false);
  }
}

void TDIRIDITableManager::UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader,
                                             bool UpdateBlobHeader) {
  if (UpdateDataHeader && FDataFile.IsOpen()) FDataFile.UpdateHeaderStamp();
  if (UpdateIndexHeader && FIndexFile.IsOpen()) FIndexFile.UpdateHeaderStamp();
  if (UpdateBlobHeader && HasBlobFields() && FBlobFile.IsOpen()) FBlobFile.UpdateHeaderStamp();
}

void TDIRIDITableManager::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  if (FDataFile.IsOpen()) {
    FDataFile.FreeBuffers();
    if (AdjustBuffers) FDataFile.AdjustBuffers();
    if (ReadHeaders) FDataFile.ReadHeader();
  }
  if (FIndexFile.IsOpen()) {
    FIndexFile.FreeBuffers();
    if (AdjustBuffers) FIndexFile.AdjustBuffers();
    if (ReadHeaders) FIndexFile.ReadHeader();
    if (ReadIndexes) FIndexFile.ReadIndexDefinitions();
  }
  if (HasBlobFields() && FBlobFile.IsOpen()) {
    FBlobFile.FreeBuffers();
    if (AdjustBuffers) FBlobFile.AdjustBuffers();
    if (ReadHeaders) FBlobFile.ReadHeader();
  }
}

void TDIRIDITableManager::FlushOSBuffers() {
  if (FReadOnly || ForceBufferFlush()) return;
  if (FDataFile.IsOpen()) FDataFile.Flush();
  if (FIndexFile.IsOpen()) FIndexFile.Flush();
  if (HasBlobFields() && FBlobFile.IsOpen()) FBlobFile.Flush();
}

bool TDIRIDITableManager::PerformChangeDetection() {
  if (!FIsOpen || IsRemote() || !FDataFile.IsOpen()) return false;
  if (!FDataFile.CheckForChanges()) return false;
  DropChangedCaches();
  return true;
}

void TDIRIDITableManager::DropChangedCaches() {
  FDataFile.FreeBuffers();
  if (FIndexFile.IsOpen()) {
    FIndexFile.ReadHeader();
    FIndexFile.FreeBuffers();
  }
  if (HasBlobFields() && FBlobFile.IsOpen()) {
    FBlobFile.ReadHeader();
    FBlobFile.FreeBuffers();
  }
}

// ---- One change taken back whole ----

void TDIRIDITableManager::BeginChange() {
  // A change is one group of writes: a process killed part way through it
  // leaves a journal that takes it back whole.
  BeginWriteGroup();
  FDataFile.BeginChange();
  FIndexFile.BeginChange();
  // A table without BLOB fields never opens its blob file, which then has
  // nothing to take back. Once its changes are recorded, every change
  // inside them is too, so that its changes are always the innermost of
  // the table's, and each end or undo takes its own.
  if (FBlobFile.IsOpen() || FBlobFile.InChange()) FBlobFile.BeginChange();
}

void TDIRIDITableManager::EndChange() {
  FDataFile.EndChange();
  FIndexFile.EndChange();
  // Nothing when this change did not record the blob file (see above).
  if (FBlobFile.InChange()) FBlobFile.EndChange();
  EndWriteGroup(false);
}

void TDIRIDITableManager::UndoChange() {
  // Every file is put back even when another fails to be; the first
  // failure is raised afterwards.
  std::exception_ptr Failure;
  for (TDIRIDIBufferedFile* File : {static_cast<TDIRIDIBufferedFile*>(&FDataFile),
                                    static_cast<TDIRIDIBufferedFile*>(&FIndexFile),
                                    static_cast<TDIRIDIBufferedFile*>(&FBlobFile)}) {
    try {
      File->UndoChange();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  // Taken back on disk: the group is over. When that failed, the journal
  // stays to take it back later.
  EndWriteGroup(Failure != nullptr);
  if (Failure) std::rethrow_exception(Failure);
}

}  // namespace diridi
