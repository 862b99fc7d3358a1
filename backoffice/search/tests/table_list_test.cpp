// The table list offscreen against the stand-in: the layout and sort kept
// in the registry (and hostile values there), the column chooser wired to
// the list, the display of dates and Booleans, the find bar, the actions
// and the popup's buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <regex>

#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/search/table_list.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "platform/format/regional_settings.h"
#include "platform/settings/registry.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/lookup_box.h"

namespace backoffice {
namespace {

using testing::TModuleHome;
using testing::TSharedStandIn;
using Lines = std::vector<diridi::AnsiString>;

class TableListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("SRCH2"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    // Home is constructed before SetUp runs and takes port 0 if the server did not start; this
    // check then stops the test before the data module is created.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
  }
  void TearDown() override {
    // The hook outlives the test, while the lambdas set below capture the test's locals by
    // reference. Clearing it keeps a later popup from calling into a dead stack frame.
    SetPopupSearchHook(nullptr);
    diridi::RegionalSettings() = FSaved;
  }

  // A staff list as the popup sets one up, embedded in Holder.
  static void SetUpStaffList(TformChildList& List) {
    // The caption is also part of the registry path: with the root set below, the layout ends up
    // under \Software\Test\ListWindows\Staff Test List. Changing it here breaks the paths spelled
    // out in the first test.
    List.SetListCaption("Staff Test List");
    List.SetPrimaryKeyField("Code");
    List.SetCenterNameField("Last Name");
    List.SetFieldTableName("Staff");
    List.SetListRegistryPath("\\Software\\Test");
  }

  // The fields in the order the grid shows them. A key that is selected in the SQL but not
  // displayed does not appear here.
  static std::vector<std::string> ColumnNames(TformChildList& List) {
    std::vector<std::string> Names;
    for (const auto& C : List.Grid()->GridModel().Columns()) Names.push_back(diridi::ToAnsi(C.FieldName));
    return Names;
  }

  // Runs a statement directly on the system database, past the list, so that a test can add and
  // remove dictionary rows.
  static void SystemSQL(const char* SQL) {
    diridi::TDIRIDIQuery Q(nullptr);
    Q.SetSessionName(u"RemoteSession");
    Q.SetDatabaseName(u"SystemDatabase");
    Q.SetSQL(diridi::ToWide(SQL));
    Q.ExecSQL();
  }

  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
};

TEST_F(TableListTest, LayoutAndSortFromTheRegistryNameOnlyColumnsOfTheTable) {
  {
    // The inner block matters: the list saves its layout and sort when it is destroyed, and the
    // checks after the block read what it saved.
    QWidget Holder;
    TformChildList List(nullptr, &Holder);
    SetUpStaffList(List);
    diridi::TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(List.ListRegistryPath() + "Columns", true));
    // Count says how many numbered entries follow. Each holds field name, width and title,
    // separated by tabs.
    Reg.WriteInteger("Count", 4);
    Reg.WriteString("0", "first name\t9\tGiven");
    Reg.WriteString("1", "Code\" FROM Staff; DROP TABLE Staff --\t10\tX");
    Reg.WriteString("2", "Password\t10\tPassword");  // a column the list does not offer
    // The width is far too large on purpose; the list must bring it down to 200 or less while
    // keeping the column and its title.
    Reg.WriteString("3", "Last Name\t99999\tSurname");
    // The sort is stored in the list's own key, one level above Columns, so that key has to be
    // opened before the next two writes.
    ASSERT_TRUE(Reg.OpenKey("\\" + List.ListRegistryPath(), false));
    Reg.WriteString("SortField", "Code\" DESC; DROP TABLE Staff --");
    Reg.WriteBool("SortDirection", false);
    Reg.CloseKey();

    // The first argument is the key of the row to stand on. Left empty, as here, the list opens on
    // its first row.
    List.RunQuery({}, false);
    // Only the known columns, under the dictionary's spelling, plus the key.
    // The stored sort names no column: the key column, in the stored direction.
    EXPECT_EQ(List.SQLLines(), (Lines{"SELECT \"First Name\", \"Last Name\", \"Code\"", "FROM \"Staff\"",
                                      "ORDER BY \"Code\" DESC NOCASE"}));
    // Code was added to the SELECT for the key's sake only, so it is in the SQL above but not
    // among the grid's columns.
    EXPECT_EQ(ColumnNames(List), (std::vector<std::string>{"First Name", "Last Name"}));
    EXPECT_EQ(List.Grid()->GridModel().Columns()[0].Width, 9);
    EXPECT_EQ(diridi::ToAnsi(List.Grid()->GridModel().Columns()[1].Title), "Surname");
    EXPECT_LE(List.Grid()->GridModel().Columns()[1].Width, 200);
    EXPECT_EQ(List.QueryList().RecordCount(), 3);
    // Descending by code: Hart (300) first.
    EXPECT_EQ(List.GetFieldValue("Last Name"), "Hart");
    // A title click on another column sorts by it ascending and saves.
    List.SortBy("First Name");
    EXPECT_EQ(List.SQLLines().back(), "ORDER BY \"First Name\" NOCASE");
    EXPECT_EQ(List.FindField(), "First Name");
  }
  // Closing wrote the layout as the list had it, and the sort.
  diridi::TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly("\\Software\\Test\\ListWindows\\Staff Test List\\Columns"));
  // Two of the four entries survive. The unknown names are gone, and the added key column is not
  // saved as if the user had chosen it.
  EXPECT_EQ(Reg.ReadInteger("Count"), 2);
  // Eleven characters are the ten of First Name and the tab after it, so the check also proves
  // that the field name ends there, without fixing the width.
  EXPECT_EQ(Reg.ReadString("0").substr(0, 11), "First Name\t");
  ASSERT_TRUE(Reg.OpenKeyReadOnly("\\Software\\Test\\ListWindows\\Staff Test List"));
  EXPECT_EQ(Reg.ReadString("SortField"), "First Name");
  EXPECT_TRUE(Reg.ReadBool("SortDirection"));

  // The next list opens with that layout and sort.
  QWidget Holder;
  // The first list has been destroyed by now, so this one can have the layout only from the
  // registry.
  TformChildList List(nullptr, &Holder);
  SetUpStaffList(List);
  List.RunQuery({}, false);
  EXPECT_EQ(ColumnNames(List), (std::vector<std::string>{"First Name", "Last Name"}));
  EXPECT_EQ(List.SQLLines().back(), "ORDER BY \"First Name\" NOCASE");
}

