/*
 * Imports report-template files one at a time into the report tables, behind a small progress
 * dialog. RunReportImport fills the form's file list and options, starts a timer and blocks in
 * exec; the timer's handler runs ImportReportFiles, then closes the form. For each file the bytes
 * are read, the header is checked, and ImportFile converts the body, settles folder and name, and
 * posts the row. The table cursors are shared by these steps and must be open, on the name index,
 * before a search runs. FBadReportCount and FResult collect the outcome across files.
 */
#include "datacreator/import/report_import.h"

#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "datacreator/import/template_file.h"
#include "engine/components/table/table.h"
#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset_text.h"
#include "platform/os/clock.h"
#include "platform/ui/qt_text.h"

namespace datacreator {

using namespace diridi;

namespace {

constexpr const char16_t* kSessionName = u"RemoteSession";
constexpr const char16_t* kDatabaseName = u"SystemDatabase";

// Only names the table. OpenTables opens it later, inside the import's try block, so a failure to
// open becomes a message and not an exception out of the constructor.
std::unique_ptr<TDIRIDITable> ReportTable(const WideString& Name) {
  auto Table = std::make_unique<TDIRIDITable>(nullptr);
  Table->SetSessionName(kSessionName);
  Table->SetDatabaseName(kDatabaseName);
  Table->SetTableName(Name);
  return Table;
}

// The errors leave out the file's name because ImportReportFiles puts it in front. An empty file
// gives an empty vector, which the header check then rejects.
std::vector<Byte> ReadWholeFile(const std::string& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EDIRIDIError(std::string("cannot be opened: ") + std::strerror(errno));
  std::vector<Byte> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (In.bad()) throw EDIRIDIError("cannot be read");
  return Bytes;
}

// The file's name without folder and extension.
WideString ReportNameOf(const std::string& FileName) {
  return FromQString(QString::fromStdString(std::filesystem::path(FileName).stem().string()));
}

WideString Cut(const WideString& Text, std::size_t Size) { return Text.size() > Size ? Text.substr(0, Size) : Text; }

// Cuts the value to the field's own size. A 250-character description with the 9 characters of
// "FIX SQL- " before it comes to 259, so its last 9 are dropped.
void SetText(TDIRIDITable& Table, const char16_t* Field, const WideString& Value) {
  TField* F = Table.FieldByName(Field);
  F->SetAsString(Cut(Value, static_cast<std::size_t>(F->Size())));
}

}  // namespace

TformReportImport::TformReportImport(QWidget* Owner, const TCreatorOutput& Output)
    : QDialog(Owner), FOutput(Output) {
  // CustomizeWindowHint with the title hint alone leaves the title bar without a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Import Reports"));
  auto* Layout = new QVBoxLayout(this);
  Layout->addWidget(new QLabel(QStringLiteral("Importing reports. Please Wait....."), this));
  ProgressBar = new QProgressBar(this);
  Layout->addWidget(ProgressBar);
  auto* Animation = new QProgressBar(this);
  // A range of 0 to 0 turns this bar into Qt's busy indicator, which moves without a value.
  Animation->setRange(0, 0);
  Layout->addWidget(Animation);
  tblReportFolders = ReportTable(u"ReportFolder");
  tblReportItems = ReportTable(u"ReportItem");
  // A second cursor on the same table, so that the search for a free name does not move or range
  // the cursor that writes the rows.
  tblReportItemsSearch = ReportTable(u"ReportItem");
  TimerImport.SetEnabled(false);
  TimerImport.SetInterval(1000);
  TimerImport.OnTimer = [this] {
    // Switched off first so the import runs once: a message box shown during it processes events,
    // and another tick could start a second import.
    TimerImport.SetEnabled(false);
    FImportedSomething = ImportReportFiles(FUseDefaultFolder, FFolderNumber, FDeleteFilesAfterImport);
    close();
  };
}

TformReportImport::~TformReportImport() = default;

// The name index is needed by FindKey and SetRange, which are given a name as their key.
void TformReportImport::OpenTables() {
  for (TDIRIDITable* Table : {tblReportFolders.get(), tblReportItems.get(), tblReportItemsSearch.get()}) {
    Table->Open();
    Table->SetIndexName(u"By Name");
  }
}

// Each table has its own try block, so one that fails to close does not keep the others open.
void TformReportImport::CloseTables() {
  for (TDIRIDITable* Table : {tblReportFolders.get(), tblReportItems.get(), tblReportItemsSearch.get()}) {
    try {
      if (Table->Ranged()) Table->CancelRange();
      Table->Close();
    } catch (const std::exception&) {
      // Closing after a failure: the failure is what gets reported.
    }
  }
}

bool TformReportImport::ImportReportFiles(bool UseHeaderFolder, Integer FolderNumber, bool DeleteAfterImport) {
  FBadReportCount = 0;
  FResult = {};
  THourglass Hourglass;
  std::string Current;  // the file an error stops at
  try {
    OpenTables();
    for (std::size_t I = 0; I < FFileList.size(); ++I) {
      // Shows the files finished so far: with three files the loop sets 0, 1 and 2, and 3 is set
      // only after the last one.
      ProgressBar->setValue(static_cast<int>(I));
      const std::string& FileName = FFileList[I];
      Current = FileName;
      const std::vector<Byte> Bytes = ReadWholeFile(FileName);
      TReportTemplateHeader Header;
      // Only a header error is caught here and skips the file. Errors from reading, converting,
      // posting or deleting reach the outer handler and end the run.
      try {
        Header = ReadTemplateHeader(Bytes.data(), Bytes.size());
      } catch (const EDIRIDIError& E) {
        ++FResult.RejectedCount;
        FOutput.AddLogLine(FromQString(QString::fromStdString(FileName)) + u" was not imported: " + ToWide(E.what()));
        continue;
      }
      ImportFile(FileName, Bytes, Header, UseHeaderFolder, FolderNumber);
      // Counted before the deletion, so a file that was stored but cannot be deleted still counts
      // as imported.
      FResult.ImportedSomething = true;
      ++FResult.ImportedCount;
      if (DeleteAfterImport) {
        std::error_code Error;
        // remove also returns false when the file is already gone, and that stops the import too.
        if (!std::filesystem::remove(FileName, Error)) {
          throw EDIRIDIError("cannot be deleted after its import: " + Error.message());
        }
      }
      Current.clear();
    }
    ProgressBar->setValue(static_cast<int>(FFileList.size()));
  } catch (const std::exception& E) {
    FResult.Stopped = true;
    FOutput.ShowMessage(Current.empty() ? ToWide(E.what()) : ToWide(Current + ": " + E.what()), mtError);
  }
  CloseTables();
  FResult.BadReportCount = FBadReportCount;
  if (FBadReportCount > 0) {
    FOutput.ShowMessage(u"The were at least " + Wide(std::to_string(FBadReportCount)) +
                            u" reports that need to have their SQL statements corrected.\n"
                            u"To identify these reports, look for \"FIX SQL\" in the report description.",
                        mtInformation);
  }
  // Can be true for a stopped run as well; FResult.Stopped tells the two apart.
  return FResult.ImportedSomething;
}

// Bytes must have passed ReadTemplateHeader, which guarantees the 417 bytes subtracted here. The
// conversion comes before any table access, so a body that cannot be converted leaves no new
// folder or half-filled row behind.
void TformReportImport::ImportFile(const std::string& FileName, const std::vector<Byte>& Bytes,
                                   const TReportTemplateHeader& Header, bool UseHeaderFolder, Integer FolderNumber) {
  bool Marked = false;
  const std::vector<Byte> Template =
      ConvertTemplate(Bytes.data() + kTemplateBodyOffset, Bytes.size() - kTemplateBodyOffset, Marked);
  if (Marked) ++FBadReportCount;

  Integer Folder = FolderNumber;
  if (UseHeaderFolder) {
    const Integer HeaderFolder = FindOrCreateReportFolder(ToWide(Header.FolderName));
    if (HeaderFolder > 0) Folder = HeaderFolder;
  }
  WideString Name = Cut(ReportNameOf(FileName), kReportNameSize);
  // Name is both input and result; that works because UniqueReportName copies it first and assigns
  // Result last. The name it gives is free in Folder, so the search below finds a row only for a
  // nonzero factory number.
  if (Header.FactoryReport == 0) UniqueReportName(Name, Folder, Name);
  const WideString Description = (Marked ? u"FIX SQL- " : u"") + ToWide(Header.Description);

  TDIRIDITable& Items = *tblReportItems;
  if (FindInFolder(Items, Name, Folder)) {
    Items.Edit();
    SetText(Items, u"Author", ToWide(Header.Author));
    SetText(Items, u"Version", ToWide(Header.Version));
    SetText(Items, u"Category", ToWide(Header.Category));
    SetText(Items, u"Description", Description);
    Items.FieldByName(u"Factory Report")->SetAsInteger(Header.FactoryReport);
  } else {
    // FindInFolder leaves its range on the name set. It is dropped here before the append, and
    // after the post for an edited row.
    Items.CancelRange();
    Items.Append();
    SetText(Items, u"Name", Name);
    SetText(Items, u"Author", ToWide(Header.Author));
    SetText(Items, u"Version", ToWide(Header.Version));
    if (Header.FactoryReport > 0) Items.FieldByName(u"Factory Report")->SetAsInteger(Header.FactoryReport);
    SetText(Items, u"Password", ToWide(Header.Password));
    SetText(Items, u"Category", ToWide(Header.Category));
    SetText(Items, u"Description", Description);
  }
  Items.FieldByName(u"Item Type")->SetAsInteger(ItemTypeOfFile(FileName));
  Items.FieldByName(u"Folder Number")->SetAsInteger(Folder);
  // The size of the whole file, header included, not of the converted template stored below.
  Items.FieldByName(u"Size")->SetAsInteger(static_cast<Integer>(Bytes.size()));
  Items.FieldByName(u"Date Modified")->SetAsDateTime(Header.DateModified);
  Items.FieldByName(u"Date Created")->SetAsDateTime(Header.DateCreated);
  Items.FieldByName(u"Template")->SetValue(Variant::FromBytes(Template));
  Items.Post();
  if (Items.Ranged()) Items.CancelRange();
}

// Names may repeat across folders, so the range narrows to the name and the loop looks for the
// folder. With "Sales" in folders 2 and 5 and Folder 5, it passes the first row and stops on the
// second. The range stays set either way, and the caller must cancel it.
bool TformReportImport::FindInFolder(TDIRIDITable& Table, const WideString& Name, Integer Folder) {
  Table.SetRange({Variant(Name)}, {Variant(Name)});
  for (Table.First(); !Table.Eof(); Table.Next()) {
    if (Table.FieldByName(u"Folder Number")->AsInteger() == Folder) return true;
  }
  return false;
}

Integer TformReportImport::FindOrCreateReportFolder(const WideString& FolderName) {
  if (FolderName.empty()) return -1;
  TDIRIDITable& Folders = *tblReportFolders;
  if (Folders.FindKey({Variant(FolderName)})) return Folders.FieldByName(u"Number")->AsInteger();
  Folders.Append();
  SetText(Folders, u"Name", FolderName);
  Folders.FieldByName(u"Parent Number")->SetAsInteger(0);
  Folders.FieldByName(u"Date Modified")->SetAsDateTime(Now());
  Folders.Post();
  // Number is an AutoInc field that is not set here, so it is read back from the posted row.
  return Folders.FieldByName(u"Number")->AsInteger();
}

// Each try shortens Base anew, so suffixes never pile up. For a taken 60-character name, " (1)"
// leaves 56 characters of it and " (10)" leaves 55. A free name skips the loop and comes back only
// cut to size.
void TformReportImport::UniqueReportName(const WideString& Name, Integer FolderNumber, WideString& Result) {
  TDIRIDITable& Search = *tblReportItemsSearch;
  const WideString Base = Cut(Name, kReportNameSize);
  WideString Candidate = Base;
  for (Integer N = 1; FindInFolder(Search, Candidate, FolderNumber); ++N) {
    const WideString Suffix = u" (" + Wide(std::to_string(N)) + u")";
    Candidate = Cut(Base, kReportNameSize - Suffix.size()) + Suffix;
  }
  Search.CancelRange();
  Result = Candidate;
}

TReportImportResult RunReportImport(QWidget* Owner, const std::vector<std::string>* FileList, Integer FolderNumber,
                                    bool DeleteAfterImport, const TCreatorOutput& Output, Integer StartDelay) {
  TformReportImport Form(Owner, Output);
  Form.FImportedSomething = false;
  Form.FFolderNumber = FolderNumber;
  Form.FUseDefaultFolder = false;
  Form.FDeleteFilesAfterImport = DeleteAfterImport;
  if (FileList != nullptr) {
    Form.FFileList = *FileList;
    // Despite its name, this flag is passed as UseHeaderFolder: listed files go to the folder in
    // their header, with FolderNumber as the fallback.
    Form.FUseDefaultFolder = true;
  } else if (FolderNumber != 0) {
    const QStringList Chosen = QFileDialog::getOpenFileNames(Owner, QStringLiteral("Import Report Template from File"),
                                                             {}, QStringLiteral("Report Files (*.rtm)"));
    for (const QString& File : Chosen) Form.FFileList.push_back(File.toStdString());
  }
  // Covers an empty list, a cancelled file dialog and FolderNumber 0 without a list; the form is
  // never shown.
  if (Form.FFileList.empty()) return {};
  Form.ProgressBar->setRange(0, static_cast<int>(Form.FFileList.size()));
  Form.ProgressBar->setValue(0);
  Form.TimerImport.SetInterval(StartDelay);
  Form.TimerImport.SetEnabled(true);
  // Returns once the timer's handler has closed the form, so FResult is final when it is copied
  // out.
  Form.exec();
  return Form.FResult;
}

}  // namespace datacreator
