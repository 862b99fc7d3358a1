// The look-ups of the object model that preparation and execution share:
// result columns by name or expression, source tables by correlation name
// and column, join tree roots, the orderings of the source tables, the
// field mapping of a live result and the query's field callbacks.
#include <algorithm>
#include <cstring>

#include "engine/cursor/blobs/blob_expression_value.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

bool SameName(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

Integer CompareWords(Word A, Word B) { return A < B ? -1 : (A > B ? 1 : 0); }

}  // namespace

// The first match in list order wins. ResultNum is the 0-based list index, not the column's
// FResultNum, and is -1 when nothing matches. IncludeAggregates only governs matching by field
// name.
TDIRIDIResultField* TDIRIDIQueryManager::FindResultField(const AnsiString& AliasName, const AnsiString& FieldName,
                                                         bool IncludeAggregates, Integer& ResultNum) const {
  for (Integer I = 0; I < FResultFields.Count(); ++I) {
    TDIRIDIResultField* Field = FResultFields.Items(I);
    const bool FieldNameCounts = IncludeAggregates || Field->FCalculationType == rcNone;
    bool Found;
    if (!AliasName.empty()) {
      // With a correlation name given, the result name plays no part, so a column renamed with AS
      // is found here only by its original name.
      Found = FieldNameCounts && SameName(Field->FAliasName, AliasName) && SameName(Field->FieldName(), FieldName);
    } else {
      // Without a correlation name, an aggregate can still be found by its result name. For a
      // column with field name x, result name total and rcSum, a search without aggregates misses
      // "x" but finds "total".
      Found = (FieldNameCounts && SameName(Field->FieldName(), FieldName)) || SameName(Field->FResultName, FieldName);
    }
    if (Found) {
      ResultNum = I;
      return Field;
    }
  }
  ResultNum = -1;
  return nullptr;
}

// Returns the first column whose tree equals the given one, so of two identical expressions the
// later is not reported.
TDIRIDIResultField* TDIRIDIQueryManager::FindResultFieldByExpression(const TDIRIDIExprToken* Tree) const {
  for (TDIRIDIResultField* Field : FResultFields) {
    if (ExpressionsEqual(Field->FExpressionTokens, Tree)) return Field;
  }
  return nullptr;
}

// FieldNum 0 means that no single column was found. For "*" the table comes back with FieldNum
// still 0, so a caller that needs a real column must test both results.
TDIRIDISourceTable* TDIRIDIQueryManager::FindSourceTableAndField(const AnsiString& AliasName,
                                                                 const AnsiString& FieldName, Word& FieldNum) const {
  FieldNum = 0;
  const bool AllColumns = FieldName == "*";
  if (!AliasName.empty()) {
    for (TDIRIDISourceTable* Table : FSourceTables) {
      if (!SameName(Table->AliasName(), AliasName)) continue;
      if (AllColumns) return Table;
      FieldNum = Table->FindField(FieldName);
      // The first table with this correlation name decides. If it lacks the column the search
      // ends, without trying a later table of the same name.
      return FieldNum != 0 ? Table : nullptr;
    }
    return nullptr;
  }
  // An unqualified "*" resolves to the first source table alone, not to all tables.
  if (AllColumns) return MasterSourceTable();
  // An unqualified name goes to the first table that has the column, and ambiguity is not
  // reported. The answer therefore depends on the current order of FSourceTables, which the two
  // sorts below change.
  for (TDIRIDISourceTable* Table : FSourceTables) {
    FieldNum = Table->FindField(FieldName);
    if (FieldNum != 0) return Table;
  }
  return nullptr;
}

TDIRIDISourceTable* TDIRIDIQueryManager::FindSourceTable(const AnsiString& AliasName) const {
  if (AliasName.empty()) return MasterSourceTable();
  for (TDIRIDISourceTable* Table : FSourceTables) {
    if (SameName(Table->AliasName(), AliasName)) return Table;
  }
  return nullptr;
}

// Walks a join backwards: joins are stored with their source, so each table is asked whether it
// joins to Target with this type.
TDIRIDISourceTable* TDIRIDIQueryManager::FindJoinSource(TDIRIDIJoinType JoinType,
                                                        const TDIRIDISourceTable* Target) const {
  for (TDIRIDISourceTable* Table : FSourceTables) {
    if (Table->IsJoinedTo(JoinType, Target)) return Table;
  }
  return nullptr;
}

