// TDIRIDIQueryList<T>: an object list of the SQL object model that holds
// one kind of object.
//
// Every list of a parsed statement (result columns, source tables, joins,
// ORDER BY items ...) is an engine object list (object_list.h); this thin
// layer only types it, so that callers read T* without casts and iterate
// with range-for. Ownership is the base list's: an owning list frees its
// objects when they are deleted, cut off, cleared or still held when the
// list goes; Extract hands one back without freeing it.
//
// Threads: a list belongs to its query, used by one thread at a time.
#pragma once

#include <iterator>

#include "engine/foundation/containers/object_list.h"

namespace diridi {

template <typename T>
class TDIRIDIQueryList : public TDIRIDIObjectList {
 public:
  explicit TDIRIDIQueryList(bool OwnsObjects) : TDIRIDIObjectList(OwnsObjects) {}

  T* Items(Integer Index) const { return static_cast<T*>(GetObject(Index)); }
  T* FirstItem() const { return static_cast<T*>(First()); }
  T* LastItem() const { return static_cast<T*>(Last()); }
  void Add(T* Value) { TDIRIDIObjectList::Add(Value); }
  void Insert(Integer Index, T* Value) { TDIRIDIObjectList::Insert(Index, Value); }
  T* Extract(Integer Index) { return static_cast<T*>(TDIRIDIObjectList::Extract(Index)); }
  bool Empty() const { return Count() == 0; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T**;
    using reference = T*;

    iterator(const TDIRIDIQueryList* List, Integer Index) : FList(List), FIndex(Index) {}
    T* operator*() const { return FList->Items(FIndex); }
    iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator==(const iterator& Other) const { return FIndex == Other.FIndex; }

   private:
    const TDIRIDIQueryList* FList;
    Integer FIndex;
  };
  // The list must not change while it is walked.
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, Count()); }
};

}  // namespace diridi
