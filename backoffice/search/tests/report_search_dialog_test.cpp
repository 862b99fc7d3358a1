// The program's report search dialog offscreen against the stand-in: the
// panel choice, what each panel stores, and the lookup popup picking a row.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QValidator>

#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/search/report_search_dialog.h"
#include "backoffice/search/search_bitmaps.h"
#include "backoffice/search/table_list.h"
#include "platform/report/gui/report_forms.h"
#include "platform/report/report.h"
#include "platform/ui/data_grid.h"
#include "platform/ui/lookup_box.h"
#include "platform/settings/registry.h"
#include "engine/components/query/query.h"
#include <QToolButton>

namespace backoffice {
namespace {

using diridi::TReportSearchField;
using testing::TModuleHome;
using testing::TSharedStandIn;

// One row of the choice table: three inputs to ChooseSearchPanel and the panel kind it must
// return. The rows fill the fields by position, so reordering the fields would change the cases.
struct TChoiceCase {
  diridi::TSearchDataType Type;
  diridi::TSearchOperator Operator;
  bool HasLookup;
  TSearchPanelKind Expected;
};

class SearchPanelChoiceTest : public ::testing::TestWithParam<TChoiceCase> {};

TEST_P(SearchPanelChoiceTest, ChoosesByTypeOperatorAndLookup) {
  const auto& C = GetParam();
  EXPECT_EQ(ChooseSearchPanel(C.Type, C.Operator, C.HasLookup), C.Expected);
}

// The rows fix the precedence: a date list gets the date panel even when a lookup exists, while
// strings and integers get a lookup panel when they have one, and strings without one go to
// spkPlatform. An operator with no date-time panel of its own, such as soLike, falls to the simple
// date panel.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchPanelChoiceTest,
    ::testing::Values(TChoiceCase{diridi::sdDate, diridi::soEqual, false, spkDateSimple},
                      TChoiceCase{diridi::sdDate, diridi::soBetween, false, spkDateBetween},
                      TChoiceCase{diridi::sdDate, diridi::soNotInList, true, spkDateList},
                      TChoiceCase{diridi::sdDateTime, diridi::soNotBetween, false, spkDateTimeBetween},
                      TChoiceCase{diridi::sdDateTime, diridi::soLike, false, spkDateSimple},
                      TChoiceCase{diridi::sdString, diridi::soEqual, false, spkPlatform},
                      TChoiceCase{diridi::sdString, diridi::soBetween, false, spkPlatform},
                      TChoiceCase{diridi::sdString, diridi::soEqual, true, spkLookupSimple},
                      TChoiceCase{diridi::sdInteger, diridi::soNotBetween, true, spkLookupBetween},
                      TChoiceCase{diridi::sdString, diridi::soInList, true, spkLookupList}));

// Entries are parted by semicolons, and each holds a field name and a width parted by a comma. An
// empty text gives no columns, and a width that is not a number, as in "Code,x;", becomes 10.
TEST(SearchLookupColumnsTest, SelectedFieldsBecomeColumns) {
  const auto C = LookupColumns("Code,10;Last Name,20");
  ASSERT_EQ(C.size(), 2u);
  EXPECT_EQ(diridi::ToAnsi(C[0].FieldName), "Code");
  EXPECT_EQ(C[0].Width, 10);
  EXPECT_EQ(diridi::ToAnsi(C[1].Title), "Last Name");
  EXPECT_EQ(C[1].Width, 20);
  EXPECT_EQ(LookupColumns("").size(), 0u);
  EXPECT_EQ(LookupColumns("Code,x;").at(0).Width, 10);
}

// One server is started for the whole suite and stopped after its last test, while
// CreateDataModule runs again before each test.
class ReportSearchDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("SRCH1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on the
    // server and the data module.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
  }
  // A test's hook may capture its local variables by reference, so it must not outlive the test.
  void TearDown() override { SetPopupSearchHook(nullptr); }

