// Execution of the data-definition and maintenance statements on the
// target table their preparation located (the query's ResultCursor, closed
// between executions): CREATE TABLE, ALTER TABLE, CREATE INDEX, DROP
// INDEX, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP
// TABLE and RENAME TABLE, each through the cursor's table operation.
//
// IF EXISTS with no such table, IF NOT EXISTS with one, and an ALTER TABLE
// that changes nothing do nothing. EMPTY reports the rows it removed,
// OPTIMIZE the rows it wrote, EXPORT and IMPORT the rows they moved
// (RowsAffected). Progress, stepped progress, log lines and data-loss
// questions of the table operations reach the statement's callbacks.
//
// The text file of EXPORT and IMPORT is taken relative to the target's
// database directory; in a server session it must lie inside it: an
// absolute path, a drive or a ".." part is refused with 11013.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

void ExecuteDefinitionQuery(TDIRIDIQueryManager& Query);

}  // namespace diridi
