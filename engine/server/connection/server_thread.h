// TDIRIDIBaseServerThread: one client connection of the database server.
//
// The listening socket's accept thread hands each accepted connection to a
// cached connection thread (server_socket_wrapper.h); this class runs the
// protocol on it: receive a request, decipher and inflate it, hand it to the
// port's dispatch (HandleReceive), pack and send the reply, and turn every
// failure into an error reply or a log line. While a request runs, engine
// code may call back to the client (progress, questions, filter records)
// and wait for its answer. TDIRIDIServerThread (main port) and
// TDIRIDIAdminThread (administration port) differ only in their dispatch
// and in which session they disconnect at the end (port_threads.h).
//
// Framing is the client's own (remote_channel.h, one module for both ends):
// requests arrive in the channel's Reply(), replies are built in its
// Request(). The first exchange of a connection is always plain; later ones
// are enciphered from offset 20 when the client asked for it, with the
// connection's private copy of the server's cipher. A request's
// compression byte c gives the level of that message (c, or c mod 10 from
// 10 on) and the client's session level (c, or c div 10), which the
// replies use.
//
// Life of a connection (ProcessConnection):
//   Initialize -> loop { Receive: nothing within the configuration's
//   Timeout, a wrong signature or total size, a stalled message or a read
//   failure closes the connection; a malformed message is answered with
//   15002; a whole message is processed: dispatch, reply (none for a PING),
//   close when the send failed or the dispatch asked for it } -> Reset.
// Time: Timeout bounds the wait for each request, and also the whole of a
// request once its first bytes came (a second more for each 64 KiB), so a
// peer that sends a byte at a time is dropped; before its login a
// connection has LoginTimeout from its start for everything.
// An exception of any kind out of a request or the loop is logged
// ("Internal error processing request [...]", "Internal error receiving
// request [...]", "Internal error [...]") and closes this connection only.
//
// Threads: one thread per connection; it alone touches its buffers and its
// cipher copy. Another thread may only close its connection
// (CancelConnection, under the session's state lock) or clear its session
// handle (a session resumed elsewhere).
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/server_log_record.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/server_socket_wrapper.h"

namespace diridi {

class TDIRIDIServerManager;
class TDIRIDIBaseSession;
struct TDIRIDILogClient;

// The largest request a connection takes before its session has logged in:
// the handshake's requests are a few hundred bytes, and a peer without
// credentials must not make the server inflate or hold more.
inline constexpr Integer kHandshakeMessageSize = 65536;

// A reply made before its request came: the next block of records for a
// client that reads a cursor ahead (requests/main_cursor_requests.cpp).
// Such a client asks for the next block the moment a block arrives, from
// where the block leaves its cursor; the connection makes that reply while
// the request is on its way, so that neither end waits for the other to
// wake up. The reply answers only the very request it was made for, as the
// next request of the connection; any other request first puts the cursor
// back where the last reply left it.
struct TDIRIDIReadyReply {
  // Set by a handler whose reply the client may follow with the next
  // block: the request code, the cursor's handle and the count asked.
  bool Wanted = false;
  Word Code = 0;
  Integer Handle = 0;
  Integer Count = 0;
  // How many replies in a row wanted the next block of that cursor: a
  // client reads ahead only once it has read on for a few blocks.
  Integer Run = 0;
  // The reply made, for a request from this position (the cursor's
  // bookmark and cracks before the reply was made) under this compression.
  bool Ready = false;
  bool ReadsOn = false;
  std::vector<Byte> Bookmark;
  bool IsBOF = false;
  bool IsEOF = false;
  Byte Compression = 0;
  TDIRIDIOutgoingMessage Reply;
};

class TDIRIDIBaseServerThread : public TDIRIDIServerClientThread, protected TDIRIDIRemoteEvents {
 public:
  TDIRIDIBaseServerThread(TDIRIDIServerManager* Owner, TDIRIDIServerSocketWrapper* ASocketWrapper);
  ~TDIRIDIBaseServerThread() override;

  TDIRIDIServerManager& ServerManager() const { return *FServerManager; }

  // ---- The connection ----

