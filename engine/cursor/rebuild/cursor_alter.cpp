// Altering a table: the parameters checked and completed, the cheapest way
// chosen (alter_definitions.h), and the definitions rewritten, the changed
// indexes rebuilt on a working copy, or a new table built, each record
// carried over and converted, and swapped in for the old one.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/create/table_definition_checks.h"
#include "engine/cursor/rebuild/alter_definitions.h"
#include "engine/cursor/rebuild/bulk_table_load.h"
#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/cursor/rebuild/rebuild_requests.h"
#include "engine/cursor/rebuild/rebuild_support.h"
#include "engine/cursor/rebuild/table_file_swap.h"
#include "engine/cursor/rebuild/work_database.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

namespace {

// Data-lost causes.
constexpr Byte kLostOther = 0;
constexpr Byte kLostKeyViolation = 1;
constexpr Byte kLostValidity = 2;
constexpr Byte kLostNoField = 3;
constexpr Byte kLostConversion = 4;

// Room for any stored value and its conversions (text of the longest
// string field, a zero after it).
constexpr std::size_t kValueBufferSize = 4096;


// The new table's password known to the session while the new table is
// built, and forgotten again when the session did not know it before.
class TBorrowedPassword {
 public:
  TBorrowedPassword(TDIRIDISessionManager& Session, bool Encrypted, const AnsiString& Password)
      : FSession(Session), FPassword(Password) {
    FAdded = Encrypted && !Password.empty() && !Session.CheckForPassword(Password);
    if (FAdded) Session.AddPassword(Password);
  }
  ~TBorrowedPassword() {
    if (FAdded) FSession.DeletePassword(FPassword);
  }
  TBorrowedPassword(const TBorrowedPassword&) = delete;
  TBorrowedPassword& operator=(const TBorrowedPassword&) = delete;

 private:
  TDIRIDISessionManager& FSession;
  AnsiString FPassword;
  bool FAdded = false;
};

bool IsMemo(const TDIRIDIFieldDefinition& Field) {
  return Field.DataType == DIRIDI_BLOB && Field.SubType == DIRIDI_MEMO;
}

}  // namespace

void TDIRIDICursor::AlterTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                               bool NewEncrypted, const AnsiString& NewPassword, const AnsiString& NewDescription,
                               Integer NewIndexPageSize, Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                               const std::vector<AnsiString>* NewTextIndexStopWords,
                               const TDIRIDICharSet& NewTextIndexSpaceChars,
                               const TDIRIDICharSet& NewTextIndexIncludeChars, bool SuppressBackups,
                               bool SendProgress, bool SendDataLost,
                               std::vector<TDIRIDIFieldDefinition> FieldDefinitions, Byte IndexCount,
                               std::array<TDIRIDIIndexDefinition, IndexSlotCount> IndexDefinitions) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  const TDIRIDITableErrorNames Names = ErrorNames();
  TDIRIDIRebuildStructure New;
  static_cast<TDIRIDITableDefinition&>(New) = CheckedTableDefinition(
      Names, NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword, NewDescription,
      NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, std::move(FieldDefinitions), IndexCount, IndexDefinitions);
  if (IsRemote()) {
    SendAlterTable(*this, New, NewTextIndexStopWords, NewTextIndexSpaceChars, NewTextIndexIncludeChars,
                   SuppressBackups, SendProgress, SendDataLost);
    return;
  }

  OpenCursor(false, false);
  TDIRIDIClosingCursor Closes(*this);
  SelectIndexPos(PhysicalIndexPos);
  TDIRIDIWorkDatabase Work(*FDatabaseManager);
  const TDIRIDIRebuildStructure Old = OpenTableStructure(*this);
  if (New.LastAutoIncID == -1) New.LastAutoIncID = Old.LastAutoIncID;
  // The stop words as the new locale sorts them.
  TDIRIDILocaleStringList Words;
  Words.SetLocaleID(NewLocaleID);
  Words.SetSorted(true);
  if (NewTextIndexStopWords != nullptr) {
    for (const AnsiString& Word : *NewTextIndexStopWords) Words.Add(Word);
  } else {
    for (const AnsiString& Word : Old.StopWords) Words.Add(Word);
  }
  for (Integer I = 0; I < Words.Count(); ++I) New.StopWords.push_back(Words.GetString(I));
  New.SpaceChars = NewTextIndexSpaceChars.any() ? NewTextIndexSpaceChars : Old.SpaceChars;
  New.IncludeChars = NewTextIndexIncludeChars.any() ? NewTextIndexIncludeChars : Old.IncludeChars;

  switch (ChooseAlterStrategy(Names, Old, New)) {
    case TDIRIDIAlterStrategy::Restructure:
      AlterRestructure(Work.Database(), New, SuppressBackups);
      break;
    case TDIRIDIAlterStrategy::Reindex:
      AlterReindex(Work.Database(), Old, New, SuppressBackups);
      break;
    case TDIRIDIAlterStrategy::Definitions:
      AlterDefinitions(New);
      break;
  }
}

