// The main port's SQL statement requests (790 to 830). Each statement of a
// session is a local statement manager in the session's statement table,
// named to the client by its handle there; a SELECT's result cursor joins
// the session's cursors, so that the cursor requests reach it. The
// payloads are those of statement_messages.h, packed by statement_server.h.
//
// A result cursor belongs to its statement's query, which frees it when
// the statement is prepared again or freed: it leaves the session's
// cursors before either.
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/server/sessions/server_session.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/remote/statement_server.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// These handlers take an SQL statement through its life: it is created on an open database,
// prepared, executed as often as the client likes, perhaps saved to a table, and freed. Creating
// it yields the handle by which the later requests find it in the session. While a statement runs,
// the engine reports through plain functions with an untyped client pointer; here that pointer is
// the server thread, and the Forward functions pass each report on to the client through it.
// Callbacks are attached for one run and detached after it.
TDIRIDIBaseServerThread& ThreadOf(void* ClientData) { return *static_cast<TDIRIDIBaseServerThread*>(ClientData); }

// Abort is a reference, so the client's answer travels back through it to the running statement.
void ForwardAbortProgress(void* ClientData, Word PercentDone, bool& Abort) {
  ThreadOf(ClientData).SendProgressAbortCallback(PercentDone, Abort);
}

void ForwardProgress(void* ClientData, Word PercentDone) { ThreadOf(ClientData).SendProgressCallback(PercentDone); }

void ForwardSteppedProgress(void* ClientData, const AnsiString& Step, Word PercentDone) {
  ThreadOf(ClientData).SendSteppedProgressCallback(Step, PercentDone);
}

void ForwardLog(void* ClientData, const AnsiString& LogMessage) { ThreadOf(ClientData).SendLogCallback(LogMessage); }

// The client answers through the two references: whether to go on despite the loss, and whether to
// stop being asked.
void ForwardDataLost(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking) {
  ThreadOf(ClientData).SendDataLostCallback(Cause, ContextInfo, Continue, StopAsking);
}

// The statement's callbacks for one execution, by its type, as the client
// asked; every one is switched off again when the scope ends.
class TStatementCallbacks {
 public:
  TStatementCallbacks(TDIRIDIStatementManager& Statement, TDIRIDIBaseServerThread& Thread, bool WantProgress,
                      bool WantDataLost, bool WantLog)
      : FStatement(Statement) {
    // The pointer must be made from a TDIRIDIBaseServerThread pointer, as here, because ThreadOf
    // casts the void pointer back to exactly that type.
    void* Client = &Thread;
    // The type decides which reports exist, and the client's wishes only choose among them. A
    // SELECT with WantLog set, for example, gets no log callback.
    switch (Statement.StatementType()) {
      case qtSelect:
      case qtInsert:
      case qtUpdate:
      case qtDelete:
        // These statements get the form of progress callback through which the client can abort
        // the run; the maintenance statements below get forms without an answer.
        if (WantProgress) Statement.SetAbortProgressCallback(Client, &ForwardAbortProgress);
        break;
      case qtAlterTable:
      case qtCreateIndex:
        if (WantProgress) Statement.SetProgressCallback(Client, &ForwardProgress);
        if (WantDataLost) Statement.SetDataLostCallback(Client, &ForwardDataLost);
        break;
      case qtOptimizeTable:
      case qtExportTable:
      case qtImportTable:
        if (WantProgress) Statement.SetProgressCallback(Client, &ForwardProgress);
        break;
      case qtVerifyTable:
      case qtRepairTable:
      case qtUpgradeTable:
        if (WantProgress) Statement.SetSteppedProgressCallback(Client, &ForwardSteppedProgress);
        if (WantLog) Statement.SetLogCallback(Client, &ForwardLog);
        break;
      // Other types, a commit for instance, run without callbacks whatever the client asked for.
      default:
        break;
    }
  }
  // This also runs when the execution throws. Without it the statement, which outlives the
  // request, would keep a pointer to this thread.
  ~TStatementCallbacks() { TDIRIDIStatementCallbackSender::Detach(FStatement); }
  // A copy's destructor would detach the callbacks while the first object still needs them.
  TStatementCallbacks(const TStatementCallbacks&) = delete;
  TStatementCallbacks& operator=(const TStatementCallbacks&) = delete;

