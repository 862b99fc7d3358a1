/*
 * Builds the XML texts for the payment controls as lists of lines. BuildTransactionRequest writes
 * a common head, then the elements of the chosen action, then the closing frame; the
 * administrative and batch builders fill an admin frame in the same way, while the pad reset uses
 * the transaction frame. Values pass through TRequestWriter to AddXMLElement, which escapes them,
 * and JoinXMLLines makes one text of the list. The context selects the control (EMVX or PDCX) and
 * the token type, which together decide the elements. Building a transaction request can also
 * change fields of the transaction.
 */
#include "backoffice/cards/requests/card_requests.h"

#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

AnsiString RequestMemo(const TCardRequestContext& C) { return C.SoftwareVersion + (C.EMVX ? " EMVX" : " PDCX"); }

// The element writer of one request.
class TRequestWriter {
 public:
  // Keeps a reference to the caller's list, so the list must outlive the writer.
  TRequestWriter(TXMLLines& Lines) : L(Lines) {}
  void E(const AnsiString& Name, const AnsiString& Value, bool Omit = false) { AddXMLElement(L, Name, Value, Omit); }
  // Text goes in unescaped, so this is for fixed tags and frame lines; values belong in E.
  void Line(const char* Text) { L.emplace_back(Text); }
  TXMLLines& L;
};

}  // namespace

// Works byte by byte and does not look at its own output, so the "&" of an entity it has just
// written is not escaped again. Text that arrives already escaped is escaped a second time, so
// callers pass plain values.
AnsiString EscapeXMLText(const AnsiString& Text) {
  AnsiString Out;
  Out.reserve(Text.size());
  for (char C : Text) {
    // The cast matters for 160 and 255: where char is signed these bytes are negative and would
    // not match their cases.
    switch (static_cast<unsigned char>(C)) {
      case '&': Out += "&amp;"; break;
      case '<': Out += "&lt;"; break;
      case '>': Out += "&gt;"; break;
      case '"': Out += "&quot;"; break;
      case '\\': Out += "&#92;"; break;
      case 160: Out += "&#160;"; break;
      case 255: Out += "&#255;"; break;
      default: Out += C;
    }
  }
  return Out;
}

// An empty value without OmitWhenEmpty still yields an element, such as "<RefNo></RefNo>". Name is
// written as it stands, unescaped.
void AddXMLElement(TXMLLines& Lines, const AnsiString& Name, const AnsiString& Value, bool OmitWhenEmpty) {
  if (Value.empty() && OmitWhenEmpty) return;
  Lines.push_back("<" + Name + ">" + EscapeXMLText(Value) + "</" + Name + ">");
}

// Line breaks go between lines only, so the text does not end with one and an empty list gives "".
AnsiString JoinXMLLines(const TXMLLines& Lines) {
  AnsiString Text;
  for (std::size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0) Text += "\r\n";
    Text += Lines[I];
  }
  return Text;
}

