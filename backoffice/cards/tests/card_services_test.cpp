// The card services with scripted payment controls: device lists and their
// initialisation, the prompt's layouts and its "Enter Card Number" button,
// batches for two merchants recorded in a local table, the records and
// their history, debug and audit files that hold no whole card data, gift
// cards through the test library beside this program, and the one-service
// rule.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backoffice/cards/card_services.h"
#include "backoffice/cards/gift/gift_cards.h"
#include "backoffice/cards/replies/card_replies.h"
#include "engine/components/query/query.h"
#include "engine/components/session/database.h"
#include "engine/components/table/table.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/devices/gift_card_library.h"
#include "platform/devices/payment_controls.h"
#include "platform/format/date_time_text.h"
#include "platform/testing/scratch.h"

namespace backoffice {
namespace {

using diridi::AnsiString;
using diridi::TDeviceScript;

// The second device, Old Pad, is the one that ParseDevicesInfo leaves out unless its third
// argument is true. The first device has two pad types and the third has one, so both the filled
// and the empty PadType2 can be checked.
const char* const kPDCDevices =
    "<?xml version=\"1.0\"?>\r\n<TStream>\r\n<NumSecureDevices>3</NumSecureDevices>\r\n"
    "<SecureDevice1>\r\n<Description1>IDTech MSR Encrypted</Description1>\r\n<Interface1>USB</Interface1>\r\n"
    "<SecureDeviceID1>IDT1</SecureDeviceID1>\r\n<NumPadTypes1>2</NumPadTypes1>\r\n"
    "<SecureDevice1PadType1>IDT</SecureDevice1PadType1>\r\n<SecureDevice1PadType2>IDT2</SecureDevice1PadType2>\r\n"
    "</SecureDevice1>\r\n"
    "<SecureDevice2>\r\n<Description2>Old Pad</Description2>\r\n<Interface2>COM</Interface2>\r\n"
    "<SecureDeviceID2>OLD</SecureDeviceID2>\r\n<NumPadTypes2>1</NumPadTypes2>\r\n"
    "<SecureDevice2PadType1>P</SecureDevice2PadType1>\r\n</SecureDevice2>\r\n"
    "<SecureDevice3>\r\n<Description3>Verifone Vx805 XPI - TSYS</Description3>\r\n<Interface3>USB</Interface3>\r\n"
    "<SecureDeviceID3>VX3</SecureDeviceID3>\r\n<NumPadTypes3>1</NumPadTypes3>\r\n"
    "<SecureDevice3PadType1>VX</SecureDevice3PadType1>\r\n</SecureDevice3>\r\n</TStream>";

// This chip device has no pad type elements, and the text has no XML declaration; the parser must
// accept both.
const char* const kEMVDevices =
    "<TStream>\r\n<NumSecureDevices>1</NumSecureDevices>\r\n<SecureDevice1>\r\n"
    "<Description1>Verifone Vx805 PIN pad running XPI with Contactless</Description1>\r\n"
    "<Interface1>USB</Interface1>\r\n<SecureDeviceID1>EMV805</SecureDeviceID1>\r\n</SecureDevice1>\r\n</TStream>";

// Answers the call that hands a host list to a control. Replies are taken in the order they were
// queued, so this one stands before the reply of the transaction it prepares.
const char* const kConfigured = "<CmdStatus>Success</CmdStatus>";

// Binary mode keeps "\r\n" as written, which the audit checks compare. A file that cannot be
// opened gives an empty text, so a check that something is absent proves little without another
// that something is present.
std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The iterator's order is unspecified, hence the sort; tests can then compare the whole list.
// Subfolders are not entered.
std::vector<std::string> FilesIn(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : std::filesystem::directory_iterator(Dir)) Names.push_back(E.path().filename());
  std::sort(Names.begin(), Names.end());
  return Names;
}

class CardServicesTest : public ::testing::Test {
 protected:
  // Each test starts with an empty script and with a scratch folder as its current directory,
  // since the service writes its debug and audit files there by relative name.
  void SetUp() override {
    Script = std::make_shared<TDeviceScript>();
    // The factories hold their own reference to this script. Assigning a new script to the member
    // later does not redirect them, so a test that replaces it must install new factories too.
    auto S = Script;
    diridi::SetPaymentControlFactories([S] { return std::make_unique<diridi::TScriptedPaymentControl>(S); },
                                       [S] { return std::make_unique<diridi::TScriptedEMVControl>(S); });
    Previous = std::filesystem::current_path();
    std::filesystem::current_path(Work.Dir());
  }
  // The service lives for the whole program, not for one test, so it is freed here; otherwise the
  // next test would inherit its settings and controls. The directory is restored first, while Work
  // still exists, as members are destroyed after TearDown.
  void TearDown() override {
    std::filesystem::current_path(Previous);
    ThvCardServices::FreeCardService();
    diridi::SetPaymentControlFactories(nullptr, nullptr);
  }

  // The XML texts the controls were given to process.
  std::vector<std::string> Sent() const {
    std::vector<std::string> X;
    for (const auto& C : Script->Calls()) {
      // Host configuration and pings are recorded under other method names and are skipped here,
      // so the size of this list counts transactions and not device calls.
      if (C.Method == "ProcessTransaction") X.push_back(C.Arguments[0]);
    }
    return X;
  }

