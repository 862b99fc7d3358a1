// Feeds arbitrary requests to both dispatches of a running server, each on
// a session that connected and logged in as its client would: the main
// port as a clerk with every right on a small database, the administration
// port as an administrator over an enciphered connection. No request may
// crash the server, overrun a buffer or leave a session behind once its
// client logged out.
//
// Input: byte 0 bit 0 chooses the port; bytes 1-2 the request code (little
// endian); the rest is cut into items, each a length byte and that many
// bytes, packed as the request's values. Whatever the server answers is
// read, then the client logs out. Before each input the server is put back
// as the fuzzer found it (main port running, users and settings as made),
// since administration requests may change any of it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

using namespace diridi;

namespace {

constexpr const char* kCipherPassword = "fuzzcipher";
constexpr Currency kVersion = Currency::FromScaled(44500);

struct TFuzzServer {
  TDIRIDIScopedEngineManager Scope{false};
  std::string Directory;
  Integer MainPort = 0;
  Integer AdminPort = 0;
  TDIRIDIServerConfig Settings;

  TFuzzServer() {
    std::string Template = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                           "/diridi-dispatch-fuzz-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    Directory = Template;
    // The server is never destroyed; its directory goes when the process
    // ends normally (libFuzzer ends by exit()).
    static const std::string* const Leftover = new std::string(Directory);
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(*Leftover, Ignored);
    });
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
    S.ServerEncryptionPassword = kCipherPassword;
    S.ServerConfigFileName = Directory + "/fuzz.scf";
    Scope->Initialize(DIRIDI_DEFAULT_LOCK_FILE_NAME, S);
    Server().StartAdminServer();
    AdminPort = Server().AdminServer().SocketWrapper().LocalPort();
    Scope->AddServerDatabase("Store", "", Directory + "/store");
    Scope->GetServerConfig(Settings);
  }
  TDIRIDIServerManager& Server() {
    return dynamic_cast<TDIRIDIServerManager&>(*Scope->ServerManager());
  }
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
      Config.AddUser(Name, "pw", "", Admin, 1000);
    } else if (Password != "pw" || IsAdmin != Admin || Max != 1000) {
      Config.ModifyUser(Name, "pw", "", Admin, 1000);
    }
  }
};

TFuzzServer& FuzzServer() {
  static TFuzzServer* Instance = new TFuzzServer;
  return *Instance;
}

// A client that speaks the protocol itself.
class TClient : public TDIRIDIRemoteEvents {
 public:
  TClient(Integer Port, bool Encrypted) {
    TMD5Digest Digest;
    MD5OfString(kCipherPassword, Digest);
    GetEngineManager().CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), Cipher);
    Socket.Open("", "127.0.0.1", "", Port, 5000, false);
    Channel.SetSocket(&Socket);
    Channel.SetTimeOut(10);
    Channel.SetPeerVersion(kVersion);
    Channel.SetCipher(&Cipher);
    Channel.SetInitializingConnection(true);
    const Word Connected = Call(REQUEST_CONNECTPARAMS, [&](TDIRIDIOutgoingMessage& M) {
      M.PackCurrency(kVersion);
      M.PackBoolean(Encrypted);
      M.PackString("FUZZ 1");
      M.PackInteger(1);
    });
    Channel.SetInitializingConnection(false);
    Channel.SetIsEncrypted(Encrypted);
    if (Connected != 0) return;
    std::vector<Byte> Block = BuildCredentialBlock(Encrypted ? "Boss" : "Clerk", "pw");
    TDIRIDICryptoContext Login;
    GetEngineManager().CryptoInit(Digest.data(), static_cast<Integer>(Digest.size()), Login);
    GetEngineManager().Encrypt(Login, Block.data(), static_cast<Integer>(Block.size()));
    Login.Free();
    LoggedIn = Call(REQUEST_LOGIN, [&](TDIRIDIOutgoingMessage& M) {
                 M.PackInteger(static_cast<Integer>(Block.size()));
                 M.Pack(Block.data(), static_cast<Integer>(Block.size()));
               }) == 0;
  }
  ~TClient() override { Cipher.Free(); }

  // The reply's result code; 0xFFFF when none came.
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

  TDIRIDIClientSocketWrapper Socket;
  TDIRIDIRemoteChannel Channel{*this};
  TDIRIDICryptoContext Cipher;
  bool LoggedIn = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  TFuzzServer& F = FuzzServer();
  F.Restore();
  const bool Admin = (Data[0] & 1) != 0;
  const Word Code = static_cast<Word>(Data[1] | (Data[2] << 8));
  try {
    TClient Client(Admin ? F.AdminPort : F.MainPort, Admin);
    if (!Client.LoggedIn) return 0;
    Client.Call(Code, [&](TDIRIDIOutgoingMessage& M) {
      std::size_t Pos = 3;
      while (Pos < Size) {
        const std::size_t Length = std::min<std::size_t>(Data[Pos], Size - Pos - 1);
        M.Pack(Data + Pos + 1, static_cast<Integer>(Length));
        Pos += 1 + Length;
      }
    });
    Client.Call(REQUEST_LOGOUT, [](TDIRIDIOutgoingMessage&) {});
  } catch (...) {
  }
  return 0;
}
