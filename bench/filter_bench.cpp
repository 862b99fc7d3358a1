// Filter activation on a table of 10^6 rows (Integer key, String(30)
// name, Integer code in 0..999 with an index, Float amount) held in memory
// behind the filter host interface: "code = 7" answered from the code
// index, "amount > 500" by a scan of every record, and "(code = 7) and
// (amount > 500)" by the index and a scan of its candidates only. Beside
// each, SQLite counts the rows of an in-memory table of the same rows,
// with an index on code, under the same condition. Both sides report the
// count, which must agree.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/filters/cursor_filters.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/key_encoding.h"

namespace {

using namespace diridi;

constexpr Integer kRows = 1000000;
constexpr Integer kKeySize = 9;  // presence, code, record ID
constexpr Integer kRecordSize = 4 + 4 + 31 + 4 + 8;

struct TRow {
  Integer Key;
  std::string Name;
  Integer Code;
  double Amount;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> Data = [] {
    std::mt19937 Random(12);
    std::vector<TRow> Result(static_cast<size_t>(kRows));
    for (Integer I = 0; I < kRows; ++I) {
      TRow& R = Result[static_cast<size_t>(I)];
      R.Key = I + 1;
      R.Name = "Name" + std::to_string(Random() % 100000);
      R.Code = static_cast<Integer>(Random() % 1000);
      R.Amount = (Random() % 100000) / 100.0;
    }
    return Result;
  }();
  return Data;
}

// Records as fixed buffers (record number, key, name, code, amount) and the
// code index as a sorted array of keys.
class TBenchTable : public TDIRIDIFilterHost, public TDIRIDIBaseObject {
 public:
  TBenchTable() {
    const char* const Names[] = {"KEY", "NAME", "CODE", "AMOUNT"};
    const Byte Types[] = {DIRIDI_INTEGER, DIRIDI_STRING, DIRIDI_INTEGER, DIRIDI_FLOAT};
    const Word Sizes[] = {4, 31, 4, 8};
    Word Offset = 4;
    for (Word I = 0; I < 4; ++I) {
      FFields[I].FieldNum = static_cast<Word>(I + 1);
      FFields[I].FieldName = Names[I];
      FFields[I].DataType = Types[I];
      FFields[I].DataSize = Sizes[I];
      FFields[I].Offset = Offset;
      Offset = static_cast<Word>(Offset + Sizes[I]);
    }
    FIndexes[0].KeyFieldCount = 1;
    FIndexes[0].KeyFields[0] = 1;
    FIndexes[0].KeyUnique = true;
    FIndexes[0].KeySize = 5;
    FIndexes[1].KeyFieldCount = 1;
    FIndexes[1].KeyFields[0] = 3;
    FIndexes[1].KeySize = kKeySize;
    FRecords.assign(static_cast<size_t>(kRows) * kRecordSize, 0);
    FKeys.resize(static_cast<size_t>(kRows));
    for (Integer I = 0; I < kRows; ++I) {
      const TRow& R = Rows()[static_cast<size_t>(I)];
      Byte* At = FRecords.data() + static_cast<size_t>(I) * kRecordSize;
      const Integer Number = I + 1;
      std::memcpy(At, &Number, 4);
      std::memcpy(At + 4, &R.Key, 4);
      std::memcpy(At + 8, R.Name.data(), R.Name.size());
      std::memcpy(At + 39, &R.Code, 4);
      std::memcpy(At + 43, &R.Amount, 8);
      TKey& Key = FKeys[static_cast<size_t>(I)];
      Key.Bytes[0] = 1;
      IntegerToKey(R.Code, Key.Bytes.data() + 1);
      IntegerToKey(Number, Key.Bytes.data() + 5);
      Key.RecordNumber = Number;
    }
    std::sort(FKeys.begin(), FKeys.end(), [](const TKey& A, const TKey& B) {
      return std::memcmp(A.Bytes.data(), B.Bytes.data(), kKeySize) < 0;
    });
  }

