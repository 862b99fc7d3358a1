// The real NorvaleRemote, offscreen, against the stand-in on loopback
// (norvale_run.h): its start, its end, a second start, the update check.
// The program runs with "-d" (no login) and a message transcript, and is
// ended by its pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "apps/NorvaleRemote/tests/norvale_run.h"
#include "backoffice/data/data_messages.h"
#include "engine/components/table/table.h"
#include "platform/os/program_info.h"
#include "platform/testing/scratch.h"
#include "platform/ui/message_boxes.h"

namespace backoffice {
namespace {

using diridi::TProgramResult;
using testing::WaitFor;

class NorvaleRemoteTest : public testing::NorvaleRunTest {
 protected:
  // Sets the build number that the server offers for NorvaleRemote. The index has to be chosen
  // before FindKey, which looks the name up in it, and the new value reaches the table only with
  // Post.
  void SetBuildNumber(diridi::Integer Build) {
    posserver::testing::TRemoteClient Install(Server().MainPort(), "SUser");
    Install.Open("Install", "SoftwareInstall");
    diridi::TDIRIDITable T(nullptr);
    T.SetSessionName(Install.Session().SessionName());
    T.SetDatabaseName(u"SoftwareInstall");
    T.SetTableName(u"Installables");
    T.SetIndexName(u"By Program Name");
    T.Open();
    // A failed assertion leaves only this helper: the row stays as it was and the calling test
    // goes on.
    ASSERT_TRUE(T.FindKey({diridi::Variant(u"NorvaleRemote")}));
    T.Edit();
    T.FieldByName(u"Build Number")->SetAsInteger(Build);
    T.Post();
    T.Close();
  }
};

TEST_F(NorvaleRemoteTest, StartsWithTheServersClockPurgesTheErrorLogAndEndsOnSigterm) {
  // 2160 hours before 10 December 15:00 is 11 September 15:00: rows up to
  // midnight of 11 September go, a later one that day stays.
  const TProgramResult Seeded = Server().Seed(
      {"--row", "COErrorLog;Description=before;Date Created=2024-09-10 23:59", "--row",
       "COErrorLog;Description=at midnight;Date Created=2024-09-11 00:00", "--row",
       "COErrorLog;Description=that morning;Date Created=2024-09-11 00:01", "--row",
       "COErrorLog;Description=recent;Date Created=2024-12-01 08:00"});
  ASSERT_EQ(Seeded.Status, 0) << Seeded.Err;

  auto Program = Start({"-d"});
  ASSERT_TRUE(Started(*Program));
  // The marker's time is the server's, not this computer's.
  const std::string Line = diridi::FileBytes(Marker());
  EXPECT_TRUE(std::regex_match(Line, std::regex("15:0[0-5]  [0-5][0-9]:[0-9]{3} - Norvale Remote Startup <<\n"))) << Line;
  // Discovery found the stand-in and remembered it.
  EXPECT_NE(diridi::FileBytes(UserFolder() + "/POSDS.ini").find("NRSTORE"), std::string::npos);
  EXPECT_EQ(Show({"--database", "POS Data", "--table", "COErrorLog", "--field", "Description"}),
            "that morning\nrecent\n");

  // Stop gives the exit status: 0 shows that the signal led to an orderly end through the event
  // loop, which also removes the marker.
  EXPECT_EQ(Program->Stop(), 0) << diridi::FileBytes(Home().File("norvale.err"));
  EXPECT_FALSE(std::filesystem::exists(Marker()));
  // Neither the close question nor any other message.
  EXPECT_EQ(TranscriptText(), "");
}

TEST_F(NorvaleRemoteTest, AfterAKillTheNextStartRunsAndTellsOfTheImproperShutDown) {
  auto First = Start({"-d"});
  ASSERT_TRUE(Started(*First));
  // SIGKILL cannot be handled, so the program gets no chance to remove its marker. That leftover
  // is what the next start recognizes.
  ASSERT_EQ(kill(First->Pid(), SIGKILL), 0);
  EXPECT_EQ(First->Wait(30), -1);
  ASSERT_TRUE(std::filesystem::exists(Marker()));
  // The marker is aged by an hour so that its rewriting shows as a changed time even where file
  // times are coarse. The time is then read back, since the file system may round it.
  std::filesystem::last_write_time(Marker(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const auto LeftAt = std::filesystem::last_write_time(Marker());

  auto Next = Start({"-D"});
  // Started would return at once here because the old marker still exists, so the wait is for a
  // new write time.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::last_write_time(Marker()) != LeftAt; }, 120))
      << TranscriptText() << diridi::FileBytes(Home().File("norvale.err"));
  EXPECT_EQ(TranscriptText(),
            diridi::MessageTranscriptLine(diridi::MessageCaption(diridi::mtInformation),
                                          diridi::ToWide(diridi::AnsiString(kImproperShutdownText))) +
                "\n");
  EXPECT_EQ(Next->Stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(Marker()));
}

TEST_F(NorvaleRemoteTest, ASecondStartEndsAndTheFirstAsksForThePinBeforeShowingItself) {
  auto First = Start({"-d"});
  ASSERT_TRUE(Started(*First));
  const auto Marked = std::filesystem::last_write_time(Marker());

  // The second start shares the first one's environment and so its home. It must end by itself
  // within 60 seconds, with the 0 that RunProgram returns when another instance is running.
  const TProgramResult Second = diridi::RunProgram(testing::NorvaleProgram(), {}, Env(), 60);
  EXPECT_EQ(Second.Status, 0) << Second.Err;
  // Nobody is logged in (started with "-d"): the first asks for a PIN; with
  // none typed the login is refused and the window stays in the tray.
  ASSERT_TRUE(WaitFor([&] { return TranscriptText().rfind("Login\t", 0) == 0; }, 60)) << TranscriptText();
  // An unchanged write time shows that the second start never got as far as writing a marker.
  EXPECT_EQ(std::filesystem::last_write_time(Marker()), Marked);
  EXPECT_EQ(First->Stop(), 0);
}

TEST_F(NorvaleRemoteTest, ANewerBuildStartsTheInstallerAndAMissingOneIsReported) {
  diridi::TScratchDirectory Folder("norvale-copy");
  // The program runs from a folder of its own so that an installer can be put beside it. Its
  // per-user data folder is named after that folder, hence the "NorvaleCopy" passed to Marker and
  // Started.
  const std::string ProgramDir = Folder.Dir() + "/NorvaleCopy";
  std::filesystem::create_directories(ProgramDir);
  const std::string Copy = ProgramDir + "/NorvaleRemote";
  std::filesystem::copy_file(testing::NorvaleProgram(), Copy);
  std::filesystem::permissions(Copy, std::filesystem::perms::owner_all);
  const std::string Installer = ProgramDir + "/Setuply.exe";
  // This script takes the installer's place and writes each argument it receives on a line of its
  // own, in a file next to itself.
  std::ofstream(Installer) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/installer-args.txt\"\n";
  std::filesystem::permissions(Installer, std::filesystem::perms::owner_all);

  const diridi::Integer Build = diridi::ProgramVersion().Build;
  SetBuildNumber(Build + 1);
  const TProgramResult Updated = diridi::RunProgram(Copy, {"-d"}, Env(), 120);
  EXPECT_EQ(Updated.Status, 0) << Updated.Err;
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(ProgramDir + "/installer-args.txt"); }, 30));
  // The shell creates the file before printf fills it, so its existence is not enough and the
  // content is awaited too. The expected text is "u" and then the program's path with symbolic
  // links resolved.
  EXPECT_TRUE(WaitFor([&] { return diridi::FileBytes(ProgramDir + "/installer-args.txt") ==
                                   "u\n" + std::filesystem::canonical(Copy).string() + "\n"; }, 10))
      << diridi::FileBytes(ProgramDir + "/installer-args.txt");
  EXPECT_FALSE(std::filesystem::exists(Marker("NorvaleCopy")));
  EXPECT_EQ(TranscriptText(), "");

  // The server still offers the newer build, but now there is nothing to start: the program has to
  // report that and carry on running.
  std::filesystem::remove(Installer);
  auto Program = Start({"-d"}, Copy);
  const bool Ran = Started(*Program, "NorvaleCopy");
  SetBuildNumber(Build);
  ASSERT_TRUE(Ran);
  const std::string Text = TranscriptText();
  // Only the beginning of the transcript is compared, with the message cut to its first 60
  // characters, so the rest of the text may differ.
  EXPECT_EQ(Text.rfind(diridi::MessageTranscriptLine(
                           diridi::MessageCaption(diridi::mtError),
                           diridi::ToWide(InstallerErrorMessage("")).substr(0, 60)),
                       0),
            0u)
      << Text;
  EXPECT_EQ(Program->Stop(), 0);
}

}  // namespace
}  // namespace backoffice
