#include "engine/foundation/values/small_values.h"

namespace diridi {

namespace {
constexpr Integer kMaxRun = 254;  // a run length must fit a key byte below 255
}

Integer DupBytePrefixLength(const Byte* A, const Byte* B, Integer Count) {
  const Integer Limit = Count < kMaxRun ? Count : kMaxRun;
  Integer N = 0;
  while (N < Limit && A[N] == B[N]) ++N;
  return N;
}

Integer TrailByteCount(const Byte* Data, Integer Count) {
  const Integer Limit = Count < kMaxRun ? Count : kMaxRun;
  Integer N = 0;
  while (N < Limit && Data[Count - 1 - N] == 0) ++N;
  return N;
}

}  // namespace diridi
