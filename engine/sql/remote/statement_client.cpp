// The remote paths of the statement manager: the five statement requests,
// the server's callbacks during them, and the result cursor a SELECT's
// prepare reply describes.
//
// Every request runs under the session lock (TDIRIDIRemoteRequest), with an
// interactive connection check first. Sending follows one rule: a request
// is sent again after a reconnection only when it never left whole; once
// it went out, a failure is 11276, because the server may have run it (an
// EXECUTESTMT may have changed rows). A resend sends the request's own
// bytes: callback answers are packed in the channel's answer message and
// never touch them.
//
// Callbacks 2 to 6 go to the statement's hooks (a hook that is not set is
// skipped, and its callback still answered); a hook that fails is answered
// as declined (Abort True, Continue False) and its error raised once the
// exchange is over. Types 0 and 7 are the session's. Any other type ends
// the exchange as if it were the final reply.
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

namespace {

class TDIRIDIStatementRequest {
 public:
  explicit TDIRIDIStatementRequest(TDIRIDIStatementManager& Statement)
      : FStatement(Statement), FRequest(*Statement.SessionManager()) {}

  TDIRIDIOutgoingMessage& Begin(Word Code) { return FRequest.Begin(Code); }
  TDIRIDIIncomingMessage& Reply() { return FRequest.Reply(); }
  Currency Version() const { return FStatement.RemoteEngineVersion(); }

  // EndPack, send and receive (see the file comment), the server's error
  // raised.
  void Exchange() {
    TDIRIDIRemoteSession& Remote = FRequest.Remote();
    Remote.EndPack();
    FHookFailure = nullptr;
    try {
      try {
        ExchangeOnce();
      } catch (const EDIRIDIAbort&) {
        throw;
      } catch (...) {
        if (Remote.RequestSentWhole()) {
          // The server may have run it: never run it twice.
          Remote.ConnectionLost(Remote.Channel());
          Remote.Channel().RaiseConnectionLost();
        }
        Remote.HandleReconnect();
        ExchangeOnce();
      }
    } catch (const EDIRIDIAbort&) {
      Remote.Channel().RaiseConnectionLost();
    }
    if (FHookFailure) std::rethrow_exception(FHookFailure);
    Remote.CheckForException();
  }

 private:
  void ExchangeOnce() {
    TDIRIDIRemoteChannel& Channel = FRequest.Remote().Channel();
    Channel.Send();
    for (;;) {
      Word CallbackType = 0;
      Channel.Receive(CallbackType);
      if (Channel.GetResultCode() != DIRIDI_REMOTECALLBACK) return;
      if (!HandleCallback(CallbackType)) return;
    }
  }

  template <typename THook>
  bool CallHook(THook&& Hook) {
    try {
      Hook();
      return true;
    } catch (...) {
      if (!FHookFailure) FHookFailure = std::current_exception();
      return false;
    }
  }

  bool HandleCallback(Word CallbackType) {
    TDIRIDIIncomingMessage& Message = Reply();
    TDIRIDIRemoteChannel& Channel = FRequest.Remote().Channel();
    const Currency Peer = Version();
    switch (CallbackType) {
      case ctProgress: {
        TDIRIDIProgressCallback Callback;
        UnpackCallback(Message, Callback, Peer);
        CallHook([&] { FStatement.DoProgress(Callback.Percent); });
        return true;
      }
      case ctProgressAbort: {
        TDIRIDIProgressAbortCallback Callback;
        UnpackCallback(Message, Callback, Peer);
        if (!CallHook([&] { FStatement.DoAbortProgress(Callback.Percent, Callback.Abort); })) Callback.Abort = true;
        PackCallbackAnswer(Channel.Answer(), Callback);
        Channel.SendAnswer();
        return true;
      }
      case ctSteppedProgress: {
        TDIRIDISteppedProgressCallback Callback;
        UnpackCallback(Message, Callback, Peer);
        CallHook([&] { FStatement.DoSteppedProgress(Callback.Step, Callback.Percent); });
        return true;
      }
      case ctLogMessage: {
        TDIRIDILogMessageCallback Callback;
        UnpackCallback(Message, Callback, Peer);
        CallHook([&] { FStatement.DoLog(Callback.Message); });
        return true;
      }
      case ctDataLost: {
        TDIRIDIDataLostCallback Callback;
        UnpackCallback(Message, Callback, Peer);
        if (!CallHook([&] {
              FStatement.DoDataLost(Callback.Cause, Callback.Context, Callback.Continue, Callback.StopAsking);
            })) {
          Callback.Continue = false;
        }
        PackCallbackAnswer(Channel.Answer(), Callback);
        Channel.SendAnswer();
        return true;
      }
      default:
        return false;
    }
  }

