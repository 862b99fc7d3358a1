/*
 * Makes engine paths full as text and maps them to the operating system's form only when a
 * directory must be tested or made. ExpandEnginePath does not look at whether the path exists;
 * EnsureEngineDirectory expands first, so a relative path there also starts from the current
 * directory.
 */
#include "engine/server/config/config_paths.h"

#include <vector>

#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/engine_paths.h"

namespace diridi {

namespace {

bool HasDrive(const AnsiString& Path) {
  return Path.size() >= 2 && Path[1] == ':' &&
         ((Path[0] >= 'A' && Path[0] <= 'Z') || (Path[0] >= 'a' && Path[0] <= 'z'));
}

}  // namespace

AnsiString ExpandEnginePath(const AnsiString& Given) {
  if (Given.empty()) return Given;
  AnsiString Path = NormalizePathDelimiters(Given);
  AnsiString Root;
  if (HasDrive(Path)) {
    Root = Path.substr(0, 2);
    Path = Path.substr(2);
  } else if (Path.front() != '\\') {
    AnsiString Current = OSPathToEnginePath(GetCurrentDirA());
    if (HasDrive(Current)) {
      Root = Current.substr(0, 2);
      Current = Current.substr(2);
    }
    // With the current directory C:\data, the path ..\db becomes \data\..\db here, and the loop
    // below reduces it to C:\db.
    Path = Current + "\\" + Path;
  }
  std::vector<AnsiString> Parts;
  std::size_t Start = 0;
  while (Start <= Path.size()) {
    std::size_t End = Path.find('\\', Start);
    if (End == AnsiString::npos) End = Path.size();
    const AnsiString Part = Path.substr(Start, End - Start);
    if (Part == "..") {
      // A ".." with nothing left to remove is dropped, so the result never climbs above the root.
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Start = End + 1;
  }
  AnsiString Result = Root;
  for (const AnsiString& Part : Parts) Result += "\\" + Part;
  if (Result.size() == Root.size()) Result += "\\";
  // A path given with a trailing delimiter keeps it.
  if (Given.back() == '\\' || Given.back() == '/') Result = IncludeTrailingPathDelim(Result);
  return Result;
}

AnsiString EngineTempDirectory() { return OSPathToEnginePath(GetTempDirectory()); }

bool EnsureEngineDirectory(const AnsiString& Path) {
  const AnsiString OSPath = EnginePathToOSPath(ExpandEnginePath(Path));
  return DirectoryExistsA(OSPath) || ForceDirectoriesA(OSPath);
}

}  // namespace diridi
