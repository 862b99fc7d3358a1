// The report picker's folder tree, built from the rows of "ReportFolder"
// (without "Receipts" and "Favorites") in the order of kReportFolderSQL:
//
//   1. The root "All Folders" (number 0, parent 0) comes first.
//   2. Each row goes under the first node whose number is its "Parent
//      Number", or to the top level when there is none yet.
//   3. Then every top-level node but the root moves under the node whose
//      number is its parent number (a parent that came later), unless that
//      node lies in its own subtree: a damaged chain of parents (a cycle)
//      leaves the folder at the top level instead of losing it or hanging.
//
// Pure functions.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

inline constexpr const char* kAllFoldersText = "All Folders";

// The folder query and the folder table's filter.
inline constexpr const char* kReportFolderSQL =
    "SELECT ReportFolder.\"Name\", ReportFolder.\"Number\", ReportFolder.\"Parent Number\" FROM ReportFolder "
    "WHERE \"Name\" <> 'Favorites' AND \"Name\" <> 'Receipts' ORDER BY \"Parent Number\", \"Name\"";
inline constexpr const char* kReportFolderFilter = "(Name <> 'Receipts') AND (Name <> 'Favorites')";

// The report query's lines for folder FolderNumber; -1 lists every report.
std::vector<diridi::AnsiString> ReportListSQL(diridi::Integer FolderNumber);

struct TReportFolderRow {
  diridi::AnsiString Name;
  diridi::Integer Number = 0;
  diridi::Integer ParentNumber = 0;
};

struct TReportFolderNode {
  diridi::AnsiString Name;
  diridi::Integer Number = 0;
  diridi::Integer ParentNumber = 0;
  int Parent = -1;            // index of the parent node; -1 at the top level
  std::vector<int> Children;  // indices, in the order they were placed
};

// Node 0 is the root; node i + 1 is row i. The top level is the nodes whose
// Parent is -1, in index order.
std::vector<TReportFolderNode> BuildReportFolderTree(const std::vector<TReportFolderRow>& Rows);

}  // namespace backoffice
