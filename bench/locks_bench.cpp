// Uncontended cost of the engine's locks: entering and leaving a critical
// section, each side of the read-write lock and of the spin lock, and taking
// and releasing one byte-range lock of a file (through a writable handle and
// through a read-only one, which locks through a second descriptor).
#include <benchmark/benchmark.h>

#include <string>

#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/os_range_locks.h"
#include "engine/foundation/os/rw_locks.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi {
namespace {

void BM_CriticalSectionEnterLeave(benchmark::State& State) {
  TDIRIDICriticalSection Section;
  for (auto _ : State) {
    Section.Enter();
    Section.Leave();
  }
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_ReadWriteLockRead(benchmark::State& State) {
  TDIRIDIReadWriteLock Lock;
  for (auto _ : State) {
    Lock.EnterRead(InfiniteTimeout);
    Lock.LeaveRead();
  }
}
BENCHMARK(BM_ReadWriteLockRead);

void BM_ReadWriteLockWrite(benchmark::State& State) {
  TDIRIDIReadWriteLock Lock;
  for (auto _ : State) {
    Lock.EnterWrite(InfiniteTimeout);
    Lock.LeaveWrite();
  }
}
BENCHMARK(BM_ReadWriteLockWrite);

void BM_SpinLockRead(benchmark::State& State) {
  TDIRIDIReadWriteSpinLock Lock;
  for (auto _ : State) {
    Lock.BeginRead();
    Lock.EndRead();
  }
}
BENCHMARK(BM_SpinLockRead);

void BM_SpinLockWrite(benchmark::State& State) {
  TDIRIDIReadWriteSpinLock Lock;
  for (auto _ : State) {
    Lock.BeginWrite();
    Lock.EndWrite();
  }
}
BENCHMARK(BM_SpinLockWrite);

void RangeLockLoop(benchmark::State& State, bool ReadOnly) {
  // A scratch file in a directory of its own, removed at the end.
  testing::TScratchDir Directory;
  const std::string Name = Directory.File("bench.lck");
  testing::WriteWholeFile(Name, "");
  const TOSFileHandle Handle = FileOpenA(Name, ReadOnly, false, false, false);
  if (Handle == InvalidFileHandle) {
    State.SkipWithError("cannot open the scratch file");
    return;
  }
  constexpr LargeInt kByte = 0x7FFFFFFFFFFEF000LL;  // where table locks live
  for (auto _ : State) {
    if (!FileLockRegion(Handle, kByte, 1) || !FileUnlockRegion(Handle, kByte, 1)) {
      State.SkipWithError("lock failed");
      break;
    }
  }
  FileCloseA(Handle);
}

void BM_ByteRangeLockUnlock(benchmark::State& State) { RangeLockLoop(State, false); }
BENCHMARK(BM_ByteRangeLockUnlock);

void BM_ByteRangeLockUnlockReadOnlyHandle(benchmark::State& State) { RangeLockLoop(State, true); }
BENCHMARK(BM_ByteRangeLockUnlockReadOnlyHandle);

}  // namespace
}  // namespace diridi
