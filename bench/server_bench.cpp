// The database server's remote work beside PostgreSQL doing the same work
// in the same run, on the same machine, over TCP on 127.0.0.1.
//
// Our server is the posserver program, run as a child process on free
// loopback ports with its configuration in the benchmark's scratch
// directory and the database "Store" holding the table "Rows": kRows rows
// of 100 bytes (ID Integer, the unique primary key 1..kRows, and Payload,
// 96 characters). PostgreSQL is a private cluster (bench_pg_cluster.h)
// holding the same rows in "rows" (id integer primary key, payload text).
// Both get the cache a store's server would run with, PostgreSQL's own
// default of 128 MB (its shared buffers, for all its backends:
// bench_pg_cluster.h; a sequential scan of a table larger than a quarter
// of them reads through a ring of 256 KB, whatever the setting). Our
// server's caches belong to each session's open table (posserver
// --data-cache and --index-cache), so it is given 128 MB in all for the
// sessions each benchmark runs: for the round trips and the scans (one
// session at a time) 128 MB of records and 128 MB of index pages per
// session, which hold the whole table; for the 100 clients the server is
// started again with the engine's default caches (32 KB of records and
// 64 KB of index pages a session, 9.6 MB in all, less than PostgreSQL's).
// 128 MB for each of those sessions would be up to 100 times PostgreSQL's
// memory, and filling 100 caches costs more than they save in a run of
// seconds: with 128 MB each the server spent about 20 times the CPU per
// read, with 128 MB shared out among them (640 KB each) about twice (runs
// at a machine load of 36 to 56).
//
//   BM_LocalCursorScan     the floor: the local cursor reading every row of
//                          the table in this process (GetNextRecord)
//   BM_RemoteRoundTrip     one REQUEST_GETDATETIME round trip of a remote
//     /compression/encrypted   session; 10^5 of them
//   BM_PgRoundTrip         one "SELECT 1" through libpq; 10^5 of them
//   BM_RemoteFindByKey     one row read by its primary key through the
//     /cache_kb              remote cursor's Find (one request), 10^5 keys at
//                            random, each read once untimed before; the
//                            session's caches of records and of index pages
//                            are cache_kb each (131072: 128 MB, 32: 32 KB)
//   BM_PgFindByKey         the same keys through a prepared, parameterised
//     /cache_kb              "SELECT id, payload FROM rows WHERE id = $1",
//                            shared_buffers of cache_kb (at least 128 kB,
//                            PostgreSQL's least: 32 gets 128 kB)
//   BM_RemoteTableScan     every row read through a remote table component
//     /compression/encrypted   (RemoteReadSize 100), ID and Payload taken
//                              from each row's fields
//   BM_PgFetch             every row of "SELECT id, payload FROM rows"
//                          through libpq, the ID parsed and the payload read
//   BM_Server100Clients    100 client threads, each with its own remote
//                          session and cursor, finding rows by random
//                          primary key for kLoadSeconds; the time is the
//                          wall time per read of all of them together
//                          (1 / throughput)
//   BM_Pgbench100Clients   pgbench -S -c 100 on a pgbench database of
//                          scale 10 (10^6 accounts) for kPgbenchSeconds; the
//                          time is 1 / tps
//     /prepared            1: -M prepared, the yardstick of our 100 clients
//                          (neither sends SQL text per read); 0: the SQL
//                          text each time (context only)
//   BM_LoginDuringFlood    one client's connect, login and opening of
//     /flood               "Store" (then its logout), beside a flood of
//                          hostile peers (bench_floods.h): 0 none, 1 peers
//                          that connect and never log in, as many as the
//                          server's MaxConnections (100), 2 a thousand
//                          silent connections, 3 two hundred slow senders
//   BM_RoundTripDuringFlood  one REQUEST_GETDATETIME round trip of a
//     /flood               logged-in client beside the same floods
//                          (the yardstick of both is the run without a
//                          flood: the ratios show what a flood costs a
//                          client that behaves)
//
// Every time is wall-clock time: a remote call spends most of its time
// waiting. The ratios at the end are our time / PostgreSQL's (below 1:
// ours is faster). Beside each figure the counters client_cpu and
// server_cpu give the CPU time per iteration (per read for the 100
// clients) of the client side (this process; pgbench) and of the server
// side (the posserver process; the PostgreSQL backend serving the
// connection, or the postmaster with all its backends for pgbench), so that
// a wall time far above both shows waiting that is not work. CPU time is
// less disturbed by other work on a shared machine than wall time.
// pgbench's CPU figures include connecting its 100 clients (its backends
// are started for them); ours start after our clients have logged in.
//
// Run by hand: build/release/bench/server_bench (writing the rows takes some
// minutes); with --benchmark_repetitions=3 the ratios are those of the
// medians, and with --benchmark_enable_random_interleaving=true as well the
// runs of both sides take turns, so that the changing load of a busy
// machine falls on both alike. Under root, initdb and postgres run as
// "nobody". Everything is made in one scratch directory
// (bench_processes.h) that is removed at the end, also when the run is
// interrupted; both servers are stopped by their pids.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_floods.h"
#include "bench/bench_pg_cluster.h"
#include "bench/bench_processes.h"
#include "bench/bench_rows.h"
#include "engine/components/engine/engine_component.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/table/table.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/table/key_encoding.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {
namespace {

using bench::TBenchScratch;
using bench::TChildProcess;
using bench::TPgCluster;

// SERVER_BENCH_ROWS sets another row count (profiling runs); the goals
// are for the default.
const Integer kRows = [] {
  const char* Text = std::getenv("SERVER_BENCH_ROWS");
  const long Value = Text != nullptr ? std::atol(Text) : 0;
  return Value > 0 && Value <= 10000000 ? static_cast<Integer>(Value) : Integer{1000000};
}();
constexpr Integer kPayloadLength = 96;
constexpr Integer kClients = 100;
constexpr int kLoadSeconds = 5;
// pgbench counts the connecting of its clients in its duration (seconds on a
// busy machine, when a window of kLoadSeconds can end before any read) and
// leaves it out of its rate, so it gets a longer window for the same rate.
constexpr int kPgbenchSeconds = 20;
// Our server's caches of records and of index pages for each session:
// with one session at a time, and with kClients sessions at once (nullptr:
// the engine's defaults).
constexpr const char* kServerCache = "128M";
constexpr const char* kLoadServerCache = nullptr;
// PostgreSQL's shared buffers beside kServerCache.
constexpr const char* kPgSharedBuffers = "128MB";
constexpr const char* kUser = "Clerk";
constexpr const char* kPassword = "clerkpw";

// The payload of row ID: 96 letters, different from row to row.
std::string PayloadOf(Integer ID) {
  std::string Text(kPayloadLength, 'a');
  Cardinal State = static_cast<Cardinal>(ID) * 2654435761u + 1;
  for (char& C : Text) {
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    C = static_cast<char>('a' + State % 26);
  }
  return Text;
}

// ---- CPU time of both sides ----

double ThisProcessCpuSeconds() {
  timespec Now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) * 1e-9;
}

