// Preparation of the data-definition and maintenance statements: the
// target table is located (PrepareResultLocation, select_preparation.h)
// and, for CREATE TABLE, ALTER TABLE and CREATE INDEX, the engine's field
// and index definitions are built from the parsed column and index items
// into the query's FieldDefinitions, IndexDefinitions and IndexCount.
//
// CREATE TABLE: one definition per column in order (field number =
// position); a PRIMARY KEY item (a column's PRIMARY KEY or the table's
// constraint) fills slot 0, a second one raises "Duplicate PRIMARY KEY not
// allowed" at it; UNIQUE items become secondary indexes in order; without
// a PRIMARY KEY item the primary index is the automatic RecordID one. Key
// columns are looked up without regard to case among the new columns, or
// are RecordID or RecordHash; an unknown one raises the verifier's
// expected-field error at it. TEXT INDEX makes the full-text index.
//
// ALTER TABLE: the table's current definitions (hidden fields left out)
// are changed by the items in order: ADD (a new field number; AT n puts it
// at position n), REDEFINE (keeps the field number, so the data follows)
// and DROP, each refused for a missing or duplicate column unless IF
// guarded; the primary key is added, redefined or dropped; a given
// property replaces the table's own. StructureAltered tells whether
// anything would change. With IF EXISTS and no such table nothing is
// prepared.
//
// CREATE INDEX: the definition goes into slot IndexCount, its columns
// looked up among the table's fields.
//
// Threads: a statement is used by one thread at a time.
#pragma once

namespace diridi {

class TDIRIDIQueryManager;

void PrepareDefinitionQuery(TDIRIDIQueryManager& Query);

}  // namespace diridi
