// TformFindDatabaseServer: the dialog of server discovery ("Data Server
// Discovery"). It broadcasts a request, collects the replies for a while and
// closes by itself when exactly one server fits; otherwise it shows a page:
//
//   page 1 "Searching"     a silent wait passed: the meter, "Stop Searching"
//   page 2 "Server List"   several servers to choose from, or none found
//                          (search again, type an address, abort)
//   page 3 "Adapter List"  the network adapter to broadcast from
//
// While it searches it is fully transparent (window opacity 0); the first
// page it shows makes it visible. Its life (FindDatabaseServer):
//
//   settings read -> [typed, remembered or local address: no search]
//                 -> broadcast -> replies (TimerClose restarts: BroadcastWait
//                    after a broadcast, ReplyWait once a reply came)
//                 -> TimerClose: nothing yet -> meter + MeterStep, page 1,
//                    broadcast again; past 100 -> EvaluateResponses
//                 -> EvaluateResponses: one server, a default's match, or
//                    the user's choice closes; else page 2
//   -> the chosen address -> settings saved (normal mode) -> the new-server
//   question and "UnRegApp" on the servers not chosen (normal mode)
//
// Kept replies form the server list: the sender's address, "=" and the
// reply text, in order of arrival, once each. Replies without the server's
// name and ports, or with a port outside 1 to 65535, are traced and
// ignored. Every search is traced (discovery_files.h).
//
// TDiscoveryWaits are the dialog's waits; tests shorten them.
//
// The controls carry the object names tests look for: pageControl,
// Animate1, meterRetry, btnStopSearching, labMessage1, labMessage2,
// lbServers, btnClose ("Connect to Server"), btnSearchAgain,
// btnAbortConnection, btnSelectAdapter, ckDoNotClear, ckSaveDefault,
// panelServerIP, edComputerIP, lbAdapters, labName, labIP, labMAC,
// btnContinue.
//
// The user-interface thread only; the sockets and the timer deliver their
// events through the Qt event loop while the dialog runs modally.
#pragma once

#include <QDialog>
#include <memory>
#include <vector>

#include "backoffice/discovery/discovery_files.h"
#include "engine/foundation/base_types.h"
#include "platform/net/udp_socket.h"
#include "platform/ui/ui_services.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace backoffice {

// The wait after a broadcast: $PELLMORE_DISCOVERY_BROADCAST_WAIT (ms, tests
// and the demo shorten it) when it holds a number above 0, else 10000.
diridi::Integer DefaultBroadcastWait();

struct TDiscoveryWaits {
  diridi::Integer BroadcastWait = DefaultBroadcastWait();  // ms after a broadcast while nothing matched
  diridi::Integer ReplyWait = 750;                         // ms after a reply
  diridi::Integer MeterStep = 10;  // per silent wait; the search gives up past 100
  // Nobody is there to answer (a silent installation): a search that ends
  // without a server to take ends the dialog with none instead of showing
  // the server list page, and FailureText says why.
  bool Unattended = false;
};

// What the dialog found: an empty Address means none.
struct TFoundServer {
  diridi::AnsiString Address;
  diridi::AnsiString ServerName;
  diridi::AnsiString ServerVersion;
  diridi::Integer MainPort = 0;
  diridi::Integer AdminPort = 0;
  // Unattended: why no server was taken ("" when one was).
  diridi::AnsiString FailureText;
};

class TformFindDatabaseServer : public QDialog {
 public:
  TformFindDatabaseServer(const diridi::AnsiString& AppCode, bool SetupMode, bool DetectOnly,
                          const TDiscoveryWaits& Waits = {}, QWidget* Parent = nullptr);
  ~TformFindDatabaseServer() override;

  // The whole run of the dialog after its creation: settings, search and
  // modal run when there is no address yet, the chosen server, and (unless
  // detect-only) the settings saved and, in normal mode, the new-server
  // question and the unregistering. ServerName is the caller's (a
  // "LocalHost" connects to this computer). Errors of the settings file and
  // of the computer's name are raised.
  TFoundServer Execute(const diridi::AnsiString& ServerName);

