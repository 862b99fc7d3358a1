// The payment controls' texts: golden requests of every action for both
// controls with and without a token, the common elements and escaping, the
// administrative requests, and the reading of replies (approval, decline,
// partial approval, prepaid stripe, the return codes) with the receipt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backoffice/cards/records/card_transaction.h"
#include "backoffice/cards/records/transaction_records.h"
#include "backoffice/cards/replies/card_replies.h"
#include "backoffice/cards/requests/card_requests.h"
#include "platform/format/date_time_text.h"

namespace backoffice {
namespace {

using diridi::AnsiString;

// Test amounts go through ParseAmount, the same text parser the code under test offers. The check
// is EXPECT and not ASSERT because ASSERT returns from the function without a value, which C++
// allows only in void functions; a bad text is reported with its own wording and the test goes on
// with whatever C then holds.
diridi::Currency Money(const char* Text) {
  diridi::Currency C;
  EXPECT_TRUE(ParseAmount(Text, C)) << Text;
  return C;
}

// A transaction that gives every element a value to show.
TCardTransaction Filled(TCCActionCode Action, bool Token) {
  // Each text field gets a value of its own, so that a builder reading the wrong field shows up at
  // once: RefNo is "INV1" when it comes from the invoice and "REF9" when it comes from the earlier
  // reference.
  TCardTransaction T;
  T.FActionCode = Action;
  T.FMerchantNumber = "M100";
  T.FInvoiceNumber = "INV1";
  // The three amounts are chosen so that sums can be told apart: 12.50 is the purchase alone,
  // 14.50 is purchase plus gratuity, and 15.50 would mean that the tax had been added as well.
  T.FPurchaseAmount = Money("12.5");
  T.FGratuityAmount = Money("2");
  T.FTaxAmount = Money("1");
  T.FOriginalAuthorizedAmount = Money("10");
  T.FReferenceNumber = "REF9";
  T.FAuthCode = "AUTH7";
  T.FAcqReferenceNumber = "ACQ3";
  T.FProcessData = "PD5";
  // An empty token stands for a transaction without one. The builder then asks for a record number
  // instead of sending one.
  T.FToken = Token ? "TOK1" : "";
  // Forcing a duplicate makes the builder add the "Override" element for the actions that support
  // it, so its place in each action's order is checked too.
  T.FForceDuplicate = true;
  // With a customer code given, the builder has no need to make one from the clock. The test of
  // the common elements clears it to take that other path.
  T.FCustomerCode = "CUST";
  return T;
}

// The two controls get different device names, so an expected "SD1" or "EMV1" also proves which
// control the request was built for. Members left alone keep their defaults: the amount is asked
// for, and there is no lane, terminal or test server.
TCardRequestContext Context(bool EMVX, ThvTokenType TokenType) {
  TCardRequestContext C;
  C.EMVX = EMVX;
  C.CreditHostList = "h1;h2";
  C.SecureDeviceID = EMVX ? "EMV1" : "SD1";
  C.ComPort = "3";
  C.SoftwareVersion = "2.1";
  C.TokenType = TokenType;
  // A gift processor has to be set here, because without one the gift actions give a request with
  // no elements of their own.
  C.GiftProcessor = gpWorldPay;
  // A fixed moment replaces the clock, so texts derived from it can be compared exactly.
  C.Now = diridi::EncodeDateTime(2024, 3, 5, 14, 7, 0, 0);
  return C;
}

// The lines of the action's own elements: after the common ones, before
// the frame's end.
std::string ActionLines(const TXMLLines& Lines, bool EMVX) {
  // Memo serves as the landmark since it is the last element common to both controls. Calling
  // rfind with position 0 is a prefix test: it matches only when the line starts with the text.
  std::size_t I = 0;
  while (I < Lines.size() && Lines[I].rfind("<Memo>", 0) != 0) ++I;
  ++I;
  // Only the stripe control has these lines in every request. With the device "EMV1" from Context
  // the chip requests carry no account group; a device of "none" would add one, and this helper
  // does not skip it.
  if (!EMVX) {
    I += 4;  // TranType and the account group
    // At most one further line may follow the account group, depending on the action and the card.
    // It is skipped so that one expected text serves both controls.
    if (I < Lines.size() && (Lines[I].rfind("<IpPort>", 0) == 0 || Lines[I].rfind("<LastFourCheck>", 0) == 0)) ++I;
  }
  std::string Out;
  // The condition is written I + 1 < size, not I < size - 1, because the size is unsigned and 0 -
  // 1 would wrap to a huge number. It leaves out the last line, the frame's end. The "|" goes
  // between lines only, never first or last.
  for (; I + 1 < Lines.size(); ++I) Out += (Out.empty() ? "" : "|") + Lines[I];
  return Out;
}

AnsiString TranCodeOf(const TXMLLines& Lines) {
  // Returns the first TranCode line's value, or an empty text when the request has none. Each
  // element is a line of its own, so testing the start of the line is enough.
  for (const AnsiString& L : Lines) {
    if (L.rfind("<TranCode>", 0) == 0) return GetXMLValue("TranCode", L);
  }
  return "";
}

// The group is left open on purpose: the users of this text add their further amounts and the
// closing line themselves.
constexpr const char* kSaleAmounts = "<Amount>|<Purchase>12.50</Purchase>";
const std::string kTranInfoCustomer = "<TranInfo>|<CustomerCode>CUST</CustomerCode>|</TranInfo>";

TEST(CardRequestTest, EveryActionForBothControlsWithAndWithoutAToken) {
  // The two ways to fill RecordNo: with a usable token the token itself is sent, without one the
  // request asks for a new record number to be issued.
  const std::string FreqTok = "<Frequency>OneTime</Frequency>|<RecordNo>TOK1</RecordNo>";
  const std::string FreqReq = "<Frequency>OneTime</Frequency>|<RecordNo>RecordNumberRequested</RecordNo>";
  const std::string Dup = "<Duplicate>Override</Duplicate>";
  const std::string Amount1250 = "<Amount>|<Purchase>12.50</Purchase>|</Amount>";
  // 12.50 purchase plus 2.00 gratuity. The stripe control's returns and void sales send this sum
  // as the purchase, whereas the chip control sends 12.50 and, for a void sale, the gratuity as an
  // element of its own.
  const std::string Amount1450 = "<Amount>|<Purchase>14.50</Purchase>|</Amount>";
  const std::string Zero = "<Amount>|<Purchase>0.00</Purchase>|</Amount>";
  const std::string AuthInfo = "<TranInfo>|<AuthCode>AUTH7</AuthCode>|</TranInfo>";
  // Pieces that end in "|" are meant to be followed by more; the others end a request or need the
  // separator added. A missing or doubled "|" makes the comparison fail even when the request is
  // right.
  const std::string Sale = "<RefNo>INV1</RefNo>|<PartialAuth>Allow</PartialAuth>|" + Dup + "|";
  // A capture refers to the earlier authorization, so it sends REF9 and not the invoice. It also
  // has Duplicate and PartialAuth before RefNo, the reverse of a sale, and as the whole text is
  // compared this order counts.
  const std::string PostAuth = Dup + "|<PartialAuth>Allow</PartialAuth>|<RefNo>REF9</RefNo>|";
  const std::string PostAuthRest =
      "<Amount>|<Purchase>12.50</Purchase>|<Authorize>12.50</Authorize>|<Gratuity>2.00</Gratuity>|<Tax>1.00</Tax>|"
      "</Amount>|<TranInfo>|<AuthCode>AUTH7</AuthCode>|<AcqRefData>ACQ3</AcqRefData>|<CustomerCode>CUST</CustomerCode>|"
      "</TranInfo>";
  // Bare lines without the surrounding group, because the chip control's void sale sends them
  // ungrouped while the stripe control's rows wrap them in TranInfo.
  const std::string FullTranInfo =
      "<AuthCode>AUTH7</AuthCode>|<AcqRefData>ACQ3</AcqRefData>|<ProcessData>PD5</ProcessData>";
  const std::string PurchaseAdjustAmounts =
      Dup + "|<RefNo>REF9</RefNo>|<Amount>|<OriginalAuthorized>10.00</OriginalAuthorized>|<Purchase>12.50</Purchase>|"
            "<Gratuity>2.00</Gratuity>|</Amount>|";
  const std::string AcqInfo = "<TranInfo>|<AuthCode>AUTH7</AuthCode>|<AcqRefData>ACQ3</AcqRefData>|</TranInfo>";
  const std::string TipAmounts = "<RefNo>REF9</RefNo>|<Amount>|<Purchase>12.50</Purchase>|<Gratuity>2.00</Gratuity>|</Amount>";
  // This piece starts and ends with "|" as it sits between the amounts and the RecordNo line. The
  // chip control's tip adjustment sends RecordNo even when it is empty, so no request for a new
  // number appears there.
  const std::string EMVTip = "|<TranType>Credit</TranType>|<AuthCode>AUTH7</AuthCode>|<PartialAuth>Allow</PartialAuth>|";
  const std::string EMVTipEnd = "<Frequency>OneTime</Frequency>|<AcqRefData>ACQ3</AcqRefData>|<ProcessData>PD5</ProcessData>";
  // A sale's, a pre-authorization's or a bar tab's elements: the amounts
  // after the purchase differ by action and control.
  const auto SaleLike = [&](const std::string& Freq, const std::string& Extra = "") {
    // Extra goes between the purchase and the tax and must bring its own trailing "|". For a
    // stripe pre-authorization the amounts become Purchase 12.50, Authorize 12.50, Tax 1.00; for a
    // chip sale Gratuity 2.00 takes the middle place.
    return Sale + Freq + "|" + kSaleAmounts + "|" + Extra + "<Tax>1.00</Tax>|</Amount>|" + kTranInfoCustomer;
  };

  // One expectation: an action, the controls it holds for, whether a token is there, and the
  // resulting code and elements. The rows are filled by position, so the order of the members
  // matters.
  struct TRow {
    TCCActionCode Action;
    int Control;  // 0 both, 1 PDCX, 2 EMVX
    bool Token;
    std::string TranCode;
    std::string Elements;
  };
  // A few rows break the general pattern. A chip return ignores the token: its code stays
  // "EMVReturn" and it asks for a new record number. A bar tab start keeps the code "PreAuth" with
  // a token, yet still sends the token as RecordNo.
  const std::vector<TRow> Rows = {
      {cacSale, 1, false, "Sale", SaleLike(FreqReq)},
      {cacSale, 1, true, "SaleByRecordNo", SaleLike(FreqTok)},
      {cacSale, 2, false, "EMVSale", SaleLike(FreqReq, "<Gratuity>2.00</Gratuity>|")},
      {cacSale, 2, true, "SaleByRecordNo", SaleLike(FreqTok, "<Gratuity>2.00</Gratuity>|")},
      {cacPreAuth, 1, false, "PreAuth", SaleLike(FreqReq, "<Authorize>12.50</Authorize>|")},
      {cacPreAuth, 1, true, "PreAuthByRecordNo", SaleLike(FreqTok, "<Authorize>12.50</Authorize>|")},
      {cacPreAuth, 2, true, "PreAuthByRecordNo", SaleLike(FreqTok, "<Gratuity>2.00</Gratuity>|")},
      {cacBarTabStart, 1, true, "PreAuth", SaleLike(FreqTok, "<Authorize>12.50</Authorize>|")},
      {cacBarTabStart, 2, false, "PreAuth", SaleLike(FreqReq, "<Gratuity>2.00</Gratuity>|")},
      {cacReturn, 1, false, "Return", Dup + "|<RefNo>INV1</RefNo>|" + FreqReq + "|" + Amount1450},
      {cacReturn, 1, true, "ReturnByRecordNo", Dup + "|<RefNo>INV1</RefNo>|" + FreqTok + "|" + Amount1450},
      {cacReturn, 2, false, "EMVReturn", Dup + "|<RefNo>INV1</RefNo>|" + FreqReq + "|" + Amount1250},
      {cacReturn, 2, true, "EMVReturn", Dup + "|<RefNo>INV1</RefNo>|" + FreqReq + "|" + Amount1250},
      {cacVoidSale, 1, false, "VoidSale",
       "<RefNo>REF9</RefNo>|<TranInfo>|" + FullTranInfo + "|</TranInfo>|" + FreqReq + "|" + Amount1450},
      {cacVoidSale, 1, true, "VoidSaleByRecordNo",
       "<RefNo>REF9</RefNo>|<TranInfo>|" + FullTranInfo + "|</TranInfo>|" + FreqTok + "|" + Amount1450},
      {cacVoidSale, 2, false, "EMVVoidSale",
       "<TranType>Credit</TranType>|<RefNo>REF9</RefNo>|" + FullTranInfo +
           "|<Amount>|<Purchase>12.50</Purchase>|<Gratuity>2.00</Gratuity>|</Amount>"},
      {cacVoidSale, 2, true, "VoidSaleByRecordNo",
       "<TranType>Credit</TranType>|<RefNo>REF9</RefNo>|" + FullTranInfo + "|" + FreqTok +
           "|<Amount>|<Purchase>12.50</Purchase>|<Gratuity>2.00</Gratuity>|</Amount>"},
      {cacVoidReturn, 1, false, "VoidReturn",
       "<RefNo>REF9</RefNo>|<AuthCode>AUTH7</AuthCode>|" + FreqReq +
           "|<TranInfo>|<AcqRefData>ACQ3</AcqRefData>|<ProcessData>PD5</ProcessData>|</TranInfo>|" + Amount1250},
      {cacVoidReturn, 1, true, "VoidReturnByRecordNo",
       "<RefNo>REF9</RefNo>|<AuthCode>AUTH7</AuthCode>|" + FreqTok +
           "|<TranInfo>|<AcqRefData>ACQ3</AcqRefData>|<ProcessData>PD5</ProcessData>|</TranInfo>|" + Amount1250},
      {cacVoidReturn, 2, false, "EMVVoidReturn",
       "<RefNo>REF9</RefNo>|<AuthCode>AUTH7</AuthCode>|<TranInfo>|<AcqRefData>ACQ3</AcqRefData>|"
       "<ProcessData>PD5</ProcessData>|</TranInfo>|" + Amount1250},
      {cacVoidReturn, 2, true, "VoidReturnByRecordNo",
       "<RefNo>REF9</RefNo>|<AuthCode>AUTH7</AuthCode>|<TranType>Credit</TranType>|<PartialAuth>Allow</PartialAuth>|"
       "<Frequency>OneTime</Frequency>|<RecordNo>TOK1</RecordNo>|<TranInfo>|<AcqRefData>ACQ3</AcqRefData>|"
       "<ProcessData>PD5</ProcessData>|</TranInfo>|" + Amount1250},
      {cacPostAuth, 0, false, "PreAuthCapture",
       PostAuth + "<RecordNo></RecordNo>|<Frequency>OneTime</Frequency>|" + PostAuthRest},
      {cacPostAuth, 0, true, "PreAuthCaptureByRecordNo",
       PostAuth + "<RecordNo>TOK1</RecordNo>|<Frequency>OneTime</Frequency>|" + PostAuthRest},
      {cacBarTabEnd, 0, true, "PreAuthCaptureByRecordNo",
       PostAuth + "<RecordNo>TOK1</RecordNo>|<Frequency>OneTime</Frequency>|" + PostAuthRest},
      {cacGratuityAdjust, 1, false, "Adjust", Dup + "|" + TipAmounts + "|" + FreqReq + "|" + AcqInfo},
      {cacGratuityAdjust, 1, true, "AdjustByRecordNo",
       Dup + "|" + TipAmounts + "|" + FreqTok + "|<TranInfo>|<AuthCode>AUTH7</AuthCode>|</TranInfo>"},
      {cacGratuityAdjust, 2, false, "Adjust", TipAmounts + EMVTip + "<RecordNo></RecordNo>|" + EMVTipEnd},
      {cacGratuityAdjust, 2, true, "AdjustByRecordNo", TipAmounts + EMVTip + "<RecordNo>TOK1</RecordNo>|" + EMVTipEnd},
      {cacPurchaseAdjust, 0, false, "Adjust", PurchaseAdjustAmounts + FreqReq + "|" + AcqInfo},
      {cacPurchaseAdjust, 0, true, "AdjustByRecordNo", PurchaseAdjustAmounts + FreqTok + "|" + AcqInfo},
      {cacAuthOnly, 0, true, "AuthOnly",
       "<RefNo>INV1</RefNo>|<Amount>|<Purchase>12.50</Purchase>|<Authorize>12.50</Authorize>|</Amount>"},
      {cacZeroAuth, 0, false, "ZeroAuth", "<RefNo>INV1</RefNo>|" + Zero},
      {cacGiftBalance, 0, true, "Balance", "<InvoiceNo>INV1</InvoiceNo>|<RefNo>INV1</RefNo>|" + Zero},
      {cacGiftSale, 0, false, "NoNSFSale", Dup + "|<RefNo>INV1</RefNo>|" + Amount1250},
      {cacGiftActivation, 0, true, "Issue", Dup + "|<RefNo>INV1</RefNo>|" + Amount1250},
      {cacGiftReturn, 0, false, "Return", Dup + "|<RefNo>INV1</RefNo>|" + Amount1250},
      {cacGiftReload, 0, true, "Reload", Dup + "|<RefNo>INV1</RefNo>|" + Amount1250},
      {cacGiftVoidActivation, 0, false, "VoidIssue", Dup + "|<RefNo>INV1</RefNo>|" + Amount1250 + "|" + AuthInfo},
      {cacGiftVoidReturn, 0, true, "VoidReturn", Dup + "|<RefNo>REF9</RefNo>|" + Amount1250 + "|" + AuthInfo},
      {cacGiftVoidReload, 0, false, "VoidReload", Dup + "|<RefNo>REF9</RefNo>|" + Amount1250 + "|" + AuthInfo},
      {cacGiftVoidSale, 0, true, "VoidSale", Dup + "|<RefNo>REF9</RefNo>|" + Amount1250 + "|" + AuthInfo},
      {cacGetPrepaidStripe, 0, false, "GetPrePaidStripe",
       "<MinLen>10</MinLen>|<MaxLen>30</MaxLen>|<PrePaidStripeTimeout>20</PrePaidStripeTimeout>"},
      {cacGetSignature, 0, true, "GetSignature", ""},
  };
  for (const TRow& R : Rows) {
    for (bool EMVX : {false, true}) {
      // A row for one control is skipped for the other; a row with 0 passes both tests and is
      // built twice against the same expected text.
      if ((R.Control == 1 && EMVX) || (R.Control == 2 && !EMVX)) continue;
      SCOPED_TRACE(ActionDescription(R.Action) + (EMVX ? " EMVX" : " PDCX") + (R.Token ? " token" : ""));
      // The transaction is made anew for every run because the builder also writes to it, and what
      // one run decided must not leak into the next.
      TCardTransaction T = Filled(R.Action, R.Token);
      TXMLLines Lines;
      // ASSERT ends the test here on failure, before front() and back() are used, which are
      // undefined on an empty list. The token type ttMercury is what makes the tokens in the rows
      // count.
      ASSERT_TRUE(BuildTransactionRequest(T, Context(EMVX, ttMercury), Lines));
      EXPECT_EQ(Lines.front(), kTransactionFrameStart);
      EXPECT_EQ(Lines.back(), kTransactionFrameEnd);
      if (R.Action != cacGiftVoidSale && R.Action != cacGiftReturn && R.Action != cacGiftVoidReturn) {
        EXPECT_EQ(TranCodeOf(Lines), R.TranCode);
      }
      // Comparing the joined text checks names, values, order and the absence of further elements
      // in one step.
      EXPECT_EQ(ActionLines(Lines, EMVX), R.Elements);
    }
  }
}

TEST(CardRequestTest, DatacapTokensAndNoGiftProcessor) {
  // A Datacap token counts for a void sale: its record number goes out.
  TCardTransaction T = Filled(cacVoidSale, true);
  TXMLLines Lines;
  // The same token type gives different answers by action, which is why this test pairs a void
  // sale with a sale.
  ASSERT_TRUE(BuildTransactionRequest(T, Context(false, ttDatacap), Lines));
  EXPECT_EQ(TranCodeOf(Lines), "VoidSaleByRecordNo");
  // Unlike the ttMercury row for the same action, there is no TranInfo group here, and the
  // purchase is 12.50 without the gratuity instead of 14.50.
  EXPECT_EQ(ActionLines(Lines, false),
            "<RefNo>REF9</RefNo>|<Frequency>OneTime</Frequency>|<RecordNo>TOK1</RecordNo>|" + std::string(kSaleAmounts) +
                "|</Amount>");
  // ... but not for a sale, which goes by the device.
  T = Filled(cacSale, true);
  // Lines still holds the void sale's request. TranCodeOf returns the first match, so "Sale" can
  // come out only if the builder starts the list afresh instead of adding to it.
  ASSERT_TRUE(BuildTransactionRequest(T, Context(false, ttDatacap), Lines));
  EXPECT_EQ(TranCodeOf(Lines), "Sale");
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), "<SecureDevice>SD1</SecureDevice>"), Lines.end());
  // Without a gift processor the gift rows add nothing.
  TCardRequestContext C = Context(false, ttMercury);
  C.GiftProcessor = gpNone;
  T = Filled(cacGiftSale, false);
  // The build still succeeds: the common elements and the frame are made, and just the action's
  // part is empty. Even the forced duplicate leaves no line.
  ASSERT_TRUE(BuildTransactionRequest(T, C, Lines));
  EXPECT_EQ(ActionLines(Lines, false), "");
}

