// TArchiveReader: a report archive (".raf") shown or sent again: to the
// screen (the preview, see report_screen.h), to the printer, or to any file
// device, from the pages the archive keeps and without the report's data.
//
// Not thread-safe.
#pragma once

#include "engine/foundation/base_types.h"
#include "platform/report/layout/page_model.h"

namespace diridi {

class TArchiveReader {
 public:
  AnsiString ArchiveFileName;  // engine path
  AnsiString DeviceType = "Screen";
  AnsiString TextFileName;     // the file devices' target
  AnsiString PrinterName;      // empty: the default printer
  Integer Copies = 1;
  bool AllowPrintToFile = false;
  bool ShowPrintDialog = true;  // a setting; this layer shows no print dialog

  // The archive's pages; EReportError for a missing or damaged archive.
  TPageModel ReadPages() const;
  void Print();
};

}  // namespace diridi
