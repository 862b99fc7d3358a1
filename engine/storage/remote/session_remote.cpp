/*
 * Carries a session's remote work over one socket: connecting, logging in, exchanging requests,
 * tracing and disconnecting. Connect opens the socket and keys the cipher that Login needs for the
 * credentials, so it must come first. A request is begun with BeginRequest, finished by EndPack
 * under the session's current settings, and sent by SendReceive, which reconnects and resends once
 * after a failure. TDIRIDIRemoteRequest wraps these steps and holds FLock from its constructor to
 * its destructor, so that exchanges of different threads do not mix. FEarly records a request sent
 * ahead, whose reply must be taken or dropped before another request is packed.
 */
#include "engine/storage/remote/session_remote.h"

#include <chrono>
#include <cstring>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/values/date_time.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/ping_thread.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

constexpr Integer kMaxCredentialLength = 255;
constexpr int kLoginAttempts = 3;

}  // namespace

std::vector<Byte> BuildCredentialBlock(const AnsiString& UserName, const AnsiString& Password) {
  const std::size_t Used = UserName.size() + Password.size() + 2;
  // Rounds up to a multiple of 8: a name of 4 and a password of 6 characters use 12 bytes, and (12
  // + 7) / 8 * 8 gives 16, the last 4 staying zero. Two empty texts still give 8 bytes.
  std::vector<Byte> Block((Used + 7) / 8 * 8, 0);
  std::size_t At = 0;
  Block[At++] = static_cast<Byte>(UserName.size());
  std::memcpy(Block.data() + At, UserName.data(), UserName.size());
  At += UserName.size();
  Block[At++] = static_cast<Byte>(Password.size());
  std::memcpy(Block.data() + At, Password.data(), Password.size());
  return Block;
}

void PackNameList(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>& Names) {
  Message.PackInteger(static_cast<Integer>(Names.size()));
  for (const AnsiString& Name : Names) Message.PackString(Name);
}

void UnpackNameList(TDIRIDIIncomingMessage& Message, std::vector<AnsiString>& Names) {
  // After a malformed count the list stays empty; a failure further on leaves the names read so
  // far.
  Names.clear();
  const Integer Count = Message.UnpackInteger();
  // Each name takes at least its 4-byte length.
  if (Count < 0 || Count > Message.RemainingSize() / 4) RaiseMalformedMessage();
  // The count was checked against the bytes left, so a damaged one cannot ask for a huge
  // reservation: with 10 bytes left, at most 2 names pass.
  Names.reserve(static_cast<std::size_t>(Count));
  for (Integer I = 0; I < Count; ++I) Names.push_back(Message.UnpackString());
}

// Only a reference is kept: the session manager must outlive this object, whose destructor still
// uses it in Disconnect.
TDIRIDIRemoteSession::TDIRIDIRemoteSession(TDIRIDISessionManager& Session) : FSession(Session) {}

TDIRIDIRemoteSession::~TDIRIDIRemoteSession() {
  try {
    // The ping thread uses this object's channel and lock, so it has to end before the connection
    // and the members go.
    StopPinging();
  } catch (...) {
  }
  Disconnect();
}

// ---- Hooks ----

