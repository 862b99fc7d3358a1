// The server's side of the statement requests: what a server does with a
// client's statement once its session has found the statement (or made
// it), and the replies it packs.
//
// The server's session keeps its clients' statements by handle (each a
// local TDIRIDIStatementManager on the database the client named) and
// their result cursors among its cursors; it unpacks each request with
// statement_messages.h, calls the functions below, and sends the reply
// its Channel packed. On any failure it replies with the error instead.
//
//   790  make TDIRIDIStatementManager(Database), keep it, reply its Handle
//        (PackCreateStatementReply); on failure free it first
//   800  PrepareForClient, register the result cursor (SELECT) and give
//        its database ResultDatabaseRights, then PackPrepareStatementReply
//   810  TDIRIDIStatementCallbackSender attached by statement type,
//        ExecuteForClient, PackExecuteStatementReply
//   820  forget the result cursor and the statement, free the statement
//   830  check the create right on the statement's database, attach the
//        progress callback when asked, SaveResultToTable
//
// Callbacks go to the client over the connection's channel while the
// request runs: notices (progress, stepped progress, log) are sent and
// forgotten; for the questions (progress with abort, data lost) the
// sender waits for the client's REQUEST_CALLBACKRESPONSE. A connection
// that is ending sends nothing and takes Abort True and Continue False;
// so does a question whose answer does not come.
//
// Threads: the connection thread of the statement's session.
#pragma once

#include <functional>

#include "engine/foundation/base_types.h"
#include "engine/sql/remote/statement_messages.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class TDIRIDIStatementManager;
class TDIRIDICursor;
class TDIRIDIRemoteChannel;

// Prepares the statement as the request asks (live result, row cap, the
// line and column of the client's script).
void PrepareForClient(TDIRIDIStatementManager& Statement, const TDIRIDIPrepareRequest& Request);

// The reply to REQUEST_PREPARESTMT for a prepared statement. A SELECT's
// result cursor is named by ResultCursorID (its handle among the session's
// cursors); a live result's database by ResultDatabaseHandle (its handle
// in the session).
void PackPrepareStatementReply(TDIRIDIOutgoingMessage& Message, TDIRIDIStatementManager& Statement,
                               Integer ResultCursorID, Integer ResultDatabaseHandle, Currency ClientVersion);

// Runs the statement with the request's parameters and plan flag (the
// callbacks are the sender's business). ResultSet and Plan as
// ExecuteStatement gives them.
void ExecuteForClient(TDIRIDIStatementManager& Statement, const TDIRIDIExecuteRequest& Request,
                      TDIRIDICursor*& ResultSet, AnsiString& Plan);

// The reply to REQUEST_EXECUTESTMT for an executed statement.
void PackExecuteStatementReply(TDIRIDIOutgoingMessage& Message, TDIRIDIStatementManager& Statement,
                               TDIRIDICursor* ResultSet, const AnsiString& Plan, bool GeneratePlan,
                               Currency ClientVersion);

// The rights a SELECT's result database gets on the server: all eleven
// for a canned result or a live one in "Memory", else the user's.
Integer ResultDatabaseRights(const TDIRIDIStatementManager& Statement, Integer UserRights);
// Every database right as a set of bits.
Integer AllDatabaseRights();

class TDIRIDIStatementCallbackSender {
 public:
  // Ending (may be empty) tells whether the connection thread is ending.
  explicit TDIRIDIStatementCallbackSender(TDIRIDIRemoteChannel& Channel, std::function<bool()> Ending = {});

  // The statement's callbacks, by its type, as the client asked:
  //   1-4       progress with abort (3) when WantProgress
  //   6, 16     progress (2) when WantProgress, data lost (6) when
  //             WantDataLost
  //   8, 9, 10  progress (2) when WantProgress
  //   11-13     stepped progress (4) when WantProgress, log (5) when
  //             WantLog
  //   others    none
  // Every other callback of the statement is switched off.
  void AttachExecute(TDIRIDIStatementManager& Statement, bool WantProgress, bool WantDataLost, bool WantLog);
  // SAVERESULT: progress (2) when SendProgress.
  void AttachSaveResult(TDIRIDIStatementManager& Statement, bool SendProgress);
  // Switches every callback of the statement off.
  static void Detach(TDIRIDIStatementManager& Statement);

  void SendProgress(Word PercentDone);
  void SendAbortProgress(Word PercentDone, bool& Abort);
  void SendSteppedProgress(const AnsiString& Step, Word PercentDone);
  void SendLog(const AnsiString& LogMessage);
  void SendDataLost(Byte Cause, const AnsiString& ContextInfo, bool& Continue, bool& StopAsking);

 private:
  bool Ending() const { return FEnding && FEnding(); }
  // Sends the packed callback; for a question waits for the answer: False
  // when none came.
  bool Send(bool AwaitAnswer);

  TDIRIDIRemoteChannel& FChannel;
  std::function<bool()> FEnding;
};

}  // namespace diridi
