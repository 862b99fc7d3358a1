/*
 * Turns statement requests and replies into runs of message items and back again. Items carry no
 * field names, so a pack function and its unpack partner must handle the same items in the same
 * order, and a change to one needs the matching change in the other. Where a field depends on the
 * engine version, the unpack side tests PeerVersion and fills in a default when the field is
 * absent. Values that fail a check here end in RaiseMalformedMessage; the rest reach the caller as
 * read.
 */
#include "engine/sql/remote/statement_messages.h"

#include "engine/sql/statements/statement_types.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

// A length item followed by the text it measures.
void PackMeasuredText(TDIRIDIOutgoingMessage& Message, const AnsiString& Text) {
  // The length travels twice, as this integer item and again as the string item's own prefix.
  // "SELECT 1" gives an integer item holding 8, then a string item of 8 bytes.
  Message.PackInteger(static_cast<Integer>(Text.size()));
  Message.PackString(Text);
}

AnsiString UnpackMeasuredText(TDIRIDIIncomingMessage& Message) {
  const Integer Length = Message.UnpackInteger();
  // Refuses a negative or oversized length before the string is read. The bound is loose, since
  // the remaining bytes also cover the string's own prefix and any later fields; the comparison
  // after the read is the exact one. An empty text passes both with Length 0.
  if (Length < 0 || Length > Message.RemainingSize()) RaiseMalformedMessage();
  AnsiString Text = Message.UnpackString();
  if (static_cast<Integer>(Text.size()) != Length) RaiseMalformedMessage();
  return Text;
}

}  // namespace

// ---- REQUEST_CREATESTMT ----

void PackCreateStatementRequest(TDIRIDIOutgoingMessage& Message, Integer DatabaseID) { Message.PackInteger(DatabaseID); }

Integer UnpackCreateStatementRequest(TDIRIDIIncomingMessage& Message) { return Message.UnpackInteger(); }

void PackCreateStatementReply(TDIRIDIOutgoingMessage& Message, Integer StatementHandle) {
  Message.PackInteger(StatementHandle);
}

Integer UnpackCreateStatementReply(TDIRIDIIncomingMessage& Message) { return Message.UnpackInteger(); }

// ---- REQUEST_PREPARESTMT ----

void PackPrepareRequest(TDIRIDIOutgoingMessage& Message, const TDIRIDIPrepareRequest& Request, Currency PeerVersion) {
  Message.PackInteger(Request.StatementHandle);
  PackMeasuredText(Message, Request.SQLText);
  Message.PackBoolean(Request.WantLiveResult);
  Message.PackInteger(Request.MaxNumOfRows);
  // The offsets come last, so an older peer gets a shorter request whose earlier items are
  // unchanged.
  if (PeerVersion >= remote_version::StatementLineColumn) {
    Message.PackInteger(Request.SQLLineOffset);
    Message.PackInteger(Request.SQLColumnOffset);
  }
}

void UnpackPrepareRequest(TDIRIDIIncomingMessage& Message, TDIRIDIPrepareRequest& Request, Currency PeerVersion) {
  Request.StatementHandle = Message.UnpackInteger();
  Request.SQLText = UnpackMeasuredText(Message);
  Request.WantLiveResult = Message.UnpackBoolean();
  Request.MaxNumOfRows = Message.UnpackInteger();
  // Set before the version test so that a reused Request does not keep the offsets of an earlier
  // statement when the peer sends none.
  Request.SQLLineOffset = 1;
  Request.SQLColumnOffset = 1;
  if (PeerVersion >= remote_version::StatementLineColumn) {
    Request.SQLLineOffset = Message.UnpackInteger();
    Request.SQLColumnOffset = Message.UnpackInteger();
  }
}

void PackPrepareReplyHead(TDIRIDIOutgoingMessage& Message, const TDIRIDIPrepareReplyHead& Head, Currency PeerVersion) {
  Message.PackByte(Head.StatementType);
  Message.PackBoolean(Head.IsLiveResult);
  Message.PackBoolean(Head.InPlaceResult);
  Message.PackBoolean(Head.SelectAllColumns);
  // Strictly greater, unlike the other version tests: a 4.03 peer gets no count, a 4.04 peer does.
  // The unpack side must use the same operator, or the two ends would disagree about one item at
  // exactly 4.03.
  if (PeerVersion > remote_version::StatementParametersCount) Message.PackInteger(Head.ParametersCount);
}

void UnpackPrepareReplyHead(TDIRIDIIncomingMessage& Message, TDIRIDIPrepareReplyHead& Head, Currency PeerVersion) {
  Head.StatementType = Message.UnpackByte();
  // The type decides which items follow the head, so an unknown one is refused before a caller can
  // branch on it.
  if (!IsStatementType(Head.StatementType)) RaiseMalformedMessage();
  Head.IsLiveResult = Message.UnpackBoolean();
  Head.InPlaceResult = Message.UnpackBoolean();
  Head.SelectAllColumns = Message.UnpackBoolean();
  Head.ParametersCount = 0;
  if (PeerVersion > remote_version::StatementParametersCount) {
    Head.ParametersCount = Message.UnpackInteger();
    if (Head.ParametersCount < 0) RaiseMalformedMessage();
  }
}

void PackResultDatabase(TDIRIDIOutgoingMessage& Message, const AnsiString& Name, Integer Handle,
                        Currency PeerVersion) {
  Message.PackString(Name);
  // For an older peer the handle is dropped silently; its unpack partner then reports 0.
  if (PeerVersion >= remote_version::StatementResultDatabaseHandle) Message.PackInteger(Handle);
}

