// The start-up marker "NVRStartUp.txt" in the per-user data folder: written
// once the main window's timers run and deleted when the window closes, so
// that a marker found at the next start tells an improper shut-down (a
// crash, a kill, a power loss).
//
// The file holds one line: the program's local time as "h:nn  ss:zzz" (two
// blanks before the seconds) and " - Norvale Remote Startup <<", with the
// platform's line end ("\n"). Writing replaces an earlier file.
//
// Folders are engine paths (GetUserDataFolder). Any thread; errors of the
// file system raise EDIRIDIError with the system's text.
#pragma once

#include "engine/foundation/base_types.h"

namespace backoffice {

inline constexpr const char* kStartUpMarkerName = "NVRStartUp.txt";
inline constexpr const char* kImproperShutdownText = "Norvale Remote was improperly shut down. \r\nPress OK to continue.";
inline constexpr const char* kCloseQuestionText =
    "Shutting down will temporarily disable the\ntransmitting of data and printing of all report \nschedules.\n\nAre "
    "you sure you want to continue?";

diridi::AnsiString StartUpMarkerLine(diridi::TDateTime LocalTime);
// Folder + "\NVRStartUp.txt".
diridi::AnsiString StartUpMarkerFile(const diridi::AnsiString& Folder);
bool StartUpMarkerExists(const diridi::AnsiString& Folder);
void WriteStartUpMarker(const diridi::AnsiString& Folder, diridi::TDateTime LocalTime);
// Nothing happens when there is none.
void DeleteStartUpMarker(const diridi::AnsiString& Folder);

}  // namespace backoffice
