// The join graph: cartesian chain, JOIN clauses, right outer joins,
// redundant links, WHERE joins and re-rooting.
#include "engine/sql/preparation/join_graph.h"

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// Builds and reshapes the directed graph of joins between source tables; a join sits in its
// source's FJoins and points at its target. BuildJoinGraph lays an untyped chain, adds the JOIN
// conditions and re-roots trees until no right outer join is left. Separate entries remove the
// untyped links that typed joins replace and move WHERE comparisons into joins or into the scan
// expression. Join orders and the sequence of FSourceTables are shared state that re-rooting
// changes along with the links. Condition tokens are handed over, so the place they came from is
// emptied.
TDIRIDIExprVerifier& Verifier(const TDIRIDIQueryManager& Query) {
  return *Query.FStatementManager->ExpressionVerifier();
}

// Only the first column found decides: a side such as A.X + B.Y counts as table A. The result is
// null for a side without columns.
TDIRIDISourceTable* FirstColumnTable(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Side) {
  const TDIRIDIExprToken* Column = FindFirstFieldToken(Side);
  return Column == nullptr ? nullptr : ColumnSourceTable(Query, *Column);
}

bool IsAndOr(const TDIRIDIExprToken* Token) {
  return Token->TokenType == etBINARY && (Token->TokenOperator == eoAND || Token->TokenOperator == eoOR);
}

bool IsNot(const TDIRIDIExprToken* Token) { return Token->TokenType == etUNARY && Token->TokenOperator == eoNOT; }

// The table of a JOIN condition other than its target that the condition
// is read from.
TDIRIDISourceTable* JoinSource(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Node,
                               const TDIRIDISourceTable* Target) {
  if (Node == nullptr) return nullptr;
  if (IsAndOr(Node)) {
    TDIRIDISourceTable* Left = JoinSource(Query, Node->LeftExpToken, Target);
    TDIRIDISourceTable* Right = JoinSource(Query, Node->RightExpToken, Target);
    // When both parts name a source, the join hangs on the one later in join order: sources with
    // orders 1 and 3 give 3.
    if (Left != nullptr && Right != nullptr) return Left->FJoinOrder >= Right->FJoinOrder ? Left : Right;
    return Left != nullptr ? Left : Right;
  }
  if (Node->TokenType == etFIELD) {
    TDIRIDISourceTable* Table = ColumnSourceTable(Query, *Node);
    return Table != Target ? Table : nullptr;
  }
  if (IsComparisonOperator(Node)) {
    const bool LeftColumns = ExpressionHasFields(Node->LeftExpToken);
    const bool RightColumns = ExpressionHasFields(Node->RightExpToken);
    if (LeftColumns && RightColumns) {
      TDIRIDISourceTable* Left = FirstColumnTable(Query, Node->LeftExpToken);
      if (Left != Target) return Left;
      TDIRIDISourceTable* Right = FirstColumnTable(Query, Node->RightExpToken);
      if (Right == Target) return nullptr;
      // The condition was written with the target first, as in T.X = S.Y. It is turned round so
      // the source's side stands on the left, which means this search can change the tree.
      ReverseCompareExpression(*Node);
      return Right;
    }
    if (LeftColumns) return JoinSource(Query, Node->LeftExpToken, Target);
    if (RightColumns) return JoinSource(Query, Node->RightExpToken, Target);
    return nullptr;
  }
  if (Node->TokenType == etUNARY) return JoinSource(Query, Node->LeftExpToken, Target);
  // A call yields a source only when its first argument and at least one more hold columns. With
  // S.X and the constant 5 as arguments the result is null.
  if ((Node->TokenType == etEXTBINARY || Node->TokenType == etFUNC) && Node->ArgumentCount() > 0 &&
      ExpressionHasFields(Node->GetArgumentExpToken(0))) {
    TDIRIDISourceTable* First = FirstColumnTable(Query, Node->GetArgumentExpToken(0));
    for (Integer I = 1; I < Node->ArgumentCount(); ++I) {
      TDIRIDIExprToken* Argument = Node->GetArgumentExpToken(I);
      if (!ExpressionHasFields(Argument)) continue;
      if (First != Target) return First;
      TDIRIDISourceTable* Other = FirstColumnTable(Query, Argument);
      if (Other != Target) return Other;
    }
  }
  return nullptr;
}

