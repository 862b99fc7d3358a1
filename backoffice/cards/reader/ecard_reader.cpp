/*
 * Keeps the login reader's settings, readiness, last message and last number in one shared state,
 * and drives the card services with them. CardReaderEnabled loads the settings and hands over port
 * and lane; it belongs before InitializeCardReader, which looks at the loaded employee-card flag
 * but does not read the registry itself. ReadCard then runs one transaction and leaves its results
 * in the state for the accessor functions.
 */
#include "backoffice/cards/reader/ecard_reader.h"

#include <QApplication>

#include "backoffice/cards/card_services.h"
#include "backoffice/data/data_module.h"
#include "platform/settings/registry.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

struct TReaderState {
  TCardReaderSettings Settings;
  bool Ready = false;
  AnsiString Message;
  AnsiString Number;
};

TReaderState& State() {
  static TReaderState S;
  return S;
}

bool UseCardServer() {
  return DataModuleMain != nullptr && DataModuleMain->GetAppOptionBoolean("Use Card Server", false);
}

}  // namespace

const TCardReaderSettings& CardReaderSettings() { return State().Settings; }
bool CardReaderReady() { return State().Ready; }
const AnsiString& CardReaderMessage() { return State().Message; }
const AnsiString& CardNumber() { return State().Number; }

void ClearCardReaderSettings() { State() = TReaderState(); }

void LoadCardReaderSettings() {
  if (!UseCardServer()) return;
  try {
    diridi::TRegistry Registry;
    if (!Registry.OpenKeyReadOnly("\\Software\\Pellmore\\Workstation")) return;
    TCardReaderSettings& S = State().Settings;
    // A value missing from the registry keeps what the state already holds, which after an earlier
    // load is the earlier value, not the default.
    const auto Text = [&](const char* Name, AnsiString& Into) {
      if (Registry.ValueExists(Name)) Into = Registry.ReadString(Name);
    };
    const auto Flag = [&](const char* Name, bool& Into) {
      if (Registry.ValueExists(Name)) Into = Registry.ReadBool(Name);
    };
    Text("Credit Card Device", S.DeviceName);
    Text("EMV Credit Card Device", S.EMVDeviceName);
    Text("Credit Card Device Com Port", S.ComPort);
    Text("Lane ID", S.LaneID);
    Flag("Use Card Reader For Employee Cards", S.UseForEmployeeCards);
    Flag("EMV Compatible", S.EMVCompatible);
  } catch (const diridi::ERegistryException&) {
    // A value of the wrong type leaves the setting as it was.
  }
}

bool CardReaderEnabled() {
  if (!UseCardServer()) return false;
  LoadCardReaderSettings();
  if (!State().Settings.UseForEmployeeCards) return false;
  // Once the devices are open, port and lane are no longer handed to the service.
  if (State().Ready) return true;
  ThvCardServices& Service = CardService();
  Service.FComPort = State().Settings.ComPort;
  Service.FLaneID = State().Settings.LaneID;
  return true;
}

bool InitializeCardReader(const AnsiString& DeviceName, const AnsiString& EMVDeviceName, bool EMVCompatible) {
  TReaderState& S = State();
  S.Message.clear();
  bool Ready = false;
  if (UseCardServer() && S.Settings.UseForEmployeeCards) {
    ThvCardServices& Service = CardService();
    // An empty chip device name is passed when the workstation is not EMV compatible, whatever
    // name the caller gave.
    Service.FEMVDeviceName = EMVCompatible ? EMVDeviceName : AnsiString();
    Service.FPDCDeviceName = DeviceName;
    Ready = Service.InitializeDevices(S.Message);
  }
  // Stored on every path, so a failed or disallowed initialization also takes back an earlier
  // ready state.
  S.Ready = Ready;
  return Ready;
}

AnsiString CleanCardNumber(const AnsiString& Number) {
  // Digits are filtered before the cut, so separators do not use up the 30 places: ";1234=99?"
  // gives "123499".
  const AnsiString Digits = AnsiDigitsOnly(Number, 0).substr(0, 30);
  if (Digits.size() < 3) {
    QApplication::beep();
    return "";
  }
  return Digits;
}

bool ReadCard(bool IsEmployeeCard) {
  TReaderState& S = State();
  S.Message.clear();
  TCardTransaction T;
  T.FActionCode = cacGetPrepaidStripe;
  const AnsiString Name = IsEmployeeCard ? "EMPLOYEECARD" : "OTHER";
  T.FMerchantNumber = Name;
  T.FInvoiceNumber = Name;
  T.FCashier = Name;
  CardService().ProcessCardTransaction(T);
  S.Message = T.FResponseMessage;
  // Returns before the number is touched, so CardNumber() still holds the previous read's digits;
  // use it only after a true result.
  if (!T.FResponseGood) return false;
  S.Number = CleanCardNumber(T.FCardNumber);
  return true;
}

}  // namespace backoffice
