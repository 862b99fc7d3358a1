// The transfer dialogs offscreen against the stand-in (its clock at
// 1 March 2024, 10:00): the schedule dialog's options, the range dialog's
// checks, the settings warning's answer and the batch notes with stamps.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "backoffice/common/tests/central_office_tables.h"
#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/transfer/export_batch_notes.h"
#include "backoffice/transfer/insert_date_time_frame.h"
#include "backoffice/transfer/transfer_range_dialog.h"
#include "backoffice/transfer/transfer_schedule_dialog.h"
#include "backoffice/transfer/transfer_settings_warning.h"
#include "engine/components/table/table.h"
#include "platform/format/date_time_text.h"
#include "platform/format/regional_settings.h"
#include "platform/os/clock.h"
#include "platform/ui/pickers.h"

namespace backoffice {
namespace {

using diridi::EncodeDate;
using diridi::EncodeTime;
using testing::FindChild;
using testing::TModuleHome;
using testing::TSharedStandIn;

class TransferDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("XFER1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    // A fatal assertion in SetUp keeps the test body from running, so a server that did not start
    // gives one clear failure.
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    auto& F = diridi::RegionalSettings().Formats;
    F.ShortTimeFormat = "h:mm am/pm";
    F.TimeAMString = "am";
    F.TimePMString = "pm";
    for (const char* Key : {kOptionTransferFrequency, kOptionTransferCutoffDay, kOptionTransferTime,
                            kOptionUseBusinessDay, kOptionCurrentBusinessDay}) {
      DataModuleMain->SetAppOptionString(Key, "");
    }
  }
  void TearDown() override { diridi::RegionalSettings() = FSaved; }

  diridi::AnsiString Option(const char* Key) { return DataModuleMain->GetAppOptionString(Key); }
  std::vector<std::string> Messages() { return Home.Messages(); }

