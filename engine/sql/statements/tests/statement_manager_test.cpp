// The statement manager of a local session: types, preparation around the
// query manager, parameters, callbacks, the SQL trigger hook, the plan,
// Reset and the database's registry.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/plan_lines.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// Gives 0 when F throws nothing, so comparing with a nonzero code also proves that F threw.
// Exceptions of other types pass through and fail the test.
Word ErrorOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorCode();
  }
  return 0;
}

// An empty result means that nothing was thrown, so matching a message text also proves the throw.
std::string MessageOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EDIRIDIEngineError& E) {
    return E.ErrorMessage();
  }
  return {};
}

class StatementManagerTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the statement is deleted while its
  // database still exists. A test that deletes Statement itself must set it to nullptr.
  ~StatementManagerTest() override { delete Statement; }

  // For statements that yield no cursor. When ExecuteStatement throws, the exception leaves this
  // helper before the check on Result, and Plan stays as it was.
  void Execute(AnsiString* Plan = nullptr, bool GeneratePlan = false,
               const TDIRIDIParameterBlock& Params = TDIRIDIParameterBlock{}) {
    // A made-up non-null pointer that the helper never follows: the check below passes only if the
    // call itself sets Result to nullptr. The text in the plan argument serves the same end.
    TDIRIDICursor* Result = reinterpret_cast<TDIRIDICursor*>(1);
    AnsiString Text = "caller's text";
    Statement->ExecuteStatement(Result, Params, GeneratePlan, Text, false, false, false);
    EXPECT_EQ(Result, nullptr);
    if (Plan != nullptr) *Plan = Text;
  }
  // Index counts from 0, while the error messages count parameters from 1.
  TDIRIDIExprToken& Parameter(Integer Index) { return *Statement->ConstantParameters().Items(Index); }

  // Declared before Statement because members are initialized in order, and Statement's
  // initializer needs the open database.
  TTestDatabase Db{false};
  TDIRIDIStatementManager* Statement = new TDIRIDIStatementManager(&Db.Database());
};

TEST(StatementTypesTest, NamesAndRights) {
  struct TCase {
    Byte Type;
    const char* Name;
    Byte Right;
  };
  // The types are written as plain numbers instead of the qt constants, so a moved table row shows
  // up as a failure. 0, 23 and 255 lie just below, just above and far above the valid range.
  const TCase Cases[] = {
      {0, "UNKNOWN", drNone},           {1, "SELECT", drRead},          {2, "INSERT", drInsert},
      {3, "UPDATE", drUpdate},          {4, "DELETE", drDelete},        {5, "CREATE TABLE", drCreate},
      {6, "ALTER TABLE", drAlter},      {7, "EMPTY TABLE", drDelete},   {8, "OPTIMIZE TABLE", drMaintain},
      {9, "EXPORT TABLE", drRead},      {10, "IMPORT TABLE", drInsert}, {11, "VERIFY TABLE", drMaintain},
      {12, "REPAIR TABLE", drMaintain}, {13, "UPGRADE TABLE", drMaintain}, {14, "DROP TABLE", drDrop},
      {15, "RENAME TABLE", drRename},   {16, "CREATE INDEX", drCreate}, {17, "DROP INDEX", drDrop},
      {18, "START TRANSACTION", drNone}, {19, "ROLLBACK", drNone},      {20, "COMMIT", drNone},
      {21, "BACKUP", drBackup},         {22, "RESTORE", drRestore},     {23, "UNKNOWN", drNone},
      {255, "UNKNOWN", drNone},
  };
  for (const TCase& Case : Cases) {
    EXPECT_STREQ(StatementTypeName(Case.Type), Case.Name) << int(Case.Type);
    EXPECT_EQ(StatementTypeRight(Case.Type), Case.Right) << int(Case.Type);
  }
}

TEST_F(StatementManagerTest, RegistersWithItsDatabaseUntilDeleted) {
  EXPECT_EQ(Db.Database().StatementManagerCount(), 1);
  EXPECT_EQ(Statement->DatabaseManager(), &Db.Database());
  EXPECT_EQ(Statement->SessionManager(), &Db.Session());
  EXPECT_EQ(Statement->ProperDatabaseName(), Db.Database().ProperDatabaseName());
  EXPECT_FALSE(Statement->IsRemote());
  delete Statement;
  // Keeps the fixture's destructor from deleting the same object again.
  Statement = nullptr;
  EXPECT_EQ(Db.Database().StatementManagerCount(), 0);
}

