// TDIRIDIRemoteSession: the client half of a remote session.
//
// A TDIRIDISessionManager whose IsRemote is set keeps its settings (host,
// address, port, credentials, compression, encryption, time-out, ping) in
// its own fields and does its remote work through this object, which it
// creates on first use (TDIRIDISessionManager::Remote()). It owns the client
// socket of the connection, the message channel (remote_channel.h) with the
// session cipher, the session lock, the ping thread and timer, and the
// hooks of a remote session (login, time-out, send and receive progress,
// trace, reconnect, procedure progress).
//
// Connection sequence: Connect opens the socket and exchanges
// REQUEST_CONNECTPARAMS (never enciphered); Login sends the enciphered
// credential block (at most three refusals; a login whose connection is
// lost, as a server drops a connection that takes too long to log in while
// the login hook asks a person, is sent once more on a new connection made
// by Connect); the session parameters follow
// (SetSessionParams, again on every real change while logged in); Logout
// stops pinging, sends REQUEST_LOGOUT without awaiting a reply and
// disconnects. A broken connection leaves LoggedIn set and Connected clear
// until the next request reconnects (ping_thread.h, session_reconnect.cpp):
// REQUEST_RECONNECT resumes the server session, and the request that failed
// is sent again byte for byte.
//
// Requests. Every request of a session, the database manager and the cursor
// has this shape (TDIRIDIRemoteRequest does the first and last steps):
//
//   TDIRIDIRemoteRequest Request(Session);         // session lock, and an
//                                                  // interactive connection
//                                                  // check (may reconnect)
//   TDIRIDIOutgoingMessage& M = Request.Begin(Code);
//   M.PackInteger(...); M.PackString(...);          // the request's values
//   Request.Exchange();                             // EndPack, SendReceive,
//                                                  // CheckForException
//   Request.Reply().UnpackInteger(); ...            // the reply's values
//   // the destructor shrinks the buffers and leaves the lock
//
// A caller with callbacks of its own (the cursor's filter, progress, data
// lost and cached-update callbacks; a database's stepped progress and log)
// passes a handler to Exchange: it gets each callback the session does not
// answer itself (types other than 0 and 7), reads its values from Reply(),
// answers it when the type has an answer (Channel().BeginAnswer(), pack,
// Channel().SendAnswer()), and returns True to go on receiving. Returning
// False hands the callback reply back to the caller. The whole exchange,
// callbacks included, is retried once after a reconnection.
//
// Errors: a lost connection raises 11276 (DIRIDI_REMOTECOMMLOST) after
// disconnecting; a declined reconnection or time-out ends a SendReceive in
// 11276 too, and elsewhere in a silent abort (EDIRIDIAbort); error replies
// are raised as the server's engine error with its context.
//
// Threads: the session lock serialises whole exchanges between the owner's
// thread and the ping thread; it is re-entrant, so a reconnection inside a
// request runs under the lock the request holds. Hooks run on the thread of
// the exchange that fires them (the ping thread fires none of the progress
// hooks). Settings change between exchanges.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/thread_timer.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/trace_record.h"

