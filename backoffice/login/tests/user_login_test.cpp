// The login dialog offscreen against the stand-in: PIN, code and password,
// the password's cleaning, the registry's default, and the fake fingerprint
// reader (a match, a poor sample, no match with its audit row, a match the
// data module refuses), and the employee card through scripted payment
// controls (a login by card, card data cut or refused, the option off).
#include "backoffice/login/user_login.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <map>

#include "backoffice/cards/card_services.h"
#include "backoffice/cards/reader/ecard_reader.h"
#include "backoffice/data/data_messages.h"
#include "backoffice/data/tests/data_test_support.h"
#include "engine/components/table/table.h"
#include "platform/devices/payment_controls.h"
#include "platform/settings/registry.h"
#include "platform/testing/scratch.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {
namespace {

using testing::LastAuditDescription;
using testing::TModuleHome;
using testing::TSharedStandIn;

// Date-time values count in days, and a day has 86400 seconds, so this is one second.
constexpr double kLoginSecond = 1.0 / 86400.0;

// Finds a control by its object name, which ties these tests to the names set in the form's
// constructor. A missing control is recorded as a failure with the name that was looked for.
template <typename T>
T* Child(QWidget& Form, const char* Name) {
  T* W = Form.findChild<T*>(QString::fromLatin1(Name));
  EXPECT_NE(W, nullptr) << Name;
  return W;
}

// Labels are tried first and line edits second, so one helper reads both kinds; a name that
// belongs to neither fails in Child.
std::string Text(QWidget& Form, const char* Name) {
  if (auto* Label = Form.findChild<QLabel*>(QString::fromLatin1(Name))) return Label->text().toStdString();
  return Child<QLineEdit>(Form, Name)->text().toStdString();
}

// A Staff table of the data module's session.
struct TStaff {
  diridi::TDIRIDITable T{nullptr};
  TStaff() { testing::OpenAppTable(T, u"Staff", u"By Code"); }
  ~TStaff() { T.Close(); }
  // The assertion leaves only this function when the code is missing; the calling test runs on
  // with the failure recorded.
  void Go(const char* Code) { ASSERT_TRUE(T.FindKey({diridi::Variant(diridi::ToWide(Code))})) << Code; }
  // Each row's template: those given, none for the others; "Last Login" cleared.
  void SetTemplates(const std::map<std::string, diridi::TFingerprintBytes>& Fingers) {
    // All three rows are rewritten on each call, so templates from an earlier call do not linger.
    // With only "200" in the map, rows 100 and 300 become null. A key outside these three codes
    // would have no effect.
    for (const char* Code : {"100", "200", "300"}) {
      Go(Code);
      T.Edit();
      const auto It = Fingers.find(Code);
      T.FieldByName(u"Fingerprint Template")
          ->SetValue(It == Fingers.end() ? diridi::Variant::Null()
                                         : diridi::Variant::FromBytes(diridi::TScriptedFingerprintReader::TemplateOf(It->second)));
      T.FieldByName(u"Last Login")->SetValue(diridi::Variant::Null());
      T.Post();
    }
  }
  bool LastLoginNull(const char* Code) {
    // The form writes "Last Login" through a table object of its own, so this one is refreshed
    // before it is read.
    T.Refresh();
    Go(Code);
    return T.FieldByName(u"Last Login")->IsNull();
  }
  double LastLogin(const char* Code) {
    T.Refresh();
    Go(Code);
    return T.FieldByName(u"Last Login")->AsDateTime();
  }
};

// The same bytes serve twice: TemplateOf turns them into the stored template, and Touch presents
// them as the live sample. Two different fingers let a test see which row was matched.
const diridi::TFingerprintBytes kMorganFinger{7, 1, 3};
const diridi::TFingerprintBytes kDanaFinger{7, 2, 4};

class UserLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TSharedStandIn::Start("LOGIN1"); }
  static void TearDownTestSuite() { TSharedStandIn::Stop(); }
  void SetUp() override {
    ASSERT_NE(TSharedStandIn::Server(), nullptr);
    ASSERT_TRUE(CreateDataModule({}));
    auto R = std::make_unique<diridi::TScriptedFingerprintReader>();
    // The pointer is taken before ownership moves to the platform. It is valid only until the
    // reader is replaced or removed, at the latest in TearDown.
    Reader = R.get();
    diridi::SetFingerprintReader(std::move(R));
  }
  void TearDown() override { diridi::SetFingerprintReader(nullptr); }

  // Members are built before SetUp runs, so a server that failed to start must be allowed for
  // here; port 0 lets construction go through and SetUp then reports the failure.
  TModuleHome Home{TSharedStandIn::Server() ? TSharedStandIn::Server()->MainPort() : 0};
  diridi::TScriptedFingerprintReader* Reader = nullptr;
};

