// Execution of INSERT, UPDATE and DELETE.
//
// INSERT ... VALUES appends one record. INSERT ... SELECT, UPDATE and
// DELETE work row by row inside a transaction on the target's database:
// when the client has none, one restricted to the target table is started
// and committed every commit interval rows (the COMMIT INTERVAL given, at
// least 1, else as many rows as twice the engine's largest data buffer
// holds, at most its buffer count), then at the end; inside the client's
// transaction only a COMMIT INTERVAL commits, and the transaction stays
// the client's. RowsAffected follows the committed rows (every row inside
// the client's transaction) and is the total at the end.
//
// An error on a row cancels that row, rolls back a transaction the
// statement started (rows of earlier commits remain) and propagates. An
// abort through the progress callback rolls back the same way and ends the
// statement normally. Progress is reported in the session's steps, never
// beyond 100, and 100 at the end.
//
// UPDATE and DELETE place their WHERE clause anew at each execution (as
// filters and per-candidate conditions, condition_placement.h) and read
// the candidates through the join reader, the target in physical record
// order, so that a SET changing a key the table is ordered by neither
// skips nor revisits a row. Every SET value is computed from the row as it
// was before this candidate changed it; a target row met with several
// join partners is changed once for each. While they run, the query's other cursors on the
// same table do not detect changes; this is restored however the statement
// ends.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

// Runs the INSERT, UPDATE or DELETE that Query holds.
void ExecuteModifyQuery(TDIRIDIQueryManager& Query);

// The commit interval for a target whose records take PhysicalRecordSize
// bytes: the given interval when there is one, else the engine's buffer
// rule; never below 1.
int ModifyCommitInterval(bool IntervalGiven, int GivenInterval, int PhysicalRecordSize, int MaxDataBufferSize,
                         int MaxDataBufferCount);

// The percentage done for Done of Total rows: 0 without rows, at most 100.
unsigned short ModifyProgressPercent(long long Done, long long Total);

}  // namespace diridi