void UnpackResultDatabase(TDIRIDIIncomingMessage& Message, AnsiString& Name, Integer& Handle, Currency PeerVersion) {
  Name = Message.UnpackString();
  Handle = 0;
  if (PeerVersion >= remote_version::StatementResultDatabaseHandle) Handle = Message.UnpackInteger();
}

void PackStatementTableName(TDIRIDIOutgoingMessage& Message, const AnsiString& TableName) {
  Message.PackString(TableName);
}

AnsiString UnpackStatementTableName(TDIRIDIIncomingMessage& Message, Currency PeerVersion) {
  // Returns without touching the message, so the read position stays where it was for a peer this
  // old.
  if (PeerVersion < remote_version::StatementTableName) return AnsiString();
  return Message.UnpackString();
}

// ---- REQUEST_EXECUTESTMT ----

void PackExecuteRequest(TDIRIDIOutgoingMessage& Message, Integer StatementHandle, const TDIRIDIParameterBlock& Params,
                        bool GeneratePlan, bool WantProgress, bool WantDataLost, bool WantLog, Currency PeerVersion) {
  Message.PackInteger(StatementHandle);
  PackParameters(Message, Params);
  if (PeerVersion >= remote_version::StatementPlan) Message.PackBoolean(GeneratePlan);
  Message.PackBoolean(WantProgress);
  Message.PackBoolean(WantDataLost);
  Message.PackBoolean(WantLog);
}

void UnpackExecuteRequest(TDIRIDIIncomingMessage& Message, TDIRIDIExecuteRequest& Request, Currency PeerVersion) {
  Request.StatementHandle = Message.UnpackInteger();
  UnpackParameters(Message, Request.Params);
  // The order of the operands matters: for a peer below 4.11 the && stops before UnpackBoolean.
  // Reading anyway would take WantProgress as the plan flag and shift each flag after it by one
  // item.
  Request.GeneratePlan = PeerVersion >= remote_version::StatementPlan && Message.UnpackBoolean();
  Request.WantProgress = Message.UnpackBoolean();
  Request.WantDataLost = Message.UnpackBoolean();
  Request.WantLog = Message.UnpackBoolean();
}

void PackExecuteReplyHead(TDIRIDIOutgoingMessage& Message, const TDIRIDIExecuteReplyHead& Head, bool GeneratePlan,
                          Currency PeerVersion) {
  Message.PackDouble(Head.ExecutionTime);
  Message.PackInteger(Head.RowsAffected);
  // Head.HasPlan is not consulted here; the flag and the version alone decide. An empty plan that
  // was asked for still goes out, as length 0 and an empty text.
  if (GeneratePlan && PeerVersion >= remote_version::StatementPlan) PackMeasuredText(Message, Head.Plan);
}

void UnpackExecuteReplyHead(TDIRIDIIncomingMessage& Message, TDIRIDIExecuteReplyHead& Head, bool GeneratePlan,
                            Currency PeerVersion) {
  Head.ExecutionTime = Message.UnpackDouble();
  Head.RowsAffected = Message.UnpackInteger();
  // Nothing in the reply says whether a plan follows, so the caller must pass the same
  // GeneratePlan it put in the request. HasPlan may be true with an empty Plan.
  Head.HasPlan = GeneratePlan && PeerVersion >= remote_version::StatementPlan;
  Head.Plan = Head.HasPlan ? UnpackMeasuredText(Message) : AnsiString();
}

void PackTransactionTables(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>& Tables,
                           Currency PeerVersion) {
  // An older peer gets nothing at all, not even a count of zero.
  if (PeerVersion >= remote_version::StatementTransactionTables) PackNameList(Message, Tables);
}

void UnpackTransactionTables(TDIRIDIIncomingMessage& Message, std::vector<AnsiString>& Tables, Currency PeerVersion) {
  // Cleared first so that a peer below 4.06 leaves an empty list rather than the caller's old
  // names.
  Tables.clear();
  if (PeerVersion >= remote_version::StatementTransactionTables) UnpackNameList(Message, Tables);
}

// ---- REQUEST_FREESTMT ----

void PackFreeStatementRequest(TDIRIDIOutgoingMessage& Message, Integer StatementHandle) {
  Message.PackInteger(StatementHandle);
}

Integer UnpackFreeStatementRequest(TDIRIDIIncomingMessage& Message) { return Message.UnpackInteger(); }

// ---- REQUEST_SAVERESULT ----

void PackSaveResultRequest(TDIRIDIOutgoingMessage& Message, const TDIRIDISaveResultRequest& Request) {
  Message.PackInteger(Request.StatementHandle);
  Message.PackString(Request.NewDatabaseName);
  Message.PackString(Request.NewTableName);
  Message.PackBoolean(Request.SendProgress);
}

// No field here depends on the peer's version, so adding one would need a new version constant and
// a gate on both sides.
void UnpackSaveResultRequest(TDIRIDIIncomingMessage& Message, TDIRIDISaveResultRequest& Request) {
  Request.StatementHandle = Message.UnpackInteger();
  Request.NewDatabaseName = Message.UnpackString();
  Request.NewTableName = Message.UnpackString();
  Request.SendProgress = Message.UnpackBoolean();
}

}  // namespace diridi
