// The wording of the execution plan's sections.
#include "engine/sql/statements/plan_text.h"

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/filters/filter.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/text/plan_names.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/table/field_definition.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

// The rules are exactly PlanLineWidth long, so WrapPlanLine leaves them whole at its default
// width. An 81st dash would be split onto a line of its own, because "-" is a break character.
const AnsiString kEquals(80, '=');
const AnsiString kDashes(80, '-');

void Line(TDIRIDIQueryManager& Query, const AnsiString& Text) { Query.AddPlanLine(Text); }
void Blank(TDIRIDIQueryManager& Query) { Query.AddPlanBlankLine(); }

// The underline takes its length from the title, so "Tables Involved" gets 15 dashes. The blank
// entry is part of the heading; callers start directly with their text.
void Section(TDIRIDIQueryManager& Query, const AnsiString& Title) {
  Line(Query, Title);
  Line(Query, AnsiString(Title.size(), '-'));
  Blank(Query);
}

// Leading blanks stay, which keeps the indentation of a statement's first line. Text made only of
// blanks and line breaks gives an empty string.
AnsiString TrimmedRight(const AnsiString& Text) {
  const std::size_t End = Text.find_last_not_of(" \t\r\n");
  return End == AnsiString::npos ? AnsiString() : Text.substr(0, End + 1);
}

AnsiString Trimmed(const AnsiString& Text) {
  const std::size_t Begin = Text.find_first_not_of(" \t\r\n");
  // Must come before the substr call, since npos is not a valid start position.
  if (Begin == AnsiString::npos) return AnsiString();
  return TrimmedRight(Text.substr(Begin));
}

// The statement's text with the encryption password masked.
AnsiString ShownText(const TDIRIDIQueryManager& Query, const AnsiString& Text) {
  // With an empty password the search text would be just two quotes, and every empty string
  // literal in the statement would be masked.
  if (!Query.FEncrypted || Query.FEncryptionPassword.empty()) return Text;
  AnsiString Quoted = "'";
  // Quotes inside the password are doubled, as SQL writes them in a literal: it's is searched for
  // as 'it''s'.
  for (const char Ch : Query.FEncryptionPassword) {
    Quoted += Ch;
    if (Ch == '\'') Quoted += '\'';
  }
  Quoted += "'";
  AnsiString Shown = Text;
  for (std::size_t At = 0; (At = Shown.find(Quoted, At)) != AnsiString::npos;) {
    Shown.replace(At, Quoted.size(), "'********'");
    // The mask is 10 characters long, 8 asterisks and 2 quotes. Resuming behind it keeps the loop
    // finite even when the password itself is eight asterisks, as the mask would then match again.
    At += 10;
  }
  return Shown;
}

AnsiString TableWithAlias(const TDIRIDISourceTable& Table) {
  return Table.TableName() + " (" + Table.AliasName() + ")";
}

// A field number without a definition gives an empty name, so the plan shows a blank where the
// name would be.
AnsiString ResultFieldName(TDIRIDICursor& Cursor, Word FieldNum) {
  const TDIRIDIFieldDefinition* Definition = Cursor.GetPhysicalFieldDefinition(FieldNum);
  return Definition != nullptr ? Definition->FieldName : AnsiString();
}

// Position 0 is the primary index and is worded without a name; other positions are looked up
// through the table's cursor, which must exist then. Positions that mean physical order have to be
// sorted out by the caller, as PlanLiveResult does.
AnsiString IndexOrderEntry(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Table, Byte IndexPos) {
  if (IndexPos == 0) return "Result set will be ordered by the primary index for the table " + Table.TableName();
  const TDIRIDIIndexDefinition* Index = Table.FCursor->GetIndexDefinition(IndexPos);
  return "Result set will be ordered by the secondary index " + (Index != nullptr ? Index->IndexName : AnsiString()) +
         " for the table " + Table.TableName();
}

}  // namespace