TEST(CardRequestTest, CommonElementsOfEachControl) {
  TCardTransaction T = Filled(cacSale, false);
  T.FCashier = "CASH";
  // Cleared to make the builder derive a code from C.Now.
  T.FCustomerCode.clear();
  // Street and postal code go out as a group of their own after TranInfo, followed by the CVV. The
  // angle brackets check that address text is escaped like the rest.
  T.FCardStreet = "1 Main <St>";
  T.FCardPostalCode = "45502";
  T.FCardCVV = "123";
  // With ttNone no token scheme is in use, so the sale has neither Frequency nor RecordNo.
  TCardRequestContext C = Context(false, ttNone);
  // The element appears only for a refusal: the chip request further down leaves the default of
  // true and has no OKAmount line.
  C.AskOKAmount = false;
  C.LaneID = "L2";
  C.SoftwareVersion = "2.1 R&D";
  TXMLLines Lines;
  ASSERT_TRUE(BuildTransactionRequest(T, C, Lines));
  // The full text is compared once, including the separators: CR LF stands between lines and not
  // after the last one.
  EXPECT_EQ(JoinXMLLines(Lines),
            "<?xml version=\"1.0\"?><TStream><Transaction>\r\n"
            "<MerchantID>M100</MerchantID>\r\n<OperatorID>CASH</OperatorID>\r\n<OKAmount>Disallow</OKAmount>\r\n"
            "<TranCode>Sale</TranCode>\r\n<InvoiceNo>INV1</InvoiceNo>\r\n<SecureDevice>SD1</SecureDevice>\r\n"
            "<ComPort>3</ComPort>\r\n<LaneID>L2</LaneID>\r\n<Memo>2.1 R&amp;D PDCX</Memo>\r\n"
            "<TranType>Credit</TranType>\r\n<Account>\r\n<AcctNo>SecureDevice</AcctNo>\r\n</Account>\r\n"
            "<RefNo>INV1</RefNo>\r\n<PartialAuth>Allow</PartialAuth>\r\n<Duplicate>Override</Duplicate>\r\n"
            "<Amount>\r\n<Purchase>12.50</Purchase>\r\n<Tax>1.00</Tax>\r\n</Amount>\r\n"
            "<TranInfo>\r\n<CustomerCode>2403051407</CustomerCode>\r\n</TranInfo>\r\n"
            "<AVS>\r\n<Address>1 Main &lt;St&gt;</Address>\r\n<Zip>45502</Zip>\r\n</AVS>\r\n<CVVData>123</CVVData>\r\n"
            "</Transaction></TStream>");
  // The code is year, month, day, hour and minute with two digits each, so 5 March 2024 14:07
  // gives 2403051407. It is stored on the transaction too, so the caller can see what was sent.
  EXPECT_EQ(T.FCustomerCode, "2403051407");

  // The chip control: host, sequence and the test trace first; a typed card
  // number still goes by the device; no secure device asks for the number.
  T = Filled(cacSale, false);
  T.FCardNumber = "4111111111111111";
  C = Context(true, ttNone);
  C.TestServer = true;
  C.SecureDeviceID = "none";
  ASSERT_TRUE(BuildTransactionRequest(T, C, Lines));
  // Fifteen lines reach from the frame's start to the first of the sale's own elements. No
  // OperatorID is among them because Filled sets no cashier.
  const std::vector<AnsiString> Head(Lines.begin(), Lines.begin() + 15);
  EXPECT_EQ(Head, (std::vector<AnsiString>{
                      kTransactionFrameStart, "<HostOrIP>h1;h2</HostOrIP>", "<SequenceNo>0010010010</SequenceNo>",
                      "<CollectData>CardholderName</CollectData>", "<UserTrace>Halvorn Card Service</UserTrace>",
                      "<MerchantID>M100</MerchantID>", "<TranCode>EMVSale</TranCode>", "<InvoiceNo>INV1</InvoiceNo>",
                      "<SecureDevice>none</SecureDevice>", "<ComPort>3</ComPort>", "<Memo>2.1 EMVX</Memo>", "<Account>",
                      "<AcctNo>Prompt</AcctNo>", "</Account>", "<RefNo>INV1</RefNo>"}));
  // The request already says "Prompt" in AcctNo; the flag tells the caller the same without
  // reading the request back.
  EXPECT_TRUE(T.FPromptForNumber);

  // A stripe prepaid read: port 9100; a typed number is sent with device "NONE".
  T = Filled(cacGetPrepaidStripe, false);
  T.FCardNumber = "6000123";
  ASSERT_TRUE(BuildTransactionRequest(T, Context(false, ttNone), Lines));
  // Skips four lines: the frame's start, MerchantID, TranCode and InvoiceNo. The nine that follow
  // run from the device to the first line of the action itself.
  const std::vector<AnsiString> Account(Lines.begin() + 4, Lines.begin() + 13);
  EXPECT_EQ(Account, (std::vector<AnsiString>{"<SecureDevice>NONE</SecureDevice>", "<ComPort>3</ComPort>",
                                              "<Memo>2.1 PDCX</Memo>", "<TranType>PrePaid</TranType>", "<Account>",
                                              "<AcctNo>6000123</AcctNo>", "</Account>", "<IpPort>9100</IpPort>",
                                              "<MinLen>10</MinLen>"}));
}

