/*
 * Runs one SQL statement of a database from text to result, either with its own parser, verifier
 * and query manager or by passing the work to the remote paths of the same class. Preparing parses
 * the text into a fresh query, prepares it and copies its traits into the statement's fields;
 * executing fills the parameter tokens, runs the query and takes its time and row count. The
 * statement type doubles as the readiness mark: it is 0 until a local preparation succeeds, and
 * local execution refuses 0. Parameter tokens belong to the query's trees and are merely listed
 * here, so list and query must be emptied and replaced together. The parser calls back into the
 * statement while parsing, to list markers and to create and parse sub-queries.
 */
#include "engine/sql/statements/statement_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/engine_error_raiser.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/sources/source_table.h"
#include "engine/sql/statements/plan_lines.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

// Runs one step of preparing or executing a statement: a failure that is
// not yet an engine error (arithmetic, a value too large to compute)
// becomes the statement's execution error, as a filter's becomes the
// filter's.
template <typename TStep>
void WithStatementErrors(const TDIRIDIStatementManager& Statement, TStep&& Step) {
  WithEngineErrors(std::forward<TStep>(Step), [&](const std::string& Message) { Statement.ExecuteError(Message); });
}

// A zero byte would end the statement's text there, and the rest would be
// neither parsed nor run ("DELETE FROM t\0 WHERE ..." deleting every row):
// it is refused as an invalid character at its place, before anything runs.
// Lines end at LF, CR or CR LF, as the tokenizer counts them.
void RefuseZeroByte(const AnsiString& SQLText, Integer SQLLineOffset, Integer SQLColumnOffset,
                    const AnsiString& DatabaseName) {
  const std::size_t Zero = SQLText.find('\0');
  if (Zero == AnsiString::npos) return;
  // Counting starts at the given offsets, so a zero byte as the very first character is reported
  // exactly there.
  Integer Line = SQLLineOffset;
  Integer Column = SQLColumnOffset;
  for (std::size_t I = 0; I < Zero; ++I) {
    const char Ch = SQLText[I];
    if (Ch == '\r' && I + 1 < Zero && SQLText[I + 1] == '\n') continue;
    if (Ch == '\r' || Ch == '\n') {
      ++Line;
      Column = 1;
    } else {
      ++Column;
    }
  }
  TDIRIDIErrorDetails Details;
  Details.DatabaseName = DatabaseName;
  Details.Message = "Invalid expression #0 found  in SQL statement";
  Details.Line = Line;
  Details.Column = Column;
  RaiseEngineError(DIRIDI_SQLPARSE, Details);
}

}  // namespace

TDIRIDIStatementManager::TDIRIDIStatementManager(TDIRIDIDatabaseManager* Owner)
    : FDatabaseManager(Owner), FRemote(Owner->IsRemote()) {
  // The mode is read from FRemote, which the initialiser list has already set from Owner. A remote
  // statement leaves parser, verifier and query manager null, and other methods tell by those
  // nulls that there is nothing local to work with.
  if (IsRemote()) {
    RemoteCreate();
  } else {
    FQueryManager = std::make_unique<TDIRIDIQueryManager>(this);
    FExpressionParser = std::make_unique<TDIRIDIExprParser>(this);
    FExpressionVerifier = std::make_unique<TDIRIDIExprVerifier>(this);
  }
  // Registration comes last: if anything above raises, the database manager holds no pointer to a
  // statement that was never finished.
  FDatabaseManager->AddStatementManager(this);
}

TDIRIDIStatementManager::~TDIRIDIStatementManager() {
  // The statement leaves the database manager's list before it is taken apart, so the manager
  // cannot reach it half freed. Reset is virtual, but called from a destructor it runs this
  // class's version.
  FDatabaseManager->RemoveStatementManager(this);
  Reset();
}

