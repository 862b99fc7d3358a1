// The screen: where the device "Screen" shows pages, and where a report asks
// the user for its search values. The report layer has no window of its
// own; the GUI library installs both hooks (platform/report/gui), and
// without them the screen device is an error and no search dialog shows.
//
// The hooks are set and read on the user-interface thread.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"
#include "platform/report/layout/page_model.h"

namespace diridi {

class TReport;

struct TReportScreenOptions {
  bool AllowPrintToFile = false;
  AnsiString PrinterName;
  Integer Copies = 1;
};

using TReportScreenHook = std::function<void(const TPageModel& Pages, const TReportScreenOptions& Options)>;
// Shows Report's search dialog; false when the user cancels it.
using TReportSearchHook = std::function<bool(TReport& Report)>;

void SetReportScreenHook(TReportScreenHook Hook);
const TReportScreenHook& ReportScreenHook();
void SetReportSearchHook(TReportSearchHook Hook);
const TReportSearchHook& ReportSearchHook();

}  // namespace diridi