// ---- Definitions only ----

void TDIRIDICursor::AlterDefinitions(const TDIRIDIRebuildStructure& New) {
  for (std::size_t I = 0; I < New.Fields.size(); ++I) {
    FTableManager->UpdateFieldDefinitionByPos(static_cast<Integer>(I + 1), New.Fields[I]);
  }
  for (Integer Pos = 0; Pos <= New.IndexCount; ++Pos) {
    FTableManager->UpdateIndexDefinition(Pos, New.Indexes[static_cast<std::size_t>(Pos)]);
  }
  UpdateTableHeader(New);
}

void TDIRIDICursor::UpdateTableHeader(const TDIRIDIRebuildStructure& New) {
  FTableManager->UpdateDataHeader(New.LocaleID, New.UserMajorVersion, New.UserMinorVersion, New.Encrypted,
                                  New.Password, New.Description, New.IndexPageSize, New.BlobBlockSize,
                                  std::max(New.LastAutoIncID, FTableManager->GetLastAutoIncID()));
  FTableManager->FlushBuffers(false, true, true, false, false);
}

// ---- Restructure ----

void TDIRIDICursor::AlterRestructure(TDIRIDIDatabaseManager& Work, const TDIRIDIRebuildStructure& Given,
                                     bool SuppressBackups) {
  TDIRIDIRebuildStructure Renumbered = Given;
  RenumberFieldsToPositions(Renumbered);
  TBorrowedPassword Password(*SessionManager(), Given.Encrypted, Given.Password);
  TDIRIDINewTable New(Work, Work.GetTempTableName(), ProperTableName());
  New.Cursor().SetAlteringStructure(true);
  New.Create(Renumbered, true);
  TDIRIDICursor& Target = New.Cursor();
  TDIRIDIDataLostAnswers Lost(*this);
  TDIRIDIProgressSteps Progress(*this);
  std::vector<Byte> Old(static_cast<std::size_t>(FTableManager->RecordSize()));
  std::vector<Byte> Made(Target.RecordSize());
  std::vector<Byte> Value(kValueBufferSize);
  // A table whose records hold all of themselves is loaded in bulk: each
  // record checked as an append checks it and stored in turn, then every
  // index built at once from its sorted keys.
  std::unique_ptr<TDIRIDIBulkLoad> Bulk;
  if (TDIRIDIBulkLoad::PossibleWithChecks(Target)) {
    Bulk = std::make_unique<TDIRIDIBulkLoad>(Target);
    Bulk->Expect(ExpectedRecords(*FTableManager));
  }
  for (Integer Number = 1; Number <= FTableManager->PhysicalRecordsUsed() && Lost.Continue(); ++Number) {
    if (!ReadStoredRecord(Number, Old)) continue;
    Target.InitRecord(Made.data());
    for (Integer Pos = 1; Pos <= PhysicalFieldCount() && Lost.Continue(); ++Pos) {
      const TDIRIDIFieldDefinition& From = *GetPhysicalFieldDefinitionByPos(Pos);
      if (From.Hidden) continue;
      const Integer To = FieldPosByNumber(Given.Fields, From.FieldNum);
      if (To == 0) {
        Lost.Notice(kLostNoField, From.FieldName);
        continue;
      }
      if (!CarryField(From, Old.data(), Target, static_cast<Word>(To), Made.data(), Value)) {
        Lost.Notice(kLostConversion, From.FieldName);
      }
    }
    if (!Lost.Continue()) break;
    PutRecordID(Made.data(), GetRecordID(Old.data()));
    try {
      if (Bulk) {
        Bulk->Add(Made.data());
      } else {
        Target.AppendRecord(Made.data(), false, true, false, false, false);
      }
    } catch (const EDIRIDIEngineError& E) {
      Target.FreeAllBlobs(true, true);
      switch (E.ErrorCode()) {
        case DIRIDI_KEYVIOL:
          Lost.Notice(kLostKeyViolation, E.ErrorIndexName());
          break;
        case DIRIDI_MINVALERR:
        case DIRIDI_MAXVALERR:
        case DIRIDI_REQDERR:
          Lost.Notice(kLostValidity, E.ErrorFieldName());
          break;
        default:
          Lost.Notice(kLostOther, {});
          break;
      }
    }
    Progress.Report(Number, FTableManager->PhysicalRecordsUsed());
    if (Number % RecordsBetweenCacheDrops == 0) DropCleanRecords(*FTableManager);
    RebuildPause("Copy.Record");
  }
  if (!Lost.Continue()) return;  // the new table goes with New
  if (Bulk) Bulk->Finish();
  if (Target.LastAutoIncID() < Given.LastAutoIncID) Target.SetLastAutoIncID(Given.LastAutoIncID);
  Target.SetLastRecordID(LastRecordID());
  New.Finish();
  CloseKeepingCallbacks();
  RebuildPause("Copy.Done");
  TDIRIDITableFileSwap Swap(*FDatabaseManager, FTableName);
  Swap.Bring(Work, New.TableName());
  Swap.Place(!SuppressBackups && !FDatabaseManager->InMemory());
  New.Keep();
  Progress.Finish();
}

