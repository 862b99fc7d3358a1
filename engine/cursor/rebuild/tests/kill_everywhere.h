// A table operation killed at every call that changes a file or a name.
//
// TKillEverywhere runs the operation in a forked child on the database of
// a scratch directory, killed (SIGKILL) just before its first, second,
// third ... such call (kill_at_write.h), then again killed halfway through
// each of its writes, with and without the session's ForceBufferFlush,
// until a run ends without being killed. Before each run the directory is
// put back as it was when Run began. After each run the parent opens the
// database again and hands it to the test's check, with whether the run
// ended; no intent of moves may be left once the check has looked.
//
//   TKillEverywhere Kill(Dir, Work);       // the database and private dirs
//   ... make the tables in Dir ...
//   Kill.Run("optimise", [](TDIRIDIDatabaseManager& Db) { ... },
//            [&](TTestDatabase& Db, bool Ended) { ... EXPECT ... });
//
// The child works with its copy of an engine the parent made and left
// idle (no session, no file), its private directory and its temporary
// directory in Work. Header only, for the rebuild, upgrade and repair
// tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <string>

#include "engine/cursor/rebuild/tests/rebuild_test_support.h"
#include "engine/cursor/repair/tests/kill_at_write.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::testing {

class TKillEverywhere {
 public:
  using TOperation = std::function<void(TDIRIDIDatabaseManager&)>;
  using TCheck = std::function<void(TTestDatabase&, bool Ended)>;

  TKillEverywhere(TFileScratchDir& Dir, TFileScratchDir& Work) : FDir(Dir), FWork(Work) {}

  // The kill points: calls a run died before or in.
  int Run(const char* Name, const TOperation& Operation, const TCheck& Check) {
    KeepStart();
    FIdle = std::make_unique<TDIRIDIScopedEngineManager>(true);
    FIdle->Manager().SetReadLockTimeout(5);
    FIdle->Manager().SetWriteLockTimeout(5);
    FIdle->Manager().SetTransLockTimeout(5);
    int Kills = 0;
    for (const bool Flush : {false, true}) {
      // The calls that were writes, which the torn runs tear.
      std::vector<int> Writes;
      for (int N = 1;; ++N) {
        if (N > 5000) {
          ADD_FAILURE() << Name << " never ended";
          return Kills;
        }
        char Kind = 0;
        const int Exit = KillAndCheck(Name, N, false, Flush, Operation, Check, Kind);
        if (Kind == 'w') Writes.push_back(N);
        if (Exit == kFailed) return Kills;
        if (Exit == 0) break;
        ++Kills;
      }
      for (const int N : Writes) {
        char Kind = 0;
        const int Exit = KillAndCheck(Name, N, true, Flush, Operation, Check, Kind);
        if (Exit == kFailed) return Kills;
        if (Exit == -1) ++Kills;
      }
    }
    std::printf("[ kill ] %s: %d kill points\n", Name, Kills);
    return Kills;
  }

 private:
  static constexpr int kFailed = -1000;

  // One run killed at call N and its check: the child's exit (-1 killed,
  // 0 ended), or kFailed when the check found fault.
  int KillAndCheck(const char* Name, int N, bool Tear, bool Flush, const TOperation& Operation,
                   const TCheck& Check, char& Kind) {
    SCOPED_TRACE(::testing::Message() << Name << " killed at call " << N << (Tear ? ", torn" : "")
                                      << (Flush ? ", with ForceBufferFlush" : ""));
    PutStartBack();
    const int Exit = KilledRun(N, Tear, Flush, Operation, Kind);
    if (Exit == KilledNoTear) return Exit;
    EXPECT_TRUE(Exit == 0 || Exit == -1) << "exit " << Exit;
    {
      TTestDatabase Db(false, FDir.EngineDir());
      Check(Db, Exit == 0);
    }
    for (const auto& Entry : std::filesystem::directory_iterator(FDir.OSFile(""))) {
      EXPECT_NE(Entry.path().extension(), ".moves") << Entry.path().filename() << " left behind";
    }
    return ::testing::Test::HasFailure() ? kFailed : Exit;
  }

  void KeepStart() {
    FStart.clear();
    for (const auto& Entry : std::filesystem::directory_iterator(FDir.OSFile(""))) {
      const std::string Name = Entry.path().filename().string();
      if (Name != "diridi.lck") FStart[Name] = ReadFileBytesOf(Entry.path().string());
    }
  }

  void PutStartBack() {
    for (const auto& Entry : std::filesystem::directory_iterator(FDir.OSFile(""))) {
      if (Entry.path().filename() != "diridi.lck") std::filesystem::remove(Entry.path());
    }
    for (const auto& [Name, Bytes] : FStart) WriteFileBytesTo(FDir.OSFile(Name), Bytes);
  }

  // The child's exit (-1: killed); Kind: what the call it died at was.
  int KilledRun(int N, bool Tear, bool Flush, const TOperation& Operation, char& Kind) {
    int Report[2];
    if (::pipe2(Report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string Temp = FWork.OSFile("");
    int Exit = 0;
    {
      TChildProcess Child([&](TChildProcess::TChannel&) {
        ::close(Report[0]);
        // An upgrade's work table goes to the temporary directory.
        if (::setenv("TMPDIR", Temp.c_str(), 1) != 0) return 3;
        // The parent's idle engine, copied with the fork: one made anew
        // would cost the child more than most operations.
        TDIRIDIEngineManager& Engine = FIdle->Manager();
        TDIRIDISessionManager* Session = Engine.StartSession();
        Session->SetPrivateDirectory(FWork.EngineDir());
        Session->SetForceBufferFlush(Flush);
        TDIRIDIDatabaseManager* Database =
            Session->OpenDatabase("Store", IncludeTrailingPathDelim(FDir.EngineDir()), false, false, true);
        KillReportFd() = Report[1];
        KillAtMutatingCall(N, Tear);
        Operation(*Database);
        return 0;
      });
      ::close(Report[1]);
      Exit = Child.Wait();
    }
    if (::read(Report[0], &Kind, 1) != 1) Kind = 0;
    ::close(Report[0]);
    return Exit;
  }

  TFileScratchDir& FDir;
  TFileScratchDir& FWork;
  std::map<std::string, std::string> FStart;
  // An engine without sessions, for the children.
  std::unique_ptr<TDIRIDIScopedEngineManager> FIdle;
};

}  // namespace diridi::testing
