// The rows the table benchmarks load: (ID, Name, Qty) with IDs a random
// permutation of 1..Count, names of 8 to NameLength random lowercase
// letters and quantities 0..9999 (many duplicates), the same for every
// program and run, and the engine caches that hold such a table. Header
// only.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi::bench {

struct TBenchRow {
  Integer ID;
  std::string Name;
  Integer Qty;
};

// xorshift32: fast, and the same sequence everywhere.
class TBenchRandom {
 public:
  explicit TBenchRandom(Cardinal Seed) : FState(Seed) {}
  Cardinal Next() {
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    return FState;
  }

 private:
  Cardinal FState;
};

// Caches of the engine that hold every page of a table of these rows.
inline void UseLargeCaches() {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  Engine.SetMaxIndexBufferSize(1 << 30);
  Engine.SetMaxIndexBufferCount((1 << 30) / 4096);
  Engine.SetMaxDataBufferSize(1 << 30);
  Engine.SetMaxDataBufferCount(1 << 22);
}

inline std::vector<TBenchRow> MakeBenchRows(Integer Count, Integer NameLength) {
  TBenchRandom Random(2463534242u);
  std::vector<TBenchRow> R(static_cast<size_t>(Count));
  for (Integer I = 0; I < Count; ++I) R[static_cast<size_t>(I)].ID = I + 1;
  for (Integer I = Count - 1; I > 0; --I) std::swap(R[static_cast<size_t>(I)].ID, R[Random.Next() % (I + 1)].ID);
  for (TBenchRow& Row : R) {
    const Cardinal Length = 8 + Random.Next() % static_cast<Cardinal>(NameLength - 7);
    for (Cardinal C = 0; C < Length; ++C) Row.Name.push_back(static_cast<char>('a' + Random.Next() % 26));
    Row.Qty = static_cast<Integer>(Random.Next() % 10000);
  }
  return R;
}

// The rows of the filter and SQL benchmarks: (Id, Name, Code, Amount) with
// Ids 1..Count in order, names "Name" and a number below 100000, codes
// below CodeCount and amounts 0.00..999.99, the same for a given seed.
struct TCodeAmountRow {
  Integer Id;
  std::string Name;
  Integer Code;
  double Amount;
};

inline std::vector<TCodeAmountRow> MakeCodeAmountRows(Integer Count, Integer CodeCount, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<TCodeAmountRow> Result(static_cast<size_t>(Count));
  Integer Id = 0;
  for (TCodeAmountRow& R : Result) {
    R.Id = ++Id;
    R.Name = "Name" + std::to_string(Random() % 100000);
    R.Code = static_cast<Integer>(Random() % static_cast<Cardinal>(CodeCount));
    R.Amount = (Random() % 100000) / 100.0;
  }
  return Result;
}

}  // namespace diridi::bench