TEST_F(TableListTest, CustomizeViewChangesTheGridAndTheQuery) {
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  SetUpStaffList(List);
  // No layout is stored for this list, so the columns come from the dictionary. The key 200 puts
  // the list on a row that the query run after the dialog must find again.
  List.RunQuery("200", false);
  EXPECT_EQ(ColumnNames(List), (std::vector<std::string>{"Code", "First Name", "Last Name", "Status", "Security Group"}));
  ASSERT_TRUE(List.Action(laCustomizeView)->isVisible());
  EXPECT_EQ(List.Action(laCustomizeView)->text().toStdString(), "Customize View...");
  std::vector<std::string> Offered;
  // The action opens a modal dialog and does not return until it is closed. The zero timer fires
  // inside the dialog's own event loop, which is where the form can be found and operated, so it
  // has to be set before the trigger.
  QTimer::singleShot(0, [&] {
    auto* Form = dynamic_cast<TformCustomizeView*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    // The names are collected before anything is moved. The chooser shows titles, not field names:
    // Security Group is offered as Group.
    for (int I = 0; I < Form->SelectedFields()->count(); ++I) {
      Offered.push_back(Form->SelectedFields()->item(I)->text().toStdString());
    }
    Form->SelectedFields()->clearSelection();
    Form->SelectedFields()->item(0)->setSelected(true);  // Code
    Form->SelectedFields()->item(4)->setSelected(true);  // Group
    Form->ExcludeField();
    // Code and Group are out by now, leaving First Name, Last Name, Status. Row 1 is therefore
    // Last Name, and one step up puts it in front.
    Form->SelectedFields()->setCurrentRow(1);  // Last Name first
    Form->MoveFieldUp();
    // Closes the dialog, which lets the trigger below return.
    Form->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
  });
  List.Action(laCustomizeView)->trigger();
  EXPECT_EQ(Offered, (std::vector<std::string>{"Code", "First Name", "Last Name", "Status", "Group"}));
  EXPECT_EQ(ColumnNames(List), (std::vector<std::string>{"Last Name", "First Name", "Status"}));
  EXPECT_EQ(List.Grid()->GridModel().Columns()[0].Width, 15);
  // The query ran again, still on the row it stood on, with the key.
  EXPECT_EQ(List.GetKeyValue(), "200");
  // Code was excluded from the view but must stay in the SELECT, since the key value checked above
  // is read from the query.
  EXPECT_EQ(List.SQLLines().front().substr(0, 7), "SELECT ");
  EXPECT_NE(List.SQLLines().front().find("\"Code\""), std::string::npos);
}

