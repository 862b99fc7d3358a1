// Throughput of the digest and the cipher over a 1 MiB buffer.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/foundation/crypto/blowfish.h"
#include "engine/foundation/crypto/md5.h"

namespace diridi {
namespace {

// The buffer benchmarks report bytes per second, while the key setup reports only time per call.
// Both cipher directions run through one loop that takes the buffer function as a pointer and a
// context keyed from the MD5 digest of a fixed string.
constexpr std::size_t kBufferSize = 1 << 20;

std::vector<Byte> MakeBuffer() {
  std::vector<Byte> buffer(kBufferSize);
  // The cast keeps the value modulo 256: 7, 138, then 269 - 256 = 13. As 131 is odd, each run of
  // 256 bytes holds every byte value once.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = Byte(i * 131 + 7);
  return buffer;
}

void BM_MD5OfBuffer(benchmark::State& state) {
  const auto buffer = MakeBuffer();
  TMD5Digest digest;
  for (auto _ : state) {
    MD5OfBuffer(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
}
BENCHMARK(BM_MD5OfBuffer);

TBlowfishContext KeyedContext() {
  TMD5Digest key;
  MD5OfString("quarnitobel", key);
  TBlowfishContext context;
  BlowfishInit(context, key.data(), key.size());
  return context;
}

void CipherLoop(benchmark::State& state, void (*cipher)(TBlowfishContext&, void*, std::size_t)) {
  auto buffer = MakeBuffer();
  TBlowfishContext context = KeyedContext();
  for (auto _ : state) {
    // The buffer and context are not reset between iterations, so each pass starts from whatever
    // the previous one left in them.
    cipher(context, buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBufferSize));
}

void BM_BlowfishEncryptBuffer(benchmark::State& state) { CipherLoop(state, BlowfishEncryptBuffer); }
BENCHMARK(BM_BlowfishEncryptBuffer);

void BM_BlowfishDecryptBuffer(benchmark::State& state) { CipherLoop(state, BlowfishDecryptBuffer); }
BENCHMARK(BM_BlowfishDecryptBuffer);

// The key schedule runs once per table or session open.
void BM_BlowfishInit(benchmark::State& state) {
  // The key is digested before the loop, so only BlowfishInit is timed.
  TMD5Digest key;
  MD5OfString("quarnitobel", key);
  TBlowfishContext context;
  for (auto _ : state) {
    BlowfishInit(context, key.data(), key.size());
    benchmark::DoNotOptimize(context.P[0]);
  }
}
BENCHMARK(BM_BlowfishInit);

}  // namespace
}  // namespace diridi
