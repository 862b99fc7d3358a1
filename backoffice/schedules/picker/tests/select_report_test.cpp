// The report picker: the folder tree's arrangement (later parents, cycles),
// the report query's lines, and the dialog offscreen against the stand-in's
// sample system database with folders added for the tree's cases.
#include "backoffice/schedules/picker/select_report.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <map>

#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/components/query/query.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/field.h"
#include "platform/ui/data_grid.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using diridi::Integer;
using testing::FindChild;
using testing::TModuleHome;
using testing::TSharedStandIn;

// ---- The tree ----

// Each node as "name<parent name", the root's parent "-", top level "^".
std::map<AnsiString, AnsiString> Placement(const std::vector<TReportFolderNode>& Nodes) {
  std::map<AnsiString, AnsiString> P;
  for (const auto& N : Nodes) P[N.Name] = N.Parent == -1 ? "^" : Nodes[static_cast<std::size_t>(N.Parent)].Name;
  return P;
}

TEST(ReportFolderTree, RowsUnderTheirParentsLaterParentsAndCycles) {
  struct TCase {
    const char* Name;
    std::vector<TReportFolderRow> Rows;  // in the folder query's order
    std::map<AnsiString, AnsiString> Parents;
  } const Cases[] = {
      {"none", {}, {{"All Folders", "^"}}},
      {"under the root and a subfolder",
       {{"Sales", 1, 0}, {"Daily", 5, 1}},
       {{"All Folders", "^"}, {"Sales", "All Folders"}, {"Daily", "Sales"}}},
      // Parent 6 is listed after its child (ordered by parent number).
      {"a later parent",
       {{"Sales", 1, 0}, {"Top", 8, 0}, {"Child", 5, 6}, {"Parent", 6, 8}},
       {{"All Folders", "^"}, {"Sales", "All Folders"}, {"Top", "All Folders"}, {"Parent", "Top"},
        {"Child", "Parent"}}},
      {"a missing parent stays at the top", {{"Orphan", 5, 99}}, {{"All Folders", "^"}, {"Orphan", "^"}}},
      {"its own parent", {{"Self", 4, 4}}, {{"All Folders", "^"}, {"Self", "^"}}},
      {"two folders naming each other",
       {{"A", 1, 2}, {"B", 2, 1}},
       {{"All Folders", "^"}, {"A", "^"}, {"B", "A"}}},
      {"a cycle of three",
       {{"A", 1, 3}, {"B", 2, 1}, {"C", 3, 2}},
       {{"All Folders", "^"}, {"A", "^"}, {"B", "A"}, {"C", "B"}}},
  };
  for (const auto& C : Cases) {
    const auto Nodes = BuildReportFolderTree(C.Rows);
    ASSERT_EQ(Nodes.size(), C.Rows.size() + 1) << C.Name;
    EXPECT_EQ(Nodes[0].Number, 0) << C.Name;
    EXPECT_EQ(Placement(Nodes), C.Parents) << C.Name;
    // Every child list agrees with the parents.
    for (std::size_t I = 0; I < Nodes.size(); ++I) {
      for (const int Child : Nodes[I].Children) EXPECT_EQ(Nodes[static_cast<std::size_t>(Child)].Parent, int(I));
    }
  }
}

TEST(ReportFolderTree, ReportQueryLines) {
  using L = std::vector<AnsiString>;
  EXPECT_EQ(ReportListSQL(7), (L{"SELECT Number, \"Folder Number\", Name", "FROM ReportItem",
                                 "WHERE \"Folder Number\" = 7", "ORDER BY \"Name\""}));
  EXPECT_EQ(ReportListSQL(0).at(2), "WHERE \"Folder Number\" = 0");
  EXPECT_EQ(ReportListSQL(-1), (L{"SELECT Number, \"Folder Number\", Name", "FROM ReportItem", "ORDER BY \"Name\""}));
}

// ---- The dialog ----

void RunSystemSQL(const AnsiString& SQL) {
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"SystemDatabase");
  Q.SetSQL(diridi::ToWide(SQL));
  Q.ExecSQL();
}