  TDIRIDIBaseObject* FilterCursor() override { return this; }
  AnsiString FilterTableName() override { return "rows"; }
  AnsiString FilterDatabaseName() override { return "bench"; }
  Integer PhysicalRecordsUsed() override { return kRows; }
  Integer RecordCount() override { return kRows; }
  Integer PhysicalRecordSize() override { return kRecordSize; }
  Integer RecordSize() override { return kRecordSize; }
  Cardinal FilterLocaleID() override { return 0; }
  const TDIRIDILocaleCharMap& FilterCharMap() override { return AnsiStandardCharMap(); }
  const TDIRIDIFieldDefinition* FilterField(Word FieldNum) override {
    return FieldNum >= 1 && FieldNum <= 4 ? &FFields[FieldNum - 1] : nullptr;
  }
  const TDIRIDIFieldDefinition* FilterFieldByName(const AnsiString& FieldName) override {
    for (const TDIRIDIFieldDefinition& Field : FFields) {
      if (Field.FieldName == AsciiUpperText(FieldName)) return &Field;
    }
    return nullptr;
  }
  Integer FilterIndexCount() override { return 1; }
  const TDIRIDIIndexDefinition& FilterIndexDefinition(Integer IndexPos) override {
    return IndexPos == 0 || IndexPos == 1 ? FIndexes[IndexPos] : FNone;
  }
  Integer CurrentIndexPos() override { return FIndexPos; }
  void SwitchFilterIndex(Integer IndexPos) override { FIndexPos = IndexPos; }
  Integer CompareFilterKeys(const Byte* Key1, const Byte* Key2, Word Length) override {
    const int Result = std::memcmp(Key1, Key2, Length);
    return Result < 0 ? -1 : (Result > 0 ? 1 : 0);
  }
  // Only the code index is searched by the filters here.
  Integer KeysBefore(const Byte* Key, Word Length, bool AfterEqual) override {
    if (Length == 0) return AfterEqual ? kRows : 0;
    const auto Position = AfterEqual ? std::upper_bound(FKeys.begin(), FKeys.end(), Key,
                                                         [Length](const Byte* K, const TKey& E) {
                                                           return std::memcmp(K, E.Bytes.data(), Length) < 0;
                                                         })
                                     : std::lower_bound(FKeys.begin(), FKeys.end(), Key,
                                                        [Length](const TKey& E, const Byte* K) {
                                                          return std::memcmp(E.Bytes.data(), K, Length) < 0;
                                                        });
    return static_cast<Integer>(Position - FKeys.begin());
  }
  void VisitKeys(const Byte* Key, Word Length, bool AfterEqual, const TDIRIDIKeyVisitor& Visitor) override {
    for (size_t I = static_cast<size_t>(KeysBefore(Key, Length, AfterEqual)); I < FKeys.size(); ++I) {
      if (!Visitor(FKeys[I].Bytes.data(), FKeys[I].RecordNumber)) return;
    }
  }
  void BuildRecordKey(const Byte* RecordBuffer, Byte* Key) override {
    Key[0] = 1;
    Integer Code;
    std::memcpy(&Code, RecordBuffer + 39, 4);
    IntegerToKey(Code, Key + 1);
    IntegerToKey(*reinterpret_cast<const Integer*>(RecordBuffer), Key + 5);
  }
  const Byte* ReadPhysicalRecord(Integer RecordNumber) override {
    return FRecords.data() + static_cast<size_t>(RecordNumber - 1) * kRecordSize;
  }
  void ReadFilterField(const Byte* RecordBuffer, TDIRIDIExprToken& FieldToken) override {
    const TDIRIDIFieldDefinition& Field = FFields[FieldToken.FieldNumber - 1];
    FieldToken.IsNull = false;
    if (Field.DataType == DIRIDI_STRING) {
      const size_t Length = strnlen(reinterpret_cast<const char*>(RecordBuffer + Field.Offset), 30);
      FieldToken.SetDataSize(static_cast<Integer>(Length) + 1);
      std::memcpy(FieldToken.Value(), RecordBuffer + Field.Offset, Length);
      FieldToken.Value()[Length] = 0;
      return;
    }
    std::memcpy(FieldToken.Value(), RecordBuffer + Field.Offset, Field.DataSize);
  }
  bool StrictChangeDetection() override { return false; }
  void ReleaseReadLock() override {}
  Word MaxReadLockCount() override { return 100; }
  Byte FilterIndexThreshhold() override { return 1; }
  bool IsTextIndexField(Word) override { return false; }
  void BuildFieldWordList(std::string_view, std::vector<AnsiString>&) override {}
  bool IsStopWord(const AnsiString&) override { return false; }
  bool StopWordBeginsWith(const AnsiString&) override { return false; }
  bool RangeInEffect() override { return false; }
  void GetRangeKeys(TDIRIDIKeyBound&, TDIRIDIKeyBound&) override {}

