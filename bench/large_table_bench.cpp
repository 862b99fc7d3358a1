// A table of 10^7 rows on disk in bounded memory: created, appended,
// found into and optimised with the engine's configured cache sizes (not
// the table's size), beside SQLite doing the same work with the same cache
// and durability. Each engine runs in a child process of its own, so that
// the peak resident memory printed after each step is that engine's alone.
//
// The table: ID Integer with a unique primary index, Name String(30) and
// Qty Integer with a secondary index each. The engine's caches: 64 MiB of
// index pages, and data records up to 64 MiB but no more than the default
// record count (8,192 records; the data cache holds one record a buffer);
// SQLite's page cache: 128 MiB.
// Both append in transactions of 10^4 rows committed to the disk (the
// engine's commit flushes to the OS and syncs; SQLite runs its rollback
// journal with synchronous=FULL). Then 10^6 finds of random IDs, then the
// engine optimises the table in the order of the Name index, SQLite runs
// VACUUM.
//
// The keys arrive mostly in order, as in a table that grows with time:
// IDs rise, a Name starts with the row's number in base 26 (followed by
// random letters) and Qty rises with the row number; one row in 1,000 is a
// late arrival with a random Name and Qty. With keys in random order each
// 10^4-row commit would change a leaf page per row in each of the three
// indexes, once the indexes outgrow the caches: 6,000 index pages (24 MB)
// and as many before-images in the journal per commit at 3 x 10^5 rows,
// growing with the table to some 100 MB each at 10^7, for either engine
// (the pages a commit writes are the ones it changed), well over 100 GB for
// the whole run.
//
//   BM_LargeTable/rows:N   the whole sequence once on each side; per step
//                          CPU seconds, wall seconds, peak RSS (MiB), bytes
//                          written (MiB) and the files' size (MiB), engine
//                          beside SQLite and their ratio, as a table on
//                          the console and as counters; and the memory
//                          the optimise (VACUUM) took beyond what the
//                          process held before it, beside the table's
//                          size on disk.
//
//   BM_InMemoryAppend/rows:N
//                          the append alone, of a table in memory, in one
//                          transaction, each engine with a cache that holds
//                          the whole table (1 GiB; SQLite ":memory:"): CPU
//                          seconds, the peak resident memory, the resident
//                          memory as the commit starts, and how far the
//                          append raised the peak, engine beside SQLite.
//
// Run it alone: the argument is the row count (10^7 by default: about
// 14 minutes, 9 GiB written and 4 GiB of disk at most;
// --benchmark_filter=rows:1000000/ for a quicker pass). The files go to a
// scratch directory under $TMPDIR (or /tmp), removed at the end and on
// SIGINT or SIGTERM.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_processes.h"
#include "bench/bench_rows.h"
#include "bench/bench_sqlite.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {
namespace {

using testing::TestField;
using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Integer kNameLength = 30;
constexpr Word kIDField = 1;
constexpr Word kNameField = 2;
constexpr Word kQtyField = 3;
constexpr Integer kBatch = 10000;
constexpr Integer kFinds = 1000000;
constexpr Integer kCacheBytes = 64 << 20;
constexpr Integer kLateEvery = 1000;

// The rows in the order they are appended; row I (from 0) of Rows.
class TLargeRows {
 public:
  explicit TLargeRows(Integer Rows) : FRows(Rows) {}

  void Make(Integer I) {
    ID = I + 1;
    Name.clear();
    if (I % kLateEvery == kLateEvery - 1) {
      AddRandomLetters(8 + FRandom.Next() % (kNameLength - 7));
      Qty = static_cast<Integer>(FRandom.Next() % 10000);
      return;
    }
    // Six letters hold the row number up to 26^6 - 1, the highest first.
    char Prefix[6];
    auto Number = static_cast<std::uint64_t>(I);
    for (int C = 5; C >= 0; --C) {
      Prefix[C] = static_cast<char>('a' + Number % 26);
      Number /= 26;
    }
    Name.append(Prefix, sizeof Prefix);
    AddRandomLetters(2 + FRandom.Next() % (kNameLength - 7));
    Qty = static_cast<Integer>(static_cast<std::uint64_t>(I) * 10000u / static_cast<std::uint64_t>(FRows));
  }

  Integer ID = 0;
  std::string Name;
  Integer Qty = 0;