  static TReportSearchField Field(const char* Table, const char* Name, diridi::TSearchDataType Type,
                                  diridi::TSearchOperator Operator, const char* Value = "", bool Mandatory = false) {
    TReportSearchField F;
    F.DataPipeline = Table;
    F.FieldName = Name;
    F.DataType = Type;
    F.Operator = Operator;
    F.SearchExpression = Value;
    // An empty Value starts the field as showing all values, so a test that wants a value stored
    // unchecks that box first. Value is dereferenced here and must not be null.
    F.ShowAllValues = *Value == 0;
    F.Mandatory = Mandatory;
    return F;
  }

  // Home is constructed before SetUp runs, so a server that failed to start has to be handled
  // here: port 0 is used, and SetUp then stops the test.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

TEST_F(ReportSearchDialogTest, RegisteredDialogBuildsThePanelsAndStoresTheirValues) {
  diridi::TReport Report;
  // Fields refers to the report's own template, so what AcceptValues stores can be read from it
  // below. Each panel is found at the index of its field.
  auto& Fields = Report.Template().SearchFields;
  Fields.push_back(Field("Order", "Business Day", diridi::sdDate, diridi::soEqual));
  Fields.push_back(Field("Order", "Order Time", diridi::sdDateTime, diridi::soNotBetween, "1,2"));
  Fields.push_back(Field("Staff", "Code", diridi::sdString, diridi::soEqual, "200"));
  Fields.push_back(Field("Order", "Status", diridi::sdString, diridi::soEqual, "Open"));
  Fields.push_back(Field("Order", "Customer Code", diridi::sdString, diridi::soBetween));
  Fields.push_back(Field("Staff", "Code", diridi::sdString, diridi::soEqual, "", true));
  RegisterReportSearchDialog();
  auto Dialog = diridi::CreateAutoSearchDialog(nullptr);
  // The dialog is already made, so the registration can be taken back at once; a failed assertion
  // further down then cannot leave it in place for other tests.
  UnregisterReportSearchDialog();
  auto* My = dynamic_cast<TmyAutoSearchDialog*>(Dialog.get());
  ASSERT_NE(My, nullptr);
  My->Init(Report);
  const auto& P = My->Panels();
  ASSERT_EQ(P.size(), 6u);
  auto* Date = dynamic_cast<TmyDateSimpleSearchPanel*>(P[0]);
  auto* DateTime = dynamic_cast<TmyDateTimeBetweenSearchPanel*>(P[1]);
  auto* Staff = dynamic_cast<TmyLUSimpleSearchPanel*>(P[2]);
  auto* Between = dynamic_cast<TmyLookupSearchBetweenSearchPanel*>(P[4]);
  auto* Mandatory = dynamic_cast<TmyLUSimpleSearchPanel*>(P[5]);
  ASSERT_TRUE(Date && DateTime && Staff && Between && Mandatory);
  // The sample's Order/Status lookup row has no lookup table: the platform's panel.
  EXPECT_EQ(dynamic_cast<TmyLUSimpleSearchPanel*>(P[3]), nullptr);

  // The date panel opens on "All"; "Last Month" is stored as its index.
  EXPECT_EQ(Date->DateTimePicker1()->currentText().toStdString(), "All");
  EXPECT_EQ(Date->DateTimePicker1()->count(), kDatePresetCount);
  Date->ShowAllValuesBox()->setChecked(false);
  // The index is what AcceptValues stores, so it comes back below as "7".
  Date->DateTimePicker1()->setCurrentIndex(7);
  // The date-time picker offers no presets, unlike the date picker above.
  EXPECT_EQ(DateTime->DateTimePicker1()->count(), 0);
  DateTime->ShowAllValuesBox()->setChecked(false);
  // The staff box shows the stored code; the between boxes take A..B.
  EXPECT_EQ(diridi::ToAnsi(Staff->LookupCtrl()->Value()), "200");
  EXPECT_EQ(Staff->LookupCtrl()->GridModel().columnCount(), 2);
  Between->ShowAllValuesBox()->setChecked(false);
  Between->LookupCtrl()->SetValue(u"C001");
  Between->LookupCtrl2()->SetValue(u"C002");
  // A mandatory lookup left empty keeps the dialog open.
  EXPECT_FALSE(My->AcceptValues());
  // Filling the one empty mandatory field is enough for the second AcceptValues to succeed.
  Mandatory->LookupCtrl()->SetValue(u"100");
  EXPECT_TRUE(My->AcceptValues());

  EXPECT_EQ(Fields[0].SearchExpression, "7");
  EXPECT_FALSE(Fields[0].ShowAllValues);
  // The panel stores "0" in place of the "1,2" the field began with.
  EXPECT_EQ(Fields[1].SearchExpression, "0");
  EXPECT_EQ(Fields[2].SearchExpression, "200");
  EXPECT_FALSE(Fields[2].ShowAllValues);
  EXPECT_EQ(Fields[4].SearchExpression, "C001,C002");
  EXPECT_EQ(Fields[5].SearchExpression, "100");
  // Unregistered: the report layer's own dialog again.
  EXPECT_EQ(dynamic_cast<TmyAutoSearchDialog*>(diridi::CreateAutoSearchDialog(nullptr).get()), nullptr);
}

// The stored "100" becomes the first list entry, and adding 300 twice stores it once, as
// "100,300". Emptying the list is then accepted because the field is not mandatory, and it turns
// on ShowAllValues although the box is unchecked.
TEST_F(ReportSearchDialogTest, EmptyLookupOnOptionalFieldShowsAll) {
  diridi::TReport Report;
  Report.Template().SearchFields.push_back(Field("Staff", "Code", diridi::sdString, diridi::soInList, "100"));
  TmyAutoSearchDialog Dialog;
  Dialog.Init(Report);
  auto* List = dynamic_cast<TmyLookupListSearchPanel*>(Dialog.Panels().at(0));
  ASSERT_NE(List, nullptr);
  List->ShowAllValuesBox()->setChecked(false);
  EXPECT_EQ(List->ListBox()->count(), 1);
  List->LookupCtrl()->SetValue(u"300");
  List->AddValue();
  List->LookupCtrl()->SetValue(u"300");
  List->AddValue();
  EXPECT_TRUE(Dialog.AcceptValues());
  EXPECT_EQ(Report.Template().SearchFields[0].SearchExpression, "100,300");
  List->ListBox()->clear();
  EXPECT_TRUE(Dialog.AcceptValues());
  EXPECT_TRUE(Report.Template().SearchFields[0].ShowAllValues);
}

TEST_F(ReportSearchDialogTest, DateBetweenAndDateListPanels) {
  diridi::TReport Report;
  auto& Fields = Report.Template().SearchFields;
  Fields.push_back(Field("Order", "Business Day", diridi::sdDate, diridi::soBetween));
  Fields.push_back(Field("Order", "Business Day", diridi::sdDate, diridi::soInList));
  Fields.push_back(Field("Order", "Business Day", diridi::sdDate, diridi::soNotBetween));
  TmyAutoSearchDialog Dialog;
  Dialog.Init(Report);
  auto* Between = dynamic_cast<TmyDateBetweenSearchPanel*>(Dialog.Panels().at(0));
  auto* List = dynamic_cast<TmyDateListSearchPanel*>(Dialog.Panels().at(1));
  ASSERT_TRUE(Between && List);
  EXPECT_EQ(Between->DateTimePicker1()->count(), kDatePresetCount);
  Between->ShowAllValuesBox()->setChecked(false);
  // Index 3 rather than 0, so that the "0" checked below cannot be the chosen index.
  Between->DateTimePicker1()->setCurrentIndex(3);
  List->ShowAllValuesBox()->setChecked(false);
  // The date is given as text, and the same text comes back in the stored list, joined by commas
  // in the order of adding.
  List->DateTimePicker1()->setCurrentText(QStringLiteral("3/1/2024"));
  List->AddValue();
  List->DateTimePicker1()->setCurrentText(QStringLiteral("3/2/2024"));
  List->AddValue();
  EXPECT_TRUE(Dialog.AcceptValues());
  // A between date stores "0" whatever is chosen; the list its entries.
  EXPECT_EQ(Fields[0].SearchExpression, "0");
  EXPECT_FALSE(Fields[0].ShowAllValues);
  EXPECT_EQ(Fields[1].SearchExpression, "3/1/2024,3/2/2024");
  // Left showing all values: nothing stored, show-all kept.
  EXPECT_TRUE(Fields[2].ShowAllValues);
  EXPECT_EQ(Fields[2].SearchExpression, "");
}

TEST_F(ReportSearchDialogTest, PopupSelectsARowIntoTheLookupBox) {
  diridi::TReport Report;
  Report.Template().SearchFields.push_back(Field("Staff", "Code", diridi::sdString, diridi::soEqual, "100"));
  TmyAutoSearchDialog Dialog;
  Dialog.Init(Report);
  auto* Staff = dynamic_cast<TmyLUSimpleSearchPanel*>(Dialog.Panels().at(0));
  ASSERT_NE(Staff, nullptr);
  std::string Caption;
  std::vector<diridi::AnsiString> SQL;
  // The hook receives the popup during the click below and works it in place of a user. A failed
  // ASSERT inside it leaves only the lambda, so the checks after the click still run.
  SetPopupSearchHook([&](TformPopupSearch& Popup) {
    Caption = Popup.windowTitle().toStdString();
    SQL = Popup.ListForm()->SQLLines();
    // The list opens on the box's value; move to Hart (300) and select.
    ASSERT_EQ(Popup.ListForm()->GetKeyValue(), "100");
    // Locate makes the row with Code 300 current, and Select then takes that row's key into the
    // lookup box.
    ASSERT_TRUE(Popup.ListForm()->QueryList().Locate(u"Code", diridi::Variant(diridi::WideString(u"300")), {}));
    Popup.Select();
  });
  auto* Button = Staff->findChild<QToolButton*>(QStringLiteral("FLookupCtrlButton"));
  ASSERT_NE(Button, nullptr);
  // Checked first, so that its clearing by the popup can be seen.
  Staff->ShowAllValuesBox()->setChecked(true);
  // The hook has run by the time click returns, which lets the next lines read Caption and SQL.
  Button->click();
  EXPECT_EQ(Caption, "Search Staff List");
  ASSERT_FALSE(SQL.empty());
  EXPECT_EQ(SQL.back(), "ORDER BY \"Last Name\" NOCASE");
  EXPECT_EQ(diridi::ToAnsi(Staff->LookupCtrl()->Value()), "300");
  // The popup returned true with a value: the show-all box is cleared.
  EXPECT_FALSE(Staff->ShowAllValuesBox()->isChecked());
  EXPECT_TRUE(Dialog.AcceptValues());
  EXPECT_EQ(Report.Template().SearchFields[0].SearchExpression, "300");
}

// The two fields are opposites: the zip code has a mask and no button, the staff code has buttons
// and no mask.
TEST_F(ReportSearchDialogTest, LookupBoxTakesTheMaskAndTheSearchButton) {
  diridi::TReport Report;
  Report.Template().SearchFields.push_back(Field("Order", "Zip Code", diridi::sdString, diridi::soEqual));
  Report.Template().SearchFields.push_back(Field("Staff", "Code", diridi::sdString, diridi::soBetween));
  TmyAutoSearchDialog Dialog;
  Dialog.Init(Report);
  auto* Zip = dynamic_cast<TmyLUSimpleSearchPanel*>(Dialog.Panels().at(0));
  auto* Staff = dynamic_cast<TmyLookupSearchBetweenSearchPanel*>(Dialog.Panels().at(1));
  ASSERT_TRUE(Zip && Staff);
  // "#####": five digits; a letter is refused as it is typed.
  EXPECT_EQ(diridi::ToAnsi(Zip->LookupCtrl()->PictureMask()), "#####");
  const QValidator* Mask = Zip->LookupCtrl()->lineEdit()->validator();
  ASSERT_NE(Mask, nullptr);
  // QValidator::validate takes the text and the cursor position by reference, so both must be
  // variables.
  QString Text = QStringLiteral("12a");
  int Position = 3;
  // Invalid, not Intermediate, is the answer that makes a line edit refuse the keystroke.
  EXPECT_EQ(Mask->validate(Text, Position), QValidator::Invalid);
  Text = QStringLiteral("12345");
  EXPECT_EQ(Mask->validate(Text, Position), QValidator::Acceptable);
  // "Show Button" false: no button; the staff row has one beside each box.
  EXPECT_TRUE(Zip->findChildren<QToolButton*>().isEmpty());
  EXPECT_EQ(Staff->LookupCtrl()->lineEdit()->validator(), nullptr);
  for (const char* Name : {"beginButton", "endButton"}) {
    auto* Button = Staff->findChild<QToolButton*>(QString::fromLatin1(Name));
    ASSERT_NE(Button, nullptr) << Name;
    EXPECT_EQ(Button->size(), QSize(22, 22));
    EXPECT_TRUE(Button->autoRaise());
    ASSERT_FALSE(Button->icon().isNull());
    // Our own glass: a dark rim round a light lens, transparent corners.
    const QImage Glass = Button->icon().pixmap(16, 16).toImage();
    // The pixel positions belong to this 16 by 16 drawing, so a redrawn glass needs new ones.
    // Alpha 0 is fully transparent, and qGray runs from 0 for black to 255 for white.
    EXPECT_EQ(qAlpha(Glass.pixel(0, 0)), 0);
    EXPECT_LT(qGray(Glass.pixel(3, 2)), 80);
    EXPECT_GT(qGray(Glass.pixel(6, 6)), 180);
  }
  // An unknown name gives a null picture, not an error.
  EXPECT_TRUE(SearchBitmapResource("NOSUCH").isNull());
}

TEST_F(ReportSearchDialogTest, ListSortsByATitleClickAndKeepsOnlyRealColumns) {
  // Holder is declared before List, so it is still alive when List is destroyed.
  QWidget Holder;
  TformChildList List(nullptr, &Holder);
  List.SetListCaption("Search Staff List");
  List.SetPrimaryKeyField("Code");
  List.SetCenterNameField("Last Name");
  List.SetFieldTableName("Staff");
  List.SetListRegistryPath("\\Software\\Test");
  EXPECT_TRUE(List.HaveFieldInfo());
  {
    // The inner scope ends this registry object before RunQuery is called.
    diridi::TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(List.ListRegistryPath(), true));
    // The stored text is matched whole against the column names. It begins with the real name Code
    // but equals none of them, so it does not reach the SQL.
    Reg.WriteString("SortField", "Code\" DESC; DROP TABLE Staff --");
  }
  List.RunQuery({}, false);
  // A stored sort column the table does not have: the key column sorts.
  EXPECT_EQ(List.SQLLines().back(), "ORDER BY \"Code\" NOCASE");
  // The first sort by a new column is ascending; sorting by the same column again turns the order
  // round.
  List.SortBy("Last Name");
  EXPECT_EQ(List.SQLLines().back(), "ORDER BY \"Last Name\" NOCASE");
  List.SortBy("Last Name");
  EXPECT_EQ(List.SQLLines().back(), "ORDER BY \"Last Name\" DESC NOCASE");
  diridi::TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly(List.ListRegistryPath()));
  // False stands for descending: the last SortBy also saved its direction and column.
  EXPECT_FALSE(Reg.ReadBool("SortDirection"));
  EXPECT_EQ(Reg.ReadString("SortField"), "Last Name");
  EXPECT_EQ(List.QueryList().RecordCount(), 3);
  // The query returns to the row that was current (Reed, first by code).
  EXPECT_EQ(List.GetKeyValue(), "100");
}

TEST_F(ReportSearchDialogTest, UnsupportedPopupTableIsAnError) {
  // Groups exists and opens, so the error comes from the popup having no list for it and not from
  // a missing table.
  diridi::TDIRIDITable T(nullptr);
  testing::OpenAppTable(T, u"Groups");
  diridi::TLookupComboBox Box;
  EXPECT_THROW(
      {
        try {
          ShowPopupSearch(nullptr, &Box, nullptr, &T);
        } catch (const diridi::EDIRIDIError& E) {
          EXPECT_STREQ(E.what(), "Table \"Groups\" is not supported.");
          // The exception is thrown again after its message is checked; without this EXPECT_THROW
          // would see none and fail.
          throw;
        }
      },
      diridi::EDIRIDIError);
}

}  // namespace
}  // namespace backoffice
