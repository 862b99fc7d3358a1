// The cost of the rollback journal on appends: rows appended one change at a
// time (each its own commit) to a shared table on disk with a primary key
// and two secondary indexes, with the journal on and off, beside SQLite
// appending the same rows in autocommit INSERTs to a file database in its
// default rollback-journal mode (journal_mode DELETE), at synchronous OFF.
//
// Then the cost of a commit that survives a power loss: the same appends
// with ForceBufferFlush beside SQLite at synchronous FULL and EXTRA (EXTRA
// also syncs the directory once the journal is deleted, so that a commit
// survives a power loss on every file system), and transactions over two
// tables, a row appended to each and committed (the engine writes a
// transaction journal for them; SQLite has one database file, so one
// journal). Each engine run is made twice in the same run: as it is, and
// "before", without the syncs that make a returned commit survive a power
// loss beyond the files' and the journal's own (the journal's emptying,
// its name's removal, the transaction journal's:
// SetJournalDurabilitySyncsEnabled), which is what a forced commit cost
// before they were added. These runs take turns, a commit each, so that
// the disk's drifting latency falls on all of them alike; their ratios are
// given in wall-clock time per commit as well as in CPU time, and the
// engine's syncs per commit are counted.
//
// Last, the memory of a group that cuts a large file: the index file of a
// table, JOURNAL_BENCH_CUT_MIB (512) MiB long, is cut back to its header,
// which saves every byte cut off in the journal. The peak of the process's
// resident memory above what it held before is printed beside the bytes
// saved: the journal streams them to its file in bounded pieces.
//
// Run: build/<dir>/bench/journal_bench (in a build without sanitizers for
// figures; JOURNAL_BENCH_ROWS sets the rows per unforced run,
// JOURNAL_BENCH_FORCED_ROWS the commits of each forced one, 200).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/core/tests/cursor_test_support.h"
#include "engine/cursor/testing/test_table.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/tests/database_test_support.h"
#include "engine/storage/journal/table_journal.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

using testing::TTestDatabase;
using testing::TTestIndex;
using testing::TTestTable;

constexpr Word kIDField = 1;
constexpr Word kNameField = 2;
constexpr Word kQtyField = 3;
constexpr Integer kNameLength = 30;
constexpr Integer kForcedRows = 200;

Integer UnforcedRows() {
  const char* Rows = std::getenv("JOURNAL_BENCH_ROWS");
  return Rows != nullptr && std::atoi(Rows) > 0 ? std::atoi(Rows) : 5000;
}

struct TRow {
  Integer ID;
  std::string Name;
  Integer Qty;
};

std::vector<TRow> MakeRows(Integer Count) {
  bench::TBenchRandom Random(88172645u);
  std::vector<TRow> Rows;
  for (Integer I = 0; I < Count; ++I) {
    std::string Name;
    const Cardinal Length = 8 + Random.Next() % (kNameLength - 7);
    for (Cardinal C = 0; C < Length; ++C) Name.push_back(static_cast<char>('a' + Random.Next() % 26));
    Rows.push_back({I + 1, Name, static_cast<Integer>(Random.Next() % 10000)});
  }
  return Rows;
}

// Wall and CPU seconds per row of each run, for the closing table.
std::map<std::string, std::pair<double, double>>& Figures() {
  static std::map<std::string, std::pair<double, double>> Map;
  return Map;
}

void Note(benchmark::State& State, const std::string& Name, double Wall, double Cpu, Integer Rows) {
  Figures()[Name] = {Wall / Rows, Cpu / Rows};
  State.counters["us_per_row_wall"] = Wall / Rows * 1e6;
}

double CpuNow() {
  timespec Time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) * 1e-9;
}
double WallNow() {
  timespec Time{};
  clock_gettime(CLOCK_MONOTONIC, &Time);
  return static_cast<double>(Time.tv_sec) + static_cast<double>(Time.tv_nsec) * 1e-9;
}

std::vector<TDIRIDIFieldDefinition> ItemFields() {
  return {testing::TestField("ID", DIRIDI_INTEGER), testing::TestField("Name", DIRIDI_STRING, kNameLength),
          testing::TestField("Qty", DIRIDI_INTEGER)};
}

