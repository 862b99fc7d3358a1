/*
 * Searches for a database server in a modal dialog: broadcasts a request, gathers replies until a
 * wait ends, then takes a server or lets the user pick one. Execute loads the settings and starts
 * SendDiscoveryBroadcast; replies enter FServerList through ListenSocketDataAvailable, and
 * TimerClose runs TimerCloseTimer, which searches again, shows the list or closes. FServerIndex
 * carries the choice: an index into FServerList, -1 for none, -2 when several replies match the
 * default server. CloseForm is the way out, after which Execute resolves the address, asks, saves
 * and unregisters.
 */
#include "backoffice/discovery/find_server_dialog.h"

#include <cstdlib>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "backoffice/discovery/adapter_list.h"
#include "backoffice/discovery/discovery_datagrams.h"
#include "backoffice/discovery/server_procedures.h"
#include "engine/components/session/session.h"
#include "engine/foundation/text/win1252.h"
#include "platform/dataset/dataset_text.h"
#include "platform/net/network_adapters.h"
#include "platform/os/program_info.h"
#include "platform/settings/ini_file.h"
#include "platform/ui/message_boxes.h"
#include "platform/ui/picture_mask.h"
#include "platform/ui/qt_text.h"

namespace backoffice {

using diridi::AnsiString;
using diridi::Integer;

namespace {

AnsiString gDiscoveryLocalAddress;

const char* const kDatabase = "Database";
const char* const kNetwork = "Network";

QString ToQ(const AnsiString& Text) { return diridi::ToQString(diridi::ToWide(Text)); }
AnsiString FromQ(const QString& Text) { return diridi::MessageText(diridi::FromQString(Text)); }

bool BeginsWith(const AnsiString& Text, const char* Prefix) { return Text.rfind(Prefix, 0) == 0; }

AnsiString UpperCased(AnsiString Text) {
  diridi::SystemUpperCase(Text);
  return Text;
}

// The find-folder animation of the "Searching" page: a magnifying glass
// circling over a folder while the page is shown.
class TFindFolderAnimation : public QWidget {
 public:
  explicit TFindFolderAnimation(QWidget* Parent) : QWidget(Parent) {
    setFixedSize(80, 60);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] {
      // Sixteen steps of 100 ms make one round of 1.6 seconds.
      FStep = (FStep + 1) % 16;
      update();
    });
  }
  bool Running() const { return FTimer.isActive(); }
  void Stop() { FTimer.stop(); }

 protected:
  // The timer follows the visibility of the widget, so no repainting is asked for while another
  // page is in front.
  void showEvent(QShowEvent*) override { FTimer.start(100); }
  void hideEvent(QHideEvent*) override { FTimer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QColor(0x80, 0x60, 0x00));
    P.setBrush(QColor(0xF0, 0xD0, 0x60));
    P.drawRect(8, 22, 52, 32);
    P.drawRect(8, 16, 20, 6);
    // One pair per value of FStep. The second eight pairs repeat the first eight backwards, so the
    // glass returns to its start without a jump.
    static const int Offsets[16][2] = {{0, 0},  {4, -1}, {8, -2}, {12, -2}, {16, -1}, {20, 0},  {24, 1},  {28, 2},
                                       {28, 2}, {24, 1}, {20, 0}, {16, -1}, {12, -2}, {8, -2},  {4, -1},  {0, 0}};
    const int X = 14 + Offsets[FStep][0];
    const int Y = 24 + Offsets[FStep][1];
    P.setPen(QPen(QColor(0x30, 0x30, 0x30), 3));
    P.setBrush(QColor(0xC8, 0xE8, 0xFF, 0xC0));
    P.drawEllipse(X, Y, 18, 18);
    P.drawLine(X + 16, Y + 16, X + 24, Y + 24);
  }

 private:
  QTimer FTimer;
  int FStep = 0;
};

QPushButton* Button(const char* Caption, const char* Name, QWidget* Parent) {
  auto* B = new QPushButton(QString::fromLatin1(Caption), Parent);
  B->setObjectName(QString::fromLatin1(Name));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
  // one of them.
  B->setAutoDefault(false);
  return B;
}

QLabel* Label(const QString& Caption, const char* Name, QWidget* Parent) {
  auto* L = new QLabel(Caption, Parent);
  L->setObjectName(QString::fromLatin1(Name));
  return L;
}

}  // namespace

const AnsiString& DiscoveryLocalAddress() { return gDiscoveryLocalAddress; }

// ---- Creation ----

