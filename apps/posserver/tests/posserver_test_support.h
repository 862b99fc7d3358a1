// Helpers of the posserver tests: a scratch directory, the program run as a
// child process, and a look at the configuration file it wrote.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/posserver/posserver_app.h"
#include "apps/testing/standin_process.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/server_clock.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/session_remote.h"
#include "platform/testing/test_process.h"

namespace posserver::testing {

// A scratch directory of the test, removed with it.
class TScratch {
 public:
  TScratch() {
    const char* Base = std::getenv("TMPDIR");
    std::string Template = std::string(Base != nullptr ? Base : "/tmp") + "/posserver-test-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("mkdtemp");
    Path = Template;
  }
  ~TScratch() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  std::string File(const std::string& Name) const { return (std::filesystem::path(Path) / Name).string(); }
  std::string Path;
};

inline std::string ReadFile(const std::string& Name) {
  std::ifstream In(Name, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline mode_t ModeOf(const std::string& Path) {
  struct stat Info {};
  if (::stat(Path.c_str(), &Info) != 0) return 0;
  return Info.st_mode & 07777;
}

// The program as a child process (the harness's process: standard output
// through a pipe, standard error into a file, ended by its pid).
class TProgram : public diridi::TTestProcess {
 public:
  TProgram(const std::vector<std::string>& Args, const std::string& ErrFile,
           const std::vector<std::string>& Env = {})
      : diridi::TTestProcess(pellmore::testing::PosServerProgram(), Args, ErrFile, Env) {}
};

// A fixture with a scratch directory, a configuration directory in it (not
// made) and runs of the program to their end.
class TPosServerFixture : public ::testing::Test {
 protected:
  // Runs the program to its end: its exit status; Output and Errors hold
  // what it wrote.
  int Run(const std::vector<std::string>& Args, const std::vector<std::string>& Env = {}) {
    TProgram P(Args, Scratch.File("command.err"), Env);
    Output = P.Rest();
    const int Status = P.Wait();
    Errors = ReadFile(Scratch.File("command.err"));
    return Status;
  }
  // The same in this process, for command lines that never start the
  // engine (help, wrong command lines).
  int RunHere(const std::vector<std::string>& Args) {
    std::ostringstream Out, Err;
    const int Status = posserver::RunPosServer(Args, Out, Err);
    Output = Out.str();
    Errors = Err.str();
    return Status;
  }
  std::string ConfigDir() const { return Scratch.File("config"); }
  std::string ConfigFile() const { return Scratch.File(std::string("config/") + kConfigFileName); }

  // The administrator's password set, so that a server may run.
  void SetAdminPassword(const std::string& Password = "Adm1n-pw") {
    ASSERT_EQ(Run({"set-password", ConfigDir(), "Admin", Password}), 0) << Errors;
  }

  // Starts a server on free loopback ports (Extra after the directory);
  // the ports come from its first two lines.
  std::unique_ptr<TProgram> StartServer(const std::vector<std::string>& Extra = {},
                                        const std::vector<std::string>& Env = {}) {
    std::vector<std::string> Args{"serve", ConfigDir(), "--main-port", "0", "--admin-port", "0"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    auto Server = std::make_unique<TProgram>(Args, ServerErrFile(), Env);
    const std::string Main = Server->Line();
    const std::string Admin = Server->Line();
    if (Main.rfind("main port ", 0) != 0 || Admin.rfind("admin port ", 0) != 0) {
      ADD_FAILURE() << "the server did not start: " << Main << '\n' << ReadFile(ServerErrFile());
      return nullptr;
    }
    MainPort = std::stoi(Main.substr(10));
    AdminPort = std::stoi(Admin.substr(11));
    return Server;
  }
  std::string ServerErrFile() const { return Scratch.File("server.err"); }

  TScratch Scratch;
  std::string Output;
  std::string Errors;
  int MainPort = 0;
  int AdminPort = 0;
};

// A remote session of Engine logged in to Port on 127.0.0.1 (the
// administration port wants an encrypted one).
inline diridi::TDIRIDISessionManager* LogIn(diridi::TDIRIDIEngineManager& Engine, int Port,
                                            const std::string& User, const std::string& Password,
                                            bool Encrypted = false) {
  diridi::TDIRIDISessionManager* Session = Engine.StartSession();
  Session->SetIsRemote(true);
  Session->SetAddress("127.0.0.1");
  Session->SetPort(Port);
  Session->SetIsEncrypted(Encrypted);
  Session->SetEncryptPassword(diridi::DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  Session->SetUserName(User);
  Session->SetPassword(Password);
  try {
    Session->Remote().Connect();
    Session->Remote().Login();
  } catch (...) {
    Engine.CloseSession(Session);
    throw;
  }
  return Session;
}

// The configuration a file holds, read under Password (the engine's
// default when empty); needs an engine of the test.
inline std::unique_ptr<diridi::TDIRIDIServerConfiguration> LoadConfiguration(const std::string& File,
                                                                               const std::string& Password = {}) {
  auto Config = std::make_unique<diridi::TDIRIDIServerConfiguration>(diridi::SystemServerClock());
  if (!Password.empty()) Config->SetPassword(Password);
  const std::string Bytes = ReadFile(File);
  Config->LoadFromBytes(reinterpret_cast<const diridi::Byte*>(Bytes.data()), Bytes.size());
  return Config;
}

// The rights of Pattern on Database; -1 when there is no such entry.
inline diridi::Integer RightsOf(diridi::TDIRIDIServerConfiguration& Config, const std::string& Database,
                                const std::string& Pattern) {
  diridi::Integer Rights = 0;
  return Config.GetDatabaseUser(Database, Pattern, Rights) ? Rights : -1;
}

}  // namespace posserver::testing
