/*
 * Runs one client connection from its first message to its end, and turns the engine's questions
 * to the client into nested message exchanges. ProcessConnection initializes the state, then
 * alternates Receive and ProcessReceive until the thread is terminated or the socket closes, and
 * finally calls Reset. The channel names its messages from the client's side: its Reply holds what
 * was received here, its Request what is sent. A callback borrows both in the middle of a request,
 * so SaveReply and RestoreReply must pair up around it.
 */
#include "engine/server/connection/server_thread.h"

#include "engine/foundation/error_codes.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

// Outcomes of Receive. Nothing stands for a timeout, and in ReceiveCallback also for a connection
// that ended while waiting; Bad covers every other failure.
constexpr Byte kReceiveNothing = 0;
constexpr Byte kReceiveMessage = 1;
constexpr Byte kReceiveBad = 2;

AnsiString MessageOf(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

// The errors that ordinary work meets, answered but not logged.
bool IsQuietError(Word Code) {
  return Code == DIRIDI_KEYORRECDELETED || Code == DIRIDI_NOCURRREC || Code == DIRIDI_RECNOTFOUND ||
         Code == DIRIDI_KEYVIOL;
}

}  // namespace

TDIRIDIBaseServerThread::TDIRIDIBaseServerThread(TDIRIDIServerManager* Owner,
                                                 TDIRIDIServerSocketWrapper* ASocketWrapper)
    : TDIRIDIServerClientThread(ASocketWrapper), FServerManager(Owner) {}

// The derived destructors have already waited by now; this wait covers the base part on its own.
TDIRIDIBaseServerThread::~TDIRIDIBaseServerThread() { TerminateAndWait(); }

// Clears the handle only if it still equals Value, in one atomic step. With handle 7 stored, a
// late call for session 5 changes nothing.
void TDIRIDIBaseServerThread::ClearSessionHandle(Integer Value) {
  Integer Expected = Value;
  FSessionHandle.compare_exchange_strong(Expected, 0);
}

void TDIRIDIBaseServerThread::SetClientVersion(Currency Value) {
  FClientVersion = Value;
  // The version is held twice: the channel has its own, and the packing functions here are given
  // FClientVersion. Setting both in one place keeps them in step.
  FChannel.SetPeerVersion(Value);
}

void TDIRIDIBaseServerThread::SetClientEncrypted(bool Value) {
  FClientEncrypted = Value;
  FChannel.SetIsEncrypted(Value);
}

TDIRIDILogClient TDIRIDIBaseServerThread::LogClient(const AnsiString& User) const {
  TDIRIDILogClient Client;
  Client.Version = FClientVersion;
  Client.UniqueID = FClientUniqueID;
  Client.Address = FClientAddress;
  Client.Encrypted = FClientEncrypted;
  Client.User = User;
  // The code of the message last received, so a log entry names the request being served. The cast
  // is there because this method is const and the channel's accessor is not.
  Client.Request = const_cast<TDIRIDIRemoteChannel&>(FChannel).Reply().Code();
  Client.Thread = LogThreadID();
  Client.Session = FSessionHandle.load();
  return Client;
}

void TDIRIDIBaseServerThread::LogConnectionEvent(TLogCategory Category, TLogEventType EventType,
                                                 const AnsiString& Text, const AnsiString& User) {
  FServerManager->LogEvent(Category, EventType, Text, LogClient(User));
}

// Closes the socket but frees nothing. The loops see that Connected is false and leave, and the
// cleanup follows in Reset. Exceptions are swallowed, so error handlers can call it freely.
void TDIRIDIBaseServerThread::CloseConnection() {
  try {
    TDIRIDISocketWrapper* Socket = ClientSocketWrapper();
    if (Socket != nullptr && Socket->Connected()) Socket->Disconnect();
  } catch (...) {
  }
}

void TDIRIDIBaseServerThread::ConnectionLost(TDIRIDIRemoteChannel&) { CloseConnection(); }

// ---- Life of a connection ----

