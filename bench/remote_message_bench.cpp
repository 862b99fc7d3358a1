// Remote messages over loopback TCP: small request/reply round trips, and
// rows fetched in replies of 100 rows, at compression 0 and 6, plain and
// enciphered. Each side runs the engine's framing (TDIRIDIRemoteChannel)
// on the engine's sockets; the server is a TDIRIDIServerSocket whose
// connection thread answers in a loop.
//
// Yardsticks in the same run: a one-byte ping-pong over a bare loopback
// socket pair of the same kind (the physical limit of a round trip), and
// SQLite 3 stepping a prepared SELECT over the same 10^6 rows of 100 bytes
// in-process (no network at all: a yardstick only).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/crypto/md5.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/client_socket.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/server_socket.h"

namespace diridi {
namespace {

constexpr int kRowSize = 100;
constexpr int kRowsPerReply = 100;
constexpr int kTotalRows = 1'000'000;
constexpr int kRoundTrips = 100'000;

// Row i: text-like fields, as a table row of a store would be.
std::string MakeRow(int I) {
  char Row[kRowSize + 1];
  std::snprintf(Row, sizeof Row, "%08d|Customer %06d|Store %03d|Amount %9.2f|2024-06-%02d|%-30s", I,
                I % 997 * 13, I % 40, (I % 10007) * 1.25, I % 28 + 1, I % 3 == 0 ? "paid" : "open");
  return std::string(Row, kRowSize);
}

// The rows of one reply (rows Start .. Start + 99), laid out as one block.
std::vector<Byte> MakeBlock(int Start) {
  std::vector<Byte> Block;
  Block.reserve(kRowSize * kRowsPerReply);
  for (int I = 0; I < kRowsPerReply; ++I) {
    const std::string Row = MakeRow(Start + I);
    Block.insert(Block.end(), Row.begin(), Row.end());
  }
  return Block;
}

struct TCoding {
  Byte Compression = 0;
  bool Encrypted = false;
};

void ApplyCoding(TDIRIDIRemoteChannel& Channel, const TCoding& Coding, TDIRIDICryptoContext& Cipher) {
  Channel.SetPeerVersion(DIRIDI_ENGINE_VERSION);
  Channel.SetCompression(Coding.Compression);
  if (Coding.Encrypted) {
    TMD5Digest Key;
    MD5OfString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD, Key);
    GetEngineManager().CryptoInit(Key.data(), 16, Cipher);
    Channel.SetCipher(&Cipher);
    Channel.SetIsEncrypted(true);
  }
}

// Answers REQUEST_PING with one Integer and REQUEST_READNEXTRECORDBLOCK
// with a record block: result (Word), count (Integer), the rows.
class TBenchServerThread : public TDIRIDIServerClientThread {
 public:
  TBenchServerThread(TDIRIDIServerSocketWrapper* Server, const TCoding& Coding)
      : TDIRIDIServerClientThread(Server), FCoding(Coding) {}
  ~TBenchServerThread() override { TerminateAndWait(); }

 protected:
  void ProcessConnection() override {
    TDIRIDIRemoteEvents Events;
    TDIRIDIRemoteChannel Channel(Events);
    TDIRIDICryptoContext Cipher;
    Channel.SetSocket(ClientSocketWrapper());
    Channel.SetWaitForever();
    ApplyCoding(Channel, FCoding, Cipher);
    const std::vector<Byte> Block = MakeBlock(0);
    while (Channel.ReceiveMessage() == rrReceived) {
      Channel.SetRequestCode(0);
      Channel.BeginPack();
      if (Channel.Reply().Code() == REQUEST_READNEXTRECORDBLOCK) {
        Channel.Request().PackWord(0);
        Channel.Request().PackInteger(kRowsPerReply);
        Channel.Request().Pack(Block.data(), static_cast<Integer>(Block.size()));
      } else {
        Channel.Request().PackInteger(1);
      }
      Channel.EndPack();
      Channel.Send();
    }
  }

 private:
  TCoding FCoding;
};

// A server and a client connected to it, both on the engine's framing.
class TLoopbackPair {
 public:
  explicit TLoopbackPair(const TCoding& Coding) : FCoding(Coding) {
    FServer.SetAddress("127.0.0.1");
    FServer.SetPort(0);
    FServer.SetOnGetThread([this](TDIRIDIServerSocketWrapper* Sender, TDIRIDIServerClientThread*& T) {
      T = new TBenchServerThread(Sender, FCoding);
    });
    FServer.Open(true);
    FClient.SetAddress("127.0.0.1");
    FClient.SetPort(FServer.SocketWrapper().LocalPort());
    FClient.Open(true);
    FChannel.SetSocket(&FClient.SocketWrapper());
    ApplyCoding(FChannel, Coding, FCipher);
  }
  ~TLoopbackPair() {
    FChannel.SetSocket(nullptr);
    FClient.Close();
    FServer.Close();
  }

  TDIRIDIRemoteChannel& Channel() { return FChannel; }

