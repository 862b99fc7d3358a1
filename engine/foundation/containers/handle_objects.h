// Handle objects and handle tables.
//
// A handle object is an engine object that others (other objects, remote
// peers) name by a small positive number, its handle, unique within the table
// that holds it; 0 means the object is in no table. Sessions, database
// managers, cursors, filters, blob buffers, threads and sockets are handle
// objects.
//
// TDIRIDIHandleObjects hands out the lowest free handle (1..MaximumSize), so
// a freed handle is the first to come back. It finds objects by handle, walks
// them in handle order and frees them all at the end. A lockable table gives
// every handle a read/write lock of its own, made on first use and kept for
// the next object with the same handle until the table goes.
//
// Ownership: the table owns the objects stored in it and frees them in
// FreeObjects and its destructor. ClearObject and RemoveObject hand an object
// back to the caller without freeing it; SetObject replaces a slot's object
// without freeing the old one (the caller keeps it). When AddObject raises,
// the object is not in the table (slot empty, handle 0) and stays the
// caller's to free.
//
// Threads: adding, removing, finding and walking are not serialised here;
// the owner serialises them (its read/write lock, or one session at a time).
// LockObject and UnlockObject may run on several threads at once, as long as
// no thread adds objects at the same time (that may grow the arrays); the
// making of a per-object lock is serialised by FLockSection.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/bitmap.h"
#include "engine/foundation/os/rw_locks.h"
#include "engine/foundation/os/sync_objects.h"

namespace diridi {

class TDIRIDIHandleObject : public TDIRIDIBaseObject {
 public:
  TDIRIDIHandleObject() = default;
  TDIRIDIHandleObject(const TDIRIDIHandleObject&) = delete;
  TDIRIDIHandleObject& operator=(const TDIRIDIHandleObject&) = delete;

  Integer Handle() const { return FHandle; }
  void SetHandle(Integer Value) { FHandle = Value; }

 private:
  Integer FHandle = 0;
};

class TDIRIDIHandleObjects : public TDIRIDIBaseObject {
 public:
  // A MaximumSize of 0 makes a table that holds nothing; a negative one
  // raises EDIRIDIError.
  TDIRIDIHandleObjects(Integer MaximumSize, bool ObjectsAreLockable);
  ~TDIRIDIHandleObjects() override;
  TDIRIDIHandleObjects(const TDIRIDIHandleObjects&) = delete;
  TDIRIDIHandleObjects& operator=(const TDIRIDIHandleObjects&) = delete;

  // Stores Value under the lowest free handle and sets its Handle. Raises
  // EDIRIDIError "Handle objects container capacity (<MaximumSize>)
  // exceeded" when every handle is in use, and "Cannot lock new handle
  // object (<handle>)" when AcquireLock is set, the table is lockable and
  // the handle's lock cannot be had within 1 ms; after either error Value is
  // not in the table and its handle is 0.
  void AddObject(TDIRIDIHandleObject* Value, bool AcquireLock);

  // Stores Value under the handle it already carries and marks the handle
  // used; an object already there is replaced, not freed. Handles outside
  // 1..MaximumSize are ignored.
  void SetObject(TDIRIDIHandleObject* Value);

  // Marks Value's handle free and empties its slot, without freeing Value;
  // Value keeps its handle number. Handles outside 1..MaximumSize are
  // ignored.
  void ClearObject(TDIRIDIHandleObject* Value);

  // False at once for a handle of 0. Otherwise frees the handle and empties
  // the slot when the handle was in use (releasing the object's lock when
  // ReleaseLock is set, the table is lockable and FreeObjects is not
  // running), sets Value's handle to 0 in every case and returns whether the
  // handle was in use. Value is not freed.
  bool RemoveObject(TDIRIDIHandleObject* Value, bool ReleaseLock);

  bool ObjectExists(Integer Handle) const;
  // The object under Handle, or nullptr for a free or invalid handle.
  TDIRIDIHandleObject* FindObject(Integer Handle) const;
  // The next handle in use above Handle (start with 0) and its object; False
  // (HandleObject nullptr) when none is left.
  bool NextObject(Integer& Handle, TDIRIDIHandleObject*& HandleObject) const;

  // Frees every stored object in ascending handle order. Each handle is
  // marked free before its object is freed, so an object that removes itself
  // from the table while being freed finds its handle already free.
  void FreeObjects();

  // Takes the write side of Value's own lock, waiting at most WaitTimeout ms
  // (InfiniteTimeout: no limit). False when the table is not lockable, when
  // Value's handle is outside 1..MaximumSize or was never stored in this
  // table, or when the wait ran out.
  bool LockObject(TDIRIDIHandleObject* Value, Cardinal WaitTimeout);
  // Releases the write side of Value's lock. False when the table is not
  // lockable, the handle was never stored, the lock was never made, or it
  // was not held.
  bool UnlockObject(TDIRIDIHandleObject* Value);

  Integer MaximumSize() const { return FHandles.BitCount(); }
  bool LockableObjects() const { return FLockableObjects; }
  // One more than the highest handle ever stored; it only grows. Raising it
  // grows the arrays; lower values are ignored.
  Integer NumObjects() const { return FNumObjects; }
  void SetNumObjects(Integer Value);
  // The allocated length of the arrays (a multiple of the growth quantum,
  // MaximumSize div 16) and the quantum itself.
  Integer ObjectCapacity() const { return static_cast<Integer>(FObjects.size()); }
  Integer ObjectExpandCount() const { return FObjectExpandCount; }

 private:
  bool ValidHandle(Integer Handle) const { return Handle >= 1 && Handle <= FHandles.BitCount(); }
  TDIRIDIReadWriteLock* ObjectLock(Integer Handle, bool Make);

  // Guarded by the owner's serialisation.
  TDIRIDIBitmap FHandles;
  const bool FLockableObjects;
  bool FFreeing = false;
  // Owned; index 0 never used. Its size is the capacity of both arrays.
  std::vector<TDIRIDIHandleObject*> FObjects;
  TDIRIDICriticalSection FLockSection;
  // Entries are made under FLockSection and read without it; the array
  // itself is replaced only while growing (owner-serialised).
  std::unique_ptr<std::atomic<TDIRIDIReadWriteLock*>[]> FObjectLocks;
  Integer FNumObjects = 0;
  Integer FObjectExpandCount = 0;
};

}  // namespace diridi