bool TDIRIDICursor::ReadStoredRecord(Integer Number, std::vector<Byte>& Record) {
  TDIRIDIRecord* Stored = nullptr;
  FTableManager->GetRecord(nullptr, Number, false, 1, Stored);
  if (Stored == nullptr) RaiseCursorError(DIRIDI_READERR);
  const bool InUse = Stored->Status() != RecordStatusFree;
  std::copy_n(Stored->Buffer(), Record.size(), Record.begin());
  FTableManager->PutRecord(Stored);
  // The words and blobs of a record go by its number in the header.
  PutRecordNo(Record.data(), Number);
  return InUse;
}

bool TDIRIDICursor::CarryField(const TDIRIDIFieldDefinition& From, Byte* Old, TDIRIDICursor& Target, Word To,
                               Byte* Made, std::vector<Byte>& Value) {
  const TDIRIDIFieldDefinition& ToField = *Target.GetPhysicalFieldDefinitionByPos(To);
  bool IsBlank = true;
  std::fill(Value.begin(), Value.end(), Byte{0});
  ReadFieldData(From, Old, IsBlank, From.DataType == DIRIDI_BLOB ? nullptr : Value.data());
  if (IsBlank) {
    Target.PutPhysicalField(To, Made, nullptr, false);
    return true;
  }
  if (From.DataType == DIRIDI_BLOB) {
    if (ToField.DataType == DIRIDI_BLOB) {
      try {
        CopyBlobField(*this, From.FieldNum, Old, true, Target, To, Made);
      } catch (const EDIRIDIEngineError&) {
        return false;
      }
      return true;
    }
    if (ToField.DataType != DIRIDI_STRING || !IsMemo(From)) return false;
    std::vector<Byte> Contents;
    try {
      ReadBlobField(From.FieldNum, Old, true, Contents);
    } catch (const EDIRIDIEngineError&) {
      return false;
    }
    // A memo becomes a string as long as the new field holds, never more.
    const std::size_t Room = ToField.DataSize > 0 ? ToField.DataSize - 1u : 0u;
    const auto End = std::find(Contents.begin(), Contents.begin() + std::min(Room, Contents.size()), Byte{0});
    std::fill(Value.begin(), Value.end(), Byte{0});
    std::copy(Contents.begin(), End, Value.begin());
    Target.PutPhysicalField(To, Made, Value.data(), false);
    return true;
  }
  if (ToField.DataType == DIRIDI_BLOB) {
    // The stored value becomes the blob's contents: a text its characters,
    // anything else its bytes.
    Integer Length = From.DataSize;
    if (From.DataType == DIRIDI_STRING) {
      Length = static_cast<Integer>(std::find(Value.begin(), Value.begin() + From.DataSize, Byte{0}) - Value.begin());
    }
    Integer Size = 0;
    Target.OpenBlob(To, Made, DIRIDI_BLOB_READWRITE, true, false, Size, true);
    if (Length > 0) Target.PutBlob(To, Made, 0, Value.data(), Length, true);
    return true;
  }
  if (!ConvertDataValue(From.DataType, From.DataSize, From.DataDecimals, ToField.DataType, ToField.DataSize,
                        ToField.DataDecimals, Value.data(), static_cast<Integer>(Value.size()))) {
    return false;
  }
  Target.PutPhysicalField(To, Made, Value.data(), false);
  return true;
}