void TDIRIDIStatementManager::Reset() {
  if (IsRemote()) {
    RemoteFree();
    CloseRemoteResult();
    return;
  }
  // The query manager's trees hold the parameter tokens: the list goes
  // first.
  FConstantParameters.Clear();
  // The statement type is left as it was, so after a Reset it may still name a prepared statement.
  // That is why execution and SaveResultToTable test the query manager for null as well as the
  // type, and ParseStatement tests the parser. A second Reset finds everything empty and does
  // nothing more.
  FQueryManager.reset();
  FExpressionParser.reset();
  FExpressionVerifier.reset();
  FPlan.clear();
}

void TDIRIDIStatementManager::CheckCallbacks(void* NewClientData) {
  // A slot without a callback keeps its old client data, which is not used until the setter
  // replaces both.
  if (FAbortProgressCallback != nullptr) FAbortProgressClientData = NewClientData;
  if (FProgressCallback != nullptr) FProgressClientData = NewClientData;
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FDataLostCallback != nullptr) FDataLostClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

// ---- Properties ----

TDIRIDISessionManager* TDIRIDIStatementManager::SessionManager() const { return FDatabaseManager->SessionManager(); }

AnsiString TDIRIDIStatementManager::ProperDatabaseName() const { return FDatabaseManager->ProperDatabaseName(); }

bool TDIRIDIStatementManager::IsEncrypted() const { return SessionManager()->IsEncrypted(); }

bool TDIRIDIStatementManager::Connected() const { return SessionManager()->Connected(); }

Word TDIRIDIStatementManager::ProgressPercent() const { return SessionManager()->ProgressPercent(); }

Currency TDIRIDIStatementManager::RemoteEngineVersion() const { return SessionManager()->RemoteEngineVersion(); }

TDIRIDICursor* TDIRIDIStatementManager::ResultCursor() const {
  if (IsRemote()) return FRemoteResultCursor;
  return FQueryManager != nullptr ? FQueryManager->FResultCursor : nullptr;
}

Integer TDIRIDIStatementManager::LocaleID() const {
  // The type is tested first because other statements can have a result cursor too (LocalPrepare
  // reads a table name from one), and its locale must not be reported as a result's.
  if (FStatementType != qtSelect) return 0;
  TDIRIDICursor* Cursor = ResultCursor();
  return Cursor != nullptr && Cursor->IsOpen() ? Cursor->LocaleID() : 0;
}

void TDIRIDIStatementManager::SetMaxNumOfRows(Integer Value) {
  // The comparison needs the old cap, so it comes before the assignment. Before a SELECT is
  // prepared the type is not qtSelect and no mark is set, as the coming preparation takes the cap
  // along. The mark is not withdrawn here when the old value returns: 100 to 50 and back to 100
  // leaves it set.
  if (IsRemote() && FStatementType == qtSelect && Value != FMaxNumOfRows) FRemoteCapChanged = true;
  FMaxNumOfRows = Value;
  if (FQueryManager != nullptr) FQueryManager->FMaxNumOfRows = Value;
}

// ---- Preparing and executing ----

void TDIRIDIStatementManager::PrepareStatement(const AnsiString& SQLText, Integer SQLLineOffset,
                                               Integer SQLColumnOffset) {
  // Cleared before the text is checked: if the zero byte check raises, a statement prepared
  // earlier can no longer be executed locally by mistake.
  FStatementType = 0;
  RefuseZeroByte(SQLText, SQLLineOffset, SQLColumnOffset, ProperDatabaseName());
  FSQLText = SQLText;
  if (IsRemote()) {
    RemotePrepare(SQLText, SQLLineOffset, SQLColumnOffset);
  } else {
    LocalPrepare(SQLText, SQLLineOffset, SQLColumnOffset);
  }
}

