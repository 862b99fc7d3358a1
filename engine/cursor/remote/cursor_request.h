// TDIRIDICursorRequest: one remote request of a table cursor.
//
// Every remote path of the cursor has the same shape:
//
//   TDIRIDICursorRequest Request(Cursor);   // session lock, interactive
//                                           // connection check
//   TDIRIDIOutgoingMessage& M = Request.Begin(Code);   // RemoteID packed
//   M.Pack...(the operation's values);
//   Request.Exchange();                     // EndPack, send, receive with
//                                           // the cursor's callbacks, one
//                                           // retry after a reconnection,
//                                           // the server's error raised
//   Request.Reply().Unpack...(the results);
//   Request.UnpackCursorInfo();             // most operations
//   // the destructor leaves the session lock (also when anything failed)
//
// Sending a request notes its header as the cursor's last request, except
// for the requests that neither move the cursor nor change its records
// (KeepsLastRequest), so that they do not end a read-ahead.
//
// The receive loop answers the cursor's callbacks (the session answers
// types 0 and 7 itself):
//   1 callback filter  the filtered cursor (named by RemoteID from servers
//                      4.40 on, else this one) is found in the database;
//                      its callback filter (ChooseCallbackFilter with the
//                      filter this request names) judges the record; the
//                      answer is False when there is no such cursor or
//                      filter
//   2 progress, 4 stepped progress, 5 log: the cursor's hooks; no answer
//   6 data lost        DoDataLost; Continue and StopAsking answered
//   8 cached-update error: the server's error, raised with code 11284 and
//                      caught, goes to CacheError; its Response answered
// Any other type ends the loop, and the error check then sees the callback
// code. A hook that fails is answered as declined (False, Continue False,
// Response 0) and its error raised after the exchange, so that the server
// is never left waiting and the request is never sent twice.
//
// One thread at a time, under the session lock; a callback must not send a
// request on the same session.
#pragma once

#include <exception>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/remote/session_remote.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

class TDIRIDICursor;

// Each definition as one 768-byte value (every field of it).
void PackFieldDefinitions(TDIRIDIOutgoingMessage& Message, const std::vector<TDIRIDIFieldDefinition>& Fields);

// True for the requests that leave a cursor's last request alone: 310,
// 320, 400-440, 640-730 and 780.
bool KeepsLastRequest(Word Code);

class TDIRIDICursorRequest {
 public:
  explicit TDIRIDICursorRequest(TDIRIDICursor& Cursor);
  ~TDIRIDICursorRequest() = default;
  TDIRIDICursorRequest(const TDIRIDICursorRequest&) = delete;
  TDIRIDICursorRequest& operator=(const TDIRIDICursorRequest&) = delete;

  // The request code and the cursor's RemoteID as the first value.
  TDIRIDIOutgoingMessage& Begin(Word Code);
  // The request code alone (the cursor's creation sends its database's
  // RemoteID instead).
  TDIRIDIOutgoingMessage& BeginWithoutID(Word Code);
  // Begin, then the position the cursor believes it has (its bookmark of
  // the current bookmark size, BOF, EOF), on which the server puts its own
  // cursor before it serves the request.
  TDIRIDIOutgoingMessage& BeginAtPosition(Word Code);
  // The server's handle of the filter this request activates or resets;
  // 0 (the default) when it names no single filter.
  void SetPendingFilter(Integer FilterRemoteID) { FPendingFilter = FilterRemoteID; }

  // EndPack, send, and receive with the cursor's callbacks, retried once
  // after a reconnection.
  void SendReceive();
  void CheckForException() { FRequest.Remote().CheckForException(); }
  void Exchange() {
    SendReceive();
    CheckForException();
  }
  TDIRIDIIncomingMessage& Reply() { return FRequest.Reply(); }
  // The cursor information that ends the reply (the bookmark of the
  // cursor's bookmark size).
  void UnpackCursorInfo();

  // Requests sent ahead of their replies (session_remote.h). SendAhead
  // finishes the packed request, notes it as the cursor's last request and
  // sends it without waiting. TakeEarlyReply receives its reply in place
  // of an exchange, the server's error raised. DiscardEarlyReply (given to
  // the session) receives and drops it: its callbacks are answered as
  // declined and no hook of the cursor runs, since nothing asked for it.
  void SendAhead();
  void TakeEarlyReply();
  static void DiscardEarlyReply(TDIRIDICursor& Cursor);

 private:
  bool HandleCallback(Word CallbackType);
  // Runs a hook of the cursor; False when it failed (the failure is kept
  // for the end of the exchange).
  template <typename THook>
  bool CallHook(THook&& Hook);
  void AnswerFilterRecord();
  void AnswerDataLost();
  void AnswerCachedUpdateError();

  TDIRIDICursor& FCursor;
  TDIRIDIRemoteRequest FRequest;
  Integer FPendingFilter = 0;
  std::exception_ptr FHookFailure;
  bool FDiscarding = false;
};

}  // namespace diridi
