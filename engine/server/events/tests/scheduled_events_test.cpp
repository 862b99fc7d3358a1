// Scheduled events: when an event is due, and its runs on a fake clock with
// the application's handler as the test's hook.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "engine/foundation/values/date_time.h"
#include "engine/server/events/scheduled_events.h"
#include "engine/server/manager/tests/server_test_support.h"

namespace diridi {
namespace {

using testing::TServerEngine;

// Repeats the private list in scheduled_events.cpp; the two must keep the same order, since only
// the numbers reach ScheduledEventDue.
enum : Byte { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };

TDateTime At(int Year, int Month, int Day, int Hour = 0, int Min = 0, int Sec = 0, int MSec = 0) {
  TDateTime Value = 0;
  // A date that cannot be encoded fails the running test instead of passing unnoticed as 0.
  EXPECT_TRUE(TryEncodeDateTime(Year, Month, Day, Hour, Min, Sec, MSec, Value));
  return Value;
}

TDateTime TimeOfDay(int Hour, int Min, int Sec = 0, int MSec = 0) {
  TDateTime Value = 0;
  EXPECT_TRUE(TryEncodeTime(Hour, Min, Sec, MSec, Value));
  return Value;
}

// Every day of 2024, all day, every weekday and month.
TDIRIDIServerEventInfo OpenEvent(Byte RunType, Word Interval = 1) {
  // EventLastRun is left at its default, which the tests rely on to mean that the event never ran.
  TDIRIDIServerEventInfo Event;
  Event.EventRunType = RunType;
  Event.EventInterval = Interval;
  Event.EventStartDate = At(2024, 1, 1);
  Event.EventEndDate = At(2024, 12, 31);
  Event.EventStartTime = 0;
  // The end bound is inclusive, so the last millisecond of the day leaves no gap before midnight.
  Event.EventEndTime = TimeOfDay(23, 59, 59, 999);
  Event.EventDays.fill(true);
  Event.EventMonths.fill(true);
  return Event;
}

// One row of the table: Change adjusts an OpenEvent of RunType, and Due is the answer expected at
// Now. An empty Change leaves the event as it is.
struct TDueCase {
  const char* Name;
  std::function<void(TDIRIDIServerEventInfo&)> Change;
  Byte RunType;
  TDateTime Now;
  bool Due;
};

TEST(ScheduledEventDueTest, Cases) {
  const std::vector<TDueCase> Cases{
      {"once, never ran", {}, rtOnce, At(2024, 3, 1, 10), true},
      {"once, ran", [](auto& E) { E.EventLastRun = At(2024, 2, 1); }, rtOnce, At(2024, 3, 1, 10), false},
      {"window start inclusive",
       [](auto& E) {
         // Now is exactly 10:00, equal to the start bound, so a strict comparison would fail this
         // row.
         E.EventStartTime = TimeOfDay(10, 0);
         E.EventEndTime = TimeOfDay(11, 0);
       },
       rtOnce, At(2024, 3, 1, 10, 0), true},
      {"window end inclusive",
       [](auto& E) {
         E.EventStartTime = TimeOfDay(10, 0);
         E.EventEndTime = TimeOfDay(11, 0);
       },
       rtOnce, At(2024, 3, 1, 11, 0), true},
      {"just before the window",
       [](auto& E) { E.EventStartTime = TimeOfDay(10, 0); }, rtOnce, At(2024, 3, 1, 9, 59, 59, 999), false},
      {"night window, late",
       [](auto& E) {
         // At 23:00 the start bound holds but the end bound, 06:00, does not.
         E.EventStartTime = TimeOfDay(22, 0);
         E.EventEndTime = TimeOfDay(6, 0);
       },
       rtOnce, At(2024, 3, 1, 23, 0), false},
      {"night window, early",
       [](auto& E) {
         // The other half of the night: 03:00 is before the end bound but also before the start,
         // 22:00.
         E.EventStartTime = TimeOfDay(22, 0);
         E.EventEndTime = TimeOfDay(6, 0);
       },
       rtOnce, At(2024, 3, 1, 3, 0), false},
      {"date window ended", [](auto& E) { E.EventEndDate = At(2024, 2, 29); }, rtOnce, At(2024, 3, 1, 10), false},
      {"date window ends today", [](auto& E) { E.EventEndDate = At(2024, 3, 1, 0, 0); }, rtOnce,
       At(2024, 3, 1, 23), true},
      {"date window not begun", [](auto& E) { E.EventStartDate = At(2024, 3, 2); }, rtOnce,
       At(2024, 3, 1, 10), false},
      {"hourly 2, 10:15 -> 12:14", [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 15); }, rtHourly,
       At(2024, 3, 1, 12, 14), false},
      {"hourly 2, 10:15 -> 12:15", [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 15); }, rtHourly,
       At(2024, 3, 1, 12, 15), true},
      {"hourly never ran", {}, rtHourly, At(2024, 3, 1, 12, 15), true},
      {"minute 2, one minute", [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 0); }, rtMinute,
       At(2024, 3, 1, 10, 1, 59), false},
      {"minute 2, two minutes", [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 0); }, rtMinute,
       At(2024, 3, 1, 10, 2), true},
      {"last run in the future", [](auto& E) { E.EventLastRun = At(2024, 3, 2); }, rtMinute,
       At(2024, 3, 1, 10), false},
      {"daily 2, a day and 23 hours",
       [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 0); }, rtDaily, At(2024, 3, 3, 9, 59), false},
      {"daily 2, two days", [](auto& E) { E.EventLastRun = At(2024, 3, 1, 10, 0); }, rtDaily,
       At(2024, 3, 3, 10, 0), true},
      // 4 March 2024 is a Monday.
      {"weekly on Mondays, a week later",
       [](auto& E) {
         E.EventDays.fill(false);
         // Index 0 is Sunday, so 1 is Monday.
         E.EventDays[1] = true;
         E.EventInterval = 1;
         // From 26 February to 4 March 2024 is exactly 7 days, as the year has a 29 February: 7 /
         // 7 = 1 whole week, which meets the interval of 1.
         E.EventLastRun = At(2024, 2, 26, 10);
       },
       rtWeekly, At(2024, 3, 4, 10), true},
      {"weekly on Mondays, on a Tuesday",
       [](auto& E) {
         E.EventDays.fill(false);
         E.EventDays[1] = true;
         E.EventInterval = 1;
         // Eight days have passed, so the interval is met and only the weekday makes the event not
         // due.
         E.EventLastRun = At(2024, 2, 26, 10);
       },
       rtWeekly, At(2024, 3, 5, 10), false},
      {"weekly on Mondays, not a whole week",
       [](auto& E) {
         E.EventDays.fill(false);
         E.EventDays[1] = true;
         E.EventInterval = 1;
         // An hour short of a week: 7 / 7 - 3600000 / 604800000 = 0.994, which truncates to 0
         // whole weeks.
         E.EventLastRun = At(2024, 2, 26, 11);
       },
       rtWeekly, At(2024, 3, 4, 10), false},
      {"monthly 31 in April", [](auto& E) { E.EventDayOfMonth = 31; }, rtMonthly, At(2024, 4, 30, 10), false},
      {"monthly 31 on 31 March", [](auto& E) { E.EventDayOfMonth = 31; }, rtMonthly, At(2024, 3, 31, 10),
       true},
      {"monthly 31, month not selected",
       [](auto& E) {
         E.EventDayOfMonth = 31;
         // Months are indexed from 0, so 2 is March.
         E.EventMonths[2] = false;
       },
       rtMonthly, At(2024, 3, 31, 10), false},
      {"monthly first Monday",
       [](auto& E) {
         E.EventDayOfMonth = 32;
         // Counted from 1 for Sunday, unlike the index into EventDays: Monday is 2 here and 1
         // there.
         E.EventDayOfWeek = 2;
       },
       rtMonthly, At(2024, 3, 4, 10), true},
      {"monthly first Monday, on the second",
       [](auto& E) {
         // 11 March 2024 is a Monday too, but the second of the month.
         E.EventDayOfMonth = 32;
         E.EventDayOfWeek = 2;
       },
       rtMonthly, At(2024, 3, 11, 10), false},
      {"monthly first Monday, ran today",
       [](auto& E) {
         E.EventDayOfMonth = 32;
         E.EventDayOfWeek = 2;
         // Two hours earlier on the same day: the day number is not later than the last run's, so
         // the event is not due although the weekday fits.
         E.EventLastRun = At(2024, 3, 4, 8);
       },
       rtMonthly, At(2024, 3, 4, 10), false},
      // 29 March 2024 is the last Friday of March.
      {"monthly last Friday",
       [](auto& E) {
         E.EventDayOfMonth = 36;
         E.EventDayOfWeek = 6;
       },
       rtMonthly, At(2024, 3, 29, 10), true},
      {"monthly last Friday, on the fourth",
       [](auto& E) {
         // March 2024 has five Fridays, so the fourth, on the 22nd, is not the last.
         E.EventDayOfMonth = 36;
         E.EventDayOfWeek = 6;
       },
       rtMonthly, At(2024, 3, 22, 10), false},
      {"monthly day 0", [](auto& E) { E.EventDayOfMonth = 0; }, rtMonthly, At(2024, 3, 4, 10), false},
      {"monthly day 37",
       [](auto& E) {
         // 4 March would fit as the first Monday, so only the number 37 can make this row not due.
         E.EventDayOfMonth = 37;
         E.EventDayOfWeek = 2;
       },
       rtMonthly, At(2024, 3, 4, 10), false},
      {"unknown run type", {}, 9, At(2024, 3, 4, 10), false},
  };
  for (const TDueCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Rows have an interval of 2 unless Change sets another, so one whole unit is not enough:
    // 10:15 to 12:14 is 119 minutes, which truncates to 1 hour.
    TDIRIDIServerEventInfo Event = OpenEvent(Case.RunType, 2);
    // Calling an empty std::function throws, hence the test for the rows without a change.
    if (Case.Change) Case.Change(Event);
    EXPECT_EQ(ScheduledEventDue(Event, Case.Now), Case.Due);
  }
}

