// LogScheduleError: a failed step of a schedule's run (or of a mail) made
// known. A "COErrorLog" row ("Schedule Name", Description = the step's
// text, Error = the error's message, "Date Created" = the server's time;
// the texts cut to their fields' 60, 50 and 100 characters), the main
// window's link "Click here for error log!" shown, and a balloon at the
// tray: title "Report error", the step's text, the error icon, 255 s.
//
// Never raises: when the row cannot be written the link and the balloon
// still tell the user.
//
// The user-interface thread only.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"

namespace diridi {
class TTrayIcon;
}

namespace backoffice {

inline constexpr const char* kReportErrorTitle = "Report error";
inline constexpr diridi::Integer kReportErrorBalloonMs = 255000;
inline constexpr std::size_t kErrorLogNameSize = 60;
inline constexpr std::size_t kErrorLogDescriptionSize = 50;
inline constexpr std::size_t kErrorLogErrorSize = 100;

struct TScheduleErrorLog {
  // The server's time; GetServerDateTime when not set.
  std::function<diridi::TDateTime()> ServerTime;
  // The tray icon (not owned; nullptr: no balloon).
  diridi::TTrayIcon* Tray = nullptr;
  // Shows the main window's error-log link; nothing when not set.
  std::function<void()> ShowErrorLogLink;

  void LogScheduleError(const diridi::AnsiString& Name, const diridi::AnsiString& Step,
                        const diridi::AnsiString& Error) const;
};

}  // namespace backoffice