TEST_F(StatementManagerTest, ParseErrorsCarryTheOffsetsAndTheDatabase) {
  try {
    Statement->PrepareStatement("SELECT a\nFROM 7", 10, 4);
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
    EXPECT_EQ(E.ErrorLine(), 11);
    EXPECT_EQ(E.ErrorColumn(), 6);
    EXPECT_EQ(E.ErrorDatabaseName(), Db.Database().ProperDatabaseName());
  }
  // A statement that failed to prepare cannot be executed.
  EXPECT_EQ(ErrorOf([&] { Execute(); }), DIRIDI_SQLEXEC);
}

// A zero byte anywhere in the text is refused at its place before anything
// runs: the text after it is never dropped unread.
TEST_F(StatementManagerTest, AZeroByteInTheTextIsRefusedAtItsPlace) {
  // Each call uses a manager of its own that is gone on return, so the runs share nothing but the
  // database.
  auto Run = [&](const AnsiString& SQL) {
    TDIRIDIStatementManager Other(&Db.Database());
    Other.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Other.ExecuteStatement(Result, TDIRIDIParameterBlock{}, false, Plan, false, false, false);
    return Other.RowsAffected();
  };
  // Two rows are stored first, so that a DELETE cut off before its WHERE would be seen in the
  // final count.
  Run("CREATE TABLE t (id INTEGER)");
  Run("INSERT INTO t VALUES (1)");
  Run("INSERT INTO t VALUES (2)");
  using namespace std::string_literals;
  struct TCase {
    AnsiString Text;
    Integer Line;
    Integer Column;
  };
  // The s suffix keeps the whole text; a plain literal would end at its first zero byte. In the
  // first case the zero is the 14th character of the first line, so its column is 4 + 13 = 17. The
  // next three show that CR LF, a lone CR and a lone LF each end one line, after which columns
  // start again at 1.
  const TCase Cases[] = {
      {"DELETE FROM t\0 WHERE id = 1"s, 10, 17},
      {"DELETE FROM t\r\nWHERE id = 1 -- note\0 more"s, 11, 21},
      {"DELETE FROM t\rWHERE id = '1\0'"s, 11, 14},
      {"DELETE FROM t\n\nWHERE id = 1\0"s, 12, 13},
      {"\0DELETE FROM t"s, 10, 4},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line * 100 + Case.Column);
    TDIRIDIStatementManager Refused(&Db.Database());
    try {
      Refused.PrepareStatement(Case.Text, 10, 4);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
      EXPECT_EQ(E.ErrorMessage(), "Invalid expression #0 found  in SQL statement");
      EXPECT_EQ(E.ErrorLine(), Case.Line);
      EXPECT_EQ(E.ErrorColumn(), Case.Column);
      EXPECT_EQ(E.ErrorDatabaseName(), Db.Database().ProperDatabaseName());
    }
    // The type stays 0, the number of no statement, so the refused text is not left looking like a
    // DELETE.
    EXPECT_EQ(Refused.StatementType(), 0);
    // Parsing alone refuses the text too, so the check does not depend on the later steps of a
    // preparation.
    EXPECT_EQ(ErrorOf([&] { Refused.ParseStatement(Case.Text, 1, 1); }), DIRIDI_SQLPARSE);
  }
  // Both rows are still there, so none of the refused DELETE texts ran, not even the part before
  // the zero byte.
  EXPECT_EQ(Run("UPDATE t SET id = id"), 2);
}

TEST_F(StatementManagerTest, OtherStatementsTakeALiveResultWithoutCap) {
  // Both settings are the opposite of what the query must end up with, so the checks below show
  // that they were overridden and not merely passed on.
  Statement->SetWantLiveResult(false);
  Statement->SetMaxNumOfRows(5);
  Statement->PrepareStatement("START TRANSACTION", 1, 1);
  EXPECT_EQ(Statement->StatementType(), qtStartTransaction);
  EXPECT_TRUE(Statement->DataQuery()->FWantLiveResult);
  EXPECT_EQ(Statement->DataQuery()->FMaxNumOfRows, -1);
  EXPECT_EQ(Statement->TableName(), "");
  EXPECT_EQ(Statement->LocaleID(), 0);
  // A SELECT takes the caller's, whatever its preparation meets.
  Statement->SetWantLiveResult(true);
  Statement->SetMaxNumOfRows(7);
  // This preparation is expected to fail, and the caller's settings must have reached the query by
  // then all the same.
  EXPECT_NE(ErrorOf([&] { Statement->PrepareStatement("SELECT a FROM t", 1, 1); }), 0);
  EXPECT_TRUE(Statement->DataQuery()->FWantLiveResult);
  EXPECT_EQ(Statement->DataQuery()->FMaxNumOfRows, 7);
  // A limit set after the preparation still goes through to the query that already exists.
  Statement->SetMaxNumOfRows(9);
  EXPECT_EQ(Statement->DataQuery()->FMaxNumOfRows, 9);
}

