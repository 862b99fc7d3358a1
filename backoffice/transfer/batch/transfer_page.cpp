/*
 * Builds the batch page and turns its clicks into calls on the shared TDataTransfer. Commands run
 * inside Guarded, so the steps after a failed command still run: the list is reloaded, the summary
 * is rebuilt or the timers are started again. The schedule and manual commands hold the transfer's
 * timers off while their dialogs are open. The batch query is reopened on each reload, and the
 * selected row is carried over by its batch number. Transfer notes arrive through the OnNote
 * callback, which the page sets on construction and clears on destruction.
 */
#include "backoffice/transfer/batch/transfer_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/common/app_common.h"
#include "backoffice/settings/program_options_dialog.h"
#include "backoffice/transfer/batch/data_transfer.h"
#include "backoffice/transfer/export_batch_notes.h"
#include "backoffice/transfer/transfer_range_dialog.h"
#include "backoffice/transfer/transfer_schedule_dialog.h"
#include "backoffice/transfer/transfer_settings_warning.h"
#include "engine/components/query/query.h"
#include "engine/foundation/values/format_settings.h"
#include "platform/dataset/dataset_text.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// Double clicks on the summary label rebuild it.
class TDoubleClickFilter : public QObject {
 public:
  // The parent owns the filter, so a filter made with the watched label as its parent is deleted
  // along with that label.
  TDoubleClickFilter(QObject* Parent, std::function<void()> OnDoubleClick)
      : QObject(Parent), FOnDoubleClick(std::move(OnDoubleClick)) {}
  // Runs the callback on a double click but does not consume the event: the base class answers
  // false, and the label still handles it.
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::MouseButtonDblClick) FOnDoubleClick();
    return QObject::eventFilter(Watched, Event);
  }

 private:
  std::function<void()> FOnDoubleClick;
};

QPushButton* NewButton(QWidget* Parent, const char* Name, const char* Caption) {
  auto* B = new QPushButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(QString::fromLatin1(Name));
  return B;
}

}  // namespace

// Creates the widgets as children of the page, which Qt deletes with it; the query is not a widget
// and belongs to FBatches. The query stays closed here, so the list is empty until LoadBatchList
// runs.
TframeDataTransmissions::TframeDataTransmissions(QWidget* Parent, TDataTransfer& Transfer)
    : QWidget(Parent), FTransfer(Transfer) {
  setObjectName(QStringLiteral("frameDataTransmissions"));
  FBatches = std::make_unique<diridi::TDIRIDIQuery>(nullptr);
  FBatches->SetSessionName(u"RemoteSession");
  FBatches->SetDatabaseName(u"AppDatabase");
  gridBatches = new diridi::TDataGrid(this);
  gridBatches->setObjectName(QStringLiteral("gridBatches"));
  gridBatches->SetDataSet(FBatches.get());
  memoNotes = new QPlainTextEdit(this);
  memoNotes->setObjectName(QStringLiteral("memoNotes"));
  memoNotes->setReadOnly(true);
  lblSummary = new QLabel(this);
  lblSummary->setObjectName(QStringLiteral("lblSummary"));
  lblSummary->setWordWrap(true);
  lblSummary->installEventFilter(new TDoubleClickFilter(lblSummary, [this] { UpdateTransferSettings(); }));
  auto* btnSchedule = NewButton(this, "btnScheduleTransfer", "Schedule Data Transfer");
  auto* btnManual = NewButton(this, "btnManualTransfer", "Manual Data Transfer");
  btnResendData = NewButton(this, "btnResendData", "Resend Data");
  // Qt reads a single ampersand in a button text as a shortcut mark; the doubled one shows as one
  // "&".
  btnVoidRedo = NewButton(this, "btnVoidRedo", "Void && Redo");

  auto* Buttons = new QHBoxLayout;
  for (QPushButton* B : {btnSchedule, btnManual, btnResendData, btnVoidRedo}) Buttons->addWidget(B);
  Buttons->addStretch();
  auto* Lower = new QHBoxLayout;
  Lower->addWidget(memoNotes, 2);
  Lower->addWidget(lblSummary, 1);
  auto* Main = new QVBoxLayout(this);
  Main->addWidget(gridBatches, 2);
  Main->addLayout(Lower, 1);
  Main->addLayout(Buttons);

  connect(btnSchedule, &QPushButton::clicked, this, [this] { ScheduleDataTransfer(); });
  connect(btnManual, &QPushButton::clicked, this, [this] { ManualDataTransfer(); });
  connect(btnResendData, &QPushButton::clicked, this, [this] { ResendData(); });
  connect(btnVoidRedo, &QPushButton::clicked, this, [this] { VoidAndRedo(); });
  gridBatches->OnTitleClick = [this](const diridi::WideString& Field) { SortBatchesBy(diridi::ToAnsi(Field)); };
  connect(gridBatches, &QAbstractItemView::clicked, this, [this](const QModelIndex& Index) {
    const auto& Shown = gridBatches->GridModel().ShownColumns();
    // The index counts the columns shown in the grid, so the field is looked up in ShownColumns,
    // not in the query's field order. The bounds are checked before the list is indexed.
    if (Index.column() >= 0 && Index.column() < static_cast<int>(Shown.size()) && Shown[Index.column()].FieldName == u"Notes") {
      const diridi::Integer N = CurrentBatch();
      if (N > 0) Guarded([&] { ShowExportBatchNotes(this, N); });
    }
  });
  // The callback captures this page and replaces a handler set earlier, so one page at a time
  // receives the notes.
  FTransfer.OnNote = [this](const AnsiString& Line) { memoNotes->appendPlainText(AnsiToQ(Line)); };
}

