// The table a canned SELECT result is written into.
//
// One field per result column (hidden ones hidden), then the hidden
// auxiliary columns of AVG (count), STDDEV (count and plain sum) and, when
// an INTERSECT is merged, the mark column. The primary index orders the
// result: the ORDER BY columns, else the GROUP BY columns, else the
// columns carrying the master table's primary key, each time followed by
// the RecordID. Grouped results get a "GroupBy" index, DISTINCT ones a
// "Distinct" index on the row hash.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

// Creates the result table on FResultCursor (made by the result location)
// and leaves the cursor open on it.
void CreateResultTable(TDIRIDIQueryManager& Query);

}  // namespace diridi
