// The archive page offscreen against the stand-in: the tree with later and
// cyclic parents, deleting and emptying folders, dropping a report, and
// preview and print of an archive file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "backoffice/archive/completed_reports.h"
#include "backoffice/common/app_tables.h"
#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/components/query/query.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/report/devices/print_sink.h"
#include "platform/report/report.h"
#include "platform/report/report_screen.h"

namespace backoffice {
namespace {

using testing::RunAppSQL;
using testing::TModuleHome;
using testing::TSharedStandIn;

class CompletedReportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("ARCH1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    testing::MakeFolderTable();
    testing::MakeSentReportTable();
    std::filesystem::create_directories(diridi::EnginePathToOSPath(kArchiveDir));
  }

  // The identifier is not passed in: the tests count on the table numbering the folders 1, 2, 3 in
  // the order of these calls. A new call placed between others shifts the numbers after it.
  static void Folder(const char* Name, int Parent) {
    RunAppSQL(diridi::ToWide(std::string("INSERT INTO COFolder (\"User\", \"Name\", \"Parent ID\") VALUES ('T', '") +
                             Name + "', " + std::to_string(Parent) + ")"));
  }
  // A sent report in Folder with an archive file.
  void Report(int Folder) {
    RunAppSQL(diridi::ToWide("INSERT INTO COSentReport (\"Schedule Name\", \"Folder\", \"Report Name\") VALUES "
                             "('S', " + std::to_string(Folder) + ", 'R')"));
    // FReports follows the Number the table gives the new row, so that the file gets the name the
    // page will look for. A row inserted without this method puts the two out of step.
    ++FReports;
    // One byte is enough, because the tests that use this helper look at whether the file exists
    // and do not read it.
    std::ofstream(diridi::EnginePathToOSPath(ArchiveOf(FReports))) << "x";
  }
  // Must build the same path as the page's ArchiveFile: the directory, a backslash, the Number and
  // ".raf".
  static diridi::AnsiString ArchiveOf(int Number) {
    return std::string(kArchiveDir) + "\\" + std::to_string(Number) + ".raf";
  }
  static bool ArchiveExists(int Number) {
    return std::filesystem::exists(diridi::EnginePathToOSPath(ArchiveOf(Number)));
  }
  // The query must name its result column N, as in "COUNT(*) AS N".
  static int Count(const std::string& SQL) { return OpenAppQuery(SQL)->FieldByName(u"N")->AsInteger(); }
  static std::vector<std::string> Children(QTreeWidgetItem* Node) {
    std::vector<std::string> Names;
    for (int I = 0; I < Node->childCount(); ++I) Names.push_back(Node->child(I)->text(0).toStdString());
    return Names;
  }

