// Named points of a table rebuild at which a test may stop the process.
//
// Crash tests run a rebuild (optimise, alter, upgrade, the file swap) in a
// child process whose hook reports each point to the parent and waits for
// word to go on; the parent may kill the child there and check that the
// table's files survived. Without a hook a point costs one load and test.
//
// Points:
//   "Copy.Record"    a record has been written to the new table
//   "Copy.Done"      the new table is complete and closed
//   "Swap.Brought"   a new file stands complete under its reserved name
//   "Swap.Aside"     an old file stands under its aside (backup) name
//   "Swap.Placed"    a new file stands under the table's name
//   "Swap.Done"      all new files in place, the old ones dealt with
//   "Reindex.Saved"  the index file's copy is saved
//   "Reindex.Record" a record's keys have been added to the rebuilt indexes
//
// The hook is process-wide; set it before the rebuild starts.
#pragma once

namespace diridi {

using pDIRIDIRebuildPauseHook = void (*)(const char* Point);

void SetRebuildPauseHook(pDIRIDIRebuildPauseHook Hook);
void RebuildPause(const char* Point);

}  // namespace diridi
