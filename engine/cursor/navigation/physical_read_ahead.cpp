// Read-ahead hints for a physical-order scan.
#include "engine/cursor/navigation/physical_read_ahead.h"

#include <limits>

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

namespace {

// How far ahead the slot (a hashed look-up: four neighbouring records share
// its line) and then the buffer are loaded. The buffer's look-up finds its
// slot loaded by then.
constexpr Integer kSlotsAhead = 32;
constexpr Integer kBuffersAhead = 12;

}  // namespace

void HintPhysicalStepForward(const TDIRIDICursor& Cursor) {
  if (!Cursor.IsPhysicalNavigation() || Cursor.IsRemote()) return;
  TDIRIDITableManager* Table = Cursor.TableManager();
  const Integer Number = Cursor.PhysicalRecordNumber();
  if (Table == nullptr || Number < 0 || Number > std::numeric_limits<Integer>::max() - kSlotsAhead) return;
  // Through a filter that lets few records pass (a statement's point
  // look-up), the records a little further on are mostly not read: their
  // slot look-up would be a wait on memory for nothing. (The count is that
  // of the visible records, which the step about to be made lists anyway.)
  if (LargeInt{Cursor.FilteredRecordCount()} * 4 < Table->PhysicalRecordsUsed()) return;
  TDIRIDIDataFile& File = Table->DataFile();
  File.PrefetchBuffer(Number + kSlotsAhead);
  File.PrefetchCachedBuffer(Number + kBuffersAhead);
}

}  // namespace diridi
