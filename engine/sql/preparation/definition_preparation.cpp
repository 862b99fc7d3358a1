// Preparation of the data-definition and maintenance statements.
#include "engine/sql/preparation/definition_preparation.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

namespace {

// Turns parsed column and index items into the field list FFieldDefinitions and the slots of
// FIndexDefinitions. The three statement paths share the same builders and put the fields in place
// first, because key columns are resolved against that list. Slot 0 holds the primary index, the
// slots after it the secondary ones, and TextIndexPos the full-text index. ALTER TABLE and CREATE
// INDEX read the existing table through the result cursor, opened exclusively, and close it on
// both the normal and the failing path.
constexpr std::size_t MaxNameLength = 60;
constexpr std::size_t MaxTextLength = 100;
constexpr const char* TextIndexName = "Sys Text";

// Shortens without an error: a 70-character column name is stored as its first 60 characters.
AnsiString Cut(const AnsiString& Text, std::size_t Length) { return Text.substr(0, std::min(Text.size(), Length)); }

bool SameName(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

TDIRIDIExprVerifier& Verifier(TDIRIDIQueryManager& Query) { return *Query.StatementManager()->ExpressionVerifier(); }

// Raises the verifier's error with a field as the one accepted token kind. Callers use the
// looked-up position as an index right after this call, so it must not return.
[[noreturn]] void UnknownColumn(TDIRIDIQueryManager& Query, const TDIRIDIExprToken& Column) {
  TDIRIDITokenKinds Kinds;
  Kinds.set(etFIELD);
  Verifier(Query).ExpectedTokenTypesError(Column, Kinds);
}

// Type, subtype, length (strings, bytes) and decimals (BCD) of an item.
void ApplyType(TDIRIDIFieldDefinition& Definition, const TDIRIDICreateField& Item) {
  Definition.DataType = Item.FDataType;
  Definition.SubType = Item.FSubType;
  // Cleared first, so a column redefined from a string to another type does not keep its old
  // length.
  Definition.Length = 0;
  Definition.Decimals = 0;
  switch (Item.FDataType) {
    case DIRIDI_STRING:
    case DIRIDI_BYTES:
    case DIRIDI_VARBYTES:
      Definition.Length = Item.FLength;
      break;
    case DIRIDI_BCD:
      Definition.Decimals = Item.FDecimals;
      break;
    default:
      break;
  }
}

// The attributes an item gives (all of them for a new column).
void ApplyAttributes(TDIRIDIFieldDefinition& Definition, const TDIRIDICreateField& Item, bool All) {
  // With All false only the attributes the item gives are written, so a REDEFINE leaves the
  // column's other attributes as they were.
  if (All || Item.FDescriptionSet) Definition.Description = Cut(Item.FDescription, MaxTextLength);
  if (All || Item.FRequiredSet) Definition.Required = Item.FRequired;
  if (All || Item.FCharCaseSet) Definition.CharCase = Item.FCharCase;
  if (All || Item.FDefaultValueSet) Definition.Default = Cut(Item.FDefaultValue, MaxTextLength);
  if (All || Item.FMinimumValueSet) Definition.Minimum = Cut(Item.FMinimumValue, MaxTextLength);
  if (All || Item.FMaximumValueSet) Definition.Maximum = Cut(Item.FMaximumValue, MaxTextLength);
  // Clamped before the narrowing cast: 300 becomes 255, where a bare cast would wrap it to 44.
  if (All || Item.FCompressionSet) Definition.Compression = static_cast<Byte>(std::clamp(Item.FCompression, 0, 255));
}

// The caller owns the numbering: CREATE TABLE counts from 1, ALTER TABLE goes on above the highest
// number in the table.
TDIRIDIFieldDefinition NewFieldDefinition(const TDIRIDICreateField& Item, Word FieldNum) {
  TDIRIDIFieldDefinition Definition;
  Definition.FieldNum = FieldNum;
  Definition.FieldName = Cut(Item.FFieldName, MaxNameLength);
  ApplyType(Definition, Item);
  ApplyAttributes(Definition, Item, true);
  Definition.ExpressionField = false;
  return Definition;
}

// Gives the zero-based position in the list, not the field number, or -1 when no name matches. The
// two part ways once columns have been moved or dropped.
Integer FindField(const std::vector<TDIRIDIFieldDefinition>& Fields, const AnsiString& Name) {
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    if (SameName(Fields[I].FieldName, Name)) return static_cast<Integer>(I);
  }
  return -1;
}

// An index definition from a parsed index item, its columns looked up in
// Fields.
TDIRIDIIndexDefinition BuildIndexDefinition(TDIRIDIQueryManager& Query, const TDIRIDICreateIndex& Item,
                                            const std::vector<TDIRIDIFieldDefinition>& Fields, bool Primary) {
  TDIRIDIIndexDefinition Definition;
  // A primary index has no name and is unique whatever the item says.
  Definition.IndexName = Primary ? AnsiString() : Cut(Item.FIndexName, MaxNameLength);
  Definition.KeyUnique = Primary || Item.FUnique;
  Definition.KeyCaseInsensitive = Item.FCaseInsensitive;
  Definition.KeyCompressionType = Item.FCompressionLevel;
  Definition.NoKeyStatistics = Item.FNoKeyStats;
  Byte Count = 0;
  for (const TDIRIDICreateIndexField* Key : Item.FFieldsList) {
    // Stops at MaxKeyFields, so the key arrays are not written past that many entries.
    if (Count >= MaxKeyFields) break;
    Word FieldNum = 0;
    // The two built-in names are tested before the lookup, so they win over a table column of the
    // same name.
    if (SameName(Key->FFieldName, "RecordID")) {
      FieldNum = RecordIDFieldNumber;
    } else if (SameName(Key->FFieldName, "RecordHash")) {
      FieldNum = RecordHashFieldNumber;
    } else {
      const Integer Found = FindField(Fields, Key->FFieldName);
      if (Found < 0) UnknownColumn(Query, *Key->FExpressionTokens);
      // Keys refer to columns by field number. If the list holds numbers 1 and 3, the column at
      // position 1 is stored as 3, and a later move of the column leaves the key valid.
      FieldNum = Fields[static_cast<std::size_t>(Found)].FieldNum;
    }
    Definition.KeyFields[Count] = FieldNum;
    if (Key->FDescending) {
      // The array marks which key column descends; the single flag tells that at least one does.
      Definition.KeyDescendingFields[Count] = true;
      Definition.KeyDescending = true;
    }
    ++Count;
  }
  Definition.KeyFieldCount = Count;
  return Definition;
}

// Takes the key columns from the ordinary builder, so an unknown column raises the same error. The
// other options are then overwritten with fixed values, whatever the item gave for them.
TDIRIDIIndexDefinition BuildTextIndexDefinition(TDIRIDIQueryManager& Query, const TDIRIDICreateIndex& Item,
                                                const std::vector<TDIRIDIFieldDefinition>& Fields) {
  TDIRIDIIndexDefinition Definition = BuildIndexDefinition(Query, Item, Fields, false);
  Definition.IndexName = TextIndexName;
  Definition.KeyUnique = false;
  Definition.KeyCaseInsensitive = false;
  Definition.KeyDescending = false;
  Definition.KeyDescendingFields.fill(false);
  Definition.KeyCompressionType = 3;
  Definition.NoKeyStatistics = true;
  return Definition;
}

// In CREATE TABLE a PRIMARY KEY item has no name; a UNIQUE column's index
// is named after its column.
bool IsPrimaryItem(const TDIRIDICreateIndex& Item) { return Item.FIndexName.empty(); }

void PrepareCreateTable(TDIRIDIQueryManager& Query) {
  // The loop below appends, so definitions left by an earlier preparation have to go first.
  Query.FreeFieldDefinitions();
  Query.FreeIndexDefinitions();
  Word Number = 0;
  for (const TDIRIDICreateField* Item : Query.FCreateFields) {
    Query.FFieldDefinitions.push_back(NewFieldDefinition(*Item, ++Number));
  }
  Query.FFieldCount = Number;
  // The automatic index is the starting value; a PRIMARY KEY item in the loop below overwrites it.
  Query.FIndexDefinitions[0] = AutoPrimaryIndexDefinition();
  const TDIRIDICreateIndex* Primary = nullptr;
  Byte Secondary = 0;
  for (const TDIRIDICreateIndex* Item : Query.FCreateIndexes) {
    if (IsPrimaryItem(*Item)) {
      if (Primary != nullptr) Verifier(Query).GeneralError(Item->FLine, Item->FColumn, "Duplicate PRIMARY KEY not allowed");
      Primary = Item;
      Query.FIndexDefinitions[0] = BuildIndexDefinition(Query, *Item, Query.FFieldDefinitions, true);
      continue;
    }
    // Slot TextIndexPos is reserved, so the last secondary slot is TextIndexPos - 1.
    if (Secondary + 1 >= TextIndexPos) {
      // More than the slots hold: the table check reports it.
      ++Secondary;
      continue;
    }
    // The increment comes first, so the first secondary index lands in slot 1 and slot 0 stays
    // with the primary one.
    Query.FIndexDefinitions[++Secondary] = BuildIndexDefinition(Query, *Item, Query.FFieldDefinitions, false);
  }
  // Counts the secondary indexes alone; neither the primary nor the text index is included.
  Query.FIndexCount = Secondary;
  Query.FIndexDefinitions[TextIndexPos] =
      Query.FCreateTextIndex != nullptr
          ? BuildTextIndexDefinition(Query, *Query.FCreateTextIndex, Query.FFieldDefinitions)
          : EmptyTextIndexDefinition();
}

// Opens the target exclusively for reading its structure.
bool OpenTargetForStructure(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = *Query.FResultCursor;
  // The table is looked for only under IF EXISTS. Otherwise the open is tried at once.
  if (Query.FOnlyIfExists &&
      !Query.FResultDatabaseManager->TableExists(Cursor.TableName(), false, false)) {
    // The caller then returns without touching the definitions or FStructureAltered.
    return false;
  }
  Cursor.SetExclusive(true);
  Cursor.SetSystemOpen(true);
  Cursor.OpenCursor(false, false);
  return true;
}

// Runs inside catch blocks that rethrow the first error, so a failure to close is swallowed here
// and cannot take its place. The system-open flag is reset in either case.
void CloseTarget(TDIRIDIQueryManager& Query) noexcept {
  try {
    Query.FResultCursor->CloseCursor(false);
  } catch (...) {
  }
  Query.FResultCursor->SetSystemOpen(false);
}

void CopyTableStructure(TDIRIDIQueryManager& Query, Word& HighestFieldNum) {
  TDIRIDICursor& Cursor = *Query.FResultCursor;
  Query.FreeFieldDefinitions();
  Query.FreeIndexDefinitions();
  HighestFieldNum = 0;
  for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition* Field = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
    if (Field == nullptr) continue;
    // Taken before hidden fields are skipped, so an added column cannot get a hidden field's
    // number. With visible fields 1 to 3 and a hidden field 4, the first added column becomes 5.
    HighestFieldNum = std::max(HighestFieldNum, Field->FieldNum);
    if (Field->Hidden) continue;
    Query.FFieldDefinitions.push_back(*Field);
  }
  const Integer Count = Cursor.IndexCount();
  // Count leaves out the primary index, hence the inclusive bound: a count of 2 copies slots 0, 1
  // and 2. The second test keeps the text slot out of this loop.
  for (Integer Pos = 0; Pos <= Count && Pos < TextIndexPos; ++Pos) {
    if (const TDIRIDIIndexDefinition* Index = Cursor.GetIndexDefinition(static_cast<Byte>(Pos))) {
      Query.FIndexDefinitions[static_cast<std::size_t>(Pos)] = *Index;
    }
  }
  Query.FIndexCount = static_cast<Byte>(std::clamp<Integer>(Count, 0, TextIndexPos - 1));
  if (const TDIRIDIIndexDefinition* Text = Cursor.GetIndexDefinition(TextIndexPos)) {
    Query.FIndexDefinitions[TextIndexPos] = *Text;
  } else {
    Query.FIndexDefinitions[TextIndexPos] = EmptyTextIndexDefinition();
  }
}