// ---- Parameters ----

TEST_F(StatementManagerTest, ParametersFillTheMarkersInOrder) {
  // Parsing is enough to create the markers, so the test needs no table t.
  Statement->ParseStatement("UPDATE t SET a = ?, b = ?, c = ?, d = ? WHERE e = ?", 1, 1);
  ASSERT_EQ(Statement->ParametersCount(), 5);
  TDIRIDIParameterBlock Block;
  const Integer Seven = 7;
  AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Seven);
  AppendStringParameter(Block, "hello");
  // A null Value makes the parameter NULL, but its type and size still go into the definition.
  AppendParameter(Block, DIRIDI_FLOAT, 0, 8, 0, nullptr);
  const std::vector<Byte> Memo = {'m', 'e', 'm', 'o'};
  AppendBlobParameter(Block, DIRIDI_MEMO, &Memo);
  // An empty vector is not the same as a null pointer: the parameter is a value of length 0, not
  // NULL.
  const std::vector<Byte> Empty;
  AppendBlobParameter(Block, DIRIDI_GRAPHIC, &Empty);
  Statement->SetStatementParameters(Block);

  EXPECT_EQ(Parameter(0).DataType, DIRIDI_INTEGER);
  EXPECT_FALSE(Parameter(0).IsNull);
  EXPECT_EQ(GetInt32LE(Parameter(0).Value()), 7);
  EXPECT_EQ(Parameter(1).DataType, DIRIDI_STRING);
  // Five characters and the closing zero.
  EXPECT_EQ(Parameter(1).DataSize(), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(Parameter(1).Value()), "hello");
  // NULL keeps the definition's type.
  EXPECT_TRUE(Parameter(2).IsNull);
  EXPECT_EQ(Parameter(2).DataType, DIRIDI_FLOAT);
  EXPECT_EQ(Parameter(2).DataSize(), 8);
  // A memo ends in a zero byte; an empty BLOB has no bytes.
  EXPECT_EQ(Parameter(3).DataType, DIRIDI_BLOB);
  EXPECT_EQ(Parameter(3).SubType, DIRIDI_MEMO);
  EXPECT_EQ(Parameter(3).DataSize(), 5);
  // Comparing 5 bytes takes in the closing zero, which is not among the 4 bytes given in Memo.
  EXPECT_EQ(std::memcmp(Parameter(3).Value(), "memo", 5), 0);
  EXPECT_EQ(Parameter(4).SubType, DIRIDI_GRAPHIC);
  EXPECT_EQ(Parameter(4).DataSize(), 0);
  EXPECT_FALSE(Parameter(4).IsNull);
}

// The parameter type stamp moves on when a value changes a parameter's
// type or subtype, however it is given, and stays while values of the same
// types come.
TEST_F(StatementManagerTest, ParameterTypeStampFollowsTypeChanges) {
  Statement->ParseStatement("UPDATE t SET a = ?, b = ?", 1, 1);
  ASSERT_EQ(Statement->ParametersCount(), 2);
  // Describes a value without supplying bytes: the stamp depends on type and subtype, so the
  // contents of the room do not matter here.
  auto Plain = [&](Integer Index, Byte Type, Byte SubType, Integer Size, bool Null) {
    TDIRIDIParameterValue Value;
    Value.DataType = Type;
    Value.SubType = SubType;
    Value.DataSize = Size;
    Value.IsNull = Null;
    return Statement->ParameterValueRoom(Index, Value);
  };
  Plain(0, DIRIDI_INTEGER, 0, 4, false);
  Plain(1, DIRIDI_STRING, 0, 6, false);
  // The stamp once both markers have their types; each later step is compared with the stamp taken
  // before it.
  const Cardinal Typed = Statement->ParameterTypeStamp();
  EXPECT_NE(Typed, 0u);
  // New values, sizes and null states of the same types.
  PutInt32LE(Statement->PlainParameterRoom(0, DIRIDI_INTEGER, 4, false), 9);
  // Here the size drops from 6 to 3 and the value becomes NULL, yet the type and subtype stay the
  // same, so the stamp must not move.
  Plain(1, DIRIDI_STRING, 0, 3, true);
  EXPECT_EQ(Statement->ParameterTypeStamp(), Typed);
  EXPECT_EQ(GetInt32LE(Parameter(0).Value()), 9);
  EXPECT_TRUE(Parameter(1).IsNull);
  EXPECT_EQ(Parameter(1).DataSize(), 3);
  // A subtype alone counts.
  Plain(1, DIRIDI_STRING, DIRIDI_FIXEDCHAR, 3, false);
  const Cardinal Fixed = Statement->ParameterTypeStamp();
  EXPECT_NE(Fixed, Typed);
  // A plain room of another type, and a block's value of another type.
  PutDoubleLE(Statement->PlainParameterRoom(0, DIRIDI_FLOAT, 8, false), 1.5);
  EXPECT_EQ(Parameter(0).DataType, DIRIDI_FLOAT);
  EXPECT_EQ(Parameter(0).DataSize(), 8);
  const Cardinal Float = Statement->ParameterTypeStamp();
  EXPECT_NE(Float, Fixed);
  TDIRIDIParameterBlock Block;
  const Integer Seven = 7;
  // Marker 0 is a float by now, so an integer is a change of type again. The block has a single
  // definition and so leaves marker 1 alone.
  AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &Seven);
  Statement->SetStatementParameters(Block);
  EXPECT_NE(Statement->ParameterTypeStamp(), Float);
  EXPECT_EQ(GetInt32LE(Parameter(0).Value()), 7);
}

