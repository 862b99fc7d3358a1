// TDIRIDIHashJoin: a SELECT's join on one equality with a target column
// that no index serves, read through a hash table of that column instead
// of a filter that would test every target record for each source record.
//
// The table maps each value of the column to the numbers of the target's
// visible records holding it, in physical order, and is built once per
// execution, from the target as its other filters leave it, when the join
// first reads. For a source record the join then reads the records of its
// value in that same order: the rows and their order are those the filter
// gives. A blank source value reads the records whose column is blank,
// as the filter's comparison with a NULL constant does.
//
// Only columns whose equal values are equal bytes qualify (integers,
// dates and times), compared with a source value of the very same type.
//
// Ownership: owned by its join. Threads: a statement is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIExprToken;
class TDIRIDIQueryManager;
class TDIRIDISourceTable;
struct TDIRIDIFieldDefinition;

// One equality of a join condition between a column of the target and an
// expression over the source tables of the column's very type, a type
// whose equal values are equal bytes (integers, dates and times).
struct TDIRIDIByteEquality {
  TDIRIDIExprToken* Column = nullptr;
  TDIRIDIExprToken* Value = nullptr;
  const TDIRIDIFieldDefinition* Field = nullptr;
};

// Whether a join may read Target through lists of its records (a SELECT's
// local target read in physical order).
bool ReadsTargetThroughLists(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Target);
// Equality := Condition when it is such an equality (either side the
// column); false otherwise.
bool AsByteEquality(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition, TDIRIDISourceTable& Target,
                    TDIRIDIByteEquality& Equality);

class TDIRIDIHashJoin {
 public:
  // The join's equality when it can be read through a hash table: Column
  // the target's column, Value the source side; nullptr otherwise (the
  // query is no SELECT, the target is remote or read in an index's order,
  // the condition is anything else, the types differ or are not compared
  // as bytes).
  static TDIRIDIHashJoin* ForCondition(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition,
                                       TDIRIDISourceTable& Target);

  // Reads the target's visible records (its cursor in physical order) into
  // the table.
  void Build(TDIRIDISourceTable& Target);
  bool Built() const { return FBuilt; }
  void Clear();

  // The records whose column equals the source side's value for the
  // current source records (evaluated here), in physical order; valid
  // until the next Build or Clear.
  std::span<const Integer> Matches(TDIRIDIQueryManager& Query);

  const TDIRIDIExprToken& Column() const { return *FColumn; }

 private:
  TDIRIDIHashJoin(TDIRIDIExprToken* Column, TDIRIDIExprToken* Value, Word FieldNum)
      : FColumn(Column), FValue(Value), FFieldNum(FieldNum) {}

  static std::uint64_t KeyOf(const Byte* Bytes, Integer Size);
  // The slot of Key: its own, else the empty one where it would go.
  std::size_t SlotOf(std::uint64_t Key) const;

  TDIRIDIExprToken* FColumn;
  TDIRIDIExprToken* FValue;
  Word FFieldNum;
  bool FBuilt = false;
  // Open addressing on the values, each slot the run of FNumbers that
  // holds its records (Count 0: an empty slot); at most half are used.
  struct TSlot {
    std::uint64_t Key = 0;
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
  };
  std::vector<TSlot> FSlots;
  unsigned FSlotBits = 0;
  std::vector<Integer> FNumbers;
  std::vector<Integer> FBlank;
};

}  // namespace diridi