TEST_F(UserLoginTest, PinModeAndTheKeyboardReadersSentinels) {
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  // The form is not shown in this test, so isVisible() would be false for every control.
  // isHidden() tells which ones were hidden on purpose.
  EXPECT_TRUE(Child<QLineEdit>(Form, "edUserCode")->isHidden());
  EXPECT_TRUE(Child<QLabel>(Form, "labUser")->isHidden());
  EXPECT_EQ(Text(Form, "labPassword"), "Enter PIN:");
  // The PIN row takes the place of the hidden user code row: the label moves from 94 to 62 and the
  // box from 90 to 58.
  EXPECT_EQ(Child<QLabel>(Form, "labPassword")->y(), 62);
  EXPECT_EQ(Child<QLineEdit>(Form, "edPassword")->y(), 58);
  EXPECT_EQ(Form.height(), 184);
  EXPECT_TRUE(Child<QPushButton>(Form, "btnEmployeeCard")->isHidden());
  EXPECT_EQ(Text(Form, "labInstructions"), "Enter your login information to access this program.");
  auto* Login = Child<QPushButton>(Form, "btnLogin");
  EXPECT_FALSE(Login->isEnabled());
  // keyClicks sends real key events, so they pass the form's event filter, which swallows ";" and
  // "?" and leaves 813. Text put in with setText would go round that filter.
  QTest::keyClicks(Child<QLineEdit>(Form, "edPassword"), ";813?");
  EXPECT_EQ(Text(Form, "edPassword"), "813");
  EXPECT_TRUE(Login->isEnabled());
  // The click runs the whole login without a modal loop, so the outcome is read from result()
  // afterwards.
  Login->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(Form.LoginPressed());
  EXPECT_EQ(DataModuleMain->UserID(), "100");
  EXPECT_EQ(LastAuditDescription(), "Program: Office\r\nUser: 100- Morgan Reed logged in.");
}

// The PIN hint needs both flags: the second form also gets sample data but not PIN mode, and keeps
// the usual text.
TEST_F(UserLoginTest, SampleDataInstructions) {
  TformUserLogin Form(nullptr);
  Form.Prepare(true, true);
  EXPECT_EQ(Text(Form, "labInstructions"), "Sample data is being accessed.  Use PIN: 813");
  TformUserLogin Normal(nullptr);
  Normal.Prepare(false, true);
  EXPECT_EQ(Text(Normal, "labInstructions"), "Enter your login information to access this program.");
}

TEST_F(UserLoginTest, RefusedLoginsKeepTheDialogOpen) {
  struct TCase {
    bool PinMode;
    const char* Code;
    const char* Password;
  };
  const TCase Cases[] = {
      {true, "", "4242"},             // unknown PIN
      {true, "", "4721"},             // not an administrator
      {false, "100", "814"},          // wrong password
      {false, "100", "~~kqd~5TmrbHy"},  // the old fingerprint marker is no password
  };
  // A fresh form for each case keeps the selection, the instructions and the flags of one refusal
  // out of the next.
  for (const TCase& C : Cases) {
    TformUserLogin Form(nullptr);
    Form.Prepare(C.PinMode, false);
    Child<QLineEdit>(Form, "edUserCode")->setText(QString::fromLatin1(C.Code));
    Child<QLineEdit>(Form, "edPassword")->setText(QString::fromLatin1(C.Password));
    Child<QPushButton>(Form, "btnLogin")->click();
    EXPECT_NE(Form.result(), QDialog::Accepted) << C.Password;
    EXPECT_FALSE(Form.LoginPressed());
    // Each form starts with the normal instructions, so this text must come from the refusal
    // itself.
    EXPECT_EQ(Text(Form, "labInstructions"), kAccessDeniedText);
    // The refused password stays in the box fully selected, so the next typing replaces it.
    EXPECT_EQ(Child<QLineEdit>(Form, "edPassword")->selectedText().toStdString(), C.Password);
    EXPECT_EQ(DataModuleMain->UserID(), "");
    // The audit text carries eight asterisks whatever the length of the password: 814 and 4242
    // give the same record.
    EXPECT_EQ(LastAuditDescription(), "Program: Office\r\nAccess denied using password ********");
    // A refusal starts the capture again, so the user can still turn to the fingerprint reader.
    EXPECT_TRUE(Form.FingerprintActive());
  }
}

