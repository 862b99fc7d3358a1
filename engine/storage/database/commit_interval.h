// How many rows a batch of changes in one transaction takes before it is
// committed, when nobody gave a number: as many records as the data cache
// holds twice over (a batch grows the cache instead of writing, and the
// commit writes it in runs), at most the cache's buffer count, at least 1.
// The SQL engine's modifying statements and the text import use it.
#pragma once

#include <algorithm>

namespace diridi {

inline long long DefaultCommitInterval(long long PhysicalRecordSize, long long MaxDataBufferSize,
                                       long long MaxDataBufferCount) {
  const long long BySize = PhysicalRecordSize > 0 ? 2 * MaxDataBufferSize / PhysicalRecordSize : 1;
  return std::clamp<long long>(std::min(BySize, MaxDataBufferCount), 1, 0x7FFFFFFF);
}

}  // namespace diridi
