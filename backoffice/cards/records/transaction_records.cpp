/*
 * Writes what happened to a card transaction in two places: a row of the transaction dataset, and
 * numbered text files for debugging and auditing. RecordCardTransaction adds or updates the row
 * and hands its number back in the transaction. TCardFiles masks card data in debug text, while
 * its audit collects a block of fields at Begin and writes it with a second block at End. Both
 * kinds of file draw their numbers from the same counter.
 */
#include "backoffice/cards/records/transaction_records.h"

#include <fstream>

#include "engine/foundation/exceptions.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"
#include "platform/dataset/dataset_text.h"
#include "platform/format/date_time_text.h"
#include "platform/format/number_format.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::ToAnsi;
using diridi::ToWide;

namespace {

void SetRecordText(diridi::TDataSet& D, const char16_t* Field, const AnsiString& Value) {
  D.FieldByName(Field)->SetAsString(ToWide(Value));
}

AnsiString RecordText(diridi::TDataSet& D, const char16_t* Field) { return ToAnsi(D.FieldByName(Field)->AsString()); }

AnsiString AuditBool(bool Value) { return Value ? "TRUE" : "FALSE"; }

// Every value of the element Tag in Text replaced by what Hide makes of it.
template <typename F>
AnsiString ReplaceElements(AnsiString Text, const AnsiString& Tag, F Hide) {
  // The angle brackets are part of the search text, so looking for "Card" does not hit
  // "<CardName>".
  const AnsiString Open = "<" + Tag + ">";
  const AnsiString Close = "</" + Tag + ">";
  std::size_t At = 0;
  while ((At = Text.find(Open, At)) != AnsiString::npos) {
    const std::size_t From = At + Open.size();
    const std::size_t End = Text.find(Close, From);
    if (End == AnsiString::npos) break;
    const AnsiString Hidden = Hide(Text.substr(From, End - From));
    Text.replace(From, End - From, Hidden);
    // Continues after the closing tag, so replaced text is not scanned again. For
    // "<Card>12345</Card>" the value starts at 6, stays 5 long as "X2345", and the search resumes
    // at 6 + 5 + 7 = 18.
    At = From + Hidden.size() + Close.size();
  }
  return Text;
}

// The same for the quoted value of a JSON key.
template <typename F>
AnsiString ReplaceJSONValues(AnsiString Text, const AnsiString& Key, F Hide) {
  // The quotes belong to the search text, so the key "Card" does not match "CardNumber".
  const AnsiString Quoted = "\"" + Key + "\"";
  std::size_t At = 0;
  while ((At = Text.find(Quoted, At)) != AnsiString::npos) {
    std::size_t I = At + Quoted.size();
    while (I < Text.size() && (Text[I] == ' ' || Text[I] == ':')) ++I;
    if (I >= Text.size() || Text[I] != '"') {
      At = I;
      continue;
    }
    const std::size_t End = Text.find('"', I + 1);
    if (End == AnsiString::npos) break;
    const AnsiString Hidden = Hide(Text.substr(I + 1, End - I - 1));
    Text.replace(I + 1, End - I - 1, Hidden);
    // Resumes past the value's closing quote; a value that reads the same as the key is therefore
    // not mistaken for another key.
    At = I + 1 + Hidden.size() + 1;
  }
  return Text;
}

// The fixed mask does not give away the value's length, and an empty value stays empty so a file
// still shows that nothing was sent.
AnsiString HiddenSecret(const AnsiString& Value) { return Value.empty() ? Value : AnsiString("****"); }

}  // namespace

// Passes the text through once per tag and format. Card numbers keep their last four digits so a
// file can be matched to a card; the second group is hidden whole.
AnsiString MaskSecretsInText(const AnsiString& Text) {
  AnsiString Out = Text;
  for (const char* Tag : {"AcctNo", "CardNumber", "Card"}) {
    Out = ReplaceElements(Out, Tag, MaskCardNumber);
    Out = ReplaceJSONValues(Out, Tag, MaskCardNumber);
  }
  for (const char* Tag : {"CVVData", "PrePaidTrack2", "Track1", "Track2", "ExpDate", "EncryptedTrack1",
                          "EncryptedTrack2"}) {
    Out = ReplaceElements(Out, Tag, HiddenSecret);
    Out = ReplaceJSONValues(Out, Tag, HiddenSecret);
  }
  return Out;
}

AnsiString SafeFileNamePart(const AnsiString& Text) {
  AnsiString Out = Text;
  for (char& C : Out) {
    // The cast matters where char is signed: accented letters would be negative there, count as
    // below 32 and turn into "_". With it only separators and control characters change, as in
    // "12/5" to "12_5".
    if (C == '\\' || C == '/' || C == ':' || static_cast<unsigned char>(C) < 32 || C == 127) C = '_';
  }
  return Out;
}