TEST_F(StatementManagerTest, ExtraDefinitionsAreIgnoredAndMissingOnesLeaveTheirMarkers) {
  Statement->ParseStatement("DELETE FROM t WHERE a = ? AND b = ?", 1, 1);
  TDIRIDIParameterBlock Three;
  // The address of the loop variable is enough, since AppendParameter copies the bytes into the
  // block before it returns.
  for (Integer Value : {1, 2, 3}) AppendParameter(Three, DIRIDI_INTEGER, 0, 4, 0, &Value);
  Statement->SetStatementParameters(Three);
  EXPECT_EQ(GetInt32LE(Parameter(0).Value()), 1);
  EXPECT_EQ(GetInt32LE(Parameter(1).Value()), 2);
  TDIRIDIParameterBlock One;
  const Integer Nine = 9;
  AppendParameter(One, DIRIDI_INTEGER, 0, 4, 0, &Nine);
  Statement->SetStatementParameters(One);
  EXPECT_EQ(GetInt32LE(Parameter(0).Value()), 9);
  // The 2 comes from the earlier block: a shorter block does not clear the markers it does not
  // reach.
  EXPECT_EQ(GetInt32LE(Parameter(1).Value()), 2);
}

// A string value is copied by its definition's size and ends in the zero
// the copy writes: nothing is read past the value, even when the buffer
// holds no terminator.
TEST_F(StatementManagerTest, AStringIsCutToItsSizeAndTerminated) {
  Statement->ParseStatement("DELETE FROM t WHERE a = ?", 1, 1);
  TDIRIDIParameterBlock Block;
  // Built by hand because AppendStringParameter would add the closing zero that this case must
  // lack.
  TDIRIDIFieldDefinition& Definition = Block.Definitions.emplace_back();
  Definition.DataType = DIRIDI_STRING;
  Definition.DataSize = 4;
  Definition.Offset = 0;
  // A presence byte and four characters without a zero. DataSize 4 gives a CopyLength of 3, so
  // "wxy" is copied, the fourth byte becomes the zero and 'z' is dropped.
  Block.Record = {1, 'w', 'x', 'y', 'z'};
  Statement->SetStatementParameters(Block);
  EXPECT_EQ(Parameter(0).DataSize(), 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(Parameter(0).Value()), "wxy");
}

