// ExecuteSelect, the candidate loop, result rows, TOP and the row cap.
#include "engine/sql/execution/select_execution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/batch_append.h"
#include "engine/cursor/filters/cursor_filters.h"
#include "engine/cursor/filters/filter.h"
#include "engine/cursor/records/field_data.h"
#include "engine/storage/table/key_encoding.h"
#include "engine/foundation/containers/sparse_bitmap.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/foundation/expr/evaluator_services.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/expr_tree.h"
#include "engine/foundation/expr/filter_prep.h"
#include "engine/foundation/expr/filter_prep_tree.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/sql/execution/condition_placement.h"
#include "engine/sql/execution/row_production.h"
#include "engine/sql/execution/top_rows.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/result_fields.h"
#include "engine/sql/preparation/select_preparation.h"
#include "engine/sql/sources/join.h"
#include "engine/sql/sources/referenced_tables.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/plan_text.h"
#include "engine/sql/statements/statement_manager.h"

namespace diridi {

namespace {

bool IsTrue(const TDIRIDIExprToken* Token) {
  return Token != nullptr && !Token->IsNull && (Token->Value()[0] != 0 || Token->Value()[1] != 0);
}

// The SQL engine's part of the evaluator's services: IN (SELECT ...),
// LASTAUTOINC and table names of source tables.
class TSqlExprSources : public TDIRIDIExprDataSources {
 public:
  explicit TSqlExprSources(TDIRIDIExprDataSources* Previous) : FPrevious(Previous) {}

  std::optional<bool> TextSearch(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                 std::string_view Words, const Byte* Value, Integer ValueLength) override {
    if (auto* Table = dynamic_cast<TDIRIDISourceTable*>(Owner); Table != nullptr && Table->FCursor != nullptr) {
      Owner = Table->FCursor;
    }
    return FPrevious != nullptr ? FPrevious->TextSearch(Owner, FieldNumber, FieldName, Words, Value, ValueLength)
                                : std::nullopt;
  }
  std::optional<Integer> TextOccurs(TDIRIDIBaseObject* Owner, Word FieldNumber, const AnsiString& FieldName,
                                    std::string_view Words, const Byte* Value, Integer ValueLength) override {
    if (auto* Table = dynamic_cast<TDIRIDISourceTable*>(Owner); Table != nullptr && Table->FCursor != nullptr) {
      Owner = Table->FCursor;
    }
    return FPrevious != nullptr ? FPrevious->TextOccurs(Owner, FieldNumber, FieldName, Words, Value, ValueLength)
                                : std::nullopt;
  }
  Integer LastAutoInc(TDIRIDIBaseObject* SourceTable) override {
    if (auto* Table = dynamic_cast<TDIRIDISourceTable*>(SourceTable)) {
      return Table->IsOpen() ? Table->FCursor->LastAutoIncID() : 0;
    }
    return FPrevious != nullptr ? FPrevious->LastAutoInc(SourceTable) : 0;
  }
  std::optional<AnsiString> TableName(TDIRIDIBaseObject* Source) override {
    if (auto* Table = dynamic_cast<TDIRIDISourceTable*>(Source)) return Table->TableName();
    return FPrevious != nullptr ? FPrevious->TableName(Source) : std::nullopt;
  }
  bool SubSelectHasRows(TDIRIDIBaseObject* QueryManager, TDIRIDIExprToken& Token) override {
    auto* SubQuery = dynamic_cast<TDIRIDIQueryManager*>(QueryManager);
    if (SubQuery == nullptr) return FPrevious != nullptr && FPrevious->SubSelectHasRows(QueryManager, Token);
    TDIRIDIExprToken* Outer = Token.GetArgumentExpToken(0);
    TDIRIDICursor* Result = SubQuery->FResultCursor;
    if (Outer == nullptr || Outer->IsNull || Result == nullptr || !Result->IsOpen()) return false;
    BuildSubSelectFilter(*SubQuery, *Outer);
    return Result->RecordCount() > 0;
  }