// Lines is cleared first, so a list can be reused. On false it holds an unfinished request without
// its closing frame and must not be sent; the reason is then in T. On true T may still have
// changed: the prompt flag, the customer code and, for a gift balance, the invoice number can be
// filled in here.
bool BuildTransactionRequest(TCardTransaction& T, const TCardRequestContext& C, TXMLLines& Lines) {
  Lines.clear();
  TRequestWriter W(Lines);
  const bool EMVX = C.EMVX;
  const bool PDCX = !EMVX;
  const bool Mercury = C.TokenType == ttMercury;
  const bool Datacap = C.TokenType == ttDatacap;
  const TCCActionCode Action = T.FActionCode;
  AnsiString TranCode = T.ActionCodeName(C.TokenType);
  // The comparisons with names such as "VoidSaleByRecordNo" further down see the name after this
  // mapping.
  if (EMVX) TranCode = EMVTranCode(TranCode);

  W.Line(kTransactionFrameStart);
  if (EMVX) {
    W.E("HostOrIP", C.CreditHostList);
    W.E("SequenceNo", kSequenceNo);
    W.E("CollectData", "CardholderName");
    if (C.TestServer) W.E("UserTrace", kTestUserTrace);
  }
  W.E("MerchantID", T.FMerchantNumber);
  W.E("TerminalID", C.TerminalID, true);
  W.E("OperatorID", T.FCashier, true);
  if (!C.AskOKAmount) W.E("OKAmount", "Disallow");
  W.E("TranCode", TranCode);
  W.E("InvoiceNo", T.FInvoiceNumber);
  // PDCX needs the device only when neither a token nor a card number is at hand; EMVX names it in
  // each request.
  const bool UseDevice = (!T.HaveToken(C.TokenType) && T.FCardNumber.empty()) || EMVX;
  W.E("SecureDevice", UseDevice ? C.SecureDeviceID : AnsiString("NONE"));
  W.E("ComPort", C.ComPort);
  // Without a device the number has to be keyed in. This must stay ahead of the account block,
  // which reads the flag to choose "Prompt".
  if (UpperCaseText(C.SecureDeviceID) == "NONE") T.FPromptForNumber = true;
  W.E("LaneID", C.LaneID, true);
  W.E("Memo", RequestMemo(C));
  if (PDCX) {
    W.E("TranType", T.TransactionType());
    W.Line("<Account>");
    // A known card number comes first, then the keyed prompt, and the device reads the card when
    // neither applies.
    W.E("AcctNo", T.HaveCardNumber() ? T.FCardNumber : AnsiString(T.FPromptForNumber ? "Prompt" : "SecureDevice"));
    W.Line("</Account>");
    if (T.TransactionType() == "PrePaid") {
      W.E("IpPort", "9100");
    } else {
      W.E("LastFourCheck", diridi::ToAnsi(T.FLastFourCheck), true);
    }
  } else if (T.FPromptForNumber) {
    W.Line("<Account>");
    W.E("AcctNo", "Prompt");
    W.Line("</Account>");
  }

  const AnsiString Purchase = AmountText(T.FPurchaseAmount);
  // For Mercury the tip is folded into the purchase: 20.00 with a 3.00 tip gives 23.00, while
  // other token types keep 20.00. The PDCX return and void use this, as they write no separate
  // Gratuity element.
  const AnsiString PurchaseWithTip =
      Mercury ? AmountText(AddAmounts(T.FPurchaseAmount, T.FGratuityAmount)) : Purchase;
  const auto Dup = [&] {
    if (T.FForceDuplicate) W.E("Duplicate", "Override");
  };
  // Sends the stored token, or asks for a new one when the transaction has none.
  const auto FreqRec = [&] {
    W.E("Frequency", FrequencyText(T.FFrequency));
    W.E("RecordNo", T.FToken.empty() ? AnsiString("RecordNumberRequested") : T.FToken);
  };
  // An empty code is made from the current time, two digits each for year, month, day, hour and
  // minute. It is stored in T, so a later request for the same transaction repeats it rather than
  // making another.
  const auto CustomerCode = [&](bool Omit) {
    if (T.FCustomerCode.empty()) T.FCustomerCode = diridi::FormatDateTime("yymmddhhnn", C.Now);
    W.E("CustomerCode", T.FCustomerCode, Omit);
  };
  const auto AmountGroup = [&](const AnsiString& Value) {
    W.Line("<Amount>");
    W.E("Purchase", Value);
    W.Line("</Amount>");
  };
  const auto AuthCodeInfo = [&] {
    W.Line("<TranInfo>");
    W.E("AuthCode", T.FAuthCode);
    W.Line("</TranInfo>");
  };
  // The gift actions below add their own elements only when a gift processor is set.
  const bool HaveGift = C.GiftProcessor != gpNone;

  switch (Action) {
    case cacSale:
    case cacPreAuth:
    case cacBarTabStart:
      W.E("RefNo", T.FInvoiceNumber);
      W.E("PartialAuth", "Allow");
      Dup();
      if (Mercury) FreqRec();
      W.Line("<Amount>");
      W.E("Purchase", Purchase);
      // For PDCX, a pre-authorization and the start of a bar tab state the amount to hold as well;
      // a plain sale does not.
      if (PDCX && Action != cacSale) W.E("Authorize", Purchase);
      if (EMVX) {
        // Asking on the device takes precedence over a tip already entered; with neither, no
        // Gratuity element is written.
        if (T.FPromptForGratuity) {
          W.E("Gratuity", "Prompt");
        } else if (!IsZero(T.FGratuityAmount)) {
          W.E("Gratuity", AmountText(T.FGratuityAmount));
        }
      }
      if (!IsZero(T.FTaxAmount)) W.E("Tax", AmountText(T.FTaxAmount));
      W.Line("</Amount>");
      W.Line("<TranInfo>");
      CustomerCode(false);
      W.Line("</TranInfo>");
      if (PDCX) {
        // The block is opened only when street or postal code is known, so it is not sent empty;
        // inside it the missing one of the two is left out.
        if (!T.FCardStreet.empty() || !T.FCardPostalCode.empty()) {
          W.Line("<AVS>");
          W.E("Address", T.FCardStreet, true);
          W.E("Zip", T.FCardPostalCode, true);
          W.Line("</AVS>");
        }
        W.E("CVVData", T.FCardCVV, true);
      }
      break;
    case cacReturn:
      Dup();
      W.E("RefNo", T.FInvoiceNumber);
      if (EMVX) {
        if (Mercury) {
          W.E("Frequency", FrequencyText(T.FFrequency));
          // The chip return requests a new record number even when T holds a token, unlike FreqRec
          // in the PDCX branch.
          W.E("RecordNo", "RecordNumberRequested");
        }
        AmountGroup(Purchase);
      } else {
        if (Mercury && T.FMIDType != mitInternet) FreqRec();
        AmountGroup(PurchaseWithTip);
      }
      break;
    case cacVoidSale: {
      if (EMVX) W.E("TranType", T.TransactionType());
      // Mercury falls back to the invoice number when the sale left no reference; for the others
      // an empty RefNo is left out.
      if (Mercury && T.FReferenceNumber.empty()) {
        W.E("RefNo", T.FInvoiceNumber);
      } else {
        W.E("RefNo", T.FReferenceNumber, true);
      }
      const bool Reference = !T.FAcqReferenceNumber.empty() || !T.FProcessData.empty() || !T.FAuthCode.empty();
      // The sale's references go along for Mercury, or without a token type for a plain
      // "VoidSale", and only if at least one of them is known. PDCX wraps them in TranInfo, EMVX
      // writes them at the top level.
      if ((Mercury || (C.TokenType == ttNone && TranCode == "VoidSale")) && Reference) {
        if (PDCX) W.Line("<TranInfo>");
        W.E("AuthCode", T.FAuthCode, true);
        W.E("AcqRefData", T.FAcqReferenceNumber, true);
        if (Mercury || EMVX) W.E("ProcessData", T.FProcessData, true);
        if (PDCX) W.Line("</TranInfo>");
      }
      if (EMVX) {
        if (TranCode == "VoidSaleByRecordNo") {
          if (Datacap) {
            W.E("PartialAuth", "Allow");
            W.E("RecordNo", T.FToken);
            W.E("AuthCode", T.FAuthCode, true);
            W.E("AcqRefData", T.FAcqReferenceNumber, true);
          }
          FreqRec();
        }
        W.Line("<Amount>");
        W.E("Purchase", Purchase);
        // The chip control gets purchase and tip as separate elements, so the plain Purchase is
        // used here and not PurchaseWithTip.
        if (!IsZero(T.FGratuityAmount)) W.E("Gratuity", AmountText(T.FGratuityAmount));
        W.Line("</Amount>");
      } else {
        if (Mercury && T.FMIDType != mitInternet) FreqRec();
        // Datacap names the stored record only when the code voids by record number; an empty
        // token leaves RecordNo out.
        if (Datacap && TranCode == "VoidSaleByRecordNo") {
          W.E("Frequency", FrequencyText(T.FFrequency));
          W.E("RecordNo", T.FToken, true);
        }
        AmountGroup(PurchaseWithTip);
      }
      break;
    }
    case cacVoidReturn:
      W.E("RefNo", T.FReferenceNumber);
      W.E("AuthCode", T.FAuthCode);
      if (EMVX && TranCode == "VoidReturnByRecordNo") {
        if (Mercury) W.E("TranType", T.TransactionType());
        W.E("PartialAuth", "Allow");
        W.E("Frequency", FrequencyText(T.FFrequency));
        W.E("RecordNo", T.FToken);
      }
      if (PDCX && Mercury) FreqRec();
      // Both values are needed here, unlike the sale's void, where one known reference is enough.
      if (!T.FAcqReferenceNumber.empty() && !T.FProcessData.empty()) {
        W.Line("<TranInfo>");
        W.E("AcqRefData", T.FAcqReferenceNumber);
        W.E("ProcessData", T.FProcessData);
        W.Line("</TranInfo>");
      }
      AmountGroup(Purchase);
      break;
    case cacPostAuth:
    case cacBarTabEnd:
      Dup();
      W.E("PartialAuth", "Allow");
      W.E("RefNo", T.FReferenceNumber);
      if (Mercury) {
        W.E("RecordNo", T.FToken);
        W.E("Frequency", FrequencyText(T.FFrequency));
      }
      W.Line("<Amount>");
      // The final amount goes out as both Purchase and Authorize; tip and tax are listed beside
      // it, not added to it.
      W.E("Purchase", Purchase);
      W.E("Authorize", Purchase);
      if (!IsZero(T.FGratuityAmount)) W.E("Gratuity", AmountText(T.FGratuityAmount));
      if (!IsZero(T.FTaxAmount)) W.E("Tax", AmountText(T.FTaxAmount));
      W.Line("</Amount>");
      W.Line("<TranInfo>");
      W.E("AuthCode", T.FAuthCode);
      W.E("AcqRefData", T.FAcqReferenceNumber);
      CustomerCode(true);
      W.Line("</TranInfo>");
      break;
    case cacGratuityAdjust:
      if (PDCX) Dup();
      W.E("RefNo", T.FReferenceNumber);
      W.Line("<Amount>");
      W.E("Purchase", Purchase);
      // The tip is written even when zero, so an adjustment can take a tip back to nothing.
      W.E("Gratuity", AmountText(T.FGratuityAmount));
      W.Line("</Amount>");
      // The chip form is flat and complete at its break; everything after it in this case is for
      // PDCX.
      if (EMVX) {
        W.E("TranType", T.TransactionType());
        W.E("AuthCode", T.FAuthCode);
        W.E("PartialAuth", "Allow");
        W.E("RecordNo", T.FToken);
        W.E("Frequency", FrequencyText(T.FFrequency));
        W.E("AcqRefData", T.FAcqReferenceNumber);
        W.E("ProcessData", T.FProcessData);
        break;
      }
      if (Mercury) FreqRec();
      if (Datacap) {
        W.E("Frequency", FrequencyText(T.FFrequency));
        if (TranCode == "AdjustByRecordNo") W.E("RecordNo", T.FToken, true);
      }
      // AcqRefData belongs to the plain "Adjust" only, so without an AuthCode the block is opened
      // just for that code, which keeps it from being empty.
      if (!T.FAuthCode.empty() || (!T.FAcqReferenceNumber.empty() && TranCode == "Adjust")) {
        W.Line("<TranInfo>");
        W.E("AuthCode", T.FAuthCode, true);
        if (TranCode == "Adjust") W.E("AcqRefData", T.FAcqReferenceNumber, true);
        W.Line("</TranInfo>");
      }
      break;
    case cacPurchaseAdjust:
      Dup();
      W.E("RefNo", T.FReferenceNumber);
      W.Line("<Amount>");
      // Carries the amount first authorized next to the new purchase, so both the old and the new
      // figure are in the request.
      W.E("OriginalAuthorized", AmountText(T.FOriginalAuthorizedAmount));
      W.E("Purchase", Purchase);
      W.E("Gratuity", AmountText(T.FGratuityAmount));
      W.Line("</Amount>");
      if (Mercury) {
        FreqRec();
      } else if (TranCode == "AdjustByRecordNo") {
        W.E("RecordNo", T.FToken, true);
      }
      if (!T.FAcqReferenceNumber.empty() && !T.FAuthCode.empty()) {
        W.Line("<TranInfo>");
        W.E("AuthCode", T.FAuthCode);
        W.E("AcqRefData", T.FAcqReferenceNumber);
        W.Line("</TranInfo>");
      }
      break;
    case cacAuthOnly:
      W.E("RefNo", T.FInvoiceNumber);
      W.Line("<Amount>");
      W.E("Purchase", Purchase);
      W.E("Authorize", Purchase);
      W.Line("</Amount>");
      break;
    case cacZeroAuth:
      W.E("RefNo", T.FInvoiceNumber);
      // A zero authorization is sent with a fixed zero, whatever purchase amount T holds.
      AmountGroup("0.00");
      break;
    case cacGiftBalance:
      if (!HaveGift) break;
      if (T.FInvoiceNumber.empty()) T.FInvoiceNumber = "Balance Check";
      W.E("InvoiceNo", T.FInvoiceNumber);
      W.E("RefNo", T.FInvoiceNumber);
      AmountGroup("0.00");
      break;
    case cacGiftSale:
    case cacGiftActivation:
    case cacGiftReturn:
    case cacGiftReload:
      if (!HaveGift) break;
      Dup();
      W.E("RefNo", T.FInvoiceNumber);
      AmountGroup(Purchase);
      break;
    case cacGiftVoidActivation:
      if (!HaveGift) break;
      Dup();
      // Voiding an activation refers to the invoice number, while the other gift voids below refer
      // to the stored reference number.
      W.E("RefNo", T.FInvoiceNumber);
      AmountGroup(Purchase);
      AuthCodeInfo();
      break;
    case cacGiftVoidReturn:
    case cacGiftVoidReload:
    case cacGiftVoidSale:
      if (!HaveGift) break;
      Dup();
      W.E("RefNo", T.FReferenceNumber);
      AmountGroup(Purchase);
      AuthCodeInfo();
      break;
    case cacGetPrepaidStripe:
      // A stripe read has no amount or RefNo. ParseTransactionReply takes the card number from its
      // reply and remembers it for the gift actions that follow.
      W.E("MinLen", "10");
      W.E("MaxLen", "30");
      W.E("PrePaidStripeTimeout", "20");
      break;
    // The common head written above is the whole request for a signature.
    case cacGetSignature:
      break;
    default:
      // The outcome is put into T as if a reply had failed, so the caller finds the message in the
      // same fields.
      T.FRequestResult = "Failed";
      T.FResponseMessage = "Invalid Transaction Type";
      T.FResponseGood = false;
      return false;
  }
  W.Line(kTransactionFrameEnd);
  return true;
}

