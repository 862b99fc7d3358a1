/*
 * Lets the programs of a store signal one another with short text notices over UDP broadcast. For
 * incoming notices, Listen binds a socket whose callback hands the waiting datagrams to
 * HandleNotice, which checks the framing and turns a known command into a call of OnMessage or,
 * for a query, into an answer. Outgoing notices pass through Send, which adds the workstation name
 * and the line end and uses a fresh socket each time, so sending works whether or not Listen was
 * called.
 */
#include "backoffice/data/workstation_notices.h"

#include <QApplication>
#include <QWidget>
#include <cctype>

#include "engine/foundation/text/win1252.h"
#include "platform/dataset/dataset_text.h"
#include "platform/net/network_adapters.h"
#include "platform/net/udp_socket.h"
#include "platform/os/program_info.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {

using diridi::AnsiString;

namespace {

constexpr std::size_t kNoticeLimit = 100;
constexpr const char* kTicketWatch = "TICKETWATCH.EXE";

AnsiString NoticeUpper(AnsiString Text) {
  diridi::SystemUpperCase(Text);
  return Text;
}

// A whole decimal number (optionally signed) that fits a long.
bool ParseNoticeNumber(const AnsiString& Text, long& Value) {
  // At most 18 characters keeps the value below 10^18, which a 64-bit long holds, so stol cannot
  // go out of range there.
  if (Text.empty() || Text.size() > 18) return false;
  std::size_t I = Text[0] == '-' || Text[0] == '+' ? 1 : 0;
  // A sign alone has no digits, and stol would throw on it.
  if (I == Text.size()) return false;
  for (std::size_t J = I; J < Text.size(); ++J) {
    if (!std::isdigit(static_cast<unsigned char>(Text[J]))) return false;
  }
  Value = std::stol(Text);
  return true;
}

AnsiString OwnFileName() {
  const std::string Path = diridi::ProgramFilePath();
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

}  // namespace

QEvent::Type TAppMessageEvent::EventType() {
  // Registered once, at the first call; the events posted and the code that recognises them must
  // share this one number.
  static const QEvent::Type Type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return Type;
}

void PostAppMessage(int Message, long WParam, bool MainWindowOnly) {
  for (QWidget* W : QApplication::topLevelWidgets()) {
    if (MainWindowOnly && !W->isVisible()) continue;
    // Qt takes ownership of a posted event and deletes it after delivery, so each window needs an
    // event of its own.
    QCoreApplication::postEvent(W, new TAppMessageEvent(Message, WParam, 0));
    if (MainWindowOnly) break;
  }
}

// The computer name, looked up once; a failed lookup raises and is tried
// again on the next call.
AnsiString WorkstationName() {
  static const AnsiString Name = diridi::GetWorkstationName();
  return Name;
}

TWorkstationNotices::TWorkstationNotices() : ProgramFileName(OwnFileName()), OnMessage(PostAppMessage) {}

TWorkstationNotices::~TWorkstationNotices() = default;

bool TWorkstationNotices::Listening() const { return FListen != nullptr && FListen->IsOpen(); }

diridi::Word TWorkstationNotices::ListenPort() const { return Listening() ? FListen->LocalPort() : 0; }

void TWorkstationNotices::Listen(bool Enable) {
  // The old socket goes first, so that a repeated Listen(true) can bind the same port again; for
  // Listen(false) this is the whole work.
  FListen.reset();
  if (!Enable) return;
  try {
    auto Socket = std::make_unique<diridi::TUdpSocket>();
    const diridi::Word Port =
        NoticeUpper(ProgramFileName) == kTicketWatch ? diridi::NoticeClientPort() : diridi::NoticeServerPort();
    Socket->Bind("", Port);
    diridi::TUdpSocket* Raw = Socket.get();
    // The callback outlives this function, while Socket is a local that is moved away below. It
    // therefore captures the plain pointer, which stays valid because FListen takes over the same
    // object.
    Socket->SetOnDataAvailable([this, Raw] {
      diridi::TDatagram D;
      // One more byte than a notice may have, so that a longer one shows.
      while (Raw->Receive(kNoticeLimit + 1, D)) HandleNotice(D.Data);
    });
    FListen = std::move(Socket);
  } catch (const std::exception&) {
    // Without a listener this workstation just hears no notices.
    FListen.reset();
  }
}

void TWorkstationNotices::HandleNotice(const std::string& Datagram) {
  // The test for at least 2 bytes must come before the compare, whose start position, size minus
  // 2, would wrap around on a shorter datagram.
  if (Datagram.size() > kNoticeLimit || Datagram.size() < 2 || Datagram.compare(Datagram.size() - 2, 2, "\r\n") != 0) {
    return;
  }
  const AnsiString Line = Datagram.substr(0, Datagram.size() - 2);
  const std::size_t Mark = Line.find('<');
  if (Mark == AnsiString::npos) return;
  const AnsiString Sender = Mark > 0 ? Line.substr(0, Mark) : AnsiString();
  // From "TILL2<DIS:7" the sender is "TILL2" and the command "DIS:7", which posts message 33408
  // with 7. A later "<" stays part of the command.
  const AnsiString Command = Line.substr(Mark + 1);
  const auto Post = [this](int Message, long WParam, bool MainOnly) {
    if (OnMessage) OnMessage(Message, WParam, MainOnly);
  };
  long Number = 0;
  if (Command.rfind("TAB:", 0) == 0) {
    // A broadcast can come back to the computer that sent it, so a notice with this workstation's
    // own name is passed over.
    if (Sender != WorkstationName()) Post(kTableChangedMessage, -1, false);
  } else if (Command.rfind("DIS:", 0) == 0) {
    if (ParseNoticeNumber(Command.substr(4), Number)) Post(kDisplayMessage, Number, true);
  } else if (Command.rfind("QON:", 0) == 0) {
    const AnsiString Program = NoticeUpper(Command.substr(4));
    if (Program == NoticeUpper(ProgramFileName) && Program == kTicketWatch) Send(diridi::NoticeClientPort(), "ION:1");
  } else if (Command.rfind("ION:", 0) == 0) {
    if (ParseNoticeNumber(Command.substr(4), Number)) Post(kTicketWatchOnMessage, Number, false);
  }
}

bool TWorkstationNotices::Send(diridi::Word Port, const AnsiString& Command) {
  const AnsiString Notice = WorkstationName() + "<" + Command + "\r\n";
  bool Sent = false;
  try {
    diridi::TUdpSocket Socket;
    Socket.EnableBroadcast();
    Sent = Socket.SendTo(diridi::DiscoveryBroadcastAddress(), Port, Notice);
  } catch (const std::exception&) {
    Sent = false;
  }
  // A refused send and an exception both end here: the user sees one message and the caller gets
  // false.
  if (!Sent) {
    diridi::MessageDlg(u"The network message could not be sent", diridi::mtError, {diridi::mbOK}, nullptr);
  }
  return Sent;
}

bool TWorkstationNotices::SendClientNetworkMessage(const AnsiString& Text) {
  return Send(diridi::NoticeClientPort(), Text);
}

bool TWorkstationNotices::SendServerNetworkMessage(const AnsiString& Text) {
  return Send(diridi::NoticeServerPort(), Text);
}

bool TWorkstationNotices::SendNetworkTableUpdate(const AnsiString& Table, const AnsiString& Data) {
  // The fixed parts take 8 bytes ("<", "TAB:", ";", CR LF), so workstation name, table and data
  // together may have 92 before a receiver drops the notice as longer than 100.
  return SendServerNetworkMessage("TAB:" + Table + ";" + Data);
}

}  // namespace backoffice
