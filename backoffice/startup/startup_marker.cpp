/*
 * Builds the marker's text and path and checks, writes or deletes the file. The three file
 * operations share StartUpMarkerFile and EnginePathToOSPath, so they agree on the file.
 */
#include "backoffice/startup/startup_marker.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/format/date_time_text.h"

namespace backoffice {

diridi::AnsiString StartUpMarkerLine(diridi::TDateTime LocalTime) {
  return diridi::FormatDateTime("h:nn  ss:zzz", LocalTime) + " - Norvale Remote Startup <<";
}

diridi::AnsiString StartUpMarkerFile(const diridi::AnsiString& Folder) {
  if (!Folder.empty() && Folder.back() == '\\') return Folder + kStartUpMarkerName;
  return Folder + "\\" + kStartUpMarkerName;
}

bool StartUpMarkerExists(const diridi::AnsiString& Folder) {
  // With an error code exists does not throw; a failed check counts as no marker.
  std::error_code Ignored;
  return std::filesystem::exists(diridi::EnginePathToOSPath(StartUpMarkerFile(Folder)), Ignored);
}

void WriteStartUpMarker(const diridi::AnsiString& Folder, diridi::TDateTime LocalTime) {
  const std::string Path = diridi::EnginePathToOSPath(StartUpMarkerFile(Folder));
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << StartUpMarkerLine(LocalTime) << '\n';
  // Closed before the test because buffered output may fail only when flushed. A failed open also
  // leaves the stream in error, so one test covers every step.
  Out.close();
  if (!Out) throw diridi::EDIRIDIError("Cannot write " + Path + ": " + std::strerror(errno));
}

void DeleteStartUpMarker(const diridi::AnsiString& Folder) {
  std::error_code Error;
  // A missing file sets no error, so only a real failure raises.
  std::filesystem::remove(diridi::EnginePathToOSPath(StartUpMarkerFile(Folder)), Error);
  if (Error) throw diridi::EDIRIDIError("Cannot delete " + StartUpMarkerFile(Folder) + ": " + Error.message());
}

}  // namespace backoffice
