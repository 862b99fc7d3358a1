// Creating and altering a table from the field and index definitions.
#include <algorithm>

#include "engine/components/dataset/dataset_events.h"
#include "engine/components/definitions/definition_records.h"
#include "engine/components/table/table.h"
#include "engine/components/table/table_cursor.h"
#include "engine/foundation/text/string_routines.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {

// Turns the component's field and index definitions into the engine's records and has a cursor
// create or alter a table from them. BuildStructure does the part both operations share: it fills
// in missing definitions, checks the limits, numbers the fields and lays out the index array.
// CreateTable and AlterTable run it before they claim the database, so refused definitions leave
// the database unopened by this table. Both then work through a local exclusive cursor and put the
// earlier database use back whether the engine call succeeds or throws.
std::vector<AnsiString> AnsiLines(const TStrings* List) {
  std::vector<AnsiString> Result;
  if (List == nullptr) return Result;
  for (const WideString& Line : List->ToVector()) Result.push_back(ToAnsi(Line));
  return Result;
}

}  // namespace

// Besides filling the output arguments this changes the component: FFieldDefs may be filled and
// numbered, and FIndexDefs may be reordered. A second call therefore starts from the results of
// the first.
void TDIRIDITable::BuildStructure(bool Alter, std::vector<TDIRIDIFieldDefinition>& Fields, Byte& IndexCount,
                                  std::array<TDIRIDIIndexDefinition, 32>& Indexes,
                                  const WideString& TextIndexFields) {
  // The definitions to use: ours, else the persistent data fields, else the
  // platform's definitions.
  if (FFieldDefs->Count() == 0) {
    bool FromFields = false;
    // The qualified name is needed because the parameter Fields hides the dataset's own method.
    for (TField* F : TDataSet::Fields()) {
      // Calculated and lookup fields have no column in the table and so give no definition.
      if (F->FieldKind() != fkData) continue;
      FromFields = true;
      FFieldDefs->Add(F->FieldNo(), F->FieldName(), F->DataType(), F->Size(), F->Required());
    }
    if (!FromFields) {
      for (Integer I = 0; I < FieldDefs().Count(); ++I) {
        TFieldDef* D = FieldDefs().Items(I);
        FFieldDefs->AddFieldDef()->Assign(*D);
      }
    }
  }
  // Limits and the primary index, checked before anything reaches the engine.
  if (FFieldDefs->Count() > MaxTableFieldDefs) {
    DatabaseError("Too many field definitions (%s); a table has at most %s",
                  {Wide(std::to_string(FFieldDefs->Count())), Wide(std::to_string(MaxTableFieldDefs))});
  }
  Integer Primary = -1;
  for (Integer I = 0; I < FIndexDefs->Count(); ++I) {
    if (!FIndexDefs->Items(I)->Options().Contains(ixPrimary)) continue;
    if (Primary >= 0) DatabaseError("Only one primary index allowed per table");
    Primary = I;
  }
  // The primary does not count towards the limit: 31 definitions with one primary leave 30
  // secondary ones, which is allowed, while 31 without a primary are refused.
  const Integer Secondary = FIndexDefs->Count() - (Primary >= 0 ? 1 : 0);
  if (Secondary > MaxTableSecondaryIndexes) {
    DatabaseError("Too many secondary indexes (%s); a table has at most %s",
                  {Wide(std::to_string(Secondary)), Wide(std::to_string(MaxTableSecondaryIndexes))});
  }

  // Field numbers: new tables number in order; an alteration keeps them and
  // numbers new definitions after the highest.
  if (Alter) {
    // Zero marks a definition that has no number yet. With five fields numbered 1 to 5 and one new
    // definition at 0, Highest becomes 5 and the new field gets 6. Existing numbers stay, since
    // they tie a definition to its column in the stored table.
    Integer Highest = 0;
    for (Integer I = 0; I < FFieldDefs->Count(); ++I) Highest = std::max(Highest, FFieldDefs->Items(I)->FieldNo());
    for (Integer I = 0; I < FFieldDefs->Count(); ++I) {
      if (FFieldDefs->Items(I)->FieldNo() == 0) FFieldDefs->Items(I)->SetFieldNo(++Highest);
    }
  } else {
    for (Integer I = 0; I < FFieldDefs->Count(); ++I) FFieldDefs->Items(I)->SetFieldNo(I + 1);
  }
  Fields.clear();
  for (Integer I = 0; I < FFieldDefs->Count(); ++I) Fields.push_back(FieldDefToEngine(*FFieldDefs->Items(I)));

  // The primary index goes first.
  if (Primary > 0) {
    // The order is built in a separate list because FIndexDefs has to be cleared before it is
    // refilled. The secondary indexes keep their order: ByText followed by the primary becomes the
    // primary followed by ByText.
    TDIRIDIIndexDefs Ordered;
    Ordered.AddIndexDef()->Assign(*FIndexDefs->Items(Primary));
    for (Integer I = 0; I < FIndexDefs->Count(); ++I) {
      if (I != Primary) Ordered.AddIndexDef()->Assign(*FIndexDefs->Items(I));
    }
    FIndexDefs->Clear();
    for (Integer I = 0; I < Ordered.Count(); ++I) FIndexDefs->AddIndexDef()->Assign(*Ordered.Items(I));
  }

  Indexes = {};
  TDIRIDIIndexDefs Text;
  TDIRIDIIndexDef* TextDef = Text.AddIndexDef();
  TextDef->SetName(u"Sys Text");
  TextDef->SetFields(TextIndexFields);
  TextDef->SetCompression(icFull);
  TextDef->SetNoKeyStatistics(true);
  // The last slot of the 32 is kept for the text index and is filled even when TextIndexFields is
  // empty.
  Indexes[31] = IndexDefToEngine(*TextDef, *FFieldDefs);
  const bool HasPrimary = Primary >= 0;
  // Slot 0 belongs to the primary index. Without one it keeps its default value and the
  // definitions start at slot 1, so 30 secondary indexes take slots 1 to 30 in either case and do
  // not reach the text index in slot 31.
  const Integer First = HasPrimary ? 0 : 1;
  for (Integer I = 0; I < FIndexDefs->Count(); ++I) {
    Indexes[static_cast<std::size_t>(First + I)] = IndexDefToEngine(*FIndexDefs->Items(I), *FFieldDefs);
  }
  // Counts the secondary indexes alone, without the primary or the text index. The limit checked
  // above keeps it within a Byte.
  IndexCount = static_cast<Byte>(Secondary);
}

