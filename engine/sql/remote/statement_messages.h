// The five statement requests of the remote protocol and their replies,
// byte for byte, for both ends: the client packs requests and unpacks
// replies, the server unpacks requests and packs replies, through the same
// functions, so that each end is tested against the other.
//
// Every value is one item of the message (an Int32 length, then its
// bytes; message_header.h). Versions are the peer's engine version: the
// client tests the server's, the server the client's.
//
//   REQUEST_CREATESTMT (790)
//     request  database RemoteID              4
//     reply    statement handle               4
//   REQUEST_PREPARESTMT (800)
//     request  statement handle               4
//              SQL text length n              4
//              SQL text                       n   no terminator
//              WantLiveResult                 1
//              MaxNumOfRows                   4
//              SQLLineOffset, SQLColumnOffset 4+4 peers 4.09 and later
//     reply    StatementType                  1   1 to 22
//              IsLiveResult, InPlaceResult,
//              SelectAllColumns               1+1+1
//              ParametersCount                4   peers above 4.03
//       SELECT, live: result database name    string
//                     its handle              4   peers 4.24 and later
//       SELECT: result-set identity, static table info (when sent), cursor
//               information, IndexPos (result_set_packing.h), then for a
//               live result without SelectAllColumns its field definitions
//       other:  TableName                     string (read from 4.01 on)
//   REQUEST_EXECUTESTMT (810)
//     request  statement handle               4
//              parameter block                (procedure_params.h)
//              GeneratePlan                   1   peers 4.11 and later
//              WantProgress, WantDataLost,
//              WantLog                        1+1+1
//     reply    ExecutionTime                  8   Double
//              RowsAffected                   4
//              plan length n, plan text       4, n   peers 4.11 and later,
//                                                   when GeneratePlan
//       SELECT: cursor information
//       START TRANSACTION: table count, names  4, strings  peers 4.06 on
//   REQUEST_FREESTMT (820)
//     request  statement handle               4
//   REQUEST_SAVERESULT (830)
//     request  statement handle               4
//              NewDatabaseName, NewTableName  string, string
//              SendProgress                   1
//
// Every value read is checked before it is used: lengths and counts
// against what remains, the statement type against 1 to 22, the plan and
// SQL lengths against their texts; anything else is a malformed message
// (15002).
//
// Pure functions over messages; any thread on its own messages.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/sql/statements/statement_parameters.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

namespace remote_version {
inline constexpr Currency StatementTableName = Currency::FromScaled(40100);
inline constexpr Currency StatementParametersCount = Currency::FromScaled(40300);  // counted above it
inline constexpr Currency StatementTransactionTables = Currency::FromScaled(40600);
inline constexpr Currency StatementLineColumn = Currency::FromScaled(40900);
inline constexpr Currency StatementPlan = Currency::FromScaled(41100);
inline constexpr Currency StatementResultDatabaseHandle = Currency::FromScaled(42400);
}  // namespace remote_version

// ---- REQUEST_CREATESTMT ----

void PackCreateStatementRequest(TDIRIDIOutgoingMessage& Message, Integer DatabaseID);
Integer UnpackCreateStatementRequest(TDIRIDIIncomingMessage& Message);
void PackCreateStatementReply(TDIRIDIOutgoingMessage& Message, Integer StatementHandle);
Integer UnpackCreateStatementReply(TDIRIDIIncomingMessage& Message);

// ---- REQUEST_PREPARESTMT ----

struct TDIRIDIPrepareRequest {
  Integer StatementHandle = 0;
  AnsiString SQLText;
  bool WantLiveResult = false;
  Integer MaxNumOfRows = -1;
  // A client older than 4.09 sends none: 1 and 1.
  Integer SQLLineOffset = 1;
  Integer SQLColumnOffset = 1;
};

void PackPrepareRequest(TDIRIDIOutgoingMessage& Message, const TDIRIDIPrepareRequest& Request, Currency PeerVersion);
void UnpackPrepareRequest(TDIRIDIIncomingMessage& Message, TDIRIDIPrepareRequest& Request, Currency PeerVersion);

