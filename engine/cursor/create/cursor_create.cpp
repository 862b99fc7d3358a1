// Creating, deleting, renaming and emptying the cursor's table, and the
// copy-aside and put-back of its files for the restructuring operations.
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/create/table_definition_checks.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDICursor::CreateTable(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                                bool NewEncrypted, const AnsiString& NewPassword,
                                const AnsiString& NewDescription, Integer NewIndexPageSize,
                                Integer NewBlobBlockSize, Integer NewLastAutoIncID,
                                const std::vector<AnsiString>* NewTextIndexStopWords,
                                const TDIRIDICharSet& NewTextIndexSpaceChars,
                                const TDIRIDICharSet& NewTextIndexIncludeChars, bool SkipExistence,
                                std::vector<TDIRIDIFieldDefinition> FieldDefinitions, Byte IndexCount,
                                std::array<TDIRIDIIndexDefinition, IndexSlotCount> IndexDefinitions,
                                bool KeepOpen) {
  // The cursor takes the new table: it may hold no other.
  CheckNotOpen();
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  const TDIRIDITableDefinition Definition = CheckedTableDefinition(
      ErrorNames(), NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted, NewPassword, NewDescription,
      NewIndexPageSize, NewBlobBlockSize, NewLastAutoIncID, std::move(FieldDefinitions), IndexCount, IndexDefinitions);
  if (!SkipExistence && FDatabaseManager->TableExists(FTableName, false, FTemporary)) {
    RaiseCursorError(DIRIDI_TABLEEXISTS);
  }
  FTableManager = FDatabaseManager->CreateTable(FTableName, Definition, FTemporary, FResultSet);
  // Errors of the new table (a key violation while it is kept open) name
  // it as the cursor names it.
  FTableManager->SetErrorTableName(FErrorTableName);
  FIsOpen = true;
  try {
    if (IsRemote()) {
      // The server creates the files and keeps the full-text parameters.
      RemoteCreateTable(Definition, SkipExistence, NewTextIndexStopWords, NewTextIndexSpaceChars,
                        NewTextIndexIncludeChars);
    } else {
      FLocaleID = NewLocaleID;
      FTextStopWords->SetLocaleID(NewLocaleID);
      FTextStopWords->Clear();
      TDIRIDIEngineManager::GetDefaultTextIndexParams(*FTextStopWords, FTextSpaceChars, FTextIncludeChars);
      if (NewTextIndexStopWords != nullptr) {
        FTextStopWords->Clear();
        for (const AnsiString& Word : *NewTextIndexStopWords) FTextStopWords->Add(Word);
      }
      if (NewTextIndexSpaceChars.any()) FTextSpaceChars = NewTextIndexSpaceChars;
      if (NewTextIndexIncludeChars.any()) FTextIncludeChars = NewTextIndexIncludeChars;
      FTextParamsDirty = true;
      FTextParamsRead = true;
    }
    if (KeepOpen) {
      FIsOpen = false;
      OpenCursor(false, true);
    } else {
      CloseCursor(false);
    }
  } catch (...) {
    try {
      CloseCursor(false);
    } catch (...) {
      // The first error is the one the caller hears of.
    }
    throw;
  }
}

Integer TDIRIDICursor::GetMaxPageSize(const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions,
                                      const std::array<TDIRIDIIndexDefinition, IndexSlotCount>& IndexDefinitions,
                                      Byte IndexCount) {
  return diridi::GetMaxPageSize(FieldDefinitions, IndexDefinitions, IndexCount);
}

namespace {

// The table must be there, a table of this engine, and readable with the
// session's passwords.
void CheckClosedTable(TDIRIDICursor& Cursor) {
  TDIRIDIDataHeader Header;
  AnsiString Password;
  Cursor.GetDataHeader(Header, Password);
}

}  // namespace

void TDIRIDICursor::DeleteTable() {
  CheckNotOpen();
  CheckTransaction();
  CheckClosedTable(*this);
  if (IsRemote()) {
    RemoteDeleteTable();
    return;
  }
  FDatabaseManager->DeleteTable(FTableName);
}

void TDIRIDICursor::RenameTable(const AnsiString& NewTableName) {
  CheckNotOpen();
  CheckTransaction();
  CheckClosedTable(*this);
  if (IsRemote()) {
    RemoteRenameTable(NewTableName);
  } else {
    FDatabaseManager->RenameTable(FTableName, FDatabaseManager, NewTableName, false);
  }
  // The cursor goes on naming the table it works on, in its usual form.
  SetTableName(NewTableName);
}

void TDIRIDICursor::EmptyTable() {
  if (EmptyTableUnplaced()) SetToBegin();
}

bool TDIRIDICursor::EmptyTableUnplaced() {
  CheckOpen();
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    RemoteEmptyTable();
    return false;
  }
  // The parameters live in index pages that emptying drops: they are kept
  // on the cursor and written again, in the same group of writes, so that
  // a crash leaves the table as it was or emptied with its parameters. A
  // table no journal guards is not opened after a crash: they go with its
  // next flush.
  GetTextIndexParams();
  FTableManager->BeginWriteGroup();
  try {
    FTableManager->EmptyTable();
    FTextParamsDirty = true;
    if (FTableManager->JournalWanted()) WriteTextIndexParams();
  } catch (...) {
    FTableManager->EndWriteGroup(true);
    throw;
  }
  FTableManager->EndWriteGroup(false);
  RefreshRangeAndFilters();
  return true;
}

void TDIRIDICursor::EmptyIndex() {
  if (FTableManager != nullptr) FTableManager->EmptyIndex();
}

void TDIRIDICursor::InternalBackupTable() {
  FDatabaseManager->RenameTable(FTableName, FDatabaseManager, FTableName, true);
}

void TDIRIDICursor::InternalRestoreTable(TDIRIDIDatabaseManager* ActualDatabaseManager,
                                         const AnsiString& ActualTableName) {
  FDatabaseManager->RenameTable(FTableName, ActualDatabaseManager, ActualTableName, false);
}

void TDIRIDICursor::InternalBackupIndex(TDIRIDIDatabaseManager* TempDatabaseManager) {
  if (FTableManager != nullptr) FTableManager->InternalBackupIndex(TempDatabaseManager);
}

void TDIRIDICursor::InternalRestoreIndex(TDIRIDIDatabaseManager* TempDatabaseManager, bool RemoveOnly,
                                         bool RemoveBackup) {
  if (FTableManager != nullptr) FTableManager->InternalRestoreIndex(TempDatabaseManager, RemoveOnly, RemoveBackup);
}

}  // namespace diridi
