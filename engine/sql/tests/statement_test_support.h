// Statements in the SQL tests: one run once for its effect, and the Integer
// values of a result column (or of every column) read out of an execution.
#pragma once

#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"

namespace diridi::testing {

// Prepares SQL and executes it once without parameters.
inline void RunStatement(TDIRIDIDatabaseManager& Database, const std::string& SQL) {
  TDIRIDIStatementManager Statement(&Database);
  Statement.PrepareStatement(SQL, 1, 1);
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
}

// Executes a prepared SELECT with Block; column Field of every row of its
// result, in the result's order, read as an Integer.
inline std::vector<Integer> ExecuteForIntegers(TDIRIDIStatementManager& Statement, const TDIRIDIParameterBlock& Block,
                                               Word Field = 1) {
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, Block, false, Plan, false, false, false);
  std::vector<Integer> Values;
  std::vector<Byte> Record(Result->RecordSize());
  Result->SetToBegin();
  while (Result->GetNextRecord(Record.data()) == 0) {
    Byte Value[8] = {};
    bool Blank = true;
    Result->GetField(Field, Record.data(), Value, Blank);
    Values.push_back(GetInt32LE(Value));
  }
  return Values;
}

// Executes a prepared SELECT without parameters, writing its plan to Plan:
// every row of its result as one line, each column read as an Integer
// ("-" for a blank) and followed by a space.
inline std::vector<std::string> ExecuteForIntegerLines(TDIRIDIStatementManager& Statement, AnsiString& Plan) {
  TDIRIDICursor* Result = nullptr;
  Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, true, Plan, false, false, false);
  std::vector<std::string> Lines;
  std::vector<Byte> Record(Result->RecordSize());
  Result->SetToBegin();
  while (Result->GetNextRecord(Record.data()) == 0) {
    std::string Line;
    for (Word Field = 1; Field <= Result->FieldCount(); ++Field) {
      Byte Value[8] = {};
      bool Blank = true;
      Result->GetField(Field, Record.data(), Value, Blank);
      Line += (Blank ? std::string("-") : std::to_string(GetInt32LE(Value))) + " ";
    }
    Lines.push_back(Line);
  }
  return Lines;
}

// The same with one Integer parameter.
inline std::vector<Integer> ExecuteForIntegers(TDIRIDIStatementManager& Statement, Integer Parameter) {
  TDIRIDIParameterBlock Block;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Parameter);
  return ExecuteForIntegers(Statement, Block);
}

}  // namespace diridi::testing
