// Reconnection of a remote session: a new connection resumes the server
// session that lost its connection (the server keeps it with its login,
// databases, cursors and settings), so nothing is sent again but the
// request that failed.
#include <chrono>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

void TDIRIDIRemoteSession::HandleReconnect() {
  if (FReconnectStopAsking) throw EDIRIDIAbort();
  bool Continue = true;
  if (FReconnectHook.Callback != nullptr) {
    bool StopAsking = FReconnectStopAsking;
    FReconnectHook.Callback(FReconnectHook.ClientData, Continue, StopAsking);
    if (!Continue) {
      FReconnectStopAsking = StopAsking;
      throw EDIRIDIAbort();
    }
  }
  FReconnectStopAsking = false;
  Reconnect();
}

void TDIRIDIRemoteSession::Reconnect() {
  if (FSession.Connected()) return;
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const auto Started = std::chrono::steady_clock::now();
  try {
    OpenSocket();
    FSession.SetConnected(true);
  } catch (...) {
    Disconnect();
    Engine.RaiseError(DIRIDI_REMOTECONNECT, FSession.GetRemoteLocation());
  }
  Trace(teReconnect, static_cast<Cardinal>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - Started)
                                               .count()));
  TCriticalSectionGuard Guard(FLock);
  // A side message: the request packed before the connection broke stays
  // in the channel's request, to be sent again.
  TDIRIDIOutgoingMessage& Message = FChannel.Answer();
  Message.SetCode(REQUEST_RECONNECT);
  Message.BeginPack();
  Message.PackCurrency(DIRIDI_ENGINE_VERSION);
  Message.PackInteger(FSession.RemoteID());
  Message.PackBoolean(FSession.IsEncrypted());
  Message.PackString(ClientName());
  Message.PackInteger(static_cast<Integer>(GetThreadIDA()));
  if (FSession.RemoteEngineVersion() >= remote_version::UniqueSessionID) {
    Message.PackString(FSession.RemoteUniqueID());
  }
  InitialExchange(Message);
  const Word Code = FChannel.GetResultCode();
  if (Code != 0) {
    Disconnect();
    Engine.RaiseError(Code, FSession.GetRemoteLocation());
  }
  FreeOwedCursors();
}

void TDIRIDIRemoteSession::OweCursorFree(Integer RemoteID) {
  if (RemoteID != 0 && FSession.LoggedIn()) FOwedCursorFrees.push_back(RemoteID);
}

void TDIRIDIRemoteSession::FreeOwedCursors() {
  while (!FOwedCursorFrees.empty()) {
    TDIRIDIOutgoingMessage& Message = FChannel.Answer();
    Message.SetCode(REQUEST_FREECURSOR);
    Message.BeginPack();
    Message.PackInteger(FOwedCursorFrees.back());
    try {
      Message.EndPack(FChannel.OutgoingCoding());
      FChannel.Send(Message);
      FChannel.Receive();
    } catch (...) {
      // The connection went again: the next reconnection goes on.
      return;
    }
    FOwedCursorFrees.pop_back();
  }
}

}  // namespace diridi
