// Execution of a prepared SELECT: the live result's filters, or the canned
// result's rows (plain, grouped, distinct, merged) with TOP and the row
// cap.
//
// ExecuteSelect is the SELECT road of TDIRIDIQueryManager::ExecuteQuery,
// which runs the sub-queries and merged queries before it. Other
// statements that read a SELECT's rows (INSERT ... SELECT, whose SELECT is
// its first sub-query) find them, once ExecuteQuery has run the
// sub-queries, in the sub-query's FResultCursor: the rows of a canned
// result in its primary index order, those of a live result as the master
// table's cursor shows them through its filters (the result columns mapped
// onto it, so that field position i is result column i).
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;
class TDIRIDICursor;

// Runs Query (a prepared SELECT) into its result; ResultSet receives the
// result cursor. False when the client aborted through the progress
// callback (the rows produced so far remain).
[[gnu::noinline]] bool ExecuteSelect(TDIRIDIQueryManager& Query, TDIRIDICursor*& ResultSet);

}  // namespace diridi
