// The records of a walk in physical order through an in-memory table, read
// from runs copied straight from the data file's memory (record_run.h)
// instead of one by one through the data file's cache.
#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/record_run.h"

namespace diridi {

const Byte* TDIRIDICursor::RecordFromRun(Byte Direction) {
  TDIRIDIDataFile& File = FTableManager->DataFile();
  const Integer Number = FCurRecordNumber;
  const bool Walking = FRecordRun.Walking(Number);
  if (const Byte* Held = FRecordRun.Find(File, Number)) return Held;
  // A point read, a walk just begun or one in index order reads through
  // the cache: a run would copy records nobody reads.
  if (!Walking || Direction != DIRIDI_DIRECTION_FORWARD || !IsPhysicalNavigation() || FCachedUpdates ||
      !TDIRIDIRecordRun::Possible(File)) {
    return nullptr;
  }
  // A run starts only where the cache would miss, or goes on from one that
  // still stands: other users' changes are then taken up where, and only
  // where, a read through the cache takes them up. A record the cache
  // holds is read there, as it was read before runs.
  if (!FRecordRun.Continues(File, Number) && File.Holds(Number)) return nullptr;
  // What a miss does before it reads: the read lock, held to the end of
  // the read's bracket, and other users' changes taken up. A change found
  // drops the caches, and the record is read through the cache as after
  // any miss that found one.
  if (ReadLockTableChanged() || !TDIRIDIRecordRun::Possible(File) || !FRecordRun.Fill(File, Number)) return nullptr;
  return FRecordRun.Find(File, Number);
}

}  // namespace diridi
