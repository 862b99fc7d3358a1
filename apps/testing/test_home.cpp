/*
 * Lays out the scratch home when a TTestHome is constructed and runs programs in it, each run
 * building the same environment from those paths before adding the caller's entries.
 */
#include "apps/testing/test_home.h"

#include <filesystem>

namespace pellmore::testing {

namespace fs = std::filesystem;

TTestHome::TTestHome(const char* Prefix) : FScratch(Prefix) {
  for (const char* Sub : {"home", "home/.config", "home/.local/share", "run", "root"}) {
    fs::create_directories(Dir() + "/" + Sub);
  }
  // Replaces whatever mode the umask left with exactly 0700.
  fs::permissions(Dir() + "/run", fs::perms::owner_all);
}

std::vector<std::string> TTestHome::Env() const {
  // The last entry has no "=": a bare name takes the variable away instead of setting it.
  return {"HOME=" + Home(),
          "XDG_CONFIG_HOME=" + Home() + "/.config",
          "XDG_DATA_HOME=" + Home() + "/.local/share",
          "XDG_RUNTIME_DIR=" + Dir() + "/run",
          "PELLMORE_ROOT=" + Root(),
          "QT_QPA_PLATFORM=offscreen",
          "PELLMORE_SET_SYSTEM_CLOCK"};
}

diridi::TProgramResult TTestHome::Run(const std::string& Program, const std::vector<std::string>& Args,
                                      const std::vector<std::string>& Extra, int Seconds) const {
  std::vector<std::string> Environment = Env();
  Environment.insert(Environment.end(), Extra.begin(), Extra.end());
  return diridi::RunProgram(Program, Args, Environment, Seconds);
}

}  // namespace pellmore::testing
