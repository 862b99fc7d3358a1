/*
 * Opens, resumes, logs in and ends sessions, for the main port and the administration port alike.
 * HandleConnectParams creates a session and HandleReconnect takes up an existing one; both first
 * store what the client says about itself on the thread, then answer the first check that fails
 * with a result code and a logged warning. DispatchLogin finds the connection's session and passes
 * it to the port's login handler, which decrypts the credentials and counts the connection for the
 * user. HandleLogout ends the session and closes the connection without a reply.
 */
#include "engine/server/requests/handshake.h"

#include <exception>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"

namespace diridi {

namespace {

// Sent as an item of the reply to an accepted CONNECTPARAMS.
constexpr const char* kEdition = "DIRIDIVCLCS";

// The texts of one port: the main port's, or the administration port's
// with "Admin " in front.
struct TPortTexts {
  // The first four texts belong to HandleConnectParams, the rest to Reconnect.
  const char* VersionRejected;
  const char* EncryptionRejected;
  const char* AddressRejected;
  const char* Accepted;
  const char* ReEncryptionRejected;
  const char* ReAddressRejected;
  const char* ReNotFound;
  const char* ReAccepted;
  const char* ReMaxUser;
};

// Values are matched to the fields by position and all have one type, so a text put in the wrong
// place still compiles; keep the order of the struct.
constexpr TPortTexts kMainTexts{
    "Connection rejected, incorrect client version",
    "Connection rejected, encrypted connection required",
    "Connection rejected, address is blocked",
    "Connection accepted",
    "Re-connection rejected, encrypted connection required",
    "Re-connection rejected, address is blocked",
    "Re-connection rejected, session not found",
    "Re-connection accepted",
    "Connection rejected, max user connections reached",
};

// There is no text for the server's connection limit, because only the main port checks it; that
// text stands directly in the handlers.
constexpr TPortTexts kAdminTexts{
    "Admin connection rejected, incorrect client version",
    "Admin connection rejected, encrypted connection required",
    "Admin connection rejected, address is blocked",
    "Admin connection accepted",
    "Admin re-connection rejected, encrypted connection required",
    "Admin re-connection rejected, address is blocked",
    "Admin re-connection rejected, session not found",
    "Admin re-connection accepted",
    "Admin re-connection rejected, max user connections reached",
};

const TPortTexts& TextsOf(bool AdminPort) { return AdminPort ? kAdminTexts : kMainTexts; }

// One log line with the connection's client fields; Session, when not 0,
// in place of the connection's session handle.
void Log(TDIRIDIBaseServerThread& Thread, TLogCategory Category, TLogEventType EventType,
         const AnsiString& Text, const AnsiString& User = {}, Integer Session = 0) {
  // Client is a local record, so putting another session into it below does not touch the thread's
  // own handle.
  TDIRIDILogClient Client = Thread.LogClient(User);
  // Used by refused re-connections: the connection has no session yet, and the log line shows the
  // handle the client asked for.
  if (Session != 0) Client.Session = Session;
  Thread.ServerManager().LogEvent(Category, EventType, Text, Client);
}

// A refusal: the result code without items, and its warning.
void Refuse(TDIRIDIBaseServerThread& Thread, Word ResultCode, TLogEventType EventType,
            const AnsiString& Text, const AnsiString& User = {}, Integer Session = 0) {
  // The reply is complete before the line is logged. Refuse does not end the handler, so each
  // caller returns right after it.
  Thread.BeginPack(ResultCode);
  Thread.EndPack();
  Log(Thread, lcWarning, EventType, Text, User, Session);
}

// A connection serves one session: a second CONNECTPARAMS or RECONNECT on
// it is an invalid request, and the connection closes after the reply.
bool RefuseSecondSession(TDIRIDIBaseServerThread& Thread) {
  // Handle 0 means that no session is bound to the connection yet. True tells the caller that the
  // reply is already packed and it must stop.
  if (Thread.SessionHandle() == 0) return false;
  Thread.PackInvalidRequestReply();
  return true;
}

// Integer division drops the fraction, so 4.0 and 4.25 pass while 3.99 and 5.0 do not.
bool IsVersion4(Currency Version) { return Version.Scaled / Currency::Scale == 4; }

// Unlocks a session of the table when it goes out of scope.
class TSessionLock {
 public:
  // Takes over a session that is already locked; it does not lock by itself. Null is allowed and
  // means there is nothing to unlock.
  TSessionLock(TDIRIDIServerManager& Server, TDIRIDIBaseSession* Session)
      : FServer(Server), FSession(Session) {}
  ~TSessionLock() { Release(); }
  // Clears the pointer after unlocking, so a second call, or the destructor after an early
  // Release, does not unlock twice.
  void Release() {
    if (FSession != nullptr) FServer.UnlockSession(FSession);
    FSession = nullptr;
  }

