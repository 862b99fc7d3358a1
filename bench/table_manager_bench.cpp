// Record locks through the table manager of a table on disk, alone and
// while a second process holds locks on other records of the same table;
// the yardstick is the physical limit, one bare open-file-description lock
// and unlock of one byte with fcntl.
//
// Backup and restore of a 100 MiB database (four tables of 25 MiB of
// table-like records), plain and compressed at level 6; the yardstick is a
// plain compressed copy of the same files: each file read in 64 KiB pieces,
// each piece through zlib's compress2 at the same level (or copied as it
// is at level 0) and written to one output file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/lock_bench_support.h"
#include "engine/foundation/os/tests/os_test_support.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/tests/database_test_support.h"

namespace diridi {
namespace {

using testing::TTestDatabase;

// ---- Record locks ----

constexpr Integer kOtherRecords = 64;

// A process that locks records 1 .. 64 of the table until the object goes.
class TOtherProcess : public bench::THoldingProcess {
 public:
  explicit TOtherProcess(const AnsiString& Directory)
      : THoldingProcess([Directory](const TKeepHeld& KeepHeld) {
          TTestDatabase Db(false, Directory);
          TDIRIDITableManager* Table = Db.Open("bench");
          for (Integer Record = 1; Record <= kOtherRecords; ++Record) Table->LockRecord(Record);
          Table->ReadUnlockTable();
          KeepHeld();
        }) {}
};

void BM_RecordLockAndUnlock(benchmark::State& State) {
  const bool Contended = State.range(0) != 0;
  testing::TFileScratchDir Dir;
  {
    TTestDatabase Maker(false, Dir.EngineDir());
    Maker.CreateTable("bench");
  }
  std::unique_ptr<TOtherProcess> Other;
  if (Contended) {
    Other = std::make_unique<TOtherProcess>(Dir.EngineDir());
    if (!Other->Ready()) {
      State.SkipWithError("the other process did not take its locks");
      return;
    }
  }
  TTestDatabase Db(false, Dir.EngineDir());
  TDIRIDITableManager* Table = Db.Open("bench");
  const Integer Record = kOtherRecords + 100;
  for (auto _ : State) {
    Table->LockRecord(Record);
    Table->UnlockRecord(Record);
  }
  Table->ReadUnlockTable();
  Db.Close(Table);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_RecordLockAndUnlock)->ArgName("contended")->Arg(0)->Arg(1);

void BM_FcntlLockAndUnlock(benchmark::State& State) {
  testing::TScratchDir Dir;
  const int Fd = ::open(Dir.File("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  bench::FcntlLockUnlockLoop(State, Fd, 0x7FFFFFFF00000000LL);
  ::close(Fd);
  State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FcntlLockAndUnlock);

// ---- Backup and restore ----

constexpr int kTables = 4;
constexpr LargeInt kTableBytes = 25LL << 20;
constexpr LargeInt kDatabaseBytes = kTables * kTableBytes;

TDIRIDITableDefinition WideTable() {
  TDIRIDITableDefinition Definition = testing::TestTableDefinition(false);
  Definition.Fields[1].Length = 220;
  CalcFieldDataSize(Definition.Fields[1]);
  return Definition;
}

// The 100 MiB database, made once per run and kept for every benchmark.
class TBigDatabase {
 public:
  static TBigDatabase& Get() {
    static TBigDatabase Instance;
    return Instance;
  }

  TTestDatabase& Db() { return *FDb; }
  const std::vector<AnsiString>& Tables() const { return FTables; }
  std::vector<std::string> OSFiles() const {
    std::vector<std::string> Files;
    for (const AnsiString& Table : FTables) {
      Files.push_back(FDb->OSFile(Table + ".dat"));
      Files.push_back(FDb->OSFile(Table + ".idx"));
    }
    return Files;
  }
  AnsiString BackupName() const { return FBackupDir.EngineFile("bench.bak"); }
  std::string OSBackupName() const { return FBackupDir.OSFile("bench.bak"); }

 private:
  TBigDatabase() : FDb(std::make_unique<TTestDatabase>(false)) {
    Cardinal Seed = 2463534242u;
    for (int T = 1; T <= kTables; ++T) {
      const AnsiString Name = "t" + std::to_string(T);
      FTables.push_back(Name);
      TDIRIDIDatabaseManager& Database = FDb->Database();
      TDIRIDITableManager* Table = Database.CreateTable(Name, WideTable(), false, false);
      const Word Text = Table->GetFieldDefinitionByPos(2)->Offset;
      while (Table->DataFileSize() < kTableBytes) {
        TDIRIDIRecord* Record = nullptr;
        Table->GetRecord(nullptr, Table->PhysicalRecordsUsed() + 1, false, 0, Record);
        Record->SetID(Table->GetNextRecordID());
        // Table-like contents: a varying key, then words from a small set.
        Byte* Bytes = Record->Buffer() + Text;
        Bytes[0] = 1;
        for (int I = 1; I <= 220; ++I) {
          Seed ^= Seed << 13;
          Seed ^= Seed >> 17;
          Seed ^= Seed << 5;
          Bytes[I] = I < 12 ? static_cast<Byte>('0' + Seed % 10) : static_cast<Byte>('a' + Seed % 8);
        }
        Record->SetIsDirty(true);
        Table->PutRecord(Record);
        Table->IncRecordCount();
      }
      Table->FlushBuffers(true, true, true, true, false);
      Database.CloseTable(Table, false, false, false, false);
    }
  }

  std::unique_ptr<TTestDatabase> FDb;
  std::vector<AnsiString> FTables;
  testing::TFileScratchDir FBackupDir;
};

void BM_Backup(benchmark::State& State) {
  TBigDatabase& Big = TBigDatabase::Get();
  const Byte Level = static_cast<Byte>(State.range(0));
  for (auto _ : State) {
    std::remove(Big.OSBackupName().c_str());
    if (!Big.Db().Database().Backup(Big.BackupName(), "bench", Level, Big.Tables(), false, false)) {
      State.SkipWithError("backup failed");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * kDatabaseBytes);
}
BENCHMARK(BM_Backup)->ArgName("level")->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Restore(benchmark::State& State) {
  TBigDatabase& Big = TBigDatabase::Get();
  const Byte Level = static_cast<Byte>(State.range(0));
  std::remove(Big.OSBackupName().c_str());
  if (!Big.Db().Database().Backup(Big.BackupName(), "bench", Level, Big.Tables(), false, false)) {
    State.SkipWithError("backup failed");
    return;
  }
  for (auto _ : State) {
    if (!Big.Db().Database().Restore(Big.BackupName(), Big.Tables(), false, false)) {
      State.SkipWithError("restore failed");
      break;
    }
  }
  State.SetBytesProcessed(State.iterations() * kDatabaseBytes);
}
BENCHMARK(BM_Restore)->ArgName("level")->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: the same files, pieces of 64 KiB through zlib at the same
// level, into one file.
void BM_ZlibCopyOfTheSameFiles(benchmark::State& State) {
  TBigDatabase& Big = TBigDatabase::Get();
  const int Level = static_cast<int>(State.range(0));
  std::vector<Byte> Piece(65536);
  std::vector<Byte> Packed(compressBound(65536));
  for (auto _ : State) {
    std::FILE* Out = std::fopen(Big.OSBackupName().c_str(), "wb");
    for (const std::string& File : Big.OSFiles()) {
      std::ifstream In(File, std::ios::binary);
      while (In) {
        In.read(reinterpret_cast<char*>(Piece.data()), static_cast<std::streamsize>(Piece.size()));
        const auto Got = static_cast<uLong>(In.gcount());
        if (Got == 0) break;
        if (Level == 0) {
          std::fwrite(Piece.data(), 1, Got, Out);
          continue;
        }
        uLongf Length = static_cast<uLongf>(Packed.size());
        compress2(Packed.data(), &Length, Piece.data(), Got, Level);
        std::fwrite(&Length, 4, 1, Out);
        std::fwrite(Packed.data(), 1, Length, Out);
      }
    }
    std::fflush(Out);
    ::fsync(::fileno(Out));
    std::fclose(Out);
  }
  State.SetBytesProcessed(State.iterations() * kDatabaseBytes);
}
BENCHMARK(BM_ZlibCopyOfTheSameFiles)->ArgName("level")->Arg(0)->Arg(6)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace diridi
