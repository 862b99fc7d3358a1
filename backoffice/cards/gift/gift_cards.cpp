/*
 * Runs one gift-card operation through the outside library and brings its JSON reply back into the
 * transaction. The action becomes a library number, then come load, start, one request, reading
 * the reply, recording, stop and unload, in that order. The audit opens before the library is
 * touched and closes on each way out after that. ProcessAdaptGiftCard returns false on every path,
 * so the outcome is read from FResponseGood and FResponseMessage.
 */
#include "backoffice/cards/gift/gift_cards.h"

#include "backoffice/cards/card_services.h"
#include "backoffice/cards/replies/card_replies.h"
#include "platform/dataset/dataset_text.h"
#include "platform/devices/gift_card_library.h"
#include "platform/os/clock.h"

namespace backoffice {

using diridi::AnsiString;

int GiftActionNumber(TCCActionCode Action) {
  switch (Action) {
    case cacGiftBalance: return 0;
    case cacGiftSale: return 1;
    case cacGiftActivation: return 2;
    case cacGiftReturn: return 3;
    case cacGiftReload: return 4;
    case cacGiftVoidActivation: return 5;
    // A voided reload takes value off the card, so it goes out as a sale (1); a voided sale below
    // puts value back, so it goes out as a reload (4).
    case cacGiftVoidReload: return 1;
    case cacGiftVoidSale: return 4;
    case cacGiftVoidReturn: return -2;
    default: return -1;
  }
}

bool ThvCardServices::ProcessAdaptGiftCard(TCardTransaction& T) {
  const int Action = GiftActionNumber(T.FActionCode);
  if (Action == -2) {
    T.FResponseMessage = "Action is not suppored.";
    T.FResponseGood = false;
    return false;
  }
  if (Action < 0) return false;
  if (T.FMerchantNumber == "Gift Card") T.FMerchantNumber = FGiftNumber;
  Files.BeginTransactionAudit(T);
  std::unique_ptr<diridi::TGiftCardLibrary> Library =
      FGiftFactory ? FGiftFactory() : std::make_unique<diridi::TGiftHostLibrary>();
  std::string Error;
  // Cleared before loading, so the early returns report a failure even if the transaction came in
  // with a good result.
  T.FResponseGood = false;
  if (!Library->Load(Error)) {
    T.FResponseMessage = "GiftHostX.dll is not found";
    Files.EndTransactionAudit(T);
    return false;
  }
  if (!Library->StartGiftCard()) {
    T.FResponseMessage = "Cannot Start Gift Card DLL";
    Library->Unload();
    Files.EndTransactionAudit(T);
    return false;
  }
  diridi::TGiftRequest R;
  R.Action = Action;
  R.ForceDuplicate = T.FForceDuplicate ? 1 : 0;
  R.TestMode = FTestMode ? 1 : 0;
  R.MerchantNumber = diridi::ToWide(T.FMerchantNumber);
  R.CardNumber = diridi::ToWide(T.FCardNumber);
  R.PurchaseAmount = diridi::ToWide(AmountText(T.FPurchaseAmount));
  R.GratuityAmount = diridi::ToWide(AmountText(T.FGratuityAmount));
  R.InvoiceNumber = diridi::ToWide(T.FInvoiceNumber);
  R.Cashier = diridi::ToWide(T.FCashier);
  R.ReferenceNumber = diridi::ToWide(T.FReferenceNumber);
  const AnsiString Reply = diridi::ToAnsi(Library->SendRequest(R));
  FXMLResponse = SplitReplyLines(Reply);
  T.FResponseXML = Reply;
  T.FResponseGood = GetJSONValue("StatusCode", Reply) == "200";
  if (T.FResponseGood) {
    T.FResponseMessage = GetJSONValue("ServerMessage", Reply);
    T.FRequestResult = "Approved";
  } else {
    T.FResponseMessage = GetJSONValue("Message", Reply) + " (" + GetJSONValue("ErrorCode", Reply) + ") " +
                         GetJSONValue("ErrorMessage", Reply);
    T.FRequestResult = "Error";
  }
  diridi::Currency Value;
  // ParseAmount writes Value only on success, so a reply without a readable number leaves the
  // transaction's amount as it was.
  if (ParseAmount(GetJSONValue("CardBalance", Reply), Value)) T.FBalanceAmount = Value;
  if (ParseAmount(GetJSONValue("FinalTransactionAmount", Reply), Value)) T.FAuthorizedAmount = Value;
  T.FReferenceNumber = GetJSONValue("ReferenceCode", Reply);
  Files.SaveDebugFile("JSONResponse.txt", Reply);
  // Runs before the stop, so it sees the reply's message; a failed stop then replaces the message
  // but not FResponseGood.
  Record(T);
  if (!Library->StopGiftCard()) T.FResponseMessage = "Cannot Stop GiftCard DLL";
  Library->Unload();
  Files.EndTransactionAudit(T);
  return false;
}

}  // namespace backoffice
