// A gift-card library for the tests: SendRequest answers a JSON text that
// echoes its arguments; StartGiftCard and StopGiftCard count their calls.
#include <string>

namespace {
int gStarts = 0;
// Keeps the last answer alive after SendRequest returns. The pointer handed out refers to this
// buffer, so a caller has to copy the text before the next request replaces it.
std::u16string gReply;

std::u16string Field(const char16_t* Name, const char16_t* Value) {
  // A null argument is echoed as an empty string, so the answer has the same fields either way.
  return std::u16string(u"\"") + Name + u"\": \"" + (Value != nullptr ? Value : u"") + u"\"";
}
}  // namespace

extern "C" {

int StartGiftCard() { return ++gStarts; }

const char16_t* SendRequest(int Action, int ForceDuplicate, int TestMode, const char16_t* MerchantNumber,
                            const char16_t* CardNumber, const char16_t* PurchaseAmount, const char16_t* GratuityAmount,
                            const char16_t* InvoiceNumber, const char16_t* Cashier, const char16_t* ReferenceNumber) {
  std::u16string Numbers;
  // Just the last decimal digit is echoed: Action 12 with the other two 0 gives "200".
  for (int N : {Action, ForceDuplicate, TestMode}) Numbers += static_cast<char16_t>(u'0' + N % 10);
  gReply = u"{\"StatusCode\": \"200\", \"Numbers\": \"" + Numbers + u"\", " + Field(u"Merchant", MerchantNumber) + u", " +
           Field(u"Card", CardNumber) + u", " + Field(u"Purchase", PurchaseAmount) + u", " +
           Field(u"Gratuity", GratuityAmount) + u", " + Field(u"Invoice", InvoiceNumber) + u", " +
           Field(u"Cashier", Cashier) + u", " + Field(u"Reference", ReferenceNumber) + u"}";
  return gReply.c_str();
}

// Returns the number of starts so far and leaves it unchanged.
int StopGiftCard() { return gStarts; }
}
