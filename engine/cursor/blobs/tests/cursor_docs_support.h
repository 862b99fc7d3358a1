// A "docs" table for cursor-level blob and full-text tests, and record
// posting over the table manager in the order the engine posts: the
// record's number and ID, its words in the full-text index, new blob
// signatures, the chains written, block numbers back into the record, the
// record stored and flushed, the blobs closed; all under the table's
// write lock.
//
// Fields: 1 ID Integer, 2 Title String(30), 3 Notes memo, 4 Picture BLOB
// compressed at level 6. The full-text index holds Title and Notes.
//
// Header only: blob and full-text tests of any folder include it.
#pragma once

#include <string>
#include <vector>

#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/fulltext/text_index_key.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi::testing {

inline constexpr Word kDocID = 1;
inline constexpr Word kDocTitle = 2;
inline constexpr Word kDocNotes = 3;
inline constexpr Word kDocPicture = 4;

using TDocRecord = std::vector<Byte>;

TNewTable DocsTable();
// Creates "docs" in Database and opens a cursor on it (owned by Database).
TDIRIDICursor& OpenDocs(TDIRIDIDatabaseManager& Database, bool Create);

TDocRecord NewDoc(TDIRIDICursor& Cursor, const std::string& Title);
void SetTitle(TDIRIDICursor& Cursor, TDocRecord& Record, const std::string& Title);
// Opens the field for writing (if it is not open) and sets its contents.
void WriteBlob(TDIRIDICursor& Cursor, TDocRecord& Record, Word FieldNum, const std::string& Bytes);
// Opens the field for reading, returns the contents and frees the open.
std::string ReadBlob(TDIRIDICursor& Cursor, TDocRecord& Record, Word FieldNum);

// Appends Record; its number.
Integer AppendDoc(TDIRIDICursor& Cursor, TDocRecord& Record);
// Writes NewRecord over the stored record it names (OldRecord: as read).
void ModifyDoc(TDIRIDICursor& Cursor, TDocRecord& NewRecord, const TDocRecord& OldRecord);
// Deletes record Number: its blobs emptied, its words gone, its slot free.
void DeleteDoc(TDIRIDICursor& Cursor, Integer Number);
// The stored record, as a read hands it to the application.
TDocRecord ReadDoc(TDIRIDICursor& Cursor, Integer Number);

// Whether the full-text index holds Word of field FieldNum for the record.
bool HasTextKey(TDIRIDICursor& Cursor, Word FieldNum, const std::string& Word, Integer RecordID,
                Integer RecordNumber);

// ---- Definitions ----


namespace docs_detail {

inline TDIRIDITableManager& Manager(TDIRIDICursor& Cursor) { return *Cursor.TableManager(); }

// Runs Change under the write lock, then flushes everything.
template <typename TChange>
inline void Posting(TDIRIDICursor& Cursor, TChange Change) {
  TDIRIDITableManager& Table = Manager(Cursor);
  Table.WriteLockTable();
  try {
    Change(Table);
    Table.FlushBuffers(false, true, true, true, false);
  } catch (...) {
    Table.WriteUnlockTable();
    throw;
  }
  Table.WriteUnlockTable();
}

inline void StoreRecord(TDIRIDITableManager& Table, Integer Number, const TDocRecord& Image) {
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, Number, false, 0, Record);
  std::memcpy(Record->Buffer(), Image.data(), Image.size());
  Record->SetIsDirty(true);
  Table.PutRecord(Record);
}

// The blobs' part of posting a record whose words are in the index.
inline void WriteRecordBlobs(TDIRIDICursor& Cursor, TDocRecord& Record) {
  Cursor.UpdateBlobSignatures(Record.data(), false);
  Cursor.WriteDirtyBlobs();
  Cursor.UpdateBlobBlocks(Record.data(), false, false);
}

}  // namespace docs_detail

inline TNewTable DocsTable() {
  TNewTable Table;
  Table.Fields.clear();
  Table.Fields.push_back(TNewTable::NewField(kDocID, "ID", DIRIDI_INTEGER, 0, 0));
  Table.Fields.push_back(TNewTable::NewField(kDocTitle, "Title", DIRIDI_STRING, 0, 30));
  Table.Fields.push_back(TNewTable::NewField(kDocNotes, "Notes", DIRIDI_BLOB, DIRIDI_MEMO, 0));
  Table.Fields.push_back(TNewTable::NewField(kDocPicture, "Picture", DIRIDI_BLOB, 0, 0));
  Table.Fields.back().Compression = 6;
  Table.Indexes[TextIndexPos].KeyFields[0] = kDocTitle;
  Table.Indexes[TextIndexPos].KeyFields[1] = kDocNotes;
  return Table;
}

inline TDIRIDICursor& OpenDocs(TDIRIDIDatabaseManager& Database, bool Create) {
  if (Create) CreateTestTable(Database, "docs", DocsTable());
  TDIRIDICursor& Cursor = NewCursor(Database, "docs");
  Cursor.OpenCursor(false, false);
  return Cursor;
}

inline TDocRecord NewDoc(TDIRIDICursor& Cursor, const std::string& Title) {
  TDocRecord Record(Cursor.RecordSize(), 0);
  SetTitle(Cursor, Record, Title);
  return Record;
}

