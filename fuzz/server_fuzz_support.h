// What the fuzz targets that talk to a running server share: the server
// itself, started once inside the fuzzing process on ephemeral loopback
// ports (main and administration), and a client that speaks the protocol
// itself and logs in as the engine's own client does.
//
// The server's configuration lives in a scratch directory of the process,
// removed when the process ends normally (libFuzzer ends by exit()). It
// holds the database "Store" (a directory of its own), the user "Clerk"
// with every right on it and the administrator "Boss", both with the
// password "pw"; Restore puts all of that back after requests that may
// have changed it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/remote/socket_wrapper.h"

namespace diridi::fuzzing {

inline constexpr const char* kServerCipherPassword = "fuzzcipher";
inline constexpr const char* kServerUserPassword = "pw";
inline constexpr Currency kClientVersion = Currency::FromScaled(44500);

// A scratch directory of the process, removed at its normal end.
inline std::string ProcessScratchDirectory(const char* Stem) {
  std::string Template = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/" +
                         Stem + "-XXXXXX";
  if (mkdtemp(Template.data()) == nullptr) std::abort();
  static std::vector<std::string>* const Leftovers = [] {
    auto* List = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& Directory : *Leftovers) {
        std::error_code Ignored;
        std::filesystem::remove_all(Directory, Ignored);
      }
    });
    return List;
  }();
  Leftovers->push_back(Template);
  return Template;
}

struct TFuzzServer {
  TDIRIDIScopedEngineManager Scope{false};
  std::string Directory;
  Integer MainPort = 0;
  Integer AdminPort = 0;
  TDIRIDIServerConfig Settings;

  TFuzzServer() : Directory(ProcessScratchDirectory("diridi-server-fuzz")) {
    std::filesystem::create_directories(Directory + "/store");
    Scope->SetIsServer(true);
    InstallDatabaseServer(Scope.Manager());
    Scope->SetMaxRemoteMessageSize(1 << 20);
    TDIRIDIServerSettings S;
    S.ServerName = "Fuzz";
    S.ServerMainAddress = "127.0.0.1";
    S.ServerAdminAddress = "127.0.0.1";
    S.ServerMainThreadCacheSize = 2;
    S.ServerAdminThreadCacheSize = 1;
    S.ServerEncryptionPassword = kServerCipherPassword;
    S.ServerConfigFileName = Directory + "/fuzz.scf";
    Scope->Initialize(DIRIDI_DEFAULT_LOCK_FILE_NAME, S);
    Server().StartAdminServer();
    AdminPort = Server().AdminServer().SocketWrapper().LocalPort();
    Scope->AddServerDatabase("Store", "", Directory + "/store");
    Scope->GetServerConfig(Settings);
    Restore();
  }
  // The server is never destroyed (see above).
  TFuzzServer(const TFuzzServer&) = delete;
  TFuzzServer& operator=(const TFuzzServer&) = delete;

  TDIRIDIServerManager& Server() { return dynamic_cast<TDIRIDIServerManager&>(*Scope->ServerManager()); }
  // What an administration request may have changed, back as it was;
  // only what differs is written again (each change saves the file).
  void Restore() {
    TDIRIDIServerConfiguration& Config = Server().Configuration();
    TDIRIDIServerConfig Current;
    Config.GetServer(Current);
    if (!(Current == Settings)) Config.ModifyServer(Settings);
    RestoreUser(Config, "Clerk", false);
    RestoreUser(Config, "Boss", true);
    AnsiString Description, Path;
    bool BadDirectory = false;
    if (!Config.GetDatabase("Store", Description, Path) &&
        !Config.AddDatabase("Store", "", Directory + "/store", BadDirectory)) {
      Config.ModifyDatabase("Store", "", Directory + "/store", BadDirectory);
    }
    Integer Rights = 0;
    if (!Config.GetDatabaseUser("Store", "Clerk", Rights)) {
      Config.AddDatabaseUser("Store", "Clerk", DIRIDI_ADMIN_RIGHTS);
    } else if (Rights != DIRIDI_ADMIN_RIGHTS) {
      Config.ModifyDatabaseUser("Store", "Clerk", DIRIDI_ADMIN_RIGHTS);
    }
    if (Server().GetUpTime() < 0) Server().StartMainServer();
    MainPort = Server().MainServer().SocketWrapper().LocalPort();
  }
  static void RestoreUser(TDIRIDIServerConfiguration& Config, const AnsiString& Name, bool Admin) {
    AnsiString Password, Description;
    bool IsAdmin = false;
    Word Max = 0;
    if (!Config.GetUser(Name, Password, Description, IsAdmin, Max)) {
      Config.AddUser(Name, kServerUserPassword, "", Admin, 1000);
    } else if (Password != kServerUserPassword || IsAdmin != Admin || Max != 1000) {
      Config.ModifyUser(Name, kServerUserPassword, "", Admin, 1000);
    }
  }
};

