// CreateResultTable: the canned result's fields and indexes.
#include "engine/sql/preparation/result_table.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/number_text.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/result_fields.h"
#include "engine/sql/sources/source_table.h"

namespace diridi {

namespace {

constexpr Byte FullKeyCompression = 3;
constexpr Byte DuplicateByteCompression = 1;

// Fills in only the type, subtype and size; CreateResultTable adds the name, number and
// visibility.
TDIRIDIFieldDefinition ComputedDefinition(const TDIRIDIResultField& Field) {
  TDIRIDIFieldDefinition Definition;
  Definition.DataType = Field.FResultDataType;
  Definition.SubType = Field.FResultSubType;
  if (Field.FResultDataType == DIRIDI_STRING) {
    // The size of a string counts one more than its length, so size 21 gives length 20. Size 0
    // stays 0 instead of wrapping round from -1.
    Definition.Length = static_cast<Word>(Field.FResultDataSize > 0 ? Field.FResultDataSize - 1 : 0);
  } else if (Field.FResultDataType == DIRIDI_BYTES || Field.FResultDataType == DIRIDI_VARBYTES) {
    Definition.Length = Field.FResultDataSize;
  } else if (Field.FResultDataType == DIRIDI_BCD) {
    Definition.Length = Field.FResultDataDecimals;
    Definition.Decimals = Field.FResultDataDecimals;
  }
  return Definition;
}

// The definition carries no field number; CreateResultTable numbers all fields by position once
// the list is complete.
TDIRIDIFieldDefinition AuxiliaryDefinition(const AnsiString& Name, Byte DataType) {
  TDIRIDIFieldDefinition Definition;
  Definition.FieldName = Name;
  Definition.DataType = DataType;
  Definition.Hidden = true;
  return Definition;
}

// There is no capacity check here. The ORDER BY and GROUP BY loops stop at MaxResultKeyColumns,
// which leaves a place for the RecordID added to the primary key later. The flag is written before
// the count is raised, so both entries land in the same slot.
void AppendKey(TDIRIDIIndexDefinition& Index, Word FieldNum, bool Descending) {
  Index.KeyDescendingFields[Index.KeyFieldCount] = Descending;
  Index.KeyFields[Index.KeyFieldCount++] = FieldNum;
}

}  // namespace

void CreateResultTable(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  const TDIRIDIDatabaseManager* Own = Query.DatabaseManager();
  const AnsiString DatabaseOrigin =
      Own == nullptr ? AnsiString() : (Query.IsServerSession() ? Own->Name() : Own->Directory());
  std::vector<TDIRIDIFieldDefinition> Fields;
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  // The result takes the largest blob block size among the query's own setting and its open source
  // tables: with 512 for the query and 1024 for a source, it is 1024.
  Integer BlobBlockSize = Query.FBlobBlockSize;
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    if (Table->IsOpen()) BlobBlockSize = std::max<Integer>(BlobBlockSize, Table->FCursor->BlobBlockSize());
  }

