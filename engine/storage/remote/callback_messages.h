// The callback sub-exchange of the remote protocol.
//
// While it serves a request, a server may send callback replies: ResultCode
// 11284 (DIRIDI_REMOTECALLBACK), the callback type (Word) as the first value,
// then the type's values. For the types with an answer it then waits for a
// REQUEST_CALLBACKRESPONSE (780) carrying the answer values; the other types
// are notices. Then comes another callback or the final reply.
//
//   type  meaning               values after the type            answer
//      0  table password        none                             Boolean supplied
//      1  callback filter       record (record size), record     Boolean accepted
//                               number (Integer), cursor RemoteID
//                               (Integer, 4.40 or later)
//      2  progress              percent (Word)                   none
//      3  progress with abort   percent (Word), abort (Byte)     abort (Byte)
//      4  stepped progress      step (string), percent (Word)    none
//      5  log message           message (string)                 none
//      6  data lost             cause (Byte), context (string),  continue (Byte),
//                               continue (Byte), stop asking     stop asking (Byte)
//                               (Byte)
//      7  procedure progress    status (string), percent (Word), abort (Byte)
//                               abort (Byte)
//      8  cached-update error   record, old record (record size  response (Byte);
//                               each), record number (Integer),  with response 2
//                               operation (Byte), retrying (Byte, (retry) the record
//                               4.19 or later), error context    as the handler left
//                               (error_reply.h)                  it (record size)
//
// The record after a retry answer carries the handler's corrections to the
// server, which applies it in place of the one it sent; a server reads it
// only when it is there, and the record it sent stays as it was otherwise.
//
// One struct per type carries the notice's values and its answer's. The
// server packs a callback with PackCallback and reads the answer with
// UnpackCallbackAnswer; the client reads the values (after the type) with
// UnpackCallback and packs the answer with PackCallbackAnswer, which starts
// a 780 request in the message it is given. Peer versions gate values as
// the table says; a client passes the record size of its cursor, and a
// record of any other length is refused (15002).
//
// Pure functions over messages; any thread may call them on its own
// messages.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/error_reply.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

enum TDIRIDICallbackType : Word {
  ctTablePassword = 0,
  ctFilterRecord = 1,
  ctProgress = 2,
  ctProgressAbort = 3,
  ctSteppedProgress = 4,
  ctLogMessage = 5,
  ctDataLost = 6,
  ctProcedureProgress = 7,
  ctCachedUpdateError = 8,
};

// True for the types the server waits for an answer to (0, 1, 3, 6, 7, 8).
bool CallbackHasAnswer(Word Type);

struct TDIRIDITablePasswordCallback {
  static constexpr Word Type = ctTablePassword;
  bool Supplied = false;  // answer
};

struct TDIRIDIFilterRecordCallback {
  static constexpr Word Type = ctFilterRecord;
  std::vector<Byte> Record;
  Integer RecordNumber = 0;
  Integer CursorID = 0;
  bool Accepted = false;  // answer
};

struct TDIRIDIProgressCallback {
  static constexpr Word Type = ctProgress;
  Word Percent = 0;
};

struct TDIRIDIProgressAbortCallback {
  static constexpr Word Type = ctProgressAbort;
  Word Percent = 0;
  bool Abort = false;  // also the answer
};

struct TDIRIDISteppedProgressCallback {
  static constexpr Word Type = ctSteppedProgress;
  AnsiString Step;
  Word Percent = 0;
};

struct TDIRIDILogMessageCallback {
  static constexpr Word Type = ctLogMessage;
  AnsiString Message;
};

struct TDIRIDIDataLostCallback {
  static constexpr Word Type = ctDataLost;
  Byte Cause = 0;
  AnsiString Context;
  bool Continue = false;    // also the answer
  bool StopAsking = false;  // also the answer
};

struct TDIRIDIProcedureProgressCallback {
  static constexpr Word Type = ctProcedureProgress;
  AnsiString Status;
  Word Percent = 0;
  bool Abort = false;  // also the answer
};

// The cached-update error answer that asks for a retry.
inline constexpr Byte kCachedUpdateRetry = 2;

struct TDIRIDICachedUpdateErrorCallback {
  static constexpr Word Type = ctCachedUpdateError;
  std::vector<Byte> Record;
  std::vector<Byte> OldRecord;
  Integer RecordNumber = 0;
  Byte Operation = 0;
  bool Retrying = false;
  TDIRIDIRemoteErrorContext Error;
  Byte Response = 0;  // answer (with Record on a retry)
};

// Server: starts a callback reply of Type (code 11284, the type as the
// first value); the values are the caller's.
void BeginCallback(TDIRIDIOutgoingMessage& Message, Word Type);

// Server: a whole callback reply, ready for EndPack.
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDITablePasswordCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIFilterRecordCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressAbortCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDISteppedProgressCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDILogMessageCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIDataLostCallback& Callback,
                  Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message,
                  const TDIRIDIProcedureProgressCallback& Callback, Currency PeerVersion);
void PackCallback(TDIRIDIOutgoingMessage& Message,
                  const TDIRIDICachedUpdateErrorCallback& Callback, Currency PeerVersion);

// Client: the values after the type. RecordSize is the cursor's record
// size (types 1 and 8 only).
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDITablePasswordCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIFilterRecordCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProgressCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProgressAbortCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDISteppedProgressCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDILogMessageCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIDataLostCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProcedureProgressCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);
void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDICachedUpdateErrorCallback& Callback,
                    Currency PeerVersion, Integer RecordSize = 0);

// Client: starts REQUEST_CALLBACKRESPONSE in Message and packs the answer
// (EndPack and Send are the caller's).
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDITablePasswordCallback& Callback);
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIFilterRecordCallback& Callback);
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressAbortCallback& Callback);
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIDataLostCallback& Callback);
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message,
                        const TDIRIDIProcedureProgressCallback& Callback);
void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message,
                        const TDIRIDICachedUpdateErrorCallback& Callback);

// Server: reads the answer values of a 780 request into the struct.
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDITablePasswordCallback& Callback);
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIFilterRecordCallback& Callback);
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIProgressAbortCallback& Callback);
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIDataLostCallback& Callback);
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message,
                          TDIRIDIProcedureProgressCallback& Callback);
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message,
                          TDIRIDICachedUpdateErrorCallback& Callback);

}  // namespace diridi
