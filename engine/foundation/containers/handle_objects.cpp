/*
 * Stores objects in an array indexed by handle, with a bitmap that decides which handles are in
 * use. Adding takes the lowest clear bit, grows the arrays if needed, then marks the bit and fills
 * the slot; removal undoes both. In a lockable table a second array of the same length holds one
 * lock per handle, made on demand and left in place when its object goes. Lookups and walks ask
 * the bitmap first and then read the slot.
 */
#include "engine/foundation/containers/handle_objects.h"

#include <algorithm>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/memory_routines.h"

namespace diridi {

TDIRIDIHandleObjects::TDIRIDIHandleObjects(Integer MaximumSize, bool ObjectsAreLockable)
    : FLockableObjects(ObjectsAreLockable) {
  if (MaximumSize < 0) {
    throw EDIRIDIError("Invalid handle objects container size (" + std::to_string(MaximumSize) + ")");
  }
  FHandles.SetBitCount(MaximumSize);
  // Tables below 16 handles would get a quantum of 0; they grow one slot at
  // a time instead.
  FObjectExpandCount = std::max<Integer>(MaximumSize / 16, 1);
}

TDIRIDIHandleObjects::~TDIRIDIHandleObjects() {
  // Runs while the locks still exist, since an object being freed may call back into the table.
  FreeObjects();
  if (FLockableObjects && FObjectLocks) {
    TCriticalSectionGuard Guard(FLockSection);
    for (Integer I = 0; I < ObjectCapacity(); ++I) {
      // Locks belong to handles, not objects, so they outlive FreeObjects and are deleted here.
      delete FObjectLocks[I].exchange(nullptr);
    }
  }
}

void TDIRIDIHandleObjects::SetNumObjects(Integer Value) {
  if (Value <= FNumObjects) return;
  const Integer OldCapacity = ObjectCapacity();
  if (Value > OldCapacity) {
    // Grows by whole quanta: with a MaximumSize of 100 the quantum is 6, so a request for 8 slots
    // allocates 12.
    const Integer NewCapacity =
        static_cast<Integer>(RoundUpToMultiple(Value, FObjectExpandCount));
    // Everything that can fail is done before the table changes.
    std::unique_ptr<std::atomic<TDIRIDIReadWriteLock*>[]> NewLocks;
    if (FLockableObjects) {
      NewLocks = std::make_unique<std::atomic<TDIRIDIReadWriteLock*>[]>(NewCapacity);
      for (Integer I = 0; I < NewCapacity; ++I) {
        // Only the pointers are copied. Dropping either array frees no lock, so a failure further
        // on leaves the old array in full use.
        NewLocks[I].store(I < OldCapacity ? FObjectLocks[I].load() : nullptr);
      }
    }
    // ObjectCapacity reads this vector's size, so the lock array must take the same length right
    // after; that move cannot throw.
    FObjects.resize(static_cast<size_t>(NewCapacity), nullptr);
    if (FLockableObjects) FObjectLocks = std::move(NewLocks);
  }
  FNumObjects = Value;
}

void TDIRIDIHandleObjects::AddObject(TDIRIDIHandleObject* Value, bool AcquireLock) {
  Integer H = 0;
  if (!FHandles.NextBitClear(H)) {
    throw EDIRIDIError("Handle objects container capacity (" + std::to_string(MaximumSize()) +
                       ") exceeded");
  }
  // Grow first: should it fail, the handle is not yet marked used.
  if (H + 1 > FNumObjects) SetNumObjects(H + 1);
  FHandles.SetBit(H);
  FObjects[static_cast<size_t>(H)] = Value;
  Value->SetHandle(H);
  // The handle's lock may still be held from an earlier object that was removed without releasing
  // it, so even a new object can fail to get it.
  if (AcquireLock && FLockableObjects && !LockObject(Value, 1)) {
    // The caller frees an object it could not add; left in the table, it
    // would be freed a second time with the table.
    FObjects[static_cast<size_t>(H)] = nullptr;
    FHandles.ClearBit(H);
    Value->SetHandle(0);
    throw EDIRIDIError("Cannot lock new handle object (" + std::to_string(H) + ")");
  }
}

void TDIRIDIHandleObjects::SetObject(TDIRIDIHandleObject* Value) {
  const Integer H = Value->Handle();
  if (!ValidHandle(H)) return;
  if (H + 1 > FNumObjects) SetNumObjects(H + 1);
  FHandles.SetBit(H);
  FObjects[static_cast<size_t>(H)] = Value;
}

void TDIRIDIHandleObjects::ClearObject(TDIRIDIHandleObject* Value) {
  const Integer H = Value->Handle();
  if (!ValidHandle(H)) return;
  FHandles.ClearBit(H);
  // A valid handle can lie beyond the arrays if nothing was stored that high.
  if (H < FNumObjects) FObjects[static_cast<size_t>(H)] = nullptr;
}

bool TDIRIDIHandleObjects::RemoveObject(TDIRIDIHandleObject* Value, bool ReleaseLock) {
  const Integer H = Value->Handle();
  if (H == 0) return false;
  bool WasUsed = false;
  if (ObjectExists(H)) {
    WasUsed = true;
    FHandles.ClearBit(H);
    FObjects[static_cast<size_t>(H)] = nullptr;
    // Must come before the handle is set to 0, because UnlockObject finds the lock through Value's
    // handle.
    if (ReleaseLock && FLockableObjects && !FFreeing) UnlockObject(Value);
  }
  Value->SetHandle(0);
  return WasUsed;
}

bool TDIRIDIHandleObjects::ObjectExists(Integer Handle) const {
  return ValidHandle(Handle) && FHandles.BitSet(Handle);
}

TDIRIDIHandleObject* TDIRIDIHandleObjects::FindObject(Integer Handle) const {
  if (!ObjectExists(Handle) || Handle >= FNumObjects) return nullptr;
  return FObjects[static_cast<size_t>(Handle)];
}

bool TDIRIDIHandleObjects::NextObject(Integer& Handle, TDIRIDIHandleObject*& HandleObject) const {
  Integer H = std::max<Integer>(Handle, 0);
  if (FHandles.NextBitSet(H)) {
    // Handle moves only on success, so it keeps the last handle found when the walk ends.
    Handle = H;
    HandleObject = FindObject(H);
    return true;
  }
  HandleObject = nullptr;
  return false;
}

void TDIRIDIHandleObjects::FreeObjects() {
  struct TFreeingFlag {
    bool& Flag;
    explicit TFreeingFlag(bool& F) : Flag(F) { Flag = true; }
    // Resets the flag on every way out of FreeObjects, exceptions included.
    ~TFreeingFlag() { Flag = false; }
  } Freeing(FFreeing);
  // Each step searches afresh: freeing one object may remove others.
  Integer H = 0;
  while (FHandles.NextBitSet(H)) {
    FHandles.ClearBit(H);
    TDIRIDIHandleObject* Obj = nullptr;
    // Empties the slot before the delete, so a lookup made from the destructor cannot return the
    // dying object.
    if (H < FNumObjects) std::swap(Obj, FObjects[static_cast<size_t>(H)]);
    delete Obj;
  }
}

TDIRIDIReadWriteLock* TDIRIDIHandleObjects::ObjectLock(Integer Handle, bool Make) {
  std::atomic<TDIRIDIReadWriteLock*>& Entry = FObjectLocks[Handle];
  TDIRIDIReadWriteLock* Lock = Entry.load(std::memory_order_acquire);
  if (Lock != nullptr || !Make) return Lock;
  TCriticalSectionGuard Guard(FLockSection);
  // Looks again under the guard, as another thread may have made the lock since the first load.
  Lock = Entry.load(std::memory_order_acquire);
  if (Lock == nullptr) {
    Lock = new TDIRIDIReadWriteLock();
    // The release store pairs with the acquire load above: a thread that sees the pointer without
    // the guard also sees a fully built lock.
    Entry.store(Lock, std::memory_order_release);
  }
  return Lock;
}

bool TDIRIDIHandleObjects::LockObject(TDIRIDIHandleObject* Value, Cardinal WaitTimeout) {
  const Integer H = Value->Handle();
  // A handle beyond the arrays has never been stored here; its lock slot
  // does not exist.
  if (!FLockableObjects || !ValidHandle(H) || H >= FNumObjects) return false;
  return ObjectLock(H, true)->EnterWrite(WaitTimeout);
}

bool TDIRIDIHandleObjects::UnlockObject(TDIRIDIHandleObject* Value) {
  const Integer H = Value->Handle();
  if (!FLockableObjects || !ValidHandle(H) || H >= FNumObjects) return false;
  // Makes no lock here: one that was never made cannot be held.
  TDIRIDIReadWriteLock* Lock = ObjectLock(H, false);
  return Lock != nullptr && Lock->LeaveWrite();
}

}  // namespace diridi
