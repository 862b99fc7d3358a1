/*
 * Lets the user choose a report by pairing a folder tree with a grid whose query is rebuilt for
 * the current folder. The constructor loads the folder rows once into tree items that carry their
 * folder numbers as item data, and connects the signals after that. From then on a change of the
 * current node reruns qryRepItem through ListReports, and the two Current getters read that
 * query's current row. OpenOn must follow construction, because the constructor selects a folder
 * but lists nothing. The answer has to be read while the form, which owns the query, is still
 * alive.
 */
#include "backoffice/schedules/picker/select_report.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/common/app_common.h"
#include "backoffice/help/help_viewer.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/field.h"
#include "platform/ui/data_grid.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

// Item data roles; NodeOfFolder and SelectedFolderNumber find a folder by the number kept here,
// not by its text, which may repeat.
constexpr int kFolderNumberRole = Qt::UserRole;
constexpr int kParentNumberRole = Qt::UserRole + 1;

// The data set comes back closed and without a table name or SQL, so the caller sets those before
// Open.
template <typename T>
std::unique_ptr<T> SystemDataSet() {
  auto D = std::make_unique<T>(nullptr);
  D->SetSessionName(u"RemoteSession");
  D->SetDatabaseName(u"SystemDatabase");
  return D;
}

// The break goes in front of a line once there is text, so {"A", "B"} gives "A\nB" with no break
// at the end.
AnsiString Joined(const std::vector<AnsiString>& Lines) {
  AnsiString Text;
  for (const AnsiString& Line : Lines) Text += (Text.empty() ? "" : "\n") + Line;
  return Text;
}

}  // namespace