TEST_F(UserLoginTest, CodeAndPassword) {
  TformUserLogin Form(nullptr);
  Form.Prepare(false, false);
  auto* Login = Child<QPushButton>(Form, "btnLogin");
  QTest::keyClicks(Child<QLineEdit>(Form, "edUserCode"), "ab");
  // The upper-casing hangs on textEdited, which only typing raises; the setText two lines below
  // does not go through it.
  EXPECT_EQ(Text(Form, "edUserCode"), "AB");  // upper-case input
  EXPECT_FALSE(Login->isEnabled());
  Child<QLineEdit>(Form, "edUserCode")->setText(QStringLiteral("100"));
  QTest::keyClicks(Child<QLineEdit>(Form, "edPassword"), "813");
  EXPECT_TRUE(Login->isEnabled());
  Login->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_EQ(DataModuleMain->UserName(), "Morgan Reed");
}

TEST_F(UserLoginTest, CancelChecksNothing) {
  // The audit table may already hold records, so the test compares the last one before and after
  // instead of expecting none.
  const std::string Before = LastAuditDescription();
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  // The right PIN is in the box, so only the Cancel button keeps the user out.
  Child<QLineEdit>(Form, "edPassword")->setText(QStringLiteral("813"));
  Child<QPushButton>(Form, "btnCancel")->click();
  EXPECT_EQ(Form.result(), QDialog::Rejected);
  EXPECT_FALSE(Form.LoginPressed());
  EXPECT_EQ(DataModuleMain->UserID(), "");
  EXPECT_EQ(LastAuditDescription(), Before);
}

// The order of cutting and filtering shows in the counts. ";", 40 sevens and "?" are 42
// characters; the cut to 30 keeps ";" and 29 sevens, and the digit filter then drops the ";".
// Without a ";" the filter runs first and 30 sevens remain. After "~" there is no filter, so the
// final cut keeps "~" and 29 sevens.
TEST_F(UserLoginTest, PasswordCleaning) {
  const std::string Forty(40, '7');
  const std::pair<std::string, std::string> Cases[] = {
      {"813", "813"},
      {"8-1 3", "813"},
      {Forty, std::string(30, '7')},             // 40 digits: the first 30
      {";" + Forty + "?", std::string(29, '7')},  // with ";": cut to 30, then the digits
      {"~Secret1", "~Secret1"},                  // "~": no digit filter
      {"~" + Forty, "~" + std::string(29, '7')},
      {"abc", ""},
      {"", ""},
  };
  for (const auto& [Typed, Expected] : Cases) EXPECT_EQ(TformUserLogin::CleanPassword(Typed), Expected) << Typed;
}

TEST_F(UserLoginTest, ThePasswordBoxStartsWithTheRegistryDefault) {
  {
    // The inner scope closes the registry key before the form opens it for itself.
    diridi::TRegistry Registry;
    ASSERT_TRUE(Registry.OpenKey("\\Software\\Pellmore\\Setup", true));
    Registry.WriteString("Login", "ab813");
  }
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  // The default is upper-cased but not reduced to digits here; that happens only when a login is
  // tried.
  EXPECT_EQ(Text(Form, "edPassword"), "AB813");
  EXPECT_TRUE(Child<QPushButton>(Form, "btnLogin")->isEnabled());
}