// Climbs from target to source until a table has no source. With A joined to B and B joined to C,
// starting at C moves to B, then to A, and returns A. A null table returns null.
TDIRIDISourceTable* TDIRIDIQueryManager::GetJoinTreeRoot(TDIRIDISourceTable* Table) const {
  // A table is the target of at most one typed join; the walk cannot take
  // more steps than there are tables, even in a damaged graph.
  for (Integer Steps = 0; Table != nullptr && Steps <= FSourceTables.Count(); ++Steps) {
    TDIRIDISourceTable* Source = FindJoinSource(jtInner, Table);
    if (Source == nullptr) Source = FindJoinSource(jtLeftOuter, Table);
    if (Source == nullptr) Source = FindJoinSource(jtRightOuter, Table);
    if (Source == nullptr) return Table;
    Table = Source;
  }
  return Table;
}

// Reorders the list itself, so the first item, which MasterSourceTable returns, may be another
// table afterwards. Tables with equal FOutputOrder have no further key to separate them.
void TDIRIDIQueryManager::SortSourceTablesByOutputOrder() {
  FSourceTables.Sort([](TDIRIDIBaseObject* A, TDIRIDIBaseObject* B) {
    return CompareWords(static_cast<TDIRIDISourceTable*>(A)->FOutputOrder,
                        static_cast<TDIRIDISourceTable*>(B)->FOutputOrder);
  });
}

// Also changes which table is the master and the order in which unqualified columns are searched.
void TDIRIDIQueryManager::SortSourceTablesByJoinOrder() {
  FSourceTables.Sort([](TDIRIDIBaseObject* A, TDIRIDIBaseObject* B) {
    return CompareWords(static_cast<TDIRIDISourceTable*>(A)->FJoinOrder,
                        static_cast<TDIRIDISourceTable*>(B)->FJoinOrder);
  });
}

// ---- Live results ----

std::vector<TDIRIDIFieldDefinition> TDIRIDIQueryManager::BuildLiveResultFieldMapping() const {
  std::vector<TDIRIDIFieldDefinition> Mapping;
  const TDIRIDIDatabaseManager* Database = DatabaseManager();
  // The origin is the database name in a server session and its directory otherwise; it stays
  // empty without a database.
  const AnsiString DatabaseOrigin =
      Database == nullptr ? AnsiString() : (IsServerSession() ? Database->Name() : Database->Directory());
  // Result columns past MaxLiveResultColumns are left out of the mapping without an error.
  for (Integer I = 0; I < FResultFields.Count() && I < MaxLiveResultColumns; ++I) {
    const TDIRIDIResultField* Field = FResultFields.Items(I);
    TDIRIDIFieldDefinition Definition;
    // A computed column has no physical definition to start from, so its type and sizes come from
    // the result attributes set on the column.
    if (Field->FIsExpression) {
      Definition.DataType = Field->FResultDataType;
      Definition.SubType = Field->FResultSubType;
      Definition.DataSize = Field->FResultDataSize;
      Definition.DataDecimals = Field->FResultDataDecimals;
      if (Field->FResultDataType == DIRIDI_STRING) {
        // A string's data size counts the terminator: size 21 gives length 20. Size 0 is kept at
        // 0, because subtracting 1 would wrap round in the unsigned Word.
        Definition.Length = static_cast<Word>(Field->FResultDataSize > 0 ? Field->FResultDataSize - 1 : 0);
      } else if (Field->FResultDataType == DIRIDI_BYTES || Field->FResultDataType == DIRIDI_VARBYTES) {
        Definition.Length = Field->FResultDataSize;
      } else if (Field->FResultDataType == DIRIDI_BCD) {
        Definition.Decimals = Field->FResultDataDecimals;
      }
      Definition.FieldNum = Field->FResultNum;
      Definition.ExpressionField = true;
      // The result column still owns this tree and frees it in its destructor.
      Definition.ExpressionTree = Field->FExpressionTokens;
    } else {
      if (Field->FSourceTable != nullptr && Field->FSourceTable->FCursor != nullptr) {
        if (const TDIRIDIFieldDefinition* Source =
                Field->FSourceTable->FCursor->GetPhysicalFieldDefinition(Field->FFieldNum)) {
          // The whole physical definition is copied first and the assignments below then replace
          // parts of it. Copying later would wipe out the origin, number and name. Without a
          // cursor or definition, the type and sizes keep their defaults.
          Definition = *Source;
        }
      }
      Definition.FieldOrigin = Field->FAliasName + "." + Field->FieldName();
      Definition.OriginFieldNum = Field->FFieldNum;
      Definition.FieldDatabaseOrigin = DatabaseOrigin;
      // A result number of 0 means none was assigned, and the number from the physical definition
      // stays.
      if (Field->FResultNum != 0) Definition.FieldNum = Field->FResultNum;
    }
    // Applies to both kinds of column, so the live result shows the result name instead of the
    // table's column name.
    Definition.FieldName = Field->FResultName;
    Mapping.push_back(std::move(Definition));
  }
  return Mapping;
}

