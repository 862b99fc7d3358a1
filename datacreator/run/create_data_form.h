// The data creator's run: find the point-of-sale server on this computer
// (server discovery in setup mode), register the application and set up
// its database there ("RegApp", "SetupDB"), create or upgrade the
// central-office tables in "c:\Pellmore\" + the data path (no second
// command-line argument only), and import the ".rtm" files waiting in
// "c:\Pellmore\Report Import\" into the report tables of
// "c:\Pellmore\System Data" (folder 6 for templates whose header names no
// folder).
//
// Command line (Arguments, the program's name left out; the second word is
// compared without regard to case):
//   (none)                 the dialog with "POS Data" and "Data"
//   install                the same without the dialog
//   install -n NAME PATH   without the dialog when both are given (else
//                          the dialog): registration and setup with that
//                          name and path, no central-office tables
//   X -n NAME PATH         the dialog filled in so
//   X import               registration and setup skipped, no tables:
//                          only the import (with install: silently)
//
// Every log line goes to the dialog's log, to standard output and to
// "CreateNRData.log" in the per-user data folder (replaced at each run).
// In the silent run no box waits for anyone: the not-on-this-computer
// warning, an engine error and the import's messages go to the log too.
//
// RunCreateData is true when nothing failed: false when no server on this
// computer was connected, "RegApp" gave neither 1 nor 3, "SetupDB" gave
// false, a table upgrade was left undone, or an error stopped the creation
// of the tables or the import. The program's exit status follows it.
//
// The user-interface thread; the components must be initialised and a
// QApplication must exist.
#pragma once

#include <QDialog>
#include <fstream>
#include <memory>
#include <vector>

#include "backoffice/discovery/find_server_dialog.h"
#include "datacreator/creator_output.h"
#include "engine/foundation/base_types.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace diridi {
class TDIRIDISession;
}

namespace datacreator {

inline constexpr const char16_t* kDefaultDataName = u"POS Data";
inline constexpr const char16_t* kDefaultDataPath = u"Data";
inline constexpr const char16_t* kRootFolder = u"c:\\Pellmore\\";
inline constexpr const char16_t* kReportImportFolder = u"c:\\Pellmore\\Report Import\\";
inline constexpr const char16_t* kReportDatabaseDirectory = u"c:\\Pellmore\\System Data";
inline constexpr diridi::Integer kImportFolderNumber = 6;
inline constexpr int kHeightWithoutLog = 169;
inline constexpr int kHeightWithLog = 410;

// The program's arguments after its name.
std::vector<WideString> ProgramArguments();

class TformNRCreateData : public QDialog {
 public:
  // Waits: the discovery dialog's (tests shorten them).
  TformNRCreateData(QWidget* Owner, const std::vector<WideString>& Arguments,
                    const backoffice::TDiscoveryWaits& Waits = {});
  ~TformNRCreateData() override;

  bool ConnectDataServer();
  bool CreateDatabase(const WideString& DataName, const WideString& DataPath);
  bool RegisterApplication();
  bool SetupDatabase(const WideString& DataName, const WideString& DataPath);
  void ImportNewReports();
  void AddLogLine(const WideString& Line);
  // A box, or in the silent run a log line.
  void ShowMessage(const WideString& Text, diridi::TMsgDlgType Type);

  // CreateDatabase, an engine error (which stops it) shown or logged; false
  // after such an error.
  bool CreateDatabaseReporting(const WideString& DataName, const WideString& DataPath);
  // Something the run set out to do failed.
  bool Failed() const { return FFailed; }

  QLineEdit* edDataName;
  QLineEdit* edDataPath;
  QPushButton* btnCreateData;
  QPushButton* btnClose;
  QPushButton* btnViewLog;
  QPlainTextEdit* memoLog;
  std::unique_ptr<diridi::TDIRIDISession> SessionSuser;
  bool FSilentMode = false;

 private:
  void btnCreateDataClick();
  void btnViewLogClick();
  // The argument N, counted from 1; empty past the last.
  WideString ParamStr(std::size_t N) const;
  TCreatorOutput Output();

  std::vector<WideString> FArguments;
  backoffice::TDiscoveryWaits FWaits;
  bool FFailed = false;
  std::ofstream FLogFile;
};

bool RunCreateData(bool Silent, const std::vector<WideString>& Arguments = ProgramArguments(),
                   const backoffice::TDiscoveryWaits& Waits = {});

}  // namespace datacreator