void TDIRIDIBaseServerThread::Initialize() {
  FInitializingConnection = true;
  FSessionHandle = 0;
  FCloseAfterSend = false;
  FClientAddress.clear();
  try {
    // An address that cannot be read leaves the field empty and does not stop the connection.
    FClientAddress = ClientSocketWrapper()->RemoteAddress();
  } catch (...) {
  }
  FClientUniqueID.clear();
  FClientProcess.clear();
  FClientThread = 0;
  FLoginRefusals = 0;
  FAuthenticated = false;
  const Word LoginTimeout = FServerManager->Configuration().LoginTimeout();
  FHasLoginDeadline = LoginTimeout != 0;
  // With a timeout of 0 this is simply the present moment, and FHasLoginDeadline keeps it from
  // being used.
  FLoginDeadline = TDIRIDIRemoteChannel::TClock::now() + std::chrono::seconds(LoginTimeout);
  SetClientEncrypted(false);
  SetClientVersion({});
  FClientCompression = 0;
  // The connection works on its own copy of the encryption data. The channel gets a pointer to
  // that copy, so the copy must be filled before the cipher is set.
  FServerManager->CopyEncryptionData(FClientEncryptionData);
  FChannel.SetSocket(ClientSocketWrapper());
  FChannel.SetCipher(&FClientEncryptionData);
  FChannel.SetCompression(0);
  FChannel.SetInitializingConnection(true);
  FSavedReplies.clear();
  FSavedRequests.clear();
  FSaveDepth = 0;
  FReadyReply.Wanted = false;
  FReadyReply.Ready = false;
  FReadyReply.Run = 0;
}

// Releases what Initialize set up, except the session handle: the derived classes call this first
// and then disconnect the session by that handle.
void TDIRIDIBaseServerThread::Reset() {
  FClientEncryptionData.Free();
  FChannel.SetCipher(nullptr);
  FChannel.SetSocket(nullptr);
  FChannel.EndExchange();
  FSavedReplies.clear();
  FSavedRequests.clear();
  FSaveDepth = 0;
  FReadyReply.Wanted = false;
  FReadyReply.Ready = false;
  FReadyReply.Run = 0;
  FInitializingConnection = false;
  FCloseAfterSend = false;
}

void TDIRIDIBaseServerThread::ProcessConnection() {
  // Counts the connection as active for exactly the length of this method, including the early
  // return and the error paths.
  struct TActive {
    TDIRIDIServerManager& Server;
    explicit TActive(TDIRIDIServerManager& S) : Server(S) { Server.ConnectionStarted(); }
    ~TActive() { Server.ConnectionEnded(); }
  } Active(*FServerManager);
  try {
    // A connection already gone returns before Initialize, so there is nothing for Reset to undo.
    if (Terminated() || ClientSocketWrapper() == nullptr || !ClientSocketWrapper()->Connected()) return;
    try {
      Initialize();
      while (!Terminated() && ClientSocketWrapper()->Connected()) {
        Byte Result = kReceiveBad;
        try {
          Result = Receive();
        } catch (const EDIRIDIEngineError&) {
          // A message that arrived whole but does not decode: answered,
          // and the connection goes on with the next one.
          PackExceptionReply(std::current_exception(), {}, {});
          // The usual EndExchange sits in ProcessReceive, which this path skips, so it is called
          // here by hand.
          if (!Send()) CloseConnection();
          FChannel.EndExchange();
          continue;
        } catch (...) {
          LogConnectionEvent(lcError, leNone,
                             "Internal error receiving request [" +
                                 MessageOf(std::current_exception()) + "]");
          CloseConnection();
          continue;
        }
        // A timeout ends the connection here too: a client silent for the whole timeout is closed.
        if (Result != kReceiveMessage) {
          CloseConnection();
          continue;
        }
        try {
          ProcessReceive();
        } catch (...) {
          const std::exception_ptr Error = std::current_exception();
          // Handlers run through RunHandler answer their own errors, so only what escapes them
          // arrives here. LogException skips the quiet codes; the entry below is written in either
          // case.
          LogException(Error, {}, {});
          LogConnectionEvent(lcError, leNone,
                             "Internal error processing request [" + MessageOf(Error) + "]");
          CloseConnection();
        }
      }
    } catch (...) {
      LogConnectionEvent(lcError, leNone,
                         "Internal error [" + MessageOf(std::current_exception()) + "]");
      CloseConnection();
    }
    // Reached after a normal end and after an inner error alike. If Reset itself throws, the outer
    // handler logs that and closes the socket.
    Reset();
  } catch (...) {
    try {
      LogConnectionEvent(lcError, leNone,
                         "Internal error [" + MessageOf(std::current_exception()) + "]");
    } catch (...) {
    }
    CloseConnection();
  }
}

void TDIRIDIBaseServerThread::TakeRequestCompression() {
  const Byte Value = FChannel.Reply().Header().Compression;
  // Values of 10 and above carry the level in their tens: 6 stays 6, 60 becomes 6 and 16 becomes
  // 1. The result is also set on the channel, so replies follow the level of the latest request.
  FClientCompression = Value < 10 ? Value : static_cast<Byte>(Value / 10);
  FChannel.SetCompression(FClientCompression);
}

