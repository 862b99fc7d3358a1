// Importing ".rtm" report-template files (template_file.h) into the report
// tables of the system database: "ReportFolder" and "ReportItem" of the
// database "SystemDatabase" in the session "RemoteSession", which the
// caller provides.
//
//   ReportFolder  Number AutoInc, Name String 60, "Parent Number" Integer,
//                 "Date Modified" DateTime; index "By Name"
//   ReportItem    Number AutoInc, "Folder Number" Integer, Name String 60,
//                 Size Integer, "Item Type" Integer, Deleted Float,
//                 Template Blob, Favorite Boolean, Author String 30,
//                 Version String 10, Category String 30, Description
//                 String 250, "Factory Report" Integer, Password String 15,
//                 "Date Modified" DateTime, "Date Created" DateTime;
//                 indexes "BY NUMBER" (unique) and "BY NAME"
//
// Each file becomes one "ReportItem" row: its name is the file's name
// without folder and extension, cut to 60 characters; its folder the one
// its header names (made when missing) when UseHeaderFolder is set and the
// header names one, else FolderNumber. A row of that name in that folder
// is replaced in place (a factory report) unless the report is no factory
// report, which then takes the first free name "<name> (n)". The template
// is stored with the other driver's names switched to this engine's; one
// whose SQL uses the other dialect's functions is stored all the same,
// with "FIX SQL- " before its description, and counted for a message at
// the end.
//
// A file that is no template file (shorter than 417 bytes, no valid
// dates in its header) is logged and kept, and the import goes on. A file
// that cannot be read, a body that is no object stream or a failing post
// stops the import at that file with a message (earlier files stay
// imported); so do report tables that cannot be opened.
//
// RunReportImport runs the import behind the form TformReportImport, which
// shows its progress and closes when done.
//
// The user-interface thread's.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "datacreator/creator_output.h"
#include "datacreator/import/template_file.h"
#include "engine/foundation/base_types.h"
#include "platform/ui/ui_services.h"

class QProgressBar;

namespace diridi {
class TDIRIDITable;
}

namespace datacreator {

using diridi::Integer;

// The longest report name "ReportItem" holds.
inline constexpr std::size_t kReportNameSize = 60;

struct TReportImportResult {
  bool ImportedSomething = false;
  Integer ImportedCount = 0;
  Integer RejectedCount = 0;  // no template files, kept
  Integer BadReportCount = 0;  // stored with "FIX SQL- "
  bool Stopped = false;       // an error stopped the import (its message was given)
};

class TformReportImport : public QDialog {
 public:
  TformReportImport(QWidget* Owner, const TCreatorOutput& Output);
  ~TformReportImport() override;

  // Imports FFileList; true when at least one file was imported.
  bool ImportReportFiles(bool UseHeaderFolder, Integer FolderNumber, bool DeleteAfterImport);
  // The Number of the "ReportFolder" row so named, appended when there is
  // none; -1 for an empty name. The tables must be open.
  Integer FindOrCreateReportFolder(const WideString& FolderName);
  // Name, or the first of "Name (1)", "Name (2)", ... that no "ReportItem"
  // row of FolderNumber holds, kept within 60 characters by shortening the
  // name before its suffix. The tables must be open.
  void UniqueReportName(const WideString& Name, Integer FolderNumber, WideString& Result);

  void OpenTables();
  void CloseTables();

  diridi::TTimer TimerImport;
  QProgressBar* ProgressBar;
  std::unique_ptr<diridi::TDIRIDITable> tblReportFolders;
  std::unique_ptr<diridi::TDIRIDITable> tblReportItems;
  std::unique_ptr<diridi::TDIRIDITable> tblReportItemsSearch;

  std::vector<std::string> FFileList;  // OS paths
  Integer FFolderNumber = 0;
  bool FUseDefaultFolder = false;
  bool FDeleteFilesAfterImport = false;
  bool FImportedSomething = false;
  Integer FBadReportCount = 0;
  TReportImportResult FResult;

 private:
  void ImportFile(const std::string& FileName, const std::vector<diridi::Byte>& Bytes,
                  const TReportTemplateHeader& Header, bool UseHeaderFolder, Integer FolderNumber);
  // Moves Table (ranged on the name) to the row of that name in Folder;
  // false when there is none.
  bool FindInFolder(diridi::TDIRIDITable& Table, const WideString& Name, Integer Folder);

  TCreatorOutput FOutput;
};

// FileList (OS paths) given: those files, each into the folder its header
// names. None: with FolderNumber 0 nothing; else the files the user picks,
// all into FolderNumber. StartDelay: the milliseconds the form shows before
// the import starts.
TReportImportResult RunReportImport(QWidget* Owner, const std::vector<std::string>* FileList, Integer FolderNumber,
                                    bool DeleteAfterImport, const TCreatorOutput& Output = {},
                                    Integer StartDelay = 1000);

}  // namespace datacreator
