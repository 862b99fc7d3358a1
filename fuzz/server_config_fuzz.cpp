// Feeds arbitrary bytes to the reader of the server's configuration file:
// as a whole file, or as the body of a file of version 4.45, 4.03 or the
// oldest layout (compressed and enciphered as the server writes them, so
// that most inputs reach the item reader). No input may crash it, overrun
// a buffer, loop without end or allocate beyond the file's own size; a
// damaged file only raises.
//
// The first byte chooses the mode (its value modulo 4):
//   0  the rest is the whole file
//   1  the rest is the body of a 4.45 file
//   2  the rest is the body of a 4.03 file (no procedures)
//   3  the rest follows the version of the oldest layout, unveiled
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/server_clock.h"
#include "engine/storage/engine/engine_manager.h"

using namespace diridi;

namespace {

struct TFuzzEngine {
  TDIRIDIScopedEngineManager Scope{true};
  TDIRIDICryptoContext Cipher;
  TFuzzEngine() {
    TMD5Digest Key;
    MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
    Scope->CryptoInit(Key.data(), 16, Cipher);
  }
};

TFuzzEngine& Engine() {
  static TFuzzEngine* Instance = new TFuzzEngine;
  return *Instance;
}

std::vector<Byte> Version(LargeInt Scaled) {
  std::vector<Byte> Bytes(8);
  PutUInt64LE(Bytes.data(), static_cast<std::uint64_t>(Scaled));
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 1) return 0;
  TFuzzEngine& F = Engine();
  const Byte Mode = Data[0] % 4;
  const Byte* Rest = Data + 1;
  const std::size_t RestSize = Size - 1;
  std::vector<Byte> File;
  if (Mode == 0) {
    File.assign(Rest, Rest + RestSize);
  } else if (Mode == 3) {
    File = Version(30000);
    File.insert(File.end(), Rest, Rest + RestSize);
  } else {
    std::vector<Byte> Body;
    F.Scope->Compress(Rest, static_cast<Integer>(RestSize), 1, Body);
    F.Scope->Encrypt(F.Cipher, Body.data(), static_cast<Integer>(Body.size()));
    File = Version(Mode == 1 ? 44500 : 40300);
    File.insert(File.end(), Body.begin(), Body.end());
  }
  TDIRIDIServerConfiguration Config(SystemServerClock());
  try {
    Config.LoadFromBytes(File.data(), File.size());
    // What was read writes again.
    std::vector<Byte> Again = Config.SaveToBytes();
    TDIRIDIServerConfiguration Copy(SystemServerClock());
    Copy.LoadFromBytes(Again.data(), Again.size());
  } catch (...) {
  }
  return 0;
}
