// Preparation of INSERT, UPDATE and DELETE.
//
// The statement's tables are opened (the first, the target, for writing),
// their record buffers made, the target columns bound to the target's
// fields (INSERT without a column list: every visible column in field
// order) and checked against the values, the values and the WHERE
// condition verified, and, in a server session, the statement's right on
// the target's database demanded. UPDATE and DELETE build the join graph
// of their tables as a SELECT does (join_graph.h); the target must remain
// the table read first. INSERT ... SELECT takes its values from the
// columns of its SELECT, prepared before it.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

void PrepareModifyQuery(TDIRIDIQueryManager& Query);

// Verifies the values and the WHERE condition again, for parameters that
// carry their values' types now.
void VerifyModifyExpressions(TDIRIDIQueryManager& Query);

}  // namespace diridi
