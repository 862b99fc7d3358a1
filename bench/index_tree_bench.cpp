// The index tree under a bulk load and point lookups, beside SQLite 3 doing
// the same work in the same run.
//
// Rows (ID Integer, Name String(30), Qty Integer): IDs a random
// permutation of 1..10^6, names of 8 to 30 random letters, quantities
// 0..9999 (many duplicates). Both engines work in memory (the in-memory
// database here, ":memory:" there) with caches that hold every page, and
// strings in byte order (locale 0; SQLite's BINARY collation).
//
//   BM_TreeInsert/P     10^6 rows through InsertIndexKey into a unique
//                       Integer primary index and two non-unique secondary
//                       indexes (Name, Qty); P = index page size
//   BM_SqliteInsert     the same rows into a table with an INTEGER PRIMARY
//                       KEY and two secondary indexes, in one transaction
//   BM_TreeKeyExists/P  10^6 KeyExists of random IDs in 1..2x10^6 (half
//                       found) on the loaded primary index
//   BM_SqliteLookup     the same IDs looked up by key
//
// Each insert benchmark runs once (one load of 10^6 rows); the keys are
// built before the clock starts, as the cursor has them at insertion.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_rows.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/index_file.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

constexpr Integer kRows = 1000000;
constexpr Integer kLookups = 1000000;
constexpr Integer kNameLength = 30;

using TRow = bench::TBenchRow;
using TRandom = bench::TBenchRandom;

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Result = bench::MakeBenchRows(kRows, kNameLength);
  return Result;
}

const std::vector<Integer>& LookupIDs() {
  static const std::vector<Integer> Result = [] {
    TRandom Random(88675123u);
    std::vector<Integer> R(static_cast<size_t>(kLookups));
    for (Integer& ID : R) ID = static_cast<Integer>(1 + Random.Next() % (2 * kRows));
    return R;
  }();
  return Result;
}

// The table manager as the files see it: an exclusive table, no cipher.
class TBenchOwner : public TDIRIDITableFileOwner {
 public:
  AnsiString TableName() const override { return "Bench"; }
  AnsiString ProperDatabaseName() const override { return "Memory"; }
  AnsiString ProperTableName() const override { return "Bench"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return FWritten; }
  void SetWrittenTo(bool Value) override { FWritten = Value; }
  bool ForceBufferFlush() const override { return false; }
  TDIRIDICryptoContext* CryptoContext() override { return nullptr; }
  void CheckTablePassword(const TMD5Digest&) override {}

 private:
  bool FWritten = false;
};

TDIRIDIFieldDefinition Field(const AnsiString& Name, Byte DataType, Word Length, Word Number, Word Offset) {
  TDIRIDIFieldDefinition D;
  D.FieldName = Name;
  D.DataType = DataType;
  D.Length = Length;
  D.FieldNum = Number;
  D.Offset = Offset;
  CalcFieldDataSize(D);
  return D;
}

TDIRIDIIndexDefinition Index(const AnsiString& Name, Word FieldNumber, Word FieldKeySize, bool Unique) {
  TDIRIDIIndexDefinition D;
  D.IndexName = Name;
  D.KeyUnique = Unique;
  D.KeyFieldCount = 1;
  D.KeyFields[0] = FieldNumber;
  D.KeySize = static_cast<Word>(1 + FieldKeySize + (Unique ? 0 : 4));
  return D;
}

// A table's data and index files in the in-memory database, created as
// table creation makes them, with a tree per index.
struct TTreeFixture {
  TDIRIDIScopedEngineManager Manager{true};
  TBenchOwner Owner;
  std::vector<TDIRIDIFieldDefinition> Fields;
  std::unique_ptr<TDIRIDIDataFile> Data;
  std::unique_ptr<TDIRIDIIndexFile> IndexFile;
  std::vector<std::unique_ptr<TDIRIDIIndexTree>> Trees;