Integer SystemNumber(const AnsiString& SQL) {
  diridi::TDIRIDIQuery Q(nullptr);
  Q.SetSessionName(u"RemoteSession");
  Q.SetDatabaseName(u"SystemDatabase");
  Q.SetSQL(diridi::ToWide(SQL));
  Q.Open();
  return Q.IsEmpty() ? -1 : Q.Fields()[0]->AsInteger();
}

std::vector<AnsiString> NodeTexts(QTreeWidgetItem* Node) {
  std::vector<AnsiString> Texts;
  for (int I = 0; I < Node->childCount(); ++I) Texts.push_back(Node->child(I)->text(0).toStdString());
  return Texts;
}

std::vector<AnsiString> ListedReports(TformSelectReport& Form) {
  auto* Grid = FindChild<diridi::TDataGrid>(Form, "gridReports");
  std::vector<AnsiString> Names;
  for (int R = 0; R < Grid->GridModel().rowCount(); ++R) Names.push_back(Grid->GridModel().Text(R, 0).toStdString());
  return Names;
}

// The sample's folders are Sales 1, Customers 2, Receipts 3 and Favorites
// 4, all at the top. The suite adds "Top", "Monthly" under it and "Zeta
// Quarterly" under "Monthly": the folder query lists "Zeta Quarterly"
// (parent "Monthly") before "Monthly" (parent "Top", a higher number), so
// it finds its parent only later. "Old Receipts" lies under the hidden
// Receipts. One report each in "Monthly" and "Zeta Quarterly".
class SelectReportDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("PICK1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }

  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    if (FolderNumber("Monthly") != -1) return;
    for (const char* Folder : {"Zeta Quarterly", "Monthly"}) {
      RunSystemSQL(AnsiString("INSERT INTO ReportFolder (\"Name\", \"Parent Number\") VALUES ('") + Folder + "', 99)");
    }
    RunSystemSQL("INSERT INTO ReportFolder (\"Name\", \"Parent Number\") VALUES ('Old Receipts', 3)");
    RunSystemSQL("INSERT INTO ReportFolder (\"Name\", \"Parent Number\") VALUES ('Top', 0)");
    const auto SetParent = [](const char* Folder, const char* Parent) {
      RunSystemSQL("UPDATE ReportFolder SET \"Parent Number\" = " + std::to_string(FolderNumber(Parent)) +
                   " WHERE \"Name\" = '" + Folder + "'");
    };
    SetParent("Zeta Quarterly", "Monthly");
    SetParent("Monthly", "Top");
    ASSERT_LT(FolderNumber("Monthly"), FolderNumber("Top"));
    for (auto [Folder, Report] : {std::pair{"Monthly", "Month End Summary"}, std::pair{"Zeta Quarterly", "Quarter Totals"}}) {
      RunSystemSQL("INSERT INTO ReportItem (\"Folder Number\", \"Name\") VALUES (" +
                   std::to_string(FolderNumber(Folder)) + ", '" + Report + "')");
    }
  }

  static Integer FolderNumber(const char* Name) {
    return SystemNumber(AnsiString("SELECT \"Number\" FROM ReportFolder WHERE \"Name\" = '") + Name + "'");
  }
  static Integer ReportNumberOf(const char* Name) {
    return SystemNumber(AnsiString("SELECT \"Number\" FROM ReportItem WHERE \"Name\" = '") + Name + "'");
  }

  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(SelectReportDialog, TreeHidesReceiptsAndFavoritesAndPlacesLaterParents) {
  TformSelectReport Form(nullptr);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Select Report");
  auto* Tree = FindChild<QTreeWidget>(Form, "tvFolders");
  ASSERT_NE(Tree, nullptr);
  // The root and, at the top, only the subfolder of the hidden Receipts.
  ASSERT_EQ(Tree->topLevelItemCount(), 2);
  QTreeWidgetItem* Root = Tree->topLevelItem(0);
  EXPECT_EQ(Root->text(0).toStdString(), "All Folders");
  EXPECT_EQ(Tree->topLevelItem(1)->text(0).toStdString(), "Old Receipts");
  EXPECT_EQ(NodeTexts(Root), (std::vector<AnsiString>{"Customers", "Sales", "Top"}));
  QTreeWidgetItem* Top = Root->child(2);
  EXPECT_EQ(NodeTexts(Top), std::vector<AnsiString>{"Monthly"});
  QTreeWidgetItem* Monthly = Top->child(0);
  EXPECT_EQ(NodeTexts(Monthly), std::vector<AnsiString>{"Zeta Quarterly"});
  // The first folder added is selected.
  EXPECT_EQ(Tree->currentItem()->text(0).toStdString(), "Customers");

  // Choosing a folder lists its reports; the root lists folder 0.
  Form.OpenOn(0);
  const auto Customers = ListedReports(Form);
  EXPECT_FALSE(Customers.empty());
  Tree->setCurrentItem(Monthly);
  EXPECT_EQ(ListedReports(Form), std::vector<AnsiString>{"Month End Summary"});
  Tree->setCurrentItem(Root);
  EXPECT_TRUE(ListedReports(Form).empty());
  Tree->setCurrentItem(Root->child(1));
  EXPECT_FALSE(ListedReports(Form).empty());
  testing::KeepScreenshot(Form, "select_report");
}