namespace {

// The chip control's administrative form: host, merchant (or a stand-in
// text), terminal, the test trace, the code, the device, its port and the
// sequence number. The pad reset writes an empty trace rather than none.
TXMLLines ChipAdminRequest(const TCardRequestContext& C, bool TransactionFrame, const char* NoMerchant,
                           const char* TranCode) {
  // The opening and closing frames are chosen by the same flag and must stay a pair.
  TXMLLines Lines{TransactionFrame ? kTransactionFrameStart : kAdminFrameStart};
  TRequestWriter W(Lines);
  W.E("HostOrIP", C.CreditHostList);
  // The element is written even without a store number; each caller passes the text to put in its
  // place.
  W.E("MerchantID", C.InStoreNumber.empty() ? AnsiString(NoMerchant) : C.InStoreNumber);
  W.E("TerminalID", C.TerminalID, true);
  if (C.TestServer || TransactionFrame) W.E("UserTrace", C.TestServer ? AnsiString(kTestUserTrace) : AnsiString());
  W.E("TranCode", TranCode);
  W.E("SecureDevice", C.SecureDeviceID);
  W.E("ComPort", C.ComPort);
  W.E("SequenceNo", kSequenceNo);
  W.Line(TransactionFrame ? kTransactionFrameEnd : kAdminFrameEnd);
  return Lines;
}

}  // namespace