TformFindDatabaseServer::TformFindDatabaseServer(const AnsiString& AppCode, bool SetupMode, bool DetectOnly,
                                                 const TDiscoveryWaits& Waits, QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      FAppCode(AppCode),
      FSetupMode(SetupMode),
      FDetectOnly(DetectOnly),
      FWaits(Waits) {
  setObjectName(QStringLiteral("formFindDatabaseServer"));
  setWindowTitle(QStringLiteral("Data Server Discovery"));
  // Must come before the lines below, which use the meter it creates.
  BuildControls();
  // FormCreate: empty lists, the meter at 0 of 100.
  meterRetry->setRange(0, 100);
  meterRetry->setValue(0);
  TimerClose.SetEnabled(false);
  TimerClose.OnTimer = [this] { TimerCloseTimer(); };
}

TformFindDatabaseServer::~TformFindDatabaseServer() {
  // The timer and the socket hold callbacks into this object, so both are stopped before its
  // members go.
  TimerClose.SetEnabled(false);
  ListenSocket.Close();
}

// Creates the three pages and connects the controls. The order in which the pages are added is
// their number: ShowPage and ActivePage count Searching as 1, Server List as 2 and Adapter List as
// 3, so a page put in between would shift them.
void TformFindDatabaseServer::BuildControls() {
  auto* Layout = new QVBoxLayout(this);
  pageControl = new QStackedWidget(this);
  pageControl->setObjectName(QStringLiteral("pageControl"));
  Layout->addWidget(pageControl);

  // "Searching"
  tsSearching = new QWidget(pageControl);
  tsSearching->setObjectName(QStringLiteral("tsSearching"));
  {
    auto* V = new QVBoxLayout(tsSearching);
    auto* Top = new QHBoxLayout;
    auto* Animation = new TFindFolderAnimation(tsSearching);
    Animation->setObjectName(QStringLiteral("Animate1"));
    // FormCloseQuery casts this pointer back to TFindFolderAnimation, so no other kind of widget
    // may be stored here.
    Animate1 = Animation;
    Top->addWidget(Animate1);
    auto* Texts = new QVBoxLayout;
    QLabel* Searching = Label(QStringLiteral("Searching for server..."), "labSearching", tsSearching);
    QFont Bold = Searching->font();
    Bold.setBold(true);
    Searching->setFont(Bold);
    Texts->addWidget(Searching);
    Texts->addWidget(Label(QStringLiteral("Please wait."), "labPleaseWait", tsSearching));
    Top->addLayout(Texts, 1);
    V->addLayout(Top);
    meterRetry = new QProgressBar(tsSearching);
    meterRetry->setObjectName(QStringLiteral("meterRetry"));
    meterRetry->setTextVisible(false);
    V->addWidget(meterRetry);
    btnStopSearching = Button("Stop Searching", "btnStopSearching", tsSearching);
    auto* Row = new QHBoxLayout;
    Row->addStretch();
    Row->addWidget(btnStopSearching);
    V->addLayout(Row);
    QLabel* Note = Label(QStringLiteral("Note: If there is a firewall notice asking if a program (or port) is allowed "
                                        "access, please click on Unblock (or Allow)  button."),
                         "labFirewallNote", tsSearching);
    Note->setWordWrap(true);
    V->addWidget(Note);
    V->addStretch();
  }
  pageControl->addWidget(tsSearching);

  // "Server List"
  tsServerList = new QWidget(pageControl);
  tsServerList->setObjectName(QStringLiteral("tsServerList"));
  {
    auto* V = new QVBoxLayout(tsServerList);
    labMessage1 = Label(QString(), "labMessage1", tsServerList);
    QFont Bold = labMessage1->font();
    Bold.setBold(true);
    labMessage1->setFont(Bold);
    labMessage1->setWordWrap(true);
    labMessage2 = Label(QString(), "labMessage2", tsServerList);
    labMessage2->setWordWrap(true);
    V->addWidget(labMessage1);
    V->addWidget(labMessage2);
    lbServers = new QListWidget(tsServerList);
    lbServers->setObjectName(QStringLiteral("lbServers"));
    V->addWidget(lbServers, 1);
    panelServerIP = new QWidget(tsServerList);
    panelServerIP->setObjectName(QStringLiteral("panelServerIP"));
    {
      auto* H = new QHBoxLayout(panelServerIP);
      H->setContentsMargins(0, 0, 0, 0);
      H->addWidget(Label(QStringLiteral("Server IP:"), "labServerIP", panelServerIP));
      edComputerIP = new QLineEdit(panelServerIP);
      edComputerIP->setObjectName(QStringLiteral("edComputerIP"));
      edComputerIP->setValidator(new diridi::TPictureMaskValidator(u"#[#][#].#[#][#].#[#][#].#[#][#]", edComputerIP));
      H->addWidget(edComputerIP, 1);
    }
    panelServerIP->hide();
    V->addWidget(panelServerIP);
    // Whether this box and the next are shown carries meaning: SaveDiscoverySettings leaves the
    // setting of a hidden box as it is in the file, and Execute heeds this one only when it is
    // shown.
    ckDoNotClear = new QCheckBox(QStringLiteral("Do not clear other servers"), tsServerList);
    ckDoNotClear->setObjectName(QStringLiteral("ckDoNotClear"));
    ckDoNotClear->hide();
    ckSaveDefault = new QCheckBox(QStringLiteral("Save selected as the default server"), tsServerList);
    ckSaveDefault->setObjectName(QStringLiteral("ckSaveDefault"));
    ckSaveDefault->hide();
    V->addWidget(ckDoNotClear);
    V->addWidget(ckSaveDefault);
    V->addStretch();  // takes the room of the list while it is hidden
    auto* Row = new QHBoxLayout;
    btnSelectAdapter = Button("Select Network Adapter", "btnSelectAdapter", tsServerList);
    btnSelectAdapter->hide();
    btnClose = Button("Connect to Server", "btnClose", tsServerList);
    // Stays hidden until there is something to connect to: a list of servers or the field for a
    // typed address.
    btnClose->hide();
    btnSearchAgain = Button("Search Again", "btnSearchAgain", tsServerList);
    btnAbortConnection = Button("Abort Connection", "btnAbortConnection", tsServerList);
    Row->addWidget(btnSelectAdapter);
    Row->addStretch();
    Row->addWidget(btnClose);
    Row->addWidget(btnSearchAgain);
    Row->addWidget(btnAbortConnection);
    V->addLayout(Row);
  }
  pageControl->addWidget(tsServerList);

  // "Adapter List"
  tsAdapterList = new QWidget(pageControl);
  tsAdapterList->setObjectName(QStringLiteral("tsAdapterList"));
  {
    auto* V = new QVBoxLayout(tsAdapterList);
    QLabel* Caption = Label(QStringLiteral("Select a &Network Adapter"), "labSelectAdapter", tsAdapterList);
    V->addWidget(Caption);
    lbAdapters = new QListWidget(tsAdapterList);
    lbAdapters->setObjectName(QStringLiteral("lbAdapters"));
    Caption->setBuddy(lbAdapters);
    V->addWidget(lbAdapters, 1);
    auto* Group = new QGroupBox(QStringLiteral(" Selected Adapter "), tsAdapterList);
    auto* G = new QVBoxLayout(Group);
    const auto Field = [&](const char* Caption, const char* Name) {
      auto* H = new QHBoxLayout;
      QLabel* Title = Label(QString::fromLatin1(Caption), "", Group);
      Title->setMinimumWidth(40);
      H->addWidget(Title);
      QLabel* Value = Label(QString(), Name, Group);
      H->addWidget(Value, 1);
      G->addLayout(H);
      return Value;
    };
    labName = Field("Name:", "labName");
    labIP = Field("IP:", "labIP");
    labMAC = Field("MAC:", "labMAC");
    V->addWidget(Group);
    auto* Row = new QHBoxLayout;
    Row->addStretch();
    btnContinue = Button("Continue", "btnContinue", tsAdapterList);
    // Enabled by AdapterClicked once a row is chosen.
    btnContinue->setEnabled(false);
    Row->addWidget(btnContinue);
    V->addLayout(Row);
  }
  pageControl->addWidget(tsAdapterList);
  resize(470, 330);

  // User actions.
  connect(lbServers, &QListWidget::currentRowChanged, this, [this](int Row) { ServerClicked(Row); });
  // A click on the row that is already current does not emit currentRowChanged, so the click is
  // handled as well; otherwise a choice that was reset could not be made again on that row.
  connect(lbServers, &QListWidget::itemClicked, this, [this](QListWidgetItem* Item) { ServerClicked(lbServers->row(Item)); });
  connect(lbServers, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
    // The choice must be stored before closing, because FormCloseQuery refuses to close a filled
    // list without one.
    ServerClicked(lbServers->row(Item));
    CloseForm();
  });
  connect(btnClose, &QPushButton::clicked, this, [this] { CloseForm(); });
  connect(btnAbortConnection, &QPushButton::clicked, this, [this] {
    // With FAbort set, FormCloseQuery lets the dialog close without further checks and Execute
    // leaves the address empty.
    FAbort = true;
    CloseForm();
  });
  connect(btnSearchAgain, &QPushButton::clicked, this, [this] {
    // Acts as if a wait had just ended with the meter at 0. When nothing was found and no address
    // is typed, TimerCloseTimer then sends a new broadcast.
    FMessageVisible = false;
    meterRetry->setValue(0);
    TimerCloseTimer();
  });
  connect(btnStopSearching, &QPushButton::clicked, this, [this] {
    // At 100 any further step goes past the end of the meter, so TimerCloseTimer stops repeating
    // the broadcast and evaluates what is there.
    meterRetry->setValue(100);
    TimerCloseTimer();
  });
  connect(btnSelectAdapter, &QPushButton::clicked, this, [this] { ShowPage(3); });
  connect(lbAdapters, &QListWidget::currentRowChanged, this, [this](int Row) { AdapterClicked(Row); });
  connect(btnContinue, &QPushButton::clicked, this, [this] {
    // AdapterClicked has already put the chosen MAC into FAdapterMAC, from which the broadcast
    // works out its local address.
    SetSearching();
    SendDiscoveryBroadcast();
  });
  // A label has no signal for a double click, and a plain page none for a press, so eventFilter
  // watches both.
  labMessage1->installEventFilter(this);
  tsServerList->installEventFilter(this);
}