void TDIRIDIStatementManager::SetUpErrorReporting() {
  const AnsiString DatabaseName = ProperDatabaseName();
  FExpressionParser->SetErrorCode(DIRIDI_SQLPARSE);
  FExpressionParser->SetErrorDBName(DatabaseName);
  FExpressionParser->SetErrorTableName(AnsiString());
  FExpressionParser->SetErrorContext("SQL statement");
  FExpressionParser->SetDataExtension(GetEngineManager().DataExtension());
  // The verifier gets the same error code and context as the parser, so an expression it refuses
  // is reported like a parse error.
  FExpressionVerifier->SetErrorCode(DIRIDI_SQLPARSE);
  FExpressionVerifier->SetErrorDBName(DatabaseName);
  FExpressionVerifier->SetErrorTableName(AnsiString());
  FExpressionVerifier->SetErrorContext("SQL statement");
}

void TDIRIDIStatementManager::ParseStatement(const AnsiString& SQLText, Integer SQLLineOffset,
                                             Integer SQLColumnOffset) {
  if (IsRemote()) ExecuteError("A statement of a remote session is parsed by its server");
  // Reset frees the parser for good, and a null one here means the statement was reset.
  if (FExpressionParser == nullptr) ExecuteError("The statement has been freed and cannot be prepared again");
  // Repeated from PrepareStatement because this method can also be called directly.
  FStatementType = 0;
  RefuseZeroByte(SQLText, SQLLineOffset, SQLColumnOffset, ProperDatabaseName());
  FSQLText = SQLText;
  // Each parse starts from an empty query: nothing of an earlier (possibly
  // failed) one is carried over.
  FConstantParameters.Clear();
  FParametersCount = 0;
  // The new text brings new tokens, so whatever was worked out from the old parameters' types must
  // be seen as outdated, even if the new text has the same markers.
  NoteParameterTypeChange();
  FStatementType = 0;
  // The earlier query and its tokens are destroyed here, so a pointer taken from DataQuery or from
  // the parameter list before this call is dead afterwards.
  FQueryManager = std::make_unique<TDIRIDIQueryManager>(this);
  FQueryManager->FMaxNumOfRows = FMaxNumOfRows;
  SetUpErrorReporting();
  // The parser must be pointed at the new query, since its former context has just been freed.
  // Then the text is set, and NextToken reads the first token before ParseQuery starts; nullptr
  // stands for no calling query.
  FExpressionParser->SetObjectContext(FQueryManager.get());
  FExpressionParser->SetExpression(SQLText, SQLLineOffset, SQLColumnOffset);
  FExpressionParser->NextToken();
  FQueryManager->ParseQuery(nullptr);
  // Reached only when the whole text has parsed; a parse error leaves the type 0 and the parameter
  // count 0.
  FStatementType = FQueryManager->FQueryType;
  FParametersCount = FConstantParameters.Count();
}

void TDIRIDIStatementManager::LocalPrepare(const AnsiString& SQLText, Integer SQLLineOffset,
                                           Integer SQLColumnOffset) {
  ParseStatement(SQLText, SQLLineOffset, SQLColumnOffset);
  TDIRIDIQueryManager& Query = *FQueryManager;
  if (FStatementType == qtSelect) {
    Query.FWantLiveResult = FWantLiveResult;
    Query.FMaxNumOfRows = FMaxNumOfRows;
  } else {
    // The caller's wish for a live result and the row cap are meant for a SELECT. Other statements
    // get fixed values, so a cap left on the statement does not carry over to an UPDATE or DELETE.
    Query.FWantLiveResult = true;
    Query.FMaxNumOfRows = -1;
  }
  // Until preparation succeeds the statement cannot be executed.
  const Byte StatementType = FStatementType;
  FStatementType = 0;
  WithStatementErrors(*this, [&Query] { Query.PrepareQuery(); });
  FStatementType = StatementType;
  FIsLiveResult = Query.FLiveResult;
  FInplaceResult = Query.FInPlaceResult;
  FSelectAllColumns = Query.FSelectAllColumns;
  // Counted again so that it matches the list as preparation leaves it.
  FParametersCount = FConstantParameters.Count();
  FTableName.clear();
  // Both range tests rely on the numeric order of the qt constants: a type inserted between the
  // ends of a range would join it. A SELECT and types outside both ranges report an empty table
  // name.
  if (FStatementType >= qtInsert && FStatementType <= qtDelete) {
    if (TDIRIDISourceTable* Master = Query.MasterSourceTable()) FTableName = Master->TableName();
  } else if (FStatementType >= qtCreateTable && FStatementType <= qtDropIndex) {
    if (Query.FResultCursor != nullptr) FTableName = Query.FResultCursor->TableName();
  }
}