 private:
  // The sub-query's result restricted to the rows whose column equals the
  // outer value: the filter is built once per execution, then reset with
  // the outer value of each candidate.
  static void BuildSubSelectFilter(TDIRIDIQueryManager& SubQuery, TDIRIDIExprToken& Outer) {
    TDIRIDICursor& Result = *SubQuery.FResultCursor;
    if (SubQuery.FSubSelectFilterHandle != 0) {
      Result.ResetFilter(SubQuery.FSubSelectFilterHandle, nullptr, &SubQuery,
                         &TDIRIDIQueryManager::SourceFieldValueCallback, SubQuery.EvaluationLocale());
      return;
    }
    const TDIRIDIResultField* Column = nullptr;
    for (const TDIRIDIResultField* Field : SubQuery.FResultFields) {
      if (!Field->FIsHidden) {
        Column = Field;
        break;
      }
    }
    if (Column == nullptr) SubQuery.ExecuteError("Internal error: table filter error");
    // A live result filters its table's records, a canned one its own.
    const bool Live = SubQuery.FLiveResult;
    TDIRIDIExprTreePtr Node(new TDIRIDIExprToken);
    Node->TokenType = etBINARY;
    Node->TokenOperator = eoEQ;
    Node->TokenLiteral = "=";
    Node->DataType = DIRIDI_BOOLEAN;
    Node->SetDataSize(2);
    auto* Left = new TDIRIDIExprToken;
    Left->TokenType = etFIELD;
    Left->TokenOperator = eoFIELD;
    Left->FieldName = Live ? Column->FieldName() : Column->FResultName;
    Left->TokenLiteral = Left->FieldName;
    Left->FieldNumber = Live ? Column->FFieldNum : Column->FResultNum;
    Left->DataType = Column->FResultDataType;
    Left->SubType = Column->FResultSubType;
    Left->SetDataSize(std::max<Integer>(Column->FResultDataSize, 1));
    Left->DataDecimals = Column->FResultDataDecimals;
    Node->LeftExpToken = Left;
    Left->UpperExpToken = Node.get();
    TDIRIDIExprToken* Right = EvaluateConstExpression(ConstantTypeReference(Left, &Outer), &Outer, nullptr, &SubQuery,
                                                      &TDIRIDIQueryManager::SourceFieldValueCallback,
                                                      SubQuery.EvaluationLocale());
    if (ExpressionHasFields(&Outer)) Right->ParamExpToken = &Outer;
    Node->RightExpToken = Right;
    Right->UpperExpToken = Node.get();
    const AnsiString Shown = Column->FExpressionLiteral + " = " + ExpressionToStr(&Outer);
    Integer Handle = 0;
    Result.AddFilter(&SubQuery, nullptr, Node.get(), true, nullptr, true, true, false, false, Handle);
    Node.release();
    SubQuery.FSubSelectFilterHandle = Handle;
    if (SubQuery.GeneratePlan()) {
      TDIRIDIExprTreePtr Condition(new TDIRIDIExprToken);
      Condition->TokenType = etFIELD;
      Condition->TokenOperator = eoFIELD;
      Condition->FieldName = Shown;
      Condition->TokenLiteral = Shown;
      PlanSubQueryFilter(SubQuery, Condition.get(), *Result.FindFilter(Handle));
    }
    Result.ActivateFilter(Handle);
  }

  TDIRIDIExprDataSources* FPrevious;
};

void InstallSqlExprSources() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    static TSqlExprSources Sources(InstalledExprDataSources());
    InstallExprDataSources(&Sources);
  });
}

LargeInt ReadInteger(Byte DataType, const Byte* Value) {
  switch (DataType) {
    case DIRIDI_SMALLINT:
      return static_cast<SmallInt>(GetUInt16LE(Value));
    case DIRIDI_WORD:
      return GetUInt16LE(Value);
    case DIRIDI_LARGEINT:
      return static_cast<LargeInt>(GetUInt64LE(Value));
    default:
      return GetInt32LE(Value);
  }
}

// The most bytes of rows and keys that TOP keeps in memory; a larger TOP
// goes through the result table.
constexpr LargeInt kTopRowsMemory = LargeInt{64} << 20;

// TOP insertion for a result ordered by its own index: the row goes in,
// and beyond TOP rows the last one of the order goes out again (an equal
// row stands after the ones kept, its RecordID being newer).
void InsertTopRow(TDIRIDIQueryManager& Query, Byte* Record, Integer Kept) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  const Byte Previous = Result.IndexPos();
  if (Previous != 0) Result.SetIndexPos(0);
  Result.AppendRecord(Record, false, false, false, true, false);
  if (Kept >= Query.FTopRows) {
    std::vector<Byte> Last(Result.RecordSize());
    Result.SetToEnd();
    if (Result.GetPriorRecord(Last.data()) == 0) Result.DeleteRecord(Last.data(), false);
  }
  if (Previous != 0) Result.SetIndexPos(Previous);
}

// The first part of a TOP result's order key made straight from the
// current candidate's source record, so that the many candidates of a long
// read that come after every row kept are left on it alone, without a
// result row or a whole key being made. Only for a first order column that
// is a plain column of a source table and of a fixed-size type that the
// result stores byte for byte with the same definition (not a text, which
// storing may trim, a boolean, which it normalises, a BCD or a blob).
class TOrderPrefix {
 public:
  TOrderPrefix(TDIRIDIQueryManager& Query, const TDIRIDIIndexDefinition& Primary) {
    TDIRIDICursor& Result = *Query.FResultCursor;
    const Word KeyField = Primary.KeyFields[0];
    if (Primary.KeyFieldCount < 1 || KeyField == RecordIDFieldNumber || KeyField == RecordHashFieldNumber) return;
    const TDIRIDIResultField* Column = nullptr;
    for (const TDIRIDIResultField* Field : Query.FResultFields) {
      if (Field->FResultNum == KeyField) Column = Field;
    }
    if (Column == nullptr || Column->FIsExpression || Column->FIsAggregateExpression || Column->FCountAll ||
        Column->FCalculationType != rcNone || Column->FSourceTable == nullptr || !Column->FSourceTable->IsOpen()) {
      return;
    }
    const TDIRIDIFieldDefinition* Stored = Result.GetPhysicalFieldDefinitionByNumber(KeyField);
    const TDIRIDIFieldDefinition* Source =
        Column->FSourceTable->FCursor->GetPhysicalFieldDefinition(Column->FFieldNum);
    if (Stored == nullptr || Source == nullptr || Stored != Result.GetPhysicalFieldDefinition(Column->FResultNum) ||
        Stored->ExpressionField || IsPseudoField(*Stored) || IsPseudoField(*Source) ||
        Stored->DataType != Source->DataType || Stored->DataSize != Source->DataSize ||
        !FixedKeyType(Source->DataType) || !FieldToKeyReadsWithin(Source->DataType, Source->DataSize) ||
        GetFieldKeySize(Source->DataType, Source->DataSize) + 1 > static_cast<Integer>(FKey.size()) ||
        static_cast<std::size_t>(Source->Offset) + 1 + Source->DataSize > Column->FSourceTable->FRecordSize) {
      return;
    }
    FTable = Column->FSourceTable;
    FSource = Source;
  }

