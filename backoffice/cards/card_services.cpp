/*
 * Runs card, gift and batch transactions through two payment controls, PDCX and EMVX, for a
 * program that has one service object. ProcessCardTransaction picks the control, completes the
 * transaction from its stored row and the configured merchant numbers, and opens the prompt, whose
 * callback RunPromptStep sends the request and has the outcome recorded. Requests are built from
 * RequestContext, a copy of the current settings, so FUseEMVXThisTrans and the device identifiers
 * must be right before it is called. SetProcessor and InitializeDevices supply the connection
 * type, token type and devices on which the later steps branch.
 */
#include "backoffice/cards/card_services.h"

#include "backoffice/cards/prompt/card_prompt.h"
#include "backoffice/cards/replies/card_replies.h"
#include "engine/components/table/table.h"
#include "engine/foundation/text/ascii_text.h"
#include "platform/dataset/dataset_text.h"
#include "platform/devices/gift_card_library.h"
#include "platform/devices/payment_controls.h"
#include "platform/os/clock.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

// The one instance. The constructor sets it and the destructor clears it, so a new service can be
// made after the old one is freed.
ThvCardServices* gCardService = nullptr;
// Set by the first call of CardService and not cleared afterwards; from then on, constructing the
// class directly throws.
bool gAccessorUsed = false;
// True just while CardService runs the constructor, which tells that construction apart from a
// direct one.
bool gAccessorCreating = false;

// The hosts of the card processor's servers (direct connection only).
constexpr const char* kLiveCreditHosts = "credit1.cardhost.example;credit2.cardhost.example";
constexpr const char* kLiveGiftHosts = "gift1.cardhost.example;gift2.cardhost.example";
constexpr const char* kTestCreditHosts = "credit-test.cardhost.example";
constexpr const char* kTestGiftHosts = "gift-test.cardhost.example";

constexpr const char* kCannotInitialize = "Cannot initialize Card ActiveX. ";

}  // namespace

// ---- Lists ----

const ThvCardDevice* ThvCardDeviceList::FindItemByName(const AnsiString& Name) const {
  // An empty name means that no device is configured, so it must not match an entry with an empty
  // description.
  if (Name.empty()) return nullptr;
  for (const ThvCardDevice& D : FItems) {
    // The match is exact, including case. The pointer leads into the list itself and is no longer
    // valid once ParseDevicesInfo refills the list.
    if (D.Description == Name) return &D;
  }
  return nullptr;
}

// Compares addresses, not contents: a copy of a listed device gives -1, as does null.
int ThvCardDeviceList::IndexOf(const ThvCardDevice* Device) const {
  for (std::size_t I = 0; I < FItems.size(); ++I) {
    if (&FItems[I] == Device) return static_cast<int>(I);
  }
  return -1;
}

// Searches the other way round from the device list: the listed name has to occur somewhere in the
// given text, in any case. "MERCURY PAYMENTS" finds "Mercury", and the first hit in list order
// wins.
const ThvCardProcessor* ThvCardProcessorList::FindItemByName(const AnsiString& Name) const {
  const AnsiString Wanted = UpperCaseText(Name);
  for (const ThvCardProcessor& P : FItems) {
    if (Wanted.find(UpperCaseText(P.ProcessorName)) != AnsiString::npos) return &P;
  }
  return nullptr;
}

bool IsSupportedDevice(const AnsiString& Description) {
  static const char* const kSupported[] = {
      "IDTech MSR Encrypted", "Verifone Vx805 PIN pad running XPI with Contactless",
      "Verifone Vx805 Pinpad running XPI with Mercury E2E Encryption", "Verifone Vx805 XPI - Mercury",
      "Verifone Vx805 XPI - TSYS"};
  // Case is ignored, but the whole description has to match; a longer or shortened device name is
  // not supported.
  const AnsiString Wanted = UpperCaseText(Description);
  for (const char* S : kSupported) {
    if (UpperCaseText(S) == Wanted) return true;
  }
  return false;
}

