// Statements in the SQL tests: one run once for its effect, and the Integer
// values of a result column read out of an execution.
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

// The same with one Integer parameter.
inline std::vector<Integer> ExecuteForIntegers(TDIRIDIStatementManager& Statement, Integer Parameter) {
  TDIRIDIParameterBlock Block;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 0, 0, &Parameter);
  return ExecuteForIntegers(Statement, Block);
}

}  // namespace diridi::testing
