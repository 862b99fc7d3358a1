// Live results with computed columns: the table's own cursor, filtered;
// edits of its stored columns reach the table and its computed columns are
// worked out again from each record, whatever columns the result shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

class LiveResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Run("CREATE TABLE t (a INTEGER, b VARCHAR(10), c FLOAT)");
    for (const char* Row : {"(1, 'one', 0.5)", "(2, 'two', 1.5)", "(3, 'three', 2.5)"}) {
      Run(std::string("INSERT INTO t VALUES ") + Row);
    }
  }
  void TearDown() override { delete Statement; }

  void Run(const AnsiString& SQL) {
    TDIRIDIStatementManager Other(&Db.Database());
    Other.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Other.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
  }

  // SQL asked live and executed; its result cursor.
  TDIRIDICursor& Live(const AnsiString& SQL) {
    Statement = new TDIRIDIStatementManager(&Db.Database());
    Statement->SetWantLiveResult(true);
    Statement->PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement->ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    return *Result;
  }

  // Each row of Cursor as its values' texts joined by "|" (NULL for a
  // blank), in the cursor's order.
  static std::vector<std::string> Rows(TDIRIDICursor& Cursor) {
    std::vector<std::string> Found;
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) Found.push_back(Row(Cursor, Record.data()));
    return Found;
  }
  static std::string Row(TDIRIDICursor& Cursor, const Byte* Record) {
    std::string Text;
    for (Word Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
      const TDIRIDIFieldDefinition& Field = *Cursor.FieldDefinition(Pos);
      if (Field.Hidden) continue;
      std::vector<Byte> Value(static_cast<std::size_t>(Field.DataSize) + 8, 0);
      bool Blank = true;
      Cursor.GetField(Pos, Record, Value.data(), Blank);
      if (!Text.empty()) Text += "|";
      if (Blank) {
        Text += "NULL";
      } else if (Field.DataType == DIRIDI_STRING) {
        Text += reinterpret_cast<const char*>(Value.data());
      } else if (Field.DataType == DIRIDI_FLOAT) {
        Text += std::to_string(GetDoubleLE(Value.data()));
      } else {
        Text += std::to_string(GetInt32LE(Value.data()));
      }
    }
    return Text;
  }
  std::vector<std::string> Table() {
    TDIRIDICursor Cursor(&Db.Database(), false);
    Cursor.SetTableName("t");
    Cursor.SetReadOnly(true);
    Cursor.OpenCursor(false, false);
    std::vector<std::string> Found = Rows(Cursor);
    Cursor.CloseCursor(false);
    return Found;
  }

  TTestDatabase Db{false};
  TDIRIDIStatementManager* Statement = nullptr;
};

TEST_F(LiveResultsTest, AComputedColumnKeepsTheResultLiveAndFollowsEdits) {
  TDIRIDICursor& Result = Live("SELECT a, a * 2 AS dbl FROM t WHERE a > 1");
  EXPECT_TRUE(Statement->IsLiveResult());
  EXPECT_EQ(Result.FieldCount(), 2);
  EXPECT_EQ(Result.FieldDefinition(2)->FieldName, "dbl");
  EXPECT_EQ(Rows(Result), (std::vector<std::string>{"2|4", "3|6"}));

  // An edit of the stored column reaches the table; the computed one is
  // worked out from the new value.
  std::vector<Byte> Record(Result.RecordSize());
  Result.SetToBegin();
  ASSERT_EQ(Result.GetNextRecord(Record.data()), 0);
  ASSERT_EQ(Result.GetCurrentRecord(Record.data(), true), 0);
  const Integer Twenty = 20;
  Result.PutField(1, Record.data(), &Twenty, false, false);
  EXPECT_EQ(Row(Result, Record.data()), "20|40");
  Result.ModifyRecord(Record.data(), true, true, false);
  EXPECT_EQ(Rows(Result), (std::vector<std::string>{"20|40", "3|6"}));
  EXPECT_EQ(Table(), (std::vector<std::string>{"1|one|0.500000", "20|two|1.500000", "3|three|2.500000"}));
}

// The computed columns read the table's columns, whether the result shows
// them or not, and in whatever order it shows its own.
TEST_F(LiveResultsTest, ComputedColumnsReadColumnsTheResultDoesNotShow) {
  TDIRIDICursor& Result = Live("SELECT b, c + a AS total, UPPER(b) AS big FROM t WHERE a <> 2");
  EXPECT_TRUE(Statement->IsLiveResult());
  EXPECT_EQ(Rows(Result), (std::vector<std::string>{"one|1.500000|ONE", "three|5.500000|THREE"}));
}

// A computed column whose arithmetic fails for a row fails the read of
// that row (or the execution, for the first) with the result's execution
// error.
TEST_F(LiveResultsTest, AComputedColumnThatCannotBeWorkedOutFailsWithAnEngineError) {
  for (const char* SQL : {"SELECT a, POWER(c, 4000) AS huge FROM t", "SELECT a, SQRT(1 - c) AS root FROM t"}) {
    SCOPED_TRACE(SQL);
    delete Statement;
    Statement = nullptr;
    try {
      TDIRIDICursor& Result = Live(SQL);
      EXPECT_TRUE(Statement->IsLiveResult());
      std::vector<Byte> Record(Result.RecordSize());
      Result.SetToBegin();
      while (Result.GetNextRecord(Record.data()) == 0) {
      }
      ADD_FAILURE() << "no error";
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLEXEC);
    }
  }
}

// A computed BLOB column still makes the result canned.
TEST_F(LiveResultsTest, AComputedBlobColumnMakesTheResultCanned) {
  Live("SELECT a, CAST(b AS MEMO) AS m FROM t");
  EXPECT_FALSE(Statement->IsLiveResult());
}

}  // namespace
}  // namespace diridi