// ---- Reindex ----

void TDIRIDICursor::AlterReindex(TDIRIDIDatabaseManager& Work, const TDIRIDIRebuildStructure& Old,
                                 const TDIRIDIRebuildStructure& New, bool SuppressBackups) {
  // The indexes are rebuilt in a copy of the table, so that until the
  // rebuilt index file takes its place the table's own files stay as they
  // were, whatever becomes of the process.
  CloseKeepingCallbacks();
  TDIRIDINewTable Copy(Work, Work.GetTempTableName(), ProperTableName());
  CopyTableFiles(*FDatabaseManager, FTableName, Work, Copy.TableName());
  Copy.Adopt();
  RebuildPause("Reindex.Saved");
  TDIRIDICursor& Target = Copy.Cursor();
  Target.OpenCursor(false, false);
  TDIRIDIDataLostAnswers Lost(*this);
  TDIRIDIProgressSteps Progress(*this);
  const bool RecordsDropped = Target.ReindexOpenTable(Old, New, Lost, Progress);
  if (!Lost.Continue()) return;  // the copy goes with Copy
  Copy.Finish();
  RebuildPause("Copy.Done");
  TDIRIDITableFileSwap Swap(*FDatabaseManager, FTableName);
  // Records dropped for duplicate keys changed the data and blob files;
  // otherwise only the index file is new.
  Swap.Bring(Work, Copy.TableName(), !RecordsDropped);
  Swap.Place(!SuppressBackups);
  // What is left of the copy (its data and blob files when only the index
  // file was taken) goes with Copy.
  Progress.Finish();
}

