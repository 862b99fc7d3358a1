/*
 * Supplies the rules behind a card transaction: what each action is called and which group it
 * belongs to, what reply codes mean, and how amounts and card numbers turn into text and back. The
 * action functions depend on the numeric order of TCCActionCode, both for their ranges and as the
 * index into one name table. The transaction's own methods build on these, with HaveToken deciding
 * which of two names an action is sent under.
 */
#include "backoffice/cards/records/card_transaction.h"

#include <cctype>
#include <cstdlib>

#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/format_settings.h"
#include "platform/format/number_format.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Currency;

namespace {

struct TActionNames {
  const char* Name;
  const char* WithToken;
  const char* Description;
};

// Indexed by the action's number, so rows must stay in enum order and a new action needs its row
// at the same place. Names are not unique: both adjusts send "Adjust", and a bar tab start sends
// "PreAuth", so an action cannot be found back from its name.
const TActionNames kActions[kActionCodeCount] = {
    {"", "", ""},
    {"Sale", "SaleByRecordNo", "Credit Sale"},
    {"Return", "ReturnByRecordNo", "Credit Return"},
    {"VoidSale", "VoidSaleByRecordNo", "Credit Void Sale"},
    {"PreAuth", "PreAuthByRecordNo", "Credit PreAuth"},
    {"PreAuthCapture", "PreAuthCaptureByRecordNo", "Credit PreAuth Capture"},
    {"VoidReturn", "VoidReturnByRecordNo", "Credit Void Return"},
    {"Adjust", "AdjustByRecordNo", "Credit Tip Adjust"},
    {"Adjust", "AdjustByRecordNo", "Credit Purchase Adjust"},
    {"AuthOnly", "AuthOnly", "Credit Auth Only"},
    {"ZeroAuth", "ZeroAuth", "Credit Zero Auth"},
    {"PreAuth", "PreAuth", "Bar Tab Start"},
    {"PreAuthCapture", "PreAuthCaptureByRecordNo", "Bar Tab End"},
    {"BatchSummary", "BatchSummary", "Batch Summary"},
    {"BatchClose", "BatchClose", "Batch Close"},
    {"Balance", "Balance", "Gift Card Balance"},
    {"NoNSFSale", "NoNSFSale", "Gift Card Sale"},
    {"Issue", "Issue", "Gift Card Issue"},
    {"Return", "Return", "Gift Card Return"},
    {"Reload", "Reload", "Gift Card Reload"},
    {"VoidIssue", "VoidIssue", "Gift Card Void Issue"},
    {"VoidReturn", "VoidReturn", "Gift Card Void Return"},
    {"VoidReload", "VoidReload", "Gift Card Void Reload"},
    {"VoidSale", "VoidSale", "Gift Card Void Sale"},
    {"GetPrePaidStripe", "GetPrePaidStripe", "Get Prepaid Stripe"},
    {"GetSignature", "GetSignature", "Get Signature"},
};

// Guards the table index against numbers cast from outside the enum.
bool ValidAction(TCCActionCode Action) { return Action >= cacNone && Action <= cacGetSignature; }

}  // namespace

AnsiString TransactionTypeOf(TCCActionCode Action) {
  if (Action >= cacSale && Action <= cacBarTabEnd) return "Credit";
  if (IsBatchAction(Action)) return "Batch";
  // Reaches one action further than IsGiftAction: reading a prepaid stripe is "PrePaid" but not a
  // gift action.
  if (Action >= cacGiftBalance && Action <= cacGetPrepaidStripe) return "PrePaid";
  if (Action == cacGetSignature) return "Other";
  return "";
}

bool IsGiftAction(TCCActionCode Action) { return Action >= cacGiftBalance && Action <= cacGiftVoidSale; }
bool IsBatchAction(TCCActionCode Action) { return Action == cacBatchInquiry || Action == cacBatchSettle; }
bool IsBarTabAction(TCCActionCode Action) { return Action == cacBarTabStart || Action == cacBarTabEnd; }

AnsiString ActionName(TCCActionCode Action, bool WithToken) {
  if (!ValidAction(Action)) return "";
  return WithToken ? kActions[Action].WithToken : kActions[Action].Name;
}

AnsiString ActionDescription(TCCActionCode Action) { return ValidAction(Action) ? kActions[Action].Description : ""; }

// Of the by-record names only "ReturnByRecordNo" has a chip form here; others, such as
// "SaleByRecordNo", pass through unchanged.
AnsiString EMVTranCode(const AnsiString& TranCode) {
  if (TranCode == "Sale") return "EMVSale";
  if (TranCode == "VoidSale") return "EMVVoidSale";
  if (TranCode == "Return" || TranCode == "ReturnByRecordNo") return "EMVReturn";
  if (TranCode == "VoidReturn") return "EMVVoidReturn";
  return TranCode;
}

AnsiString FrequencyText(ThvFrequencyType Frequency) { return Frequency == frtRecurring ? "Recurring" : "OneTime"; }

AnsiString AVSText(const AnsiString& Code) {
  if (Code.size() != 1) return "";
  switch (Code[0]) {
    case '0': return "No response sent";
    case 'A': return "Address matches, ZIP code does not";
    case 'B': return "Address matches, postal code does not";
    case 'C': return "No match on address or postal code";
    case 'D':
    case 'M': return "Street Address and postal code matches";
    case 'E': return "AVS error";
    case 'G': return "Service not supported by non-US issuer";
    case 'I': return "Address not verified for international transaction";
    case 'N': return "No match on address or ZIP code";
    case 'P': return "Postal code matches, address does not";
    case 'R': return "Retry, system is unavailable or timed out";
    case 'S': return "Service not supported by issuer";
    case 'U': return "Address information is unavailable";
    case 'W': return "9 digit ZIP code matches, address does not";
    case 'X': return "Exact match";
    case 'Y': return "Address and 5 digit ZIP code match";
    case 'Z': return "5 digit ZIP code matches, address does not";
    default: return "";
  }
}