  // Copied while the fixture is constructed, which is before SetUp changes the time formats.
  diridi::TRegionalSettings FSaved = diridi::RegionalSettings();
  // Members are built before SetUp can assert that the server exists, so the pointer is checked
  // here too and port 0 stands in when there is none.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

std::string Summary(QWidget& Form) { return FindChild<QLabel>(Form, "lblSummary")->text().toStdString(); }

// With blank options the dialog shows Manual, 5:00 and Sunday. Clicking OK without touching the
// picker must still store the 5:00 that was shown.
TEST_F(TransferDialogsTest, ScheduleDefaultsAndSavingWithoutTouchingThePicker) {
  TformDataTransferSetup Form(nullptr);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Data Transfer Schedule");
  auto* Frequency = FindChild<QComboBox>(Form, "cbFrequency");
  auto* Time = FindChild<diridi::TDateTimePicker>(Form, "dtTime");
  auto* Weekday = FindChild<QComboBox>(Form, "cbWeekday");
  EXPECT_EQ(Frequency->currentText().toStdString(), "Manual (no specified schedule)");
  EXPECT_EQ(Weekday->currentText().toStdString(), "Sunday");
  // The picker's value may carry a date, so its whole part is taken off and only the time of day
  // is compared.
  EXPECT_DOUBLE_EQ(Time->Value() - std::floor(Time->Value()), EncodeTime(5, 0, 0, 0));
  EXPECT_FALSE(Time->isEnabled());
  EXPECT_FALSE(Weekday->isEnabled());
  EXPECT_EQ(Summary(Form), "Data will be transferred manually.");
  EXPECT_EQ(FindChild<QLabel>(Form, "lblDisabledNote")->text().toStdString(),
            "Data transmission is temporarily disabled while this window is open");

  // Combo positions: 0 is Manual, 1 Daily, 2 Weekly. Setting the index fires the change signal,
  // which updates the enabled state and the summary at once.
  Frequency->setCurrentIndex(2);
  EXPECT_TRUE(Time->isEnabled());
  EXPECT_TRUE(Weekday->isEnabled());
  EXPECT_EQ(Summary(Form), "Data will be transferred weekly on Sundays at 5:00 am.");
  Frequency->setCurrentIndex(1);
  EXPECT_TRUE(Time->isEnabled());
  EXPECT_FALSE(Weekday->isEnabled());
  EXPECT_EQ(Summary(Form), "Data will be transferred daily at 5:00 am.");
  testing::KeepScreenshot(Form, "transfer_schedule");

  FindChild<QPushButton>(Form, "btnOK")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Option(kOptionTransferFrequency), "Daily");
  EXPECT_NEAR(DataModuleMain->GetAppOptionDateTime(kOptionTransferTime), EncodeTime(5, 0, 0, 0), 1e-9);
  // The weekday is stored for a daily schedule as well: the untouched combo stands at index 6,
  // saved as 6 + 1 = 7, Sunday.
  EXPECT_EQ(DataModuleMain->GetAppOptionInteger(kOptionTransferCutoffDay), 7);
}

// Stored weekday 3 must come back as Wednesday. The first dialog is changed and cancelled, the
// second is changed and accepted, and the options are read after each.
TEST_F(TransferDialogsTest, ScheduleReadsStoredOptionsAndCancelWritesNothing) {
  DataModuleMain->SetAppOptionString(kOptionTransferFrequency, "Weekly");
  DataModuleMain->SetAppOptionDateTime(kOptionTransferTime, EncodeTime(18, 30, 0, 0));
  DataModuleMain->SetAppOptionInteger(kOptionTransferCutoffDay, 3);
  {
    TformDataTransferSetup Form(nullptr);
    EXPECT_EQ(FindChild<QComboBox>(Form, "cbWeekday")->currentText().toStdString(), "Wednesday");
    EXPECT_EQ(Summary(Form), "Data will be transferred weekly on Wednesdays at 6:30 pm.");
    // Index 0 is Monday. The summary follows the change at once, but nothing is written before OK.
    FindChild<QComboBox>(Form, "cbWeekday")->setCurrentIndex(0);
    EXPECT_EQ(Summary(Form), "Data will be transferred weekly on Mondays at 6:30 pm.");
    FindChild<QPushButton>(Form, "btnCancel")->click();
    EXPECT_EQ(Form.result(), QDialog::Rejected);
    EXPECT_FALSE(Form.OKPressed());
  }
  // Still 3 and not 1: a rejected dialog never reaches the code that saves.
  EXPECT_EQ(DataModuleMain->GetAppOptionInteger(kOptionTransferCutoffDay), 3);
  {
    TformDataTransferSetup Form(nullptr);
    auto* Time = FindChild<diridi::TDateTimePicker>(Form, "dtTime");
    // The 42 seconds are there to be cut: 7:15:42 is 435.7 minutes, which is rounded down to 435
    // and stored as 7:15.
    Time->SetValue(EncodeTime(7, 15, 42, 0));
    EXPECT_EQ(Summary(Form), "Data will be transferred weekly on Wednesdays at 7:15 am.");
    FindChild<QPushButton>(Form, "btnOK")->click();
  }
  EXPECT_EQ(Option(kOptionTransferFrequency), "Weekly");
  EXPECT_EQ(DataModuleMain->GetAppOptionInteger(kOptionTransferCutoffDay), 3);
  // The time to the minute, as the picker shows it.
  EXPECT_NEAR(DataModuleMain->GetAppOptionDateTime(kOptionTransferTime), EncodeTime(7, 15, 0, 0), 1e-9);
}

// A time of 0 also means "not set", so midnight cannot be stored as a transfer time. The dialog
// has to show one box, stay open and clear its OK flag, and then accept a corrected time.
TEST_F(TransferDialogsTest, MidnightIsRefusedAndTheDialogStaysOpen) {
  DataModuleMain->SetAppOptionString(kOptionTransferFrequency, "Daily");
  TformDataTransferSetup Form(nullptr);
  Form.show();
  FindChild<diridi::TDateTimePicker>(Form, "dtTime")->SetValue(EncodeTime(0, 0, 0, 0));
  FindChild<QPushButton>(Form, "btnOK")->click();
  EXPECT_TRUE(Form.isVisible());
  EXPECT_FALSE(Form.OKPressed());
  EXPECT_EQ(Messages(), std::vector<std::string>{kMidnightTransferTimeText});
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtInformation);
  // The option was blanked in SetUp and reads as 0, so it has to read the same after the refusal.
  EXPECT_DOUBLE_EQ(DataModuleMain->GetAppOptionDateTime(kOptionTransferTime), 0);

  // One minute past midnight, 1/1440 of a day, is the smallest time that is accepted.
  FindChild<diridi::TDateTimePicker>(Form, "dtTime")->SetValue(EncodeTime(0, 1, 0, 0));
  FindChild<QPushButton>(Form, "btnOK")->click();
  EXPECT_FALSE(Form.isVisible());
  EXPECT_NEAR(DataModuleMain->GetAppOptionDateTime(kOptionTransferTime), EncodeTime(0, 1, 0, 0), 1e-9);
}