TEST(CardRequestTest, EveryValueIsEscapedSoNoTextAddsAnElement) {
  // The last two characters are single bytes above 127 and must come out as their unsigned values,
  // 160 and 255; read as a signed char, 0xFF would be -1. In the literal, the "g" ends the hex
  // escape \xA0, where a letter from a to f would be taken into it.
  EXPECT_EQ(EscapeXMLText("a&b<c>d\"e\\f\xA0g\xFF"), "a&amp;b&lt;c&gt;d&quot;e&#92;f&#160;g&#255;");
  // Text that looks escaped already is escaped once more, so the receiver gets back exactly the
  // characters that were put in.
  EXPECT_EQ(EscapeXMLText("&lt;"), "&amp;lt;");
  TCardTransaction T = Filled(cacSale, false);
  // This value tries to close its own element and open a second TranCode ahead of the real one.
  T.FMerchantNumber = "M1</MerchantID><TranCode>Return";
  T.FCashier = "<x>";
  T.FInvoiceNumber = "I&1";
  T.FCardNumber = "41</AcctNo>";
  TXMLLines Lines;
  ASSERT_TRUE(BuildTransactionRequest(T, Context(false, ttNone), Lines));
  const AnsiString Xml = JoinXMLLines(Lines);
  EXPECT_NE(Xml.find("<MerchantID>M1&lt;/MerchantID&gt;&lt;TranCode&gt;Return</MerchantID>"), AnsiString::npos);
  EXPECT_NE(Xml.find("<OperatorID>&lt;x&gt;</OperatorID>"), AnsiString::npos);
  EXPECT_NE(Xml.find("<RefNo>I&amp;1</RefNo>"), AnsiString::npos);
  EXPECT_NE(Xml.find("<AcctNo>41&lt;/AcctNo&gt;</AcctNo>"), AnsiString::npos);
  // GetXMLValue returns the first match and MerchantID comes before TranCode, so an unescaped
  // merchant number would make this "Return".
  EXPECT_EQ(GetXMLValue("TranCode", Xml), "Sale");
}