// The application's handler, scripted by the test.
struct THandler {
  std::function<bool(const AnsiString&)> Run = [](const AnsiString&) { return true; };
  // Atomic because runs of different events can call the handler at the same time on their own
  // threads.
  std::atomic<int> Calls{0};
};

class ScheduledEventsTest : public ::testing::Test {
 protected:
  ScheduledEventsTest() {
    // The callback gets the fixture's Handler as a plain pointer, so Handler has to outlive the
    // runs. It counts the call before calling Run, so a run that throws is counted too.
    E.M->SetServerScheduledEventCallback(&Handler, [](void* Data, const AnsiString& Name, bool& Completed) {
      auto* H = static_cast<THandler*>(Data);
      ++H->Calls;
      Completed = H->Run(Name);
    });
    // Lies inside the windows of OpenEvent, so the events added by the tests are due at the first
    // check.
    E.Clock.SetNow(At(2024, 3, 1, 10, 0));
    Server = std::make_unique<TDIRIDIServerManager>(E.Settings(), E.Clock);
  }
  // Ends the server, and with it any run still going, while Handler and the engine still exist.
  ~ScheduledEventsTest() override { Server.reset(); }

  TDIRIDIServerConfiguration& Config() { return Server->Configuration(); }
  // One check, and every run it started waited for.
  void CheckAndWait() {
    Server->CheckScheduledEvents();
    // The check only starts threads; without this wait the assertions that follow would race with
    // them.
    Server->ScheduledEvents().WaitForRuns();
  }
  TDIRIDIServerEventInfo Read(const AnsiString& Name, bool* InProgress = nullptr) {
    TDIRIDIServerEventInfo Event;
    bool Running = false;
    EXPECT_TRUE(Config().GetEvent(Name, Event, Running));
    if (InProgress != nullptr) *InProgress = Running;
    return Event;
  }
  // Matches category and event type as well as text, so a message logged at the wrong level does
  // not count.
  bool Logged(const AnsiString& Text, TLogCategory Category) {
    for (const TDIRIDILogRecord& R : E.Log.With(Text)) {
      if (R.Category == Category && R.EventType == leScheduledEvent) return true;
    }
    return false;
  }

