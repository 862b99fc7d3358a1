/*
 * Names the settings and trace files of discovery and collects the trace in memory. Add only
 * appends a line; the disk is touched when SaveToFile writes the whole list.
 */
#include "backoffice/discovery/discovery_files.h"

#include <fstream>

#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"
#include "platform/os/clock.h"
#include "platform/os/program_info.h"

namespace backoffice {

using diridi::AnsiString;

AnsiString DiscoverySettingsFile(const AnsiString& AppCode) {
  return diridi::GetUserDataFolder() + "\\" + AppCode + "DS.ini";
}

AnsiString DiscoveryTraceFile() { return diridi::GetUserDataFolder() + "\\SDTraceLog.txt"; }

void TDiscoveryTrace::Add(const AnsiString& Event) {
  AnsiString Line = diridi::FormatDateTime("h:nn  ss:zzz", diridi::Now()) + " - " + Event + "<<";
  for (char& C : Line) {
    // The cast matters where char is signed: bytes from 128 up would count as negative and be
    // replaced too.
    if (static_cast<unsigned char>(C) < 32) C = '?';
  }
  FLines.push_back(std::move(Line));
}

bool TDiscoveryTrace::SaveToFile(const AnsiString& FileName) const {
  std::ofstream Out(diridi::EnginePathToOSPath(FileName), std::ios::binary | std::ios::trunc);
  for (const AnsiString& Line : FLines) Out << Line << "\r\n";
  // Flushing before the test lets an error in buffered data show in the result, as a failed open
  // does.
  Out.flush();
  return static_cast<bool>(Out);
}

}  // namespace backoffice