// Reads the reply by line position: after each numbered marker come the description, the interface
// and the device identifier, each on its own line, and for PDCX the pad count and pad types. The
// list is emptied first, so pointers taken from it earlier must not be used again.
void ParseDevicesInfo(const AnsiString& Reply, bool PDCX, bool ShowAll, ThvCardDeviceList& List) {
  const std::vector<AnsiString> Lines = SplitReplyLines(Reply);
  List.Clear();
  // Added before the reply is looked at, so the list offers "None" even when the reply is empty or
  // cannot be read.
  List.AddDevice("None", "", "NONE", "NONE", "");
  int Count = 0;
  try {
    // stoi throws on text that is empty or does not begin with a number; that counts as no
    // devices.
    Count = std::stoi(GetXMLValue("NumSecureDevices", Reply));
  } catch (const std::exception&) {
    Count = 0;
  }
  std::size_t Line = 0;
  // Lines past the end read as empty text, so a reply that is cut short gives a device with empty
  // fields instead of a read out of bounds.
  const auto At = [&](std::size_t I) { return I < Lines.size() ? Lines[I] : AnsiString(); };
  for (int N = 1; N <= Count; ++N) {
    // The search goes on from where the last device ended and does not turn back, so the markers
    // must come in rising order. A missing one ends the loop, and the devices read so far stay.
    const AnsiString Marker = "<SecureDevice" + std::to_string(N) + ">";
    while (Line < Lines.size() && diridi::TrimBlanks(Lines[Line]) != Marker) ++Line;
    if (Line >= Lines.size()) break;
    const AnsiString Index = std::to_string(N);
    ThvCardDevice D;
    std::size_t I = Line + 1;
    D.Description = GetXMLValue("Description" + Index, At(I++));
    D.DeviceInterface = GetXMLValue("Interface" + Index, At(I++));
    D.SecureDeviceID = GetXMLValue("SecureDeviceID" + Index, At(I++));
    if (PDCX) {
      const AnsiString Pads = GetXMLValue("NumPadTypes" + Index, At(I++));
      D.PadType1 = GetXMLValue("SecureDevice" + Index + "PadType1", At(I++));
      // The second pad line is taken just when the count is "2"; otherwise the position stays
      // where it is for the next marker search.
      if (Pads == "2") D.PadType2 = GetXMLValue("SecureDevice" + Index + "PadType2", At(I++));
    }
    Line = I;
    if (ShowAll || IsSupportedDevice(D.Description)) List.Add(std::move(D));
  }
}

// Decides the prompt's text and buttons without changing the transaction. With EMVX the customer
// is led by the device, so that branch returns before a button is switched on.
TCardPromptLayout CardPromptLayout(const TCardTransaction& T, bool EMVX, ThvTokenType TokenType,
                                   const AnsiString& SecureDeviceID, ThvGiftProcessor GiftProcessor) {
  TCardPromptLayout L;
  if (EMVX) {
    if (IsBatchAction(T.FActionCode)) {
      L.Instruction = "Closing Batch... please wait.";
    } else if (T.HaveToken(TokenType)) {
      L.Instruction = kProcessingText;
    } else {
      L.Instruction = "Follow instructions on device.";
    }
    return L;
  }
  L.CancelVisible = true;
  // In these cases there is nothing to swipe: a token or number is at hand, the number will be
  // asked for, it is a batch, or no device is set.
  if (T.HaveToken(TokenType) || !T.FCardNumber.empty() || T.FPromptForNumber || IsBatchAction(T.FActionCode) ||
      UpperCaseText(SecureDeviceID) == "NONE") {
    L.Instruction = kProcessingText;
    return L;
  }
  L.Instruction = "Swipe the card now...";
  // Manual entry is offered except for Paywick gift cards, which RunPromptStep handles on a path
  // that does not ask again for a typed number.
  L.ManualVisible = !(GiftProcessor == gpPaywick && IsGiftAction(T.FActionCode));
  return L;
}

// ---- The service ----

ThvCardServices::ThvCardServices() {
  // The check comes before anything else is set up, so a refused second object leaves the
  // registered one untouched.
  if (gCardService != nullptr) throw diridi::EDIRIDIError("ThvCardServices class is already initialized.");
  if (gAccessorUsed && !gAccessorCreating) {
    throw diridi::EDIRIDIError("Call the CardService function to reference this class.");
  }
  PrepareProcessorList();
  gCardService = this;
}

ThvCardServices::~ThvCardServices() {
  FreeDSIClient();
  if (gCardService == this) gCardService = nullptr;
}

ThvCardServices& ThvCardServices::CardService() {
  gAccessorUsed = true;
  if (gCardService == nullptr) {
    gAccessorCreating = true;
    try {
      // The result is not stored here because the constructor registers the object in gCardService
      // itself.
      new ThvCardServices();
    } catch (...) {
      // The flag is put back on failure too; left set, it would let a later direct construction
      // through.
      gAccessorCreating = false;
      throw;
    }
    gAccessorCreating = false;
  }
  return *gCardService;
}

// Does nothing when there is no service, as deleting null has no effect. The destructor clears
// gCardService, so the next CardService call makes a new object with default settings.
void ThvCardServices::FreeCardService() { delete gCardService; }

void ThvCardServices::PrepareProcessorList() {
  FProcessorList.Clear();
  FProcessorList.AddProcessor("Mercury", "Host", true, true);
  FProcessorList.AddProcessor("Vital", "Terminal", true, false);
}

void ThvCardServices::SetProcessor(ThvProcessor Value) {
  FProcessor = Value;
  switch (Value) {
    case prNone:
      FConnectionType = cpNone;
      FTokenType = ttNone;
      break;
    case prWorldPay:
      FConnectionType = cpNETePay;
      FTokenType = ttMercury;
      break;
    case prPaywick:
      FConnectionType = cpNETePay;
      FTokenType = ttDatacap;
      // ProcessCardTransaction copies this into each transaction as long as it is not negative.
      FEMVDefaultResetCount = 1;
      break;
    case prOther:
      FConnectionType = cpNETePay;
      FTokenType = ttDatacap;
      break;
  }
  // Files holds its own token type, which has to follow the processor.
  Files.TokenType = FTokenType;
  // Choosing a processor goes back to the live servers, so a test server has to be selected after
  // this call.
  SetCardServerType(stLive);
}

