// A join read through a hash table of the target column's values.
#include "engine/sql/sources/hash_join.h"

#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// Types whose equal values are equal bytes, and at most 8 of them.
bool ComparedAsBytes(Byte Type) {
  switch (Type) {
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
    case DIRIDI_INTEGER:
    case DIRIDI_LARGEINT:
    case DIRIDI_DATE:
    case DIRIDI_TIME:
      return true;
    default:
      return false;
  }
}

// Walks the whole tree below Node: its operands and, for functions and lists, its arguments. One
// column of Table found at any depth is enough, and a null node ends the descent.
bool ReadsTable(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Node, const TDIRIDISourceTable& Table) {
  if (Node == nullptr) return false;
  if (Node->TokenType == etFIELD && ColumnSourceTable(Query, *Node) == &Table) return true;
  if (ReadsTable(Query, Node->LeftExpToken, Table) || ReadsTable(Query, Node->RightExpToken, Table)) return true;
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
    if (ReadsTable(Query, Node->GetArgumentExpToken(I), Table)) return true;
  }
  return false;
}

}  // namespace

bool ReadsTargetThroughLists(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Target) {
  // The open test stands before the cursor tests because those dereference FCursor. An index order
  // is refused since the lists hold records in physical order.
  return Query.FQueryType == qtSelect && Target.IsOpen() && !Target.FCursor->IsRemote() &&
         Target.FCursor->IsPhysicalNavigation();
}

bool AsByteEquality(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition, TDIRIDISourceTable& Target,
                    TDIRIDIByteEquality& Equality) {
  // Only a lone equality qualifies. Two equalities joined by AND have eoAND at the top and are
  // refused here.
  if (Condition == nullptr || Condition->TokenType != etBINARY || Condition->TokenOperator != eoEQ) return false;
  TDIRIDIExprToken* Column = Condition->LeftExpToken;
  TDIRIDIExprToken* Value = Condition->RightExpToken;
  if (Column == nullptr || Value == nullptr) return false;
  // Swaps only the local pointers, so the condition keeps its orientation. The same test then runs
  // again on the new Column and refuses a condition with the target's column on neither side.
  if (Column->TokenType != etFIELD || ColumnSourceTable(Query, *Column) != &Target) std::swap(Column, Value);
  if (Column->TokenType != etFIELD || ColumnSourceTable(Query, *Column) != &Target) return false;
  // The other side reads the source tables only, and is of the column's
  // very type.
  if (!ExpressionHasFields(Value) || ReadsTable(Query, Value, Target)) return false;
  if (!ComparedAsBytes(Column->DataType) || Value->DataType != Column->DataType) return false;
  const TDIRIDIFieldDefinition* Field = Target.FCursor->GetPhysicalFieldDefinition(Column->FieldNumber);
  // At most 8 bytes, because KeyOf copies the value into a 64-bit key and Build reads it into an
  // 8-byte buffer. The two sizes must agree because Build takes the size from the field and
  // Matches from the column token; a difference would give equal values different keys.
  if (Field == nullptr || Field->DataSize != Column->DataSize() || Field->DataSize > 8) return false;
  Equality = {Column, Value, Field};
  return true;
}

TDIRIDIHashJoin* TDIRIDIHashJoin::ForCondition(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Condition,
                                               TDIRIDISourceTable& Target) {
  TDIRIDIByteEquality Equality;
  if (!ReadsTargetThroughLists(Query, Target) || !AsByteEquality(Query, Condition, Target, Equality)) return nullptr;
  return new TDIRIDIHashJoin(Equality.Column, Equality.Value, Equality.Column->FieldNumber);
}

std::uint64_t TDIRIDIHashJoin::KeyOf(const Byte* Bytes, Integer Size) {
  // Zeroed first, so that the bytes beyond Size are the same in each key. Without this, equal
  // 2-byte values could give unequal keys.
  std::uint64_t Key = 0;
  std::memcpy(&Key, Bytes, static_cast<std::size_t>(Size));
  return Key;
}

