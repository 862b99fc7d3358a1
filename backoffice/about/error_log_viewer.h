// TformErrorLog ("Error Log"): the rows of "COErrorLog" (the schedule
// runner's failed steps) in a grid, "Timestamp" (the row's "Date Created"),
// "Schedule Name", "Description" and "Error", whole rows selected and drawn
// at double height; below it the current row's description and error (the
// error word-wrapped). An empty log shows an empty grid and empty texts.
//
// ShowErrorLog opens the table of the application database ("AppDatabase")
// and shows the viewer modally; a table that cannot be opened raises the
// engine's error to the caller.
//
// Object names for tests: gridErrorLog, lblDescription, lblError,
// dbtDescription, dbtError, btnClose.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QPushButton;

namespace diridi {
class TDIRIDITable;
class TDataGrid;
class TDataSource;
}  // namespace diridi

namespace backoffice {

class TformErrorLog : public QDialog {
 public:
  // Opens "COErrorLog" of "AppDatabase".
  explicit TformErrorLog(QWidget* Owner);
  ~TformErrorLog() override;

  diridi::TDIRIDITable& tblErrorLog() { return *FErrorLog; }

 private:
  void ShowCurrentRow();

  std::unique_ptr<diridi::TDIRIDITable> FErrorLog;
  std::unique_ptr<diridi::TDataSource> FSource;
  diridi::TDataGrid* gridErrorLog = nullptr;
  QLabel* dbtDescription = nullptr;
  QLabel* dbtError = nullptr;
  QPushButton* btnClose = nullptr;
};

void ShowErrorLog(QWidget* Owner);

}  // namespace backoffice