TframeDataTransmissions::~TframeDataTransmissions() {
  // The transfer object is only referenced here and can outlive the page; a note sent after this
  // point would otherwise reach a deleted memo.
  FTransfer.OnNote = nullptr;
  FBatches->Close();
}

void TframeDataTransmissions::Guarded(const std::function<void()>& Command) { RunShowingErrors(this, Command); }

// Answers 0 when the query is closed or has no rows. Callers take 0 as "no batch", so no command
// starts without a selected row.
diridi::Integer TframeDataTransmissions::CurrentBatch() {
  if (!FBatches->Active() || FBatches->IsEmpty()) return 0;
  return FBatches->FieldByName(u"Number")->AsInteger();
}

void TframeDataTransmissions::LoadBatchList() {
  Guarded([&] {
    // Read before Close, because CurrentBatch answers 0 for a closed query and the selection would
    // be lost.
    const diridi::Integer Current = CurrentBatch();
    FBatches->Close();
    FBatches->SetSQL(diridi::ToWide(SQLText(BatchListSQL(FExportOrderBy))));
    FBatches->Open();
    const std::string DateTimeFormat = FTransfer.Environment().DateTimeFormat;
    const std::string ShortDate = diridi::CurrentFormatSettings().ShortDateFormat;
    gridBatches->SetColumns({{u"Number", 8, u"Batch\nNumber"},
                             {u"Business Day From", 14, u"Business\nDay From", ShortDate},
                             {u"Business Day To", 14, u"Business\nDay To", ShortDate},
                             {u"Status", 13, u"Status"},
                             {u"Last Sent", 18, u"Last\nTransmitted", DateTimeFormat},
                             {u"Notes", 14, u"Notes"},
                             {u"Date Created", 18, u"Date Created", DateTimeFormat}});
    // Puts the cursor back on the batch that was selected before, even if a new sort order moved
    // its row. With no earlier selection the search is skipped.
    if (Current > 0) FBatches->Locate(u"Number", diridi::Variant(Current), {});
    const bool HasRows = !FBatches->IsEmpty();
    // Both buttons act on the current row, so they are disabled while the list is empty.
    btnResendData->setEnabled(HasRows);
    btnVoidRedo->setEnabled(HasRows);
  });
}

// Keeps the field for later reloads too, so the chosen order survives a resend or a manual
// transfer.
void TframeDataTransmissions::SortBatchesBy(const AnsiString& Field) {
  FExportOrderBy = Field;
  LoadBatchList();
}

void TframeDataTransmissions::UpdateTransferSettings() {
  Guarded([&] { lblSummary->setText(AnsiToQ(FTransfer.UpdateTransferSettings())); });
}

// The timers go off before the dialog opens and come back on after the new schedule is taken over.
// ScheduleChanged runs whenever the dialog returns normally, with no look at how it was closed.
void TframeDataTransmissions::ScheduleDataTransfer() {
  FTransfer.TimersOff();
  Guarded([&] {
    ShowDataTransferSetup(this);
    FTransfer.ScheduleChanged();
  });
  UpdateTransferSettings();
  FTransfer.TimersOn();
}

// Checks the settings, asks for the days and then transfers, with the timers off throughout. Each
// early return leaves only the guarded lambda, so the reload, the summary and TimersOn below still
// run.
void TframeDataTransmissions::ManualDataTransfer() {
  FTransfer.TimersOff();
  Guarded([&] {
    FTransfer.UpdateTransferSettings();
    if (!FTransfer.TransmitDataSettingsOK()) {
      // Program options open only if the warning dialog answers true. In either case the command
      // ends here, and the user has to start the transfer again after changing the settings.
      if (ShowWarningTransferSettings(this)) ShowProgramOptions(this);
      return;
    }
    diridi::TDateTime From = 0, To = 0;
    if (!ShowTransferRange(this, From, To)) return;
    FTransfer.ManualDataTransfer(From, To);
  });
  LoadBatchList();
  UpdateTransferSettings();
  FTransfer.TimersOn();
}

void TframeDataTransmissions::ResendData() {
  // The number is taken once, before the command runs, so the batch acted on stays the same if the
  // query's cursor moves meanwhile.
  const diridi::Integer N = CurrentBatch();
  if (N <= 0) return;
  Guarded([&] { FTransfer.ResendData(N); });
  LoadBatchList();
}

void TframeDataTransmissions::VoidAndRedo() {
  const diridi::Integer N = CurrentBatch();
  if (N <= 0) return;
  Guarded([&] { FTransfer.VoidAndRedo(N); });
  LoadBatchList();
}

}  // namespace backoffice