 private:
  TDIRIDIServerManager& FServer;
  TDIRIDIBaseSession* FSession;
};

// A failure of CONNECTPARAMS or RECONNECT: the error reply without user.
bool FailHandshake(TDIRIDIBaseServerThread& Thread) {
  // Must be called from within a catch block, as std::current_exception gives null outside of one.
  Thread.PackExceptionReply(std::current_exception(), {}, {});
  return false;
}

// The credentials of a login block; False when the block does not hold
// them whole.
bool ReadCredentials(TDIRIDIBaseServerThread& Thread, AnsiString& User, AnsiString& Password) {
  // The decrypted block is a length byte and the user, then a length byte and the password. For
  // bob and pw it is 3 b o b 2 p w, seven bytes: the password's length is at index 1 + 3 = 4, its
  // text starts at 2 + 3 = 5, and 2 + 3 + 2 = 7 just fits. User and Password are assigned only
  // after all tests, so they stay as they were when the result is False.
  TDIRIDIIncomingMessage& In = Thread.Request();
  const Integer Size = In.UnpackInteger();
  std::vector<Byte> Block = In.UnpackBytes();
  // Two bytes are the least possible, the lengths of an empty user and an empty password. The size
  // sent must also equal the bytes received, as Decrypt is told Size and works in the block
  // itself.
  if (Size < 2 || static_cast<Integer>(Block.size()) != Size) return false;
  GetEngineManager().Decrypt(Thread.ClientEncryptionData(), Block.data(), Size);
  const std::size_t UserLength = Block[0];
  // Makes sure that the password's length byte lies within the block before it is read. With a
  // block of 5 bytes a user length of 3 passes (1 + 3 + 1 = 5) and 4 fails.
  if (1 + UserLength + 1 > Block.size()) return false;
  const std::size_t PasswordLength = Block[1 + UserLength];
  // Bytes left over after the password are accepted; only a block that is too short fails.
  if (2 + UserLength + PasswordLength > Block.size()) return false;
  User.assign(Block.begin() + 1, Block.begin() + 1 + static_cast<std::ptrdiff_t>(UserLength));
  const auto PasswordStart = Block.begin() + 2 + static_cast<std::ptrdiff_t>(UserLength);
  Password.assign(PasswordStart, PasswordStart + static_cast<std::ptrdiff_t>(PasswordLength));
  return true;
}

// A refused login: the connection goes after its third.
void RefuseLogin(TDIRIDIBaseServerThread& Thread, Word ResultCode, TLogEventType EventType,
                 const AnsiString& Text, const AnsiString& User) {
  Refuse(Thread, ResultCode, EventType, Text, User);
  // The refusal is already packed, so the connection is marked to close after sending; the client
  // still learns why its last attempt failed.
  if (Thread.CountLoginRefusal() >= kMaxLoginRefusals) Thread.SetCloseAfterSend(true);
}

// Counts the connection for User and logs Session in as User; False (and
// nothing changed) when the user has all its connections already.
template <typename TSession, typename TLogin>
bool AdmitLogin(TDIRIDIServerManager& Server, TSession& Session, const AnsiString& User,
                TLogin Login) {
  TDIRIDIServerConfiguration& Config = Server.Configuration();
  // A True result has already counted the connection for User, so nothing after it may refuse the
  // login without giving that count back.
  if (!Config.CheckUserMaxConnections(User)) return false;
  // Read before Login puts the new name on the session; afterwards it would be lost.
  const AnsiString Previous = Session.UserName();
  // A session that logs in again gives back the connection counted for its earlier user, which
  // would otherwise stay in that user's count.
  if (Session.TakeConnectionCounted() && !Previous.empty()) Config.DisconnectUser(Previous);
  Session.SetConnectionCounted(true);
  Login(&Session, User);
  return true;
}

// The two managers' calls return different pointer types, so the branch is chosen at compile time;
// an ordinary if would have to compile both returns for each type.
template <typename TSession>
TSession* AcquirePortSession(TDIRIDIServerManager& Server, Integer Handle, bool AcquireLock) {
  if constexpr (std::is_same_v<TSession, TDIRIDIAdminSession>) {
    return Server.AcquireAdminSession(Handle, AcquireLock);
  } else {
    return Server.AcquireServerSession(Handle, AcquireLock);
  }
}

// Resumes a session by the handle the client sends. True means accepted; on False a refusal, an
// invalid-request reply or an error reply has been packed.
template <typename TSession>
bool Reconnect(TDIRIDIBaseServerThread& Thread, bool AdminPort) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  const TPortTexts& Texts = TextsOf(AdminPort);
  // Declared outside the try block and filled from the request, so the refusals below can log
  // which session was asked for.
  Integer Handle = 0;
  if (RefuseSecondSession(Thread)) return false;
  try {
    TDIRIDIIncomingMessage& In = Thread.Request();
    Thread.SetClientVersion(In.UnpackCurrency());
    Handle = In.UnpackInteger();
    Thread.SetClientEncrypted(In.UnpackBoolean());
    Thread.SetClientProcess(In.UnpackString());
    Thread.SetClientThread(In.UnpackInteger());
    // The last item, sent only by clients from that version on; for older ones the ID is set empty
    // and nothing more is read.
    Thread.SetClientUniqueID(Thread.ClientVersion() >= remote_version::UniqueSessionID
                                 ? In.UnpackString()
                                 : AnsiString());
    // The administration port insists on encryption whatever the server's setting; the main port
    // does so only when EncryptedOnly is set.
    if ((AdminPort || Server.EncryptedOnly()) && !Thread.ClientEncrypted()) {
      Refuse(Thread, DIRIDI_REMOTEENCRYPTREQ, leEncryptionMismatch, Texts.ReEncryptionRejected, {},
             Handle);
      return false;
    }
    if (!AdminPort && !Server.CheckMaxConnections()) {
      Refuse(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect,
             "Re-connection rejected, max connections reached", {}, Handle);
      return false;
    }
    if (!Server.Configuration().CheckIPAddress(Thread.ClientAddress())) {
      Refuse(Thread, DIRIDI_REMOTEADDRESSBLOCK, leAddressBlock, Texts.ReAddressRejected, {}, Handle);
      return false;
    }
    // Found only satisfies the typed call. The session is fetched again by its handle further
    // down, because the pointer comes without a lock.
    bool Resumed = false;
    if constexpr (std::is_same_v<TSession, TDIRIDIAdminSession>) {
      TDIRIDIAdminSession* Found = nullptr;
      Resumed = Server.ReconnectAdminSession(&Thread, Handle, Found);
    } else {
      TDIRIDIServerSession* Found = nullptr;
      Resumed = Server.ReconnectServerSession(&Thread, Handle, Found);
    }
    // The session comes back unlocked: it is taken again to count its
    // connection (an administrator may have removed it meanwhile).
    TSession* Session = Resumed ? AcquirePortSession<TSession>(Server, Handle, true) : nullptr;
    // Covers two cases with one answer: the session was not resumed, or it was gone when it was
    // acquired again.
    if (Session == nullptr) {
      Refuse(Thread, DIRIDI_REMOTECONNECT, leNoSession, Texts.ReNotFound, {}, Handle);
      return false;
    }
    TSessionLock Lock(Server, Session);
    // Read under the lock just taken, so the name that is counted is the one the session has now.
    const AnsiString User = Session->UserName();
    // A session without user (resumed before its login) has nothing to count.
    const bool Admitted = User.empty() || Server.Configuration().CheckUserMaxConnections(User);
    if (!Admitted) {
      Refuse(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect, Texts.ReMaxUser, User);
      return false;
    }
    // Records whether a connection was counted for the user, which AdmitLogin looks at when the
    // session logs in again. Without a user nothing was counted, so the flag is false.
    Session->SetConnectionCounted(!User.empty());
    // A resumed session that had a user counts as logged in and needs no new login; one without a
    // user still does.
    if (!User.empty()) Thread.SetAuthenticated();
    Thread.BeginPack();
    Thread.EndPack();
    Log(Thread, lcInformation, leReconnect, Texts.ReAccepted, User);
    return true;
  } catch (...) {
    return FailHandshake(Thread);
  }
}

// Defined further down, where the unnamed namespace is opened again; both parts are the same
// namespace within one source file. DispatchLogin calls it before that point.
void LoginOnSession(TDIRIDIBaseServerThread& Thread, bool AdminPort, bool Callback);

}  // namespace