  explicit TTreeFixture(Integer PageSize) {
    // A cache that holds the whole index, as SQLite's in-memory database
    // holds all of its pages.
    GetEngineManager().SetMaxIndexBufferSize(1 << 30);
    GetEngineManager().SetMaxIndexBufferCount((1 << 30) / PageSize);
    Fields.push_back(Field("ID", DIRIDI_INTEGER, 0, 1, 25));
    Fields.push_back(Field("Name", DIRIDI_STRING, kNameLength, 2, 0));
    Fields[1].Offset = static_cast<Word>(Fields[0].Offset + 1 + Fields[0].DataSize);
    Fields.push_back(Field("Qty", DIRIDI_INTEGER, 0, 3, 0));
    Fields[2].Offset = static_cast<Word>(Fields[1].Offset + 1 + Fields[1].DataSize);

    Data = std::make_unique<TDIRIDIDataFile>(&Owner);
    Data->SetInMemory(true);
    Data->SetFileName("Temp\\bench.dat");
    Data->SetExclusive(true);
    Data->CreateFile();
    Data->UpdateHeader(0, 1, 0, false, TMD5Digest{}, "Bench", PageSize, 512, 0);
    Data->SetFieldDefinitions(Fields);
    Data->WriteHeader(true);
    Data->WriteFieldDefinitions();
    Data->InitializeBuffers();

    IndexFile = std::make_unique<TDIRIDIIndexFile>(&Owner, Data.get());
    IndexFile->SetInMemory(true);
    IndexFile->SetFileName("Temp\\bench.idx");
    IndexFile->SetExclusive(true);
    IndexFile->CreateFile();
    IndexFile->AddPrimaryIndex(Index("", 1, static_cast<Word>(GetFieldKeySize(DIRIDI_INTEGER, Fields[0].DataSize)), true));
    IndexFile->AddSecondaryIndex(
        Index("ByName", 2, static_cast<Word>(GetFieldKeySize(DIRIDI_STRING, Fields[1].DataSize)), false));
    IndexFile->AddSecondaryIndex(
        Index("ByQty", 3, static_cast<Word>(GetFieldKeySize(DIRIDI_INTEGER, Fields[2].DataSize)), false));
    IndexFile->SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
    IndexFile->WriteHeader(true);
    IndexFile->WriteIndexDefinitions(true);
    IndexFile->InitializeBuffers();
    for (Integer Pos = 0; Pos < 3; ++Pos) {
      Trees.push_back(std::make_unique<TDIRIDIIndexTree>(IndexFile.get(), Data.get()));
      Trees.back()->SelectIndex(Pos);
    }
  }

  ~TTreeFixture() {
    IndexFile->CloseFile();
    Data->CloseFile();
  }
};

// The three keys of every row, laid out one row after another.
struct TRowKeys {
  std::vector<Byte> Primary, Name, Qty;
  Integer PrimarySize = 0, NameSize = 0, QtySize = 0;

  explicit TRowKeys(const TTreeFixture& F) {
    PrimarySize = F.Trees[0]->KeySize();
    NameSize = F.Trees[1]->KeySize();
    QtySize = F.Trees[2]->KeySize();
    Primary.assign(static_cast<size_t>(kRows * PrimarySize), 0);
    Name.assign(static_cast<size_t>(kRows * NameSize), 0);
    Qty.assign(static_cast<size_t>(kRows * QtySize), 0);
    const std::vector<TRow>& R = Rows();
    for (Integer I = 0; I < kRows; ++I) {
      const TRow& Row = R[static_cast<size_t>(I)];
      const Integer RecordID = I + 1;
      Byte* P = &Primary[static_cast<size_t>(I * PrimarySize)];
      P[0] = 1;
      IntegerToKey(Row.ID, P + 1);
      Byte* N = &Name[static_cast<size_t>(I * NameSize)];
      N[0] = 1;
      std::memcpy(N + 1, Row.Name.data(), Row.Name.size());
      IntegerToKey(RecordID, N + NameSize - 4);
      Byte* Q = &Qty[static_cast<size_t>(I * QtySize)];
      Q[0] = 1;
      IntegerToKey(Row.Qty, Q + 1);
      IntegerToKey(RecordID, Q + QtySize - 4);
    }
  }
};