AnsiString CVVText(const AnsiString& Code) {
  if (Code.size() != 1) return "";
  switch (Code[0]) {
    case 'M': return "CVV2/CVC2/CID match";
    case 'N': return "CVV2/CVC2/CID mismatch";
    case 'P': return "Not processed";
    case 'S': return "Issuer says CVV data should be present, merchant says no";
    case 'U': return "Issuer is not certified for CVV";
    default: return "";
  }
}

AnsiString AnsiDigitsOnly(const AnsiString& Text, diridi::Integer Count) {
  // Limit is where filtering ends. With "12-34-56" and Count 4, the first four characters "12-3"
  // become "123" and the rest "4-56" is appended as it is, giving "1234-56".
  const std::size_t Limit =
      Count <= 0 || static_cast<std::size_t>(Count) >= Text.size() ? Text.size() : static_cast<std::size_t>(Count);
  AnsiString Result;
  for (std::size_t I = 0; I < Limit; ++I) {
    if (Text[I] >= '0' && Text[I] <= '9') Result += Text[I];
  }
  return Result + Text.substr(Limit);
}

AnsiString UpperCaseText(const AnsiString& Text) {
  AnsiString Out = Text;
  diridi::SystemUpperCase(Out);
  return Out;
}

AnsiString AmountText(Currency Value) { return diridi::FormatCurr("#0.00", Value, diridi::DefaultFormatSettings()); }

// Reads sign, whole part and fraction in one pass and builds the scaled integer directly, so no
// floating-point rounding enters. "-3.5" gives Whole 3 and Fraction 5, padded to 5000, so 35000
// and then -35000 scaled. Value is untouched when the result is false.
bool ParseAmount(const AnsiString& Text, Currency& Value) {
  std::size_t I = 0;
  bool Negative = false;
  if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) Negative = Text[I++] == '-';
  std::int64_t Whole = 0;
  std::int64_t Fraction = 0;
  int FractionDigits = 0;
  bool Digits = false;
  while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) {
    // Checked before the multiplication: Whole can reach at most 900000000000009, which times the
    // scale of 10000 still fits a signed 64-bit integer.
    if (Whole > 900000000000000LL / 10) return false;
    Whole = Whole * 10 + (Text[I++] - '0');
    Digits = true;
  }
  if (I < Text.size() && Text[I] == '.') {
    ++I;
    while (I < Text.size() && std::isdigit(static_cast<unsigned char>(Text[I]))) {
      // Digits past the fourth are read but dropped, not rounded: "1.23456" becomes 1.2345.
      if (FractionDigits < 4) {
        Fraction = Fraction * 10 + (Text[I] - '0');
        ++FractionDigits;
      }
      ++I;
      Digits = true;
    }
  }
  // At least one digit is needed and nothing may follow the number, so "5." and ".5" pass while
  // "", "-", "." and "5 " fail.
  if (!Digits || I != Text.size()) return false;
  while (FractionDigits++ < 4) Fraction *= 10;
  const std::int64_t Scaled = Whole * Currency::Scale + Fraction;
  Value = Currency::FromScaled(Negative ? -Scaled : Scaled);
  return true;
}

Currency AddAmounts(Currency A, Currency B) { return Currency::FromScaled(A.Scaled + B.Scaled); }
Currency SubtractAmounts(Currency A, Currency B) { return Currency::FromScaled(A.Scaled - B.Scaled); }

// Counts the digits first, then masks by digit position, so blanks or dashes do not shift the
// visible part: "1234-5678" becomes "XXXX-5678". A number of four digits or fewer comes back
// unmasked.
AnsiString MaskCardNumber(const AnsiString& Number) {
  if (Number.find_first_of("xX") != AnsiString::npos) return Number;
  std::size_t Digits = 0;
  for (char C : Number) Digits += C >= '0' && C <= '9' ? 1 : 0;
  AnsiString Result = Number;
  std::size_t Seen = 0;
  for (char& C : Result) {
    if (C < '0' || C > '9') continue;
    if (Seen + 4 < Digits) C = 'X';
    ++Seen;
  }
  return Result;
}

void TCardTransaction::Clear() { *this = TCardTransaction(); }

bool TCardTransaction::HaveCardNumber() const {
  // A number holding an "X" is a masked one, which can be shown but not charged.
  return !FCardNumber.empty() && FCardNumber.find_first_of("xX") == AnsiString::npos;
}

// Decides through ActionCodeName which name is sent. With ttDatacap a stored token counts only for
// a void sale or a gratuity adjust, so a sale with a token still goes as "Sale"; with ttMercury
// the same sale goes as "SaleByRecordNo".
bool TCardTransaction::HaveToken(ThvTokenType TokenType) const {
  switch (TokenType) {
    case ttMercury: return !FToken.empty();
    case ttDatacap: return !FToken.empty() && (FActionCode == cacVoidSale || FActionCode == cacGratuityAdjust);
    default: return false;
  }
}

bool TCardTransaction::IsAVSResponseGood() const {
  // An empty code, or one longer than a letter, counts as good, so a reply without an address
  // check does not fail; a single letter must be in the list.
  return FAVSResponse.size() != 1 || AnsiString("DGIMXY0").find(FAVSResponse[0]) != AnsiString::npos;
}

// Same rule as for the address: only a one-letter code other than "M" is bad.
bool TCardTransaction::IsCVVResponseGood() const { return FCVVResponse.size() != 1 || FCVVResponse == "M"; }

}  // namespace backoffice
