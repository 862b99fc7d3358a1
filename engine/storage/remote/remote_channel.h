// TDIRIDIRemoteChannel: remote messages through one socket, for either end.
//
// A remote session holds one channel for its connection, and the server
// holds one per connection thread; both build, send, receive and read
// messages through it. The channel owns three messages:
//   Request()  the message being packed and sent: a session's request, a
//              server's reply. It stays packed after it was sent, so
//              SendReceive can send it again after a reconnection.
//   Answer()   side messages: callback answers (780) and the connection's
//              own requests (a reconnect), built without touching Request().
//   Reply()    the message received last: a session's reply, a server's
//              request.
//
// Sending writes the finished message in pieces of at most 65,536 bytes; any
// failure disconnects (through the owner) and raises 11276
// (DIRIDI_REMOTECOMMLOST) with the owner's remote location.
//
// Two limits of an owner's own bound every wait besides the time-out (a
// server sets them for its peers; a session sets neither): a deadline, at
// which a message not begun times out and one begun fails, and a time
// limit for a whole message, counted from its first bytes and stretched
// by a second for each 64 KiB that came, so that a peer sending a byte at
// a time cannot hold a connection however short each wait is, while a
// large message over a slow link goes on.
//
// Receiving (ReceiveMessage, the receive step) waits for data, reads the
// 16-byte signature (the engine's digest or the built-in one, else the
// message fails) and the 4-byte total, which is checked before any buffer
// is sized: below 32, not a multiple of 8 or above the largest message
// (MaxRemoteMessageSize) fails the message. Then the rest arrives in pieces
// of at most 65,536 bytes and BeginUnpack decodes it (15002 for a malformed
// message). Every wait lasts at most the time-out; a wait that runs out
// returns "timed out" and the next call goes on where the message stood,
// so a partly received message is never mistaken for the start of the
// next one. Waiting and reading are one call (the socket's receive
// time-out bounds it), never a poll and then a read. A small read asks the
// socket for all it holds (up to 16 KB): a short message comes in one
// call, and bytes of the messages behind it stay in the channel for the
// next receive, which then does not read before it has used them. They are dropped with a failed message, a
// lost connection or a new socket.
//
// Receive loops on the receive step: a callback of type 0 (table password)
// or 7 (procedure progress) is answered through the owner's events and the
// loop goes on; any other callback returns to the caller with its type; a
// failed or malformed message disconnects (11276, or 15002 for the
// malformed one); a time-out asks the owner: no hook disconnects with 11276,
// "do not stay" disconnects and ends in a silent abort (EDIRIDIAbort),
// "stay" waits again.
//
// SendReceive sends Request() and receives. A silent abort becomes 11276;
// any other failure of the first try calls the owner's HandleReconnect and
// sends the same bytes once more; a second failure goes to the caller.
// RequestSentWhole tells afterwards whether the last send of Request() went
// out whole (a statement that may have run must not be sent again).
//
// Encoding follows the settings: compression level and the peer's version
// (4.11 or later compresses small value areas less), and the cipher, used
// when IsEncrypted is set and the connection is not being initialised (the
// first exchange on a connection is always plain).
//
// Threads: a channel serves one exchange at a time; its owner serialises
// (the session lock; a server's connection thread). Settings are changed
// between exchanges.
#pragma once

#include <chrono>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class TDIRIDICryptoContext;
class TDIRIDISocketWrapper;
class TDIRIDIRemoteChannel;

// What the owner of a channel supplies. Every member has a default, so an
// owner overrides only what it has.
class TDIRIDIRemoteEvents {
 public:
  virtual ~TDIRIDIRemoteEvents() = default;