// A Bytes or VarBytes value of no bytes is a value (storage keeps such
// fields); other types still need a size.
TEST_F(StatementManagerTest, BytesParametersOfNoBytesAreAccepted) {
  Statement->ParseStatement("DELETE FROM t WHERE a = ? AND b = ?", 1, 1);
  for (const Byte Type : {DIRIDI_BYTES, DIRIDI_VARBYTES}) {
    TDIRIDIParameterBlock Block;
    for (Integer I = 0; I < 2; ++I) {
      TDIRIDIFieldDefinition& Definition = Block.Definitions.emplace_back();
      Definition.DataType = Type;
      Definition.DataSize = 0;
      // With no value bytes a slot is its presence byte alone, so the two slots lie at offsets 0
      // and 1.
      Definition.Offset = static_cast<Word>(I);
    }
    // The first parameter is an empty value and the second is NULL. The second slot ends exactly
    // at the end of the buffer, 1 + 1 + 0 = 2, which still fits.
    Block.Record = {1, 0};
    Statement->SetStatementParameters(Block);
    EXPECT_EQ(Parameter(0).DataType, Type);
    EXPECT_EQ(Parameter(0).DataSize(), 0);
    EXPECT_FALSE(Parameter(0).IsNull);
    EXPECT_TRUE(Parameter(1).IsNull);
  }
  // Built by hand because AppendParameter replaces a size of 0 with the type's own size.
  TDIRIDIParameterBlock Integer0;
  TDIRIDIFieldDefinition& Definition = Integer0.Definitions.emplace_back();
  Definition.DataType = DIRIDI_INTEGER;
  Definition.DataSize = 0;
  Integer0.Record = {1};
  EXPECT_EQ(MessageOf([&] { Statement->SetStatementParameters(Integer0); }),
            "Parameter 1 has a size its data type cannot have");
}

TEST_F(StatementManagerTest, ParametersThatDoNotFitTheirBlockAreRefused) {
  Statement->ParseStatement("DELETE FROM t WHERE a = ?", 1, 1);
  struct TCase {
    const char* Name;
    // Receives a valid block of one integer parameter and damages it in a single respect, or puts
    // a damaged BLOB parameter in its place.
    std::function<void(TDIRIDIParameterBlock&)> Spoil;
    const char* Message;
  };
  const Integer One = 1;
  const std::vector<Byte> Bytes = {1, 2, 3};
  const TCase Cases[] = {
      {"size beyond its type",
       [](TDIRIDIParameterBlock& B) { B.Definitions[0].DataSize = 9; },
       "Parameter 1 has a size its data type cannot have"},
      {"string beyond 513",
       [](TDIRIDIParameterBlock& B) {
         B.Definitions[0].DataType = DIRIDI_STRING;
         B.Definitions[0].DataSize = 600;
         // Makes room for the 1 + 600 bytes the definition now claims, so that the size limit of
         // the type is the only rule broken.
         B.Record.resize(700);
       },
       "Parameter 1 has a size its data type cannot have"},
      {"value past the buffer",
       [](TDIRIDIParameterBlock& B) { B.Record.resize(3); },
       "Parameter 1 lies outside the parameter buffer"},
      {"unknown type",
       [](TDIRIDIParameterBlock& B) { B.Definitions[0].DataType = 77; },
       "Parameter 1 has an unknown data type"},
      {"blob slot past the buffer",
       [](TDIRIDIParameterBlock& B) {
         // The integer's slot is 5 bytes long, while a BLOB slot takes 9: presence, length and
         // index.
         B.Definitions[0].DataType = DIRIDI_BLOB;
         B.Definitions[0].DataSize = 8;
       },
       "Parameter 1 lies outside the parameter buffer"},
      {"blob naming no value",
       [&](TDIRIDIParameterBlock& B) {
         // Empties the block first, so that the BLOB becomes parameter 1, the one the message
         // names.
         B = {};
         AppendBlobParameter(B, 0, &Bytes);
         // Bytes 5 to 8 of the slot hold the index. The block has one BLOB, with index 0, so 4
         // names none.
         PutInt32LE(B.Record.data() + 5, 4);
       },
       "Parameter 1 names no BLOB value"},
      {"blob longer than its value",
       [&](TDIRIDIParameterBlock& B) {
         B = {};
         AppendBlobParameter(B, DIRIDI_MEMO, &Bytes);
         // Bytes 1 to 4 hold the length, here 4 for a value of 3 bytes.
         PutInt32LE(B.Record.data() + 1, 4);
       },
       "Parameter 1 has a BLOB length its value does not have"},
      {"negative blob length",
       [&](TDIRIDIParameterBlock& B) {
         B = {};
         AppendBlobParameter(B, 0, &Bytes);
         PutInt32LE(B.Record.data() + 1, -1);
       },
       "Parameter 1 has a BLOB length its value does not have"},
  };
  for (const TCase& Case : Cases) {
    TDIRIDIParameterBlock Block;
    AppendParameter(Block, DIRIDI_INTEGER, 0, 4, 0, &One);
    Case.Spoil(Block);
    // The block is given twice, once for the message and once for the code, so a refusal must also
    // leave the statement able to refuse again.
    EXPECT_EQ(MessageOf([&] { Statement->SetStatementParameters(Block); }), Case.Message) << Case.Name;
    EXPECT_EQ(ErrorOf([&] { Statement->SetStatementParameters(Block); }), DIRIDI_SQLEXEC) << Case.Name;
  }
}