  bool Usable() const { return FSource != nullptr; }

  // The first key part of the current candidate, zeros after it: a NULL
  // (or an outer join's missing record) is the zeros GetKeyValues leaves.
  const TTopRows::TFirstPart& Make() {
    FKey.fill(0);
    const Byte* Record = FTable->CurRecordBuffer();
    if (Record == nullptr || FTable->FEndOfTable) return FKey;
    const Byte* Stored = Record + FSource->Offset;
    if (Stored[0] != 0) {
      FKey[0] = 1;
      FieldToKey(FSource->DataType, FSource->DataSize, Stored + 1, FKey.data(), 0, false);
    }
    return FKey;
  }

 private:
  static bool FixedKeyType(Byte DataType) {
    switch (DataType) {
      case DIRIDI_DATE:
      case DIRIDI_INTEGER:
      case DIRIDI_TIME:
      case DIRIDI_WORD:
      case DIRIDI_SMALLINT:
      case DIRIDI_FLOAT:
      case DIRIDI_TIMESTAMP:
      case DIRIDI_LARGEINT:
        return true;
      default:
        return false;
    }
  }

  TDIRIDISourceTable* FTable = nullptr;
  const TDIRIDIFieldDefinition* FSource = nullptr;
  TTopRows::TFirstPart FKey{};
};

bool ProduceRows(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  TDIRIDISourceTable& Master = *Query.MasterSourceTable();
  const TDIRIDIIndexDefinition* Primary = Result.GetIndexDefinition(0);
  const bool KeepRecordIDs = Query.FSourceTables.Count() == 1 && Query.FMergeQueries.Empty() && Primary != nullptr &&
                             Primary->KeyFieldCount == 1 && Primary->KeyFields[0] == RecordIDFieldNumber;
  Result.SetSuppressRecordIDs(KeepRecordIDs);
  if (Query.FOrderByExistingIndex) Master.FCursor->SetIndexPos(Query.FOrderByIndexPos);
  const bool Append = Query.FTopRows < 0 || !Query.FMergeQueries.Empty() || Query.FOrderByExistingIndex;
  TRowProducer Producer(Query);
  // The best rows of their own order wait in memory, unless they hold
  // blobs or would take too much of it.
  std::optional<TTopRows> Top;
  if (!Append && Query.FOrderedResult && !Query.FHasBlobFields && !KeepRecordIDs && Primary != nullptr &&
      LargeInt{Query.FTopRows} * (Result.RecordSize() + Primary->KeySize) <= kTopRowsMemory) {
    Top.emplace(Result, Query.FTopRows);
  }
  std::optional<TOrderPrefix> Prefix;
  if (Top && Top->FirstPartComparable()) {
    Prefix.emplace(Query, *Primary);
    if (!Prefix->Usable()) Prefix.reset();
  }
  std::vector<Word> OrderColumns;
  for (const TDIRIDIOrderByField* Item : Query.FOrderByFields) OrderColumns.push_back(Item->FFieldNum);
  // Rows that go to the end of the result go a run at a time.
  std::optional<TDIRIDIBatchAppend> Runs;
  if (Append && !Query.FHasBlobFields) Runs.emplace(Result);
  Integer Stored = 0;
  auto MakeRow = [&] {
    if (RowLimitReached(Query, Stored)) return false;
    if (Top) {
      if (Prefix && Top->Leaves(Prefix->Make())) {
        Top->Pass();
        ++Stored;
        return true;
      }
      // The order's columns first: most rows of a long read go no further.
      Producer.FillResultColumns(Producer.FRow.data(), OrderColumns, true);
      if (Top->Admits(Producer.FRow.data())) {
        Producer.FillResultColumns(Producer.FRow.data(), OrderColumns, false);
        Top->Keep(Producer.FRow.data());
      }
      ++Stored;
      return true;
    }
    Producer.FillResultRow(Producer.FRow.data());
    if (KeepRecordIDs) TDIRIDICursor::PutRecordID(Producer.FRow.data(), TDIRIDICursor::GetRecordID(Master.CurRecordBuffer()));
    if (Runs) {
      Runs->Add(Producer.FRow.data());
    } else if (Append) {
      Result.AppendRecord(Producer.FRow.data(), false, false, false, true, false);
    } else {
      InsertTopRow(Query, Producer.FRow.data(), std::min(Stored, Query.FTopRows));
    }
    if (Query.FHasBlobFields) Result.FreeAllBlobs(true, true);
    ++Stored;
    return true;
  };
  bool Completed = false;
  try {
    Completed = Producer.Run(MakeRow);
  } catch (...) {
    // The rows made before the error go in first: where one of them
    // fails, its error is the one raised, as it came first row by row.
    if (Runs) Runs->Flush();
    throw;
  }
  // An abort keeps the rows read so far, as their appends would have.
  if (Runs) Runs->Flush();
  if (Top) Top->Write();
  Result.SetSuppressRecordIDs(false);
  if (Query.FOrderByExistingIndex) Master.FCursor->SetIndexPos(0);
  return Completed;
}

void ProduceIdentityRow(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  std::vector<Byte> Record(Result.RecordSize());
  Result.InitRecord(Record.data());
  Byte Value[4];
  PutInt32LE(Value, Query.SessionManager()->SessionLastAutoInc());
  Result.PutPhysicalField(1, Record.data(), Value, false);
  Result.AppendRecord(Record.data(), false, false, false, true, false);
}