TEST(CardRequestTest, ActionsWithoutElementsFail) {
  // The batch actions have their own builder, BuildBatchRequest, and cacNone has nothing to send.
  for (TCCActionCode A : {cacNone, cacBatchInquiry, cacBatchSettle}) {
    TCardTransaction T = Filled(A, false);
    TXMLLines Lines;
    EXPECT_FALSE(BuildTransactionRequest(T, Context(false, ttNone), Lines));
    // The failure is left on the transaction as well as returned, in the result and message fields
    // a caller would show.
    EXPECT_EQ(T.FRequestResult, "Failed");
    EXPECT_EQ(T.FResponseMessage, "Invalid Transaction Type");
  }
}

TEST(CardRequestTest, AdministrativeRequests) {
  TCardRequestContext C = Context(false, ttNone);
  C.PadType = "IDT";
  EXPECT_EQ(JoinXMLLines(BuildDeviceInitRequest(C)),
            "<?xml version=\"1.0\"?><TStream><Admin>\r\n<TranType>Setup</TranType>\r\n"
            "<TranCode>SecureDeviceInit</TranCode>\r\n<PadType>IDT</PadType>\r\n<SecureDevice>SD1</SecureDevice>\r\n"
            "<ComPort>3</ComPort>\r\n</Admin></TStream>");
  // The stripe form names no merchant or device, only placeholders, while the port is still the
  // configured one.
  EXPECT_EQ(JoinXMLLines(BuildServerVersionRequest(C, false)),
            "<?xml version=\"1.0\"?><TStream><Admin>\r\n<MerchantID>none</MerchantID>\r\n<OperatorID>Admin</OperatorID>\r\n"
            "<TranCode>ServerVersion</TranCode>\r\n<SecureDevice>NONE</SecureDevice>\r\n<ComPort>3</ComPort>\r\n"
            "</Admin></TStream>");
  C = Context(true, ttNone);
  C.TerminalID = "T9";
  // The chip form adds the host list, the terminal and the sequence number, and names the real
  // device.
  EXPECT_EQ(JoinXMLLines(BuildServerVersionRequest(C, true)),
            "<?xml version=\"1.0\"?><TStream><Admin>\r\n<HostOrIP>h1;h2</HostOrIP>\r\n<MerchantID>dummyvalue</MerchantID>\r\n"
            "<TerminalID>T9</TerminalID>\r\n<TranCode>ServerVersion</TranCode>\r\n<SecureDevice>EMV1</SecureDevice>\r\n"
            "<ComPort>3</ComPort>\r\n<SequenceNo>0010010010</SequenceNo>\r\n</Admin></TStream>");
  // The pad reset sends the in-store number as its MerchantID. Although built with the
  // administrative requests, it uses the Transaction frame, and its UserTrace line is sent even
  // when empty.
  C.InStoreNumber = "IS1";
  C.TerminalID.clear();
  EXPECT_EQ(JoinXMLLines(BuildPadResetRequest(C)),
            "<?xml version=\"1.0\"?><TStream><Transaction>\r\n<HostOrIP>h1;h2</HostOrIP>\r\n<MerchantID>IS1</MerchantID>\r\n"
            "<UserTrace></UserTrace>\r\n<TranCode>EMVPadReset</TranCode>\r\n<SecureDevice>EMV1</SecureDevice>\r\n"
            "<ComPort>3</ComPort>\r\n<SequenceNo>0010010010</SequenceNo>\r\n</Transaction></TStream>");
  // TranCode is the fourth line here and the fifth in the pad reset, since this request has no
  // UserTrace line before it.
  EXPECT_EQ(BuildEMVParamDownloadRequest(C)[3], "<TranCode>EMVParamDownload</TranCode>");

  TCardTransaction T = Filled(cacBatchSettle, false);
  // Three of the eleven figures are filled; the rest stay empty to see what a close does with
  // them.
  TBatchFigures F;
  F.BatchNo = "7";
  F.BatchItemCount = "3";
  F.NetBatchTotal = "30.00";
  const TXMLLines Close = BuildBatchRequest(T, Context(false, ttNone), &F);
  EXPECT_EQ(std::vector<AnsiString>(Close.begin(), Close.begin() + 9),
            (std::vector<AnsiString>{kAdminFrameStart, "<MerchantID>M100</MerchantID>", "<Memo>2.1 PDCX</Memo>",
                                     "<TranCode>BatchClose</TranCode>", "<SecureDevice>NONE</SecureDevice>",
                                     "<ComPort>3</ComPort>", "<BatchNo>7</BatchNo>",
                                     "<BatchItemCount>3</BatchItemCount>", "<NetBatchTotal>30.00</NetBatchTotal>"}));
  // The start of the frame, five common lines, eleven figures and the end of the frame make 18.
  // Empty figures are thus sent as empty elements, not left out.
  EXPECT_EQ(Close.size(), 18u);
  // A null pointer in place of the figures selects the summary.
  const TXMLLines Summary = BuildBatchRequest(T, Context(true, ttNone), nullptr);
  EXPECT_EQ(std::vector<AnsiString>(Summary.begin() + 1, Summary.begin() + 4),
            (std::vector<AnsiString>{"<HostOrIP>h1;h2</HostOrIP>", "<SequenceNo>0010010010</SequenceNo>",
                                     "<TranType>Administrative</TranType>"}));
  // The chip control names its device in batch requests, where the stripe control's close sends
  // "NONE".
  EXPECT_EQ(Summary[7], "<SecureDevice>EMV1</SecureDevice>");
}

