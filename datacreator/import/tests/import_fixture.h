// The fixture of the import tests: a scratch home whose PELLMORE_ROOT
// holds the stand-in's system database (report folders Sales, Customers,
// Receipts and Favorites numbered 1 to 4, the templates "Daily Sales" and
// "Customer List") in "c:\Pellmore\System Data", the session
// "RemoteSession" with the database "SystemDatabase" on it, ".rtm" files
// made on demand in "c:\Pellmore\Report Import", and readers of the rows.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "apps/posserver/sample_data.h"
#include "apps/posserver/sample_reports.h"
#include "datacreator/import/report_import.h"
#include "datacreator/import/template_file.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/testing/scratch.h"

namespace datacreator::testing {

// A fixed clock makes the dates it supplies the same on each run. It differs from FileTime() (1
// March 2024 against 24 December 2023), so a date taken from a file's header can be told from one
// taken from the clock.
inline diridi::TDateTime ImportMachineTime() { return diridi::EncodeDateTime(2024, 3, 1, 9, 15, 0, 0); }

// What one "ReportItem" row holds, the template aside.
struct TItemRow {
  diridi::Integer Number = 0;
  diridi::Integer Folder = 0;
  WideString Name;
  diridi::Integer Size = 0;
  diridi::Integer ItemType = 0;
  WideString Author, Version, Category, Description, Password;
  diridi::Integer FactoryReport = 0;
  // Needed beside FactoryReport because the reader turns a null into 0: a row holding 0 and a row
  // holding null differ here alone.
  bool FactoryIsNull = false;
  // 0 where the column is null.
  diridi::TDateTime Modified = 0, Created = 0;
};

// Each test gets its own scratch home, components and session. The tables opened by the helpers
// find their database through the two names set in the constructor, so a change of "RemoteSession"
// or "SystemDatabase" has to be made in each helper too.
class ImportFixture : public ::testing::Test {
 protected:
  ImportFixture() {
    diridi::SetMachineClockForTests(&ImportMachineTime, nullptr);
    diridi::ResetClockOffset();
    diridi::InitializeComponents();
    Session = std::make_unique<diridi::TDIRIDISession>(nullptr);
    Session->SetSessionName(u"RemoteSession");
    Session->Open();
    posserver::WriteSampleDatabase(diridi::GetEngineManager(), posserver::TSampleDatabase::System, SystemDir(),
                                   diridi::EncodeDate(2024, 2, 1));
    // A plain pointer, because the session given as owner deletes it; deleting it here as well
    // would free it twice.
    Database = new diridi::TDIRIDIDatabase(Session.get());
    Database->SetDatabaseName(u"SystemDatabase");
    Database->SetDirectory(u"c:\\Pellmore\\System Data");
    Database->Open();
    // Write() opens its files with an ofstream, which makes no directories, so the folder has to
    // be there before the first file.
    std::filesystem::create_directories(ImportDir());
  }
  ~ImportFixture() override {
    // The session and the database it owns must go while the components are still initialized.
    // Left to the member's own destructor, they would go after this body, and so after
    // FinalizeComponents().
    Session.reset();
    diridi::FinalizeComponents();
    diridi::SetMachineClockForTests(nullptr, nullptr);
  }

  static std::string SystemDir() { return diridi::EnginePathToOSPath("c:\\Pellmore\\System Data"); }
  static std::string ImportDir() { return diridi::EnginePathToOSPath("c:\\Pellmore\\Report Import"); }

  // An ".rtm" file of the template Text in the import folder.
  struct TFile {
    // The import takes the row's name from this one, without the extension: "Plain.DTM" becomes
    // the row "Plain".
    std::string Name = {};  // with its extension
    std::string Folder = "Staff";
    std::string Description = "A report";
    std::string Text = {};  // the template's text form; empty: the "Staff List" sample
    diridi::Integer FactoryReport = 0;
    std::string Password = {};
  };
  // Builds the file with the sample writer, then patches the bytes of the header that
  // TSampleReport has no member for: the factory number and the password. Returns the OS path,
  // ready for Import().
  static std::string Write(const TFile& F) {
    // Report holds bare pointers into this string and into F, so the text needs a named copy that
    // lives until TemplateFile() has run.
    const std::string Text = F.Text.empty() ? posserver::ImportSampleReports()[0].Text : F.Text;
    const posserver::TSampleReport Report{"", F.Folder.c_str(), "Staff", F.Description.c_str(), Text.c_str()};
    std::vector<diridi::Byte> Bytes = posserver::TemplateFile(Report, FileTime());
    // The four bytes of the factory number lie at 125 to 128, right before the length byte of the
    // description at 129.
    std::memcpy(Bytes.data() + 125, &F.FactoryReport, 4);
    // A length byte, then the characters: "other" stores 5 at 380 and its letters at 381 to 385.
    // The area holds 15 characters, so a test's password must not be longer.
    Bytes[380] = static_cast<diridi::Byte>(F.Password.size());
    std::memcpy(Bytes.data() + 381, F.Password.data(), F.Password.size());
    return WriteBytes(F.Name, Bytes);
  }
  static std::string WriteBytes(const std::string& Name, const std::vector<diridi::Byte>& Bytes) {
    const std::string Path = ImportDir() + "/" + Name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before its path is handed out.
    std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                                static_cast<std::streamsize>(Bytes.size()));
    return Path;
  }
  static diridi::TDateTime FileTime() { return diridi::EncodeDateTime(2023, 12, 24, 18, 0, 0, 0); }

