/*
 * Translates between the engine's backslash paths with drive letters and the system's UTF-8 paths.
 * Both directions ask for the root directory on each call and convert the character set as well as
 * the delimiters. Drive letters are lower case on disk and upper case when mapped back, so
 * "c:\Data" returns as "C:\Data".
 */
#include "engine/foundation/os/path_mapping.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/win1252.h"

namespace diridi {

namespace {

std::string EnvValue(const char* Name) {
  const char* V = std::getenv(Name);
  return V != nullptr ? std::string(V) : std::string();
}

std::string HomeDirectory() {
  std::string Home = EnvValue("HOME");
  if (!Home.empty()) return Home;
  long Size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no limit, hence the fixed fallback size.
  std::vector<char> Buffer(Size > 0 ? static_cast<size_t>(Size) : 16384);
  passwd Entry;
  passwd* Result = nullptr;
  if (getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Result) == 0 &&
      Result != nullptr && Result->pw_dir != nullptr)
    return Result->pw_dir;
  return ".";
}

std::string WithoutTrailingSlashes(std::string S) {
  while (S.size() > 1 && S.back() == '/') S.pop_back();
  return S;
}

bool IsDriveLetter(char Ch) { return (Ch >= 'A' && Ch <= 'Z') || (Ch >= 'a' && Ch <= 'z'); }

}  // namespace

std::string PellmoreRootDirectory() {
  std::string Root = EnvValue("PELLMORE_ROOT");
  if (!Root.empty()) return WithoutTrailingSlashes(Root);
  std::string Data = EnvValue("XDG_DATA_HOME");
  if (!Data.empty()) return WithoutTrailingSlashes(Data) + "/pellmore";
  return WithoutTrailingSlashes(HomeDirectory()) + "/.local/share/pellmore";
}

std::string EnginePathToOSPath(const AnsiString& EnginePath) {
  std::string Path = Win1252ToUtf8(EnginePath);
  for (char& Ch : Path)
    if (Ch == '\\') Ch = '/';
  if (Path.size() >= 2 && IsDriveLetter(Path[0]) && Path[1] == ':') {
    std::string Rest = Path.substr(2);
    std::string Out = PellmoreRootDirectory() + "/" + AsciiLowerChar(Path[0]);
    // "C:Data" (relative to the drive) and "C:\Data" both land in <root>/c.
    if (!Rest.empty() && Rest.front() != '/') Out += '/';
    return Out + Rest;
  }
  return Path;
}

AnsiString OSPathToEnginePath(const std::string& OSPath) {
  std::string Path = OSPath;
  const std::string Root = PellmoreRootDirectory();
  // The root must be followed by "/", one letter, and then the end or another "/". With root
  // "/srv/p", "/srv/p/c/Data" becomes "C:\Data", while "/srv/p/cd" and "/srv/pq/c" keep their full
  // path.
  if (Root != "/" && Path.size() >= Root.size() + 2 && Path.compare(0, Root.size(), Root) == 0 &&
      Path[Root.size()] == '/' && IsDriveLetter(Path[Root.size() + 1]) &&
      (Path.size() == Root.size() + 2 || Path[Root.size() + 2] == '/')) {
    std::string Rest = Path.substr(Root.size() + 2);
    // The bare drive directory "<root>/c" gains a delimiter and becomes "C:\", because "C:" alone
    // would read as drive-relative.
    Path = std::string(1, AsciiUpperChar(Path[Root.size() + 1])) + ":" + (Rest.empty() ? "/" : Rest);
  }
  AnsiString Out = Utf8ToWin1252(Path);
  for (char& Ch : Out)
    if (Ch == '/') Ch = '\\';
  return Out;
}

}  // namespace diridi
