/*
 * Shows the report folders as a tree beside a grid of the chosen folder's reports, and carries out
 * the commands on both. LoadTreeView reads the folder rows, has ArrangeFolders nest them and
 * builds nodes that carry their folder identifiers. A click goes through SelectFolder to
 * ShowFolderReports, which filters FReports by that identifier; report commands then act on its
 * current row. New and changed names live only in the tree until SaveFolder writes them, which
 * SelectFolder does before moving on. Reports are deleted in two stages, first into the Recycle
 * Bin and from there for good.
 */
#include "backoffice/archive/completed_reports.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <vector>

#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/common/app_common.h"
#include "backoffice/common/app_tables.h"
#include "platform/dataset/dataset_text.h"
#include "platform/report/archive/archive_reader.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

// Both are kept on column 0: the folder's own identifier, which FolderOf reads back, and its
// parent's.
constexpr int kFolderRole = Qt::UserRole;
constexpr int kParentRole = Qt::UserRole + 1;


// The data is set before the node joins a tree, so no itemChanged is sent for it. Editing is
// allowed only for identifiers above 0; NewFolder allows it separately for a node that still
// carries 0.
QTreeWidgetItem* NewNode(const QString& Text, Integer Parent, Integer Folder) {
  auto* Node = new QTreeWidgetItem(QStringList{Text});
  Node->setData(0, kParentRole, Parent);
  Node->setData(0, kFolderRole, Folder);
  if (Folder > 0) Node->setFlags(Node->flags() | Qt::ItemIsEditable);
  return Node;
}

}  // namespace

TframeCompletedReports::TframeCompletedReports(QWidget* Parent, const AnsiString& ArchiveDir,
                                               const AnsiString& CurrentUser)
    : QWidget(Parent), FArchiveDir(ArchiveDir), FCurrentUser(CurrentUser) {
  setObjectName(QStringLiteral("frameCompletedReports"));
  FFolders = OpenAppDatabaseTable(u"COFolder", u"Folder ID");
  FReports = OpenAppDatabaseTable(u"COSentReport", u"Date Created");

  tvFolders = new QTreeWidget(this);
  tvFolders->setObjectName(QStringLiteral("tvFolders"));
  tvFolders->setHeaderHidden(true);
  tvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
  gridReports = new diridi::TDataGrid(this);
  gridReports->setObjectName(QStringLiteral("gridReports"));
  gridReports->SetDataSet(FReports.get());
  gridReports->SetColumns({{u"Date Created", 18, u"Date Created"},
                           {u"Schedule Name", 30, u"Schedule Name"},
                           {u"Report Name", 30, u"Report Name"}});
  cbSortBy = new QComboBox(this);
  cbSortBy->setObjectName(QStringLiteral("cbSortBy"));
  cbSortBy->addItems({QStringLiteral("Date Created"), QStringLiteral("Schedule Name"), QStringLiteral("Report Name")});
  FPopup = new QMenu(this);
  // FolderPopup reaches the three actions by position, 0 for new, 1 for rename and 2 for delete or
  // empty, so the order of these addAction calls matters.
  connect(FPopup->addAction(QStringLiteral("New Folder...")), &QAction::triggered, this, [this] {
    if (auto* Node = tvFolders->currentItem()) {
      // The new folder starts with its parent's name. NewFolder makes the new node current, so the
      // next line edits that one.
      NewFolder(QToAnsi(Node->text(0)));
      tvFolders->editItem(tvFolders->currentItem());
    }
  });
  connect(FPopup->addAction(QStringLiteral("Rename..")), &QAction::triggered, this, [this] {
    auto* Node = tvFolders->currentItem();
    if (Node == nullptr || !CanEditFolderName(FolderOf(Node))) return;
    // Marked before the editor opens, so even a cancelled edit leaves the node pending; SaveFolder
    // then writes back the name it had.
    FPendingRename = Node;
    tvFolders->editItem(Node);
  });
  connect(FPopup->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
          [this] { DeleteTreeNode(tvFolders->currentItem()); });
  auto* btnResendReport = new QPushButton(QStringLiteral("Resend Report"), this);
  btnResendReport->setObjectName(QStringLiteral("btnResendReport"));
  connect(btnResendReport, &QPushButton::clicked, this, [this] {
    if (OnResendReport && !FReports->IsEmpty()) Guarded(OnResendReport);
  });

  auto* Right = new QWidget(this);
  auto* RightLayout = new QVBoxLayout(Right);
  auto* SortRow = new QHBoxLayout;
  SortRow->addWidget(new QLabel(QStringLiteral("Sort By:"), Right));
  SortRow->addWidget(cbSortBy);
  SortRow->addStretch();
  SortRow->addWidget(btnResendReport);
  RightLayout->addLayout(SortRow);
  RightLayout->addWidget(gridReports, 1);
  auto* Split = new QSplitter(this);
  Split->addWidget(tvFolders);
  Split->addWidget(Right);
  auto* Main = new QHBoxLayout(this);
  Main->addWidget(Split);

  connect(tvFolders, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* Node) { SelectFolder(Node); });
  connect(tvFolders, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Node) {
    // Catches names typed into the tree. A node pending as new is left out, because SaveFolder
    // reads its text when it inserts the row.
    if (Node != FPendingNew && CanEditFolderName(FolderOf(Node))) FPendingRename = Node;
  });
  connect(cbSortBy, &QComboBox::currentTextChanged, this, [this](const QString& Text) {
    // The text shown is also the index name, so the captions in cbSortBy must match indexes of the
    // report table.
    Guarded([&] { FReports->SetIndexName(diridi::ToWide(QToAnsi(Text))); });
  });
  connect(tvFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    if (auto* Node = tvFolders->itemAt(At)) {
      // The menu's commands work on currentItem(), so the folder under the mouse must become
      // current before the menu opens.
      tvFolders->setCurrentItem(Node);
      FolderPopup(Node)->popup(tvFolders->viewport()->mapToGlobal(At));
    }
  });
  gridReports->OnDoubleClick = [this] { PreviewReport(); };
  // A report dragged from the list onto a folder of the tree.
  gridReports->viewport()->installEventFilter(this);
  tvFolders->viewport()->installEventFilter(this);
  tvFolders->setAcceptDrops(true);
  tvFolders->viewport()->setAcceptDrops(true);
  LoadTreeView();
}

