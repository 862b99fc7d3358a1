/*
 * Borrows the table's open cursor or makes a temporary one, and undoes on destruction just what
 * the constructor did.
 */
#include "engine/components/table/table_cursor.h"

#include "platform/dataset/dataset_text.h"

namespace diridi {

TDIRIDITable::TTableCursor::TTableCursor(TDIRIDITable& Table, TDBUseReason Reason, bool Open, bool Exclusive,
                                         const char* MissingName)
    : FTable(Table), FReason(Reason) {
  // An open table needs no name here, since its cursor is used.
  if (Table.FHandle == nullptr && Table.FTableName.empty()) DatabaseError(MissingName);
  FWas = Table.SetDatabaseUse(Reason, true);
  if (Table.FHandle != nullptr) {
    FCursor = Table.FHandle;
    return;
  }
  try {
    FCursor = new TDIRIDICursor(Table.DBHandle(), false);
    FOwned = true;
    FCursor->SetTableName(ToAnsi(Table.FTableName));
    FCursor->SetReadOnly(Table.FReadOnly);
    FCursor->SetExclusive(Exclusive);
    if (Open) FCursor->OpenCursor(false, false);
  } catch (...) {
    // A constructor that throws gets no destructor call, so cursor and use reason are undone here.
    delete FCursor;
    FCursor = nullptr;
    FOwned = false;
    try {
      Table.SetDatabaseUse(Reason, FWas);
    } catch (...) {
    }
    throw;
  }
}

TDIRIDITable::TTableCursor::~TTableCursor() {
  if (FOwned) {
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
    }
    delete FCursor;
  }
  // Comes after the cursor is freed, which still needs the database.
  try {
    FTable.SetDatabaseUse(FReason, FWas);
  } catch (...) {
  }
}

}  // namespace diridi