  // The session this connection serves; 0 = none yet.
  Integer SessionHandle() const { return FSessionHandle.load(); }
  void SetSessionHandle(Integer Value) { FSessionHandle.store(Value); }
  // Clears the session handle only when it is still Value.
  void ClearSessionHandle(Integer Value);
  bool InitializingConnection() const { return FInitializingConnection; }
  bool CloseAfterSend() const { return FCloseAfterSend; }
  void SetCloseAfterSend(bool Value) { FCloseAfterSend = Value; }
  Currency ClientVersion() const { return FClientVersion; }
  void SetClientVersion(Currency Value);
  bool ClientEncrypted() const { return FClientEncrypted; }
  void SetClientEncrypted(bool Value);
  Byte ClientCompression() const { return FClientCompression; }
  const AnsiString& ClientAddress() const { return FClientAddress; }
  const AnsiString& ClientUniqueID() const { return FClientUniqueID; }
  void SetClientUniqueID(const AnsiString& Value) { FClientUniqueID = Value; }
  const AnsiString& ClientProcess() const { return FClientProcess; }
  void SetClientProcess(const AnsiString& Value) { FClientProcess = Value; }
  Integer ClientThread() const { return FClientThread; }
  void SetClientThread(Integer Value) { FClientThread = Value; }
  TDIRIDICryptoContext& ClientEncryptionData() { return FClientEncryptionData; }
  // Counts one more refused login on this connection; the count so far.
  Integer CountLoginRefusal() { return ++FLoginRefusals; }
  // The connection serves a logged-in session (a login, or the resumption
  // of a session that had one). Until then its requests are held to
  // kHandshakeMessageSize, inflated or not, it must log in within the
  // configuration's LoginTimeout of its start, and it holds its admission
  // among the connections that have not logged in, which it now gives back.
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated();
  // The client fields of this connection's log records.
  TDIRIDILogClient LogClient(const AnsiString& User = {}) const;

  // Closes the socket when it is still connected; failures are swallowed.
  void CloseConnection();

  // ---- The request and the reply ----

  // The request being handled (items read in order; 15002 past its end).
  TDIRIDIIncomingMessage& Request() { return FChannel.Reply(); }
  Word RequestCode() { return FChannel.Reply().Code(); }
  // The reply being built: ResultCode, then BeginPack, the items, EndPack.
  TDIRIDIOutgoingMessage& Reply() { return FChannel.Request(); }
  void BeginPack(Word ResultCode = 0);
  TDIRIDIReadyReply& ReadyReply() { return FReadyReply; }
  // Compresses (small replies less for clients from 4.11), pads and,
  // past the first exchange of an encrypted client, enciphers.
  void EndPack();

  // ---- Errors ----

  // The error block of E (names, message, line and column from 4.09).
  void PackException(const std::exception_ptr& E);
  // Logs E (lcError) unless it is 8708, 8709, 8710 or 9729.
  void LogException(const std::exception_ptr& E, const AnsiString& CliUser,
                    const AnsiString& ExtraInfo);
  // LogException, then the error reply: E's engine code, or 11279.
  void PackExceptionReply(const std::exception_ptr& E, const AnsiString& CliUser,
                          const AnsiString& ExtraInfo);
  // 11308 with an empty error block; not logged.
  void PackInvalidRequestReply();
  // True when the session has a user; else the 11308 reply.
  bool CheckLogin(TDIRIDIBaseSession* Session);
  // Runs a handler's body inside the exception guard every handler has: an
  // exception becomes the error reply, with CliUser and ExtraInfo in its
  // log line.
  void RunHandler(const AnsiString& CliUser, const AnsiString& ExtraInfo,
                  const std::function<void()>& Body);

  // ---- Callbacks to the client ----
  // Each sends callback reply 11284 with its type and items and, for the
  // types with an answer, waits for REQUEST_CALLBACKRESPONSE (780); the
  // reply being built is put aside meanwhile and carries on afterwards.
  // Requests the client makes while it answers are served at once, under
  // the session lock the waiting request holds. With no answer (time-out,
  // closed connection) the answer is the type's default; on a terminated
  // thread or closed connection nothing is sent.

