// ThvCardServices: the card-payment component. One object per program
// (CardService() makes it on first use), through which card transactions
// run on the store's payment devices by the two payment controls of
// platform/devices: "PDCX" (stripe devices and the payment server) and
// "EMVX" (chip devices). Requests and replies are the XML texts of
// requests/card_requests.h and replies/card_replies.h; gift cards of the
// maker's own service go through the gift library (gift/gift_cards.h).
//
// A transaction (ProcessCardTransaction) is refused before any device work
// when it is a bar tab and the processor is not WorldPay; otherwise the
// control is chosen (EMVX for credit and batch actions when a chip device
// is in use), a known transaction (TRID > 0) is completed from its row of
// the transaction table, the merchant kind is resolved, and the card prompt
// (prompt/card_prompt.h) sends the request from its timer and closes. The
// outcome is in the transaction (ResponseGood, ResponseMessage and the
// reply's fields); only errors of the transaction table reach the caller.
//
// Without controls on this computer every device call ends as "cannot be
// made": GetDevicesLists and InitializeDevices answer false and a
// transaction fails with "Cannot initialize Card ActiveX. ".
//
// The user-interface thread only; a control's call blocks while the device
// waits for the card.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "backoffice/cards/records/card_transaction.h"
#include "backoffice/cards/records/transaction_records.h"
#include "backoffice/cards/requests/card_requests.h"

namespace diridi {
class TDIRIDITable;
class TPaymentControl;
class TEMVControl;
class TGiftCardLibrary;
}  // namespace diridi

namespace backoffice {

struct ThvCardDevice {
  diridi::AnsiString Description, DeviceInterface, SecureDeviceID, PadType1, PadType2;
};

class ThvCardDeviceList {
 public:
  void Add(ThvCardDevice Device) { FItems.push_back(std::move(Device)); }
  void AddDevice(const diridi::AnsiString& Description, const diridi::AnsiString& DeviceInterface,
                 const diridi::AnsiString& DeviceID, const diridi::AnsiString& PadType1,
                 const diridi::AnsiString& PadType2) {
    FItems.push_back({Description, DeviceInterface, DeviceID, PadType1, PadType2});
  }
  void Clear() { FItems.clear(); }
  // Exact description; none for "".
  const ThvCardDevice* FindItemByName(const diridi::AnsiString& Name) const;
  int IndexOf(const ThvCardDevice* Device) const;
  const ThvCardDevice& Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
  int Count() const { return static_cast<int>(FItems.size()); }

 private:
  std::vector<ThvCardDevice> FItems;
};

struct ThvCardProcessor {
  diridi::AnsiString ProcessorName, ProcessorType;
  bool AllowTips = false, AllowBarTabs = false;
};

class ThvCardProcessorList {
 public:
  void AddProcessor(const diridi::AnsiString& Name, const diridi::AnsiString& Type, bool AllowTips,
                    bool AllowBarTabs) {
    FItems.push_back({Name, Type, AllowTips, AllowBarTabs});
  }
  void Clear() { FItems.clear(); }
  // The first processor whose upper-cased name occurs in the upper-cased Name.
  const ThvCardProcessor* FindItemByName(const diridi::AnsiString& Name) const;
  int Count() const { return static_cast<int>(FItems.size()); }

 private:
  std::vector<ThvCardProcessor> FItems;
};

// True exactly for the device descriptions the component supports.
bool IsSupportedDevice(const diridi::AnsiString& Description);

// Reads a devices-info reply into List: "None" first, then each device.
void ParseDevicesInfo(const diridi::AnsiString& Reply, bool PDCX, bool ShowAll, ThvCardDeviceList& List);

// What the card prompt shows for a transaction.
struct TCardPromptLayout {
  diridi::AnsiString Instruction;
  bool CancelVisible = false;
  bool ManualVisible = false;
};
TCardPromptLayout CardPromptLayout(const TCardTransaction& T, bool EMVX, ThvTokenType TokenType,
                                   const diridi::AnsiString& SecureDeviceID, ThvGiftProcessor GiftProcessor);
inline constexpr const char* kProcessingText = "Processing... please wait.";

class ThvCardServices {
 public:
  ThvCardServices();
  ~ThvCardServices();
  ThvCardServices(const ThvCardServices&) = delete;
  ThvCardServices& operator=(const ThvCardServices&) = delete;

  // The program's one service, made on first use.
  static ThvCardServices& CardService();
  // Frees the one service (the end of the program, or a test).
  static void FreeCardService();

