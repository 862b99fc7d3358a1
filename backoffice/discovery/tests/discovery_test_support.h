// Helpers of the discovery tests: discovery moved to loopback in a scratch
// home, servers that answer requests with the replies a test gives, and a
// driver that acts on the dialog while it runs modally.
//
//   TDiscoverySetting Setting;               // home, 127.255.255.255, free ports
//   TFakeServers Fake(Setting.RequestPort(), Setting.ReplyPort(), {"dbsFound:A`1~2"});
//   TDialogDriver Driver;
//   Driver.Then(OnPage(2), [](TformFindDatabaseServer& F) { Click(F, "btnAbortConnection"); });
//   ... FindDatabaseServer(...) ...
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "backoffice/discovery/discovery_files.h"
#include "backoffice/discovery/find_server_dialog.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/dataset/dataset_text.h"
#include "platform/net/udp_socket.h"
#include "platform/settings/ini_file.h"
#include "platform/testing/scratch.h"
#include "platform/ui/message_boxes.h"

namespace backoffice::testing {

// A UDP port no socket holds just now.
inline diridi::Word FreeUdpPort() {
  diridi::TUdpSocket Probe;
  Probe.Bind("0.0.0.0", 0);
  return Probe.LocalPort();
}

// A TCP port of 127.0.0.1 nothing listens on just now.
inline int ClosedTcpPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Len = sizeof A;
  int Port = 0;
  if (bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &Len) == 0) {
    Port = ntohs(A.sin_port);
  }
  close(Fd);
  return Port;
}

// Servers answering discovery on loopback: bound to the request port of
// 127.255.255.255 (shared with others, as a stand-in binds it), each
// request is answered with every reply given, in order, to the requester's
// address at the reply port.
class TFakeServers {
 public:
  TFakeServers(diridi::Word RequestPort, diridi::Word ReplyPort, std::vector<std::string> Replies)
      : FReplyPort(ReplyPort), FReplies(std::move(Replies)) {
    FListen.Bind("127.255.255.255", RequestPort);
    FListen.SetOnDataAvailable([this] {
      diridi::TDatagram D;
      while (FListen.Receive(2048, D)) {
        FRequests.push_back(D.Data);
        for (const std::string& Reply : FReplies) FSend.SendTo(D.SenderAddress, FReplyPort, Reply);
      }
    });
  }
  diridi::Word RequestPort() const { return FListen.LocalPort(); }
  const std::vector<std::string>& Requests() const { return FRequests; }
  void SetReplies(std::vector<std::string> Replies) { FReplies = std::move(Replies); }

 private:
  diridi::Word FReplyPort;
  std::vector<std::string> FReplies;
  diridi::TUdpSocket FListen;
  diridi::TUdpSocket FSend;
  std::vector<std::string> FRequests;
};

// A scratch home with discovery on loopback: requests to 127.255.255.255
// at a free request port, replies at a free reply port, and a typed
// address's main port given (0: the default). Message boxes are scripted.
class TDiscoverySetting {
 public:
  explicit TDiscoverySetting(diridi::Word RequestPort = 0, diridi::Word ReplyPort = 0, int TypedMainPort = 0)
      : FHome("discovery-home") {
    if (RequestPort == 0) {
      // Held by a socket of this process until the test's servers bind it.
      FRequestHolder.Bind("127.255.255.255", 0);
      RequestPort = FRequestHolder.LocalPort();
      FRequestHolder.Close();
    }
    FRequestPort = RequestPort;
    FReplyPort = ReplyPort != 0 ? ReplyPort : FreeUdpPort();
    FVariables.Set("PELLMORE_DISCOVERY_ADDRESS", "127.255.255.255");
    FVariables.Set("PELLMORE_DISCOVERY_REQUEST_PORT", std::to_string(FRequestPort));
    FVariables.Set("PELLMORE_DISCOVERY_REPLY_PORT", std::to_string(FReplyPort));
    FVariables.Set("PELLMORE_SERVER_MAIN_PORT", TypedMainPort != 0 ? std::to_string(TypedMainPort).c_str() : nullptr);
    FVariables.Set("PELLMORE_MESSAGE_TRANSCRIPT", nullptr);
    auto Boxes = std::make_unique<diridi::TScriptedMessageBoxes>();
    FBoxes = Boxes.get();
    diridi::SetMessageBoxes(std::move(Boxes));
  }
  ~TDiscoverySetting() { diridi::SetMessageBoxes(nullptr); }

