/*
 * Carries a failure from server to client as a result code plus a context of names, message and
 * position. On the server, PackExceptionReply sorts a caught exception by type and hands it to
 * PackErrorReply, which starts the reply and lets PackErrorContext write the values. On the
 * client, RaiseErrorReply reads them back with UnpackErrorContext and raises the error again
 * through the engine manager. The values carry no names of their own, so the pack and unpack
 * functions must keep the same order and the same version test.
 */
#include "engine/storage/remote/error_reply.h"

#include <strings.h>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"

namespace diridi {

namespace {

// Cuts the extension only from the end and without regard to case: were it ".dat", "Orders.DAT"
// has 10 characters, At is 6 and "Orders" is left. A name without the extension comes back whole.
AnsiString WithoutDataExtension(const AnsiString& TableName) {
  const AnsiString& Extension = GetEngineManager().DataExtension();
  // A name shorter than the extension must leave here, since the subtraction below is unsigned and
  // would wrap round.
  if (Extension.empty() || TableName.size() < Extension.size()) return TableName;
  const std::size_t At = TableName.size() - Extension.size();
  if (::strncasecmp(TableName.data() + At, Extension.data(), Extension.size()) != 0) {
    return TableName;
  }
  return TableName.substr(0, At);
}

}  // namespace

TDIRIDIRemoteErrorContext RemoteErrorContextOf(const EDIRIDIEngineError& Error) {
  TDIRIDIRemoteErrorContext Context;
  Context.UserName = Error.ErrorUserName();
  Context.DatabaseName = Error.ErrorDatabaseName();
  Context.TableName = WithoutDataExtension(Error.ErrorTableName());
  Context.FieldName = Error.ErrorFieldName();
  Context.IndexName = Error.ErrorIndexName();
  Context.Message = Error.ErrorMessage();
  Context.ProcedureName = Error.ErrorProcedureName();
  Context.EventName = Error.ErrorEventName();
  Context.Line = Error.ErrorLine();
  Context.Column = Error.ErrorColumn();
  return Context;
}

void PackErrorContext(TDIRIDIOutgoingMessage& Message, const TDIRIDIRemoteErrorContext& Context,
                      Currency PeerVersion) {
  Message.PackString(Context.UserName);
  Message.PackString(Context.DatabaseName);
  Message.PackString(Context.TableName);
  Message.PackString(Context.FieldName);
  Message.PackString(Context.IndexName);
  Message.PackString(Context.Message);
  Message.PackString(Context.ProcedureName);
  Message.PackString(Context.EventName);
  // The test uses the peer's version because an older peer does not expect these two values;
  // UnpackErrorContext must test the same constant.
  if (PeerVersion >= remote_version::ErrorLineColumn) {
    Message.PackInteger(Context.Line);
    Message.PackInteger(Context.Column);
  }
}

TDIRIDIRemoteErrorContext UnpackErrorContext(TDIRIDIIncomingMessage& Message, Currency PeerVersion) {
  TDIRIDIRemoteErrorContext Context;
  Message.UnpackString(Context.UserName);
  Message.UnpackString(Context.DatabaseName);
  Message.UnpackString(Context.TableName);
  Message.UnpackString(Context.FieldName);
  Message.UnpackString(Context.IndexName);
  Message.UnpackString(Context.Message);
  Message.UnpackString(Context.ProcedureName);
  Message.UnpackString(Context.EventName);
  // Without this test, a reply from an older peer would be read past its last string.
  if (PeerVersion >= remote_version::ErrorLineColumn) {
    Context.Line = Message.UnpackInteger();
    Context.Column = Message.UnpackInteger();
  }
  return Context;
}

void PackErrorReply(TDIRIDIOutgoingMessage& Message, Word ResultCode,
                    const TDIRIDIRemoteErrorContext& Context, Currency PeerVersion) {
  Message.SetCode(ResultCode);
  Message.BeginPack();
  PackErrorContext(Message, Context, PeerVersion);
}

void PackExceptionReply(TDIRIDIOutgoingMessage& Message, const std::exception_ptr& Error,
                        Currency PeerVersion) {
  // Rethrowing is the way to learn the type behind an exception_ptr; Error must hold an exception,
  // as std::rethrow_exception requires. The engine error is caught first to keep its own code and
  // full context, which the handlers below replace with the general code.
  try {
    std::rethrow_exception(Error);
  } catch (const EDIRIDIEngineError& E) {
    PackErrorReply(Message, E.ErrorCode(), RemoteErrorContextOf(E), PeerVersion);
  } catch (const std::exception& E) {
    TDIRIDIRemoteErrorContext Context;
    Context.Message = E.what();
    PackErrorReply(Message, DIRIDI_REMOTEUNKNOWN, Context, PeerVersion);
  } catch (...) {
    // Something thrown that is not a std::exception has no text to send, so the context goes out
    // empty.
    PackErrorReply(Message, DIRIDI_REMOTEUNKNOWN, {}, PeerVersion);
  }
}

void PackInvalidRequestReply(TDIRIDIOutgoingMessage& Message, Currency PeerVersion) {
  PackErrorReply(Message, DIRIDI_REMOTEINVREQUEST, {}, PeerVersion);
}

void RaiseErrorReply(TDIRIDIIncomingMessage& Message, Word ErrorCode, Currency PeerVersion,
                     const AnsiString& RemoteName) {
  // The whole context is read before raising, because RaiseError does not come back here.
  const TDIRIDIRemoteErrorContext Context = UnpackErrorContext(Message, PeerVersion);
  GetEngineManager().RaiseError(ErrorCode, RemoteName, Context.UserName, Context.DatabaseName,
                                Context.TableName, Context.FieldName, Context.IndexName,
                                Context.Message, Context.ProcedureName, Context.EventName,
                                Context.Line, Context.Column);
}

}  // namespace diridi
