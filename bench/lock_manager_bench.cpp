// Cost of a table's read and write lock between processes, taken and given
// back through the table lock manager of a database on disk: alone, and
// while a second process holds read and write locks on other tables of the
// same lock file. The yardstick is the physical limit: one bare
// open-file-description lock and unlock of one byte with fcntl.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/lock_bench_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/storage/locks/database_lock_manager.h"
#include "engine/storage/locks/tests/lock_test_support.h"

namespace diridi {
namespace {

using testing::TFakeLockOwner;
using testing::TLockTestDatabase;

constexpr int kOtherTables = 64;

// A process that holds a read lock on tables o1, o3, ... and a write lock on
// o2, o4, ... until the object goes.
class TOtherProcess : public bench::THoldingProcess {
 public:
  explicit TOtherProcess(const AnsiString& Directory)
      : THoldingProcess([Directory](const TKeepHeld& KeepHeld) {
          TDIRIDIScopedEngineManager Engine(true);
          TFakeLockOwner Owner(Directory, false, "other");
          TDIRIDIDatabaseLockManager Manager(&Owner);
          Manager.Open();
          for (int I = 1; I <= kOtherTables; ++I) {
            TDIRIDITableLockManager* Table = Manager.AddTable("o" + std::to_string(I));
            if (I % 2 == 0) {
              Table->WriteLock(false);
            } else {
              Table->ReadLock();
            }
          }
          KeepHeld();
        }) {}
};

enum class TLockKind { Read, Write, WriteWithTransaction };

void TableLockLoop(benchmark::State& State, TLockKind Kind, bool Contended) {
  TDIRIDIScopedEngineManager Engine(true);
  TLockTestDatabase Database(false);
  std::unique_ptr<TOtherProcess> Other;
  if (Contended) {
    Other = std::make_unique<TOtherProcess>(Database.Owner().Directory());
    if (!Other->Ready()) {
      State.SkipWithError("the other process did not take its locks");
      return;
    }
  }
  auto Manager = Database.OpenLockManager();
  TDIRIDITableLockManager* Table = Manager->AddTable("bench");
  for (auto _ : State) {
    switch (Kind) {
      case TLockKind::Read:
        Table->ReadLock();
        Table->ReadUnlock();
        break;
      case TLockKind::Write:
        Table->WriteLock(false);
        Table->WriteUnlock(false);
        break;
      case TLockKind::WriteWithTransaction:
        Table->WriteLock(true);
        Table->WriteUnlock(true);
        break;
    }
  }
  State.counters["TableID"] = Table->TableID();
}

void BM_TableReadLock(benchmark::State& State) { TableLockLoop(State, TLockKind::Read, false); }
void BM_TableWriteLock(benchmark::State& State) { TableLockLoop(State, TLockKind::Write, false); }
void BM_TableWriteLockWithTransaction(benchmark::State& State) {
  TableLockLoop(State, TLockKind::WriteWithTransaction, false);
}
void BM_TableReadLockBesideOtherProcess(benchmark::State& State) {
  TableLockLoop(State, TLockKind::Read, true);
}
void BM_TableWriteLockBesideOtherProcess(benchmark::State& State) {
  TableLockLoop(State, TLockKind::Write, true);
}
void BM_TableWriteLockWithTransactionBesideOtherProcess(benchmark::State& State) {
  TableLockLoop(State, TLockKind::WriteWithTransaction, true);
}
BENCHMARK(BM_TableReadLock);
BENCHMARK(BM_TableWriteLock);
BENCHMARK(BM_TableWriteLockWithTransaction);
BENCHMARK(BM_TableReadLockBesideOtherProcess);
BENCHMARK(BM_TableWriteLockBesideOtherProcess);
BENCHMARK(BM_TableWriteLockWithTransactionBesideOtherProcess);

// The limit: one bare OFD lock and unlock of one byte where table locks
// live, on a file of its own.
void BM_LimitFcntlLockUnlock(benchmark::State& State) {
  testing::TScratchDir Directory;
  const std::string Name = Directory.File("limit.lck");
  const int Fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) {
    State.SkipWithError("cannot make the scratch file");
    return;
  }
  bench::FcntlLockUnlockLoop(State, Fd, 0x7FFFFFFFFFFEF000LL - 65535);
  ::close(Fd);
}
BENCHMARK(BM_LimitFcntlLockUnlock);

}  // namespace
}  // namespace diridi