void TDIRIDIStatementManager::ExecuteStatement(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params,
                                               bool GeneratePlan, AnsiString& Plan, bool WantProgress,
                                               bool WantDataLost, bool WantLog) {
  // Cleared first, so a failed execution leaves the caller with nullptr and not with an older
  // cursor.
  ResultSet = nullptr;
  if (IsRemote()) {
    RemoteExecute(ResultSet, Params, GeneratePlan, Plan, WantProgress, WantDataLost, WantLog);
  } else {
    LocalExecute(ResultSet, Params, GeneratePlan, Plan);
  }
}

void TDIRIDIStatementManager::LocalExecute(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params,
                                           bool GeneratePlan, AnsiString& Plan) {
  if (FQueryManager == nullptr || FStatementType == 0) ExecuteError("The statement has not been prepared");
  FGeneratePlan = GeneratePlan;
  // Entries are appended during the run, so those of the previous execution must go first.
  FPlan.clear();
  if (Params.Count() != 0) SetStatementParameters(Params);
  RunQuery(ResultSet);
  // Reached only after a successful run; when the run raises, the caller's Plan stays as given.
  Plan = GeneratePlan ? PlanText(FPlan) : AnsiString();
}

[[gnu::hot]] void TDIRIDIStatementManager::ExecuteLocal(TDIRIDICursor*& ResultSet) {
  ResultSet = nullptr;
  if (FQueryManager == nullptr || FStatementType == 0) ExecuteError("The statement has not been prepared");
  // An earlier ExecuteStatement or SetGeneratePlan may have left the flag on, which would make
  // this run write a plan nobody reads.
  FGeneratePlan = false;
  if (!FPlan.empty()) FPlan.clear();
  RunQuery(ResultSet);
}

[[gnu::hot]] void TDIRIDIStatementManager::RunQuery(TDIRIDICursor*& ResultSet) {
  WithStatementErrors(*this, [this, &ResultSet] { FQueryManager->ExecuteQuery(ResultSet); });
  // A run that raises skips these lines, so time and row count stay those of the last successful
  // execution, and the SQL trigger is not told of the failure.
  FExecutionTime = FQueryManager->FExecutionTime;
  FRowsAffected = FQueryManager->FRowsAffected;
  TDIRIDIEngineManager& Engine = GetEngineManager();
  if (Engine.SQLTriggerWanted()) [[unlikely]] {
    Engine.SQLTrigger(SessionManager(), FDatabaseManager, FStatementType, FSQLText, FExecutionTime, FRowsAffected);
  }
}

void TDIRIDIStatementManager::SetStatementParameters(const TDIRIDIParameterBlock& Params) {
  // With three definitions and two markers only the first two are read; with one definition and
  // two markers the second marker keeps its value.
  const Integer Count = std::min<Integer>(Params.Count(), FConstantParameters.Count());
  for (Integer I = 0; I < Count; ++I) {
    TDIRIDIParameterValue Value;
    AnsiString Problem;
    if (!GetParameterValue(Params, I, Value, Problem)) {
      // Parameters are numbered from 1 in the message, so index 0 is "Parameter 1". Those before
      // the failing one have already taken their new values.
      ExecuteError("Parameter " + std::to_string(I + 1) + " " + Problem);
    }
    SetParameterValue(I, Value);
  }
}

namespace {

// Token takes Value's type, size and null state; its bytes are left as
// they are.
TDIRIDIExprToken& TakeParameterType(TDIRIDIExprToken& Token, const TDIRIDIParameterValue& Value) {
  Token.DataType = Value.DataType;
  Token.SubType = Value.SubType;
  Token.SetDataSize(Value.DataSize);
  Token.DataDecimals = Value.DataDecimals;
  Token.IsNull = Value.IsNull;
  return Token;
}

}  // namespace