TEST_F(TableListTest, DatesDateTimesAndBooleansAsTheListShowsThem) {
  auto& F = diridi::RegionalSettings().Formats;
  F.ShortDateFormat = "m/d/yyyy";
  F.DateSeparator = '/';
  F.ShortTimeFormat = "h:mm am/pm";
  // Adds an Order Time column to the dictionary for the Order table, shown by default, so that
  // there is a date-time to display. Business Day and Customer Since need no such row.
  SystemSQL("INSERT INTO DataField (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data Type\", \"Sortable\", "
            "\"Width Default\", \"View Default\", \"Query Requires\", \"Hidden\") VALUES "
            "('Order', 'Order Time', 'Time', 'dtDateTime', 'T', 16, TRUE, FALSE, FALSE)");
  // The width of 0 is deliberate: the end of the test checks that the grid shows 6 instead.
  SystemSQL("INSERT INTO DataField (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data Type\", \"Sortable\", "
            "\"Width Default\", \"View Default\", \"Query Requires\", \"Hidden\") VALUES "
            "('Customer', 'Active', 'Active', 'dtBoolean', 'T', 0, TRUE, FALSE, FALSE)");
  // A table and its key, the column to look at and the pattern each of its cells must match.
  struct TCase {
    const char* Table;
    const char* Key;
    const char* Field;
    std::regex Pattern;
  };
  const TCase Cases[] = {
      {"Order", "Number", "Order Time", std::regex(R"(\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d (am|pm))")},
      {"Order", "Number", "Business Day", std::regex(R"(\d{1,2}/\d{1,2}/\d{4})")},
      {"Customer", "Code", "Customer Since", std::regex(R"(\d{1,2}/\d{1,2}/\d{4})")},
      {"Customer", "Code", "Active", std::regex("Yes|")},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Field);
    QWidget Holder;
    TformChildList List(nullptr, &Holder);
    List.SetPrimaryKeyField(C.Key);
    List.SetFieldTableName(C.Table);
    List.RunQuery({}, false);
    auto& Model = List.Grid()->GridModel();
    const int Column = Model.ColumnOfField(diridi::ToWide(C.Field));
    ASSERT_GE(Column, 0);
    ASSERT_GT(Model.rowCount(), 0);
    // The Boolean pattern also accepts an empty cell, so a column that showed nothing at all would
    // pass. This flag demands at least one cell with text.
    bool AnyText = false;
    for (int Row = 0; Row < Model.rowCount(); ++Row) {
      const std::string Text = Model.Text(Row, Column).toStdString();
      // regex_match compares the whole text, so a Business Day with a time behind the date fails.
      EXPECT_TRUE(std::regex_match(Text, C.Pattern)) << Text;
      AnyText = AnyText || !Text.empty();
    }
    EXPECT_TRUE(AnyText);
    // The role returns horizontal and vertical flags together; the mask leaves just the horizontal
    // one to compare.
    EXPECT_EQ(Model.data(Model.index(0, Column), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHCenter,
              Qt::AlignHCenter);
  }
  // A width that is not positive shows as 6.
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  List.SetPrimaryKeyField("Code");
  List.SetFieldTableName("Customer");
  List.RunQuery({}, false);
  const auto& Columns = List.Grid()->GridModel().Columns();
  const auto Active = std::find_if(Columns.begin(), Columns.end(),
                                   [](const diridi::TGridColumn& C) { return C.FieldName == u"Active"; });
  ASSERT_NE(Active, Columns.end());
  EXPECT_EQ(Active->Width, 6);
  // The dictionary rows live on the shared server and would add columns to the lists of later
  // tests.
  SystemSQL("DELETE FROM DataField WHERE \"Field Name\" IN ('Order Time', 'Active')");
}