 private:
  struct TKey {
    std::array<Byte, kKeySize> Bytes{};
    Integer RecordNumber = 0;
  };
  std::array<TDIRIDIFieldDefinition, 4> FFields{};
  std::array<TDIRIDIIndexDefinition, 2> FIndexes{};
  TDIRIDIIndexDefinition FNone;
  std::vector<Byte> FRecords;
  std::vector<TKey> FKeys;
  Integer FIndexPos = 0;
};

TBenchTable& Table() {
  static TBenchTable Instance;
  return Instance;
}

const char* const kConditions[] = {"code = 7", "amount > 500", "(code = 7) and (amount > 500)"};
int64_t gEngineCounts[3] = {-1, -1, -1};

void BM_ActivateFilter(benchmark::State& State) {
  TBenchTable& T = Table();
  const char* Condition = kConditions[State.range(0)];
  State.SetLabel(Condition);
  Integer Count = 0;
  for (auto _ : State) {
    TDIRIDICursorFilters Filters(T);
    Integer Handle = 0;
    Filters.AddFilter(nullptr, Condition, nullptr, false, nullptr, false, true, false, false, Handle);
    Filters.ActivateFilter(Handle);
    Count = Filters.FilteredRecordCount();
  }
  gEngineCounts[State.range(0)] = Count;
  State.counters["count"] = Count;
}
BENCHMARK(BM_ActivateFilter)->ArgName("condition")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void Check(int Result, sqlite3* Db) {
  if (Result != SQLITE_OK && Result != SQLITE_DONE && Result != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(Db));
  }
}

sqlite3* SQLiteTable() {
  static sqlite3* Db = [] {
    sqlite3* D = nullptr;
    Check(sqlite3_open(":memory:", &D), D);
    Check(sqlite3_exec(D, "CREATE TABLE t (key INTEGER PRIMARY KEY, name TEXT, code INTEGER, amount REAL); BEGIN",
                       nullptr, nullptr, nullptr),
          D);
    sqlite3_stmt* Insert = nullptr;
    Check(sqlite3_prepare_v2(D, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &Insert, nullptr), D);
    for (const TRow& R : Rows()) {
      sqlite3_bind_int(Insert, 1, R.Key);
      sqlite3_bind_text(Insert, 2, R.Name.c_str(), static_cast<int>(R.Name.size()), SQLITE_STATIC);
      sqlite3_bind_int(Insert, 3, R.Code);
      sqlite3_bind_double(Insert, 4, R.Amount);
      Check(sqlite3_step(Insert), D);
      sqlite3_reset(Insert);
    }
    sqlite3_finalize(Insert);
    Check(sqlite3_exec(D, "COMMIT; CREATE INDEX t_code ON t (code)", nullptr, nullptr, nullptr), D);
    return D;
  }();
  return Db;
}

void BM_SQLiteCount(benchmark::State& State) {
  sqlite3* Db = SQLiteTable();
  const char* Condition = kConditions[State.range(0)];
  State.SetLabel(Condition);
  const std::string Sql = std::string("SELECT COUNT(*) FROM t WHERE ") + Condition;
  sqlite3_stmt* Query = nullptr;
  Check(sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Query, nullptr), Db);
  int64_t Count = 0;
  for (auto _ : State) {
    Check(sqlite3_step(Query), Db);
    Count = sqlite3_column_int64(Query, 0);
    sqlite3_reset(Query);
  }
  sqlite3_finalize(Query);
  State.counters["count"] = static_cast<double>(Count);
  const int64_t Engine = gEngineCounts[State.range(0)];
  if (Engine >= 0 && Engine != Count) State.SkipWithError("the engine and SQLite count different rows");
}
BENCHMARK(BM_SQLiteCount)->ArgName("condition")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