// The values every prepare reply starts with.
struct TDIRIDIPrepareReplyHead {
  Byte StatementType = 0;
  bool IsLiveResult = false;
  bool InPlaceResult = false;
  bool SelectAllColumns = false;
  Integer ParametersCount = 0;  // 0 from peers 4.03 and older
};

void PackPrepareReplyHead(TDIRIDIOutgoingMessage& Message, const TDIRIDIPrepareReplyHead& Head, Currency PeerVersion);
void UnpackPrepareReplyHead(TDIRIDIIncomingMessage& Message, TDIRIDIPrepareReplyHead& Head, Currency PeerVersion);
// The result database of a live SELECT: its name and (peers 4.24 on) its
// handle on the server.
void PackResultDatabase(TDIRIDIOutgoingMessage& Message, const AnsiString& Name, Integer Handle, Currency PeerVersion);
void UnpackResultDatabase(TDIRIDIIncomingMessage& Message, AnsiString& Name, Integer& Handle, Currency PeerVersion);
// The target table of another statement; empty from peers older than 4.01
// (the server writes it for every client).
void PackStatementTableName(TDIRIDIOutgoingMessage& Message, const AnsiString& TableName);
AnsiString UnpackStatementTableName(TDIRIDIIncomingMessage& Message, Currency PeerVersion);

// ---- REQUEST_EXECUTESTMT ----

struct TDIRIDIExecuteRequest {
  Integer StatementHandle = 0;
  TDIRIDIParameterBlock Params;
  bool GeneratePlan = false;  // false from clients older than 4.11
  bool WantProgress = false;
  bool WantDataLost = false;
  bool WantLog = false;
};

void PackExecuteRequest(TDIRIDIOutgoingMessage& Message, Integer StatementHandle, const TDIRIDIParameterBlock& Params,
                        bool GeneratePlan, bool WantProgress, bool WantDataLost, bool WantLog, Currency PeerVersion);
void UnpackExecuteRequest(TDIRIDIIncomingMessage& Message, TDIRIDIExecuteRequest& Request, Currency PeerVersion);

// The values every execute reply starts with.
struct TDIRIDIExecuteReplyHead {
  double ExecutionTime = 0;
  Integer RowsAffected = 0;
  bool HasPlan = false;  // the reply carried a plan
  AnsiString Plan;
};

// The plan goes only to peers 4.11 and later that asked for it.
void PackExecuteReplyHead(TDIRIDIOutgoingMessage& Message, const TDIRIDIExecuteReplyHead& Head, bool GeneratePlan,
                          Currency PeerVersion);
void UnpackExecuteReplyHead(TDIRIDIIncomingMessage& Message, TDIRIDIExecuteReplyHead& Head, bool GeneratePlan,
                            Currency PeerVersion);
// START TRANSACTION's tables (peers 4.06 and later; none before).
void PackTransactionTables(TDIRIDIOutgoingMessage& Message, const std::vector<AnsiString>& Tables,
                           Currency PeerVersion);
void UnpackTransactionTables(TDIRIDIIncomingMessage& Message, std::vector<AnsiString>& Tables, Currency PeerVersion);

// ---- REQUEST_FREESTMT ----

void PackFreeStatementRequest(TDIRIDIOutgoingMessage& Message, Integer StatementHandle);
Integer UnpackFreeStatementRequest(TDIRIDIIncomingMessage& Message);

// ---- REQUEST_SAVERESULT ----

struct TDIRIDISaveResultRequest {
  Integer StatementHandle = 0;
  AnsiString NewDatabaseName;
  AnsiString NewTableName;
  bool SendProgress = false;
};

void PackSaveResultRequest(TDIRIDIOutgoingMessage& Message, const TDIRIDISaveResultRequest& Request);
void UnpackSaveResultRequest(TDIRIDIIncomingMessage& Message, TDIRIDISaveResultRequest& Request);

}  // namespace diridi