// The wait can be set through an environment variable, but only as a whole number from 1 to
// 600000. "2500" gives 2500, while "2500ms", "0", "600001" and an empty text give the usual 10000.
diridi::Integer DefaultBroadcastWait() {
  const char* Text = std::getenv("PELLMORE_DISCOVERY_BROADCAST_WAIT");
  if (Text == nullptr) return 10000;
  char* End = nullptr;
  const long Value = std::strtol(Text, &End, 10);
  return End != Text && *End == '\0' && Value > 0 && Value <= 600000 ? static_cast<diridi::Integer>(Value) : 10000;
}

// ---- Pages and state ----

int TformFindDatabaseServer::ActivePage() const { return pageControl->currentIndex() + 1; }

int TformFindDatabaseServer::Meter() const { return meterRetry->value(); }

void TformFindDatabaseServer::ShowPage(int Kind) {
  pageControl->setCurrentIndex(Kind - 1);
  // Pages 2 and 3 wait for the user. The flag tells FormCloseQuery that a page has been put up, so
  // that it checks the user's choice instead of evaluating the replies again.
  if (Kind == 2 || Kind == 3) FMessageVisible = true;
  // Undoes SetSearching, which had made the window transparent.
  setWindowOpacity(1.0);
}

// Makes the window transparent instead of hiding it, since hiding a QDialog ends its exec(). The
// first round thus runs unseen, and the window appears when ShowPage is next called.
void TformFindDatabaseServer::SetSearching() { setWindowOpacity(0.0); }

