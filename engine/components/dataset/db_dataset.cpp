/*
 * Holds a database open for a dataset by a bit mask of use reasons. SetDatabaseUse opens the
 * database and registers the dataset as its client for the first reason, and ReleaseDatabase
 * undoes both after the last. OpenCursor and CloseCursor wrap the base class's work in the dbOpen
 * reason. Outside loading, a new database or session name is accepted only while the dataset is
 * inactive.
 */
#include "engine/components/dataset/db_dataset.h"

#include <algorithm>

#include "engine/components/engine/engine_instance.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

WideString NormalizePathDelimiters(const WideString& Value) {
  WideString Result = Value;
  std::replace(Result.begin(), Result.end(), u'/', u'\\');
  return Result;
}

TDIRIDIDBDataSet::TDIRIDIDBDataSet(TComponent* AOwner) : TDIRIDIDataSet(AOwner) {}

TDIRIDIDBDataSet::~TDIRIDIDBDataSet() {
  Destroying(true);
  // An exception leaving a destructor would end the program, so a failed close is dropped and the
  // release below still gets its turn.
  try {
    Close();
  } catch (...) {
  }
  // Whatever reason is left lets the database go.
  if (FDatabase != nullptr) {
    try {
      ReleaseDatabase();
    } catch (...) {
    }
  }
}

void TDIRIDIDBDataSet::ReleaseDatabase() {
  FDBFlags = 0;
  TDIRIDIDatabase* Db = FDatabase;
  // Flags and pointer are cleared before any call out, so a call coming back into this dataset
  // finds nothing left to release.
  FDatabase = nullptr;
  if (Db == nullptr) return;
  Db->UnRegisterClient(this);
  // A database closing its datasets is closing already.
  if (Db->ClosingDataSets()) return;
  TDIRIDISession* S = Db->Session();
  if (S != nullptr) S->CloseDatabase(Db);
}

void TDIRIDIDBDataSet::SetDatabaseName(const WideString& Value) {
  // A name being loaded is stored as it stands, with no normalizing, no check and no event.
  if (Loading()) {
    FDatabaseName = Value;
    return;
  }
  // Normalized before the comparison, so "data/shop" is no change when "data\shop" is already set.
  const WideString Name = NormalizePathDelimiters(Value);
  if (Name == FDatabaseName) return;
  CheckInactive();
  UnprepareForNameChange();
  // An inactive dataset can still hold the database for another reason, such as a table operation.
  // The check follows UnprepareForNameChange, which gives a query the chance to drop its own
  // reason first.
  if (FDatabase != nullptr) DatabaseError("Cannot perform this operation on an open database");
  FDatabaseName = Name;
  DataEvent(dePropertyChange, 0);
}

void TDIRIDIDBDataSet::SetSessionName(const WideString& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  UnprepareForNameChange();
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

TDIRIDIDatabaseManager* TDIRIDIDBDataSet::DBHandle() const {
  return FDatabase != nullptr ? FDatabase->Handle() : nullptr;
}

TDIRIDISession* TDIRIDIDBDataSet::DBSession() const {
  if (FDatabase != nullptr && FDatabase->Session() != nullptr) return FDatabase->Session();
  TDIRIDISession* S = GetEngineInstance().FindSession(FSessionName);
  return S != nullptr ? S : Session();
}

void TDIRIDIDBDataSet::ReattachDatabase() {
  if (FDatabaseName.empty() || FSessionName.empty()) return;
  TDIRIDISession* Named = GetEngineInstance().FindSession(FSessionName);
  TDIRIDISession* Default = Session();
  // Goes on only when the named session is not the default one and lacks the database, and the
  // default session has it unconnected. The database's own session name is then set on it again
  // and the session of that name activated, before SetDatabaseUse looks for the database.
  if (Named == nullptr || Named == Default || Named->FindDatabase(FDatabaseName) != nullptr) return;
  TDIRIDIDatabase* Db = Default != nullptr ? Default->FindDatabase(FDatabaseName) : nullptr;
  if (Db == nullptr || Db->Connected()) return;
  Db->SetSessionName(Db->SessionName());
  TDIRIDISession* Own = GetEngineInstance().FindSession(Db->SessionName());
  if (Own != nullptr) Own->SetActive(true);
}

bool TDIRIDIDBDataSet::SetDatabaseUse(TDBUseReason Reason, bool On) {
  // Reason n is bit n: dbOpen gives 1 and dbFieldDefs 16, together 17. Clearing dbOpen leaves 16
  // and the database open; clearing dbFieldDefs then gives 0 and releases it.
  const Word Bit = static_cast<Word>(1u << Reason);
  const bool Was = (FDBFlags & Bit) != 0;
  if (On && !Was) {
    if (FDBFlags == 0) {
      ReattachDatabase();
      TDIRIDISession* S = GetEngineInstance().GetSessionByName(FSessionName);
      FDatabase = S->OpenDatabase(FDatabaseName);
      FDatabase->RegisterClient(this);
    }
    // Set only after the open succeeded; if OpenDatabase throws, the reason stays clear.
    FDBFlags = static_cast<Word>(FDBFlags | Bit);
  } else if (!On && Was) {
    // Called while the bit is still set and the database still held, so an override can work with
    // both.
    if (FDBFlags == Bit) BeforeLastUse();
    FDBFlags = static_cast<Word>(FDBFlags & ~Bit);
    if (FDBFlags == 0) ReleaseDatabase();
  }
  return Was;
}

void TDIRIDIDBDataSet::OpenCursor(bool InfoQuery) {
  SetDatabaseUse(dbOpen, true);
  try {
    TDIRIDIDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // What a failed open made (the handle, the default fields) is closed
    // while the handle is still known: the database's last use may drop a
    // query's statement, and with it the handle the close goes by.
    if (!InfoQuery) {
      // A failure of this cleanup must not replace the error of the open, which is rethrown below.
      try {
        TDIRIDIDataSet::CloseCursor();
      } catch (...) {
      }
    }
    SetDatabaseUse(dbOpen, false);
    throw;
  }
}

void TDIRIDIDBDataSet::CloseCursor() {
  try {
    TDIRIDIDataSet::CloseCursor();
  } catch (...) {
    // The reason is given up even when the close fails, or the database would stay in use for a
    // closed dataset.
    SetDatabaseUse(dbOpen, false);
    throw;
  }
  SetDatabaseUse(dbOpen, false);
}

}  // namespace diridi