TEST_F(UserLoginTest, ShownModallyThroughShowLogin) {
  // ShowLogin blocks in its modal loop, so the typing is queued beforehand and runs once that loop
  // handles events.
  QTimer::singleShot(0, [] {
    auto* Form = dynamic_cast<TformUserLogin*>(QApplication::activeModalWidget());
    ASSERT_NE(Form, nullptr);
    QTest::keyClicks(Child<QLineEdit>(*Form, "edPassword"), "813");
    // Return reaches the Login button because it is the dialog's default button.
    QTest::keyClick(Child<QLineEdit>(*Form, "edPassword"), Qt::Key_Return);
  });
  EXPECT_TRUE(ShowLogin(nullptr, true));
  EXPECT_EQ(DataModuleMain->UserID(), "100");
  // The second dialog is cancelled, although the first login has already succeeded: the result
  // belongs to the one dialog and not to the user logged in before.
  QTimer::singleShot(0, [] { QApplication::activeModalWidget()->findChild<QPushButton*>("btnCancel")->click(); });
  EXPECT_FALSE(ShowLogin(nullptr, true));
}

TEST_F(UserLoginTest, UnattendedTheLoginIsNotedAndItsDefaultButtonPressed) {
  diridi::TScratchDirectory Dir("login-transcript");
  const std::string Transcript = Dir.Dir() + "/transcript.txt";
  // With this variable set, ShowLogin writes a transcript line and presses Login itself instead of
  // waiting in a modal loop.
  diridi::TScopedVariables Variables{{"PELLMORE_MESSAGE_TRANSCRIPT", Transcript.c_str()}};
  const std::string Line =
      diridi::MessageTranscriptLine(u"Login", u"Enter your login information to access this program.") + "\n";
  // No default password: nothing to press, the login counts as cancelled.
  DataModuleMain->ClearUserLogin();
  // An empty password box leaves Login disabled, and clicking a disabled button does nothing, so
  // LoginPressed stays false.
  EXPECT_FALSE(ShowLogin(nullptr, true));
  EXPECT_EQ(DataModuleMain->UserID(), "");
  // A wrong one is refused; the registry's right one logs in.
  for (const auto& [Default, LoggedIn] : {std::pair{"4242", false}, std::pair{"813", true}}) {
    diridi::TRegistry Registry;
    ASSERT_TRUE(Registry.OpenKey("\\Software\\Pellmore\\Setup", true));
    Registry.WriteString("Login", Default);
    // Each call builds a new form, and its Prepare reads the default just written: 4242 is
    // refused, 813 logs in.
    EXPECT_EQ(ShowLogin(nullptr, true), LoggedIn) << Default;
  }
  EXPECT_EQ(DataModuleMain->UserID(), "100");
  // One line for each of the three calls, the cancelled and the refused ones included, since the
  // note is written before the button is pressed.
  EXPECT_EQ(diridi::FileBytes(Transcript), Line + Line + Line);
}

TEST_F(UserLoginTest, AMatchingFingerprintLogsInAndNotesTheLogin) {
  TStaff Staff;
  Staff.SetTemplates({{"100", kMorganFinger}, {"200", kDanaFinger}});
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  ASSERT_TRUE(Form.FingerprintActive());
  // The label changes only when the reader reports a connection; the capture is already active
  // before that.
  Reader->Connect();
  EXPECT_EQ(Text(Form, "labFingerprint"), "Fingerprint scanning is active");
  Reader->Touch(kMorganFinger);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(Form.LoginPressed());
  EXPECT_EQ(Text(Form, "labFingerprint"), "Verified fingerprint.");
  // The code comes from the matching Staff row and is put in the hidden box, from which the login
  // reads it.
  EXPECT_EQ(Text(Form, "edUserCode"), "100");
  EXPECT_EQ(DataModuleMain->UserID(), "100");
  // The form and this test ask the server for the time at different moments, so five seconds of
  // difference are allowed.
  EXPECT_LT(std::fabs(Staff.LastLogin("100") - GetServerDateTime()), 5 * kLoginSecond);
  // Only the matching row is stamped; Dana's template was stored too but did not match.
  EXPECT_TRUE(Staff.LastLoginNull("200"));
  EXPECT_EQ(LastAuditDescription(), "Program: Office\r\nUser: 100- Morgan Reed logged in.");
  EXPECT_FALSE(Child<QLabel>(Form, "Image2")->pixmap().isNull());
}

