// The main dispatch over a real server: who is answered 11308 without a
// log line, handles that are not the session's, and the rights each
// request checks before it runs.
#include <gtest/gtest.h>

#include "engine/server/testing/real_server_peer.h"

namespace diridi {
namespace {

using testing::kAllRights;
using testing::TMainServer;
using testing::TRawClient;

// Log lines that report an engine error.
std::size_t ErrorLines(testing::TServerEngine& E) {
  std::size_t Count = 0;
  for (const AnsiString& Text : E.Log.Texts()) {
    if (Text.rfind("Engine error [", 0) == 0) ++Count;
  }
  return Count;
}

TEST(MainDispatchTest, RequestsBeforeLoginAndUnservedCodesGet11308WithoutALogLine) {
  TMainServer S;
  TRawClient Anonymous(S.Port);
  // No session at all, then a session without user.
  EXPECT_EQ(Anonymous.Call(REQUEST_GETDBNAMES).Code(), DIRIDI_REMOTEINVREQUEST);
  Anonymous.Connect();
  EXPECT_EQ(Anonymous.Call(REQUEST_GETDBNAMES).Code(), DIRIDI_REMOTEINVREQUEST);
  EXPECT_EQ(Anonymous.Call(REQUEST_GETSERVERNAME).Code(), DIRIDI_REMOTEINVREQUEST);

  auto Clerk = S.Clerk();
  for (const Word Code : {Word{770}, Word{780}, Word{850}, Word{1171}, Word{1230}, Word{4000}}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(Clerk->Call(Code).Code(), DIRIDI_REMOTEINVREQUEST);
  }
  EXPECT_EQ(ErrorLines(S.E), 0u);
  // The session works on after them.
  EXPECT_EQ(Clerk->Call(REQUEST_GETSERVERNAME).UnpackString(), "TestServer");
}

TEST(MainDispatchTest, AHandleThatIsNotTheSessionsIsAnswered11308AndLogged) {
  TMainServer S;
  auto Clerk = S.Clerk();
  auto Other = S.Clerk();
  const Integer Database = Other->OpenDatabase("Store");
  // Another session's database, an unknown cursor and statement.
  const struct {
    Word Code;
    Integer Handle;
  } Cases[] = {{REQUEST_GETTABLENAMES, Database + 5},
               {REQUEST_CLOSEDATADIR, 0},
               {REQUEST_OPENCURSOR, 77},
               {REQUEST_SETTOBEGIN, -1},
               {REQUEST_FREESTMT, 3},
               {REQUEST_CREATECURSOR, 99}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Code);
    const std::size_t Before = ErrorLines(S.E);
    EXPECT_EQ(Clerk->Call(Case.Code, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Case.Handle); }).Code(),
              DIRIDI_REMOTEINVREQUEST);
    EXPECT_EQ(ErrorLines(S.E), Before + 1);
  }
}

// The right each request checks on the database of its handle, before any
// of its other items is read.
struct TRightCase {
  Word Code;
  TDatabaseRight Right;
  bool OnDatabase;  // the request starts with a database handle, else a cursor's
};

const TRightCase kRightCases[] = {
    {REQUEST_BACKUP, drBackup, true},
    {REQUEST_BACKUPINFO, drRestore, true},
    {REQUEST_RESTORE, drRestore, true},
    {REQUEST_APPENDRECORD, drInsert, false},
    {REQUEST_MODIFYRECORD, drUpdate, false},
    {REQUEST_DELETERECORD, drDelete, false},
    {REQUEST_CREATETABLE, drCreate, false},
    {REQUEST_ALTERTABLE, drAlter, false},
    {REQUEST_REPAIRTABLE, drMaintain, false},
    {REQUEST_UPGRADETABLE, drMaintain, false},
    {REQUEST_OPTIMIZETABLE, drMaintain, false},
    {REQUEST_EMPTYTABLE, drDelete, false},
    {REQUEST_DELETETABLE, drDrop, false},
    {REQUEST_RENAMETABLE, drRename, false},
    {REQUEST_COPYTABLE, drCreate, false},
    {REQUEST_IMPORTTABLE, drInsert, false},
    {REQUEST_LOADFROMSTREAM, drInsert, false},
    {REQUEST_ADDPRIMARYINDEX, drCreate, false},
    {REQUEST_ADDSECONDARYINDEX, drCreate, false},
    {REQUEST_DELETEINDEX, drDrop, false},
    {REQUEST_DELETEALLINDEXES, drDrop, false},
    {REQUEST_ADDRECORDBLOCK, drInsert, false},
    {REQUEST_UPDATERECORDBLOCK, drUpdate, false},
    {REQUEST_DELETERECORDBLOCK, drDelete, false},
};

// One server: the clerk holds every right, user "Without<n>" all but
// right n.
TEST(MainDispatchTest, EachRequestIsRefusedWith11288OnlyWithoutItsRight) {
  TMainServer S;
  TDIRIDIServerConfiguration& Config = S.Server->Configuration();
  for (Integer Right = drRead; Right <= drRestore; ++Right) {
    const AnsiString User = "Without" + std::to_string(Right);
    Config.AddUser(User, "pw", "", false, 100);
    Config.AddDatabaseUser("Store", User, kAllRights & ~(1 << Right));
  }
  for (const TRightCase& Case : kRightCases) {
    for (const bool Granted : {false, true}) {
      SCOPED_TRACE(std::to_string(Case.Code) + (Granted ? " granted" : " refused"));
      TRawClient Client(S.Port);
      Client.Connect();
      if (Granted) {
        ASSERT_EQ(Client.Login(testing::kClerk, testing::kClerkPassword), 0);
      } else {
        ASSERT_EQ(Client.Login("Without" + std::to_string(Case.Right), "pw"), 0);
      }
      const Integer Database = Client.OpenDatabase("Store");
      Integer Handle = Database;
      if (!Case.OnDatabase) {
        Handle = Client.Call(REQUEST_CREATECURSOR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Database); })
                     .UnpackInteger();
      }
      const Word Code = Client.Call(Case.Code, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Handle); }).Code();
      if (Granted) {
        EXPECT_NE(Code, DIRIDI_REMOTENOTAUTH);
      } else {
        EXPECT_EQ(Code, DIRIDI_REMOTENOTAUTH);
      }
    }
  }
}

}  // namespace
}  // namespace diridi