  std::shared_ptr<TDeviceScript> Script;
  diridi::TScratchDirectory Work{"cards-work"};
  std::filesystem::path Previous;
};

// The list holds a "None" entry at index 0 ahead of the devices read. With Old Pad left out the
// count is 1 + 2 = 3; with it, 1 + 3 = 4. The second parse into the same list gives 4 and not 7,
// so parsing replaces the former content.
TEST_F(CardServicesTest, DeviceListsFromTheDevicesInfo) {
  ThvCardDeviceList List;
  ParseDevicesInfo(kPDCDevices, true, false, List);
  ASSERT_EQ(List.Count(), 3);
  EXPECT_EQ(List.Items(0).Description, "None");
  EXPECT_EQ(List.Items(0).SecureDeviceID, "NONE");
  EXPECT_EQ(List.Items(0).PadType1, "NONE");
  EXPECT_EQ(List.Items(1).Description, "IDTech MSR Encrypted");
  EXPECT_EQ(List.Items(1).DeviceInterface, "USB");
  EXPECT_EQ(List.Items(1).SecureDeviceID, "IDT1");
  EXPECT_EQ(List.Items(1).PadType1, "IDT");
  EXPECT_EQ(List.Items(1).PadType2, "IDT2");
  EXPECT_EQ(List.Items(2).SecureDeviceID, "VX3");
  EXPECT_EQ(List.Items(2).PadType2, "");
  ParseDevicesInfo(kPDCDevices, true, true, List);
  ASSERT_EQ(List.Count(), 4);
  EXPECT_EQ(List.Items(2).Description, "Old Pad");
  // Addresses are compared because the search must return the item inside the list, not a copy;
  // IndexOf relies on that. An empty name gives null rather than the "None" entry.
  EXPECT_EQ(List.FindItemByName("None"), &List.Items(0));
  EXPECT_EQ(List.FindItemByName(""), nullptr);
  EXPECT_EQ(List.IndexOf(List.FindItemByName("Verifone Vx805 XPI - TSYS")), 3);

  // Through the service: both controls asked, the chip list without pad types.
  Script->Reply(kPDCDevices);
  // The payment control is asked before the chip control, so the two replies must be queued in
  // this order.
  Script->Reply(kEMVDevices);
  ThvCardServices& S = CardService();
  ASSERT_TRUE(S.GetDevicesLists(false));
  // The false argument leaves out Old Pad, as in the first parse, giving 3. The chip list is
  // "None" plus its one device, giving 2.
  EXPECT_EQ(S.PDCDeviceList().Count(), 3);
  ASSERT_EQ(S.EMVDeviceList().Count(), 2);
  EXPECT_EQ(S.EMVDeviceList().Items(1).SecureDeviceID, "EMV805");
  EXPECT_EQ(Script->ResponseTimeout, 60);
  EXPECT_EQ(Script->ConnectTimeout, 10);
  EXPECT_EQ(S.ProcessorList().FindItemByName("NETePay for Mercury")->ProcessorType, "Host");
}

// Each case runs on a new script and a new service. The setup transaction is expected when a
// stripe device is chosen without a chip device; in the "both" case nothing is sent, although the
// same stripe device is in use.
TEST_F(CardServicesTest, InitializeDevicesGivesEachOfItsMessages) {
  struct TCase {
    const char* Name;
    const char* PDCDevice;
    const char* EMVDevice;
    const char* InitReply;  // nullptr: no initialisation expected
    const char* Message;
  };
  // A device counts as not in use when its name is "None" or empty; the first case has one of
  // each. Return code 003327 gets its own sentence ahead of the reply's text, while another code,
  // such as 001007, gives just the text and the code.
  const std::vector<TCase> Cases = {
      {"no devices", "None", "", nullptr, "No PDCX device in use and No EMVX device in use"},
      {"stripe device", "IDTech MSR Encrypted", "", "<CmdStatus>Success</CmdStatus>", "Success"},
      {"device not initialised", "IDTech MSR Encrypted", "",
       "<CmdStatus>Error</CmdStatus><TextResponse>Busy</TextResponse><DSIXReturnCode>003327</DSIXReturnCode>",
       "Error: MSR Device is not initialized. Busy (003327)"},
      {"other failure", "IDTech MSR Encrypted", "",
       "<CmdStatus>Error</CmdStatus><TextResponse>No port</TextResponse><DSIXReturnCode>001007</DSIXReturnCode>",
       "Error: No port (001007)"},
      {"chip device", "", "Verifone Vx805 PIN pad running XPI with Contactless", nullptr,
       "No PDCX device in use and EMVX is initialized"},
      {"both", "IDTech MSR Encrypted", "Verifone Vx805 PIN pad running XPI with Contactless", nullptr,
       "PDCX is initialized and EMVX is initialized"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The factories installed before still hold the previous case's script, so a new script needs
    // new factories, and the old service must be freed before the accessor can make one that uses
    // them.
    Script = std::make_shared<TDeviceScript>();
    auto Sh = Script;
    diridi::SetPaymentControlFactories([Sh] { return std::make_unique<diridi::TScriptedPaymentControl>(Sh); },
                                       [Sh] { return std::make_unique<diridi::TScriptedEMVControl>(Sh); });
    ThvCardServices::FreeCardService();
    ThvCardServices& S = CardService();
    // The settings hold device descriptions, not identifiers. The service looks the description up
    // in the list it reads, which is how "IDTech MSR Encrypted" becomes SecureDevice IDT1 and
    // PadType IDT in the request.
    S.FPDCDeviceName = C.PDCDevice;
    S.FEMVDeviceName = C.EMVDevice;
    S.FComPort = "4";
    Script->Reply(kPDCDevices);
    Script->Reply(kEMVDevices);
    // The first two replies feed the device lists, so the setup's reply has to come third.
    if (C.InitReply != nullptr) Script->Reply(C.InitReply);
    AnsiString Message = "old";
    // A device that reports an error still gives true; the failure is told in the message alone.
    // The starting value "old" shows that the message is replaced, not extended.
    EXPECT_TRUE(S.InitializeDevices(Message));
    EXPECT_EQ(Message, C.Message);
    const std::vector<std::string> X = Sent();
    if (C.InitReply == nullptr) {
      EXPECT_TRUE(X.empty());
    } else {
      ASSERT_EQ(X.size(), 1u);
      // The whole request is compared, so the order of the elements and the line breaks between
      // them are fixed by this test as well as their values.
      EXPECT_EQ(X[0],
                "<?xml version=\"1.0\"?><TStream><Admin>\r\n<TranType>Setup</TranType>\r\n"
                "<TranCode>SecureDeviceInit</TranCode>\r\n<PadType>IDT</PadType>\r\n<SecureDevice>IDT1</SecureDevice>\r\n"
                "<ComPort>4</ComPort>\r\n</Admin></TStream>");
    }
  }
  // Without controls on this computer nothing is ready.
  diridi::SetPaymentControlFactories(nullptr, nullptr);
  ThvCardServices::FreeCardService();
  AnsiString Message = "old";
  // This is the one case with a false result. The message is cleared, so the caller finds no
  // reason in it and must look at the result.
  EXPECT_FALSE(CardService().InitializeDevices(Message));
  EXPECT_EQ(Message, "");
}

// The layout is worked out from the transaction and the settings alone, so no window or device is
// needed to check it.
TEST_F(CardServicesTest, PromptLayoutForEachCase) {
  struct TCase {
    const char* Name;
    bool EMVX;
    ThvTokenType TokenType;
    TCCActionCode Action;
    const char* CardNumber;
    const char* Device;
    ThvGiftProcessor Gift;
    const char* Instruction;
    bool Cancel;
    bool Manual;
  };
  // In the stripe rows a sale shows both buttons while it waits for a card. A typed number such as
  // "4111", a token or the device "NONE" turns it into plain processing without manual entry. A
  // gift sale asks for a swipe too, but Paywick hides the manual button. The chip rows show
  // neither button.
  const std::vector<TCase> Cases = {
      {"stripe swipe", false, ttNone, cacSale, "", "IDT1", gpNone, "Swipe the card now...", true, true},
      {"stripe typed number", false, ttNone, cacSale, "4111", "IDT1", gpNone, kProcessingText, true, false},
      {"stripe token", false, ttMercury, cacSale, "", "IDT1", gpNone, kProcessingText, true, false},
      {"stripe no device", false, ttNone, cacGetPrepaidStripe, "", "NONE", gpNone, kProcessingText, true, false},
      {"stripe batch", false, ttNone, cacBatchSettle, "", "IDT1", gpNone, kProcessingText, true, false},
      {"stripe Paywick gift", false, ttNone, cacGiftSale, "", "IDT1", gpPaywick, "Swipe the card now...", true, false},
      {"stripe other gift", false, ttNone, cacGiftSale, "", "IDT1", gpWorldPay, "Swipe the card now...", true, true},
      {"chip sale", true, ttNone, cacSale, "", "EMV805", gpNone, "Follow instructions on device.", false, false},
      {"chip token", true, ttMercury, cacVoidSale, "", "EMV805", gpNone, kProcessingText, false, false},
      {"chip batch", true, ttNone, cacBatchInquiry, "", "EMV805", gpNone, "Closing Batch... please wait.", false, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TCardTransaction T;
    T.FActionCode = C.Action;
    T.FCardNumber = C.CardNumber;
    // The token is filled just for the rows with a token type, so that text and type agree in each
    // row.
    if (C.TokenType != ttNone) T.FToken = "TOK";
    const TCardPromptLayout L = CardPromptLayout(T, C.EMVX, C.TokenType, C.Device, C.Gift);
    EXPECT_EQ(L.Instruction, C.Instruction);
    EXPECT_EQ(L.CancelVisible, C.Cancel);
    EXPECT_EQ(L.ManualVisible, C.Manual);
  }
}

// Two sends take four replies: configure, cancelled send, configure, approved send. The first send
// asks for the secure device. The click cancels it, and the second send carries "Prompt" as its
// account number. The caller sees a single call that ends with the second reply.
TEST_F(CardServicesTest, EnterCardNumberDuringASendSendsOnceMoreAskingForTheNumber) {
  ThvCardServices& S = CardService();
  S.FPDCSecureDeviceID = "IDT1";
  S.FServerList = "127.0.0.1";
  S.FInStoreNumber = "M100";
  Script->Reply(kConfigured);
  // This reply is held back until the cancel, so the first send is still running when the button
  // is clicked.
  Script->ReplyAfterCancel("<CmdStatus>Error</CmdStatus><TextResponse>Cancelled</TextResponse>");
  Script->Reply(kConfigured);
  Script->Reply("<CmdStatus>Approved</CmdStatus><TextResponse>AP</TextResponse><AcctNo>XXXX1234</AcctNo>");
  QString Instruction;
  bool ManualVisible = false;
  // The timer must be started before ProcessCardTransaction, which does not return until the
  // transaction is over. It fires inside the event loop that runs while the prompt is shown.
  QTimer::singleShot(300, [&] {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      // The service makes the form itself and gives no access to it, so it is searched for by
      // object name among the visible top-level windows.
      if (W->objectName() != QLatin1String("formProcessCard") || !W->isVisible()) continue;
      auto* Manual = W->findChild<QPushButton*>(QStringLiteral("btnManual"));
      // Visibility has to be read here, while the prompt is up; the test checks the noted value
      // after the call has returned.
      ManualVisible = Manual->isVisible();
      Manual->click();
    }
  });
  TCardTransaction T;
  T.FActionCode = cacSale;
  // "In-store" is not sent as it stands. The service puts FInStoreNumber, "M100", into the request
  // and marks the transaction as mitInStore.
  T.FMerchantNumber = "In-store";
  T.FInvoiceNumber = "7";
  T.FPurchaseAmount = diridi::Currency::FromInt(3);
  EXPECT_TRUE(S.ProcessCardTransaction(T));
  EXPECT_TRUE(ManualVisible);
  EXPECT_EQ(Script->CancelCount(), 1);
  const std::vector<std::string> X = Sent();
  ASSERT_EQ(X.size(), 2u);
  EXPECT_EQ(GetXMLValue("AcctNo", X[0]), "SecureDevice");
  EXPECT_EQ(GetXMLValue("AcctNo", X[1]), "Prompt");
  EXPECT_EQ(GetXMLValue("MerchantID", X[1]), "M100");
  EXPECT_TRUE(T.FResponseGood);
  // The transaction had no card number; the masked one in the reply's AcctNo is stored in it.
  EXPECT_EQ(T.FCardNumber, "XXXX1234");
  EXPECT_EQ(T.FMIDType, mitInStore);
}

// A false result means that the transaction was refused before it began. The processor prOther
// takes no bar tabs, and a void with a record number, here 4, needs a transaction table, which
// this test never sets.
TEST_F(CardServicesTest, RefusalsBeforeAnyDeviceWork) {
  ThvCardServices& S = CardService();
  S.SetProcessor(prOther);
  TCardTransaction T;
  T.FActionCode = cacBarTabStart;
  EXPECT_FALSE(S.ProcessCardTransaction(T));
  EXPECT_EQ(T.FResponseMessage, "Bar Tabs are not suppored by this processor");
  T.FActionCode = cacVoidSale;
  T.FTRID = 4;
  EXPECT_FALSE(S.ProcessCardTransaction(T));
  EXPECT_EQ(T.FResponseMessage, "tblTransaction is nil - programmer error");
  // Neither refusal may reach a control, not even to configure hosts.
  EXPECT_TRUE(Script->Calls().empty());
  // No controls: the transaction fails with the controls' message.
  diridi::SetPaymentControlFactories(nullptr, nullptr);
  // A fresh transaction drops the record number 4 and the earlier message, which would otherwise
  // lead to the same refusal again.
  T = TCardTransaction();
  T.FActionCode = cacSale;
  T.FMerchantNumber = "M";
  // True means that the transaction was run, not that it was approved; callers must read
  // FResponseGood. The factories were removed after the service was made, so this also shows that
  // controls are created when first needed.
  EXPECT_TRUE(S.ProcessCardTransaction(T));
  EXPECT_FALSE(T.FResponseGood);
  EXPECT_EQ(T.FResponseMessage, "Cannot initialize Card ActiveX. ");
}

// Choosing prWorldPay also sets the connection and the token type. With no server list known, the
// first question takes three replies: the host's address, the configuration with that address, and
// the version data.
TEST_F(CardServicesTest, ServerVersionHostsAndThePaymentServersPresence) {
  ThvCardServices& S = CardService();
  S.SetProcessor(prWorldPay);
  EXPECT_EQ(S.FConnectionType, cpNETePay);
  EXPECT_EQ(S.FTokenType, ttMercury);
  Script->Reply("<CmdStatus>Success</CmdStatus><IpAddress>10.0.0.5</IpAddress>");
  Script->Reply(kConfigured);
  Script->Reply("<CmdStatus>Success</CmdStatus><ProductVersion>1.2</ProductVersion><Provider>Mercury Payment</Provider>"
                "<ProductName>NETePay</ProductName><ProductClass>Host</ProductClass>");
  // The answer follows the provider named by the server: "Mercury Payment" gives true here, and
  // "Vital" gives false further down.
  EXPECT_TRUE(S.CanDoBarTabs());
  EXPECT_EQ(S.NETePayVersion(), "1.2");
  EXPECT_EQ(S.NETePayName(), "NETePay");
  EXPECT_EQ(S.NETePayType(), "Host");
  EXPECT_EQ(S.FServerList, "10.0.0.5");
  // The three getters above use the data kept from CanDoBarTabs, so one transaction has been sent
  // for all four questions.
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(GetXMLValue("OperatorID", Sent()[0]), "Admin");
  EXPECT_EQ(Script->Calls()[1].Arguments[0], "10.0.0.5");  // the configured host list

  // After clearing, the next read asks again.
  S.ClearServerInfo();
  Script->Reply(kConfigured);
  Script->Reply("<CmdStatus>Success</CmdStatus><Provider>Vital</Provider>");
  EXPECT_FALSE(S.CanDoBarTabs());
  // The count runs over the whole test: one transaction before the clearing and one after it.
  EXPECT_EQ(Sent().size(), 2u);

  // The payment server is on line when its ping names servers.
  Script->Reply(kConfigured);
  Script->Reply("<CmdStatus>Success</CmdStatus><TextResponse>2 Servers Responded</TextResponse>");
  EXPECT_TRUE(S.IsServerOnLine());
  Script->Reply(kConfigured);
  Script->Reply("<CmdStatus>Success</CmdStatus><TextResponse>0 Servers Responded</TextResponse>");
  // Both pings report Success, so the status alone does not decide; the number of servers in the
  // text does, and "0 Servers" means off line.
  EXPECT_FALSE(S.IsServerOnLine());
  EXPECT_EQ(Script->Calls().back().Method, "PingStoredServerList");
}

// Credit and prepaid transactions go to different hosts. Asking for the type that is already
// configured returns true without a call to the control.
TEST_F(CardServicesTest, DirectConnectionConfiguresItsHostsOncePerTransactionType) {
  ThvCardServices& S = CardService();
  S.FConnectionType = cpMercuryDirect;
  S.SetCardServerType(stTest);
  const AnsiString Credit = S.FServerList;
  const AnsiString Gift = S.FGiftServerList;
  EXPECT_FALSE(Credit.empty());
  EXPECT_NE(Credit, Gift);
  // Three replies are queued although two calls are expected. A needless third call would thus be
  // answered and then show up in the count below.
  for (int I = 0; I < 3; ++I) Script->Reply(kConfigured);
  EXPECT_TRUE(S.SetServerIP("PrePaid"));
  EXPECT_TRUE(S.SetServerIP("PrePaid"));
  EXPECT_TRUE(S.SetServerIP("Credit"));
  ASSERT_EQ(Script->Calls().size(), 2u);
  EXPECT_EQ(Script->Calls()[0].Arguments[0], Gift);
  EXPECT_EQ(Script->Calls()[1].Arguments[0], Credit);
}

// The constructor tells two misuses apart: making a second service while one exists, and making
// one without the accessor when none exists.
TEST_F(CardServicesTest, OneServicePerProgram) {
  ThvCardServices& S = CardService();
  EXPECT_EQ(&S, &ThvCardServices::CardService());
  try {
    ThvCardServices Second;
    FAIL() << "a second service was made";
  } catch (const diridi::EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "ThvCardServices class is already initialized.");
  }
  // With the service gone the first check no longer applies and the second one is reached. S must
  // not be used from here on. TearDown frees again with no service present, which must do nothing.
  ThvCardServices::FreeCardService();
  try {
    ThvCardServices Direct;
    FAIL() << "a service was made past the accessor";
  } catch (const diridi::EDIRIDIError& E) {
    EXPECT_STREQ(E.what(), "Call the CardService function to reference this class.");
  }
}

// ---- Records ----

// A local database in a scratch folder with the card-transaction table.
class TCardTable {
 public:
  // The database must be open before the statements run, and the table and its index must exist
  // before the table is opened on them. The shared name "CardData" ties the query and the table to
  // this database.
  TCardTable() {
    Db.SetDatabaseName(u"CardData");
    Db.SetDirectory(diridi::ToWide(diridi::OSPathToEnginePath(Dir.Dir())));
    Db.Open();
    diridi::TDIRIDIQuery Q(nullptr);
    Q.SetDatabaseName(u"CardData");
    // Names with spaces need the quotes. "Number" is filled by the engine, counting from 1, and
    // comes back to the caller as the transaction's FTRID.
    Q.SetSQL(
        u"CREATE TABLE CardTrans (\"Number\" AUTOINC, \"Invoice\" VARCHAR(20), \"Merchant ID\" VARCHAR(20), "
        u"\"Purchase Amount\" MONEY, \"Gratuity Amount\" MONEY, \"Original Authorized\" MONEY, \"Token\" VARCHAR(40), "
        u"\"Reference Number\" VARCHAR(20), \"Authorization Code\" VARCHAR(20), \"Acq Reference Number\" VARCHAR(60), "
        u"\"Process Data\" VARCHAR(100), \"Masked Card Number\" VARCHAR(30), \"Card Issuer\" VARCHAR(20), "
        u"\"Customer Code\" VARCHAR(20), \"History\" MEMO, \"Response Message\" VARCHAR(200), \"Action\" VARCHAR(30), "
        u"\"Process Time\" TIMESTAMP, \"Cashier\" VARCHAR(10), \"Lane ID\" VARCHAR(10), \"Response Good\" BOOLEAN, "
        u"\"AVS Response\" VARCHAR(60), \"CVV Response\" VARCHAR(60), \"Reference TRID\" INTEGER)");
    Q.ExecSQL();
    Q.SetSQL(u"CREATE UNIQUE INDEX \"By Number\" ON CardTrans (\"Number\")");
    Q.ExecSQL();
    Table.SetDatabaseName(u"CardData");
    Table.SetTableName(u"CardTrans");
    Table.SetIndexName(u"By Number");
    Table.Open();
  }
  // The table is closed before the database it belongs to. Dir is declared ahead of both, so it is
  // destroyed last, after they are done with the folder.
  ~TCardTable() {
    Table.Close();
    Db.Close();
  }
  // This moves the cursor of the very table that the services write to. A row that is not found is
  // reported, but reading goes on with the current row, since a fatal assertion cannot be used in
  // a function that returns a value.
  std::string Field(diridi::Integer Number, const char16_t* Name) {
    Table.Refresh();
    EXPECT_TRUE(Table.Locate(u"Number", diridi::Variant(Number), {})) << Number;
    return diridi::ToAnsi(Table.FieldByName(Name)->AsString());
  }
  // Counts by walking the table, and leaves the cursor at its end.
  int Rows() {
    Table.Refresh();
    int N = 0;
    for (Table.First(); !Table.Eof(); Table.Next()) ++N;
    return N;
  }

