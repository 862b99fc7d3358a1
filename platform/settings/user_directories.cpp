/*
 * Finds the user's configuration, data and runtime directories from the XDG variables, with
 * fallbacks, and creates chains of directories. Only the runtime fallback is created and checked
 * here; the other paths are just returned.
 */
#include "platform/settings/user_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/exceptions.h"

namespace diridi {

namespace {

std::string Home() {
  const char* H = std::getenv("HOME");
  return H != nullptr ? H : "";
}

// An absolute directory from the variable, else Fallback.
std::string AbsoluteOr(const char* Variable, const std::string& Fallback) {
  const char* V = std::getenv(Variable);
  // A relative or empty value counts as unset.
  if (V != nullptr && V[0] == '/') {
    // Trailing slashes go so that callers can append "/name"; "/" alone stays.
    std::string S = V;
    while (S.size() > 1 && S.back() == '/') S.pop_back();
    return S;
  }
  return Fallback;
}

}  // namespace

std::string UserConfigDirectory() { return AbsoluteOr("XDG_CONFIG_HOME", Home() + "/.config"); }

std::string UserDataDirectory() { return AbsoluteOr("XDG_DATA_HOME", Home() + "/.local/share"); }

std::string UserRuntimeDirectory() {
  std::string Dir = AbsoluteOr("XDG_RUNTIME_DIR", "");
  if (!Dir.empty()) return Dir;
  Dir = "/tmp/pellmore-" + std::to_string(getuid());
  if (mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw EDIRIDIError("Cannot create " + Dir + ": " + std::strerror(errno));
  }
  struct stat St {};
  // lstat does not follow a symbolic link, so a link fails the directory test. Mode 0700 passes,
  // 0755 does not.
  if (lstat(Dir.c_str(), &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid() || (St.st_mode & 077) != 0) {
    throw EDIRIDIError(Dir + " is not a private directory of this user");
  }
  return Dir;
}

bool ForceDirectories(const std::string& Path) {
  if (Path.empty()) return false;
  // Starts after a leading "/": "/a/b" makes "/a", then "/a/b".
  std::size_t Pos = 1;
  while (true) {
    const std::size_t Slash = Path.find('/', Pos);
    const std::string Part = Path.substr(0, Slash);
    if (!Part.empty() && mkdir(Part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (Slash == std::string::npos) break;
    Pos = Slash + 1;
  }
  struct stat St {};
  // EEXIST may also mean a plain file, so the result is checked.
  return stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

}  // namespace diridi