  TDIRIDIStatementManager& FStatement;
  TDIRIDIRemoteRequest FRequest;
  std::exception_ptr FHookFailure;
};

}  // namespace

void TDIRIDIStatementManager::RemoteCreate() {
  TDIRIDIStatementRequest Request(*this);
  PackCreateStatementRequest(Request.Begin(REQUEST_CREATESTMT), FDatabaseManager->RemoteID());
  Request.Exchange();
  FRemoteID = UnpackCreateStatementReply(Request.Reply());
}

void TDIRIDIStatementManager::RemotePrepare(const AnsiString& SQLText, Integer SQLLineOffset,
                                            Integer SQLColumnOffset) {
  TDIRIDIStatementRequest Request(*this);
  TDIRIDIPrepareRequest Prepare;
  Prepare.StatementHandle = FRemoteID;
  Prepare.SQLText = SQLText;
  Prepare.WantLiveResult = FWantLiveResult;
  Prepare.MaxNumOfRows = FMaxNumOfRows;
  Prepare.SQLLineOffset = SQLLineOffset;
  Prepare.SQLColumnOffset = SQLColumnOffset;
  PackPrepareRequest(Request.Begin(REQUEST_PREPARESTMT), Prepare, Request.Version());
  Request.Exchange();
  FRemoteCapChanged = false;
  FRemoteSQLLineOffset = SQLLineOffset;
  FRemoteSQLColumnOffset = SQLColumnOffset;
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  TDIRIDIPrepareReplyHead Head;
  UnpackPrepareReplyHead(Reply, Head, Request.Version());
  // The statement takes nothing of a reply that fails half-way.
  if (Head.StatementType == qtSelect) {
    AnsiString DatabaseName = RemoteQueryDatabaseName;
    Integer DatabaseHandle = 0;
    if (Head.IsLiveResult) UnpackResultDatabase(Reply, DatabaseName, DatabaseHandle, Request.Version());
    OpenRemoteResult(Reply, Head.IsLiveResult, Head.SelectAllColumns, DatabaseName, DatabaseHandle);
    FTableName.clear();
  } else {
    FTableName = UnpackStatementTableName(Reply, Request.Version());
  }
  FStatementType = Head.StatementType;
  FIsLiveResult = Head.IsLiveResult;
  FInplaceResult = Head.InPlaceResult;
  FSelectAllColumns = Head.SelectAllColumns;
  FParametersCount = Head.ParametersCount;
}

void TDIRIDIStatementManager::OpenRemoteResult(TDIRIDIIncomingMessage& Reply, bool IsLiveResult,
                                               bool SelectAllColumns, const AnsiString& ResultDatabaseName,
                                               Integer ResultDatabaseHandle) {
  CloseRemoteResult();
  TDIRIDISessionManager& Session = *SessionManager();
  TDIRIDIDatabaseManager* Database = Session.OpenDatabase(ResultDatabaseName, AnsiString(), false, true, false);
  TDIRIDICursor* Cursor = nullptr;
  try {
    // A database the client never opened itself learns its server handle
    // here, so that its cursors' requests name it.
    if (IsLiveResult && ResultDatabaseHandle != 0 && Database->RemoteID() == 0) {
      Database->SetRemoteID(ResultDatabaseHandle);
    }
    Cursor = new TDIRIDICursor(Database, true);
    Cursor->UnpackResultSetInfo(Reply);
    Cursor->OpenCursor(true, false);
    if (IsLiveResult) {
      if (SelectAllColumns) {
        Cursor->SetDefaultFieldMapping();
      } else {
        Cursor->UnpackResultSetFields(Reply);
      }
    }
  } catch (...) {
    delete Cursor;
    Session.CloseDatabase(Database, true);
    throw;
  }
  FRemoteResultDatabaseManagerName = ResultDatabaseName;
  FRemoteResultDatabaseManager = Database;
  FRemoteResultCursor = Cursor;
}