  // An identity-only result has a single visible integer field. The ordering, grouping and
  // distinct steps below are all skipped for it, so it ends with the automatic primary index.
  if (Query.FIdentityOnly) {
    Fields.push_back(AuxiliaryDefinition("Identity", DIRIDI_INTEGER));
    Fields.back().Hidden = false;
  } else {
    for (TDIRIDIResultField* Field : Query.FResultFields) {
      TDIRIDIFieldDefinition Definition;
      // An aggregate may also have a source table, so the calculation type must be tested as well;
      // only an untouched column inherits its source's definition.
      const bool Plain = !Field->FIsExpression && Field->FCalculationType == rcNone && Field->FSourceTable != nullptr;
      if (Plain) {
        if (const TDIRIDIFieldDefinition* Source =
                Field->FSourceTable->FCursor->GetPhysicalFieldDefinition(Field->FFieldNum)) {
          Definition = *Source;
        }
        Definition.FieldOrigin = Field->FSourceTable->TableName() + "." + Field->FieldName();
        Definition.OriginFieldNum = Field->FFieldNum;
        Definition.FieldDatabaseOrigin = DatabaseOrigin;
        // The copied offset belongs to the source table's record layout, not to this one.
        Definition.Offset = 0;
      } else {
        Definition = ComputedDefinition(*Field);
      }
      Definition.FieldName = Field->FResultName.substr(0, 60);
      // What was copied from the source must not restrict the result: a column required in its
      // table may well be null here.
      Definition.Description.clear();
      Definition.Default.clear();
      Definition.Minimum.clear();
      Definition.Maximum.clear();
      Definition.Required = false;
      Definition.CharCase = 0;
      Definition.Compression = 0;
      Definition.ExpressionField = false;
      Definition.ExpressionTree = nullptr;
      Definition.Hidden = Field->FIsHidden;
      Fields.push_back(Definition);
    }
    // The helper fields come in a second pass so that result column N stays field N, which the
    // index keys below rely on. With three columns, an AVG gets count field 4, named
    // "Sys__Avg__Count4"; a STDDEV after it gets 5 for its count and 6 for its sum.
    for (TDIRIDIResultField* Field : Query.FResultFields) {
      if (Field->FCalculationType == rcAvg) {
        Field->FCountNum = static_cast<Word>(Fields.size() + 1);
        Fields.push_back(AuxiliaryDefinition("Sys__Avg__Count" + IntToStrA(Field->FCountNum), DIRIDI_INTEGER));
      } else if (Field->FCalculationType == rcStdDev) {
        Field->FCountNum = static_cast<Word>(Fields.size() + 1);
        Fields.push_back(AuxiliaryDefinition("Sys__StdDev__Count" + IntToStrA(Field->FCountNum), DIRIDI_INTEGER));
        Field->FSumNum = static_cast<Word>(Fields.size() + 1);
        Fields.push_back(AuxiliaryDefinition("Sys__StdDev__Sum" + IntToStrA(Field->FSumNum), DIRIDI_FLOAT));
      }
    }
    // One mark field serves the whole result, however many INTERSECT merges there are.
    bool Intersect = false;
    for (const TDIRIDIQueryManager* Merge : Query.FMergeQueries) {
      if (Merge->FMergeType == mtIntersect || Merge->FMergeType == mtIntersectAll) Intersect = true;
    }
    if (Intersect) {
      const auto Number = static_cast<Word>(Fields.size() + 1);
      Fields.push_back(AuxiliaryDefinition("Sys__Intersect__Mark" + IntToStrA(Number), DIRIDI_BOOLEAN));
    }
  }
  // Replaces the numbers copied from source tables and agrees with the size + 1 numbers given to
  // the helper fields above.
  for (std::size_t I = 0; I < Fields.size(); ++I) Fields[I].FieldNum = static_cast<Word>(I + 1);