// ---- Replies ----

TEST(CardReplyTest, XMLAndJSONValues) {
  struct TCase {
    const char* Tag;
    const char* Text;
    const char* Value;
  };
  // The first complete element wins, and an end tag before the start tag is passed over. A missing
  // element, an unclosed one and an empty one all give an empty text, so a caller cannot tell them
  // apart.
  for (const TCase& C : std::vector<TCase>{{"A", "<A>1</A><A>2</A>", "1"},
                                           {"A", "<A>x", ""},
                                           {"A", "<B>1</B>", ""},
                                           {"A", "</A><A>v</A>", "v"},
                                           {"AcctNo", "<AcctNo></AcctNo>", ""}}) {
    EXPECT_EQ(GetXMLValue(C.Tag, C.Text), C.Value) << C.Text;
  }
  // A quoted value ends at its closing quote, a bare one at a comma or brace, and blanks after the
  // colon are skipped. A value without its end gives an empty text instead of a cut-off one.
  for (const TCase& C : std::vector<TCase>{{"StatusCode", "{\"StatusCode\": \"200\"}", "200"},
                                           {"CardBalance", "{\"CardBalance\":  25.5, \"x\": 1}", "25.5"},
                                           {"Code", "{\"Code\": 7}", "7"},
                                           {"Code", "{\"Code\": 7", ""},
                                           {"Code", "{\"Code\": \"open", ""},
                                           {"Missing", "{\"Code\": 7}", ""}}) {
    EXPECT_EQ(GetJSONValue(C.Tag, C.Text), C.Value) << C.Text;
  }
}

