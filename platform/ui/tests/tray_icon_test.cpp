// The tray icon: the recording fake, and the real one without a tray (the
// offscreen platform has none), showing a balloon without harm.
#include "platform/ui/tray_icon.h"

#include <gtest/gtest.h>

namespace diridi {
namespace {

// The handlers hold a reference to Chosen, so the vector must still exist whenever an item is
// clicked. The "-" entry is a separator and has no handler.
std::vector<TTrayMenuItem> ShellMenu(std::vector<std::string>& Chosen) {
  return {{u"Open Norvale", [&Chosen] { Chosen.push_back("open"); }},
          {u"-", nullptr},
          {u"Exit", [&Chosen] { Chosen.push_back("exit"); }}};
}

TEST(TrayIconTest, RecordingFakeKeepsWhatItWasAskedToShow) {
  TRecordingTrayIcon Tray;
  std::vector<std::string> Chosen;
  Tray.SetHint(u"Right+click for menu");
  Tray.SetMenu(ShellMenu(Chosen));
  Tray.OnRestore = [&Chosen] { Chosen.push_back("restore"); };
  Tray.SetVisible(true);
  Tray.ShowBalloon(u"Error transmitting data", u"Unable to send email and data.", biError, 255000);
  EXPECT_EQ(Tray.Hint(), u"Right+click for menu");
  ASSERT_EQ(Tray.Balloons().size(), 1u);
  EXPECT_EQ(Tray.Balloons()[0].Title, u"Error transmitting data");
  EXPECT_EQ(Tray.Balloons()[0].Text, u"Unable to send email and data.");
  EXPECT_EQ(Tray.Balloons()[0].Icon, biError);
  EXPECT_EQ(Tray.Balloons()[0].TimeoutMs, 255000);
  // Items are chosen by their exact caption. An unknown one returns false and runs nothing.
  EXPECT_TRUE(Tray.ChooseMenuItem(u"Exit"));
  EXPECT_FALSE(Tray.ChooseMenuItem(u"Settings"));
  Tray.Click();
  // "open" is missing because that item was never chosen; the order is that of the calls above.
  EXPECT_EQ(Chosen, (std::vector<std::string>{"exit", "restore"}));
  EXPECT_TRUE(Tray.Visible());
}

TEST(TrayIconTest, RealIconCopesWithoutATray) {
  // The rest of the test depends on this: with a tray present, the calls below would create a real
  // icon.
  EXPECT_FALSE(TSystemTrayIcon::TrayAvailable());
  TSystemTrayIcon Tray;
  std::vector<std::string> Chosen;
  Tray.SetHint(u"Right+click for menu");
  Tray.SetMenu(ShellMenu(Chosen));
  Tray.SetVisible(true);
  Tray.ShowBalloon(u"Data transmitted with alerts", u"See batch notes for alert detail.", biWarning, 255000);
  Tray.ShowBalloon(u"", u"", biNone, 0);
  // Visible() tells what was last asked for, not whether an icon is on the screen.
  EXPECT_TRUE(Tray.Visible());
  Tray.SetVisible(false);
  EXPECT_FALSE(Tray.Visible());
  EXPECT_TRUE(Chosen.empty());
}

}  // namespace
}  // namespace diridi