// Adds a row when the transaction has no number yet, otherwise updates the row with that number. A
// return gets a row of its own that points to the sale. New rows are written for failed
// transactions too, with "Response Good" false. On success T.FTRID holds the number of the row
// written.
void RecordCardTransaction(TCardTransaction& T, diridi::TDataSet& D, const AnsiString& LaneID, diridi::TDateTime Now) {
  const bool Return = T.FActionCode == cacReturn;
  diridi::Integer ReferenceTRID = 0;
  // For a return, FTRID arrives as the number of the sale; it is moved aside and zeroed so that
  // the sale's row is not overwritten.
  if (Return) {
    ReferenceTRID = T.FTRID;
    T.FTRID = 0;
  }
  const AnsiString Description = T.ActionCodeDescription();
  if (T.FTRID < 1) {
    D.Append();
    SetRecordText(D, u"Masked Card Number", MaskCardNumber(T.FCardNumber));
    SetRecordText(D, u"Card Issuer", T.FCardIssuer);
    SetRecordText(D, u"Customer Code", T.FCustomerCode);
  } else {
    // Looked up before Edit, so an unknown number throws without leaving the dataset in edit
    // state.
    if (!D.Locate(u"Number", diridi::Variant(T.FTRID), {})) {
      throw diridi::EDIRIDIError("Invalid Transaction ID");
    }
    D.Edit();
    // A failed follow-up, such as a declined void, only adds to the history and message; the row
    // keeps the action, amounts and codes of its last good state.
    if (!T.FResponseGood) {
      SetRecordText(D, u"History",
              RecordText(D, u"History") + "FAILED: " + Description + " (" +
                  diridi::FormatDateTime(kHistoryTimeFormat, Now) + ");");
      SetRecordText(D, u"Response Message", T.FResponseMessage);
      D.Post();
      return;
    }
    const diridi::TField* Time = D.FieldByName(u"Process Time");
    // Must run before "Action" and "Process Time" are overwritten below, as it moves their old
    // values into the history. A row at "Credit Sale" that is now voided gets "Credit Sale
    // (time);" appended and then shows "Credit Void Sale".
    SetRecordText(D, u"History",
            RecordText(D, u"History") + RecordText(D, u"Action") + " (" +
                (Time->IsNull() ? AnsiString() : diridi::FormatDateTime(kHistoryTimeFormat, Time->AsDateTime())) +
                ");");
  }
  SetRecordText(D, u"Action", Description);
  D.FieldByName(u"Process Time")->SetAsDateTime(Now);
  SetRecordText(D, u"Cashier", T.FCashier);
  SetRecordText(D, u"Lane ID", LaneID);
  SetRecordText(D, u"Invoice", T.FInvoiceNumber);
  SetRecordText(D, u"Merchant ID", T.FMerchantNumber);
  const bool Authorized = T.FAuthorizedAmount.Scaled > 0;
  // An authorized total that differs from the purchase is taken to include the gratuity: 12.00
  // authorized with 2.00 gratuity on a 10.00 purchase stores 10.00. For a partial approval of
  // 30.00 on 50.00 without gratuity it stores 30.00. When both are equal, or nothing was
  // authorized, the purchase amount is stored as it is.
  D.FieldByName(u"Purchase Amount")
      ->SetAsCurrency(Authorized && T.FAuthorizedAmount != T.FPurchaseAmount
                          ? SubtractAmounts(T.FAuthorizedAmount, T.FGratuityAmount)
                          : T.FPurchaseAmount);
  D.FieldByName(u"Gratuity Amount")->SetAsCurrency(T.FGratuityAmount);
  diridi::TField* Original = D.FieldByName(u"Original Authorized");
  // Set once: later adjustments leave the first authorized amount in place. The authorization code
  // below follows the same rule.
  if (Authorized && (Original->IsNull() || Original->AsCurrency().Scaled == 0)) {
    Original->SetAsCurrency(T.FAuthorizedAmount);
  }
  SetRecordText(D, u"Reference Number", T.FReferenceNumber);
  if (RecordText(D, u"Authorization Code").empty()) SetRecordText(D, u"Authorization Code", T.FAuthCode);
  SetRecordText(D, u"Acq Reference Number", T.FAcqReferenceNumber);
  SetRecordText(D, u"Token", T.FToken);
  SetRecordText(D, u"Process Data", T.FProcessData);
  SetRecordText(D, u"Response Message", T.FResponseMessage);
  D.FieldByName(u"Response Good")->SetAsBoolean(T.FResponseGood);
  // The readable text is stored, not the letter; a missing or unknown code leaves the column as it
  // was.
  if (!T.AVSResponse().empty()) SetRecordText(D, u"AVS Response", T.AVSResponse());
  if (!T.CVVResponse().empty()) SetRecordText(D, u"CVV Response", T.CVVResponse());
  D.FieldByName(u"Reference TRID")->SetAsInteger(ReferenceTRID);
  if (Return) SetRecordText(D, u"History", "Return of Sale #" + std::to_string(ReferenceTRID));
  D.Post();
  // Read back after Post so that a new row's number reaches the caller, whose next operation on
  // this transaction then updates the same row.
  T.FTRID = D.FieldByName(u"Number")->AsInteger();
}

