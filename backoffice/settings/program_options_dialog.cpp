/*
 * Loads the settings into the boxes, writes a few choices the moment they are clicked and the rest
 * when OK is accepted. The constructor builds the widgets, fills them from the "Company" table,
 * the program options and the registry, and only then connects the clicks that write. OK sets
 * FSavePressed and calls done, which runs CloseQuery and keeps the dialog open when that refuses
 * or raises. The test e-mail takes its path apart from saving: it reads the boxes directly, but
 * its port comes from the option that the port buttons write.
 */
#include "backoffice/settings/program_options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "backoffice/common/ansi_qt_text.h"
#include "backoffice/data/program_options.h"
#include "backoffice/help/help_viewer.h"
#include "backoffice/services/application_services.h"
#include "backoffice/settings/startup_delay.h"
#include "backoffice/common/app_tables.h"
#include "platform/mail/smtp_client.h"
#include "platform/os/program_info.h"
#include "platform/settings/registry.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/pickers.h"
#include "platform/ui/ui_services.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

constexpr Integer kSettingsHelpContext = 1603;

QLineEdit* SettingsEdit(QWidget* Parent, const char* Name) {
  auto* E = new QLineEdit(Parent);
  E->setObjectName(QString::fromLatin1(Name));
  return E;
}

void SettingsMessage(const AnsiString& Text, diridi::TMsgDlgType Type, QWidget* Parent) {
  diridi::MessageDlg(diridi::ToWide(Text), Type, {diridi::mbOK}, Parent);
}

}  // namespace

