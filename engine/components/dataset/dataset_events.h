// The relay from an engine operation's callbacks (progress, stepped
// progress, log lines, data-lost questions) to the events of the dataset
// that runs it.
//
// An operation names the events it reports through and attaches them to
// what runs it (a cursor, or an SQL statement: both take the same
// callbacks) with a TDataSetEventScope for its run; the callbacks are
// detached when the scope ends, however the operation ends. Only events
// that are assigned are attached, and the scope's Want answers tell the
// engine (and a server) which callbacks to send at all.
//
// Used on the dataset's thread, as the dataset.
#pragma once

#include "engine/components/dataset/dataset.h"

namespace diridi {

struct TDataSetEvents {
  TDIRIDIDataSet* Sender = nullptr;
  const TProgressEvent* Progress = nullptr;
  const TSteppedProgressEvent2* Stepped = nullptr;
  const TDataSetLogEvent* Log = nullptr;
  const TDataLostEvent* DataLost = nullptr;

  bool HasProgress() const { return Progress != nullptr && *Progress; }
  bool HasStepped() const { return Stepped != nullptr && *Stepped; }
  // Progress of either kind.
  bool WantProgress() const { return HasProgress() || HasStepped(); }
  bool WantLog() const { return Log != nullptr && *Log; }
  bool WantDataLost() const { return DataLost != nullptr && *DataLost; }

  // The callbacks; ClientData is the TDataSetEvents.
  static void ProgressRelay(void* ClientData, Word PercentDone);
  static void SteppedProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone);
  static void LogRelay(void* ClientData, const AnsiString& Message);
  static void DataLostRelay(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                            bool& StopAsking);
};

// Attaches the assigned events of Events to Target for the scope's life.
template <typename TTarget>
class TDataSetEventScope {
 public:
  TDataSetEventScope(TTarget& Target, const TDataSetEvents& Events)
      : FTarget(Target),
        FEvents(Events),
        FProgress(Events.HasProgress()),
        FStepped(Events.HasStepped()),
        FLog(Events.WantLog()),
        FDataLost(Events.WantDataLost()) {
    void* Data = &FEvents;
    if (FProgress) FTarget.SetProgressCallback(Data, &TDataSetEvents::ProgressRelay);
    if (FStepped) FTarget.SetSteppedProgressCallback(Data, &TDataSetEvents::SteppedProgressRelay);
    if (FLog) FTarget.SetLogCallback(Data, &TDataSetEvents::LogRelay);
    if (FDataLost) FTarget.SetDataLostCallback(Data, &TDataSetEvents::DataLostRelay);
  }
  ~TDataSetEventScope() {
    if (FProgress) FTarget.SetProgressCallback(nullptr, nullptr);
    if (FStepped) FTarget.SetSteppedProgressCallback(nullptr, nullptr);
    if (FLog) FTarget.SetLogCallback(nullptr, nullptr);
    if (FDataLost) FTarget.SetDataLostCallback(nullptr, nullptr);
  }
  TDataSetEventScope(const TDataSetEventScope&) = delete;
  TDataSetEventScope& operator=(const TDataSetEventScope&) = delete;

  // The callbacks attached, as the engine is to be told of them.
  bool WantProgress() const { return FProgress || FStepped; }
  bool WantLog() const { return FLog; }
  bool WantDataLost() const { return FDataLost; }

 private:
  TTarget& FTarget;
  TDataSetEvents FEvents;
  const bool FProgress, FStepped, FLog, FDataLost;
};

}  // namespace diridi