  diridi::TScratchDirectory Dir{"cards-db"};
  diridi::TDIRIDIDatabase Db{nullptr};
  diridi::TDIRIDITable Table{nullptr};
};

// The merchant text "111.222" is split at the point. Each merchant gets a summary and then a
// close, so there are four transactions, but one row per merchant.
TEST_F(CardServicesTest, ABatchForTwoMerchantsRunsTwoPairsAndRecordsTwoRows) {
  TCardTable Data;
  ThvCardServices& S = CardService();
  S.SetTransTable(&Data.Table);
  S.FServerList = "127.0.0.1";
  S.FLaneID = "2";
  // Three replies serve each merchant: configuration, summary and close. The batch numbers differ
  // so that a mix-up between merchants would be seen.
  for (const char* Batch : {"41", "42"}) {
    Script->Reply(kConfigured);
    Script->Reply(std::string("<CmdStatus>Success</CmdStatus><TextResponse>OK</TextResponse><BatchNo>") + Batch +
                  "</BatchNo><BatchItemCount>3</BatchItemCount><NetBatchTotal>30.00</NetBatchTotal>"
                  "<CreditPurchaseCount>3</CreditPurchaseCount>");
    Script->Reply("<CmdStatus>Success</CmdStatus><TextResponse>Batch closed</TextResponse>");
  }
  TCardTransaction T;
  T.FActionCode = cacBatchSettle;
  T.FMerchantNumber = "111.222";
  T.FCashier = "100";
  EXPECT_TRUE(S.ProcessCardTransaction(T));
  EXPECT_TRUE(T.FResponseGood);
  const std::vector<std::string> X = Sent();
  ASSERT_EQ(X.size(), 4u);
  const char* Merchants[] = {"111", "111", "222", "222"};
  const char* Codes[] = {"BatchSummary", "BatchClose", "BatchSummary", "BatchClose"};
  for (std::size_t I = 0; I < 4; ++I) {
    EXPECT_EQ(GetXMLValue("MerchantID", X[I]), Merchants[I]);
    EXPECT_EQ(GetXMLValue("TranCode", X[I]), Codes[I]);
  }
  // The close repeats the figures of its own merchant's summary: the fourth transaction carries
  // batch 42, not 41.
  EXPECT_EQ(GetXMLValue("BatchNo", X[3]), "42");
  EXPECT_EQ(GetXMLValue("CreditPurchaseCount", X[1]), "3");
  ASSERT_EQ(Data.Rows(), 2);
  EXPECT_EQ(Data.Field(1, u"Merchant ID"), "111");
  EXPECT_EQ(Data.Field(2, u"Merchant ID"), "222");
  EXPECT_EQ(Data.Field(2, u"Action"), "Batch Close");
  // The recorded message is the reply's status and its text, with two spaces between them.
  EXPECT_EQ(Data.Field(2, u"Response Message"), "Success  Batch closed");
  EXPECT_EQ(Data.Field(2, u"Lane ID"), "2");
  EXPECT_EQ(Data.Field(2, u"Response Good"), "True");
}

// One row follows a sale through a failed and then a good void; a return then gets a second row.
// The times are passed in, so the history texts can be compared exactly.
TEST_F(CardServicesTest, RecordsAndTheirHistory) {
  TCardTable Data;
  const diridi::TDateTime At = diridi::EncodeDateTime(2024, 3, 5, 14, 7, 0, 0);
  TCardTransaction Sale;
  Sale.FActionCode = cacSale;
  Sale.FCardNumber = "4111111111111111";  // typed, no reply replaced it
  Sale.FPurchaseAmount = diridi::Currency::FromInt(20);
  Sale.FGratuityAmount = diridi::Currency::FromInt(2);
  Sale.FAuthorizedAmount = diridi::Currency::FromInt(15);
  Sale.FAuthCode = "A1";
  Sale.FResponseGood = true;
  Sale.FAVSResponse = "Y";
  Sale.FInvoiceNumber = "9";
  RecordCardTransaction(Sale, Data.Table, "L1", At);
  // Recording writes the new row's number back into the transaction. The copy made for the void
  // carries it along and so acts on the same row.
  ASSERT_EQ(Sale.FTRID, 1);
  // Of the 16 digits the first twelve become X and the last four stay.
  EXPECT_EQ(Data.Field(1, u"Masked Card Number"), "XXXXXXXXXXXX1111");
  // The amount is worked out from what was authorised, not from what was asked: 15 less the
  // gratuity of 2 gives 13, although the purchase was 20.
  EXPECT_EQ(Data.Field(1, u"Purchase Amount"), "13");
  EXPECT_EQ(Data.Field(1, u"Original Authorized"), "15");
  EXPECT_EQ(Data.Field(1, u"AVS Response"), "Address and 5 digit ZIP code match");
  EXPECT_EQ(Data.Field(1, u"CVV Response"), "");

  // A failure on the row only extends its history and message.
  TCardTransaction Void = Sale;
  Void.FActionCode = cacVoidSale;
  Void.FResponseGood = false;
  Void.FResponseMessage = "Declined";
  Void.FAuthCode = "A2";
  // A TDateTime counts days, so 1.0 / 24 adds one hour and turns 2:07 pm into 3:07 pm.
  RecordCardTransaction(Void, Data.Table, "L9", At + 1.0 / 24);
  EXPECT_EQ(Data.Field(1, u"History"), "FAILED: Credit Void Sale (03-05-2024 3:07 pm);");
  EXPECT_EQ(Data.Field(1, u"Response Message"), "Declined");
  EXPECT_EQ(Data.Field(1, u"Action"), "Credit Sale");
  EXPECT_EQ(Data.Field(1, u"Lane ID"), "L1");

  // A good one moves the previous action into the history; the first
  // authorisation code stays.
  Void.FResponseGood = true;
  Void.FResponseMessage = "Approved";
  RecordCardTransaction(Void, Data.Table, "L9", At + 2.0 / 24);
  // The failed void was noted at once. The sale enters the history when the good void takes its
  // place in Action, with the sale's own time of 2:07 pm and not the 4:07 pm of the void.
  EXPECT_EQ(Data.Field(1, u"History"),
            "FAILED: Credit Void Sale (03-05-2024 3:07 pm);Credit Sale (03-05-2024 2:07 pm);");
  EXPECT_EQ(Data.Field(1, u"Action"), "Credit Void Sale");
  EXPECT_EQ(Data.Field(1, u"Authorization Code"), "A1");

  // A return of the sale is a row of its own that refers to it.
  TCardTransaction Return;
  Return.FActionCode = cacReturn;
  // The number goes in as a reference to the sale, row 1, and is replaced by the return's own row
  // number, 2.
  Return.FTRID = 1;
  Return.FCardNumber = "XXXX1111";
  Return.FResponseGood = true;
  RecordCardTransaction(Return, Data.Table, "L1", At);
  EXPECT_EQ(Return.FTRID, 2);
  EXPECT_EQ(Data.Field(2, u"Reference TRID"), "1");
  EXPECT_EQ(Data.Field(2, u"History"), "Return of Sale #1");
  EXPECT_EQ(Data.Field(2, u"Masked Card Number"), "XXXX1111");
}

// The full number, the security code and the track data are put into the request, and the number
// and the track into the reply as well, so masking is checked in both directions and in the audit.
TEST_F(CardServicesTest, DebugAndAuditFilesHoldNoWholeCardData) {
  ThvCardServices& S = CardService();
  S.FPDCSecureDeviceID = "IDT1";
  S.FServerList = "127.0.0.1";
  S.Files.SaveXMLtoFile = true;
  S.Files.DoCardTransAudit = true;
  Script->Reply(kConfigured);
  Script->Reply(
      "<CmdStatus>Approved</CmdStatus><TextResponse>AP</TextResponse><AcctNo>4111111111111111</AcctNo>"
      "<PrePaidTrack2>4111111111111111=2712</PrePaidTrack2><CardType>VISA</CardType>");
  TCardTransaction T;
  T.FActionCode = cacSale;
  T.FMerchantNumber = "M1";
  // The slash, colon, backslash and line feed cannot all stand in a file name. Each becomes an
  // underscore, so the name part is "A_B_1__".
  T.FInvoiceNumber = "A/B:1\\\n";
  T.FCardNumber = "4111111111111111";
  T.FCardCVV = "987";
  T.FTrack2 = "4111111111111111=2712";
  S.ProcessCardTransaction(T);
  EXPECT_TRUE(T.FResponseGood);
  // The three kinds of file share one running number, which gives the order in which they were
  // written.
  EXPECT_EQ(FilesIn(Work.Dir()), (std::vector<std::string>{"1 (A_B_1__) XMLRequest.txt",
                                                           "2 (A_B_1__) XMLResponse.txt", "3-CT-Audit.txt"}));
  const std::string Request = ReadFile("1 (A_B_1__) XMLRequest.txt");
  const std::string Reply = ReadFile("2 (A_B_1__) XMLResponse.txt");
  const std::string Audit = ReadFile("3-CT-Audit.txt");
  EXPECT_NE(Request.find("<AcctNo>XXXXXXXXXXXX1111</AcctNo>"), std::string::npos);
  EXPECT_NE(Request.find("<CVVData>****</CVVData>"), std::string::npos);
  EXPECT_NE(Reply.find("<PrePaidTrack2>****</PrePaidTrack2>"), std::string::npos);
  EXPECT_NE(Audit.find("REQUEST **************\r\nTRID= 0\r\nActionCodeName= Sale\r\n"), std::string::npos);
  EXPECT_NE(Audit.find("\r\n\r\nREPONSE **************\r\n"), std::string::npos);
  EXPECT_NE(Audit.find("CardNumber= XXXXXXXXXXXX1111\r\n"), std::string::npos);
  EXPECT_NE(Audit.find("Track2= ****\r\n"), std::string::npos);
  EXPECT_NE(Audit.find("ResponseGood= TRUE\r\n"), std::string::npos);
  // Searches each file for the whole number, the security code and the digits after the equals
  // sign of the track; the account number's last four digits may remain.
  for (const std::string* Text : {&Request, &Reply, &Audit}) {
    EXPECT_EQ(Text->find("4111111111111111"), std::string::npos) << *Text;
    EXPECT_EQ(Text->find("987"), std::string::npos);
    EXPECT_EQ(Text->find("2712"), std::string::npos);
  }
}

// ---- Gift cards ----

class GiftCardTest : public CardServicesTest {
 protected:
  TCardTransaction Gift(TCCActionCode Action, const char* Card) {
    TCardTransaction T;
    T.FActionCode = Action;
    T.FCardNumber = Card;
    T.FMerchantNumber = "Gift Card";
    // Currency holds four decimals, so 125000 stands for 12.50.
    T.FPurchaseAmount = diridi::Currency::FromScaled(125000);
    T.FGratuityAmount = diridi::Currency::FromInt(1);
    T.FInvoiceNumber = "I5";
    T.FCashier = "C1";
    T.FReferenceNumber = "R0";
    return T;
  }
  // Every call returns the same service and sets the gift settings again. FGiftNumber goes to the
  // library as the merchant number, in place of the transaction's "Gift Card".
  ThvCardServices& Service() {
    ThvCardServices& S = CardService();
    S.FGiftProcessor = gpPaywick;
    S.FGiftNumber = "G77";
    return S;
  }
};

// Voids partly reuse the numbers of the opposite movement: voiding a sale is sent as a reload, 4,
// and voiding a reload as a sale, 1. Voiding an activation has a number of its own, 5.
TEST_F(GiftCardTest, ActionNumbers) {
  const std::vector<std::pair<TCCActionCode, int>> Numbers = {
      {cacGiftBalance, 0}, {cacGiftSale, 1},        {cacGiftActivation, 2}, {cacGiftReturn, 3},
      {cacGiftReload, 4},  {cacGiftVoidActivation, 5}, {cacGiftVoidReload, 1}, {cacGiftVoidSale, 4}};
  for (const auto& [Action, Number] : Numbers) EXPECT_EQ(GiftActionNumber(Action), Number) << Action;
}

// No factory is set, so the real library file is loaded. In "Approved 100" the digits are action 1
// for a sale, no forced duplicate and no test mode, as the library received them.
TEST_F(GiftCardTest, ApprovedThroughTheLibraryBesideTheProgram) {
  TCardTransaction T = Gift(cacGiftSale, "6000111122223333");
  EXPECT_TRUE(Service().ProcessCardTransaction(T));
  EXPECT_TRUE(T.FResponseGood) << T.FResponseMessage;
  EXPECT_EQ(T.FRequestResult, "Approved");
  EXPECT_EQ(T.FResponseMessage, "Approved 100");
  EXPECT_EQ(T.FBalanceAmount.Scaled, 255000);
  EXPECT_EQ(T.FAuthorizedAmount.Scaled, 125000);
  EXPECT_EQ(T.FReferenceNumber, "R-I5");
  // The echo shows that "R0" was sent as the reference, although the transaction now holds the
  // library's "R-I5". The merchant is "G77", and the gratuity is written with two decimals.
  EXPECT_EQ(GetJSONValue("Arguments", T.FResponseXML), "G77|1.00|C1|R0");
  EXPECT_TRUE(Script->Calls().empty());
}

// The test library refuses cards that begin with "9". The message is joined from three fields of
// its reply: Message, ErrorCode in brackets, and ErrorMessage.
TEST_F(GiftCardTest, ErrorReply) {
  TCardTransaction T = Gift(cacGiftReload, "9000");
  Service().ProcessCardTransaction(T);
  EXPECT_FALSE(T.FResponseGood);
  EXPECT_EQ(T.FRequestResult, "Error");
  EXPECT_EQ(T.FResponseMessage, "Declined (51) Card is not active");
}

TEST_F(GiftCardTest, LibraryMissing) {
  diridi::TScratchDirectory Empty("cards-nolib");
  const std::string Folder = Empty.Dir();
  ThvCardServices& S = Service();
  // The factory points at an empty folder, so loading fails; the failure ends up in the
  // transaction's message rather than as an exception to the caller.
  S.SetGiftLibraryFactory([Folder] { return std::make_unique<diridi::TGiftHostLibrary>(Folder); });
  TCardTransaction T = Gift(cacGiftBalance, "6000");
  S.ProcessCardTransaction(T);
  EXPECT_FALSE(T.FResponseGood);
  EXPECT_EQ(T.FResponseMessage, "GiftHostX.dll is not found");
}

TEST_F(GiftCardTest, VoidReturnRefusedBeforeLoading) {
  ThvCardServices& S = Service();
  diridi::TScriptedGiftCardLibrary* Library = nullptr;
  int Made = 0;
  // The factory counts its calls. A count of zero proves that the action was refused before a
  // library object was even made, not merely before a request was sent.
  S.SetGiftLibraryFactory([&] {
    ++Made;
    auto L = std::make_unique<diridi::TScriptedGiftCardLibrary>();
    Library = L.get();
    return L;
  });
  TCardTransaction T = Gift(cacGiftVoidReturn, "6000");
  S.ProcessCardTransaction(T);
  EXPECT_FALSE(T.FResponseGood);
  EXPECT_EQ(T.FResponseMessage, "Action is not suppored.");
  EXPECT_EQ(Made, 0);
  EXPECT_EQ(Library, nullptr);
}

}  // namespace
}  // namespace backoffice
