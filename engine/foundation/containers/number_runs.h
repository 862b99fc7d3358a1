// TDIRIDINumberRuns: a set of positive numbers held as sorted runs of
// neighbouring numbers.
//
// It holds the record locks a table manager keeps until its transaction
// ends. The rows one statement locks mostly come in rising order and lie
// side by side, so the set is mostly one run or a few: adding the number
// after the last member extends the last run in place, and a test for a
// member looks at the last run first. Numbers in any order are taken too,
// each with a search of the runs (a tree keyed by the first number of each
// run), so that a transaction locking rows all over the table costs no
// more per lock than its number of runs' logarithm.
//
// BitSet and NextBitSet answer as TDIRIDISparseBitmap's do, without its
// BitCount limit. Numbers below 1 are never members; adding one is a
// programmer's error and is ignored. One thread at a time, under its
// owner's serialisation.
#pragma once

#include <map>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDINumberRuns {
 public:
  // The runs: each first number with its last (both members), in rising
  // order, none touching the next.
  using TRuns = std::map<Integer, Integer>;

  bool Empty() const { return FRuns.empty(); }
  bool BitSet(Integer Value) const {
    if (FRuns.empty()) return false;
    const auto& [First, Last] = *FRuns.rbegin();
    if (Value >= First) return Value <= Last;
    return FoundBelowLast(Value);
  }
  void Add(Integer Value) {
    if (!FRuns.empty() && Value > 0 && Value == FRuns.rbegin()->second + 1) {
      ++FRuns.rbegin()->second;
      return;
    }
    AddAnywhere(Value);
  }
  void Remove(Integer Value);
  // Every member below Value goes.
  void RemoveBelow(Integer Value);
  void Clear() { FRuns.clear(); }
  // The lowest member above Value.
  bool NextBitSet(Integer& Value) const;
  // Valid until the set changes.
  const TRuns& Runs() const { return FRuns; }

 private:
  bool FoundBelowLast(Integer Value) const;
  void AddAnywhere(Integer Value);

  TRuns FRuns;
};

}  // namespace diridi