namespace diridi {

class TDIRIDIClientSocket;
class TDIRIDIPingThread;
class TDIRIDISessionManager;

// Login lacks credentials or they were refused: the hook may supply them;
// True when it did.
using pDIRIDILoginCallback = bool (*)(void* ClientData, AnsiString& UserName,
                                      AnsiString& Password);
// A wait for a reply ran out: StayConnected (False on entry) says whether
// to wait again.
using pDIRIDITimeoutCallback = void (*)(void* ClientData, bool& StayConnected);
// Send or receive progress of one message.
using pDIRIDIRemoteProgressCallback = void (*)(void* ClientData, Integer NumBytes,
                                               Word PercentDone);
using pDIRIDITraceCallback = void (*)(void* ClientData, const TDIRIDITraceRecord& TraceRecord);
// Before a reconnection: Continue False declines it; StopAsking True makes
// later reconnections abort without asking.
using pDIRIDIReconnectCallback = void (*)(void* ClientData, bool& Continue, bool& StopAsking);
// The server's progress of a remote procedure; Abort asks the server to
// stop it.
using pDIRIDIProcedureProgressCallback = void (*)(void* ClientData, const AnsiString& Status,
                                                  Word PercentDone, bool& Abort);

// Gets a callback reply the session does not answer itself; True to go on
// receiving, False to hand the reply back to the caller.
using TDIRIDICallbackHandler = std::function<bool(Word CallbackType)>;

// This engine's version, as it travels.
inline constexpr Currency DIRIDI_CLIENT_VERSION = Currency::FromScaled(44500);

// The 8-byte rounded credential block of REQUEST_LOGIN before it is
// enciphered: length byte and characters of the user name, then of the
// password, zeros up to a multiple of 8. Both texts must be at most 255
// characters (the caller checks).
std::vector<Byte> BuildCredentialBlock(const AnsiString& UserName, const AnsiString& Password);

// A list of names as it travels: a count (Integer), then that many strings.
void PackNameList(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>& Names);
// Clears Names, then reads a list; a count below 0 or larger than the rest
// of the message could hold is a malformed reply (15002).
void UnpackNameList(TDIRIDIIncomingMessage& Message, std::vector<AnsiString>& Names);

class TDIRIDIRemoteSession final : public TDIRIDIRemoteEvents {
 public:
  explicit TDIRIDIRemoteSession(TDIRIDISessionManager& Session);
  // Stops pinging and disconnects.
  ~TDIRIDIRemoteSession() override;

  TDIRIDIRemoteSession(const TDIRIDIRemoteSession&) = delete;
  TDIRIDIRemoteSession& operator=(const TDIRIDIRemoteSession&) = delete;

  TDIRIDISessionManager& Session() const { return FSession; }

  // ---- Hooks ----

  void SetLoginCallback(void* ClientData, pDIRIDILoginCallback Callback);
  void SetTimeoutCallback(void* ClientData, pDIRIDITimeoutCallback Callback);
  void SetSendCallback(void* ClientData, pDIRIDIRemoteProgressCallback Callback);
  void SetReceiveCallback(void* ClientData, pDIRIDIRemoteProgressCallback Callback);
  void SetTraceCallback(void* ClientData, pDIRIDITraceCallback Callback);
  void SetReconnectCallback(void* ClientData, pDIRIDIReconnectCallback Callback);
  void SetProcedureProgressCallback(void* ClientData, pDIRIDIProcedureProgressCallback Callback);
  // Gives NewClientData to every hook of this object that is set.
  void CheckCallbacks(void* NewClientData);
  // The procedure-progress hook, when set.
  void DoProcedureProgress(const AnsiString& Status, Word PercentDone, bool& Abort);

  // ---- Connection ----

  // Opens the connection and exchanges REQUEST_CONNECTPARAMS; nothing when
  // connected. 11280 when no connection can be made; the server's refusal
  // (11286, 11277, 11282, 11283, ...) after disconnecting.
  void Connect();
  // Logs in (see the header comment); 11287 after the third refusal, or
  // after the first when no login hook is set, a silent abort when no
  // credentials can be had (none given and no hook, or the hook declines),
  // other refusals raised after disconnecting. A user name or password of more than 255
  // characters is refused (11287) before anything is sent.
  void Login();
  // REQUEST_SESSIONPARAMS with the session's current settings.
  void SetSessionParams();
  // Only when logged in; never raises.
  void Logout();
  // Closes the connection (a teDisconnect trace); Connected := False.
  void Disconnect();
  // Closes the socket only: the next exchange meets a dead connection.
  void ChaosDisconnect();
  // Nothing when connected; else HandleReconnect (Interactive) or
  // Reconnect.
  void CheckForConnection(bool Interactive);
  // Asks the reconnect hook (a silent abort when declined or when told to
  // stop asking before), then Reconnect.
  void HandleReconnect();
  // Opens a new connection and resumes the server session with
  // REQUEST_RECONNECT; a packed request survives it. Nothing when
  // connected.
  void Reconnect();
  bool ReconnectStopAsking() const { return FReconnectStopAsking; }
  // A cursor freed here while the connection was gone stays open in the
  // server session (with its table, and the lock of an edit it lost): the
  // next Reconnect that resumes the session frees it there
  // (REQUEST_FREECURSOR), so that the server's view of the session's
  // tables is this side's again. A new session (Connect) or a logout
  // forgets them.
  void OweCursorFree(Integer RemoteID);
  // REQUEST_DELALLMEMTABLES (servers 4.20 or later) with this computer's
  // name.
  void RemoveAllRemoteMemoryTables();

