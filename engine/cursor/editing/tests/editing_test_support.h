// The table the editing tests change through a cursor: "Items" of a disk
// database with a unique index on Code, a case-insensitive non-unique one
// on Name, an auto-increment Serial and a required Name.
#pragma once

#include <algorithm>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/error_codes.h"

namespace diridi::testing {

class TEditingTable {
 public:
  using Bytes = std::vector<Byte>;

  explicit TEditingTable(TDIRIDIDatabaseManager& Database)
      : FTable(Database, "Items", Fields(),
               {TTestIndex{"ByCode", {"Code"}, true, false, {}}, TTestIndex{"ByName", {"Name"}, false, true, {}}}) {}
  // The table made already (by another process).
  TEditingTable(TDIRIDIDatabaseManager& Database, bool /*Create*/) : FTable(Database, "Items") {}

  static std::vector<TDIRIDIFieldDefinition> Fields() {
    std::vector<TDIRIDIFieldDefinition> Result = {TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 20),
                                                  TestField("Serial", DIRIDI_INTEGER, 0, DIRIDI_AUTOINC)};
    Result[1].Required = true;
    return Result;
  }

  TTestTable& Table() { return FTable; }

  Bytes Row(Integer Code, const AnsiString& Name) {
    Bytes Record = FTable.NewRecord();
    FTable.Set(Record, "Code", LargeInt{Code});
    FTable.Set(Record, "Name", Name.empty() ? TTestValue{} : TTestValue{Name});
    return Record;
  }

  Integer Code(const Byte* Record) {
    const TTestValue Value = FTable.Get(Bytes(Record, Record + FTable.PhysicalRecordSize()), "Code");
    return std::holds_alternative<LargeInt>(Value) ? static_cast<Integer>(std::get<LargeInt>(Value)) : -1;
  }

  // Whether the index at IndexPos holds Record's key for it.
  bool HasKey(Integer IndexPos, const Bytes& Record, Integer RecordNumber) {
    FTable.Manager().ReadLockTable();
    FTable.Tree().SelectIndex(IndexPos);
    const bool Found = FTable.Tree().KeyExistsForRecord(FTable.RecordKey(IndexPos, Record).data(), RecordNumber);
    FTable.Manager().ReadUnlockTable();
    return Found;
  }

  // The records in use, with each index holding exactly their keys.
  std::vector<Integer> CheckedRecords() {
    std::vector<Integer> Numbers = FTable.RecordNumbers();
    for (const Integer N : Numbers) {
      const Bytes Record = FTable.Read(N);
      for (Integer Pos = 0; Pos <= FTable.Manager().IndexCount(); ++Pos) {
        if (!HasKey(Pos, Record, N)) ADD_FAILURE() << "record " << N << " has no key in index " << Pos;
      }
    }
    return Numbers;
  }

 private:
  TTestTable FTable;
};

// A cursor of Database on "Items", open and shared unless Exclusive.
inline TDIRIDICursor& OpenItems(TDIRIDIDatabaseManager& Database, bool Exclusive = false) {
  TDIRIDICursor& Cursor = NewCursor(Database, "Items", Exclusive);
  Cursor.OpenCursor(false, false);
  return Cursor;
}

// The start of an edit as reading the record with its lock makes it: the
// before-image taken (and under the pessimistic protocol the record
// locked).
inline void BeginEdit(TDIRIDICursor& Cursor, Integer RecordNumber, bool Lock) {
  Cursor.SetCurrentRecord(RecordNumber);
  TDIRIDIRecord& Last = *Cursor.LastRecord();
  Last.SetSize(Cursor.CurrentRecord()->Size());
  std::copy_n(Cursor.CurrentRecord()->Buffer(), Last.Size(), Last.Buffer());
  Last.SetNumber(RecordNumber);
  if (Lock) Cursor.LockRecord(RecordNumber);
}

inline std::vector<Byte> CurrentBytes(TDIRIDICursor& Cursor) {
  return {Cursor.CurrentRecord()->Buffer(), Cursor.CurrentRecord()->Buffer() + Cursor.RecordSize()};
}

}  // namespace diridi::testing