  // Declared before Server, which uses its settings and clock, and so destroyed after it.
  TServerEngine E;
  THandler Handler;
  std::unique_ptr<TDIRIDIServerManager> Server;
};

TEST_F(ScheduledEventsTest, ACompletedRunRecordsItsStartAsLastRunAndOnceNeverRunsAgain) {
  ASSERT_TRUE(Config().AddEvent("Nightly", OpenEvent(rtOnce)));
  const TDateTime Start = E.Clock.Now();
  Handler.Run = [this](const AnsiString&) {
    // Moves the clock during the run so that start and end differ: the last run must read
    // 10:00:00, not 10:01:30.
    E.Clock.Advance(90000);  // the run takes a minute and a half
    return true;
  };
  CheckAndWait();
  EXPECT_EQ(Handler.Calls, 1);
  // Starts as true so that the check for false proves Read has set it.
  bool InProgress = true;
  EXPECT_EQ(Read("Nightly", &InProgress).EventLastRun, Start);
  EXPECT_FALSE(InProgress);
  EXPECT_TRUE(Logged("Scheduled event Nightly started", lcInformation));
  EXPECT_TRUE(Logged("Scheduled event Nightly completed", lcInformation));
  // A minute later the windows still hold, so only the recorded last run keeps the event from
  // running again.
  E.Clock.Advance(60000);
  CheckAndWait();
  EXPECT_EQ(Handler.Calls, 1);
}

TEST_F(ScheduledEventsTest, ARunThatDidNotCompleteLeavesLastRunAndRunsAgain) {
  ASSERT_TRUE(Config().AddEvent("Nightly", OpenEvent(rtOnce)));
  Handler.Run = [](const AnsiString&) { return false; };
  CheckAndWait();
  // Still 0, which is what makes an rtOnce event due at the next check.
  EXPECT_EQ(Read("Nightly").EventLastRun, 0);
  EXPECT_TRUE(Logged("Scheduled event Nightly did not complete", lcWarning));
  E.Clock.Advance(60000);
  CheckAndWait();
  EXPECT_EQ(Handler.Calls, 2);
}