  // ---- Pinging (ping_thread.cpp) ----

  // Starts the ping thread and timer when logged in with Ping on (stopping
  // a running one first); otherwise nothing.
  void StartPinging();
  // Stops the timer, then the ping thread (waiting for it).
  void StopPinging();
  // Follows a change of the session's Ping or PingInterval.
  void PingSettingsChanged();
  // A ping is requested or under way.
  bool Pinging() const { return FPinging.load(); }
  bool HasPingThread() const { return FPingThread != nullptr; }
  // The ping thread's work: one REQUEST_PING under the session lock, every
  // error swallowed.
  void DoPing();

  // ---- Exchange ----

  void StartRemoteRequest() { FLock.Enter(); }
  // Shrinks the message buffers and leaves the session lock.
  void EndRemoteRequest();
  TDIRIDIRemoteChannel& Channel() { return FChannel; }
  // SetRequestCode and BeginPack; the values go into the returned message.
  TDIRIDIOutgoingMessage& BeginRequest(Word Code);
  // Takes the session's current settings (compression, encryption, time-out,
  // progress step) and finishes the packed request.
  void EndPack();
  // Sends the packed request and receives its reply, retrying once after a
  // reconnection; callbacks not answered here go to Handler (see above).
  void SendReceive(const TDIRIDICallbackHandler& Handler = {});
  TDIRIDIIncomingMessage& Reply() { return FChannel.Reply(); }
  void CheckForException() { FChannel.CheckForException(); }
  // Whether the request of the last SendReceive went out whole.
  bool RequestSentWhole() const { return FChannel.RequestSentWhole(); }

  // ---- A request sent ahead of its reply ----
  //
  // A reader that knows its next request (a cursor reading ahead in one
  // direction) sends it as soon as it has the current reply, and reads its
  // reply only when it needs it, so that the server works while the client
  // does. While such a request is outstanding the channel's Request() still
  // holds it (for a resend after a reconnection), and every other use of
  // the connection first settles it: BeginRequest calls Discard, which
  // receives the reply (answering its callbacks) and drops it. A lost
  // connection drops it with nothing to receive. A ping has no reply and
  // goes out beside it.

  // Sends the packed and finished Request() at once; its reply waits in
  // the connection. A failed send leaves nothing outstanding (the
  // connection is lost, and the next request reconnects).
  void SendEarly(const void* Owner, std::function<void()> Discard);
  // Owner's request is outstanding.
  bool HasEarlyRequest(const void* Owner) const { return FEarly.Owner != nullptr && FEarly.Owner == Owner; }
  // The owner takes its reply: received like SendReceive's (callbacks to
  // Handler), and on a failure the same bytes are sent once more after a
  // reconnection.
  void ReceiveEarly(const TDIRIDICallbackHandler& Handler);
  // Receives the reply of the current request, answering callbacks
  // (ExchangeOnce without the send).
  void ReceiveReply(const TDIRIDICallbackHandler& Handler);
  // Receives and drops an outstanding early reply; never raises.
  void SettleEarlyRequest();

  // ---- Passwords on the server ----

  void AddPassword(const AnsiString& Value);
  void DeletePassword(const AnsiString& Value);
  void DeleteAllPasswords();

  // ---- TDIRIDIRemoteEvents ----

  void SendProgress(Integer NumBytes, Word PercentDone) override;
  void ReceiveProgress(Integer NumBytes, Word PercentDone) override;
  void MessageSent(Word Code, Integer TotalSize, Cardinal ElapsedMs) override;
  void MessageReceived(Word Code, Integer TotalSize, Cardinal ElapsedMs) override;
  bool TimesMessages() override;
  bool ReceiveTimedOut(bool& StayConnected) override;
  bool AskForPassword() override;
  void ProcedureProgress(const AnsiString& Status, Word PercentDone, bool& Abort) override;
  void ConnectionLost(TDIRIDIRemoteChannel& Channel) override;
  void HandleReconnect(TDIRIDIRemoteChannel& Channel) override;
  AnsiString RemoteLocation() override;