  // Transfer progress of one message (the owner skips it while pinging).
  virtual void SendProgress(Integer NumBytes, Word PercentDone) {}
  virtual void ReceiveProgress(Integer NumBytes, Word PercentDone) {}
  // A message went out whole, or came in whole and decoded: its code, its
  // total size (as sent; as decoded) and the milliseconds it took.
  virtual void MessageSent(Word Code, Integer TotalSize, Cardinal ElapsedMs) {}
  virtual void MessageReceived(Word Code, Integer TotalSize, Cardinal ElapsedMs) {}
  // Whether the two above want their milliseconds now: when they do not,
  // they get 0 and a message costs no clock readings for them.
  virtual bool TimesMessages() { return false; }
  // A wait for a message ran out. False: there is no time-out hook. True:
  // StayConnected (False on entry) says whether to wait again.
  virtual bool ReceiveTimedOut(bool& StayConnected) { return false; }
  // Callback 0: True when a password was supplied.
  virtual bool AskForPassword() { return false; }
  // Callback 7: may set Abort.
  virtual void ProcedureProgress(const AnsiString& Status, Word PercentDone, bool& Abort) {}
  // The connection is lost or corrupt: disconnect. The default closes the
  // channel's socket.
  virtual void ConnectionLost(TDIRIDIRemoteChannel& Channel);
  // Between the failed first try of SendReceive and the resend: reconnect
  // (the channel's socket may be replaced), or raise to give up (a silent
  // abort when the user declines). The default does nothing.
  virtual void HandleReconnect(TDIRIDIRemoteChannel& Channel) {}
  // The remote name of the errors raised.
  virtual AnsiString RemoteLocation() { return {}; }
};

enum TDIRIDIReceiveResult : Byte { rrTimedOut = 0, rrReceived = 1, rrFailed = 2 };

class TDIRIDIRemoteChannel {
 public:
  // Events must outlive the channel.
  explicit TDIRIDIRemoteChannel(TDIRIDIRemoteEvents& Events);

  TDIRIDIRemoteChannel(const TDIRIDIRemoteChannel&) = delete;
  TDIRIDIRemoteChannel& operator=(const TDIRIDIRemoteChannel&) = delete;

  // ---- Settings ----

  // The connection; the owner keeps it and replaces it when it reconnects.
  TDIRIDISocketWrapper* Socket() const { return FSocket; }
  void SetSocket(TDIRIDISocketWrapper* Value);
  Byte Compression() const { return FCompression; }
  // Levels above 9 are taken as 9.
  void SetCompression(Byte Value);
  bool IsEncrypted() const { return FIsEncrypted; }
  void SetIsEncrypted(bool Value) { FIsEncrypted = Value; }
  // The session cipher; the owner keeps it.
  void SetCipher(TDIRIDICryptoContext* Value) { FCipher = Value; }
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  // Seconds per wait for data; 0 makes every wait a poll.
  Word TimeOut() const { return FTimeOut; }
  void SetTimeOut(Word Value);
  // Waits without limit (a server waiting for its client's next request).
  void SetWaitForever();
  // The version of the engine at the other end.
  Currency PeerVersion() const { return FPeerVersion; }
  void SetPeerVersion(Currency Value) { FPeerVersion = Value; }
  // Progress is reported each time the percentage moved this far.
  Word ProgressPercent() const { return FProgressPercent; }
  void SetProgressPercent(Word Value) { FProgressPercent = Value == 0 ? 1 : Value; }
  // The largest message received (0: the engine manager's setting).
  void SetMaxMessageSize(Integer Value) { FMaxMessageSize = Value; }
  // No wait goes beyond Value (see the header comment) until ClearDeadline.
  using TClock = std::chrono::steady_clock;
  void SetDeadline(TClock::time_point Value) {
    FDeadline = Value;
    FHasDeadline = true;
  }
  void ClearDeadline() { FHasDeadline = false; }
  // Milliseconds a whole message may take from its first bytes, plus a
  // second for each 64 KiB received; 0: no limit.
  void SetMessageTimeLimit(Cardinal Value) { FMessageTimeLimit = Value; }

  // ---- Messages ----

  TDIRIDIOutgoingMessage& Request() { return FRequest; }
  TDIRIDIOutgoingMessage& Answer() { return FAnswer; }
  TDIRIDIIncomingMessage& Reply() { return FReply; }

  // The coding of the next message under the current settings.
  TDIRIDIMessageCoding OutgoingCoding() const;
  TDIRIDIMessageCoding IncomingCoding() const;