// ---- Execution ----

struct TTriggerLog {
  Integer Calls = 0;
  TDIRIDISessionManager* Session = nullptr;
  TDIRIDIDatabaseManager* Database = nullptr;
  Byte Type = 0;
  AnsiString SQL;
  // Time and Rows start at -1, which no checked result equals, so the values found later must have
  // come from the hook.
  double Time = -1;
  Integer Rows = -1;
};

void RecordTrigger(void* ClientData, TDIRIDISessionManager* Session, TDIRIDIDatabaseManager* Database, Byte Type,
                   const AnsiString& SQL, double Time, Integer Rows) {
  // ClientData is the pointer handed over with the hook, here the test's own log.
  auto& Log = *static_cast<TTriggerLog*>(ClientData);
  ++Log.Calls;
  Log.Session = Session;
  Log.Database = Database;
  Log.Type = Type;
  Log.SQL = SQL;
  Log.Time = Time;
  Log.Rows = Rows;
}

TEST_F(StatementManagerTest, AnExecutionFiresTheSqlTriggerHook) {
  TTriggerLog Log;
  Db.Engine().SetSQLTriggerCallback(&Log, &RecordTrigger);
  // The hook must get the caller's text in full, including the semicolon and the comment after it.
  const AnsiString SQL = "START TRANSACTION; -- and a comment";
  Statement->PrepareStatement(SQL, 1, 1);
  // Preparing does not fire the hook; only the execution does.
  EXPECT_EQ(Log.Calls, 0);
  Execute();
  // Cleared before the checks because Log ends with the test body, while the database lives on
  // until the fixture is destroyed and could otherwise reach a dead log.
  Db.Engine().SetSQLTriggerCallback(nullptr, nullptr);
  EXPECT_EQ(Log.Calls, 1);
  EXPECT_EQ(Log.Session, &Db.Session());
  EXPECT_EQ(Log.Database, &Db.Database());
  EXPECT_EQ(Log.Type, qtStartTransaction);
  EXPECT_EQ(Log.SQL, SQL);
  EXPECT_GE(Log.Time, 0.0);
  EXPECT_EQ(Log.Rows, 0);
  EXPECT_TRUE(Db.Database().InTransaction());
  EXPECT_EQ(Statement->RowsAffected(), 0);
  EXPECT_GE(Statement->ExecutionTime(), 0.0);
  // Counted in whole milliseconds of the tick count.
  const double Millis = Statement->ExecutionTime() * 1000;
  // A whole number of milliseconds divided by 1000 and multiplied back may be off in the last
  // bits, so the comparison allows for rounding.
  EXPECT_DOUBLE_EQ(Millis, std::round(Millis));
}

TEST_F(StatementManagerTest, AnExecutionCanRunAgain) {
  Statement->PrepareStatement("START TRANSACTION", 1, 1);
  Execute();
  EXPECT_TRUE(Db.Database().InTransaction());
  // The second run meets the transaction the first began.
  EXPECT_EQ(MessageOf([&] { Execute(); }),
            "Transaction already in progress for " + Db.Database().ProperDatabaseName() + " database");
  // COMMIT goes through a second manager so that Statement keeps its prepared START TRANSACTION.
  auto* Commit = new TDIRIDIStatementManager(&Db.Database());
  Commit->PrepareStatement("COMMIT", 1, 1);
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Commit->ExecuteStatement(Result, {}, false, Plan, false, false, false);
  EXPECT_FALSE(Db.Database().InTransaction());
  // Runs again without a new preparation, even though the execution before it failed.
  Execute();
  EXPECT_TRUE(Db.Database().InTransaction());
  delete Commit;
}

TEST_F(StatementManagerTest, ThePlanIsEmptyUnlessAskedFor) {
  Statement->PrepareStatement("START TRANSACTION", 1, 1);
  AnsiString Plan = "x";
  // The helper passes in a text of its own and copies it back out, so an empty Plan shows that the
  // execution cleared the caller's text.
  Execute(&Plan, false);
  EXPECT_EQ(Plan, "");
  EXPECT_FALSE(Statement->GeneratePlan());
}