bool TDIRIDICursor::ReindexOpenTable(const TDIRIDIRebuildStructure& Old, const TDIRIDIRebuildStructure& New,
                                     TDIRIDIDataLostAnswers& Lost, TDIRIDIProgressSteps& Progress) {
  const TDIRIDITableErrorNames Names = ErrorNames();
  const Integer OldCount = FTableManager->IndexCount();
  const Integer NewCount = New.IndexCount;
  // Surplus indexes go from the highest position down; changed ones lose
  // their pages and take the new definition; new ones are stored.
  for (Integer Pos = OldCount; Pos > NewCount; --Pos) DeleteIndexByPos(static_cast<Byte>(Pos), false, true);
  std::vector<Byte> Rebuilt;
  for (Integer Pos = 0; Pos <= NewCount; ++Pos) {
    const TDIRIDIIndexDefinition& Made = New.Indexes[static_cast<std::size_t>(Pos)];
    const bool Changed = Pos > OldCount || IndexDefinitionChanged(Names, Old.Indexes[static_cast<std::size_t>(Pos)],
                                                                  Made, Old.Fields, New.Fields);
    if (!Changed) {
      FTableManager->UpdateIndexDefinition(Pos, Made);
      continue;
    }
    if (Pos <= OldCount) FreeIndexPages(static_cast<Byte>(Pos));
    FTableManager->SetIndexDefinition(Pos, Made);
    Rebuilt.push_back(static_cast<Byte>(Pos));
  }
  FTableManager->IndexFile().SetIndexCount(static_cast<Byte>(NewCount));
  const bool TextChanged = TextIndexChanged(Names, Old, New);
  if (TextChanged) {
    FreeIndexPages(TextIndexPos);
    FTableManager->SetIndexDefinition(TextIndexPos, New.Indexes[TextIndexPos]);
    SetTextIndexParams(&New.StopWords, New.SpaceChars, New.IncludeChars);
  }
  for (std::size_t I = 0; I < New.Fields.size(); ++I) {
    UpdatePhysicalFieldDefinitionByPos(static_cast<Integer>(I + 1), New.Fields[I]);
  }
  UpdateTableHeader(New);

  // The rebuilt indexes built at once from their sorted keys; false, with
  // nothing changed, when a key repeats (the record-by-record path below
  // then drops the duplicates, each with its notice).
  const auto BuildInBulk = [&]() -> bool {
    // Every key of every rebuilt index, read in record order as the
    // record-by-record path reads them.
    std::vector<std::vector<Byte>> Keys(Rebuilt.size());
    std::vector<Integer> Numbers;
    std::vector<Byte> Key(MaxKeyBufferSize);
    std::vector<Byte> Record(static_cast<std::size_t>(FTableManager->RecordSize()));
    TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
    std::vector<std::size_t> Sizes;
    for (const Byte Pos : Rebuilt) {
      Tree.SelectIndex(Pos);
      Sizes.push_back(Tree.KeySize());
    }
    const Integer Used = FTableManager->PhysicalRecordsUsed();
    const auto Expected = static_cast<std::size_t>(ExpectedRecords(*FTableManager));
    for (std::size_t I = 0; I < Rebuilt.size(); ++I) Keys[I].reserve(Expected * Sizes[I]);
    Numbers.reserve(Expected);
    for (Integer Number = 1; Number <= Used; ++Number) {
      if (ReadStoredRecord(Number, Record)) {
        for (std::size_t I = 0; I < Rebuilt.size(); ++I) {
          SelectIndexPos(Rebuilt[I]);
          GetKeyValues(Record.data(), Key.data());
          Keys[I].insert(Keys[I].end(), Key.begin(), Key.begin() + static_cast<std::ptrdiff_t>(Sizes[I]));
        }
        Numbers.push_back(Number);
      }
      Progress.Report(Number, Used);
      if (Number % RecordsBetweenCacheDrops == 0) DropCleanRecords(*FTableManager);
      RebuildPause("Reindex.Record");
    }
    SelectIndexPos(PhysicalIndexPos);
    // Sorted, and checked for a repeated key before any index is touched.
    const auto Count = static_cast<Integer>(Numbers.size());
    std::vector<TDIRIDIIndexTree::TKeyOrder> Orders(Rebuilt.size());
    for (std::size_t I = 0; I < Rebuilt.size(); ++I) {
      Tree.SelectIndex(Rebuilt[I]);
      Tree.SortKeys(Keys[I].data(), Count, Orders[I]);
      const Byte* All = Keys[I].data();
      for (std::size_t J = 1; J < Orders[I].size(); ++J) {
        const Byte* Before = All + static_cast<std::size_t>(Orders[I][J - 1]) * Sizes[I];
        const Byte* After = All + static_cast<std::size_t>(Orders[I][J]) * Sizes[I];
        if (Tree.CompareKeys(Before, After, static_cast<Word>(Sizes[I])) == 0) return false;
      }
    }
    std::vector<Byte> Sorted;
    std::vector<Integer> Records(Numbers.size());
    for (std::size_t I = 0; I < Rebuilt.size(); ++I) {
      Tree.SelectIndex(Rebuilt[I]);
      const std::size_t Size = Sizes[I];
      Sorted.resize(Numbers.size() * Size);
      for (std::size_t J = 0; J < Orders[I].size(); ++J) {
        const auto From = static_cast<std::size_t>(Orders[I][J]);
        std::copy_n(Keys[I].data() + From * Size, Size, Sorted.data() + J * Size);
        Records[J] = Numbers[From];
      }
      std::vector<Byte>().swap(Keys[I]);
      TDIRIDIIndexTree::TKeyOrder().swap(Orders[I]);
      Tree.BuildIndex(Sorted.data(), Records.data(), Count);
    }
    return true;
  };
  if (!TextChanged && !Rebuilt.empty() && BuildInBulk()) {
    SelectIndexPos(PhysicalIndexPos);
    FTableManager->FlushBuffers(false, true, true, false, true);
    return false;
  }
  bool Dropped = false;
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  std::vector<Byte> Key(MaxKeyBufferSize);
  std::vector<Byte> Record(static_cast<std::size_t>(FTableManager->RecordSize()));
  const Integer Used = FTableManager->PhysicalRecordsUsed();
  for (Integer Number = 1; Number <= Used && (!Rebuilt.empty() || TextChanged); ++Number) {
    if (!ReadStoredRecord(Number, Record)) continue;
    try {
      // Every unique index checked before any key goes in.
      for (const Byte Pos : Rebuilt) {
        SelectIndexPos(Pos);
        if (!FKeyUnique) continue;
        GetKeyValues(Record.data(), Key.data());
        Tree.SelectIndex(Pos);
        if (Tree.KeyExists(Key.data())) Tree.RaiseKeyViolation();
      }
      for (const Byte Pos : Rebuilt) {
        SelectIndexPos(Pos);
        GetKeyValues(Record.data(), Key.data());
        Tree.SelectIndex(Pos);
        Tree.InsertIndexKey(Key.data(), Number);
      }
      if (TextChanged) AddRecordTextWordsFromTable(Record.data());
    } catch (const EDIRIDIEngineError& E) {
      const bool Duplicate = E.ErrorCode() == DIRIDI_KEYVIOL;
      if (!Lost.Notice(Duplicate ? kLostKeyViolation : kLostOther, Duplicate ? E.ErrorIndexName() : AnsiString())) {
        return Dropped;
      }
      DropDuplicateRecord(Number, Record);
      Dropped = true;
    }
    Progress.Report(Number, Used);
    RebuildPause("Reindex.Record");
  }
  SelectIndexPos(PhysicalIndexPos);
  FTableManager->FlushBuffers(false, true, true, false, true);
  return Dropped;
}

