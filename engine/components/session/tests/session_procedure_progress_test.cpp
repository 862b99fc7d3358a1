// A server procedure written with the components reports its progress to
// the calling client: the bound session's SendProcedureProgress on the
// server, the session's OnRemoteProcedureProgress at the client, whose
// Abort answer goes back to the procedure.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/components/engine/engine_instance.h"
#include "engine/components/session/session.h"
#include "engine/components/testing/components_test_support.h"
#include "engine/components/testing/dataset_remote_session.h"
#include "engine/server/config/server_configuration.h"

namespace diridi {
namespace {

class SessionProcedureProgressTest : public testing::ComponentsTest {
 protected:
  SessionProcedureProgressTest() {
    Server.Config().AddProcedure("Post", "");
    Server.Config().AddProcedureUser("Post", "Clerk", 1);
  }
  ~SessionProcedureProgressTest() override { GetEngineInstance().Events.OnServerProcedure = nullptr; }

  testing::TEngineDir Dir;
  testing::TDataSetRemoteSession Server{Dir.OSPath()};
};

TEST_F(SessionProcedureProgressTest, TheClientSeesEachReportAndItsAbortReachesTheProcedure) {
  std::vector<bool> AbortsSeen;
  bool ServerSessionWasRemote = true;
  GetEngineInstance().Events.OnServerProcedure = [&](TEngineSender, TDIRIDISession* S, const WideString&) {
    ServerSessionWasRemote = S->SessionType() == stRemote;
    for (Word Percent : {Word{30}, Word{60}, Word{90}}) {
      bool Abort = false;
      S->SendProcedureProgress(u"Posting \u00e9", Percent, Abort);
      AbortsSeen.push_back(Abort);
      if (Abort) break;
    }
  };
  std::vector<std::pair<WideString, Word>> Reports;
  TDIRIDISession& Client = *Session();
  Client.OnRemoteProcedureProgress = [&](TDIRIDISession*, const WideString& Status, Word Percent, bool& Abort) {
    Reports.emplace_back(Status, Percent);
    Abort = Percent >= 60;  // go on at 30, stop at 60
  };
  Client.Open();
  Client.CallRemoteProcedure(u"Post");
  EXPECT_FALSE(ServerSessionWasRemote);
  EXPECT_EQ(Reports, (std::vector<std::pair<WideString, Word>>{{u"Posting \u00e9", 30}, {u"Posting \u00e9", 60}}));
  EXPECT_EQ(AbortsSeen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace diridi
