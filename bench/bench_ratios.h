// The engine's figures beside their yardstick's, as ratios, at the end of
// a benchmark program's console output.
//
// A benchmark file names its pairs (the engine's benchmark, the
// yardstick's benchmark doing the same work in the same run) and ends with
// DIRIDI_BENCHMARK_MAIN_WITH_RATIOS(pairs). Every run is reported as usual;
// afterwards one line per pair gives both CPU times per iteration and the
// ratio engine / yardstick (below 1: the engine is faster). A benchmark
// with arguments is paired run by run: the engine's "BM_A/x:1" with the
// yardstick's "BM_B/x:1". Repeated runs are paired by their medians when
// the aggregates are reported, otherwise by the last run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace diridi::bench {

struct TRatioPair {
  std::string Engine;
  std::string Yardstick;
  // The pair's runs take a size as their first argument: also print how
  // each side's time grows from the smallest size to the largest, as a
  // factor and as the time added.
  bool Growth = false;
};

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit TRatioReporter(std::vector<TRatioPair> Pairs) : FPairs(std::move(Pairs)) {}

  void ReportRuns(const std::vector<Run>& Reports) override {
    for (const Run& R : Reports) {
      if (R.error_occurred) continue;
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      if (R.run_type == Run::RT_Aggregate && !Median) continue;
      const std::string Name = R.run_name.str();
      if (Median || FTimes.count(Name) == 0 || !FFromMedian[Name]) {
        FTimes[Name] = R.GetAdjustedCPUTime();
        FSeconds[Name] = R.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(R.time_unit);
        FUnits[Name] = benchmark::GetTimeUnitString(R.time_unit);
        FFromMedian[Name] = Median;
      }
    }
    ConsoleReporter::ReportRuns(Reports);
  }

  void PrintRatios() const {
    std::printf("\n%-52s %14s %14s %9s\n", "engine / yardstick (CPU time per iteration)", "engine", "yardstick",
                "ratio");
    for (const TRatioPair& Pair : FPairs) {
      for (const auto& [Name, Time] : FTimes) {
        if (Name.compare(0, Pair.Engine.size(), Pair.Engine) != 0) continue;
        const std::string Suffix = Name.substr(Pair.Engine.size());
        if (!Suffix.empty() && Suffix[0] != '/') continue;
        const auto Other = FTimes.find(Pair.Yardstick + Suffix);
        if (Other == FTimes.end() || FSeconds.at(Other->first) <= 0) continue;
        const std::string Label = Name + " / " + Pair.Yardstick + Suffix;
        std::printf("%-52s %11.3f %-2s %11.3f %-2s %8.2fx\n", Label.c_str(), Time, FUnits.at(Name).c_str(),
                    Other->second, FUnits.at(Other->first).c_str(), FSeconds.at(Name) / FSeconds.at(Other->first));
      }
    }
    for (const TRatioPair& Pair : FPairs) {
      if (Pair.Growth) PrintGrowth(Pair);
    }
    std::fflush(stdout);
  }

 private:
  // The size a run was given: the number after the benchmark's name, or -1.
  static long long SizeOf(const std::string& Suffix) {
    if (Suffix.size() < 2 || Suffix[0] != '/' || Suffix[1] < '0' || Suffix[1] > '9') return -1;
    return std::stoll(Suffix.substr(1));
  }

  void PrintGrowth(const TRatioPair& Pair) const {
    std::string Small, Large;
    long long SmallSize = -1, LargeSize = -1;
    for (const auto& Entry : FSeconds) {
      const std::string& Name = Entry.first;
      if (Name.compare(0, Pair.Engine.size(), Pair.Engine) != 0) continue;
      const std::string Suffix = Name.substr(Pair.Engine.size());
      const long long Size = SizeOf(Suffix);
      if (Size < 0 || FSeconds.count(Pair.Yardstick + Suffix) == 0) continue;
      if (SmallSize < 0 || Size < SmallSize) SmallSize = Size, Small = Suffix;
      if (LargeSize < 0 || Size > LargeSize) LargeSize = Size, Large = Suffix;
    }
    if (SmallSize < 0 || SmallSize == LargeSize) return;
    std::printf("\ngrowth from %lld to %lld (CPU time per iteration)\n", SmallSize, LargeSize);
    for (const std::string& Base : {Pair.Engine, Pair.Yardstick}) {
      const double From = FSeconds.at(Base + Small), To = FSeconds.at(Base + Large);
      const double Unit = FSeconds.at(Base + Large) / FTimes.at(Base + Large);
      std::printf("%-40s %11.3f %-2s -> %11.3f %-2s %7.2fx, %+11.3f %s added\n", Base.c_str(), From / Unit,
                  FUnits.at(Base + Large).c_str(), To / Unit, FUnits.at(Base + Large).c_str(),
                  From > 0 ? To / From : 0.0, (To - From) / Unit, FUnits.at(Base + Large).c_str());
    }
  }

  std::vector<TRatioPair> FPairs;
  std::map<std::string, double> FTimes;
  std::map<std::string, double> FSeconds;
  std::map<std::string, std::string> FUnits;
  std::map<std::string, bool> FFromMedian;
};

inline int RunWithRatios(int argc, char** argv, std::vector<TRatioPair> Pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter Reporter(std::move(Pairs));
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace diridi::bench

// The program's main: the benchmarks, then the ratios of Pairs (a braced
// list of {engine, yardstick} names).
#define DIRIDI_BENCHMARK_MAIN_WITH_RATIOS(...)                                 \
  int main(int argc, char** argv) {                                            \
    return ::diridi::bench::RunWithRatios(argc, argv, {__VA_ARGS__});          \
  }
