#include "engine/foundation/containers/number_runs.h"

#include <iterator>

namespace diridi {

bool TDIRIDINumberRuns::FoundBelowLast(Integer Value) const {
  const auto Above = FRuns.upper_bound(Value);
  return Above != FRuns.begin() && Value <= std::prev(Above)->second;
}

void TDIRIDINumberRuns::AddAnywhere(Integer Value) {
  if (Value < 1) return;
  const auto Above = FRuns.upper_bound(Value);
  // The run before, if any, holds Value or ends just below it.
  if (Above != FRuns.begin()) {
    const auto Before = std::prev(Above);
    if (Value <= Before->second) return;
    if (Value == Before->second + 1) {
      Before->second = Value;
      // Value may close the gap to the next run.
      if (Above != FRuns.end() && Above->first == Value + 1) {
        Before->second = Above->second;
        FRuns.erase(Above);
      }
      return;
    }
  }
  if (Above != FRuns.end() && Above->first == Value + 1) {
    const Integer Last = Above->second;
    FRuns.emplace_hint(FRuns.erase(Above), Value, Last);
    return;
  }
  FRuns.emplace_hint(Above, Value, Value);
}

void TDIRIDINumberRuns::Remove(Integer Value) {
  const auto Above = FRuns.upper_bound(Value);
  if (Above == FRuns.begin()) return;
  const auto Run = std::prev(Above);
  const Integer First = Run->first;
  const Integer Last = Run->second;
  if (Value > Last) return;
  if (Value == First) {
    const auto Next = FRuns.erase(Run);
    if (First < Last) FRuns.emplace_hint(Next, First + 1, Last);
    return;
  }
  Run->second = Value - 1;
  if (Value < Last) FRuns.emplace_hint(Above, Value + 1, Last);
}

void TDIRIDINumberRuns::RemoveBelow(Integer Value) {
  if (Value <= 1) return;
  // The runs that start below Value go; one reaching Value keeps its part
  // from Value on.
  const auto Kept = FRuns.lower_bound(Value);
  Integer Last = 0;
  const bool Reaches = Kept != FRuns.begin() && (Last = std::prev(Kept)->second) >= Value;
  FRuns.erase(FRuns.begin(), Kept);
  if (Reaches) FRuns.emplace(Value, Last);
}

bool TDIRIDINumberRuns::NextBitSet(Integer& Value) const {
  if (Value < 0) Value = 0;
  const auto Above = FRuns.upper_bound(Value);
  // Within the run before: the number after Value.
  if (Above != FRuns.begin() && Value < std::prev(Above)->second) {
    ++Value;
    return true;
  }
  if (Above == FRuns.end()) return false;
  Value = Above->first;
  return true;
}

}  // namespace diridi
