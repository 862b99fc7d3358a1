// TformSelectReport ("Select Report"): the user picks one stored report
// template: the folder tree of "ReportFolder" on the left
// (report_folder_tree.h), the reports of the chosen folder ("ReportItem")
// on the right. Both tables are the system database's ("SystemDatabase" of
// the session "RemoteSession").
//
// Clicking a folder (or moving through the tree by keys) lists its reports;
// the root "All Folders" lists folder 0. OK, or a double click on a report,
// sets FOKPressed; Cancel clears it. F1 asks the help for context 15.
//
// ShowSelectReport opens the picker on ReportNumber when it is at least 1:
// all reports are listed, the report found, its folder's node selected and
// that folder listed with the report current; a report that is not found,
// or whose folder is not in the tree, leaves all reports listed (with the
// report current when found). Otherwise the first folder is selected and
// listed. On OK it answers true and sets ReportNumber and ReportName to the
// current report's (0 and empty when the list is empty); on Cancel it
// answers false and leaves both alone.
//
// Object names for tests: tvFolders, gridReports, btnOK, btnCancel.
//
// The user-interface thread only. Opening raises the engine's error when a
// table cannot be read; errors of the dialog's own events are shown in an
// error box.
#pragma once

#include <QDialog>
#include <memory>

#include "backoffice/schedules/picker/report_folder_tree.h"
#include "engine/foundation/base_types.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace diridi {
class TDataGrid;
class TDIRIDIQuery;
class TDIRIDITable;
}  // namespace diridi

namespace backoffice {

inline constexpr diridi::Integer kSelectReportHelpContext = 15;

class TformSelectReport : public QDialog {
 public:
  explicit TformSelectReport(QWidget* Owner);
  ~TformSelectReport() override;

  // Lists the reports of folder FolderNumber (-1: all of them).
  void ListReports(diridi::Integer FolderNumber);
  // The opening steps of ShowSelectReport.
  void OpenOn(diridi::Integer ReportNumber);

  bool OKPressed() const { return FOKPressed; }
  // The current report of the list; 0 and empty when the list is empty.
  diridi::Integer CurrentReportNumber() const;
  diridi::AnsiString CurrentReportName() const;
  // The folder number of the selected node; -1 when none is selected.
  diridi::Integer SelectedFolderNumber() const;

 private:
  void BuildFolderTree();
  void ListSelectedFolder();
  QTreeWidgetItem* NodeOfFolder(diridi::Integer FolderNumber) const;

  QTreeWidget* tvFolders = nullptr;
  diridi::TDataGrid* gridReports = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  std::unique_ptr<diridi::TDIRIDITable> tblFolders;
  std::unique_ptr<diridi::TDIRIDIQuery> qryReportItems;
  std::unique_ptr<diridi::TDIRIDIQuery> qryRepItem;
  bool FOKPressed = false;
};

bool ShowSelectReport(QWidget* Owner, diridi::AnsiString& ReportName, diridi::Integer& ReportNumber);

}  // namespace backoffice
