// Gift cards of the maker's own service through the outside library
// "GiftHostX.dll" (platform/devices/gift_card_library.h), loaded from the
// program's folder for each operation and freed after it
// (ThvCardServices::ProcessAdaptGiftCard, defined in gift_cards.cpp).
//
// The library's action numbers: balance 0, sale 1, activation 2, return 3,
// reload 4, void activation 5, void reload 1, void sale 4. A void return
// is refused ("Action is not suppored.") before the library is loaded;
// other actions do nothing. The library's JSON reply is read with
// GetJSONValue: "StatusCode" "200" is good ("ServerMessage", "Approved"),
// anything else an error ("Message (ErrorCode) ErrorMessage", "Error");
// "CardBalance", "FinalTransactionAmount" and "ReferenceCode" are kept.
// Amounts go to the library as "0.00" with ".".
#pragma once

#include "backoffice/cards/records/card_transaction.h"

namespace backoffice {

// The library's number of a gift action; -1 for none, -2 for the refused
// void return.
int GiftActionNumber(TCCActionCode Action);

}  // namespace backoffice
