// The XML requests the card services send to the payment controls: the
// stripe control "PDCX" and the chip control "EMVX".
//
// A request is a list of lines joined with CR LF: the frame's first line
// ("<?xml version="1.0"?><TStream><Transaction>" or "...<Admin>"), one line
// per element ("<Name>value</Name>"), group lines ("<Account>" ...
// "</Account>", "<Amount>", "<TranInfo>", "<AVS>") and the frame's last
// line. Every value is escaped (EscapeXMLText), so no card, name or address
// text can open or close an element. Amounts are "#0.00" with ".".
//
// What a request needs of the service is given as a TCardRequestContext,
// so that the builders are pure apart from reading the clock when a
// customer code must be made. The transaction builder also sets what it
// decides on the transaction: PromptForNumber (no secure device), the
// default customer code, the invoice of a gift balance, and the failure of
// an action without elements.
#pragma once

#include <vector>

#include "backoffice/cards/records/card_transaction.h"

namespace backoffice {

using TXMLLines = std::vector<diridi::AnsiString>;

inline constexpr const char* kTransactionFrameStart = "<?xml version=\"1.0\"?><TStream><Transaction>";
inline constexpr const char* kTransactionFrameEnd = "</Transaction></TStream>";
inline constexpr const char* kAdminFrameStart = "<?xml version=\"1.0\"?><TStream><Admin>";
inline constexpr const char* kAdminFrameEnd = "</Admin></TStream>";
inline constexpr const char* kSequenceNo = "0010010010";
inline constexpr const char* kTestUserTrace = "Halvorn Card Service";

diridi::AnsiString EscapeXMLText(const diridi::AnsiString& Text);
// One element line (the value escaped); none when empty and OmitWhenEmpty.
void AddXMLElement(TXMLLines& Lines, const diridi::AnsiString& Name, const diridi::AnsiString& Value,
                   bool OmitWhenEmpty = false);
diridi::AnsiString JoinXMLLines(const TXMLLines& Lines);

struct TCardRequestContext {
  bool EMVX = false;                   // the chip control carries this transaction
  diridi::AnsiString CreditHostList;   // ";"-separated
  bool TestServer = false;             // adds the test user trace
  diridi::AnsiString TerminalID;
  bool AskOKAmount = true;
  diridi::AnsiString SecureDeviceID;   // of the control in use
  diridi::AnsiString ComPort;
  diridi::AnsiString LaneID;
  diridi::AnsiString SoftwareVersion;  // without the control's name
  ThvTokenType TokenType = ttNone;
  ThvGiftProcessor GiftProcessor = gpNone;
  diridi::AnsiString InStoreNumber;
  diridi::AnsiString PadType;
  diridi::TDateTime Now = 0;           // for a customer code made here
};

// The transaction request. False (RequestResult "Failed", ResponseMessage
// "Invalid Transaction Type") for an action without elements: the batch
// actions and none.
bool BuildTransactionRequest(TCardTransaction& T, const TCardRequestContext& C, TXMLLines& Lines);

// The administrative requests.
TXMLLines BuildServerVersionRequest(const TCardRequestContext& C, bool WithEMVDevice);
TXMLLines BuildDeviceInitRequest(const TCardRequestContext& C);
TXMLLines BuildEMVParamDownloadRequest(const TCardRequestContext& C);
TXMLLines BuildPadResetRequest(const TCardRequestContext& C);

// The batch figures a summary reply gives and a close sends back.
struct TBatchFigures {
  diridi::AnsiString BatchNo, BatchItemCount, NetBatchTotal, CreditPurchaseCount, CreditPurchaseAmount,
      CreditReturnCount, CreditReturnAmount, DebitPurchaseCount, DebitPurchaseAmount, DebitReturnCount,
      DebitReturnAmount;
};
// Summary when Close is null, close with its figures otherwise.
TXMLLines BuildBatchRequest(const TCardTransaction& T, const TCardRequestContext& C, const TBatchFigures* Close);

}  // namespace backoffice
