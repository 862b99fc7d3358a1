// Remote statements against the real server (the real-server peer): what
// they do to the server's tables and how their failures come back, where
// the scripted peer's cases check the bytes.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/values/data_types.h"
#include "engine/server/testing/real_server_peer.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/engine/engine_error.h"

namespace diridi {
namespace {

using testing::TMainServer;
using testing::TNewTable;
using testing::TRemoteClient;

class StatementRealServerTest : public ::testing::Test {
 protected:
  StatementRealServerTest() {
    TDIRIDICursor& Creator = Client.Cursor("Items", true);
    TNewTable().CreateOn(Creator);
    delete &Creator;
  }

  // Prepares and runs SQL with Params; the rows it affected.
  Integer Run(const AnsiString& SQL, const TDIRIDIParameterBlock& Params = {}) {
    TDIRIDIStatementManager Statement(Client.Database);
    Statement.PrepareStatement(SQL, 1, 1);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    Statement.ExecuteStatement(Result, Params, false, Plan, false, false, false);
    return Statement.RowsAffected();
  }

  // The table's rows as the server holds them: IDs in physical order.
  std::vector<Integer> IDs() {
    TDIRIDICursor& Cursor = Client.Cursor("Items");
    Cursor.OpenCursor(false, false);
    std::vector<Integer> Found;
    std::vector<Byte> Record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(Record.data()) == 0) {
      Integer ID = 0;
      bool Blank = true;
      Cursor.GetField(1, Record.data(), &ID, Blank);
      Found.push_back(ID);
    }
    delete &Cursor;
    return Found;
  }