 private:
  TDIRIDIStatementManager& FStatement;
};

// The statement's result cursor leaves the session's cursors.
void ForgetResultCursor(TDIRIDIServerSession& Session, TDIRIDIStatementManager& Statement) {
  TDIRIDICursor* Cursor = Statement.ResultCursor();
  // The cursor is removed only if the session holds this very object under its handle. Handle 0
  // means it was never registered, and comparing pointers keeps another cursor with the same
  // number from being removed.
  if (Cursor != nullptr && Cursor->Handle() != 0 && Session.FindCursor(Cursor->Handle()) == Cursor) {
    Session.RemoveCursor(Cursor);
  }
}

// A SELECT's result cursor joins the session's cursors (once), and its
// database gets the rights a client has on it.
TDIRIDICursor* RegisterResultCursor(TDIRIDIMainRequest& R, TDIRIDIStatementManager& Statement) {
  TDIRIDICursor* Cursor = Statement.ResultCursor();
  if (Statement.StatementType() != qtSelect || Cursor == nullptr) return nullptr;
  // Preparing and executing both come through here. The second time, the cursor is found under its
  // handle and is not added again.
  if (Cursor->Handle() == 0 || R.Session().FindCursor(Cursor->Handle()) != Cursor) R.Session().AddCursor(Cursor);
  // The statement's own database keeps the user's rights: only a result
  // database of its own gets the rights of a result.
  TDIRIDIDatabaseManager* Database = Cursor->DatabaseManager();
  if (Database != nullptr && Database != Statement.DatabaseManager()) {
    // The rights to start from are the administrator's for an in-memory database and the user's
    // configured ones for any other. ResultDatabaseRights then derives the final rights from them
    // and the statement.
    const Integer UserRights =
        IsMemoryDatabaseName(Database->Name())
            ? R.Server().Configuration().GetAdminRights()
            : R.Server().Configuration().GetDatabaseRights(R.UserName(), Database->Name());
    Database->SetServerRights(ResultDatabaseRights(Statement, UserRights));
  }
  return Cursor;
}

void CreateStatement(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager* Database = R.Session().FindDatabase(UnpackCreateStatementRequest(R.In()));
  if (Database == nullptr) R.RaiseInvalidRequest();
  auto* Statement = new TDIRIDIStatementManager(Database);
  // Until the reply is packed the client has no handle to free the statement with, so any failure
  // must delete it here.
  try {
    R.Session().AddStatementManager(Statement);
    PackCreateStatementReply(R.Out(), Statement->Handle());
  } catch (...) {
    // A handle other than 0 shows that the statement got into the session's table. It must leave
    // the table before the delete, or the table would keep a dangling pointer.
    if (Statement->Handle() != 0) R.Session().RemoveStatementManager(Statement);
    delete Statement;
    throw;
  }
}

void PrepareStatement(TDIRIDIMainRequest& R) {
  TDIRIDIPrepareRequest Prepare;
  UnpackPrepareRequest(R.In(), Prepare, R.ClientVersion());
  TDIRIDIStatementManager& Statement = R.FindStatement(Prepare.StatementHandle);
  // Set before the work starts, so that the SQL text is already noted if preparing fails.
  R.SetExtraInfo(Prepare.SQLText);
  // This has to come before PrepareForClient, which frees the old result cursor: its handle is
  // read here to find it in the session.
  ForgetResultCursor(R.Session(), Statement);
  PrepareForClient(Statement, Prepare);
  TDIRIDICursor* Cursor = RegisterResultCursor(R, Statement);
  // A statement without a result cursor is reported with 0 for both the cursor and its database.
  const Integer CursorID = Cursor != nullptr ? Cursor->Handle() : 0;
  const Integer DatabaseID =
      Cursor != nullptr && Cursor->DatabaseManager() != nullptr ? Cursor->DatabaseManager()->Handle() : 0;
  PackPrepareStatementReply(R.Out(), Statement, CursorID, DatabaseID, R.ClientVersion());
}

