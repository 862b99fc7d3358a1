// Scheduled events: named jobs of the server configuration that the server
// starts by itself when their schedule says so.
//
// The server knows nothing of what a job does: it hands the event's name to
// the application's handler (the engine manager's ServerScheduledEvent) on a
// thread of its own and records whether the run completed. The check runs
// every minute from the scheduled-event timer (server_manager.h):
//
//   for each event that exists and is not running, when ScheduledEventDue:
//     mark it running (which stamps the run's start), then start its thread
//   the thread: log "Scheduled event <name> started"; run the handler;
//     completed     -> LastRun := the run's start (saved); "... completed"
//     not completed -> LastRun unchanged (due again);    "... did not complete"
//     raised        -> LastRun unchanged;                "... error [<message>]"
//     always        -> no longer running
//
// An event is marked running before its thread starts, so no later check
// can start it a second time, however long the thread takes to get going.
//
// Threads: the check runs on the timer's thread; each run on its own
// thread (lower priority). The configuration guards the events. The runs
// are owned here and waited for when the server ends, so none outlives it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/server_admin.h"

namespace diridi {

class TDIRIDIServerManager;
class TDIRIDIScheduledEventThread;

// Whether Event is due at Now (local time): its date and time-of-day
// windows hold (bounds inclusive) and, by run type, enough whole units have
// passed since its last run (once: never ran; monthly: a later day than the
// last run, in a selected month, on the day of the month, or the first to
// fourth (32-35) or last (36) DayOfWeek of the month). A last run in the
// future is never due.
bool ScheduledEventDue(const TDIRIDIServerEventInfo& Event, TDateTime Now);

class TDIRIDIScheduledEvents {
 public:
  explicit TDIRIDIScheduledEvents(TDIRIDIServerManager& Server);
  // Waits for every run.
  ~TDIRIDIScheduledEvents();

  TDIRIDIScheduledEvents(const TDIRIDIScheduledEvents&) = delete;
  TDIRIDIScheduledEvents& operator=(const TDIRIDIScheduledEvents&) = delete;

  // One check of every event (see the header comment).
  void Check();
  // Marks the event running and starts its run; False when it does not
  // exist, already runs, or no thread could be had.
  bool StartScheduledEvent(const AnsiString& EventName);
  // Waits until no run is going on.
  void WaitForRuns();
  // Runs going on.
  Integer RunningCount();

 private:
  // Frees the runs that have ended. Under FLock.
  void ReapFinished();

  TDIRIDIServerManager& FServer;
  std::mutex FLock;
  std::vector<std::unique_ptr<TDIRIDIScheduledEventThread>> FRuns;  // guarded by FLock
};

}  // namespace diridi
