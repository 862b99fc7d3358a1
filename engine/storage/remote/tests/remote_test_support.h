// Small helpers shared by the remote protocol's tests.
#pragma once

#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi::testing {

// The engine error code F raised, 0 when it raised none.
inline Word EngineErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

inline std::vector<Byte> Bytes(std::initializer_list<int> Values) {
  std::vector<Byte> Result;
  for (int V : Values) Result.push_back(static_cast<Byte>(V));
  return Result;
}

inline std::vector<Byte> Slice(const Byte* Data, int From, int To) {
  return std::vector<Byte>(Data + From, Data + To);
}

}  // namespace diridi::testing
