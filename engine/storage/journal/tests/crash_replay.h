// Changes crashed at every point, by replaying a recording of them.
//
// A scenario makes its tables, then runs a change in steps (each a call
// whose return the caller is told of: a row change, a commit, an index
// added). RunCrashScenario records the run (recorded_disk.h) and then
// opens, with the engine and without repair, every disk a crash could have
// left of it:
//
//   kills        before every mutating call, and with every write torn in
//                half: what a process killed there (SIGKILL) leaves, since
//                the kernel keeps every call made before it;
//   power cuts   (with ForceBufferFlush) after every call, each with the
//                calls no sync made durable kept or lost: all, none, and
//                a few subsets drawn from a fixed seed, and the last write
//                torn at some of its 512-byte boundaries.
//
// On each disk the scenario's State must read the tables as they were
// after the steps that had returned, or after the step under way: never
// anything else, never older (a returned step is durable), and no journal
// may be left once the tables were opened. Disks that come out the same
// are opened once.
//
// A new kind of change is one more scenario: its Setup, its Run and a
// State that reads every table it touches (and verifies them).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/files/tests/file_test_support.h"
#include "engine/storage/journal/tests/recorded_disk.h"

namespace diridi::testing {

struct TCrashScenario {
  std::string Name;
  // Makes the tables in the database directory Directory (an engine
  // path); not recorded.
  std::function<void(const AnsiString& Directory)> Setup;
  // Runs the change on the database in Directory, calling Returned()
  // after each step returns.
  std::function<void(const AnsiString& Directory, bool ForceBufferFlush, const std::function<void()>& Returned)> Run;
  // What the tables of the database in Directory hold, read after an
  // ordinary open (no repair), with anything verify finds wrong in them.
  std::function<std::string(const AnsiString& Directory)> State;
};

struct TCrashOptions {
  bool ForceBufferFlush = false;
  // Also the power cuts (meaningful with ForceBufferFlush only).
  bool PowerCuts = false;
  int RandomSubsets = 3;
  int Tears = 2;
  unsigned Seed = 49;
};

struct TCrashReport {
  int KillPoints = 0;
  int Old = 0;
  int New = 0;
  int PowerDisks = 0;
  int DistinctDisks = 0;
  std::size_t Calls = 0;
};

namespace crash_replay_detail {

inline std::size_t ImageHash(const TDiskImage& Image) {
  std::size_t Hash = 1469598103934665603ull;
  const auto Mix = [&Hash](const std::string& Text) {
    Hash ^= std::hash<std::string>{}(Text) + 0x9e3779b97f4a7c15ull + (Hash << 6) + (Hash >> 2);
  };
  for (const auto& [Name, Bytes] : Image) {
    Mix(Name);
    Mix(Bytes);
  }
  return Hash;
}

// Journals left in Directory: non-empty table journals, transaction
// journals.
inline std::string LeftJournals(const std::string& Directory) {
  std::string Left;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory)) {
    const std::string Extension = Entry.path().extension().string();
    if ((Extension == ".jnl" && Entry.file_size() > 0) || Extension == ".tjl") {
      Left += " " + Entry.path().filename().string();
    }
  }
  return Left;
}

}  // namespace crash_replay_detail