TEST_F(ScheduledEventsTest, AFailingHandlerIsLoggedAndLeavesLastRun) {
  ASSERT_TRUE(Config().AddEvent("Nightly", OpenEvent(rtMinute)));
  // The return type must be spelled out: a body that only throws would deduce void, which does not
  // fit a function returning bool.
  Handler.Run = [](const AnsiString&) -> bool { throw std::runtime_error("disk full"); };
  CheckAndWait();
  EXPECT_TRUE(Logged("Scheduled event Nightly error [disk full]", lcError));
  bool InProgress = true;
  EXPECT_EQ(Read("Nightly", &InProgress).EventLastRun, 0);
  // The mark is cleared after an error too, so the event can be started again.
  EXPECT_FALSE(InProgress);
}

TEST_F(ScheduledEventsTest, ARunningEventIsNeverStartedTwice) {
  // With interval 0 both events are due at every check although the clock stands still, so only
  // the mark can hold back a second start.
  ASSERT_TRUE(Config().AddEvent("Slow", OpenEvent(rtMinute, 0)));
  // How many of the checks find this event idle again depends on thread timing, so its starts are
  // only bounded from below.
  ASSERT_TRUE(Config().AddEvent("Quick", OpenEvent(rtMinute, 0)));
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false;
  Handler.Run = [&](const AnsiString& Name) {
    if (Name != "Slow") return true;
    std::unique_lock Guard(Lock);
    // The predicate also covers a run that gets here after Release was set, when the notification
    // has already passed.
    Changed.wait(Guard, [&] { return Release; });
    return true;
  };
  // Checks in a row, as fast as they come: the slow run may not even have
  // begun when the next check looks.
  for (int I = 0; I < 5; ++I) Server->CheckScheduledEvents();
  bool InProgress = false;
  Read("Slow", &InProgress);
  // Holds even if the thread has not begun, because StartScheduledEvent sets the mark before it
  // starts the thread.
  EXPECT_TRUE(InProgress);
  {
    std::lock_guard Guard(Lock);
    Release = true;
  }
  Changed.notify_all();
  // The handler refers to Lock, Changed and Release on this stack frame, so the runs must end
  // before the test returns.
  Server->ScheduledEvents().WaitForRuns();
  EXPECT_EQ(E.Log.With("Scheduled event Slow started").size(), 1u);
  // The other event ran independently, at every check.
  EXPECT_GE(E.Log.With("Scheduled event Quick started").size(), 1u);
}

TEST_F(ScheduledEventsTest, AnEventDeletedWhileItRunsIsLeftAlone) {
  ASSERT_TRUE(Config().AddEvent("Gone", OpenEvent(rtOnce)));
  Handler.Run = [this](const AnsiString& Name) {
    // Deletes the event from within its own run, so Execute then records the last run and clears
    // the mark for a name that no longer exists.
    EXPECT_TRUE(Config().DeleteEvent(Name));
    return true;
  };
  CheckAndWait();
  std::vector<AnsiString> Names;
  Config().GetEventList(Names);
  // Neither of those late updates may bring the event back.
  EXPECT_TRUE(Names.empty());
  EXPECT_TRUE(Logged("Scheduled event Gone completed", lcInformation));
}

TEST_F(ScheduledEventsTest, AnInstalledCheckTakesThePlaceOfTheServersOwn) {
  ASSERT_TRUE(Config().AddEvent("Nightly", OpenEvent(rtOnce)));
  int Checks = 0;
  Server->SetOnCheckScheduledEvents([&](TDIRIDIServerManager& Owner) {
    EXPECT_EQ(&Owner, Server.get());
    ++Checks;
  });
  // The installed check starts nothing, so the handler is not called although the event is due.
  CheckAndWait();
  EXPECT_EQ(Checks, 1);
  EXPECT_EQ(Handler.Calls, 0);
  // An empty function brings back the server's own check, which finds the event still due because
  // it never ran.
  Server->SetOnCheckScheduledEvents({});
  CheckAndWait();
  EXPECT_EQ(Handler.Calls, 1);
}

TEST_F(ScheduledEventsTest, WithoutAHandlerEveryDueEventDoesNotComplete) {
  // Takes away the handler set by the fixture. Completed starts as false in Execute and nothing
  // sets it, so the run counts as not completed and not as an error.
  E.M->SetServerScheduledEventCallback(nullptr, nullptr);
  ASSERT_TRUE(Config().AddEvent("Nightly", OpenEvent(rtOnce)));
  CheckAndWait();
  EXPECT_TRUE(Logged("Scheduled event Nightly did not complete", lcWarning));
  EXPECT_EQ(Read("Nightly").EventLastRun, 0);
}

}  // namespace
}  // namespace diridi
