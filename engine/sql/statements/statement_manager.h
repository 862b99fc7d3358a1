// TDIRIDIStatementManager: one SQL statement of one open database.
//
// Every SQL statement of the engine is prepared, executed, given parameters
// and read back through one of these. The query component makes one per
// statement of a script; the database server makes one per statement handle
// of a client (and returns its Handle as the client's statement ID).
//
// Two modes, fixed by the database's session:
//   local   (a local session, and the server running statements for its
//           clients) the statement owns an expression parser and verifier
//           and the top query manager (model/query_manager.h), which
//           parses, prepares and executes the statement;
//   remote  every operation is one request of the remote protocol:
//           REQUEST_CREATESTMT (constructor), REQUEST_PREPARESTMT,
//           REQUEST_EXECUTESTMT, REQUEST_FREESTMT (Reset) and
//           REQUEST_SAVERESULT (remote/statement_client.cpp; the bytes are
//           in remote/statement_messages.h). A SELECT's result cursor is
//           then opened from the prepare reply without a request, in the
//           client-side database "Remote_Query" for a canned result.
//
// Calling order: construct, PrepareStatement, then any number of times: set
// callbacks, ExecuteStatement, read ResultCursor, RowsAffected,
// ExecutionTime and Plan, maybe SaveResultToTable; delete at the end. A
// failed prepare leaves nothing usable: the caller frees the statement.
//
// Ownership: the database manager owns its registered statements (it frees
// those left when it goes and resets them when it is reset). Deleting a
// statement unregisters it first. The statement owns its query manager,
// parser, verifier and plan (local), and its result cursor and result
// database (remote); callers only read them.
//
// Errors: parse errors are 11949 with line and column (shifted by the
// offsets given to PrepareStatement); execution errors 11950 through
// ExecuteError; lower layers' errors pass unchanged. Reset (and so the
// destructor) never raises.
//
// Threads: one thread at a time (the application's, or the server
// connection thread of its session). A remote request holds the session
// lock for its whole exchange, callbacks included; callbacks run on the
// requesting thread inside that lock.
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_verifier.h"
#include "engine/sql/model/query_list.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/database/database_clients.h"

