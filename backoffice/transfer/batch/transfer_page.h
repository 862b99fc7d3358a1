// TframeDataTransmissions: the "Data Transmissions" page: the list of
// batches ("COExportBatch"), the transfer notes, the schedule summary and
// the commands "Schedule Data Transfer", "Manual Data Transfer", "Resend
// Data" and "Void && Redo", over a TDataTransfer that the main window owns.
//
// A title click sorts the list by that column; a click in the Notes column
// opens the batch's notes; a double click on the summary rebuilds it.
// Errors of a command are shown as an error message and the page goes on.
//
// Object names for tests: gridBatches, memoNotes, lblSummary,
// btnScheduleTransfer, btnManualTransfer, btnResendData, btnVoidRedo.
// The user-interface thread only.
#pragma once

#include <QWidget>
#include <memory>

#include "engine/foundation/base_types.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace diridi {
class TDIRIDIQuery;
class TDataGrid;
}  // namespace diridi

namespace backoffice {

class TDataTransfer;

class TframeDataTransmissions : public QWidget {
 public:
  TframeDataTransmissions(QWidget* Parent, TDataTransfer& Transfer);
  ~TframeDataTransmissions() override;

  void LoadBatchList();
  void UpdateTransferSettings();
  // The batch list's sort column (a grid field).
  void SortBatchesBy(const diridi::AnsiString& Field);
  diridi::Integer CurrentBatch();
  diridi::TDIRIDIQuery& Batches() { return *FBatches; }

  void ScheduleDataTransfer();
  void ManualDataTransfer();
  void ResendData();
  void VoidAndRedo();

 private:
  void Guarded(const std::function<void()>& Command);

  TDataTransfer& FTransfer;
  diridi::AnsiString FExportOrderBy = "Business Day From";
  std::unique_ptr<diridi::TDIRIDIQuery> FBatches;
  diridi::TDataGrid* gridBatches = nullptr;
  QPlainTextEdit* memoNotes = nullptr;
  QLabel* lblSummary = nullptr;
  QPushButton* btnResendData = nullptr;
  QPushButton* btnVoidRedo = nullptr;
};

}  // namespace backoffice
