/*
 * Turns the payment controls' reply text into fields of a TCardTransaction and into receipt text.
 * ParseTransactionReply drives the work: it pulls values out with GetXMLValue, settles the card
 * number by action, then composes a message for a refusal or takes references, receipt and amounts
 * for an approval. BuildReceiptText walks the same reply line by line through SplitReplyLines. The
 * helpers keep no state; the one value carried between calls is the caller's SavedGiftNumber, set
 * by a prepaid stripe read and used by later gift actions.
 */
#include "backoffice/cards/replies/card_replies.h"

#include "platform/format/date_time_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

bool ReplyStartsWith(const AnsiString& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Leaves Into as it was when the text is empty or does not parse, so an element absent from the
// reply does not wipe an amount the transaction already holds.
void ReadReplyAmount(const AnsiString& Text, diridi::Currency& Into) {
  diridi::Currency Value;
  if (!Text.empty() && ParseAmount(Text, Value)) Into = Value;
}

}  // namespace

// The search includes the closing bracket, so "Purchase" does not match "<PurchaseTotal>".
// Entities in the value are returned undecoded.
AnsiString GetXMLValue(const AnsiString& Tag, const AnsiString& Text) {
  const AnsiString Open = "<" + Tag + ">";
  const std::size_t Start = Text.find(Open);
  if (Start == AnsiString::npos) return "";
  const std::size_t From = Start + Open.size();
  const std::size_t End = Text.find("</" + Tag + ">", From);
  if (End == AnsiString::npos) return "";
  return Text.substr(From, End - From);
}

AnsiString GetJSONValue(const AnsiString& Key, const AnsiString& Text) {
  const AnsiString Quoted = "\"" + Key + "\"";
  const std::size_t At = Text.find(Quoted);
  if (At == AnsiString::npos) return "";
  // The extra character stepped over is the colon: in {"Amount": 12.5} the blank is skipped next
  // and the value ends at the brace, giving 12.5.
  std::size_t I = At + Quoted.size() + 1;
  while (I < Text.size() && Text[I] == ' ') ++I;
  if (I >= Text.size()) return "";
  if (Text[I] == '"') {
    const std::size_t End = Text.find('"', I + 1);
    return End == AnsiString::npos ? AnsiString() : Text.substr(I + 1, End - I - 1);
  }
  const std::size_t End = Text.find_first_of(",}", I);
  return End == AnsiString::npos ? AnsiString() : Text.substr(I, End - I);
}

std::vector<AnsiString> SplitReplyLines(const AnsiString& Reply) {
  std::vector<AnsiString> Lines;
  std::size_t Start = 0;
  while (Start <= Reply.size()) {
    std::size_t End = Reply.find('\n', Start);
    if (End == AnsiString::npos) End = Reply.size();
    AnsiString Line = Reply.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    // Drops the empty piece after a final line break but keeps blank lines inside:
    // "a\r\n\r\nb\r\n" gives "a", "" and "b".
    if (!(End == Reply.size() && Line.empty())) Lines.push_back(Line);
    Start = End + 1;
  }
  return Lines;
}