// Creates a session for a new connection. The checks run from version to encryption, limit and
// address, and only the first failure is answered. No session exists until all have passed, so a
// refusal has none to clean up.
bool HandleConnectParams(TDIRIDIBaseServerThread& Thread, bool AdminPort) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  const TPortTexts& Texts = TextsOf(AdminPort);
  if (RefuseSecondSession(Thread)) return false;
  try {
    TDIRIDIIncomingMessage& In = Thread.Request();
    Thread.SetClientVersion(In.UnpackCurrency());
    Thread.SetClientEncrypted(In.UnpackBoolean());
    Thread.SetClientProcess(In.UnpackString());
    Thread.SetClientThread(In.UnpackInteger());
    // There is no session yet, so no ID either; the real one is set once the session has been
    // made.
    Thread.SetClientUniqueID({});
    if (!IsVersion4(Thread.ClientVersion())) {
      Refuse(Thread, DIRIDI_REMOTEVERSION, leVersionMismatch, Texts.VersionRejected);
      return false;
    }
    if ((AdminPort || Server.EncryptedOnly()) && !Thread.ClientEncrypted()) {
      Refuse(Thread, DIRIDI_REMOTEENCRYPTREQ, leEncryptionMismatch, Texts.EncryptionRejected);
      return false;
    }
    if (!AdminPort && !Server.CheckMaxConnections()) {
      Refuse(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect,
             "Connection rejected, max connections reached");
      return false;
    }
    if (!Server.Configuration().CheckIPAddress(Thread.ClientAddress())) {
      Refuse(Thread, DIRIDI_REMOTEADDRESSBLOCK, leAddressBlock, Texts.AddressRejected);
      return false;
    }
    // A pointer to the common base holds either port's session, as the reply needs only the handle
    // and the unique ID.
    TDIRIDIBaseSession* Session = nullptr;
    if (AdminPort) {
      Session = Server.ConnectAdminSession(&Thread);
    } else {
      Session = Server.ConnectServerSession(&Thread);
    }
    // The session arrives locked and is released at the end of the block, also when packing the
    // reply throws.
    TSessionLock Lock(Server, Session);
    Thread.SetClientUniqueID(Session->UserUniqueID());
    Thread.BeginPack();
    TDIRIDIOutgoingMessage& Reply = Thread.Reply();
    Reply.PackInteger(Session->Handle());
    Reply.PackCurrency(DIRIDI_ENGINE_VERSION);
    // Stands between version and edition, so sending it to an older client would make that client
    // read the number as the start of the edition text. A client that knows both newer items gets
    // handle, version, build, edition and ID; one that knows neither gets handle, version and
    // edition.
    if (Thread.ClientVersion() >= remote_version::BuildNumber) Reply.PackInteger(DIRIDI_ENGINE_BUILD);
    Reply.PackString(kEdition);
    if (Thread.ClientVersion() >= remote_version::UniqueSessionID) {
      Reply.PackString(Session->UserUniqueID());
      // From now on only this ID resumes the session.
      Session->SetUniqueIDGiven();
    }
    Thread.EndPack();
    Log(Thread, lcInformation, leConnect, Texts.Accepted);
    return true;
  } catch (...) {
    return FailHandshake(Thread);
  }
}