TframeCompletedReports::~TframeCompletedReports() {
  FReports->Close();
  FFolders->Close();
}

// Carries a report drag from start to end: a left press in the grid stores the point, a long
// enough move starts the drag, and the tree's viewport accepts or refuses it. True keeps the event
// from the widget; drags in other formats are passed on to it.
bool TframeCompletedReports::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == gridReports->viewport()) {
    if (Event->type() == QEvent::MouseButtonPress) {
      auto* Press = static_cast<QMouseEvent*>(Event);
      // (-1, -1) means that no drag is waiting to start; the move branch tests for it with x() >=
      // 0.
      FDragStart = Press->button() == Qt::LeftButton ? Press->position().toPoint() : QPoint(-1, -1);
    } else if (Event->type() == QEvent::MouseMove && FDragStart.x() >= 0 &&
               (static_cast<QMouseEvent*>(Event)->buttons() & Qt::LeftButton) != 0 &&
               (static_cast<QMouseEvent*>(Event)->position().toPoint() - FDragStart).manhattanLength() >=
                   QApplication::startDragDistance() &&
               !FReports->IsEmpty()) {
      // Cleared before exec(), which runs an event loop of its own until the drop. With a start
      // distance of 10, a move from (20, 20) to (26, 25) counts 6 + 5 = 11 and gets here.
      FDragStart = QPoint(-1, -1);
      auto* Drag = new QDrag(gridReports);
      Drag->setMimeData(ReportDragData());
      Drag->exec(Qt::MoveAction);
      return true;
    }
  } else if (Watched == tvFolders->viewport()) {
    if (Event->type() == QEvent::DragEnter || Event->type() == QEvent::DragMove) {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
      auto* Move = static_cast<QDragMoveEvent*>(Event);
      if (!Move->mimeData()->hasFormat(QString::fromLatin1(kReportDragFormat))) return false;
      // The no-drop cursor above All Folders.
      if (CanDropOn(tvFolders->itemAt(Move->position().toPoint()))) {
        Move->acceptProposedAction();
      } else {
        Move->ignore();
      }
      return true;
    }
    if (Event->type() == QEvent::Drop) {
      auto* Drop = static_cast<QDropEvent*>(Event);
      if (!Drop->mimeData()->hasFormat(QString::fromLatin1(kReportDragFormat))) return false;
      const Integer Number = Drop->mimeData()->data(QString::fromLatin1(kReportDragFormat)).toInt();
      // DropReportOn changes the current row, so the dragged report is looked up by its number
      // first.
      if (FReports->Locate(u"Number", diridi::Variant(Number), {}) &&
          DropReportOn(tvFolders->itemAt(Drop->position().toPoint()))) {
        Drop->acceptProposedAction();
      }
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

// The number travels as decimal text, 42 as "42", and the drop turns it back with toInt(). The
// caller owns the result; QDrag takes it over in setMimeData.
QMimeData* TframeCompletedReports::ReportDragData() {
  auto* Data = new QMimeData;
  Data->setData(QString::fromLatin1(kReportDragFormat),
                QByteArray::number(FReports->FieldByName(u"Number")->AsInteger()));
  return Data;
}

// An error inside Command skips the rest of that command and is left to RunShowingErrors;
// DropReportOn relies on this to tell success from failure.
void TframeCompletedReports::Guarded(const std::function<void()>& Command) { RunShowingErrors(this, Command); }

// No node counts as Inbox, so callers can pass currentItem() without a check.
Integer TframeCompletedReports::FolderOf(const QTreeWidgetItem* Node) {
  return Node != nullptr ? Node->data(0, kFolderRole).toInt() : kInboxFolder;
}

void TframeCompletedReports::LoadTreeView() {
  const QSignalBlocker Quiet(tvFolders);
  tvFolders->clear();
  // clear() has deleted the nodes these pointed to; a name not yet saved is dropped with them.
  FPendingNew = FPendingRename = nullptr;
  tvFolders->addTopLevelItem(NewNode(QStringLiteral("Inbox"), 0, kInboxFolder));
  tvFolders->addTopLevelItem(NewNode(QStringLiteral("All Folders"), 0, kAllFoldersFolder));
  std::vector<TFolderRow> Rows;
  FFolders->Refresh();
  for (FFolders->First(); !FFolders->Eof(); FFolders->Next()) {
    Rows.push_back({FFolders->FieldByName(u"Folder ID")->AsInteger(),
                    diridi::ToAnsi(FFolders->FieldByName(u"Name")->AsString()),
                    FFolders->FieldByName(u"Parent ID")->AsInteger()});
  }
  const auto Places = ArrangeFolders(Rows);
  std::map<Integer, QTreeWidgetItem*> Nodes{{kInboxFolder, tvFolders->topLevelItem(0)},
                                            {kAllFoldersFolder, tvFolders->topLevelItem(1)}};
  // All nodes are made before any is attached, because a parent can come later than its child: for
  // folder 3 under folder 8, node 8 must already exist.
  for (const auto& P : Places) Nodes[P.FolderID] = NewNode(AnsiToQ(P.Name), P.Parent, P.FolderID);
  for (const auto& P : Places) {
    auto* Node = Nodes[P.FolderID];
    if (P.Parent == kTopLevel) {
      tvFolders->addTopLevelItem(Node);
    } else {
      // ArrangeFolders names only Inbox, All Folders or a listed folder as parent, so this lookup
      // always finds a node.
      Nodes[P.Parent]->addChild(Node);
    }
  }
  // Added last to stand below the user folders. It is not in Nodes, as no folder is placed under
  // it.
  tvFolders->addTopLevelItem(NewNode(QStringLiteral("Recycle Bin"), 0, kRecycleBinFolder));
  tvFolders->expandAll();
  if (tvFolders->currentItem() == nullptr) tvFolders->setCurrentItem(tvFolders->topLevelItem(0));
  ShowFolderReports(FolderOf(tvFolders->currentItem()));
}

// Searches from the top and returns the first match, or null. An unsaved folder also carries 0,
// but Inbox comes first in the tree and answers for that number.
QTreeWidgetItem* TframeCompletedReports::NodeOf(Integer FolderID) const {
  for (QTreeWidgetItemIterator It(tvFolders); *It != nullptr; ++It) {
    if (FolderOf(*It) == FolderID) return *It;
  }
  return nullptr;
}

// Pending names are written before the selection moves, and also when Node is null.
void TframeCompletedReports::SelectFolder(QTreeWidgetItem* Node) {
  SaveFolder();
  if (Node == nullptr) return;
  tvFolders->setCurrentItem(Node);
  ShowFolderReports(FolderOf(Node));
}

// Folder 7 gives the filter "(Folder = 7)" and the Recycle Bin "(Folder = -2)". Filtering is off
// while the text changes, and the cursor then goes to the first matching row.
void TframeCompletedReports::ShowFolderReports(Integer FolderID) {
  Guarded([&] {
    FReports->SetFiltered(false);
    FReports->SetFilter(diridi::ToWide("(Folder = " + std::to_string(FolderID) + ")"));
    FReports->SetFiltered(true);
    FReports->First();
    FHasRows = !FReports->IsEmpty();
  });
}

// Changes the tree only: the node carries identifier 0 until SaveFolder has inserted its row. The
// Recycle Bin takes no subfolders.
void TframeCompletedReports::NewFolder(const AnsiString& Name) {
  auto* Parent = tvFolders->currentItem();
  if (Parent == nullptr || FolderOf(Parent) == kRecycleBinFolder) return;
  auto* Node = NewNode(AnsiToQ(Name), FolderOf(Parent), 0);
  Node->setFlags(Node->flags() | Qt::ItemIsEditable);
  Parent->addChild(Node);
  Parent->setExpanded(true);
  tvFolders->setCurrentItem(Node);
  FPendingNew = Node;
}

void TframeCompletedReports::RenameFolder(const AnsiString& Name) {
  auto* Node = tvFolders->currentItem();
  if (Node == nullptr || !CanEditFolderName(FolderOf(Node))) return;
  // setText would send itemChanged; the node is recorded directly below instead.
  const QSignalBlocker Quiet(tvFolders);
  Node->setText(0, AnsiToQ(Name));
  FPendingRename = Node;
}

// Writes at most one change per call, a new folder before a rename, which then waits for the next
// call. Each pointer is cleared before the table is touched, so a failed write is not repeated at
// the next click.
void TframeCompletedReports::SaveFolder() {
  Guarded([&] {
    if (FPendingNew != nullptr) {
      auto* Node = FPendingNew;
      FPendingNew = nullptr;
      const Integer Parent = Node->parent() != nullptr ? FolderOf(Node->parent()) : kInboxFolder;
      FFolders->Append();
      FFolders->FieldByName(u"Name")->SetAsString(diridi::ToWide(QToAnsi(Node->text(0))));
      FFolders->FieldByName(u"User")->SetAsString(diridi::ToWide(FCurrentUser));
      FFolders->FieldByName(u"Parent ID")->SetAsInteger(Parent);
      FFolders->Post();
      // The identifier is read back once the row is posted. With FPendingNew already cleared, the
      // itemChanged sent by setData would mark this node as renamed, so signals are blocked.
      const QSignalBlocker Quiet(tvFolders);
      Node->setData(0, kFolderRole, FFolders->FieldByName(u"Folder ID")->AsInteger());
      Node->setData(0, kParentRole, Parent);
    } else if (FPendingRename != nullptr) {
      auto* Node = FPendingRename;
      FPendingRename = nullptr;
      // If the folder's row is no longer there, the rename is dropped.
      if (FFolders->Locate(u"Folder ID", diridi::Variant(FolderOf(Node)), {diridi::loCaseInsensitive})) {
        FFolders->Edit();
        FFolders->FieldByName(u"Name")->SetAsString(diridi::ToWide(QToAnsi(Node->text(0))));
        FFolders->Post();
      }
    }
  });
}

// One menu serves all folders, so each call sets all three items again and nothing remains from
// the folder before.
QMenu* TframeCompletedReports::FolderPopup(QTreeWidgetItem* Node) {
  const TFolderPopup P = FolderPopupFor(FolderOf(Node));
  const auto Items = FPopup->actions();
  Items[0]->setEnabled(P.NewEnabled);
  Items[1]->setEnabled(P.RenameEnabled);
  Items[2]->setText(AnsiToQ(P.LastCaption));
  return FPopup;
}

void TframeCompletedReports::DeleteTreeNode(QTreeWidgetItem* Source) {
  if (Source == nullptr) return;
  const Integer Selected = FolderOf(Source);
  if (diridi::MessageDlg(diridi::ToWide(DeleteFolderQuestion(Selected)), diridi::mtConfirmation,
                         {diridi::mbYes, diridi::mbCancel}, this) != diridi::mrYes) {
    return;
  }
  // Purge is decided once, by the folder chosen, and holds for its whole subtree.
  Guarded([&] { DeleteNode(Source, Selected == kRecycleBinFolder); });
  // DeleteNode changes the rows by SQL, past FReports, and may have removed the current node, so
  // the filter is set again for whichever node is current now.
  ShowFolderReports(FolderOf(tvFolders->currentItem()));
}

// Handles the folder's row and reports, then its children, then its node. For folder 7 with child
// 9, row 7 is deleted and its reports go to -2, the same follows for 9, and node 9 is deleted
// before node 7.
void TframeCompletedReports::DeleteNode(QTreeWidgetItem* Node, bool Purge) {
  const Integer Folder = FolderOf(Node);
  if (Folder > 0) ExecAppSQL("DELETE FROM COFolder WHERE \"Folder ID\" = " + std::to_string(Folder));
  if (Purge) {
    // The numbers are collected and the query closed before the first deletion, so no row is
    // removed under an open cursor.
    auto Q = OpenAppQuery("SELECT \"Number\" FROM COSentReport WHERE \"Folder\" = " + std::to_string(Folder));
    std::vector<Integer> Numbers;
    for (Q->First(); !Q->Eof(); Q->Next()) Numbers.push_back(Q->FieldByName(u"Number")->AsInteger());
    Q->Close();
    for (Integer N : Numbers) {
      // With an error code remove() reports a failure instead of throwing, so a missing file does
      // not stop the purge and its row is still deleted.
      std::error_code Ignored;
      std::filesystem::remove(diridi::EnginePathToOSPath(ArchiveFile(N)), Ignored);
      ExecAppSQL("DELETE FROM COSentReport WHERE \"Number\" = " + std::to_string(N));
    }
  } else if (Folder != kRecycleBinFolder) {
    ExecAppSQL("UPDATE COSentReport SET \"Folder\" = " + std::to_string(kRecycleBinFolder) +
           " WHERE \"Folder\" = " + std::to_string(Folder));
  }
  // Children first; deleting a node takes it (and its subtree) out of
  // the tree, the fixed folders stay.
  std::vector<QTreeWidgetItem*> Children;
  // Copied first, because each deleted child leaves Node and shifts the indexes of the rest.
  for (int I = 0; I < Node->childCount(); ++I) Children.push_back(Node->child(I));
  for (auto* Child : Children) DeleteNode(Child, Purge);
  if (Folder > 0) delete Node;
}

// With the directory "c:\archive", report 42 gives "c:\archive\42.raf". This is an engine path;
// file system calls need it passed through EnginePathToOSPath.
AnsiString TframeCompletedReports::ArchiveFile(Integer Number) const {
  return FArchiveDir + "\\" + std::to_string(Number) + ".raf";
}

void TframeCompletedReports::ReadArchive(const char* Device) {
  if (FReports->IsEmpty()) return;
  const AnsiString File = ArchiveFile(FReports->FieldByName(u"Number")->AsInteger());
  // A report without its file is passed over silently. The check uses the system's path, while the
  // reader is given the engine's.
  if (!std::filesystem::exists(diridi::EnginePathToOSPath(File))) return;
  Guarded([&] {
    diridi::TArchiveReader Reader;
    Reader.ArchiveFileName = File;
    Reader.DeviceType = Device;
    Reader.AllowPrintToFile = true;
    Reader.ShowPrintDialog = false;
    Reader.Print();
  });
}

void TframeCompletedReports::PreviewReport() { ReadArchive("Screen"); }

void TframeCompletedReports::PrintReport() { ReadArchive("Printer"); }

// Outside the Recycle Bin the report is only moved there; inside it, the file and then the row are
// removed.
void TframeCompletedReports::DeleteReport() {
  if (FReports->IsEmpty()) return;
  Guarded([&] {
    const Integer Number = FReports->FieldByName(u"Number")->AsInteger();
    if (FReports->FieldByName(u"Folder")->AsInteger() == kRecycleBinFolder) {
      std::error_code Ignored;
      std::filesystem::remove(diridi::EnginePathToOSPath(ArchiveFile(Number)), Ignored);
      FReports->Delete();
    } else {
      FReports->Edit();
      FReports->FieldByName(u"Folder")->SetAsInteger(kRecycleBinFolder);
      FReports->Post();
    }
  });
  ShowFolderReports(FolderOf(tvFolders->currentItem()));
}

// Used both while hovering and at the drop, so the cursor and the result agree. Empty space and
// All Folders refuse; Inbox, Recycle Bin and user folders accept.
bool TframeCompletedReports::CanDropOn(const QTreeWidgetItem* Node) const {
  return Node != nullptr && FolderOf(Node) != kAllFoldersFolder;
}

bool TframeCompletedReports::DropReportOn(QTreeWidgetItem* Node) {
  if (!CanDropOn(Node) || FReports->IsEmpty()) return false;
  bool Done = false;
  Guarded([&] {
    FReports->Edit();
    FReports->FieldByName(u"Folder")->SetAsInteger(FolderOf(Node));
    FReports->Post();
    // Reached only when Post has returned, so after an error the result is false and the drop is
    // not accepted.
    Done = true;
  });
  // Shows the selected folder again, not the target, so a report moved elsewhere leaves the grid.
  ShowFolderReports(FolderOf(tvFolders->currentItem()));
  tvFolders->setFocus();
  return Done;
}

}  // namespace backoffice
