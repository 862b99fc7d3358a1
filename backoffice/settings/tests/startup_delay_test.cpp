// The start-up delay from the registry, and its dialog counting down.
#include "backoffice/settings/startup_delay.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "backoffice/common/tests/dialog_screenshot.h"
#include "platform/settings/registry.h"
#include "platform/testing/scratch.h"

namespace backoffice {
namespace {

using testing::FindChild;

std::string Countdown(QWidget& Form) { return FindChild<QLabel>(Form, "lblCountdown")->text().toStdString(); }

TEST(StartUpDelayTest, DelayFromTheRegistry) {
  diridi::TScratchHome Home("delay");
  EXPECT_EQ(GetStartUpDelay(), 0);  // no key
  diridi::TRegistry R;
  // Passing true creates the key, which alone changes the answer from 0 to the default of 50.
  ASSERT_TRUE(R.OpenKey(kNorvaleRemoteKey, true));
  EXPECT_EQ(GetStartUpDelay(), 50);  // the key without the value
  // Each of these numbers has an exact binary form, 12.75 included, so comparing doubles for
  // equality is sound.
  const double Values[] = {0, 3, 12.75, 99};
  for (double V : Values) {
    R.WriteFloat(kStartupDelayValue, V);
    EXPECT_EQ(GetStartUpDelay(), V);
  }
  // The same value now holds text. The error must reach the caller instead of being replaced by 0
  // or 50.
  R.WriteString(kStartupDelayValue, "abc");
  EXPECT_THROW(GetStartUpDelay(), diridi::ERegistryException);
  R.DeleteKey(kNorvaleRemoteKey);
  EXPECT_EQ(GetStartUpDelay(), 0);
}

TEST(StartUpDelayTest, WholeSecondsToCount) {
  // The fraction is cut, not rounded: 0.9 gives 0 and 3.99 gives 3. A negative delay and NaN give
  // 0, and 1e12 is capped at the largest int.
  const std::pair<double, int> Cases[] = {
      {0, 0},   {0.9, 0},  {1, 1}, {3.99, 3}, {50, 50}, {-5, 0}, {std::nan(""), 0},
      {1e12, std::numeric_limits<int>::max()},
  };
  for (const auto& [Delay, Seconds] : Cases) EXPECT_EQ(StartUpDelaySeconds(Delay), Seconds) << Delay;
}

// Three ways to a count of 0: no key, -3, and 0.5, which is cut to 0. A dialog opened by mistake
// would hold the call in its modal loop until the count ran out.
TEST(StartUpDelayTest, NothingShownWithoutADelayOrWithANegativeOne) {
  diridi::TScratchHome Home("delay");
  EXPECT_TRUE(ShowStartUpDelay(nullptr));
  diridi::TRegistry R;
  ASSERT_TRUE(R.OpenKey(kNorvaleRemoteKey, true));
  R.WriteFloat(kStartupDelayValue, -3);
  EXPECT_TRUE(ShowStartUpDelay(nullptr));
  R.WriteFloat(kStartupDelayValue, 0.5);
  EXPECT_TRUE(ShowStartUpDelay(nullptr));
}

TEST(StartUpDelayTest, CountsThreeTwoOneZeroThenStarts) {
  // The dialog is driven by direct calls to Tick, not by exec, so the test need not wait for real
  // seconds.
  TformStartUpDelay Form(nullptr, 3);
  EXPECT_EQ(Form.windowTitle().toStdString(), "Norvale Startup Delay");
  EXPECT_EQ(FindChild<QLabel>(Form, "lblNote")->text().toStdString(),
            "Note: The database server must be running first before the server can start.  This delay allows time "
            "for this to happen.  It is normally best to NOT click the Start Now button.");
  EXPECT_EQ(Form.Timer().Interval(), 1000);
  EXPECT_TRUE(Form.Timer().Enabled());
  // The first text is taken before any tick, so three ticks give four texts.
  std::vector<std::string> Seen{Countdown(Form)};
  testing::KeepScreenshot(Form, "startup_delay");
  Form.show();
  for (int I = 0; I < 3; ++I) {
    Form.Tick();
    Seen.push_back(Countdown(Form));
  }
  EXPECT_EQ(Seen, (std::vector<std::string>{"Norvale Remote will start in 3 seconds.",
                                           "Norvale Remote will start in 2 seconds.",
                                           "Norvale Remote will start in 1 seconds.",
                                           "Norvale Remote will start in 0 seconds."}));
  // The count has reached 0, but the dialog stays open and undecided until one more tick.
  EXPECT_TRUE(Form.isVisible());
  EXPECT_FALSE(Form.Start());
  Form.Tick();
  EXPECT_FALSE(Form.isVisible());
  EXPECT_TRUE(Form.Start());
  EXPECT_FALSE(Form.Timer().Enabled());
}

TEST(StartUpDelayTest, TheTimerCountsOnItsOwn) {
  diridi::TScratchHome Home("delay");
  diridi::TRegistry R;
  ASSERT_TRUE(R.OpenKey(kNorvaleRemoteKey, true));
  // The shortest delay that opens the dialog. Here exec runs a real event loop, so the call lasts
  // about two intervals of 1000 ms.
  R.WriteFloat(kStartupDelayValue, 1);
  EXPECT_TRUE(ShowStartUpDelay(nullptr));  // one second, then zero, then it starts
}

TEST(StartUpDelayTest, StartNowAndAbort) {
  {
    TformStartUpDelay Form(nullptr, 50);
    // The click reaches Finish although the dialog was never shown or run with exec.
    FindChild<QPushButton>(Form, "btnStartNow")->click();
    EXPECT_TRUE(Form.Start());
    EXPECT_FALSE(Form.Timer().Enabled());
  }
  TformStartUpDelay Form(nullptr, 50);
  FindChild<QPushButton>(Form, "btnAbort")->click();
  EXPECT_FALSE(Form.Start());
  EXPECT_EQ(Form.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace backoffice
