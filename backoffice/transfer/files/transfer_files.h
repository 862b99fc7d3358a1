// The layout of the files a central-office batch sends:
//
//   "FinancialResults.txt", "CustomerOrders.txt", "AlertMessages.txt":
//     UTF-8 without a byte-order mark; one line per row, fields joined by
//     one TAB, not quoted; CR LF between lines and none after the last. A
//     line break inside a value is removed and a TAB becomes a blank, so no
//     value can shift the central office's columns; dates "YYYY-MM-DD",
//     amounts "#0.00;-#0.00" with the user's decimal separator.
//   "Header.txt": Windows-1252; one line ended by CR LF: the upper-cased
//     store code, the batch number, from and to ("YYYY-MM-DD"), the batch's
//     start "YYYY-MM-DDHH:MM AM/PM" and the voided batch's number (0 none),
//     TAB between fields.
//   "NVDataFile.zip": the four files under their bare names in the order
//     of kTransferFileNames, each deflated.
//
// Values come in the program's Windows-1252 text. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

inline constexpr const char* kFinancialResultsFile = "FinancialResults.txt";
inline constexpr const char* kCustomerOrdersFile = "CustomerOrders.txt";
inline constexpr const char* kAlertMessagesFile = "AlertMessages.txt";
inline constexpr const char* kHeaderFile = "Header.txt";
inline constexpr const char* kTransferZipFile = "NVDataFile.zip";
inline constexpr const char* kTransferFileNames[] = {kFinancialResultsFile, kCustomerOrdersFile, kAlertMessagesFile,
                                                     kHeaderFile};

// A value as one field: line breaks removed, TABs made blanks.
diridi::AnsiString TransferFieldText(const diridi::AnsiString& Value);
// "#0.00;-#0.00" with the regional decimal separator.
diridi::AnsiString TransferAmountText(double Value);
// "YYYY-MM-DD"; an empty text for 0 (a null date).
diridi::AnsiString TransferDateText(diridi::TDateTime Day);

// The bytes of a tab file: UTF-8, fields joined by TAB, CR LF between the
// lines. Rows of Windows-1252 values, each passed through TransferFieldText.
std::string TransferFileBytes(const std::vector<std::vector<diridi::AnsiString>>& Rows);

// The bytes of "Header.txt".
std::string HeaderFileBytes(const diridi::AnsiString& StoreCode, diridi::Integer BatchNumber, diridi::TDateTime From,
                            diridi::TDateTime To, diridi::TDateTime Started, diridi::Integer VoidedBatch);

}  // namespace backoffice
