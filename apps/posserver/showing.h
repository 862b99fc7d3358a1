// "posserver show": prints what a running stand-in holds, through a remote
// session as the programs use it (seeding.h): the tables of a database
// with their row counts, or the rows of one table.
//
//   COAlertMessage<TAB>0              one line a table, by name
//   Staff List<TAB>5<TAB>1372         --table ReportItem --field Name
//                                     --field "Folder Number" --field Size
//
// A blob shows as its size ("<1372 bytes>"), an empty field as nothing.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "apps/posserver/command_line.h"
#include "apps/posserver/seeding.h"

namespace posserver {

struct TShowRequest {
  TStandInAddress Target;
  std::string Table;                // empty: the tables and their counts
  std::vector<std::string> Fields;  // empty: every field
};

// Raises the engine's error (an unknown table or field among them).
void Show(const TShowRequest& Request, std::ostream& Out);

int RunShowCommand(const TCommandLine& Command, std::ostream& Out, std::ostream& Err);

}  // namespace posserver
