/*
 * Builds the query that lists a folder's reports and turns flat folder rows into a tree. Nodes sit
 * in one vector and refer to each other by index, so links survive its growth. Placing takes two
 * passes, because a row may come before its parent.
 */
#include "backoffice/schedules/picker/report_folder_tree.h"

#include <algorithm>
#include <string>

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

std::vector<AnsiString> ReportListSQL(Integer FolderNumber) {
  std::vector<AnsiString> Lines = {"SELECT Number, \"Folder Number\", Name", "FROM ReportItem"};
  // -1 stands for all folders; 0 is still filtered on.
  if (FolderNumber != -1) Lines.push_back("WHERE \"Folder Number\" = " + std::to_string(FolderNumber));
  Lines.push_back("ORDER BY \"Name\"");
  return Lines;
}

namespace {

// The first node numbered Number other than Except; -1 when none.
int FindNode(const std::vector<TReportFolderNode>& Nodes, Integer Number, int Except) {
  for (int I = 0; I < static_cast<int>(Nodes.size()); ++I) {
    if (I != Except && Nodes[static_cast<std::size_t>(I)].Number == Number) return I;
  }
  return -1;
}

// Whether Node lies in the subtree of Top (Top itself included). Parents
// never form a cycle, so the walk ends at the top level.
bool InSubtree(const std::vector<TReportFolderNode>& Nodes, int Node, int Top) {
  for (int Current = Node; Current != -1; Current = Nodes[static_cast<std::size_t>(Current)].Parent) {
    if (Current == Top) return true;
  }
  return false;
}

void PlaceUnder(std::vector<TReportFolderNode>& Nodes, int Node, int Parent) {
  Nodes[static_cast<std::size_t>(Node)].Parent = Parent;
  Nodes[static_cast<std::size_t>(Parent)].Children.push_back(Node);
}

}  // namespace

std::vector<TReportFolderNode> BuildReportFolderTree(const std::vector<TReportFolderRow>& Rows) {
  std::vector<TReportFolderNode> Nodes;
  Nodes.push_back({kAllFoldersText, 0, 0, -1, {}});
  for (const TReportFolderRow& Row : Rows) {
    const int Parent = FindNode(Nodes, Row.ParentNumber, -1);
    Nodes.push_back({Row.Name, Row.Number, Row.ParentNumber, -1, {}});
    if (Parent != -1) PlaceUnder(Nodes, static_cast<int>(Nodes.size()) - 1, Parent);
  }
  // Second pass, for rows whose parent came later. A row whose parent does not exist keeps Parent
  // -1.
  for (int I = 1; I < static_cast<int>(Nodes.size()); ++I) {
    if (Nodes[static_cast<std::size_t>(I)].Parent != -1) continue;
    const int Parent = FindNode(Nodes, Nodes[static_cast<std::size_t>(I)].ParentNumber, I);
    // With 5 under 6 and 6 under 5, the first pass puts 6 under 5; this check then leaves 5 at the
    // top instead of closing a loop.
    if (Parent != -1 && !InSubtree(Nodes, Parent, I)) PlaceUnder(Nodes, I, Parent);
  }
  return Nodes;
}

}  // namespace backoffice