  // Settings (published properties).
  diridi::AnsiString FInStoreNumber, FMOTONumber, FInternetNumber, FGiftNumber;
  diridi::AnsiString FLaneID, FComPort;
  diridi::AnsiString FServerList, FGiftServerList;
  ThvConnectionType FConnectionType = cpNone;
  ThvTokenType FTokenType = ttNone;
  ThvCardServerType FServerType = stLive;
  diridi::AnsiString FPadType;
  diridi::AnsiString FPDCSecureDeviceID = "NONE", FPDCDeviceName;
  diridi::AnsiString FEMVSecureDeviceID = "NONE", FEMVDeviceName;
  diridi::Integer FShowDialogs = 1;
  diridi::AnsiString FSoftwareVersion;
  bool FAllowTips = false;
  diridi::AnsiString FTerminalID;
  ThvProcessor FProcessor = prNone;
  ThvGiftProcessor FGiftProcessor = gpNone;
  bool FTestMode = false;
  diridi::Integer FEMVDefaultResetCount = -1;
  bool FAskOKAmount = true;
  bool FBigButtonMode = false;
  TCardFiles Files;  // debug files and audit switches

  void SetProcessor(ThvProcessor Value);
  void SetCardServerType(ThvCardServerType Value);
  // Opened and set to its index "By Number"; null for none.
  void SetTransTable(diridi::TDIRIDITable* Table);
  diridi::TDIRIDITable* TransTable() const { return FTransTable; }

  bool CanDoTips() const { return FAllowTips; }
  bool CanDoBarTabs();
  bool HaveEMVDevice() const;
  diridi::AnsiString ResponseMessage() const;
  diridi::AnsiString SoftwareVersion() const;
  diridi::AnsiString NETePayVersion();
  diridi::AnsiString NETePayProcessor();
  diridi::AnsiString NETePayName();
  diridi::AnsiString NETePayType();
  void ClearServerInfo();

  const ThvCardDeviceList& PDCDeviceList() const { return FPDCDeviceList; }
  const ThvCardDeviceList& EMVDeviceList() const { return FEMVDeviceList; }
  const ThvCardProcessorList& ProcessorList() const { return FProcessorList; }
  const std::vector<diridi::AnsiString>& XMLRequest() const { return FXMLRequest; }
  const std::vector<diridi::AnsiString>& XMLResponse() const { return FXMLResponse; }

  bool InitializeDevices(diridi::AnsiString& Message);
  bool GetDevicesLists(bool ShowAll);
  bool ProcessCardTransaction(TCardTransaction& T);
  bool ProcessAdaptGiftCard(TCardTransaction& T);
  diridi::AnsiString GetServerIP();
  bool SetServerIP(const diridi::AnsiString& TransType);
  bool IsServerOnLine();
  bool EMVParamDownload();
  bool EMVResetPad();
  diridi::AnsiString GetGiftNumberFromCard();
  void CancelRequest();
  void FreeDSIClient();
  void PrepareProcessorList();

  // The gift library used (tests); the program's "GiftHostX.dll" otherwise.
  void SetGiftLibraryFactory(std::function<std::unique_ptr<diridi::TGiftCardLibrary>()> Factory);
  // The steps the prompt runs (public for the prompt).
  void RunPromptStep(TCardTransaction& T);

 private:
  bool EnsurePaymentControls();
  TCardRequestContext RequestContext() const;
  diridi::AnsiString SendXMLToControl(const diridi::AnsiString& Xml, bool EMVX);
  bool BuildAndSendTransactionRequest(TCardTransaction& T);
  bool ParseReply(TCardTransaction& T, const diridi::AnsiString& Reply);
  void SendCardTransaction(TCardTransaction& T);
  void RunBatchForMerchants(TCardTransaction& T);
  bool RunBatch(TCardTransaction& T);
  void QueryServerVersion();
  bool InitializePDCDevice(diridi::AnsiString& Message);
  void Record(TCardTransaction& T);
  void ShowCardPrompt(TCardTransaction& T);
  diridi::AnsiString SendAdmin(const TXMLLines& Lines, bool EMVX, const char* RequestName, const char* ReplyName);

  std::unique_ptr<diridi::TPaymentControl> FdsiPDCX;
  std::unique_ptr<diridi::TEMVControl> FdsiEMVX;
  std::function<std::unique_ptr<diridi::TGiftCardLibrary>()> FGiftFactory;
  diridi::TDIRIDITable* FTransTable = nullptr;
  std::vector<diridi::AnsiString> FXMLRequest, FXMLResponse;
  ThvCardDeviceList FPDCDeviceList, FEMVDeviceList;
  ThvCardProcessorList FProcessorList;
  diridi::AnsiString FLastTransType;
  diridi::AnsiString FNETePayVersion, FNETePayProcessor, FNETePayName, FNETePayType;
  diridi::AnsiString FSaveGiftNumber;
  bool FUseEMVXThisTrans = false;
  bool FManualPressed = false;
  bool FSending = false;
  // While the prompt is up: shows "Processing..." without buttons.
  std::function<void()> FShowProcessing;
};

// The module function of the same name.
inline ThvCardServices& CardService() { return ThvCardServices::CardService(); }

}  // namespace backoffice