// The server of the process, started at the first call.
inline TFuzzServer& FuzzServer() {
  static TFuzzServer* Instance = new TFuzzServer;
  return *Instance;
}

// A client that speaks the protocol itself: it connects as Process (a
// computer name, a blank and a number), over an enciphered connection when
// asked, and logs in as User; LoggedIn tells whether both went well.
class TFuzzRawClient : public TDIRIDIRemoteEvents {
 public:
  TFuzzRawClient(Integer Port, bool Encrypted, const AnsiString& User, const AnsiString& Process = "FUZZ 1") {
    TMD5Digest Digest;
    MD5OfString(kServerCipherPassword, Digest);
    GetEngineManager().CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), Cipher);
    Socket.Open("", "127.0.0.1", "", Port, 5000, false);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(10);
    Channel.SetPeerVersion(kClientVersion);
    Channel.SetCipher(&Cipher);
    Channel.SetInitializingConnection(true);
    const Word Connected = Call(REQUEST_CONNECTPARAMS, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(kClientVersion);
      M.PackBoolean(Encrypted);
      M.PackString(Process);
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(Encrypted);
    if (Connected != 0) return;
    std::vector<Byte> Block = BuildCredentialBlock(User, kServerUserPassword);
    TDIRIDICryptoContext Login;
    GetEngineManager().CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), Login);
    GetEngineManager().Encrypt(Login, Block.data(), static_cast<Integer>(Block.size()));
    Login.Free();
    LoggedIn = Call(REQUEST_LOGIN, [&](TDIRIDIOutgoingMessage& M) {
                 M.PackInteger(static_cast<Integer>(Block.size()));
                 M.Pack(Block.data(), static_cast<Integer>(Block.size()));
               }) == 0;
  }
  ~TFuzzRawClient() override { Cipher.Free(); }
  TFuzzRawClient(const TFuzzRawClient&) = delete;
  TFuzzRawClient& operator=(const TFuzzRawClient&) = delete;

  // The reply's result code (its items in Reply()); 0xFFFF when none came.
  Word Call(Word Code, const std::function<void(TDIRIDIOutgoingMessage&)>& Items) {
    try {
      Channel.SetRequestCode(Code);
      Channel.BeginPack();
      Items(Channel.Request());
      Channel.EndPack();
      Channel.Send();
      if (Code == REQUEST_PING || Code == REQUEST_LOGOUT) return 0;
      // Callbacks of a request are left unanswered: the server gives up on
      // them after its wait.
      while (Channel.ReceiveMessage() == rrReceived) {
        if (Channel.Reply().Code() != 11284) return Channel.Reply().Code();
      }
    } catch (...) {
    }
    return 0xFFFF;
  }
  TDIRIDIIncomingMessage& Reply() { return Channel.Reply(); }
  void Logout() {
    Call(REQUEST_LOGOUT, [](TDIRIDIOutgoingMessage&) {});
  }

  TDIRIDIClientSocketWrapper Socket;
  TDIRIDIRemoteChannel Channel{*this};
  TDIRIDICryptoContext Cipher;
  bool LoggedIn = false;
};

}  // namespace diridi::fuzzing
