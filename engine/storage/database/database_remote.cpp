// The remote paths of a database. They are requests to the database's
// server through the session (table names, table existence, transactions,
// backup and restore on the server's disk); until the session can reach a
// server, each ends in the session's 11280.
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"

namespace diridi {

void TDIRIDIDatabaseManager::RemoteListTableNames(std::vector<AnsiString>&) {
  FSessionManager->RaiseRemoteUnavailable();
}

bool TDIRIDIDatabaseManager::RemoteTableExists(const AnsiString&) {
  FSessionManager->RaiseRemoteUnavailable();
}

void TDIRIDIDatabaseManager::RemoteStartTransaction(const std::vector<AnsiString>&) {
  FSessionManager->RaiseRemoteUnavailable();
}

void TDIRIDIDatabaseManager::RemoteCommitTransaction(bool, bool) {
  FSessionManager->RaiseRemoteUnavailable();
}

void TDIRIDIDatabaseManager::RemoteRollbackTransaction() {
  FSessionManager->RaiseRemoteUnavailable();
}

bool TDIRIDIDatabaseManager::RemoteBackup(const AnsiString&, const AnsiString&, Byte,
                                          const std::vector<AnsiString>&, bool, bool) {
  FSessionManager->RaiseRemoteUnavailable();
}

bool TDIRIDIDatabaseManager::RemoteBackupInfo(const AnsiString&, AnsiString&, TDateTime&,
                                              std::vector<AnsiString>&) {
  FSessionManager->RaiseRemoteUnavailable();
}

bool TDIRIDIDatabaseManager::RemoteRestore(const AnsiString&, const std::vector<AnsiString>&,
                                           bool, bool) {
  FSessionManager->RaiseRemoteUnavailable();
}

}  // namespace diridi
