// Helpers of the posserver tests: a scratch directory, the program run as a
// child process, and a look at the configuration file it wrote.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apps/posserver/posserver_app.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/server_configuration.h"
#include "engine/server/manager/server_clock.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/session_remote.h"

extern char** environ;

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

// The program as a child process: its standard output through a pipe, its
// standard error into a file; Env adds or replaces variables of the
// environment ("NAME=VALUE"). The destructor kills a child still running,
// by its pid.
class TProgram {
 public:
  TProgram(const std::vector<std::string>& Args, const std::string& ErrFile,
           const std::vector<std::string>& Env = {}) {
    int Pipe[2];
    if (pipe(Pipe) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    posix_spawn_file_actions_addopen(&Actions, STDERR_FILENO, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<std::string> All{POSSERVER_PROGRAM};
    All.insert(All.end(), Args.begin(), Args.end());
    std::vector<char*> Argv;
    for (std::string& A : All) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    std::vector<std::string> Environment;
    for (char** E = environ; *E != nullptr; ++E) {
      const std::string Entry(*E);
      bool Replaced = false;
      for (const std::string& Given : Env) {
        Replaced = Replaced || Entry.substr(0, Entry.find('=') + 1) == Given.substr(0, Given.find('=') + 1);
      }
      if (!Replaced) Environment.push_back(Entry);
    }
    Environment.insert(Environment.end(), Env.begin(), Env.end());
    std::vector<char*> Envp;
    for (std::string& E : Environment) Envp.push_back(E.data());
    Envp.push_back(nullptr);
    const int Result = posix_spawn(&Pid, POSSERVER_PROGRAM, &Actions, nullptr, Argv.data(), Envp.data());
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    if (Result != 0) {
      close(Pipe[0]);
      Pid = -1;
      throw std::runtime_error("posix_spawn");
    }
    Out = fdopen(Pipe[0], "r");
  }
  ~TProgram() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      Wait();
    }
    if (Out != nullptr) fclose(Out);
  }
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // The next line of standard output; empty at its end.
  std::string Line() {
    char Buffer[512];
    if (fgets(Buffer, sizeof Buffer, Out) == nullptr) return {};
    std::string Text(Buffer);
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r')) Text.pop_back();
    return Text;
  }
  // The rest of standard output, to its end.
  std::string Rest() {
    std::string All;
    char Buffer[512];
    while (fgets(Buffer, sizeof Buffer, Out) != nullptr) All += Buffer;
    return All;
  }
  // The exit status (-1 when killed by a signal).
  int Wait() {
    int Status = 0;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    Pid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
  // SIGTERM, then the exit status.
  int Stop() {
    if (kill(Pid, SIGTERM) != 0) return -2;
    return Wait();
  }

  pid_t Pid = -1;
  FILE* Out = nullptr;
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
