// Workstation notices: short UDP datagrams by which the point-of-sale
// programs of a store tell each other that a table changed, a display must
// change, or ask whether the ticket monitor runs.
//
// A notice is one datagram of text: the sender's workstation name, "<", a
// command, CR LF. Commands: "TAB:" table ";" data, "DIS:" number, "QON:"
// program file name, "ION:" number. The workstation name is this computer's
// host name (there are no remote-desktop sessions here).
//
// Sending broadcasts to the discovery destination (DiscoveryBroadcastAddress:
// 255.255.255.255, or 127.255.255.255 in tests) on the ticket monitor's
// port (NoticeClientPort, 22011) or the other programs' (NoticeServerPort,
// 22012); a failure shows "The network message could not be sent".
// Listening (Listen(true)) takes the ticket monitor's port when this
// program is "TICKETWATCH.EXE", the other one otherwise; errors of listening
// are ignored. A received notice is taken when it has at most 100 bytes,
// ends in CR LF and holds "<"; anything else (and a "DIS:" or "ION:" whose
// number does not parse) is dropped without a word:
//   "TAB:" from another workstation  message 33407, wParam -1, every form
//   "DIS:" n                          message 33408, wParam n, main window
//   "QON:" this program's name        "ION:1" to the ticket monitor's port,
//                                     only when this is "TICKETWATCH.EXE"
//   "ION:" n                          message 33410, wParam n, every form
// Messages go through OnMessage (by default posted as TAppMessageEvent to
// the application's windows).
//
// The user-interface thread only; arrivals come through its event loop.
#pragma once

#include <QEvent>
#include <functional>
#include <memory>

#include "engine/foundation/base_types.h"

namespace diridi {
class TUdpSocket;
}

namespace backoffice {

inline constexpr int kTableChangedMessage = 33407;
inline constexpr int kDisplayMessage = 33408;
inline constexpr int kTicketWatchOnMessage = 33410;
inline constexpr int kInactiveLogoutMessage = 33405;

// A window message posted to the program's forms.
class TAppMessageEvent : public QEvent {
 public:
  TAppMessageEvent(int Message, long WParam, long LParam)
      : QEvent(EventType()), Message(Message), WParam(WParam), LParam(LParam) {}
  static QEvent::Type EventType();
  int Message;
  long WParam;
  long LParam;
};

// Posts the message to every top-level window of the application (or the
// main window only: the first visible one).
void PostAppMessage(int Message, long WParam, bool MainWindowOnly);

diridi::AnsiString WorkstationName();

class TWorkstationNotices {
 public:
  TWorkstationNotices();
  ~TWorkstationNotices();

  void Listen(bool Enable);
  bool Listening() const;
  // The port listened on (0 when not).
  diridi::Word ListenPort() const;
  bool SendClientNetworkMessage(const diridi::AnsiString& Text);
  bool SendServerNetworkMessage(const diridi::AnsiString& Text);
  bool SendNetworkTableUpdate(const diridi::AnsiString& Table, const diridi::AnsiString& Data);
  // A received datagram (public for tests).
  void HandleNotice(const std::string& Datagram);

  // This program's file name as the notices know it ("TICKETWATCH.EXE").
  diridi::AnsiString ProgramFileName;
  std::function<void(int Message, long WParam, bool MainWindowOnly)> OnMessage;

 private:
  bool Send(diridi::Word Port, const diridi::AnsiString& Command);
  std::unique_ptr<diridi::TUdpSocket> FListen;
};

}  // namespace backoffice