// The CPU figures of one process from /proc (false when it is gone).
struct TProcessTimes {
  pid_t Parent = 0;
  double Own = 0;       // user plus system time
  double Reaped = 0;    // that of the children it has waited for
};

bool ReadProcessTimes(pid_t Pid, TProcessTimes& Times) {
  const std::string Stat = bench::ReadWholeFile("/proc/" + std::to_string(Pid) + "/stat");
  // The command name may hold spaces; the fields after it are plain.
  const std::size_t Close = Stat.rfind(')');
  if (Close == std::string::npos || Close + 2 > Stat.size()) return false;
  std::istringstream Fields(Stat.substr(Close + 2));
  std::string State;
  long long Parent = 0;
  std::string Field;
  unsigned long long User = 0, System = 0, ChildUser = 0, ChildSystem = 0;
  // state (3), ppid (4), fields 5 .. 13, utime (14), stime (15), cutime
  // (16), cstime (17).
  Fields >> State >> Parent;
  for (int I = 5; I <= 13 && Fields >> Field; ++I) {
  }
  if (!(Fields >> User >> System >> ChildUser >> ChildSystem)) return false;
  const double Tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  Times.Parent = static_cast<pid_t>(Parent);
  Times.Own = static_cast<double>(User + System) / Tick;
  Times.Reaped = static_cast<double>(ChildUser + ChildSystem) / Tick;
  return true;
}

// User plus system time of another process of this machine (0 when it
// cannot be read).
double ProcessCpuSeconds(pid_t Pid) {
  TProcessTimes Times;
  return ReadProcessTimes(Pid, Times) ? Times.Own : 0;
}

// The CPU time of a process and of all its children, living or reaped (a
// postmaster and its backends). A child's time moves from the living to
// the reaped when it ends, so differences of this sum hold whenever the
// parent waits for its children.
double ProcessTreeCpuSeconds(pid_t Root) {
  TProcessTimes Times;
  if (!ReadProcessTimes(Root, Times)) return 0;
  double Sum = Times.Own + Times.Reaped;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc", Error)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.empty() || Name.find_first_not_of("0123456789") != std::string::npos) continue;
    TProcessTimes Child;
    if (ReadProcessTimes(static_cast<pid_t>(std::stol(Name)), Child) && Child.Parent == Root) {
      Sum += Child.Own + Child.Reaped;
    }
  }
  return Sum;
}

// CPU time of the children this process has waited for (pgbench).
double ReapedChildrenCpuSeconds() {
  rusage Usage{};
  ::getrusage(RUSAGE_CHILDREN, &Usage);
  const auto Seconds = [](const timeval& T) { return static_cast<double>(T.tv_sec) + T.tv_usec * 1e-6; };
  return Seconds(Usage.ru_utime) + Seconds(Usage.ru_stime);
}

// The times the threads of a process have gone to sleep waiting (their
// voluntary context switches, summed over its living threads): a wait for
// a peer's bytes that is not spun through costs a wake-up each.
long long ProcessWaits(pid_t Pid) {
  long long Sum = 0;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::istringstream Status(bench::ReadWholeFile(Entry.path().string() + "/status"));
    std::string Line;
    while (std::getline(Status, Line)) {
      if (Line.rfind("voluntary_ctxt_switches:", 0) == 0) Sum += std::atoll(Line.c_str() + 24);
    }
  }
  return Sum;
}

// Measures the CPU time both sides spend between its making and Report,
// and how often each side went to sleep waiting (client_waits,
// server_waits).
class TCpuMeter {
 public:
  explicit TCpuMeter(pid_t ServerPid)
      : FServerPid(ServerPid),
        FClient(ThisProcessCpuSeconds()),
        FServer(ProcessCpuSeconds(ServerPid)),
        FClientWaits(ProcessWaits(::getpid())),
        FServerWaits(ProcessWaits(ServerPid)) {}
  void Report(benchmark::State& State) const {
    const auto PerIteration = benchmark::Counter::kAvgIterations;
    State.counters["client_cpu"] = benchmark::Counter(ThisProcessCpuSeconds() - FClient, PerIteration);
    State.counters["server_cpu"] = benchmark::Counter(ProcessCpuSeconds(FServerPid) - FServer, PerIteration);
    State.counters["client_waits"] =
        benchmark::Counter(static_cast<double>(ProcessWaits(::getpid()) - FClientWaits), PerIteration);
    State.counters["server_waits"] =
        benchmark::Counter(static_cast<double>(ProcessWaits(FServerPid) - FServerWaits), PerIteration);
  }

 private:
  pid_t FServerPid;
  double FClient;
  double FServer;
  long long FClientWaits;
  long long FServerWaits;
};

// ---- The world the benchmarks share, made as they first need it ----

class TWorld {
 public:
  TWorld() { bench::UseLargeCaches(); }
  ~TWorld() {
    FRemotes.clear();
    FLocal.reset();
    if (FServer) FServer->Stop(SIGTERM);
    FPg.reset();
  }

  const std::string& StoreDir() {
    if (FStoreDir.empty()) MakeTable();
    return FStoreDir;
  }