// Each case stores the business-day options, opens a fresh dialog, sets both dates and clicks OK.
// It covers what the plain range check cannot show: where the dialog takes its business day from
// and whether it closes.
TEST_F(TransferDialogsTest, RangeStartsAtTheServersDateAndChecksOnOK) {
  const double Today = EncodeDate(2024, 3, 1);
  struct TCase {
    int UseBusinessDay;
    double BusinessDay;
    double Start, End;
    const char* Message;  // nullptr: accepted
  };
  // Today is 1 March 2024, so Today - 2 is 28 February. With the option at 1 that day is the open
  // business day: a range ending on it is refused and one ending on 27 February passes. With 0 or
  // 2 the server's date is the limit, so an end on 28 February passes.
  const TCase Cases[] = {
      {0, 0, Today - 3, Today, kRangeBusinessDayText},
      {0, 0, Today - 3, Today - 1, nullptr},
      {0, 0, Today - 1, Today - 3, kRangeEndBeforeStartText},
      {0, 0, Today - 1, Today + 1, kRangeInFutureText},
      {1, Today - 2, Today - 4, Today - 2, kRangeBusinessDayText},
      {1, Today - 2, Today - 4, Today - 3, nullptr},
      {2, Today - 2, Today - 4, Today - 2, nullptr},  // only 1 turns the business day on
  };
  for (const TCase& C : Cases) {
    DataModuleMain->SetAppOptionInteger(kOptionUseBusinessDay, C.UseBusinessDay);
    DataModuleMain->SetAppOptionDateTime(kOptionCurrentBusinessDay, C.BusinessDay);
    TformTransferRange Form(nullptr);
    // Exact comparison works because both sides are whole days with no time part.
    EXPECT_EQ(Form.StartDate(), Today);
    EXPECT_EQ(Form.EndDate(), Today);
    Form.show();
    FindChild<diridi::TDateTimePicker>(Form, "dtStart")->SetValue(C.Start);
    FindChild<diridi::TDateTimePicker>(Form, "dtEnd")->SetValue(C.End);
    // Home collects the boxes of all cases, so each case compares with the count before its own
    // click.
    const std::size_t Before = Home.Boxes().Shown().size();
    FindChild<QPushButton>(Form, "btnOK")->click();
    if (C.Message == nullptr) {
      EXPECT_FALSE(Form.isVisible());
      EXPECT_TRUE(Form.OKPressed());
      EXPECT_EQ(Home.Boxes().Shown().size(), Before);
    } else {
      EXPECT_TRUE(Form.isVisible()) << C.Message;
      EXPECT_FALSE(Form.OKPressed());
      // Fatal, because the next lines read the last box and would otherwise look at one from an
      // earlier case or at an empty list.
      ASSERT_EQ(Home.Boxes().Shown().size(), Before + 1);
      EXPECT_EQ(diridi::MessageText(Home.Boxes().Shown().back().Text), C.Message);
      EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtInformation);
    }
  }
  // Cancel on an untouched dialog: both dates are today, which OK would refuse, yet cancelling
  // runs no check and leaves the OK flag clear.
  TformTransferRange Form(nullptr);
  testing::KeepScreenshot(Form, "transfer_range");
  FindChild<QPushButton>(Form, "btnCancel")->click();
  EXPECT_FALSE(Form.OKPressed());
}

// Two separate dialogs, because the answer belongs to the instance: the settings button makes
// GoToSettings true, and Cancel leaves it false.
TEST_F(TransferDialogsTest, SettingsWarningAnswersWhetherToOpenTheSettings) {
  {
    TformWarningTransferSettings Form(nullptr);
    EXPECT_EQ(Form.windowTitle().toStdString(), "Transfer Settings");
    EXPECT_EQ(FindChild<QLabel>(Form, "lblWarning")->text().toStdString(), kIncompleteTransferSettingsText);
    EXPECT_EQ(FindChild<QPushButton>(Form, "btnGoToSettings")->text().toStdString(), "Click For Transfer Settings ");
    testing::KeepScreenshot(Form, "transfer_settings_warning");
    FindChild<QPushButton>(Form, "btnGoToSettings")->click();
    EXPECT_TRUE(Form.GoToSettings());
  }
  TformWarningTransferSettings Form(nullptr);
  FindChild<QPushButton>(Form, "btnCancel")->click();
  EXPECT_FALSE(Form.GoToSettings());
}

// A batch row with notes; its number.
int AddBatch(const char16_t* Notes) {
  testing::RunAppSQL(std::u16string(u"INSERT INTO COExportBatch (\"Status\", \"Notes\") VALUES ('Sent', '") + Notes +
                     u"')");
  diridi::TDIRIDITable T(nullptr);
  testing::OpenAppTable(T, u"COExportBatch", u"By Number");
  // The table is opened in "By Number" order, so the last row has the highest number. That is the
  // new row as long as numbers grow with each insert.
  T.Last();
  const int Number = T.FieldByName(u"Number")->AsInteger();
  T.Close();
  return Number;
}