TformSelectReport::TformSelectReport(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formSelectReport"));
  setWindowTitle(QStringLiteral("Select Report"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  tvFolders = new QTreeWidget(this);
  tvFolders->setObjectName(QStringLiteral("tvFolders"));
  tvFolders->setHeaderHidden(true);
  gridReports = new diridi::TDataGrid(this);
  gridReports->setObjectName(QStringLiteral("gridReports"));
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));

  auto* Split = new QSplitter(this);
  Split->addWidget(tvFolders);
  Split->addWidget(gridReports);
  Split->setStretchFactor(1, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(Split, 1);
  Main->addLayout(Buttons);

  // Stays open for the life of the form, because OpenOn looks up folders in it.
  tblFolders = SystemDataSet<diridi::TDIRIDITable>();
  tblFolders->SetTableName(u"ReportFolder");
  tblFolders->SetFilter(diridi::ToWide(kReportFolderFilter));
  tblFolders->SetFiltered(true);
  tblFolders->Open();
  qryReportItems = SystemDataSet<diridi::TDIRIDIQuery>();
  qryReportItems->SetSQL(diridi::ToWide(kReportFolderSQL));
  // Has no SQL until ListReports gives it some; the grid is attached to it while it is still
  // closed.
  qryRepItem = SystemDataSet<diridi::TDIRIDIQuery>();
  gridReports->SetDataSet(qryRepItem.get());
  gridReports->SetColumns({{u"Name", 46, u"Name", {}}});
  gridReports->horizontalHeader()->setStretchLastSection(true);

  // Runs before currentItemChanged is connected, so selecting the first folder does not query its
  // reports yet.
  BuildFolderTree();

  connect(btnOK, &QPushButton::clicked, this, [this] {
    FOKPressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] {
    FOKPressed = false;
    done(Rejected);
  });
  gridReports->OnDoubleClick = [this] {
    FOKPressed = true;
    done(Accepted);
  };
  // A click or a key that moves the selection lists the folder.
  connect(tvFolders, &QTreeWidget::currentItemChanged, this,
          [this] { RunShowingErrors(this, [this] { ListSelectedFolder(); }); });
  auto* Help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(Help, &QShortcut::activated, this, [] { HelpManager().HelpContext(kSelectReportHelpContext); });
  resize(640, 420);
}

TformSelectReport::~TformSelectReport() {
  // The query members are destroyed after this body but before the QDialog base deletes its child
  // widgets. Without the detach the grid would outlive the data set it points to.
  gridReports->SetDataSet(nullptr);
}

// Copies the rows out and closes the query before building. Items runs parallel to Nodes, so a
// child index from BuildReportFolderTree also finds its tree item.
void TformSelectReport::BuildFolderTree() {
  std::vector<TReportFolderRow> Rows;
  qryReportItems->Open();
  for (qryReportItems->First(); !qryReportItems->Eof(); qryReportItems->Next()) {
    Rows.push_back({diridi::ToAnsi(qryReportItems->FieldByName(u"Name")->AsString()),
                    qryReportItems->FieldByName(u"Number")->AsInteger(),
                    qryReportItems->FieldByName(u"Parent Number")->AsInteger()});
  }
  qryReportItems->Close();

  const std::vector<TReportFolderNode> Nodes = BuildReportFolderTree(Rows);
  std::vector<QTreeWidgetItem*> Items(Nodes.size(), nullptr);
  // Keeps clear() and setCurrentItem() from emitting currentItemChanged, which would list a folder
  // in the middle of a rebuild.
  const QSignalBlocker Quiet(tvFolders);
  tvFolders->clear();
  // Parents before children: walk down from each top-level node.
  std::vector<std::size_t> Pending;
  for (std::size_t I = 0; I < Nodes.size(); ++I) {
    if (Nodes[I].Parent != -1) continue;
    Items[I] = new QTreeWidgetItem(tvFolders);
    Pending.push_back(I);
  }
  while (!Pending.empty()) {
    const std::size_t I = Pending.back();
    Pending.pop_back();
    Items[I]->setText(0, AnsiToQ(Nodes[I].Name));
    Items[I]->setData(0, kFolderNumberRole, Nodes[I].Number);
    Items[I]->setData(0, kParentNumberRole, Nodes[I].ParentNumber);
    for (const int Child : Nodes[I].Children) {
      Items[static_cast<std::size_t>(Child)] = new QTreeWidgetItem(Items[I]);
      Pending.push_back(static_cast<std::size_t>(Child));
    }
  }
  tvFolders->expandAll();
  // The first folder added, or the root when there is none.
  tvFolders->setCurrentItem(Items[Nodes.size() > 1 ? 1 : 0]);
}

// Walks the whole tree and answers the first match in display order, or nullptr. Number 0 finds
// the root, which comes first.
QTreeWidgetItem* TformSelectReport::NodeOfFolder(Integer FolderNumber) const {
  for (QTreeWidgetItemIterator It(tvFolders); *It != nullptr; ++It) {
    if ((*It)->data(0, kFolderNumberRole).toInt() == FolderNumber) return *It;
  }
  return nullptr;
}

Integer TformSelectReport::SelectedFolderNumber() const {
  const QTreeWidgetItem* Node = tvFolders->currentItem();
  return Node == nullptr ? -1 : Node->data(0, kFolderNumberRole).toInt();
}

// The check matters because SelectedFolderNumber answers -1 without a node, and ListReports would
// take -1 as a request for every report.
void TformSelectReport::ListSelectedFolder() {
  if (tvFolders->currentItem() != nullptr) ListReports(SelectedFolderNumber());
}

// Reopening the query loses the current row, so a caller that wants a certain report must locate
// it again afterwards.
void TformSelectReport::ListReports(Integer FolderNumber) {
  qryRepItem->Close();
  qryRepItem->SetSQL(diridi::ToWide(Joined(ReportListSQL(FolderNumber))));
  qryRepItem->Open();
  gridReports->GridModel().Refresh();
}

void TformSelectReport::OpenOn(Integer ReportNumber) {
  if (ReportNumber < 1) {
    ListSelectedFolder();
    return;
  }
  // The folder of the report is not known yet, so the full list is searched first. For report 12
  // in folder 5, this finds row 12, reads 5 from it, selects node 5, lists folder 5 and locates 12
  // again.
  ListReports(-1);
  if (!qryRepItem->Locate(u"Number", diridi::Variant(ReportNumber), {})) return;
  const Integer Folder = qryRepItem->FieldByName(u"Folder Number")->AsInteger();
  QTreeWidgetItem* Node = nullptr;
  // The root is made by the tree builder and not read from a row, so number 0 skips the table
  // lookup.
  if (Folder == 0) {
    Node = NodeOfFolder(0);
  } else if (tblFolders->Locate(u"Number", diridi::Variant(Folder), {})) {
    Node = NodeOfFolder(Folder);
  }
  // Every report is still listed here with the query on the wanted one; the refresh brings the
  // grid in line with that position.
  if (Node == nullptr) {
    gridReports->GridModel().Refresh();
    return;
  }
  {
    // The folder is listed by the direct call below. With signals on, the handler would list it as
    // well, and would show an error in a box instead of letting it reach the caller.
    const QSignalBlocker Quiet(tvFolders);
    tvFolders->setCurrentItem(Node);
  }
  ListReports(Folder);
  qryRepItem->Locate(u"Number", diridi::Variant(ReportNumber), {});
  gridReports->GridModel().Refresh();
}

// A closed query is treated like an empty list, so this can be called before anything was listed.
Integer TformSelectReport::CurrentReportNumber() const {
  if (!qryRepItem->Active() || qryRepItem->IsEmpty()) return 0;
  return qryRepItem->FieldByName(u"Number")->AsInteger();
}

AnsiString TformSelectReport::CurrentReportName() const {
  if (!qryRepItem->Active() || qryRepItem->IsEmpty()) return {};
  return diridi::ToAnsi(qryRepItem->FieldByName(u"Name")->AsString());
}

bool ShowSelectReport(QWidget* Owner, AnsiString& ReportName, Integer& ReportNumber) {
  TformSelectReport Form(Owner);
  Form.OpenOn(ReportNumber);
  Form.exec();
  // FOKPressed starts false, so closing the dialog with Escape counts as Cancel.
  if (!Form.OKPressed()) return false;
  ReportNumber = Form.CurrentReportNumber();
  ReportName = Form.CurrentReportName();
  return true;
}

}  // namespace backoffice
