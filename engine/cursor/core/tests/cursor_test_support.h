// Test helpers for cursors: a cursor on a test database and the arguments
// of a table creation with everyday defaults.
#pragma once

#include <array>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi::testing {

// Everything CreateTable takes, the test's defaults filled in: fields "ID"
// (Integer) and "Name" (String 20), no primary key, 1024-byte pages.
struct TNewTable {
  Integer LocaleID = 0;
  Word UserMajorVersion = 3;
  Word UserMinorVersion = 7;
  bool Encrypted = false;
  AnsiString Password;
  AnsiString Description = "made by a test";
  Integer IndexPageSize = 1024;
  Integer BlobBlockSize = 512;
  Integer LastAutoIncID = -1;
  const std::vector<AnsiString>* StopWords = nullptr;
  TDIRIDICharSet SpaceChars;
  TDIRIDICharSet IncludeChars;
  bool SkipExistence = false;
  std::vector<TDIRIDIFieldDefinition> Fields;
  Byte IndexCount = 0;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  bool KeepOpen = false;

  TNewTable() {
    Fields.push_back(NewField(1, "ID", DIRIDI_INTEGER, 0, 0));
    Fields.push_back(NewField(2, "Name", DIRIDI_STRING, 0, 20));
  }

  static TDIRIDIFieldDefinition NewField(Word Number, const AnsiString& Name, Byte DataType, Byte SubType,
                                         Word Length) {
    TDIRIDIFieldDefinition D;
    D.FieldNum = Number;
    D.FieldName = Name;
    D.DataType = DataType;
    D.SubType = SubType;
    D.Length = Length;
    return D;
  }

  void CreateOn(TDIRIDICursor& Cursor) const {
    Cursor.CreateTable(LocaleID, UserMajorVersion, UserMinorVersion, Encrypted, Password, Description,
                       IndexPageSize, BlobBlockSize, LastAutoIncID, StopWords, SpaceChars, IncludeChars,
                       SkipExistence, Fields, IndexCount, Indexes, KeepOpen);
  }
};

// A new cursor of Database named TableName (the database owns it).
inline TDIRIDICursor& NewCursor(TDIRIDIDatabaseManager& Database, const AnsiString& TableName,
                                bool Exclusive = false) {
  auto* Cursor = new TDIRIDICursor(&Database, false);
  Cursor->SetTableName(TableName);
  Cursor->SetExclusive(Exclusive);
  return *Cursor;
}

// Creates TableName as Table describes it, through an exclusive cursor
// that is freed again.
inline void CreateTestTable(TDIRIDIDatabaseManager& Database, const AnsiString& TableName,
                            const TNewTable& Table = TNewTable()) {
  TDIRIDICursor& Cursor = NewCursor(Database, TableName, true);
  try {
    Table.CreateOn(Cursor);
  } catch (...) {
    delete &Cursor;
    throw;
  }
  delete &Cursor;
}

}  // namespace diridi::testing
