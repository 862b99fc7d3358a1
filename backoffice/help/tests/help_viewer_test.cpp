// The help viewer's decisions, recorded by a launcher: which viewer answers
// for which file, and the command with its arguments for each request.
#include "backoffice/help/help_viewer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace backoffice {
namespace {

// Turns each command into one line of text, the command number, a space and the file, so a test
// can compare whole requests as strings. The log belongs to the test and is held by reference, so
// it must outlive the launcher.
class TRecordingLauncher : public THelpLauncher {
 public:
  explicit TRecordingLauncher(std::vector<std::string>& Log) : FLog(Log) {}
  void Launch(const THtmlHelpCommand& C) override {
    std::ostringstream S;
    S << C.Command << " " << C.File;
    // The word "index" is written only after a keyword; IndexOnFail on a command without a keyword
    // leaves no trace in the log.
    if (!C.Keyword.empty()) S << " keyword=" << C.Keyword << (C.IndexOnFail ? " index" : "");
    // A context of 0 counts as none, so it is left out of the line.
    if (C.Context != 0) S << " context=" << C.Context;
    FLog.push_back(S.str());
  }

 private:
  std::vector<std::string>& FLog;
};

// The launcher is set for the whole program, and the destructor's body removes it before the
// members go, while Log still exists. Manager is declared after Viewer and so is destroyed first.
class HelpViewerTest : public ::testing::Test {
 protected:
  HelpViewerTest() {
    SetHelpLauncher(std::make_unique<TRecordingLauncher>(Log));
    Manager.RegisterViewer(Viewer);
  }
  ~HelpViewerTest() override { SetHelpLauncher(nullptr); }

  std::vector<std::string> Log;
  THTMLHelpViewer Viewer;
  THelpManager Manager;
};

TEST_F(HelpViewerTest, ChmRequestsBecomeHtmlHelpCommands) {
  Manager.SetHelpFile("C:\\Pellmore\\Norvale\\Help\\PLMP.chm");
  EXPECT_TRUE(Manager.HelpContext(1618));
  EXPECT_TRUE(Manager.HelpKeyword("Schedules"));
  EXPECT_TRUE(Manager.HelpTopic("intro.htm"));
  // A leading slash is not doubled: "intro.htm" and "/intro.htm" both end as "::/intro.htm". The
  // empty topic below names the file alone, without "::".
  EXPECT_TRUE(Manager.HelpTopic("/intro.htm"));
  EXPECT_TRUE(Manager.HelpTopic(""));
  EXPECT_TRUE(Manager.ShowTableOfContents());
  // Closing names no file, hence the entry "18 " with nothing after the space.
  Viewer.SoftShutDown();
  const std::string H = "C:\\Pellmore\\Norvale\\Help\\PLMP.chm";
  EXPECT_EQ(Log, (std::vector<std::string>{
                     "15 " + H + " context=1618",
                     "13 " + H + " keyword=Schedules index",
                     "0 " + H + "::/intro.htm",
                     "0 " + H + "::/intro.htm",
                     "0 " + H,
                     "1 " + H,
                     "18 ",
                 }));
  EXPECT_EQ(Viewer.GetViewerName(), "HTMLHelp Viewer");
  EXPECT_EQ(Viewer.GetHelpStrings("Schedules"), std::vector<diridi::AnsiString>{"Schedules"});
  EXPECT_EQ(Viewer.ViewerID(), 1);
}

TEST_F(HelpViewerTest, OtherFilesAreDeclined) {
  // Only an extension at the very end counts: ".chm" in a directory name or before ".txt" does not
  // make a help file.
  for (const char* File : {"C:\\Help\\PLMP.hlp", "C:\\Help\\PLMP", "C:\\Help.chm\\PLMP", "", "C:\\Help\\PLMP.CHM.txt"}) {
    Manager.SetHelpFile(File);
    EXPECT_FALSE(Manager.HelpContext(1618)) << File;
    EXPECT_FALSE(Manager.HelpKeyword("x")) << File;
    EXPECT_FALSE(Manager.HelpTopic("intro.htm")) << File;
    EXPECT_FALSE(Manager.ShowTableOfContents()) << File;
    EXPECT_EQ(Viewer.UnderstandsKeyword("x"), 0);
    EXPECT_TRUE(Viewer.GetHelpStrings("x").empty());
  }
  // Twenty requests were declined above, and none of them reached the launcher.
  EXPECT_TRUE(Log.empty());
  // The case of the extension does not matter.
  Manager.SetHelpFile("C:\\HELP\\PLMP.CHM");
  EXPECT_TRUE(Manager.HelpContext(7));
  EXPECT_EQ(Log, std::vector<std::string>{"15 C:\\HELP\\PLMP.CHM context=7"});
}

TEST_F(HelpViewerTest, WinHelpAnswersOnlyForHlpFiles) {
  const TWinHelpMakeBehave& Tester = Manager.WinHelpTester();
  const std::pair<const char*, bool> Cases[] = {
      {"PLMP.hlp", true}, {"PLMP.HLP", true}, {"PLMP.chm", false}, {"PLMP", false}, {"", false}};
  for (const auto& [File, Expected] : Cases) {
    EXPECT_EQ(Tester.CanShowContext(1618, File), Expected) << File;
    EXPECT_EQ(Tester.CanShowTopic("intro.htm", File), Expected) << File;
    EXPECT_EQ(Tester.CanShowALink("a", File), Expected) << File;
  }
  EXPECT_TRUE(Tester.GetHelpStrings("a").empty());
  EXPECT_EQ(Tester.GetHelpPath(), "");
  EXPECT_EQ(Tester.GetDefaultHelpFile(), "");
}

TEST_F(HelpViewerTest, ShutDownClosesAndLetsTheManagerGo) {
  Manager.SetHelpFile("PLMP.chm");
  // The help file was a .chm, so the refusal after this call comes from the shutdown and not from
  // the file.
  Manager.ShutDown();
  EXPECT_EQ(Log, std::vector<std::string>{"18 "});
  EXPECT_FALSE(Manager.HelpContext(1));
  EXPECT_FALSE(Viewer.CanShowTableOfContents());  // no manager, no help file
}

// No viewer is registered here, so the request succeeds only if the program's own manager already
// has one.
TEST(HelpManagerTest, TheProgramsManagerHasItsViewer) {
  std::vector<std::string> Log;
  SetHelpLauncher(std::make_unique<TRecordingLauncher>(Log));
  HelpManager().SetHelpFile("c:\\Pellmore\\Norvale\\Help\\PLMP.chm");
  EXPECT_TRUE(HelpManager().HelpContext(1618));
  EXPECT_EQ(Log, std::vector<std::string>{"15 c:\\Pellmore\\Norvale\\Help\\PLMP.chm context=1618"});
  // This manager outlives the test, so its file is emptied and the launcher removed before Log
  // goes out of scope.
  HelpManager().SetHelpFile("");
  SetHelpLauncher(nullptr);
}

}  // namespace
}  // namespace backoffice
