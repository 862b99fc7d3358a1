/*
 * Picks the filter entry that answers a record callback in one pass over the list, where the first
 * match wins.
 */
#include "engine/cursor/remote/callback_filter_list.h"

namespace diridi {

std::optional<TDIRIDICallbackFilterEntry> ChooseCallbackFilter(const TDIRIDICallbackFilterList* Filters,
                                                              Integer PendingFilterID) {
  if (Filters == nullptr) return std::nullopt;
  const Integer Count = Filters->CallbackFilterCount();
  for (Integer Index = 0; Index < Count; ++Index) {
    TDIRIDICallbackFilterEntry Entry = Filters->CallbackFilterAt(Index);
    // Skipped even when its RemoteID is the one asked for, so a returned entry has a function to
    // call.
    if (Entry.Function == nullptr) continue;
    if (PendingFilterID != 0 ? Entry.RemoteID == PendingFilterID : Entry.Active) return Entry;
  }
  return std::nullopt;
}

}  // namespace diridi
