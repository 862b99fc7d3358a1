// Table names with path parts reach no file beside the one they name: over
// a raw connection, through the engine's remote cursor and through SQL run
// on the server, each is refused with 11013 and no table is opened, made,
// renamed or deleted in its place.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/server/requests/tests/main_remote_fixture.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {
namespace {

using testing::CodeOf;
using testing::CreateItems;
using testing::TMainServer;
using testing::TNewTable;
using testing::TRawClient;
using testing::TRemoteClient;

// Names whose last part names a table of the database ("outside" and
// "passwd" exist there), so that a name cut to its last part would reach it.
const std::vector<AnsiString>& PathNames() {
  static const std::vector<AnsiString> Names = {
      "../outside", "..\\outside", "/etc/passwd", "store/../outside", "C:outside", "C:\\outside",
      AnsiString("outside\0.dat", 11) /* NUL */, AnsiString("x\0/outside", 10)};
  return Names;
}

class TableNamePathsTest : public ::testing::Test {
 protected:
  TableNamePathsTest() {
    delete &CreateItems(Client, {"a", "b"});
    for (const char* Name : {"outside", "passwd"}) {
      TDIRIDICursor& Maker = Client.Cursor(Name, true);
      TNewTable().CreateOn(Maker);
      delete &Maker;
    }
  }

  // Prepares and runs SQL on the server; the engine error's code, or 0.
  Word RunSql(const char* SQL) {
    auto* Statement = new TDIRIDIStatementManager(Client.Database);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    const Word Code = CodeOf([&] {
      Statement->PrepareStatement(SQL, 1, 1);
      Statement->ExecuteStatement(Result, {}, false, Plan, false, false, false);
    });
    delete Statement;
    return Code;
  }

  std::vector<AnsiString> Tables() {
    std::vector<AnsiString> Names;
    Client.Database->ListTableNames(Names);
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  TMainServer S;
  TRemoteClient Client{S};
  const std::vector<AnsiString> Before = {"Items", "outside", "passwd"};
};

// Each request that names a table, sent as a hostile peer would.
TEST_F(TableNamePathsTest, RawRequestsNamingAPathAreRefused) {
  std::unique_ptr<TRawClient> Raw = S.Clerk();
  const Integer Database = Raw->OpenDatabase("Store");
  const auto NewCursor = [&] {
    return Raw->Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); })
        .UnpackInteger();
  };
  // Request on a new cursor with the names that follow its handle (and
  // OPENCURSOR's two flags).
  const auto OnCursor = [&](Word Request, const AnsiString& First, const AnsiString& Second = {}) {
    const Integer Cursor = NewCursor();
    return Raw
        ->Call(Request,
               [&](TDIRIDIOutgoingMessage& M) {
                 M.PackInteger(Cursor);
                 M.PackString(First);
                 if (Request == REQUEST_RENAMETABLE) M.PackString(Second);
                 if (Request == REQUEST_OPENCURSOR) {
                   M.PackBoolean(false);
                   M.PackBoolean(false);
                 }
               })
        .Code();
  };
  for (const AnsiString& Name : PathNames()) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(OnCursor(REQUEST_OPENCURSOR, Name), DIRIDI_OSEACCES);
    EXPECT_EQ(OnCursor(REQUEST_DELETETABLE, Name), DIRIDI_OSEACCES);
    EXPECT_EQ(OnCursor(REQUEST_RENAMETABLE, Name, "renamed"), DIRIDI_OSEACCES);
    EXPECT_EQ(OnCursor(REQUEST_RENAMETABLE, "passwd", Name), DIRIDI_OSEACCES);
    EXPECT_EQ(Raw->Call(REQUEST_TABLEEXISTS,
                        [&](TDIRIDIOutgoingMessage& M) {
                          M.PackInteger(Database);
                          M.PackString(Name);
                        })
                  .Code(),
              DIRIDI_OSEACCES);
    EXPECT_EQ(Tables(), Before);
  }
  // The connection goes on: a plain name still opens.
  EXPECT_EQ(OnCursor(REQUEST_OPENCURSOR, "outside"), 0);
}

TEST_F(TableNamePathsTest, TheRemoteCursorsTableOperationsRefusePathNames) {
  for (const AnsiString& Name : PathNames()) {
    SCOPED_TRACE(Name);
    std::unique_ptr<TDIRIDICursor> Open(new TDIRIDICursor(Client.Database, false));
    EXPECT_EQ(CodeOf([&] {
                Open->SetTableName(Name);
                Open->OpenCursor(false, false);
              }),
              DIRIDI_OSEACCES);
    EXPECT_FALSE(Open->IsOpen());
    std::unique_ptr<TDIRIDICursor> Create(new TDIRIDICursor(Client.Database, false));
    EXPECT_EQ(CodeOf([&] {
                Create->SetTableName(Name);
                Create->SetExclusive(true);
                TNewTable().CreateOn(*Create);
              }),
              DIRIDI_OSEACCES);
    std::unique_ptr<TDIRIDICursor> Delete(new TDIRIDICursor(Client.Database, false));
    EXPECT_EQ(CodeOf([&] {
                Delete->SetTableName(Name);
                Delete->DeleteTable();
              }),
              DIRIDI_OSEACCES);
    std::unique_ptr<TDIRIDICursor> Rename(new TDIRIDICursor(Client.Database, false));
    Rename->SetTableName("Items");
    EXPECT_EQ(CodeOf([&] { Rename->RenameTable(Name); }), DIRIDI_OSEACCES);
    EXPECT_EQ(Tables(), Before);
  }
}

TEST_F(TableNamePathsTest, SqlRenamesToAPathNameAreRefused) {
  for (const char* SQL : {"RENAME TABLE Items TO \"../escape\"", "RENAME TABLE Items TO \"..\\escape\"",
                          "RENAME TABLE Items TO \"/tmp/escape\"", "RENAME TABLE Items TO \"C:escape\""}) {
    SCOPED_TRACE(SQL);
    EXPECT_EQ(RunSql(SQL), DIRIDI_OSEACCES);
    EXPECT_EQ(Tables(), Before);
  }
  // A plain new name still renames.
  EXPECT_EQ(RunSql("RENAME TABLE Items TO Goods"), 0);
  EXPECT_EQ(Tables(), (std::vector<AnsiString>{"Goods", "outside", "passwd"}));
}

// In SQL run on the server, the path part of a table name names one of the
// server's databases: an unknown one is refused (11294) whatever its
// path-like form, so that no statement reaches beside its database.
TEST_F(TableNamePathsTest, SqlOnTheServerTakesAPathPartAsADatabaseName) {
  for (const char* SQL :
       {"SELECT * FROM \"../outside\"", "SELECT * FROM \"/etc/passwd\"", "SELECT * FROM \"C:outside\"",
        "SELECT * FROM \"Store/../outside\"", "CREATE TABLE \"../escape\" (a INTEGER)",
        "SELECT * INTO \"../escape\" FROM Items", "DROP TABLE \"../outside\"", "EMPTY TABLE \"C:\\\\outside\""}) {
    SCOPED_TRACE(SQL);
    EXPECT_EQ(RunSql(SQL), DIRIDI_REMOTENODB);
    EXPECT_EQ(Tables(), Before);
  }
}

}  // namespace
}  // namespace diridi