  static constexpr const char* kArchiveDir = "c:\\Pellmore\\Norvale\\Archive";
  int FReports = 0;
  // Built with the fixture, before SetUp runs. If the server did not start, port 0 avoids reading
  // through a null pointer here, and the assertion in SetUp then fails the test.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

// Folder 1 names parent 3 before that row exists, and folders 2 and 4 name each other. The page
// must place the four rows and still be able to delete the looped pair.
TEST_F(CompletedReportsTest, TreePlacesLaterParentsAndSurvivesACycle) {
  Folder("Child", 3);     // 1, parent made later
  Folder("Loop A", 4);    // 2 -> 4
  Folder("Parent", -3);   // 3
  Folder("Loop B", 2);    // 4 -> 2
  TframeCompletedReports Page(nullptr, kArchiveDir, "100");
  auto* Tree = Page.findChild<QTreeWidget*>(QStringLiteral("tvFolders"));
  // Three fixed folders plus Loop A: the first folder of a cycle goes to the top level, between
  // All Folders and the Recycle Bin, and Loop B hangs below it.
  ASSERT_EQ(Tree->topLevelItemCount(), 4);
  EXPECT_EQ(Tree->topLevelItem(0)->text(0).toStdString(), "Inbox");
  EXPECT_EQ(Tree->topLevelItem(1)->text(0).toStdString(), "All Folders");
  EXPECT_EQ(Tree->topLevelItem(2)->text(0).toStdString(), "Loop A");
  EXPECT_EQ(Tree->topLevelItem(3)->text(0).toStdString(), "Recycle Bin");
  EXPECT_EQ(Children(Page.NodeOf(3)), std::vector<std::string>{"Child"});
  EXPECT_EQ(Children(Page.NodeOf(2)), std::vector<std::string>{"Loop B"});
  // Deleting the cyclic pair ends and removes both rows.
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  Page.DeleteTreeNode(Page.NodeOf(2));
  // Child and Parent are left. Loop B went with Loop A, although its own row is also named as the
  // parent of Loop A.
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COFolder"), 2);
  EXPECT_EQ(Page.NodeOf(4), nullptr);
  // The pop-up reads by the folder.
  EXPECT_EQ(Page.FolderPopup(Page.NodeOf(kRecycleBinFolder))->actions()[2]->text().toStdString(),
            "Empty Recycle Bin");
  // Pop-up entries are read by position, so reordering the menu changes what these checks look at.
  EXPECT_FALSE(Page.FolderPopup(Page.NodeOf(kInboxFolder))->actions()[1]->isEnabled());
  EXPECT_TRUE(Page.FolderPopup(Page.NodeOf(3))->actions()[1]->isEnabled());
}

// Reports 1 to 4 lie in folders 1, 2, 3 and 3, and report 5 lies in the Inbox. Deleting folder 1
// takes its subtree along and puts four reports in the Recycle Bin; emptying the bin then removes
// those four with their files and leaves report 5.
TEST_F(CompletedReportsTest, DeletingFoldersMovesReportsAndEmptyingTheBinDeletesFiles) {
  Folder("Top", -3);  // 1
  Folder("Mid", 1);   // 2
  Folder("Low", 2);   // 3
  for (int F : {1, 2, 3, 3, 0}) Report(F);
  TframeCompletedReports Page(nullptr, kArchiveDir, "100");
  // Cancel keeps everything.
  Home.Boxes().SetNextAnswer(diridi::mrCancel);
  Page.DeleteTreeNode(Page.NodeOf(1));
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COFolder"), 3);
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  Page.DeleteTreeNode(Page.NodeOf(1));
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COFolder"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COSentReport WHERE \"Folder\" = -2"), 4);
  // The selected folder is gone, but the built-in node above it has to stay.
  EXPECT_NE(Page.NodeOf(kAllFoldersFolder), nullptr);
  EXPECT_EQ(Home.Messages().back(),
            "Are you sure you want to delete the selected folder,\nwhich will include all sub folders and reports?");
  Home.Boxes().SetNextAnswer(diridi::mrYes);
  // On the Recycle Bin the same command empties the folder; the node itself remains in the tree,
  // as the last check shows.
  Page.DeleteTreeNode(Page.NodeOf(kRecycleBinFolder));
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COSentReport"), 1);
  for (int N : {1, 2, 3, 4}) EXPECT_FALSE(ArchiveExists(N)) << N;
  EXPECT_TRUE(ArchiveExists(5));
  EXPECT_NE(Page.NodeOf(kRecycleBinFolder), nullptr);
}

// Follows one report from the Inbox to a user folder, to the Recycle Bin and out of the table. The
// steps build on each other, so their order matters.
TEST_F(CompletedReportsTest, DropDeleteAndNewFolder) {
  Report(0);
  TframeCompletedReports Page(nullptr, kArchiveDir, "100");
  Page.SelectFolder(Page.NodeOf(kAllFoldersFolder));
  // The new folder takes its parent from the selected node, here All Folders (-3), and its user
  // from the page's constructor. The row is looked for after SaveFolder.
  Page.NewFolder("Monthly");
  Page.SaveFolder();
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COFolder WHERE \"Parent ID\" = -3 AND \"User\" = '100'"), 1);
  Page.SelectFolder(Page.NodeOf(kInboxFolder));
  EXPECT_TRUE(Page.PreviewEnabled());
  EXPECT_FALSE(Page.CanDropOn(Page.NodeOf(kAllFoldersFolder)));
  // Dropped on the new folder's row of the tree; All Folders refuses it.
  auto* Tree = Page.FolderTree();
  Page.resize(800, 600);
  // The window is shown and its events handled so that the tree is laid out; visualItemRect gives
  // no usable rectangle for a row that is not visible.
  Page.show();
  QApplication::processEvents();
  Tree->scrollToItem(Page.NodeOf(1));
  auto DropAt = [&](QTreeWidgetItem* Node) {
    // The drop event keeps a plain pointer to the drag data, so Data has to live until the handler
    // has returned.
    std::unique_ptr<QMimeData> Data(Page.ReportDragData());
    QDropEvent Drop(QPointF(Tree->visualItemRect(Node).center()), Qt::MoveAction, Data.get(), Qt::LeftButton,
                    Qt::NoModifier);
    // The tree's handler itself: Qt routes a drop only during a real drag.
    Page.eventFilter(Tree->viewport(), &Drop);
    return Drop.isAccepted();
  };
  // The refused drop comes first, while the report is still in the Inbox, so the next drop has the
  // same current report to move.
  EXPECT_FALSE(DropAt(Page.NodeOf(kAllFoldersFolder)));
  ASSERT_TRUE(DropAt(Page.NodeOf(1)));
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COSentReport WHERE \"Folder\" = 1"), 1);
  // The list still shows the Inbox, which lost its one report, so preview is switched off.
  EXPECT_FALSE(Page.PreviewEnabled());
  Page.SelectFolder(Page.NodeOf(1));
  Page.RenameFolder("Monthly Sales");
  Page.SaveFolder();
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COFolder WHERE \"Name\" = 'Monthly Sales'"), 1);
  // Deleted once: to the bin; deleted in the bin: gone with its file.
  Page.DeleteReport();
  Page.SelectFolder(Page.NodeOf(kRecycleBinFolder));
  EXPECT_TRUE(Page.PreviewEnabled());
  Page.DeleteReport();
  EXPECT_EQ(Count("SELECT COUNT(*) AS N FROM COSentReport"), 0);
  EXPECT_FALSE(ArchiveExists(1));
}