void SelectResultIndex(TDIRIDIQueryManager& Query) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  if (Query.FDistinctResult && !Query.FGroupedResult) {
    Result.SetIndexName("Distinct");
  } else if (Query.FGroupedResult && !Query.FSingleRowResult) {
    Result.SetIndexName("GroupBy");
  } else if (Query.FSubSelectType != stNone || Query.FMergeType != mtNone) {
    Result.SetIndexPos(PhysicalIndexPos);
  } else {
    Result.SetIndexPos(0);
  }
}

// The finished result for the caller: its counts and filters taken afresh
// as ForceRefresh takes them (without placing again a current record that
// the move to the start replaces), in its primary order, before its first
// row. Appended: the result was emptied and its rows only appended since,
// the last of them still the cursor's record (a lone row is then not read
// again).
void ShowResultFromStart(TDIRIDICursor& Result, bool Appended) {
  Result.SynchLastUpdateStamps();
  Result.RefreshRangeAndFilters();
  // The primary order (no index name) may be the one in use already.
  if (!Result.IndexName().empty() || Result.IsPhysicalNavigation()) Result.SetIndexName(AnsiString());
  if (Appended && Result.SetToBeginOnAppendedOnly()) return;
  Result.SetToBegin();
}

// Whether the emptied result may stay unplaced until ShowResultFromStart
// places it: its rows are only appended (no TOP, cap, grouping, DISTINCT
// or set operation reads or moves through it while they are made) in the
// order it is in already, so nothing reads its position before then.
bool ResultRefilledUnplaced(const TDIRIDIQueryManager& Query, const TDIRIDICursor& Result) {
  return !Query.FIdentityOnly && !Query.FGroupedResult && !Query.FDistinctResult && Query.FTopRows < 0 &&
         Query.FMaxNumOfRows < 0 && Query.FSubSelectType == stNone && Query.FMergeType == mtNone &&
         Query.FMergeQueries.Empty() && Result.IndexPos() == 0;
}

// The result emptied for this execution's rows; true when it is left
// unplaced (ResultRefilledUnplaced), for ShowResultFromStart to place.
bool EmptyResult(const TDIRIDIQueryManager& Query, TDIRIDICursor& Result) {
  if (ResultRefilledUnplaced(Query, Result)) return Result.EmptyTableUnplaced();
  Result.EmptyTable();
  return false;
}

void VerifyAgainWithParameters(TDIRIDIQueryManager& Query) {
  if (Query.FStatementManager->ParametersCount() == 0) return;
  VerifyQueryExpression(Query, Query.FWhereExpressionTokens, true, true);
  VerifyQueryExpression(Query, Query.FScanExpressionTokens, true, true);
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Table->VerifyJoins(true);
}

}  // namespace

// ---- The candidate loop ----

TRowProducer::TRowProducer(TDIRIDIQueryManager& Query) : FQuery(Query) {
  // The buffers of the last execution, allocating only when the result's
  // record grew. Every row is initialised (InitRecord) before it is
  // filled, and a value is read whole before it is stored, so what the
  // last execution left in them is never seen.
  FRow.swap(Query.FProducerBuffers[0]);
  FOther.swap(Query.FProducerBuffers[1]);
  FValue.swap(Query.FProducerBuffers[2]);
  const Integer Size = Query.FResultCursor != nullptr ? Query.FResultCursor->RecordSize() : 0;
  FRow.resize(static_cast<std::size_t>(Size));
  FOther.resize(static_cast<std::size_t>(Size));
  if (FValue.size() < 1024) FValue.resize(1024);
  InstallSqlExprSources();
}

TRowProducer::~TRowProducer() {
  FQuery.FProducerBuffers[0].swap(FRow);
  FQuery.FProducerBuffers[1].swap(FOther);
  FQuery.FProducerBuffers[2].swap(FValue);
}

bool TRowProducer::PassesScan() {
  const Cardinal Locale = FQuery.EvaluationLocale();
  for (TDIRIDIExprToken* Scan : {FQuery.FScanExpressionTokens, FQuery.FTempScanExpressionTokens}) {
    if (Scan == nullptr) continue;
    EvaluateExpression(Scan, nullptr, &FQuery, &TDIRIDIQueryManager::SourceFieldValueCallback, Locale);
    if (!IsTrue(Scan)) return false;
  }
  return true;
}

void TRowProducer::ReleaseCandidateBlobs() {
  for (TDIRIDISourceTable* Table : FQuery.FSourceTables) {
    if (Table->IsOpen() && Table->FCursor->BlobFieldCount() > 0) Table->FCursor->FreeAllBlobs(true, true);
  }
}