TfrmProgramOptions::TfrmProgramOptions(QWidget* Owner) : QDialog(Owner) {
  setObjectName(QStringLiteral("frmProgramOptions"));
  setWindowTitle(QStringLiteral("Settings"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  // Stays open as long as the dialog does: the constructor reads the store code from it,
  // CloseQuery refreshes and writes it, and the destructor closes it.
  FCompany = OpenAppDatabaseTable(u"Company");
  FCompany->Refresh();

  edStoreCode = SettingsEdit(this, "edStoreCode");
  edStoreCode->setMaxLength(10);
  // textEdited comes from the user's typing and not from setText, so the rewrite does not call
  // itself. For the same reason a stored lower-case code is shown as it is until the box is
  // edited.
  connect(edStoreCode, &QLineEdit::textEdited, this, [this](const QString& Text) {
    // setText moves the cursor to the end, so the place is kept and put back. Typing "b" between
    // "A" and "C" gives "AbC" with the cursor at 2, then "ABC" with the cursor still at 2.
    const int At = edStoreCode->cursorPosition();
    edStoreCode->setText(Text.toUpper());
    edStoreCode->setCursorPosition(At);
  });
  edSMTPServer = SettingsEdit(this, "edSMTPServer");
  edStoreEmail = SettingsEdit(this, "edStoreEmail");
  edLoginName = SettingsEdit(this, "edLoginName");
  edPassword = SettingsEdit(this, "edPassword");
  edPassword->setEchoMode(QLineEdit::Password);
  edConfirmPassword = SettingsEdit(this, "edConfirmPassword");
  edConfirmPassword->setEchoMode(QLineEdit::Password);
  edCentralOfficeEmail = SettingsEdit(this, "edCentralOfficeEmail");

  auto* PortBox = new QGroupBox(QStringLiteral("Port"), this);
  // The three buttons share PortBox as parent, which is what makes them exclude one another.
  rbPortNone = new QRadioButton(QStringLiteral("Non-encrypted port"), PortBox);
  rbPortNone->setObjectName(QStringLiteral("rbPortNone"));
  rbPortSSL = new QRadioButton(QStringLiteral("SSL port (secure)"), PortBox);
  rbPortSSL->setObjectName(QStringLiteral("rbPortSSL"));
  rbPortTLS = new QRadioButton(QStringLiteral("TLS port (secure)"), PortBox);
  rbPortTLS->setObjectName(QStringLiteral("rbPortTLS"));
  auto* PortLayout = new QHBoxLayout(PortBox);
  for (QRadioButton* B : {rbPortNone, rbPortSSL, rbPortTLS}) PortLayout->addWidget(B);

  auto* TestBox = new QGroupBox(QStringLiteral("Test Email"), this);
  edTestFrom = SettingsEdit(TestBox, "edTestFrom");
  edTestTo = SettingsEdit(TestBox, "edTestTo");
  btnSendTest = new QPushButton(QStringLiteral("Send Test Email"), TestBox);
  btnSendTest->setObjectName(QStringLiteral("btnSendTest"));
  auto* TestLayout = new QFormLayout(TestBox);
  TestLayout->addRow(QStringLiteral("Test From Email:"), edTestFrom);
  TestLayout->addRow(QStringLiteral("Test To Email:"), edTestTo);
  TestLayout->addRow(QString(), btnSendTest);

  cbStartWithWindows = new QCheckBox(QStringLiteral("Start this program when Microsoft Windows starts"), this);
  cbStartWithWindows->setObjectName(QStringLiteral("cbStartWithWindows"));
  cbAutorunInTray = new QCheckBox(QStringLiteral("Run in the system tray"), this);
  cbAutorunInTray->setObjectName(QStringLiteral("cbAutorunInTray"));
  cbAutorunInTray->hide();
  seStartupDelay = new diridi::TSpinEdit(0, 99, this);
  seStartupDelay->setObjectName(QStringLiteral("seStartupDelay"));
  seStartupDelay->setSuffix(QStringLiteral(" seconds"));

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnHelp = new QPushButton(QStringLiteral("&Help"), this);
  btnHelp->setObjectName(QStringLiteral("btnHelp"));

  auto* Fields = new QFormLayout;
  Fields->addRow(QStringLiteral("Store Code:"), edStoreCode);
  Fields->addRow(QStringLiteral("SMTP Server:"), edSMTPServer);
  Fields->addRow(QString(), PortBox);
  Fields->addRow(QStringLiteral("Store Email:"), edStoreEmail);
  Fields->addRow(QStringLiteral("Login Name:"), edLoginName);
  Fields->addRow(QStringLiteral("Password:"), edPassword);
  Fields->addRow(QStringLiteral("Confirm Password:"), edConfirmPassword);
  Fields->addRow(QStringLiteral("Central Office Email:"), edCentralOfficeEmail);
  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(btnHelp);
  Buttons->addStretch();
  Buttons->addWidget(btnOK);
  Buttons->addWidget(btnCancel);
  auto* Delay = new QHBoxLayout;
  Delay->addWidget(new QLabel(QStringLiteral("Startup delay:"), this));
  Delay->addWidget(seStartupDelay);
  Delay->addStretch();
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Fields);
  Main->addWidget(TestBox);
  Main->addWidget(cbStartWithWindows);
  Main->addWidget(cbAutorunInTray);
  Main->addLayout(Delay);
  Main->addLayout(Buttons);

  // Filling the boxes.
  FInStartUp = true;
  // An empty table leaves the box blank; CloseQuery adds the row once a code is entered.
  if (!FCompany->IsEmpty()) edStoreCode->setText(diridi::ToQString(FCompany->FieldByName(u"Store Code")->AsString()));
  TdcApplicationServices& Services = ApplicationServices();
  edSMTPServer->setText(AnsiToQ(Services.GetProgramOptionString(kOptionSmtpServer)));
  edStoreEmail->setText(AnsiToQ(Services.GetProgramOptionString(kOptionEmailFromDefault)));
  edLoginName->setText(AnsiToQ(Services.GetProgramOptionString(kOptionEmailLoginName)));
  const AnsiString Password = Services.GetProgramOptionString(kOptionEmailPassword);
  edPassword->setText(AnsiToQ(Password));
  // Both boxes start with the stored password; otherwise CloseQuery would find a mismatch and
  // refuse an OK that changed nothing.
  if (!Password.empty()) edConfirmPassword->setText(AnsiToQ(Password));
  edCentralOfficeEmail->setText(AnsiToQ(Services.GetProgramOptionString(kOptionCentralOfficeEmail)));
  // Anything other than "SSL" or "TLS", an option never set included, selects the non-encrypted
  // button. This only shows the choice: nothing is stored until a button is clicked.
  const AnsiString PortType = Services.GetProgramOptionString(kOptionSmtpPortType);
  (PortType == "SSL" ? rbPortSSL : PortType == "TLS" ? rbPortTLS : rbPortNone)->setChecked(true);
  double DelaySeconds = kDefaultStartupDelay;
  try {
    diridi::TRegistry Registry;
    // Ticked by the mere presence of the value; the command it holds is not compared with this
    // program's path.
    if (Registry.OpenKeyReadOnly(kRunKey)) cbStartWithWindows->setChecked(Registry.ValueExists(kRunValue));
    // A missing key or value leaves the default delay in place, just as a failed read does.
    if (Registry.OpenKeyReadOnly(kNorvaleRemoteKey) && Registry.ValueExists(kStartupDelayValue)) {
      DelaySeconds = Registry.ReadFloat(kStartupDelayValue);
    }
  } catch (const diridi::ERegistryException&) {  // unreadable: the defaults stay
  }
  seStartupDelay->SetValue(StartUpDelaySeconds(DelaySeconds));
  FInStartUp = false;

  // Choices that take effect at once (the clicks of the user, not the filling above).
  connect(rbPortNone, &QRadioButton::clicked, this, [this] { PortChosen("None", 25); });
  connect(rbPortSSL, &QRadioButton::clicked, this, [this] { PortChosen("SSL", 465); });
  connect(rbPortTLS, &QRadioButton::clicked, this, [this] { PortChosen("TLS", 587); });
  connect(cbStartWithWindows, &QCheckBox::clicked, this, [this](bool Checked) { StartWithWindowsClicked(Checked); });
  connect(btnSendTest, &QPushButton::clicked, this, [this] { SendTestEmail(); });
  // The flag has to be set before done runs, because done saves only when it finds it; an accept
  // that comes without it closes the dialog and writes nothing.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    FSavePressed = true;
    done(Accepted);
  });
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(Rejected); });
  connect(btnHelp, &QPushButton::clicked, this, [] { HelpManager().HelpContext(kSettingsHelpContext); });
  adjustSize();
}

