// TGroupRows: the rows of a GROUP BY gathered in memory while the
// candidates are read, one per group, then written to the result table in
// the order the groups began.
//
// A group is found by the key of the result's "GroupBy" index over the
// grouping columns, and two rows share a group when that index compares
// their keys equal (a locale's order may make different texts equal), as a
// search of the index would find it. Written in the order they began,
// the groups take the RecordIDs that appending each group's first row
// would have given them, and a group row is hashed when rows were
// combined into it, as rewriting it in the table hashes it.
//
// The memory is bounded: once the rows take GroupRowsMemoryBound bytes,
// Full says so and the caller writes them and goes on through the table.
//
// One execution of one statement, on one thread; the result cursor must
// outlive the object and keep its "GroupBy" index meanwhile.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/cursor/index/key_comparer.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;

// The bytes the group rows of one statement may take in memory, 64 MiB
// unless set (tests lower it to reach the table with a few groups). Any
// thread.
std::size_t GroupRowsMemoryBound();
void SetGroupRowsMemoryBound(std::size_t Bytes);

class TGroupRows {
 public:
  struct TGroup {
    std::vector<Byte> Key;  // the grouping columns' key
    std::vector<Byte> Row;  // the group's row, the result's record size
    bool Combined = false;  // a row was combined into it
  };

  // Result: on its "GroupBy" index, whose first GroupColumns key fields
  // (all of them) are the grouping columns.
  TGroupRows(TDIRIDICursor& Result, Integer GroupColumns);
  TGroupRows(const TGroupRows&) = delete;
  TGroupRows& operator=(const TGroupRows&) = delete;

  // The group of a filled result row; nullptr when it has none yet, and
  // then Row becomes its group's row.
  TGroup* Find(const Byte* Row);
  // Whether the rows reached the memory bound.
  bool Full() const { return FBytes >= FBound; }
  // Appends the group rows in the order they began and forgets them.
  void Write();

 private:
  struct TKeyLess {
    const TDIRIDIKeyComparer* Comparer;
    Word Length;
    bool operator()(std::string_view A, std::string_view B) const {
      return Comparer->CompareKeys(reinterpret_cast<const Byte*>(A.data()), reinterpret_cast<const Byte*>(B.data()),
                                   Length) < 0;
    }
  };

  TDIRIDICursor& FResult;
  TDIRIDIKeyComparer FComparer;
  std::size_t FKeySize;   // the index's whole key
  std::size_t FKeyLength; // the grouping columns' part of it
  bool FBytewise;
  std::vector<Byte> FKey;
  std::deque<TGroup> FGroups;
  // Keys are views of the groups' own keys: equal bytes (a bytewise
  // order), else equal by the comparer.
  std::unordered_map<std::string_view, TGroup*> FByBytes;
  std::map<std::string_view, TGroup*, TKeyLess> FByOrder;
  std::size_t FBytes = 0;
  std::size_t FBound;
};

}  // namespace diridi
