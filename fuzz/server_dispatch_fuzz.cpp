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
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/server_fuzz_support.h"

using namespace diridi;
using namespace diridi::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 3) return 0;
  TFuzzServer& F = FuzzServer();
  F.Restore();
  const bool Admin = (Data[0] & 1) != 0;
  const Word Code = static_cast<Word>(Data[1] | (Data[2] << 8));
  try {
    TFuzzRawClient Client(Admin ? F.AdminPort : F.MainPort, Admin, Admin ? "Boss" : "Clerk");
    if (!Client.LoggedIn) return 0;
    Client.Call(Code, [&](TDIRIDIOutgoingMessage& M) {
      std::size_t Pos = 3;
      while (Pos < Size) {
        const std::size_t Length = std::min<std::size_t>(Data[Pos], Size - Pos - 1);
        M.Pack(Data + Pos + 1, static_cast<Integer>(Length));
        Pos += 1 + Length;
      }
    });
    Client.Logout();
  } catch (...) {
  }
  return 0;
}
