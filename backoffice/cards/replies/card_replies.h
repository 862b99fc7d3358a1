// Reading the payment controls' XML replies and the gift library's JSON
// replies into a TCardTransaction, and the receipt text.
//
// GetXMLValue(Tag, Text): the text between the first "<Tag>" and the next
// "</Tag>" after it; "" when either is missing. GetJSONValue(Key, Text):
// the value after the first "\"Key\"" (two characters on, leading blanks
// skipped): a quoted value up to the next quote, any other up to "," or
// "}"; "" when the text ends first. Pure functions.
#pragma once

#include <vector>

#include "backoffice/cards/records/card_transaction.h"

namespace backoffice {

diridi::AnsiString GetXMLValue(const diridi::AnsiString& Tag, const diridi::AnsiString& Text);
diridi::AnsiString GetJSONValue(const diridi::AnsiString& Key, const diridi::AnsiString& Text);

// The reply's lines (split at line breaks, CR dropped).
std::vector<diridi::AnsiString> SplitReplyLines(const diridi::AnsiString& Reply);

inline constexpr const char* kStripeNotReadMessage = "Card stripe not read, please swipe the card again.";
inline constexpr const char* kStripeNotReadCode = "003360";
inline constexpr const char* kDeviceNotInitializedCode = "003327";

struct TReplyContext {
  bool EMVX = false;          // the chip control carried the transaction
  bool CanDoTips = false;     // receipts get tip and total lines
  diridi::TDateTime Now = 0;  // for a reversed receipt
};

// Reads Reply into T; true when approved. SavedGiftNumber: the service's
// card number of the last prepaid stripe, read and set here.
bool ParseTransactionReply(TCardTransaction& T, const diridi::AnsiString& Reply, const TReplyContext& C,
                           diridi::AnsiString& SavedGiftNumber);

diridi::AnsiString BuildReceiptText(const diridi::AnsiString& Reply, const TReplyContext& C);

}  // namespace backoffice
