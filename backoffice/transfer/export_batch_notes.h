// TformExportBatchNotes ("Export Batch Notes"): edits the notes of one
// central-office batch, a row of "COExportBatch" (application database,
// index "By Number"), with date and time stamps (TframeInsertDateTime).
//
// ShowExportBatchNotes finds the batch by its number and puts it into edit
// state; OK posts the notes and answers true, Cancel cancels and answers
// false. A batch that does not exist is an error message and false; a
// record another user holds gives the engine's lock error to the caller.
//
// Object names for tests: memoNotes, frameInsertDateTime, btnOK, btnCancel.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "engine/foundation/base_types.h"

class QPlainTextEdit;
class QPushButton;

namespace diridi {
class TDIRIDITable;
}

namespace backoffice {

class TframeInsertDateTime;

inline constexpr const char* kBatchNotFoundText = "Batch %d was not found.";

class TformExportBatchNotes : public QDialog {
 public:
  // Opens "COExportBatch".
  explicit TformExportBatchNotes(QWidget* Owner);
  ~TformExportBatchNotes() override;

  // Finds the batch and starts editing it; false when there is none.
  bool EditBatch(diridi::Integer BatchNumber);
  bool OKPressed() const { return FOKPressed; }
  void done(int Result) override;

 private:
  std::unique_ptr<diridi::TDIRIDITable> FBatches;
  QPlainTextEdit* memoNotes = nullptr;
  TframeInsertDateTime* frameInsertDateTime = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  bool FOKPressed = false;
};

bool ShowExportBatchNotes(QWidget* Owner, diridi::Integer BatchNumber);

}  // namespace backoffice