// The highest join order among the tables the tree reads.
Word HighestJoinOrder(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Node) {
  // An empty tree, or one without columns, gives 0, which is below the first table's order of 1
  // and so passes the caller's check.
  if (Node == nullptr) return 0;
  Word Highest = 0;
  if (Node->TokenType == etFIELD) {
    if (const TDIRIDISourceTable* Table = ColumnSourceTable(Query, *Node)) Highest = Table->FJoinOrder;
  }
  Highest = std::max(Highest, HighestJoinOrder(Query, Node->LeftExpToken));
  Highest = std::max(Highest, HighestJoinOrder(Query, Node->RightExpToken));
  // Arguments hang apart from the left and right children, so columns inside function calls are
  // reached only by this loop.
  for (Integer I = 0; I < Node->ArgumentCount(); ++I) {
    Highest = std::max(Highest, HighestJoinOrder(Query, Node->GetArgumentExpToken(I)));
  }
  return Highest;
}

// Except lets a caller ask whether a join's target has a second typed join, without the join
// finding itself.
bool HasTypedJoinTo(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable* Target, const TDIRIDIJoin* Except) {
  for (const TDIRIDISourceTable* Table : Query.FSourceTables) {
    for (const TDIRIDIJoin* Join : Table->FJoins) {
      if (Join != Except && Join->FJoinType != jtNone && Join->FTargetTable == Target) return true;
    }
  }
  return false;
}

// Whether To is reached from From through typed joins.
bool ReachableThroughTypedJoins(const TDIRIDISourceTable* From, const TDIRIDISourceTable* To, Integer Depth) {
  // The depth limit ends the recursion should the joins form a circle; a path longer than that
  // counts as not reachable.
  if (From == nullptr || Depth > 64) return false;
  for (const TDIRIDIJoin* Join : From->FJoins) {
    if (Join->FJoinType == jtNone) continue;
    if (Join->FTargetTable == To || ReachableThroughTypedJoins(Join->FTargetTable, To, Depth + 1)) return true;
  }
  return false;
}

// Puts Replacement into Slot, which held Node, keeping the parent link.
void Replace(TDIRIDIExprToken*& Slot, TDIRIDIExprToken* Replacement) {
  // The parent is read from the old token, so this has to happen before the slot is overwritten.
  TDIRIDIExprToken* Parent = Slot != nullptr ? Slot->UpperExpToken : nullptr;
  Slot = Replacement;
  if (Replacement != nullptr) Replacement->UpperExpToken = Parent;
}

// Sorts the WHERE tree into three: parts that stay, parts that become inner joins, and parts ANDed
// to the scan expression. The methods take the pointer slot by reference, so a part can be removed
// or replaced directly in its parent.
class TWhereJoins {
 public:
  TWhereJoins(TDIRIDIQueryManager& Query, bool NoWhereJoins) : FQuery(Query), FNoWhereJoins(NoWhereJoins) {}