AnsiString TformFindDatabaseServer::ComputerIP() const { return FromQ(edComputerIP->text()); }

void TformFindDatabaseServer::SetComputerIP(const AnsiString& Text) { edComputerIP->setText(ToQ(Text)); }

bool TformFindDatabaseServer::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == labMessage1 && Event->type() == QEvent::MouseButtonDblClick) {
    // isHidden tells the widget's own state even while its page is not on screen, which makes this
    // a true toggle.
    panelServerIP->setVisible(panelServerIP->isHidden());
    // The panel has just been switched, so the button follows its new state: shown together with
    // the address field, hidden with it.
    btnClose->setVisible(!panelServerIP->isHidden());
    return true;
  }
  if (Watched == tsServerList && Event->type() == QEvent::MouseButtonPress) {
    // A press that reaches the page itself shows or hides the two option boxes. They start hidden
    // together and so change together.
    ckDoNotClear->setVisible(ckDoNotClear->isHidden());
    ckSaveDefault->setVisible(ckSaveDefault->isHidden());
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}

void TformFindDatabaseServer::ServerClicked(int Row) {
  // Qt reports row -1 when no line is current; the choice made so far is then kept.
  if (Row < 0 || Row >= lbServers->count()) return;
  // A line names its entry: lines whose text repeats one already shown are
  // left out, so a line's row need not be its entry's index.
  FServerIndex = lbServers->item(Row)->data(Qt::UserRole).toInt();
}

void TformFindDatabaseServer::AdapterClicked(int Row) {
  // Execute passes -1 to empty the details. FAdapterMAC is left alone here, so a remembered
  // adapter survives the reset.
  if (Row < 0 || Row >= lbAdapters->count()) {
    labName->clear();
    labIP->clear();
    labMAC->clear();
    btnContinue->setEnabled(false);
    return;
  }
  const TAdapterLine Parts = SplitAdapterLine(FromQ(lbAdapters->item(Row)->text()));
  labName->setText(ToQ(Parts.Name));
  labIP->setText(ToQ(Parts.IP));
  labMAC->setText(ToQ(Parts.MAC));
  // From here the MAC goes two ways: GetAdapterAddress looks it up for the broadcast, and
  // SaveDiscoverySettings remembers it.
  FAdapterMAC = Parts.MAC;
  btnContinue->setEnabled(true);
}

// ---- Settings ----

void TformFindDatabaseServer::LoadDiscoverySettings() {
  // These values stand when there is no application code, and therefore no settings file to read.
  FClearAppRegistries = false;
  FLastServerName.clear();
  FDefaultServer.clear();
  SetComputerIP("");
  if (!FAppCode.empty()) {
    const diridi::TIniFile Ini(DiscoverySettingsFile(FAppCode));
    const Integer LocalServer = Ini.ReadInteger(kDatabase, "LocalServer", 0);
    if (FSetupMode) {
      FClearAppRegistries = false;
      // In setup mode the default server is this computer, so a reply that holds its name is
      // chosen without a question.
      FDefaultServer = diridi::GetWorkstationName();
    } else {
      FClearAppRegistries = Ini.ReadBool(kDatabase, "ClearAppRegistries", true);
      FDefaultServer = Ini.ReadString(kDatabase, "ServerName", "");
      FLastServerName = Ini.ReadString(kDatabase, "LastServerName", "");
      SetComputerIP(Ini.ReadString(kDatabase, "ServerIP", ""));
      FAdapterMAC = Ini.ReadString(kNetwork, "Adapter", "");
    }
    if (LocalServer == 1) {
      // A filled address field makes Execute skip the search, so this setting alone leads straight
      // to the local server.
      SetComputerIP("127.0.0.1");
      FServerName = "LocalHost";
    }
  }
  // The box says the opposite of the flag: ticked means that other servers keep their
  // registration.
  ckDoNotClear->setChecked(!FClearAppRegistries);
}

void TformFindDatabaseServer::SaveDiscoverySettings() {
  if (FSetupMode) return;
  diridi::TIniFile Ini(DiscoverySettingsFile(FAppCode));
  if (!ComputerIP().empty() && !BeginsWith(FServerName, "127")) Ini.WriteString(kDatabase, "ServerIP", ComputerIP());
  if (!FServerName.empty()) Ini.WriteString(kDatabase, "LastServerName", FServerName);
  // A hidden box means the user was not offered the option, so the stored setting stays.
  if (!ckDoNotClear->isHidden()) {
    if (ckDoNotClear->isChecked()) {
      Ini.WriteBool(kDatabase, "ClearAppRegistries", false);
    } else {
      // Without the key LoadDiscoverySettings reads true, so deleting it turns the clearing on
      // again.
      Ini.DeleteKey(kDatabase, "ClearAppRegistries");
    }
  }
  if (!ckSaveDefault->isHidden()) {
    if (!ckSaveDefault->isChecked()) {
      // An unticked box that the user could see also removes a default server stored earlier.
      Ini.DeleteKey(kDatabase, "ServerName");
    } else if (!FServerName.empty()) {
      Ini.WriteString(kDatabase, "ServerName", FServerName);
    }
  }
  if (!FAdapterMAC.empty()) {
    Ini.WriteString(kNetwork, "Adapter", FAdapterMAC);
  } else {
    // With a single adapter GetAdapterAddress has emptied the MAC, and the remembered one goes
    // from the file here.
    Ini.DeleteKey(kNetwork, "Adapter");
  }
}