void TDIRIDIQueryManager::SetLiveResultFieldMapping() {
  // The mapping is applied to the cursor, so a call made before the result cursor exists has no
  // effect.
  if (FResultCursor == nullptr) return;
  FResultCursor->SetFieldMapping(BuildLiveResultFieldMapping());
}

// ---- Field callbacks ----

bool TDIRIDIQueryManager::SourceFieldBindCallback(TDIRIDIBaseObject* ClientData, TDIRIDIExprToken& FieldToken) {
  auto* Query = dynamic_cast<TDIRIDIQueryManager*>(ClientData);
  if (Query == nullptr) return false;
  // A column belongs to the query that parsed it (an outer query's column
  // inside a sub-select).
  if (auto* Owner = dynamic_cast<TDIRIDIQueryManager*>(FieldToken.SourceObject)) Query = Owner;
  Word FieldNum = 0;
  TDIRIDISourceTable* Table = Query->FindSourceTableAndField(FieldToken.SourceAlias, FieldToken.FieldName, FieldNum);
  // All checks come before the first write to the token, so a failed bind leaves it as it was.
  // FieldNum 0 also turns away "*", for which a table may be returned.
  if (Table == nullptr || FieldNum == 0 || Table->FCursor == nullptr) return false;
  const TDIRIDIFieldDefinition* Definition = Table->FCursor->GetPhysicalFieldDefinition(FieldNum);
  if (Definition == nullptr) return false;
  FieldToken.FieldNumber = FieldNum;
  FieldToken.DataType = Definition->DataType;
  FieldToken.SubType = Definition->SubType;
  FieldToken.SetDataSize(Definition->DataSize);
  FieldToken.DataDecimals = Definition->DataDecimals;
  // SourceFieldValueCallback reads the table from here, so a token has to be bound before its
  // value can be fetched.
  FieldToken.DataSource = Table;
  return true;
}

// Neither pointer argument is used: the row comes from the current record buffer of the table the
// token was bound to. Moving that table to another record changes what the next call returns.
void TDIRIDIQueryManager::SourceFieldValueCallback(void* OwnerArgument, void* RecordArgument,
                                                   TDIRIDIExprToken& FieldToken) {
  // An unbound token, or one whose data source is not a source table, ends up null here and reads
  // as NULL.
  auto* Table = dynamic_cast<TDIRIDISourceTable*>(FieldToken.DataSource);
  if (Table == nullptr || Table->FCursor == nullptr || Table->CurRecordBuffer() == nullptr) {
    FieldToken.IsNull = true;
    return;
  }
  TDIRIDICursor& Cursor = *Table->FCursor;
  const TDIRIDIFieldDefinition* Field = Cursor.GetPhysicalFieldDefinition(FieldToken.FieldNumber);
  if (Field == nullptr) {
    FieldToken.IsNull = true;
    return;
  }
  // A target at its end (a left outer join without a match) reads as NULLs.
  if (Table->FEndOfTable) {
    FieldToken.IsNull = true;
    if (Field->DataType == DIRIDI_STRING) {
      // A NULL string still carries valid empty text: one byte holding the terminator.
      FieldToken.SetDataSize(1);
      FieldToken.Value()[0] = 0;
    }
    return;
  }
  Byte* Record = Table->CurRecordBuffer();
  if (Field->DataType == DIRIDI_BLOB) {
    ReadBlobExpressionValue(Cursor, *Field, FieldToken.FieldNumber, Record, true, FieldToken);
    return;
  }
  // The value gets at least one byte, even for a field with data size 0, and is sized before
  // ReadFieldData writes into it.
  FieldToken.SetDataSize(std::max<Integer>(Field->DataSize, 1));
  bool Blank = true;
  ReadFieldData(*Field, Record, Blank, FieldToken.Value());
  FieldToken.IsNull = Blank;
  if (Field->DataType == DIRIDI_STRING) {
    const auto* Text = reinterpret_cast<const char*>(FieldToken.Value());
    // The token shrinks to the text plus its terminator. "abc" in a 21-byte column gives length 3
    // and data size 4; a blank field gives 0 and 1.
    const Integer Length = Blank ? 0 : static_cast<Integer>(strnlen(Text, Field->DataSize));
    FieldToken.Value()[Length] = 0;
    FieldToken.SetDataSize(Length + 1);
  }
}

}  // namespace diridi
