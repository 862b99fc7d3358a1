// TDIRIDIVisitedPages: the pages a walk along a chain of pages (a descent,
// a run of leaves) has entered, so that a damaged link leading back to one
// of them is seen. Most walks enter a few pages: those are kept in place
// and compared one by one, and only a long walk allocates a set.
#pragma once

#include <array>
#include <unordered_set>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIVisitedPages {
 public:
  // False when Page was entered before.
  bool Enter(Integer Page) {
    if (FMany.empty()) {
      for (Integer I = 0; I < FCount; ++I) {
        if (FFew[static_cast<std::size_t>(I)] == Page) return false;
      }
      if (FCount < kFew) {
        FFew[static_cast<std::size_t>(FCount++)] = Page;
        return true;
      }
      FMany.insert(FFew.begin(), FFew.end());
    }
    return FMany.insert(Page).second;
  }

 private:
  static constexpr Integer kFew = 16;
  std::array<Integer, kFew> FFew{};
  Integer FCount = 0;
  std::unordered_set<Integer> FMany;
};

}  // namespace diridi