void TformFindDatabaseServer::SaveTraceLog() { FTraceLog.SaveToFile(DiscoveryTraceFile()); }

// ---- Broadcast and replies ----

void TformFindDatabaseServer::SendDiscoveryBroadcast() {
  // Each round starts from nothing: the timer is stopped first, then the replies, the list and the
  // choice of the round before are dropped.
  TimerClose.SetEnabled(false);
  FResponseCount = 0;
  FServerList.clear();
  lbServers->clear();
  FServerIndex = -1;
  // Frees the reply port, which is bound again below.
  ListenSocket.Close();

  // Passes FAdapterMAC by reference: with exactly one adapter the call empties it.
  const AnsiString LocalAddress = GetAdapterAddress(FAdapterLines, FAdapterMAC);
  gDiscoveryLocalAddress = LocalAddress.empty() ? AnsiString("0.0.0.0") : LocalAddress;
  std::string Error;
  bool Sent = false;
  try {
    // The listener is ready before the request goes out, so that even an immediate reply finds the
    // port open.
    ListenSocket.Bind("0.0.0.0", diridi::DiscoveryReplyPort());
    ListenSocket.SetOnDataAvailable([this] { ListenSocketDataAvailable(); });
    diridi::TUdpSocket SendSocket;
    // Binding to the adapter's address sends the request from that adapter; port 0 lets the system
    // pick a free one. Replies are awaited on ListenSocket, so this socket may go at the end of
    // the block.
    if (!LocalAddress.empty()) SendSocket.Bind(LocalAddress, 0);
    SendSocket.EnableBroadcast();
    const AnsiString Request = DiscoveryRequest(FAppCode);
    FTraceLog.Add("Send broadcast");
    Sent = SendSocket.SendTo(diridi::DiscoveryBroadcastAddress(), diridi::DiscoveryRequestPort(), Request, &Error);
  } catch (const std::exception& E) {
    Error = E.what();
  }
  // Reached with false after a refused send as well as after an exception. Detect-only mode must
  // not stop for an answer, so it shows nothing.
  if (!Sent) {
    if (!FDetectOnly) {
      diridi::ShowMessage(diridi::ToWide("The server discovery message could not be sent. This computer must be "
                                         "connect to a network to run it in network mode.\r(" +
                                         FServerName + ":" + ComputerIP() + ")"),
                          this);
    }
  } else {
    FTraceLog.Add("Broadcast sent");
  }
  // The wait starts even when the send failed, so the search still moves on through
  // TimerCloseTimer instead of hanging.
  TimerClose.SetInterval(FWaits.BroadcastWait);
  TimerClose.SetEnabled(true);
}

void TformFindDatabaseServer::ListenSocketDataAvailable() {
  // The timer rests while a reply is handled and is started again at the end, also after a
  // datagram that is ignored.
  TimerClose.SetEnabled(false);
  diridi::TDatagram Datagram;
  if (ListenSocket.Receive(kLargestReply, Datagram)) {
    const AnsiString Text = DiscoveryReplyText(Datagram.Data);
    // Ignored datagrams are counted too, so that the numbers in the trace follow the order of
    // arrival.
    ++FResponseCount;
    const AnsiString Number = std::to_string(FResponseCount);
    FTraceLog.Add("Response " + Number + ": " + Text + "<>" + Datagram.SenderAddress);
    if (IsDiscoveryReply(Text)) {
      if (const AnsiString Fault = ReplyFault(Text); !Fault.empty()) {
        FTraceLog.Add("Response " + Number + " ignored: " + Fault);
      } else {
        // Once a well-formed reply has come, the dialog waits ReplyWait for others instead of
        // BroadcastWait. A setup-only reply has this effect too, even where normal mode does not
        // list it.
        TimerClose.SetInterval(FWaits.ReplyWait);
        if (FSetupMode || !IsSetupOnlyReply(Text)) {
          const AnsiString Entry = ServerEntry(Datagram.SenderAddress, Text);
          // Address and text are compared together: a repeated reply is kept once, but a server
          // that answers from two addresses gets two entries.
          if (std::find(FServerList.begin(), FServerList.end(), Entry) == FServerList.end()) {
            FServerList.push_back(Entry);
            if (!FDefaultServer.empty() && Text.find(FDefaultServer) != AnsiString::npos) {
              // The first reply that matches the default server is chosen by its index. A second
              // match makes the choice unclear and gives -2, which further matches keep; being
              // negative, it makes TimerCloseTimer evaluate the list rather than close.
              FServerIndex = FServerIndex == -1 ? static_cast<Integer>(FServerList.size()) - 1 : -2;
            }
          }
        }
      }
    }
  }
  TimerClose.SetEnabled(true);
}

// ---- The end of a wait ----

