// What the lock benchmarks share: a second process holding locks while the
// benchmark runs, and the physical limit of one bare lock and unlock.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/types.h>

#include <functional>

#include "engine/foundation/os/tests/os_test_support.h"

namespace diridi::bench {

// A second process that takes its locks in Hold and keeps them until the
// object goes: Hold calls KeepHeld once its locks are taken, and that call
// returns when the benchmark is done (so whatever Hold made stays alive).
class THoldingProcess {
 public:
  using TKeepHeld = std::function<void()>;

  explicit THoldingProcess(const std::function<void(const TKeepHeld& KeepHeld)>& Hold)
      : FChild([Hold](testing::TChildProcess::TChannel& Channel) {
          Hold([&Channel] {
            Channel.Send('L');
            Channel.Receive();  // until the benchmark is done
          });
          return 0;
        }) {
    FReady = FChild.Channel().Receive() == 'L';
  }
  ~THoldingProcess() { FChild.Channel().Send('E'); }
  bool Ready() const { return FReady; }

 private:
  testing::TChildProcess FChild;
  bool FReady = false;
};

// One bare open-file-description write lock and unlock of the byte at
// Offset of the file Fd, per iteration.
inline void FcntlLockUnlockLoop(benchmark::State& State, int Fd, off_t Offset) {
  struct flock Lock {};
  Lock.l_whence = SEEK_SET;
  Lock.l_start = Offset;
  Lock.l_len = 1;
  for (auto _ : State) {
    Lock.l_type = F_WRLCK;
    if (::fcntl(Fd, F_OFD_SETLK, &Lock) != 0) {
      State.SkipWithError("lock refused");
      break;
    }
    Lock.l_type = F_UNLCK;
    ::fcntl(Fd, F_OFD_SETLK, &Lock);
  }
}

}  // namespace diridi::bench
