// A running server procedure reports its progress to the calling client and
// gets the client's answer; a session without connection gets Abort.
#include "engine/server/requests/tests/real_server_support.h"

#include "engine/server/sessions/server_session.h"
#include "engine/storage/remote/procedure_params.h"

namespace diridi {
namespace {

class ProcedureProgressTest : public testing::RealServerTest {
 protected:
  ProcedureProgressTest() {
    EXPECT_TRUE(Config().AddUser("Clerk", "pw", "", false, 5));
    EXPECT_TRUE(Config().AddProcedure("Post", ""));
    EXPECT_TRUE(Config().AddProcedureUser("Post", "Clerk", DIRIDI_RIGHT_EXECUTE));
  }

  // What the procedure saw, and what the client was told.
  struct TSeen {
    TDIRIDIServerManager* Server = nullptr;
    bool AbortAnswer = false;
    std::vector<std::pair<AnsiString, Word>> Reports;
    std::vector<bool> Aborts;
  } Seen;
};

TEST_F(ProcedureProgressTest, TheClientAnswersEachReportOfARunningProcedure) {
  Seen.Server = &Server();
  E.M->SetServerProcedureCallback(
      &Seen, [](void* Data, TDIRIDISessionManager* Manager, const AnsiString&,
                const TDIRIDIProcedureParams&, TDIRIDIProcedureParams&) {
        auto* S = static_cast<TSeen*>(Data);
        // The server session of the engine session the procedure runs in.
        for (Integer Handle = 1; Handle < 16; ++Handle) {
          TDIRIDIServerSession* Session = S->Server->AcquireServerSession(Handle, false);
          if (Session == nullptr || &Session->SessionManager() != Manager) continue;
          for (Word Percent : {Word{50}, Word{100}}) {
            bool Abort = false;
            Session->DoProcedureProgress("Posting", Percent, Abort);
            S->Aborts.push_back(Abort);
          }
        }
      });
  TDIRIDISessionManager& Client = RemoteSession(MainPort(), "Clerk", "pw");
  Client.Remote().SetProcedureProgressCallback(
      &Seen, [](void* Data, const AnsiString& Status, Word Percent, bool& Abort) {
        auto* S = static_cast<TSeen*>(Data);
        S->Reports.emplace_back(Status, Percent);
        Abort = Percent == 100;
      });
  Client.Remote().Connect();
  Client.Remote().Login();
  TDIRIDIProcedureParams In, Out;
  CallRemoteProcedure(Client, "Post", In, Out);
  EXPECT_EQ(Seen.Reports, (std::vector<std::pair<AnsiString, Word>>{{"Posting", 50}, {"Posting", 100}}));
  EXPECT_EQ(Seen.Aborts, (std::vector<bool>{false, true}));
}

TEST_F(ProcedureProgressTest, ASessionWithoutConnectionIsToldToAbort) {
  testing::TWireClient C(MainPort());
  const Integer Handle = C.Open();
  ASSERT_EQ(C.Login("Clerk", "pw"), 0);
  C.Socket.Disconnect();
  ASSERT_TRUE(Eventually([&] { return Server().GetConnectedServerSessionCount() == 0; }));
  TDIRIDIServerSession* Session = Server().AcquireServerSession(Handle, true);
  ASSERT_NE(Session, nullptr);
  bool Abort = false;
  Session->DoProcedureProgress("Posting", 10, Abort);
  Server().UnlockSession(Session);
  EXPECT_TRUE(Abort);
}

}  // namespace
}  // namespace diridi
