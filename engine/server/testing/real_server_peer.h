// The real-server peer of the remote tests: where the scripted loopback
// peer (engine/storage/remote/tests/loopback_peer.h) answers as a test
// scripts it, this is a server engine on ephemeral loopback ports with its
// configuration in a scratch directory, a user "Clerk" (not an
// administrator) with chosen rights on the database "Store", and two kinds
// of client:
//   - TRawClient speaks the framing itself, so that a test sends any items
//     (also malformed ones) and reads the reply's code and items;
//   - a remote session of the engine (TDIRIDISessionManager), so that the
//     engine's own remote cursor, database and statement work against the
//     real server.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

#include "engine/foundation/error_codes.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/server/connection/port_threads.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/socket_wrapper.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi::testing {

inline constexpr const char* kServerCipherPassword = "serverpw";
inline constexpr const char* kClerk = "Clerk";
inline constexpr const char* kClerkPassword = "clerkpw";
inline constexpr Integer kAllRights = (1 << 11) - 1;

inline Integer RightBit(TDatabaseRight Right) { return 1 << Right; }

// A connection that speaks the framing itself.
class TRawClient : public TDIRIDIRemoteEvents {
 public:
  explicit TRawClient(Integer Port, Currency Version = DIRIDI_ENGINE_VERSION) : FVersion(Version) {
    Socket.Open("", kLoopbackAddress, "", Port, 5000, false);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(30);
    Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
    Channel.SetInitializingConnection(true);
  }

  using TItems = std::function<void(TDIRIDIOutgoingMessage&)>;

  TDIRIDIIncomingMessage& Call(Word Code, const TItems& Items = {}) {
    Channel.SetRequestCode(Code);
    Channel.BeginPack();
    if (Items) Items(Channel.Request());
    Channel.EndPack();
    Channel.Send();
    if (Channel.ReceiveMessage() != rrReceived) throw std::runtime_error("no reply");
    return Channel.Reply();
  }

  // Connects as this process; the session's handle.
  Integer Connect(const AnsiString& Process = "RAWCLIENT") {
    TDIRIDIIncomingMessage& R = Call(REQUEST_CONNECTPARAMS, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(FVersion);
      M.PackBoolean(false);
      M.PackString(Process);
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    return R.UnpackInteger();
  }

  Word Login(const AnsiString& User, const AnsiString& Password) {
    const std::size_t Used = User.size() + Password.size() + 2;
    std::vector<Byte> Block((Used + 7) / 8 * 8, 0);
    Block[0] = static_cast<Byte>(User.size());
    std::memcpy(Block.data() + 1, User.data(), User.size());
    Block[1 + User.size()] = static_cast<Byte>(Password.size());
    std::memcpy(Block.data() + 2 + User.size(), Password.data(), Password.size());
    TDIRIDICryptoContext Cipher = MakeSessionCipher(kServerCipherPassword);
    GetEngineManager().Encrypt(Cipher, Block.data(), static_cast<Integer>(Block.size()));
    return Call(REQUEST_LOGIN, [&](TDIRIDIOutgoingMessage& M) {
             M.PackInteger(static_cast<Integer>(Block.size()));
             M.Pack(Block.data(), static_cast<Integer>(Block.size()));
           }).Code();
  }

  // Opens a database; its handle (the reply's code must be 0).
  Integer OpenDatabase(const AnsiString& Name) {
    TDIRIDIIncomingMessage& R = Call(REQUEST_OPENDATADIR, [&](TDIRIDIOutgoingMessage& M) {
      M.PackString(Name);
      M.PackBoolean(false);
    });
    if (R.Code() != 0) throw std::runtime_error("open refused: " + std::to_string(R.Code()));
    return R.UnpackInteger();
  }

  TDIRIDIClientSocketWrapper Socket;
  TDIRIDIRemoteChannel Channel{*this};

 private:
  Currency FVersion;
};

// The server engine with its configuration.
class TMainServer {
 public:
  explicit TMainServer(Integer ClerkRights = kAllRights) {
    E.M->Reset();
    E.M->Initialize("diridi.lck", E.Settings());
    Server = dynamic_cast<TDIRIDIServerManager*>(E.M->ServerManager());
    StoreDir = E.Dir.File("store");
    ::mkdir(StoreDir.c_str(), 0700);
    TDIRIDIServerConfiguration& Config = Server->Configuration();
    Config.AddUser(kClerk, kClerkPassword, "", false, 100);
    bool DirectoryError = false;
    Config.AddDatabase("Store", "The shop", StoreDir, DirectoryError);
    Config.AddDatabaseUser("Store", kClerk, ClerkRights);
    Server->StartMainServer();
    Port = Server->MainServer().SocketWrapper().LocalPort();
  }
  ~TMainServer() {
    try {
      E.M->Reset();
    } catch (...) {
    }
  }

  // A raw client logged in as the clerk.
  std::unique_ptr<TRawClient> Clerk(Currency Version = DIRIDI_ENGINE_VERSION) {
    auto Client = std::make_unique<TRawClient>(Port, Version);
    Client->Connect();
    if (const Word Code = Client->Login(kClerk, kClerkPassword); Code != 0) {
      throw std::runtime_error("login refused: " + std::to_string(Code));
    }
    return Client;
  }

  TServerEngine E;
  TDIRIDIServerManager* Server = nullptr;
  AnsiString StoreDir;
  Integer Port = 0;
};

// A remote session of the engine logged in at the fixture's server, with
// "Store" open.
class TRemoteClient {
 public:
  TRemoteClient(TMainServer& Server, const AnsiString& User = kClerk,
                const AnsiString& Password = kClerkPassword) {
    Session = GetEngineManager().StartSession();
    Session->SetIsRemote(true);
    Session->SetAddress(kLoopbackAddress);
    Session->SetPort(Server.Port);
    Session->SetUserName(User);
    Session->SetPassword(Password);
    Session->SetEncryptPassword(kServerCipherPassword);
    Session->Remote().Connect();
    Session->Remote().Login();
    Database = Session->OpenDatabase("Store", "", false, false, false);
  }
  ~TRemoteClient() {
    try {
      GetEngineManager().CloseSession(Session);
    } catch (...) {
    }
  }
  TRemoteClient(const TRemoteClient&) = delete;
  TRemoteClient& operator=(const TRemoteClient&) = delete;

  // A cursor on TableName (the database owns it), not open.
  TDIRIDICursor& Cursor(const AnsiString& TableName, bool Exclusive = false) {
    return NewCursor(*Database, TableName, Exclusive);
  }

  TDIRIDISessionManager* Session = nullptr;
  TDIRIDIDatabaseManager* Database = nullptr;
};

// The error code of an operation; 0 when it succeeded.
inline Word CodeOf(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& Error) {
    return Error.ErrorCode();
  }
  return 0;
}

}  // namespace diridi::testing
