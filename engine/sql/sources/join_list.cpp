// The join list of a source table: adding and merging joins, join orders,
// positions of dependent joins, verification and reduction of conditions,
// and the join scan tokens.
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

// Gives each joined table an order one above the table it is joined from, then recurses: with
// Table at 0, its target gets 1 and that target's own target 2. A table reached by several paths
// keeps the order written last. The depth limit ends the recursion when joins form a cycle.
void BumpFrom(TDIRIDISourceTable& Table, Integer Depth, Integer Limit) {
  if (Depth > Limit) return;
  for (TDIRIDIJoin* Join : Table.FJoins) {
    if (Join->FJoinType == jtNone || Join->FTargetTable == nullptr) continue;
    Join->FTargetTable->FJoinOrder = static_cast<Word>(Table.FJoinOrder + 1);
    BumpFrom(*Join->FTargetTable, Depth + 1, Limit);
  }
}

}  // namespace

// Takes ownership of NextJoinToken. The condition is merged into an existing join to the same
// target if that join has the same type or is still jtNone.
void TDIRIDISourceTable::AddJoin(TDIRIDIJoinType NewJoinType, TDIRIDIExprToken* NextJoinToken,
                                 TDIRIDISourceTable* NewTargetTable) {
  TDIRIDIExprTreePtr Token(NextJoinToken);
  for (TDIRIDIJoin* Join : FJoins) {
    if (Join->FTargetTable != NewTargetTable) continue;
    if (Join->FJoinType != NewJoinType && Join->FJoinType != jtNone) continue;
    Join->AddJoinTokens(NewJoinType, Token.release());
    return;
  }
  // Token keeps the expression until the join is in the list, so an exception before then still
  // frees it.
  FJoins.Add(new TDIRIDIJoin(this, NewJoinType, Token.get(), NewTargetTable));
  Token.release();
}

void TDIRIDISourceTable::BumpJoinOrders() { BumpFrom(*this, 0, FQueryManager->FSourceTables.Count()); }

void TDIRIDISourceTable::ReduceJoins() {
  for (TDIRIDIJoin* Join : FJoins) {
    // A condition that moves away whole leaves FJoinTokens null. For a left outer join, a closed
    // target cursor counts as not optimisable.
    if (Join->FJoinTokens != nullptr) Join->ReduceJoinExpression();
  }
}

void TDIRIDISourceTable::VerifyJoins(bool AllowUnknownTypes) {
  TDIRIDIExprVerifier& Verifier = *FQueryManager->StatementManager()->ExpressionVerifier();
  Verifier.SetFieldCallback(FQueryManager, &TDIRIDIQueryManager::SourceFieldBindCallback);
  for (TDIRIDIJoin* Join : FJoins) {
    if (Join->FJoinTokens != nullptr) Verifier.VerifyExpression(Join->FJoinTokens, true, AllowUnknownTypes);
  }
}

Integer TDIRIDISourceTable::GetJoinPosition(const TDIRIDIJoin* ExistingJoin) const {
  Integer Position = 0;
  for (Integer I = 0; I < FJoins.Count(); ++I) {
    // The scan runs on to the last match: dependencies at indexes 0 and 2 give position 3, none
    // gives 0.
    if (ExistingJoin->DependsUpon(FJoins.Items(I)->FTargetTable)) Position = I + 1;
  }
  return Position;
}

bool TDIRIDISourceTable::IsJoinedTo(TDIRIDIJoinType NewJoinType, const TDIRIDISourceTable* NewTargetTable) const {
  return GetJoin(NewJoinType, NewTargetTable) != nullptr;
}

TDIRIDIJoin* TDIRIDISourceTable::GetJoin(TDIRIDIJoinType NewJoinType, const TDIRIDISourceTable* NewTargetTable) const {
  for (TDIRIDIJoin* Join : FJoins) {
    // Unlike AddJoin, a jtNone join does not match another type here.
    if (Join->FJoinType == NewJoinType && Join->FTargetTable == NewTargetTable) return Join;
  }
  return nullptr;
}

void TDIRIDISourceTable::AddJoinScanTokens(TDIRIDIExprToken* NextJoinToken) {
  // Conditions are ANDed, so a record must meet them all.
  if (NextJoinToken != nullptr) AddAndExpression(FJoinScanTokens, NextJoinToken);
}

}  // namespace diridi
