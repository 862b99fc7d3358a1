// The settings dialog offscreen against the stand-in: the boxes from the
// options, the port choice written at once and kept after Cancel, the
// autostart entry written and removed, OK's checks and what it saves, and
// the test e-mail received by the SMTP sink on loopback.
#include "backoffice/settings/program_options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "backoffice/common/tests/dialog_screenshot.h"
#include "backoffice/data/program_options.h"
#include "backoffice/data/tests/data_test_support.h"
#include "backoffice/settings/startup_delay.h"
#include "engine/components/table/table.h"
#include "platform/os/program_info.h"
#include "platform/settings/autostart.h"
#include "platform/settings/ini_document.h"
#include "platform/settings/registry.h"
#include "platform/testing/smtp_sink.h"
#include "platform/ui/pickers.h"

namespace backoffice {
namespace {

using testing::FindChild;
using testing::TModuleHome;
using testing::TSharedStandIn;

class ProgramOptionsDialogTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built, so the server's port is known when Home
  // is initialised.
  static void SetUpTestSuite() { TSharedStandIn::Start("SETTINGS1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    // Each test starts from these values, whatever an earlier one stored. Later expectations rest
    // on them, for instance that SSL is the port type chosen at first and that the login name is
    // "norvale".
    const std::pair<const char*, const char*> Options[] = {
        {kOptionSmtpServer, "mail.example.com"}, {kOptionEmailFromDefault, "store@example.com"},
        {kOptionEmailLoginName, "norvale"},      {kOptionEmailPassword, "s3cret"},
        {kOptionCentralOfficeEmail, "co@example.com"}, {kOptionSmtpPortType, "SSL"},
        {kOptionSmtpPort, "465"},                {kOptionAutorunInTray, "T"},
    };
    for (const auto& [Key, Value] : Options) DataModuleMain->SetAppOptionString(Key, Value);
  }

  // Asks the data module, not the dialog, so a test can tell a saved value from one that is only
  // typed into a box.
  diridi::AnsiString Option(const char* Key) { return DataModuleMain->GetAppOptionString(Key); }
  std::vector<std::string> Messages() { return Home.Messages(); }
  // Replaces the whole text in one step, without key presses. Where typing itself matters, the
  // store code test uses keyClicks instead.
  static void Type(TfrmProgramOptions& Form, const char* Box, const std::string& Text) {
    FindChild<QLineEdit>(Form, Box)->setText(QString::fromStdString(Text));
  }
  static std::string BoxText(TfrmProgramOptions& Form, const char* Box) {
    return FindChild<QLineEdit>(Form, Box)->text().toStdString();
  }
  // Reads the code from the Company table itself, through a table of its own that is closed again
  // before the dialog is used further.
  static std::string StoreCode() {
    diridi::TDIRIDITable T(nullptr);
    testing::OpenAppTable(T, u"Company");
    const std::string Code = diridi::MessageText(T.FieldByName(u"Store Code")->AsString());
    T.Close();
    return Code;
  }

  // Built with the fixture, before SetUp runs. Port 0 is used when there is no server, so that the
  // null pointer is not followed here and SetUp's first assertion reports the failure.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
};

// Two dialogs are built, the second after the options and the registry have changed, because the
// boxes are filled when a dialog is constructed.
TEST_F(ProgramOptionsDialogTest, BoxesFromTheOptionsAndTheRegistry) {
  TfrmProgramOptions Form(nullptr);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Settings");
  EXPECT_EQ(BoxText(Form, "edStoreCode"), "S100");
  EXPECT_EQ(BoxText(Form, "edSMTPServer"), "mail.example.com");
  EXPECT_EQ(BoxText(Form, "edStoreEmail"), "store@example.com");
  EXPECT_EQ(BoxText(Form, "edLoginName"), "norvale");
  EXPECT_EQ(BoxText(Form, "edPassword"), "s3cret");
  // The stored password fills the confirmation box too, so OK finds the two equal when neither has
  // been touched.
  EXPECT_EQ(BoxText(Form, "edConfirmPassword"), "s3cret");
  EXPECT_EQ(FindChild<QLineEdit>(Form, "edPassword")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(BoxText(Form, "edCentralOfficeEmail"), "co@example.com");
  EXPECT_TRUE(FindChild<QRadioButton>(Form, "rbPortSSL")->isChecked());
  EXPECT_FALSE(FindChild<QCheckBox>(Form, "cbStartWithWindows")->isChecked());
  // The form has not been shown, so isVisible would be false for every child. isHidden is true
  // only for a widget that was itself hidden.
  EXPECT_TRUE(FindChild<QCheckBox>(Form, "cbAutorunInTray")->isHidden());
  EXPECT_EQ(FindChild<diridi::TSpinEdit>(Form, "seStartupDelay")->Value(), 50);
  testing::KeepScreenshot(Form, "settings");

  DataModuleMain->SetAppOptionString(kOptionEmailPassword, "");
  // A port type that is none of the known ones selects rbPortNone.
  DataModuleMain->SetAppOptionString(kOptionSmtpPortType, "other");
  diridi::TRegistry R;
  ASSERT_TRUE(R.OpenKey(kNorvaleRemoteKey, true));
  R.WriteFloat(kStartupDelayValue, 12);
  TfrmProgramOptions Second(nullptr);
  EXPECT_EQ(BoxText(Second, "edConfirmPassword"), "");
  EXPECT_TRUE(FindChild<QRadioButton>(Second, "rbPortNone")->isChecked());
  EXPECT_EQ(FindChild<diridi::TSpinEdit>(Second, "seStartupDelay")->Value(), 12);
}

TEST_F(ProgramOptionsDialogTest, PortChoiceIsWrittenAtOnceAndKeptAfterCancel) {
  // The order matters. SSL is already checked by the fixture's options, so another button comes
  // first, and the list ends on TLS with 587, which differs from the fixture's SSL with 465. After
  // Cancel, a kept choice can thus be told from a restored one.
  const std::tuple<const char*, const char*, const char*> Choices[] = {
      {"rbPortTLS", "TLS", "587"}, {"rbPortNone", "None", "25"}, {"rbPortSSL", "SSL", "465"}, {"rbPortTLS", "TLS", "587"}};
  TfrmProgramOptions Form(nullptr);
  for (const auto& [Button, Type, Port] : Choices) {
    FindChild<QRadioButton>(Form, Button)->click();
    EXPECT_EQ(Option(kOptionSmtpPortType), Type);
    EXPECT_EQ(Option(kOptionSmtpPort), Port);
  }
  // The counterpart to the port: this text is only in its box when Cancel is clicked, so the
  // stored server name must stay "mail.example.com".
  Type(Form, "edSMTPServer", "other.example.com");
  FindChild<QPushButton>(Form, "btnCancel")->click();
  EXPECT_EQ(Form.result(), QDialog::Rejected);
  EXPECT_EQ(Option(kOptionSmtpPortType), "TLS");
  EXPECT_EQ(Option(kOptionSmtpPort), "587");
  EXPECT_EQ(Option(kOptionSmtpServer), "mail.example.com");
}

// The entry lives in two places, a value under the run key and a desktop file in the autostart
// folder. One click must write both and the next must remove both.
TEST_F(ProgramOptionsDialogTest, StartWithWindowsWritesAndRemovesTheAutostartEntry) {
  const diridi::AnsiString Value = diridi::ProgramFilePath() + " -d";
  const std::string Entry = diridi::AutostartDirectory() + "/RunNorvale.desktop";
  {
    // The inner block destroys this dialog, so the one built after it can only know the box's
    // state from what was stored.
    TfrmProgramOptions Form(nullptr);
    FindChild<QCheckBox>(Form, "cbStartWithWindows")->click();
    ASSERT_TRUE(std::filesystem::exists(Entry));
    diridi::TRegistry R;
    ASSERT_TRUE(R.OpenKeyReadOnly(kRunKey));
    EXPECT_EQ(R.ReadString(kRunValue), Value);
    diridi::TIniDocument Doc;
    Doc.Parse(diridi::FileBytes(Entry));
    ASSERT_NE(Doc.Find("Desktop Entry", "Exec"), nullptr);
    // The registry holds the command as it is, the desktop file in the form AutostartExecLine
    // gives it, so the two are compared with different texts.
    EXPECT_EQ(*Doc.Find("Desktop Entry", "Exec"), diridi::AutostartExecLine(Value));
    FindChild<QPushButton>(Form, "btnCancel")->click();
  }
  EXPECT_TRUE(std::filesystem::exists(Entry));  // Cancel keeps it
  TfrmProgramOptions Form(nullptr);
  auto* Box = FindChild<QCheckBox>(Form, "cbStartWithWindows");
  EXPECT_TRUE(Box->isChecked());
  Box->click();
  EXPECT_FALSE(std::filesystem::exists(Entry));
  diridi::TRegistry R;
  // The key must still open: unchecking the box removes the value and leaves the key in place.
  ASSERT_TRUE(R.OpenKeyReadOnly(kRunKey));
  EXPECT_FALSE(R.ValueExists(kRunValue));
}

TEST_F(ProgramOptionsDialogTest, OKSavesTheBoxesTheStoreCodeAndTheDelay) {
  TfrmProgramOptions Form(nullptr);
  FindChild<QLineEdit>(Form, "edStoreCode")->clear();
  // Entered key by key, because the check is on what typing gives: "s200x" must appear in capitals
  // in the box and later in the table.
  QTest::keyClicks(FindChild<QLineEdit>(Form, "edStoreCode"), "s200x");
  EXPECT_EQ(BoxText(Form, "edStoreCode"), "S200X");
  Type(Form, "edSMTPServer", "smtp.example.org");
  Type(Form, "edStoreEmail", "shop@example.org");
  Type(Form, "edLoginName", "");
  Type(Form, "edPassword", "");
  Type(Form, "edConfirmPassword", "anything");  // ignored with an empty password
  Type(Form, "edCentralOfficeEmail", "office@example.org");
  FindChild<diridi::TSpinEdit>(Form, "seStartupDelay")->SetValue(7);
  FindChild<QPushButton>(Form, "btnOK")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Option(kOptionSmtpServer), "smtp.example.org");
  EXPECT_EQ(Option(kOptionEmailFromDefault), "shop@example.org");
  EXPECT_EQ(Option(kOptionEmailLoginName), "");
  EXPECT_EQ(Option(kOptionEmailPassword), "");
  EXPECT_EQ(Option(kOptionCentralOfficeEmail), "office@example.org");
  // The fixture stored "T" and the box for this option is hidden, yet OK writes "F".
  EXPECT_EQ(Option(kOptionAutorunInTray), "F");
  EXPECT_EQ(StoreCode(), "S200X");
  // Read back with the function the start-up itself uses, which shows that the dialog writes the
  // same registry value that the countdown reads.
  EXPECT_EQ(GetStartUpDelay(), 7);
  // The sample's code back for the other tests.
  DataModuleMain->SetAppOptionString(kOptionSmtpServer, "mail.example.com");
  // The code goes back through a second dialog and its OK button, so the last check covers a
  // further save as well.
  TfrmProgramOptions Again(nullptr);
  Type(Again, "edStoreCode", "S100");
  FindChild<QPushButton>(Again, "btnOK")->click();
  EXPECT_EQ(StoreCode(), "S100");
}

TEST_F(ProgramOptionsDialogTest, OKsChecksAndWarnings) {
  // Saved tells whether OK stores the boxes and closes the dialog. Message is the one warning
  // expected, or null when none may appear.
  struct TCase {
    const char* Box;
    std::string Text;
    bool Saved;
    const char* Message;
  };
  // One character over the limit of 50; the last case uses exactly 50 and must pass without a
  // message.
  const std::string Long(51, 'x');
  // Blank texts warn but are saved all the same. A password that differs from its confirmation and
  // a text that is too long warn and keep the dialog open.
  const TCase Cases[] = {
      {"edSMTPServer", "", true, kBlankSmtpServerText},
      {"edStoreEmail", "", true, kBlankEmailText},
      {"edCentralOfficeEmail", "", true, kBlankEmailText},
      {"edConfirmPassword", "other", false, kPasswordMismatchText},
      {"edSMTPServer", Long, false, "The SMTP Server cannot be longer than 50 characters."},
      {"edStoreEmail", Long, false, "The Store Email cannot be longer than 50 characters."},
      {"edLoginName", Long, false, "The Login Name cannot be longer than 50 characters."},
      {"edCentralOfficeEmail", Long, false, "The Central Office Email cannot be longer than 50 characters."},
      {"edCentralOfficeEmail", std::string(50, 'y'), true, nullptr},
  };
  for (const TCase& C : Cases) {
    TfrmProgramOptions Form(nullptr);
    // The dialog has to be on screen, since its visibility after OK is what tells a closed dialog
    // from one kept open.
    Form.show();
    // A probe for saving: the stored login name becomes "changed" if OK saved and stays "norvale"
    // if it stopped. In the case that tests edLoginName itself the next line overwrites the probe,
    // but nothing is saved there, so "norvale" still holds.
    Type(Form, "edLoginName", "changed");
    Type(Form, C.Box, C.Text);
    // The recorded messages pile up over all the cases, so each case is judged by the growth since
    // this count.
    const std::size_t Before = Home.Boxes().Shown().size();
    FindChild<QPushButton>(Form, "btnOK")->click();
    EXPECT_EQ(Form.isVisible(), !C.Saved) << C.Box << " " << C.Text;
    EXPECT_EQ(Option(kOptionEmailLoginName), C.Saved ? "changed" : "norvale") << C.Box << " " << C.Text;
    const auto& Shown = Home.Boxes().Shown();
    if (C.Message == nullptr) {
      EXPECT_EQ(Shown.size(), Before);
    } else {
      ASSERT_EQ(Shown.size(), Before + 1) << C.Box;
      EXPECT_EQ(diridi::MessageText(Shown.back().Text), C.Message);
      EXPECT_EQ(Shown.back().Type, diridi::mtWarning);
    }
    // Undoes what a saving case stored. Without this the blank server of the first case would be
    // loaded into the next dialog and disturb its result.
    DataModuleMain->SetAppOptionString(kOptionEmailLoginName, "norvale");
    for (const auto& [Key, Value] : {std::pair{kOptionSmtpServer, "mail.example.com"},
                                     {kOptionEmailFromDefault, "store@example.com"},
                                     {kOptionCentralOfficeEmail, "co@example.com"}}) {
      DataModuleMain->SetAppOptionString(Key, Value);
    }
  }
}

TEST_F(ProgramOptionsDialogTest, TestEmailReachesTheSinkAtTheStoredPort) {
  diridi::TScratchDirectory Out("settings-mail");
  diridi::TSmtpSink Sink("plain", Out.Dir());
  ASSERT_NE(Sink.Port(), 0);
  TfrmProgramOptions Form(nullptr);
  // OK is never clicked in this test, so the server, login name and password must be taken from
  // the boxes, while the port comes from the stored option.
  Type(Form, "edSMTPServer", "127.0.0.1");
  Type(Form, "edLoginName", "norvale");
  Type(Form, "edPassword", "s3cret");
  FindChild<QRadioButton>(Form, "rbPortNone")->click();
  EXPECT_EQ(Option(kOptionSmtpPort), "25");
  // Must follow the click on the port button, which stores 25 at once and would overwrite the
  // sink's port. The same order is needed at each later change of the port type.
  DataModuleMain->SetAppOptionInteger(kOptionSmtpPort, Sink.Port());

  // The sender and recipient boxes are still blank, so the button may only answer with its message
  // and send nothing.
  FindChild<QPushButton>(Form, "btnSendTest")->click();
  EXPECT_EQ(Messages(), std::vector<std::string>{kTestEmailBlankText});
  EXPECT_EQ(Sink.MessageCount(), 0);

  Type(Form, "edTestFrom", "store@example.com");
  Type(Form, "edTestTo", "me@example.com");
  FindChild<QPushButton>(Form, "btnSendTest")->click();
  ASSERT_EQ(Sink.MessageCount(), 1);
  EXPECT_EQ(Messages().back(), kTestEmailSentText);
  const std::string Mail = Sink.Message(1);
  EXPECT_NE(Mail.find("Subject: Norvale Remote Test Email"), std::string::npos) << Mail;
  EXPECT_NE(Mail.find("Reply-To: store@example.com"), std::string::npos) << Mail;
  const std::vector<std::string> Envelope = Sink.Envelope(1);
  // Stops the test before the three reads by index below if the envelope is shorter.
  ASSERT_GE(Envelope.size(), 3u);
  EXPECT_EQ(Envelope[0], "store@example.com");
  EXPECT_EQ(Envelope[1], "me@example.com");
  EXPECT_EQ(Envelope[2], "LOGIN");

  // STARTTLS is required once chosen: the plain sink is refused, nothing sent.
  FindChild<QRadioButton>(Form, "rbPortTLS")->click();
  DataModuleMain->SetAppOptionInteger(kOptionSmtpPort, Sink.Port());
  FindChild<QPushButton>(Form, "btnSendTest")->click();
  // The count still includes the first mail, so 1 means that no further one arrived.
  EXPECT_EQ(Sink.MessageCount(), 1);
  // rfind from position 0 tests for a prefix: it gives 0 when the message begins with this text.
  // The details after the blank line are left open.
  EXPECT_EQ(Messages().back().rfind("Cannot connect to the SMTP Server\r\n\r\n", 0), 0u) << Messages().back();
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtInformation);

  // A wrong password fails after connecting: the error's own text.
  FindChild<QRadioButton>(Form, "rbPortNone")->click();
  DataModuleMain->SetAppOptionInteger(kOptionSmtpPort, Sink.Port());
  Type(Form, "edPassword", "wrong");
  FindChild<QPushButton>(Form, "btnSendTest")->click();
  EXPECT_EQ(Sink.MessageCount(), 1);
  // The two failures differ in kind: a connection that is refused is shown as information, a
  // refused password as an error.
  EXPECT_EQ(Home.Boxes().Shown().back().Type, diridi::mtError);
  EXPECT_FALSE(Messages().back().empty());
}

}  // namespace
}  // namespace backoffice
