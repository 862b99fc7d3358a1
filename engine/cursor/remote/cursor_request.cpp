/*
 * Carries a cursor's requests to the server and answers the callbacks that arrive while a reply is
 * awaited. A Begin method opens the message and the caller packs its values; then SendReceive runs
 * the whole exchange, or SendAhead and a later TakeEarlyReply split it in two. The receive paths
 * hand their callbacks to HandleCallback, which runs the cursor's hooks through CallHook. A hook's
 * exception waits in FHookFailure until the receive has returned, and FDiscarding turns the hooks
 * off for a reply that is being dropped.
 */
#include "engine/cursor/remote/cursor_request.h"

#include <exception>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/remote/callback_filter_list.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

bool KeepsLastRequest(Word Code) {
  switch (Code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_CALLBACKRESPONSE:
      return true;
    default:
      // Both ranges include their end codes, so a code numbered inside one is exempt without being
      // named here.
      return (Code >= REQUEST_UNLOCKTABLE && Code <= REQUEST_GETDATAHEADER) ||
             (Code >= REQUEST_OPENBLOB && Code <= REQUEST_ADDCALLBACKFILTER);
  }
}

TDIRIDICursorRequest::TDIRIDICursorRequest(TDIRIDICursor& Cursor)
    : FCursor(Cursor), FRequest(*Cursor.SessionManager()) {}

TDIRIDIOutgoingMessage& TDIRIDICursorRequest::BeginWithoutID(Word Code) { return FRequest.Begin(Code); }

TDIRIDIOutgoingMessage& TDIRIDICursorRequest::Begin(Word Code) {
  TDIRIDIOutgoingMessage& Message = FRequest.Begin(Code);
  Message.PackInteger(FCursor.RemoteID());
  return Message;
}

TDIRIDIOutgoingMessage& TDIRIDICursorRequest::BeginAtPosition(Word Code) {
  TDIRIDIOutgoingMessage& Message = Begin(Code);
  // Packs only the bytes the current navigation uses, 4 for physical order and else the key size;
  // UnpackCursorInfo reads the reply's bookmark with the same size.
  Message.Pack(FCursor.FBookmarkBuffer.data(), FCursor.RemoteBookmarkSize());
  Message.PackBoolean(FCursor.FBOF);
  Message.PackBoolean(FCursor.FEOF);
  return Message;
}

void TDIRIDICursorRequest::SendReceive() {
  TDIRIDIRemoteSession& Remote = FRequest.Remote();
  Remote.EndPack();
  const TDIRIDIRequestHeader& Header = Remote.Channel().Request().Header();
  // Copied before the send, so the request counts as the cursor's last one even when the exchange
  // then fails.
  if (!KeepsLastRequest(Header.Code)) FCursor.FLastRequestHeader = Header;
  // Cleared for each exchange, or a hook failure from an earlier one on this object would be
  // raised again.
  FHookFailure = nullptr;
  Remote.SendReceive([this](Word CallbackType) { return HandleCallback(CallbackType); });
  // Thrown before Exchange reaches CheckForException, so a hook's error takes precedence over an
  // error the server reports in the same reply.
  if (FHookFailure) std::rethrow_exception(FHookFailure);
}

void TDIRIDICursorRequest::SendAhead() {
  TDIRIDIRemoteSession& Remote = FRequest.Remote();
  Remote.EndPack();
  const TDIRIDIRequestHeader& Header = Remote.Channel().Request().Header();
  if (!KeepsLastRequest(Header.Code)) FCursor.FLastRequestHeader = Header;
  // The callback captures the cursor and not this request, which may be gone by the time the
  // session drops the reply; DiscardEarlyReply builds a request of its own.
  TDIRIDICursor* Cursor = &FCursor;
  Remote.SendEarly(Cursor, [Cursor] { DiscardEarlyReply(*Cursor); });
}

void TDIRIDICursorRequest::TakeEarlyReply() {
  TDIRIDIRemoteSession& Remote = FRequest.Remote();
  FHookFailure = nullptr;
  Remote.ReceiveEarly([this](Word CallbackType) { return HandleCallback(CallbackType); });
  if (FHookFailure) std::rethrow_exception(FHookFailure);
  CheckForException();
}

void TDIRIDICursorRequest::DiscardEarlyReply(TDIRIDICursor& Cursor) {
  TDIRIDICursorRequest Request(Cursor);
  // Set before receiving, so that CallHook declines from the first callback on. No hook runs, so
  // there is no failure to rethrow, and CheckForException is not called for the dropped reply.
  Request.FDiscarding = true;
  Request.FRequest.Remote().ReceiveReply([&Request](Word CallbackType) { return Request.HandleCallback(CallbackType); });
}

template <typename THook>
bool TDIRIDICursorRequest::CallHook(THook&& Hook) {
  // A reply being dropped runs none of the cursor's hooks.
  if (FDiscarding) return false;
  // A hook that fails must not leave the server waiting for its answer,
  // nor make the exchange look broken, which would reconnect and send the
  // request again: the callback is answered as declined and the hook's
  // error raised once the exchange is over.
  try {
    Hook();
    return true;
  } catch (...) {
    // Only the first failure is kept. Later callbacks of the same exchange still run their hooks,
    // but their errors are lost if one is already waiting.
    if (!FHookFailure) FHookFailure = std::current_exception();
    return false;
  }
}