TEST_F(UserLoginTest, AFingerprintTheDataModuleRefusesLeavesNoLastLogin) {
  TStaff Staff;
  Staff.SetTemplates({{"200", kDanaFinger}});  // rows before it have no template
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  // Row 100 has a null template and is passed over, and row 200 matches. The login is then
  // refused, and as "Last Login" is written only after an accepted login, it stays null.
  Reader->Touch(kDanaFinger);  // Dana is no administrator
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_FALSE(Form.LoginPressed());
  EXPECT_EQ(Text(Form, "labInstructions"), kAccessDeniedText);
  EXPECT_EQ(DataModuleMain->UserID(), "");
  EXPECT_TRUE(Staff.LastLoginNull("200"));
  EXPECT_TRUE(Form.FingerprintActive());
  // A refusal is told in the instructions label; message boxes are kept for exceptions.
  EXPECT_TRUE(Home.Messages().empty());
}

TEST_F(UserLoginTest, PoorSamplesAndUnknownFingers) {
  TStaff Staff;
  Staff.SetTemplates({{"100", kMorganFinger}});
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  // A poor sample returns without ending the capture, so the second touch must be heard just like
  // the first.
  for (int I = 0; I < 2; ++I) {
    Reader->Touch({0, 5, 5});
    EXPECT_EQ(Text(Form, "labFingerprint"), "Quality of the fingerprint sample was poor. Try again.");
    EXPECT_NE(Form.result(), QDialog::Accepted);
  }
  // The red colour stays until a sample of good quality turns the label black again.
  EXPECT_EQ(Child<QLabel>(Form, "labFingerprint")->palette().color(QPalette::WindowText), QColor(Qt::red));
  // A readable sample that matches no row, unlike a poor one, leaves an audit record and starts
  // the capture anew.
  Reader->Touch({9, 9, 9});
  EXPECT_EQ(Text(Form, "labFingerprint"), "Fingerprint not valid!");
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_EQ(LastAuditDescription(), "Program: Office\r\nFingerprint login attempt failed.");
  EXPECT_TRUE(Form.FingerprintActive());
  EXPECT_TRUE(Staff.LastLoginNull("100"));
  // The next touch is still heard.
  Reader->Touch(kMorganFinger);
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_TRUE(Home.Messages().empty());
}

TEST_F(UserLoginTest, AnUnreadableTemplateEndsThatSampleWithItsMessage) {
  {
    // The inner scope closes this table before the form opens its own on the same rows.
    TStaff Staff;
    Staff.SetTemplates({});
    Staff.Go("100");
    Staff.T.Edit();
    // Three bytes that are no template make the comparison throw. The form catches that, shows the
    // text and stays open.
    Staff.T.FieldByName(u"Fingerprint Template")->SetValue(diridi::Variant::FromBytes({'b', 'a', 'd'}));
    Staff.T.Post();
  }
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  Reader->Touch(kMorganFinger);
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Home.Messages(), std::vector<std::string>{"The fingerprint template cannot be read"});
  // The temporary table object clears the unreadable bytes again, so no later test of the suite
  // can meet them.
  TStaff().SetTemplates({});
}

TEST_F(UserLoginTest, NoReaderLeavesThePinPath) {
  // The reader goes before the form is built, since the constructor is where the capture is first
  // tried. This also ends the life of the object behind Reader.
  diridi::SetFingerprintReader(nullptr);
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  EXPECT_FALSE(Form.FingerprintActive());
  Child<QLineEdit>(Form, "edPassword")->setText(QStringLiteral("813"));
  Child<QPushButton>(Form, "btnLogin")->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
}

// ---- Employee cards ----