  // True when the part in Slot left the WHERE clause (Slot is then empty).
  bool Walk(TDIRIDIExprToken*& Slot) {
    TDIRIDIExprToken* Node = Slot;
    if (Node == nullptr) return false;
    // A NOT moves or stays as a whole. Its operand is not walked, because taking one part from
    // under a negation would change what it means.
    if (IsNot(Node)) {
      AnsiString Tables;
      if (!GetReferencedTables(FQuery, Node->LeftExpToken, Tables) &&
          !HasCrossTableComparison(FQuery, Node->LeftExpToken)) {
        return false;
      }
      return ToScan(Slot);
    }
    if (IsAndOr(Node)) {
      // Tested before the sides are walked: ToScan joins what it takes with AND, so the two sides
      // of such an OR have to move together.
      if (Node->TokenOperator == eoOR) {
        AnsiString Tables;
        if (GetReferencedTables(FQuery, Node, Tables) || HasCrossTableComparison(FQuery, Node->LeftExpToken) ||
            HasCrossTableComparison(FQuery, Node->RightExpToken)) {
          return ToScan(Slot);
        }
      }
      // Two separate statements, so the right side is walked even when the left was not taken.
      const bool LeftTaken = Walk(Node->LeftExpToken);
      const bool RightTaken = Walk(Node->RightExpToken);
      if (LeftTaken && RightTaken) {
        Slot = nullptr;
        FreeExpression(Node);
        return true;
      }
      if (LeftTaken || RightTaken) {
        // The surviving side is unhooked before the operator node is freed, or it would be freed
        // with it. For A.X = B.Y AND A.Z > 5, the first part can become a join and A.Z > 5 then
        // takes the place of the AND.
        TDIRIDIExprToken*& Kept = LeftTaken ? Node->RightExpToken : Node->LeftExpToken;
        TDIRIDIExprToken* Remaining = Kept;
        Kept = nullptr;
        Replace(Slot, Remaining);
        FreeExpression(Node);
      }
      // Also false when just one side left, because the slot still holds the other.
      return false;
    }
    if (IsComparisonOperator(Node)) {
      const bool LeftColumns = ExpressionHasFields(Node->LeftExpToken);
      const bool RightColumns = ExpressionHasFields(Node->RightExpToken);
      if (LeftColumns && RightColumns) return Comparison(Slot);
      if (!LeftColumns && !RightColumns) return false;
      // A constant written first, as in 5 < A.X, is turned round so the column stands on the left.
      if (RightColumns) ReverseCompareExpression(*Node);
      AnsiString Tables;
      if (GetReferencedTables(FQuery, Node->LeftExpToken, Tables)) return ToScan(Slot);
      return false;
    }
    if (Node->TokenType == etEXTBINARY || Node->TokenType == etFUNC) {
      AnsiString Tables;
      // The two subquery operators go to the scan whatever tables they read.
      if (Node->TokenOperator == eoSUBIN || Node->TokenOperator == eoNOTSUBIN ||
          GetReferencedTables(FQuery, Node, Tables)) {
        return ToScan(Slot);
      }
    }
    return false;
  }

 private:
  bool ToScan(TDIRIDIExprToken*& Slot) {
    TDIRIDIExprToken* Part = Slot;
    Slot = nullptr;
    // Cut off from its old parent before it is ANDed into the scan tree, which takes it over.
    Part->UpperExpToken = nullptr;
    AddAndExpression(FQuery.FScanExpressionTokens, Part);
    FQuery.FHasScanExpressions = true;
    return true;
  }

