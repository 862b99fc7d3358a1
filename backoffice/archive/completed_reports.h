// TframeCompletedReports: the "Completed Reports" page, the archive of the
// reports the schedules produced. A tree of folders (Inbox, All Folders
// with the user folders of "COFolder", Recycle Bin) beside the list of the
// chosen folder's "COSentReport" rows, each with its archive file
// ArchiveDir + "\" + Number + ".raf".
//
// A report goes Inbox -> a user folder (dropped there) -> Recycle Bin
// (deleted, or its folder deleted) -> gone with its archive file (deleted
// in the Recycle Bin, or the Recycle Bin emptied). Deleting a folder asks
// first (DeleteFolderQuestion) and walks its subtree; the tree is always a
// tree (archive_folders.h), so the walk ends.
//
// Engine errors of the folder and report commands are caught where the
// command starts and shown as an error message.
//
// Object names for tests: tvFolders, gridReports, cbSortBy,
// btnResendReport. The
// user-interface thread only.
#pragma once

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "backoffice/archive/archive_folders.h"

class QComboBox;
class QMimeData;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace diridi {
class TDIRIDITable;
class TDataGrid;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kReportDragFormat = "application/x-norvale-sent-report";

class TframeCompletedReports : public QWidget {
 public:
  // ArchiveDir: an engine path without the final "\". CurrentUser: the
  // user recorded with new folders.
  TframeCompletedReports(QWidget* Parent, const diridi::AnsiString& ArchiveDir, const diridi::AnsiString& CurrentUser);
  ~TframeCompletedReports() override;

  void LoadTreeView();
  QTreeWidgetItem* NodeOf(diridi::Integer FolderID) const;
  static diridi::Integer FolderOf(const QTreeWidgetItem* Node);
  void SelectFolder(QTreeWidgetItem* Node);

  // Folder commands on the selected node.
  void NewFolder(const diridi::AnsiString& Name);
  void RenameFolder(const diridi::AnsiString& Name);
  void SaveFolder();
  void DeleteTreeNode(QTreeWidgetItem* Source);
  // The folder pop-up as it reads on Node.
  QMenu* FolderPopup(QTreeWidgetItem* Node);

  // The report list.
  void ShowFolderReports(diridi::Integer FolderID);
  diridi::TDIRIDITable& Reports() { return *FReports; }
  diridi::AnsiString ArchiveFile(diridi::Integer Number) const;
  void PreviewReport();
  void PrintReport();
  void DeleteReport();
  // A report dragged from the list dropped on Node.
  bool DropReportOn(QTreeWidgetItem* Node);
  bool CanDropOn(const QTreeWidgetItem* Node) const;

  bool eventFilter(QObject* Watched, QEvent* Event) override;
  bool PreviewEnabled() const { return FHasRows; }
  // The drag data of the current report (kReportDragFormat: its Number).
  QMimeData* ReportDragData();
  QTreeWidget* FolderTree() const { return tvFolders; }
  std::function<void()> OnResendReport;

 private:
  void Guarded(const std::function<void()>& Command);
  // The selected report's archive file to Device, when the file is there.
  void ReadArchive(const char* Device);
  void DeleteNode(QTreeWidgetItem* Node, bool Purge);
  void RemoveReport(bool Purge);

  diridi::AnsiString FArchiveDir;
  diridi::AnsiString FCurrentUser;
  std::unique_ptr<diridi::TDIRIDITable> FFolders;
  std::unique_ptr<diridi::TDIRIDITable> FReports;
  QTreeWidget* tvFolders = nullptr;
  diridi::TDataGrid* gridReports = nullptr;
  QComboBox* cbSortBy = nullptr;
  QMenu* FPopup = nullptr;
  QTreeWidgetItem* FPendingNew = nullptr;
  QTreeWidgetItem* FPendingRename = nullptr;
  bool FHasRows = false;
  QPoint FDragStart{-1, -1};
};

}  // namespace backoffice