 private:
  TCoding FCoding;
  TDIRIDIServerSocket FServer;
  TDIRIDIClientSocket FClient;
  TDIRIDIRemoteEvents FEvents;
  TDIRIDIRemoteChannel FChannel{FEvents};
  TDIRIDICryptoContext FCipher;
};

void BM_RemoteRoundTrips(benchmark::State& State) {
  TDIRIDIScopedEngineManager Scope;
  TLoopbackPair Pair({});
  TDIRIDIRemoteChannel& Channel = Pair.Channel();
  Integer Sum = 0;
  for (auto _ : State) {
    for (int I = 0; I < kRoundTrips; ++I) {
      Channel.SetRequestCode(REQUEST_PING);
      Channel.BeginPack();
      Channel.Request().PackInteger(I);
      Channel.EndPack();
      Channel.SendReceive();
      Sum += Channel.Reply().UnpackInteger();
    }
  }
  benchmark::DoNotOptimize(Sum);
  State.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
}

void BM_FetchRows(benchmark::State& State) {
  TDIRIDIScopedEngineManager Scope;
  const TCoding Coding{static_cast<Byte>(State.range(0)), State.range(1) != 0};
  TLoopbackPair Pair(Coding);
  TDIRIDIRemoteChannel& Channel = Pair.Channel();
  std::vector<Byte> Rows(kRowSize * kRowsPerReply);
  LargeInt Fetched = 0;
  for (auto _ : State) {
    for (int Reply = 0; Reply < kTotalRows / kRowsPerReply; ++Reply) {
      Channel.SetRequestCode(REQUEST_READNEXTRECORDBLOCK);
      Channel.BeginPack();
      Channel.Request().PackInteger(1);
      Channel.Request().PackInteger(kRowsPerReply);
      Channel.EndPack();
      Channel.SendReceive();
      Channel.Reply().UnpackWord();
      Fetched += Channel.Reply().UnpackInteger();
      Channel.Reply().Unpack(Rows.data(), static_cast<Integer>(Rows.size()));
    }
  }
  benchmark::DoNotOptimize(Rows.data());
  State.SetItemsProcessed(Fetched);
  State.SetBytesProcessed(Fetched * kRowSize);
  State.counters["rows/s"] = benchmark::Counter(static_cast<double>(Fetched), benchmark::Counter::kIsRate);
  State.SetLabel(std::string("compression ") + std::to_string(Coding.Compression) +
                 (Coding.Encrypted ? ", enciphered" : ", plain"));
}

// Yardstick: one byte each way over the engine's own loopback sockets,
// without any framing: what a round trip cannot beat.
void BM_LoopbackPingPongLimit(benchmark::State& State) {
  TDIRIDISocketWrapper Listener;
  Listener.Listen("", "127.0.0.1", "", 0, true);
  TDIRIDIClientSocket Client;
  Client.SetAddress("127.0.0.1");
  Client.SetPort(Listener.LocalPort());
  Client.Open(true);
  TDIRIDISocketWrapper Server(Listener.Accept());
  Server.SetNoDelay();
  std::thread Echo([&] {
    Byte B;
    while (Server.ReceiveBuffer(&B, 1) == 1) Server.SendBuffer(&B, 1);
  });
  Byte B = 1;
  for (auto _ : State) {
    for (int I = 0; I < kRoundTrips; ++I) {
      Client.SocketWrapper().SendBuffer(&B, 1);
      Client.SocketWrapper().ReceiveBuffer(&B, 1);
    }
  }
  Client.Close();
  Echo.join();
  State.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * kRoundTrips, benchmark::Counter::kIsRate);
}

// Yardstick: SQLite 3 stepping a prepared SELECT over the same rows in
// memory, in-process.
void BM_SQLiteSelectRows(benchmark::State& State) {
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "CREATE TABLE t(r BLOB)", nullptr, nullptr, nullptr);
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?)", -1, &Insert, nullptr);
  for (int I = 0; I < kTotalRows; ++I) {
    const std::string Row = MakeRow(I % kRowsPerReply);
    sqlite3_bind_blob(Insert, 1, Row.data(), kRowSize, SQLITE_TRANSIENT);
    sqlite3_step(Insert);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* Select = nullptr;
  sqlite3_prepare_v2(Db, "SELECT r FROM t", -1, &Select, nullptr);
  std::vector<Byte> Row(kRowSize);
  LargeInt Fetched = 0;
  for (auto _ : State) {
    while (sqlite3_step(Select) == SQLITE_ROW) {
      std::memcpy(Row.data(), sqlite3_column_blob(Select, 0), kRowSize);
      ++Fetched;
    }
    sqlite3_reset(Select);
  }
  benchmark::DoNotOptimize(Row.data());
  sqlite3_finalize(Select);
  sqlite3_close(Db);
  State.SetItemsProcessed(Fetched);
  State.SetBytesProcessed(Fetched * kRowSize);
  State.counters["rows/s"] = benchmark::Counter(static_cast<double>(Fetched), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RemoteRoundTrips)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoopbackPingPongLimit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchRows)
    ->ArgsProduct({{0, 6}, {0, 1}})
    ->ArgNames({"compression", "enciphered"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SQLiteSelectRows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace diridi
