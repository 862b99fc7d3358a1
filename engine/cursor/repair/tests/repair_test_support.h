// A good table for the verify and repair tests, ways to damage it through
// its table manager or its file bytes, and runs of RepairTable that collect
// what they log.
//
// "stock" of a disk database: Code Integer (unique index ByCode), Name
// String 20 (case-insensitive index ByName, and the full-text index), Serial
// auto-increment, Notes memo; 1024-byte index pages and 512-byte blob
// blocks, so that 60 rows give ByName an interior root and every fourth
// memo a chain of four blocks. Row i (1..Rows) is record i with ID i: Code
// 10 i, Name "item i", a long memo when i % 4 == 0, a short one when
// i % 4 == 1, else none.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/blobs/tests/cursor_docs_support.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi::testing {

inline const AnsiString kStock = "stock";
inline constexpr Integer kStockRows = 60;

// What a run of RepairTable reported.
struct TRepairReport {
  bool Valid = false;
  // The lines between the start and the end line.
  std::vector<AnsiString> Lines;
  std::vector<AnsiString> Steps;
  AnsiString First;
  AnsiString Last;

  static void Log(void* Data, const AnsiString& Line) { static_cast<TRepairReport*>(Data)->Lines.push_back(Line); }
  static void Step(void* Data, const AnsiString& Step, Word) {
    auto& Steps = static_cast<TRepairReport*>(Data)->Steps;
    if (Steps.empty() || Steps.back() != Step) Steps.push_back(Step);
  }
};

inline std::string LongMemo(Integer Row) { return std::string(1500, static_cast<char>('a' + Row % 26)); }

inline std::vector<TDIRIDIFieldDefinition> StockFields() {
  std::vector<TDIRIDIFieldDefinition> Fields = {
      TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20),
      TestField("Serial", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC), TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO)};
  return Fields;
}

// Appends rows From..To through a cursor of Database (shared).
inline void AppendStockRows(TDIRIDIDatabaseManager& Database, TTestTable& Table, Integer From, Integer To) {
  TDIRIDICursor& Cursor = NewCursor(Database, kStock);
  Cursor.OpenCursor(false, false);
  const Word Notes = Table.Field("Notes").FieldNum;
  for (Integer Row = From; Row <= To; ++Row) {
    std::vector<Byte> Record = Table.NewRecord();
    Table.Set(Record, "Code", LargeInt{Row * 10});
    Table.Set(Record, "Name", AnsiString("item " + std::to_string(Row)));
    if (Row % 4 == 0) WriteBlob(Cursor, Record, Notes, LongMemo(Row));
    if (Row % 4 == 1) WriteBlob(Cursor, Record, Notes, "note " + std::to_string(Row));
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
  }
  delete &Cursor;
}

inline void MakeStockTable(TDIRIDIDatabaseManager& Database, Integer Rows = kStockRows) {
  TTestTableOptions Options;
  Options.IndexPageSize = 1024;
  Options.TextFields = {"Name"};
  TTestTable Table(Database, kStock, StockFields(),
                   {TTestIndex{"ByCode", {"Code"}, true}, TTestIndex{"ByName", {"Name"}, false, true}}, Options);
  AppendStockRows(Database, Table, 1, Rows);
}

// A run of RepairTable on a new exclusive cursor of Database on TableName.
inline TRepairReport RunRepair(TDIRIDIDatabaseManager& Database, bool VerifyOnly, bool ForceIndexRebuild = false,
                               bool RecoverDeletedRecords = false, bool FixBlobSignatures = false,
                               const AnsiString& TableName = kStock) {
  TRepairReport Report;
  TDIRIDICursor& Cursor = NewCursor(Database, TableName, true);
  Cursor.SetLogCallback(&Report, &TRepairReport::Log);
  Cursor.SetSteppedProgressCallback(&Report, &TRepairReport::Step);
  try {
    Report.Valid = Cursor.RepairTable(VerifyOnly, FixBlobSignatures, true, true, ForceIndexRebuild,
                                      RecoverDeletedRecords);
  } catch (...) {
    delete &Cursor;
    throw;
  }
  delete &Cursor;
  if (!Report.Lines.empty()) {
    Report.First = Report.Lines.front();
    Report.Lines.erase(Report.Lines.begin());
  }
  if (!Report.Lines.empty()) {
    Report.Last = Report.Lines.back();
    Report.Lines.pop_back();
  }
  return Report;
}

// The memo of the Number-th record in record ID order, as a cursor reads
// it ("?" when there is no such record).
inline std::string StockMemo(TDIRIDIDatabaseManager& Database, Integer Number) {
  TDIRIDICursor& Cursor = NewCursor(Database, kStock);
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
  std::string Memo = "?";
  if (Cursor.SetToRecordNumber(Number) && Cursor.GetCurrentRecord(Record.data(), false) == 0) {
    Memo = ReadBlob(Cursor, Record, Cursor.GetFieldDefinitionByName("Notes")->FieldNum);
  }
  delete &Cursor;
  return Memo;
}

// Changes made to the table through its manager, opened exclusively, under
// its write lock and flushed.
template <typename TChange>
void ChangeTable(TTestDatabase& Db, TChange Change) {
  TDIRIDITableManager* Table = Db.Open(kStock, true);
  Table->WriteLockTable();
  try {
    Change(*Table);
    Table->FlushBuffers(false, true, true, true, false);
  } catch (...) {
    Table->WriteUnlockTable();
    Db.Close(Table);
    throw;
  }
  Table->WriteUnlockTable();
  Db.Close(Table);
}

template <typename TChange>
void ChangeRecord(TDIRIDITableManager& Table, Integer Number, TChange Change) {
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, Number, false, 0, Record);
  Change(Record->Buffer());
  Record->SetIsDirty(true);
  Table.PutRecord(Record);
}

template <typename TChange>
void ChangeBlock(TDIRIDITableManager& Table, Integer Number, TChange Change) {
  TDIRIDIBlock* Block = nullptr;
  Table.GetBlock(nullptr, Number, false, 0, Block);
  Change(*Block);
  Table.PutBlock(Block);
}

// The blocks of record Number's memo chain, in chain order.
inline std::vector<Integer> MemoChain(TDIRIDITableManager& Table, Integer Number) {
  TDIRIDIRecord* Record = nullptr;
  Table.GetRecord(nullptr, Number, false, 0, Record);
  Integer Block = GetBlobFieldValue(Record->Buffer(), *Table.GetFieldDefinitionByName("Notes"));
  Table.PutRecord(Record);
  std::vector<Integer> Chain;
  while (Block != 0 && Chain.size() < 100) {
    Chain.push_back(Block);
    ChangeBlock(Table, Block, [&](TDIRIDIBlock& B) { Block = B.NextNumber(); });
  }
  return Chain;
}

}  // namespace diridi::testing