  // A comparison with columns on both sides.
  bool Comparison(TDIRIDIExprToken*& Slot) {
    TDIRIDIExprToken* Node = Slot;
    AnsiString Tables;
    if (GetReferencedTables(FQuery, Node->LeftExpToken, Tables) ||
        GetReferencedTables(FQuery, Node->RightExpToken, Tables)) {
      return ToScan(Slot);
    }
    TDIRIDISourceTable* LeftTable = FirstColumnTable(FQuery, Node->LeftExpToken);
    TDIRIDISourceTable* RightTable = FirstColumnTable(FQuery, Node->RightExpToken);
    // Both sides read the same table, so nothing is joined and the comparison stays in WHERE.
    if (LeftTable != nullptr && LeftTable == RightTable) return false;
    if (FNoWhereJoins) return ToScan(Slot);
    if (LeftTable == nullptr || RightTable == nullptr) {
      Verifier(FQuery).GeneralError(Node->Line, Node->Column,
                                    "Internal error: cannot validate table correlation names involved in join");
    }
    TDIRIDISourceTable* A = LeftTable;
    TDIRIDISourceTable* B = RightTable;
    // From here on A is the table read first and the left side of the comparison belongs to it.
    if (B->FJoinOrder < A->FJoinOrder) {
      std::swap(A, B);
      ReverseCompareExpression(*Node);
    }
    // Tables read through an outer join keep their conditions per row.
    if (IsUnderLeftOuterJoin(FQuery, A) || IsUnderLeftOuterJoin(FQuery, B)) return ToScan(Slot);
    TDIRIDISourceTable* Source = A;
    TDIRIDISourceTable* Target = B;
    bool Reroot = false;
    // An inner join from A to B exists already, so the preset direction stands.
    if (A->IsJoinedTo(jtInner, B)) {
    } else if (A->IsJoinedTo(jtLeftOuter, B) || B->IsJoinedTo(jtLeftOuter, A)) {
      return ToScan(Slot);
    } else if (B->IsJoinedTo(jtInner, A)) {
      // The existing join runs from B to A; the condition follows that direction.
      Source = B;
      Target = A;
    } else if (FQuery.FindJoinSource(jtInner, B) == nullptr) {
    } else if (ReachableThroughTypedJoins(A, B, 0) || FQuery.FindJoinSource(jtInner, A) != nullptr) {
      return ToScan(Slot);
    } else {
      Source = B;
      Target = A;
      Reroot = true;
    }
    // The condition is kept as a join: the target's side must be a pure
    // column expression.
    TDIRIDIExprToken* TargetSide = Source == A ? Node->RightExpToken : Node->LeftExpToken;
    if (ExpressionHasConstants(TargetSide)) return ToScan(Slot);
    if (Source != A) ReverseCompareExpression(*Node);
    if (Reroot) {
      // Outside SELECT, when A is the first table, B's tree is turned to start at B and the orders
      // are renumbered. Otherwise only A's number moves.
      if (FQuery.FQueryType != qtSelect && A->FJoinOrder == 1) {
        MakeDriverTable(FQuery, jtInner, B);
        RenumberJoinOrders(FQuery);
        // The condition joins A, now read after B's tree, from B.
      } else {
        // Makes room for A directly behind B. With A=1, C=2, B=3 and D=4, NewOrder is 4, D moves
        // to 5 and A becomes 4.
        const Word NewOrder = static_cast<Word>(B->FJoinOrder + 1);
        for (TDIRIDISourceTable* Table : FQuery.FSourceTables) {
          if (Table != A && Table->FJoinOrder >= NewOrder) ++Table->FJoinOrder;
        }
        A->FJoinOrder = NewOrder;
        A->BumpJoinOrders();
      }
    }
    // The slot is emptied because the join now holds the condition; leaving it would apply the
    // token in two trees.
    Slot = nullptr;
    Node->UpperExpToken = nullptr;
    Source->AddJoin(jtInner, Node, Target);
    FQuery.FJoinedResult = true;
    return true;
  }

  TDIRIDIQueryManager& FQuery;
  const bool FNoWhereJoins;
};

}  // namespace

// Climbs from the table through inner joins until some table on the way is the target of a left
// outer join. If A is left outer joined to B and B inner joined to C, the answer for C is true.
// The step limit ends the climb if the links form a circle.
bool IsUnderLeftOuterJoin(const TDIRIDIQueryManager& Query, const TDIRIDISourceTable* Table) {
  for (Integer Steps = 0; Table != nullptr && Steps <= Query.FSourceTables.Count(); ++Steps) {
    if (Query.FindJoinSource(jtLeftOuter, Table) != nullptr) return true;
    Table = Query.FindJoinSource(jtInner, Table);
  }
  return false;
}