bool TRowProducer::Run(TCandidateCall OnCandidate) {
  TDIRIDISourceTable& Master = *FQuery.MasterSourceTable();
  // A scan condition that reads no column decides for every candidate.
  for (TDIRIDIExprToken* Scan : {FQuery.FScanExpressionTokens, FQuery.FTempScanExpressionTokens}) {
    if (Scan == nullptr || ExpressionHasFields(Scan)) continue;
    EvaluateExpression(Scan, nullptr, &FQuery, &TDIRIDIQueryManager::SourceFieldValueCallback,
                       FQuery.EvaluationLocale());
    if (!IsTrue(Scan)) {
      FQuery.DoProgress(100);
      return true;
    }
  }
  const Integer Step = std::max<Integer>(FQuery.ProgressPercent(), 1);
  Integer LastReported = -1;
  Integer LastRecord = -1;
  Integer Counter = 0;
  bool Aborted = false;
  if (!Master.FirstRecordRead(jtNone)) {
    FQuery.DoProgress(100);
    bool Abort = false;
    FQuery.DoAbortProgress(100, Abort);
    return true;
  }
  do {
    const Integer RecordNumber = TDIRIDICursor::GetRecordNo(Master.CurRecordBuffer());
    if (RecordNumber != LastRecord) {
      LastRecord = RecordNumber;
      ++Counter;
      // The count may change while reading: the percentage never passes
      // 100, and an empty count reads as done.
      const Integer Total = Master.FCursor->RecordCount();
      const Integer Percent =
          Total <= 0 ? 100 : static_cast<Integer>(std::min<LargeInt>(LargeInt{Counter} * 100 / Total, 100));
      if (Percent >= LastReported + Step) {
        bool Abort = false;
        FQuery.DoAbortProgress(static_cast<Word>(Percent), Abort);
        LastReported = Percent;
        if (Abort) {
          Aborted = true;
          break;
        }
      }
    }
    ++FCandidates;
    if (PassesScan()) {
      if (!OnCandidate()) break;
    }
    if (FQuery.FHasBlobFields) ReleaseCandidateBlobs();
  } while (Master.NextRecordRead());
  if (!Aborted && LastReported != 100) {
    bool Abort = false;
    FQuery.DoAbortProgress(100, Abort);
  }
  return !Aborted;
}

void TRowProducer::StoreValue(Byte* Record, const TDIRIDIResultField& Field, Byte SourceType, const Byte* Value,
                              Integer Size, bool Blank) {
  TDIRIDICursor& Result = *FQuery.FResultCursor;
  const Word Target = Field.FResultNum;
  if (Field.FCalculationType == rcCount) {
    // A count is never NULL: a blank value counts 0 (COUNT(*) counts it).
    Byte Count[4];
    PutInt32LE(Count, Blank && !Field.FCountAll ? 0 : 1);
    Result.PutPhysicalField(Target, Record, Count, false);
    return;
  }
  if (Blank) return;
  Byte Widened[16] = {};
  switch (Field.FCalculationType) {
    case rcSum:
    case rcRunSum:
    case rcAvg: {
      const Byte To = Field.FResultDataType;
      if ((To == DIRIDI_INTEGER || To == DIRIDI_LARGEINT) && IsIntegerType(SourceType) && SourceType != To) {
        const LargeInt Number = ReadInteger(SourceType, Value);
        if (To == DIRIDI_INTEGER) {
          PutInt32LE(Widened, static_cast<Integer>(Number));
        } else {
          PutUInt64LE(Widened, static_cast<std::uint64_t>(Number));
        }
        Value = Widened;
      }
      Result.PutPhysicalField(Target, Record, Value, false);
      if (Field.FCalculationType == rcAvg && Field.FCountNum != 0) {
        Byte One[4];
        PutInt32LE(One, 1);
        Result.PutPhysicalField(Field.FCountNum, Record, One, false);
      }
      return;
    }
    case rcStdDev: {
      double Number = 0;
      if (SourceType == DIRIDI_FLOAT) {
        Number = GetDoubleLE(Value);
      } else if (SourceType == DIRIDI_BCD) {
        Number = static_cast<double>(BcdToCurrency(Value).Scaled) / 10000.0;
      } else {
        Number = static_cast<double>(ReadInteger(SourceType, Value));
      }
      Byte Square[8];
      Byte Plain[8];
      PutDoubleLE(Square, Number * Number);
      PutDoubleLE(Plain, Number);
      Result.PutPhysicalField(Target, Record, Square, false);
      if (Field.FSumNum != 0) Result.PutPhysicalField(Field.FSumNum, Record, Plain, false);
      if (Field.FCountNum != 0) {
        Byte One[4];
        PutInt32LE(One, 1);
        Result.PutPhysicalField(Field.FCountNum, Record, One, false);
      }
      return;
    }
    default:
      break;
  }
  if (Field.FResultDataType == DIRIDI_BLOB) {
    Integer NewSize = 0;
    Result.OpenBlob(Target, Record, DIRIDI_BLOB_READWRITE, true, false, NewSize, false);
    Result.TruncateBlob(Target, Record, 0, true);
    Integer Bytes = Size;
    if (SourceType == DIRIDI_STRING) Bytes = static_cast<Integer>(strnlen(reinterpret_cast<const char*>(Value), Size));
    if (Bytes > 0) Result.PutBlob(Target, Record, 0, Value, Bytes, true);
    return;
  }
  Result.PutPhysicalField(Target, Record, Value, false);
}

