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

TEST_F(TableNamePathsTest, ARawOpenCursorOfAPathNameIsRefused) {
  std::unique_ptr<TRawClient> Raw = S.Clerk();
  const Integer Database = Raw->OpenDatabase("Store");
  for (const AnsiString& Name : PathNames()) {
    SCOPED_TRACE(Name);
    const Integer Cursor =
        Raw->Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); })
            .UnpackInteger();
    TDIRIDIIncomingMessage& Reply = Raw->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
      M.PackInteger(Cursor);
      M.PackString(Name);
      M.PackBoolean(false);
      M.PackBoolean(false);
    });
    EXPECT_EQ(Reply.Code(), DIRIDI_OSEACCES);
  }
  // The connection goes on: a plain name still opens.
  const Integer Cursor =
      Raw->Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); }).UnpackInteger();
  EXPECT_EQ(Raw->Call(REQUEST_OPENCURSOR, [&](TDIRIDIOutgoingMessage& M) {
                  M.PackInteger(Cursor);
                  M.PackString("outside");
                  M.PackBoolean(false);
                  M.PackBoolean(false);
                }).Code(),
            0);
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
    auto* Statement = new TDIRIDIStatementManager(Client.Database);
    TDIRIDICursor* Result = nullptr;
    AnsiString Plan;
    EXPECT_EQ(CodeOf([&] {
                Statement->PrepareStatement(SQL, 1, 1);
                Statement->ExecuteStatement(Result, {}, false, Plan, false, false, false);
              }),
              DIRIDI_OSEACCES);
    delete Statement;
    EXPECT_EQ(Tables(), Before);
  }
  // A plain new name still renames.
  auto* Statement = new TDIRIDIStatementManager(Client.Database);
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  Statement->PrepareStatement("RENAME TABLE Items TO Goods", 1, 1);
  Statement->ExecuteStatement(Result, {}, false, Plan, false, false, false);
  delete Statement;
  EXPECT_EQ(Tables(), (std::vector<AnsiString>{"Goods", "outside", "passwd"}));
}

}  // namespace
}  // namespace diridi