// Reads the notes back through a table of its own, so the test sees what was stored and not what
// the dialog holds. A number that is not found is reported as a failure of the calling test.
std::string BatchNotes(int Number) {
  diridi::TDIRIDITable T(nullptr);
  testing::OpenAppTable(T, u"COExportBatch", u"By Number");
  EXPECT_TRUE(T.FindKey({diridi::Variant(Number)}));
  const std::string Notes = diridi::MessageText(T.FieldByName(u"Notes")->AsString());
  T.Close();
  return Notes;
}

// The first batch is edited and accepted, the second edited and cancelled, and the third call
// names a batch that does not exist. The table is made here because only this test needs it.
TEST_F(TransferDialogsTest, BatchNotesWithStampsPostedOnOKAndCancelled) {
  testing::MakeExportBatchTable();
  const int First = AddBatch(u"Batch sent");
  const int Second = AddBatch(u"Other");
  auto& F = diridi::RegionalSettings().Formats;
  // SetUp sets only the time texts; the date stamp needs a known date format as well.
  F.ShortDateFormat = "M/d/yyyy";
  {
    TformExportBatchNotes Form(nullptr);
    ASSERT_TRUE(Form.EditBatch(First));
    auto* Memo = FindChild<QPlainTextEdit>(Form, "memoNotes");
    EXPECT_EQ(Memo->toPlainText().toStdString(), "Batch sent");
    // The caret goes to the end and stays behind the inserted text, so the stamp has to land
    // directly after "Checked ".
    Memo->moveCursor(QTextCursor::End);
    Memo->insertPlainText(QStringLiteral("\nChecked "));
    // A date stamp has no time in it, so a moment read just before the click gives the same text.
    const double Before = diridi::Now();
    FindChild<QToolButton>(Form, "btnInsertDate")->click();
    const std::string Stamp = StampText(skDate, Before);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Stamp);
    EXPECT_EQ(Memo->toPlainText().toStdString(), "Batch sent\nChecked " + Stamp);
    EXPECT_EQ(FindChild<QToolButton>(Form, "btnInsertDate")->toolTip().toStdString(),
              "Insert today's date (Shortcut F7)");
    // Lists the actions lent to the memo as "text|key", in menu order, which shows that the frame
    // inside the dialog was attached to this memo.
    const QStringList Items = [&] {
      QStringList L;
      for (QAction* A : Memo->actions()) L << A->text() + "|" + A->shortcut().toString();
      return L;
    }();
    EXPECT_EQ(Items.join(",").toStdString(), "Insert Date|F7,Insert Time|F8,Insert Date and Time|F9");
    testing::KeepScreenshot(Form, "export_batch_notes");
    FindChild<QPushButton>(Form, "btnOK")->click();
    EXPECT_TRUE(Form.OKPressed());
    // The memo separates lines with "\n"; the stored notes have "\r\n".
    EXPECT_EQ(BatchNotes(First), "Batch sent\r\nChecked " + Stamp);
  }
  {
    TformExportBatchNotes Form(nullptr);
    ASSERT_TRUE(Form.EditBatch(Second));
    auto* Memo = FindChild<QPlainTextEdit>(Form, "memoNotes");
    // With everything selected the stamp replaces the text instead of being added to it, so
    // "Other" is gone from the memo.
    Memo->selectAll();
    FindChild<QToolButton>(Form, "btnInsertTime")->click();
    EXPECT_EQ(Memo->toPlainText().toStdString(), StampText(skTime, diridi::Now()));
    FindChild<QPushButton>(Form, "btnCancel")->click();
    EXPECT_FALSE(Form.OKPressed());
  }
  // The replaced text was never posted, so the row keeps its old notes.
  EXPECT_EQ(BatchNotes(Second), "Other");
  // The two batches above were accepted or cancelled without a message, so the only one in the
  // list is for number 999.
  EXPECT_FALSE(ShowExportBatchNotes(nullptr, 999));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Batch 999 was not found."});
}

// The same error by both routes: InsertStamp throws to its caller, while a button click goes
// through StampClicked, which catches the error and shows it.
TEST_F(TransferDialogsTest, StampsWithoutAMemoAreAnError) {
  TframeInsertDateTime Frame(nullptr);
  try {
    Frame.InsertStamp(skDate);
    // Reached only when InsertStamp returns normally, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "no error";
  } catch (const diridi::EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Memo Control has not been assigend");
  }
  FindChild<QToolButton>(Frame, "btnInsertDateTime")->click();
  EXPECT_EQ(Messages(), std::vector<std::string>{"Memo Control has not been assigend"});
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtError);
}

}  // namespace
}  // namespace backoffice