// Three kinds of heading, tested in order: a query that is both a sub-select and part of a merge
// is titled as a sub-query. Both nested kinds show their own statement text between dashed rules,
// while the outermost query shows the whole SQL text of the statement manager, passed through
// ShownText.
void PlanHeader(TDIRIDIQueryManager& Query) {
  if (Query.FSubSelectType != stNone) {
    Line(Query, kDashes);
    Line(Query, "Sub-query");
    Line(Query, kDashes);
    Blank(Query);
    Line(Query, Trimmed(Query.StatementText()));
    Blank(Query);
    return;
  }
  if (Query.FMergeType != mtNone) {
    Line(Query, kDashes);
    Line(Query, MergeTypeToStr(Query.FMergeType) + " query");
    Line(Query, kDashes);
    Blank(Query);
    Line(Query, Trimmed(Query.StatementText()));
    Blank(Query);
    return;
  }
  Line(Query, kEquals);
  Line(Query, "SQL statement (Executed with 4.45 Build 5)");
  Line(Query, kEquals);
  Blank(Query);
  Line(Query, ShownText(Query, TrimmedRight(Query.FStatementManager->SQLText())));
  Blank(Query);
}

// Uses the same test as PlanHeader, so a nested query closes with a dashed rule and only the
// outermost one reports totals. FRowsAffected and FExecutionTime must hold their final values by
// this call.
void PlanFooter(TDIRIDIQueryManager& Query) {
  if (Query.FSubSelectType != stNone || Query.FMergeType != mtNone) {
    Line(Query, kDashes);
    Blank(Query);
    return;
  }
  Line(Query, kEquals);
  Line(Query, ">>>>> " + IntToStrA(Query.FRowsAffected) + " rows affected in " + FloatToStrA(Query.FExecutionTime) +
                  " seconds");
  Line(Query, kEquals);
}

void PlanTablesInvolved(TDIRIDIQueryManager& Query) {
  Section(Query, "Tables Involved");
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    // The cursor is asked only for an open table; a closed one is listed with 0 rows.
    const Integer Rows = Table->IsOpen() ? Table->FCursor->TotalRecordCount() : 0;
    Line(Query, TableWithAlias(*Table) + " table opened " + (Table->FExclusive ? "exclusive" : "shared") + ", has " +
                    IntToStrA(Rows) + " rows");
  }
  Blank(Query);
}

// A live result takes its order from the index the master table's cursor is on at this moment, so
// that index must be set before the call. The query must also have a master table with a cursor.
void PlanLiveResult(TDIRIDIQueryManager& Query) {
  Section(Query, "Result Set Generation");
  Line(Query, "Result set will be live");
  Blank(Query);
  Line(Query, "Result set will consist of one or more rows");
  Blank(Query);
  TDIRIDISourceTable& Master = *Query.MasterSourceTable();
  const Byte IndexPos = Master.FCursor->IndexPos();
  // These two positions name no index and must be caught here, because IndexOrderEntry would treat
  // any nonzero position as a secondary index.
  if (IndexPos == PhysicalIndexPos || IndexPos == NoIndexPos) {
    Line(Query, "Result set will be in physical record order for the table " + Master.TableName());
  } else {
    Line(Query, IndexOrderEntry(Query, Master, IndexPos));
  }
  Blank(Query);
}

