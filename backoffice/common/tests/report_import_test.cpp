// The report import against the stand-in: the importer "Tessaport.exe" of
// the program folder runs to its end and the count of "ReportItem" rows
// before and after gives the message.
#include "backoffice/common/report_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backoffice/data/tests/data_test_support.h"
#include "engine/foundation/os/path_mapping.h"

namespace backoffice {
namespace {

using testing::TModuleHome;
using testing::TSharedStandIn;

class ReportImportTest : public ::testing::Test {
 protected:
  // The server is started once for the whole suite, while the module home and the importer folder
  // are made anew for each test.
  static void SetUpTestSuite() { TSharedStandIn::Start("IMPORT1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
  }
  // A "Tessaport.exe" that runs Body.
  diridi::AnsiString ImporterFolder(const std::string& Body) {
    const std::string Path = Folder.Dir() + "/Tessaport.exe";
    // Despite its name the file is a shell script, started through its first line.
    std::ofstream(Path) << "#!/bin/sh\n" << Body << "\n";
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
    // ImportReports joins folder and file name without a separator, so the backslash must be
    // there.
    return diridi::OSPathToEnginePath(Folder.Dir()) + "\\";
  }

  // Members are built before SetUp runs, so the server may still turn out to be null here. Port 0
  // avoids reading through it until SetUp reports the failure.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  diridi::TScratchDirectory Folder{"nr-import"};
};

TEST_F(ReportImportTest, CountsWhatTheImporterBrought) {
  // This importer adds two ReportItem rows through the server's port, as a separate process, while
  // ImportReports has its own table closed. The single quotes keep blanks in the program path and
  // the row values together.
  const std::string Seed = "'" + pellmore::testing::PosServerProgram() + "' seed --port " +
                           std::to_string(TSharedStandIn::Server()->MainPort()) +
                           " --database 'POS System Data' --row 'ReportItem;Name=Imported One' --row "
                           "'ReportItem;Name=Imported Two' >/dev/null";
  ImportReports(*GetSystemDatabase(), ImporterFolder(Seed));
  ImportReports(*GetSystemDatabase(), ImporterFolder("exit 0"));
  ImportReports(*GetSystemDatabase(), ImporterFolder("exit 3"));
  std::filesystem::remove(Folder.Dir() + "/Tessaport.exe");
  ImportReports(*GetSystemDatabase(), diridi::OSPathToEnginePath(Folder.Dir()) + "\\");  // no importer at all
  // The messages come in the order of the calls. Only the first run changes the count, by two;
  // exit code 0, exit code 3 and a missing importer all leave it alone and so read the same.
  EXPECT_EQ(Home.Messages(), (std::vector<std::string>{"2 report(s) were successfully imported",
                                                       "No reports were imported from the Auto Import folder.",
                                                       "No reports were imported from the Auto Import folder.",
                                                       "No reports were imported from the Auto Import folder."}));
}

}  // namespace
}  // namespace backoffice
