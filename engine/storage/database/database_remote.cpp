// The remote paths of a database: requests to the database's server
// through the session (table names, table existence, transactions, backup
// and restore on the server's disk). The server's stepped progress and log
// messages arrive as callbacks 4 and 5 while it works; neither is answered.
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/callback_messages.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

// The receive loop of a database's requests: stepped progress and log
// messages of the server go to the database's hooks.
TDIRIDICallbackHandler DatabaseCallbacks(TDIRIDIDatabaseManager& Database,
                                         TDIRIDISessionManager& Session) {
  // The handler holds both objects by reference, so it must not outlive them. The requests below
  // pass it straight to Exchange as a temporary, while the database and its session are in use.
  return [&Database, &Session](Word CallbackType) {
    TDIRIDIIncomingMessage& Reply = Session.Remote().Reply();
    const Currency Version = Session.RemoteEngineVersion();
    // Each callback is unpacked in the layout of the server's engine version, then handed to the
    // database's hook. True tells the receive loop that the message was consumed.
    if (CallbackType == ctSteppedProgress) {
      TDIRIDISteppedProgressCallback Callback;
      UnpackCallback(Reply, Callback, Version);
      Database.DoSteppedProgress(Callback.Step, Callback.Percent);
      return true;
    }
    if (CallbackType == ctLogMessage) {
      TDIRIDILogMessageCallback Callback;
      UnpackCallback(Reply, Callback, Version);
      Database.DoLog(Callback.Message);
      return true;
    }
    // Other callback types are left unread and reported as not handled.
    return false;
  };
}

}  // namespace

// The server knows the database by FRemoteID alone, so SetRemoteID must have been given the
// server's ID before this or another remote request. This exchange has no callback handler, so
// progress and log hooks are not called while it runs.
void TDIRIDIDatabaseManager::RemoteListTableNames(std::vector<AnsiString>& TableNameList) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  Request.Begin(REQUEST_GETTABLENAMES).PackInteger(FRemoteID);
  Request.Exchange();
  UnpackNameList(Request.Reply(), TableNameList);
}

// The order of the Pack calls is the layout of the request: database ID first, then the name. The
// answer is a single boolean.
bool TDIRIDIDatabaseManager::RemoteTableExists(const AnsiString& SearchTableName) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_TABLEEXISTS);
  Message.PackInteger(FRemoteID);
  Message.PackString(SearchTableName);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
  return Request.Reply().UnpackBoolean();
}

// StartTransaction calls this before it starts anything locally, so an exception from the exchange
// leaves the local database without a transaction.
void TDIRIDIDatabaseManager::RemoteStartTransaction(const std::vector<AnsiString>& TablesList) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_STARTTRANS);
  Message.PackInteger(FRemoteID);
  // Only a server of this version or later is sent the table list, and it gets the list even when
  // it is empty. An older server receives the database ID alone, so the request keeps the shape it
  // had before the list was added.
  if (FSessionManager->RemoteEngineVersion() >= remote_version::TransactionTables) {
    PackNameList(Message, TablesList);
  }
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
}

// ReleaseLocks is packed before ForceFlush, the reverse of the parameter order. Both are booleans,
// so swapping the two lines would still compile but would change what the server reads.
void TDIRIDIDatabaseManager::RemoteCommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_COMMITTRANS);
  Message.PackInteger(FRemoteID);
  Message.PackBoolean(ReleaseLocks);
  Message.PackBoolean(ForceFlush);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
}

// The request carries only the database ID, and no result value is read from the reply. The local
// table managers are rolled back by the caller after this returns.
void TDIRIDIDatabaseManager::RemoteRollbackTransaction() {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  Request.Begin(REQUEST_ROLLBACKTRANS).PackInteger(FRemoteID);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
}

// SendProgress and SendLog travel to the server as part of the request. The callback handler is
// attached whatever their values, so messages that do arrive are still read. The boolean read
// after the exchange is the server's verdict on the whole backup.
bool TDIRIDIDatabaseManager::RemoteBackup(const AnsiString& BackupName,
                                          const AnsiString& BackupDescription, Byte Compression,
                                          const std::vector<AnsiString>& BackupTables,
                                          bool SendProgress, bool SendLog) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_BACKUP);
  Message.PackInteger(FRemoteID);
  Message.PackString(BackupName);
  Message.PackString(BackupDescription);
  Message.PackByte(Compression);
  PackNameList(Message, BackupTables);
  Message.PackBoolean(SendProgress);
  Message.PackBoolean(SendLog);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
  return Request.Reply().UnpackBoolean();
}

// The reply is read in a fixed order: result, description, date, table names. All four are read
// even when the result is False, so the caller's output arguments are written in that case too and
// mean something only when True is returned.
bool TDIRIDIDatabaseManager::RemoteBackupInfo(const AnsiString& BackupName,
                                              AnsiString& BackupDescription,
                                              TDateTime& BackupDateTime,
                                              std::vector<AnsiString>& BackupTables) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_BACKUPINFO);
  Message.PackInteger(FRemoteID);
  Message.PackString(BackupName);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
  TDIRIDIIncomingMessage& Reply = Request.Reply();
  const bool Result = Reply.UnpackBoolean();
  BackupDescription = Reply.UnpackString();
  BackupDateTime = Reply.UnpackDateTime();
  UnpackNameList(Reply, BackupTables);
  return Result;
}

// The layout is that of the backup request without description and compression: ID, file name,
// table list, then the two flags. A change to the field order has to be made on the server's side
// as well.
bool TDIRIDIDatabaseManager::RemoteRestore(const AnsiString& BackupName,
                                           const std::vector<AnsiString>& BackupTables,
                                           bool SendProgress, bool SendLog) {
  TDIRIDIRemoteRequest Request(*FSessionManager);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_RESTORE);
  Message.PackInteger(FRemoteID);
  Message.PackString(BackupName);
  PackNameList(Message, BackupTables);
  Message.PackBoolean(SendProgress);
  Message.PackBoolean(SendLog);
  Request.Exchange(DatabaseCallbacks(*this, *FSessionManager));
  return Request.Reply().UnpackBoolean();
}

}  // namespace diridi
