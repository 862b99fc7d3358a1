// The values of the registry's Run key
// ("SOFTWARE\Microsoft\Windows\CurrentVersion\Run") as XDG autostart
// entries: a value "RunNorvale" is the file "RunNorvale.desktop" in
// $XDG_CONFIG_HOME/autostart, which the desktop session reads at login.
//
// The value's text is a command line: the program's path (an engine path,
// mapped by the engine's path mapping; in double quotes when it holds
// blanks, or else the longest leading part that names an existing file),
// then arguments separated by blanks. The entry's Exec line is that command
// with the desktop-entry quoting; the text itself is kept beside it
// (X-Pellmore-Run-Value) so that it reads back as written. Only entries
// holding that key count as values; other programs' entries are left alone.
//
// Errors: a write the file system refuses raises EDIRIDIError with its
// text. Not thread-safe.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

std::string AutostartDirectory();
bool ReadAutostartValue(const AnsiString& Name, AnsiString& Value);
void WriteAutostartValue(const AnsiString& Name, const AnsiString& Value);
bool DeleteAutostartValue(const AnsiString& Name);
std::vector<AnsiString> AutostartValueNames();

// The Exec line an entry gets for a command line.
std::string AutostartExecLine(const AnsiString& CommandLine);

}  // namespace diridi
