// Writing the cursor's table back: after a change, on request, and down to
// the operating system.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

void TDIRIDICursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
  CheckOpen();
  if (IsRemote()) {
    return RemoteFlushBuffers(ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  }
  FlushLocalBuffers(ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
}

void TDIRIDICursor::FlushLocalBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                                      bool ForceIndexHeader, bool ForceBlobHeader) {
  if (ForceFlush || !FExclusive) {
    FTableManager->FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, false);
  } else {
    // Nobody else can read an exclusive table: the buffers stay cached and
    // only the stamps tell this process's other cursors of the change.
    FTableManager->UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  }
  // The cursor's own write is no change of another user.
  SynchLastUpdateStamps();
}

void TDIRIDICursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  CheckOpen();
  // A remote cursor keeps no buffers of the table.
  if (IsRemote()) return;
  FTableManager->FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

void TDIRIDICursor::FlushOSBuffers() {
  CheckOpen();
  if (IsRemote()) return RemoteFlushOSBuffers();
  FTableManager->FlushOSBuffers();
}

}  // namespace diridi
