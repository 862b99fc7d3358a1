// Execution of INSERT, UPDATE and DELETE.
#include "engine/sql/execution/modify_execution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/expr/conversion_values.h"
#include "engine/foundation/expr/evaluator.h"
#include "engine/cursor/blobs/blob_expression_value.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/expr/operators.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/sql/execution/condition_placement.h"
#include "engine/sql/execution/row_production.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/preparation/modify_preparation.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/plan_text.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/commit_interval.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

int ModifyCommitInterval(bool IntervalGiven, int GivenInterval, int PhysicalRecordSize, int MaxDataBufferSize,
                         int MaxDataBufferCount) {
  if (!IntervalGiven) {
    return static_cast<int>(DefaultCommitInterval(PhysicalRecordSize, MaxDataBufferSize, MaxDataBufferCount));
  }
  return std::max(GivenInterval, 1);
}

unsigned short ModifyProgressPercent(long long Done, long long Total) {
  if (Total <= 0 || Done <= 0) return 0;
  if (Done >= Total) return 100;
  return static_cast<unsigned short>(Done * 100 / Total);
}

namespace {

// ---- Progress ----

class TRowProgress {
 public:
  explicit TRowProgress(TDIRIDIQueryManager& Query) : FQuery(Query) {
    FStep = std::max<Word>(Query.ProgressPercent(), 1);
  }
  // Called before the client hears of progress (and may read the table).
  void SetBeforeReport(TDIRIDICursor* Cursor) { FBeforeReport = Cursor; }
  // True when the client asks to stop.
  bool Report(long long Done, long long Total) {
    const Word Percent = ModifyProgressPercent(Done, Total);
    if (FLast >= 0 && Percent < FLast + FStep && !(Percent == 100 && FLast < 100)) return false;
    return Send(Percent);
  }
  void Finish() {
    if (FLast < 100) Send(100);
  }

 private:
  bool Send(Word Percent) {
    FLast = Percent;
    if (FBeforeReport != nullptr && FQuery.StatementManager()->HasAbortProgressCallback()) {
      FBeforeReport->RemoveBatchedKeys();
    }
    bool Abort = false;
    FQuery.DoAbortProgress(Percent, Abort);
    return Abort;
  }
  TDIRIDIQueryManager& FQuery;
  TDIRIDICursor* FBeforeReport = nullptr;
  Word FStep = 1;
  Integer FLast = -1;
};

// ---- The transaction frame ----

class TRowTransaction {
 public:
  TRowTransaction(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Target)
      : FQuery(Query), FTarget(Target), FDatabase(*Target.FDatabaseManager) {
    const TDIRIDIEngineManager& Engine = GetEngineManager();
    FInterval = ModifyCommitInterval(Query.FCommitIntervalSet, Query.FCommitInterval,
                                     Target.FCursor->PhysicalRecordSize(), Engine.MaxDataBufferSize(),
                                     Engine.MaxDataBufferCount());
    if (!FDatabase.InTransaction()) {
      FDatabase.StartTransaction(false, {Target.TableName()});
      FOwn = true;
    }
  }
  ~TRowTransaction() {
    if (FOwn && FDatabase.InTransaction()) {
      try {
        FDatabase.RollbackTransaction(false);
      } catch (...) {
      }
    }
  }
  TRowTransaction(const TRowTransaction&) = delete;
  TRowTransaction& operator=(const TRowTransaction&) = delete;

  void RowDone(Integer Count) {
    const bool AtInterval = Count % FInterval == 0;
    if (FOwn) {
      if (!AtInterval) return;
      Commit(false);
      FQuery.FRowsAffected = Count;
      return;
    }
    FQuery.FRowsAffected = Count;
    if (FQuery.FCommitIntervalSet && AtInterval) Commit(false);
  }
  void Finish(Integer Count) {
    if (FOwn) Commit(true);
    FOwn = false;
    FQuery.FRowsAffected = Count;
  }
  // Whether the statement started the transaction: a failure then takes
  // back everything since the last commit.
  bool Owned() const { return FOwn; }
  // Whether RowDone(Count) commits.
  bool CommitsAt(Integer Count) const {
    return Count % FInterval == 0 && (FOwn || FQuery.FCommitIntervalSet);
  }
  // Rolls back a transaction the statement started (the rows of earlier
  // commits stay).
  void Abandon() {
    if (FOwn && FDatabase.InTransaction()) FDatabase.RollbackTransaction(false);
    FOwn = false;
  }

