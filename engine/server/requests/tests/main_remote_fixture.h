// A small table "Items" made through the engine's own remote client at the
// real-server peer (engine/server/testing/real_server_peer.h).
#pragma once

#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/storage/database/database_manager.h"

namespace diridi::testing {

// "Items": ID Integer, Name String 20, the RecordID primary index and
// "ByName" on Name.
inline TNewTable ItemsTable() {
  TNewTable Table;
  Table.Indexes[1].IndexName = "ByName";
  Table.Indexes[1].KeyFieldCount = 1;
  Table.Indexes[1].KeyFields[0] = 2;
  Table.IndexCount = 1;
  return Table;
}

inline void PutRow(TDIRIDICursor& Cursor, std::vector<Byte>& Record, Integer ID, const AnsiString& Name) {
  Cursor.InitRecord(Record.data());
  Cursor.PutField(1, Record.data(), &ID, false, false);
  Cursor.PutField(2, Record.data(), Name.c_str(), false, false);
}

inline Integer IDOf(TDIRIDICursor& Cursor, const std::vector<Byte>& Record) {
  Integer ID = 0;
  bool Blank = true;
  Cursor.GetField(1, Record.data(), &ID, Blank);
  return Blank ? -1 : ID;
}

inline AnsiString NameOf(TDIRIDICursor& Cursor, const std::vector<Byte>& Record) {
  char Name[32] = {};
  bool Blank = true;
  Cursor.GetField(2, Record.data(), Name, Blank);
  return Name;
}

// Every record from the beginning, by ID, in the cursor's order.
inline std::vector<Integer> ReadIDs(TDIRIDICursor& Cursor) {
  std::vector<Integer> IDs;
  std::vector<Byte> Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == 0) IDs.push_back(IDOf(Cursor, Record));
  return IDs;
}

// Creates "Items" remotely and appends rows (ID i, name Names[i-1]).
inline TDIRIDICursor& CreateItems(TRemoteClient& Client, const std::vector<AnsiString>& Names) {
  TDIRIDICursor& Creator = Client.Cursor("Items", true);
  ItemsTable().CreateOn(Creator);
  delete &Creator;
  TDIRIDICursor& Cursor = Client.Cursor("Items");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  for (std::size_t I = 0; I < Names.size(); ++I) {
    PutRow(Cursor, Record, static_cast<Integer>(I + 1), Names[I]);
    Cursor.AppendRecord(Record.data(), true, true, false, false, false);
  }
  return Cursor;
}

}  // namespace diridi::testing