// With a chip device the shared chip form is used, which names host and device. The other form has
// no host, sets the device to "NONE" and adds an operator.
TXMLLines BuildServerVersionRequest(const TCardRequestContext& C, bool WithEMVDevice) {
  if (WithEMVDevice) return ChipAdminRequest(C, false, "dummyvalue", "ServerVersion");
  TXMLLines Lines{kAdminFrameStart};
  TRequestWriter W(Lines);
  W.E("MerchantID", C.InStoreNumber.empty() ? AnsiString("none") : C.InStoreNumber);
  W.E("TerminalID", C.TerminalID, true);
  W.E("OperatorID", "Admin");
  W.E("TranCode", "ServerVersion");
  W.E("SecureDevice", "NONE");
  W.E("ComPort", C.ComPort);
  W.Line(kAdminFrameEnd);
  return Lines;
}

// Addresses the pad alone: type, device and port, with no merchant, terminal or host.
TXMLLines BuildDeviceInitRequest(const TCardRequestContext& C) {
  TXMLLines Lines{kAdminFrameStart};
  TRequestWriter W(Lines);
  W.E("TranType", "Setup");
  W.E("TranCode", "SecureDeviceInit");
  W.E("PadType", C.PadType);
  W.E("SecureDevice", C.SecureDeviceID);
  W.E("ComPort", C.ComPort);
  W.Line(kAdminFrameEnd);
  return Lines;
}