// A property given in the statement marks the table as altered, even when it equals the present
// value. One that is not given is filled in from the open cursor, so the query ends up with a full
// set.
void ApplyTableProperties(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = *Query.FResultCursor;
  bool& Altered = Query.FStructureAltered;
  if (Query.FEncryptedSet) {
    Altered = true;
  } else {
    Query.FEncrypted = Cursor.Encrypted();
    // The password travels with the encryption flag, so an unchanged encrypted table keeps both.
    Query.FEncryptionPassword = Cursor.Password();
  }
  if (Query.FLocaleIDSet) {
    Altered = true;
  } else {
    Query.FLocaleID = Cursor.LocaleID();
  }
  if (Query.FIndexPageSizeSet) {
    Altered = true;
  } else {
    Query.FIndexPageSize = Cursor.IndexPageSize();
  }
  if (Query.FBlobBlockSizeSet) {
    Altered = true;
  } else {
    Query.FBlobBlockSize = Cursor.BlobBlockSize();
  }
  if (Query.FDescriptionSet) {
    Altered = true;
  } else {
    Query.FDescription = Cursor.Description();
  }
  if (Query.FUserMajorVersionSet) {
    Altered = true;
  } else {
    Query.FUserMajorVersion = Cursor.UserMajorVersion();
  }
  if (Query.FUserMinorVersionSet) {
    Altered = true;
  } else {
    Query.FUserMinorVersion = Cursor.UserMinorVersion();
  }
  // For these three only the change mark is set; nothing is read from the cursor.
  if (Query.FStopWordsSet || Query.FSpaceCharsSet || Query.FIncludeCharsSet) Altered = true;
}