// A row still in edit or insert is cancelled before the table closes, so a half-made change is
// dropped.
TfrmProgramOptions::~TfrmProgramOptions() {
  if (FCompany->State() == diridi::dsEdit || FCompany->State() == diridi::dsInsert) FCompany->Cancel();
  FCompany->Close();
}

void TfrmProgramOptions::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  edStoreCode->setFocus();
}

// Type and port are stored as a pair. SendTestEmail takes the encryption from the buttons but the
// port from the option, so writing only one of the two would make them disagree.
void TfrmProgramOptions::PortChosen(const char* PortType, Integer Port) {
  TdcApplicationServices& Services = ApplicationServices();
  Services.SetProgramOptionString(kOptionSmtpPortType, PortType);
  Services.SetProgramOptionInteger(kOptionSmtpPort, Port);
}

void TfrmProgramOptions::StartWithWindowsClicked(bool Checked) {
  // True only while the constructor fills the boxes, so that showing the stored state cannot
  // itself write to the registry.
  if (FInStartUp) return;
  try {
    diridi::TRegistry Registry;
    if (Checked) {
      // Ticking creates the key if need be. Clearing opens it without creating it, and takes a
      // missing key or value as already removed.
      if (Registry.OpenKey(kRunKey, true)) Registry.WriteString(kRunValue, diridi::ProgramFilePath() + " -d");
    } else if (Registry.OpenKey(kRunKey, false) && Registry.ValueExists(kRunValue)) {
      Registry.DeleteValue(kRunValue);
    }
  } catch (const std::exception& E) {
    SettingsMessage(E.what(), diridi::mtError, this);
  }
}