void PutRow(TDIRIDICursor& Cursor, std::vector<Byte>& Record, const TRow& Row) {
  Cursor.InitRecord(Record.data());
  Cursor.PutField(kIDField, Record.data(), &Row.ID, false, false);
  Cursor.PutField(kNameField, Record.data(), Row.Name.c_str(), false, false);
  Cursor.PutField(kQtyField, Record.data(), &Row.Qty, false, false);
  Cursor.AppendRecord(Record.data(), false, true, false, false, false);
}

void EngineAppend(benchmark::State& State, const std::string& Name, bool Journal, Integer Count) {
  const std::vector<TRow> Rows = MakeRows(Count);
  for (auto _ : State) {
    State.PauseTiming();
    SetTableJournalsEnabled(Journal);
    TTestDatabase Db(false);
    {
      TTestTable Made(Db.Database(), "Items", ItemFields(),
                      std::vector<TTestIndex>{TTestIndex{"", {"ID"}, true, false, {}, true},
                                              TTestIndex{"ByName", {"Name"}, false, false, {}},
                                              TTestIndex{"ByQty", {"Qty"}, false, false, {}}});
    }
    TDIRIDICursor& Cursor = testing::NewCursor(Db.Database(), "Items");
    std::unique_ptr<TDIRIDICursor> Owned(&Cursor);
    Cursor.OpenCursor(false, false);
    std::vector<Byte> Record(static_cast<std::size_t>(Cursor.RecordSize()));
    State.ResumeTiming();
    const double Wall = WallNow();
    const double Cpu = CpuNow();
    for (const TRow& Row : Rows) PutRow(Cursor, Record, Row);
    Note(State, Name, WallNow() - Wall, CpuNow() - Cpu, Count);
    State.PauseTiming();
    Owned.reset();
    SetTableJournalsEnabled(true);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void SqliteAppend(benchmark::State& State, const std::string& Name, Integer Count) {
  const std::vector<TRow> Rows = MakeRows(Count);
  for (auto _ : State) {
    State.PauseTiming();
    testing::TScratchDir Dir;
    sqlite3* Db = nullptr;
    sqlite3_open(Dir.File("items.db").c_str(), &Db);
    sqlite3_exec(Db,
                 "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF;"
                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                 "CREATE INDEX t_name ON t(name); CREATE INDEX t_qty ON t(qty);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?)", -1, &Insert, nullptr);
    State.ResumeTiming();
    const double Wall = WallNow();
    const double Cpu = CpuNow();
    for (const TRow& Row : Rows) {
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      if (sqlite3_step(Insert) != SQLITE_DONE) State.SkipWithError("insert failed");
      sqlite3_reset(Insert);
    }
    Note(State, Name, WallNow() - Wall, CpuNow() - Cpu, Count);
    State.PauseTiming();
    sqlite3_finalize(Insert);
    sqlite3_close(Db);
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

void BM_EngineAppendJournal(benchmark::State& S) { EngineAppend(S, "engine, journal", true, UnforcedRows()); }
void BM_EngineAppendNoJournal(benchmark::State& S) { EngineAppend(S, "engine, no journal", false, UnforcedRows()); }
void BM_SqliteAppendSyncOff(benchmark::State& S) { SqliteAppend(S, "sqlite, synchronous OFF", UnforcedRows()); }

// ---- Forced commits, taking turns ----
//
// A forced commit waits on the disk, whose latency on a shared machine
// drifts by more than the differences measured here: the stores take
// turns, one commit each (in an order that rotates), and each one's figure
// is the sum of its own commits.

// The engine's syncs (fdatasync of a file, of a directory) while counted.
struct TSyncCount {
  LargeInt Files = 0;
  LargeInt Directories = 0;
};
TSyncCount gSyncs;
int (*gRealFDataSync)(int) = nullptr;

int CountingFDataSync(int Fd) {
  struct stat Info {};
  if (::fstat(Fd, &Info) == 0 && S_ISDIR(Info.st_mode)) {
    ++gSyncs.Directories;
  } else {
    ++gSyncs.Files;
  }
  return gRealFDataSync(Fd);
}

class TForcedStore {
 public:
  explicit TForcedStore(std::string Name) : FName(std::move(Name)) {}
  virtual ~TForcedStore() = default;
  virtual void Commit(const TRow& Row) = 0;
  const std::string& Name() const { return FName; }
  double Wall = 0;
  double Cpu = 0;
  TSyncCount Syncs;

 private:
  std::string FName;
};

// Tables on disk with ForceBufferFlush: one (each row appended is a commit)
// or two (a transaction appending the row to both). DurabilitySyncs: see
// SetJournalDurabilitySyncsEnabled.
class TEngineStore : public TForcedStore {
 public:
  TEngineStore(std::string Name, int Tables, bool Journal, bool DurabilitySyncs)
      : TForcedStore(std::move(Name)), FDb(false), FJournal(Journal), FDurabilitySyncs(DurabilitySyncs) {
    FDb.Session().SetForceBufferFlush(true);
    std::vector<TTestIndex> Indexes{TTestIndex{"", {"ID"}, true, false, {}, true},
                                    TTestIndex{"ByName", {"Name"}, false, false, {}}};
    if (Tables == 1) Indexes.push_back(TTestIndex{"ByQty", {"Qty"}, false, false, {}});
    Settings();
    for (int Table = 0; Table < Tables; ++Table) {
      const AnsiString TableName = Table == 0 ? "Items" : "Moves";
      { TTestTable Made(FDb.Database(), TableName, ItemFields(), Indexes); }
      FCursors.emplace_back(&testing::NewCursor(FDb.Database(), TableName));
      FCursors.back()->OpenCursor(false, false);
    }
    FRecord.resize(static_cast<std::size_t>(FCursors.front()->RecordSize()));
    Restore();
  }
  ~TEngineStore() override {
    Settings();
    FCursors.clear();
    Restore();
  }
  void Commit(const TRow& Row) override {
    Settings();
    const bool Transaction = FCursors.size() > 1;
    if (Transaction) FDb.Database().StartTransaction(false, {});
    for (const auto& Cursor : FCursors) PutRow(*Cursor, FRecord, Row);
    if (Transaction) FDb.Database().CommitTransaction(false, true, false);
    Restore();
  }

 private:
  void Settings() const {
    SetTableJournalsEnabled(FJournal);
    SetJournalDurabilitySyncsEnabled(FDurabilitySyncs);
  }
  static void Restore() {
    SetTableJournalsEnabled(true);
    SetJournalDurabilitySyncsEnabled(true);
  }

  TTestDatabase FDb;
  const bool FJournal;
  const bool FDurabilitySyncs;
  std::vector<std::unique_ptr<TDIRIDICursor>> FCursors;
  std::vector<Byte> FRecord;
};

// The same in SQLite, its rollback journal in its default mode (DELETE),
// Synchronous "FULL" or "EXTRA"; two tables are one database file.
class TSqliteStore : public TForcedStore {
 public:
  TSqliteStore(std::string Name, int Tables, const char* Synchronous) : TForcedStore(std::move(Name)) {
    sqlite3_open(FDir.File("items.db").c_str(), &FDb);
    std::string Setup = std::string("PRAGMA journal_mode = DELETE; PRAGMA synchronous = ") + Synchronous + ";" +
                        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                        "CREATE INDEX t_name ON t(name);";
    if (Tables == 1) Setup += "CREATE INDEX t_qty ON t(qty);";
    if (Tables == 2) Setup += "CREATE TABLE m (id INTEGER PRIMARY KEY, name TEXT, qty INTEGER); CREATE INDEX m_name ON m(name);";
    sqlite3_exec(FDb, Setup.c_str(), nullptr, nullptr, nullptr);
    for (int Table = 0; Table < Tables; ++Table) {
      sqlite3_stmt* Insert = nullptr;
      sqlite3_prepare_v2(FDb, Table == 0 ? "INSERT INTO t VALUES (?, ?, ?)" : "INSERT INTO m VALUES (?, ?, ?)", -1,
                         &Insert, nullptr);
      FInserts.push_back(Insert);
    }
  }
  ~TSqliteStore() override {
    for (sqlite3_stmt* Insert : FInserts) sqlite3_finalize(Insert);
    sqlite3_close(FDb);
  }
  void Commit(const TRow& Row) override {
    const bool Transaction = FInserts.size() > 1;
    if (Transaction) sqlite3_exec(FDb, "BEGIN", nullptr, nullptr, nullptr);
    for (sqlite3_stmt* Insert : FInserts) {
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.c_str(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      if (sqlite3_step(Insert) != SQLITE_DONE) throw std::runtime_error("insert failed");
      sqlite3_reset(Insert);
    }
    if (Transaction && sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("commit failed");
    }
  }

 private:
  testing::TScratchDir FDir;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FInserts;
};

Integer ForcedRows() {
  const char* Rows = std::getenv("JOURNAL_BENCH_FORCED_ROWS");
  return Rows != nullptr && std::atoi(Rows) > 0 ? std::atoi(Rows) : kForcedRows;
}

// Syncs per commit of each engine store, for the closing table.
std::map<std::string, std::pair<double, double>>& SyncFigures() {
  static std::map<std::string, std::pair<double, double>> Map;
  return Map;
}

void BM_ForcedCommits(benchmark::State& State) {
  const Integer Count = ForcedRows();
  const std::vector<TRow> Rows = MakeRows(Count);
  for (auto _ : State) {
    State.PauseTiming();
    std::vector<std::unique_ptr<TForcedStore>> Stores;
    Stores.push_back(std::make_unique<TEngineStore>("engine, journal, ForceBufferFlush", 1, true, true));
    Stores.push_back(std::make_unique<TEngineStore>("engine, journal, ForceBufferFlush, before", 1, true, false));
    Stores.push_back(std::make_unique<TEngineStore>("engine, no journal, ForceBufferFlush", 1, false, true));
    Stores.push_back(std::make_unique<TSqliteStore>("sqlite, synchronous FULL", 1, "FULL"));
    Stores.push_back(std::make_unique<TSqliteStore>("sqlite, synchronous EXTRA", 1, "EXTRA"));
    Stores.push_back(std::make_unique<TEngineStore>("engine, two tables, ForceBufferFlush", 2, true, true));
    Stores.push_back(std::make_unique<TEngineStore>("engine, two tables, ForceBufferFlush, before", 2, true, false));
    Stores.push_back(std::make_unique<TSqliteStore>("sqlite, two tables, FULL", 2, "FULL"));
    Stores.push_back(std::make_unique<TSqliteStore>("sqlite, two tables, EXTRA", 2, "EXTRA"));
    TScopedOSSyscalls Hooks;
    gRealFDataSync = OSSyscalls().FDataSync;
    OSSyscalls().FDataSync = &CountingFDataSync;
    State.ResumeTiming();
    for (std::size_t Turn = 0; Turn < Rows.size(); ++Turn) {
      for (std::size_t I = 0; I < Stores.size(); ++I) {
        TForcedStore& Store = *Stores[(Turn + I) % Stores.size()];
        const TSyncCount Before = gSyncs;
        const double Wall = WallNow();
        const double Cpu = CpuNow();
        Store.Commit(Rows[Turn]);
        Store.Wall += WallNow() - Wall;
        Store.Cpu += CpuNow() - Cpu;
        Store.Syncs.Files += gSyncs.Files - Before.Files;
        Store.Syncs.Directories += gSyncs.Directories - Before.Directories;
      }
    }
    State.PauseTiming();
    for (const auto& Store : Stores) {
      Figures()[Store->Name()] = {Store->Wall / Count, Store->Cpu / Count};
      SyncFigures()[Store->Name()] = {static_cast<double>(Store->Syncs.Files) / Count,
                                      static_cast<double>(Store->Syncs.Directories) / Count};
    }
    Stores.clear();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Count);
}

// ---- The memory of a group that cuts a large file ----

LargeInt StatusKiB(const char* Key) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  while (std::getline(Status, Line)) {
    if (Line.rfind(Key, 0) == 0) return std::atoll(Line.c_str() + std::strlen(Key));
  }
  return -1;
}

// Peak resident memory since this call (the peak is reset where the
// kernel allows it).
LargeInt ResetPeakKiB() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKiB("VmRSS:");
}

LargeInt CutMiB() {
  const char* Value = std::getenv("JOURNAL_BENCH_CUT_MIB");
  return Value != nullptr && std::atoll(Value) > 0 ? std::atoll(Value) : 512;
}

double gCutPeakMB = 0;
double gCutSavedMB = 0;

void BM_JournalCutMemory(benchmark::State& State) {
  const LargeInt Bytes = CutMiB() << 20;
  for (auto _ : State) {
    State.PauseTiming();
    TTestDatabase Db(false);
    Db.CreateTable("big");
    const std::string Index = Db.OSFile("big.idx");
    {
      // The index file grown to its length with bytes a group must save.
      const int Fd = ::open(Index.c_str(), O_WRONLY | O_CLOEXEC);
      std::vector<char> Piece(std::size_t{1} << 20, 'x');
      LargeInt At = IndexFileHeaderSize;
      while (At < Bytes) {
        if (::pwrite(Fd, Piece.data(), Piece.size(), At) != static_cast<ssize_t>(Piece.size())) break;
        At += static_cast<LargeInt>(Piece.size());
      }
      ::fdatasync(Fd);
      ::close(Fd);
    }
    TDIRIDITableManager* Table =
        Db.Database().OpenTable("big", AnsiString(), true, false, false, false, false, false);
    const LargeInt Before = ResetPeakKiB();
    State.ResumeTiming();
    Table->EmptyIndex();
    State.PauseTiming();
    const LargeInt Peak = StatusKiB("VmHWM:");
    gCutPeakMB = static_cast<double>(Peak - Before) / 1024.0;
    gCutSavedMB = static_cast<double>(Bytes - IndexFileHeaderSize) / (1 << 20);
    State.counters["peak_MB_above"] = gCutPeakMB;
    Db.Close(Table);
    State.ResumeTiming();
  }
}

BENCHMARK(BM_EngineAppendJournal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineAppendNoJournal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SqliteAppendSyncOff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ForcedCommits)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_JournalCutMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PrintRatios() {
  const auto Line = [](const std::string& Engine, const std::string& Yardstick) {
    const auto E = Figures().find(Engine);
    const auto Y = Figures().find(Yardstick);
    if (E == Figures().end() || Y == Figures().end() || Y->second.first <= 0 || Y->second.second <= 0) return;
    std::printf("%-44s %-44s %9.1f %9.1f %7.2fx %9.1f %9.1f %7.2fx\n", Engine.c_str(), Yardstick.c_str(),
                E->second.first * 1e6, Y->second.first * 1e6, E->second.first / Y->second.first,
                E->second.second * 1e6, Y->second.second * 1e6, E->second.second / Y->second.second);
  };
  std::printf("\n%-44s %-44s %9s %9s %8s %9s %9s %8s\n", "engine (last run)", "yardstick", "wall us", "wall us",
              "ratio", "cpu us", "cpu us", "ratio");
  Line("engine, journal", "sqlite, synchronous OFF");
  Line("engine, no journal", "sqlite, synchronous OFF");
  Line("engine, journal, ForceBufferFlush", "sqlite, synchronous FULL");
  Line("engine, journal, ForceBufferFlush", "sqlite, synchronous EXTRA");
  Line("engine, journal, ForceBufferFlush, before", "sqlite, synchronous FULL");
  Line("engine, journal, ForceBufferFlush, before", "sqlite, synchronous EXTRA");
  Line("engine, journal, ForceBufferFlush", "engine, journal, ForceBufferFlush, before");
  Line("engine, no journal, ForceBufferFlush", "sqlite, synchronous FULL");
  Line("engine, two tables, ForceBufferFlush", "sqlite, two tables, FULL");
  Line("engine, two tables, ForceBufferFlush", "sqlite, two tables, EXTRA");
  Line("engine, two tables, ForceBufferFlush, before", "sqlite, two tables, FULL");
  Line("engine, two tables, ForceBufferFlush, before", "sqlite, two tables, EXTRA");
  Line("engine, two tables, ForceBufferFlush", "engine, two tables, ForceBufferFlush, before");
  std::printf("\n%-44s %16s %16s\n", "engine, forced (syncs per commit)", "file fdatasync", "directory sync");
  for (const auto& [Name, Syncs] : SyncFigures()) {
    if (Name.rfind("engine", 0) == 0) std::printf("%-44s %16.2f %16.2f\n", Name.c_str(), Syncs.first, Syncs.second);
  }
  if (gCutSavedMB > 0) {
    std::printf("\ncut of a %.0f MiB tail: peak resident memory %.1f MB above the start, %.3f of the bytes saved\n",
                gCutSavedMB, gCutPeakMB, gCutPeakMB / gCutSavedMB);
  }
}

}  // namespace
}  // namespace diridi

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  diridi::PrintRatios();
  benchmark::Shutdown();
  return 0;
}