// Items work on the list as earlier items left it, so a column can be dropped and its name added
// again in one statement. The new column still gets a fresh number, because HighestFieldNum only
// grows.
void ApplyColumnItems(TDIRIDIQueryManager& Query, Word& HighestFieldNum) {
  std::vector<TDIRIDIFieldDefinition>& Fields = Query.FFieldDefinitions;
  for (const TDIRIDICreateField* Item : Query.FCreateFields) {
    const Integer Found = FindField(Fields, Item->FFieldName);
    if (Item->FAddField) {
      if (Found >= 0) {
        // Leaving by continue skips the change mark at the end of the loop, so a guarded item with
        // nothing to do does not count as an alteration.
        if (Item->FOnlyIfNotExists) continue;
        Verifier(Query).GeneralError(Item->FExpressionTokens,
                                     "Duplicate " + Item->FFieldName + " column not allowed");
      }
      TDIRIDIFieldDefinition Definition = NewFieldDefinition(*Item, ++HighestFieldNum);
      // AT counts from 1 and may point just past the end. With three columns, AT 2 inserts before
      // the second, AT 4 appends, and AT 9 or no position appends too.
      if (Item->FAtPos > 0 && Item->FAtPos <= Fields.size() + 1) {
        Fields.insert(Fields.begin() + (Item->FAtPos - 1), Definition);
      } else {
        Fields.push_back(Definition);
      }
    } else if (Item->FRedefineField) {
      if (Found < 0) {
        if (Item->FOnlyIfExists) continue;
        UnknownColumn(Query, *Item->FExpressionTokens);
      }
      // Copied by value, because the erase below destroys the element in the list.
      TDIRIDIFieldDefinition Definition = Fields[static_cast<std::size_t>(Found)];
      if (Item->FAtPos > 0) {
        Fields.erase(Fields.begin() + Found);
        // The list is one shorter after the erase, so the position is limited to the new size.
        // Moving A in A, B, C to AT 3 gives min(2, 2) = 2 and the order B, C, A.
        const std::size_t At = std::min<std::size_t>(Item->FAtPos - 1u, Fields.size());
        Fields.insert(Fields.begin() + static_cast<std::ptrdiff_t>(At), Definition);
      }
      // Looked up again, since the move may have changed the position. This has to precede the
      // rename, while the old name still matches.
      TDIRIDIFieldDefinition& Target = Fields[static_cast<std::size_t>(FindField(Fields, Item->FFieldName))];
      // Type 0 means the item names no type, and the column keeps its type, length and decimals.
      if (Item->FDataType != 0) ApplyType(Target, *Item);
      if (!Item->FNewFieldName.empty()) Target.FieldName = Cut(Item->FNewFieldName, MaxNameLength);
      ApplyAttributes(Target, *Item, false);
    } else if (Item->FDropField) {
      if (Found < 0) {
        if (Item->FOnlyIfExists) continue;
        UnknownColumn(Query, *Item->FExpressionTokens);
      }
      Fields.erase(Fields.begin() + Found);
    } else {
      continue;
    }
    Query.FStructureAltered = true;
  }
  Query.FFieldCount = static_cast<Word>(Fields.size());
}