void TRowProducer::FillColumn(Byte* Record, TDIRIDIResultField& Field, Cardinal Locale) {
  if (Field.FIsAggregateExpression) return;
  if (!Field.FIsExpression) {
    if (Field.FCountAll) {
      StoreValue(Record, Field, DIRIDI_INTEGER, nullptr, 0, false);
      return;
    }
    TDIRIDISourceTable* Table = Field.FSourceTable;
    if (Table == nullptr || !Table->IsOpen()) return;
    const TDIRIDIFieldDefinition* Source = Table->FCursor->GetPhysicalFieldDefinition(Field.FFieldNum);
    if (Source == nullptr || Table->FEndOfTable) {
      StoreValue(Record, Field, 0, nullptr, 0, true);
      return;
    }
    if (Source->DataType == DIRIDI_BLOB) {
      std::vector<Byte> Contents;
      Table->FCursor->ReadBlobField(Field.FFieldNum, Table->CurRecordBuffer(), true, Contents);
      bool Blank = true;
      ReadFieldData(*Source, Table->CurRecordBuffer(), Blank, nullptr);
      StoreValue(Record, Field, DIRIDI_BLOB, Contents.data(), static_cast<Integer>(Contents.size()),
                 Blank && Contents.empty());
      return;
    }
    if (FValue.size() < static_cast<std::size_t>(Source->DataSize) + 1) FValue.assign(Source->DataSize + 1u, 0);
    bool Blank = true;
    ReadFieldData(*Source, Table->CurRecordBuffer(), Blank, FValue.data());
    if (Source->DataType == DIRIDI_STRING) FValue[Source->DataSize] = 0;
    StoreValue(Record, Field, Source->DataType, FValue.data(), Source->DataSize, Blank);
    return;
  }
  TDIRIDIExprToken* Tree = Field.FExpressionTokens;
  if (Field.FCalculationType != rcNone && Tree->GetArgumentExpToken(0) != nullptr) {
    Tree = Tree->GetArgumentExpToken(0);
  }
  EvaluateExpression(Tree, nullptr, &FQuery, &TDIRIDIQueryManager::SourceFieldValueCallback, Locale);
  Integer Size = Tree->DataType == DIRIDI_BLOB ? StoredBlobLength(*Tree) : Tree->DataSize();
  if (Tree->DataType == DIRIDI_STRING) {
    // At most 512 characters of a computed text.
    Size = std::min<Integer>(Size, 513);
    if (Size > 0) Tree->Value()[Size - 1] = 0;
  }
  StoreValue(Record, Field, Tree->DataType, Tree->Value(), Size, Tree->IsNull);
}

void TRowProducer::FillResultRow(Byte* Record) {
  FQuery.FResultCursor->InitRecord(Record);
  const Cardinal Locale = FQuery.EvaluationLocale();
  for (TDIRIDIResultField* Field : FQuery.FResultFields) FillColumn(Record, *Field, Locale);
}

void TRowProducer::FillResultColumns(Byte* Record, const std::vector<Word>& Columns, bool Only) {
  if (Only) FQuery.FResultCursor->InitRecord(Record);
  const Cardinal Locale = FQuery.EvaluationLocale();
  for (TDIRIDIResultField* Field : FQuery.FResultFields) {
    const bool Listed = std::find(Columns.begin(), Columns.end(), Field->FResultNum) != Columns.end();
    if (Listed == Only) FillColumn(Record, *Field, Locale);
  }
}

Integer StoredBlobLength(const TDIRIDIExprToken& Value) {
  const Integer Size = std::max(Value.DataSize(), 0);
  if (Value.DataType == DIRIDI_STRING || (Value.DataType == DIRIDI_BLOB && Value.SubType == DIRIDI_MEMO)) {
    return static_cast<Integer>(strnlen(reinterpret_cast<const char*>(Value.Value()), static_cast<std::size_t>(Size)));
  }
  return Size;
}

// ---- TOP and the row cap ----

bool RowLimitReached(const TDIRIDIQueryManager& Query, Integer Count) {
  // Rows that a set operation or the result's own ordering still changes
  // are all produced; the finished result is cut.
  if (!Query.FMergeQueries.Empty() || (Query.FOrderedResult && !Query.FOrderByExistingIndex)) return false;
  if (Query.FMaxNumOfRows >= 0 && Count >= Query.FMaxNumOfRows) return true;
  return Query.FTopRows >= 0 && !Query.FHasHavingExpression && !Query.FGroupedResult && !Query.FDistinctResult &&
         Count >= Query.FTopRows;
}

std::vector<std::vector<Byte>> RowBookmarks(TDIRIDICursor& Result) {
  std::vector<std::vector<Byte>> Bookmarks;
  std::vector<Byte> Record(Result.RecordSize());
  Result.SetToBegin();
  while (Result.GetNextRecord(Record.data()) == 0) {
    std::vector<Byte> Bookmark(std::max<std::size_t>(Result.BookmarkSize(), BookmarkBufferSize));
    Result.GetBookmark(Bookmark.data());
    Bookmarks.push_back(std::move(Bookmark));
  }
  return Bookmarks;
}

bool ReadBookmarked(TDIRIDICursor& Result, const std::vector<Byte>& Bookmark, Byte* Record) {
  return Result.SetToBookmark(Bookmark.data(), false, true) && Result.GetCurrentRecord(Record, false) == 0;
}

void CutRows(TDIRIDIQueryManager& Query, Integer Limit) {
  TDIRIDICursor& Result = *Query.FResultCursor;
  Result.SetIndexPos(0);
  const std::vector<std::vector<Byte>> Bookmarks = RowBookmarks(Result);
  std::vector<Byte> Record(Result.RecordSize());
  for (std::size_t I = static_cast<std::size_t>(std::max<Integer>(Limit, 0)); I < Bookmarks.size(); ++I) {
    if (ReadBookmarked(Result, Bookmarks[I], Record.data())) Result.DeleteRecord(Record.data(), false);
  }
}

// ---- A live result's filter kept between executions ----