void TDIRIDIStatementManager::SetParameterValue(Integer Index, const TDIRIDIParameterValue& Value) {
  TDIRIDIExprToken& Parameter = *FConstantParameters.Items(Index);
  // The types must be compared before TakeParameterType overwrites the token's own. A change of
  // size, decimals or null state alone does not move the stamp.
  if (Parameter.DataType != Value.DataType || Parameter.SubType != Value.SubType) NoteParameterTypeChange();
  TDIRIDIExprToken& Token = TakeParameterType(Parameter, Value);
  if (Value.CopyLength > 0) std::memcpy(Token.Value(), Value.Bytes, static_cast<std::size_t>(Value.CopyLength));
  // Strings and memos end in a zero the copy writes itself.
  if (Value.DataSize > Value.CopyLength) Token.Value()[Value.CopyLength] = 0;
}

[[gnu::hot]] Byte* TDIRIDIStatementManager::ParameterValueRoom(Integer Index, const TDIRIDIParameterValue& Value,
                                                             bool Zeroed) {
  TDIRIDIExprToken& Token = *FConstantParameters.Items(Index);
  if (Token.DataType != Value.DataType || Token.SubType != Value.SubType) [[unlikely]] {
    NoteParameterTypeChange();
    Token.DataType = Value.DataType;
    Token.SubType = Value.SubType;
  }
  // A row's value is mostly the size of the last one.
  if (Token.DataSize() != Value.DataSize) Token.SetDataSize(Value.DataSize);
  Token.DataDecimals = Value.DataDecimals;
  Token.IsNull = Value.IsNull;
  // Asked for after the size is set, so that the address belongs to room of the new size.
  Byte* Room = Token.Value();
  if (!Zeroed) return Room;
  // A value of up to 8 bytes in a room of at least 8 (a token's usual
  // room is far larger) is cleared in one store.
  if (Value.DataSize > 0 && Value.DataSize <= 8 && Token.ValueBufferSize() >= 8) {
    std::memset(Room, 0, 8);
  } else if (Value.DataSize > 0) {
    std::memset(Room, 0, static_cast<std::size_t>(Value.DataSize));
  }
  return Room;
}

Byte* TDIRIDIStatementManager::NewPlainParameterRoom(Integer Index, Byte DataType, Integer Size, bool IsNull) {
  // Subtype and decimals keep their defaults. This path clears the room, but callers must still
  // write every byte, because the quick path in PlainParameterRoom does not clear it.
  TDIRIDIParameterValue Value;
  Value.DataType = DataType;
  Value.DataSize = Size;
  Value.IsNull = IsNull;
  return ParameterValueRoom(Index, Value);
}

void TDIRIDIStatementManager::NoteParameterTypeChange() {
  // After the largest value the increment wraps to 0 and is moved on to 1, so a remembered stamp
  // of 0 cannot match.
  if (++FParameterTypeStamp == 0) FParameterTypeStamp = 1;
}

void TDIRIDIStatementManager::SetParameterNull(Integer Index, bool IsNull) {
  // Type, size and bytes stay, so clearing the flag again brings back the value the parameter had,
  // and the type stamp does not move.
  FConstantParameters.Items(Index)->IsNull = IsNull;
}

void TDIRIDIStatementManager::SaveResultToTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                                                bool SendProgress) {
  if (IsRemote()) {
    RemoteSaveResult(NewDatabaseName, NewTableName, SendProgress);
    return;
  }
  // Refuses a statement that was reset, was not prepared or is not a SELECT. SendProgress plays a
  // part only in the remote request above.
  if (FQueryManager == nullptr || FStatementType != qtSelect) ExecuteError("There is no result to save");
  FQueryManager->SaveResultToTable(NewDatabaseName, NewTableName, false);
}

