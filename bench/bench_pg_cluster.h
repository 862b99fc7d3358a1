// A private PostgreSQL cluster for the server benchmark's yardstick: made
// by initdb in a directory of the benchmark's scratch space, served by a
// postgres process the benchmark starts on a free loopback port (TCP on
// 127.0.0.1 only, its socket file in the cluster's own directory) and
// stops by its pid. initdb and postgres refuse root, so under root both
// run as an unprivileged user. No system cluster is touched. Header only.
#pragma once

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_processes.h"

namespace diridi::bench {

// The directory of the PostgreSQL programs (15 preferred); "" when none is
// installed.
inline std::string PostgresBinDir() {
  namespace fs = std::filesystem;
  if (fs::exists("/usr/lib/postgresql/15/bin/postgres")) return "/usr/lib/postgresql/15/bin";
  std::error_code Ignored;
  for (const auto& Entry : fs::directory_iterator("/usr/lib/postgresql", Ignored)) {
    if (fs::exists(Entry.path() / "bin" / "postgres")) return (Entry.path() / "bin").string();
  }
  return {};
}

class TPgCluster {
 public:
  // Makes and starts the cluster under Root (a directory the benchmark
  // owns) with SharedBuffers of shared buffers (a size in PostgreSQL's
  // form, "128MB"); Error() tells why when it could not.
  explicit TPgCluster(const std::string& Root, const std::string& SharedBuffers = "128MB")
      : FRoot(Root), FSharedBuffers(SharedBuffers) {
    try {
      Start();
    } catch (const std::exception& E) {
      FError = E.what();
      Stop();
    }
  }
  ~TPgCluster() { Stop(); }
  TPgCluster(const TPgCluster&) = delete;
  TPgCluster& operator=(const TPgCluster&) = delete;

  // A failed Connect() sets Error() but leaves the server running.
  bool Running() const { return FServer != nullptr; }
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  const std::string& BinDir() const { return FBinDir; }
  // The postmaster's pid (-1 when not running); its backends are its children.
  pid_t Pid() const { return FServer ? FServer->Pid() : -1; }
  std::string ConnInfo() const {
    return "host=127.0.0.1 port=" + std::to_string(FPort) + " user=bench dbname=postgres";
  }
  // A new connection; nullptr (and Error set) when it fails.
  PGconn* Connect() {
    PGconn* Conn = PQconnectdb(ConnInfo().c_str());
    if (PQstatus(Conn) != CONNECTION_OK) {
      FError = PQerrorMessage(Conn);
      PQfinish(Conn);
      return nullptr;
    }
    return Conn;
  }

  // Stops the server (fast shutdown) by its pid and waits for it.
  void Stop() {
    if (FServer) FServer->Stop(SIGINT);
    FServer.reset();
  }

  std::string LogFile() const { return FRoot + "/postgres.log"; }

  const std::string& SharedBuffers() const { return FSharedBuffers; }
  // Serves the same cluster again with SharedBuffers of shared buffers
  // (nothing when it runs with them already); false (Error set) when it
  // could not start again. Connections made before are ended.
  bool SetSharedBuffers(const std::string& SharedBuffers) {
    if (Running() && SharedBuffers == FSharedBuffers) return true;
    Stop();
    FSharedBuffers = SharedBuffers;
    FError.clear();
    try {
      Serve();
    } catch (const std::exception& E) {
      FError = E.what();
      Stop();
      return false;
    }
    return true;
  }

 private:
  void Start() {
    FBinDir = PostgresBinDir();
    if (FBinDir.empty()) throw std::runtime_error("PostgreSQL is not installed (scripts/install-deps)");
    const TRunAs User = UnprivilegedUser();
    const std::string Data = FRoot + "/pgdata";
    ::mkdir(FRoot.c_str(), 0700);
    if (User.Drop) {
      // The unprivileged user reaches its directory through ours.
      ::chmod(std::filesystem::path(FRoot).parent_path().c_str(), 0711);
      ::chmod(FRoot.c_str(), 0711);
      ::mkdir(Data.c_str(), 0700);
      if (::chown(Data.c_str(), User.Uid, User.Gid) != 0) throw std::runtime_error("cannot hand over " + Data);
    }
    if (RunToEnd({FBinDir + "/initdb", "-D", Data, "-U", "bench", "-A", "trust", "-E", "UTF8", "--locale=C",
                  "--no-sync"},
                 LogFile(), User) != 0) {
      throw std::runtime_error("initdb failed: " + ReadWholeFile(LogFile()));
    }
    FPort = FreeLoopbackPort();
    Serve();
  }

  void Serve() {
    const TRunAs User = UnprivilegedUser();
    const std::string Data = FRoot + "/pgdata";
    // 100 benchmark clients and a few of our own. The shared buffers are
    // PostgreSQL's default, 128 MB, unless the benchmark asks for others,
    // set here so that the benchmark states them: our server is given
    // caches of that size too (server_bench.cpp). Defaults otherwise.
    FServer = std::make_unique<TChildProcess>(
        std::vector<std::string>{FBinDir + "/postgres", "-D", Data, "-p", std::to_string(FPort), "-k", Data, "-c",
                                 "listen_addresses=127.0.0.1", "-c", "max_connections=120", "-c",
                                 "shared_buffers=" + FSharedBuffers},
        LogFile(), LogFile(), User, -1, SIGINT);
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(ConnInfo().c_str()) != PQPING_OK) {
      if (!FServer->Running()) throw std::runtime_error("postgres ended: " + ReadWholeFile(LogFile()));
      if (std::chrono::steady_clock::now() > Deadline) throw std::runtime_error("postgres did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string FRoot;
  std::string FBinDir;
  std::string FSharedBuffers;
  std::string FError;
  int FPort = 0;
  std::unique_ptr<TChildProcess> FServer;
};

}  // namespace diridi::bench