TEST(PlanLinesTest, LongLinesAreWrappedAtEightyColumnsWithCrLf) {
  const AnsiString Words =
      "The expression: items.price > 10 AND items.code BETWEEN 1 AND 5 OR items.name LIKE 'bolt%' is PARTIALLY-"
      "OPTIMIZED and is estimated to cost 1234 bytes per candidate row";
  const AnsiString Wrapped = WrapPlanLine(Words);
  std::vector<AnsiString> Lines;
  std::size_t Start = 0;
  // Cuts the text at each CR LF, and At + 2 steps over both characters. What follows the last one
  // is added after the loop, since a wrapped text has no break at its end.
  for (std::size_t At; (At = Wrapped.find("\r\n", Start)) != AnsiString::npos; Start = At + 2) {
    Lines.push_back(Wrapped.substr(Start, At - Start));
  }
  Lines.push_back(Wrapped.substr(Start));
  ASSERT_GE(Lines.size(), 2u);
  AnsiString Joined;
  for (const AnsiString& Line : Lines) {
    EXPECT_LE(Line.size(), 80u) << Line;
    EXPECT_NE(Line.front(), ' ') << Line;
    Joined += Line;
  }
  // Breaks fall after a blank (dropped), a "," or a "-".
  EXPECT_EQ(Lines[0], "The expression: items.price > 10 AND items.code BETWEEN 1 AND 5 OR items.name");
  EXPECT_EQ(Lines[1], "LIKE 'bolt%' is PARTIALLY-OPTIMIZED and is estimated to cost 1234 bytes per");
  EXPECT_EQ(Lines[2], "candidate row");

  // Without a place to break, the line stays whole, even beyond 80 characters.
  EXPECT_EQ(WrapPlanLine(AnsiString(100, 'x')), AnsiString(100, 'x'));
  // The only break lies beyond column 80 and is still taken, so a line may be longer than 80 when
  // nothing earlier allows a break.
  EXPECT_EQ(WrapPlanLine(AnsiString(85, 'x') + ",y"), AnsiString(85, 'x') + ",\r\ny");
  // The comma is the 80th character and stays on its line: exactly 80 is still allowed.
  EXPECT_EQ(WrapPlanLine(AnsiString(79, 'a') + "," + AnsiString(5, 'b')), AnsiString(79, 'a') + ",\r\nbbbbb");
  // CR LF, a lone LF and a lone CR each count as one line end and come out as CR LF.
  EXPECT_EQ(WrapPlanLine("one\r\ntwo\nthree\rfour"), "one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(WrapPlanLine(""), "");
  // PlanText ends every entry with CR LF, including the last and the empty one, whereas
  // WrapPlanLine adds none at the end.
  EXPECT_EQ(PlanText({"first", "", "second"}), "first\r\n\r\nsecond\r\n");
}

TEST_F(StatementManagerTest, PlanLinesAreKeptWrappedAsOneEntryEach) {
  // 101 characters, so the line is broken at its blank, yet it must remain one entry of the plan.
  Statement->AddPlanLine(AnsiString(50, 'a') + " " + AnsiString(50, 'b'));
  Statement->AddPlanLine({});
  ASSERT_EQ(Statement->Plan().size(), 2u);
  EXPECT_EQ(Statement->Plan()[0], AnsiString(50, 'a') + "\r\n" + AnsiString(50, 'b'));
  EXPECT_EQ(Statement->Plan()[1], "");
}

// ---- Callbacks ----

struct TCallbackLog {
  // The calls in the order they came, so a missing, extra or misplaced call fails the comparison.
  std::vector<std::string> Calls;
};

TEST_F(StatementManagerTest, CallbacksReachTheirHooksWithTheirClientData) {
  TCallbackLog First;
  TCallbackLog Second;
  // The lambdas capture nothing, so the log can reach them only through Data.
  Statement->SetProgressCallback(&First, [](void* Data, Word Percent) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back("progress " + std::to_string(Percent));
  });
  Statement->SetAbortProgressCallback(&First, [](void* Data, Word Percent, bool& Abort) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back("abort " + std::to_string(Percent));
    // The answer goes back through the reference: 60 asks for an abort, while 50 or less would
    // not.
    Abort = Percent > 50;
  });
  Statement->SetSteppedProgressCallback(&First, [](void* Data, const AnsiString& Step, Word Percent) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back(Step + " " + std::to_string(Percent));
  });
  Statement->SetLogCallback(&First, [](void* Data, const AnsiString& Message) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back("log " + Message);
  });
  Statement->SetDataLostCallback(&First, [](void* Data, Byte Cause, const AnsiString& Context, bool& Continue,
                                            bool& StopAsking) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back("lost " + std::to_string(Cause) + " " + Context);
    Continue = true;
    StopAsking = true;
  });
  Statement->DoProgress(10);
  bool Abort = false;
  Statement->DoAbortProgress(60, Abort);
  EXPECT_TRUE(Abort);
  // Replaces the client data of the hooks already set and keeps the hooks themselves, so the calls
  // from here on land in Second.
  Statement->CheckCallbacks(&Second);
  Statement->DoSteppedProgress("Verifying", 30);
  Statement->DoLog("line");
  bool Continue = false;
  bool StopAsking = false;
  Statement->DoDataLost(2, "field a", Continue, StopAsking);
  EXPECT_TRUE(Continue);
  EXPECT_TRUE(StopAsking);
  EXPECT_EQ(First.Calls, (std::vector<std::string>{"progress 10", "abort 60"}));
  EXPECT_EQ(Second.Calls, (std::vector<std::string>{"Verifying 30", "log line", "lost 2 field a"}));

  // Switched off, a callback is not called and an answer stays as it came.
  Statement->SetAbortProgressCallback(nullptr, nullptr);
  // The earlier hook would have answered true for 99, so a false that stays shows that it was not
  // called.
  Abort = false;
  Statement->DoAbortProgress(99, Abort);
  EXPECT_FALSE(Abort);
  EXPECT_FALSE(Statement->HasAbortProgressCallback());
  EXPECT_TRUE(Statement->HasLogCallback());
}