namespace diridi {

class TDIRIDIDatabaseManager;
class TDIRIDISessionManager;
class TDIRIDIQueryManager;
class TDIRIDICursor;
class TDIRIDIIncomingMessage;

// Progress with an abort answer, for queries and data manipulation.
using pDIRIDIAbortProgressCallback = void (*)(void* ClientData, Word PercentDone, bool& Abort);
// Plain progress.
using pDIRIDIProgressCallback = void (*)(void* ClientData, Word PercentDone);
// The stepped-progress, log and data-lost callbacks are those of the
// database manager and the cursor (pDIRIDISteppedProgressCallback,
// pDIRIDILogCallback, pDIRIDIDataLostCallback).
using pDIRIDIStatementSteppedProgressCallback = void (*)(void* ClientData, const AnsiString& Step,
                                                         Word PercentDone);
using pDIRIDIStatementLogCallback = void (*)(void* ClientData, const AnsiString& LogMessage);
using pDIRIDIStatementDataLostCallback = void (*)(void* ClientData, Byte Cause, const AnsiString& ContextInfo,
                                                  bool& Continue, bool& StopAsking);

// The database a remote canned result lives in on the client.
inline constexpr const char* RemoteQueryDatabaseName = "Remote_Query";

class TDIRIDIStatementManager : public TDIRIDIHandleObject,
                                public TDIRIDIDatabaseStatement,
                                public TDIRIDIExprStatementOwner {
 public:
  // Registers with Owner, which owns the statement from then on. Local:
  // makes the query manager, parser, verifier and plan. Remote: sends
  // REQUEST_CREATESTMT and keeps the server's handle as RemoteID; when
  // that fails nothing stays registered and the error goes on.
  explicit TDIRIDIStatementManager(TDIRIDIDatabaseManager* Owner);
  // Unregisters, then Reset.
  ~TDIRIDIStatementManager() override;
  TDIRIDIStatementManager(const TDIRIDIStatementManager&) = delete;
  TDIRIDIStatementManager& operator=(const TDIRIDIStatementManager&) = delete;

  // Local: frees the query manager, parameter list, parser, verifier and
  // plan (the statement cannot be prepared again). Remote: REQUEST_FREESTMT,
  // then the result cursor and its database are closed. Never raises.
  void Reset() override;
  // Gives NewClientData to every callback that is set.
  void CheckCallbacks(void* NewClientData) override;

  // ==== The statement ====

  // Parses and prepares one statement (local) or sends REQUEST_PREPARESTMT
  // (remote). The offsets are added to the line and column of parse errors
  // (a statement cut from a longer script reports positions in the script).
  // A zero byte in the text raises 11949 at its place before anything runs.
  void PrepareStatement(const AnsiString& SQLText, Integer SQLLineOffset, Integer SQLColumnOffset);
  // The parse of PrepareStatement alone (local only): the text is parsed
  // into a fresh query (DataQuery), its type and parameter markers known;
  // nothing is prepared or opened. A remote statement raises 11950.
  void ParseStatement(const AnsiString& SQLText, Integer SQLLineOffset, Integer SQLColumnOffset);
  // Runs the prepared statement. ResultSet: the SELECT's result cursor,
  // else nullptr. Params: matched to the statement's markers by position.
  // Plan: with GeneratePlan the plan text (entries each followed by CR
  // LF), else empty; a remote server older than 4.11 leaves it as given.
  // The Want flags tell a server which callbacks to send back (remote
  // only).
  void ExecuteStatement(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params, bool GeneratePlan,
                        AnsiString& Plan, bool WantProgress, bool WantDataLost, bool WantLog);
  // ExecuteStatement of a local statement with an empty block and no plan:
  // the parameters keep the values given to them (SetParameterValue,
  // ParameterValueRoom).
  void ExecuteLocal(TDIRIDICursor*& ResultSet);
  // Local: copies parameter values into the parameter tokens (the i-th
  // definition fills the i-th marker; extra definitions are ignored,
  // missing ones leave their tokens as they were). A value that does not
  // fit its definition, its type or the block raises 11950.
  void SetStatementParameters(const TDIRIDIParameterBlock& Params);
  // Copies the executed SELECT's result into a new table.
  void SaveResultToTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName, bool SendProgress);
  // Raises 11950 ("SQL execution error - " + ErrorMessage) naming the
  // database.
  [[noreturn]] void ExecuteError(const AnsiString& ErrorMessage) const;

  // ==== Callbacks (nullptr switches one off) ====