namespace {

// One table read without a plan, subqueries, merged queries or conditions
// tested row by row: its WHERE, when it became the table's one filter, may
// be kept between executions.
bool OneTableAlone(TDIRIDIQueryManager& Query) {
  return !Query.GeneratePlan() && !Query.FIdentityOnly && Query.FSourceTables.Count() == 1 &&
         Query.FExtraTables.Empty() && Query.FSubQueries.Empty() && Query.FMergeQueries.Empty() &&
         Query.FScanExpressionTokens == nullptr && Query.FTempScanExpressionTokens == nullptr;
}

// The master's only filter, when it is the one kept from the last execution.
TDIRIDIFilter* KeptWhereFilter(TDIRIDIQueryManager& Query) {
  if (Query.FReusableWhereFilter == 0) return nullptr;
  const std::vector<TDIRIDIFilter*>& Filters = Query.MasterSourceTable()->FCursor->FilterSet().Filters();
  if (Filters.size() != 1 || Filters[0]->Handle() != Query.FReusableWhereFilter || !Filters[0]->IsActive()) {
    return nullptr;
  }
  return Filters[0];
}

// After the WHERE became the master's filter: whether it is "column op
// parameter" of one exact type, served by a single comparison whose
// constant can be re-evaluated from the parameter.
void NoteReusableWhereFilter(TDIRIDIQueryManager& Query) {
  Query.FReusableWhereFilter = 0;
  Query.FReusableWhereParameter = nullptr;
  if (!OneTableAlone(Query)) return;
  const TDIRIDIExprToken* Where = Query.FWhereExpressionTokens;
  if (Where == nullptr || Where->TokenType != etBINARY || !IsComparisonOperator(Where)) return;
  TDIRIDIExprToken* Column = Where->LeftExpToken;
  TDIRIDIExprToken* Parameter = Where->RightExpToken;
  if (Column == nullptr || Parameter == nullptr) return;
  if (Column->TokenType != etFIELD) std::swap(Column, Parameter);
  if (Column->TokenType != etFIELD || Parameter->TokenType != etCONST || Parameter->IsNull) return;
  const auto& Parameters = Query.FStatementManager->ConstantParameters();
  bool IsParameter = false;
  for (Integer I = 0; I < Parameters.Count() && !IsParameter; ++I) IsParameter = Parameters.Items(I) == Parameter;
  if (!IsParameter || Parameter->DataType != Column->DataType || !IsFixedBinaryType(Column->DataType)) return;
  const std::vector<TDIRIDIFilter*>& Filters = Query.MasterSourceTable()->FCursor->FilterSet().Filters();
  if (Filters.size() != 1 || !Filters[0]->IsActive()) return;
  TDIRIDIExprToken* Tree = Filters[0]->FilterTokens();
  if (Tree == nullptr || Tree->TokenType != etBINARY || !IsComparisonOperator(Tree)) return;
  TDIRIDIExprToken* Constant = Tree->RightExpToken;
  if (Tree->LeftExpToken == nullptr || Tree->LeftExpToken->TokenType != etFIELD || Constant == nullptr ||
      Constant->TokenType != etCONST || Constant->DataType != Parameter->DataType) {
    return;
  }
  Constant->ParamExpToken = Parameter;
  Query.FReusableWhereFilter = Filters[0]->Handle();
  Query.FReusableWhereParameter = Parameter;
  Query.FReusableWhereType = Parameter->DataType;
}

// Whether this execution keeps the WHERE filter of the last one: a
// parameter of the same type, the filter still the table's only one.
bool CanKeepWhereFilter(TDIRIDIQueryManager& Query) {
  if (!OneTableAlone(Query)) return false;
  const TDIRIDIExprToken* Parameter = Query.FReusableWhereParameter;
  if (Parameter == nullptr || Parameter->IsNull || Parameter->DataType != Query.FReusableWhereType) return false;
  return KeptWhereFilter(Query) != nullptr;
}

// The table's state at the start of an execution that keeps its filter.
void RefreshKeptSource(TDIRIDIQueryManager& Query) {
  TDIRIDISourceTable& Table = *Query.MasterSourceTable();
  Table.FEndOfTable = false;
  Table.FBeginOfTable = false;
  Table.FCursor->Refresh();
}

// The kept filter takes the parameter's new value.
void ResetKeptWhereFilter(TDIRIDIQueryManager& Query) {
  Query.MasterSourceTable()->FCursor->ResetFilter(Query.FReusableWhereFilter, nullptr, &Query,
                                                  &TDIRIDIQueryManager::SourceFieldValueCallback,
                                                  Query.EvaluationLocale());
}

// The record a kept filter shows, when it shows at most one (a key
// filter of a unique index, say): the master then reads that record by its
// number, or nothing, instead of placing its cursor through the index and
// stepping past the record. Only is set to the record (0: none). False,
// and the cursor's own reads, when the filter shows more, when something
// else decides what the master shows (a range, joins) or when the
// filter's bitmap is not the cursor's view.
bool KeptFilterShowsOneAtMost(TDIRIDIQueryManager& Query, Integer& Only) {
  TDIRIDISourceTable& Table = *Query.MasterSourceTable();
  TDIRIDICursor& Cursor = *Table.FCursor;
  if (!Table.FJoins.Empty() || Cursor.IsRemote() || Cursor.RangeInEffect() || !Cursor.FiltersInEffect() ||
      KeptWhereFilter(Query) == nullptr) {
    return false;
  }
  const TDIRIDISparseBitmap* Visible = Cursor.FilterBitmap();
  if (Visible == nullptr) return false;
  Integer First = 0;
  if (!Visible->NextBitSet(First)) {
    Only = 0;
    return true;
  }
  Integer Second = First;
  if (Visible->NextBitSet(Second)) return false;
  Only = First;
  return true;
}

// A repeated execution of a live result that keeps its filter: the rest of
// the execution is that of a live result.
bool ReuseWhereFilter(TDIRIDIQueryManager& Query, TDIRIDICursor*& ResultSet) {
  if (!Query.FLiveResult || !CanKeepWhereFilter(Query)) return false;
  RefreshKeptSource(Query);
  ResetKeptWhereFilter(Query);
  TDIRIDICursor& Master = *Query.MasterSourceTable()->FCursor;
  Master.SetToBegin();
  Query.FResultCursor = &Master;
  Query.FRowsAffected = Master.RecordCount();
  ResultSet = &Master;
  Query.FIsOpen = true;
  return true;
}

// Makes the rows of a canned result into the emptied result table: the
// kept WHERE filter reset or the conditions placed, the joins ordered, the
// rows produced, merged and cut to the cap. False when the making stopped
// early.
bool MakeCannedRows(TDIRIDIQueryManager& Query, bool Plan, bool KeepWhere) {
  SelectResultIndex(Query);
  if (Query.FIdentityOnly) {
    ProduceIdentityRow(Query);
    return true;
  }
  bool Completed = true;
  const bool Where = Query.FHasWhereExpression && Query.FWhereExpressionTokens != nullptr && !KeepWhere;
  // The master reads through the kept filter's only record until the
  // rows are made, whatever ends their making.
  Integer Only = 0;
  struct TReadingThrough {
    TDIRIDISourceTable* Table = nullptr;
    ~TReadingThrough() {
      if (Table != nullptr) Table->StopReadingThrough();
    }
  } Through;
  if (KeepWhere) {
    ResetKeptWhereFilter(Query);
    if (KeptFilterShowsOneAtMost(Query, Only)) {
      Through.Table = Query.MasterSourceTable();
      Through.Table->ReadThrough(std::span<const Integer>(&Only, Only != 0 ? 1u : 0u));
    }
  }
  if (Where) {
    if (Plan) PlanWhereHeader(Query);
    ApplyWhereConditions(Query, 1);
  }
  if (Query.FJoinedResult && Query.FSourceTables.Count() > 1 && !Query.FOrderByExistingIndex) {
    OptimizeJoinOrder(Query);
  }
  if (Where) {
    ApplyWhereConditions(Query, 0);
    NoteReusableWhereFilter(Query);
  }
  if (Plan && Query.FScanExpressionTokens != nullptr) PlanScanExpression(Query);
  if (Plan && Query.FJoinedResult && Query.FSourceTables.Count() > 1) PlanJoinExecution(Query);
  if (Query.FGroupedResult && Query.FSingleRowResult) {
    Completed = ProduceSingleGroupedRow(Query);
  } else if (Query.FGroupedResult) {
    Completed = ProduceGroupedRows(Query);
  } else if (Query.FDistinctResult) {
    Completed = ProduceDistinctRows(Query);
  } else {
    Completed = ProduceRows(Query);
  }
  if (Completed) MergeResults(Query);
  // The cap counts the rows of the final result, merged and ordered.
  if (Query.FMaxNumOfRows >= 0) CutRows(Query, Query.FMaxNumOfRows);
  return Completed;
}

}  // namespace

