// TDIRIDIJoin: a join as it is executed, from the source table that owns
// it to its target table.
//
// A join carries its condition (JoinTokens; none for a cartesian join),
// oriented after preparation so that every comparison has the source's
// columns on the left and the target's on the right. For each current
// record of the source, InitializeJoin turns the condition into a filter
// on the target's cursor (BuildJoinFilter: the source's values become
// constants that remember their expressions, so later records only reset
// the filter) and positions the target on its first matching record.
//
// ReduceJoinExpression, run once during preparation, moves the parts of the
// condition that a filter on the target cannot serve: conditions on the
// target alone of an inner join go to the query's WHERE clause, conditions
// on several tables to the target's join scan tokens (tested per record).
//
// A SELECT's join on one equality with a target column that no index
// serves reads the target through a hash table instead (hash_join.h); one
// on equalities that an index of the target serves looks each source
// record's values up in that index (key_join.h).
//
// Ownership: owned by its source table; owns its condition; its filter
// lives on the target's cursor and is dropped by DropJoinFilter.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <memory>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/text/plan_types.h"

namespace diridi {

class TDIRIDISourceTable;
class TDIRIDIQueryManager;
class TDIRIDIExprToken;
class TDIRIDIHashJoin;
class TDIRIDIKeyJoin;

// The token whose type a constant made from Side takes when it is compared
// with Reference: Reference, unless Reference's type cannot hold every
// value of Side's (a Float compared with an Integer column), in which case
// Side keeps its own type. A Float 1.5 turned into the Integer 1 would
// match the key 1.
TDIRIDIExprToken* ConstantTypeReference(TDIRIDIExprToken* Reference, TDIRIDIExprToken* Side);

class TDIRIDIJoin : public TDIRIDIBaseObject {
 public:
  // Takes NextJoinToken.
  TDIRIDIJoin(TDIRIDISourceTable* Owner, TDIRIDIJoinType JoinType, TDIRIDIExprToken* NextJoinToken,
              TDIRIDISourceTable* TargetTable);
  // Drops the filter from the target's cursor, then frees the condition.
  ~TDIRIDIJoin() override;
  TDIRIDIJoin(const TDIRIDIJoin&) = delete;
  TDIRIDIJoin& operator=(const TDIRIDIJoin&) = delete;

  TDIRIDIQueryManager* QueryManager() const;
  TDIRIDIExprToken* JoinTokens() const { return FJoinTokens; }
  // Hands the condition over (the join keeps none).
  TDIRIDIExprToken* ExtractJoinTokens();

  // ==== Join list operations (join.cpp) ====

  // ANDs a condition onto the join and sets its type; nothing for a null
  // condition. Takes NextJoinToken.
  void AddJoinTokens(TDIRIDIJoinType JoinType, TDIRIDIExprToken* NextJoinToken);
  // Mirrors every comparison of the condition (through NOT, AND, OR).
  void FlipJoinTokens();
  // True when the condition holds a comparison (through NOT, AND, OR) one
  // of whose sides holds columns and whose first column belongs to
  // ParentTable, or when a join of the target depends upon ParentTable.
  bool DependsUpon(const TDIRIDISourceTable* ParentTable) const;
  // Removes the filter from the target's cursor (and the hash table or
  // the index look-ups).
  void DropJoinFilter();

  // ==== Reading (join_filter.cpp) ====

  // Builds or resets the join's filter, writes the target's scan tokens to
  // the plan once, then reads the target's first combination (Backwards:
  // its last); True when found, or for a left outer join that found
  // nothing (the target then stands at its end and reads as NULLs).
  bool InitializeJoin(bool Backwards = false);
  void BuildJoinFilter();
  // The filter tree for the source's current record (a new tree).
  TDIRIDIExprToken* BuildNextJoinFilter(TDIRIDIExprToken* Token);

  // ==== Preparation (join_reduction.cpp) ====

  void ReduceJoinExpression();

  // ==== Fields ====


  TDIRIDISourceTable* FSourceTable;
  TDIRIDIJoinType FJoinType;
  TDIRIDISourceTable* FTargetTable;
  TDIRIDIExprToken* FJoinTokens;
  Integer FJoinFilterHandle = 0;
  TDIRIDIOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;
  // Set while the join reads its target through a hash table (its filter
  // then stays inactive).
  std::unique_ptr<TDIRIDIHashJoin> FHashJoin;
  // Set while the join reads its target through index look-ups (its
  // filter then stays inactive).
  std::unique_ptr<TDIRIDIKeyJoin> FKeyJoin;

 private:
  bool DependsUpon(const TDIRIDISourceTable* ParentTable, Integer Depth) const;
};

}  // namespace diridi
