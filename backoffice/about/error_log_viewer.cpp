/*
 * Shows the error log table in a grid with the current row's long texts beneath it. The
 * constructor opens the table and attaches both the grid and a data source to it; when the current
 * row changes, the source calls ShowCurrentRow, which copies two fields into the labels. The
 * destructor undoes the attachments before it closes the table.
 */
#include "backoffice/about/error_log_viewer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/common/app_tables.h"
#include "platform/dataset/data_source.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

namespace {

QLabel* ErrorLogLabel(QWidget* Parent, const char* Name, const QString& Text = {}) {
  auto* L = new QLabel(Text, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  return L;
}

// The text of a field of the current row ("" when there is no row).
QString CurrentText(diridi::TDataSet& DataSet, const char16_t* FieldName) {
  // Checked first because FieldByName on an empty or closed table has no row to read.
  if (!DataSet.Active() || DataSet.IsEmpty()) return {};
  return diridi::ToQString(DataSet.FieldByName(FieldName)->AsString());
}

}  // namespace

TformErrorLog::TformErrorLog(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formErrorLog"));
  setWindowTitle(QStringLiteral("Error Log"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  // Opened before anything is attached to it, so a failure leaves nothing behind.
  FErrorLog = OpenAppDatabaseTable(u"COErrorLog", {}, true);

  gridErrorLog = new diridi::TDataGrid(this);
  gridErrorLog->setObjectName(QStringLiteral("gridErrorLog"));
  gridErrorLog->setSelectionBehavior(QAbstractItemView::SelectRows);
  gridErrorLog->setSelectionMode(QAbstractItemView::SingleSelection);
  gridErrorLog->setWordWrap(true);
  // Two text lines and 6 pixels of space: a font 16 pixels high gives rows of 38.
  gridErrorLog->verticalHeader()->setDefaultSectionSize(2 * gridErrorLog->fontMetrics().height() + 6);
  // Each line is field name, width and title, parted by tabs; the first shows "Date Created" under
  // the title "Timestamp".
  gridErrorLog->SetColumns(diridi::GridColumnsFromLines(
      {u"Date Created\t14\tTimestamp", u"Schedule Name\t22\tSchedule Name", u"Description\t34\tDescription",
       u"Error\t51\tError"}));
  gridErrorLog->SetDataSet(FErrorLog.get());

  FSource = std::make_unique<diridi::TDataSource>(nullptr);
  FSource->SetDataSet(FErrorLog.get());
  // Set after the source is attached, because the labels that ShowCurrentRow writes to do not
  // exist yet. The call at the constructor's end fills them for the first time.
  FSource->OnDataChange = [this](diridi::TDataSource*, diridi::TField*) { ShowCurrentRow(); };

  dbtDescription = ErrorLogLabel(this, "dbtDescription");
  dbtError = ErrorLogLabel(this, "dbtError");
  dbtError->setWordWrap(true);
  dbtError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  dbtError->setMinimumHeight(3 * fontMetrics().height());
  btnClose = new QPushButton(QStringLiteral("&Close"), this);
  btnClose->setObjectName(QStringLiteral("btnClose"));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* Details = new QGridLayout;
  Details->addWidget(ErrorLogLabel(this, "lblDescription", QStringLiteral("Description:")), 0, 0, Qt::AlignTop);
  Details->addWidget(dbtDescription, 0, 1);
  Details->addWidget(ErrorLogLabel(this, "lblError", QStringLiteral("Error:")), 1, 0, Qt::AlignTop);
  Details->addWidget(dbtError, 1, 1);
  Details->setColumnStretch(1, 1);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnClose);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(gridErrorLog, 1);
  Main->addLayout(Details);
  Main->addLayout(Buttons);
  resize(800, 460);

  ShowCurrentRow();
}

// The grid is a child widget, deleted by the base class only after FErrorLog is gone, so it must
// let go of the table here. The source is detached first, so closing the table cannot reach
// ShowCurrentRow through it.
TformErrorLog::~TformErrorLog() {
  FSource->SetDataSet(nullptr);
  gridErrorLog->SetDataSet(nullptr);
  FErrorLog->Close();
}

void TformErrorLog::ShowCurrentRow() {
  dbtDescription->setText(CurrentText(*FErrorLog, u"Description"));
  dbtError->setText(CurrentText(*FErrorLog, u"Error"));
}

void ShowErrorLog(QWidget* Owner) {
  TformErrorLog Form(Owner);
  Form.exec();
}

}  // namespace backoffice
