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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "engine/storage/table/field_definition.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/remote/socket_wrapper.h"
#include "engine/storage/remote/tests/loopback_peer.h"
#include "engine/storage/remote/tests/session_test_support.h"

namespace diridi::testing {

inline constexpr const char* kServerCipherPassword = "serverpw";
inline constexpr const char* kClerk = "Clerk";
inline constexpr const char* kClerkPassword = "clerkpw";
inline constexpr Integer kAllRights = (1 << 11) - 1;

inline Integer RightBit(TDatabaseRight Right) { return 1 << Right; }

// Procedure parameters holding one Integer, "Value".
inline TDIRIDIProcedureParams OneInteger(Integer Value) {
  TDIRIDIProcedureParams Params;
  TDIRIDIFieldDefinition Field;
  Field.FieldNum = 1;
  Field.FieldName = "Value";
  Field.DataType = DIRIDI_INTEGER;
  CalcFieldDataSize(Field);
  Params.Definitions.push_back(Field);
  Params.Record.assign(static_cast<std::size_t>(Field.DataSize) + 1, 0);
  Params.Record[0] = 1;
  std::memcpy(Params.Record.data() + 1, &Value, sizeof(Value));
  return Params;
}

// Client versions whose replies differ.
inline constexpr Currency kVersion420 = Currency::FromScaled(42000);
inline constexpr Currency kVersion423 = Currency::FromScaled(42300);
inline constexpr Currency kVersion438 = Currency::FromScaled(43800);
inline constexpr Currency kVersion445 = Currency::FromScaled(44500);

// A TCP connection to 127.0.0.1:Port from the loopback address From (any
// of 127.0.0.0/8), so that the server sees another peer address; its
// descriptor, -1 when it cannot be made.
inline int ConnectLoopbackFrom(Integer Port, const char* From) {
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return -1;
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  ::inet_pton(AF_INET, From, &Local.sin_addr);
  sockaddr_in Remote{};
  Remote.sin_family = AF_INET;
  Remote.sin_port = htons(static_cast<uint16_t>(Port));
  Remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0 ||
      ::connect(Socket, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)) != 0) {
    ::close(Socket);
    return -1;
  }
  return Socket;
}

// A connection that speaks the framing itself, over 127.0.0.1 (from
// FromAddress when given): any items (malformed ones too) in, the reply's
// code and items out.
class TRawClient : public TDIRIDIRemoteEvents {
 public:
  explicit TRawClient(Integer Port, Currency Version = DIRIDI_ENGINE_VERSION, const char* FromAddress = nullptr)
      : Socket(FromAddress != nullptr ? ConnectLoopbackFrom(Port, FromAddress) : -1), FVersion(Version) {
    if (FromAddress == nullptr) Socket.Open("", kLoopbackAddress, "", Port, 5000, false);
    if (!Socket.Connected()) throw std::runtime_error("cannot connect");
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(30);
    Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
    Channel.SetInitializingConnection(true);
    Cipher = MakeSessionCipher(kServerCipherPassword);
    Channel.SetCipher(&Cipher);
  }
  ~TRawClient() override { Cipher.Free(); }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  using TItems = std::function<void(TDIRIDIOutgoingMessage&)>;

  void Send(Word Code, const TItems& Items = {}) {
    Channel.SetRequestCode(Code);
    Channel.BeginPack();
    if (Items) Items(Channel.Request());
    Channel.EndPack();
    Channel.Send();
  }
  TDIRIDIIncomingMessage& Receive() {
    if (Channel.ReceiveMessage() != rrReceived) throw std::runtime_error("no reply");
    return Channel.Reply();
  }
  TDIRIDIIncomingMessage& Call(Word Code, const TItems& Items = {}) {
    Send(Code, Items);
    return Receive();
  }
  // True when the server closed the connection (within 10 s) without
  // sending anything more.
  bool ServerClosed() {
    if (!Socket.WaitForData(10000)) return false;
    Byte Byte_ = 0;
    try {
      return Socket.ReceiveBuffer(&Byte_, 1) <= 0;
    } catch (...) {
      return true;
    }
  }

