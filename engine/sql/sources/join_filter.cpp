// A join's filter on its target: built once per execution from the join
// condition, with the source side's values as constants that remember
// their expressions, then reset for each new source record.
#include <memory>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/text/plan_names.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/hash_join.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/key_join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

const TDIRIDISourceTable* FirstColumnTable(const TDIRIDIQueryManager& Query, TDIRIDIExprToken* Side) {
  const TDIRIDIExprToken* Column = FindFirstFieldToken(Side);
  // The first column stands for the whole side; a side without columns gives nullptr, which equals
  // no target table.
  return Column == nullptr ? nullptr : ColumnSourceTable(Query, *Column);
}

// A node like Token without its operands and arguments.
TDIRIDIExprToken* ShellCopy(const TDIRIDIExprToken& Token) {
  auto* Copy = new TDIRIDIExprToken;
  Copy->Copy(Token);
  // The links are cleared so that the new node shares no child with the condition. The filter's
  // tree and the condition are freed separately, and a shared child would be freed twice.
  Copy->LeftExpToken = nullptr;
  Copy->RightExpToken = nullptr;
  Copy->ArgumentExpTokens().Clear();
  Copy->UpperExpToken = nullptr;
  Copy->Line = Token.Line;
  Copy->Column = Token.Column;
  Copy->FunctionDefinition = Token.FunctionDefinition;
  return Copy;
}

bool IsSingleColumnCaseFunction(const TDIRIDIExprToken* Token) {
  return TDIRIDIExprVerifier::IsCaseFunctionOfField(Token);
}

// Numeric and temporal types; every value of From has an equal value of To.
bool HoldsEveryValueOf(Byte To, Byte From) {
  // The relation runs one way: INTEGER holds each SMALLINT, but not the reverse. SMALLINT and WORD
  // do not hold each other, TIMESTAMP holds DATE while DATE would lose the time of day, and
  // LARGEINT is held only by itself.
  if (To == From) return true;
  switch (To) {
    case DIRIDI_INTEGER:
      return From == DIRIDI_SMALLINT || From == DIRIDI_WORD;
    case DIRIDI_LARGEINT:
    case DIRIDI_FLOAT:
    case DIRIDI_BCD:
      return From == DIRIDI_SMALLINT || From == DIRIDI_WORD || From == DIRIDI_INTEGER;
    case DIRIDI_TIMESTAMP:
      return From == DIRIDI_DATE;
    default:
      return false;
  }
}