void BuildCartesianJoins(TDIRIDIQueryManager& Query) {
  // Links neighbours in list order: A, B, C gives A to B and B to C, so a table that no condition
  // names still has a source. An empty list or a single table adds nothing.
  for (Integer I = 0; I + 1 < Query.FSourceTables.Count(); ++I) {
    Query.FSourceTables.Items(I)->AddJoin(jtNone, nullptr, Query.FSourceTables.Items(I + 1));
  }
}

void AddJoinExpressions(TDIRIDIQueryManager& Query) {
  for (TDIRIDIJoinExpression* Expression : Query.FJoinExpressions) {
    TDIRIDIExprToken* Condition = Expression->FJoinTokens;
    TDIRIDISourceTable* Target = Expression->FTargetTable;
    if (Condition == nullptr || Target == nullptr) continue;
    VerifyQueryExpression(Query, Condition, true, true);
    TDIRIDISourceTable* Source = JoinSource(Query, Condition, Target);
    if (Source == nullptr) {
      Verifier(Query).GeneralError(Condition->Line, Condition->Column,
                                   "JOIN clause expression for table " + Target->AliasName() + " is invalid");
    }
    // The source must come before the target, and no column may belong to a table after it. A
    // condition for table 2 that also reads table 3 is refused.
    if (Source->FJoinOrder >= Target->FJoinOrder || HighestJoinOrder(Query, Condition) > Target->FJoinOrder) {
      Verifier(Query).GeneralError(Condition->Line, Condition->Column,
                                   "Table correlation name " + Source->AliasName() + " in JOIN clause " +
                                       "expression is invalid");
    }
    // Ownership passes to the join, so the clause gives up its pointer first.
    Expression->FJoinTokens = nullptr;
    Source->AddJoin(Expression->FJoinType, Condition, Target);
  }
}

void ConvertRightOuterJoins(TDIRIDIQueryManager& Query) {
  // One right outer target is handled per round and the search starts again, because re-rooting
  // reorders the list being walked. The count bounds the number of rounds.
  for (Integer Round = 0; Round <= Query.FSourceTables.Count(); ++Round) {
    TDIRIDISourceTable* Found = nullptr;
    for (TDIRIDISourceTable* Table : Query.FSourceTables) {
      if (Query.FindJoinSource(jtRightOuter, Table) != nullptr) {
        Found = Table;
        break;
      }
    }
    if (Found == nullptr) return;
    // In a statement other than SELECT the tree that starts at the master table may not be
    // re-rooted, since another table would then lead it.
    if (Query.FQueryType != qtSelect && Query.GetJoinTreeRoot(Found) == Query.MasterSourceTable()) {
      Verifier(Query).GeneralError(Found->FLine, Found->FColumn,
                                   Found->TableName() + " table cannot be the " + "target of a RIGHT OUTER JOIN");
    }
    MakeDriverTable(Query, jtRightOuter, Found);
    RenumberJoinOrders(Query);
  }
}

void VerifyJoinTargets(TDIRIDIQueryManager& Query) {
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    // Walked backwards, because a deletion shifts the joins behind it.
    for (Integer I = Table->FJoins.Count() - 1; I >= 0; --I) {
      TDIRIDIJoin* Join = Table->FJoins.Items(I);
      TDIRIDISourceTable* Target = Join->FTargetTable;
      // Two typed joins to one target are an error, while an untyped link beside a typed one is
      // merely dropped. With the chain A to B to C and a typed join from A to C, the link from B
      // to C goes.
      if (HasTypedJoinTo(Query, Target, Join)) {
        if (Join->FJoinType != jtNone) {
          Verifier(Query).GeneralError(Target->FLine, Target->FColumn,
                                       "Table correlation name " + Target->AliasName() + " is the target of multiple " +
                                           "join conditions in the WHERE or JOIN clause");
        }
        Table->FJoins.Delete(I);
      } else if (Join->FJoinType == jtNone && Target->FJoinOrder == 1) {
        Table->FJoins.Delete(I);
      }
    }
  }
}