 private:
  void Commit(bool ReleaseLocks) {
    FDatabase.CommitTransaction(FQuery.FCommitFlush, ReleaseLocks, false);
    FTarget.FCursor->SynchLastUpdateStamps();
  }
  TDIRIDIQueryManager& FQuery;
  TDIRIDISourceTable& FTarget;
  TDIRIDIDatabaseManager& FDatabase;
  Integer FInterval = 1;
  bool FOwn = false;
};

// ---- Change detection of the query's other cursors on the target ----

bool SameTable(const TDIRIDISourceTable& A, const TDIRIDISourceTable& B) {
  return A.FDatabaseManager == B.FDatabaseManager && CompareTextA(A.TableName(), B.TableName()) == 0;
}

void CollectOtherCursors(TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Target,
                         std::vector<TDIRIDICursor*>& Cursors) {
  auto Consider = [&](TDIRIDISourceTable* Table) {
    if (Table == &Target || Table->FCursor == nullptr || Table->FCursor == Target.FCursor) return;
    if (SameTable(*Table, Target)) Cursors.push_back(Table->FCursor);
  };
  for (TDIRIDISourceTable* Table : Query.FSourceTables) Consider(Table);
  for (TDIRIDISourceTable* Table : Query.FExtraTables) Consider(Table);
  for (TDIRIDIQueryManager* Sub : Query.FSubQueries) CollectOtherCursors(*Sub, Target, Cursors);
  for (TDIRIDIQueryManager* Merge : Query.FMergeQueries) CollectOtherCursors(*Merge, Target, Cursors);
}

class TChangeDetectionPause {
 public:
  TChangeDetectionPause(TDIRIDIQueryManager& Query, const TDIRIDISourceTable& Target) {
    std::vector<TDIRIDICursor*> Cursors;
    CollectOtherCursors(Query, Target, Cursors);
    for (TDIRIDICursor* Cursor : Cursors) {
      FSaved.push_back({Cursor, Cursor->NoCursorChangeDetection()});
      Cursor->SetNoCursorChangeDetection(true);
    }
  }
  ~TChangeDetectionPause() {
    for (const auto& [Cursor, Old] : FSaved) Cursor->SetNoCursorChangeDetection(Old);
  }
  TChangeDetectionPause(const TChangeDetectionPause&) = delete;
  TChangeDetectionPause& operator=(const TChangeDetectionPause&) = delete;