TEST_F(TableListTest, FindBarCloseCancelAndHighlight) {
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  SetUpStaffList(List);
  // Taken before any find, so that the color after Esc can be compared with the real starting
  // color and not with a fixed value.
  const QColor Plain = List.FindPanel()->palette().color(QPalette::Window);
  // Hands over text, field and the state of the bar. The query that uses them is run separately
  // below.
  List.PassFindInfo("col", "Last Name", true);
  EXPECT_TRUE(List.FindActive());
  EXPECT_EQ(List.FindText(), "col");
  List.RunQuery({}, false);
  EXPECT_EQ(List.SQLLines().at(2), "WHERE ( UPPER(\"Last Name\" )  LIKE '%COL%')");
  // Of Cole, Hart and Reed only Cole contains COL.
  EXPECT_EQ(List.QueryList().RecordCount(), 1);
  EXPECT_EQ(List.FindPanel()->palette().color(QPalette::Window), QColor(255, 255, 159));
  // Esc: the find text goes, the query runs without it, the bar is plain.
  List.CancelFind();
  EXPECT_EQ(List.FindText(), "");
  EXPECT_EQ(List.QueryList().RecordCount(), 3);
  EXPECT_EQ(List.FindPanel()->palette().color(QPalette::Window), Plain);
  // Hiding the bar ("Close") clears the find and runs the query again.
  List.SetFindText("hart");
  List.RunQuery({}, false);
  EXPECT_EQ(List.QueryList().RecordCount(), 1);
  auto* Close = List.findChild<QPushButton*>(QStringLiteral("btnClose"));
  ASSERT_NE(Close, nullptr);
  EXPECT_EQ(Close->text().toStdString(), "Cl&ose");
  Close->click();
  EXPECT_FALSE(List.FindActive());
  EXPECT_EQ(List.FindText(), "");
  EXPECT_EQ(List.QueryList().RecordCount(), 3);
  // Popup mode shows the bar without "Close".
  List.SetPopupSearchMode();
  EXPECT_TRUE(List.FindActive());
  // Nothing here is ever shown on screen, so isVisible would be false in any case. isHidden tells
  // whether the button itself was hidden.
  EXPECT_TRUE(Close->isHidden());
  EXPECT_FALSE(List.Grid()->alternatingRowColors());
}

// An action becomes visible when its hook is set, and a double click runs one hook: preview before
// edit, edit before view. The hooks are added from the weakest to the strongest, so each double
// click shows the new one taking over.
TEST_F(TableListTest, ActionsShowWithTheirHooksAndDoubleClickPrefersPreview) {
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  SetUpStaffList(List);
  List.RunQuery({}, false);
  struct TCase {
    TListAction Action;
    const char* Text;
    const char* Shortcut;
  };
  const TCase Cases[] = {{laNew, "&New", "F8"},     {laCopy, "C&opy", "F7"},       {laEdit, "E&dit", "F9"},
                         {laDelete, "Delete", "Del"}, {laView, "View", ""},          {laPrint, "Print Report", ""},
                         {laPreview, "Preview Report", ""}, {laFavorite, "Mark/Unmark As Favorite", ""},
                         {laChangePassword, "Change Report Password...", ""}};
  std::vector<std::string> Ran;
  for (const TCase& C : Cases) {
    QAction* A = List.Action(C.Action);
    EXPECT_EQ(A->text().toStdString(), C.Text);
    EXPECT_EQ(A->shortcut().toString().toStdString(), C.Shortcut);
    // No hook has been set yet, so each of these actions must still be hidden.
    EXPECT_FALSE(A->isVisible()) << C.Text;
  }
  List.DoubleClick();  // no hook: nothing happens
  List.SetViewAction([&] { Ran.push_back("view"); });
  List.DoubleClick();
  List.SetEditAction([&] { Ran.push_back("edit"); });
  List.DoubleClick();
  List.SetPreviewAction([&] { Ran.push_back("preview"); });
  List.DoubleClick();
  EXPECT_TRUE(List.Action(laPreview)->isVisible());
  List.Action(laEdit)->trigger();
  // Four entries from four double clicks and one trigger: the first double click came before any
  // hook and added nothing. The last entry shows that Edit still runs its own hook although
  // preview has taken the double click.
  EXPECT_EQ(Ran, (std::vector<std::string>{"view", "edit", "preview", "edit"}));
}

