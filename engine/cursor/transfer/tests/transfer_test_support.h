// What the transfer tests share: a disk database with the table "Parts" of
// every plain data type (and a memo), a cursor on it, the progress it
// reports and the engine error an operation raised.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi::testing {

// ID Integer, Name String(20), Price Float, Cost BCD(2), Made Date, At
// Time, Stamp Timestamp, Ok Boolean, Small SmallInt, Big LargeInt, Count
// Word, Notes memo; Qty Integer with the default 5.
inline std::vector<TDIRIDIFieldDefinition> PartsFields() {
  TDIRIDIFieldDefinition Cost = TestField("Cost", DIRIDI_BCD);
  Cost.Decimals = 2;
  CalcFieldDataDecimals(Cost);
  TDIRIDIFieldDefinition Qty = TestField("Qty", DIRIDI_INTEGER);
  Qty.Default = "5";
  return {TestField("ID", DIRIDI_INTEGER),      TestField("Name", DIRIDI_STRING, 20),
          TestField("Price", DIRIDI_FLOAT),     Cost,
          TestField("Made", DIRIDI_DATE),       TestField("At", DIRIDI_TIME),
          TestField("Stamp", DIRIDI_TIMESTAMP), TestField("Ok", DIRIDI_BOOLEAN),
          TestField("Small", DIRIDI_SMALLINT),  TestField("Big", DIRIDI_LARGEINT),
          TestField("Count", DIRIDI_WORD),      TestField("Notes", DIRIDI_BLOB, 0, DIRIDI_MEMO),
          Qty};
}

struct TProgressLog {
  std::vector<Word> Percents;
  static void Hook(void* Data, Word Percent) { static_cast<TProgressLog*>(Data)->Percents.push_back(Percent); }
};

// The engine error F raised (nullopt when none).
inline std::optional<EDIRIDIEngineError> EngineErrorRaised(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return E;
  }
  return std::nullopt;
}

// The cursor's definitions of the named fields, as a caller copies them.
inline std::vector<TDIRIDIFieldDefinition> DefinitionsOf(TDIRIDICursor& Cursor, const std::vector<AnsiString>& Names) {
  std::vector<TDIRIDIFieldDefinition> Result;
  for (const AnsiString& Name : Names) Result.push_back(*Cursor.GetFieldDefinitionByName(Name));
  return Result;
}

inline std::vector<TDIRIDIFieldDefinition> AllDefinitions(TDIRIDICursor& Cursor) {
  std::vector<TDIRIDIFieldDefinition> Result;
  for (Integer Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Result.push_back(*Cursor.FieldDefinition(Pos));
  return Result;
}

// Opens a shared cursor on Name (owned by the database).
inline TDIRIDICursor& OpenCursorOn(TDIRIDIDatabaseManager& Database, const AnsiString& Name) {
  TDIRIDICursor& Cursor = NewCursor(Database, Name);
  Cursor.OpenCursor(false, false);
  return Cursor;
}

}  // namespace diridi::testing
