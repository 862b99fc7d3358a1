// TDIRIDIDatabase: one database of a session: a directory of table files
// (local session), the in-memory database "Memory", or a database a server
// publishes under a name (remote session).
//
// Datasets find their database by DatabaseName. Connected, it wraps one
// engine database manager and offers transactions (with their events),
// backup, backup information and restore (with progress and log events).
//
// Names: "/" is taken as "\" in DatabaseName, Directory and
// RemoteDatabase; Directory loses its trailing "\", RemoteDatabase its
// leading and trailing ones. The names, the session name and
// KeepTablesOpen change only while not connected ("Cannot perform this
// operation on an open database"); a name is unique in its session among
// databases that are not temporary or still in use ("Database name '%s'
// already exists"), and only a temporary database may be named by a path
// ("Database name '%s' is not valid"). KeepTablesOpen refuses even its
// current value while connected.
//
// A temporary database is one the session's OpenDatabase made; it counts
// its users and, when the last one closes it and it does not keep its
// connection, is freed.
//
// First steps: a program calls InitializeComponents once
// (engine/engine_component.h), which makes the global engine component and
// the default session "Default"; a database component made then belongs
// to that session unless its owner is a session or SessionName names
// another. Connecting opens the session and the engine as needed.
//
// Ownership: the engine instance owns every session and frees those still
// listed when FinalizeComponents frees the engine component. A database
// component belongs to its owner component: owned by a session, it is
// freed with it; owned by anything else, it stays with its owner when its
// session goes and moves to the default session. Datasets borrow their
// database by name and never free it. A connected database opens its
// engine database manager through its session's session manager, which
// owns it, and closes it there.
//
// Not thread-safe: used by one thread; the session's database list has its
// own lock.
#pragma once

#include <functional>
#include <vector>

#include "engine/components/session/session.h"
#include "engine/foundation/base_types.h"
#include "platform/dataset/custom_connection.h"

namespace diridi {

class TCloseErrors;

class TDIRIDIDatabaseManager;
class TDIRIDIParams;
class TDIRIDIQuery;
class TStrings;

class TDIRIDIDatabase;
using TDatabaseNotifyEvent = std::function<void(TDIRIDIDatabase* Sender)>;
using TSteppedProgressEvent =
    std::function<void(TDIRIDIDatabase* Sender, const WideString& Step, Word PercentDone)>;
using TLogEvent = std::function<void(TDIRIDIDatabase* Sender, const WideString& LogMessage)>;

// A database name that holds ":" or "\" (a directory path).
bool IsPathName(const WideString& Name);
// "Memory" without regard to case, with surrounding "\" ignored.
bool IsMemoryName(const WideString& Name);

class TDIRIDIDatabase : public TCustomConnection, public TDIRIDISessionNameHolder {
 public:
  // The session is AOwner when it is a session, else the global default
  // session.
  explicit TDIRIDIDatabase(TComponent* AOwner);
  ~TDIRIDIDatabase() override;

  static WideString EngineVersion();

  const WideString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const WideString& Value);
  const WideString& Directory() const { return FDirectory; }
  void SetDirectory(const WideString& Value);
  const WideString& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const WideString& Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  WideString SessionName() const override { return FSessionName; }
  void SetSessionName(const WideString& Value) override;
  bool StoreConnected() const { return FStoreConnected; }
  void SetStoreConnected(bool Value) { FStoreConnected = Value; }

  // The database manager while connected, else nullptr.
  TDIRIDIDatabaseManager* Handle() const { return FHandle; }
  bool InTransaction() const;
  TDIRIDISession* Session() const { return FSession; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool Bound() const { return FBound; }
  // Binds this closed component (owned by its session) to a database
  // manager the engine made: it takes the manager's name and directory and
  // never closes it (callback_objects.h).
  void BindToManager(TDIRIDIDatabaseManager* Manager);
  // The bound manager is going away: let go of it without touching it.
  void ReleaseBoundManager();

  // Users counted by the session's OpenDatabase.
  Integer RefCount() const { return FRefCount; }
  void AddReference() { ++FRefCount; }
  // The count after one user less.
  Integer ReleaseReference() { return FRefCount > 0 ? --FRefCount : 0; }

  // Transactions: Tables empty for all tables.
  virtual void StartTransaction(const TStrings* Tables = nullptr);
  virtual void Commit(bool ForceFlush = false);
  virtual void Rollback();

  bool Backup(const WideString& BackupName, const WideString& BackupDescription, Byte Compression,
              const TStrings& BackupTables);
  bool BackupInfo(const WideString& BackupName, WideString& BackupDescription,
                  TDateTime& BackupDateTime, TStrings& BackupTables);
  bool Restore(const WideString& BackupName, const TStrings& BackupTables);

  // Runs SQL through Query (or a query made for the call and freed after
  // it, also on failure) on this database; the rows affected.
  Integer Execute(const WideString& SQL, const TDIRIDIParams* Params = nullptr, TDIRIDIQuery* Query = nullptr);

  // Closes every attached dataset, last first. A dataset that closes but
  // raises (its server out of reach) does not stop the others; the first
  // such error is raised when all are closed.
  void CloseDataSets();
  // True while the database closes its datasets on disconnecting: a
  // dataset leaving then does not close the database again.
  bool ClosingDataSets() const { return FClosingDataSets; }
  // Raises when another database of the session holds Name (a leftover
  // temporary one with no users gives way and is freed).
  void ValidateName(const WideString& Name);
  void SetInactiveText(WideString& Field, const WideString& Value);
  // CloseDataSets keeping the errors of datasets that closed in Errors.
  void CloseDataSets(TCloseErrors& Errors);

  // The session component went away: a database of another session than
  // the default one closes and moves to the default session.
  void SessionGone(TDIRIDISession* Gone);

  TDatabaseNotifyEvent OnStartTransaction;
  TDatabaseNotifyEvent OnCommit;
  TDatabaseNotifyEvent OnRollback;
  TSteppedProgressEvent OnBackupProgress;
  TSteppedProgressEvent OnRestoreProgress;
  TLogEvent OnBackupLog;
  TLogEvent OnRestoreLog;

 protected:
  bool GetConnected() const override { return FHandle != nullptr; }
  void DoConnect() override;
  void DoDisconnect() override;
  void Loaded() override;

 private:
  void CheckInactive() const;
  void CheckActive() const;
  // Joins the session of that name (GetSessionByName), leaving the old one.
  void BindSession(bool Open);
  void JoinSession(TDIRIDISession* NewSession);
  static void BackupProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone);
  static void BackupLogRelay(void* ClientData, const AnsiString& LogMessage);
  static void RestoreProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone);
  static void RestoreLogRelay(void* ClientData, const AnsiString& LogMessage);

  TDIRIDISession* FSession = nullptr;
  TDIRIDIDatabaseManager* FHandle = nullptr;
  WideString FDatabaseName;
  WideString FDirectory;
  WideString FRemoteDatabase;
  WideString FSessionName;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FStoreConnected = true;
  bool FTemporary = false;
  bool FBound = false;
  Integer FRefCount = 0;
  bool FClosingDataSets = false;
};

}  // namespace diridi