TEST_F(SelectReportDialog, OpensOnAReportInASubfolder) {
  const Integer Number = ReportNumberOf("Quarter Totals");
  ASSERT_GT(Number, 0);
  TformSelectReport Form(nullptr);
  Form.OpenOn(Number);
  auto* Tree = FindChild<QTreeWidget>(Form, "tvFolders");
  EXPECT_EQ(Tree->currentItem()->text(0).toStdString(), "Zeta Quarterly");
  EXPECT_EQ(ListedReports(Form), std::vector<AnsiString>{"Quarter Totals"});
  EXPECT_EQ(Form.CurrentReportNumber(), Number);
  EXPECT_EQ(Form.CurrentReportName(), "Quarter Totals");
}

TEST_F(SelectReportDialog, UnknownReportLeavesAllReportsListed) {
  TformSelectReport Form(nullptr);
  Form.OpenOn(999999);
  EXPECT_EQ(ListedReports(Form).size(),
            static_cast<std::size_t>(SystemNumber("SELECT COUNT(*) FROM ReportItem")));
}

// Shows the picker modally and presses a button of it once it is up.
bool PickWith(const char* Button, AnsiString& Name, Integer& Number, const std::function<void(TformSelectReport&)>& Before = {}) {
  QTimer::singleShot(0, [Button, Before] {
    auto* Form = dynamic_cast<TformSelectReport*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    if (Before) Before(*Form);
    FindChild<QPushButton>(*Form, Button)->click();
  });
  return ShowSelectReport(nullptr, Name, Number);
}

TEST_F(SelectReportDialog, ShowSelectReportOkAndCancel) {
  const Integer Number = ReportNumberOf("Month End Summary");
  AnsiString Name = "before";
  Integer Chosen = Number;
  EXPECT_FALSE(PickWith("btnCancel", Name, Chosen));
  EXPECT_EQ(Name, "before");
  EXPECT_EQ(Chosen, Number);

  EXPECT_TRUE(PickWith("btnOK", Name, Chosen));
  EXPECT_EQ(Name, "Month End Summary");
  EXPECT_EQ(Chosen, Number);

  // OK on an empty list: an empty name and number 0.
  EXPECT_TRUE(PickWith("btnOK", Name, Chosen, [](TformSelectReport& Form) {
    FindChild<QTreeWidget>(Form, "tvFolders")->setCurrentItem(
        FindChild<QTreeWidget>(Form, "tvFolders")->topLevelItem(0));
  }));
  EXPECT_EQ(Name, "");
  EXPECT_EQ(Chosen, 0);
}

}  // namespace
}  // namespace backoffice