void TformFindDatabaseServer::TimerCloseTimer() {
  TimerClose.SetEnabled(false);
  // Nothing chosen, nothing typed and no reply kept: the only case in which the broadcast is
  // repeated.
  if (FServerIndex == -1 && ComputerIP().empty() && FServerList.empty()) {
    ListenSocket.Close();
    // Detect-only mode ends after a single wait and does not repeat the broadcast.
    if (FDetectOnly) {
      CloseForm();
      return;
    }
    // With a MeterStep of 20 there are six broadcasts: the first at 0, then one each at 20, 40,
    // 60, 80 and 100. The next step would be 120, so the replies are evaluated instead.
    const int Next = meterRetry->value() + FWaits.MeterStep;
    if (Next > 100) {
      EvaluateResponses();
    } else {
      meterRetry->setValue(Next);
      ShowPage(1);
      SendDiscoveryBroadcast();
    }
    return;
  }
  // The order matters: EvaluateResponses runs only when there are replies but no clear choice yet.
  // When it returns false, the server page is up and the dialog stays open for the user.
  if (FServerList.empty() || FServerIndex >= 0 || EvaluateResponses()) CloseForm();
}

// Decides what the replies amount to. True means that the choice in FServerIndex stands and the
// dialog may close; false means that there is none, in which case, outside detect-only and
// unattended runs, the server page is shown.
bool TformFindDatabaseServer::EvaluateResponses() {
  FTraceLog.Add("No more responses");
  FTraceLog.Add("");
  SaveTraceLog();
  if (FDetectOnly) {
    if (FServerList.empty()) return false;
    // Replaces a match with the default server by the preferred one, since nobody is asked in this
    // mode.
    FServerIndex = GetPreferredServerIndex();
    return true;
  }
  bool Result = false;
  if (FServerList.empty()) {
    labMessage1->setText(QStringLiteral("A Database Server cannot be found on this network."));
    labMessage2->setText(QStringLiteral(
        "To correct this problem:\r\n1. Make sure this computer is connected to a network with a database server\r\n"
        "2. Make sure the database server computer is running\r\n3. Make sure this computer's firewall is not blocking "
        "communication with the database server computer (port 22009, UDP)"));
    lbServers->hide();
    btnClose->hide();
  } else if (FServerList.size() == 1) {
    // A single server is taken without showing the list; Execute may still ask whether it is the
    // expected one.
    FServerIndex = 0;
    Result = true;
  } else {
    panelServerIP->hide();
    lbServers->show();
    btnClose->show();
    setWindowTitle(QStringLiteral("Select Data Server"));
    pageControl->setCurrentWidget(tsServerList);
    // Filling the list can change its current row, and ServerClicked would then record a choice
    // the user never made.
    const QSignalBlocker Quiet(lbServers);
    for (std::size_t I = 0; I < FServerList.size(); ++I) {
      const QString Line = ToQ(GetServerDisplayText(ParseServerEntry(FServerList[I])));
      // Entries with the same name and address look alike even when their ports differ, so only
      // the first gets a line. This also keeps a second evaluation of the same replies from
      // doubling the list.
      if (!lbServers->findItems(Line, Qt::MatchExactly).isEmpty()) continue;
      auto* Item = new QListWidgetItem(Line, lbServers);
      Item->setData(Qt::UserRole, static_cast<int>(I));
    }
    // Exactly one reply matched the default server, or the user has already picked a line, so no
    // question is needed.
    if (FServerIndex >= 0) {
      Result = true;
    } else if (FSetupMode) {
      labMessage1->setText(QStringLiteral("Multiple Database Servers Found."));
      labMessage2->setText(QStringLiteral(
          "There is more than one computer running the Database Server. Only one computer can be used as the Database "
          "Server for this program. Select the correct computer below that should be used as your database server."));
    } else {
      labMessage1->setText(QStringLiteral("Multiple databases for this program found."));
      labMessage2->setText(QStringLiteral(
          "There is more than one computer with data for this program. Select the correct computer below that is your "
          "database server. The servers not selected will have their data connection removed. (The data will not be "
          "deleted.)"));
    }
  }
  if (!Result && FWaits.Unattended) {
    // Nobody would answer the page: the search ends here without a server.
    FFailureText = FromQ(labMessage1->text());
    FTraceLog.Add(FFailureText);
    // Saved a second time because the reason was added after the first save.
    SaveTraceLog();
    FServerIndex = -1;
    // Must be set before CloseForm: FormCloseQuery then agrees at once instead of possibly calling
    // this method again.
    FAbort = true;
    CloseForm();
    return false;
  }
  if (!Result) ShowPage(2);
  return Result;
}

// Prefers the first entry on this computer, known by a loopback address or by its name, and
// otherwise takes the first reply. The list must not be empty, because 0 is returned in any case;
// EvaluateResponses checks that beforehand.
Integer TformFindDatabaseServer::GetPreferredServerIndex() const {
  AnsiString ThisComputer;
  try {
    // A failed lookup leaves the name empty, and only the loopback test counts then.
    ThisComputer = diridi::GetWorkstationName();
  } catch (const std::exception&) {
  }
  for (std::size_t I = 0; I < FServerList.size(); ++I) {
    const TServerEntry Entry = ParseServerEntry(FServerList[I]);
    if (BeginsWith(Entry.Address, "127") || (!ThisComputer.empty() && Entry.Name == ThisComputer)) {
      return static_cast<Integer>(I);
    }
  }
  return 0;
}