// From the next Receive on, the login deadline and the handshake size limit no longer apply.
void TDIRIDIBaseServerThread::SetAuthenticated() {
  FAuthenticated = true;
  if (TDIRIDIServerClientSocketWrapper* Socket = ClientSocketWrapper()) Socket->ReleaseAdmission();
}

Byte TDIRIDIBaseServerThread::Receive() {
  const Word Timeout = FServerManager->Configuration().Timeout();
  FChannel.SetTimeOut(Timeout);
  // The limit for a whole message is the configured value times 1000, so 30 gives 30000.
  FChannel.SetMessageTimeLimit(Cardinal{Timeout} * 1000);
  // The login deadline is one fixed moment for the connection. Messages sent before the login,
  // pings included, do not push it back.
  const bool LoginDue = !FAuthenticated && FHasLoginDeadline;
  if (LoginDue) {
    FChannel.SetDeadline(FLoginDeadline);
  } else {
    FChannel.ClearDeadline();
  }
  // Until the client is authenticated, its messages are held to the handshake size.
  FChannel.SetMaxMessageSize(FAuthenticated ? 0 : kHandshakeMessageSize);
  const TDIRIDIReceiveResult Result = FChannel.ReceiveMessage();
  // Only adds the log entry. The result below decides what happens to the connection, and a
  // message that did arrive is still served even if the deadline has just passed.
  if (Result != rrReceived && LoginDue && TDIRIDIRemoteChannel::TClock::now() >= FLoginDeadline) {
    LogConnectionEvent(lcWarning, leDisconnect, AnsiString(ConnectionKind()) + " closed, no login in time");
  }
  if (Result == rrTimedOut) return kReceiveNothing;
  if (Result != rrReceived) return kReceiveBad;
  TakeRequestCompression();
  return kReceiveMessage;
}

// Reports failure by false and leaves closing the connection to the caller. A terminated thread
// sends nothing.
bool TDIRIDIBaseServerThread::Send() {
  if (Terminated()) return false;
  try {
    FChannel.Send(FChannel.Request());
    return true;
  } catch (...) {
    return false;
  }
}

void TDIRIDIBaseServerThread::ProcessReceive() {
  // Ends the exchange on every way out, whether by return or by exception.
  struct TShrink {
    TDIRIDIRemoteChannel& Channel;
    ~TShrink() { Channel.EndExchange(); }
  } Shrink{FChannel};
  const Word Code = RequestCode();
  // A ping goes beside the other requests: it keeps a ready reply.
  FReadyReply.Wanted = false;
  // A ready reply replaces the handler altogether. If there is none, or it does not fit the
  // request, HandleReceive builds the reply.
  if (Code == REQUEST_PING || !TakeReadyReply(Code)) HandleReceive(Code, false);
  // A ping gets no reply, and it leaves the connection in its initializing state because the last
  // two statements are skipped.
  if (Terminated() || !ClientSocketWrapper()->Connected() || Code == REQUEST_PING) return;
  if (!Send() || FCloseAfterSend) {
    CloseConnection();
  } else {
    // Comes after Send so that the client does not wait for work done ahead.
    PrepareReadyReply();
  }
  FInitializingConnection = false;
  FChannel.SetInitializingConnection(false);
}

// The fallback for a class without its own dispatch: a ping passes silently, any other code is
// answered as invalid.
void TDIRIDIBaseServerThread::HandleReceive(Word RequestCode, bool Callback) {
  if (RequestCode == REQUEST_PING) return;
  PackInvalidRequestReply();
}

// ---- Replies ----

void TDIRIDIBaseServerThread::BeginPack(Word ResultCode) {
  Reply().SetCode(ResultCode);
  Reply().BeginPack();
}

void TDIRIDIBaseServerThread::EndPack() { FChannel.EndPack(); }

// Fills in only the body of an error reply; the caller sets the code with BeginPack before and
// calls EndPack after. An engine error brings its full context, any other exception just its
// message text.
void TDIRIDIBaseServerThread::PackException(const std::exception_ptr& E) {
  TDIRIDIRemoteErrorContext Context;
  try {
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& Error) {
    Context = RemoteErrorContextOf(Error);
  } catch (...) {
    Context.Message = MessageOf(E);
  }
  PackErrorContext(Reply(), Context, FClientVersion);
}

void TDIRIDIBaseServerThread::LogException(const std::exception_ptr& E, const AnsiString& CliUser,
                                           const AnsiString& ExtraInfo) {
  try {
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& Error) {
    // Quiet codes are left out of the log only; PackExceptionReply still sends them to the client.
    if (IsQuietError(Error.ErrorCode())) return;
  } catch (...) {
  }
  AnsiString Text = "Engine error [" + MessageOf(E) + "]";
  if (!ExtraInfo.empty()) Text += " Additional info [" + ExtraInfo + "]";
  LogConnectionEvent(lcError, leNone, Text, CliUser);
}