bool ParseTransactionReply(TCardTransaction& T, const AnsiString& Reply, const TReplyContext& C,
                           AnsiString& SavedGiftNumber) {
  AnsiString Clean;
  // Tabs are dropped from the stored copy only; the values below are read from Reply itself.
  for (char Ch : Reply) {
    if (Ch != '\t') Clean += Ch;
  }
  T.FResponseXML = Clean;
  T.FRequestResult = GetXMLValue("CmdStatus", Reply);
  T.FAVSResponse = GetXMLValue("AVSResult", Reply);
  T.FCVVResponse = GetXMLValue("CVVResult", Reply);

  const AnsiString Type = T.TransactionType();
  if (T.FActionCode == cacGetPrepaidStripe) {
    AnsiString Number = GetXMLValue("PrePaidTrack2", Reply);
    const std::size_t Equals = Number.find('=');
    // Track data such as "12345=678" is cut to "12345". With no separator, or one in first place,
    // AcctNo is preferred, and the uncut track text stays only when AcctNo is empty.
    if (Equals != AnsiString::npos && Equals >= 1) {
      Number = Number.substr(0, Equals);
    } else {
      const AnsiString Account = GetXMLValue("AcctNo", Reply);
      if (!Account.empty()) Number = Account;
    }
    T.FCardNumber = Number;
    // Set before approval is checked and even when empty, so a stripe read without a number also
    // clears the previous card's number.
    SavedGiftNumber = Number;
  } else if (IsGiftAction(T.FActionCode)) {
    // A number already on the transaction wins, then the last stripe read, then the reply's
    // AcctNo.
    if (T.FCardNumber.empty()) T.FCardNumber = !SavedGiftNumber.empty() ? SavedGiftNumber : GetXMLValue("AcctNo", Reply);
  } else if (T.FActionCode != cacNone) {
    T.FCardNumber = GetXMLValue("AcctNo", Reply);
  }
  T.FAuthCode = GetXMLValue("AuthCode", Reply);
  T.FAcqReferenceNumber = GetXMLValue("AcqRefData", Reply);
  T.FToken = GetXMLValue("RecordNo", Reply);
  T.FCardIssuer = GetXMLValue("CardType", Reply);
  if (Type == "PrePaid") ReadReplyAmount(GetXMLValue("Purchase", Reply), T.FPurchaseAmount);

  const AnsiString Text = GetXMLValue("TextResponse", Reply);
  // The dots force a whole-word match: "Success" becomes ".SUCCESS." and is found, while an empty
  // status gives ".." and counts as not approved.
  const bool Approved = AnsiString(".APPROVED.SUCCESS.").find("." + UpperCaseText(T.FRequestResult) + ".") != AnsiString::npos;
  if (!Approved) {
    const AnsiString Code = GetXMLValue("DSIXReturnCode", Reply);
    AnsiString Message = Code == kStripeNotReadCode ? AnsiString(kStripeNotReadMessage) : Text;
    Message += "\r(Message Origin: " + GetXMLValue("ResponseOrigin", Reply) + ")";
    if (Code != "000000") Message += " #" + Code;
    T.FResponseMessage = Message;
    return false;
  }
  T.FResponseMessage = T.FRequestResult + "  " + Text;
  T.FReferenceNumber = GetXMLValue("RefNo", Reply);
  T.FProcessData = GetXMLValue("ProcessData", Reply);
  T.FPrintData = BuildReceiptText(Reply, C);
  // Other actions stop here with their amounts untouched; prepaid, sale and partially approved
  // replies go on to the authorized and balance amounts.
  if (Type != "PrePaid" && T.FActionCode != cacSale && UpperCaseText(Text) != "PARTIAL AP") return true;
  ReadReplyAmount(GetXMLValue("Authorize", Reply), T.FAuthorizedAmount);
  if (T.FActionCode == cacSale && T.FPromptForGratuity) ReadReplyAmount(GetXMLValue("Gratuity", Reply), T.FGratuityAmount);
  ReadReplyAmount(GetXMLValue("Balance", Reply), T.FBalanceAmount);
  return true;
}

AnsiString BuildReceiptText(const AnsiString& Reply, const TReplyContext& C) {
  const std::vector<AnsiString> Lines = SplitReplyLines(Reply);
  AnsiString Receipt;
  bool Inside = false;
  bool Found = false;
  for (const AnsiString& Line : Lines) {
    if (!Inside) {
      if (Line.find("<PrintData>") == AnsiString::npos) continue;
      Inside = true;
    }
    if (Line.find("</PrintData>") != AnsiString::npos) break;
    Found = true;
    // The text lies between the first dot and "</Li": "<Line3>.TOTAL 5.00</Line3>" gives "TOTAL
    // 5.00", its later dot kept. A line without "</Li", such as the opening tag alone, becomes a
    // blank receipt line.
    const std::size_t Dot = Line.find('.');
    const std::size_t From = Dot == AnsiString::npos ? 0 : Dot + 1;
    const std::size_t To = Line.find("</Li", From);
    AnsiString Text = To == AnsiString::npos ? AnsiString() : Line.substr(From, To - From);
    if (C.CanDoTips) {
      if (Text.find("===") != AnsiString::npos) continue;
      // The printed total gives way to blank tip and total lines for the customer to fill in.
      if (ReplyStartsWith(Text, "TOTAL")) {
        Receipt += "\r\r\rTIP: ___________________________\r\r\rTOTAL: _________________________\r";
        continue;
      }
      if (ReplyStartsWith(UpperCaseText(Text), "X_")) Text = Text.substr(0, 38);
    }
    Receipt += Text + "\r";
  }
  // A chip reversal without print data gets a receipt put together from the reply's own elements;
  // any print line found rules this out.
  if (!Found && C.EMVX && UpperCaseText(GetXMLValue("TextResponse", Reply)) == "REVERSED") {
    const auto V = [&](const char* Tag) { return GetXMLValue(Tag, Reply); };
    Receipt = "MERCHANT ID: " + V("MerchantID") + "\r\r" + "TERMINAL ID: " + V("TerminalID") + "\r\r" +
              "TRANS TYPE: " + V("TranCode") + " (REVERSED)\r\r" + "CARD: " + V("CardType") + "  " + V("AcctNo") +
              "\r" + "DATE: " + diridi::FormatDateTime("mm-dd-yyyy h:nn am/pm", C.Now) + "\r\r" + "INVOICE: " +
              V("InvoiceNo") + "\r" + "AUTH CODE: " + V("AuthCode") + "\r" + "REFERENCE: " + V("RefNo") + "\r" +
              "CASHIER: " + V("OperatorID") + "\r\r" + "AMOUNT: " + V("Purchase") + "\r" + "AUTHORIZED: " +
              V("Authorize") + "\r\r" + V("CmdStatus") + "\r";
  }
  return Receipt;
}

}  // namespace backoffice
