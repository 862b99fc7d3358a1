// The callback filters of a cursor as the server's record callbacks reach
// them.
//
// A remote callback filter is judged by the server calling back to the
// client once per record (callback type 1). The callback names the cursor
// but not the filter, so the client answers with the filter that the
// request under way is about (the one being activated or reset); only a
// request that names no single filter falls back to the first active
// callback filter of the cursor. The cursor's filter set fills this list;
// the receive loop only reads it.
#pragma once

#include <optional>

#include "engine/cursor/filters/filter_scan.h"
#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

struct TDIRIDICallbackFilterEntry {
  // The server's handle of the filter.
  Integer RemoteID = 0;
  bool Active = false;
  pDIRIDIFilterFunction Function = nullptr;
  TDIRIDIBaseObject* ClientData = nullptr;
};

class TDIRIDICallbackFilterList {
 public:
  virtual ~TDIRIDICallbackFilterList() = default;
  // The cursor's callback filters in evaluation order (other filters need
  // not be listed).
  virtual Integer CallbackFilterCount() const = 0;
  virtual TDIRIDICallbackFilterEntry CallbackFilterAt(Integer Index) const = 0;
};

// The filter that answers a record callback: the callback filter whose
// RemoteID is PendingFilterID, or, when that is 0, the first active
// callback filter. None when the named filter is not there (a request
// about one filter is never answered by another) or no filter is active.
std::optional<TDIRIDICallbackFilterEntry> ChooseCallbackFilter(const TDIRIDICallbackFilterList* Filters,
                                                              Integer PendingFilterID);

}  // namespace diridi