  // Request(): code, BeginPack (values through Request()), EndPack.
  void SetRequestCode(Word Value) { FRequest.SetCode(Value); }
  Word GetRequestCode() const { return FRequest.Code(); }
  void BeginPack() { FRequest.BeginPack(); }
  void EndPack() { FRequest.EndPack(OutgoingCoding()); }
  // The code of the last message received.
  Word GetResultCode() const { return FReply.Code(); }

  // ---- Exchange ----

  // Sends Request() (or another finished message of this channel).
  void Send() { Send(FRequest); }
  void Send(TDIRIDIOutgoingMessage& Message);
  // The receive step.
  TDIRIDIReceiveResult ReceiveMessage();
  // The receive loop (see the header comment). CallbackType is set when the
  // reply is a callback this loop does not answer.
  void Receive(Word& CallbackType);
  void Receive();
  void SendReceive(Word& CallbackType);
  void SendReceive();
  bool RequestSentWhole() const { return FRequestSentWhole; }

  // Answer(): starts a REQUEST_CALLBACKRESPONSE; then EndPack and send it.
  TDIRIDIOutgoingMessage& BeginAnswer();
  void SendAnswer();

  // When the last message received carries an error code (not 0), raises
  // that error with its context and the remote location.
  void CheckForException();
  [[noreturn]] void UnpackException();

  // Raises 11276 with the remote location.
  [[noreturn]] void RaiseConnectionLost();

  // Shrinks the three buffers back to 65,536 bytes.
  void EndExchange();

 private:
  // Where a message being received stands between calls of ReceiveMessage.
  struct TIncoming {
    Integer Got = 0;
    Integer Total = 0;
    Integer LastPercent = 0;
    TClock::time_point Started{};
    Byte Prefix[20] = {};
  };

  // Reads what the socket has, in one call that waits at most the time-out
  // (and never beyond the limits) for a first byte: the count,
  // NoDataWaiting after the wait, <= 0 when it failed.
  Integer ReadSocket(Byte* Into, Integer Count);
  // The earliest of the deadline and the message's time limit; max() for
  // none.
  TClock::time_point WaitLimit() const;
  // A limit has passed while a message was being received: it fails.
  bool MessageLimitPassed() const;
  // Reads like ReadSocket, through the read-ahead buffer: bytes that came
  // in behind the message being read are kept there for the next one.
  Integer ReadAhead(Byte* Into, Integer Count);
  // Reads into the empty read-ahead buffer all the socket has (waiting as
  // ReadSocket does); the count, or ReadSocket's answer when nothing came.
  Integer FillReadAhead();
  bool HasReadAhead() const { return FAheadEnd > FAheadStart; }
  void DropReadAhead();
  // The first read of a message: straight into the reply's buffer.
  TDIRIDIReceiveResult ReceiveStart();
  TDIRIDIReceiveResult ReceivePieces();
  void AnswerSessionCallback(Word CallbackType);
  void LostAndRaise();

  TDIRIDIRemoteEvents& FEvents;
  TDIRIDISocketWrapper* FSocket = nullptr;
  Byte FCompression = 0;
  bool FIsEncrypted = false;
  TDIRIDICryptoContext* FCipher = nullptr;
  bool FInitializingConnection = false;
  Word FTimeOut = 300;
  Cardinal FWaitMs = 300 * 1000;
  Currency FPeerVersion{};
  Word FProgressPercent = 5;
  Integer FMaxMessageSize = 0;
  bool FHasDeadline = false;
  TClock::time_point FDeadline{};
  Cardinal FMessageTimeLimit = 0;

  TDIRIDIOutgoingMessage FRequest;
  TDIRIDIOutgoingMessage FAnswer;
  TDIRIDIIncomingMessage FReply;
  TIncoming FIncoming;
  // Bytes received ahead of the message they belong to, FAhead[FAheadStart,
  // FAheadEnd); the buffer is made on first use. A reply of a block of
  // records read ahead (some 20 KiB) arrives in one call.
  static constexpr Integer kReadAheadSize = 65536;
  std::vector<Byte> FAhead;
  Integer FAheadStart = 0;
  Integer FAheadEnd = 0;
  bool FRequestSentWhole = false;
};

}  // namespace diridi