 private:
  std::vector<std::pair<TDIRIDICursor*, bool>> FSaved;
};

// ---- Values ----

struct TTarget {
  TDIRIDICursor& Cursor;
  Byte* Record;
  const char* StatementName;  // "INSERT" or "UPDATE"
};

[[gnu::noinline]] void WriteBlob(TTarget& Target, Word FieldNum, const TDIRIDIExprToken& Value) {
  Integer Size = 0;
  Target.Cursor.OpenBlob(FieldNum, Target.Record, 2, true, false, Size, false);
  Target.Cursor.TruncateBlob(FieldNum, Target.Record, 0, true);
  if (Value.IsNull) return;
  const Integer Bytes = StoredBlobLength(Value);
  if (Bytes > 0) Target.Cursor.PutBlob(FieldNum, Target.Record, 0, Value.Value(), Bytes, true);
}

constexpr Integer MaxValueBytes = 513;

// A value that is not written as it is: through a zero-filled copy,
// converted to the column's type where the types differ. Kept apart, so
// that the usual path sets up no room for it.
[[gnu::noinline]] void AssignCopiedValue(TDIRIDIQueryManager& Query, TTarget& Target, const TDIRIDIUpdateField& Field,
                                         const TDIRIDIUpdateValue& Item, const TDIRIDIExprToken& Value) {
  // The value's room on the stack unless the column is wider.
  const std::size_t Room = static_cast<std::size_t>(std::max<Integer>(MaxValueBytes, Field.FDataSize) + 8);
  std::array<Byte, 1024> Local;
  std::vector<Byte> Wide;
  std::span<Byte> Buffer(Local.data(), std::min(Room, Local.size()));
  if (Room > Local.size()) {
    Wide.resize(Room);
    Buffer = std::span<Byte>(Wide);
  }
  const Integer Size = std::clamp<Integer>(Value.DataSize(), 0, MaxValueBytes);
  std::memcpy(Buffer.data(), Value.Value(), static_cast<std::size_t>(Size));
  const bool LongerText = Value.DataType == DIRIDI_STRING && Field.FDataType == DIRIDI_STRING &&
                          Value.DataSize() > Field.FDataSize;
  const bool Converted = Value.DataType != Field.FDataType || LongerText;
  // Zeros after the value, not under it: this runs for every column of
  // every row. A value taken as it is reads no further than the column's
  // width; a conversion may use the whole room.
  const std::size_t Zeroed =
      Converted ? Room : std::min(Room, std::max<std::size_t>(static_cast<std::size_t>(Size), Field.FDataSize) + 8);
  std::memset(Buffer.data() + Size, 0, Zeroed - static_cast<std::size_t>(Size));
  if (Converted) {
    if (!ConvertDataValue(Value.DataType, static_cast<Word>(Size), Value.DataDecimals, Field.FDataType,
                          Field.FDataSize, Field.FDataDecimals, Buffer.data(),
                          static_cast<Integer>(Buffer.size()))) {
      Query.ExecuteError("Internal error: type mismatch between column " + Field.FFieldName +
                         " and constant value " + Item.FExpressionLiteral + " in " + Target.StatementName +
                         " statement");
    }
  }
  Target.Cursor.PutPhysicalField(Field.FFieldNum, Target.Record, Buffer.data(), false);
}

void AssignValue(TDIRIDIQueryManager& Query, TTarget& Target, const TDIRIDIUpdateField& Field,
                 const TDIRIDIUpdateValue& Item, const TDIRIDIExprToken& Value) {
  if (Field.FDataType == DIRIDI_BLOB) {
    WriteBlob(Target, Field.FFieldNum, Value);
    return;
  }
  if (Value.IsNull) {
    Target.Cursor.PutPhysicalField(Field.FFieldNum, Target.Record, nullptr, false);
    return;
  }
  // A value of the column's type is written as it is when the column reads
  // no byte beyond it: a text that ends within its size (the column stops
  // at its end) and fits the column, any other value at least as wide as
  // the column. The rest goes through a zero-filled copy.
  const Integer ValueSize = Value.DataSize();
  if (Value.DataType == Field.FDataType && ValueSize > 0 && ValueSize <= MaxValueBytes) {
    // A text mostly ends in its zero (a parameter's always does).
    const Byte* Bytes = Value.Value();
    const bool Fits = Value.DataType == DIRIDI_STRING
                          ? ValueSize <= Field.FDataSize &&
                                (Bytes[ValueSize - 1] == 0 ||
                                 std::memchr(Bytes, 0, static_cast<std::size_t>(ValueSize)) != nullptr)
                          : ValueSize >= Field.FDataSize;
    if (Fits) {
      Target.Cursor.PutPhysicalField(Field.FFieldNum, Target.Record, Value.Value(), false);
      return;
    }
  }
  AssignCopiedValue(Query, Target, Field, Item, Value);
}

using TValueReader = void (*)(void* Owner, void* Record, TDIRIDIExprToken& Token);

// ---- Arithmetic on a column of the target ----
//
// An UPDATE's value `column op constant` (or `constant op column`) on a
// numeric column of the target itself, such as SET v = v + 1: the column
// is read straight from the target's record and the operator applied as
// the evaluator applies it, without the general column look-up per row.
// Every other value is evaluated as usual.

struct TColumnArithmetic {
  TDIRIDIExprToken* Token = nullptr;  // null: evaluated as usual
  TDIRIDIExprToken* Column = nullptr;
  TDIRIDIExprToken* Constant = nullptr;
  const TDIRIDIFieldDefinition* Field = nullptr;
  // A FLOAT column with a FLOAT, INTEGER or SMALLINT constant, written to a
  // FLOAT column: the sum (difference, product, quotient) is computed from
  // the stored bytes and written into the changed record, as evaluating it
  // and writing the value would. Where either gives NULL (a NULL column, a
  // division by zero), the value is evaluated as usual.
  bool Float = false;
  double FloatConstant = 0;
  std::size_t WriteOffset = 0;
};

bool IsArithmetic(TDIRIDIExprOperator Operator) {
  return (Operator >= eoADD && Operator <= eoDIV) || Operator == eoMOD;
}

// The column token of Token's operands when Token is such a value.
TColumnArithmetic ColumnArithmeticOf(const TDIRIDIUpdateValue& Item, TDIRIDISourceTable& Master) {
  TDIRIDIExprToken* Token = Item.FExpressionTokens;
  if (Item.FIsParameter || Token == nullptr || Token->TokenType != etBINARY || !IsArithmetic(Token->TokenOperator)) {
    return {};
  }
  TDIRIDIExprToken* Left = Token->LeftExpToken;
  TDIRIDIExprToken* Right = Token->RightExpToken;
  if (Left == nullptr || Right == nullptr) return {};
  const bool ColumnLeft = Left->TokenType == etFIELD && Right->TokenType == etCONST;
  const bool ColumnRight = Right->TokenType == etFIELD && Left->TokenType == etCONST;
  if (!ColumnLeft && !ColumnRight) return {};
  TDIRIDIExprToken* Column = ColumnLeft ? Left : Right;
  // The target's own column (no other source, no sub-select), of a type
  // the arithmetic reads as a number.
  if (Column->DataSource != &Master) return {};
  const TDIRIDIFieldDefinition* Field = Master.FCursor->GetPhysicalFieldDefinition(Column->FieldNumber);
  if (Field == nullptr || Field->DataType != Column->DataType) return {};
  switch (Field->DataType) {
    case DIRIDI_SMALLINT:
    case DIRIDI_INTEGER:
    case DIRIDI_LARGEINT:
    case DIRIDI_FLOAT:
    case DIRIDI_BCD:
      break;
    default:
      return {};
  }
  return {Token, Column, ColumnLeft ? Right : Left, Field};
}

// What evaluating the value's tree does: the constant keeps its value, the
// column is read as the query's column reader reads it.
void EvaluateColumnArithmetic(const TColumnArithmetic& Value, const Byte* Record, Cardinal Locale) {
  TDIRIDIExprToken& Token = *Value.Token;
  TDIRIDIExprToken& Column = *Value.Column;
  Token.InvalidValue = false;
  Token.IsNull = false;
  Value.Constant->InvalidValue = false;
  Column.InvalidValue = false;
  const Integer Size = std::max<Integer>(Value.Field->DataSize, 1);
  if (Column.DataSize() != Size) Column.SetDataSize(Size);
  bool Blank = true;
  ReadFieldData(*Value.Field, Record, Blank, Column.Value());
  Column.IsNull = Blank;
  EvaluateBinaryOperator(Token.TokenOperator, *Token.LeftExpToken, *Token.RightExpToken, Token, Locale);
}

// Sets up Value's float path for the target column Field of Cursor when
// the value, the column read and the column written allow it.
void PrepareFloatArithmetic(TColumnArithmetic& Value, const TDIRIDIUpdateField& Field, TDIRIDICursor& Cursor) {
  Value.Float = false;
  if (Value.Token == nullptr || Value.Token->TokenOperator == eoMOD) return;
  const TDIRIDIExprToken& Constant = *Value.Constant;
  if (Value.Field->DataType != DIRIDI_FLOAT || Value.Field->DataSize != 8 || IsPseudoField(*Value.Field) ||
      Value.Token->DataType != DIRIDI_FLOAT || Constant.IsNull || Field.FDataType != DIRIDI_FLOAT ||
      Field.FDataSize != 8 || Cursor.HasExpressionFields()) {
    return;
  }
  switch (Constant.DataType) {
    case DIRIDI_FLOAT:
      Value.FloatConstant = GetDoubleLE(Constant.Value());
      break;
    case DIRIDI_INTEGER:
    case DIRIDI_SMALLINT:
      Value.FloatConstant = static_cast<double>(ReadIntegerValue(Constant.DataType, Constant.Value()));
      break;
    default:
      return;
  }
  const TDIRIDIFieldDefinition* Written = Cursor.GetPhysicalFieldDefinition(Field.FFieldNum);
  if (Written == nullptr || Written->DataType != DIRIDI_FLOAT || Written->DataSize != 8 || Written->ExpressionField ||
      IsPseudoField(*Written)) {
    return;
  }
  Value.WriteOffset = static_cast<std::size_t>(Written->Offset);
  Value.Float = true;
}

// The float path of Value on the row Record into Changed: false, with
// nothing written, where the value is NULL.
bool AssignFloatArithmetic(const TColumnArithmetic& Value, const Byte* Record, Byte* Changed) {
  const Byte* Stored = Record + Value.Field->Offset;
  if (Stored[0] == 0) return false;
  const bool ColumnLeft = Value.Token->LeftExpToken == Value.Column;
  const double Read = GetDoubleLE(Stored + 1);
  const double A = ColumnLeft ? Read : Value.FloatConstant;
  const double B = ColumnLeft ? Value.FloatConstant : Read;
  double Result = 0;
  switch (Value.Token->TokenOperator) {
    case eoADD:
      Result = A + B;
      break;
    case eoSUB:
      Result = A - B;
      break;
    case eoMUL:
      Result = A * B;
      break;
    case eoDIV:
      if (B == 0.0) return false;
      Result = A / B;
      break;
    default:
      return false;
  }
  if (!std::isfinite(Result) && std::isfinite(A) && std::isfinite(B)) RaiseFloatOverflow();
  Byte* Written = Changed + Value.WriteOffset;
  PutDoubleLE(Written + 1, Result);
  Written[0] = 1;
  return true;
}

[[gnu::hot]] void AssignValues(TDIRIDIQueryManager& Query, TTarget& Target, void* Owner, void* SourceRecord,
                  TValueReader Reader, std::span<const TColumnArithmetic> Arithmetic = {},
                  const Byte* TargetRecord = nullptr) {
  for (Integer I = 0; I < Query.FUpdateFields.Count(); ++I) {
    const TDIRIDIUpdateField& Field = *Query.FUpdateFields.Items(I);
    const TDIRIDIUpdateValue& Item = *Query.FUpdateValues.Items(I);
    if (Item.FIsParameter) {
      // A parameter on its own holds its value: evaluating it would only
      // mark the value valid.
      Item.FExpressionTokens->InvalidValue = false;
    } else if (static_cast<std::size_t>(I) < Arithmetic.size() && Arithmetic[I].Token != nullptr) {
      if (Arithmetic[I].Float && AssignFloatArithmetic(Arithmetic[I], TargetRecord, Target.Record)) continue;
      EvaluateColumnArithmetic(Arithmetic[I], TargetRecord, Query.EvaluationLocale());
    } else {
      EvaluateExpression(Item.FExpressionTokens, SourceRecord, Owner, Reader, Query.EvaluationLocale());
    }
    AssignValue(Query, Target, Field, Item, *Item.FExpressionTokens);
  }
}

bool IsTrue(const TDIRIDIExprToken& Token) {
  if (Token.IsNull) return false;
  Word Result = 0;
  std::memcpy(&Result, Token.Value(), sizeof(Result));
  return Result != 0;
}

// The conditions left for each candidate once the WHERE clause was placed.
bool PassesScan(TDIRIDIQueryManager& Query) {
  for (TDIRIDIExprToken* Scan : {Query.FScanExpressionTokens, Query.FTempScanExpressionTokens}) {
    if (Scan == nullptr) continue;
    EvaluateExpression(Scan, nullptr, &Query, &TDIRIDIQueryManager::SourceFieldValueCallback,
                       Query.EvaluationLocale());
    if (!IsTrue(*Scan)) return false;
  }
  return true;
}

// The per-execution start of UPDATE and DELETE: what the last execution
// placed is dropped, the tables are refreshed, and the WHERE clause is
// placed as filters and scan conditions (the target stays the table read
// first). The plan's sections as they go.
void PlaceConditions(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Master) {
  const bool Plan = Query.GeneratePlan();
  ResetExecutionState(Query);
  Master.FCursor->SetIndexPos(PhysicalIndexPos);
  for (TDIRIDISourceTable* Table : Query.FSourceTables) {
    if (Table->IsOpen()) Table->FCursor->Refresh();
  }
  for (TDIRIDISourceTable* Table : Query.FExtraTables) {
    if (Table->IsOpen()) Table->FCursor->Refresh();
  }
  if (Plan) PlanTablesInvolved(Query);
  if (Query.FHasWhereExpression && Query.FWhereExpressionTokens != nullptr) {
    if (Plan) PlanWhereHeader(Query);
    ApplyWhereConditions(Query, 1);
    ApplyWhereConditions(Query, 0);
  }
  if (Plan && Query.FScanExpressionTokens != nullptr) PlanScanExpression(Query);
  if (Plan && Query.FJoinedResult && Query.FSourceTables.Count() > 1) PlanJoinExecution(Query);
}

// ---- The statements ----

void ExecuteInsertValues(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Master) {
  TDIRIDICursor& Cursor = *Master.FCursor;
  std::vector<Byte>& Record = Query.FInsertRecord;
  // InitRecord clears the whole record.
  const auto Size = static_cast<std::size_t>(Cursor.RecordSize());
  if (Record.size() != Size) Record.resize(Size);
  Cursor.InitRecord(Record.data());
  TTarget Target{Cursor, Record.data(), "INSERT"};
  try {
    AssignValues(Query, Target, &Query, nullptr, &TDIRIDIQueryManager::SourceFieldValueCallback);
    Cursor.AppendRecord(Record.data(), false, true, false, false, false);
  } catch (...) {
    Cursor.CancelAllBlobs(Record.data());
    throw;
  }
  Query.FRowsAffected = 1;
}

// A column of the SELECT's result table, by its field number, from the
// result record.
void ResultColumnReader(void* Owner, void* Record, TDIRIDIExprToken& Token) {
  auto& Result = *static_cast<TDIRIDICursor*>(Owner);
  auto* Buffer = static_cast<Byte*>(Record);
  const TDIRIDIFieldDefinition* Field = Result.GetPhysicalFieldDefinition(Token.FieldNumber);
  if (Field == nullptr || Buffer == nullptr) {
    Token.IsNull = true;
    return;
  }
  if (Field->DataType == DIRIDI_BLOB) {
    ReadBlobExpressionValue(Result, *Field, Token.FieldNumber, Buffer, true, Token);
    return;
  }
  Token.SetDataSize(std::max<Integer>(Field->DataSize, 1));
  bool Blank = true;
  Result.GetPhysicalField(Token.FieldNumber, Buffer, Token.Value(), Blank);
  Token.IsNull = Blank;
  if (Field->DataType == DIRIDI_STRING) {
    const auto* Text = reinterpret_cast<const char*>(Token.Value());
    const Integer Length = Blank ? 0 : static_cast<Integer>(strnlen(Text, Field->DataSize));
    Token.Value()[Length] = 0;
    Token.SetDataSize(Length + 1);
  }
}

[[gnu::noinline]] void ExecuteInsertSelect(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Master) {
  TDIRIDIQueryManager& Select = *Query.FSubQueries.FirstItem();
  TDIRIDICursor* Result = Select.FResultCursor;
  if (Result == nullptr || !Result->IsOpen()) Query.ExecuteError("The SELECT of the INSERT statement has no result");
  TDIRIDICursor& Cursor = *Master.FCursor;
  // A live result is its table's cursor: its rows are read into that
  // table's record buffer, which the values' columns read.
  TDIRIDISourceTable* LiveTable = Select.FLiveResult ? Select.MasterSourceTable() : nullptr;
  if (LiveTable != nullptr) LiveTable->InitializeCurRecordBuffer();
  std::vector<Byte> OwnRow(LiveTable != nullptr ? 0 : Result->RecordSize(), 0);
  Byte* Row = LiveTable != nullptr ? LiveTable->CurRecordBuffer() : OwnRow.data();
  std::vector<Byte> Record(Cursor.RecordSize(), 0);
  TTarget Target{Cursor, Record.data(), "INSERT"};
  TRowProgress Progress(Query);
  TRowTransaction Transaction(Query, Master);
  const Integer Total = Result->RecordCount();
  Integer Read = 0;
  Integer Done = 0;
  Result->SetToBegin();
  while (Result->GetNextRecord(Row) == 0) {
    ++Read;
    if (Progress.Report(Read, std::max(Total, Read))) {
      Transaction.Abandon();
      return;
    }
    if (TDIRIDICursor::GetRecordStatus(Row) == 1) continue;
    Cursor.InitRecord(Record.data());
    try {
      if (LiveTable != nullptr) {
        AssignValues(Query, Target, &Query, nullptr, &TDIRIDIQueryManager::SourceFieldValueCallback);
      } else {
        AssignValues(Query, Target, Result, Row, &ResultColumnReader);
      }
      Cursor.AppendRecord(Record.data(), false, true, false, false, false);
    } catch (...) {
      Cursor.CancelAllBlobs(Record.data());
      throw;
    }
    Transaction.RowDone(++Done);
  }
  Transaction.Finish(Done);
  Progress.Finish();
}

// A DELETE's secondary keys removed in batches (TDIRIDICursor::
// BeginKeyRemovalBatch), where nothing reads the target's indexes while
// the statement runs and a failure takes the whole transaction back: the
// statement reads the target alone, and started the transaction itself.
// The batch is closed on every way out.
class TDeleteKeyBatch {
 public:
  TDeleteKeyBatch(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Master, const TRowTransaction& Transaction)
      : FCursor(*Master.FCursor) {
    if (!Transaction.Owned() || Query.FSourceTables.Count() != 1 || Query.FExtraTables.Count() != 0 ||
        Query.FSubQueries.Count() != 0 || Query.FMergeQueries.Count() != 0 || !Master.FJoins.Empty()) {
      return;
    }
    FOpen = FCursor.BeginKeyRemovalBatch();
  }
  ~TDeleteKeyBatch() {
    if (FOpen) FCursor.EndKeyRemovalBatch();
  }
  TDeleteKeyBatch(const TDeleteKeyBatch&) = delete;
  TDeleteKeyBatch& operator=(const TDeleteKeyBatch&) = delete;
  bool Open() const { return FOpen; }
  // After a row: the keys go before a commit, or when the batch is full.
  void RowDone(bool Commits) {
    if (FOpen && (Commits || FCursor.BatchedKeyBytes() >= kMaxBytes)) FCursor.RemoveBatchedKeys();
  }
  void Finish() {
    if (FOpen) FCursor.RemoveBatchedKeys();
  }