inline void SetTitle(TDIRIDICursor& Cursor, TDocRecord& Record, const std::string& Title) {
  const TDIRIDIFieldDefinition& Field = *Cursor.FieldDefinition(kDocTitle);
  std::memset(Record.data() + Field.Offset, 0, Field.DataSize + 1u);
  if (Title.empty()) return;
  Record[Field.Offset] = 1;
  std::memcpy(Record.data() + Field.Offset + 1, Title.data(), Title.size());
}

inline void WriteBlob(TDIRIDICursor& Cursor, TDocRecord& Record, Word FieldNum, const std::string& Bytes) {
  Integer Size = 0;
  if (!Cursor.ValidBlobHandle(FieldNum, Record.data(), false)) {
    Cursor.OpenBlob(FieldNum, Record.data(), DIRIDI_BLOB_READWRITE, false, false, Size, false);
  }
  Cursor.TruncateBlob(FieldNum, Record.data(), 0, false);
  Cursor.PutBlob(FieldNum, Record.data(), 0, reinterpret_cast<const Byte*>(Bytes.data()),
                 static_cast<Integer>(Bytes.size()), false);
}

inline std::string ReadBlob(TDIRIDICursor& Cursor, TDocRecord& Record, Word FieldNum) {
  Integer Size = 0;
  Cursor.OpenBlob(FieldNum, Record.data(), DIRIDI_BLOB_READ, false, false, Size, false);
  std::string Bytes(static_cast<size_t>(Size), '\0');
  Integer Actual = 0;
  Cursor.GetBlob(FieldNum, Record.data(), 0, reinterpret_cast<Byte*>(Bytes.data()), Size, Actual, false);
  Cursor.FreeBlob(FieldNum, Record.data(), false, false);
  Bytes.resize(static_cast<size_t>(Actual));
  return Bytes;
}

inline Integer AppendDoc(TDIRIDICursor& Cursor, TDocRecord& Record) {
  Integer Number = 0;
  docs_detail::Posting(Cursor, [&](TDIRIDITableManager& Table) {
    Number = Table.PhysicalRecordsUsed() + 1;
    TDIRIDICursor::PutRecordNo(Record.data(), Number);
    TDIRIDICursor::PutRecordID(Record.data(), Table.GetNextRecordID());
    Cursor.AddRecordTextWords(Record.data());
    docs_detail::WriteRecordBlobs(Cursor, Record);
    docs_detail::StoreRecord(Table, Number, Record);
    Table.IncRecordCount();
  });
  Cursor.FreeAllBlobs(true, false);
  return Number;
}

inline void ModifyDoc(TDIRIDICursor& Cursor, TDocRecord& NewRecord, const TDocRecord& OldRecord) {
  docs_detail::Posting(Cursor, [&](TDIRIDITableManager& Table) {
    TDocRecord Old = OldRecord;
    Cursor.ModifyRecordTextWords(NewRecord.data(), Old.data());
    docs_detail::WriteRecordBlobs(Cursor, NewRecord);
    docs_detail::StoreRecord(Table, TDIRIDICursor::GetRecordNo(NewRecord.data()), NewRecord);
  });
  Cursor.FreeAllBlobs(true, false);
}

inline void DeleteDoc(TDIRIDICursor& Cursor, Integer Number) {
  docs_detail::Posting(Cursor, [&](TDIRIDITableManager& Table) {
    TDocRecord Record = ReadDoc(Cursor, Number);
    Cursor.DeleteAllBlobs(Record.data());
    Cursor.DeleteRecordTextWords(Record.data());
    docs_detail::WriteRecordBlobs(Cursor, Record);
    TDIRIDICursor::PutRecordStatus(Record.data(), RecordStatusFree);
    TDIRIDICursor::PutRecordNo(Record.data(), Table.GetNextFreeRecordNumber());
    docs_detail::StoreRecord(Table, Number, Record);
    Table.SetNextFreeRecordNumber(Number);
    Table.DecRecordCount();
  });
  Cursor.FreeAllBlobs(true, false);
}

inline TDocRecord ReadDoc(TDIRIDICursor& Cursor, Integer Number) {
  TDIRIDITableManager& Table = docs_detail::Manager(Cursor);
  TDIRIDIRecord* Record = nullptr;
  Cursor.BeginTableRead();
  if (!Table.GetRecord(&Cursor, Number, false, 0, Record)) Table.GetRecord(&Cursor, Number, false, 0, Record);
  TDocRecord Image(Record->Buffer(), Record->Buffer() + Cursor.RecordSize());
  Table.PutRecord(Record);
  Cursor.ReadUnlockTable();
  return Image;
}

inline bool HasTextKey(TDIRIDICursor& Cursor, Word FieldNum, const std::string& Word, Integer RecordID,
                Integer RecordNumber) {
  TDIRIDIIndexTree Tree(&docs_detail::Manager(Cursor).IndexFile(), &docs_detail::Manager(Cursor).DataFile());
  Tree.SelectIndex(TextIndexPos);
  const TDIRIDITextIndexKey Key = BuildTextIndexKey(FieldNum, Word, RecordID, Cursor.LocaleID());
  return Tree.KeyExistsForRecord(Key.data(), RecordNumber);
}

}  // namespace diridi::testing
