// The session requests of the main port, request by request: their reply
// items and their errors, over a raw connection to a real server.
#include <gtest/gtest.h>

#include "engine/server/testing/real_server_peer.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {
namespace {

using testing::kAllRights;
using testing::kClerk;
using testing::RightBit;
using testing::TMainServer;
using testing::TRawClient;

// Each test sends request codes over the clerk's logged-in raw connection, with a lambda that
// packs the items, and then checks the reply's code before unpacking what follows. Items carry no
// names here, so they must be packed and unpacked in the same order. The fixture prepares
// databases and procedures that the clerk may use beside others it may not, and a test finishes
// with one reply before it sends the next request. Some checks go past the wire and ask the
// server's configuration directly.
std::vector<AnsiString> NameList(TDIRIDIIncomingMessage& Reply) {
  std::vector<AnsiString> Names(static_cast<std::size_t>(Reply.UnpackInteger()));
  for (AnsiString& Name : Names) Name = Reply.UnpackString();
  return Names;
}

// Hidden and Secret exist to be refused: both are configured on the server, yet neither is
// available to the clerk. An administrator still sees them, which separates a missing right from a
// missing entry.
class MainSessionRequestsTest : public ::testing::Test {
 protected:
  MainSessionRequestsTest() {
    TDIRIDIServerConfiguration& Config = S.Server->Configuration();
    bool DirectoryError = false;
    Config.AddDatabase("Archive", "", S.E.Dir.File("archive"), DirectoryError);
    Config.AddDatabase("Hidden", "", S.E.Dir.File("hidden"), DirectoryError);
    Config.AddDatabaseUser("Archive", kClerk, RightBit(drRead) | RightBit(drBackup));
    // An entry without drRead: the database is not the clerk's to use.
    Config.AddDatabaseUser("Hidden", kClerk, RightBit(drInsert));
    Config.AddProcedure("Echo", "");
    Config.AddProcedure("Secret", "");
    // Echo gets an entry for the clerk while Secret gets none, so Secret is left out of the
    // clerk's list and refused when called.
    Config.AddProcedureUser("Echo", kClerk, 1);
    Clerk = S.Clerk();
  }

  TMainServer S;
  // Declared after S, so it is destroyed first and the connection goes before its server.
  std::unique_ptr<TRawClient> Clerk;
};

TEST_F(MainSessionRequestsTest, ListsNamesAndClocksAnswerTheirItems) {
  EXPECT_EQ(NameList(Clerk->Call(REQUEST_GETDBNAMES)), (std::vector<AnsiString>{"Archive", "Store"}));
  EXPECT_EQ(NameList(Clerk->Call(REQUEST_GETPROCNAMES)), (std::vector<AnsiString>{"Echo"}));
  EXPECT_EQ(Clerk->Call(REQUEST_GETSERVERNAME).UnpackString(), "TestServer");
  EXPECT_EQ(Clerk->Call(REQUEST_GETSERVERDESC).UnpackString(), "Server of the tests");
  // EXPECT_DOUBLE_EQ allows only a tiny rounding difference, so this relies on the test clock
  // standing still between the request and the check.
  EXPECT_DOUBLE_EQ(Clerk->Call(REQUEST_GETDATETIME).UnpackDateTime(), S.E.Clock.Now());
  EXPECT_DOUBLE_EQ(Clerk->Call(REQUEST_GETUTCDATETIME).UnpackDateTime(), S.Server->GetUTCDateTime());
  // An administrator sees every database and procedure.
  TRawClient Admin(S.Port);
  Admin.Connect();
  ASSERT_EQ(Admin.Login("Admin", "DBAdmin"), 0);
  EXPECT_EQ(NameList(Admin.Call(REQUEST_GETDBNAMES)), (std::vector<AnsiString>{"Archive", "Hidden", "Store"}));
  EXPECT_EQ(NameList(Admin.Call(REQUEST_GETPROCNAMES)), (std::vector<AnsiString>{"Echo", "Secret"}));
}

TEST_F(MainSessionRequestsTest, OpeningADatabaseNeedsItsConfigurationForTheUser) {
  const struct {
    const char* Name;
    Word Code;
  } Cases[] = {{"Store", 0}, {"store", 0}, {"Archive", 0}, {"Hidden", DIRIDI_REMOTENODB},
               {"Nowhere", DIRIDI_REMOTENODB}, {"Memory", 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TDIRIDIIncomingMessage& Reply = Clerk->Call(REQUEST_OPENDATADIR, [&](TDIRIDIOutgoingMessage& M) {
      M.PackString(Case.Name);
      M.PackBoolean(false);
    });
    EXPECT_EQ(Reply.Code(), Case.Code);
    // Only a successful reply is unpacked: first a positive handle, then a boolean.
    if (Case.Code == 0) {
      EXPECT_GT(Reply.UnpackInteger(), 0);
      EXPECT_FALSE(Reply.UnpackBoolean());
    }
  }
}

TEST_F(MainSessionRequestsTest, TheUsersOwnPasswordAndRightsAreTheOnlyOnesItMayTouch) {
  const auto ChangePassword = [&](const char* User, const char* Password) {
    return Clerk->Call(REQUEST_MODIFYUSERPASSWORD, [&](TDIRIDIOutgoingMessage& M) {
                  M.PackString(User);
                  M.PackString(Password);
                }).Code();
  };
  // Admin exists, but the clerk is told there is no such user. The login on the next line confirms
  // that the old password still holds.
  EXPECT_EQ(ChangePassword("Admin", "taken"), DIRIDI_REMOTENOUSER);
  EXPECT_TRUE(S.Server->Configuration().LoginUser("Admin", "DBAdmin"));
  EXPECT_EQ(ChangePassword("clerk", "newpw"), 0);
  EXPECT_TRUE(S.Server->Configuration().LoginUser(kClerk, "newpw"));

  const struct {
    const char* Database;
    const char* User;
    Word Code;
    Integer Rights;
  } Cases[] = {{"Archive", kClerk, 0, RightBit(drRead) | RightBit(drBackup)},
               {"Store", "CLERK", 0, kAllRights},
               {"Archive", "Admin", DIRIDI_REMOTENODBUSER, 0},
               {"Nowhere", kClerk, DIRIDI_REMOTENODB, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Database) + "/" + Case.User);
    TDIRIDIIncomingMessage& Reply = Clerk->Call(REQUEST_GETDBUSER, [&](TDIRIDIOutgoingMessage& M) {
      M.PackString(Case.Database);
      M.PackString(Case.User);
    });
    ASSERT_EQ(Reply.Code(), Case.Code);
    if (Case.Code == 0) {
      EXPECT_EQ(Reply.UnpackInteger(), Case.Rights);
    }
  }
  // A database with no entry for the user.
  S.Server->Configuration().DeleteDatabaseUser("Archive", kClerk);
  EXPECT_EQ(Clerk->Call(REQUEST_GETDBUSER, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackString("Archive");
                   M.PackString(kClerk);
                 }).Code(),
            DIRIDI_REMOTENODBUSER);
}

