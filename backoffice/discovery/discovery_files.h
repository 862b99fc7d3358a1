// The files of server discovery in the per-user data folder (engine paths,
// GetUserDataFolder of platform/os):
//
//   <code>"DS.ini"      the settings (DiscoverySettingsFile; "POSDS.ini"):
//     | section  | key                | type    | default | meaning                            |
//     | Database | LocalServer        | integer | 0       | 1: this computer, no search        |
//     | Database | ClearAppRegistries | 0/1     | 1       | unregister on servers not chosen   |
//     | Database | ServerName         | string  | ""      | default server, chosen unasked     |
//     | Database | LastServerName     | string  | ""      | the server chosen last             |
//     | Database | ServerIP           | string  | ""      | a typed address: no search         |
//     | Network  | Adapter            | string  | ""      | MAC of the adapter to broadcast on |
//   Setup mode reads LocalServer alone and writes nothing.
//
//   "SDTraceLog.txt"    the trace of the searches (DiscoveryTraceFile),
//     written whole each time a search ends. Each line: the local time as
//     "h:nn  ss:zzz", " - ", the event, "<<", CR LF.
//
// TDiscoveryTrace keeps the trace lines of one dialog (they grow for its
// whole life). Add stamps the event with the program's clock; bytes below
// 32 in an event (a reply may hold any) become "?", so that every event
// stays one line. SaveToFile replaces the file with all lines; false when
// it cannot be written (the trace is only a diagnosis, so discovery goes
// on). Not thread-safe.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"

namespace backoffice {

diridi::AnsiString DiscoverySettingsFile(const diridi::AnsiString& AppCode);
diridi::AnsiString DiscoveryTraceFile();

class TDiscoveryTrace {
 public:
  void Add(const diridi::AnsiString& Event);
  const std::vector<diridi::AnsiString>& Lines() const { return FLines; }
  bool SaveToFile(const diridi::AnsiString& FileName) const;

 private:
  std::vector<diridi::AnsiString> FLines;
};

}  // namespace backoffice
