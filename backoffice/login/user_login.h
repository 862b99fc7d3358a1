// TformUserLogin: the login dialog ("Login"). A user logs in by PIN, by
// user code and password, or by touching the fingerprint reader; the check,
// the login state and the audit rows are the data module's
// (TDataModuleMain::LoginUser, data_module.h).
//
// Employee cards (backoffice/cards/reader): when the program option "Use
// Card Server" is on and the workstation allows employee cards, the card
// reader is opened before the dialog shows; once it is ready the dialog is
// taller and shows "Employee Card". A good read puts the card's number in
// the password box and logs in with it as a PIN; a failed read shows the
// device's message in the big message box and the dialog stays.
//
// ShowLogin(Owner, PinMode) shows it modally and answers whether a user
// logged in. In PIN mode the user code is hidden and the password box reads
// "Enter PIN:"; with the sample data ("sample" as the first argument) the
// instructions give the sample PIN. The password box starts with the value
// "Login" of the registry key "\Software\Pellmore\Setup", upper-cased.
//
// Typed text: ";" and "?" (the sentinels a keyboard-type card reader sends)
// never reach the password box. On "&Login" the password is cleaned: cut to
// 30 characters when it holds ";", reduced to its digits unless it begins
// with "~", cut to 30 characters; an empty one keeps the dialog open,
// otherwise the data module decides (an administrator is required). A
// refusal keeps the dialog open with "Access denied. The information
// entered is not valid", the password selected.
//
// Unattended (PELLMORE_MESSAGE_TRANSCRIPT set, message_boxes.h):
// ShowLogin shows nothing; the caption "Login" and the instructions go to
// the transcript and "&Login" is pressed once with the pre-filled password;
// a refusal counts as a cancel.
//
// Fingerprints (platform/devices): capture starts with the dialog and
// after each attempt; a poor sample says so and waits for the next; a
// sample is checked against the "Fingerprint Template" of each Staff row in
// the table's order (rows without one are passed over). A match logs the
// row's user in as a verified identity; only once the data module accepted
// it is the row's "Last Login" set to the server's time. No match: a beep,
// "Fingerprint not valid!" and an "Access" audit row "Fingerprint login
// attempt failed.". A template that cannot be read, or a failure of the
// table, ends that sample's check with the error's message.
//
// Object names for tests: labInstructions, labUser, edUserCode,
// labPassword, edPassword, labFingerprint, Image2, panelLeft, btnLogin,
// btnCancel, btnEmployeeCard.
//
// The user-interface thread only; the reader's events arrive on it.
#pragma once

#include <QDialog>
#include <memory>

#include "engine/foundation/base_types.h"
#include "platform/devices/fingerprint_reader.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QFrame;

namespace diridi {
class TDIRIDITable;
}

namespace backoffice {

inline constexpr const char* kAccessDeniedText = "Access denied. The information entered is not valid";

class TformUserLogin : public QDialog {
 public:
  // Opens the Staff table of the data module's session; starts the capture.
  explicit TformUserLogin(QWidget* Owner);
  ~TformUserLogin() override;

  // The layout of the mode and the pre-filled password (steps before showing).
  void Prepare(bool PinMode, bool SampleData);
  bool LoginPressed() const { return FLoginPressed; }
  bool FingerprintActive() const { return FFingerprintActive; }

  // The instructions shown; a press of "&Login" (nothing when disabled).
  QString labInstructionsText() const;
  void PressLogin();

  // The cleaned password a login would use.
  static diridi::AnsiString CleanPassword(const diridi::AnsiString& Typed);

  void reject() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void UpdateLoginButton();
  void EmployeeCardClicked();
  void StartFingerprintCapture();
  void SampleArrived(const diridi::TFingerprintBytes& Sample);
  // Closes when the login succeeds (the close query).
  void TryClose();
  bool CloseQuery();

  QFrame* panelLeft = nullptr;
  QLabel* labInstructions = nullptr;
  QLabel* labUser = nullptr;
  QLineEdit* edUserCode = nullptr;
  QLabel* labPassword = nullptr;
  QLineEdit* edPassword = nullptr;
  QLabel* labFingerprint = nullptr;
  QLabel* Image2 = nullptr;
  QPushButton* btnLogin = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnEmployeeCard = nullptr;
  std::unique_ptr<diridi::TDIRIDITable> tblStaff;

  bool FLoginPressed = false;
  bool FFingerprintActive = false;
  // The fingerprint matched this row's user: the login needs no password.
  bool FIdentityVerified = false;
};

bool ShowLogin(QWidget* Owner, bool PinMode);

}  // namespace backoffice
