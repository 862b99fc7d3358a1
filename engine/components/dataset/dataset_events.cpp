/*
 * Static callback targets that turn engine callbacks into dataset events. Each one casts its
 * untyped client pointer back to the TDataSetEvents it was attached with, tests that the event is
 * assigned, widens any text and calls the handler with Sender.
 */
#include "engine/components/dataset/dataset_events.h"

#include "platform/dataset/dataset_text.h"

namespace diridi {

namespace {
const TDataSetEvents& EventsOf(void* ClientData) { return *static_cast<const TDataSetEvents*>(ClientData); }
}  // namespace

void TDataSetEvents::ProgressRelay(void* ClientData, Word PercentDone) {
  const TDataSetEvents& E = EventsOf(ClientData);
  if (E.HasProgress()) (*E.Progress)(E.Sender, PercentDone);
}

void TDataSetEvents::SteppedProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone) {
  const TDataSetEvents& E = EventsOf(ClientData);
  if (E.HasStepped()) (*E.Stepped)(E.Sender, ToWide(Step), PercentDone);
}

void TDataSetEvents::LogRelay(void* ClientData, const AnsiString& Message) {
  const TDataSetEvents& E = EventsOf(ClientData);
  if (E.WantLog()) (*E.Log)(E.Sender, ToWide(Message));
}

void TDataSetEvents::DataLostRelay(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                                   bool& StopAsking) {
  const TDataSetEvents& E = EventsOf(ClientData);
  // Continue and StopAsking go through by reference, so without a handler they keep the values the
  // caller gave them.
  if (E.WantDataLost()) (*E.DataLost)(E.Sender, Cause, ToWide(ContextInfo), Continue, StopAsking);
}

}  // namespace diridi