// A procedure of the application that answers its parameters back, or
// nothing for "Silent".
void EchoProcedure(void*, TDIRIDISessionManager*, const AnsiString& Name, const TDIRIDIProcedureParams& Params,
                   TDIRIDIProcedureParams& Results) {
  // For Silent, Results is left as it came, which gives the reply without parameters checked
  // below.
  if (Name != "Silent") Results = Params;
}

TEST_F(MainSessionRequestsTest, AProcedureRunsOnlyWhenConfiguredForTheUserAndAnswersItsParameters) {
  // The callback is set on the engine manager rather than on S, so the end of the test clears it
  // again.
  GetEngineManager().SetServerProcedureCallback(nullptr, &EchoProcedure);
  S.Server->Configuration().AddProcedure("Silent", "");
  S.Server->Configuration().AddProcedureUser("Silent", kClerk, 1);
  // The return type is spelled out because a lambda would otherwise return the reply by value
  // instead of by reference.
  const auto Call = [&](const char* Name, const TDIRIDIProcedureParams& Params) -> TDIRIDIIncomingMessage& {
    return Clerk->Call(REQUEST_PROCEDURE, [&](TDIRIDIOutgoingMessage& M) {
      M.PackString(Name);
      PackParameters(M, Params);
    });
  };
  TDIRIDIIncomingMessage& Echoed = Call("Echo", testing::OneInteger(42));
  ASSERT_EQ(Echoed.Code(), 0);
  TDIRIDIProcedureParams Back;
  UnpackParameters(Echoed, Back);
  ASSERT_EQ(Back.Count(), 1);
  Integer Value = 0;
  // One byte precedes the integer in the parameter record, so the value starts at offset 1. That
  // address need not be aligned for an Integer, hence memcpy.
  std::memcpy(&Value, Back.Record.data() + 1, sizeof(Value));
  EXPECT_EQ(Value, 42);

  // No parameters back: a count of 0 alone.
  TDIRIDIIncomingMessage& Silent = Call("Silent", testing::OneInteger(1));
  ASSERT_EQ(Silent.Code(), 0);
  EXPECT_EQ(Silent.UnpackWord(), 0);
  EXPECT_EQ(Silent.RemainingSize(), 0);

  // Secret exists without an entry for the clerk and Missing does not exist at all, yet both give
  // 11300.
  EXPECT_EQ(Call("Secret", {}).Code(), 11300);
  EXPECT_EQ(Call("Missing", {}).Code(), 11300);
  // More parameters than a block holds.
  EXPECT_EQ(Clerk->Call(REQUEST_PROCEDURE, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackString("Echo");
                   M.PackWord(1100);
                 }).Code(),
            DIRIDI_UNCOMPRESS);
  GetEngineManager().SetServerProcedureCallback(nullptr, nullptr);
}

