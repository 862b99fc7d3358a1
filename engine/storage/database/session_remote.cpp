// The remote paths of a session: each is a request to the session's server
// through its remote half (engine/storage/remote/session_remote.h).
#include "engine/foundation/text/ascii_text.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

// Carries a session's settings, password and database calls to its server. Settings and password
// calls pass straight to the remote half, while opening and closing a database build their own
// request here. An open stores the server's ID in the local database manager, and the close sends
// that ID back.
TDIRIDIRemoteSession& TDIRIDISessionManager::Remote() {
  if (FRemote == nullptr) FRemote = std::make_unique<TDIRIDIRemoteSession>(*this);
  return *FRemote;
}

void TDIRIDISessionManager::SetSessionParams() { Remote().SetSessionParams(); }

void TDIRIDISessionManager::RemoteAddPassword(const AnsiString& Value) {
  Remote().AddPassword(Value);
}

void TDIRIDISessionManager::RemoteDeletePassword(const AnsiString& Value) {
  Remote().DeletePassword(Value);
}

void TDIRIDISessionManager::RemoteDeleteAllPasswords() { Remote().DeleteAllPasswords(); }

TDIRIDIDatabaseManager* TDIRIDISessionManager::RemoteOpenDatabase(const AnsiString& DatabaseName,
                                                                  bool KeepSharedTablesOpen) {
  TDIRIDIRemoteRequest Request(*this);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_OPENDATADIR);
  Message.PackString(DatabaseName);
  // An older server gets the name alone, without the flag.
  if (FRemoteEngineVersion >= remote_version::KeepSharedTablesOpen) {
    Message.PackBoolean(KeepSharedTablesOpen);
  }
  Request.Exchange();
  // Names match trimmed and case-insensitively: "Sales", then "sales", share one manager with use
  // count 2, and the reply's values stay unread.
  if (TDIRIDIDatabaseManager* Open = FindDatabaseByName(DatabaseName)) {
    Open->IncUseCount();
    return Open;
  }
  const Integer RemoteID = Request.Reply().UnpackInteger();
  const bool ReadOnly = Request.Reply().UnpackBoolean();
  // The directory is left empty because the database lives on the server.
  TDIRIDIDatabaseManager* Database = AddDatabaseManager(DatabaseName, {}, KeepSharedTablesOpen);
  Database->SetRemoteID(RemoteID);
  Database->SetReadOnly(ReadOnly);
  return Database;
}

// Tells only the server; the use count and the manager itself are left untouched.
void TDIRIDISessionManager::RemoteCloseDatabase(TDIRIDIDatabaseManager* DatabaseManager) {
  TDIRIDIRemoteRequest Request(*this);
  Request.Begin(REQUEST_CLOSEDATADIR).PackInteger(DatabaseManager->RemoteID());
  Request.Exchange();
}

}  // namespace diridi