void TDIRIDIRemoteSession::SetLoginCallback(void* ClientData, pDIRIDILoginCallback Callback) {
  // A null Callback removes the hook, as the code that fires a hook tests Callback first. The same
  // holds for the setters below.
  FLoginHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetTimeoutCallback(void* ClientData, pDIRIDITimeoutCallback Callback) {
  FTimeoutHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetSendCallback(void* ClientData,
                                           pDIRIDIRemoteProgressCallback Callback) {
  FSendHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetReceiveCallback(void* ClientData,
                                              pDIRIDIRemoteProgressCallback Callback) {
  FReceiveHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetTraceCallback(void* ClientData, pDIRIDITraceCallback Callback) {
  FTraceHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetReconnectCallback(void* ClientData,
                                                pDIRIDIReconnectCallback Callback) {
  FReconnectHook = {ClientData, Callback};
}
void TDIRIDIRemoteSession::SetProcedureProgressCallback(
    void* ClientData, pDIRIDIProcedureProgressCallback Callback) {
  FProcedureProgressHook = {ClientData, Callback};
}

void TDIRIDIRemoteSession::CheckCallbacks(void* NewClientData) {
  // Generic because the hooks differ in callback type. A hook that is not set keeps its old
  // ClientData.
  auto Give = [NewClientData](auto& Hook) {
    if (Hook.Callback != nullptr) Hook.ClientData = NewClientData;
  };
  Give(FLoginHook);
  Give(FTimeoutHook);
  Give(FSendHook);
  Give(FReceiveHook);
  Give(FTraceHook);
  Give(FReconnectHook);
  Give(FProcedureProgressHook);
}

void TDIRIDIRemoteSession::DoProcedureProgress(const AnsiString& Status, Word PercentDone,
                                               bool& Abort) {
  // Without a hook Abort keeps the value the caller gave it.
  if (FProcedureProgressHook.Callback != nullptr) {
    FProcedureProgressHook.Callback(FProcedureProgressHook.ClientData, Status, PercentDone, Abort);
  }
}

// ---- Events of the channel ----

void TDIRIDIRemoteSession::SendProgress(Integer NumBytes, Word PercentDone) {
  // FPinging covers a ping from its request to its end, and while it is set no exchange reports
  // progress, whichever thread runs it.
  if (FSendHook.Callback != nullptr && !FPinging.load()) {
    FSendHook.Callback(FSendHook.ClientData, NumBytes, PercentDone);
  }
}

void TDIRIDIRemoteSession::ReceiveProgress(Integer NumBytes, Word PercentDone) {
  if (FReceiveHook.Callback != nullptr && !FPinging.load()) {
    FReceiveHook.Callback(FReceiveHook.ClientData, NumBytes, PercentDone);
  }
}

void TDIRIDIRemoteSession::MessageSent(Word Code, Integer TotalSize, Cardinal ElapsedMs) {
  Trace(teRequest, ElapsedMs, Code, TotalSize);
}

void TDIRIDIRemoteSession::MessageReceived(Word Code, Integer TotalSize, Cardinal ElapsedMs) {
  Trace(teReply, ElapsedMs, Code, TotalSize);
}

// The same two conditions that Trace tests, so times are asked for only when a trace record can be
// delivered.
bool TDIRIDIRemoteSession::TimesMessages() { return FSession.Tracing() && FTraceHook.Callback != nullptr; }

bool TDIRIDIRemoteSession::ReceiveTimedOut(bool& StayConnected) {
  // False means that nobody was asked, and StayConnected is left untouched; the hook's own answer
  // travels in StayConnected, with True returned.
  if (FTimeoutHook.Callback == nullptr) return false;
  StayConnected = false;
  FTimeoutHook.Callback(FTimeoutHook.ClientData, StayConnected);
  return true;
}

bool TDIRIDIRemoteSession::AskForPassword() { return FSession.AskForPassword(); }

void TDIRIDIRemoteSession::ProcedureProgress(const AnsiString& Status, Word PercentDone,
                                             bool& Abort) {
  DoProcedureProgress(Status, PercentDone, Abort);
}

// Disconnect clears Connected but not LoggedIn, which lets the next request reconnect and resume
// the server session.
void TDIRIDIRemoteSession::ConnectionLost(TDIRIDIRemoteChannel&) { Disconnect(); }

void TDIRIDIRemoteSession::HandleReconnect(TDIRIDIRemoteChannel&) { HandleReconnect(); }

AnsiString TDIRIDIRemoteSession::RemoteLocation() { return FSession.GetRemoteLocation(); }

void TDIRIDIRemoteSession::Trace(TTraceEventType Event, Cardinal ElapsedMs, Word Code,
                                 Integer Size) {
  if (!FSession.Tracing() || FTraceHook.Callback == nullptr) return;
  TDIRIDITraceRecord Record;
  Record.DateTime = SystemLocalDateTime();
  Record.EventType = Event;
  Record.ElapsedTime = ElapsedMs;
  Record.RemoteEncryption = FSession.IsEncrypted();
  Record.RemoteCompression = FSession.Compression();
  Record.RemoteHost = FSession.Host();
  Record.RemoteAddress = FSession.Address();
  Record.RemotePort = FSession.Port();
  Record.RemoteService = FSession.Service();
  Record.RemoteUser = FSession.UserName();
  // Code is a request code here and a result code for a reply. For other events these fields keep
  // the record's defaults.
  if (Event == teRequest) {
    Record.RemoteRequestID = Code;
    Record.RemoteRequestName = TranslateRequestConstant(Code);
    Record.RemoteRequestSize = Size;
  } else if (Event == teReply) {
    Record.RemoteReplyResultID = Code;
    Record.RemoteReplyResultName = TDIRIDIEngineManager::TranslateErrorConstant(Code);
    Record.RemoteReplySize = Size;
  }
  // The record is a local object passed by reference: a hook that needs it after returning must
  // copy it.
  FTraceHook.Callback(FTraceHook.ClientData, Record);
}

// ---- Connection ----

void TDIRIDIRemoteSession::ApplySettings() {
  // Runs for each request as it is finished, so a changed setting takes effect with the next one.
  // The channel gets the address of FCipher, which stays the same when Connect keys the cipher
  // anew.
  FChannel.SetCompression(FSession.Compression());
  FChannel.SetIsEncrypted(FSession.IsEncrypted());
  FChannel.SetCipher(&FCipher);
  FChannel.SetTimeOut(FSession.TimeOut());
  FChannel.SetPeerVersion(FSession.RemoteEngineVersion());
  FChannel.SetProgressPercent(FSession.ProgressPercent());
}

void TDIRIDIRemoteSession::OpenSocket() {
  FreeSocket();
  auto Socket = std::make_unique<TDIRIDIClientSocket>();
  Socket->SetPort(FSession.Port());
  Socket->SetHost(FSession.Host());
  Socket->SetAddress(FSession.Address());
  Socket->SetService(FSession.Service());
  // Opened before FSocket takes it over: if Open raises, the new socket is destroyed here and the
  // channel is left without one.
  Socket->Open();
  FSocket = std::move(Socket);
  FChannel.SetSocket(&FSocket->SocketWrapper());
}

void TDIRIDIRemoteSession::FreeSocket() {
  // The channel points into the socket object, so it must let go before the object is destroyed.
  FChannel.SetSocket(nullptr);
  FSocket.reset();
}

AnsiString TDIRIDIRemoteSession::ClientName() {
  // No separator is put between the parts: computer HOST and process 1234 give HOST1234.
  return GetLocalComputerName() + std::to_string(GetProcessIDA());
}

void TDIRIDIRemoteSession::InitialExchange(TDIRIDIOutgoingMessage& Message) {
  ApplySettings();
  FChannel.SetInitializingConnection(true);
  try {
    // Works on the given message, not on the channel's request: Reconnect passes the answer
    // message here, so that a request waiting to be resent is not overwritten.
    Message.EndPack(FChannel.OutgoingCoding());
    FChannel.Send(Message);
    FChannel.Receive();
  } catch (...) {
    // The flag must be cleared on failure too, or later exchanges would be treated as the first
    // one of a connection.
    FChannel.SetInitializingConnection(false);
    throw;
  }
  FChannel.SetInitializingConnection(false);
}

void TDIRIDIRemoteSession::Connect() {
  if (FSession.Connected()) return;
  // What is left of an earlier server session is dropped: a declined reconnection, cursors owed
  // and the IDs mean nothing to the new one.
  FReconnectStopAsking = false;
  FOwedCursorFrees.clear();
  FSession.SetRemoteID(0);
  FSession.SetRemoteUniqueID({});
  TDIRIDIEngineManager& Engine = GetEngineManager();
  try {
    OpenSocket();
    // Set before the cipher is keyed, so that Disconnect in the handler below also closes the
    // socket and traces the end if keying fails.
    FSession.SetConnected(true);
    Trace(teConnect, 0);
    FCipher.Free();
    TMD5Digest Digest;
    // The cipher key is the MD5 digest of the encryption password, so both ends must hold the same
    // password to read the login block.
    MD5OfString(FSession.EncryptPassword(), Digest);
    Engine.CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), FCipher);
  } catch (...) {
    Disconnect();
    Engine.RaiseError(DIRIDI_REMOTECONNECT, FSession.GetRemoteLocation());
  }
  TCriticalSectionGuard Guard(FLock);
  // The server's version is not known yet: the request goes out as to an
  // old server.
  FSession.SetRemoteEngineVersion({});
  TDIRIDIOutgoingMessage& Message = BeginRequest(REQUEST_CONNECTPARAMS);
  Message.PackCurrency(DIRIDI_ENGINE_VERSION);
  Message.PackBoolean(FSession.IsEncrypted());
  Message.PackString(ClientName());
  Message.PackInteger(static_cast<Integer>(GetThreadIDA()));
  try {
    InitialExchange(Message);
    TDIRIDIIncomingMessage& Reply = FChannel.Reply();
    if (Reply.Code() != 0) {
      const Word Code = Reply.Code();
      Disconnect();
      Engine.RaiseError(Code, FSession.GetRemoteLocation());
    }
    // The values are read in the order they were sent. The version comes before the optional ones
    // because it tells whether they are there: reading a build number that an older server does
    // not send would consume the edition in its place.
    FSession.SetRemoteID(Reply.UnpackInteger());
    const Currency Version = Reply.UnpackCurrency();
    FSession.SetRemoteEngineVersion(Version);
    FSession.SetRemoteEngineBuildNumber(Version >= remote_version::BuildNumber ? Reply.UnpackInteger()
                                                                              : 0);
    Reply.SkipUnpack();  // the server's edition
    if (Version >= remote_version::UniqueSessionID) FSession.SetRemoteUniqueID(Reply.UnpackString());
    // InitialExchange gave the channel the empty version set above; from here on it has the real
    // one.
    FChannel.SetPeerVersion(Version);
  } catch (...) {
    FChannel.EndExchange();
    throw;
  }
  FChannel.EndExchange();
}

bool TDIRIDIRemoteSession::DoLogin(AnsiString& UserName, AnsiString& Password) {
  // An empty password counts as missing, so the hook is asked even when a user name is set.
  // Without a hook such a login is declined.
  if (!UserName.empty() && !Password.empty()) return true;
  if (FLoginHook.Callback == nullptr) return false;
  return FLoginHook.Callback(FLoginHook.ClientData, UserName, Password);
}

void TDIRIDIRemoteSession::Login() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // A server gives a connection that has not logged in a short time of its
  // own; a person typing the credentials (the login hook) may take longer.
  // A login whose connection was lost is therefore sent once more, on a new
  // connection.
  bool Renewed = false;
  // Only refusals are counted; the one renewal after a lost connection does not use up an attempt.
  for (int Refusals = 0;;) {
    AnsiString UserName = FSession.UserName();
    AnsiString Password = FSession.Password();
    if (!DoLogin(UserName, Password)) {
      Disconnect();
      throw EDIRIDIAbort();
    }
    // Stored before sending, so that a second pass after a lost connection finds them and need not
    // ask the person again when both are filled in.
    FSession.SetUserName(UserName);
    FSession.SetPassword(Password);
    // A length byte cannot hold more: such credentials are refused here,
    // never sent cut or wrapped.
    if (static_cast<Integer>(UserName.size()) > kMaxCredentialLength ||
        static_cast<Integer>(Password.size()) > kMaxCredentialLength) {
      Disconnect();
      Engine.RaiseError(DIRIDI_REMOTEINVLOGIN, FSession.GetRemoteLocation(), UserName);
    }
    Word Code = 0;
    bool Lost = false;
    {
      TCriticalSectionGuard Guard(FLock);
      std::vector<Byte> Block = BuildCredentialBlock(UserName, Password);
      // Enciphered in place and whatever IsEncrypted says, with the key that Connect prepared.
      Engine.Encrypt(FCipher, Block.data(), static_cast<Integer>(Block.size()));
      TDIRIDIOutgoingMessage& Message = BeginRequest(REQUEST_LOGIN);
      Message.PackInteger(static_cast<Integer>(Block.size()));
      Message.Pack(Block.data(), static_cast<Integer>(Block.size()));
      try {
        // Goes to the channel directly: SendReceive would meet a loss with HandleReconnect, which
        // resumes a server session, while a login needs a fresh one from Connect.
        EndPack();
        FChannel.Send();
        FChannel.Receive();
      } catch (const EDIRIDIEngineError& Error) {
        FChannel.EndExchange();
        // A second loss, or an engine error other than a lost connection, goes to the caller.
        if (Renewed || Error.ErrorCode() != DIRIDI_REMOTECOMMLOST) throw;
        Lost = true;
      } catch (...) {
        FChannel.EndExchange();
        throw;
      }
      if (!Lost) {
        // Read before EndExchange, which shrinks the message buffers.
        Code = FChannel.GetResultCode();
        FChannel.EndExchange();
      }
    }
    if (Lost) {
      Renewed = true;
      // Connect does nothing while Connected is set, so the dead connection has to be dropped
      // first. Both run after the lock's scope has ended.
      Disconnect();
      Connect();
      continue;
    }
    if (Code == 0) {
      FSession.SetLoggedIn(true);
      StartPinging();
      return;
    }
    if (Code != DIRIDI_REMOTEINVLOGIN) {
      Disconnect();
      Engine.RaiseError(Code, FSession.GetRemoteLocation(), UserName);
    }
    // Cleared so that DoLogin asks the hook on the next pass instead of sending the refused pair
    // again. The local UserName still serves the error below.
    FSession.SetUserName({});
    FSession.SetPassword({});
    // Without a hook nobody can give other credentials: the refusal is
    // the error.
    if (++Refusals == kLoginAttempts || FLoginHook.Callback == nullptr) {
      Disconnect();
      Engine.RaiseError(DIRIDI_REMOTEINVLOGIN, FSession.GetRemoteLocation(), UserName);
    }
  }
}

void TDIRIDIRemoteSession::SetSessionParams() {
  TDIRIDIRemoteRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_SESSIONPARAMS);
  // The values travel without names, so their order and widths are part of the request and cannot
  // change on one side alone.
  Message.PackBoolean(FSession.ForceBufferFlush());
  Message.PackBoolean(FSession.StrictChangeDetection());
  Message.PackByte(FSession.LockRetries());
  Message.PackWord(FSession.LockWait());
  Message.PackByte(FSession.LockProtocol());
  Message.PackWord(FSession.Progress());
  Request.Exchange();
}

void TDIRIDIRemoteSession::Logout() {
  FOwedCursorFrees.clear();
  if (!FSession.LoggedIn()) return;
  try {
    // Waits for the ping thread first, so that no ping uses the channel during the logout.
    StopPinging();
    // A lost connection is resumed even for a logout, so that the server session is ended and not
    // left waiting for a reconnection.
    CheckForConnection(true);
    BeginRequest(REQUEST_LOGOUT);
    EndPack();
    try {
      FChannel.Send();
    } catch (const EDIRIDIAbort&) {
      throw;
    } catch (...) {
      HandleReconnect();
      // The reconnection leaves the packed request in the channel, so the same bytes go out again;
      // a second failure ends in the outer handler.
      FChannel.Send();
    }
    FSession.SetLoggedIn(false);
    Disconnect();
  } catch (...) {
  }
  FChannel.EndExchange();
}

void TDIRIDIRemoteSession::Disconnect() {
  // A reply still awaited goes with the connection.
  FEarly = {};
  // Close and trace happen once per connection: a repeated call finds Connected clear and only
  // frees the socket.
  if (FSession.Connected()) {
    try {
      if (FSocket != nullptr) FSocket->Close();
    } catch (...) {
    }
    Trace(teDisconnect, 0);
    FSession.SetConnected(false);
  }
  FreeSocket();
}

void TDIRIDIRemoteSession::ChaosDisconnect() {
  if (FSocket == nullptr) return;
  try {
    // Connected stays set, so CheckForConnection notices nothing and the loss shows up inside the
    // next exchange, where the retry handles it.
    FSocket->SocketWrapper().Disconnect();
  } catch (...) {
  }
}

void TDIRIDIRemoteSession::CheckForConnection(bool Interactive) {
  if (FSession.Connected()) return;
  if (Interactive) {
    HandleReconnect();
  } else {
    Reconnect();
  }
}

void TDIRIDIRemoteSession::RemoveAllRemoteMemoryTables() {
  if (FSession.RemoteEngineVersion() < remote_version::DeleteMemoryTables) return;
  TDIRIDIRemoteRequest Request(*this);
  Request.Begin(REQUEST_DELALLMEMTABLES).PackString(GetLocalComputerName());
  Request.Exchange();
}

// ---- Exchange ----

void TDIRIDIRemoteSession::EndPack() {
  // Comes before the message is finished, since compression and encryption are settings the
  // channel needs at that point.
  ApplySettings();
  FChannel.EndPack();
}

void TDIRIDIRemoteSession::EndRemoteRequest() {
  // Done while the lock is still held: once it is left, another thread may start packing in the
  // same buffers.
  FChannel.EndExchange();
  FLock.Leave();
}

TDIRIDIOutgoingMessage& TDIRIDIRemoteSession::BeginRequest(Word Code) {
  // Must come before packing: the reply of a request sent ahead still waits in the connection, and
  // the new request would otherwise take it for its own.
  SettleEarlyRequest();
  FChannel.SetRequestCode(Code);
  FChannel.BeginPack();
  return FChannel.Request();
}

void TDIRIDIRemoteSession::ExchangeOnce(const TDIRIDICallbackHandler& Handler) {
  FChannel.Send();
  ReceiveReply(Handler);
}

void TDIRIDIRemoteSession::ReceiveReply(const TDIRIDICallbackHandler& Handler) {
  for (;;) {
    Word CallbackType = 0;
    FChannel.Receive(CallbackType);
    // Callback replies keep the loop going; the first other reply is the final one. With no
    // handler, or one returning False, the callback itself is left in Reply() for the caller.
    if (FChannel.GetResultCode() != DIRIDI_REMOTECALLBACK) return;
    if (!Handler || !Handler(CallbackType)) return;
  }
}

void TDIRIDIRemoteSession::SendReceive(const TDIRIDICallbackHandler& Handler) { ExchangeWithRetry(Handler, false); }

void TDIRIDIRemoteSession::ExchangeWithRetry(const TDIRIDICallbackHandler& Handler, bool AlreadySent) {
  try {
    // The inner block catches the first failure. The outer one turns an abort, from either attempt
    // or from a declined reconnection, into a lost-connection error.
    try {
      if (AlreadySent) {
        ReceiveReply(Handler);
      } else {
        ExchangeOnce(Handler);
      }
      return;
    } catch (const EDIRIDIAbort&) {
      throw;
    } catch (...) {
      // The first failure: reconnect and send the same bytes again (a
      // request sent ahead went out when it was sent, and goes out again
      // after the reconnection).
    }
    HandleReconnect();
    // The whole exchange starts again, so Handler may get callbacks it has already seen. A second
    // failure other than an abort goes to the caller.
    ExchangeOnce(Handler);
  } catch (const EDIRIDIAbort&) {
    FChannel.RaiseConnectionLost();
  }
}

// ---- A request sent ahead of its reply ----

void TDIRIDIRemoteSession::SendEarly(const void* Owner, std::function<void()> Discard) {
  TCriticalSectionGuard Guard(FLock);
  try {
    FChannel.Send();
  } catch (...) {
    // The connection is gone: the next request reconnects and asks again.
    return;
  }
  // Recorded only after a successful send. Owner must not be null, because a null Owner means that
  // nothing is outstanding.
  FEarly.Owner = Owner;
  FEarly.Discard = std::move(Discard);
}

void TDIRIDIRemoteSession::ReceiveEarly(const TDIRIDICallbackHandler& Handler) {
  TCriticalSectionGuard Guard(FLock);
  // Cleared first, so that a request begun during the receive does not settle this one again.
  // Nothing here checks that a request is outstanding: the caller makes sure with HasEarlyRequest.
  FEarly = {};
  ExchangeWithRetry(Handler, true);
}

void TDIRIDIRemoteSession::SettleEarlyRequest() {
  if (FEarly.Owner == nullptr) return;
  TCriticalSectionGuard Guard(FLock);
  // Moved out and run from a local: Discard may itself reset FEarly, which would destroy the
  // function while it runs.
  std::function<void()> Discard = std::move(FEarly.Discard);
  FEarly = {};
  try {
    if (Discard) Discard();
  } catch (...) {
    // A reply that cannot be had has lost the connection, which the next
    // request finds and mends; an error reply is dropped with the rest.
  }
}

// ---- Passwords ----

void TDIRIDIRemoteSession::AddPassword(const AnsiString& Value) {
  // Request's destructor leaves the session lock even when Exchange raises the server's error.
  TDIRIDIRemoteRequest Request(*this);
  Request.Begin(REQUEST_ADDPASSWORD).PackString(Value);
  Request.Exchange();
}

void TDIRIDIRemoteSession::DeletePassword(const AnsiString& Value) {
  TDIRIDIRemoteRequest Request(*this);
  Request.Begin(REQUEST_DELPASSWORD).PackString(Value);
  Request.Exchange();
}

void TDIRIDIRemoteSession::DeleteAllPasswords() {
  TDIRIDIRemoteRequest Request(*this);
  Request.Begin(REQUEST_DELALLPASSWORDS);
  Request.Exchange();
}

// ---- TDIRIDIRemoteRequest ----

TDIRIDIRemoteRequest::TDIRIDIRemoteRequest(TDIRIDISessionManager& Session)
    : TDIRIDIRemoteRequest(Session.Remote()) {}

TDIRIDIRemoteRequest::TDIRIDIRemoteRequest(TDIRIDIRemoteSession& Remote) : FRemote(Remote) {
  FRemote.StartRemoteRequest();
  try {
    FRemote.CheckForConnection(true);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the lock has to be
    // left by hand.
    FRemote.EndRemoteRequest();
    throw;
  }
}

TDIRIDIRemoteRequest::~TDIRIDIRemoteRequest() { FRemote.EndRemoteRequest(); }

void TDIRIDIRemoteRequest::Exchange(const TDIRIDICallbackHandler& Handler) {
  FRemote.EndPack();
  FRemote.SendReceive(Handler);
  // Raises an error reply here, so code after Exchange can read the reply's values without testing
  // the result code.
  FRemote.CheckForException();
}

}  // namespace diridi