TEST_F(MainSessionRequestsTest, DeletingMemoryTablesNeedsAPlainComputerName) {
  // Wildcards are refused at the end of a name and in its middle as well as alone, and so are both
  // kinds of slash.
  for (const char* Name : {"", "*", "HOST?", "HOST\\X", "HO*ST", "HOST/X"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Clerk->Call(REQUEST_DELALLMEMTABLES, [&](TDIRIDIOutgoingMessage& M) { M.PackString(Name); }).Code(),
              DIRIDI_UNCOMPRESS);
  }
  // A plain name succeeds even though this test has made no memory tables for it.
  EXPECT_EQ(Clerk->Call(REQUEST_DELALLMEMTABLES, [&](TDIRIDIOutgoingMessage& M) { M.PackString("HOST"); }).Code(), 0);
}

TEST_F(MainSessionRequestsTest, SessionParametersPasswordsAndTransactionsTakeTheirItems) {
  // The six items are two booleans, then a byte and a word, then another byte and word.
  EXPECT_EQ(Clerk->Call(REQUEST_SESSIONPARAMS, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackBoolean(true);
                   M.PackBoolean(false);
                   M.PackByte(3);
                   M.PackWord(50);
                   M.PackByte(1);
                   M.PackWord(10);
                 }).Code(),
            0);
  // One item short.
  EXPECT_EQ(Clerk->Call(REQUEST_SESSIONPARAMS, [&](TDIRIDIOutgoingMessage& M) { M.PackBoolean(true); }).Code(),
            DIRIDI_UNCOMPRESS);
  // The order of the codes matters: pw is added first, so the delete has a password to remove.
  for (const Word Code : {REQUEST_ADDPASSWORD, REQUEST_DELPASSWORD}) {
    EXPECT_EQ(Clerk->Call(Code, [&](TDIRIDIOutgoingMessage& M) { M.PackString("pw"); }).Code(), 0);
  }
  EXPECT_EQ(Clerk->Call(REQUEST_DELALLPASSWORDS).Code(), 0);

  // This handle stands for the open database in the requests below, until REQUEST_CLOSEDATADIR
  // gives it up.
  const Integer Store = Clerk->OpenDatabase("Store");
  EXPECT_EQ(NameList(Clerk->Call(REQUEST_GETTABLENAMES, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); })),
            std::vector<AnsiString>{});
  // After the handle comes the number of tables the transaction names; with 0, no names follow.
  EXPECT_EQ(Clerk->Call(REQUEST_STARTTRANS, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackInteger(Store);
                   M.PackInteger(0);
                 }).Code(),
            0);
  // ReleaseLocks 0 still ends the transaction: a new one can start.
  EXPECT_EQ(Clerk->Call(REQUEST_COMMITTRANS, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackInteger(Store);
                   M.PackBoolean(false);
                   M.PackBoolean(true);
                 }).Code(),
            0);
  EXPECT_EQ(Clerk->Call(REQUEST_STARTTRANS, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackInteger(Store);
                   M.PackInteger(0);
                 }).Code(),
            0);
  // The second transaction is ended here, so the faulty start below is refused for its count and
  // not for a transaction still running.
  EXPECT_EQ(Clerk->Call(REQUEST_ROLLBACKTRANS, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); }).Code(), 0);
  // A table count beyond what the request holds.
  EXPECT_EQ(Clerk->Call(REQUEST_STARTTRANS, [&](TDIRIDIOutgoingMessage& M) {
                   M.PackInteger(Store);
                   M.PackInteger(1000000);
                 }).Code(),
            DIRIDI_UNCOMPRESS);
  EXPECT_EQ(Clerk->Call(REQUEST_CLOSEDATADIR, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); }).Code(), 0);
  // Closed: the handle is no longer the session's.
  EXPECT_EQ(Clerk->Call(REQUEST_GETTABLENAMES, [&](TDIRIDIOutgoingMessage& M) { M.PackInteger(Store); }).Code(),
            DIRIDI_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace diridi