  // Runs the import of Files (folder 6, deleting), its messages kept.
  TReportImportResult Import(const std::vector<std::string>& Files) {
    // Folder 6 is where a file goes whose header names no folder. The sample database has no
    // folder of that number, so such a row can't be mistaken for one filed under a sample folder.
    return RunReportImport(nullptr, &Files, 6, true, Output(), 1);
  }
  // The callbacks hold this fixture, so a form given them must not outlive the test. The kind of
  // dialog is dropped; tests compare the texts.
  TCreatorOutput Output() {
    TCreatorOutput O;
    O.Log = [this](const WideString& Line) { Log.push_back(Line); };
    O.Message = [this](const WideString& Text, diridi::TMsgDlgType) { Messages.push_back(Text); };
    return O;
  }

  // Opens a table of its own on each call and reads it from first to last, so the result shows the
  // rows as they are at that moment and does not follow later imports.
  std::vector<TItemRow> ItemRows() {
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(u"RemoteSession");
    T.SetDatabaseName(u"SystemDatabase");
    T.SetTableName(u"ReportItem");
    T.Open();
    std::vector<TItemRow> Rows;
    const auto Number = [&T](const char16_t* Field) {
      diridi::TField* F = T.FieldByName(Field);
      return F->IsNull() ? 0 : F->AsInteger();
    };
    const auto Moment = [&T](const char16_t* Field) {
      diridi::TField* F = T.FieldByName(Field);
      return F->IsNull() ? 0 : F->AsDateTime();
    };
    for (T.First(); !T.Eof(); T.Next()) {
      TItemRow R;
      R.Number = Number(u"Number");
      R.Folder = Number(u"Folder Number");
      R.Name = T.FieldByName(u"Name")->AsString();
      R.Size = Number(u"Size");
      R.ItemType = Number(u"Item Type");
      R.Author = T.FieldByName(u"Author")->AsString();
      R.Version = T.FieldByName(u"Version")->AsString();
      R.Category = T.FieldByName(u"Category")->AsString();
      R.Description = T.FieldByName(u"Description")->AsString();
      R.Password = T.FieldByName(u"Password")->AsString();
      R.FactoryIsNull = T.FieldByName(u"Factory Report")->IsNull();
      R.FactoryReport = Number(u"Factory Report");
      R.Modified = Moment(u"Date Modified");
      R.Created = Moment(u"Date Created");
      Rows.push_back(R);
    }
    return Rows;
  }
  // The row of that name in that folder (a test failure when there is none).
  TItemRow Row(const WideString& Name, diridi::Integer Folder) {
    for (const TItemRow& R : ItemRows()) {
      // The first match wins; rows that share both name and folder are told apart by counting
      // NamesAndFolders().
      if (R.Name == Name && R.Folder == Folder) return R;
    }
    ADD_FAILURE() << "no row " << diridi::MessageText(Name) << " in folder " << Folder;
    // The failure does not end the test, so an empty row is returned for the checks that follow.
    // Tests also call Row() for this failure alone, ignoring the result.
    return {};
  }
  std::vector<std::pair<WideString, diridi::Integer>> NamesAndFolders() {
    std::vector<std::pair<WideString, diridi::Integer>> Result;
    for (const TItemRow& R : ItemRows()) Result.emplace_back(R.Name, R.Folder);
    return Result;
  }
  // Appends a "ReportItem" row directly.
  void AddItem(const WideString& Name, diridi::Integer Folder, diridi::Integer FactoryReport = 0,
               const WideString& Password = {}) {
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(u"RemoteSession");
    T.SetDatabaseName(u"SystemDatabase");
    T.SetTableName(u"ReportItem");
    T.Open();
    T.Append();
    T.FieldByName(u"Name")->SetAsString(Name);
    T.FieldByName(u"Folder Number")->SetAsInteger(Folder);
    T.FieldByName(u"Factory Report")->SetAsInteger(FactoryReport);
    T.FieldByName(u"Password")->SetAsString(Password);
    T.Post();
    T.Close();
  }
  // Name and number of every "ReportFolder" row.
  std::vector<std::pair<WideString, diridi::Integer>> Folders() {
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(u"RemoteSession");
    T.SetDatabaseName(u"SystemDatabase");
    T.SetTableName(u"ReportFolder");
    T.Open();
    std::vector<std::pair<WideString, diridi::Integer>> Result;
    for (T.First(); !T.Eof(); T.Next()) {
      Result.emplace_back(T.FieldByName(u"Name")->AsString(), T.FieldByName(u"Number")->AsInteger());
    }
    return Result;
  }

  // Declared first, so the scratch home exists before the constructor's body maps its first path,
  // and is removed after the other members are gone.
  diridi::TScratchHome Home{"report-import"};
  std::unique_ptr<diridi::TDIRIDISession> Session;
  diridi::TDIRIDIDatabase* Database = nullptr;  // the session's
  std::vector<WideString> Log;
  std::vector<WideString> Messages;
};

}  // namespace datacreator::testing