// The workstation's card reader for one test: the option "Use Card Server",
// the registry's workstation values and scripted payment controls whose
// device list holds the stripe reader; undone at the end.
class TEmployeeCardReader {
 public:
  explicit TEmployeeCardReader(bool OptionOn) {
    DataModuleMain->SetAppOptionBoolean("Use Card Server", OptionOn);
    diridi::TRegistry Registry;
    Registry.OpenKey("\\Software\\Pellmore\\Workstation", true);
    Registry.WriteString("Credit Card Device", "IDTech MSR Encrypted");
    Registry.WriteString("Credit Card Device Com Port", "7");
    Registry.WriteString("Lane ID", "3");
    Registry.WriteBool("Use Card Reader For Employee Cards", true);
    // The factories capture a copy of the shared pointer, so the script lives as long as they do.
    // Both kinds of control draw on the same script.
    auto S = Script;
    diridi::SetPaymentControlFactories([S] { return std::make_unique<diridi::TScriptedPaymentControl>(S); },
                                       [S] { return std::make_unique<diridi::TScriptedEMVControl>(S); });
  }
  ~TEmployeeCardReader() {
    // The card service and its settings belong to the whole program, so without this a following
    // test would start with a reader that is already open.
    ThvCardServices::FreeCardService();
    ClearCardReaderSettings();
    diridi::SetPaymentControlFactories(nullptr, nullptr);
    DataModuleMain->SetAppOptionBoolean("Use Card Server", false);
  }
  // The devices' lists and the reader's initialisation.
  void ScriptOpening() {
    // Three replies in the order they are asked for: a list with one device, whose description
    // equals the registry's device name and whose ID is IDT1, then an empty second list, then the
    // initialisation's success.
    Script->Reply(
        "<NumSecureDevices>1</NumSecureDevices>\r\n<SecureDevice1>\r\n<Description1>IDTech MSR Encrypted</Description1>"
        "\r\n<Interface1>USB</Interface1>\r\n<SecureDeviceID1>IDT1</SecureDeviceID1>\r\n<NumPadTypes1>1</NumPadTypes1>"
        "\r\n<SecureDevice1PadType1>IDT</SecureDevice1PadType1>\r\n</SecureDevice1>");
    Script->Reply("<NumSecureDevices>0</NumSecureDevices>");
    Script->Reply("<CmdStatus>Success</CmdStatus>");
  }
  // One swipe: the host resolved (once) and configured, then the card's data.
  void ScriptSwipe(const std::string& Reply) {
    // Only the first swipe asks for the host, so it takes three replies and each later one takes
    // two. One reply too many would shift all the answers after it.
    if (!FResolved) Script->Reply("<CmdStatus>Success</CmdStatus><IpAddress>127.0.0.1</IpAddress>");
    FResolved = true;
    Script->Reply("<CmdStatus>Success</CmdStatus>");
    Script->Reply(Reply);
  }
  std::shared_ptr<diridi::TDeviceScript> Script = std::make_shared<diridi::TDeviceScript>();

 private:
  bool FResolved = false;
};

TEST_F(UserLoginTest, AnEmployeeCardLogsIn) {
  TEmployeeCardReader Card(true);
  Card.ScriptOpening();
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  EXPECT_TRUE(CardReaderReady());
  EXPECT_EQ(CardReaderMessage(), "Success");
  EXPECT_EQ(Form.height(), 260);
  auto* Button = Child<QPushButton>(Form, "btnEmployeeCard");
  EXPECT_FALSE(Button->isHidden());
  // The port and the lane come from the registry values written by the helper, here passed on to
  // the card service.
  EXPECT_EQ(CardService().FComPort, "7");
  EXPECT_EQ(CardService().FLaneID, "3");

  // The employee number is the part of the track before "=": "813=4912" gives 813, which is then
  // used as the PIN.
  Card.ScriptSwipe("<CmdStatus>Success</CmdStatus><TextResponse>OK</TextResponse>"
                   "<PrePaidTrack2>813=4912</PrePaidTrack2>");
  Button->click();
  EXPECT_EQ(Form.result(), QDialog::Accepted);
  EXPECT_EQ(CardNumber(), "813");
  EXPECT_EQ(DataModuleMain->UserID(), "100");
  const auto& Calls = Card.Script->Calls();
  ASSERT_FALSE(Calls.empty());
  // The swipe's request is the last call made, after those for the opening and the host.
  const std::string Request = Calls.back().Arguments[0];
  EXPECT_NE(Request.find("<TranCode>GetPrePaidStripe</TranCode>"), std::string::npos);
  EXPECT_NE(Request.find("<MerchantID>EMPLOYEECARD</MerchantID>"), std::string::npos);
  EXPECT_NE(Request.find("<OperatorID>EMPLOYEECARD</OperatorID>"), std::string::npos);
  // IDT1 stands in the scripted device list and nowhere in the registry, so this shows that the
  // listed device was chosen. The port below comes from the registry.
  EXPECT_NE(Request.find("<SecureDevice>IDT1</SecureDevice>"), std::string::npos);
  EXPECT_NE(Request.find("<ComPort>7</ComPort>"), std::string::npos);
}