void ApplyPrimaryKeyItems(TDIRIDIQueryManager& Query) {
  // Read from the table as it stands before the statement. Dropped records a DROP earlier in the
  // same statement, after which ADD is accepted even on a table that had its own primary key.
  const bool OwnPrimary = !Query.FResultCursor->AutoPrimaryIndex();
  bool Dropped = false;
  for (const TDIRIDICreateIndex* Item : Query.FCreateIndexes) {
    if (Item->FDropIndex) {
      // Dropping the key falls back to the automatic index, so slot 0 is not left empty.
      Query.FIndexDefinitions[0] = AutoPrimaryIndexDefinition();
      Dropped = true;
    } else {
      if (Item->FAddIndex && OwnPrimary && !Dropped) {
        Verifier(Query).GeneralError(Item->FLine, Item->FColumn,
                                     "Cannot REDEFINE an existing primary index using the ADD keyword");
      }
      Query.FIndexDefinitions[0] = BuildIndexDefinition(Query, *Item, Query.FFieldDefinitions, true);
    }
    Query.FStructureAltered = true;
  }
  if (Query.FCreateTextIndex != nullptr) {
    Query.FIndexDefinitions[TextIndexPos] =
        BuildTextIndexDefinition(Query, *Query.FCreateTextIndex, Query.FFieldDefinitions);
    Query.FStructureAltered = true;
  }
}