void TDIRIDIBaseServerThread::PackExceptionReply(const std::exception_ptr& E,
                                                 const AnsiString& CliUser,
                                                 const AnsiString& ExtraInfo) {
  LogException(E, CliUser, ExtraInfo);
  // Stands for exceptions that are not engine errors and so have no code of their own.
  Word Code = DIRIDI_REMOTEUNKNOWN;
  try {
    std::rethrow_exception(E);
  } catch (const EDIRIDIEngineError& Error) {
    Code = Error.ErrorCode();
  } catch (...) {
  }
  BeginPack(Code);
  PackException(E);
  EndPack();
}

void TDIRIDIBaseServerThread::PackInvalidRequestReply() {
  BeginPack(DIRIDI_REMOTEINVREQUEST);
  PackErrorContext(Reply(), {}, FClientVersion);
  EndPack();
}

// On false the refusal is already packed, so the caller must return without packing a reply of its
// own.
bool TDIRIDIBaseServerThread::CheckLogin(TDIRIDIBaseSession* Session) {
  if (Session != nullptr && !Session->UserName().empty()) return true;
  PackInvalidRequestReply();
  return false;
}

// Turns any exception from Body into an error reply, so a failed request does not cost the client
// its connection. If packing that reply throws as well, the exception reaches ProcessConnection,
// which closes.
void TDIRIDIBaseServerThread::RunHandler(const AnsiString& CliUser, const AnsiString& ExtraInfo,
                                         const std::function<void()>& Body) {
  try {
    Body();
  } catch (...) {
    PackExceptionReply(std::current_exception(), CliUser, ExtraInfo);
  }
}

// ---- Callbacks ----

bool TDIRIDIBaseServerThread::CanCall() {
  return !Terminated() && ClientSocketWrapper() != nullptr && ClientSocketWrapper()->Connected();
}

// Puts the current request and its half-built reply aside by swapping, without copying their
// contents. Callbacks can nest, because a request served during one may send another: the first
// uses slot 0, the nested one slot 1.
void TDIRIDIBaseServerThread::SaveReply() {
  // The put-aside messages are kept for the next callback, so a stream of
  // callbacks (a filter asking about each record) allocates nothing.
  if (FSavedReplies.size() <= FSaveDepth) {
    FSavedReplies.emplace_back();
    FSavedRequests.emplace_back();
  }
  std::swap(FChannel.Request(), FSavedReplies[FSaveDepth]);
  std::swap(FChannel.Reply(), FSavedRequests[FSaveDepth]);
  ++FSaveDepth;
}

void TDIRIDIBaseServerThread::RestoreReply() {
  // The depth drops first, since it points one past the last used slot. Restores must therefore
  // run in the reverse order of the saves.
  --FSaveDepth;
  std::swap(FChannel.Request(), FSavedReplies[FSaveDepth]);
  std::swap(FChannel.Reply(), FSavedRequests[FSaveDepth]);
}

// Waits for the client's answer to a callback and serves whatever else the client sends meanwhile.
// Unlike the main loop, it leaves the connection open after a timeout; the callback then counts as
// unanswered.
Byte TDIRIDIBaseServerThread::ReceiveCallback() {
  while (!Terminated() && ClientSocketWrapper()->Connected()) {
    Byte Result = kReceiveBad;
    try {
      Result = Receive();
    } catch (...) {
      // A message that does not decode is not answered here as it is in the main loop; it ends the
      // connection.
      Result = kReceiveBad;
    }
    if (Result != kReceiveMessage) {
      if (Result == kReceiveBad) CloseConnection();
      return Result;
    }
    const Word Code = RequestCode();
    if (Code == REQUEST_CALLBACKRESPONSE) return kReceiveMessage;
    // A request of the client's own while it answers: served at once.
    HandleReceive(Code, true);
    if (Code != REQUEST_PING && CanCall() && !Send()) CloseConnection();
  }
  return kReceiveNothing;
}