  // ---- State (tests) ----
  // 1 "Searching", 2 "Server List", 3 "Adapter List".
  int ActivePage() const;
  bool MessageVisible() const { return FMessageVisible; }
  bool Aborted() const { return FAbort; }
  // Unattended: the message of the page that would have waited for a user.
  const diridi::AnsiString& FailureText() const { return FFailureText; }
  diridi::Integer ServerIndex() const { return FServerIndex; }
  const std::vector<diridi::AnsiString>& ServerList() const { return FServerList; }
  const TDiscoveryTrace& Trace() const { return FTraceLog; }
  int Meter() const;

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void BuildControls();
  void LoadDiscoverySettings();
  void SaveDiscoverySettings();
  void SendDiscoveryBroadcast();
  void ListenSocketDataAvailable();
  void TimerCloseTimer();
  bool EvaluateResponses();
  void ShowPage(int Kind);
  void GetServerAddress(diridi::Integer Index, diridi::AnsiString& Address);
  diridi::Integer GetPreferredServerIndex() const;
  void UnregisterOnServer(const diridi::AnsiString& Address);
  bool AskForNewServer(const diridi::AnsiString& Remembered);
  void UnregisterOtherServers(const diridi::AnsiString& ChosenAddress, diridi::Integer ChosenPort);
  void AdapterClicked(int Row);
  void ServerClicked(int Row);
  void SaveTraceLog();
  void SetSearching();
  // The close of the form: asks FormCloseQuery first.
  void CloseForm();
  bool FormCloseQuery();
  diridi::AnsiString ComputerIP() const;
  void SetComputerIP(const diridi::AnsiString& Text);

  // ---- Fields ----
  diridi::AnsiString FAppCode;
  bool FSetupMode;
  bool FDetectOnly;
  TDiscoveryWaits FWaits;
  std::vector<diridi::AnsiString> FServerList;
  diridi::Integer FServerIndex = -1;
  diridi::AnsiString FServerName;
  diridi::AnsiString FServerVersion;
  diridi::Integer FMainPort = 0;
  diridi::Integer FAdminPort = 0;
  diridi::AnsiString FDefaultServer;
  diridi::AnsiString FLastServerName;
  bool FClearAppRegistries = false;
  diridi::AnsiString FAdapterMAC;
  bool FMessageVisible = false;
  bool FAbort = false;
  diridi::Integer FResponseCount = 0;
  TDiscoveryTrace FTraceLog;
  std::vector<diridi::AnsiString> FAdapterLines;
  bool FClosed = false;  // closed (before or during the modal run)
  diridi::AnsiString FFailureText;

  diridi::TTimer TimerClose;
  diridi::TUdpSocket ListenSocket;

  // ---- Controls (owned by the form) ----
  QStackedWidget* pageControl = nullptr;
  QWidget* tsSearching = nullptr;
  QWidget* tsServerList = nullptr;
  QWidget* tsAdapterList = nullptr;
  QWidget* Animate1 = nullptr;
  QProgressBar* meterRetry = nullptr;
  QPushButton* btnStopSearching = nullptr;
  QLabel* labMessage1 = nullptr;
  QLabel* labMessage2 = nullptr;
  QListWidget* lbServers = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnSearchAgain = nullptr;
  QPushButton* btnAbortConnection = nullptr;
  QPushButton* btnSelectAdapter = nullptr;
  QCheckBox* ckDoNotClear = nullptr;
  QCheckBox* ckSaveDefault = nullptr;
  QWidget* panelServerIP = nullptr;
  QLineEdit* edComputerIP = nullptr;
  QListWidget* lbAdapters = nullptr;
  QLabel* labName = nullptr;
  QLabel* labIP = nullptr;
  QLabel* labMAC = nullptr;
  QPushButton* btnContinue = nullptr;
};

// Runs the dialog (created and freed here) and gives the chosen server; an
// empty Address means none. ServerName goes in (a "LocalHost" connects to
// this computer) and comes back with the chosen server's name.
void FindDatabaseServer(const diridi::AnsiString& AppCode, bool SetupMode, diridi::AnsiString& ServerName,
                        diridi::AnsiString& ServerVersion, diridi::Integer& MainPort, diridi::Integer& AdminPort,
                        bool DetectOnly, diridi::AnsiString& Address, const TDiscoveryWaits& Waits = {},
                        diridi::AnsiString* FailureText = nullptr);

// The local address the last request was sent from ("0.0.0.0" for any);
// the main program's workstation notices go out from it.
const diridi::AnsiString& DiscoveryLocalAddress();

}  // namespace backoffice