  // Slot 0 holds the primary index, the secondary ones start at slot 1, and IndexCount counts only
  // those secondary ones.
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  TDIRIDIIndexDefinition Primary;
  Primary.KeyUnique = true;
  Primary.KeyCompressionType = FullKeyCompression;
  Byte IndexCount = 0;
  const bool SeveralGroups = Query.FGroupedResult && !Query.FSingleRowResult && !Query.FIdentityOnly;
  // With ORDER BY the sort columns become the primary key, so reading the result in primary order
  // delivers the rows sorted.
  if (Query.FOrderedResult && !Query.FIdentityOnly) {
    bool AllDescending = true;
    for (const TDIRIDIOrderByField* Item : Query.FOrderByFields) {
      if (Primary.KeyFieldCount >= MaxResultKeyColumns) break;
      AppendKey(Primary, Item->FFieldNum, Item->FDescending);
      AllDescending = AllDescending && Item->FDescending;
    }
    Primary.KeyCaseInsensitive = Query.FOrderByCaseInsensitive;
    // AllDescending starts true, so the count test keeps an empty key from being marked
    // descending. "A DESC, B DESC" sets the flag; "A DESC, B" leaves it false and relies on the
    // flags of the single columns.
    Primary.KeyDescending = AllDescending && Primary.KeyFieldCount > 0;
  } else if (Master != nullptr && Master->IsOpen() && !Query.FIdentityOnly) {
    const TDIRIDIIndexDefinition* Key = Master->FCursor->GetIndexDefinition(0);
    for (Integer K = 0; Key != nullptr && K < Key->KeyFieldCount; ++K) {
      for (const TDIRIDIResultField* Field : Query.FResultFields) {
        if (Field->FSourceTable == Master && !Field->FIsExpression && Field->FCalculationType == rcNone &&
            Field->FFieldNum == Key->KeyFields[K] && Field->FResultDataType != DIRIDI_BLOB) {
          AppendKey(Primary, Field->FResultNum, Key->KeyDescendingFields[K]);
          break;
        }
      }
    }
  }
  if (SeveralGroups) {
    TDIRIDIIndexDefinition Group;
    Group.IndexName = "GroupBy";
    Group.KeyCompressionType = FullKeyCompression;
    for (const TDIRIDIGroupByField* Item : Query.FGroupByFields) {
      if (Group.KeyFieldCount >= MaxResultKeyColumns) break;
      AppendKey(Group, Item->FFieldNum, false);
    }
    Indexes[++IndexCount] = Group;
    // The group key replaces a key taken from the master table, so groups come out in GROUP BY
    // order. An ORDER BY key is kept, and grouping then uses only the secondary index.
    if (!Query.FOrderedResult) {
      Primary = Group;
      Primary.IndexName.clear();
      Primary.KeyUnique = true;
    }
  } else if (Query.FDistinctResult && !Query.FIdentityOnly) {
    TDIRIDIIndexDefinition Distinct;
    Distinct.IndexName = "Distinct";
    Distinct.KeyCompressionType = DuplicateByteCompression;
    // The key is the record's hash, a single field however many columns the result has.
    AppendKey(Distinct, RecordHashFieldNumber, false);
    Indexes[++IndexCount] = Distinct;
  }
  // The RecordID as last key column tells apart rows with equal sort values, which the unique
  // primary index would otherwise refuse. It is added after the group key was copied, so the
  // GroupBy index itself does not contain it.
  if (Primary.KeyFieldCount == 0) {
    Primary = AutoPrimaryIndexDefinition();
  } else {
    AppendKey(Primary, RecordIDFieldNumber, false);
  }
  Indexes[0] = Primary;
  Indexes[TextIndexPos] = EmptyTextIndexDefinition();

  Result.SetExclusive(true);
  Result.SetTemporary(Query.FResultTableName.empty());
  Result.SetResultSet(true);
  Result.SetSuppressTriggers(true);
  TDIRIDISessionManager& Session = *Query.SessionManager();
  // The password is lent to the session only for the creation. AddedPassword ensures that one the
  // session already held is not removed afterwards, on success or on failure.
  const bool AddedPassword = Query.FEncrypted && !Session.CheckForPassword(Query.FEncryptionPassword);
  if (AddedPassword) Session.AddPassword(Query.FEncryptionPassword);
  try {
    // The page size is worked out from the fields and indexes, so both must be complete by now.
    const Integer PageSize = TDIRIDICursor::GetMaxPageSize(Fields, Indexes, IndexCount);
    Result.CreateTable(Query.FLocaleID, static_cast<Word>(Query.FUserMajorVersion),
                       static_cast<Word>(Query.FUserMinorVersion), Query.FEncrypted, Query.FEncryptionPassword,
                       Query.FDescription, PageSize, BlobBlockSize, 0, nullptr, TDIRIDICharSet{}, TDIRIDICharSet{},
                       false, Fields, IndexCount, Indexes, true);
  } catch (...) {
    if (AddedPassword) Session.DeletePassword(Query.FEncryptionPassword);
    throw;
  }
  if (AddedPassword) Session.DeletePassword(Query.FEncryptionPassword);
}

}  // namespace diridi