TXMLLines BuildEMVParamDownloadRequest(const TCardRequestContext& C) {
  return ChipAdminRequest(C, false, "none", "EMVParamDownload");
}

TXMLLines BuildPadResetRequest(const TCardRequestContext& C) { return ChipAdminRequest(C, true, "none", "EMVPadReset"); }

// Close selects the request: null asks for a summary, otherwise the batch is closed with the
// figures it points to. The pointer is used during the call only.
TXMLLines BuildBatchRequest(const TCardTransaction& T, const TCardRequestContext& C, const TBatchFigures* Close) {
  TXMLLines Lines{kAdminFrameStart};
  TRequestWriter W(Lines);
  if (C.EMVX) {
    W.E("HostOrIP", C.CreditHostList);
    W.E("SequenceNo", kSequenceNo);
    W.E("TranType", "Administrative");
  }
  W.E("MerchantID", T.FMerchantNumber);
  W.E("TerminalID", C.TerminalID, true);
  W.E("Memo", RequestMemo(C));
  W.E("OperatorID", T.FCashier, true);
  W.E("TranCode", Close == nullptr ? "BatchSummary" : "BatchClose");
  // Only the chip control is given the device here; PDCX gets "NONE" even when one is configured.
  W.E("SecureDevice", C.EMVX ? C.SecureDeviceID : AnsiString("NONE"));
  W.E("ComPort", C.ComPort);
  if (Close != nullptr) {
    // The figures are written as given, empty ones included, so the caller must have filled them
    // all before closing.
    W.E("BatchNo", Close->BatchNo);
    W.E("BatchItemCount", Close->BatchItemCount);
    W.E("NetBatchTotal", Close->NetBatchTotal);
    W.E("CreditPurchaseCount", Close->CreditPurchaseCount);
    W.E("CreditPurchaseAmount", Close->CreditPurchaseAmount);
    W.E("CreditReturnCount", Close->CreditReturnCount);
    W.E("CreditReturnAmount", Close->CreditReturnAmount);
    W.E("DebitPurchaseCount", Close->DebitPurchaseCount);
    W.E("DebitPurchaseAmount", Close->DebitPurchaseAmount);
    W.E("DebitReturnCount", Close->DebitReturnCount);
    W.E("DebitReturnAmount", Close->DebitReturnAmount);
  }
  W.Line(kAdminFrameEnd);
  return Lines;
}

}  // namespace backoffice
