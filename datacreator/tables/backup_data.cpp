/*
 * Backs up the tables of a data directory into one dated file, either directly or behind a small
 * form. RunBackupData fills in the form, starts its timer and blocks in exec; the timer's handler
 * calls BackupData, stores the result or the error in the form and closes it. RunBackupData then
 * raises the stored error or returns the result, so a caller meets the same outcomes either way.
 */
#include "datacreator/tables/backup_data.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/settings/user_directories.h"

namespace datacreator {

using namespace diridi;

WideString BackupFileName(const WideString& DataName, TDateTime When) {
  // The space that opens the pattern separates the name from the date. The time goes down to
  // seconds, so two backups of the same data within one second would get the same name.
  return WideString(kBackupFolder) + u"\\" + DataName + ToWide(FormatDateTime(" yyyy-mmdd hhmmss", When)) + u".dbz";
}

WideString BackupDescription(const WideString& DataName) { return u"Conversion Backup for " + DataName; }

bool BackupData(const WideString& DataName, const WideString& DataPath) {
  if (DataName.empty() || DataPath.empty()) return false;
  TDIRIDISession Session(nullptr);
  Session.SetSessionName(u"ConvertBackup");
  Session.Open();
  // Owned by the session, so it goes with it.
  auto* Database = new TDIRIDIDatabase(&Session);
  // GetTableNames below finds the database in the session by this name, so the two must agree.
  Database->SetDatabaseName(u"ConvertBackup");
  Database->SetDirectory(DataPath);
  Database->Open();
  TStringList Tables;
  Session.GetTableNames(u"ConvertBackup", Tables);
  const std::string Folder = EnginePathToOSPath(ToAnsi(kBackupFolder));
  // Must come before the backup, which writes into this folder. The check works on the operating
  // system's path, while Backup is given the engine's "c:\" form.
  if (!ForceDirectories(Folder)) throw EDIRIDIError("Cannot create the backup folder " + Folder);
  bool Result = false;
  // With no tables no file is written and the result stays false, although the folder has been
  // made by then.
  if (Tables.Count() > 0) {
    Result = Database->Backup(BackupFileName(DataName, Now()), BackupDescription(DataName), 6, Tables);
  }
  Database->Close();
  return Result;
}

bool RunBackupData(QWidget* Owner, const WideString& DataName, const WideString& DataPath, Integer StartDelay) {
  TformBackupData Form(Owner);
  Form.FBackupResult = false;
  Form.FDataName = DataName;
  Form.FDataPath = DataPath;
  Form.TimerStart.SetInterval(StartDelay);
  // The timer can fire only once exec runs the event loop, so the form is up before the backup
  // begins.
  Form.TimerStart.SetEnabled(true);
  Form.exec();
  // Raised here, outside the event loop, where the caller can catch it.
  if (Form.FError) std::rethrow_exception(Form.FError);
  return Form.FBackupResult;
}

TformBackupData::TformBackupData(QWidget* Owner) : QDialog(Owner) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QStringLiteral("Backup Data"));
  auto* Layout = new QVBoxLayout(this);
  auto* Text = new QLabel(QStringLiteral(
                              "A backup is being made before it is converted. Make sure you regularly make backups of "
                              "your data. This backup is provided as a convenence only. You are responsible for the "
                              "safety of your data."),
                          this);
  Text->setWordWrap(true);
  Layout->addWidget(Text);
  auto* Animation = new QProgressBar(this);
  // An empty range makes the bar a busy indicator without a percentage.
  Animation->setRange(0, 0);
  Layout->addWidget(Animation);
  TimerStart.SetEnabled(false);
  TimerStart.SetInterval(1000);
  TimerStart.OnTimer = [this] {
    // Makes the timer fire once; left on, it could start a second backup.
    TimerStart.SetEnabled(false);
    // Nothing may leave through the event loop: the error is kept for
    // RunBackupData.
    try {
      FBackupResult = BackupData(FDataName, FDataPath);
    } catch (...) {
      FError = std::current_exception();
    }
    // Reached after success and failure alike; it ends exec in RunBackupData.
    close();
  };
}

}  // namespace datacreator
