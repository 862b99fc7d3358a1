// Helpers the tests of the platform layers share (header only): variables
// of the environment set for a scope, a scratch directory removed with its
// contents, a scratch HOME with the XDG directories and PELLMORE_ROOT inside
// it, the output of a command, the bytes of a file, and the Qt application
// a test program runs in.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace diridi {

// Sets (or, for nullptr, unsets) variables until it goes, then puts back
// what was there.
class TScopedVariables {
 public:
  TScopedVariables() = default;
  TScopedVariables(std::initializer_list<std::pair<const char*, const char*>> Values) {
    for (const auto& [Name, Value] : Values) Set(Name, Value);
  }
  ~TScopedVariables() {
    for (auto It = FSaved.rbegin(); It != FSaved.rend(); ++It) {
      if (It->second) {
        setenv(It->first.c_str(), It->second->c_str(), 1);
      } else {
        unsetenv(It->first.c_str());
      }
    }
  }
  TScopedVariables(const TScopedVariables&) = delete;
  TScopedVariables& operator=(const TScopedVariables&) = delete;

  void Set(const char* Name, const char* Value) {
    const char* Old = std::getenv(Name);
    FSaved.emplace_back(Name, Old != nullptr ? std::optional<std::string>(Old) : std::nullopt);
    if (Value != nullptr) {
      setenv(Name, Value, 1);
    } else {
      unsetenv(Name);
    }
  }
  void Set(const char* Name, const std::string& Value) { Set(Name, Value.c_str()); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A new directory in the temporary directory, removed with what it holds.
class TScratchDirectory {
 public:
  explicit TScratchDirectory(const char* Prefix = "platform") {
    std::string Pattern = (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
    FDir = mkdtemp(Pattern.data());
  }
  ~TScratchDirectory() {
    std::error_code Ignored;
    std::filesystem::remove_all(FDir, Ignored);
  }
  TScratchDirectory(const TScratchDirectory&) = delete;
  TScratchDirectory& operator=(const TScratchDirectory&) = delete;
  const std::string& Dir() const { return FDir; }

 private:
  std::string FDir;
};

// A scratch directory as HOME, with config/, data/, run/ (mode 0700) and
// root/ as XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and PELLMORE_ROOT;
// the machine's clock switch is off.
class TScratchHome {
 public:
  explicit TScratchHome(const char* Prefix = "home") : FScratch(Prefix) {
    const std::string& D = FScratch.Dir();
    std::filesystem::create_directories(D + "/run");
    std::filesystem::permissions(D + "/run", std::filesystem::perms::owner_all);
    FVariables.Set("HOME", D);
    FVariables.Set("XDG_CONFIG_HOME", D + "/config");
    FVariables.Set("XDG_DATA_HOME", D + "/data");
    FVariables.Set("XDG_RUNTIME_DIR", D + "/run");
    FVariables.Set("PELLMORE_ROOT", D + "/root");
    FVariables.Set("PELLMORE_SET_SYSTEM_CLOCK", nullptr);
  }
  const std::string& Dir() const { return FScratch.Dir(); }

 private:
  TScratchDirectory FScratch;  // goes after the variables are put back
  TScopedVariables FVariables;
};

// What a command run through the shell writes to its standard output.
inline std::string CommandOutput(const std::string& Command) {
  std::string Out;
  if (FILE* P = popen(Command.c_str(), "r")) {
    char Buffer[4096];
    std::size_t N;
    while ((N = fread(Buffer, 1, sizeof Buffer, P)) > 0) Out.append(Buffer, N);
    pclose(P);
  }
  return Out;
}

inline std::string FileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// The Qt application (TApplication: QCoreApplication or QApplication) of a
// test program, made before its first test and freed after its last; the
// offscreen platform unless the environment names another, and a runtime
// directory of its own (Qt would otherwise make one in the temporary
// directory and leave it there). A test program registers one:
//   ::testing::AddGlobalTestEnvironment(new TQtTestApplication<QApplication>)
template <typename TApplication>
class TQtTestApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FRuntime = std::make_unique<TScratchDirectory>("qt-runtime");
    std::filesystem::permissions(FRuntime->Dir(), std::filesystem::perms::owner_all);
    FVariables = std::make_unique<TScopedVariables>();
    FVariables->Set("XDG_RUNTIME_DIR", FRuntime->Dir());
    static int Argc = 1;
    static char Name[] = "platform_tests";
    static char* Argv[] = {Name, nullptr};
    FApp = new TApplication(Argc, Argv);
  }
  void TearDown() override {
    delete FApp;
    FVariables.reset();
    FRuntime.reset();
  }

 private:
  TApplication* FApp = nullptr;
  std::unique_ptr<TScratchDirectory> FRuntime;
  std::unique_ptr<TScopedVariables> FVariables;
};

}  // namespace diridi