// Finds the address and, as a side effect, overwrites FServerName and the ports, plus the version
// for a listed server. Callers depend on these fields directly after the call, and a later call
// for another entry replaces them.
void TformFindDatabaseServer::GetServerAddress(Integer Index, AnsiString& Address) {
  // No entry chosen means a typed address, which serves as the server's name too and uses the
  // ports set for typed servers. With nothing typed the address stays empty and the other fields
  // are untouched.
  if (Index < 0) {
    Address = ComputerIP();
    if (!Address.empty()) {
      FServerName = Address;
      FMainPort = diridi::TypedServerMainPort();
      FAdminPort = diridi::TypedServerAdminPort();
    }
    return;
  }
  if (static_cast<std::size_t>(Index) >= FServerList.size()) {
    Address.clear();
    return;
  }
  const TServerEntry Entry = ParseServerEntry(FServerList[static_cast<std::size_t>(Index)]);
  Address = Entry.Address;
  if (Entry.HasServer) {
    FServerName = Entry.Name;
    FMainPort = Entry.MainPort;
    FAdminPort = Entry.AdminPort;
    FServerVersion = Entry.Version;
  }
}

// ---- Closing ----

void TformFindDatabaseServer::CloseForm() {
  // Timer, buttons and the window's close request all come here, so a second call does nothing.
  // FormCloseQuery may also refuse and keep the dialog open.
  if (FClosed || !FormCloseQuery()) return;
  FClosed = true;
  // What follows the choice (the question, unregistering) may run an event
  // loop of its own: no search goes on meanwhile.
  TimerClose.SetEnabled(false);
  // The result code carries no meaning: Execute reads the outcome from FAbort and FServerIndex.
  done(QDialog::Accepted);
}

void TformFindDatabaseServer::closeEvent(QCloseEvent* Event) {
  if (FClosed) {
    Event->accept();
    return;
  }
  // The window must not close on its own, since the checks come first; CloseForm ends the dialog
  // itself if they pass.
  Event->ignore();
  CloseForm();
}

// A dialog without a cancel button: Escape does nothing.
void TformFindDatabaseServer::reject() {}

// Besides answering whether the dialog may close, it stops the animation and the listening even
// when the answer is no. A further round opens the socket again in SendDiscoveryBroadcast.
bool TformFindDatabaseServer::FormCloseQuery() {
  static_cast<TFindFolderAnimation*>(Animate1)->Stop();
  ListenSocket.Close();
  if (FAbort) return true;
  if (FMessageVisible) {
    // Applies only when servers are listed. On the page that reports no server the dialog may
    // close without a choice.
    if (lbServers->count() > 0 && FServerIndex < 0) {
      diridi::MessageDlg(u"A computer (database server) must be selected to continue.", diridi::mtWarning,
                         {diridi::mbOK}, this);
      return false;
    }
    return true;
  }
  // No page has asked the user yet, so the replies are evaluated now. If they leave a question the
  // dialog stays open, except in detect-only mode, which closes in any case.
  return EvaluateResponses() || FDetectOnly;
}

// ---- After the choice ----

bool TformFindDatabaseServer::AskForNewServer(const AnsiString& Remembered) {
  // Execute has called GetServerAddress by now, so FServerName is the new server's name.
  const AnsiString Question =
      "Normally this application should connect to server \"" + Remembered + "\" which is not found\n" +
      "(or was not selected). A new server called \"" + FServerName + "\" is found (or was selected).\n\n" +
      "IF you have changed the data server and this is expected then select \"Yes\". If " +
      "this is not expected then answer \"No\".\r\n\r\nDo you want to connect to the new server?";
  return diridi::MessageDlg(diridi::ToWide(Question), diridi::mtWarning, {diridi::mbYes, diridi::mbNo}) ==
         diridi::mrYes;
}

void TformFindDatabaseServer::UnregisterOnServer(const AnsiString& Address) {
  // A session of its own, so that the one being set up for the chosen server is not touched.
  diridi::TDIRIDISession Session(nullptr);
  Session.SetSessionName(u"UnRegAppSession");
  Session.SetSessionType(diridi::stRemote);
  Session.SetRemoteAddress(diridi::ToWide(Address));
  Session.SetRemoteEncryption(false);
  Session.SetRemoteEncryptionPassword(u"gandle7384");
  Session.SetRemoteUser(u"SUser");
  Session.SetRemotePassword(u"quibzar");
  Session.SetRemotePing(false);
  // GetServerAddress must have been called for this same server just before, because FMainPort is
  // whatever that call left.
  Session.SetRemotePort(FMainPort);
  // A server out of reach keeps its registration; the connection to the
  // chosen server goes on all the same.
  try {
    Session.SetActive(true);
    CallUnRegApp(Session, FAppCode);
  } catch (const std::exception& E) {
    diridi::MessageDlg(diridi::ToWide(E.what()), diridi::mtWarning, {diridi::mbOK});
  }
  try {
    Session.SetActive(false);
  } catch (const std::exception&) {
    // Gone meanwhile: nothing left to close on its side.
  }
}

