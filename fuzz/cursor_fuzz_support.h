// What the fuzz targets that drive a whole cursor share: an engine with
// its in-memory database, a scratch directory of the process for the files
// that must be OS files, a sound "items" table made and filled through the
// engine's own cursor, and the moves that use an open cursor (walks in
// every order with their blobs, find, ranges, record blocks).
//
// Everything a step may refuse is refused with an engine error: Try
// (table_fuzz_support.h) swallows exactly those, so that anything else
// escapes and is a finding.
//
// "items": 1 ID Integer, 2 Name String(20), 3 Qty SmallInt, 4 Price Float,
// 5 Made Date, 6 Ok Boolean, 7 Notes memo, 8 Picture BLOB compressed at 6;
// a primary index on ID, "ByName" (case-insensitive), "ByQty" (Qty
// descending, Price), and a full-text index over Name and Notes.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_buffer.h"
#include "fuzz/table_fuzz_support.h"

namespace diridi::fuzzing {

// A directory of this process, made on first use; it goes, with whatever
// it holds, when the process ends normally (libFuzzer ends by exit()).
inline const std::string& ScratchDir() {
  // Never freed: the exit handler that removes the directory runs after
  // the static objects of the process are gone.
  static const std::string* const Dir = [] {
    const char* Base = std::getenv("TMPDIR");
    const std::string Root = Base != nullptr && *Base != '\0' ? Base : "/tmp";
    auto* Made = new std::string(Root + "/pellmore-fuzz-XXXXXX");
    if (::mkdtemp(Made->data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code Ignored;
      std::filesystem::remove_all(ScratchDir(), Ignored);
    });
    return Made;
  }();
  return *Dir;
}

struct TFuzzDatabase {
  TDIRIDIScopedEngineManager Engine{true};
  TDIRIDISessionManager* Session = Engine->StartSession();
  TDIRIDIDatabaseManager* Database = Session->OpenDatabase("Memory", "", false, false, true);
};

inline constexpr Word kItemID = 1;
inline constexpr Word kItemName = 2;
inline constexpr Word kItemQty = 3;
inline constexpr Word kItemPrice = 4;
inline constexpr Word kItemMade = 5;
inline constexpr Word kItemOk = 6;
inline constexpr Word kItemNotes = 7;
inline constexpr Word kItemPicture = 8;

// A cursor of Database on Table (the database owns it; delete it when done).
inline TDIRIDICursor* NewCursor(TDIRIDIDatabaseManager& Database, const AnsiString& Table, bool Exclusive) {
  auto* Cursor = new TDIRIDICursor(&Database, false);
  Cursor->SetTableName(Table);
  Cursor->SetExclusive(Exclusive);
  return Cursor;
}

// Writes Value (a test value: text, integer, double, bool, or empty for
// NULL) into field FieldNum of Record.
inline void PutValue(TDIRIDICursor& Cursor, std::vector<Byte>& Record, Word FieldNum,
                     const testing::TTestValue& Value) {
  const TDIRIDIFieldDefinition& Field = *Cursor.FieldDefinition(FieldNum);
  std::vector<Byte> Encoded;
  const bool HasValue = testing::EncodeTestValue(Field, Value, Encoded);
  Cursor.PutField(FieldNum, Record.data(), HasValue ? Encoded.data() : nullptr, false, false);
}

inline void PutBlobBytes(TDIRIDICursor& Cursor, std::vector<Byte>& Record, Word FieldNum, const std::string& Bytes) {
  Integer Size = 0;
  Cursor.OpenBlob(FieldNum, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  Cursor.PutBlob(FieldNum, Record.data(), 0, reinterpret_cast<const Byte*>(Bytes.data()),
                 static_cast<Integer>(Bytes.size()), false);
}

// Creates "items" in Database with Rows records (names, quantities and
// blobs of several sizes, some NULLs, a few records deleted again).
inline void MakeItemsTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name, Integer Rows) {
  using testing::TestField;
  {
    TDIRIDIFieldDefinition Picture = TestField("Picture", DIRIDI_BLOB);
    Picture.Compression = 6;
    testing::TTestTable Made(
        Database, Name,
        {TestField("ID", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20), TestField("Qty", DIRIDI_SMALLINT),
         TestField("Price", DIRIDI_FLOAT), TestField("Made", DIRIDI_DATE), TestField("Ok", DIRIDI_BOOLEAN),
         TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO), Picture},
        {testing::TTestIndex{"", {"ID"}, true, false, {}, true},
         testing::TTestIndex{"ByName", {"Name"}, false, true},
         testing::TTestIndex{"ByQty", {"Qty", "Price"}, false, false, {true, false}}},
        testing::TTestTableOptions{0, 1024, {"Name", "Notes"}});
  }
  static const char* const Names[] = {"bolt", "Nut", "washer", "screw", "", "Bolt", "rivet", "pin"};
  TDIRIDICursor* Cursor = NewCursor(Database, Name, true);
  Cursor->OpenCursor(false, false);
  std::vector<Byte> Record(Cursor->RecordSize());
  for (Integer I = 1; I <= Rows; ++I) {
    Cursor->InitRecord(Record.data());
    PutValue(*Cursor, Record, kItemID, LargeInt{I * 3});
    PutValue(*Cursor, Record, kItemName, AnsiString(Names[I % 8]) + (I % 3 == 0 ? "" : std::to_string(I)));
    if (I % 7 != 0) PutValue(*Cursor, Record, kItemQty, LargeInt{(I * 5) % 11 - 3});
    PutValue(*Cursor, Record, kItemPrice, I * 1.25);
    PutValue(*Cursor, Record, kItemMade, AnsiString(I % 2 == 0 ? "2024-03-05" : "1999-12-31"));
    PutValue(*Cursor, Record, kItemOk, I % 3 == 1);
    if (I % 4 != 0) {
      std::string Notes;
      for (Integer W = 0; W < (I * 37) % 300; ++W) Notes += Names[(I + W) % 8] + std::string(" ");
      PutBlobBytes(*Cursor, Record, kItemNotes, Notes);
    }
    if (I % 5 == 1) PutBlobBytes(*Cursor, Record, kItemPicture, std::string(static_cast<size_t>(I * 97), 'p'));
    Cursor->AppendRecord(Record.data(), false, true, false, false, false);
  }
  // Free slots in the chain, with their emptied blob chains.
  for (Integer Number : {4, 9}) {
    if (Number > Rows) continue;
    Cursor->SelectIndexPos(PhysicalIndexPos);
    if (!Cursor->SetToRecordNumber(Number)) continue;
    if (Cursor->GetCurrentRecord(Record.data(), true) == 0) Cursor->DeleteRecord(Record.data(), false);
  }
  Cursor->CloseCursor(false);
  delete Cursor;
}

