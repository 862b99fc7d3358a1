// Timers, the hourglass, numbered messages to every form, pickers and spin
// edits, and SIGTERM as the end of the session.
#include "platform/ui/ui_services.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <algorithm>

#include "engine/foundation/exceptions.h"
#include "platform/format/date_time_text.h"
#include "platform/ui/pickers.h"

namespace diridi {
namespace {

// Runs the event loop until Done() or five seconds.
bool WaitFor(const std::function<bool()>& Done) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done() && Clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // Asks once more, so a condition met during the last round of events still counts when the time
  // is up.
  return Done();
}

TEST(UiServicesTest, TimerTicksWhileEnabled) {
  TTimer Timer;
  int Ticks = 0;
  Timer.OnTimer = [&] { ++Ticks; };
  Timer.SetInterval(5);
  // Setting an interval does not start the timer; it ticks only after SetEnabled(true).
  EXPECT_FALSE(Timer.Enabled());
  QApplication::processEvents();
  EXPECT_EQ(Ticks, 0);
  Timer.SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return Ticks >= 3; }));
  // The timer still reports itself as enabled at 0, and a later interval above 0 makes it tick
  // again without another SetEnabled.
  Timer.SetInterval(0);  // no ticks at an interval of 0
  const int At = Ticks;
  QApplication::processEvents();
  EXPECT_EQ(Ticks, At);
  EXPECT_TRUE(Timer.Enabled());
  Timer.SetInterval(5);
  EXPECT_TRUE(WaitFor([&] { return Ticks > At; }));
  Timer.SetEnabled(false);
}

TEST(UiServicesTest, HourglassNests) {
  EXPECT_FALSE(THourglass::Shown());
  {
    THourglass Outer;
    EXPECT_TRUE(THourglass::Shown());
    {
      THourglass Inner;
      EXPECT_TRUE(THourglass::Shown());
    }
    // The inner hourglass has ended, but the cursor must stay until the outer one ends too.
    EXPECT_TRUE(THourglass::Shown());
  }
  EXPECT_FALSE(THourglass::Shown());
}

TEST(UiServicesTest, NumberedMessagesReachEveryForm) {
  const Integer Message = RegisterFormMessage("ZOZ.I_am_the_Eggman!");
  EXPECT_GE(Message, 0xC000);
  // The same name gives the same number again, and another name gives a different one, so separate
  // parts of a program can agree on a message by name.
  EXPECT_EQ(RegisterFormMessage("ZOZ.I_am_the_Eggman!"), Message);
  EXPECT_NE(RegisterFormMessage("another"), Message);
  QWidget Main;
  QWidget About;
  std::vector<std::string> Got;
  SetFormMessageHandler(&Main, [&](Integer M, std::intptr_t W, std::intptr_t L) {
    Got.push_back("main " + std::to_string(M - Message) + " " + std::to_string(W) + " " + std::to_string(L));
  });
  SetFormMessageHandler(&About, [&](Integer M, std::intptr_t W, std::intptr_t) {
    Got.push_back("about " + std::to_string(W));
  });
  PostMessageToAllForms(Message, 1, 42);
  EXPECT_TRUE(Got.empty());  // posted, not sent
  EXPECT_TRUE(WaitFor([&] { return Got.size() == 2; }));
  // Sorted because the test does not rely on which form is reached first.
  std::sort(Got.begin(), Got.end());
  // The 0 is M - Message: the form received the very number that was posted, followed by both
  // parameters.
  EXPECT_EQ(Got, (std::vector<std::string>{"about 1", "main 0 1 42"}));
}

TEST(UiServicesTest, SigtermIsOneEndOfSessionInTheEventLoop) {
  int Ends = 0;
  InstallEndOfSessionHandler([&] { ++Ends; });
  raise(SIGTERM);
  // raise() returns only after the signal handler has run, so a count of 0 shows that the callback
  // is left to the event loop.
  EXPECT_EQ(Ends, 0);  // not inside the signal handler
  EXPECT_TRUE(WaitFor([&] { return Ends == 1; }));
  raise(SIGTERM);
  QApplication::processEvents();
  QApplication::processEvents();
  // A second SIGTERM does not report another end; the events are processed twice to give a wrong
  // second call the chance to appear.
  EXPECT_EQ(Ends, 1);
  // The callback refers to the local Ends and must not stay installed after the test returns.
  InstallEndOfSessionHandler(nullptr);
}

TEST(PickersTest, DateTimesAndSpinEdits) {
  const TDateTime Afternoon = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  EXPECT_EQ(ToQDateTime(Afternoon), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 45)));
  // Times are days as floating point numbers; 1e-9 of a day is about 0.09 ms, so even an error of
  // one millisecond would fail.
  EXPECT_NEAR(FromQDateTime(ToQDateTime(Afternoon)), Afternoon, 1e-9);
  EXPECT_EQ(ToQDateTime(MinDateTime).date(), QDate(1, 1, 1));
  // A day count far beyond the supported dates throws instead of giving an invalid date.
  EXPECT_THROW(ToQDateTime(1e9), EDIRIDIConvertError);

  TDateTimePicker Picker(pkDateTime);
  int Changes = 0;
  Picker.OnChange = [&] { ++Changes; };
  Picker.SetValue(Afternoon);
  EXPECT_NEAR(Picker.Value(), EncodeDateTime(2024, 3, 5, 14, 7, 9, 45), 1e-9);
  // Setting the value from code also calls OnChange, and just once although date and time both
  // change.
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(Picker.calendarPopup());
  TDateTimePicker Time(pkTime);
  EXPECT_FALSE(Time.calendarPopup());
  // In Qt's formats lower-case "mm" means minutes; months are "MM".
  EXPECT_TRUE(Time.displayFormat().contains(QStringLiteral("mm")));

  TSpinEdit Delay(0, 99);
  // Values outside the range are moved to the nearest end and not refused: 150 becomes 99, -3
  // becomes 0.
  Delay.SetValue(150);
  EXPECT_EQ(Delay.Value(), 99);
  Delay.SetValue(-3);
  EXPECT_EQ(Delay.Value(), 0);
}

}  // namespace
}  // namespace diridi