  diridi::Word RequestPort() const { return FRequestPort; }
  diridi::Word ReplyPort() const { return FReplyPort; }
  diridi::TScriptedMessageBoxes& Boxes() { return *FBoxes; }
  // The texts of the messages shown so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> Texts;
    for (const auto& Shown : FBoxes->Shown()) Texts.push_back(diridi::MessageText(Shown.Text));
    return Texts;
  }

  // "POSDS.ini" of the per-user data folder.
  diridi::TIniFile Settings() const { return diridi::TIniFile(DiscoverySettingsFile("POS")); }
  std::string SettingsText() const { return diridi::FileBytes(diridi::EnginePathToOSPath(DiscoverySettingsFile("POS"))); }
  std::string TraceText() const { return diridi::FileBytes(diridi::EnginePathToOSPath(DiscoveryTraceFile())); }

 private:
  diridi::TScratchHome FHome;
  diridi::TScopedVariables FVariables;
  diridi::TUdpSocket FRequestHolder;
  diridi::Word FRequestPort = 0;
  diridi::Word FReplyPort = 0;
  diridi::TScriptedMessageBoxes* FBoxes = nullptr;
};

// Acts on the discovery dialog while it runs: each step waits for its
// condition, then acts, in order. Past its time the dialog is aborted
// (TimedOut). It also notes whether the dialog was ever visible (opacity
// above 0) and the pages it showed.
class TDialogDriver {
 public:
  using TCondition = std::function<bool(TformFindDatabaseServer&)>;
  using TAction = std::function<void(TformFindDatabaseServer&)>;

  explicit TDialogDriver(int Seconds = 30) : FSeconds(Seconds) {
    QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
    FPoll.start(5);
  }
  void Then(TCondition When, TAction Do) { FSteps.push_back({std::move(When), std::move(Do)}); }

  bool AllDone() const { return FNext == FSteps.size(); }
  bool TimedOut() const { return FTimedOut; }
  bool EverVisible() const { return FEverVisible; }
  const std::vector<int>& PagesShown() const { return FPages; }

 private:
  static TformFindDatabaseServer* RunningForm() {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      if (auto* F = dynamic_cast<TformFindDatabaseServer*>(W); F != nullptr && F->isVisible()) return F;
    }
    return nullptr;
  }
  void Poll() {
    TformFindDatabaseServer* F = RunningForm();
    if (F == nullptr) return;
    if (F->windowOpacity() > 0) {
      FEverVisible = true;
      if (FPages.empty() || FPages.back() != F->ActivePage()) FPages.push_back(F->ActivePage());
    }
    if (++FTicks > FSeconds * 200) {
      FTimedOut = true;
      F->findChild<QAbstractButton*>(QStringLiteral("btnAbortConnection"))->click();
      return;
    }
    if (FNext < FSteps.size() && FSteps[FNext].When(*F)) FSteps[FNext++].Do(*F);
  }

  struct TStep {
    TCondition When;
    TAction Do;
  };
  int FSeconds;
  QTimer FPoll;
  std::vector<TStep> FSteps;
  std::size_t FNext = 0;
  int FTicks = 0;
  bool FTimedOut = false;
  bool FEverVisible = false;
  std::vector<int> FPages;
};

inline TDialogDriver::TCondition OnPage(int Page) {
  return [Page](TformFindDatabaseServer& F) { return F.windowOpacity() > 0 && F.ActivePage() == Page; };
}

inline void Click(TformFindDatabaseServer& F, const char* Button) {
  auto* B = F.findChild<QAbstractButton*>(QString::fromLatin1(Button));
  ASSERT_NE(B, nullptr) << Button;
  B->click();
}

// The lines of the server list box.
inline std::vector<std::string> ServerLines(TformFindDatabaseServer& F) {
  std::vector<std::string> Lines;
  auto* List = F.findChild<QListWidget*>(QStringLiteral("lbServers"));
  for (int I = 0; I < List->count(); ++I) Lines.push_back(List->item(I)->text().toStdString());
  return Lines;
}

// Chooses the line of the server list box that names Server.
inline void ChooseServer(TformFindDatabaseServer& F, const std::string& Server) {
  auto* List = F.findChild<QListWidget*>(QStringLiteral("lbServers"));
  for (int I = 0; I < List->count(); ++I) {
    if (List->item(I)->text().toStdString().find("\\\\" + Server + "  - ") == 0) {
      List->setCurrentRow(I);
      return;
    }
  }
  ADD_FAILURE() << "no line for " << Server;
}

// Chooses Server's line and presses "Connect to Server".
inline void ChooseAndClose(TformFindDatabaseServer& F, const std::string& Server) {
  ChooseServer(F, Server);
  Click(F, "btnClose");
}

}  // namespace backoffice::testing
