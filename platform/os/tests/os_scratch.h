// A scratch directory for one test with HOME, the XDG directories and
// PELLMORE_ROOT inside it; the variables are put back and the directory
// removed when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace diridi {

// Changes the environment of the whole process, so tests that use it cannot share a process at the
// same time. Nested objects unwind correctly, each putting back what it found.
class TOsScratch {
 public:
  TOsScratch() {
    // mkdtemp writes the final name over the X characters, so it needs a string it may change.
    std::string Pattern = (std::filesystem::temp_directory_path() / "os-XXXXXX").string();
    FDir = mkdtemp(Pattern.data());
    for (const char* Name : kNames) {
      const char* V = std::getenv(Name);
      FSaved.push_back(V != nullptr ? std::optional<std::string>(V) : std::nullopt);
    }
    setenv("HOME", FDir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (FDir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (FDir + "/data").c_str(), 1);
    // Only the run directory is made here; config, data and root are just named.
    std::filesystem::create_directories(FDir + "/run");
    std::filesystem::permissions(FDir + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (FDir + "/run").c_str(), 1);
    setenv("PELLMORE_ROOT", (FDir + "/root").c_str(), 1);
    unsetenv("PELLMORE_SET_SYSTEM_CLOCK");
  }
  ~TOsScratch() {
    for (std::size_t I = 0; I < FSaved.size(); ++I) {
      if (FSaved[I]) {
        setenv(kNames[I], FSaved[I]->c_str(), 1);
      } else {
        unsetenv(kNames[I]);
      }
    }
    std::error_code Ignored;
    // With an error code given, a failed removal does not throw out of the destructor.
    std::filesystem::remove_all(FDir, Ignored);
  }
  const std::string& Dir() const { return FDir; }

 private:
  static constexpr const char* kNames[] = {"HOME",          "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                           "XDG_RUNTIME_DIR", "PELLMORE_ROOT",  "PELLMORE_SET_SYSTEM_CLOCK"};
  std::string FDir;
  std::vector<std::optional<std::string>> FSaved;
};

}  // namespace diridi