bool IsNumericOrTemporal(Byte Type) {
  switch (Type) {
    case DIRIDI_SMALLINT:
    case DIRIDI_WORD:
    case DIRIDI_INTEGER:
    case DIRIDI_LARGEINT:
    case DIRIDI_FLOAT:
    case DIRIDI_BCD:
    case DIRIDI_DATE:
    case DIRIDI_TIME:
    case DIRIDI_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

}  // namespace

TDIRIDIExprToken* ConstantTypeReference(TDIRIDIExprToken* Reference, TDIRIDIExprToken* Side) {
  if (Reference == nullptr || Side == nullptr) return Reference;
  const Byte To = Reference->DataType;
  const Byte From = Side->DataType;
  // The exception applies only when both types are numeric or temporal; other pairs take
  // Reference's type. A SMALLINT source value against an INTEGER column becomes an INTEGER, while
  // an INTEGER source value against a SMALLINT column stays an INTEGER, since 70000 would not fit.
  if (IsNumericOrTemporal(To) && IsNumericOrTemporal(From) && !HoldsEveryValueOf(To, From)) return Side;
  return Reference;
}

// ---- Initialising ----

bool TDIRIDIJoin::InitializeJoin(bool Backwards) {
  // Must come before the read below: the filter or record list has to match the current source
  // record before the target is positioned.
  BuildJoinFilter();
  TDIRIDIQueryManager& Query = *QueryManager();
  TDIRIDIExprToken* ScanTokens = FTargetTable->FJoinScanTokens;
  // This method runs for each source record; the flag keeps the text from being repeated in the
  // plan.
  if (ScanTokens != nullptr && !FScanTokensGenerated && Query.GeneratePlan()) {
    Query.AddPlanLine("The expression:");
    Query.AddPlanBlankLine();
    Query.AddPlanLine(ExpressionToStr(ScanTokens));
    Query.AddPlanBlankLine();
    Query.AddPlanLine("is UN-OPTIMIZED");
    Query.AddPlanBlankLine();
    FScanTokensGenerated = true;
  }
  const bool Found = Backwards ? FTargetTable->LastRecordRead(FJoinType) : FTargetTable->FirstRecordRead(FJoinType);
  // A left outer join without a match still delivers its source record,
  // with the target at its end.
  return Found || FJoinType == jtLeftOuter;
}

void TDIRIDIJoin::BuildJoinFilter() {
  // A cartesian join has no condition, so the target is left as its other filters show it.
  if (FJoinTokens == nullptr) return;
  TDIRIDIQueryManager& Query = *QueryManager();
  TDIRIDICursor& Cursor = *FTargetTable->FCursor;
  // The hash table and index look-ups are tested before the handle, because a join that uses them
  // has a filter handle as well. Falling through to the reset would activate that filter on top of
  // the list.
  if (FHashJoin != nullptr) {
    FTargetTable->ReadThrough(FHashJoin->Matches(Query));
    return;
  }
  if (FKeyJoin != nullptr) {
    FTargetTable->ReadThrough(FKeyJoin->Matches(Query), FKeyJoin.get());
    return;
  }
  if (FJoinFilterHandle != 0) {
    // Evaluates again the constants that remember a source expression, so the tree need not be
    // rebuilt for the new source record.
    Cursor.ResetFilter(FJoinFilterHandle, nullptr, &Query, &TDIRIDIQueryManager::SourceFieldValueCallback,
                       Query.EvaluationLocale());
  } else {
    TDIRIDIExprTreePtr Tree(BuildNextJoinFilter(FJoinTokens));
    Integer Handle = 0;
    Cursor.AddFilter(&Query, nullptr, Tree.get(), true, nullptr, true, Query.FJoinOptimizeCosts, false, false, Handle);
    // The pointer owns the tree until AddFilter has returned, so an exception there frees it. From
    // here on the filter has it, and keeping the pointer would free it twice.
    Tree.release();
    FJoinFilterHandle = Handle;
    TDIRIDIFilter* Filter = Cursor.FindFilter(Handle);
    FJoinOptimizeLevel = Filter->OptimizeLevel();
    // A filter that would test every target record for each source
    // record: an equality is served by a hash table instead.
    if (FJoinOptimizeLevel == olNone) {
      // ForCondition gives nullptr when the condition or the target does not qualify; the filter
      // just added then does the work.
      FHashJoin.reset(TDIRIDIHashJoin::ForCondition(Query, FJoinTokens, *FTargetTable));
    } else {
      // Equalities an index serves: each source record's values are looked
      // up in it, with no filter made anew per record.
      FKeyJoin.reset(TDIRIDIKeyJoin::ForCondition(Query, FJoinTokens, *FTargetTable));
    }
    // This branch runs only when the filter is first made, so the plan describes the join once and
    // not per source record.
    if (Query.GeneratePlan()) {
      if (ExpressionHasTextSearch(FJoinTokens)) {
        Query.AddPlanLine(
            "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
            "costs");
        Query.AddPlanBlankLine();
      }
      if (ExpressionHasNot(FJoinTokens)) {
        Query.AddPlanLine(
            "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
            "need for an additional record scan to remove deleted records");
        Query.AddPlanBlankLine();
      }
      Query.AddPlanLine("The expression:");
      Query.AddPlanBlankLine();
      Query.AddPlanLine(ExpressionToStr(FJoinTokens));
      Query.AddPlanBlankLine();
      AnsiString Level = (Filter->Rewritten() ? "has been rewritten and is " : "is ") +
                         OptimizeLevelToStr(Filter->OptimizeLevel());
      if (Query.FJoinOptimizeCosts && Filter->FilterTokens() != nullptr) {
        Level += " and is estimated to cost " + std::to_string(Filter->FilterTokens()->OptimizeCost) +
                 " bytes per candidate row";
      }
      Query.AddPlanLine(Level);
      Query.AddPlanBlankLine();
      if (FHashJoin != nullptr) {
        Query.AddPlanLine("The " + FTargetTable->TableName() + " table (" + FTargetTable->AliasName() +
                          ") will be read through a temporary hash table of its " + FHashJoin->Column().FieldName +
                          " column");
        Query.AddPlanBlankLine();
      }
    }
    if (FHashJoin != nullptr) {
      // Runs while this join's own filter is still inactive. The table must hold the target
      // records for all source values, and the filter would leave only those matching the current
      // one.
      FHashJoin->Build(*FTargetTable);
      FTargetTable->ReadThrough(FHashJoin->Matches(Query));
      return;
    }
    if (FKeyJoin != nullptr) {
      FTargetTable->ReadThrough(FKeyJoin->Matches(Query), FKeyJoin.get());
      return;
    }
  }
  // Reached after a reset as well as after a first build, but not by joins that read through a
  // list.
  Cursor.ActivateFilter(FJoinFilterHandle);
}

// ---- The filter tree ----

// Side evaluated for the source's current record into a constant of
// Reference's type; it remembers Side when Side reads columns, so that a
// reset of the filter evaluates it again.
static TDIRIDIExprToken* SideConstant(TDIRIDIQueryManager& Query, TDIRIDIExprToken* Reference,
                                      TDIRIDIExprToken* Side) {
  TDIRIDIExprToken* Constant = EvaluateConstExpression(ConstantTypeReference(Reference, Side), Side, nullptr, &Query,
                                                       &TDIRIDIQueryManager::SourceFieldValueCallback,
                                                       Query.EvaluationLocale());
  // The link is borrowed from the join's condition, which must therefore outlive the filter. A
  // side without columns, such as a literal 5, has the same value for each source record and needs
  // no link.
  if (ExpressionHasFields(Side)) Constant->ParamExpToken = Side;
  return Constant;
}

// Rebuilds the condition as the target's cursor can test it: parts on the target keep their
// columns, the rest become constants. With s.a at 5, s.a = t.b AND t.c > 1 gives t.b = 5 AND t.c >
// 1. The condition itself is not changed, since later resets evaluate its expressions again.
TDIRIDIExprToken* TDIRIDIJoin::BuildNextJoinFilter(TDIRIDIExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TDIRIDIQueryManager& Query = *QueryManager();
  const TDIRIDISourceTable* const Target = FTargetTable;
  const auto Prepared = [&](TDIRIDIExprToken* Part) {
    return PrepareFilterExpression(Part, &Query, &TDIRIDIQueryManager::SourceFieldValueCallback,
                                   Query.EvaluationLocale(), false, false);
  };
  // Both sides of a comparison as constants: the left of its own type, the
  // right of the left's.
  const auto BothConstants = [&](TDIRIDIExprToken& Comparison) {
    // The result does not depend on the target record: it holds, or fails, for the whole of the
    // current source record. The smart pointer frees the half-built node if evaluating a side
    // throws.
    TDIRIDIExprTreePtr Node(ShellCopy(Comparison));
    Node->LeftExpToken = SideConstant(Query, Comparison.LeftExpToken, Comparison.LeftExpToken);
    Node->RightExpToken = SideConstant(Query, Comparison.LeftExpToken, Comparison.RightExpToken);
    Node->LeftExpToken->UpperExpToken = Node.get();
    Node->RightExpToken->UpperExpToken = Node.get();
    return Node.release();
  };

  if (Token->TokenType == etUNARY && Token->TokenOperator == eoNOT && ExpressionHasFields(Token->LeftExpToken)) {
    TDIRIDIExprTreePtr Node(ShellCopy(*Token));
    Node->LeftExpToken = BuildNextJoinFilter(Token->LeftExpToken);
    Node->LeftExpToken->UpperExpToken = Node.get();
    return Node.release();
  }
  // Takes AND and OR, and also arithmetic inside a side, such as t.b + 1 reached from a comparison
  // below. Both operands must be present, as their parent links are set without a null test.
  if (Token->TokenType == etBINARY && !IsComparisonOperator(Token)) {
    TDIRIDIExprTreePtr Node(ShellCopy(*Token));
    Node->LeftExpToken = BuildNextJoinFilter(Token->LeftExpToken);
    Node->LeftExpToken->UpperExpToken = Node.get();
    Node->RightExpToken = BuildNextJoinFilter(Token->RightExpToken);
    Node->RightExpToken->UpperExpToken = Node.get();
    return Node.release();
  }
  if (IsComparisonOperator(Token)) {
    TDIRIDIExprToken* Left = Token->LeftExpToken;
    TDIRIDIExprToken* Right = Token->RightExpToken;
    const bool LeftColumns = ExpressionHasFields(Left);
    const bool RightColumns = ExpressionHasFields(Right);
    if (LeftColumns && RightColumns) {
      const TDIRIDISourceTable* LeftTable = FirstColumnTable(Query, Left);
      const TDIRIDISourceTable* RightTable = FirstColumnTable(Query, Right);
      // Both sides read the same table. If it is the target, the comparison is tested per target
      // record; if not, both values are already known from the source.
      if (LeftTable == RightTable) return LeftTable == Target ? Prepared(Token) : BothConstants(*Token);
      if (RightTable == Target) {
        TDIRIDIExprTreePtr Node(ShellCopy(*Token));
        // The shell still has the operator of the old orientation, and the sides change places
        // below. With s.a at 5, s.a < t.b must become t.b > 5.
        ReverseCompareOperator(*Node);
        Node->LeftExpToken = BuildNextJoinFilter(Right);
        Node->RightExpToken = SideConstant(Query, Right, Left);
        Node->LeftExpToken->UpperExpToken = Node.get();
        Node->RightExpToken->UpperExpToken = Node.get();
        // When both sides apply the same case function to a column, the comparison can be marked
        // as ignoring case. Different functions on the two sides do not qualify.
        if (IsSingleColumnCaseFunction(Left) && IsSingleColumnCaseFunction(Right) &&
            Left->TokenOperator == Right->TokenOperator) {
          Node->CaseInsensitive = true;
        }
        return Node.release();
      }
      if (LeftTable == Target) {
        // The target's columns on the left already: the other side is the
        // constant.
        TDIRIDIExprTreePtr Node(ShellCopy(*Token));
        Node->LeftExpToken = BuildNextJoinFilter(Left);
        // No operator is mirrored here, as the sides stay where they are: with s.a at 5, t.b < s.a
        // becomes t.b < 5.
        Node->RightExpToken = SideConstant(Query, Left, Right);
        Node->LeftExpToken->UpperExpToken = Node.get();
        Node->RightExpToken->UpperExpToken = Node.get();
        return Node.release();
      }
      // Neither side starts with a target column, so the comparison is settled by the current
      // source records.
      return BothConstants(*Token);
    }
    if (LeftColumns || RightColumns) {
      // Columns to the left, then constants unless they are the target's.
      TDIRIDIExprTreePtr Mirrored(CopyExpression(Token));
      // Mirrors the copy and not the condition, whose orientation has to last for later records. 5
      // < t.b becomes t.b > 5.
      if (RightColumns) ReverseCompareExpression(*Mirrored);
      if (FirstColumnTable(Query, Mirrored->LeftExpToken) != Target) {
        // The constants remember the condition's own sides, which live as
        // long as the join; the mirrored copy goes now.
        TDIRIDIExprToken* OwnLeft = RightColumns ? Right : Left;
        TDIRIDIExprToken* OwnRight = RightColumns ? Left : Right;
        // The shell has the mirrored operator, so the sides must be taken in mirrored order too.
        // For 5 < s.a with s.a at 7, the node reads 7 > 5.
        TDIRIDIExprTreePtr Node(ShellCopy(*Mirrored));
        Node->LeftExpToken = SideConstant(Query, OwnLeft, OwnLeft);
        Node->RightExpToken = SideConstant(Query, OwnLeft, OwnRight);
        Node->LeftExpToken->UpperExpToken = Node.get();
        Node->RightExpToken->UpperExpToken = Node.get();
        return Node.release();
      }
      return Prepared(Mirrored.get());
    }
    return Prepared(Token);
  }
  if (Token->TokenType == etEXTBINARY && Token->ArgumentCount() > 0 &&
      FirstColumnTable(Query, Token->GetArgumentExpToken(0)) != Target) {
    // The first argument decides the case and the type: when it is not the target's, the arguments
    // are evaluated as constants typed after it, each with its own link for resets.
    TDIRIDIExprToken* First = Token->GetArgumentExpToken(0);
    TDIRIDIExprTreePtr Node(ShellCopy(*Token));
    for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
      TDIRIDIExprToken* Argument = Token->GetArgumentExpToken(I);
      // A null argument is passed on as null rather than skipped, so that those after it keep
      // their positions.
      TDIRIDIExprToken* Constant = Argument == nullptr ? nullptr : SideConstant(Query, First, Argument);
      if (Constant != nullptr) Constant->UpperExpToken = Node.get();
      Node->AddArgumentExpToken(Constant);
    }
    return Node.release();
  }
  // What is left goes to the filter preparation as it stands: the target's own columns, reached
  // through the recursion above, and parts that read no columns.
  return Prepared(Token);
}

}  // namespace diridi