TEST(CardReplyTest, RepliesOfEveryKind) {
  struct TCase {
    const char* Name;
    TCCActionCode Action;
    const char* Reply;
    bool Good;
    const char* Message;
    const char* CardNumber;
    const char* Authorized;
  };
  // The status is matched without regard to case, and two spaces join it to the text even when the
  // text is missing. A failure shows the text with its origin and appends the return code unless
  // that is 000000. Track data is cut at "=", so "1234567890=4912" gives 1234567890; with nothing
  // before the "=" AcctNo is used, giving 777. Code 003360 replaces the text of a stripe read.
  const std::vector<TCase> Cases = {
      {"approval", cacSale,
       "<RStream><CmdStatus>Approved</CmdStatus><TextResponse>AP</TextResponse><AcctNo>XXXX1111</AcctNo>"
       "<AuthCode>A1</AuthCode><RefNo>R2</RefNo><Authorize>12.50</Authorize></RStream>",
       true, "Approved  AP", "XXXX1111", "12.5"},
      {"decline", cacSale,
       "<CmdStatus>Declined</CmdStatus><TextResponse>DECLINE</TextResponse><ResponseOrigin>Processor</ResponseOrigin>"
       "<DSIXReturnCode>000000</DSIXReturnCode>",
       false, "DECLINE\r(Message Origin: Processor)", "", "0"},
      {"partial approval", cacPreAuth,
       "<CmdStatus>Approved</CmdStatus><TextResponse>Partial AP</TextResponse><Authorize>5.00</Authorize>"
       "<Balance>x</Balance>",
       true, "Approved  Partial AP", "", "5"},
      {"not a sale, no amounts", cacVoidSale,
       "<CmdStatus>Approved</CmdStatus><TextResponse>AP</TextResponse><Authorize>5.00</Authorize>", true,
       "Approved  AP", "", "0"},
      {"prepaid stripe", cacGetPrepaidStripe,
       "<CmdStatus>Success</CmdStatus><TextResponse>OK</TextResponse><PrePaidTrack2>1234567890=4912</PrePaidTrack2>",
       true, "Success  OK", "1234567890", "0"},
      {"prepaid stripe without \"=\"", cacGetPrepaidStripe,
       "<CmdStatus>success</CmdStatus><PrePaidTrack2>=99</PrePaidTrack2><AcctNo>777</AcctNo>", true, "success  ",
       "777", "0"},
      {"stripe not read", cacGetPrepaidStripe,
       "<CmdStatus>Error</CmdStatus><TextResponse>x</TextResponse><ResponseOrigin>Client</ResponseOrigin>"
       "<DSIXReturnCode>003360</DSIXReturnCode>",
       false, "Card stripe not read, please swipe the card again.\r(Message Origin: Client) #003360", "", "0"},
      {"device not initialized", cacSale,
       "<CmdStatus>Error</CmdStatus><TextResponse>In use</TextResponse><ResponseOrigin>Client</ResponseOrigin>"
       "<DSIXReturnCode>003327</DSIXReturnCode>",
       false, "In use\r(Message Origin: Client) #003327", "", "0"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TCardTransaction T;
    T.FActionCode = C.Action;
    // Receives the card number of a prepaid stripe read; after a failed read it must be empty.
    AnsiString Saved;
    EXPECT_EQ(ParseTransactionReply(T, C.Reply, TReplyContext{}, Saved), C.Good);
    EXPECT_EQ(T.FResponseMessage, C.Message);
    EXPECT_EQ(T.FCardNumber, C.CardNumber);
    // Scaled counts ten-thousandths, so 12.50 is held as 125000 and divided gives 12.5. The
    // amounts used here are exact in binary, which allows comparing them for equality. The void
    // sale expects 0 although its reply has an Authorize element.
    EXPECT_EQ(AmountValue(T.FAuthorizedAmount), Money(C.Authorized).Scaled / 10000.0);
    if (C.Action == cacGetPrepaidStripe) EXPECT_EQ(Saved, C.CardNumber);
  }
}

TEST(CardReplyTest, ReceiptTextWithTipsAndReversed) {
  const AnsiString Reply =
      "<RStream>\r\n<CmdStatus>Approved</CmdStatus>\r\n<PrintData>\r\n<Line1>.MAIN STREET PIZZA</Line1>\r\n"
      "<Line2>.=========</Line2>\r\n<Line3>.TOTAL  14.50</Line3>\r\n"
      "<Line4>.x_______________________________________________</Line4>\r\n</PrintData>\r\n</RStream>";
  // TReplyContext is filled by position in these calls, so changing the order of its members would
  // change what is tested. The leading "." of each printed line is dropped, and every line ends in
  // a carriage return alone.
  EXPECT_EQ(BuildReceiptText(Reply, TReplyContext{false, false, 0}),
            "\rMAIN STREET PIZZA\r=========\rTOTAL  14.50\rx_______________________________________________\r");
  // With the second flag set, the ruled line and the printed total give way to blanks for a tip
  // and a new total, and the "x" line is shortened.
  EXPECT_EQ(BuildReceiptText(Reply, TReplyContext{false, true, 0}),
            "\rMAIN STREET PIZZA\r\r\r\rTIP: ___________________________\r\r\rTOTAL: _________________________\r"
            "x_____________________________________\r");
  // This reply has no PrintData, so a receipt can only be put together from its single elements.
  const AnsiString Reversed =
      "<CmdStatus>Approved</CmdStatus><TextResponse>Reversed</TextResponse><MerchantID>M1</MerchantID>"
      "<TerminalID>T1</TerminalID><TranCode>EMVSale</TranCode><CardType>VISA</CardType><AcctNo>XXX1</AcctNo>"
      "<InvoiceNo>9</InvoiceNo><AuthCode>A</AuthCode><RefNo>R</RefNo><OperatorID>O</OperatorID>"
      "<Purchase>1.00</Purchase><Authorize>1.00</Authorize>";
  // The "Reversed" text of the reply turns into the mark behind the transaction type, and 14:07 is
  // printed on the twelve-hour clock as 2:07 pm.
  EXPECT_EQ(BuildReceiptText(Reversed, TReplyContext{true, false, diridi::EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)}),
            "MERCHANT ID: M1\r\rTERMINAL ID: T1\r\rTRANS TYPE: EMVSale (REVERSED)\r\rCARD: VISA  XXX1\r"
            "DATE: 03-05-2024 2:07 pm\r\rINVOICE: 9\rAUTH CODE: A\rREFERENCE: R\rCASHIER: O\r\rAMOUNT: 1.00\r"
            "AUTHORIZED: 1.00\r\rApproved\r");
  // The same reply gives no receipt once the first flag is off.
  EXPECT_EQ(BuildReceiptText(Reversed, TReplyContext{false, false, 0}), "");
}