void ThvCardServices::SetCardServerType(ThvCardServerType Value) {
  FServerType = Value;
  // The built-in host lists apply to the direct connection alone; otherwise FServerList keeps what
  // was configured. FServerType is stored before this return because RequestContext reports it in
  // both cases.
  if (FConnectionType != cpMercuryDirect) return;
  switch (Value) {
    case stLive:
      FServerList = kLiveCreditHosts;
      FGiftServerList = kLiveGiftHosts;
      break;
    case stTest:
    case stTestStandIn:
      FServerList = kTestCreditHosts;
      FGiftServerList = kTestGiftHosts;
      break;
  }
}

// Null detaches the table: Record then writes nothing, and ProcessCardTransaction refuses a
// transaction that refers to a stored row.
void ThvCardServices::SetTransTable(diridi::TDIRIDITable* Table) {
  FTransTable = Table;
  if (Table == nullptr) return;
  Table->SetIndexName(u"By Number");
  if (!Table->Active()) Table->Open();
}

// Can send a request to the server, since the processor name is fetched when it is not yet known.
// A name that matches no listed processor means no bar tabs.
bool ThvCardServices::CanDoBarTabs() {
  const ThvCardProcessor* P = FProcessorList.FindItemByName(NETePayProcessor());
  return P != nullptr && P->AllowBarTabs;
}

// The text "NONE", in any case, is the one value that means no device; InitializeDevices stores it
// when the configured name is not found.
bool ThvCardServices::HaveEMVDevice() const { return UpperCaseText(FEMVSecureDeviceID) != "NONE"; }

AnsiString ThvCardServices::ResponseMessage() const {
  AnsiString All;
  // The stored reply is split into lines, while GetXMLValue searches a single text, so the lines
  // are joined again first.
  for (const AnsiString& L : FXMLResponse) All += L + "\r\n";
  return GetXMLValue("TextResponse", All);
}

AnsiString ThvCardServices::SoftwareVersion() const {
  return FSoftwareVersion + (FUseEMVXThisTrans ? " EMVX" : " PDCX");
}

// This and the next three methods share one stored answer: a single query fills the four values,
// and a value that is still empty is asked for again at the next call.
AnsiString ThvCardServices::NETePayVersion() {
  if (FNETePayVersion.empty()) QueryServerVersion();
  return FNETePayVersion;
}
AnsiString ThvCardServices::NETePayProcessor() {
  if (FNETePayProcessor.empty()) QueryServerVersion();
  return FNETePayProcessor;
}
AnsiString ThvCardServices::NETePayName() {
  if (FNETePayName.empty()) QueryServerVersion();
  return FNETePayName;
}
AnsiString ThvCardServices::NETePayType() {
  if (FNETePayType.empty()) QueryServerVersion();
  return FNETePayType;
}

// Emptying the values makes the next reader ask the server again, for example after a change of
// server.
void ThvCardServices::ClearServerInfo() {
  FNETePayVersion.clear();
  FNETePayProcessor.clear();
  FNETePayName.clear();
  FNETePayType.clear();
}

void ThvCardServices::SetGiftLibraryFactory(std::function<std::unique_ptr<diridi::TGiftCardLibrary>()> Factory) {
  FGiftFactory = std::move(Factory);
}