  // The local database component on the table's directory.
  TDIRIDIDatabase& Local() {
    StoreDir();
    if (!FLocal) FLocal = OpenLocal();
    return *FLocal;
  }
  void CloseLocal() { FLocal.reset(); }

  // The main port of our server, started on the first call; 0 when it
  // could not start (Error tells why).
  int ServerPort() {
    if (FServer || !FServerError.empty()) return FServerPort;
    StoreDir();
    CloseLocal();
    try {
      StartServer();
    } catch (const std::exception& E) {
      FServerError = E.what();
      FServer.reset();
      FServerPort = 0;
    }
    return FServerPort;
  }
  // Serves with Cache bytes of records and of index pages for each session
  // (nullptr: the engine's defaults), starting the server again when it
  // runs with others; the main port then (0 when it could not start).
  int RestartServer(const char* Cache) {
    if (ServerPort() == 0) return 0;
    if (FServerCache == (Cache != nullptr ? Cache : "")) return FServerPort;
    FRemotes.clear();
    FServer->Stop(SIGTERM);
    FServer.reset();
    try {
      Serve(Cache);
    } catch (const std::exception& E) {
      FServerError = E.what();
      FServer.reset();
      FServerPort = 0;
    }
    return FServerPort;
  }
  const std::string& ServerError() const { return FServerError; }
  pid_t ServerPid() const { return FServer ? FServer->Pid() : -1; }

  // A remote session component logged in at our server, with a database
  // component on "Store" and an open table component on "Rows".
  struct TRemote {
    std::unique_ptr<TDIRIDISession> Session;
    std::unique_ptr<TDIRIDIDatabase> Database;
    std::unique_ptr<TDIRIDITable> Table;
  };
  // The server serves it with kServerCache (started again when it runs
  // with other caches: runs may come in any order).
  TRemote* Remote(bool Encrypted) {
    const int Port = RestartServer(kServerCache);
    if (Port == 0) return nullptr;
    auto Found = FRemotes.find(Encrypted);
    if (Found != FRemotes.end()) return Found->second.get();
    auto R = std::make_unique<TRemote>();
    const WideString Name = Encrypted ? u"Enciphered" : u"Plain";
    R->Session = std::make_unique<TDIRIDISession>(nullptr);
    R->Session->SetSessionName(Name);
    R->Session->SetSessionType(stRemote);
    R->Session->SetRemoteAddress(u"127.0.0.1");
    R->Session->SetRemotePort(Port);
    R->Session->SetRemoteUser(ToWide(kUser));
    R->Session->SetRemotePassword(ToWide(kPassword));
    R->Session->SetRemotePing(false);
    R->Session->SetRemoteEncryption(Encrypted);
    R->Session->Open();
    R->Database = std::make_unique<TDIRIDIDatabase>(nullptr);
    R->Database->SetSessionName(Name);
    R->Database->SetDatabaseName(u"Shop" + Name);
    R->Database->SetRemoteDatabase(u"Store");
    R->Database->Open();
    R->Table = std::make_unique<TDIRIDITable>(nullptr);
    R->Table->SetSessionName(Name);
    R->Table->SetDatabaseName(u"Shop" + Name);
    R->Table->SetTableName(u"Rows");
    R->Table->SetRemoteReadSize(100);
    R->Table->Open();
    return (FRemotes[Encrypted] = std::move(R)).get();
  }

  // The PostgreSQL cluster with "rows" loaded, served with SharedBuffers
  // of shared buffers (started again when it runs with others); nullptr
  // when it could not start (PgError tells why).
  TPgCluster* Pg(const std::string& SharedBuffers = kPgSharedBuffers) {
    if (!FPg) {
      FPg = std::make_unique<TPgCluster>(FScratch.File("pg"), SharedBuffers);
      if (FPg->Running()) LoadPgRows();
    }
    if (FPg->Running()) FPg->SetSharedBuffers(SharedBuffers);
    return FPg->Running() ? FPg.get() : nullptr;
  }
  std::string PgError() const { return FPg ? FPg->Error() : std::string(); }

  // The pgbench tables (scale 10) in the cluster, made on the first call.
  bool PgbenchReady() {
    TPgCluster* Cluster = Pg();
    if (Cluster == nullptr) return false;
    if (!FPgbenchReady) {
      const int Status = bench::RunToEnd({Cluster->BinDir() + "/pgbench", "-i", "-q", "-s", "10", "-h", "127.0.0.1",
                                          "-p", std::to_string(Cluster->Port()), "-U", "bench", "postgres"},
                                         FScratch.File("pgbench-init.log"));
      FPgbenchReady = Status == 0;
    }
    return FPgbenchReady;
  }
  std::string File(const std::string& Name) const { return FScratch.File(Name); }

 private:
  // SERVER_BENCH_KEEP names a directory that keeps a copy of the table
  // between runs (a run with the same row count copies it instead of
  // writing the rows again; the directory is left for the next run).
  void MakeTable() {
    const std::string Dir = FScratch.File("store");
    std::filesystem::create_directories(Dir);
    FStoreDir = Dir;
    const char* Keep = std::getenv("SERVER_BENCH_KEEP");
    const std::string Kept = Keep != nullptr && *Keep != 0 ? std::string(Keep) + "/rows-" + std::to_string(kRows) : "";
    if (!Kept.empty() && std::filesystem::is_directory(Kept)) {
      std::filesystem::copy(Kept, Dir, std::filesystem::copy_options::recursive);
      std::fprintf(stderr, "server_bench: %d rows copied from %s\n", kRows, Kept.c_str());
      return;
    }
    WriteRows();
    if (!Kept.empty()) {
      std::filesystem::create_directories(Kept);
      std::filesystem::copy(Dir, Kept, std::filesystem::copy_options::recursive);
    }
  }

