// Read-ahead hints for a read of a local cursor's records one after another
// in physical order, such as a statement's scan of a source table.
//
// A step to the next record looks up its cache slot, then the record's
// buffer, then its bytes, each a wait on memory when the table is larger
// than the processor's caches. Started some records ahead, these loads
// overlap with the work on the records between. Only hints: nothing is
// read, held or changed, and a record not cached is left to the read.
//
// Threads: as the cursor's.
#pragma once

namespace diridi {

class TDIRIDICursor;

// Before a step forward from the cursor's current record in physical order:
// starts loading the cache slots and buffers of the records a little
// further on. Does nothing for a remote cursor, in index order, or when
// fewer than a quarter of the records in use pass the cursor's filters.
void HintPhysicalStepForward(const TDIRIDICursor& Cursor);

}  // namespace diridi
