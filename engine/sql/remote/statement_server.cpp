/*
 * Carries out a client's prepare and execute requests on a local statement, packs the replies, and
 * relays the statement's callbacks to the client. A request's settings go into the statement
 * first, then it is prepared or run, and the reply is read back from the statement's properties
 * and result cursor. During a run the statement calls plain forwarding functions, which find their
 * sender through the ClientData pointer and send over its channel. The callbacks therefore have to
 * be attached before ExecuteForClient, and the sender must stay alive while they are attached.
 */
#include "engine/sql/remote/statement_server.h"

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/result_set_packing.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_channel.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/sql/model/query_manager.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/sql/statements/statement_types.h"

namespace diridi {

// Both settings go in before PrepareStatement, which is given only the text and its offsets; set
// afterwards, they would come too late for this preparation.
void PrepareForClient(TDIRIDIStatementManager& Statement, const TDIRIDIPrepareRequest& Request) {
  Statement.SetWantLiveResult(Request.WantLiveResult);
  Statement.SetMaxNumOfRows(Request.MaxNumOfRows);
  Statement.PrepareStatement(Request.SQLText, Request.SQLLineOffset, Request.SQLColumnOffset);
}

void PackPrepareStatementReply(TDIRIDIOutgoingMessage& Message, TDIRIDIStatementManager& Statement,
                               Integer ResultCursorID, Integer ResultDatabaseHandle, Currency ClientVersion) {
  TDIRIDIPrepareReplyHead Head;
  Head.StatementType = Statement.StatementType();
  Head.IsLiveResult = Statement.IsLiveResult();
  Head.InPlaceResult = Statement.InPlaceResult();
  Head.SelectAllColumns = Statement.SelectAllColumns();
  Head.ParametersCount = Statement.ParametersCount();
  PackPrepareReplyHead(Message, Head, ClientVersion);
  // For anything but a SELECT the table name ends the reply; there is no cursor to describe.
  if (Head.StatementType != qtSelect) {
    PackStatementTableName(Message, Statement.TableName());
    return;
  }
  TDIRIDICursor* Cursor = Statement.ResultCursor();
  // The lines below dereference Cursor, so they rely on ExecuteError not returning. The head is
  // already in Message by then, so the caller has to discard it and reply with the error.
  if (Cursor == nullptr || !Cursor->IsOpen()) Statement.ExecuteError("The SELECT statement has no result");
  if (Head.IsLiveResult) {
    PackResultDatabase(Message, Cursor->DatabaseManager()->Name(), ResultDatabaseHandle, ClientVersion);
  }
  PackCursorIdentity(Message, *Cursor, ResultCursorID);
  // The client holds the table's information already when it has a cursor
  // of this table open there (as the server's table knows).
  const TDIRIDITableManager* Table = Cursor->TableManager();
  // A result set that differs from its source table has its information sent whatever the use
  // count is. When the two are the same, a count of 1 means this cursor is the only one, so the
  // information goes out; at 2 or more it is left out.
  if (Cursor->ResultSet() != Cursor->SourceTable() || (Table != nullptr && Table->ClientUseCount() == 1)) {
    PackStaticTableInfo(Message, *Cursor, ClientVersion);
  }
  PackCursorInfo(Message, *Cursor);
  Message.PackByte(Cursor->IndexPos());
  if (Head.IsLiveResult && !Head.SelectAllColumns) PackResultSetFields(Message, *Cursor, ClientVersion);
}

// WantProgress, WantDataLost and WantLog are not read here; they take effect only through an
// earlier AttachExecute.
void ExecuteForClient(TDIRIDIStatementManager& Statement, const TDIRIDIExecuteRequest& Request,
                      TDIRIDICursor*& ResultSet, AnsiString& Plan) {
  Statement.ExecuteStatement(ResultSet, Request.Params, Request.GeneratePlan, Plan, false, false, false);
}

// GeneratePlan must be the flag from the client's request, because the client uses its own copy to
// decide whether to read a plan. Statement types without a case below get the head alone.
void PackExecuteStatementReply(TDIRIDIOutgoingMessage& Message, TDIRIDIStatementManager& Statement,
                               TDIRIDICursor* ResultSet, const AnsiString& Plan, bool GeneratePlan,
                               Currency ClientVersion) {
  TDIRIDIExecuteReplyHead Head;
  Head.ExecutionTime = Statement.ExecutionTime();
  Head.RowsAffected = Statement.RowsAffected();
  Head.Plan = Plan;
  PackExecuteReplyHead(Message, Head, GeneratePlan, ClientVersion);
  switch (Statement.StatementType()) {
    case qtSelect:
      if (ResultSet == nullptr) Statement.ExecuteError("The SELECT statement has no result");
      PackCursorInfo(Message, *ResultSet);
      break;
    case qtStartTransaction: {
      static const std::vector<AnsiString> kNoTables;
      const TDIRIDIQueryManager* Query = Statement.DataQuery();
      // A statement without a query still sends an empty list, since a peer from 4.06 on reads one
      // for START TRANSACTION in any case.
      PackTransactionTables(Message, Query != nullptr ? Query->FTransactionTables : kNoTables, ClientVersion);
      break;
    }
    default:
      break;
  }
}

// One bit for each right, lowest bits first: with eleven rights, (1 << 11) - 1 is 2047, eleven
// bits set.
Integer AllDatabaseRights() { return (1 << DatabaseRightCount) - 1; }

Integer ResultDatabaseRights(const TDIRIDIStatementManager& Statement, Integer UserRights) {
  const TDIRIDICursor* Cursor = Statement.ResultCursor();
  // The null test also guards the dereference on the next line. UserRights is returned only for a
  // live result outside the memory database.
  if (!Statement.IsLiveResult() || Cursor == nullptr) return AllDatabaseRights();
  if (IsMemoryDatabaseName(Cursor->DatabaseManager()->Name())) return AllDatabaseRights();
  return UserRights;
}

// ---- Callbacks ----

namespace {

// ClientData must be the sender's own pointer, as the Attach methods pass it with this; the cast
// cannot detect anything else.
TDIRIDIStatementCallbackSender& SenderOf(void* ClientData) {
  return *static_cast<TDIRIDIStatementCallbackSender*>(ClientData);
}

void ForwardProgress(void* ClientData, Word PercentDone) { SenderOf(ClientData).SendProgress(PercentDone); }

// Abort is passed on by reference, so the client's answer lands directly in the statement's own
// variable.
void ForwardAbortProgress(void* ClientData, Word PercentDone, bool& Abort) {
  SenderOf(ClientData).SendAbortProgress(PercentDone, Abort);
}

void ForwardSteppedProgress(void* ClientData, const AnsiString& Step, Word PercentDone) {
  SenderOf(ClientData).SendSteppedProgress(Step, PercentDone);
}

void ForwardLog(void* ClientData, const AnsiString& LogMessage) { SenderOf(ClientData).SendLog(LogMessage); }

void ForwardDataLost(void* ClientData, Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking) {
  SenderOf(ClientData).SendDataLost(Cause, ContextInfo, Continue, StopAsking);
}

}  // namespace

// Keeps a reference to the channel without owning it, so the channel must outlive the sender. With
// an empty Ending the connection counts as never ending.
TDIRIDIStatementCallbackSender::TDIRIDIStatementCallbackSender(TDIRIDIRemoteChannel& Channel,
                                                               std::function<bool()> Ending)
    : FChannel(Channel), FEnding(std::move(Ending)) {}

// Static, so a statement can be detached without a sender at hand. The class has no destructor
// that does this, so callbacks left attached would keep pointing at a sender that is gone.
void TDIRIDIStatementCallbackSender::Detach(TDIRIDIStatementManager& Statement) {
  Statement.SetAbortProgressCallback(nullptr, nullptr);
  Statement.SetProgressCallback(nullptr, nullptr);
  Statement.SetSteppedProgressCallback(nullptr, nullptr);
  Statement.SetDataLostCallback(nullptr, nullptr);
  Statement.SetLogCallback(nullptr, nullptr);
}

void TDIRIDIStatementCallbackSender::AttachExecute(TDIRIDIStatementManager& Statement, bool WantProgress,
                                                   bool WantDataLost, bool WantLog) {
  // Clears the callbacks of an earlier run first, because the cases below only switch callbacks
  // on.
  Detach(Statement);
  switch (Statement.StatementType()) {
    case qtSelect:
    case qtInsert:
    case qtUpdate:
    case qtDelete:
      // WantDataLost and WantLog have no effect for these four types: an INSERT that asks for both
      // still gets progress alone.
      if (WantProgress) Statement.SetAbortProgressCallback(this, &ForwardAbortProgress);
      break;
    case qtAlterTable:
    case qtCreateIndex:
      if (WantProgress) Statement.SetProgressCallback(this, &ForwardProgress);
      if (WantDataLost) Statement.SetDataLostCallback(this, &ForwardDataLost);
      break;
    case qtOptimizeTable:
    case qtExportTable:
    case qtImportTable:
      if (WantProgress) Statement.SetProgressCallback(this, &ForwardProgress);
      break;
    case qtVerifyTable:
    case qtRepairTable:
    case qtUpgradeTable:
      if (WantProgress) Statement.SetSteppedProgressCallback(this, &ForwardSteppedProgress);
      if (WantLog) Statement.SetLogCallback(this, &ForwardLog);
      break;
    default:
      break;
  }
}

void TDIRIDIStatementCallbackSender::AttachSaveResult(TDIRIDIStatementManager& Statement, bool SendProgress) {
  Detach(Statement);
  if (SendProgress) Statement.SetProgressCallback(this, &ForwardProgress);
}

// Ends and sends what the caller has packed into the channel's request. A notice returns true at
// once, which does not mean the client has received it. For a question, both a failed receive and
// a message with another result code count as no answer.
bool TDIRIDIStatementCallbackSender::Send(bool AwaitAnswer) {
  FChannel.EndPack();
  FChannel.Send();
  if (!AwaitAnswer) return true;
  if (FChannel.ReceiveMessage() != rrReceived) return false;
  return FChannel.GetResultCode() == REQUEST_CALLBACKRESPONSE;
}

void TDIRIDIStatementCallbackSender::SendProgress(Word PercentDone) {
  // Tested before packing, so an ending connection leaves nothing half built in the channel's
  // request.
  if (Ending()) return;
  TDIRIDIProgressCallback Callback;
  Callback.Percent = PercentDone;
  PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
  Send(false);
}

void TDIRIDIStatementCallbackSender::SendAbortProgress(Word PercentDone, bool& Abort) {
  TDIRIDIProgressAbortCallback Callback;
  Callback.Percent = PercentDone;
  // Copied before Abort is overwritten below, so the client sees the value the statement passed
  // in.
  Callback.Abort = Abort;
  // No answer from a connection that is ending, or none at all: stop.
  Abort = true;
  if (Ending()) return;
  PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
  if (!Send(true)) return;
  UnpackCallbackAnswer(FChannel.Reply(), Callback);
  // Reached only with a proper answer; each earlier way out, including an exception while
  // unpacking, leaves Abort true.
  Abort = Callback.Abort;
}

void TDIRIDIStatementCallbackSender::SendSteppedProgress(const AnsiString& Step, Word PercentDone) {
  if (Ending()) return;
  TDIRIDISteppedProgressCallback Callback;
  Callback.Step = Step;
  Callback.Percent = PercentDone;
  PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
  Send(false);
}

void TDIRIDIStatementCallbackSender::SendLog(const AnsiString& LogMessage) {
  if (Ending()) return;
  TDIRIDILogMessageCallback Callback;
  Callback.Message = LogMessage;
  PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
  Send(false);
}

void TDIRIDIStatementCallbackSender::SendDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue,
                                                  bool& StopAsking) {
  TDIRIDIDataLostCallback Callback;
  Callback.Cause = Cause;
  Callback.Context = ContextInfo;
  Callback.Continue = Continue;
  Callback.StopAsking = StopAsking;
  // Set after the incoming value is saved in Callback, so no answer means do not continue.
  // StopAsking is left as it came: with Continue and StopAsking both true on entry and no reply,
  // the caller gets false and true.
  Continue = false;
  if (Ending()) return;
  PackCallback(FChannel.Request(), Callback, FChannel.PeerVersion());
  if (!Send(true)) return;
  UnpackCallbackAnswer(FChannel.Reply(), Callback);
  Continue = Callback.Continue;
  StopAsking = Callback.StopAsking;
}

}  // namespace diridi