// The bytes of the in-memory file Name.
inline std::vector<Byte> ReadMemoryFile(const AnsiString& Name) {
  TDIRIDIEngineFile File;
  File.SetInMemory(true);
  File.SetFileName(Name);
  File.OpenFile();
  std::vector<Byte> Bytes(static_cast<std::size_t>(File.GetSize()));
  File.Seek(0, 0);
  if (!Bytes.empty()) File.Read(Bytes.data(), static_cast<Integer>(Bytes.size()), false);
  File.CloseFile();
  return Bytes;
}

// ---- Using an open cursor ----

// At most Limit steps forward from the start, then back from the end;
// each record's blobs read whole.
inline void Walk(TDIRIDICursor& Cursor, Integer Limit, bool ReadBlobs) {
  std::vector<Byte> Record(Cursor.RecordSize());
  Try([&] {
    Cursor.SetToFirst();
    for (Integer I = 0; I < Limit && Cursor.GetNextRecord(Record.data()) == 0; ++I) {
      if (!ReadBlobs) continue;
      for (Word F = 1; F <= Cursor.FieldCount(); ++F) {
        if (Cursor.FieldDefinition(F)->DataType != DIRIDI_BLOB) continue;
        Try([&] {
          Integer Size = 0;
          Cursor.OpenBlob(F, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
          std::vector<Byte> Bytes(static_cast<std::size_t>(std::min(Size, 1 << 16)));
          Integer Got = 0;
          Try([&] {
            Cursor.GetBlob(F, Record.data(), Size / 2, Bytes.data(), static_cast<Integer>(Bytes.size()), Got,
                           false);
          });
          Cursor.FreeBlob(F, Record.data(), false, false);
        });
      }
    }
  });
  Try([&] {
    Cursor.SetToLast();
    for (Integer I = 0; I < Limit && Cursor.GetPriorRecord(Record.data()) == 0; ++I) {
    }
  });
}

// The index positions a cursor of the table may take: physical order,
// every stored index, the full-text index.
inline std::vector<Byte> IndexPositions(TDIRIDICursor& Cursor) {
  std::vector<Byte> Positions = {PhysicalIndexPos};
  Integer Count = 0;
  Try([&] { Count = Cursor.IndexCount(); });
  for (Integer P = 0; P < std::min<Integer>(Count + 1, 31); ++P) Positions.push_back(static_cast<Byte>(P));
  Positions.push_back(TextIndexCursorPos);
  return Positions;
}

// Record blocks of up to 8 records in every direction.
inline void ReadBlocks(TDIRIDICursor& Cursor) {
  constexpr Integer kBlock = 8;
  std::vector<Byte> Records(static_cast<std::size_t>(kBlock) * Cursor.RecordSize());
  std::vector<Byte> Bookmarks(static_cast<std::size_t>(kBlock) * Cursor.BookmarkSize() + 1);
  Try([&] {
    Integer N = kBlock;
    Cursor.ReadFirstRecordBlock(N, Records.data(), Bookmarks.data());
    N = kBlock;
    Cursor.ReadNextRecordBlock(N, Records.data(), Bookmarks.data());
    N = kBlock;
    Cursor.ReadLastRecordBlock(N, Records.data(), Bookmarks.data());
    N = kBlock;
    Cursor.ReadPriorRecordBlock(N, Records.data(), Bookmarks.data());
    N = kBlock;
    Cursor.ReadAbsoluteRecordBlock(2, N, Records.data(), Bookmarks.data());
  });
}

}  // namespace diridi::fuzzing