// Creates the controls when first needed and keeps them. An error becomes false; if just the
// second control fails, the first stays and the next call tries the missing one again.
bool ThvCardServices::EnsurePaymentControls() {
  try {
    if (FdsiPDCX == nullptr) {
      FdsiPDCX = diridi::CreatePaymentControl();
      FdsiPDCX->SetResponseTimeout(60);
      FdsiPDCX->SetConnectTimeout(10);
    }
    if (FdsiEMVX == nullptr) FdsiEMVX = diridi::CreateEMVControl();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ThvCardServices::FreeDSIClient() {
  FdsiPDCX.reset();
  FdsiEMVX.reset();
}

void ThvCardServices::CancelRequest() {
  // Reaches the PDCX control alone; a transaction that is running on EMVX is not stopped by this.
  if (FdsiPDCX != nullptr) FdsiPDCX->CancelRequest();
}

// Copies the settings at the moment of the call. The device identifier depends on
// FUseEMVXThisTrans, so callers set that flag first or replace the identifier afterwards, as
// EMVParamDownload does.
TCardRequestContext ThvCardServices::RequestContext() const {
  TCardRequestContext C;
  C.EMVX = FUseEMVXThisTrans;
  C.CreditHostList = FServerList;
  C.TestServer = FServerType != stLive;
  C.TerminalID = FTerminalID;
  C.AskOKAmount = FAskOKAmount;
  C.SecureDeviceID = FUseEMVXThisTrans ? FEMVSecureDeviceID : FPDCSecureDeviceID;
  C.ComPort = FComPort;
  C.LaneID = FLaneID;
  C.SoftwareVersion = FSoftwareVersion;
  C.TokenType = FTokenType;
  C.GiftProcessor = FGiftProcessor;
  C.InStoreNumber = FInStoreNumber;
  C.PadType = FPadType;
  C.Now = diridi::Now();
  return C;
}

// When the control has not been created, the reply is empty and still replaces FXMLResponse, so no
// older reply is taken for this one.
AnsiString ThvCardServices::SendXMLToControl(const AnsiString& Xml, bool EMVX) {
  AnsiString Reply;
  if (EMVX) {
    if (FdsiEMVX != nullptr) Reply = FdsiEMVX->ProcessTransaction(Xml);
  } else if (FdsiPDCX != nullptr) {
    Reply = FdsiPDCX->ProcessTransaction(Xml, FShowDialogs, " ", " ");
  }
  FXMLResponse = SplitReplyLines(Reply);
  return Reply;
}

// For requests outside a card transaction, such as device setup, versions and batches: they go to
// the debug files, not to the transaction files written by BuildAndSendTransactionRequest.
AnsiString ThvCardServices::SendAdmin(const TXMLLines& Lines, bool EMVX, const char* RequestName,
                                      const char* ReplyName) {
  FXMLRequest = Lines;
  const AnsiString Xml = JoinXMLLines(Lines);
  Files.SaveDebugFile(RequestName, Xml);
  const AnsiString Reply = SendXMLToControl(Xml, EMVX);
  Files.SaveDebugFile(ReplyName, Reply);
  return Reply;
}

bool ThvCardServices::GetDevicesLists(bool ShowAll) {
  if (!EnsurePaymentControls()) return false;
  const AnsiString PDC = FdsiPDCX->GetDevicesInfo();
  FXMLResponse = SplitReplyLines(PDC);
  ParseDevicesInfo(PDC, true, ShowAll, FPDCDeviceList);
  const AnsiString EMV = FdsiEMVX->GetDevicesInfo();
  // Overwrites the PDCX reply stored above, so the EMVX list is the one left in FXMLResponse.
  FXMLResponse = SplitReplyLines(EMV);
  ParseDevicesInfo(EMV, false, ShowAll, FEMVDeviceList);
  return true;
}

// Looks up the two configured device names and keeps their identifiers. The result is false just
// when the lists cannot be fetched; a device that was not found or did not start is reported in
// Message alone.
bool ThvCardServices::InitializeDevices(AnsiString& Message) {
  Message.clear();
  // Asks for the full lists, so a configured device is found even if IsSupportedDevice does not
  // know it.
  if (!GetDevicesLists(true)) return false;
  const ThvCardDevice* PDC = FPDCDeviceList.FindItemByName(FPDCDeviceName);
  if (PDC != nullptr) {
    FPadType = PDC->PadType1;
    FPDCSecureDeviceID = PDC->SecureDeviceID;
    Message = "PDCX is initialized";
  } else {
    FPadType = "None";
    FPDCSecureDeviceID = "NONE";
  }
  // With neither device found, Message ends as "No PDCX device in use and No EMVX device in use".
  if (UpperCaseText(FPadType) == "NONE" && UpperCaseText(FPDCSecureDeviceID) == "NONE") Message = "No PDCX device in use";
  const ThvCardDevice* EMV = FEMVDeviceList.FindItemByName(FEMVDeviceName);
  if (EMV != nullptr) {
    FEMVSecureDeviceID = EMV->SecureDeviceID;
    Message += (Message.empty() ? "" : " and ") + AnsiString("EMVX is initialized");
  } else {
    FEMVSecureDeviceID = "NONE";
    Message += (Message.empty() ? "" : " and ") + AnsiString("No EMVX device in use");
  }
  // The PDCX device is started here just when no EMVX device is in use. Its outcome replaces the
  // Message built so far.
  if (!HaveEMVDevice() && UpperCaseText(FPDCSecureDeviceID) != "NONE" && EnsurePaymentControls()) {
    InitializePDCDevice(Message);
  }
  return true;
}

bool ThvCardServices::InitializePDCDevice(AnsiString& Message) {
  // Set before RequestContext is called, so that the request carries the PDCX device and not the
  // EMVX one.
  FUseEMVXThisTrans = false;
  const AnsiString Reply = SendAdmin(BuildDeviceInitRequest(RequestContext()), false, "XMLRequest.txt",
                                     "XMLReponse.txt");
  const AnsiString Status = GetXMLValue("CmdStatus", Reply);
  if (UpperCaseText(Status) == "SUCCESS" || UpperCaseText(Status) == "APPROVED") {
    Message = Status;
    return true;
  }
  const AnsiString Code = GetXMLValue("DSIXReturnCode", Reply);
  const AnsiString Text = GetXMLValue("TextResponse", Reply);
  Message = Code == kDeviceNotInitializedCode ? "Error: MSR Device is not initialized. " + Text + " (" + Code + ")"
                                              : "Error: " + Text + " (" + Code + ")";
  return false;
}

AnsiString ThvCardServices::GetServerIP() {
  // With EMVX the configured list is returned as it is, without a lookup through the PDCX control.
  if (FUseEMVXThisTrans) return FServerList;
  if (!EnsurePaymentControls()) return "";
  const AnsiString Reply = FdsiPDCX->GetIPAddressFromHostName(FServerList, FShowDialogs);
  const AnsiString Status = GetXMLValue("CmdStatus", Reply);
  if (Status == "Success") return GetXMLValue("IpAddress", Reply);
  return Status + ": " + GetXMLValue("TextResponse", Reply) + " (" + GetXMLValue("DSIXReturnCode", Reply) + ")";
}

bool ThvCardServices::SetServerIP(const AnsiString& TransType) {
  // The server setting belongs to the PDCX control, so an EMVX transaction has nothing to set.
  if (FUseEMVXThisTrans) return true;
  if (!EnsurePaymentControls()) return false;
  AnsiString Reply;
  if (FConnectionType != cpMercuryDirect) {
    if (FServerList.empty()) FServerList = GetServerIP();
    Reply = FdsiPDCX->ServerIPConfig(FServerList, FShowDialogs);
  } else {
    // On the direct connection, gift cards ("PrePaid") and credit use different hosts. The control
    // keeps its list, so it is set again just when the type changes.
    if (TransType == FLastTransType) return true;
    Reply = FdsiPDCX->ServerIPConfig(TransType == "PrePaid" ? FGiftServerList : FServerList, FShowDialogs);
    FLastTransType = TransType;
  }
  return GetXMLValue("CmdStatus", Reply) == "Success";
}

bool ThvCardServices::IsServerOnLine() {
  if (!SetServerIP("Credit")) return false;
  const AnsiString Reply = FdsiPDCX->PingStoredServerList("9100", FShowDialogs);
  if (GetXMLValue("CmdStatus", Reply) != "Success") return false;
  const AnsiString Text = GetXMLValue("TextResponse", Reply);
  try {
    // The reply text is expected to start with a count, and the number before the first blank is
    // used: "2 servers" gives 2 and counts as online. Text without a leading number counts as
    // offline.
    return std::stoi(Text.substr(0, Text.find(' '))) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

void ThvCardServices::QueryServerVersion() {
  if (!EnsurePaymentControls()) return;
  const bool EMV = HaveEMVDevice();
  const bool Saved = FUseEMVXThisTrans;
  // RequestContext and SetServerIP both read this flag, so it is switched for this query and put
  // back after sending; the query can come in the middle of other work.
  FUseEMVXThisTrans = EMV;
  TCardRequestContext C = RequestContext();
  if (!EMV) SetServerIP("Credit");
  const AnsiString Reply = SendAdmin(BuildServerVersionRequest(C, EMV), EMV, "XMLRequest.txt", "XMLReponse.txt");
  FUseEMVXThisTrans = Saved;
  FNETePayVersion = GetXMLValue("ProductVersion", Reply);
  FNETePayProcessor = GetXMLValue("Provider", Reply);
  FNETePayName = GetXMLValue("ProductName", Reply);
  FNETePayType = GetXMLValue("ProductClass", Reply);
}

bool ThvCardServices::EMVParamDownload() {
  if (!HaveEMVDevice() || !EnsurePaymentControls()) return false;
  TCardRequestContext C = RequestContext();
  // The flag may still point to PDCX from the last transaction, so the EMVX identifier is put in
  // explicitly.
  C.SecureDeviceID = FEMVSecureDeviceID;
  const AnsiString Reply = SendAdmin(BuildEMVParamDownloadRequest(C), true, "XMLRequest.txt", "XMLReponse.txt");
  return GetXMLValue("CmdStatus", Reply) == "Success";
}

bool ThvCardServices::EMVResetPad() {
  // Without an EMVX device there is nothing to reset, which counts as success so that callers can
  // go on.
  if (!HaveEMVDevice()) return true;
  if (!EnsurePaymentControls()) return false;
  TCardRequestContext C = RequestContext();
  C.SecureDeviceID = FEMVSecureDeviceID;
  const TXMLLines Lines = BuildPadResetRequest(C);
  const AnsiString Xml = JoinXMLLines(Lines);
  Files.SaveDebugFile(" XMLRequest.txt", Xml);
  // Sent directly, not through SendAdmin, so that a reset around a transaction leaves that
  // transaction's FXMLRequest and FXMLResponse alone.
  const AnsiString Reply = FdsiEMVX->ProcessTransaction(Xml);
  Files.SaveDebugFile(" XMLReponse.txt", Reply);
  return GetXMLValue("CmdStatus", Reply) == "Success";
}

bool ThvCardServices::ParseReply(TCardTransaction& T, const AnsiString& Reply) {
  TReplyContext C;
  C.EMVX = FUseEMVXThisTrans;
  C.CanDoTips = CanDoTips();
  C.Now = diridi::Now();
  return ParseTransactionReply(T, Reply, C, FSaveGiftNumber);
}

// Carries out one exchange: build, reset the pad if needed, send, save both texts and read the
// reply into T. Each return closes the audit that was opened at the top, and a new early return
// has to do the same.
bool ThvCardServices::BuildAndSendTransactionRequest(TCardTransaction& T) {
  Files.BeginTransactionAudit(T);
  FXMLRequest.clear();
  TXMLLines Lines;
  if (!BuildTransactionRequest(T, RequestContext(), Lines)) {
    Files.EndTransactionAudit(T);
    return false;
  }
  FXMLRequest = Lines;
  FXMLResponse.clear();
  AnsiString TranCode = T.ActionCodeName(FTokenType);
  if (FUseEMVXThisTrans) TranCode = EMVTranCode(TranCode);
  // True when the code begins with "EMV"; such transactions need a pad reset before and after.
  const bool EMVCode = TranCode.rfind("EMV", 0) == 0;
  // If the pad cannot be reset, nothing is sent. The transaction fails with a message asking for
  // the card to be removed.
  if (EMVCode && !EMVResetPad()) {
    T.FRequestResult = "Failed";
    T.FResponseMessage = "Remove card from device";
    T.FResponseGood = false;
    Files.EndTransactionAudit(T);
    return false;
  }
  const AnsiString Xml = JoinXMLLines(Lines);
  Files.SaveTransactionFile(T, true, Xml);
  // Set just for the duration of the control's call.
  FSending = true;
  const AnsiString Reply = SendXMLToControl(Xml, FUseEMVXThisTrans);
  FSending = false;
  Files.SaveTransactionFile(T, false, Reply);
  // Gets the pad ready for the next customer. The result is ignored because the reply to this
  // transaction is already in hand.
  if (EMVCode) EMVResetPad();
  T.FResponseGood = ParseReply(T, Reply);
  Files.EndTransactionAudit(T);
  return T.FResponseGood;
}

void ThvCardServices::Record(TCardTransaction& T) {
  if (FTransTable != nullptr) RecordCardTransaction(T, *FTransTable, FLaneID, diridi::Now());
}

// Reads a gift card's number with a transaction of its own, so the caller's is not changed.
// Returns the number, "M" when manual entry was chosen, or empty text when the read failed.
AnsiString ThvCardServices::GetGiftNumberFromCard() {
  TCardTransaction Temp;
  Temp.FMerchantNumber = "NONE";
  Temp.FActionCode = cacGetPrepaidStripe;
  FManualPressed = false;
  const bool Good = EnsurePaymentControls() && BuildAndSendTransactionRequest(Temp);
  // Choosing manual entry cancels the read, which then looks like a failure, so the flag is
  // checked before the result.
  if (FManualPressed) {
    FManualPressed = false;
    return "M";
  }
  if (Good) return Temp.FCardNumber;
  FXMLResponse = {Temp.FResponseMessage};
  return "";
}

void ThvCardServices::SendCardTransaction(TCardTransaction& T) {
  if (!EnsurePaymentControls()) {
    T.FResponseGood = false;
    T.FResponseMessage = kCannotInitialize;
    // Failed attempts are recorded like successful ones, here and on the paths below.
    Record(T);
    return;
  }
  SetServerIP(T.TransactionType());
  // Gift actions may go without a merchant number; for others an empty one stops the transaction
  // before it is sent.
  if (T.FMerchantNumber.empty() && !IsGiftAction(T.FActionCode)) {
    T.FResponseGood = false;
    T.FResponseMessage = "Merchant Number has not been set up";
    T.FRequestResult = "Failed";
    Record(T);
    return;
  }
  // Worked out before sending, because reading the reply can change the fields of T.
  const bool RetryVoid = T.FActionCode == cacVoidSale && !T.FProcessData.empty() && !FUseEMVXThisTrans;
  bool Send = true;
  // With Mercury tokens and no EMVX device, a gift action without a number first reads the card in
  // a separate request, and the number found goes into the real one.
  if (FTokenType == ttMercury && !HaveEMVDevice() && IsGiftAction(T.FActionCode) && T.FCardNumber.empty()) {
    const AnsiString Number = GetGiftNumberFromCard();
    if (Number == "M") {
      T.FCardNumber.clear();
      // Manual entry was chosen, so the real request asks for the number instead of a swipe.
      T.FPromptForNumber = true;
    } else if (Number.empty()) {
      T.FResponseGood = false;
      T.FResponseMessage = ResponseMessage();
      Send = false;
    } else {
      T.FCardNumber = Number;
    }
  }
  // A PDCX void that carries process data and fails is tried once more with the process data and
  // acquirer reference removed. Other transactions are sent once.
  if (Send && !BuildAndSendTransactionRequest(T) && RetryVoid) {
    T.FProcessData.clear();
    T.FAcqReferenceNumber.clear();
    BuildAndSendTransactionRequest(T);
  }
  // Runs once after a possible second attempt, so the row shows the final outcome.
  Record(T);
}

// Sends up to two requests: the first without figures, the second handing back the counts and
// totals taken from the first reply.
bool ThvCardServices::RunBatch(TCardTransaction& T) {
  if (!EnsurePaymentControls()) {
    T.FResponseMessage = kCannotInitialize;
    return false;
  }
  SetServerIP(T.TransactionType());
  TCardRequestContext C = RequestContext();
  AnsiString Reply = SendAdmin(BuildBatchRequest(T, C, nullptr), FUseEMVXThisTrans, "XMLRequest.txt",
                               "XMLResponse.txt");
  bool Good = ParseReply(T, Reply);
  if (!Good) return false;
  TBatchFigures F;
  // Reads Reply by reference, so the figures have to be copied into F before Reply is overwritten
  // by the second request.
  const auto V = [&](const char* Tag) { return GetXMLValue(Tag, Reply); };
  F.BatchNo = V("BatchNo");
  F.BatchItemCount = V("BatchItemCount");
  F.NetBatchTotal = V("NetBatchTotal");
  F.CreditPurchaseCount = V("CreditPurchaseCount");
  F.CreditPurchaseAmount = V("CreditPurchaseAmount");
  F.CreditReturnCount = V("CreditReturnCount");
  F.CreditReturnAmount = V("CreditReturnAmount");
  F.DebitPurchaseCount = V("DebitPurchaseCount");
  F.DebitPurchaseAmount = V("DebitPurchaseAmount");
  F.DebitReturnCount = V("DebitReturnCount");
  F.DebitReturnAmount = V("DebitReturnAmount");
  // Without an item count there are no figures to send back, so the first reply decides the
  // result.
  if (F.BatchItemCount.empty()) return Good;
  Reply = SendAdmin(BuildBatchRequest(T, C, &F), FUseEMVXThisTrans, "XMLRequest.txt", "XMLReponse.txt");
  return ParseReply(T, Reply);
}

// Runs one batch for each merchant number in a text separated by dots: "111.222" gives a batch for
// 111 and one for 222. An empty part ends the loop, so "111..222" stops after 111 and an empty
// text runs none. T is left with the last merchant's number and result.
void ThvCardServices::RunBatchForMerchants(TCardTransaction& T) {
  const AnsiString All = T.FMerchantNumber;
  std::size_t Start = 0;
  while (Start <= All.size()) {
    std::size_t Dot = All.find('.', Start);
    if (Dot == AnsiString::npos) Dot = All.size();
    const AnsiString Merchant = All.substr(Start, Dot - Start);
    if (Merchant.empty()) break;
    T.FMerchantNumber = Merchant;
    T.FResponseGood = RunBatch(T);
    // Each merchant's batch is its own row.
    T.FTRID = 0;
    Record(T);
    Start = Dot + 1;
  }
}

// The work behind the prompt, called back by the form. Paywick gift cards, batches and ordinary
// transactions take separate paths, and the outcome is left in T.
void ThvCardServices::RunPromptStep(TCardTransaction& T) {
  if (FGiftProcessor == gpPaywick && IsGiftAction(T.FActionCode)) {
    if (T.FCardNumber.empty()) {
      const AnsiString Number = GetGiftNumberFromCard();
      // "M" is a signal, not a number, so the card number stays empty and the transaction is
      // refused below.
      if (Number != "M") T.FCardNumber = Number;
    }
    if (!T.FCardNumber.empty()) {
      ProcessAdaptGiftCard(T);
    } else {
      T.FResponseGood = false;
      const AnsiString Last = ResponseMessage();
      T.FResponseMessage = Last.empty() ? AnsiString("Card number is required") : Last;
    }
    return;
  }
  if (IsBatchAction(T.FActionCode)) {
    RunBatchForMerchants(T);
    return;
  }
  const bool Prompted = T.FPromptForNumber;
  // Cleared before sending so that an earlier press is not taken for one made during this
  // transaction.
  FManualPressed = false;
  SendCardTransaction(T);
  // The manual button cancelled the first attempt, so the transaction is sent again and asks for
  // the number. If it asked already, it is not repeated. Each attempt goes through
  // SendCardTransaction and its recording.
  if (FManualPressed && !Prompted) {
    FManualPressed = false;
    if (FShowProcessing) FShowProcessing();
    T.FPromptForNumber = true;
    SendCardTransaction(T);
  } else if (FShowProcessing) {
    FShowProcessing();
  }
}

// The callbacks hold T by reference, so the form must not call them after this method has
// returned.
void ThvCardServices::ShowCardPrompt(TCardTransaction& T) {
  const TCardPromptLayout Layout =
      CardPromptLayout(T, FUseEMVXThisTrans, FTokenType,
                       FUseEMVXThisTrans ? FEMVSecureDeviceID : FPDCSecureDeviceID, FGiftProcessor);
  ShowCardPromptForm(
      Layout, FBigButtonMode, [this, &T] { RunPromptStep(T); }, [this] { CancelRequest(); },
      [this] {
        // Set before the cancel, because the interrupted send returns to code that looks at this
        // flag to tell manual entry from a plain cancel.
        FManualPressed = true;
        CancelRequest();
      },
      FShowProcessing);
}

// True means that the prompt was run, not that the card was approved; the outcome is in
// T.FResponseGood. False means that the transaction was refused before the prompt, and such
// refusals are not recorded.
bool ThvCardServices::ProcessCardTransaction(TCardTransaction& T) {
  if (IsBarTabAction(T.FActionCode) && FProcessor != prWorldPay) {
    T.FResponseGood = false;
    T.FResponseMessage = "Bar Tabs are not suppored by this processor";
    return false;
  }
  const AnsiString Type = T.TransactionType();
  // Decides the control for everything that follows: EMVX takes credit and batch work when it has
  // a device, while gift cards and bar tabs stay with PDCX.
  FUseEMVXThisTrans = HaveEMVDevice() && (Type == "Credit" || Type == "Batch") && !IsBarTabAction(T.FActionCode);
  if (FEMVDefaultResetCount >= 0) T.FEMVResetCount = FEMVDefaultResetCount;
  // Paywick gift cards skip the stored row and the merchant numbers below.
  if (IsGiftAction(T.FActionCode) && FGiftProcessor == gpPaywick) {
    ShowCardPrompt(T);
    return true;
  }
  // These connections get a sale in place of a pre-authorization and a gratuity adjustment in
  // place of a post-authorization. This comes before the lookup because the switch below goes by
  // the replaced code.
  if ((FConnectionType == cpNETePay && FTokenType == ttDatacap) || FUseEMVXThisTrans) {
    if (T.FActionCode == cacPreAuth) T.FActionCode = cacSale;
    if (T.FActionCode == cacPostAuth) T.FActionCode = cacGratuityAdjust;
  }
  // A positive FTRID refers to a stored transaction, whose merchant, amounts and references are
  // taken over.
  if (T.FTRID > 0) {
    if (FTransTable == nullptr) {
      T.FResponseGood = false;
      T.FResponseMessage = "tblTransaction is nil - programmer error";
      return false;
    }
    diridi::TDIRIDITable& D = *FTransTable;
    // Reads the table afresh, so that a row changed since the last read is used with its current
    // values.
    D.Refresh();
    if (!D.Locate(u"Number", diridi::Variant(T.FTRID), {})) {
      T.FResponseGood = false;
      T.FResponseMessage = "Invalid Transaction ID";
      return false;
    }
    const auto Text = [&](const char16_t* F) { return diridi::ToAnsi(D.FieldByName(F)->AsString()); };
    const auto Amount = [&](const char16_t* F) { return D.FieldByName(F)->AsCurrency(); };
    T.FInvoiceNumber = Text(u"Invoice");
    T.FMerchantNumber = Text(u"Merchant ID");
    switch (T.FActionCode) {
      case cacReturn:
        T.FGratuityAmount = diridi::Currency{};
        // A return without an amount gives back the full charge: a purchase of 20.00 with a
        // gratuity of 3.00 returns 23.00. An amount set by the caller is kept, which allows a
        // partial return.
        if (IsZero(T.FPurchaseAmount)) {
          T.FPurchaseAmount = AddAmounts(Amount(u"Purchase Amount"), Amount(u"Gratuity Amount"));
        }
        break;
      case cacVoidSale:
        T.FPurchaseAmount = Amount(u"Purchase Amount");
        T.FGratuityAmount = Amount(u"Gratuity Amount");
        break;
      case cacPurchaseAdjust:
        // The caller's new purchase amount stays; the row adds just the amount first authorized.
        T.FOriginalAuthorizedAmount = Amount(u"Original Authorized");
        break;
      case cacPostAuth:
      case cacBarTabEnd:
        // The stored amount fills in for a missing one with Mercury tokens alone; with others a
        // zero amount stays zero.
        if (IsZero(T.FPurchaseAmount) && FTokenType == ttMercury) T.FPurchaseAmount = Amount(u"Purchase Amount");
        break;
      case cacGratuityAdjust:
        if (IsZero(T.FPurchaseAmount)) T.FPurchaseAmount = Amount(u"Purchase Amount");
        break;
      default:
        // For the remaining actions the stored amounts replace whatever the caller set.
        T.FPurchaseAmount = Amount(u"Purchase Amount");
        T.FGratuityAmount = Amount(u"Gratuity Amount");
        break;
    }
    // A token supplied by the caller wins over the stored one, while the references below are
    // overwritten from the row.
    if (T.FToken.empty()) T.FToken = Text(u"Token");
    T.FReferenceNumber = Text(u"Reference Number");
    T.FAuthCode = Text(u"Authorization Code");
    T.FAcqReferenceNumber = Text(u"Acq Reference Number");
    T.FProcessData = Text(u"Process Data");
  }
  // Comes after the lookup, since the row's merchant field can hold one of these words too. A word
  // is replaced by the configured number; other text is used as the number itself, with the type
  // unknown.
  if (T.FMerchantNumber == "In-store") {
    T.FMerchantNumber = FInStoreNumber;
    T.FMIDType = mitInStore;
  } else if (T.FMerchantNumber == "Phone Order") {
    T.FMerchantNumber = FMOTONumber;
    T.FMIDType = mitPhoneOrder;
  } else if (T.FMerchantNumber == "Internet") {
    T.FMerchantNumber = FInternetNumber;
    T.FMIDType = mitInternet;
  } else if (T.FMerchantNumber == "Gift Card") {
    T.FMerchantNumber = FGiftNumber;
    T.FMIDType = mitGiftCard;
  } else {
    T.FMIDType = mitUnknown;
  }
  ShowCardPrompt(T);
  return true;
}

}  // namespace backoffice
