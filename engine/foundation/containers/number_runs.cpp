#include "engine/foundation/containers/number_runs.h"

#include <algorithm>
#include <iterator>

namespace diridi {
namespace {

using TRuns = std::vector<TDIRIDINumberRuns::TRun>;

// The first run that starts above Value.
TRuns::const_iterator RunAbove(const TRuns& Runs, Integer Value) {
  return std::upper_bound(Runs.begin(), Runs.end(), Value,
                          [](Integer V, const TDIRIDINumberRuns::TRun& Run) { return V < Run.First; });
}

}  // namespace

bool TDIRIDINumberRuns::FoundBelowLast(Integer Value) const {
  const auto Above = RunAbove(FRuns, Value);
  return Above != FRuns.begin() && Value <= std::prev(Above)->Last;
}

void TDIRIDINumberRuns::AddAnywhere(Integer Value) {
  if (Value < 1) return;
  const auto Index = static_cast<std::size_t>(RunAbove(FRuns, Value) - FRuns.begin());
  // The run before, if any, holds Value or ends just below it.
  if (Index > 0) {
    TRun& Before = FRuns[Index - 1];
    if (Value <= Before.Last) return;
    if (Value == Before.Last + 1) {
      Before.Last = Value;
      // Value may close the gap to the next run.
      if (Index < FRuns.size() && FRuns[Index].First == Value + 1) {
        Before.Last = FRuns[Index].Last;
        FRuns.erase(FRuns.begin() + static_cast<std::ptrdiff_t>(Index));
      }
      return;
    }
  }
  if (Index < FRuns.size() && FRuns[Index].First == Value + 1) {
    FRuns[Index].First = Value;
    return;
  }
  FRuns.insert(FRuns.begin() + static_cast<std::ptrdiff_t>(Index), TRun{Value, Value});
}

void TDIRIDINumberRuns::Remove(Integer Value) {
  const auto Above = RunAbove(FRuns, Value);
  if (Above == FRuns.begin()) return;
  const auto Index = static_cast<std::size_t>(Above - FRuns.begin()) - 1;
  TRun& Run = FRuns[Index];
  if (Value > Run.Last) return;
  if (Run.First == Run.Last) {
    FRuns.erase(FRuns.begin() + static_cast<std::ptrdiff_t>(Index));
  } else if (Value == Run.First) {
    ++Run.First;
  } else if (Value == Run.Last) {
    --Run.Last;
  } else {
    const TRun Upper{Value + 1, Run.Last};
    Run.Last = Value - 1;
    FRuns.insert(FRuns.begin() + static_cast<std::ptrdiff_t>(Index) + 1, Upper);
  }
}

void TDIRIDINumberRuns::RemoveBelow(Integer Value) {
  if (Value <= 1) return;
  auto Kept = RunAbove(FRuns, Value - 1);
  // A run reaching Value keeps its part from Value on.
  if (Kept != FRuns.begin() && std::prev(Kept)->Last >= Value) --Kept;
  const auto First = static_cast<std::size_t>(Kept - FRuns.begin());
  FRuns.erase(FRuns.begin(), FRuns.begin() + static_cast<std::ptrdiff_t>(First));
  if (!FRuns.empty() && FRuns.front().First < Value) FRuns.front().First = Value;
}

bool TDIRIDINumberRuns::NextBitSet(Integer& Value) const {
  if (Value < 0) Value = 0;
  const auto Above = RunAbove(FRuns, Value);
  // Within the run before: the number after Value.
  if (Above != FRuns.begin() && Value < std::prev(Above)->Last) {
    ++Value;
    return true;
  }
  if (Above == FRuns.end()) return false;
  Value = Above->First;
  return true;
}

}  // namespace diridi