 private:
  template <typename TCallback>
  struct THook {
    void* ClientData = nullptr;
    TCallback Callback = nullptr;
  };
  friend class TDIRIDIPingThread;

  void ApplySettings();
  // Opens a new client socket with the session's Port, Host, Address and
  // Service; raises whatever the socket raised.
  void OpenSocket();
  void FreeSocket();
  // One exchange of the connection's first request (connect, reconnect):
  // sent plain, received without retry.
  void InitialExchange(TDIRIDIOutgoingMessage& Message);
  // After a reconnection: the cursors owed, freed by side messages (the
  // request waiting to be sent again stays as it is). One the server
  // cannot free is forgotten; a failing exchange keeps the rest for the
  // next reconnection.
  void FreeOwedCursors();
  // The client name: computer name followed by the process ID.
  static AnsiString ClientName();
  bool DoLogin(AnsiString& UserName, AnsiString& Password);
  void Trace(TTraceEventType Event, Cardinal ElapsedMs, Word Code = 0, Integer Size = 0);
  void OnPingTimer();
  // The exchange of SendReceive without its retry.
  void ExchangeOnce(const TDIRIDICallbackHandler& Handler);
  // SendReceive's exchange, or only its receive when the request went out
  // already; a first failure other than an abort reconnects and exchanges
  // once more.
  void ExchangeWithRetry(const TDIRIDICallbackHandler& Handler, bool AlreadySent);

  struct TEarlyRequest {
    const void* Owner = nullptr;
    std::function<void()> Discard;
  };

  TDIRIDISessionManager& FSession;
  TDIRIDICriticalSection FLock;
  TEarlyRequest FEarly;
  TDIRIDIRemoteChannel FChannel{*this};
  std::unique_ptr<TDIRIDIClientSocket> FSocket;
  TDIRIDICryptoContext FCipher;
  bool FReconnectStopAsking = false;
  std::vector<Integer> FOwedCursorFrees;

  std::atomic<bool> FPinging{false};
  std::unique_ptr<TDIRIDIThreadTimer> FPingTimer;
  std::unique_ptr<TDIRIDIPingThread> FPingThread;

  THook<pDIRIDILoginCallback> FLoginHook;
  THook<pDIRIDITimeoutCallback> FTimeoutHook;
  THook<pDIRIDIRemoteProgressCallback> FSendHook;
  THook<pDIRIDIRemoteProgressCallback> FReceiveHook;
  THook<pDIRIDITraceCallback> FTraceHook;
  THook<pDIRIDIReconnectCallback> FReconnectHook;
  THook<pDIRIDIProcedureProgressCallback> FProcedureProgressHook;
};

// One request under the session lock (see the header comment).
class TDIRIDIRemoteRequest {
 public:
  // Enters the session lock and checks the connection interactively; on a
  // failure the lock is left again before the error goes on.
  explicit TDIRIDIRemoteRequest(TDIRIDISessionManager& Session);
  explicit TDIRIDIRemoteRequest(TDIRIDIRemoteSession& Remote);
  // EndRemoteRequest.
  ~TDIRIDIRemoteRequest();

  TDIRIDIRemoteRequest(const TDIRIDIRemoteRequest&) = delete;
  TDIRIDIRemoteRequest& operator=(const TDIRIDIRemoteRequest&) = delete;

  TDIRIDIRemoteSession& Remote() { return FRemote; }
  TDIRIDIOutgoingMessage& Begin(Word Code) { return FRemote.BeginRequest(Code); }
  // EndPack, SendReceive (callbacks to Handler) and CheckForException.
  void Exchange(const TDIRIDICallbackHandler& Handler = {});
  TDIRIDIIncomingMessage& Reply() { return FRemote.Reply(); }

 private:
  TDIRIDIRemoteSession& FRemote;
};

}  // namespace diridi