 private:
  // The memory a batch may take.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  TDIRIDICursor& FCursor;
  bool FOpen = false;
};

[[gnu::noinline]] void ExecuteUpdateOrDelete(TDIRIDIQueryManager& Query, TDIRIDISourceTable& Master, bool Delete) {
  TDIRIDICursor& Cursor = *Master.FCursor;
  TChangeDetectionPause Pause(Query, Master);
  TRowProgress Progress(Query);
  TRowTransaction Transaction(Query, Master);
  // Physical order: changing a key moves no record.
  PlaceConditions(Query, Master);
  std::optional<TDeleteKeyBatch> Batch;
  if (Delete) {
    Batch.emplace(Query, Master, Transaction);
    if (Batch->Open()) Progress.SetBeforeReport(&Cursor);
  }
  Master.InitializeCurRecordBuffer();
  Byte* Current = Master.CurRecordBuffer();
  std::vector<Byte> Changed(Cursor.RecordSize(), 0);
  TTarget Target{Cursor, Changed.data(), "UPDATE"};
  const bool HasBlobs = Cursor.BlobFieldCount() > 0;
  const bool Joined = !Master.FJoins.Empty();
  // The values on the target's own columns, read from its record while it
  // is the only table read and not past its end.
  std::vector<TColumnArithmetic> Arithmetic;
  if (!Delete && Query.FSourceTables.Count() == 1 && Query.FExtraTables.Count() == 0 &&
      Query.FSubQueries.Count() == 0) {
    for (Integer I = 0; I < Query.FUpdateValues.Count(); ++I) {
      Arithmetic.push_back(ColumnArithmeticOf(*Query.FUpdateValues.Items(I), Master));
      if (I < Query.FUpdateFields.Count()) PrepareFloatArithmetic(Arithmetic.back(), *Query.FUpdateFields.Items(I), Cursor);
    }
  }
  const Integer Total = Cursor.RecordCount();
  Integer Read = 0;
  Integer LastRecord = -1;
  Integer Done = 0;
  // The record last changed: a joined candidate may come on it again.
  Integer LastChanged = -1;
  bool Have = Master.FirstRecordRead(jtNone);
  while (Have) {
    // The table as the candidate was read: unless something is written
    // before the lock, the lock need not read the record again.
    const Integer ReadStamp = Cursor.TableDataUpdateStamp();
    // Progress counts the target's records, not the joined candidates.
    if (Cursor.PhysicalRecordNumber() != LastRecord) {
      LastRecord = Cursor.PhysicalRecordNumber();
      ++Read;
      if (Progress.Report(Read, std::max(Total, Read))) {
        Transaction.Abandon();
        return;
      }
    }
    if (!PassesScan(Query)) {
      Have = Master.NextRecordRead();
      continue;
    }
    if (Delete) {
      Cursor.DeleteRecordAsRead(Current, false, ReadStamp);
      Batch->RowDone(Transaction.CommitsAt(++Done));
      Transaction.RowDone(Done);
      // The reader stands on the record that followed.
      LastRecord = -1;
      Have = Master.RefreshRecordRead();
      continue;
    }
    // A record this statement changed already was not read as it is now.
    const Word Status = Cursor.PhysicalRecordNumber() != LastChanged
                            ? Cursor.LockCurrentRecordAsRead(Current, ReadStamp)
                            : Cursor.GetCurrentRecord(Current, true);
    if (Status != 0) Cursor.CheckError(Status, AnsiString());
    try {
      std::memcpy(Changed.data(), Current, Changed.size());
      AssignValues(Query, Target, &Query, nullptr, &TDIRIDIQueryManager::SourceFieldValueCallback,
                   Master.FEndOfTable ? std::span<const TColumnArithmetic>() : Arithmetic, Current);
      Cursor.ModifyRecord(Changed.data(), true, false, false);
    } catch (...) {
      Cursor.CancelAllBlobs(Changed.data());
      try {
        Cursor.CancelRecord();
      } catch (...) {
      }
      throw;
    }
    // The record as it is now, for the joined candidates still to come on
    // it: the cursor holds it as the change stored it, unless blob fields
    // were written (their chains are read again from the table). Without
    // joins the next candidate is read afresh.
    if (Joined && !HasBlobs) {
      std::memcpy(Current, Cursor.CurrentRecordBuffer(), Changed.size());
    } else if (Joined && Cursor.GetCurrentRecord(Current, false) != 0) {
      std::memcpy(Current, Changed.data(), Changed.size());
    }
    LastChanged = Cursor.PhysicalRecordNumber();
    Transaction.RowDone(++Done);
    Have = Master.NextRecordRead();
  }
  if (Batch) Batch->Finish();
  Transaction.Finish(Done);
  Progress.Finish();
}

}  // namespace

[[gnu::hot]] void ExecuteModifyQuery(TDIRIDIQueryManager& Query) {
  TDIRIDISourceTable* Master = Query.MasterSourceTable();
  if (Master == nullptr || !Master->IsOpen()) Query.ExecuteError("The statement's table is not open");
  // The values' verification is kept while the parameters' types stay.
  const TDIRIDIStatementManager& Statement = *Query.StatementManager();
  if (Statement.ParametersCount() > 0 && Query.FVerifiedParameterStamp != Statement.ParameterTypeStamp()) {
    VerifyModifyExpressions(Query);
  }
  if (Query.FQueryType == qtInsert && Query.FSubQueries.Count() > 0 && Query.GeneratePlan()) {
    PlanTablesInvolved(Query);
  }
  switch (Query.FQueryType) {
    case qtInsert:
      if (Query.FSubQueries.Count() > 0) {
        ExecuteInsertSelect(Query, *Master);
      } else {
        ExecuteInsertValues(Query, *Master);
      }
      break;
    case qtUpdate:
      ExecuteUpdateOrDelete(Query, *Master, false);
      break;
    case qtDelete:
      ExecuteUpdateOrDelete(Query, *Master, true);
      break;
    default:
      break;
  }
}

}  // namespace diridi