void TformFindDatabaseServer::UnregisterOtherServers(const AnsiString& ChosenAddress, Integer ChosenPort) {
  for (std::size_t I = 0; I < FServerList.size(); ++I) {
    if (static_cast<Integer>(I) == FServerIndex) continue;
    AnsiString Address;
    // Loads the name and port of this entry into FServerName and FMainPort, which the tests below
    // and UnregisterOnServer read.
    GetServerAddress(static_cast<Integer>(I), Address);
    // A second reply of the chosen server itself is no other server.
    if (Address == ChosenAddress && FMainPort == ChosenPort) continue;
    // A server with this name, in any letter case, keeps its registration whatever the setting
    // says.
    if (UpperCased(FServerName) != "VAVOVA" && FClearAppRegistries && !Address.empty()) UnregisterOnServer(Address);
  }
}

TFoundServer TformFindDatabaseServer::Execute(const AnsiString& ServerName) {
  FAbort = false;
  FMessageVisible = false;
  FServerVersion.clear();
  AdapterClicked(-1);
  LoadDiscoverySettings();
  FServerIndex = -1;
  // The wish for the local server may come from the caller or from the settings just loaded; both
  // end in the same address and name.
  if (ServerName == "LocalHost" || FServerName == "LocalHost") {
    SetComputerIP("127.0.0.1");
    FServerName = "LocalHost";
  }

  // A known address needs no search, so the dialog is then not shown at all.
  if (ComputerIP().empty()) {
    if (const QScreen* Screen = QGuiApplication::primaryScreen()) {
      const QRect Area = Screen->geometry();
      // Centred across the screen, with a fifth of the free height above: on a screen 1080 high a
      // dialog of 330 starts 150 from the top.
      move(Area.x() + (Area.width() - width()) / 2, Area.y() + (Area.height() - height()) / 5);
    }
    SetSearching();
    // The adapters are read once per dialog; a later call uses the lines already there.
    if (lbAdapters->count() == 0) {
      FAdapterLines = GetAdapterList();
      for (const AnsiString& Line : FAdapterLines) lbAdapters->addItem(ToQ(Line));
    }
    if (FAdapterLines.size() < 2) {
      SendDiscoveryBroadcast();
      SetSearching();
    } else {
      btnSelectAdapter->show();
      // A remembered adapter is used at once; without one the user must pick it before anything is
      // sent.
      if (!FAdapterMAC.empty()) {
        SendDiscoveryBroadcast();
        SetSearching();
      } else {
        ShowPage(3);
      }
    }
    // Once FClosed is set, CloseForm does nothing, so exec() would wait on a dialog that it can no
    // longer end.
    if (!FClosed) exec();
  }

  TFoundServer Found;
  Found.FailureText = FFailureText;
  // After an abort the address stays empty, and that is how the caller learns that no server was
  // chosen; name and ports may hold values all the same.
  if (!FAbort) GetServerAddress(FServerIndex, Found.Address);
  // Copied after GetServerAddress has set the fields and before UnregisterOtherServers overwrites
  // them with those of other servers.
  Found.MainPort = FMainPort;
  Found.AdminPort = FAdminPort;
  Found.ServerVersion = FServerVersion;
  Found.ServerName = FServerName;
  // Detect-only mode ends here, before the question, the saving and the unregistering.
  if (FDetectOnly) return Found;

  // Normal mode asks before a server other than the remembered one is
  // taken. A refusal chooses nothing, so nothing is remembered of it either.
  const AnsiString Remembered = FSetupMode ? AnsiString() : FDefaultServer.empty() ? FLastServerName : FDefaultServer;
  // A typed address counts as the name here, so it also leads to the question when a server was
  // remembered under another name.
  if (!Found.Address.empty() && !Remembered.empty() && Remembered != FServerName && !AskForNewServer(Remembered)) {
    FAbort = true;
    Found.Address.clear();
    return Found;
  }
  SaveDiscoverySettings();
  // "Do not clear other servers", when the user could see it, holds for
  // this choice too, not only for the next start.
  if (!ckDoNotClear->isHidden()) FClearAppRegistries = !ckDoNotClear->isChecked();
  // Others are unregistered only after a real choice: a server was remembered, a page was shown,
  // the list had at least two lines and one entry was selected. On a first start nothing is
  // remembered, so nobody loses a registration.
  if (!FSetupMode && !Remembered.empty() && !FAbort && FMessageVisible && lbServers->count() > 1 &&
      FServerIndex >= 0) {
    UnregisterOtherServers(Found.Address, Found.MainPort);
  }
  return Found;
}

void FindDatabaseServer(const AnsiString& AppCode, bool SetupMode, AnsiString& ServerName, AnsiString& ServerVersion,
                        Integer& MainPort, Integer& AdminPort, bool DetectOnly, AnsiString& Address,
                        const TDiscoveryWaits& Waits, AnsiString* FailureText) {
  const auto Form = std::make_unique<TformFindDatabaseServer>(AppCode, SetupMode, DetectOnly, Waits);
  const TFoundServer Found = Form->Execute(ServerName);
  if (FailureText != nullptr) *FailureText = Found.FailureText;
  Address = Found.Address;
  MainPort = Found.MainPort;
  AdminPort = Found.AdminPort;
  ServerVersion = Found.ServerVersion;
  // ServerName goes in as the wish and comes out as the result; it is overwritten even when no
  // server was chosen.
  ServerName = Found.ServerName;
}

}  // namespace backoffice
