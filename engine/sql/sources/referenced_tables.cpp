/*
 * Walks expression trees and collects the correlation names of the tables they read. Names gather
 * in a sorted set without duplicates, which the public functions turn into text joined by ";" or
 * compare between the sides of a predicate. GetReferencedTables and HasCrossTableComparison share
 * one recursive walk, which resolves each column through ColumnSourceTable. Nothing is kept
 * between calls.
 */
#include "engine/sql/sources/referenced_tables.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/string_routines.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

using TNameSet = std::vector<AnsiString>;

// Sorted without regard to case, each name once.
void AddName(TNameSet& Set, const AnsiString& Name) {
  // Skipping empty names lets a constant without a correlation name, or an empty part of a split
  // text, add nothing.
  if (Name.empty()) return;
  // The search needs Set sorted by this same comparison. The first spelling stays: adding "a" to a
  // set holding "A" changes nothing.
  const auto Place = std::lower_bound(Set.begin(), Set.end(), Name,
                                      [](const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) < 0; });
  if (Place != Set.end() && CompareTextA(*Place, Name) == 0) return;
  Set.insert(Place, Name);
}

void AddAll(TNameSet& Set, const TNameSet& More) {
  for (const AnsiString& Name : More) AddName(Set, Name);
}

// The parts may come in any order or repeat, since AddName sorts them: "b;a" gives a, b.
TNameSet SplitNames(const AnsiString& Text) {
  TNameSet Set;
  std::vector<AnsiString> Parts;
  DelimitedStrToStrings(Text, ';', Parts);
  for (const AnsiString& Part : Parts) AddName(Set, Part);
  return Set;
}

AnsiString JoinNames(const TNameSet& Set) {
  AnsiString Text;
  for (const AnsiString& Name : Set) {
    if (!Text.empty()) Text += ";";
    Text += Name;
  }
  return Text;
}

bool IsSubSelectIn(const TDIRIDIExprToken& Token) {
  return Token.TokenOperator == eoSUBIN || Token.TokenOperator == eoNOTSUBIN;
}

// Returns whether the subtree references several tables; Set receives its
// tables.
bool Referenced(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token, TNameSet& Set) {
  // A missing operand adds no table. Callers pass an empty Set, because the size tests below count
  // whatever it already holds.
  if (Token == nullptr) return false;
  switch (Token->TokenType) {
    case etUNARY:
      return Referenced(Query, Token->LeftExpToken, Set);
    case etBINARY:
    case etCOMPARE: {
      TNameSet Left;
      TNameSet Right;
      const bool LeftSeveral = Referenced(Query, Token->LeftExpToken, Left);
      const bool RightSeveral = Referenced(Query, Token->RightExpToken, Right);
      AddAll(Set, Left);
      AddAll(Set, Right);
      // A side that is several by itself decides first, so a.k = b.k + a.k is several although it
      // compares columns with columns.
      if (LeftSeveral || RightSeveral) return true;
      // The join condition exception: a.k = b.k puts a and b into Set yet returns false. An AND
      // above it is no comparison, so there the size test returns true.
      if (IsComparisonOperator(Token) && ExpressionHasFields(Token->LeftExpToken) &&
          ExpressionHasFields(Token->RightExpToken)) {
        return false;
      }
      return Set.size() > 1;
    }
    case etEXTBINARY:
    case etFUNC: {
      // A sub-select IN is several even with one name: a.k IN (SELECT k FROM c) gives "a" and
      // true.
      bool Several = IsSubSelectIn(*Token);
      for (Integer I = 0; I < Token->ArgumentCount(); ++I) {
        TNameSet Argument;
        if (Referenced(Query, Token->GetArgumentExpToken(I), Argument)) Several = true;
        AddAll(Set, Argument);
      }
      return Several || Set.size() > 1;
    }
    case etFIELD: {
      // The placeholder of a canned sub-select reads no table of this
      // query.
      if (auto* SubQuery = dynamic_cast<const TDIRIDIQueryManager*>(Token->SourceObject)) {
        if (SubQuery != &Query && SubQuery->FSubSelectType == stSubSelect && !SubQuery->FLiveResult) return false;
      }
      // The table's own correlation name is added, not the one written at the column, so an
      // unqualified column counts under the same name as a qualified one.
      if (const TDIRIDISourceTable* Table = ColumnSourceTable(Query, *Token)) AddName(Set, Table->AliasName());
      return false;
    }
    case etCONST:
      // A constant can carry a correlation name too, and then counts like a column of that table.
      AddName(Set, Token->SourceAlias);
      return false;
    default:
      return false;
  }
}