// Returns true when everything is written and the dialog may close. All the refusals come before
// the first write, so a text that is too long or a wrong confirmation leaves the stored settings
// as they were.
bool TfrmProgramOptions::CloseQuery() {
  struct TTextOption {
    const char* Key;
    const char* Name;
    QLineEdit* Box;
  };
  // The table drives both the length check and the writing. Its five rows are matched by the size
  // of Values and by the bounds of both loops, so a new text option has to change all of them.
  const TTextOption Texts[] = {
      {kOptionSmtpServer, "SMTP Server", edSMTPServer},
      {kOptionEmailFromDefault, "Store Email", edStoreEmail},
      {kOptionEmailLoginName, "Login Name", edLoginName},
      {kOptionEmailPassword, "Password", edPassword},
      {kOptionCentralOfficeEmail, "Central Office Email", edCentralOfficeEmail},
  };
  AnsiString Values[5];
  for (std::size_t I = 0; I < 5; ++I) {
    // Converted once, and the same value is checked and later written. The length is therefore
    // that of the text to be stored, not the count in the box: 50 passes, 51 is refused.
    Values[I] = QToAnsi(Texts[I].Box->text());
    // The option's "Value" holds 50 characters; a longer text would be cut.
    if (Values[I].size() > static_cast<std::size_t>(kOptionValueSize)) {
      SettingsMessage("The " + AnsiString(Texts[I].Name) + " cannot be longer than 50 characters.",
                      diridi::mtWarning, this);
      Texts[I].Box->setFocus();
      return false;
    }
  }
  // The two warnings about blanks do not return, so a blank server together with a blank address
  // shows two messages and the checks go on.
  if (edSMTPServer->text().isEmpty()) SettingsMessage(kBlankSmtpServerText, diridi::mtWarning, this);
  if (edStoreEmail->text().isEmpty() || edCentralOfficeEmail->text().isEmpty()) {
    SettingsMessage(kBlankEmailText, diridi::mtWarning, this);
  }
  // An empty password is not compared, so to remove it the user need only clear the first box.
  if (!edPassword->text().isEmpty() && edPassword->text() != edConfirmPassword->text()) {
    SettingsMessage(kPasswordMismatchText, diridi::mtWarning, this);
    edPassword->setFocus();
    return false;
  }

  TdcApplicationServices& Services = ApplicationServices();
  for (std::size_t I = 0; I < 5; ++I) Services.SetProgramOptionString(Texts[I].Key, Values[I]);
  Services.SetProgramOptionBoolean(kOptionAutorunInTray, false);
  const diridi::WideString StoreCode = diridi::FromQString(edStoreCode->text());
  // Fetches the row anew, so the comparison below is with the code stored now and not with the one
  // read when the dialog opened.
  FCompany->Refresh();
  // Three outcomes: an empty table gets a row only for a code that is not blank; a row with
  // another code, say "AB1" against "AB2", goes into edit; an equal code leaves the row untouched.
  if (FCompany->IsEmpty()) {
    if (!StoreCode.empty()) FCompany->Append();
  } else if (FCompany->FieldByName(u"Store Code")->AsString() != StoreCode) {
    FCompany->Edit();
  }
  // The state tells whether a branch above opened the row; without this test an unchanged code
  // would be set on a row that is not being edited.
  if (FCompany->State() == diridi::dsEdit || FCompany->State() == diridi::dsInsert) {
    FCompany->FieldByName(u"Store Code")->SetAsString(StoreCode);
    FCompany->Post();
  }
  // Comes last. If it raises, done shows the error and stays open; nothing here takes back the
  // options and the store code already written, and the next OK writes them again.
  diridi::TRegistry Registry;
  Registry.OpenKey(kNorvaleRemoteKey, true);
  Registry.WriteFloat(kStartupDelayValue, seStartupDelay->Value());
  return true;
}

