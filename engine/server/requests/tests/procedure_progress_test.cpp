// A running server procedure reports its progress to the calling client and
// gets the client's answer; a session without connection gets Abort.
#include "engine/server/requests/tests/real_server_support.h"

#include "engine/server/sessions/server_session.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/table/field_definition.h"
#include "engine/foundation/values/data_types.h"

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
  // The procedure reports through its engine session, as the application's
  // code does; the session's hook asks the client (callback type 7).
  E.M->SetServerProcedureCallback(
      &Seen, [](void* Data, TDIRIDISessionManager* Manager, const AnsiString&,
                const TDIRIDIProcedureParams&, TDIRIDIProcedureParams&) {
        auto* S = static_cast<TSeen*>(Data);
        for (Word Percent : {Word{50}, Word{100}}) {
          bool Abort = false;
          Manager->DoProcedureProgress("Posting", Percent, Abort);
          S->Aborts.push_back(Abort);
        }
      });
  TDIRIDISessionManager& Client = RemoteSession(MainPort(), "Clerk", "pw");
  Client.Remote().SetProcedureProgressCallback(
      &Seen, [](void* Data, const AnsiString& Status, Word PercentDone, bool& Abort) {
        auto* S = static_cast<TSeen*>(Data);
        S->Reports.emplace_back(Status, PercentDone);
        Abort = PercentDone == 100;  // go on at 50, stop at 100
      });
  Client.Remote().Connect();
  Client.Remote().Login();
  TDIRIDIProcedureParams In, Out;
  CallRemoteProcedure(Client, "Post", In, Out);
  EXPECT_EQ(Seen.Reports, (std::vector<std::pair<AnsiString, Word>>{{"Posting", 50}, {"Posting", 100}}));
  EXPECT_EQ(Seen.Aborts, (std::vector<bool>{false, true}));
}

// A procedure call carries at most 1,024 parameters: that many reach the
// procedure, one more is a malformed request (15002) that runs nothing.
TEST_F(ProcedureProgressTest, AProcedureCallTakesAtMost1024Parameters) {
  static Integer Received = -1;
  E.M->SetServerProcedureCallback(nullptr, [](void*, TDIRIDISessionManager*, const AnsiString&,
                                              const TDIRIDIProcedureParams& In, TDIRIDIProcedureParams&) {
    Received = In.Count();
  });
  testing::TWireClient C(MainPort());
  C.Open();
  ASSERT_EQ(C.Login("Clerk", "pw"), 0);
  auto Call = [&](Integer Count) {
    Received = -1;
    TDIRIDIFieldDefinition Definition;
    Definition.FieldName = "P";
    Definition.DataType = DIRIDI_INTEGER;
    Definition.DataSize = 4;
    Byte Slot[FieldDefinitionSize];
    PackFieldDefinition(Definition, Slot, TFieldDefinitionForm::Whole);
    const Byte Value[5] = {1, 7, 0, 0, 0};
    return C.Call(REQUEST_PROCEDURE, [&](TDIRIDIOutgoingMessage& M) {
              M.PackString("Post");
              M.PackWord(static_cast<Word>(Count));
              for (Integer I = 0; I < Count; ++I) M.Pack(Slot, FieldDefinitionSize);
              for (Integer I = 0; I < Count; ++I) M.Pack(Value, 5);
            }).Code();
  };
  EXPECT_EQ(Call(1024), 0);
  EXPECT_EQ(Received, 1024);
  EXPECT_EQ(Call(1025), DIRIDI_UNCOMPRESS);
  EXPECT_EQ(Received, -1);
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
