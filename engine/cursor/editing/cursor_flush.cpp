// Writing the cursor's table back: after a change, on request, and down to
// the operating system.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

void TDIRIDICursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
  // Request 310 carries the flush to the server's cursor.
  if (IsRemote()) RaiseRemoteUnavailable();
  if (FTableManager == nullptr) return;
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
  if (FTableManager == nullptr || IsRemote()) return;
  FTableManager->FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

void TDIRIDICursor::FlushOSBuffers() {
  // Request 320 asks the server to do it.
  if (IsRemote()) RaiseRemoteUnavailable();
  if (FTableManager != nullptr) FTableManager->FlushOSBuffers();
}

}  // namespace diridi