// QDialog passes OK, Cancel, Escape and the close box through done, so this one place decides
// whether the dialog may go. Only an accept with the flag set is held up for saving.
void TfrmProgramOptions::done(int Result) {
  if (Result == Accepted && FSavePressed) {
    bool Saved = false;
    try {
      Saved = CloseQuery();
    } catch (const std::exception& E) {
      // A failed post can leave the row in edit or insert; cancelling gives the next OK a fresh
      // start.
      if (FCompany->State() == diridi::dsEdit || FCompany->State() == diridi::dsInsert) FCompany->Cancel();
      SettingsMessage(E.what(), diridi::mtError, this);
    }
    if (!Saved) {
      // The dialog remains, so the flag goes back: SavePressed answers true after closing only
      // when the save went through.
      FSavePressed = false;
      return;
    }
  }
  if (Result != Accepted) FSavePressed = false;
  QDialog::done(Result);
}

// Works in two steps: it collects the server and the message under one handler, then sends.
// Failures of the sending are read from the result's Outcome.
void TfrmProgramOptions::SendTestEmail() {
  diridi::TMailServer Server;
  diridi::TMailMessage Message;
  try {
    Server.Host = QToAnsi(edSMTPServer->text());
    Server.Security = rbPortSSL->isChecked()   ? diridi::msImplicitTLS
                      : rbPortTLS->isChecked() ? diridi::msStartTLS
                                               : diridi::msNone;
    // Without a login name neither name nor password is handed over, even when the password box is
    // filled.
    if (!edLoginName->text().isEmpty()) {
      Server.UserName = QToAnsi(edLoginName->text());
      Server.Password = QToAnsi(edPassword->text());
    }
    Message.FromAddress = QToAnsi(edTestFrom->text());
    Message.FromName = Message.FromAddress;
    Message.ReplyTo = Message.FromAddress;
    Message.Recipients = QToAnsi(edTestTo->text());
    // The port the choice above stored (25, 465 or 587 unless changed since).
    Server.Port = ApplicationServices().GetProgramOptionInteger(kOptionSmtpPort);
  } catch (const std::exception& E) {
    SettingsMessage(E.what(), diridi::mtError, this);
    return;
  }
  Message.Subject = "Norvale Remote Test Email";
  Message.Body = "Norvale Remote test email was sent successfully!";
  // Checked before any connection is made, on the converted addresses that would be sent.
  if (Message.FromAddress.empty() || Message.Recipients.empty()) {
    SettingsMessage(kTestEmailBlankText, diridi::mtInformation, this);
    return;
  }
  diridi::TMailResult Result;
  {
    // Lives only in this block, so the wait cursor is gone before a message box asks for a click.
    diridi::THourglass Wait;
    Result = diridi::SendMail(Server, Message);
  }
  // A failed connection gets the fixed text with the error below it, a failed sending the error
  // alone; any other outcome is reported as sent.
  if (Result.Outcome == diridi::mrConnectFailed) {
    SettingsMessage(AnsiString(kCannotConnectText) + "\r\n\r\n" + Result.ErrorText, diridi::mtInformation, this);
  } else if (Result.Outcome == diridi::mrSendFailed) {
    SettingsMessage(Result.ErrorText, diridi::mtError, this);
  } else {
    SettingsMessage(kTestEmailSentText, diridi::mtInformation, this);
  }
}

// Runs modally and returns once the dialog is closed; leaving the function destroys the form,
// which closes its table. The caller is not told whether anything was saved.
void ShowProgramOptions(QWidget* Owner) {
  TfrmProgramOptions Form(Owner);
  Form.exec();
}

}  // namespace backoffice
