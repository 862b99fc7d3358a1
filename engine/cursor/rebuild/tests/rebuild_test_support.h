// Test helpers of table rebuilds: the files of a directory by name and
// digest, to see exactly what a rebuild left behind, and the "items" table
// (with free records, memos and a secondary index) made and read through a
// cursor.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <array>
#include <ostream>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi::testing {

// Every file of the directory but the database lock file: name, MD5 digest.
inline std::map<std::string, std::string> DirectorySnapshot(const std::string& Directory) {
  std::map<std::string, std::string> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Directory)) {
    if (!Entry.is_regular_file()) continue;
    const std::string Name = Entry.path().filename().string();
    if (Name == "diridi.lck") continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    TMD5Digest Digest;
    MD5OfString(Bytes, Digest);
    Files[Name] = MD5DigestToHex(Digest);
  }
  return Files;
}

inline std::string ReadFileBytesOf(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytesTo(const std::string& Path, const std::string& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << Bytes;
}

// ---- The "items" table ----

// A row of "items": fields ID (Integer), Name (String 20), Notes (memo);
// a secondary index "ByName" on Name.
struct ItemRow {
  Integer ID = 0;
  std::string Name;
  std::string Notes;
  Integer RecordID = 0;
  bool operator==(const ItemRow&) const = default;
};

inline void PrintTo(const ItemRow& Row, std::ostream* Out) {
  *Out << "{" << Row.ID << ", " << Row.Name << ", " << Row.Notes.size() << " bytes, id " << Row.RecordID << "}";
}

inline TNewTable ItemsTable() {
  TNewTable Table;
  Table.Fields.clear();
  Table.Fields.push_back(TNewTable::NewField(1, "ID", DIRIDI_INTEGER, 0, 0));
  Table.Fields.push_back(TNewTable::NewField(2, "Name", DIRIDI_STRING, 0, 20));
  Table.Fields.push_back(TNewTable::NewField(3, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  Table.IndexCount = 1;
  Table.Indexes[1].IndexName = "ByName";
  Table.Indexes[1].KeyFields[0] = 2;
  Table.Indexes[TextIndexPos].KeyFields[0] = 3;
  return Table;
}

// The row of a record buffer of Cursor (open on "items" or a table of
// the same fields).
inline ItemRow RowOf(TDIRIDICursor& Cursor, std::vector<Byte>& Record) {
  ItemRow Row;
  bool Blank = true;
  std::vector<Byte> Value(600, 0);
  Cursor.GetField(1, Record.data(), Value.data(), Blank);
  Row.ID = Blank ? -1 : GetInt32LE(Value.data());
  std::fill(Value.begin(), Value.end(), Byte{0});
  Cursor.GetField(2, Record.data(), Value.data(), Blank);
  Row.Name = reinterpret_cast<const char*>(Value.data());
  if (Cursor.FieldCount() >= 3 && Cursor.FieldDefinition(3)->DataType == DIRIDI_BLOB) {
    std::vector<Byte> Contents;
    Cursor.GetField(3, Record.data(), nullptr, Blank);
    if (!Blank) Cursor.ReadBlobField(3, Record.data(), false, Contents);
    Row.Notes.assign(Contents.begin(), Contents.end());
  }
  Row.RecordID = TDIRIDICursor::GetRecordID(Record.data());
  return Row;
}

// Every record of the closed cursor's table in the order of IndexPos.
inline std::vector<ItemRow> ReadRows(TDIRIDICursor& Cursor, Byte IndexPos) {
  Cursor.OpenCursor(false, false);
  Cursor.SelectIndexPos(IndexPos);
  Cursor.RefreshRangeAndFilters();
  Cursor.SetToBegin();
  std::vector<Byte> Record(Cursor.RecordSize());
  std::vector<ItemRow> Rows;
  while (Cursor.GetNextRecord(Record.data()) == 0) Rows.push_back(RowOf(Cursor, Record));
  Cursor.CloseCursor(false);
  return Rows;
}

// Names repeat every 9 rows.
inline std::string ItemName(Integer I) {
  static const char* const Words[] = {"pear", "apple", "quince", "fig", "mango", "lime", "kiwi", "date", "plum"};
  return std::string(Words[(I * 7) % 9]) + std::to_string(I % 3);
}

// Creates "items" in Database with Count rows (every DeleteEvery-th
// deleted again when not 0) through a cursor; the rows that stay, in
// physical order.
inline std::vector<ItemRow> MakeItems(TDIRIDIDatabaseManager& Database, Integer Count, Integer DeleteEvery) {
  CreateTestTable(Database, "items", ItemsTable());
  TDIRIDICursor& Cursor = NewCursor(Database, "items", true);
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  for (Integer I = 1; I <= Count; ++I) {
    std::fill(Record.begin(), Record.end(), Byte{0});
    std::array<Byte, 4> ID{};
    PutInt32LE(ID.data(), I);
    Cursor.PutField(1, Record.data(), ID.data(), false, false);
    const std::string Name = ItemName(I);
    Cursor.PutField(2, Record.data(), Name.c_str(), false, false);
    if (I % 3 != 0) {
      const std::string Notes = "notes of " + Name + std::string(static_cast<std::size_t>(I % 5) * 150, 'x');
      Integer Size = 0;
      Cursor.OpenBlob(3, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
      Cursor.PutBlob(3, Record.data(), 0, reinterpret_cast<const Byte*>(Notes.data()),
                     static_cast<Integer>(Notes.size()), false);
    }
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
  }
  Cursor.SelectIndexPos(PhysicalIndexPos);
  Cursor.RefreshRangeAndFilters();
  Cursor.SetToBegin();
  std::vector<ItemRow> Kept;
  std::vector<std::vector<Byte>> Doomed;
  Integer Seen = 0;
  while (Cursor.GetNextRecord(Record.data()) == 0) {
    if (DeleteEvery > 0 && ++Seen % DeleteEvery == 0) {
      Doomed.emplace_back(Cursor.BookmarkSize());
      Cursor.GetBookmark(Doomed.back().data());
    } else {
      Kept.push_back(RowOf(Cursor, Record));
    }
  }
  for (const std::vector<Byte>& Bookmark : Doomed) {
    Cursor.SetToBookmark(Bookmark.data(), false, false);
    Cursor.GetCurrentRecord(Record.data(), false);
    Cursor.DeleteRecord(Record.data(), true);
  }
  Cursor.CloseCursor(false);
  delete &Cursor;
  return Kept;
}

}  // namespace diridi::testing