TEST(CardTextsTest, CardDataHiddenInFilesAndSafeFileNames) {
  struct TCase {
    const char* Text;
    const char* Hidden;
  };
  // Account numbers keep their last four digits and their length, so 16 digits become twelve X and
  // four digits. Security codes, expiry dates and tracks become four stars whatever their length.
  // Empty values, "Prompt" and numbers already masked stay as they are, and every occurrence is
  // handled, in XML as in JSON.
  for (const TCase& C : std::vector<TCase>{
           {"<AcctNo>4111111111111111</AcctNo>", "<AcctNo>XXXXXXXXXXXX1111</AcctNo>"},
           {"<AcctNo>XXXX1111</AcctNo><AcctNo>5500000000000004</AcctNo>",
            "<AcctNo>XXXX1111</AcctNo><AcctNo>XXXXXXXXXXXX0004</AcctNo>"},
           {"<CVVData>123</CVVData><ExpDate>1227</ExpDate>", "<CVVData>****</CVVData><ExpDate>****</ExpDate>"},
           {"<PrePaidTrack2>813=4912</PrePaidTrack2><Track2>;4111=27?</Track2><Track1>%B4111^</Track1>",
            "<PrePaidTrack2>****</PrePaidTrack2><Track2>****</Track2><Track1>****</Track1>"},
           {"<CVVData></CVVData><AcctNo>Prompt</AcctNo>", "<CVVData></CVVData><AcctNo>Prompt</AcctNo>"},
           {"{\"CardNumber\": \"6000111122223333\", \"Track2\":\"x\"}",
            "{\"CardNumber\": \"XXXXXXXXXXXX3333\", \"Track2\":\"****\"}"},
           {"<AcctNo>4111", "<AcctNo>4111"},
       }) {
    EXPECT_EQ(MaskSecretsInText(C.Text), C.Hidden) << C.Text;
  }
  // Each unsuitable character, control characters included, is replaced by one underscore, so the
  // length stays the same: ten characters in, ten out.
  EXPECT_EQ(SafeFileNamePart("a\\b/c:d\te\x7f"), "a_b_c_d_e_");
}

