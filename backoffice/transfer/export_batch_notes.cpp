/*
 * Edits the notes of one batch in a modal dialog, with the table record held in edit state from
 * EditBatch until the dialog ends. OK, Cancel and Qt's own ways of closing the dialog lead to
 * done, which is the one place that posts. EditBatch has to succeed before exec, since without an
 * edited record there is nothing to save.
 */
#include "backoffice/transfer/export_batch_notes.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "backoffice/transfer/insert_date_time_frame.h"
#include "backoffice/common/app_tables.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

TformExportBatchNotes::TformExportBatchNotes(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("formExportBatchNotes"));
  setWindowTitle(QStringLiteral("Export Batch Notes"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  FBatches = OpenAppDatabaseTable(u"COExportBatch", u"By Number");

  memoNotes = new QPlainTextEdit(this);
  memoNotes->setObjectName(QStringLiteral("memoNotes"));
  frameInsertDateTime = new TframeInsertDateTime(this);
  frameInsertDateTime->SetMemoControl(memoNotes);
  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Sets the flag before done, which posts the record.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    FOKPressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(Rejected); });

  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(frameInsertDateTime);
  Main->addWidget(memoNotes, 1);
  Main->addLayout(Buttons);
  resize(520, 360);
}

// Covers a form destroyed without passing through done, so that an open edit is dropped before the
// table closes.
TformExportBatchNotes::~TformExportBatchNotes() {
  if (FBatches->State() == diridi::dsEdit) FBatches->Cancel();
  FBatches->Close();
}

bool TformExportBatchNotes::EditBatch(diridi::Integer BatchNumber) {
  // FindKey searches the index the table was opened with, "By Number", so the single key value is
  // the batch number.
  if (!FBatches->FindKey({diridi::Variant(BatchNumber)})) return false;
  FBatches->Edit();
  // The notes are stored with CR LF line ends (the transfer appends them so).
  QString Notes = diridi::ToQString(FBatches->FieldByName(u"Notes")->AsString());
  Notes.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  memoNotes->setPlainText(Notes);
  return true;
}

// Posts on acceptance and cancels the edit otherwise. An exception from Post leaves before
// QDialog::done, so the dialog is not closed as accepted.
void TformExportBatchNotes::done(int Result) {
  if (Result == Accepted && FBatches->State() == diridi::dsEdit) {
    QString Notes = memoNotes->toPlainText();
    // The memo returns lines parted by a bare LF, so "a\nb" is stored as "a\r\nb".
    Notes.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    FBatches->FieldByName(u"Notes")->SetAsString(diridi::FromQString(Notes));
    FBatches->Post();
  } else if (FBatches->State() == diridi::dsEdit) {
    FBatches->Cancel();
  }
  // After a failed Post the flag is already true while the dialog is still open; a later Cancel
  // must reset it.
  if (Result != Accepted) FOKPressed = false;
  QDialog::done(Result);
}

bool ShowExportBatchNotes(QWidget* Owner, diridi::Integer BatchNumber) {
  TformExportBatchNotes Form(Owner);
  if (!Form.EditBatch(BatchNumber)) {
    char Text[64];
    // The longest int takes 11 characters, which makes 32 with the fixed text, well within the
    // buffer.
    std::snprintf(Text, sizeof Text, kBatchNotFoundText, static_cast<int>(BatchNumber));
    diridi::MessageDlg(diridi::ToWide(Text), diridi::mtError, {diridi::mbOK}, Owner);
    return false;
  }
  Form.exec();
  return Form.OKPressed();
}

}  // namespace backoffice
