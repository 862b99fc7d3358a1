// The remote paths of a session. The client side of the remote protocol
// (connection, login, requests under the session lock) is not part of this
// engine build yet: every remote path ends in 11280, the error a session
// gets when it cannot reach its server, so that a remote session fails
// clearly instead of working on local files.
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDISessionManager::RaiseRemoteUnavailable() const {
  GetEngineManager().RaiseError(DIRIDI_REMOTECONNECT, GetRemoteLocation());
}

void TDIRIDISessionManager::SetSessionParams() { RaiseRemoteUnavailable(); }

void TDIRIDISessionManager::RemoteAddPassword(const AnsiString&) { RaiseRemoteUnavailable(); }

void TDIRIDISessionManager::RemoteDeletePassword(const AnsiString&) { RaiseRemoteUnavailable(); }

void TDIRIDISessionManager::RemoteDeleteAllPasswords() { RaiseRemoteUnavailable(); }

TDIRIDIDatabaseManager* TDIRIDISessionManager::RemoteOpenDatabase(const AnsiString&, bool) {
  RaiseRemoteUnavailable();
}

void TDIRIDISessionManager::RemoteCloseDatabase(TDIRIDIDatabaseManager*) {
  RaiseRemoteUnavailable();
}

}  // namespace diridi