  void WriteRows() {
    auto Db = OpenLocal();
    testing::TTestIndex Primary;
    Primary.Fields = {"ID"};
    Primary.Unique = true;
    Primary.Primary = true;
    testing::TTestTable Table(*Db->Handle(), "Rows",
                              {testing::TestField("ID", DIRIDI_INTEGER),
                               testing::TestField("Payload", DIRIDI_STRING, kPayloadLength)},
                              {Primary});
    const auto Start = std::chrono::steady_clock::now();
    for (Integer ID = 1; ID <= kRows; ++ID) {
      Table.InsertRow({{"ID", LargeInt{ID}}, {"Payload", AnsiString(PayloadOf(ID))}});
    }
    std::fprintf(stderr, "server_bench: %d rows written in %.1f s\n", kRows,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }

  std::unique_ptr<TDIRIDIDatabase> OpenLocal() {
    auto Db = std::make_unique<TDIRIDIDatabase>(nullptr);
    Db->SetDatabaseName(u"Local");
    Db->SetDirectory(ToWide(OSPathToEnginePath(FStoreDir)));
    Db->Open();
    return Db;
  }

  // SERVER_BENCH_POSSERVER names another posserver program (A/B runs of
  // two builds).
  static std::string ServerProgram() {
    const char* Other = std::getenv("SERVER_BENCH_POSSERVER");
    return Other != nullptr && *Other != 0 ? std::string(Other) : std::string(POSSERVER_PROGRAM);
  }

  void StartServer() {
    const std::string Program = ServerProgram();
    const std::string Config = FScratch.File("server");
    const std::string Log = FScratch.File("server.log");
    // The server runs only once its administrator has a password of its own.
    if (bench::RunToEnd({Program, "set-password", Config, "Admin", "bench-admin-pw"}, Log) != 0 ||
        bench::RunToEnd({Program, "add-database", Config, "Store", FStoreDir}, Log) != 0 ||
        bench::RunToEnd({Program, "add-user", Config, kUser, kPassword, "--max-connections",
                         std::to_string(kClients), "--database", "Store=read"},
                        Log) != 0) {
      throw std::runtime_error("cannot set the server up: " + bench::ReadWholeFile(Log));
    }
    Serve(kServerCache);
  }

  void Serve(const char* Cache) {
    const std::string Program = ServerProgram();
    const std::string Config = FScratch.File("server");
    const std::string Log = FScratch.File("server.log");
    int Pipe[2];
    if (::pipe(Pipe) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> Args{Program, "serve", Config, "--main-port", "0", "--admin-port", "0", "--address",
                                  "127.0.0.1"};
    if (Cache != nullptr) Args.insert(Args.end(), {"--data-cache", Cache, "--index-cache", Cache});
    FServerCache = Cache != nullptr ? Cache : "";
    FServer = std::make_unique<TChildProcess>(Args, "", Log, bench::TRunAs{}, Pipe[1]);
    ::close(Pipe[1]);
    FILE* Out = ::fdopen(Pipe[0], "r");
    char Line[128] = {};
    const bool Read = std::fgets(Line, sizeof Line, Out) != nullptr;
    std::fclose(Out);
    if (!Read || std::strncmp(Line, "main port ", 10) != 0) {
      throw std::runtime_error("the server did not start: " + bench::ReadWholeFile(Log));
    }
    FServerPort = std::atoi(Line + 10);
  }

  void LoadPgRows() {
    PGconn* Conn = FPg->Connect();
    if (Conn == nullptr) return;
    PQclear(PQexec(Conn, "CREATE TABLE rows (id integer PRIMARY KEY, payload text NOT NULL)"));
    PQclear(PQexec(Conn, "COPY rows FROM STDIN"));
    std::string Chunk;
    for (Integer ID = 1; ID <= kRows; ++ID) {
      Chunk += std::to_string(ID) + '\t' + PayloadOf(ID) + '\n';
      if (Chunk.size() > (1 << 20) || ID == kRows) {
        PQputCopyData(Conn, Chunk.data(), static_cast<int>(Chunk.size()));
        Chunk.clear();
      }
    }
    PQputCopyEnd(Conn, nullptr);
    PQclear(PQgetResult(Conn));
    PQclear(PQexec(Conn, "VACUUM ANALYZE rows"));
    PQfinish(Conn);
  }

  TBenchScratch FScratch;
  std::string FStoreDir;
  std::unique_ptr<TDIRIDIDatabase> FLocal;
  std::unique_ptr<TChildProcess> FServer;
  int FServerPort = 0;
  std::string FServerCache;
  std::string FServerError;
  std::map<bool, std::unique_ptr<TRemote>> FRemotes;
  std::unique_ptr<TPgCluster> FPg;
  bool FPgbenchReady = false;
};

std::unique_ptr<TWorld> gWorld;

TWorld& World() { return *gWorld; }

// ---- Benchmarks ----

void BM_LocalCursorScan(benchmark::State& State) {
  TDIRIDICursor& Cursor = testing::NewCursor(*World().Local().Handle(), "Rows");
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Buffer(Cursor.RecordSize());
  Integer Read = 0;
  for (auto _ : State) {
    Cursor.SetToBegin();
    Read = 0;
    while (Cursor.GetNextRecord(Buffer.data()) == 0) ++Read;
  }
  delete &Cursor;
  World().CloseLocal();
  if (Read != kRows) State.SkipWithError("the scan missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_RemoteRoundTrip(benchmark::State& State) {
  TWorld::TRemote* R = World().Remote(State.range(1) != 0);
  if (R == nullptr) return State.SkipWithError(World().ServerError().c_str());
  R->Session->SetRemoteCompression(static_cast<Byte>(State.range(0)));
  const TCpuMeter Cpu(World().ServerPid());
  for (auto _ : State) benchmark::DoNotOptimize(R->Session->GetRemoteDateTime());
  Cpu.Report(State);
  State.SetItemsProcessed(State.iterations());
}

void BM_PgRoundTrip(benchmark::State& State) {
  TPgCluster* Pg = World().Pg();
  if (Pg == nullptr) return State.SkipWithError(World().PgError().c_str());
  PGconn* Conn = Pg->Connect();
  if (Conn == nullptr) return State.SkipWithError("no connection");
  const TCpuMeter Cpu(PQbackendPID(Conn));
  for (auto _ : State) {
    PGresult* Result = PQexec(Conn, "SELECT 1");
    benchmark::DoNotOptimize(PQgetvalue(Result, 0, 0));
    PQclear(Result);
  }
  Cpu.Report(State);
  PQfinish(Conn);
  State.SetItemsProcessed(State.iterations());
}

// Each scan below is timed after untimed ones that warm it up, as a server
// that has run for a while serves it: our server's caches then hold what
// the scan reads (the first scan fills them, the system mapping their
// memory), PostgreSQL's backend has its plan and the pages of its ring.
constexpr int kWarmUpScans = 2;

void BM_RemoteTableScan(benchmark::State& State) {
  TWorld::TRemote* R = World().Remote(State.range(1) != 0);
  if (R == nullptr) return State.SkipWithError(World().ServerError().c_str());
  R->Session->SetRemoteCompression(static_cast<Byte>(State.range(0)));
  TDIRIDITable& Table = *R->Table;
  TField* IDField = Table.FieldByName(u"ID");
  TField* PayloadField = Table.FieldByName(u"Payload");
  Integer Read = 0;
  LargeInt Sum = 0;
  char Payload[256];
  const auto Scan = [&] {
    Read = 0;
    Sum = 0;
    Table.First();
    while (!Table.Eof()) {
      Integer ID = 0;
      IDField->GetData(&ID);
      PayloadField->GetData(Payload);
      Sum += ID + Payload[0];
      ++Read;
      Table.Next();
    }
  };
  for (int I = 0; I < kWarmUpScans; ++I) Scan();
  const TCpuMeter Cpu(World().ServerPid());
  for (auto _ : State) Scan();
  Cpu.Report(State);
  benchmark::DoNotOptimize(Sum);
  if (Read != kRows) State.SkipWithError("the scan missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_PgFetch(benchmark::State& State) {
  TPgCluster* Pg = World().Pg();
  if (Pg == nullptr) return State.SkipWithError(World().PgError().c_str());
  PGconn* Conn = Pg->Connect();
  if (Conn == nullptr) return State.SkipWithError("no connection");
  Integer Read = 0;
  LargeInt Sum = 0;
  const auto Fetch = [&] {
    PGresult* Result = PQexec(Conn, "SELECT id, payload FROM rows");
    const int Rows = PQntuples(Result);
    Read = 0;
    Sum = 0;
    for (int Row = 0; Row < Rows; ++Row) {
      const Integer ID = std::atoi(PQgetvalue(Result, Row, 0));
      Sum += ID + PQgetvalue(Result, Row, 1)[0] + PQgetlength(Result, Row, 1);
      ++Read;
    }
    PQclear(Result);
  };
  for (int I = 0; I < kWarmUpScans; ++I) Fetch();
  const TCpuMeter Cpu(PQbackendPID(Conn));
  for (auto _ : State) Fetch();
  Cpu.Report(State);
  benchmark::DoNotOptimize(Sum);
  PQfinish(Conn);
  if (Read != kRows) State.SkipWithError("the fetch missed rows");
  State.SetItemsProcessed(State.iterations() * kRows);
}

// A remote session of the engine logged in at our server with "Store"
// open (its database manager in Database); the caller closes it.
TDIRIDISessionManager* StoreSession(int Port, TDIRIDIDatabaseManager*& Database) {
  TDIRIDISessionManager* Session = GetEngineManager().StartSession();
  try {
    Session->SetIsRemote(true);
    Session->SetAddress("127.0.0.1");
    Session->SetPort(Port);
    Session->SetUserName(kUser);
    Session->SetPassword(kPassword);
    Session->SetEncryptPassword(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
    Session->Remote().Connect();
    Session->Remote().Login();
    Database = Session->OpenDatabase("Store", "", false, false, false);
  } catch (...) {
    GetEngineManager().CloseSession(Session);
    throw;
  }
  return Session;
}

// One client of the load: its own remote session and cursor.
class TLoadClient {
 public:
  explicit TLoadClient(int Port) {
    TDIRIDIDatabaseManager* Database = nullptr;
    FSession = StoreSession(Port, Database);
    FCursor = &testing::NewCursor(*Database, "Rows");
    FCursor->OpenCursor(false, false);
    FRecord.resize(FCursor->RecordSize());
  }
  ~TLoadClient() {
    delete FCursor;
    GetEngineManager().CloseSession(FSession);
  }
  bool Find(Integer ID) {
    Byte Key[8] = {1};
    IntegerToKey(ID, &Key[1]);
    return FCursor->Find(true, Key, 1, false, 0, FRecord.data());
  }

 private:
  TDIRIDISessionManager* FSession = nullptr;
  TDIRIDICursor* FCursor = nullptr;
  std::vector<Byte> FRecord;
};

// ---- One row read by its primary key ----

// The keys both servers are asked for, in the same order: kFindKeys rows
// at random, each read once before the timing (the warm-up of a server
// that has served them a while) and once timed.
constexpr Integer kFindKeys = 100000;

const std::vector<Integer>& FindKeys() {
  static const std::vector<Integer> Keys = [] {
    std::mt19937 Random(2026);
    std::uniform_int_distribution<Integer> ID(1, kRows);
    std::vector<Integer> Result(kFindKeys);
    for (Integer& Key : Result) Key = ID(Random);
    return Result;
  }();
  return Keys;
}

// The caches of a read by key, State.range(0) KB: our server's records and
// index pages of the session's open table each, PostgreSQL's shared
// buffers (never below their least, 128 kB).
std::string EngineCacheOf(LargeInt KB) {
  return KB % 1024 == 0 ? std::to_string(KB / 1024) + "M" : std::to_string(KB) + "K";
}
std::string PgSharedBuffersOf(LargeInt KB) {
  KB = std::max<LargeInt>(KB, 128);
  return KB % 1024 == 0 ? std::to_string(KB / 1024) + "MB" : std::to_string(KB) + "kB";
}

// The remote cursor's Find of a client program: one request, the key out
// and the record back.
void BM_RemoteFindByKey(benchmark::State& State) {
  const std::string Cache = EngineCacheOf(State.range(0));
  const int Port = World().RestartServer(Cache.c_str());
  if (Port == 0) return State.SkipWithError(World().ServerError().c_str());
  State.SetLabel("caches " + Cache + " + " + Cache);
  try {
    TLoadClient Client(Port);
    const std::vector<Integer>& Keys = FindKeys();
    for (const Integer Key : Keys) {
      if (!Client.Find(Key)) return State.SkipWithError("a key was not found");
    }
    std::size_t Next = 0;
    bool Found = true;
    const TCpuMeter Cpu(World().ServerPid());
    for (auto _ : State) {
      Found &= Client.Find(Keys[Next]);
      Next = Next + 1 == Keys.size() ? 0 : Next + 1;
    }
    Cpu.Report(State);
    if (!Found) return State.SkipWithError("a key was not found");
  } catch (const std::exception& E) {
    return State.SkipWithError((std::string("request failed: ") + E.what()).c_str());
  }
  State.SetItemsProcessed(State.iterations());
}

// PostgreSQL's prepared and parameterised SELECT of the same rows, the key
// sent in binary, id and payload read from the result.
void BM_PgFindByKey(benchmark::State& State) {
  const std::string Buffers = PgSharedBuffersOf(State.range(0));
  TPgCluster* Pg = World().Pg(Buffers);
  if (Pg == nullptr) return State.SkipWithError(World().PgError().c_str());
  PGconn* Conn = Pg->Connect();
  if (Conn == nullptr) return State.SkipWithError("no connection");
  State.SetLabel("shared_buffers " + Buffers);
  PGresult* Prepared = PQprepare(Conn, "find", "SELECT id, payload FROM rows WHERE id = $1", 1, nullptr);
  const bool PreparedOk = PQresultStatus(Prepared) == PGRES_COMMAND_OK;
  PQclear(Prepared);
  if (!PreparedOk) {
    PQfinish(Conn);
    return State.SkipWithError("PREPARE failed");
  }
  LargeInt Sum = 0;
  const auto Read = [&](Integer Key) {
    const std::uint32_t Net = htonl(static_cast<std::uint32_t>(Key));
    const char* Values[1] = {reinterpret_cast<const char*>(&Net)};
    const int Lengths[1] = {sizeof Net};
    const int Formats[1] = {1};
    PGresult* Result = PQexecPrepared(Conn, "find", 1, Values, Lengths, Formats, 0);
    const bool Found = PQntuples(Result) == 1;
    if (Found) Sum += std::atoi(PQgetvalue(Result, 0, 0)) + PQgetvalue(Result, 0, 1)[0] + PQgetlength(Result, 0, 1);
    PQclear(Result);
    return Found;
  };
  const std::vector<Integer>& Keys = FindKeys();
  bool Found = true;
  for (const Integer Key : Keys) Found &= Read(Key);
  std::size_t Next = 0;
  const TCpuMeter Cpu(PQbackendPID(Conn));
  for (auto _ : State) {
    Found &= Read(Keys[Next]);
    Next = Next + 1 == Keys.size() ? 0 : Next + 1;
  }
  Cpu.Report(State);
  PQfinish(Conn);
  benchmark::DoNotOptimize(Sum);
  if (!Found) return State.SkipWithError("a key was not found");
  State.SetItemsProcessed(State.iterations());
}

void BM_Server100Clients(benchmark::State& State) {
  const int Port = World().RestartServer(kLoadServerCache);
  if (Port == 0) return State.SkipWithError(World().ServerError().c_str());
  for (auto _ : State) {
    std::atomic<int> Ready{0};
    std::atomic<bool> Go{false}, Stop{false}, Failed{false};
    std::atomic<LargeInt> Reads{0};
    std::vector<std::thread> Threads;
    std::counting_semaphore<> Logins(16);
    for (int I = 0; I < kClients; ++I) {
      Threads.emplace_back([&, I] {
        try {
          // The server refuses a 33rd connection from one address that has
          // not logged in yet: log the clients in a few at a time.
          Logins.acquire();
          std::unique_ptr<TLoadClient> Connected;
          try {
            Connected = std::make_unique<TLoadClient>(Port);
          } catch (...) {
            Logins.release();
            throw;
          }
          Logins.release();
          TLoadClient& Client = *Connected;
          std::mt19937 Random(static_cast<unsigned>(I) + 1);
          std::uniform_int_distribution<Integer> ID(1, kRows);
          ++Ready;
          while (!Go) std::this_thread::yield();
          LargeInt Done = 0;
          while (!Stop) {
            if (!Client.Find(ID(Random))) Failed = true;
            ++Done;
          }
          Reads += Done;
        } catch (...) {
          Failed = true;
          ++Ready;
        }
      });
    }
    while (Ready < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double ClientCpu = ThisProcessCpuSeconds();
    const double ServerCpu = ProcessCpuSeconds(World().ServerPid());
    const auto Start = std::chrono::steady_clock::now();
    Go = true;
    std::this_thread::sleep_for(std::chrono::seconds(kLoadSeconds));
    Stop = true;
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    for (std::thread& T : Threads) T.join();
    // Read before the clients log out: the window's work only.
    const double ClientUsed = ThisProcessCpuSeconds() - ClientCpu;
    const double ServerUsed = ProcessCpuSeconds(World().ServerPid()) - ServerCpu;
    if (Failed) return State.SkipWithError("a client failed");
    const double Done = static_cast<double>(Reads.load());
    State.SetIterationTime(Seconds / Done);
    State.counters["reads_per_s"] = Done / Seconds;
    State.counters["client_cpu"] = ClientUsed / Done;
    State.counters["server_cpu"] = ServerUsed / Done;
  }
}

void BM_Pgbench100Clients(benchmark::State& State) {
  if (!World().PgbenchReady()) return State.SkipWithError(("pgbench: " + World().PgError()).c_str());
  TPgCluster& Pg = *World().Pg();
  for (auto _ : State) {
    std::vector<std::string> Args{Pg.BinDir() + "/pgbench", "-S", "-n", "-c", std::to_string(kClients), "-j", "8",
                                  "-T", std::to_string(kPgbenchSeconds), "-h", "127.0.0.1", "-p",
                                  std::to_string(Pg.Port()), "-U", "bench"};
    if (State.range(0) != 0) {
      Args.push_back("-M");
      Args.push_back("prepared");
    }
    Args.push_back("postgres");
    const std::string Out = World().File("pgbench.out");
    const double ClientCpu = ReapedChildrenCpuSeconds();
    const double ServerCpu = ProcessTreeCpuSeconds(Pg.Pid());
    bench::RunToEnd(Args, Out);
    const double ClientUsed = ReapedChildrenCpuSeconds() - ClientCpu;
    const double ServerUsed = ProcessTreeCpuSeconds(Pg.Pid()) - ServerCpu;
    const std::string Text = bench::ReadWholeFile(Out);
    const std::size_t At = Text.find("tps = ");
    const double Tps = At == std::string::npos ? 0 : std::atof(Text.c_str() + At + 6);
    const std::string CountLabel = "number of transactions actually processed: ";
    const std::size_t CountAt = Text.find(CountLabel);
    const double Count = CountAt == std::string::npos ? 0 : std::atof(Text.c_str() + CountAt + CountLabel.size());
    if (Tps <= 0) return State.SkipWithError(("pgbench failed: " + Text).c_str());
    State.SetIterationTime(1 / Tps);
    State.counters["reads_per_s"] = Tps;
    // Per transaction, the connecting of 100 clients and backends included.
    if (Count > 0) {
      State.counters["client_cpu"] = ClientUsed / Count;
      State.counters["server_cpu"] = ServerUsed / Count;
    }
  }
}

// ---- A client beside a flood ----

// The flood of State.range(0) against our server's main port.
std::unique_ptr<bench::TFlood> StartFlood(benchmark::State& State, int Port) {
  const auto Kind = static_cast<bench::TFloodKind>(State.range(0));
  // As many peers as the server's MaxConnections for the first, from 4
  // addresses (within each address's share of connections not logged in);
  // the others from 10 and 8.
  const int Count = Kind == bench::fkNeverLoggedIn ? 100 : Kind == bench::fkSilent ? 1000 : 200;
  const int Addresses = Kind == bench::fkNeverLoggedIn ? 4 : Kind == bench::fkSilent ? 10 : 8;
  auto Flood = std::make_unique<bench::TFlood>(Kind, Port, Count, Addresses);
  // The flood stands before the client comes.
  std::this_thread::sleep_for(std::chrono::seconds(Kind == bench::fkNone ? 0 : 2));
  State.SetLabel(bench::FloodName(Kind));
  return Flood;
}

void ReportFlood(benchmark::State& State, const bench::TFlood& Flood) {
  State.counters["flood_open"] = Flood.Open();
  State.counters["flood_connections"] = static_cast<double>(Flood.Opened());
}

void BM_LoginDuringFlood(benchmark::State& State) {
  const int Port = World().ServerPort();
  if (Port == 0) return State.SkipWithError(World().ServerError().c_str());
  const std::unique_ptr<bench::TFlood> Flood = StartFlood(State, Port);
  for (auto _ : State) {
    TDIRIDISessionManager* Session = nullptr;
    TDIRIDIDatabaseManager* Database = nullptr;
    try {
      Session = StoreSession(Port, Database);
    } catch (const std::exception& E) {
      return State.SkipWithError((std::string("login failed: ") + E.what()).c_str());
    }
    State.PauseTiming();
    GetEngineManager().CloseSession(Session);
    State.ResumeTiming();
  }
  ReportFlood(State, *Flood);
}

void BM_RoundTripDuringFlood(benchmark::State& State) {
  TWorld::TRemote* R = World().Remote(false);
  if (R == nullptr) return State.SkipWithError(World().ServerError().c_str());
  R->Session->SetRemoteCompression(0);
  const std::unique_ptr<bench::TFlood> Flood = StartFlood(State, World().ServerPort());
  try {
    for (auto _ : State) benchmark::DoNotOptimize(R->Session->GetRemoteDateTime());
  } catch (const std::exception& E) {
    return State.SkipWithError((std::string("request failed: ") + E.what()).c_str());
  }
  ReportFlood(State, *Flood);
  State.SetItemsProcessed(State.iterations());
}

BENCHMARK(BM_LocalCursorScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteRoundTrip)
    ->ArgNames({"compression", "encrypted"})
    ->ArgsProduct({{0, 6}, {0, 1}})
    ->Iterations(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_PgRoundTrip)->Iterations(100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RemoteTableScan)
    ->ArgNames({"compression", "encrypted"})
    ->ArgsProduct({{0, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PgFetch)->Unit(benchmark::kMillisecond)->UseRealTime();
// Both reads by key: 128 MB caches first, so that the server and
// PostgreSQL go on with the small ones.
void FindByKeyRuns(benchmark::internal::Benchmark* Bench) {
  Bench->ArgName("cache_kb")->Arg(131072)->Arg(32)->Iterations(kFindKeys)->Unit(benchmark::kMicrosecond)->UseRealTime();
}
BENCHMARK(BM_RemoteFindByKey)->Apply(FindByKeyRuns);
BENCHMARK(BM_PgFindByKey)->Apply(FindByKeyRuns);
BENCHMARK(BM_LoginDuringFlood)
    ->ArgName("flood")
    ->DenseRange(bench::fkNone, bench::fkSlow)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_RoundTripDuringFlood)
    ->ArgName("flood")
    ->DenseRange(bench::fkNone, bench::fkSlow)
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Server100Clients)->Iterations(1)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_Pgbench100Clients)
    ->ArgName("prepared")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

// ---- Ratios of wall-clock times ----

class TWallRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Reports) override {
    // With --benchmark_repetitions, the medians stand for the runs (they
    // come after them).
    for (const Run& R : Reports) {
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      if (R.error_occurred || (R.run_type != Run::RT_Iteration && !Median)) continue;
      const std::string Name = R.run_name.str();
      FSeconds[Name] = R.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(R.time_unit);
      const auto Client = R.counters.find("client_cpu");
      const auto Server = R.counters.find("server_cpu");
      if (Client == R.counters.end() || Server == R.counters.end()) continue;
      std::erase_if(FCpu, [&](const TCpu& C) { return C.Name == Name; });
      FCpu.push_back({Name, FSeconds[Name], Client->second.value, Server->second.value});
    }
    ConsoleReporter::ReportRuns(Reports);
  }
  void Ratio(const std::string& Ours, const std::string& Theirs, const char* Goal) const {
    const auto A = FSeconds.find(Ours);
    const auto B = FSeconds.find(Theirs);
    if (A == FSeconds.end() || B == FSeconds.end() || B->second <= 0) return;
    std::printf("%-58s %12.3f us %12.3f us %8.2fx  %s\n", (Ours + " / " + Theirs).c_str(), A->second * 1e6,
                B->second * 1e6, A->second / B->second, Goal);
  }
  void PrintRatios() const {
    std::printf("\n%-58s %15s %15s %9s\n", "ours / PostgreSQL (wall time per iteration)", "ours", "PostgreSQL",
                "ratio");
    for (const char* Variant : {"/compression:0/encrypted:0", "/compression:0/encrypted:1",
                                "/compression:6/encrypted:0", "/compression:6/encrypted:1"}) {
      Ratio(std::string("BM_RemoteRoundTrip") + Variant + "/iterations:100000/real_time",
            "BM_PgRoundTrip/iterations:100000/real_time", "goal <= 1.0 (plain)");
    }
    for (const char* Variant : {"/compression:0/encrypted:0", "/compression:0/encrypted:1",
                                "/compression:6/encrypted:0", "/compression:6/encrypted:1"}) {
      Ratio(std::string("BM_RemoteTableScan") + Variant + "/real_time", "BM_PgFetch/real_time",
            "goal <= 1.0 at compression 0");
    }
    Ratio("BM_LocalCursorScan/real_time", "BM_PgFetch/real_time", "the floor");
    for (const char* Cache : {"131072", "32"}) {
      Ratio(FindName("BM_RemoteFindByKey", Cache), FindName("BM_PgFindByKey", Cache), "goal <= 1.0");
    }
    std::printf("\n%-58s %15s %15s %9s\n", "a client during a flood / without one", "flood", "none", "ratio");
    for (const char* Bench : {"BM_LoginDuringFlood", "BM_RoundTripDuringFlood"}) {
      const std::string Tail = std::string(Bench) == "BM_LoginDuringFlood" ? "/iterations:200/real_time"
                                                                           : "/iterations:20000/real_time";
      for (int Kind = bench::fkNeverLoggedIn; Kind <= bench::fkSlow; ++Kind) {
        Ratio(std::string(Bench) + "/flood:" + std::to_string(Kind) + Tail,
              std::string(Bench) + "/flood:0" + Tail, bench::FloodName(static_cast<bench::TFloodKind>(Kind)));
      }
    }
    Ratio("BM_Server100Clients/iterations:1/manual_time", "BM_Pgbench100Clients/prepared:1/iterations:1/manual_time",
          "goal <= 0.8 (1 / throughput)");
    Ratio("BM_Server100Clients/iterations:1/manual_time", "BM_Pgbench100Clients/prepared:0/iterations:1/manual_time",
          "context: pgbench with SQL text");
    std::printf("\n%-58s %12s %12s %12s %9s\n", "wall and CPU time per iteration", "wall", "client CPU",
                "server CPU", "wall/CPU");
    for (const TCpu& C : FCpu) {
      const double Cpu = C.Client + C.Server;
      std::printf("%-58s %9.3f us %9.3f us %9.3f us %8.2fx\n", C.Name.c_str(), C.Wall * 1e6, C.Client * 1e6,
                  C.Server * 1e6, Cpu > 0 ? C.Wall / Cpu : 0.0);
    }
    std::printf("\n%-58s %15s %15s %9s\n", "ours / PostgreSQL (client + server CPU per iteration)", "ours",
                "PostgreSQL", "ratio");
    CpuRatio("BM_RemoteRoundTrip/compression:0/encrypted:0/iterations:100000/real_time",
             "BM_PgRoundTrip/iterations:100000/real_time");
    CpuRatio("BM_RemoteTableScan/compression:0/encrypted:0/real_time", "BM_PgFetch/real_time");
    for (const char* Cache : {"131072", "32"}) {
      CpuRatio(FindName("BM_RemoteFindByKey", Cache), FindName("BM_PgFindByKey", Cache));
    }
    CpuRatio("BM_Server100Clients/iterations:1/manual_time",
             "BM_Pgbench100Clients/prepared:0/iterations:1/manual_time");
    CpuRatio("BM_Server100Clients/iterations:1/manual_time",
             "BM_Pgbench100Clients/prepared:1/iterations:1/manual_time");
    std::fflush(stdout);
  }

 private:
  static std::string FindName(const std::string& Bench, const char* Cache) {
    return Bench + "/cache_kb:" + Cache + "/iterations:" + std::to_string(kFindKeys) + "/real_time";
  }
  void CpuRatio(const std::string& Ours, const std::string& Theirs) const {
    const TCpu* A = nullptr;
    const TCpu* B = nullptr;
    for (const TCpu& C : FCpu) {
      if (C.Name == Ours) A = &C;
      if (C.Name == Theirs) B = &C;
    }
    if (A == nullptr || B == nullptr || B->Client + B->Server <= 0) return;
    std::printf("%-58s %12.3f us %12.3f us %8.2fx\n", (Ours + " / " + Theirs).c_str(), (A->Client + A->Server) * 1e6,
                (B->Client + B->Server) * 1e6, (A->Client + A->Server) / (B->Client + B->Server));
  }

  struct TCpu {
    std::string Name;
    double Wall, Client, Server;
  };
  std::map<std::string, double> FSeconds;
  std::vector<TCpu> FCpu;
};

}  // namespace
}  // namespace diridi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  diridi::bench::InstallCleanupOnSignal();
  diridi::InitializeComponents();
  int Status = 0;
  try {
    diridi::gWorld = std::make_unique<diridi::TWorld>();
    diridi::TWallRatioReporter Reporter;
    benchmark::RunSpecifiedBenchmarks(&Reporter);
    Reporter.PrintRatios();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "server_bench: %s\n", E.what());
    Status = 1;
  }
  diridi::gWorld.reset();
  diridi::FinalizeComponents();
  benchmark::Shutdown();
  return Status;
}