// Sends one callback in the middle of a request and tells whether an answer was received and
// unpacked. False also covers callbacks that want no answer, so their callers ignore the result.
template <typename TCallback>
bool TDIRIDIBaseServerThread::Callback(TCallback& Values, bool WantAnswer) {
  SaveReply();
  bool Answered = false;
  try {
    BeginPack(DIRIDI_REMOTECALLBACK);
    PackCallback(Reply(), Values, FClientVersion);
    EndPack();
    if (!Send()) {
      // Callback types without a matching UnpackCallbackAnswer have this branch compiled out, so
      // they never wait whatever WantAnswer says.
      CloseConnection();
    } else if constexpr (requires { UnpackCallbackAnswer(Request(), Values); }) {
      if (WantAnswer && ReceiveCallback() == kReceiveMessage) {
        try {
          // The answer has to be read before RestoreReply, which swaps the outer request back into
          // its place.
          UnpackCallbackAnswer(Request(), Values);
          Answered = true;
        } catch (...) {
          Answered = false;
        }
      }
    }
  } catch (...) {
    // The outer request needs its messages back even on failure, since its handler goes on to pack
    // an error reply into them.
    RestoreReply();
    throw;
  }
  RestoreReply();
  return Answered;
}

// False means either that the client supplied no password or that it could not be asked.
bool TDIRIDIBaseServerThread::SendTablePasswordCallback() {
  if (!CanCall()) return false;
  TDIRIDITablePasswordCallback Values;
  return Callback(Values, true) && Values.Supplied;
}

bool TDIRIDIBaseServerThread::SendFilterRecordCallback(const Byte* Record, Integer RecordSize,
                                                       Integer RecordNumber, Integer CursorID) {
  if (!CanCall()) return false;
  TDIRIDIFilterRecordCallback Values;
  // Copies RecordSize bytes, so Record must point to at least that many. Without an answer the
  // record counts as not accepted.
  Values.Record.assign(Record, Record + RecordSize);
  Values.RecordNumber = RecordNumber;
  Values.CursorID = CursorID;
  return Callback(Values, true) && Values.Accepted;
}

void TDIRIDIBaseServerThread::SendProgressCallback(Word PercentDone) {
  if (!CanCall()) return;
  TDIRIDIProgressCallback Values;
  Values.Percent = PercentDone;
  // Progress is sent without waiting, so a slow client does not hold up the work with an answer.
  Callback(Values, false);
}

void TDIRIDIBaseServerThread::SendSteppedProgressCallback(const AnsiString& Step, Word PercentDone) {
  if (!CanCall()) return;
  TDIRIDISteppedProgressCallback Values;
  Values.Step = Step;
  Values.Percent = PercentDone;
  Callback(Values, false);
}

void TDIRIDIBaseServerThread::SendLogCallback(const AnsiString& LogMessage) {
  if (!CanCall()) return;
  TDIRIDILogMessageCallback Values;
  Values.Message = LogMessage;
  Callback(Values, false);
}

void TDIRIDIBaseServerThread::SendProgressAbortCallback(Word PercentDone, bool& Abort) {
  if (!CanCall()) {
    // A client that cannot be reached counts as wanting to stop, so long work does not run on for
    // nobody. No answer, or one that does not unpack, has the same effect below.
    Abort = true;
    return;
  }
  TDIRIDIProgressAbortCallback Values;
  Values.Percent = PercentDone;
  Values.Abort = Abort;
  Abort = Callback(Values, true) ? Values.Abort : true;
}

void TDIRIDIBaseServerThread::SendProcedureProgressCallback(const AnsiString& Status,
                                                            Word PercentDone, bool& Abort) {
  if (!CanCall()) {
    Abort = true;
    return;
  }
  TDIRIDIProcedureProgressCallback Values;
  Values.Status = Status;
  Values.Percent = PercentDone;
  Values.Abort = Abort;
  Abort = Callback(Values, true) ? Values.Abort : true;
}

// Continue and StopAsking go out with their present values and take the client's. Without an
// answer Continue becomes false and StopAsking keeps its value, so silence never agrees to losing
// data.
void TDIRIDIBaseServerThread::SendDataLostCallback(Byte Cause, const AnsiString& ContextInfo,
                                                   bool& Continue, bool& StopAsking) {
  if (!CanCall()) {
    Continue = false;
    return;
  }
  TDIRIDIDataLostCallback Values;
  Values.Cause = Cause;
  Values.Context = ContextInfo;
  Values.Continue = Continue;
  Values.StopAsking = StopAsking;
  if (Callback(Values, true)) {
    Continue = Values.Continue;
    StopAsking = Values.StopAsking;
  } else {
    Continue = false;
  }
}

// Passes the client's response through. Zero is also the result when the client cannot be reached
// or gives no usable answer.
Byte TDIRIDIBaseServerThread::SendCachedUpdateErrorCallback(TDIRIDICachedUpdateErrorCallback& Values) {
  if (!CanCall()) return 0;
  return Callback(Values, true) ? Values.Response : 0;
}

}  // namespace diridi
