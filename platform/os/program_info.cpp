/*
 * Locates the running executable and derives from its folder the name of a per-user data folder,
 * which is created on request. Also supplies the workstation name and the build's version numbers.
 * Each call asks the system again.
 */
#include "platform/os/program_info.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/path_mapping.h"
#include "platform/settings/user_directories.h"

namespace diridi {

std::string ProgramFilePath() {
  char Buffer[PATH_MAX];
  // readlink adds no closing zero, so the string is built from the returned length; failure gives
  // an empty path.
  const ssize_t N = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
  return N > 0 ? std::string(Buffer, static_cast<std::size_t>(N)) : std::string();
}

std::string ProgramFolder() {
  const std::string File = ProgramFilePath();
  const std::size_t Slash = File.rfind('/');
  // "/opt/app/run" gives "/opt/app"; "/run" and an empty path both give "/".
  return Slash == std::string::npos || Slash == 0 ? "/" : File.substr(0, Slash);
}

std::string UserDataFolderOSPath(const std::string& ForFolder) {
  std::string Folder = ForFolder;
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  // "/opt/pellmore/Norvale/" has lost its slash by now and gives "Norvale". For "/" this is empty,
  // and the user's data directory itself is used.
  const std::string Last = Folder.substr(Folder.rfind('/') + 1);
  const std::string Result = UserDataDirectory() + (Last.empty() ? "" : "/" + Last);
  if (!ForceDirectories(Result)) throw EDIRIDIError("Cannot create " + Result + ": " + std::strerror(errno));
  return Result;
}

std::string UserDataFolderOSPath() { return UserDataFolderOSPath(ProgramFolder()); }

AnsiString GetUserDataFolder() { return OSPathToEnginePath(UserDataFolderOSPath()); }

AnsiString GetWorkstationName() {
  char Buffer[HOST_NAME_MAX + 1] = {};
  if (gethostname(Buffer, sizeof Buffer - 1) != 0) {
    // Saved first, because building the message could overwrite errno.
    const int Code = errno;
    throw EDIRIDIError("Win32 error " + std::to_string(Code) + ": " + std::strerror(Code));
  }
  return AnsiString(Buffer).substr(0, 15);
}

TProgramVersion ProgramVersion() {
  return {PELLMORE_VERSION_MAJOR, PELLMORE_VERSION_MINOR, PELLMORE_VERSION_RELEASE, PELLMORE_VERSION_BUILD};
}

AnsiString ProgramVersionText() {
  const TProgramVersion V = ProgramVersion();
  return std::to_string(V.Major) + "." + std::to_string(V.Minor) + "." + std::to_string(V.Release) + "." +
         std::to_string(V.Build);
}

}  // namespace diridi