void ExtractWhereJoins(TDIRIDIQueryManager& Query, bool NoWhereJoins) {
  if (Query.FWhereExpressionTokens == nullptr) return;
  TWhereJoins(Query, NoWhereJoins).Walk(Query.FWhereExpressionTokens);
  // The walk can empty the whole clause, and the flag has to follow.
  if (Query.FWhereExpressionTokens == nullptr) Query.FHasWhereExpression = false;
}

// Makes Table the root of its join tree by reversing the links above it, from the root downwards.
// For A to B to C and Table C, the recursion first turns A to B round, then B to C, which leaves C
// to B to A. A table without a source is already the root and ends the recursion.
void MakeDriverTable(TDIRIDIQueryManager& Query, TDIRIDIJoinType Kind, TDIRIDISourceTable* Table) {
  TDIRIDIJoinType Found = Kind;
  TDIRIDISourceTable* Source = Query.FindJoinSource(Kind, Table);
  if (Source == nullptr && Kind == jtRightOuter) {
    Found = jtInner;
    Source = Query.FindJoinSource(jtInner, Table);
  }
  if (Source == nullptr) {
    Found = jtNone;
    Source = Query.FindJoinSource(jtNone, Table);
  }
  if (Source == nullptr) return;
  // Source has to be a root before its link to Table is reversed; otherwise it would end up with
  // two sources.
  MakeDriverTable(Query, Kind, Source);
  TDIRIDIJoin* Join = Source->GetJoin(Found, Table);
  const Integer JoinIndex = Join == nullptr ? -1 : Source->FJoins.Find(Join);
  if (JoinIndex < 0) Query.ExecuteError("Internal error: join optimization error");
  // Counted before the extraction, so the join being reversed is included and 1 means Source has
  // no other joins.
  const Integer SourceJoins = Source->FJoins.Count();
  // Extracted rather than deleted, because the same join object is put into Table's list below.
  Source->FJoins.Extract(JoinIndex);
  Join->FSourceTable = Table;
  Join->FTargetTable = Source;
  Join->FlipJoinTokens();
  // With the two ends exchanged, a right outer join is the same as a left outer join.
  if (Join->FJoinType == jtRightOuter) Join->FJoinType = jtLeftOuter;
  Table->FJoins.Insert(Table->GetJoinPosition(Join), Join);

  const Integer SourcePos = Query.FSourceTables.Find(Source);
  const Integer TablePos = Query.FSourceTables.Find(Table);
  if (SourcePos < 0 || TablePos < 0) Query.ExecuteError("Internal error: join optimization error");
  if (SourceJoins > 1) {
    Query.FSourceTables.Extract(TablePos);
    // Source is looked up again, since taking Table out may have shifted it.
    Query.FSourceTables.Insert(Query.FSourceTables.Find(Source), Table);
    if (SourceJoins >= 2) {
      // The targets of Table's other joins also move in front of Source. With S joined to X and T,
      // and T to U, the list S, X, T, U becomes T, S, X, U and then T, U, S, X.
      for (TDIRIDIJoin* Other : Table->FJoins) {
        TDIRIDISourceTable* OtherTarget = Other->FTargetTable;
        if (OtherTarget == Source) continue;
        const Integer OtherPos = Query.FSourceTables.Find(OtherTarget);
        if (OtherPos < 0) continue;
        Query.FSourceTables.Extract(OtherPos);
        Query.FSourceTables.Insert(Query.FSourceTables.Find(Source), OtherTarget);
      }
    }
  } else {
    Query.FSourceTables.Exchange(SourcePos, TablePos);
  }
}

// The order matters: typed joins are laid over the finished chain, and the conversion looks for
// right outer joins that the JOIN clauses have just added.
void BuildJoinGraph(TDIRIDIQueryManager& Query) {
  BuildCartesianJoins(Query);
  AddJoinExpressions(Query);
  ConvertRightOuterJoins(Query);
}

}  // namespace diridi
