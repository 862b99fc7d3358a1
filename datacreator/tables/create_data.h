// Creating the seven central-office tables (co_table_definitions.h) in a
// data directory with the local engine, or bringing older ones up to date.
//
// For each table, in order: a table that does not exist is created from
// its definition; one that exists is left as it is, except COReportSchedule
// and COSentReport, whose missing columns are added by one ALTER TABLE
// (convert_data.h). Before the first conversion of a run every table of the
// directory is backed up (backup_data.h) under DataName; while no backup
// could be made, a table is not converted (each one left so is logged) and
// the next conversion tries the backup again. The check closes its
// exclusively opened table before the backup starts.
//
// The directory is an engine path ("c:\Pellmore\Data"); a directory serves
// as the database name in the default session.
//
// Engine errors (a table that cannot be created, opened for the check or
// converted) go to the caller; the tables built before stay.
//
// The user-interface thread's.
#pragma once

#include <QWidget>

#include "datacreator/creator_output.h"
#include "datacreator/tables/co_table_definitions.h"
#include "engine/foundation/base_types.h"

namespace diridi {
class TDIRIDITable;
}

namespace datacreator {

// Creates the table Table names (its session, database and name set) with
// the fields and indexes of Definition and the automatic primary index.
void CreateCOTable(diridi::TDIRIDITable& Table, const TCOTableDefinition& Definition);

// True when every table exists and is up to date; false when a conversion
// was left undone because its backup failed.
bool CreateCOTables(QWidget* Owner, const WideString& DataName, const WideString& Directory,
                    const TCreatorLog& Log = {});

}  // namespace datacreator