std::size_t TDIRIDIHashJoin::SlotOf(std::uint64_t Key) const {
  const std::size_t Mask = FSlots.size() - 1;
  // The top FSlotBits bits of the product pick the starting slot: with 4 bits, key 1 starts at
  // slot 9 and key 2 at slot 3. A collision steps on by one and wraps through Mask. FSlotBits must
  // not be 0 here (a shift by 64 is undefined), and the search for an absent key ends only because
  // some slots stay empty.
  std::size_t Slot = static_cast<std::size_t>((Key * 0x9E3779B97F4A7C15ull) >> (64 - FSlotBits));
  while (FSlots[Slot].Count != 0 && FSlots[Slot].Key != Key) Slot = (Slot + 1) & Mask;
  return Slot;
}

void TDIRIDIHashJoin::Clear() {
  FBuilt = false;
  FSlots.clear();
  FSlotBits = 0;
  FNumbers.clear();
  FBlank.clear();
}

void TDIRIDIHashJoin::Build(TDIRIDISourceTable& Target) {
  Clear();
  TDIRIDICursor& Cursor = *Target.FCursor;
  const TDIRIDIFieldDefinition& Field = *Cursor.GetPhysicalFieldDefinition(FFieldNum);
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  Byte Value[8] = {};
  // The visible records with their values, in physical order.
  std::vector<std::pair<std::uint64_t, Integer>> Read;
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    // A record with a nonzero status is not visible and enters neither list.
    if (TDIRIDICursor::GetRecordStatus(Record.data()) != 0) continue;
    const Integer Number = TDIRIDICursor::GetRecordNo(Record.data());
    bool Blank = true;
    ReadFieldData(Field, Record.data(), Blank, Value);
    // Blank records stay out of the table, so that a blank cannot be taken for a real value such
    // as 0.
    if (Blank) {
      FBlank.push_back(Number);
    } else {
      Read.emplace_back(KeyOf(Value, Field.DataSize), Number);
    }
  }
  // Each value counted, then its run placed (filled from the back, the
  // records read backwards, so that each run keeps the physical order).
  FSlotBits = 4;
  while ((std::size_t{1} << FSlotBits) < 2 * Read.size()) ++FSlotBits;
  // Sized by records, not by distinct values, so at least half the slots stay empty however many
  // duplicates there are. With 10 records the loop stops at 5 bits, which is 32 slots; with none
  // it stays at 16.
  FSlots.assign(std::size_t{1} << FSlotBits, TSlot{});
  for (const auto& [Key, Number] : Read) {
    TSlot& Slot = FSlots[SlotOf(Key)];
    Slot.Key = Key;
    ++Slot.Count;
  }
  std::uint32_t End = 0;
  for (TSlot& Slot : FSlots) {
    End += Slot.Count;
    // First holds the end of the run for now; the backward fill below moves it down to the start.
    Slot.First = End;
  }
  FNumbers.resize(Read.size());
  // Say records 1, 2, 3 hold 7, 9, 7 and the slot of 7 comes before that of 9: the ends are 2 and
  // 3. Read backwards, 3 goes to index 1, 2 to index 2 and 1 to index 0, which leaves the run of 7
  // as 1, 3.
  for (auto It = Read.rbegin(); It != Read.rend(); ++It) FNumbers[--FSlots[SlotOf(It->first)].First] = It->second;
  // Set last, so that a build cut short by an exception does not count as built.
  FBuilt = true;
}

std::span<const Integer> TDIRIDIHashJoin::Matches(TDIRIDIQueryManager& Query) {
  EvaluateExpression(FValue, nullptr, &Query, &TDIRIDIQueryManager::SourceFieldValueCallback,
                     Query.EvaluationLocale());
  // Tested before the value's bytes are used, as a null has no key.
  if (FValue->IsNull) return FBlank;
  // Without slots SlotOf has neither a valid mask nor a valid shift.
  if (FSlots.empty()) return {};
  const TSlot& Slot = FSlots[SlotOf(KeyOf(FValue->Value(), FColumn->DataSize()))];
  // A value that no target record holds ends on an empty slot, whose Count of 0 gives an empty
  // span.
  return std::span<const Integer>(FNumbers.data() + Slot.First, Slot.Count);
}

}  // namespace diridi