// The log line of an executed transaction statement.
void LogTransaction(TDIRIDIMainRequest& R, TDIRIDIStatementManager& Statement) {
  AnsiString Text;
  switch (Statement.StatementType()) {
    case qtStartTransaction: {
      // For a client below this version, the start of a transaction is not logged, though its
      // commits and rollbacks are.
      if (R.ClientVersion() < remote_version::TransactionTables) return;
      const TDIRIDIQueryManager* Query = Statement.DataQuery();
      // A transaction that names tables counts as restricted; an empty list means an unrestricted
      // one.
      const bool Restricted = Query != nullptr && !Query->FTransactionTables.empty();
      Text = Restricted ? "Restricted transaction started [" : "Transaction started [";
      break;
    }
    case qtCommit:
      Text = "Transaction committed [";
      break;
    case qtRollback:
      Text = "Transaction rolled back [";
      break;
    default:
      return;
  }
  TDIRIDILogClient Client = R.Thread().LogClient(R.UserName());
  // The SQL text goes between the brackets: a statement COMMIT is logged as "Transaction committed
  // [COMMIT]".
  R.Server().LogEvent(lcInformation, leNone, Text + Statement.SQLText() + "]", Client);
}

void ExecuteStatement(TDIRIDIMainRequest& R) {
  TDIRIDIExecuteRequest Execute;
  UnpackExecuteRequest(R.In(), Execute, R.ClientVersion());
  TDIRIDIStatementManager& Statement = R.FindStatement(Execute.StatementHandle);
  R.SetExtraInfo(Statement.SQLText());
  TDIRIDICursor* Result = nullptr;
  AnsiString Plan;
  {
    // The inner block ends the callbacks as soon as the execution is over, before the cursor is
    // registered and the reply is packed.
    TStatementCallbacks Callbacks(Statement, R.Thread(), Execute.WantProgress, Execute.WantDataLost,
                                  Execute.WantLog);
    ExecuteForClient(Statement, Execute, Result, Plan);
  }
  // Executing can produce a result cursor that the session does not know yet. It must be
  // registered before the reply, which tells the client its handle.
  RegisterResultCursor(R, Statement);
  // This is reached only if the execution did not throw, so a failed commit leaves no line saying
  // that it was committed.
  LogTransaction(R, Statement);
  PackExecuteStatementReply(R.Out(), Statement, Result, Plan, Execute.GeneratePlan, R.ClientVersion());
}

void FreeStatement(TDIRIDIMainRequest& R) {
  TDIRIDIStatementManager& Statement = R.FindStatement(UnpackFreeStatementRequest(R.In()));
  // The order matters: the cursor is found through the statement, then the statement leaves the
  // table, and only then is it deleted, which frees the cursor too.
  ForgetResultCursor(R.Session(), Statement);
  R.Session().RemoveStatementManager(&Statement);
  delete &Statement;
}

void SaveResult(TDIRIDIMainRequest& R) {
  TDIRIDISaveResultRequest Save;
  UnpackSaveResultRequest(R.In(), Save);
  TDIRIDIStatementManager& Statement = R.FindStatement(Save.StatementHandle);
  R.SetExtraInfo(Statement.SQLText());
  R.CheckRight(*Statement.DatabaseManager(), drCreate);
  // Without progress, both pointers are set to null, which also clears whatever was set before.
  Statement.SetProgressCallback(Save.SendProgress ? &R.Thread() : nullptr,
                                Save.SendProgress ? &ForwardProgress : nullptr);
  // The destructor of this local type detaches the callback even if the save throws, so the
  // statement keeps no pointer to the thread.
  struct TDetach {
    TDIRIDIStatementManager& Statement;
    ~TDetach() { TDIRIDIStatementCallbackSender::Detach(Statement); }
  } Detach{Statement};
  Statement.SaveResultToTable(Save.NewDatabaseName, Save.NewTableName, Save.SendProgress);
}

}  // namespace

// Like the other Find functions, it answers nullptr for a code outside its group, and the caller
// must test for that.
TDIRIDIMainHandler FindStatementHandler(Word RequestCode) {
  switch (RequestCode) {
    case REQUEST_CREATESTMT: return &CreateStatement;
    case REQUEST_PREPARESTMT: return &PrepareStatement;
    case REQUEST_EXECUTESTMT: return &ExecuteStatement;
    case REQUEST_FREESTMT: return &FreeStatement;
    case REQUEST_SAVERESULT: return &SaveResult;
    default: return nullptr;
  }
}

}  // namespace diridi