// ---- The SELECT road ----

bool ExecuteSelect(TDIRIDIQueryManager& Query, TDIRIDICursor*& ResultSet) {
  InstallSqlExprSources();
  const bool Plan = Query.GeneratePlan();
  if (ReuseWhereFilter(Query, ResultSet)) return true;
  // A canned result keeps its WHERE filter as a live one does; only the
  // filter's constant changes, the rows are produced as at every execution.
  const bool KeepWhere = !Query.FLiveResult && CanKeepWhereFilter(Query);
  if (KeepWhere) {
    RefreshKeptSource(Query);
  } else {
    Query.FReusableWhereFilter = 0;
    Query.FReusableWhereParameter = nullptr;
    ResetExecutionState(Query);
    VerifyAgainWithParameters(Query);
    for (TDIRIDISourceTable* Table : Query.FSourceTables) {
      if (Table->IsOpen()) Table->FCursor->Refresh();
    }
  }
  if (Plan && !Query.FIdentityOnly) PlanTablesInvolved(Query);
  for (TDIRIDISourceTable* Table : Query.FExtraTables) {
    if (!Table->IsOpen()) Query.ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    Table->FCursor->Refresh();
  }
  bool Completed = true;
  if (Query.FLiveResult) {
    TDIRIDICursor& Master = *Query.MasterSourceTable()->FCursor;
    if (Plan) PlanLiveResult(Query);
    if (Query.FHasWhereExpression && Query.FWhereExpressionTokens != nullptr) {
      if (Plan) PlanWhereHeader(Query);
      ApplyWhereConditions(Query, 1);
      NoteReusableWhereFilter(Query);
    }
    Master.SetToBegin();
    Query.FResultCursor = &Master;
  } else {
    TDIRIDICursor& Result = *Query.FResultCursor;
    if (Plan && !Query.FIdentityOnly) PlanCannedResult(Query);
    Result.DropAllFilters();
    const bool Unplaced = EmptyResult(Query, Result);
    try {
      Completed = MakeCannedRows(Query, Plan, KeepWhere);
    } catch (...) {
      // A failed execution leaves its result where a reader can start.
      if (Unplaced) {
        try {
          Result.SetToBegin();
        } catch (...) {
          // The first error is the one reported.
        }
      }
      throw;
    }
    // Blobs written with a row are let go after its append, which may
    // leave the cursor's record apart from the stored one.
    ShowResultFromStart(Result, Unplaced && !Query.FHasBlobFields);
  }
  Query.FRowsAffected = Query.FResultCursor->RecordCount();
  ResultSet = Query.FResultCursor;
  Query.FIsOpen = true;
  return Completed;
}

}  // namespace diridi