  void SetAbortProgressCallback(void* ClientData, pDIRIDIAbortProgressCallback Callback);
  void SetProgressCallback(void* ClientData, pDIRIDIProgressCallback Callback);
  void SetSteppedProgressCallback(void* ClientData, pDIRIDIStatementSteppedProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pDIRIDIStatementDataLostCallback Callback);
  void SetLogCallback(void* ClientData, pDIRIDIStatementLogCallback Callback);
  // Each calls its callback when set (the abort answer stays as it came
  // otherwise).
  void DoAbortProgress(Word PercentDone, bool& Abort);
  void DoProgress(Word PercentDone);
  void DoSteppedProgress(const AnsiString& Step, Word PercentDone);
  void DoDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking);
  void DoLog(const AnsiString& LogMessage);
  bool HasAbortProgressCallback() const { return FAbortProgressCallback != nullptr; }
  bool HasProgressCallback() const { return FProgressCallback != nullptr; }
  bool HasSteppedProgressCallback() const { return FSteppedProgressCallback != nullptr; }
  bool HasDataLostCallback() const { return FDataLostCallback != nullptr; }
  bool HasLogCallback() const { return FLogCallback != nullptr; }

  // ==== The plan ====

  // Appends one entry to the plan, wrapped at 80 columns (CR LF breaks).
  void AddPlanLine(const AnsiString& Line);
  const std::vector<AnsiString>& Plan() const { return FPlan; }
  // Whether the execution under way writes a plan (ExecuteStatement sets
  // it; the execution's parts read it).
  bool GeneratePlan() const { return FGeneratePlan; }
  void SetGeneratePlan(bool Value) { FGeneratePlan = Value; }

  // ==== Properties ====

  TDIRIDIExprParser* ExpressionParser() const { return FExpressionParser.get(); }
  TDIRIDIExprVerifier* ExpressionVerifier() const { return FExpressionVerifier.get(); }
  Integer ParametersCount() const { return FParametersCount; }
  const TDIRIDIQueryList<TDIRIDIExprToken>& ConstantParameters() const { return FConstantParameters; }
  // A local statement's parameter Index (0-based, below ParametersCount)
  // given Value as a parameter block gives it, before an execution with an
  // empty block: a caller whose values are at hand spares the block.
  void SetParameterValue(Integer Index, const TDIRIDIParameterValue& Value);
  // SetParameterValue with the value written in place: parameter Index
  // takes Value's type, size, decimals and IsNull, and the DataSize bytes
  // returned, zeroed, are for the caller to write the value into (Bytes
  // and CopyLength are not used). Not Zeroed: the bytes are left as they
  // are, for a caller that writes every one of them.
  Byte* ParameterValueRoom(Integer Index, const TDIRIDIParameterValue& Value, bool Zeroed = true);
  void SetParameterNull(Integer Index, bool IsNull);
  // ParameterValueRoom for a value of DataType (subtype and decimals 0) of
  // Size bytes, 1 to 8, that is written whole: a parameter that had the
  // same type and size takes it with one store. The room is not cleared.
  Byte* PlainParameterRoom(Integer Index, Byte DataType, Integer Size, bool IsNull) {
    TDIRIDIExprToken& Token = *FConstantParameters.Items(Index);
    if (Token.DataType == DataType && Token.SubType == 0 && Token.DataSize() == Size && Token.DataDecimals == 0)
        [[likely]] {
      Token.IsNull = IsNull;
      return Token.Value();
    }
    return NewPlainParameterRoom(Index, DataType, Size, IsNull);
  }
  // Moves on whenever a value given to a parameter (SetParameterValue,
  // ParameterValueRoom, the block of an execution) changes the type or
  // subtype its token had: what was worked out from the parameters' types
  // holds while the stamp stays. Never 0.
  Cardinal ParameterTypeStamp() const { return FParameterTypeStamp; }
  TDIRIDISessionManager* SessionManager() const;
  TDIRIDIDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  AnsiString ProperDatabaseName() const;
  TDIRIDIQueryManager* DataQuery() const { return FQueryManager.get(); }
  // Remote: the result cursor from the prepare reply; local: the query
  // manager's; nullptr without either.
  TDIRIDICursor* ResultCursor() const;
  Byte StatementType() const { return FStatementType; }
  double ExecutionTime() const { return FExecutionTime; }
  bool WantLiveResult() const { return FWantLiveResult; }
  void SetWantLiveResult(bool Value) { FWantLiveResult = Value; }
  Integer MaxNumOfRows() const { return FMaxNumOfRows; }
  // Also passed on to the query manager when there is one.
  void SetMaxNumOfRows(Integer Value);
  bool IsLiveResult() const { return FIsLiveResult; }
  bool InPlaceResult() const { return FInplaceResult; }
  bool SelectAllColumns() const { return FSelectAllColumns; }
  const AnsiString& TableName() const { return FTableName; }
  Integer RowsAffected() const { return FRowsAffected; }
  // Fixed when the statement is made, as its mode is.
  bool IsRemote() const { return FRemote; }
  bool IsEncrypted() const;
  bool Connected() const;
  // The result cursor's locale for a SELECT, else 0.
  Integer LocaleID() const;
  Integer RemoteID() const { return FRemoteID; }
  Word ProgressPercent() const;
  Currency RemoteEngineVersion() const;
  // The text given to the last PrepareStatement.
  const AnsiString& SQLText() const { return FSQLText; }

  // ==== TDIRIDIExprStatementOwner (the expression parser's hooks) ====

  void AddConstantParameter(TDIRIDIExprToken* Token) override;
  TDIRIDIBaseObject* CreateSubSelectQuery(TDIRIDIBaseObject* ParentQuery) override;
  AnsiString ParseSubSelectQuery(TDIRIDIExprParser& Parser, TDIRIDIBaseObject* SubQuery,
                                 TDIRIDIBaseObject* CallingQuery) override;

 private:
  // ---- Local paths (statement_manager.cpp) ----
  void LocalPrepare(const AnsiString& SQLText, Integer SQLLineOffset, Integer SQLColumnOffset);
  void LocalExecute(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params, bool GeneratePlan,
                    AnsiString& Plan);
  void SetUpErrorReporting();
  // The query run and its figures taken (the SQL trigger told).
  void RunQuery(TDIRIDICursor*& ResultSet);
  void NoteParameterTypeChange();
  [[gnu::noinline]] Byte* NewPlainParameterRoom(Integer Index, Byte DataType, Integer Size, bool IsNull);
  // ---- Remote paths (remote/statement_client.cpp) ----
  void RemoteCreate();
  void RemotePrepare(const AnsiString& SQLText, Integer SQLLineOffset, Integer SQLColumnOffset);
  void RemoteExecute(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params, bool GeneratePlan,
                     AnsiString& Plan, bool WantProgress, bool WantDataLost, bool WantLog);
  void RemoteFree() noexcept;
  void RemoteSaveResult(const AnsiString& NewDatabaseName, const AnsiString& NewTableName, bool SendProgress);
  // Closes and frees the remote result cursor and closes its database
  // (without requests).
  void CloseRemoteResult() noexcept;
  // Opens the result cursor a SELECT's prepare reply describes; on any
  // failure nothing stays open.
  void OpenRemoteResult(TDIRIDIIncomingMessage& Reply, bool IsLiveResult, bool SelectAllColumns,
                        const AnsiString& ResultDatabaseName, Integer ResultDatabaseHandle);

  // ---- Fields ----
  TDIRIDIDatabaseManager* const FDatabaseManager;
  const bool FRemote;
  Cardinal FParameterTypeStamp = 1;
  Integer FRemoteID = 0;
  std::unique_ptr<TDIRIDIExprParser> FExpressionParser;
  std::unique_ptr<TDIRIDIExprVerifier> FExpressionVerifier;
  std::unique_ptr<TDIRIDIQueryManager> FQueryManager;
  Integer FParametersCount = 0;
  TDIRIDIQueryList<TDIRIDIExprToken> FConstantParameters{false};
  void* FAbortProgressClientData = nullptr;
  pDIRIDIAbortProgressCallback FAbortProgressCallback = nullptr;
  void* FProgressClientData = nullptr;
  pDIRIDIProgressCallback FProgressCallback = nullptr;
  void* FSteppedProgressClientData = nullptr;
  pDIRIDIStatementSteppedProgressCallback FSteppedProgressCallback = nullptr;
  pDIRIDIStatementDataLostCallback FDataLostCallback = nullptr;
  void* FDataLostClientData = nullptr;
  void* FLogClientData = nullptr;
  pDIRIDIStatementLogCallback FLogCallback = nullptr;
  Byte FStatementType = 0;
  double FExecutionTime = 0;
  bool FWantLiveResult = false;
  Integer FMaxNumOfRows = -1;
  // A remote statement's server takes the cap with the preparation: a cap
  // changed after it is sent by preparing again (same text and offsets)
  // before the next execution.
  bool FRemoteCapChanged = false;
  Integer FRemoteSQLLineOffset = 1;
  Integer FRemoteSQLColumnOffset = 1;
  bool FIsLiveResult = false;
  bool FInplaceResult = false;
  bool FSelectAllColumns = false;
  AnsiString FTableName;
  Integer FRowsAffected = 0;
  AnsiString FRemoteResultDatabaseManagerName;
  TDIRIDIDatabaseManager* FRemoteResultDatabaseManager = nullptr;
  TDIRIDICursor* FRemoteResultCursor = nullptr;
  bool FGeneratePlan = false;
  std::vector<AnsiString> FPlan;
  AnsiString FSQLText;
};

}  // namespace diridi
