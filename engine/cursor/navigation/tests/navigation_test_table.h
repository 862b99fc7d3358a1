// Test helpers for navigation: a cursor over a table of the shared test
// table, its records in the order of an index as the index's own key
// comparer sorts them, and the move helpers that wrap an internal move in
// its read bracket.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"

namespace diridi::testing {

// Fields Code (Integer), Name (String 12) and Qty (SmallInt); indexes
// 1 ByCode (unique), 2 ByName (case-insensitive), 3 ByNameDesc
// (descending), 4 ByQty (compressed, several fields); the primary index
// is the RecordID one.
inline std::unique_ptr<TTestTable> MakeNavigationTable(TDIRIDIDatabaseManager& Database, const AnsiString& Name,
                                                       Integer PageSize = 1024) {
  TTestTableOptions Options;
  Options.IndexPageSize = PageSize;
  return std::make_unique<TTestTable>(
      Database, Name,
      std::vector<TDIRIDIFieldDefinition>{TestField("Code", DIRIDI_INTEGER), TestField("Name", DIRIDI_STRING, 12),
                                          TestField("Qty", DIRIDI_SMALLINT)},
      std::vector<TTestIndex>{TTestIndex{"ByCode", {"Code"}, true, false, {}},
                              TTestIndex{"ByName", {"Name"}, false, true, {}},
                              TTestIndex{"ByNameDesc", {"Name", "Code"}, false, false, {true, false}},
                              TTestIndex{"ByQty", {"Qty", "Name"}, false, false, {}, false, DIRIDI_COMPRESS_FULL}},
      Options);
}

// The record numbers of the records in use, in the order of index
// IndexPos (PhysicalIndexPos: by record number).
inline std::vector<Integer> RecordsInIndexOrder(TTestTable& Table, Byte IndexPos) {
  std::vector<Integer> Numbers = Table.RecordNumbers();
  if (IndexPos == PhysicalIndexPos) return Numbers;
  std::vector<std::pair<std::vector<Byte>, Integer>> Keyed;
  for (Integer Number : Numbers) Keyed.emplace_back(Table.RecordKey(IndexPos, Table.Read(Number)), Number);
  Table.Tree().SelectIndex(IndexPos);
  const Word Size = Table.Tree().KeySize();
  std::sort(Keyed.begin(), Keyed.end(), [&](const auto& A, const auto& B) {
    return Table.Tree().CompareKeys(A.first.data(), B.first.data(), Size) < 0;
  });
  std::vector<Integer> Result;
  for (const auto& Entry : Keyed) Result.push_back(Entry.second);
  return Result;
}

// The cursor's active order becomes IndexPos, positioned before the first
// record as an open leaves it.
inline void UseIndex(TDIRIDICursor& Cursor, Byte IndexPos) {
  Cursor.SelectIndexPos(IndexPos);
  Cursor.RefreshRangeAndFilters();
  Cursor.SetToBegin();
}

// SkipRecords as a caller makes it: in a read bracket, the current record
// read afterwards.
inline void Skip(TDIRIDICursor& Cursor, Integer N) {
  Cursor.BeginTableRead();
  Cursor.SkipRecords(N);
  Cursor.RefreshCurrentRecord(N >= 0 ? 1 : 2);
  Cursor.ReadUnlockTable();
}

// The record number of the cursor's current record, read through
// GetCurrentRecord; 0 with a crack.
inline Integer CurrentRecordNo(TDIRIDICursor& Cursor) {
  std::vector<Byte> Buffer(Cursor.RecordSize());
  return Cursor.GetCurrentRecord(Buffer.data(), false) == 0 ? TDIRIDICursor::GetRecordNo(Buffer.data()) : 0;
}

}  // namespace diridi::testing