void TDIRIDICursor::DropDuplicateRecord(Integer RecordNumber, std::vector<Byte>& Record) {
  // The record's key comes out of every index that holds it, whichever
  // were rebuilt before the duplicate showed, so that no index keeps a key
  // of a freed record.
  TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
  std::vector<Byte> Key(MaxKeyBufferSize);
  for (Integer Pos = 0; Pos <= FTableManager->IndexCount(); ++Pos) {
    SelectIndexPos(static_cast<Byte>(Pos));
    GetKeyValues(Record.data(), Key.data());
    Tree.SelectIndex(Pos);
    if (Tree.KeyExistsForRecord(Key.data(), RecordNumber)) Tree.DeleteIndexKey(Key.data());
  }
  TDIRIDIRecord* Slot = nullptr;
  FTableManager->GetRecord(nullptr, RecordNumber, false, 1, Slot);
  if (Slot == nullptr) RaiseCursorError(DIRIDI_READERR);
  Slot->BeforeChange();
  try {
    // As a deletion: the blobs emptied (a memo's words go as it was), the
    // words, the blob chains and signatures, then the slot.
    if (FTableManager->HasBlobFields()) DeleteAllBlobs(Slot->Buffer());
    std::vector<Byte> Numbered(Slot->Buffer(), Slot->Buffer() + Slot->Size());
    PutRecordNo(Numbered.data(), RecordNumber);
    DeleteRecordTextWords(Numbered.data());
    if (FTableManager->HasBlobFields()) {
      UpdateBlobSignatures(Slot->Buffer(), true);
      WriteDirtyBlobs();
      UpdateBlobBlocks(Slot->Buffer(), false, true);
    }
    ReleaseRecord(*Slot);
    FTableManager->DecRecordCount();
  } catch (...) {
    FTableManager->PutRecord(Slot);
    throw;
  }
  FTableManager->PutRecord(Slot);
  FreeWrittenBlobs();
}

}  // namespace diridi
