// Cost of the handle table's hot paths: handing out and taking back the
// lowest free handle in a table that is mostly full, finding an object by
// handle, walking all handles in order, and taking and releasing an
// object's own lock.
#include <benchmark/benchmark.h>

#include "engine/foundation/containers/handle_objects.h"

namespace diridi {
namespace {

constexpr Integer TableSize = 4096;

class TBenchObject : public TDIRIDIHandleObject {};

// Fills all handles but one near the top, so each add searches the bitmap,
// and hands back the object taken out of that one (the table owns the rest).
TBenchObject* FillAllButOne(TDIRIDIHandleObjects& Table) {
  TBenchObject* Loose = nullptr;
  for (Integer H = 1; H <= TableSize; ++H) {
    auto* Object = new TBenchObject;
    Table.AddObject(Object, false);
    if (H == TableSize - 99) Loose = Object;
  }
  Table.RemoveObject(Loose, false);
  return Loose;
}

void BM_AddRemoveLowestFreeHandle(benchmark::State& State) {
  TDIRIDIHandleObjects Table(TableSize, false);
  TBenchObject* Loose = FillAllButOne(Table);
  for (auto _ : State) {
    Table.AddObject(Loose, false);
    Table.RemoveObject(Loose, false);
  }
  delete Loose;
}
BENCHMARK(BM_AddRemoveLowestFreeHandle);

void BM_FindObject(benchmark::State& State) {
  TDIRIDIHandleObjects Table(TableSize, false);
  delete FillAllButOne(Table);
  Integer H = 0;
  for (auto _ : State) {
    H = H % TableSize + 1;
    benchmark::DoNotOptimize(Table.FindObject(H));
  }
}
BENCHMARK(BM_FindObject);

void BM_WalkAllHandles(benchmark::State& State) {
  TDIRIDIHandleObjects Table(TableSize, false);
  delete FillAllButOne(Table);
  for (auto _ : State) {
    Integer H = 0;
    TDIRIDIHandleObject* Obj = nullptr;
    while (Table.NextObject(H, Obj)) benchmark::DoNotOptimize(Obj);
  }
  State.SetItemsProcessed(State.iterations() * (TableSize - 1));
}
BENCHMARK(BM_WalkAllHandles);

void BM_LockUnlockObject(benchmark::State& State) {
  TDIRIDIHandleObjects Table(TableSize, true);
  auto* Obj = new TBenchObject;
  Table.AddObject(Obj, false);
  for (auto _ : State) {
    Table.LockObject(Obj, 0xFFFFFFFFu);
    Table.UnlockObject(Obj);
  }
}
BENCHMARK(BM_LockUnlockObject);

}  // namespace
}  // namespace diridi