// Records what is printed.
class TRecordingSink : public diridi::TPrintSink {
 public:
  std::vector<diridi::AnsiString> PrinterNames() override { return {"Office"}; }
  diridi::AnsiString DefaultPrinter() override { return "Office"; }
  // Keeps printer, copies and the first five bytes of the PDF as one text. Five bytes are enough
  // to see the "%PDF-" signature without comparing a whole document.
  void PrintDocument(const diridi::AnsiString& Printer, diridi::Integer Copies, const std::string&,
                     const std::string& Pdf) override {
    Jobs.push_back(Printer + "|" + std::to_string(Copies) + "|" + Pdf.substr(0, 5));
  }
  std::vector<std::string> Jobs;
};

// Prints a real report into an archive file, then checks that the page can show and print it from
// that file.
TEST_F(CompletedReportsTest, PreviewAndPrintReadTheArchiveFile) {
  // Inserted directly instead of through Report, whose one-byte file could not be read as an
  // archive. The row is the first in the table, so its Number is 1.
  RunAppSQL(u"INSERT INTO COSentReport (\"Schedule Name\", \"Folder\", \"Report Name\") VALUES ('S', 0, 'R')");
  diridi::TReport Report;
  // ndBlankPage lets the report produce a page although it has no data; its title band gives the
  // single page counted below.
  Report.SetTemplate(diridi::TReportTemplate::LoadFromText(
      "object Report: TReport\n  NoDataBehaviour = ndBlankPage\n  object TReportBand\n    BandType = btTitle\n"
      "    Height = 5000\n    object Title: TReportLabel\n      Width = 40000\n      Height = 4500\n"
      "      Caption = 'Daily Sales'\n    end\n  end\nend\n"));
  Report.DeviceType = "ArchiveFile";
  Report.AllowPrintToArchive = true;
  // Has to be the path the page works out for report 1, or the page would not find the file.
  Report.ArchiveFileName = ArchiveOf(1);
  Report.Print();
  TframeCompletedReports Page(nullptr, kArchiveDir, "100");
  int Shown = 0;
  bool PrintToFile = false;
  // The hook takes the place of the preview window and notes the page count and whether printing
  // to a file is offered.
  diridi::SetReportScreenHook([&](const diridi::TPageModel& Pages, const diridi::TReportScreenOptions& Options) {
    Shown = static_cast<int>(Pages.Pages.size());
    PrintToFile = Options.AllowPrintToFile;
  });
  auto Sink = std::make_shared<TRecordingSink>();
  diridi::SetReportPrintSink(Sink);
  Page.PreviewReport();
  Page.PrintReport();
  // The hook and the sink are set for the whole program, and the hook refers to local variables of
  // this test, so both are taken out before the checks.
  diridi::SetReportScreenHook(nullptr);
  diridi::SetReportPrintSink(nullptr);
  EXPECT_EQ(Shown, 1);
  EXPECT_TRUE(PrintToFile);
  // One job with an empty printer name, one copy and PDF content: the page leaves the choice of
  // printer open.
  EXPECT_EQ(Sink->Jobs, std::vector<std::string>{"|1|%PDF-"});
  // Without its archive file nothing happens.
  std::filesystem::remove(diridi::EnginePathToOSPath(ArchiveOf(1)));
  Shown = 0;
  Page.PreviewReport();
  Page.PrintReport();
  EXPECT_EQ(Shown, 0);
  EXPECT_EQ(Sink->Jobs.size(), 1u);
  EXPECT_TRUE(Home.Messages().empty());
}

}  // namespace
}  // namespace backoffice