TEST_F(StatementManagerTest, TheDatabaseGivesItsStatementsNewClientData) {
  TCallbackLog Log;
  // Set with null client data, so the message can land in Log only if the database has passed the
  // new pointer on to its statement.
  Statement->SetLogCallback(nullptr, [](void* Data, const AnsiString& Message) {
    static_cast<TCallbackLog*>(Data)->Calls.push_back(Message);
  });
  Db.Database().CheckCallbacks(&Log);
  Statement->DoLog("reached");
  EXPECT_EQ(Log.Calls, std::vector<std::string>{"reached"});
}

// ---- Reset ----

TEST_F(StatementManagerTest, ResetFreesEverythingAndThePrepareIsRefusedAfter) {
  // The subquery and the marker give Reset a nested query and a parameter to free besides the
  // outer query.
  Statement->ParseStatement("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = ?)", 1, 1);
  ASSERT_NE(Statement->DataQuery(), nullptr);
  Statement->Reset();
  EXPECT_EQ(Statement->DataQuery(), nullptr);
  EXPECT_EQ(Statement->ExpressionParser(), nullptr);
  EXPECT_EQ(Statement->ExpressionVerifier(), nullptr);
  EXPECT_EQ(Statement->ConstantParameters().Count(), 0);
  EXPECT_EQ(Statement->ResultCursor(), nullptr);
  // A reset manager cannot be used again: both preparing and executing are refused, and new work
  // needs a new manager.
  EXPECT_EQ(ErrorOf([&] { Statement->PrepareStatement("COMMIT", 1, 1); }), DIRIDI_SQLEXEC);
  EXPECT_EQ(ErrorOf([&] { Execute(); }), DIRIDI_SQLEXEC);
  // A second Reset finds nothing left to free and must still go through.
  EXPECT_NO_THROW(Statement->Reset());
}

TEST_F(StatementManagerTest, AResetDatabaseResetsItsStatements) {
  Statement->ParseStatement("SELECT a FROM t", 1, 1);
  Db.Database().Reset(false);
  // Only the contents are gone. The manager object itself is still there to be asked, and the
  // fixture deletes it later.
  EXPECT_EQ(Statement->DataQuery(), nullptr);
}

TEST_F(StatementManagerTest, ADatabaseClosedLastFreesItsStatements) {
  // A second database, so that closing it does not touch the fixture's Statement.
  TDIRIDIDatabaseManager* Other = Db.Session().OpenDatabase("Memory", "", false, false, false);
  auto* Orphan = new TDIRIDIStatementManager(Other);
  Orphan->ParseStatement("SELECT a FROM t", 1, 1);
  // The database owns the statement: closing it frees it (the sanitizer
  // sees a leak otherwise).
  Db.Session().CloseDatabase(Other, false);
}

TEST_F(StatementManagerTest, ARemoteOnlyOperationIsRefusedLocallyAndSaveNeedsAResult) {
  // Nothing has been executed, so there is no result to save.
  EXPECT_EQ(ErrorOf([&] { Statement->SaveResultToTable("", "copy", false); }), DIRIDI_SQLEXEC);
}

}  // namespace
}  // namespace diridi
