// The maintenance statements beyond what the data files show: VERIFY TABLE
// over a damaged table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/table/record.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

class MaintenanceStatementsTest : public ::testing::Test {
 protected:
  static void Log(void* Data, const AnsiString& Line) { static_cast<std::vector<AnsiString>*>(Data)->push_back(Line); }

  // Runs SQL; "no error", or the error's code and message.
  std::string Run(const AnsiString& SQL) {
    TDIRIDIStatementManager Statement(&Db.Database());
    Statement.SetLogCallback(&Logged, &Log);
    try {
      Statement.PrepareStatement(SQL, 1, 1);
      TDIRIDICursor* Result = nullptr;
      AnsiString Plan;
      Statement.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, true);
    } catch (const EDIRIDIEngineError& E) {
      return std::to_string(E.ErrorCode()) + " " + E.ErrorMessage();
    }
    return "no error";
  }

  // Gives record Number of the table a record ID no record may have.
  void DamageRecordID(const AnsiString& Table, Integer Number) {
    TDIRIDITableManager* Manager = Db.Open(Table, true);
    Manager->WriteLockTable();
    TDIRIDIRecord* Record = nullptr;
    Manager->GetRecord(nullptr, Number, false, 0, Record);
    PutInt32LE(Record->Buffer() + 5, 0);
    Record->SetIsDirty(true);
    Manager->PutRecord(Record);
    Manager->FlushBuffers(false, true, true, true, false);
    Manager->WriteUnlockTable();
    Db.Close(Manager);
  }

  TTestDatabase Db{false};
  std::vector<AnsiString> Logged;
};

// VERIFY TABLE tells whether the table is valid: a damaged one fails the
// statement (its findings reach the log), a sound one runs without error.
TEST_F(MaintenanceStatementsTest, VerifyTableFailsOnADamagedTable) {
  ASSERT_EQ(Run("CREATE TABLE t (id INTEGER)"), "no error");
  for (const char* Row : {"(1)", "(2)", "(3)"}) ASSERT_EQ(Run(AnsiString("INSERT INTO t VALUES ") + Row), "no error");
  EXPECT_EQ(Run("VERIFY TABLE t"), "no error");

  DamageRecordID("t", 2);
  Logged.clear();
  EXPECT_EQ(Run("VERIFY TABLE t"), "11950 The table t is not valid");
  EXPECT_NE(std::find(Logged.begin(), Logged.end(), AnsiString("Record ID 0 for physical record # 2 is invalid")),
            Logged.end());
  // A repair mends the table and is no failure; the table verifies again.
  EXPECT_EQ(Run("REPAIR TABLE t"), "no error");
  EXPECT_EQ(Run("VERIFY TABLE t"), "no error");
  EXPECT_EQ(Run("VERIFY TABLE IF EXISTS missing"), "no error");
}

}  // namespace
}  // namespace diridi