void TCardFiles::SaveDebugFile(const AnsiString& Suffix, const AnsiString& Text) {
  if (!SaveXMLtoFile) return;
  // Counted up before the name is built, so a request and its reply get consecutive numbers that
  // show their order: after 6 come "7 (A1) XMLRequest.txt" and "8 (A1) XMLResponse.txt" for
  // invoice "A1".
  ++XMLFileCount;
  std::ofstream Out(std::to_string(XMLFileCount) + Suffix, std::ios::binary | std::ios::trunc);
  Out << MaskSecretsInText(Text);
}

void TCardFiles::SaveTransactionFile(const TCardTransaction& T, bool Request, const AnsiString& Text) {
  SaveDebugFile(" (" + SafeFileNamePart(T.FInvoiceNumber) + (Request ? ") XMLRequest.txt" : ") XMLResponse.txt"),
                Text);
}

std::vector<AnsiString> TCardFiles::AuditBlock(const TCardTransaction& T, ThvTokenType TokenType) {
  const auto N = [](std::int64_t V) { return std::to_string(V); };
  const auto A = [](diridi::Currency V) { return diridi::FloatToStr(AmountValue(V)); };
  AnsiString Log;
  // Log lines are joined with line breaks but none at the end, so an empty log leaves just the
  // label.
  for (std::size_t I = 0; I < T.FLog.size(); ++I) Log += (I > 0 ? "\r\n" : "") + T.FLog[I];
  return {
      "TRID= " + N(T.FTRID),
      "ActionCodeName= " + T.ActionCodeName(TokenType),
      "ActionCodeDescription= " + T.ActionCodeDescription(),
      "AuthorizationCode= " + T.FAuthCode,
      "BalanceAmount= " + A(T.FBalanceAmount),
      "CardNumber= " + MaskCardNumber(T.FCardNumber),
      "CardName= " + T.FCardName,
      "Cashier= " + T.FCashier,
      "CustomerCode= " + T.FCustomerCode,
      "Frequency= " + N(T.FFrequency),
      "ForceDuplication= " + AuditBool(T.FForceDuplicate),
      "GratuityAmount= " + A(T.FGratuityAmount),
      "InvoiceNumber= " + T.FInvoiceNumber,
      "Issuer= " + T.FCardIssuer,
      "Log= " + Log,
      "MerchantNumber= " + T.FMerchantNumber,
      "MIDType= " + N(T.FMIDType),
      "PurchaseAmount= " + A(T.FPurchaseAmount),
      "OriginalAuthorizedAmount= " + A(T.FOriginalAuthorizedAmount),
      "AuthorizedAmount= " + A(T.FAuthorizedAmount),
      "ReferenceNumber= " + T.FReferenceNumber,
      "AcqReferenceNumber= " + T.FAcqReferenceNumber,
      "ProcessData= " + T.FProcessData,
      "RequestResult= " + T.FRequestResult,
      "ResponseMessage= " + T.FResponseMessage,
      "AVSResponse= " + T.FAVSResponse,
      "CVVResponse= " + T.FCVVResponse,
      "ResponseGood= " + AuditBool(T.FResponseGood),
      "TaxAmount= " + A(T.FTaxAmount),
      "TaxExempt= " + AuditBool(T.FTaxExempt),
      "Token= " + T.FToken,
      "Track2= " + HiddenSecret(T.FTrack2),
      "TransactionType= " + T.TransactionType(),
      "Points= " + N(T.FPoints),
      "Units= " + N(T.FUnits),
      "Price= " + A(T.FPrice),
      "PromoID= " + N(T.FPromoID),
      "PointsBalance= " + N(T.FPointsBalance),
      "PromptForNumber= " + AuditBool(T.FPromptForNumber),
      "PromptForGratuity= " + AuditBool(T.FPromptForGratuity),
      "LastFourCheck= " + ToAnsi(T.FLastFourCheck),
      "CardReceipt= " + T.FPrintData,
  };
}

void TCardFiles::BeginTransactionAudit(const TCardTransaction& T) {
  if (!DoCardTransAudit) return;
  // Assigning drops lines left from an audit that was never ended. The block is taken now because
  // processing changes the transaction's fields.
  FAudit = {"REQUEST **************"};
  for (AnsiString& Line : AuditBlock(T, TokenType)) FAudit.push_back(std::move(Line));
  FAuditOpen = true;
}

void TCardFiles::EndTransactionAudit(const TCardTransaction& T) {
  // An end without a begin writes nothing, nor does a second end, since writing closes the audit.
  if (!DoCardTransAudit || !FAuditOpen) return;
  WriteTransactionAudit(T);
}

void TCardFiles::WriteTransactionAudit(const TCardTransaction& T) {
  FAudit.push_back("");
  FAudit.push_back("REPONSE **************");
  for (AnsiString& Line : AuditBlock(T, TokenType)) FAudit.push_back(std::move(Line));
  ++XMLFileCount;
  std::ofstream Out(std::to_string(XMLFileCount) + "-CT-Audit.txt", std::ios::binary | std::ios::trunc);
  for (const AnsiString& Line : FAudit) Out << Line << "\r\n";
  // Emptied after writing, so the next transaction starts without this one's lines.
  FAudit.clear();
  FAuditOpen = false;
}

}  // namespace backoffice
