// Feeds arbitrary bytes to a running server's connection thread, as a
// client would send them over 127.0.0.1: signature, total size, compression
// byte, inflation, deciphering and the dispatch. No input may crash the
// server, overrun a buffer, allocate beyond the largest message it takes
// (1 MiB here) or keep it from serving the next connection.
//
// The first byte chooses the mode:
//   bit 0  put the engine's signature digest in front of the rest
//   bit 1  fix the total size at offset 16 to the padded length sent
// The client then closes its side and reads whatever the server answers
// until the server closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/values/little_endian.h"
#include "engine/server/manager/server_install.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/message_header.h"
#include "engine/storage/remote/socket_wrapper.h"

using namespace diridi;

namespace {

struct TFuzzServer {
  TDIRIDIScopedEngineManager Scope{true};
  std::unique_ptr<TDIRIDIServerManager> Server;
  Integer Port = 0;
  TFuzzServer() {
    Scope->SetMaxRemoteMessageSize(1 << 20);
    TDIRIDIServerSettings Settings;
    Settings.ServerName = "Fuzz";
    Settings.ServerMainAddress = "127.0.0.1";
    Settings.ServerMainThreadCacheSize = 2;
    // A configuration that is never read nor written: the defaults.
    Settings.ServerConfigFileName = "/nonexistent-diridi-fuzz/fuzz.scf";
    Server = std::make_unique<TDIRIDIServerManager>(Settings);
    Server->StartMainServer();
    Port = Server->MainServer().SocketWrapper().LocalPort();
  }
};

TFuzzServer& FuzzServer() {
  static TFuzzServer* Instance = new TFuzzServer;
  return *Instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  TFuzzServer& F = FuzzServer();
  std::vector<Byte> Message;
  if ((Data[0] & 1) != 0) {
    const TMD5Digest& Digest = GetEngineManager().SignatureDigest();
    Message.assign(Digest.begin(), Digest.end());
  }
  Message.insert(Message.end(), Data + 1, Data + Size);
  if ((Data[0] & 2) != 0 && Message.size() >= 20) {
    Message.resize(static_cast<std::size_t>(PaddedMessageSize(static_cast<Integer>(Message.size()) - 27 < 0 ? 0 : static_cast<Integer>(Message.size()) - 27)));
    PutInt32LE(Message.data() + 16, static_cast<Integer>(Message.size()));
  }
  try {
    TDIRIDIClientSocketWrapper Client;
    Client.Open("", "127.0.0.1", "", F.Port, 5000, false);
    Client.SendBuffer(Message.data(), static_cast<Integer>(Message.size()));
    ::shutdown(Client.Socket(), SHUT_WR);
    Byte Buffer[4096];
    while (Client.WaitForData(5000) && Client.ReceiveBuffer(Buffer, sizeof Buffer) > 0) {
    }
  } catch (...) {
  }
  return 0;
}
