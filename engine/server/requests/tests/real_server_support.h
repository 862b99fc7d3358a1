// A real server for the request tests: a server engine on loopback ports
// the system chooses, with its configuration in a scratch directory, both
// ports open; clients that speak the wire themselves (exact items) and the
// engine's own remote sessions (whole exchanges).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <stdexcept>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/manager/tests/server_test_support.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/remote/socket_wrapper.h"
#include "engine/storage/remote/tests/loopback_peer.h"

namespace diridi::testing {

inline constexpr Currency kVersion420 = Currency::FromScaled(42000);
inline constexpr Currency kVersion423 = Currency::FromScaled(42300);
inline constexpr Currency kVersion438 = Currency::FromScaled(43800);
inline constexpr Currency kVersion445 = Currency::FromScaled(44500);
inline constexpr const char* kServerPassword = "serverpw";

// A client speaking the protocol by hand over 127.0.0.1.
class TWireClient : public TDIRIDIRemoteEvents {
 public:
  explicit TWireClient(Integer Port) {
    Socket.Open("", "127.0.0.1", "", Port, 5000, false);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(10);
    Channel.SetPeerVersion(kVersion445);
    Channel.SetInitializingConnection(true);
    Cipher = MakeSessionCipher(kServerPassword);
    Channel.SetCipher(&Cipher);
  }
  ~TWireClient() override { Cipher.Free(); }

  void Send(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Items = {}) {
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
  TDIRIDIIncomingMessage& Call(Word Code,
                               const std::function<void(TDIRIDIOutgoingMessage&)>& Items = {}) {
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
  // CONNECTPARAMS as a client of Version; the reply.
  TDIRIDIIncomingMessage& Connect(Currency Version = kVersion445, bool Encrypted = false,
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
  // A connected session's handle and unique ID (a 4.45 client).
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
  // LOGIN with the block the client builds; the result code.
  Word Login(const AnsiString& User, const AnsiString& Password) {
    std::vector<Byte> Block = BuildCredentialBlock(User, Password);
    return LoginBlock(Block, static_cast<Integer>(Block.size()));
  }
  // LOGIN with a block as given (enciphered here) and a stated size.
  Word LoginBlock(std::vector<Byte> Block, Integer StatedSize) {
    TDIRIDICryptoContext Login = MakeSessionCipher(kServerPassword);
    GetEngineManager().Encrypt(Login, Block.data(), static_cast<Integer>(Block.size()));
    Login.Free();
    return Call(REQUEST_LOGIN, [&](TDIRIDIOutgoingMessage& M) {
             M.PackInteger(StatedSize);
             M.Pack(Block.data(), static_cast<Integer>(Block.size()));
           }).Code();
  }
  // RECONNECT of Handle as a client of Version; the result code.
  Word Reconnect(Integer Handle, const AnsiString& ID, Currency Version = kVersion445,
                 bool Encrypted = false, const AnsiString& Process = "TILL1 4242",
                 Integer Thread = 7) {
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

  TDIRIDIClientSocketWrapper Socket;
  TDIRIDIRemoteChannel Channel{*this};
  TDIRIDICryptoContext Cipher;
  AnsiString UniqueID;
};

// A server engine with both ports open on loopback.
class RealServerTest : public ::testing::Test {
 protected:
  RealServerTest() { Start({}); }
  ~RealServerTest() override {
    for (TDIRIDISessionManager* S : FSessions) E.M->CloseSession(S);
  }

  // (Re)starts the server engine with the settings changed by Change.
  void Start(const std::function<void(TDIRIDIServerSettings&)>& Change) {
    E.M->Reset();
    TDIRIDIServerSettings S = E.Settings();
    if (Change) Change(S);
    E.M->Initialize("diridi.lck", S);
    Server().StartMainServer();
    Server().StartAdminServer();
  }
  TDIRIDIServerManager& Server() {
    return dynamic_cast<TDIRIDIServerManager&>(*E.M->ServerManager());
  }
  TDIRIDIServerConfiguration& Config() { return Server().Configuration(); }
  Integer MainPort() { return Server().MainServer().SocketWrapper().LocalPort(); }
  Integer AdminPort() { return Server().AdminServer().SocketWrapper().LocalPort(); }

  // An engine remote session aimed at a port with credentials (not yet
  // connected).
  TDIRIDISessionManager& RemoteSession(Integer Port, const AnsiString& User,
                                       const AnsiString& Password, bool Encrypted = false) {
    TDIRIDISessionManager* S = E.M->StartSession();
    FSessions.push_back(S);
    S->SetIsRemote(true);
    S->SetAddress("127.0.0.1");
    S->SetPort(Port);
    S->SetUserName(User);
    S->SetPassword(Password);
    S->SetIsEncrypted(Encrypted);
    S->SetEncryptPassword(kServerPassword);
    return *S;
  }
  // An administrator's remote session on the administration port, logged in.
  TDIRIDISessionManager& AdminSession(const AnsiString& User = DIRIDI_DEFAULT_ADMIN_USER,
                                      const AnsiString& Password = DIRIDI_DEFAULT_ADMIN_PASSWORD) {
    TDIRIDISessionManager& S = RemoteSession(AdminPort(), User, Password, true);
    S.Remote().Connect();
    S.Remote().Login();
    return S;
  }

  // Waits (up to 10 s) until Condition holds.
  static bool Eventually(const std::function<bool()>& Condition) {
    for (int I = 0; I < 1000; ++I) {
      if (Condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Condition();
  }

  TServerEngine E;

 private:
  std::vector<TDIRIDISessionManager*> FSessions;
};

// The engine error code Operation raises; 0 when none.
inline Word ErrorOf(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EDIRIDIEngineError& Error) {
    return Error.ErrorCode();
  }
  return 0;
}

}  // namespace diridi::testing