  TMainServer S;
  TRemoteClient Client{S};
};

TEST_F(StatementRealServerTest, DataManipulationWithParametersChangesTheServersTable) {
  for (Integer ID : {1, 2, 3}) {
    TDIRIDIParameterBlock Params;
    AppendParameter(Params, DIRIDI_INTEGER, 0, 4, 0, &ID);
    AppendStringParameter(Params, "n" + std::to_string(ID));
    EXPECT_EQ(Run("INSERT INTO Items (ID, Name) VALUES (?, ?)", Params), 1);
  }
  EXPECT_EQ(Run("UPDATE Items SET ID = ID * 10 WHERE ID > 1"), 2);
  EXPECT_EQ(Run("DELETE FROM Items WHERE Name = 'n1'"), 1);
  EXPECT_EQ(IDs(), (std::vector<Integer>{20, 30}));
}

TEST_F(StatementRealServerTest, ARolledBackTransactionLeavesNoRow) {
  Run("START TRANSACTION");
  Run("INSERT INTO Items (ID, Name) VALUES (7, 'gone')");
  Run("ROLLBACK");
  EXPECT_EQ(IDs(), std::vector<Integer>{});
  EXPECT_EQ(S.E.Log.With("Transaction rolled back [ROLLBACK]").size(), 1u);
}

// The IDs a prepared SELECT gives when executed.
std::vector<Integer> SelectedIDs(TDIRIDIStatementManager& Statement) {
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement.ExecuteStatement(Result, {}, false, Plan, false, false, false);
  std::vector<Integer> Found;
  std::vector<Byte> Record(Result->RecordSize());
  Result->SetToBegin();
  while (Result->GetNextRecord(Record.data()) == 0) {
    Integer ID = 0;
    bool Blank = true;
    Result->GetField(1, Record.data(), &ID, Blank);
    Found.push_back(ID);
  }
  return Found;
}

// A live result is the table's own cursor on the server: it counts as a
// client of the table there as it does here, so both sides agree on when
// the table's information travels with the reply, also beside another
// cursor of the table and after the result is gone.
TEST_F(StatementRealServerTest, ALiveResultCountsAsAClientOfItsTableOnBothSides) {
  Run("INSERT INTO Items (ID, Name) VALUES (1, 'a')");
  Run("INSERT INTO Items (ID, Name) VALUES (2, 'b')");
  for (const bool WithOtherCursor : {false, true}) {
    SCOPED_TRACE(WithOtherCursor);
    TDIRIDICursor* Other = nullptr;
    if (WithOtherCursor) {
      Other = &Client.Cursor("Items");
      Other->OpenCursor(false, false);
    }
    {
      TDIRIDIStatementManager Live(Client.Database);
      Live.SetWantLiveResult(true);
      Live.PrepareStatement("SELECT ID, Name FROM Items WHERE ID > 1", 1, 1);
      EXPECT_TRUE(Live.IsLiveResult());
      EXPECT_EQ(SelectedIDs(Live), std::vector<Integer>{2});
    }
    EXPECT_EQ(IDs(), (std::vector<Integer>{1, 2}));
    delete Other;
  }
}

// The server takes a SELECT's row cap with its preparation: a cap changed
// on a prepared statement holds from its next execution.
TEST_F(StatementRealServerTest, ARowCapChangedAfterPreparingHoldsAtTheNextExecution) {
  for (const char* SQL : {"INSERT INTO Items (ID, Name) VALUES (1, 'a')", "INSERT INTO Items (ID, Name) VALUES (2, 'b')",
                          "INSERT INTO Items (ID, Name) VALUES (3, 'c')"}) {
    Run(SQL);
  }
  TDIRIDIStatementManager Statement(Client.Database);
  Statement.PrepareStatement("SELECT ID FROM Items ORDER BY ID", 1, 1);
  EXPECT_EQ(SelectedIDs(Statement), (std::vector<Integer>{1, 2, 3}));
  Statement.SetMaxNumOfRows(2);
  EXPECT_EQ(SelectedIDs(Statement), (std::vector<Integer>{1, 2}));
  Statement.SetMaxNumOfRows(-1);
  EXPECT_EQ(SelectedIDs(Statement), (std::vector<Integer>{1, 2, 3}));
}

// What a live result's cursor shows of each field: a line per field. The
// database an origin names is Database's directory here and its name
// through a server: either reads "own".
std::vector<std::string> LiveFields(TDIRIDIDatabaseManager& Database, const AnsiString& SQL,
                                    const AnsiString& OwnDatabase) {
  TDIRIDIStatementManager Live(&Database);
  Live.SetWantLiveResult(true);
  Live.PrepareStatement(SQL, 1, 1);
  EXPECT_TRUE(Live.IsLiveResult());
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Live.ExecuteStatement(Result, {}, false, Plan, false, false, false);
  std::vector<std::string> Fields;
  for (Integer Pos = 1; Pos <= Result->FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition& F = *Result->FieldDefinition(Pos);
    Fields.push_back(F.FieldName + " #" + std::to_string(F.FieldNum) + " type " + std::to_string(F.DataType) +
                     "/" + std::to_string(F.SubType) + " size " + std::to_string(F.DataSize) + " at " +
                     std::to_string(F.Offset) + (F.ExpressionField ? " computed" : "") +
                     (F.Hidden ? " hidden" : "") + " from #" + std::to_string(F.OriginFieldNum) + " " +
                     F.FieldOrigin + " in " + (F.FieldDatabaseOrigin == OwnDatabase ? "own" : F.FieldDatabaseOrigin));
  }
  return Fields;
}

// A live result shows the same fields through the server as here, each
// with the number of the stored field behind it: what a copy of the result
// (cached updates) and a field's edits go by.
TEST_F(StatementRealServerTest, ALiveResultShowsTheLocalFieldsWithTheirStoredFieldNumbers) {
  const std::vector<const char*> Statements = {
      "SELECT * FROM Items WHERE ID > 1", "SELECT * FROM Items", "SELECT Name, ID FROM Items",
      "SELECT Name AS Label, ID FROM Items WHERE ID > 1", "SELECT Name, ID * 2 AS Twice FROM Items"};
  std::vector<std::vector<std::string>> Here;
  {
    // The same table in a database of this process, on an engine of its own.
    testing::TTestDatabase Db(false);
    testing::CreateTestTable(Db.Database(), "Items");
    for (const char* SQL : Statements) Here.push_back(LiveFields(Db.Database(), SQL, Db.Database().Directory()));
  }
  for (std::size_t I = 0; I < Statements.size(); ++I) {
    SCOPED_TRACE(Statements[I]);
    EXPECT_EQ(LiveFields(*Client.Database, Statements[I], "Store"), Here[I]);
  }
}

// A live result's computed column is worked out on the client from each
// row's stored columns, one the result does not show as well.
TEST_F(StatementRealServerTest, ALiveResultsComputedColumnReadsTheRowsStoredColumns) {
  for (const char* SQL : {"INSERT INTO Items (ID, Name) VALUES (1, 'a')", "INSERT INTO Items (ID, Name) VALUES (2, 'b')",
                          "INSERT INTO Items (ID, Name) VALUES (3, 'c')"}) {
    Run(SQL);
  }
  TDIRIDIStatementManager Live(Client.Database);
  Live.SetWantLiveResult(true);
  Live.PrepareStatement("SELECT Name, ID * 2 AS Twice FROM Items WHERE ID > 1", 1, 1);
  EXPECT_TRUE(Live.IsLiveResult());
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Live.ExecuteStatement(Result, {}, false, Plan, false, false, false);
  std::vector<std::string> Rows;
  std::vector<Byte> Record(Result->RecordSize());
  Result->SetToBegin();
  while (Result->GetNextRecord(Record.data()) == 0) {
    char Name[32] = {};
    Integer Twice = 0;
    bool Blank = true;
    Result->GetField(1, Record.data(), Name, Blank);
    Result->GetField(2, Record.data(), &Twice, Blank);
    Rows.push_back(std::string(Name) + " " + std::to_string(Twice));
  }
  EXPECT_EQ(Rows, (std::vector<std::string>{"b 4", "c 6"}));
}

TEST_F(StatementRealServerTest, TheServersErrorsComeBackWithTheirPosition) {
  TDIRIDIStatementManager Statement(Client.Database);
  try {
    Statement.PrepareStatement("DELETE FROM Items\nWHERE ID = = 1", 1, 1);
    FAIL() << "no error";
  } catch (const EDIRIDIEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
    EXPECT_EQ(E.ErrorLine(), 2);
  }
  EXPECT_NE(testing::CodeOf([&] { Run("INSERT INTO Missing (ID) VALUES (1)"); }), 0);
}

// A zero byte in a statement's text is refused at its place: by the
// client before anything is sent, and by the server in a request that
// carries one. Nothing is deleted.
TEST_F(StatementRealServerTest, AZeroByteInTheTextIsRefusedByClientAndServer) {
  Run("INSERT INTO Items (ID) VALUES (1)");
  Run("INSERT INTO Items (ID) VALUES (2)");
  using namespace std::string_literals;
  const AnsiString Text = "DELETE FROM Items\0 WHERE ID = 1"s;
  {
    TDIRIDIStatementManager Statement(Client.Database);
    try {
      Statement.PrepareStatement(Text, 3, 5);
      ADD_FAILURE() << "no error";
    } catch (const EDIRIDIEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), DIRIDI_SQLPARSE);
      EXPECT_EQ(E.ErrorLine(), 3);
      EXPECT_EQ(E.ErrorColumn(), 22);
    }
  }
  auto Clerk = S.Clerk();
  const Integer DatabaseID = Clerk->OpenDatabase("Store");
  TDIRIDIIncomingMessage& Created =
      Clerk->Call(REQUEST_CREATESTMT, [&](TDIRIDIOutgoingMessage& M) { PackCreateStatementRequest(M, DatabaseID); });
  ASSERT_EQ(Created.Code(), 0);
  TDIRIDIPrepareRequest Prepare;
  Prepare.StatementHandle = UnpackCreateStatementReply(Created);
  Prepare.SQLText = Text;
  TDIRIDIIncomingMessage& Prepared = Clerk->Call(
      REQUEST_PREPARESTMT, [&](TDIRIDIOutgoingMessage& M) { PackPrepareRequest(M, Prepare, DIRIDI_ENGINE_VERSION); });
  EXPECT_EQ(Prepared.Code(), DIRIDI_SQLPARSE);
  EXPECT_EQ(IDs(), (std::vector<Integer>{1, 2}));
}

}  // namespace
}  // namespace diridi