  // Connects as this process, a client of the version given at
  // construction; the session's handle.
  Integer Connect(const AnsiString& Process = "RAWCLIENT") {
    TDIRIDIIncomingMessage& R = Call(REQUEST_CONNECTPARAMS, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(FVersion);
      M.PackBoolean(false);
      M.PackString(Process);
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    return R.Code() == 0 ? R.UnpackInteger() : 0;
  }
  // CONNECTPARAMS as a client of Version; the reply.
  TDIRIDIIncomingMessage& Connect(Currency Version, bool Encrypted = false,
                                  const AnsiString& Process = "TILL1 4242", Integer Thread = 7) {
    Channel.SetPeerVersion(Version);
    TDIRIDIIncomingMessage& R = Call(REQUEST_CONNECTPARAMS, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(Version);
      M.PackBoolean(Encrypted);
      M.PackString(Process);
      M.PackInteger(Thread);
    });
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(Encrypted);
    return R;
  }
  // A connected session's handle, its unique ID kept (a 4.45 client).
  Integer Open(bool Encrypted = false, const AnsiString& Process = "TILL1 4242", Integer Thread = 7) {
    TDIRIDIIncomingMessage& R = Connect(kVersion445, Encrypted, Process, Thread);
    if (R.Code() != 0) throw std::runtime_error("connection refused");
    const Integer Handle = R.UnpackInteger();
    R.UnpackCurrency();
    R.UnpackInteger();
    R.UnpackString();
    UniqueID = R.UnpackString();
    return Handle;
  }
  // RECONNECT of Handle as a client of Version; the result code.
  Word Reconnect(Integer Handle, const AnsiString& ID, Currency Version = kVersion445, bool Encrypted = false,
                 const AnsiString& Process = "TILL1 4242", Integer Thread = 7) {
    Channel.SetPeerVersion(Version);
    const Word Code = Call(REQUEST_RECONNECT, [&](TDIRIDIOutgoingMessage& M) {
                        M.PackCurrency(Version);
                        M.PackInteger(Handle);
                        M.PackBoolean(Encrypted);
                        M.PackString(Process);
                        M.PackInteger(Thread);
                        if (Version >= kVersion438) M.PackString(ID);
                      }).Code();
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(Encrypted);
    return Code;
  }

  // LOGIN with the block the engine's client builds; the result code.
  Word Login(const AnsiString& User, const AnsiString& Password) {
    std::vector<Byte> Block = BuildCredentialBlock(User, Password);
    return LoginBlock(Block, static_cast<Integer>(Block.size()));
  }
  // LOGIN with a block as given (enciphered here) and a stated size.
  Word LoginBlock(std::vector<Byte> Block, Integer StatedSize) {
    TDIRIDICryptoContext Login = MakeSessionCipher(kServerCipherPassword);
    GetEngineManager().Encrypt(Login, Block.data(), static_cast<Integer>(Block.size()));
    Login.Free();
    return Call(REQUEST_LOGIN, [&](TDIRIDIOutgoingMessage& M) {
             M.PackInteger(StatedSize);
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
  TDIRIDICryptoContext Cipher;
  AnsiString UniqueID;

 private:
  Currency FVersion;
};

// (Re)starts E's engine as a server with its settings changed by Change;
// its server manager (no port open yet).
inline TDIRIDIServerManager& StartServerEngine(TServerEngine& E,
                                               const std::function<void(TDIRIDIServerSettings&)>& Change = {}) {
  E.M->Reset();
  TDIRIDIServerSettings Settings = E.Settings();
  if (Change) Change(Settings);
  E.M->Initialize("diridi.lck", Settings);
  return dynamic_cast<TDIRIDIServerManager&>(*E.M->ServerManager());
}

// The server engine with its configuration.
class TMainServer {
 public:
  explicit TMainServer(Integer ClerkRights = kAllRights) {
    Server = &StartServerEngine(E);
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
                const AnsiString& Password = kClerkPassword)
      : TRemoteClient(Server.Port, User, Password) {}
  // At the server on Port of this machine (another process's too).
  explicit TRemoteClient(Integer Port, const AnsiString& User = kClerk,
                         const AnsiString& Password = kClerkPassword) {
    Session = GetEngineManager().StartSession();
    Session->SetIsRemote(true);
    Session->SetAddress(kLoopbackAddress);
    Session->SetPort(Port);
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
