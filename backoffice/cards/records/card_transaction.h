// TCardTransaction: one card transaction as the card services run it: what
// to do (the action), the card and amounts it concerns, and what the reply
// said. The fields are plain data that the request builder reads and the
// reply reader fills; the derived texts (action name and description, AVS
// and CVV texts) are here so that every user reads the same tables.
//
// Amounts are Currency (four decimals). Texts are Windows-1252 except
// FLastFourCheck. The object owns its log lines. Not thread-safe.
//
// Also here: AnsiDigitsOnly, the text helpers of amounts as the payment
// controls read them ("#0.00", always "."), and MaskCardNumber, the form a
// card number takes in anything written for people (files, records).
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

enum TCCActionCode {
  cacNone,
  cacSale,
  cacReturn,
  cacVoidSale,
  cacPreAuth,
  cacPostAuth,
  cacVoidReturn,
  cacGratuityAdjust,
  cacPurchaseAdjust,
  cacAuthOnly,
  cacZeroAuth,
  cacBarTabStart,
  cacBarTabEnd,
  cacBatchInquiry,
  cacBatchSettle,
  cacGiftBalance,
  cacGiftSale,
  cacGiftActivation,
  cacGiftReturn,
  cacGiftReload,
  cacGiftVoidActivation,
  cacGiftVoidReturn,
  cacGiftVoidReload,
  cacGiftVoidSale,
  cacGetPrepaidStripe,
  cacGetSignature
};
inline constexpr int kActionCodeCount = cacGetSignature + 1;

enum ThvProcessor { prNone, prWorldPay, prPaywick, prOther };
enum ThvGiftProcessor { gpNone, gpWorldPay, gpPaywick };
enum ThvConnectionType { cpNone, cpMercuryDirect, cpNETePay };
enum ThvCardServerType { stLive, stTest, stTestStandIn };
enum ThvTokenType { ttNone, ttMercury, ttDatacap };
enum ThvMIDType { mitUnknown, mitInStore, mitPhoneOrder, mitInternet, mitGiftCard };
enum ThvFrequencyType { frtOneTime, frtRecurring };

// "Credit" (actions 1-12), "Batch" (13, 14), "PrePaid" (15-24), "Other"
// (25), "" (none).
diridi::AnsiString TransactionTypeOf(TCCActionCode Action);
bool IsGiftAction(TCCActionCode Action);       // 15 to 23
bool IsBatchAction(TCCActionCode Action);      // 13, 14
bool IsBarTabAction(TCCActionCode Action);     // 11, 12
// The TranCode sent (with or without a token) and the description.
diridi::AnsiString ActionName(TCCActionCode Action, bool WithToken);
diridi::AnsiString ActionDescription(TCCActionCode Action);
// The chip control's TranCode for a stripe control's one.
diridi::AnsiString EMVTranCode(const diridi::AnsiString& TranCode);
diridi::AnsiString FrequencyText(ThvFrequencyType Frequency);
// Texts of one-letter codes; "" for any other code.
diridi::AnsiString AVSText(const diridi::AnsiString& Code);
diridi::AnsiString CVVText(const diridi::AnsiString& Code);

// The text with every non-digit removed from its first Count characters,
// the rest unchanged; Count <= 0 or >= the length filters all of it.
diridi::AnsiString AnsiDigitsOnly(const diridi::AnsiString& Text, diridi::Integer Count);

// "#0.00" with "." whatever the regional settings.
diridi::AnsiString AmountText(diridi::Currency Value);
// A decimal number with "." ("12", "-3.5", "0.125"); false for anything else.
bool ParseAmount(const diridi::AnsiString& Text, diridi::Currency& Value);
diridi::Currency AddAmounts(diridi::Currency A, diridi::Currency B);
diridi::Currency SubtractAmounts(diridi::Currency A, diridi::Currency B);
inline bool IsZero(diridi::Currency A) { return A.Scaled == 0; }
inline double AmountValue(diridi::Currency A) {
  return static_cast<double>(A.Scaled) / static_cast<double>(diridi::Currency::Scale);
}

// The text upper-cased as the code page does it.
diridi::AnsiString UpperCaseText(const diridi::AnsiString& Text);

// Every digit but the last four becomes "X"; other characters stay. A
// number that already holds an "X" is taken as masked and kept.
diridi::AnsiString MaskCardNumber(const diridi::AnsiString& Number);

struct TCardTransaction {
  diridi::Integer FTRID = 0;
  diridi::AnsiString FCardNumber;
  diridi::AnsiString FExpDate;
  bool FForceDuplicate = false;
  diridi::AnsiString FInvoiceNumber, FCardName, FTrack2, FCashier, FCardIssuer;
  TCCActionCode FActionCode = cacNone;
  bool FCardSwiped = false, FCardPresent = false;
  diridi::Currency FTaxAmount;
  bool FTaxExempt = false;
  diridi::Currency FPurchaseAmount, FOriginalAuthorizedAmount, FBalanceAmount;
  diridi::AnsiString FCardStreet, FCardPostalCode, FCardCVV;
  diridi::AnsiString FAuthCode, FCustomerCode;
  diridi::AnsiString FResponseXML, FPrintData;
  bool FResponseGood = false;
  diridi::AnsiString FResponseMessage, FRequestResult;
  diridi::AnsiString FAVSResponse, FCVVResponse;
  diridi::AnsiString FAcqReferenceNumber, FReferenceNumber;
  std::vector<diridi::AnsiString> FLog;
  diridi::Currency FGratuityAmount;
  diridi::AnsiString FMerchantNumber;
  ThvMIDType FMIDType = mitInStore;
  diridi::Integer FPoints = 0, FUnits = 0, FPromoID = 0;
  diridi::Currency FPrice;
  diridi::Integer FPointsBalance = 0;
  diridi::AnsiString FServerResponse, FServerGetFilePath;
  std::int64_t FRecFileSize = 0, FCountSoFar = 0;
  ThvFrequencyType FFrequency = frtOneTime;
  diridi::AnsiString FToken, FProcessData;
  diridi::Currency FAuthorizedAmount;
  bool FPromptForNumber = false, FPromptForGratuity = false;
  diridi::WideString FLastFourCheck;
  diridi::Integer FEMVResetCount = -1;

  // Every field back to its starting value (in-store merchant, one-time
  // frequency, no log).
  void Clear();
  // Keeps digits only.
  void SetExpDate(const diridi::AnsiString& Value) { FExpDate = AnsiDigitsOnly(Value, 0); }
  void SetCardSwiped(bool Value) {
    FCardSwiped = Value;
    if (Value) FCardPresent = true;
  }
  // Read as 2 while never set.
  diridi::Integer EMVResetCount() const { return FEMVResetCount == -1 ? 2 : FEMVResetCount; }

  bool HaveCardNumber() const;
  bool HaveToken(ThvTokenType TokenType) const;
  diridi::AnsiString TransactionType() const { return TransactionTypeOf(FActionCode); }
  diridi::AnsiString ActionCodeName(ThvTokenType TokenType) const { return ActionName(FActionCode, HaveToken(TokenType)); }
  diridi::AnsiString ActionCodeDescription() const { return ActionDescription(FActionCode); }
  diridi::AnsiString AVSResponse() const { return AVSText(FAVSResponse); }
  diridi::AnsiString CVVResponse() const { return CVVText(FCVVResponse); }
  bool IsAVSResponseGood() const;
  bool IsCVVResponseGood() const;
};

}  // namespace backoffice
