// A table rebuild run in a forked child that the test can stop and kill at
// the named points of rebuild_pause.h.
//
// The child installs a pause hook that writes each point's name (one line)
// to the parent and waits for a byte back; the parent lets points pass
// until the one it waits for, looks at the files while the child stands
// there, and then kills it (SIGKILL) or lets it run to its end. Nothing
// depends on timing: the child moves only when told.
//
//   TRebuildCrashChild Child([&] { TChildDatabase Db(Dir); ...; Cursor.OptimizeTable(...); });
//   ASSERT_TRUE(Child.RunTo("Swap.Aside", 2));   // paused at the second aside
//   Child.Kill();                               // and reaped
//
// The operation runs in the child with an engine of its own
// (TChildDatabase); make the parent's engine only after the fork, or let
// it go before (the child gets a copy of the parent's memory). The child's exit status is 0 when
// the operation returned, 1 when it raised. Header only, so that tests of
// other rebuilds (upgrades) can use it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::testing {

namespace crash_detail {

inline int& ChildToParent() {
  static int Fd = -1;
  return Fd;
}
inline int& ParentToChild() {
  static int Fd = -1;
  return Fd;
}

// In the child: tell the point, wait for the word to go on (the parent
// gone: go on without asking again).
inline void ReportAndWait(const char* Point) {
  if (ChildToParent() < 0) return;
  const std::string Line = std::string(Point) + "\n";
  if (::write(ChildToParent(), Line.data(), Line.size()) != static_cast<ssize_t>(Line.size())) {
    ChildToParent() = -1;
    return;
  }
  char Go = 0;
  if (::read(ParentToChild(), &Go, 1) != 1) ChildToParent() = -1;
}

}  // namespace crash_detail

// An engine of its own with one session and the database of an existing
// directory open: what a crash child works on. It makes no scratch
// directory of its own, so a child killed with it leaves nothing behind.
class TChildDatabase {
 public:
  explicit TChildDatabase(const AnsiString& Directory) : FEngine(true) {
    FEngine->SetReadLockTimeout(5);
    FEngine->SetWriteLockTimeout(5);
    FEngine->SetTransLockTimeout(5);
    FSession = FEngine->StartSession();
    FDatabase = FSession->OpenDatabase("Store", IncludeTrailingPathDelim(Directory), false, false, true);
  }
  ~TChildDatabase() { FEngine->CloseSession(FSession); }
  TChildDatabase(const TChildDatabase&) = delete;
  TChildDatabase& operator=(const TChildDatabase&) = delete;

  TDIRIDISessionManager& Session() { return *FSession; }
  TDIRIDIDatabaseManager& Database() { return *FDatabase; }

 private:
  TDIRIDIScopedEngineManager FEngine;
  TDIRIDISessionManager* FSession = nullptr;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
};

class TRebuildCrashChild {
 public:
  explicit TRebuildCrashChild(const std::function<void()>& Operation) {
    int Up[2];
    int Down[2];
    if (::pipe2(Up, O_CLOEXEC) != 0 || ::pipe2(Down, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      ::close(Up[0]);
      ::close(Down[1]);
      crash_detail::ChildToParent() = Up[1];
      crash_detail::ParentToChild() = Down[0];
      SetRebuildPauseHook(&crash_detail::ReportAndWait);
      int Status = 0;
      try {
        Operation();
      } catch (...) {
        Status = 1;
      }
      ::_exit(Status);
    }
    ::close(Up[1]);
    ::close(Down[0]);
    FFromChild = Up[0];
    FToChild = Down[1];
  }

  ~TRebuildCrashChild() {
    if (FPid > 0) Kill();
    if (FFromChild >= 0) ::close(FFromChild);
    if (FToChild >= 0) ::close(FToChild);
  }
  TRebuildCrashChild(const TRebuildCrashChild&) = delete;
  TRebuildCrashChild& operator=(const TRebuildCrashChild&) = delete;

  // Lets the child on until it stands at the Occurrence-th Point counted
  // from now; false when it ended first.
  bool RunTo(const std::string& Point, int Occurrence = 1) {
    int Seen = 0;
    for (;;) {
      Release();
      std::string Line;
      if (!ReadLine(Line)) return false;
      FPaused = true;
      if (Line == Point && ++Seen == Occurrence) return true;
    }
  }

  // SIGKILL, then reaped.
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    Reap();
  }

  // Lets the child run to its end without stopping; its exit status
  // (-1 when it did not exit normally).
  int Finish() {
    if (FToChild >= 0) {
      ::close(FToChild);
      FToChild = -1;
    }
    std::string Line;
    while (ReadLine(Line)) {
    }
    return Reap();
  }

 private:
  void Release() {
    if (!FPaused) return;
    FPaused = false;
    const char Go = 'g';
    if (FToChild >= 0 && ::write(FToChild, &Go, 1) != 1) throw std::runtime_error("child gone");
  }

  bool ReadLine(std::string& Line) {
    Line.clear();
    char Ch = 0;
    for (;;) {
      const ssize_t Got = ::read(FFromChild, &Ch, 1);
      if (Got < 0 && errno == EINTR) continue;
      if (Got != 1) return false;
      if (Ch == '\n') return true;
      Line.push_back(Ch);
    }
  }

  int Reap() {
    int Status = 0;
    while (::waitpid(FPid, &Status, 0) < 0) {
      if (errno != EINTR) break;
    }
    FPid = 0;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

  pid_t FPid = -1;
  int FFromChild = -1;
  int FToChild = -1;
  bool FPaused = false;
};

}  // namespace diridi::testing
