// The error reply of the remote protocol.
//
// When a request fails, the server answers with the error code as the
// reply's ResultCode and the error context as its values, in this order:
// user name, database name, table name (without the data-file extension),
// field name, index name, message, procedure name, event name (eight
// strings), then, to peers of 4.09 or later, the line and the column (two
// Integers). The client raises the same engine error with that context and
// the session's remote location as the remote name.
//
// An exception that is no engine error goes back as 11279 with empty names
// and the exception's text as the message; a request code the server does
// not serve as 11308 with eight empty strings (and two zeros).
//
// Pure functions over messages; any thread may call them on its own
// messages.
#pragma once

#include <exception>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"

namespace diridi {

class EDIRIDIEngineError;

struct TDIRIDIRemoteErrorContext {
  AnsiString UserName;
  AnsiString DatabaseName;
  AnsiString TableName;
  AnsiString FieldName;
  AnsiString IndexName;
  AnsiString Message;
  AnsiString ProcedureName;
  AnsiString EventName;
  Integer Line = 0;
  Integer Column = 0;

  bool operator==(const TDIRIDIRemoteErrorContext&) const = default;
};

// The context of an engine error as a server sends it; the table name loses
// the engine's data-file extension.
TDIRIDIRemoteErrorContext RemoteErrorContextOf(const EDIRIDIEngineError& Error);

// The eight strings, then line and column when PeerVersion is 4.09 or later.
void PackErrorContext(TDIRIDIOutgoingMessage& Message, const TDIRIDIRemoteErrorContext& Context,
                      Currency PeerVersion);
// Line and column stay 0 from a peer older than 4.09.
TDIRIDIRemoteErrorContext UnpackErrorContext(TDIRIDIIncomingMessage& Message, Currency PeerVersion);

// Starts a reply with ResultCode and packs the context (EndPack is the
// caller's).
void PackErrorReply(TDIRIDIOutgoingMessage& Message, Word ResultCode,
                    const TDIRIDIRemoteErrorContext& Context, Currency PeerVersion);
// The reply for a caught exception: an engine error with its code and
// context, anything else as 11279 with its text.
void PackExceptionReply(TDIRIDIOutgoingMessage& Message, const std::exception_ptr& Error,
                        Currency PeerVersion);
// The reply for a request code the server does not serve (11308).
void PackInvalidRequestReply(TDIRIDIOutgoingMessage& Message, Currency PeerVersion);

// Reads the context of an error reply whose ResultCode is ErrorCode and
// raises that engine error with RemoteName.
[[noreturn]] void RaiseErrorReply(TDIRIDIIncomingMessage& Message, Word ErrorCode,
                                  Currency PeerVersion, const AnsiString& RemoteName);

}  // namespace diridi