void InsertRows(TTreeFixture& F, const TRowKeys& K) {
  for (Integer I = 0; I < kRows; ++I) {
    F.Trees[0]->InsertIndexKey(&K.Primary[static_cast<size_t>(I * K.PrimarySize)], I + 1);
    F.Trees[1]->InsertIndexKey(&K.Name[static_cast<size_t>(I * K.NameSize)], I + 1);
    F.Trees[2]->InsertIndexKey(&K.Qty[static_cast<size_t>(I * K.QtySize)], I + 1);
  }
}

void BM_TreeInsert(benchmark::State& State) {
  for (auto _ : State) {
    State.PauseTiming();
    auto F = std::make_unique<TTreeFixture>(static_cast<Integer>(State.range(0)));
    const TRowKeys Keys(*F);
    State.ResumeTiming();
    InsertRows(*F, Keys);
    State.PauseTiming();
    State.counters["index_pages"] = static_cast<double>(F->IndexFile->IOBlocksUsed());
    F.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * int64_t{kRows});
}
BENCHMARK(BM_TreeInsert)->Arg(4096)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeKeyExists(benchmark::State& State) {
  TTreeFixture F(static_cast<Integer>(State.range(0)));
  {
    const TRowKeys Keys(F);
    InsertRows(F, Keys);
  }
  std::vector<Byte> Probes(static_cast<size_t>(kLookups) * 5, 0);
  for (Integer I = 0; I < kLookups; ++I) {
    Probes[static_cast<size_t>(I) * 5] = 1;
    IntegerToKey(LookupIDs()[static_cast<size_t>(I)], &Probes[static_cast<size_t>(I) * 5 + 1]);
  }
  Integer Found = 0;
  for (auto _ : State) {
    Found = 0;
    for (Integer I = 0; I < kLookups; ++I) Found += F.Trees[0]->KeyExists(&Probes[static_cast<size_t>(I) * 5]);
  }
  State.counters["found"] = static_cast<double>(Found);
  State.SetItemsProcessed(State.iterations() * int64_t{kLookups});
}
BENCHMARK(BM_TreeKeyExists)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

// ---- The yardstick ----

struct TSqlite {
  sqlite3* Db = nullptr;
  TSqlite() {
    sqlite3_open(":memory:", &Db);
    Exec("PRAGMA cache_size=-1048576");
    Exec("CREATE TABLE Bench (ID INTEGER PRIMARY KEY, Name TEXT, Qty INTEGER)");
    Exec("CREATE INDEX ByName ON Bench (Name)");
    Exec("CREATE INDEX ByQty ON Bench (Qty)");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }

  void InsertRows() {
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO Bench VALUES (?, ?, ?)", -1, &Insert, nullptr);
    Exec("BEGIN");
    for (const TRow& Row : Rows()) {
      sqlite3_bind_int(Insert, 1, Row.ID);
      sqlite3_bind_text(Insert, 2, Row.Name.data(), static_cast<int>(Row.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, Row.Qty);
      sqlite3_step(Insert);
      sqlite3_reset(Insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(Insert);
  }
};

void BM_SqliteInsert(benchmark::State& State) {
  Rows();
  for (auto _ : State) {
    State.PauseTiming();
    auto S = std::make_unique<TSqlite>();
    State.ResumeTiming();
    S->InsertRows();
    State.PauseTiming();
    S.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * int64_t{kRows});
}
BENCHMARK(BM_SqliteInsert)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteLookup(benchmark::State& State) {
  TSqlite S;
  S.InsertRows();
  sqlite3_stmt* Select = nullptr;
  sqlite3_prepare_v2(S.Db, "SELECT 1 FROM Bench WHERE ID = ?", -1, &Select, nullptr);
  Integer Found = 0;
  for (auto _ : State) {
    Found = 0;
    for (Integer ID : LookupIDs()) {
      sqlite3_bind_int(Select, 1, ID);
      Found += sqlite3_step(Select) == SQLITE_ROW;
      sqlite3_reset(Select);
    }
  }
  sqlite3_finalize(Select);
  State.counters["found"] = static_cast<double>(Found);
  State.SetItemsProcessed(State.iterations() * int64_t{kLookups});
}
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace diridi
