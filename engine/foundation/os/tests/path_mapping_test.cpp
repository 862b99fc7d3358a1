/*
 * Checks the translation between engine paths, with backslashes, drive letters and Windows-1252
 * text, and OS paths in UTF-8 under a root directory. The root is worked out from the environment
 * afresh on each call, so a test sets the variables through EnvironmentGuard first and then
 * compares literal inputs with literal results.
 */
#include "engine/foundation/os/path_mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace diridi {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvironmentGuard {
 public:
  ~EnvironmentGuard() {
    for (auto& [Name, Value] : FSaved) {
      if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
      else
        unsetenv(Name.c_str());
    }
  }
  void Set(const std::string& Name, const char* Value) {
    const char* Old = std::getenv(Name.c_str());
    // nullopt records a variable that was not set, which differs from one set to an empty string.
    FSaved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
    if (Value)
      setenv(Name.c_str(), Value, 1);
    else
      unsetenv(Name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST(PathMapping, RootComesFromTheEnvironmentInOrder) {
  EnvironmentGuard Env;
  Env.Set("PELLMORE_ROOT", "/srv/pellmore/");
  Env.Set("XDG_DATA_HOME", "/home/u/data");
  Env.Set("HOME", "/home/u");
  EXPECT_EQ(PellmoreRootDirectory(), "/srv/pellmore");
  Env.Set("PELLMORE_ROOT", nullptr);
  EXPECT_EQ(PellmoreRootDirectory(), "/home/u/data/pellmore");
  // An empty XDG_DATA_HOME counts as unset, so the root falls through to HOME.
  Env.Set("XDG_DATA_HOME", "");
  EXPECT_EQ(PellmoreRootDirectory(), "/home/u/.local/share/pellmore");
}

TEST(PathMapping, EnginePathsBecomeOSPaths) {
  EnvironmentGuard Env;
  Env.Set("PELLMORE_ROOT", "/srv/pm");
  // The literal with \xFC is split before cher because a hex escape takes in every hex digit that
  // follows, and c is one.
  const struct {
    const char* Engine;
    const char* OS;
  } Cases[] = {
      {"C:\\Pellmore\\Data", "/srv/pm/c/Pellmore/Data"},
      {"c:\\Pellmore\\Data\\", "/srv/pm/c/Pellmore/Data/"},
      {"D:", "/srv/pm/d"},
      {"D:Data", "/srv/pm/d/Data"},
      {"\\tmp\\db", "/tmp/db"},
      {"Data\\Sales.dat", "Data/Sales.dat"},
      {"\\tmp\\B\xFC" "cher", "/tmp/B\xC3\xBC" "cher"},  // Windows-1252 to UTF-8
      {"", ""},
  };
  for (const auto& C : Cases) EXPECT_EQ(EnginePathToOSPath(C.Engine), C.OS) << C.Engine;
}

TEST(PathMapping, OSPathsBecomeEnginePaths) {
  EnvironmentGuard Env;
  Env.Set("PELLMORE_ROOT", "/srv/pm");
  const struct {
    const char* OS;
    const char* Engine;
  } Cases[] = {
      {"/srv/pm/c/Pellmore/Data", "C:\\Pellmore\\Data"},
      {"/srv/pm/d", "D:\\"},
      {"/srv/pm/data/x", "\\srv\\pm\\data\\x"},  // not a one-letter drive folder
      {"/srv/pmx/c/y", "\\srv\\pmx\\c\\y"},
      {"/tmp/db", "\\tmp\\db"},
      {"/tmp/B\xC3\xBC" "cher", "\\tmp\\B\xFC" "cher"},
  };
  // The path /srv/pmx begins with the text /srv/pm but is another directory, so the root has to
  // match as a whole path component.
  for (const auto& C : Cases) EXPECT_EQ(OSPathToEnginePath(C.OS), C.Engine) << C.OS;
  EXPECT_EQ(OSPathToEnginePath(EnginePathToOSPath("C:\\A\\b.dat")), "C:\\A\\b.dat");
}

}  // namespace
}  // namespace diridi
