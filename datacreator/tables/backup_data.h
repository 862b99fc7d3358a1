// The backup made before a central-office table is converted: every table
// of the data directory into one backup file of the engine, in the backup
// folder "c:\Pellmore\Backup", named after the data and the local time:
//   c:\Pellmore\Backup\POS Data 2024-0115 103000.dbz
// described "Conversion Backup for POS Data", compression level 6.
//
// BackupData does the work; RunBackupData does it behind the form
// TformBackupData, which shows for as long as it runs (it starts on the
// form's timer, TimerStart, once the form is up). Both give false when the
// name or the directory is empty or the directory holds no tables; an
// engine error of the backup reaches the caller, from RunBackupData too.
//
// The user-interface thread's.
#pragma once

#include <QDialog>
#include <exception>

#include "engine/foundation/base_types.h"
#include "platform/ui/ui_services.h"

namespace datacreator {

using diridi::TDateTime;
using diridi::WideString;

inline constexpr const char16_t* kBackupFolder = u"c:\\Pellmore\\Backup";

WideString BackupFileName(const WideString& DataName, TDateTime When);
WideString BackupDescription(const WideString& DataName);

bool BackupData(const WideString& DataName, const WideString& DataPath);
// StartDelay: the milliseconds the form shows before the backup starts.
bool RunBackupData(QWidget* Owner, const WideString& DataName, const WideString& DataPath,
                   diridi::Integer StartDelay = 1000);

class TformBackupData : public QDialog {
 public:
  explicit TformBackupData(QWidget* Owner);

  diridi::TTimer TimerStart;
  WideString FDataName;
  WideString FDataPath;
  bool FBackupResult = false;
  // An error of the backup, raised again once the form is closed.
  std::exception_ptr FError;
};

}  // namespace datacreator