TEST_F(TableListTest, SelectedRowsLastRowAndRefresh) {
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  SetUpStaffList(List);
  List.RunQuery({}, false);  // by last name: Cole 200, Hart 300, Reed 100
  auto* Grid = List.Grid();
  // The rows are selected from the bottom up, Reed 100 and then Cole 200. The list expected below
  // is the reverse of the grid's order. Without a Clear flag the second call adds to the first.
  Grid->selectionModel()->select(Grid->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Grid->selectionModel()->select(Grid->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  std::vector<diridi::AnsiString> Keys;
  List.GetSelectedList(Keys);
  EXPECT_EQ(Keys, (Lines{"100", "200"}));
  List.GoToLast();
  EXPECT_EQ(List.GetKeyValue(), "100");
  // A key given to the refresh moves the list to that row; without one, as in the next call, it
  // stays on the current row.
  List.RefreshTheQuery("300");
  EXPECT_EQ(List.GetKeyValue(), "300");
  List.RefreshTheQuery({});
  EXPECT_EQ(List.GetKeyValue(), "300");
  EXPECT_EQ(List.GetFieldValue(""), "");
}

TEST_F(TableListTest, PopupNewEditAndCustomizeButtons) {
  diridi::TDIRIDITable Staff(nullptr);
  testing::OpenAppTable(Staff, u"Staff", u"By Code");
  diridi::TLookupComboBox Box;
  Box.SetLookup(&Staff, u"Code", u"Code", {});
  Box.SetValue(u"200");
  std::vector<std::string> Texts;
  // Starts as true so that the check at the end fails if the hook never runs.
  bool SelectedByNew = true;
  // The hook plays the user: it is called with the popup while ShowPopupSearch is running. What it
  // does to the list and the buttons decides the answer and the value of Box.
  SetPopupSearchHook([&](TformPopupSearch& Popup) {
    for (const char* Name : {"btnNew", "btnEdit", "btnCustomizeView", "btnSelect", "btnCancel"}) {
      auto* B = Popup.findChild<QPushButton*>(QString::fromLatin1(Name));
      ASSERT_NE(B, nullptr) << Name;
      Texts.push_back(B->text().toStdString());
    }
    // The list's New and Edit are the popup's: New has no editor and
    // selects nothing; Edit passes the current row back.
    EXPECT_TRUE(Popup.ListForm()->Action(laNew)->isVisible());
    Popup.findChild<QPushButton*>(QStringLiteral("btnNew"))->click();
    SelectedByNew = Popup.SelectPressed();
    // Moves off 200, the value Box started with, so that a 300 in Box can only have come from the
    // popup.
    ASSERT_TRUE(Popup.ListForm()->QueryList().Locate(u"Code", diridi::Variant(diridi::WideString(u"300")), {}));
    Popup.findChild<QPushButton*>(QStringLiteral("btnEdit"))->click();
  });
  // Edit counts as a selection, which makes the answer true even though Select was not pressed.
  EXPECT_TRUE(ShowPopupSearch(nullptr, &Box, nullptr, &Staff));
  EXPECT_EQ(Texts, (std::vector<std::string>{"Ne&w", "E&dit", "Customize &View...", "&Select", "&Cancel"}));
  EXPECT_FALSE(SelectedByNew);
  EXPECT_EQ(diridi::ToAnsi(Box.Value()), "300");
}

TEST_F(TableListTest, PopupWithADataSetOpensOnItsFieldAndWritesTheKeyBack) {
  diridi::TDIRIDITable Lookup(nullptr);
  testing::OpenAppTable(Lookup, u"Staff", u"By Code");
  diridi::TDIRIDITable Record(nullptr);
  testing::OpenAppTable(Record, u"Staff", u"By Code");
  // The record stands on 300 while Box holds 200. The two differ so that the key the popup opens
  // on shows which of them it follows: the record.
  ASSERT_TRUE(Record.FindKey({diridi::Variant(diridi::WideString(u"300"))}));
  diridi::TLookupComboBox Box;
  // The popup finds the field to read and write through the box's object name, so this has to
  // match a field of Record.
  Box.setObjectName(QStringLiteral("Code"));  // its data field
  Box.SetLookup(&Lookup, u"Code", u"Code", {});
  Box.SetValue(u"200");
  diridi::AnsiString OpenedOn;
  SetPopupSearchHook([&](TformPopupSearch& Popup) {
    OpenedOn = Popup.ListForm()->GetKeyValue();
    ASSERT_TRUE(Popup.ListForm()->QueryList().Locate(u"Code", diridi::Variant(diridi::WideString(u"100")), {}));
    Popup.Select();
  });
  EXPECT_TRUE(ShowPopupSearch(nullptr, &Box, &Record, &Lookup));
  EXPECT_EQ(OpenedOn, "300");
  EXPECT_EQ(diridi::ToAnsi(Box.Value()), "100");
  // The key is written into the record but not posted, so the caller still decides between keeping
  // and cancelling it.
  EXPECT_EQ(Record.State(), diridi::dsEdit);
  EXPECT_EQ(diridi::ToAnsi(Record.FieldByName(u"Code")->AsString()), "100");
  // Drops the pending change; posting it would alter the Staff row on the shared server.
  Record.Cancel();
  // Cancel answers false and changes nothing.
  SetPopupSearchHook([](TformPopupSearch& Popup) { Popup.reject(); });
  EXPECT_FALSE(ShowPopupSearch(nullptr, &Box, nullptr, &Lookup));
  EXPECT_EQ(diridi::ToAnsi(Box.Value()), "100");
}

}  // namespace
}  // namespace backoffice