 private:
  void AddRandomLetters(Cardinal Count) {
    for (Cardinal C = 0; C < Count; ++C) Name.push_back(static_cast<char>('a' + FRandom.Next() % 26));
  }

  Integer FRows;
  bench::TBenchRandom FRandom{2463534242u};
};

// The figures of one side: name -> value.
using TFigures = std::map<std::string, double>;

double CpuSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

double WallSeconds() {
  timespec Now{};
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

double PeakRssMiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

// Starts a new peak: the resident memory's high-water mark is set back to
// what is resident now (Linux 4.0 and later; elsewhere it stays).
void ResetPeakRss() {
  std::ofstream Out("/proc/self/clear_refs");
  Out << "5";
}

// The resident memory's high-water mark (MiB) since ResetPeakRss.
double PeakSinceResetMiB() {
  std::ifstream In("/proc/self/status");
  std::string Key;
  while (In >> Key) {
    if (Key == "VmHWM:") {
      double KiB = 0;
      In >> KiB;
      return KiB / 1024.0;
    }
    In.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// Resident memory now (MiB).
double RssMiB() {
  std::ifstream In("/proc/self/statm");
  double Pages = 0, Resident = 0;
  In >> Pages >> Resident;
  return Resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes this process handed to write calls so far (journals included).
double WrittenMiB() {
  std::ifstream In("/proc/self/io");
  std::string Key;
  double Value = 0;
  while (In >> Key >> Value) {
    if (Key == "wchar:") return Value / (1024.0 * 1024.0);
  }
  return 0;
}

double FilesMiB(const std::vector<std::string>& Paths) {
  double Total = 0;
  for (const std::string& Path : Paths) {
    std::error_code Error;
    const auto Size = std::filesystem::file_size(Path, Error);
    if (!Error) Total += static_cast<double>(Size);
  }
  return Total / (1024.0 * 1024.0);
}

// One step's figures: CPU and wall seconds, the peak RSS so far and the
// bytes written since the step began.
class TStep {
 public:
  TStep(TFigures& Figures, std::string Name)
      : FFigures(Figures), FName(std::move(Name)), FCpu(CpuSeconds()), FWall(WallSeconds()), FWritten(WrittenMiB()) {}
  void End(double FilesSize) {
    FFigures[FName + "_s"] = CpuSeconds() - FCpu;
    FFigures[FName + "_wall_s"] = WallSeconds() - FWall;
    FFigures[FName + "_rss_MiB"] = PeakRssMiB();
    FFigures[FName + "_written_MiB"] = WrittenMiB() - FWritten;
    if (FilesSize >= 0) FFigures[FName + "_files_MiB"] = FilesSize;
  }

 private:
  TFigures& FFigures;
  std::string FName;
  double FCpu;
  double FWall;
  double FWritten;
};

void EngineWork(Integer Rows, TFigures& Figures) {
  TTestDatabase Db(false);
  TDIRIDIEngineManager& Engine = GetEngineManager();
  Engine.SetMaxDataBufferSize(kCacheBytes);
  Engine.SetMaxIndexBufferSize(kCacheBytes);
  const std::vector<std::string> Files{Db.OSFile("Large.dat"), Db.OSFile("Large.idx"), Db.OSFile("Large.blb")};
  {
    TTestTable Made(Db.Database(), "Large",
                    std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                        TestField("Name", DIRIDI_STRING, kNameLength),
                                                        TestField("Qty", DIRIDI_INTEGER)},
                    std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                            TTestIndex{"ByName", {"Name"}, false, false, {}},
                                            TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
  }
  {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Large", true);
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(Cursor.RecordSize());
    // The rows are made as they go in: the table, not a copy of its rows,
    // is what the memory bound is about.
    TLargeRows Row(Rows);
    TStep Append(Figures, "append");
    for (Integer I = 0; I < Rows; ++I) {
      if (I % kBatch == 0) Db.Database().StartTransaction(false, {});
      Row.Make(I);
      Cursor.InitRecord(Record.data());
      Cursor.PutField(kIDField, Record.data(), &Row.ID, false, false);
      Cursor.PutField(kNameField, Record.data(), Row.Name.c_str(), false, false);
      Cursor.PutField(kQtyField, Record.data(), &Row.Qty, false, false);
      Cursor.AppendRecord(Record.data(), false, true, false, false, false);
      if (I % kBatch == kBatch - 1 || I == Rows - 1) Db.Database().CommitTransaction(true, true, false);
    }
    if (Cursor.TotalRecordCount() != Rows) throw std::runtime_error("engine: rows missing");
    Append.End(FilesMiB(Files));

    Cursor.SetIndexPos(0);
    std::vector<Byte> Search(Cursor.RecordSize());
    std::vector<Byte> Found(Cursor.RecordSize());
    Integer Hits = 0;
    bench::TBenchRandom Picks(88172645u);
    TStep Find(Figures, "find");
    for (Integer I = 0; I < kFinds; ++I) {
      const Integer ID = static_cast<Integer>(Picks.Next() % static_cast<Cardinal>(Rows)) + 1;
      Cursor.ClearRecord(Search.data());
      Cursor.PutField(kIDField, Search.data(), &ID, false, false);
      Hits += Cursor.Find(false, Search.data(), 0, false, 0, Found.data()) ? 1 : 0;
    }
    if (Hits != kFinds) throw std::runtime_error("engine: a row was not found");
    Find.End(-1);
    Figures["find_us"] = Figures["find_s"] * 1e6 / kFinds;
    Cursor.CloseCursor(false);
  }
  ResetPeakRss();
  Figures["optimize_start_MiB"] = RssMiB();
  TStep Optimize(Figures, "optimize");
  {
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Large", true);
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    if (Cursor.OptimizeTable("ByName", true, false) != Rows) throw std::runtime_error("engine: rows lost");
  }
  Optimize.End(FilesMiB(Files));
  Figures["optimize_peak_MiB"] = PeakSinceResetMiB();
}

void Exec(sqlite3* Db, const char* Sql) { bench::Check(sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr), Db); }

void SQLiteWork(Integer Rows, TFigures& Figures) {
  const char* Base = std::getenv("TMPDIR");
  const std::string Path = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/large.db";
  sqlite3* Db = nullptr;
  if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) throw std::runtime_error("sqlite: cannot open");
  struct TClose {
    sqlite3* Db;
    std::string Path;
    ~TClose() {
      sqlite3_close(Db);
      std::error_code Ignored;
      std::filesystem::remove(Path, Ignored);
      std::filesystem::remove(Path + "-journal", Ignored);
    }
  } Closer{Db, Path};
  Exec(Db, "PRAGMA page_size = 4096");
  Exec(Db, "PRAGMA cache_size = -131072");
  Exec(Db, "PRAGMA journal_mode = DELETE");
  Exec(Db, "PRAGMA synchronous = FULL");
  Exec(Db, "CREATE TABLE t (id INTEGER NOT NULL, name TEXT, qty INTEGER)");
  Exec(Db, "CREATE UNIQUE INDEX t_id ON t (id)");
  Exec(Db, "CREATE INDEX t_name ON t (name)");
  Exec(Db, "CREATE INDEX t_qty ON t (qty)");
  {
    sqlite3_stmt* Insert = nullptr;
    bench::Check(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr), Db);
    TLargeRows Row(Rows);
    TStep Append(Figures, "append");
    for (Integer I = 0; I < Rows; ++I) {
      if (I % kBatch == 0) Exec(Db, "BEGIN");
      Row.Make(I);
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      bench::Check(sqlite3_step(Insert), Db);
      sqlite3_reset(Insert);
      if (I % kBatch == kBatch - 1 || I == Rows - 1) Exec(Db, "COMMIT");
    }
    sqlite3_finalize(Insert);
    Append.End(FilesMiB({Path}));
  }
  {
    sqlite3_stmt* Select = nullptr;
    bench::Check(sqlite3_prepare_v2(Db, "SELECT id, name, qty FROM t WHERE id = ?", -1, &Select, nullptr), Db);
    Integer Hits = 0;
    bench::TBenchRandom Picks(88172645u);
    TStep Find(Figures, "find");
    for (Integer I = 0; I < kFinds; ++I) {
      sqlite3_bind_int(Select, 1, static_cast<int>(Picks.Next() % static_cast<Cardinal>(Rows)) + 1);
      if (sqlite3_step(Select) == SQLITE_ROW && sqlite3_column_bytes(Select, 1) > 0) ++Hits;
      sqlite3_reset(Select);
    }
    sqlite3_finalize(Select);
    if (Hits != kFinds) throw std::runtime_error("sqlite: a row was not found");
    Find.End(-1);
    Figures["find_us"] = Figures["find_s"] * 1e6 / kFinds;
  }
  ResetPeakRss();
  Figures["optimize_start_MiB"] = RssMiB();
  TStep Optimize(Figures, "optimize");
  Exec(Db, "VACUUM");
  Optimize.End(FilesMiB({Path}));
  Figures["optimize_peak_MiB"] = PeakSinceResetMiB();
}

// The append of a table in memory, all in one transaction, with caches that
// hold the whole table: the peak resident memory, and how much the append
// added to what the process held before it.
void EngineMemoryAppend(Integer Rows, TFigures& Figures) {
  TTestDatabase Db(true);
  TDIRIDIEngineManager& Engine = GetEngineManager();
  Engine.SetMaxIndexBufferSize(1 << 30);
  Engine.SetMaxIndexBufferCount((1 << 30) / 4096);
  Engine.SetMaxDataBufferSize(1 << 30);
  Engine.SetMaxDataBufferCount(1 << 22);
  {
    TTestTable Made(Db.Database(), "Large",
                    std::vector<TDIRIDIFieldDefinition>{TestField("ID", DIRIDI_INTEGER),
                                                        TestField("Name", DIRIDI_STRING, kNameLength),
                                                        TestField("Qty", DIRIDI_INTEGER)},
                    std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                            TTestIndex{"ByName", {"Name"}, false, false, {}},
                                            TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
  }
  TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Large", true);
  std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
  Cursor.OpenCursor(false, false);
  std::vector<Byte> Record(Cursor.RecordSize());
  TLargeRows Row(Rows);
  Figures["append_start_MiB"] = RssMiB();
  TStep Append(Figures, "append");
  Db.Database().StartTransaction(false, {});
  for (Integer I = 0; I < Rows; ++I) {
    Row.Make(I);
    Cursor.InitRecord(Record.data());
    Cursor.PutField(kIDField, Record.data(), &Row.ID, false, false);
    Cursor.PutField(kNameField, Record.data(), Row.Name.c_str(), false, false);
    Cursor.PutField(kQtyField, Record.data(), &Row.Qty, false, false);
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
  }
  Figures["commit_start_MiB"] = RssMiB();
  Db.Database().CommitTransaction(true, true, false);
  if (Cursor.TotalRecordCount() != Rows) throw std::runtime_error("engine: rows missing");
  Append.End(-1);
  Cursor.CloseCursor(false);
}

void SQLiteMemoryAppend(Integer Rows, TFigures& Figures) {
  sqlite3* Db = nullptr;
  if (sqlite3_open(":memory:", &Db) != SQLITE_OK) throw std::runtime_error("sqlite: cannot open");
  struct TClose {
    sqlite3* Db;
    ~TClose() { sqlite3_close(Db); }
  } Closer{Db};
  Exec(Db, "PRAGMA page_size = 4096");
  Exec(Db, "PRAGMA cache_size = -1048576");
  Exec(Db, "CREATE TABLE t (id INTEGER NOT NULL, name TEXT, qty INTEGER)");
  Exec(Db, "CREATE UNIQUE INDEX t_id ON t (id)");
  Exec(Db, "CREATE INDEX t_name ON t (name)");
  Exec(Db, "CREATE INDEX t_qty ON t (qty)");
  sqlite3_stmt* Insert = nullptr;
  bench::Check(sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr), Db);
  TLargeRows Row(Rows);
  Figures["append_start_MiB"] = RssMiB();
  TStep Append(Figures, "append");
  Exec(Db, "BEGIN");
  for (Integer I = 0; I < Rows; ++I) {
    Row.Make(I);
    sqlite3_bind_int(Insert, 1, Row.ID);
    sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
    sqlite3_bind_int(Insert, 3, Row.Qty);
    bench::Check(sqlite3_step(Insert), Db);
    sqlite3_reset(Insert);
  }
  Figures["commit_start_MiB"] = RssMiB();
  Exec(Db, "COMMIT");
  sqlite3_finalize(Insert);
  Append.End(-1);
}

// Runs Work in a child process with TMPDIR at Scratch and hands back its
// figures; a failure in the child comes back as an exception.
TFigures RunInChild(const std::string& Scratch, const std::function<void(TFigures&)>& Work) {
  int Pipe[2];
  if (::pipe(Pipe) != 0) throw std::runtime_error("pipe failed");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork failed");
  if (Pid == 0) {
    ::close(Pipe[0]);
    std::string Out;
    int Code = 0;
    try {
      ::setenv("TMPDIR", Scratch.c_str(), 1);
      TFigures Figures;
      Work(Figures);
      for (const auto& [Name, Value] : Figures) Out += Name + " " + std::to_string(Value) + "\n";
    } catch (const std::exception& Error) {
      Out = std::string("error ") + Error.what() + "\n";
      Code = 1;
    } catch (...) {
      Out = "error (unknown)\n";
      Code = 1;
    }
    const char* At = Out.data();
    std::size_t Left = Out.size();
    while (Left > 0) {
      const ssize_t Done = ::write(Pipe[1], At, Left);
      if (Done <= 0) break;
      At += Done;
      Left -= static_cast<std::size_t>(Done);
    }
    ::_exit(Code);
  }
  bench::cleanup::Register(Pid, SIGKILL);
  ::close(Pipe[1]);
  std::string In;
  char Chunk[4096];
  for (;;) {
    const ssize_t Got = ::read(Pipe[0], Chunk, sizeof Chunk);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    In.append(Chunk, static_cast<std::size_t>(Got));
  }
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  bench::cleanup::Unregister(Pid);
  if (In.compare(0, 6, "error ") == 0) throw std::runtime_error(In.substr(6));
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) throw std::runtime_error("the child failed");
  TFigures Figures;
  std::size_t Line = 0;
  while (Line < In.size()) {
    const std::size_t End = In.find('\n', Line);
    const std::string Text = In.substr(Line, End - Line);
    const std::size_t Space = Text.find(' ');
    if (Space != std::string::npos) Figures[Text.substr(0, Space)] = std::stod(Text.substr(Space + 1));
    if (End == std::string::npos) break;
    Line = End + 1;
  }
  return Figures;
}

// A scratch directory under $TMPDIR (or /tmp), removed with the object and
// by the signal handler.
class TScratch {
 public:
  TScratch() {
    const char* Base = std::getenv("TMPDIR");
    std::string Template = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/large-table-bench-XXXXXX";
    if (::mkdtemp(Template.data()) == nullptr) throw std::runtime_error("cannot make a scratch directory");
    FPath = Template;
    if (FPath.size() < sizeof bench::cleanup::gScratch) {
      std::memcpy(bench::cleanup::gScratch, FPath.c_str(), FPath.size() + 1);
    }
    bench::InstallCleanupOnSignal();
  }
  ~TScratch() {
    bench::cleanup::gScratch[0] = 0;
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

void PrintTable(Integer Rows, const TFigures& Engine, const TFigures& SQLite) {
  std::printf("\n%d rows; engine caches 64 MiB of index pages and 8,192 records, SQLite cache 128 MiB\n", Rows);
  std::printf("%-9s %10s %10s %7s %9s %9s %9s %9s %10s %10s %9s %9s\n", "step", "engine s", "SQLite s", "ratio",
              "eng wall", "SQL wall", "eng RSS", "SQL RSS", "eng wrote", "SQL wrote", "eng MiB", "SQL MiB");
  for (const char* Step : {"append", "find", "optimize"}) {
    const std::string S = Step;
    const auto Get = [&S](const TFigures& F, const char* Suffix) {
      const auto It = F.find(S + Suffix);
      return It == F.end() ? 0.0 : It->second;
    };
    const double Ratio = Get(SQLite, "_s") > 0 ? Get(Engine, "_s") / Get(SQLite, "_s") : 0;
    std::printf("%-9s %10.2f %10.2f %6.2fx %9.1f %9.1f %9.1f %9.1f %10.1f %10.1f %9.1f %9.1f\n", Step,
                Get(Engine, "_s"), Get(SQLite, "_s"), Ratio, Get(Engine, "_wall_s"), Get(SQLite, "_wall_s"),
                Get(Engine, "_rss_MiB"), Get(SQLite, "_rss_MiB"), Get(Engine, "_written_MiB"),
                Get(SQLite, "_written_MiB"), Get(Engine, "_files_MiB"), Get(SQLite, "_files_MiB"));
  }
  std::printf("find: %.2f us engine, %.2f us SQLite per row\n", Engine.at("find_us"), SQLite.at("find_us"));
  // What the optimise (VACUUM) took beyond what the process held before
  // it, beside the table's files as the append left them.
  const auto Extra = [](const TFigures& F) { return F.at("optimize_peak_MiB") - F.at("optimize_start_MiB"); };
  std::printf("optimize: memory beyond the start %.1f MiB engine (table %.1f MiB, %.2fx), %.1f MiB SQLite "
              "(table %.1f MiB, %.2fx)\n\n",
              Extra(Engine), Engine.at("append_files_MiB"), Extra(Engine) / Engine.at("append_files_MiB"),
              Extra(SQLite), SQLite.at("append_files_MiB"), Extra(SQLite) / SQLite.at("append_files_MiB"));
  std::fflush(stdout);
}

void BM_LargeTable(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  for (auto _ : State) {
    try {
      TScratch Scratch;
      const TFigures Engine = RunInChild(Scratch.Path(), [Rows](TFigures& F) { EngineWork(Rows, F); });
      const TFigures SQLite = RunInChild(Scratch.Path(), [Rows](TFigures& F) { SQLiteWork(Rows, F); });
      PrintTable(Rows, Engine, SQLite);
      for (const auto& [Name, Value] : Engine) State.counters[Name] = Value;
      for (const auto& [Name, Value] : SQLite) State.counters["sqlite_" + Name] = Value;
      for (const char* Step : {"append", "find", "optimize"}) {
        const std::string S = Step;
        if (SQLite.at(S + "_s") > 0) State.counters[S + "_x"] = Engine.at(S + "_s") / SQLite.at(S + "_s");
      }
      State.counters["optimize_extra_per_table"] =
          (Engine.at("optimize_peak_MiB") - Engine.at("optimize_start_MiB")) / Engine.at("append_files_MiB");
    } catch (const std::exception& Error) {
      State.SkipWithError(Error.what());
    }
  }
}
BENCHMARK(BM_LargeTable)->ArgName("rows")->Arg(10000000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

void BM_InMemoryAppend(benchmark::State& State) {
  const auto Rows = static_cast<Integer>(State.range(0));
  for (auto _ : State) {
    try {
      TScratch Scratch;
      const TFigures Engine = RunInChild(Scratch.Path(), [Rows](TFigures& F) { EngineMemoryAppend(Rows, F); });
      const TFigures SQLite = RunInChild(Scratch.Path(), [Rows](TFigures& F) { SQLiteMemoryAppend(Rows, F); });
      const auto Grown = [](const TFigures& F) { return F.at("append_rss_MiB") - F.at("append_start_MiB"); };
      std::printf("\n%d rows appended in memory, one transaction, caches holding the table\n", Rows);
      std::printf("%-22s %10s %10s %7s\n", "", "engine", "SQLite", "ratio");
      std::printf("%-22s %10.2f %10.2f %6.2fx\n", "append CPU s", Engine.at("append_s"), SQLite.at("append_s"),
                  Engine.at("append_s") / SQLite.at("append_s"));
      std::printf("%-22s %10.1f %10.1f %6.2fx\n", "peak RSS MiB", Engine.at("append_rss_MiB"),
                  SQLite.at("append_rss_MiB"), Engine.at("append_rss_MiB") / SQLite.at("append_rss_MiB"));
      std::printf("%-22s %10.1f %10.1f %6.2fx\n", "RSS at commit MiB", Engine.at("commit_start_MiB"),
                  SQLite.at("commit_start_MiB"), Engine.at("commit_start_MiB") / SQLite.at("commit_start_MiB"));
      std::printf("%-22s %10.1f %10.1f %6.2fx\n\n", "raised by append MiB", Grown(Engine), Grown(SQLite),
                  Grown(Engine) / Grown(SQLite));
      std::fflush(stdout);
      State.counters["append_x"] = Engine.at("append_s") / SQLite.at("append_s");
      State.counters["peak_rss_MiB"] = Engine.at("append_rss_MiB");
      State.counters["sqlite_peak_rss_MiB"] = SQLite.at("append_rss_MiB");
      State.counters["peak_rss_x"] = Engine.at("append_rss_MiB") / SQLite.at("append_rss_MiB");
      State.counters["grown_x"] = Grown(Engine) / Grown(SQLite);
    } catch (const std::exception& Error) {
      State.SkipWithError(Error.what());
    }
  }
}
BENCHMARK(BM_InMemoryAppend)->ArgName("rows")->Arg(1000000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace diridi