void TDIRIDITable::CreateTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                               bool NewEncrypted, const WideString& NewPassword, const WideString& NewDescription,
                               Integer NewIndexPageSize, Integer NewBlobBlockSize, Integer NewLastAutoIncValue,
                               const WideString& NewTextIndexFields, const TStrings* NewTextIndexStopWords,
                               const WideString& NewTextIndexSpaceChars,
                               const WideString& NewTextIndexIncludeChars) {
  CheckInactive();
  CheckTableName();
  std::vector<TDIRIDIFieldDefinition> Fields;
  Byte IndexCount = 0;
  std::array<TDIRIDIIndexDefinition, 32> Indexes;
  BuildStructure(false, Fields, IndexCount, Indexes, NewTextIndexFields);
  // The text conversions come before the database is claimed, so a failure in one of them has
  // nothing to undo.
  const std::vector<AnsiString> StopWords = AnsiLines(NewTextIndexStopWords);
  const TDIRIDICharSet Space = StrToCharSet(ToAnsi(NewTextIndexSpaceChars));
  const TDIRIDICharSet Include = StrToCharSet(ToAnsi(NewTextIndexIncludeChars));
  const AnsiString Password = ToAnsi(NewPassword);
  const AnsiString Description = ToAnsi(NewDescription);

  // Was holds the earlier state of this use, so that the call puts back what it found and does not
  // simply switch the use off.
  const bool Was = SetDatabaseUse(dbTableOperation, true);
  try {
    // The cursor lives inside the try block. It is destroyed before either path below gives the
    // database use back.
    TDIRIDICursor Cursor(DBHandle(), false);
    Cursor.SetTableName(ToAnsi(FTableName));
    Cursor.SetReadOnly(false);
    Cursor.SetExclusive(true);
    // A null stop word list and an empty one reach the engine differently: the first as a null
    // pointer, the second as a pointer to an empty vector.
    Cursor.CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, Password, Description,
                       NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncValue,
                       NewTextIndexStopWords != nullptr ? &StopWords : nullptr, Space, Include, false,
                       std::move(Fields), IndexCount, Indexes, false);
  } catch (...) {
    SetDatabaseUse(dbTableOperation, Was);
    throw;
  }
  SetDatabaseUse(dbTableOperation, Was);
  FIndexDefsUpToDate = false;
}

void TDIRIDITable::AlterTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                              bool NewEncrypted, const WideString& NewPassword, const WideString& NewDescription,
                              Integer NewIndexPageSize, Integer NewBlobBlockSize, Integer NewLastAutoIncValue,
                              const WideString& NewTextIndexFields, const TStrings* NewTextIndexStopWords,
                              const WideString& NewTextIndexSpaceChars, const WideString& NewTextIndexIncludeChars,
                              bool SuppressBackups) {
  CheckInactive();
  CheckTableName();
  std::vector<TDIRIDIFieldDefinition> Fields;
  Byte IndexCount = 0;
  std::array<TDIRIDIIndexDefinition, 32> Indexes;
  // Passing true keeps the field numbers already present, where CreateTable renumbers from 1.
  BuildStructure(true, Fields, IndexCount, Indexes, NewTextIndexFields);
  const std::vector<AnsiString> StopWords = AnsiLines(NewTextIndexStopWords);
  const TDIRIDICharSet Space = StrToCharSet(ToAnsi(NewTextIndexSpaceChars));
  const TDIRIDICharSet Include = StrToCharSet(ToAnsi(NewTextIndexIncludeChars));

  const bool Was = SetDatabaseUse(dbTableOperation, true);
  try {
    TDIRIDICursor Cursor(DBHandle(), false);
    Cursor.SetTableName(ToAnsi(FTableName));
    Cursor.SetReadOnly(false);
    Cursor.SetExclusive(true);
    // Declared after Cursor and so destroyed first. The progress and data lost handlers are
    // attached for this one call.
    TDataSetEventScope<TDIRIDICursor> Events(Cursor, {this, &OnAlterProgress, nullptr, nullptr, &OnDataLost});
    Cursor.AlterTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, ToAnsi(NewPassword),
                      ToAnsi(NewDescription), NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncValue,
                      NewTextIndexStopWords != nullptr ? &StopWords : nullptr, Space, Include, SuppressBackups,
                      Events.WantProgress(), Events.WantDataLost(), std::move(Fields), IndexCount, Indexes);
  } catch (...) {
    SetDatabaseUse(dbTableOperation, Was);
    throw;
  }
  SetDatabaseUse(dbTableOperation, Was);
  FIndexDefsUpToDate = false;
}

}  // namespace diridi