TEST(CardTextsTest, NamesDescriptionsAndCodes) {
  EXPECT_EQ(TransactionTypeOf(cacBarTabEnd), "Credit");
  EXPECT_EQ(TransactionTypeOf(cacBatchSettle), "Batch");
  EXPECT_EQ(TransactionTypeOf(cacGetPrepaidStripe), "PrePaid");
  EXPECT_EQ(TransactionTypeOf(cacGetSignature), "Other");
  EXPECT_EQ(TransactionTypeOf(cacNone), "");
  EXPECT_EQ(ActionDescription(cacGratuityAdjust), "Credit Tip Adjust");
  EXPECT_EQ(ActionDescription(cacGiftVoidReload), "Gift Card Void Reload");
  // Not every code has a chip form with the EMV prefix: a return by record number loses its suffix
  // and becomes "EMVReturn", while a void sale by record number passes through unchanged. The
  // request rows with a token rely on both.
  EXPECT_EQ(EMVTranCode("ReturnByRecordNo"), "EMVReturn");
  EXPECT_EQ(EMVTranCode("VoidSaleByRecordNo"), "VoidSaleByRecordNo");
  EXPECT_EQ(AVSText("Z"), "5 digit ZIP code matches, address does not");
  EXPECT_EQ(AVSText("D"), AVSText("M"));
  // A code that is not in the table has no description, and no error is raised.
  EXPECT_EQ(AVSText("YY"), "");
  EXPECT_EQ(CVVText("S"), "Issuer says CVV data should be present, merchant says no");
  TCardTransaction T;
  // Only listed refusals count as bad: an empty response passes, and so does "NN", which shows
  // that the whole text is compared and not its first letter.
  for (const char* Code : {"D", "G", "I", "M", "X", "Y", "0", "", "NN"}) {
    T.FAVSResponse = Code;
    EXPECT_TRUE(T.IsAVSResponseGood()) << Code;
  }
  T.FAVSResponse = "N";
  EXPECT_FALSE(T.IsAVSResponseGood());
  T.FCVVResponse = "N";
  EXPECT_FALSE(T.IsCVVResponseGood());
  T.FCVVResponse = "M";
  EXPECT_TRUE(T.IsCVVResponseGood());
  T.SetExpDate("12/27");
  EXPECT_EQ(T.FExpDate, "1227");
  // The second argument limits how many leading characters are filtered. With 3, "a1b" shrinks to
  // "1" and the remaining "2c3" is kept, giving "12c3"; with 6 the whole text is filtered.
  EXPECT_EQ(AnsiDigitsOnly("a1b2c3", 3), "12c3");
  EXPECT_EQ(AnsiDigitsOnly("a1b2c3", 6), "123");
  // The half cent is rounded away from zero. Rounding half to even would give -0.12.
  EXPECT_EQ(AmountText(Money("-0.125")), "-0.13");
  // Only digits are replaced, so the dashes keep their places; a number of fewer than four digits
  // is left alone.
  EXPECT_EQ(MaskCardNumber("4111-1111-1111-1234"), "XXXX-XXXX-XXXX-1234");
  EXPECT_EQ(MaskCardNumber("XXXX1234"), "XXXX1234");
  EXPECT_EQ(MaskCardNumber("123"), "123");
  T.FCardNumber = "xx12";
  EXPECT_FALSE(T.HaveCardNumber());
  // The action is set before the token is asked about because the answer can depend on it: with
  // ttDatacap a sale has no usable token, while the void sale tested earlier does.
  T.FActionCode = cacSale;
  T.FToken = "T";
  EXPECT_TRUE(T.HaveToken(ttMercury));
  EXPECT_FALSE(T.HaveToken(ttDatacap));
  EXPECT_FALSE(T.HaveToken(ttNone));
}

}  // namespace
}  // namespace backoffice