void PrepareAlterTable(TDIRIDIQueryManager& Query) {
  if (!OpenTargetForStructure(Query)) return;
  try {
    Word Highest = 0;
    CopyTableStructure(Query, Highest);
    ApplyTableProperties(Query);
    // Columns are changed before the keys are resolved, so a new primary key can name a column
    // that this statement adds or renames.
    ApplyColumnItems(Query, Highest);
    ApplyPrimaryKeyItems(Query);
  } catch (...) {
    // The exclusive open must not outlast a failed preparation.
    CloseTarget(Query);
    throw;
  }
  CloseTarget(Query);
}

void PrepareCreateIndex(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Cursor = *Query.FResultCursor;
  Cursor.SetExclusive(true);
  Cursor.SetSystemOpen(true);
  Cursor.OpenCursor(false, false);
  try {
    Query.FreeFieldDefinitions();
    Query.FreeIndexDefinitions();
    for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
      // Hidden fields are kept here, unlike in the copy made for ALTER TABLE.
      if (const TDIRIDIFieldDefinition* Field = Cursor.GetPhysicalFieldDefinitionByPos(Pos)) {
        Query.FFieldDefinitions.push_back(*Field);
      }
    }
    Query.FFieldCount = static_cast<Word>(Query.FFieldDefinitions.size());
    Query.FIndexCount = static_cast<Byte>(std::clamp<Integer>(Cursor.IndexCount(), 0, TextIndexPos - 1));
    const TDIRIDICreateIndex* Item = Query.FCreateIndexes.FirstItem();
    // Item is dereferenced next, so a null must not get past this line. The error leaves through
    // the catch below, which closes the table.
    if (Item == nullptr) Query.ExecuteError("The statement defines no index");
    Query.FIndexDefinitions[Query.FIndexCount] =
        BuildIndexDefinition(Query, *Item, Query.FFieldDefinitions, false);
  } catch (...) {
    CloseTarget(Query);
    throw;
  }
  CloseTarget(Query);
}

}  // namespace

void PrepareDefinitionQuery(TDIRIDIQueryManager& Query) {
  // Has to come first: the ALTER TABLE and CREATE INDEX branches use the result cursor it locates.
  PrepareResultLocation(Query);
  switch (Query.FQueryType) {
    case qtCreateTable:
      PrepareCreateTable(Query);
      break;
    case qtAlterTable:
      PrepareAlterTable(Query);
      break;
    case qtCreateIndex:
      PrepareCreateIndex(Query);
      break;
    // Other statement types need the target's location and nothing more.
    default:
      break;
  }
}

}  // namespace diridi