  // 0: True when the client added a password (try again).
  bool SendTablePasswordCallback();
  // 1: True when the client accepts the record.
  bool SendFilterRecordCallback(const Byte* Record, Integer RecordSize, Integer RecordNumber,
                                Integer CursorID);
  // 2, 4, 5: notices.
  void SendProgressCallback(Word PercentDone);
  void SendSteppedProgressCallback(const AnsiString& Step, Word PercentDone);
  void SendLogCallback(const AnsiString& LogMessage);
  // 3 and 7: Abort in, the client's answer out (True without one).
  void SendProgressAbortCallback(Word PercentDone, bool& Abort);
  void SendProcedureProgressCallback(const AnsiString& Status, Word PercentDone, bool& Abort);
  // 6: Continue False without an answer.
  void SendDataLostCallback(Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                            bool& StopAsking);
  // 8: the client's response, 0 without one. Callback.Error is the error
  // block sent.
  Byte SendCachedUpdateErrorCallback(TDIRIDICachedUpdateErrorCallback& Callback);

 protected:
  void ProcessConnection() override;
  // A connection is taken up: plain, no session, the peer's address, a
  // fresh copy of the server's cipher.
  virtual void Initialize();
  // The connection ended: buffers and cipher copy go. The port's threads
  // then disconnect their session.
  virtual void Reset();
  // The port's dispatch; Callback is True for a request that arrives while
  // a callback waits for its answer. Here: every request but PING gets the
  // 11308 reply.
  virtual void HandleReceive(Word RequestCode, bool Callback);
  // The ready reply (above): TakeReadyReply puts it in Reply() when it
  // answers the request just received (True), else drops it; after a reply
  // went out, PrepareReadyReply makes the next one when a handler wanted
  // it. Here: never.
  virtual bool TakeReadyReply(Word RequestCode) { return false; }
  virtual void PrepareReadyReply() {}

  // 0 nothing in time, 1 a message, 2 a bad message or a read failure; a
  // malformed message raises 15002.
  Byte Receive();
  // True when the whole reply went out.
  bool Send();
  void ProcessReceive();
  // Waits for the answer to a callback (see above): 1 answered, else 0 or 2.
  Byte ReceiveCallback();
  // "Connection", or "Admin connection" on the administration port: the
  // start of the connection layer's own log texts.
  virtual const char* ConnectionKind() const { return "Connection"; }
  // Logs one event with this connection's client fields.
  void LogConnectionEvent(TLogCategory Category, TLogEventType EventType, const AnsiString& Text,
                          const AnsiString& User = {});

  // TDIRIDIRemoteEvents: a lost connection closes the socket.
  void ConnectionLost(TDIRIDIRemoteChannel& Channel) override;

 private:
  // Sends a callback reply (already packed in Reply()) and, when it has an
  // answer, waits for it; the caller reads the answer from Request(). The
  // outer reply and request are put back afterwards.
  template <typename TCallback>
  bool Callback(TCallback& Callback, bool WantAnswer);
  bool CanCall();
  void SaveReply();
  void RestoreReply();
  // The compression levels of the request just received.
  void TakeRequestCompression();
  Integer LogThreadID() const { return static_cast<Integer>(ThreadID()); }

  TDIRIDIServerManager* const FServerManager;
  TDIRIDIRemoteChannel FChannel{*this};
  std::atomic<Integer> FSessionHandle{0};
  bool FInitializingConnection = false;
  bool FCloseAfterSend = false;
  Currency FClientVersion{};
  bool FClientEncrypted = false;
  TDIRIDICryptoContext FClientEncryptionData;
  Byte FClientCompression = 0;
  AnsiString FClientAddress;
  AnsiString FClientUniqueID;
  AnsiString FClientProcess;
  Integer FClientThread = 0;
  Integer FLoginRefusals = 0;
  bool FAuthenticated = false;
  // The end of the time the connection has to log in (LoginTimeout).
  bool FHasLoginDeadline = false;
  TDIRIDIRemoteChannel::TClock::time_point FLoginDeadline{};
  // The replies and requests put aside by callbacks, innermost last.
  std::vector<TDIRIDIOutgoingMessage> FSavedReplies;
  std::vector<TDIRIDIIncomingMessage> FSavedRequests;
  std::size_t FSaveDepth = 0;
  TDIRIDIReadyReply FReadyReply;
};

}  // namespace diridi
