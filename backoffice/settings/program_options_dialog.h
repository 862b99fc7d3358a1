// TfrmProgramOptions ("Settings"): the store code (the "Store Code" of the
// single "Company" row, upper case), the outgoing mail server and its
// encryption, the mail login, the store's and the central office's
// addresses, a test e-mail, start with the desktop session, and the
// start-up delay.
//
// Written at once, and kept after Cancel:
//   - the port choice: "CO SMTP Port Type" "None", "SSL" or "TLS" and
//     "CO SMTP Port" 25, 465 or 587;
//   - "Start this program when Microsoft Windows starts": the Run key's
//     value "RunNorvale" = the program's path + " -d" (an autostart entry,
//     platform/settings/autostart.h), or its removal.
// Written on OK: "CO SMTP Server", "CO Email From Default", "CO Email Login
// Name", "CO Email Password", "CO Central Office Email", "CO Autorun In
// Tray" (always false), the store code, and the registry's "Startup Delay"
// (0 to 99). OK refuses, with a warning and the dialog open, a text longer
// than the options' 50 characters and a password that differs from its
// confirmation; it warns (and saves) when the mail server or an address is
// empty.
//
// The test e-mail uses the boxes as they are, the encryption of the port
// choice (SSL: TLS from the first byte; TLS: STARTTLS) with the mail
// layer's certificate checks, and the stored "CO SMTP Port".
//
// Object names for tests: edStoreCode, edSMTPServer, edStoreEmail,
// edLoginName, edPassword, edConfirmPassword, edCentralOfficeEmail,
// rbPortNone, rbPortSSL, rbPortTLS, edTestFrom, edTestTo, btnSendTest,
// cbStartWithWindows, cbAutorunInTray (hidden), seStartupDelay, btnOK,
// btnCancel, btnHelp.
//
// The user-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "engine/foundation/base_types.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace diridi {
class TDIRIDITable;
class TSpinEdit;
}  // namespace diridi

namespace backoffice {

inline constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "RunNorvale";
inline constexpr diridi::Integer kOptionValueSize = 50;

inline constexpr const char* kBlankSmtpServerText =
    "If the SMTP Server field is left blank the data transfer\r\nwill not function properly.";
inline constexpr const char* kBlankEmailText =
    "If the email fields are left blank the data transfer\r\nwill not function properly.";
inline constexpr const char* kPasswordMismatchText =
    "The Password and Confirmation Password do not match. Please re-enter them.";
inline constexpr const char* kTestEmailBlankText = "Test From and To emails cannot be blank";
inline constexpr const char* kTestEmailSentText =
    "Test email was sent. Now check \"To Email\" to verify it was received";
inline constexpr const char* kCannotConnectText = "Cannot connect to the SMTP Server";

class TfrmProgramOptions : public QDialog {
 public:
  // Opens "Company" and fills the boxes.
  explicit TfrmProgramOptions(QWidget* Owner);
  ~TfrmProgramOptions() override;

  bool SavePressed() const { return FSavePressed; }
  void done(int Result) override;
  void SendTestEmail();

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void PortChosen(const char* PortType, diridi::Integer Port);
  void StartWithWindowsClicked(bool Checked);
  bool CloseQuery();

  std::unique_ptr<diridi::TDIRIDITable> FCompany;
  QLineEdit* edStoreCode = nullptr;
  QLineEdit* edSMTPServer = nullptr;
  QLineEdit* edStoreEmail = nullptr;
  QLineEdit* edLoginName = nullptr;
  QLineEdit* edPassword = nullptr;
  QLineEdit* edConfirmPassword = nullptr;
  QLineEdit* edCentralOfficeEmail = nullptr;
  QRadioButton* rbPortNone = nullptr;
  QRadioButton* rbPortSSL = nullptr;
  QRadioButton* rbPortTLS = nullptr;
  QLineEdit* edTestFrom = nullptr;
  QLineEdit* edTestTo = nullptr;
  QPushButton* btnSendTest = nullptr;
  QCheckBox* cbStartWithWindows = nullptr;
  QCheckBox* cbAutorunInTray = nullptr;
  diridi::TSpinEdit* seStartupDelay = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;
  bool FSavePressed = false;
  bool FInStartUp = false;
};

void ShowProgramOptions(QWidget* Owner);

}  // namespace backoffice