// Turns the port, known at run time, into the session type that Reconnect is compiled for.
bool HandleReconnect(TDIRIDIBaseServerThread& Thread, bool AdminPort) {
  if (AdminPort) return Reconnect<TDIRIDIAdminSession>(Thread, true);
  return Reconnect<TDIRIDIServerSession>(Thread, false);
}

// Logs a main-port session in. The tests run from denied logins to credentials, server limit and
// user limit, and each refusal counts towards closing the connection.
void HandleServerLogin(TDIRIDIBaseServerThread& Thread, TDIRIDIServerSession& Session) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  Thread.RunHandler(Session.UserName(), {}, [&] {
    AnsiString User, Password;
    // Read before the DenyLogins test, so a denied login is logged with the user name. A broken
    // block does not return at once; it is answered as an invalid login, with an empty name in the
    // log.
    const bool Whole = ReadCredentials(Thread, User, Password);
    TDIRIDIServerConfiguration& Config = Server.Configuration();
    if (Config.DenyLogins()) {
      RefuseLogin(Thread, DIRIDI_REMOTENOLOGIN, leLoginDenied, "Login denied", User);
      return;
    }
    if (!Whole || !Config.LoginUser(User, Password)) {
      RefuseLogin(Thread, DIRIDI_REMOTEINVLOGIN, leInvalidLogin, "Invalid login", User);
      return;
    }
    // The server's limit counts logged-in sessions: it is checked here,
    // with the login it admits, as well as at the connection.
    bool WithinLimit = false;
    // Both flags carry the outcome out of the admission, so the replies are packed and logged
    // after it has ended.
    bool Admitted = false;
    Server.RunLoginAdmission([&] {
      // The session is passed along because it is itself one of the server's sessions while its
      // login is being decided.
      WithinLimit = Server.CheckMaxConnections(&Session);
      if (!WithinLimit) return;
      Admitted = AdmitLogin(Server, Session, User, [&](TDIRIDIServerSession* S, const AnsiString& U) {
        Server.LoginServerSession(S, U);
      });
    });
    // Must be tested before Admitted, which is also false when the server's limit stopped the
    // login; the other way round, that case would be logged as the user's limit.
    if (!WithinLimit) {
      RefuseLogin(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect, "Connection rejected, max connections reached",
                  User);
      return;
    }
    if (!Admitted) {
      RefuseLogin(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect,
                  "Connection rejected, max user connections reached", User);
      return;
    }
    // Reached only after the connection has been counted and the session logged in.
    Thread.SetAuthenticated();
    Thread.BeginPack();
    Thread.EndPack();
    Log(Thread, lcInformation, leLogin, "Login", User);
  });
}