TEST_F(UserLoginTest, EmployeeCardDataIsCutOrRefused) {
  TEmployeeCardReader Card(true);
  Card.ScriptOpening();
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  auto* Button = Child<QPushButton>(Form, "btnEmployeeCard");

  // 40 digits: the first 30 are the number (no such PIN).
  Card.ScriptSwipe("<CmdStatus>Success</CmdStatus><PrePaidTrack2>" + std::string(20, '1') + std::string(20, '2') +
                   "</PrePaidTrack2>");
  Button->click();
  EXPECT_EQ(CardNumber(), std::string(20, '1') + std::string(10, '2'));
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_EQ(Text(Form, "labInstructions"), kAccessDeniedText);

  // 2 digits: no number, nobody logged in and no login attempted.
  const std::string AuditBefore = LastAuditDescription();
  Card.ScriptSwipe("<CmdStatus>Success</CmdStatus><PrePaidTrack2>81=4912</PrePaidTrack2>");
  Button->click();
  // All replies were used, so the card was really read and the empty number comes from its two
  // digits.
  EXPECT_EQ(Card.Script->StepsLeft(), 0u);
  EXPECT_EQ(CardNumber(), "");
  EXPECT_NE(Form.result(), QDialog::Accepted);
  EXPECT_EQ(DataModuleMain->UserID(), "");
  EXPECT_EQ(LastAuditDescription(), AuditBefore);

  // A read the device refuses shows its message in the big box.
  Card.ScriptSwipe("<CmdStatus>Error</CmdStatus><TextResponse>Timeout</TextResponse>"
                   "<ResponseOrigin>Client</ResponseOrigin><DSIXReturnCode>003360</DSIXReturnCode>");
  Button->click();
  EXPECT_NE(Form.result(), QDialog::Accepted);
  // Title and text are joined by "|". The origin and the return code of the reply are carried into
  // the text, while its "Timeout" is replaced by the request to swipe again.
  EXPECT_EQ(Home.BigMessages(),
            (std::vector<std::string>{"Error!|Card stripe not read, please swipe the card again.\r(Message Origin: Client) #003360"}));
}

TEST_F(UserLoginTest, WithTheOptionOffNeitherTheRegistryNorAControlIsTouched) {
  TEmployeeCardReader Card(false);
  TformUserLogin Form(nullptr);
  Form.Prepare(true, false);
  EXPECT_FALSE(CardReaderReady());
  EXPECT_EQ(Form.height(), 184);
  EXPECT_TRUE(Child<QPushButton>(Form, "btnEmployeeCard")->isHidden());
  // The helper did write a device name to the registry, so an empty name here means that the
  // registry was not read.
  EXPECT_EQ(CardReaderSettings().DeviceName, "");
  EXPECT_FALSE(CardReaderSettings().UseForEmployeeCards);
  EXPECT_TRUE(Card.Script->Calls().empty());
  // Even a direct call with a valid device name is turned down while the option is off, and it
  // sends nothing to a control.
  EXPECT_FALSE(InitializeCardReader("IDTech MSR Encrypted", "", false));
  EXPECT_TRUE(Card.Script->Calls().empty());
}

// Separators and sentinels are dropped and 35 digits are cut to 30. Three digits are enough for a
// number, while "a1b2", which holds only two, gives none, as the card with 81 did.
TEST(EmployeeCardNumberTest, Cleaning) {
  EXPECT_EQ(CleanCardNumber(";12-34-56?"), "123456");
  EXPECT_EQ(CleanCardNumber(std::string(35, '9')), std::string(30, '9'));
  EXPECT_EQ(CleanCardNumber("a1b2"), "");
  EXPECT_EQ(CleanCardNumber("123"), "123");
}

}  // namespace
}  // namespace backoffice
