// The running program: its file, its folder, the per-user data folder named
// after that folder, the workstation's name, and the version numbers the
// build gives the programs.
//
// Paths come in two forms: OS paths (UTF-8, "/") and engine paths
// (Windows-1252, "\"), the latter through the engine's path mapping, so
// that "+ "\NVRStartUp.txt"" and the engine's file routines work on them.
//
// Any thread.
#pragma once

#include <string>

#include "engine/foundation/base_types.h"

namespace diridi {

// The program's own file (/proc/self/exe) and its folder, OS paths.
std::string ProgramFilePath();
std::string ProgramFolder();

// The per-user data folder: the user's data directory ($XDG_DATA_HOME) and
// the last part of the program's folder (a program in /opt/pellmore/Norvale
// gets ~/.local/share/Norvale), made with its parents when missing. An
// EDIRIDIError when it cannot be made. ForFolder names the program folder
// (an OS path) instead of the running program's.
std::string UserDataFolderOSPath();
std::string UserDataFolderOSPath(const std::string& ForFolder);
AnsiString GetUserDataFolder();

// The computer's name for the network: the host name cut to 15 characters.
// Raises EDIRIDIError "Win32 error %d: %s" when it cannot be read.
AnsiString GetWorkstationName();

// The version the build gives both programs: four numbers (the last is the
// build number the update check compares) and their text "1.2.3.4".
struct TProgramVersion {
  Integer Major = 0;
  Integer Minor = 0;
  Integer Release = 0;
  Integer Build = 0;
};
TProgramVersion ProgramVersion();
AnsiString ProgramVersionText();

}  // namespace diridi