inline TCrashReport RunCrashScenario(const TCrashScenario& Scenario, const TCrashOptions& Options) {
  using namespace crash_replay_detail;
  TCrashReport Report;
  TFileScratchDir Recorded;
  Scenario.Setup(Recorded.EngineDir());
  // The lock file holds only which tables have slots; a crash leaves it
  // to the next process as it is, and it is left out of the disks.
  for (const auto& Entry : std::filesystem::directory_iterator(Recorded.OSFile(""))) {
    if (Entry.path().extension() == ".lck") std::filesystem::remove(Entry.path());
  }
  TDiskRecording Recording;
  {
    TDiskRecorder Recorder(Recorded.OSFile(""), {"diridi.lck"});
    Scenario.Run(Recorded.EngineDir(), Options.ForceBufferFlush, [&Recorder] { Recorder.Mark(); });
    Recorder.Stop();
    Recording = Recorder.Recording();
  }
  EXPECT_EQ(Recording.Unfollowed, "");
  const TRecordedDisk Disk(Recording);
  Report.Calls = Disk.Calls().size();
  if (std::getenv("CRASH_REPLAY_CALLS") != nullptr) {
    for (std::size_t I = 0; I < Disk.Calls().size(); ++I) {
      const TDiskCall& C = Disk.Calls()[I];
      std::printf("  %3zu kind %d file %d %s %s at %lld, %zu bytes\n", I, static_cast<int>(C.Kind), C.File,
                  C.Name.c_str(), C.Target.c_str(), static_cast<long long>(C.Position), C.Bytes.size());
    }
  }

  TFileScratchDir Work;
  const std::string WorkPath = Work.OSFile("");
  const auto ReadState = [&](const TDiskImage& Image, std::string& State) {
    TRecordedDisk::Materialise(Image, WorkPath);
    try {
      State = Scenario.State(Work.EngineDir());
    } catch (const std::exception& E) {
      State = std::string("the open failed: ") + E.what();
    }
    const std::string Left = LeftJournals(WorkPath);
    if (!Left.empty()) State += " [journals left:" + Left + "]";
  };

  // The tables after each step that returned.
  const int Steps = Recording.MarksBefore(Disk.Calls().size());
  std::vector<std::string> After;
  for (int Step = 0; Step <= Steps; ++Step) {
    std::string State;
    ReadState(Disk.Killed(Step == 0 ? 0 : Recording.AfterMark(Step), false), State);
    After.push_back(State);
    if (std::getenv("CRASH_REPLAY_CALLS") != nullptr) std::printf("  after step %d: %s\n", Step, State.c_str());
    if (Step > 0) {
      EXPECT_NE(After[static_cast<std::size_t>(Step) - 1], State) << Scenario.Name << ": step " << Step << " changed nothing";
    }
  }
  for (int Step = 0; Step <= Steps; ++Step) {
    EXPECT_EQ(After[static_cast<std::size_t>(Step)].find("the open failed"), std::string::npos)
        << Scenario.Name << " after step " << Step << ": " << After[static_cast<std::size_t>(Step)];
  }

  // What each disk opened so far held, by the hash of its files.
  std::map<std::size_t, std::string> Seen;
  // Checks the disk Image of a crash before call K; false when it was not
  // one the steps allow.
  const auto Check = [&](const TDiskImage& Image, std::size_t K, const std::string& What) {
    const auto [Known, Fresh] = Seen.try_emplace(ImageHash(Image));
    std::string& State = Known->second;
    if (Fresh) {
      ++Report.DistinctDisks;
      ReadState(Image, State);
    }
    const int Returned = Recording.MarksBefore(K);
    const bool Old = State == After[static_cast<std::size_t>(Returned)];
    const bool New = Returned < Steps && State == After[static_cast<std::size_t>(Returned) + 1];
    Report.Old += Old;
    Report.New += New;
    if (Old || New) return true;
    ADD_FAILURE() << Scenario.Name << ", " << What << " (call " << K << " of " << Disk.Calls().size() << ", "
                  << Returned << " of " << Steps << " steps returned): the tables hold\n  " << State
                  << "\nwhere they were to hold\n  " << After[static_cast<std::size_t>(Returned)]
                  << (Returned < Steps ? "\nor\n  " + After[static_cast<std::size_t>(Returned) + 1] : std::string());
    return false;
  };

  int Failures = 0;
  for (std::size_t K = 0; K < Disk.Calls().size() && Failures < 3; ++K) {
    const TDiskCall& Call = Disk.Calls()[K];
    if (!Call.Mutating()) continue;
    ++Report.KillPoints;
    Failures += !Check(Disk.Killed(K, false), K, "killed before call " + std::to_string(K));
    if (Call.Kind == TDiskCall::Write && Call.Bytes.size() > 1) {
      Failures += !Check(Disk.Killed(K, true), K, "killed in write " + std::to_string(K));
    }
  }

  if (Options.PowerCuts) {
    std::mt19937 Random(Options.Seed);
    for (std::size_t K = 1; K <= Disk.Calls().size() && Failures < 3; ++K) {
      const std::string At = "power cut after call " + std::to_string(K - 1);
      const auto Try = [&](const TDiskImage& Image, const std::string& How) {
        ++Report.PowerDisks;
        Failures += !Check(Image, K, At + ", " + How);
      };
      Try(Disk.Cut(K, [](std::size_t) { return true; }), "every call kept");
      Try(Disk.Cut(K, [](std::size_t) { return false; }), "only what was synced");
      for (int Draw = 0; Draw < Options.RandomSubsets; ++Draw) {
        std::vector<bool> Kept(K);
        for (std::size_t I = 0; I < K; ++I) Kept[I] = (Random() & 1u) != 0;
        Try(Disk.Cut(K, [&Kept](std::size_t I) { return Kept[I]; }), "subset " + std::to_string(Draw));
      }
      const std::vector<LargeInt> Boundaries = Disk.Boundaries(K - 1);
      for (int Tear = 0; Tear < Options.Tears && !Boundaries.empty(); ++Tear) {
        const TDiskTear Torn{Boundaries[Random() % Boundaries.size()], Tear % 2 == 0};
        Try(Disk.Cut(K, [](std::size_t) { return true; }, &Torn),
            "the last write torn at " + std::to_string(Torn.Boundary));
      }
    }
  }
  std::printf("[ crash ] %-40s %s %4zu calls, %3d kill points, %4d power-cut disks, %4d opened; checks: %4d old, %4d new\n",
              Scenario.Name.c_str(), Options.ForceBufferFlush ? "forced" : "      ", Report.Calls, Report.KillPoints,
              Report.PowerDisks, Report.DistinctDisks, Report.Old, Report.New);
  return Report;
}

}  // namespace diridi::testing