// Logs an administration session in. Neither DenyLogins nor the server's connection limit is
// consulted, so an administrator can still get in while main-port logins are denied or the server
// is full; the user's own limit does apply.
void HandleAdminLogin(TDIRIDIBaseServerThread& Thread, TDIRIDIAdminSession& Session) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  Thread.RunHandler(Session.UserName(), {}, [&] {
    AnsiString User, Password;
    const bool Whole = ReadCredentials(Thread, User, Password);
    TDIRIDIServerConfiguration& Config = Server.Configuration();
    if (!Whole || !Config.LoginUser(User, Password)) {
      RefuseLogin(Thread, DIRIDI_REMOTEINVLOGIN, leInvalidLogin, "Invalid admin login", User);
      return;
    }
    // Comes after the password test, so the not-an-administrator code is given only to a user
    // whose credentials were right. The log text is the same in both cases.
    if (!Config.CheckForAdministrator(User)) {
      RefuseLogin(Thread, DIRIDI_REMOTENOTADMIN, leInvalidLogin, "Invalid admin login", User);
      return;
    }
    const bool Admitted = AdmitLogin(Server, Session, User, [&](TDIRIDIAdminSession* S, const AnsiString& U) {
      Server.LoginAdminSession(S, U);
    });
    if (!Admitted) {
      RefuseLogin(Thread, DIRIDI_REMOTEMAXCONNECT, leMaxConnect,
                  "Admin connection rejected, max user connections reached", User);
      return;
    }
    Thread.SetAuthenticated();
    Thread.BeginPack();
    Thread.EndPack();
    Log(Thread, lcInformation, leLogin, "Admin login", User);
  });
}

