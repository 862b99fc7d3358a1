// What the card services keep of a transaction: its row in the
// point-of-sale program's card-transaction table, the audit trail and the
// debug copies of the exchanged texts.
//
// Recording (RecordCardTransaction, only with a table; the table is open on
// its index "By Number"): a return becomes a new row that refers to the
// sale ("Reference TRID", "History" "Return of Sale #<TRID>"); a new
// transaction appends a row; a known one is edited: a failure only extends
// "History" ("FAILED: <action> (<time>);") and "Response Message", a success
// moves the previous action into "History" and writes the reply's fields.
// "Masked Card Number" is always masked (last four digits kept). Errors of
// the table pass to the caller.
//
// Files are written in the current folder, named by the running counter
// (incremented before each file): "<n>XMLRequest.txt", "<n>XMLReponse.txt"
// (administrative), "<n> XMLRequest.txt", "<n> XMLReponse.txt" (pad reset),
// "<n> (<invoice>) XMLRequest.txt" / "XMLResponse.txt" (transactions),
// "<n>JSONResponse.txt" (gift library), "<n>-CT-Audit.txt" (audit). No file
// holds whole card data: card numbers keep their last four digits, track
// data, CVV and expiry dates read "****" (MaskSecretsInText); the invoice's
// "\", "/", ":" and control characters become "_" in a file name.
//
// The user-interface thread only.
#pragma once

#include <vector>

#include "backoffice/cards/records/card_transaction.h"

namespace diridi {
class TDataSet;
}

namespace backoffice {

// A table field text and the time formats of the records.
inline constexpr const char* kHistoryTimeFormat = "mm-dd-yyyy h:nn am/pm";

void RecordCardTransaction(TCardTransaction& T, diridi::TDataSet& Table, const diridi::AnsiString& LaneID,
                           diridi::TDateTime Now);

// XML or JSON text with card data hidden: AcctNo and the JSON card numbers
// masked, CVVData, PrePaidTrack2, Track1, Track2, ExpDate and their JSON
// forms "****".
diridi::AnsiString MaskSecretsInText(const diridi::AnsiString& Text);
// "\", "/", ":" and control characters become "_".
diridi::AnsiString SafeFileNamePart(const diridi::AnsiString& Text);

// The debug files and the audit of one service.
class TCardFiles {
 public:
  bool SaveXMLtoFile = false;
  bool DoCardTransAudit = false;
  diridi::Integer XMLFileCount = 0;

  // Writes Text (masked) to the next file named Prefix + counter + Suffix
  // when debug files are on.
  void SaveDebugFile(const diridi::AnsiString& Suffix, const diridi::AnsiString& Text);
  void SaveTransactionFile(const TCardTransaction& T, bool Request, const diridi::AnsiString& Text);

  // The audit of one exchange: Begin before the request, End after the reply.
  void BeginTransactionAudit(const TCardTransaction& T);
  void EndTransactionAudit(const TCardTransaction& T);
  static std::vector<diridi::AnsiString> AuditBlock(const TCardTransaction& T, ThvTokenType TokenType);
  ThvTokenType TokenType = ttNone;

 private:
  void WriteTransactionAudit(const TCardTransaction& T);
  std::vector<diridi::AnsiString> FAudit;
  bool FAuditOpen = false;
};

}  // namespace backoffice
