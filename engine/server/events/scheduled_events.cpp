/*
 * Picks out the configured events that are due and carries out their runs. Check passes each idle
 * event through ScheduledEventDue, which compares day numbers and milliseconds of the day, and
 * hands the due ones to StartScheduledEvent. That marks the event, starts a
 * TDIRIDIScheduledEventThread and keeps it in FRuns; the thread's Execute calls the handler,
 * records the outcome and clears the mark. The mark lives in the configuration and is what ties
 * the checks and the run threads together.
 */
#include "engine/server/events/scheduled_events.h"

#include <cmath>
#include <exception>

#include "engine/foundation/os/threads.h"
#include "engine/foundation/values/date_time.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/server_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

namespace {

// The order fixes the numbers EventRunType is compared with, rtOnce 0 to rtMinute 5, so inserting
// a type in the middle would change what existing events mean.
enum : Byte { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };

constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerDay = 86400000.0;
constexpr double kMsPerWeek = 604800000.0;

// A moment as its day number (D) and milliseconds of the day (T).
struct TMoment {
  LargeInt Day = 0;
  LargeInt Ms = 0;
};

bool MomentOf(TDateTime Value, TMoment& Moment) {
  TDIRIDITimeStamp Stamp;
  if (!TryDateTimeToTimeStamp(Value, Stamp)) return false;
  Moment.Day = Stamp.Date;
  Moment.Ms = Stamp.Time;
  return true;
}

// Whole units from First to Second (toward zero), from the days between
// them and the difference of their times of day.
LargeInt UnitsBetween(const TMoment& First, const TMoment& Second, double DaysPerUnit,
                      double MsPerUnit) {
  // The two parts may differ in sign: in days, 1 March 10:00 to 3 March 09:59 is 2 - 60000 /
  // 86400000 = 1.9993, which truncates to 1.
  const double Units = static_cast<double>(Second.Day - First.Day) / DaysPerUnit +
                       static_cast<double>(Second.Ms - First.Ms) / MsPerUnit;
  return static_cast<LargeInt>(std::trunc(Units));
}

bool MonthlyDayHolds(const TDIRIDIServerEventInfo& Event, TDateTime Now, int DayOfMonth) {
  if (Event.EventDayOfMonth >= 1 && Event.EventDayOfMonth <= 31) {
    return DayOfMonth == Event.EventDayOfMonth;
  }
  return IsNthDayOfWeekInMonth(Event.EventDayOfMonth, Event.EventDayOfWeek, Now);
}

// Rethrows the exception to learn its type. Error must not be null, so call this from a catch
// handler with std::current_exception().
AnsiString MessageOf(const std::exception_ptr& Error) {
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

bool ScheduledEventDue(const TDIRIDIServerEventInfo& Event, TDateTime Now) {
  TMoment At, Last, StartDate, EndDate, StartTime, EndTime;
  // A value that cannot be converted makes the event not due.
  if (!MomentOf(Now, At) || !MomentOf(Event.EventLastRun, Last) ||
      !MomentOf(Event.EventStartDate, StartDate) || !MomentOf(Event.EventEndDate, EndDate) ||
      !MomentOf(Event.EventStartTime, StartTime) || !MomentOf(Event.EventEndTime, EndTime)) {
    return false;
  }
  // The window cannot span midnight: with 22:00 to 06:00 no time of day is both late enough and
  // early enough.
  const bool TimeWindow = StartTime.Ms <= At.Ms && At.Ms <= EndTime.Ms;
  // Only day numbers are compared, so an end date stored as midnight still admits that whole day.
  const bool DateWindow = StartDate.Day <= At.Day && At.Day <= EndDate.Day;
  if (!TimeWindow || !DateWindow) return false;
  const auto Enough = [&](double DaysPerUnit, double MsPerUnit) {
    const LargeInt Units = UnitsBetween(Last, At, DaysPerUnit, MsPerUnit);
    // An interval of 0 is met by zero whole units, so such an event is due again straight after a
    // run.
    return Units >= 0 && Units >= Event.EventInterval;
  };
  switch (Event.EventRunType) {
    case rtOnce:
      return Event.EventLastRun == 0;
    case rtMinute:
      return Enough(1.0 / 1440, kMsPerMinute);
    case rtHourly:
      return Enough(1.0 / 24, kMsPerHour);
    case rtDaily:
      return Enough(1.0, kMsPerDay);
    case rtWeekly:
      // DayOfWeek counts from 1 for Sunday and the array from 0: a Monday gives 2 and reads
      // EventDays[1].
      return Enough(7.0, kMsPerWeek) && Event.EventDays[DayOfWeek(Now) - 1];
    case rtMonthly: {
      // Keeps the event from running twice on its day; EventInterval plays no part in monthly
      // events.
      if (At.Day <= Last.Day) return false;
      const TDIRIDIDateParts Parts = DecodeDateTime(Now);
      return Event.EventMonths[Parts.Month - 1] && MonthlyDayHolds(Event, Now, Parts.Day);
    }
    default:
      return false;
  }
}

// One run of one event.
class TDIRIDIScheduledEventThread : public TDIRIDIThread {
 public:
  TDIRIDIScheduledEventThread(TDIRIDIServerManager& Server, const AnsiString& EventName)
      : TDIRIDIThread(tpLower), FServer(Server), FEventName(EventName) {}
  // Waits here and not in the base destructor, because Execute uses FServer and FEventName, which
  // are gone by the time the base is destroyed.
  ~TDIRIDIScheduledEventThread() override { TerminateAndWait(); }

 protected:
  void Execute() override {
    TDIRIDIServerConfiguration& Config = FServer.Configuration();
    const AnsiString Prefix = "Scheduled event " + FEventName;
    try {
      FServer.LogEvent(lcInformation, leScheduledEvent, Prefix + " started");
      bool Completed = false;
      GetEngineManager().ServerScheduledEvent(FEventName, Completed);
      if (Completed) {
        // Must come before the mark is cleared below: a check in between would find the event idle
        // with its old last run and start it again.
        Config.ModifyEventLastRun(FEventName);
        FServer.LogEvent(lcInformation, leScheduledEvent, Prefix + " completed");
      } else {
        FServer.LogEvent(lcWarning, leScheduledEvent, Prefix + " did not complete");
      }
    } catch (...) {
      // Logging can throw as well; swallowing that lets control go on to clear the mark.
      try {
        FServer.LogEvent(lcError, leScheduledEvent,
                         Prefix + " error [" + MessageOf(std::current_exception()) + "]");
      } catch (...) {
      }
    }
    try {
      // Reached after every outcome above, since an event left marked would be skipped by later
      // checks.
      Config.ModifyEventInProgress(FEventName, false);
    } catch (...) {
    }
  }

 private:
  TDIRIDIServerManager& FServer;
  const AnsiString FEventName;
};

TDIRIDIScheduledEvents::TDIRIDIScheduledEvents(TDIRIDIServerManager& Server) : FServer(Server) {}

TDIRIDIScheduledEvents::~TDIRIDIScheduledEvents() { WaitForRuns(); }

void TDIRIDIScheduledEvents::Check() {
  TDIRIDIServerConfiguration& Config = FServer.Configuration();
  std::vector<AnsiString> Names;
  Config.GetEventList(Names);
  for (const AnsiString& Name : Names) {
    TDIRIDIServerEventInfo Event;
    bool InProgress = false;
    if (!Config.GetEvent(Name, Event, InProgress) || InProgress) continue;
    // FLock is not held here, because StartScheduledEvent takes it and std::mutex is not
    // recursive.
    if (ScheduledEventDue(Event, FServer.Clock().Now())) StartScheduledEvent(Name);
  }
}

bool TDIRIDIScheduledEvents::StartScheduledEvent(const AnsiString& EventName) {
  TDIRIDIServerConfiguration& Config = FServer.Configuration();
  // Makes reading and setting the mark one step, so two callers cannot both find the event idle.
  std::lock_guard Guard(FLock);
  ReapFinished();
  TDIRIDIServerEventInfo Event;
  bool InProgress = false;
  if (!Config.GetEvent(EventName, Event, InProgress) || InProgress) return false;
  if (!Config.ModifyEventInProgress(EventName, true)) return false;
  try {
    auto Run = std::make_unique<TDIRIDIScheduledEventThread>(FServer, EventName);
    Run->Start();
    FRuns.push_back(std::move(Run));
  } catch (...) {
    Config.ModifyEventInProgress(EventName, false);
    FServer.LogEvent(lcError, leScheduledEvent,
                     "Scheduled event " + EventName + " error [" +
                         MessageOf(std::current_exception()) + "]");
    return false;
  }
  return true;
}

void TDIRIDIScheduledEvents::ReapFinished() {
  std::erase_if(FRuns, [](const std::unique_ptr<TDIRIDIScheduledEventThread>& Run) {
    // Erasing a run destroys its thread object, which waits for the thread; taking only finished
    // ones keeps that wait short under FLock.
    return Run->Finished();
  });
}

Integer TDIRIDIScheduledEvents::RunningCount() {
  std::lock_guard Guard(FLock);
  ReapFinished();
  return static_cast<Integer>(FRuns.size());
}

void TDIRIDIScheduledEvents::WaitForRuns() {
  std::vector<std::unique_ptr<TDIRIDIScheduledEventThread>> Runs;
  {
    std::lock_guard Guard(FLock);
    // Takes the runs out under the lock and waits without it, so a long run does not block
    // StartScheduledEvent or RunningCount.
    Runs.swap(FRuns);
  }
  for (auto& Run : Runs) Run->WaitFor();
}

}  // namespace diridi
