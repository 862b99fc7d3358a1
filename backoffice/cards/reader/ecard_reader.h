// The employee-card reader of the login dialog: the workstation's card
// device (its settings in the registry key
// "\Software\Pellmore\Workstation": "Credit Card Device", "EMV Credit Card
// Device", "Credit Card Device Com Port", "Lane ID" strings and the flags
// "Use Card Reader For Employee Cards", "EMV Compatible"), opened through
// the card services, reads an employee's card; the card data's digits (at
// most 30) serve as the employee's password.
//
// Everything is off unless the program option "Use Card Server" is on (read
// through the data module; no module reads as off) and the workstation
// allows employee cards: with the option off neither the registry nor a
// device is touched.
//
// ReadCard: one "read prepaid stripe" transaction (merchant, invoice and
// cashier "EMPLOYEECARD", or "OTHER" for another card). A reply that is not
// good gives false with its message; a good one keeps the card number's
// digits, cut to 30; fewer than 3 digits beep and leave no number (the read
// still answers true, the number empty).
//
// Module state, one set per program (ClearCardReaderSettings empties it).
// The user-interface thread only.
#pragma once

#include "engine/foundation/base_types.h"

namespace backoffice {

struct TCardReaderSettings {
  diridi::AnsiString DeviceName;     // "Credit Card Device"
  diridi::AnsiString EMVDeviceName;  // "EMV Credit Card Device"
  diridi::AnsiString ComPort;        // "Credit Card Device Com Port"
  diridi::AnsiString LaneID;         // "Lane ID"
  bool UseForEmployeeCards = false;  // "Use Card Reader For Employee Cards"
  bool EMVCompatible = false;        // "EMV Compatible"
};

const TCardReaderSettings& CardReaderSettings();
void LoadCardReaderSettings();
bool CardReaderEnabled();
bool InitializeCardReader(const diridi::AnsiString& DeviceName, const diridi::AnsiString& EMVDeviceName,
                          bool EMVCompatible);
bool ReadCard(bool IsEmployeeCard);
bool CardReaderReady();
const diridi::AnsiString& CardReaderMessage();
const diridi::AnsiString& CardNumber();
// Digits only, at most 30; "" (with a beep) for fewer than 3.
diridi::AnsiString CleanCardNumber(const diridi::AnsiString& Number);
void ClearCardReaderSettings();

}  // namespace backoffice
