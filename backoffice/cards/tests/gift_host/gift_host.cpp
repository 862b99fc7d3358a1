// The gift-card library of the card tests, built as "GiftHostX.dll" beside
// the test program. SendRequest answers a JSON text: an approval that
// echoes its arguments, or, for a card number beginning with "9", an error.
#include <string>

namespace {
std::u16string gReply;

std::u16string Text(const char16_t* Value) { return Value != nullptr ? std::u16string(Value) : std::u16string(); }
}  // namespace

extern "C" {

int StartGiftCard() { return 1; }

const char16_t* SendRequest(int Action, int ForceDuplicate, int TestMode, const char16_t* MerchantNumber,
                            const char16_t* CardNumber, const char16_t* PurchaseAmount, const char16_t* GratuityAmount,
                            const char16_t* InvoiceNumber, const char16_t* Cashier, const char16_t* ReferenceNumber) {
  const std::u16string Card = Text(CardNumber);
  if (!Card.empty() && Card[0] == u'9') {
    gReply = u"{\"StatusCode\": \"400\", \"Message\": \"Declined\", \"ErrorCode\": 51, \"ErrorMessage\": "
             u"\"Card is not active\", \"CardNumber\": \"" + Card + u"\"}";
    return gReply.c_str();
  }
  std::u16string Numbers;
  for (int N : {Action, ForceDuplicate, TestMode}) Numbers += static_cast<char16_t>(u'0' + N % 10);
  gReply = u"{\"StatusCode\": \"200\", \"ServerMessage\": \"Approved " + Numbers + u"\", \"CardBalance\": 25.5, "
           u"\"FinalTransactionAmount\": \"" + Text(PurchaseAmount) + u"\", \"ReferenceCode\": \"R-" +
           Text(InvoiceNumber) + u"\", \"Arguments\": \"" + Text(MerchantNumber) + u"|" + Text(GratuityAmount) +
           u"|" + Text(Cashier) + u"|" + Text(ReferenceNumber) + u"\", \"CardNumber\": \"" + Card + u"\"}";
  return gReply.c_str();
}

int StopGiftCard() { return 1; }
}