// Describes the rows first, then their order, then merging. FResultCursor must already exist with
// its temporary indexes defined, since the grouping and ordering columns are read back from those
// indexes and not from the statement.
void PlanCannedResult(TDIRIDIQueryManager& Query) {
  Section(Query, "Result Set Generation");
  Line(Query, "Result set will be canned");
  Blank(Query);
  TDIRIDICursor& Result = *Query.FResultCursor;
  // Kept as a flag because it is needed twice: for the row description here and, further down, for
  // the order when there is no explicit one.
  const bool SeveralGroups = Query.FGroupedResult && !Query.FSingleRowResult;
  if (Query.FGroupedResult && Query.FSingleRowResult) {
    Line(Query, "Result set will consist of one grouped row");
    Blank(Query);
  } else if (SeveralGroups) {
    Line(Query, "Result set will consist of one or more grouped rows");
    Blank(Query);
    Line(Query, "Result set will be grouped by the following column(s) using a temporary index:");
    Blank(Query);
    // Secondary indexes are numbered from 1 up to and including IndexCount; position 0 is the
    // primary index, which is read below for the ordering. The grouping index is recognised by its
    // name alone, so the literal must match the name given where the index is created.
    for (Integer Pos = 1; Pos <= Result.IndexCount(); ++Pos) {
      const TDIRIDIIndexDefinition* Index = Result.GetIndexDefinition(static_cast<Byte>(Pos));
      if (Index == nullptr || Index->IndexName != "GroupBy") continue;
      for (Integer K = 0; K < Index->KeyFieldCount; ++K) Line(Query, ResultFieldName(Result, Index->KeyFields[K]));
    }
    Blank(Query);
    if (Query.FHasHavingExpression && Query.FHavingExpressionTokens != nullptr) {
      Line(Query, "The expression:");
      Blank(Query);
      Line(Query, ExpressionToStr(Query.FHavingExpressionTokens));
      Blank(Query);
      Line(Query, "will be applied to each grouped row in the result set after the result set is generated");
      Blank(Query);
    }
  } else if (Query.FDistinctResult) {
    Line(Query, "Result set will consist of one or more distinct rows");
    Blank(Query);
    Line(Query, "Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    Blank(Query);
  } else {
    Line(Query, "Result set will consist of one or more rows");
    Blank(Query);
  }
  // Here the order comes from an index of the master source table, so its position refers to that
  // table and not to the result cursor.
  if (Query.FOrderedResult && Query.FOrderByExistingIndex) {
    Line(Query, IndexOrderEntry(Query, *Query.MasterSourceTable(), Query.FOrderByIndexPos));
    Blank(Query);
  } else if (Query.FOrderedResult) {
    // For a temporary ordering the result's primary index holds the sort columns. If it is
    // missing, the heading says case-sensitive and no columns follow.
    const TDIRIDIIndexDefinition* Primary = Result.GetIndexDefinition(0);
    // The first operand has to be an AnsiString, as two plain character pointers cannot be added.
    Line(Query, AnsiString("Result set will be ordered by the following column(s) using a ") +
                    (Primary != nullptr && Primary->KeyCaseInsensitive ? "case-insensitive" : "case-sensitive") +
                    " temporary index:");
    Blank(Query);
    for (Integer K = 0; Primary != nullptr && K < Primary->KeyFieldCount; ++K) {
      const Word FieldNum = Primary->KeyFields[K];
      // Key parts on the record ID or record hash are not listed. A key of Name descending plus
      // record ID prints just "Name DESC".
      if (FieldNum == RecordIDFieldNumber || FieldNum == RecordHashFieldNumber) continue;
      Line(Query, ResultFieldName(Result, FieldNum) + " " + (Primary->KeyDescendingFields[K] ? "DESC" : "ASC"));
    }
    Blank(Query);
  } else if (SeveralGroups) {
    Line(Query, "Result set will be ordered by the temporary index created for the grouping");
    Blank(Query);
  }
  // Independent of the ordering cases above, so this note can follow any of them.
  if (!Query.FMergeQueries.Empty()) {
    Line(Query,
         "Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT operations, and any "
         "distinct merging will use a temporary index");
    Blank(Query);
  }
}

// Opens the section and prints the notes that hold for the WHERE expression as a whole. The single
// conditions are worded by PlanFilterCondition, PlanOuterCondition and PlanScanCondition, which
// print no heading of their own and so rely on this one coming first.
void PlanWhereHeader(TDIRIDIQueryManager& Query) {
  Section(Query, "WHERE Clause Execution");
  if (!Query.FNoWhereJoins) {
    Line(Query, "Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
    Line(Query,
         "Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the joins in "
         "the WHERE clause so that they are evaluated after the JOIN clause expressions");
    Blank(Query);
  }
  if (ExpressionHasTextSearch(Query.FWhereExpressionTokens)) {
    Line(Query,
         "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
    Blank(Query);
  }
  if (ExpressionHasNot(Query.FWhereExpressionTokens)) {
    Line(Query,
         "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need "
         "for an additional record scan to remove deleted records");
    Blank(Query);
  }
}

// The expression shown is the Condition passed in, while the level, count and cost come from the
// filter built for it. After a rewrite the figures therefore belong to the rewritten form, which
// is mentioned but not printed. The filter must already be optimized for the figures to mean
// anything.
void PlanFilterCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, const TDIRIDIFilter& Filter,
                         const TDIRIDISourceTable& Table) {
  Line(Query, "The expression:");
  Blank(Query);
  Line(Query, ExpressionToStr(Condition));
  Blank(Query);
  const TDIRIDIExprToken* Tokens = Filter.FilterTokens();
  // A filter without tokens is reported with a count and cost of 0.
  const Integer Count = Tokens != nullptr ? Tokens->OptimizeCount : 0;
  const LargeInt Cost = Tokens != nullptr ? Tokens->OptimizeCost : 0;
  Line(Query, AnsiString(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
                  OptimizeLevelToStr(Filter.OptimizeLevel()) + ", covers " + IntToStrA(Count) +
                  " rows or index keys, costs " + Int64ToStrA(Cost) + " bytes, and will be applied " + "to the " +
                  Table.TableName() + " table (" + Table.AliasName() + ") before any joins");
  Blank(Query);
}

// No level or cost is given, since the condition is tested on joined rows. Applied to the target
// table before an OUTER join, it would turn a rejected match into an unmatched row with nulls
// instead of removing the row.
void PlanOuterCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition,
                        const TDIRIDISourceTable& Table) {
  Line(Query, "The expression:");
  Blank(Query);
  Line(Query, ExpressionToStr(Condition));
  Blank(Query);
  Line(Query, "will be applied to each candidate row in the result set as the result set is generated due to the " +
                  Table.TableName() + " table (" + Table.AliasName() + ") being the target of an OUTER join");
  Blank(Query);
}

// The caller supplies the level because there is no filter to ask, which is also why no row count
// or cost appears. Unlike PlanFilterCondition, the wording places the test during result
// generation and not before the joins.
void PlanScanCondition(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, TDIRIDIOptimizeLevel Level,
                       const TDIRIDISourceTable& Table) {
  Line(Query, "The expression:");
  Blank(Query);
  Line(Query, ExpressionToStr(Condition));
  Blank(Query);
  Line(Query, "is " + OptimizeLevelToStr(Level) + " and will be applied to each candidate row in the " +
                  Table.TableName() + " table (" + Table.AliasName() + ") as the result set is generated");
  Blank(Query);
}

// Walks the source tables in their current list order and, for each, the joins leading out of it.
// Since nothing is cached, the same code serves before and after re-ordering. The result is one
// string with CR LF inside, a form WrapPlanLine accepts by ending a line at each break. Without a
// master table it is empty.
AnsiString JoinDescription(const TDIRIDIQueryManager& Query) {
  const TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (Master == nullptr) return AnsiString();
  AnsiString Text = "The driver table is the " + Master->TableName() + " table (" + Master->AliasName() + ")";
  for (const TDIRIDISourceTable* Table : Query.FSourceTables) {
    for (const TDIRIDIJoin* Join : Table->FJoins) {
      const TDIRIDISourceTable& Target = *Join->FTargetTable;
      Text += "\r\n\r\nThe " + Table->TableName() + " table (" + Table->AliasName() + ") is joined to the " +
              Target.TableName() + " table (" + Target.AliasName() + ")";
      const TDIRIDIExprToken* Shown = Join->FJoinTokens;
      // All three must be absent for a CARTESIAN JOIN. A typed join without any expression still
      // gets the "expression:" wording, with nothing after it.
      if (Join->FJoinType == jtNone && Shown == nullptr && Target.FJoinScanTokens == nullptr) {
        Text += " with a CARTESIAN JOIN";
        continue;
      }
      Text += " with the " + JoinTypeToStr(Join->FJoinType) + " expression:\r\n\r\n";
      if (Shown != nullptr) {
        Text += ExpressionToStr(Shown);
        // The scan tokens belong to the target table, not to the join, so a table targeted by two
        // joins shows them under both. With join tokens A and scan tokens B the text reads "A AND
        // B".
        if (Target.FJoinScanTokens != nullptr) Text += " AND " + ExpressionToStr(Target.FJoinScanTokens);
      } else if (Target.FJoinScanTokens != nullptr) {
        Text += ExpressionToStr(Target.FJoinScanTokens);
      }
    }
  }
  return Text;
}

// Shows the joins as they stand when called, so it has to run before the optimizer changes their
// order. With FNoJoinOptimizations set, the hint about re-ordering is left out.
void PlanJoinOrdering(TDIRIDIQueryManager& Query) {
  Section(Query, "Join Ordering");
  Line(Query, JoinDescription(Query));
  Blank(Query);
  if (!Query.FNoJoinOptimizations) {
    Line(Query, "Optimizer will attempt to re-order the joins to a more optimal order");
    Line(Query,
         "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the joins in "
         "their declared order");
    Blank(Query);
  }
}

// Differs from PlanJoinOrdering only through what happened in between: the text changes if the
// master table, the source table list or the joins were altered before this call.
void PlanOptimizedJoinOrdering(TDIRIDIQueryManager& Query) {
  Section(Query, "Optimized Join Ordering");
  Line(Query, JoinDescription(Query));
  Blank(Query);
}

// Covers the query's whole scan expression at once, so the level is fixed text here, whereas
// PlanScanCondition reports a level for one condition of one table.
void PlanScanExpression(TDIRIDIQueryManager& Query) {
  Section(Query, "Scan Expression Execution");
  Line(Query, "The expression:");
  Blank(Query);
  Line(Query, ExpressionToStr(Query.FScanExpressionTokens));
  Blank(Query);
  Line(Query,
       "is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is generated");
  Blank(Query);
}

// Either setting produces a hint for reaching the opposite one: the first branch says which clause
// to remove, the second which clause to add.
void PlanJoinExecution(TDIRIDIQueryManager& Query) {
  Section(Query, "Join Execution");
  if (Query.FJoinOptimizeCosts) {
    Line(Query, "Costs ARE being taken into account when executing this join");
    Line(Query,
         "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
         "considering costs when optimizing this join");
  } else {
    Line(Query, "Costs ARE NOT being taken into account when executing this join");
    Line(Query,
         "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider costs "
         "when optimizing this join");
  }
  Blank(Query);
}

// Opens a section of its own on each call, unlike PlanFilterCondition, so several conditions give
// several headings. The cost is worded per candidate row, and the count of rows or index keys is
// not shown.
void PlanSubQueryFilter(TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Condition, const TDIRIDIFilter& Filter) {
  Section(Query, "Sub-Query Execution");
  Line(Query, "The expression:");
  Blank(Query);
  Line(Query, ExpressionToStr(Condition));
  Blank(Query);
  const TDIRIDIExprToken* Tokens = Filter.FilterTokens();
  // The cost falls back to 0 when the filter has no tokens; the level and the rewritten note come
  // from the filter itself and are printed either way.
  Line(Query, AnsiString(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
                  OptimizeLevelToStr(Filter.OptimizeLevel()) + " and is estimated to cost " +
                  Int64ToStrA(Tokens != nullptr ? Tokens->OptimizeCost : 0) + " bytes per candidate row");
  Blank(Query);
}

}  // namespace diridi
