// The progress of a transfer (export, import, streams) as a cursor reports
// it: the truncated percentage of Done out of Total, each time it reaches
// the last reported value plus the session's progress step, and 100 once at
// the end unless it was reported already. A Total of 0 or less reports
// nothing until the end (an empty file or table is 100 per cent done).
#pragma once

#include "engine/cursor/core/cursor.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {

class TDIRIDITransferProgress {
 public:
  explicit TDIRIDITransferProgress(TDIRIDICursor& Cursor)
      : FCursor(Cursor),
        FStep(Cursor.SessionManager() != nullptr ? Cursor.SessionManager()->ProgressPercent() : Word{100}) {}

  void Report(LargeInt Done, LargeInt Total) {
    if (Total <= 0) return;
    const LargeInt Percent = Done >= Total ? 100 : Done * 100 / Total;
    if (Percent < FLast + FStep || Percent <= FLast) return;
    FLast = Percent;
    FCursor.DoProgress(static_cast<Word>(Percent));
  }

  void Finish() {
    if (FLast < 100) FCursor.DoProgress(100);
    FLast = 100;
  }

 private:
  TDIRIDICursor& FCursor;
  LargeInt FStep;
  LargeInt FLast = 0;
};

}  // namespace diridi
