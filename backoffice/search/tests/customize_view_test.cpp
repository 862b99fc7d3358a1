// The column chooser on its own: what it offers, how entries move, what OK
// gives back, and its help.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "backoffice/help/help_viewer.h"
#include "backoffice/search/customize_view.h"
#include "platform/ui/qt_text.h"

namespace backoffice {
namespace {

using TColumnLines = std::vector<diridi::WideString>;

std::vector<std::string> Texts(QListWidget* List) {
  std::vector<std::string> T;
  for (int I = 0; I < List->count(); ++I) T.push_back(List->item(I)->text().toStdString());
  return T;
}

std::vector<std::string> Marked(QListWidget* List) {
  std::vector<std::string> T;
  for (int I = 0; I < List->count(); ++I) {
    if (List->item(I)->isSelected()) T.push_back(List->item(I)->text().toStdString());
  }
  return T;
}

QPushButton* Button(QWidget& Form, const char* Name) { return Form.findChild<QPushButton*>(QString::fromLatin1(Name)); }

const std::vector<TDataFieldRow> kFields = {
    {"Code", "Code", lftString, 8, true, true, true, false},
    {"Last Name", "Surname", lftString, 15, true, true, false, false},
    {"Zip", "", lftString, 7, true, false, false, false},
    {"City", "Town", lftString, 20, true, false, false, false},
    {"Password", "Password", lftString, 10, true, false, false, true},  // hidden: never offered
    {"Notes", "Notes", lftMemo, 30, false, false, false, false},        // not sortable
};

TEST(CustomizeViewTest, OffersSortableRowsAndKeepsTheCurrentColumnsInPlace) {
  // "Gone" has no row: it stays a placeholder under its own title.
  const TColumnLines Columns = {u"Last Name\t20\tLast", u"Gone\t5\tGone", u"Code\t8\tCode"};
  TformCustomizeView Form(nullptr, "Staff", Columns, kFields);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Customize List View");
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Surname", "Gone", "Code"}));
  // Sorted, by alias (the name when the alias is empty).
  EXPECT_EQ(Texts(Form.AvailableFields()), (std::vector<std::string>{"Town", "Zip"}));
  std::vector<std::string> Labels;
  for (QLabel* L : Form.findChildren<QLabel*>()) Labels.push_back(L->text().toStdString());
  for (const char* Text : {"Available Fields", "Selected Fields",
                           "Select from the list of available fields to control which columns display in the list.",
                           "Note: Making changes to fields will reset the column widths to their default width."}) {
    EXPECT_NE(std::find(Labels.begin(), Labels.end(), Text), Labels.end()) << Text;
  }
  for (const char* Hint : {"Include field", "Include all fields", "Exclude field", "Exclude All fields",
                           "Move field up", "Move field down"}) {
    bool Found = false;
    for (QPushButton* B : Form.findChildren<QPushButton*>()) Found = Found || B->toolTip() == QLatin1String(Hint);
    EXPECT_TRUE(Found) << Hint;
  }

  // Include: appended, and the nearest available entry is marked.
  Form.AvailableFields()->item(0)->setSelected(true);
  Form.IncludeField();
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Surname", "Gone", "Code", "Town"}));
  EXPECT_EQ(Marked(Form.AvailableFields()), (std::vector<std::string>{"Zip"}));
  // Exclude two: back in sorted order; the entry now at the first moved place is marked.
  Form.SelectedFields()->item(0)->setSelected(true);
  Form.SelectedFields()->item(2)->setSelected(true);
  Form.ExcludeField();
  EXPECT_EQ(Texts(Form.AvailableFields()), (std::vector<std::string>{"Code", "Surname", "Zip"}));
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Gone", "Town"}));
  EXPECT_EQ(Marked(Form.SelectedFields()), (std::vector<std::string>{"Gone"}));
  // Move down swaps with the neighbour; at the end it stays.
  Form.MoveFieldDown();
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Town", "Gone"}));
  Form.MoveFieldDown();
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Town", "Gone"}));
  Form.MoveFieldUp();
  EXPECT_EQ(Texts(Form.SelectedFields()), (std::vector<std::string>{"Gone", "Town"}));

  // The buttons follow whether their source list has entries.
  Form.IncludeAllFields();
  EXPECT_FALSE(Button(Form, "btnInclude")->isEnabled());
  EXPECT_FALSE(Button(Form, "btnIncludeAll")->isEnabled());
  EXPECT_TRUE(Button(Form, "btnExclude")->isEnabled());
  Form.ExcludeAllFields();
  EXPECT_EQ(Form.SelectedFields()->count(), 0);
  EXPECT_FALSE(Button(Form, "btnExclude")->isEnabled());
  EXPECT_FALSE(Button(Form, "btnMoveUp")->isEnabled());
  EXPECT_TRUE(Button(Form, "btnIncludeAll")->isEnabled());
  // "Gone" has no row: excluded, it can still come back by its name.
  EXPECT_EQ(Texts(Form.AvailableFields()), (std::vector<std::string>{"Code", "Gone", "Surname", "Town", "Zip"}));
}

TEST(CustomizeViewTest, OkRebuildsTheColumnsFromTheRowsInTheChosenOrder) {
  TColumnLines Columns = {u"Code\t3\tOld title", u"Gone\t5\tGone"};
  bool Answer = false;
  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TformCustomizeView*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    Form->AvailableFields()->item(2)->setSelected(true);  // "Zip"
    Form->IncludeField();
    Form->SelectedFields()->setCurrentRow(2);
    Form->MoveFieldUp();
    Button(*Form, "btnOK")->click();
  });
  Answer = ShowCustomizeView(nullptr, "Staff", Columns, kFields);
  EXPECT_TRUE(Answer);
  // Widths and titles from the rows; a name without a row gets width 1.
  EXPECT_EQ(Columns, (TColumnLines{u"Code\t8\tCode", u"Zip\t7\tZip", u"Gone\t1\tGone"}));

  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TformCustomizeView*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    Form->ExcludeAllFields();
    Button(*Form, "btnCancel")->click();
  });
  EXPECT_FALSE(ShowCustomizeView(nullptr, "Staff", Columns, kFields));
  EXPECT_EQ(Columns.size(), 3u);
}

class TRecordingLauncher : public THelpLauncher {
 public:
  explicit TRecordingLauncher(std::vector<diridi::Integer>& Contexts) : FContexts(Contexts) {}
  void Launch(const THtmlHelpCommand& C) override {
    if (C.Command == HH_HELP_CONTEXT) FContexts.push_back(C.Context);
  }

 private:
  std::vector<diridi::Integer>& FContexts;
};

TEST(CustomizeViewTest, HelpOpensItsContext) {
  std::vector<diridi::Integer> Contexts;
  SetHelpLauncher(std::make_unique<TRecordingLauncher>(Contexts));
  HelpManager().SetHelpFile("c:\\Pellmore\\Norvale\\Help\\PLMP.chm");
  TformCustomizeView Form(nullptr, "Staff", {}, kFields);
  Button(Form, "btnHelp")->click();
  HelpManager().SetHelpFile("");
  SetHelpLauncher(nullptr);
  EXPECT_EQ(Contexts, (std::vector<diridi::Integer>{55}));
  EXPECT_FALSE(Form.OKPressed());
}

}  // namespace
}  // namespace backoffice
