/*
 * Holds object pointers in a vector whose size is the capacity, while FCount says how many leading
 * slots are in use. Adding goes through Insert and Grow, single removal through Extract, and Clear
 * and the destructor through SetCount, which together keep every slot from FCount on null. Objects
 * are freed only in SetCount and Delete, and only by an owning list, after the object has left the
 * array.
 */
#include "engine/foundation/containers/object_list.h"

#include <string>
#include <utility>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/memory_routines.h"

namespace diridi {

TDIRIDIObjectList::TDIRIDIObjectList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TDIRIDIObjectList::~TDIRIDIObjectList() { Clear(); }

void TDIRIDIObjectList::CheckIndex(Integer Index, Integer Limit) const {
  if (Index < 0 || Index >= Limit) RaiseIndexError(Index);
}

void TDIRIDIObjectList::RaiseIndexError(Integer Index) {
  throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TDIRIDIObjectList::Grow(Integer NeededCount) {
  if (NeededCount <= Capacity()) return;
  // With the default step of 256, a needed count of 1 gives 256 slots and 257 gives 512. A derived
  // class can change the step through GetExpandSize.
  FObjects.resize(static_cast<size_t>(RoundUpToMultiple(NeededCount, GetExpandSize())), nullptr);
}

void TDIRIDIObjectList::SetCount(Integer Value) {
  if (Value < 0) throw EDIRIDIError("List count out of bounds (" + std::to_string(Value) + ")");
  if (Value > FCount) {
    Grow(Value);
    for (Integer I = FCount; I < Value; ++I) FObjects[static_cast<size_t>(I)] = nullptr;
    FCount = Value;
    return;
  }
  // One entry at a time, so that an object whose destructor looks at the
  // list finds it consistent.
  while (FCount > Value) {
    TDIRIDIBaseObject* Obj = nullptr;
    std::swap(Obj, FObjects[static_cast<size_t>(FCount - 1)]);
    --FCount;
    // The slot is already null and the count lowered, so the destructor cannot find its own object
    // here. The loop tests FCount afresh each time, so it also copes with a destructor that
    // shortens the list.
    if (FOwnsObjects) delete Obj;
  }
}

void TDIRIDIObjectList::SetObject(Integer Index, TDIRIDIBaseObject* Value) {
  CheckIndex(Index, FCount);
  FObjects[static_cast<size_t>(Index)] = Value;
}

void TDIRIDIObjectList::Add(TDIRIDIBaseObject* Value) { Insert(FCount, Value); }

void TDIRIDIObjectList::Insert(Integer Index, TDIRIDIBaseObject* Value) {
  CheckIndex(Index, FCount + 1);
  Grow(FCount + 1);
  // Shifting runs from the end down, so each pointer is copied before its slot is overwritten.
  for (Integer I = FCount; I > Index; --I) {
    FObjects[static_cast<size_t>(I)] = FObjects[static_cast<size_t>(I - 1)];
  }
  FObjects[static_cast<size_t>(Index)] = Value;
  ++FCount;
}

TDIRIDIBaseObject* TDIRIDIObjectList::Extract(Integer Index) {
  CheckIndex(Index, FCount);
  TDIRIDIBaseObject* Obj = FObjects[static_cast<size_t>(Index)];
  for (Integer I = Index; I < FCount - 1; ++I) {
    FObjects[static_cast<size_t>(I)] = FObjects[static_cast<size_t>(I + 1)];
  }
  --FCount;
  FObjects[static_cast<size_t>(FCount)] = nullptr;
  return Obj;
}

void TDIRIDIObjectList::Delete(Integer Index) {
  // The gap is closed before the object is freed, so its destructor sees a list without it.
  TDIRIDIBaseObject* Obj = Extract(Index);
  if (FOwnsObjects) delete Obj;
}

bool TDIRIDIObjectList::Remove(TDIRIDIBaseObject* Value) {
  const Integer Index = Find(Value);
  if (Index < 0) return false;
  Delete(Index);
  return true;
}

// This is a move, not a swap: with A, B, C, D, Exchange(0, 2) extracts A and inserts it at 2,
// giving B, C, A, D. Both indexes are checked before anything is taken out, and the insertion fits
// the existing capacity.
void TDIRIDIObjectList::Exchange(Integer Index, Integer NewIndex) {
  CheckIndex(Index, FCount);
  CheckIndex(NewIndex, FCount);
  if (Index == NewIndex) return;
  TDIRIDIBaseObject* Obj = Extract(Index);
  Insert(NewIndex, Obj);
}

Integer TDIRIDIObjectList::Find(const TDIRIDIBaseObject* Value) const {
  for (Integer I = 0; I < FCount; ++I) {
    if (FObjects[static_cast<size_t>(I)] == Value) return I;
  }
  return -1;
}

TDIRIDIBaseObject* TDIRIDIObjectList::First() const {
  return FCount > 0 ? FObjects[0] : nullptr;
}

TDIRIDIBaseObject* TDIRIDIObjectList::Last() const {
  return FCount > 0 ? FObjects[static_cast<size_t>(FCount - 1)] : nullptr;
}

void TDIRIDIObjectList::QuickSort(Integer L, Integer R, const TDIRIDIObjectCompare& CompareFunc) {
  auto At = [this](Integer I) -> TDIRIDIBaseObject*& { return FObjects[static_cast<size_t>(I)]; };
  Integer I = 0;
  do {
    I = L;
    Integer J = R;
    TDIRIDIBaseObject* Pivot = At((L + R) / 2);
    do {
      // The bounds keep a comparison that is not a proper order (one that
      // calls the pivot smaller than itself) from running off the list.
      while (I < R && CompareFunc(At(I), Pivot) == -1) ++I;
      while (J > L && CompareFunc(At(J), Pivot) == 1) --J;
      // Entries equal to the pivot are swapped too, and both indexes then step past them, so the
      // partition always advances.
      if (I <= J) {
        std::swap(At(I), At(J));
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(L, J, CompareFunc);
    L = I;
  } while (I < R);
}

void TDIRIDIObjectList::Sort(const TDIRIDIObjectCompare& CompareFunc) {
  // An empty compare function leaves the order as it is, since calling it would throw.
  if (FCount >= 2 && CompareFunc) QuickSort(0, FCount - 1, CompareFunc);
}

void TDIRIDIObjectList::Clear() { SetCount(0); }

void TDIRIDIObjectList::Assign(const TDIRIDIObjectList& Value) {
  if (&Value == this) return;
  // Checked before Clear, so a refused assignment leaves this list unchanged. An empty owning
  // source is accepted, as there is nothing two lists could free.
  if (FOwnsObjects && Value.FOwnsObjects && Value.FCount > 0) {
    throw EDIRIDIError("Cannot assign owned objects to a list that owns its objects");
  }
  Clear();
  Grow(Value.FCount);
  for (Integer I = 0; I < Value.FCount; ++I) Add(Value.FObjects[static_cast<size_t>(I)]);
}

}  // namespace diridi
