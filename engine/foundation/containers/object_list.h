// TDIRIDIObjectList: a growable array of engine objects that may own them.
//
// Expression argument lists, field and index definition lists, table and
// file lists and every list of the SQL object model are object lists. An
// owning list (OwnsObjects, fixed at creation) frees an object when it is
// deleted from the list, cut off by a smaller Count, cleared away or still
// held when the list is freed; Extract and the Objects setter hand objects
// over without freeing them. A list that does not own its objects never
// frees anything.
//
// Capacity grows to the needed count rounded up to a multiple of
// GetExpandSize() (256) and never shrinks. Indexes are 0-based; an index
// outside the list raises EDIRIDIError "List index out of bounds (<index>)".
//
// Threads: a list belongs to one owner, whose lock protects it.
#pragma once

#include <functional>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

// Compares two entries: -1, 0 or 1 (any other value counts as equal).
using TDIRIDIObjectCompare = std::function<Integer(TDIRIDIBaseObject* A, TDIRIDIBaseObject* B)>;

class TDIRIDIObjectList : public TDIRIDIBaseObject {
 public:
  explicit TDIRIDIObjectList(bool OwnsObjects);
  ~TDIRIDIObjectList() override;
  TDIRIDIObjectList(const TDIRIDIObjectList&) = delete;
  TDIRIDIObjectList& operator=(const TDIRIDIObjectList&) = delete;

  bool OwnsObjects() const { return FOwnsObjects; }
  Integer Count() const { return FCount; }
  // A smaller count frees the owned objects beyond it, from the end; a
  // larger one appends empty entries. A negative count raises EDIRIDIError.
  void SetCount(Integer Value);
  Integer Capacity() const { return static_cast<Integer>(FObjects.size()); }

  // In line: every list of the SQL object model is read through it, many
  // times for each row a statement writes.
  TDIRIDIBaseObject* GetObject(Integer Index) const {
    if (Index < 0 || Index >= FCount) RaiseIndexError(Index);
    return FObjects[static_cast<size_t>(Index)];
  }
  // Stores Value at Index; the object that was there is not freed (the
  // caller takes it back).
  void SetObject(Integer Index, TDIRIDIBaseObject* Value);

  void Add(TDIRIDIBaseObject* Value);
  // Index may be Count (appends).
  void Insert(Integer Index, TDIRIDIBaseObject* Value);
  // Frees the object when owning, then closes the gap.
  void Delete(Integer Index);
  // Removes the object without freeing it; the caller owns it now.
  TDIRIDIBaseObject* Extract(Integer Index);
  // Find, then Delete; False when the object is not in the list.
  bool Remove(TDIRIDIBaseObject* Value);
  // Moves the object at Index to position NewIndex, the others closing up.
  void Exchange(Integer Index, Integer NewIndex);
  // The index of the first entry holding that very object, or -1.
  Integer Find(const TDIRIDIBaseObject* Value) const;
  // nullptr when the list is empty.
  TDIRIDIBaseObject* First() const;
  TDIRIDIBaseObject* Last() const;

  // Sorts in place (quicksort, not stable).
  void Sort(const TDIRIDIObjectCompare& CompareFunc);
  // Frees owned objects from the last to the first; the count becomes 0.
  void Clear();
  // Clears, then adds every object of Value (references only). Raises
  // EDIRIDIError when both lists own their objects: both would free them.
  void Assign(const TDIRIDIObjectList& Value);

 protected:
  virtual Integer GetExpandSize() const { return 256; }

 private:
  void CheckIndex(Integer Index, Integer Limit) const;
  [[noreturn]] static void RaiseIndexError(Integer Index);
  void Grow(Integer NeededCount);
  void QuickSort(Integer L, Integer R, const TDIRIDIObjectCompare& CompareFunc);

  const bool FOwnsObjects;
  Integer FCount = 0;
  std::vector<TDIRIDIBaseObject*> FObjects;  // Capacity() entries, FCount in use
};

}  // namespace diridi