// Works from the handle alone and acquires no session here; the manager's logout calls do the
// ending.
void HandleLogout(TDIRIDIBaseServerThread& Thread, bool AdminPort) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  const Integer Handle = Thread.SessionHandle();
  try {
    // A busy session ends once its holder releases it.
    if (AdminPort) {
      Server.LogoutAdminSession(Handle);
    } else {
      Server.LogoutServerSession(Handle);
    }
  } catch (...) {
    // The exception is only logged, so that a failed logout still reaches CloseConnection.
    Thread.LogException(std::current_exception(), {}, {});
  }
  // No reply, whether or not there was a session to end.
  Thread.CloseConnection();
}

// Entry for login requests of both ports. Failures in finding the session are caught here, outside
// RunHandler, which starts only once there is a session.
void DispatchLogin(TDIRIDIBaseServerThread& Thread, bool AdminPort, bool Callback) {
  try {
    LoginOnSession(Thread, AdminPort, Callback);
  } catch (...) {
    // A session busy beyond its wait (10243).
    Thread.PackExceptionReply(std::current_exception(), {}, {});
  }
}

namespace {

// The session must stay locked until the login handler has returned, so the guard lives in this
// function and not in the handlers.
void LoginOnSession(TDIRIDIBaseServerThread& Thread, bool AdminPort, bool Callback) {
  TDIRIDIServerManager& Server = Thread.ServerManager();
  const Integer Handle = Thread.SessionHandle();
  if (AdminPort) {
    TDIRIDIAdminSession* Session = Server.AcquireAdminSession(Handle, !Callback);
    if (Session == nullptr) {
      Thread.PackInvalidRequestReply();
      return;
    }
    // In a callback the lock belongs to the request that is waiting, so the guard gets null and
    // leaves it alone.
    TSessionLock Lock(Server, Callback ? nullptr : Session);
    HandleAdminLogin(Thread, *Session);
    return;
  }
  TDIRIDIServerSession* Session = Server.AcquireServerSession(Handle, !Callback);
  // Without a session there is no login to count, so this reply does not go through RefuseLogin.
  if (Session == nullptr) {
    Thread.PackInvalidRequestReply();
    return;
  }
  TSessionLock Lock(Server, Callback ? nullptr : Session);
  HandleServerLogin(Thread, *Session);
}

}  // namespace

}  // namespace diridi