void TDIRIDICursorRequest::UnpackCursorInfo() { FCursor.UnpackCursorInfo(Reply()); }

bool TDIRIDICursorRequest::HandleCallback(Word CallbackType) {
  TDIRIDIIncomingMessage& Message = Reply();
  const Currency Version = FCursor.RemoteEngineVersion();
  switch (CallbackType) {
    case ctFilterRecord:
      AnswerFilterRecord();
      return true;
    case ctProgress: {
      TDIRIDIProgressCallback Callback;
      // Unpacked outside CallHook, so the callback's values are consumed even when the reply is
      // being dropped and the hook does not run.
      UnpackCallback(Message, Callback, Version);
      CallHook([&] { FCursor.DoProgress(Callback.Percent); });
      return true;
    }
    case ctSteppedProgress: {
      TDIRIDISteppedProgressCallback Callback;
      UnpackCallback(Message, Callback, Version);
      CallHook([&] { FCursor.DoSteppedProgress(Callback.Step, Callback.Percent); });
      return true;
    }
    case ctLogMessage: {
      TDIRIDILogMessageCallback Callback;
      UnpackCallback(Message, Callback, Version);
      CallHook([&] { FCursor.DoLog(Callback.Message); });
      return true;
    }
    case ctDataLost:
      AnswerDataLost();
      return true;
    case ctCachedUpdateError:
      AnswerCachedUpdateError();
      return true;
    default:
      return false;
  }
}

void TDIRIDICursorRequest::AnswerFilterRecord() {
  TDIRIDIFilterRecordCallback Callback;
  UnpackCallback(Reply(), Callback, FCursor.RemoteEngineVersion(), FCursor.RecordSize());
  TDIRIDICursor* Target = &FCursor;
  if (FCursor.RemoteEngineVersion() >= remote_version::CallbackCursorID) {
    // The cast gives null when no cursor has this ID or the one found is not a TDIRIDICursor; the
    // record is then declined.
    Target = dynamic_cast<TDIRIDICursor*>(FCursor.DatabaseManager()->FindCursorByRemoteID(Callback.CursorID));
  }
  // The default answer: it stands when there is no target or no filter, and also when the filter
  // function throws, because the local Accepted is then never assigned.
  Callback.Accepted = false;
  if (Target != nullptr) {
    // The filter this request names belongs to this cursor; another
    // cursor's records go to that cursor's first active callback filter.
    const Integer Pending = Target == &FCursor ? FPendingFilter : 0;
    if (auto Filter = ChooseCallbackFilter(Target->CallbackFilterList(), Pending)) {
      bool Accepted = false;
      CallHook([&] {
        Accepted = Filter->Function(Filter->ClientData, Target, FCursor.RecordSize(), Callback.Record.data(),
                                    Callback.RecordNumber);
      });
      Callback.Accepted = Accepted;
    }
  }
  TDIRIDIRemoteChannel& Channel = FRequest.Remote().Channel();
  PackCallbackAnswer(Channel.Answer(), Callback);
  Channel.SendAnswer();
}

void TDIRIDICursorRequest::AnswerDataLost() {
  TDIRIDIDataLostCallback Callback;
  UnpackCallback(Reply(), Callback, FCursor.RemoteEngineVersion());
  if (!CallHook([&] { FCursor.DoDataLost(Callback.Cause, Callback.Context, Callback.Continue, Callback.StopAsking); })) {
    // The hook writes into Callback directly and may have set Continue before it threw, so the
    // value is forced back.
    Callback.Continue = false;
  }
  TDIRIDIRemoteChannel& Channel = FRequest.Remote().Channel();
  PackCallbackAnswer(Channel.Answer(), Callback);
  Channel.SendAnswer();
}

void TDIRIDICursorRequest::AnswerCachedUpdateError() {
  TDIRIDICachedUpdateErrorCallback Callback;
  UnpackCallback(Reply(), Callback, FCursor.RemoteEngineVersion(), FCursor.RecordSize());
  Callback.Response = 0;
  const TDIRIDIRemoteErrorContext& Context = Callback.Error;
  try {
    // Raised only to be caught just below: this builds the engine error object that CacheError
    // takes from the context the server sent.
    GetEngineManager().RaiseError(DIRIDI_REMOTECALLBACK, FRequest.Remote().RemoteLocation(), Context.UserName,
                                  Context.DatabaseName, Context.TableName, Context.FieldName, Context.IndexName,
                                  Context.Message, Context.ProcedureName, Context.EventName, Context.Line,
                                  Context.Column);
  } catch (const EDIRIDIEngineError& Error) {
    // CacheError runs inside the handler because Error lives only that long; CallHook keeps the
    // hook's own exception from escaping, so the answer below is still sent.
    if (!CallHook([&] {
          FCursor.CacheError(Callback.RecordNumber, Callback.Record.data(), Callback.OldRecord.data(), Error,
                             Callback.Operation, Callback.Retrying, Callback.Response);
        })) {
      // Undoes a Response that the hook may have set before it failed.
      Callback.Response = 0;
    }
  }
  TDIRIDIRemoteChannel& Channel = FRequest.Remote().Channel();
  PackCallbackAnswer(Channel.Answer(), Callback);
  Channel.SendAnswer();
}

}  // namespace diridi
