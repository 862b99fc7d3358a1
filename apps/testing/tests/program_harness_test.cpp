// The programs' harness itself: a program run in a fresh home sees that
// home and nothing of the machine's clock switch, its output and exit
// status come back, a program that outlives its time is ended, and the
// SMTP server receives what is sent to it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/testing/test_home.h"
#include "platform/testing/smtp_sink.h"

namespace {

using pellmore::testing::TTestHome;

TEST(ProgramHarnessTest, ProgramsRunInTheirHomeAndComeBackWithTheirOutput) {
  TTestHome Home;
  const diridi::TProgramResult R =
      Home.Run("/bin/sh", {"-c", "echo \"$HOME|$PELLMORE_ROOT|$QT_QPA_PLATFORM|${PELLMORE_SET_SYSTEM_CLOCK-unset}\"; "
                                 "echo oops >&2; exit 3"},
               {"PELLMORE_SET_SYSTEM_CLOCK=1", "PELLMORE_SET_SYSTEM_CLOCK"});
  EXPECT_EQ(R.Status, 3);
  EXPECT_EQ(R.Out, Home.Home() + "|" + Home.Root() + "|offscreen|unset\n");
  EXPECT_EQ(R.Err, "oops\n");

  const auto Start = std::chrono::steady_clock::now();
  const diridi::TProgramResult Slow = Home.Run("/bin/sleep", {"30"}, {}, 1);
  EXPECT_EQ(Slow.Status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(20));
}

TEST(ProgramHarnessTest, TheSmtpSinkKeepsWhatItReceives) {
  TTestHome Home;
  diridi::TSmtpSink Sink("plain", Home.File("mail"));
  ASSERT_NE(Sink.Port(), 0);
  const std::string Send =
      "import smtplib,sys\n"
      "s=smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
      "s.login('norvale','s3cret')\n"
      "s.sendmail('store@norvale.test',['office@central.test'],'Subject: Store Data\\r\\n\\r\\nbatch\\r\\n')\n"
      "s.quit()\n";
  const diridi::TProgramResult R = Home.Run("/usr/bin/python3", {"-c", Send, std::to_string(Sink.Port())});
  ASSERT_EQ(R.Status, 0) << R.Err;
  for (int I = 0; I < 200 && Sink.MessageCount() == 0; ++I) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Sink.MessageCount(), 1);
  EXPECT_NE(Sink.Message(1).find("Subject: Store Data"), std::string::npos);
  EXPECT_EQ(Sink.Envelope(1),
            (std::vector<std::string>{"store@norvale.test", "office@central.test", "PLAIN", "plain"}));
}

}  // namespace
