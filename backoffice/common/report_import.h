// The main window's report import: runs the report importer
// "Tessaport.exe" of the program folder and tells how many reports it
// brought into the system table "ReportItem".
//
// ImportedReportsMessage(Before, After) is the information shown:
// "No reports were imported from the Auto Import folder." when the count is
// unchanged, otherwise the difference and " report(s) were successfully
// imported". ImportReports shows it through the message boxes
// (message_boxes.h); engine errors of the count pass to the caller.
//
// The user-interface thread; it blocks while the importer runs.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {
class TDIRIDIDatabase;
}

namespace backoffice {

diridi::AnsiString ImportedReportsMessage(diridi::Integer Before, diridi::Integer After);

// ProgramFolder: an engine path ending in "\".
void ImportReports(diridi::TDIRIDIDatabase& SystemDatabase, const diridi::AnsiString& ProgramFolder);

}  // namespace backoffice
