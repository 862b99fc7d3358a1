// TDIRIDINumberRuns: a set of positive numbers held as sorted runs of
// neighbouring numbers.
//
// It holds the record locks a table manager keeps until its transaction
// ends. The rows one statement locks mostly come in rising order and lie
// side by side, so the set is mostly one run or a few: adding the number
// after the last member extends the last run, and a test for a member
// looks at the last run first and searches the runs only when that fails.
// Numbers in any order are taken too (a search, and an insertion or a
// merge of two runs).
//
// BitSet and NextBitSet answer as TDIRIDISparseBitmap's do, without its
// BitCount limit. Numbers below 1 are never members; adding one is a
// programmer's error and is ignored. One thread at a time, under its
// owner's serialisation.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDINumberRuns {
 public:
  // First .. Last, both members.
  struct TRun {
    Integer First;
    Integer Last;
  };

  bool Empty() const { return FRuns.empty(); }
  bool BitSet(Integer Value) const {
    if (FRuns.empty()) return false;
    const TRun& Back = FRuns.back();
    if (Value >= Back.First) return Value <= Back.Last;
    return FoundBelowLast(Value);
  }
  void Add(Integer Value) {
    if (!FRuns.empty() && Value == FRuns.back().Last + 1 && Value > 0) {
      ++FRuns.back().Last;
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
  // The runs in rising order, none touching the next. Valid until the set
  // changes.
  const std::vector<TRun>& Runs() const { return FRuns; }

 private:
  bool FoundBelowLast(Integer Value) const;
  void AddAnywhere(Integer Value);

  std::vector<TRun> FRuns;
};

}  // namespace diridi