void TDIRIDIStatementManager::ExecuteError(const AnsiString& ErrorMessage) const {
  GetEngineManager().RaiseError(DIRIDI_SQLEXEC, {}, {}, ProperDatabaseName(), {}, {}, {}, ErrorMessage);
}

// ---- Callbacks ----

void TDIRIDIStatementManager::SetAbortProgressCallback(void* ClientData, pDIRIDIAbortProgressCallback Callback) {
  // Each callback has its own client data, so different callers can serve different callbacks
  // until CheckCallbacks gives them all the same one.
  FAbortProgressClientData = ClientData;
  FAbortProgressCallback = Callback;
}

void TDIRIDIStatementManager::SetProgressCallback(void* ClientData, pDIRIDIProgressCallback Callback) {
  FProgressClientData = ClientData;
  FProgressCallback = Callback;
}

void TDIRIDIStatementManager::SetSteppedProgressCallback(void* ClientData,
                                                         pDIRIDIStatementSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TDIRIDIStatementManager::SetDataLostCallback(void* ClientData, pDIRIDIStatementDataLostCallback Callback) {
  FDataLostClientData = ClientData;
  FDataLostCallback = Callback;
}

void TDIRIDIStatementManager::SetLogCallback(void* ClientData, pDIRIDIStatementLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

void TDIRIDIStatementManager::DoAbortProgress(Word PercentDone, bool& Abort) {
  if (FAbortProgressCallback != nullptr) FAbortProgressCallback(FAbortProgressClientData, PercentDone, Abort);
}

void TDIRIDIStatementManager::DoProgress(Word PercentDone) {
  if (FProgressCallback != nullptr) FProgressCallback(FProgressClientData, PercentDone);
}

void TDIRIDIStatementManager::DoSteppedProgress(const AnsiString& Step, Word PercentDone) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
}

void TDIRIDIStatementManager::DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                                         bool& StopAsking) {
  // Without a callback both answers stay as they came in, so the caller must set Continue and
  // StopAsking beforehand.
  if (FDataLostCallback != nullptr) FDataLostCallback(FDataLostClientData, Cause, ContextInfo, Continue, StopAsking);
}

void TDIRIDIStatementManager::DoLog(const AnsiString& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

// The plan flag is not tested here; the caller must do that, or entries collect until the next
// execution clears them.
void TDIRIDIStatementManager::AddPlanLine(const AnsiString& Line) { FPlan.push_back(WrapPlanLine(Line)); }

// ---- The expression parser's hooks ----

void TDIRIDIStatementManager::AddConstantParameter(TDIRIDIExprToken* Token) { FConstantParameters.Add(Token); }

TDIRIDIBaseObject* TDIRIDIStatementManager::CreateSubSelectQuery(TDIRIDIBaseObject* ParentQuery) {
  auto* Parent = dynamic_cast<TDIRIDIQueryManager*>(ParentQuery);
  // A null parent, or one that is not a query manager, puts the sub-query under the statement's
  // top query.
  if (Parent == nullptr) Parent = FQueryManager.get();
  auto* SubQuery = new TDIRIDIQueryManager(this);
  // The parent's list takes the new query; the statement keeps no pointer of its own to it.
  Parent->AddSubQuery(SubQuery);
  SubQuery->FSubSelectType = stSubSelect;
  // Set whatever the statement's own live result setting is, since that one concerns the top
  // SELECT.
  SubQuery->FWantLiveResult = true;
  return SubQuery;
}

AnsiString TDIRIDIStatementManager::ParseSubSelectQuery(TDIRIDIExprParser& Parser, TDIRIDIBaseObject* SubQuery,
                                                        TDIRIDIBaseObject* CallingQuery) {
  // The cast is unchecked, so SubQuery must be one that CreateSubSelectQuery returned.
  // CallingQuery is checked instead, and anything but a query manager is passed on as nullptr.
  auto* Query = static_cast<TDIRIDIQueryManager*>(SubQuery);
  Query->ParseQuery(dynamic_cast<TDIRIDIQueryManager*>(CallingQuery));
  return Query->StatementText();
}

}  // namespace diridi