void TDIRIDIStatementManager::CloseRemoteResult() noexcept {
  if (FRemoteResultCursor != nullptr) {
    try {
      FRemoteResultCursor->CloseCursor(true);
    } catch (...) {
    }
    delete FRemoteResultCursor;
    FRemoteResultCursor = nullptr;
  }
  if (FRemoteResultDatabaseManager != nullptr) {
    try {
      SessionManager()->CloseDatabase(FRemoteResultDatabaseManager, true);
    } catch (...) {
    }
    FRemoteResultDatabaseManager = nullptr;
  }
  FRemoteResultDatabaseManagerName.clear();
}

void TDIRIDIStatementManager::RemoteExecute(TDIRIDICursor*& ResultSet, const TDIRIDIParameterBlock& Params,
                                            bool GeneratePlan, AnsiString& Plan, bool WantProgress, bool WantDataLost,
                                            bool WantLog) {
  if (FRemoteCapChanged) RemotePrepare(FSQLText, FRemoteSQLLineOffset, FRemoteSQLColumnOffset);
  FGeneratePlan = GeneratePlan;
  TDIRIDIStatementRequest Request(*this);
  PackExecuteRequest(Request.Begin(REQUEST_EXECUTESTMT), FRemoteID, Params, GeneratePlan, WantProgress, WantDataLost,
                     WantLog, Request.Version());
  Request.Exchange();
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  TDIRIDIExecuteReplyHead Head;
  UnpackExecuteReplyHead(Reply, Head, GeneratePlan, Request.Version());
  FExecutionTime = Head.ExecutionTime;
  FRowsAffected = Head.RowsAffected;
  // An older server sends no plan; the caller's text stays.
  if (Head.HasPlan || !GeneratePlan) Plan = Head.Plan;
  switch (FStatementType) {
    case qtSelect: {
      TDIRIDICursor* Cursor = FRemoteResultCursor;
      if (Cursor == nullptr) RaiseMalformedMessage();
      Cursor->FreeAllBlobs(true, true);
      Cursor->DropFilter(0, true);
      Cursor->SetFiltersInEffect(false);
      Cursor->SetRangeInEffect(false);
      Cursor->UnpackCursorInfo(Reply);
      ResultSet = Cursor;
      break;
    }
    case qtStartTransaction: {
      std::vector<AnsiString> Tables;
      UnpackTransactionTables(Reply, Tables, Request.Version());
      // The client's state mirrors the server's.
      if (!FDatabaseManager->InTransaction()) FDatabaseManager->StartTransaction(true, Tables);
      break;
    }
    case qtRollback:
      if (FDatabaseManager->InTransaction()) FDatabaseManager->RollbackTransaction(true);
      break;
    case qtCommit:
      if (FDatabaseManager->InTransaction()) FDatabaseManager->CommitTransaction(false, true, true);
      break;
    default:
      break;
  }
}

void TDIRIDIStatementManager::RemoteFree() noexcept {
  if (FRemoteID == 0) return;
  const Integer Handle = FRemoteID;
  FRemoteID = 0;
  // A statement freed on a connection that is down is freed with the
  // server's session; nothing reconnects just for it.
  if (!Connected()) return;
  try {
    TDIRIDIStatementRequest Request(*this);
    PackFreeStatementRequest(Request.Begin(REQUEST_FREESTMT), Handle);
    Request.Exchange();
  } catch (...) {
  }
}

void TDIRIDIStatementManager::RemoteSaveResult(const AnsiString& NewDatabaseName, const AnsiString& NewTableName,
                                               bool SendProgress) {
  TDIRIDIStatementRequest Request(*this);
  TDIRIDISaveResultRequest Save;
  Save.StatementHandle = FRemoteID;
  Save.NewDatabaseName = NewDatabaseName;
  Save.NewTableName = NewTableName;
  Save.SendProgress = SendProgress;
  PackSaveResultRequest(Request.Begin(REQUEST_SAVERESULT), Save);
  Request.Exchange();
}

}  // namespace diridi