// The tables whose columns the subtree reads.
TNameSet ColumnTables(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token) {
  TNameSet Set;
  Referenced(Query, Token, Set);
  return Set;
}

// True when the two sets together hold two names, even if they overlap: {a} and {a, b} differ. An
// empty side never differs.
bool Differ(const TNameSet& A, const TNameSet& B) {
  if (A.empty() || B.empty()) return false;
  TNameSet All = A;
  AddAll(All, B);
  return All.size() > 1;
}

}  // namespace

// The range test relies on the order of the operator enumeration: an operator placed between eoEQ
// and eoLE would count as a comparison here.
bool IsComparisonOperator(const TDIRIDIExprToken* Token) {
  return Token != nullptr && (Token->TokenType == etBINARY || Token->TokenType == etCOMPARE) &&
         Token->TokenOperator >= eoEQ && Token->TokenOperator <= eoLE;
}

TDIRIDISourceTable* ColumnSourceTable(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken& Column) {
  if (auto* Bound = dynamic_cast<TDIRIDISourceTable*>(Column.DataSource)) return Bound;
  const auto* Owner = dynamic_cast<const TDIRIDIQueryManager*>(Column.SourceObject);
  if (Owner == nullptr) Owner = &Query;
  Word FieldNum = 0;
  if (!Column.SourceAlias.empty()) {
    // A qualified column names its table, whether or not it is open yet.
    return Owner->FindSourceTable(Column.SourceAlias);
  }
  // The correlation name is empty here, so the field name alone has to find the table. FieldNum
  // only satisfies the call and is dropped.
  return Owner->FindSourceTableAndField(Column.SourceAlias, Column.FieldName, FieldNum);
}

bool GetReferencedTables(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token, AnsiString& Tables) {
  TNameSet Set;
  const bool Several = Referenced(Query, Token, Set);
  Tables = JoinNames(Set);
  return Several;
}

// Merged is written after both texts are read, so it may be the same string as A or B. Only names
// are counted, without the exception for comparisons: "a;b" with "b" gives true.
bool MergeReferencedTables(const AnsiString& A, const AnsiString& B, AnsiString& Merged) {
  TNameSet Set = SplitNames(A);
  AddAll(Set, SplitNames(B));
  Merged = JoinNames(Set);
  return Set.size() > 1;
}

bool HasCrossTableComparison(const TDIRIDIQueryManager& Query, const TDIRIDIExprToken* Token) {
  if (Token == nullptr) return false;
  switch (Token->TokenOperator) {
    case eoNOT:
      return HasCrossTableComparison(Query, Token->LeftExpToken);
    case eoAND:
    case eoOR:
      return HasCrossTableComparison(Query, Token->LeftExpToken) ||
             HasCrossTableComparison(Query, Token->RightExpToken);
    default:
      break;
  }
  if (IsComparisonOperator(Token)) {
    // Both sides must hold columns before their tables are compared, since a constant's
    // correlation name would otherwise count as a table.
    return ExpressionHasFields(Token->LeftExpToken) && ExpressionHasFields(Token->RightExpToken) &&
           Differ(ColumnTables(Query, Token->LeftExpToken), ColumnTables(Query, Token->RightExpToken));
  }
  if (Token->TokenType != etEXTBINARY) return false;
  const TDIRIDIExprToken* First = Token->GetArgumentExpToken(0);
  if (!ExpressionHasFields(First)) return false;
  const TNameSet FirstTables = ColumnTables(Query, First);
  // For LIKE only the second argument is compared with the first; later ones are not looked at.
  if (Token->TokenOperator == eoLIKE || Token->TokenOperator == eoNOTLIKE) {
    const TDIRIDIExprToken* Second = Token->GetArgumentExpToken(1);
    return ExpressionHasFields(Second) && Differ(FirstTables, ColumnTables(Query, Second));
  }
  // Each further argument is compared with the first, not with its neighbours. In a.k IN (1, b.k)
  // the constant is passed over and b.k gives true.
  for (Integer I = 1; I < Token->ArgumentCount(); ++I) {
    const TDIRIDIExprToken* Further = Token->GetArgumentExpToken(I);
    if (ExpressionHasFields(Further) && Differ(FirstTables, ColumnTables(Query, Further))) return true;
  }
  return false;
}

}  // namespace diridi
