// The main port's requests on the session itself and its databases:
// session parameters, in-memory tables, databases, table names and
// passwords, transactions, backup and restore, the user's own password,
// the lists of databases and procedures, the server's name, description
// and clocks, and server procedures.
#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/requests/main_dispatch.h"
#include "engine/server/requests/main_request_items.h"
#include "engine/server/sessions/server_session.h"
#include "engine/sql/statements/statement_manager.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {
namespace {

// Each handler here serves one request: it unpacks its arguments from the incoming message in the
// order the client packed them, works on the session manager, a database or the server's
// configuration, and packs what the reply needs into the outgoing message. FindSessionHandler
// turns a request code into the handler to call. Handlers signal failure by raising, so a handler
// that returns has done its work. OpenDatabase gives the client the handle that the database
// requests send back, and CloseSessionDatabase undoes one such open, both for the client's close
// request and for an open that failed halfway.
bool SameText(const AnsiString& A, const AnsiString& B) { return CompareTextA(A, B) == 0; }

// "The procedure '%s' does not exist on the database server at '%s'".
constexpr Word kNoSuchProcedure = 11300;

// Being noreturn, it lets a caller go straight on with the values it has just tested.
[[noreturn]] void RaiseMalformedRequest() { RaiseMalformedMessage(); }

// Closes one use of the session's database. The last use frees it with its
// cursors and statements, which then leave the session's tables first (a
// statement's result cursor with its statement).
void CloseSessionDatabase(TDIRIDIServerSession& Session, TDIRIDIDatabaseManager* Database) {
  // A count of 1 means that this close is the last one. With 2 or more the database lives on, and
  // its cursors and statements must stay reachable by their handles.
  if (Database->UseCount() <= 1) {
    // Results carries the result cursors from the statement branch below to the cursor branch. It
    // relies on a statement being visited before its result cursor.
    std::vector<TDIRIDICursor*> Results;
    // The function answers true for an object that must leave the session's tables. It only
    // selects and deletes nothing itself.
    Session.ForgetObjects([&](TDIRIDIHandleObject* Object) {
      if (auto* Statement = dynamic_cast<TDIRIDIStatementManager*>(Object)) {
        // A statement of another database is settled here with false and never reaches the cursor
        // test.
        if (Statement->DatabaseManager() != Database) return false;
        if (Statement->ResultCursor() != nullptr) Results.push_back(Statement->ResultCursor());
        return true;
      }
      auto* Cursor = dynamic_cast<TDIRIDICursor*>(Object);
      // A cursor leaves for either of two reasons: it works on this database, or it is the result
      // of a statement that is leaving. The second test is needed because a result cursor can sit
      // on a database other than its statement's.
      return Cursor != nullptr && (Cursor->DatabaseManager() == Database ||
                                   std::find(Results.begin(), Results.end(), Cursor) != Results.end());
    });
  }
  // The count is read again here, after the objects have left, rather than carried over from the
  // first test. This must come before the close, while the pointer is still good.
  if (Database->UseCount() <= 1) Session.ForgetReleasedHold(Database);
  // After this call Database may be gone, so nothing may follow that uses the pointer.
  Session.SessionManager().CloseDatabase(Database, false);
}

void SessionParams(TDIRIDIMainRequest& R) {
  TDIRIDIIncomingMessage& In = R.In();
  TDIRIDISessionManager& Session = R.Session().SessionManager();
  // All six values go into locals before the first setter runs, so a message that fails to unpack
  // leaves the session's settings as they were. Separate statements also fix the reading order,
  // which C++ does not do for the arguments of one call.
  const bool ForceBufferFlush = In.UnpackBoolean();
  const bool StrictChangeDetection = In.UnpackBoolean();
  const Byte LockRetries = In.UnpackByte();
  const Word LockWait = In.UnpackWord();
  const Byte LockProtocol = In.UnpackByte();
  const Word Progress = In.UnpackWord();
  Session.SetForceBufferFlush(ForceBufferFlush);
  Session.SetStrictChangeDetection(StrictChangeDetection);
  Session.SetLockRetries(LockRetries);
  Session.SetLockWait(LockWait);
  Session.SetLockProtocol(LockProtocol);
  Session.SetProgress(Progress);
}

// The in-memory tables of every process of one computer. A name that is
// empty or holds a wildcard or a path delimiter would reach other
// computers' tables (or all of them): nothing is deleted.
void DeleteAllMemoryTables(TDIRIDIMainRequest& R) {
  const AnsiString Computer = R.In().UnpackString();
  if (Computer.empty() || Computer.find_first_of("*?\\/") != AnsiString::npos) RaiseMalformedRequest();
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // Three kinds of file (data, index, blob) in four roles each (plain, temp, upgrade, backup) make
  // twelve extensions, so leftovers of maintenance go along with the tables.
  const AnsiString Extensions[] = {Engine.DataExtension(),         Engine.DataTempExtension(),
                                   Engine.DataUpgradeExtension(),  Engine.DataBackupExtension(),
                                   Engine.IndexExtension(),        Engine.IndexTempExtension(),
                                   Engine.IndexUpgradeExtension(), Engine.IndexBackupExtension(),
                                   Engine.BlobExtension(),         Engine.BlobTempExtension(),
                                   Engine.BlobUpgradeExtension(),  Engine.BlobBackupExtension()};
  for (const AnsiString& Extension : Extensions) {
    // The names of the deleted files are collected because the call wants a list. They are dropped
    // after each extension, and the reply carries none of them.
    std::vector<AnsiString> Deleted;
    R.Server().DeleteMemoryFiles(Computer + "*" + "\\" + "*" + Extension, Deleted);
  }
}

void GetTableNames(TDIRIDIMainRequest& R) {
  // ReadDatabase takes its part of the message itself, so in every database request it comes
  // before the other arguments are unpacked.
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  std::vector<AnsiString> Names;
  Database.ListTableNames(Names);
  PackNameList(R.Out(), Names);
}

void OpenDatabase(TDIRIDIMainRequest& R) {
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString Name = In.UnpackString();
  // A client below this version does not send the flag. Unpacking it anyway would read past what
  // that client wrote, so false stands in for it.
  const bool KeepSharedTablesOpen =
      R.ClientVersion() >= remote_version::KeepSharedTablesOpen ? In.UnpackBoolean() : false;
  TDIRIDIServerConfiguration& Config = R.Server().Configuration();
  TDIRIDISessionManager& Session = R.Session().SessionManager();
  TDIRIDIDatabaseManager* Database = nullptr;
  Integer Rights = 0;
  // An in-memory database is not looked up in the configuration: the session's user process stands
  // where a disk database has its path, and the rights are the administrator's.
  if (IsMemoryDatabaseName(Name)) {
    Database = Session.OpenDatabase(Name, R.Session().UserProcess(), KeepSharedTablesOpen, false, false);
    Rights = Config.GetAdminRights();
  } else {
    AnsiString Path;
    // The client sends only a name, and the path comes from the server's configuration for this
    // user. The open below counts on RaiseError not returning, since Path is filled in only when
    // the check succeeds.
    if (!Config.CheckForDatabase(R.UserName(), Name, Path)) {
      GetEngineManager().RaiseError(DIRIDI_REMOTENODB, R.Server().Name(), R.UserName(), Name);
    }
    Database = Session.OpenDatabase(Name, Path, KeepSharedTablesOpen, false, true);
    Rights = Config.GetDatabaseRights(R.UserName(), Name);
  }
  // Once the open has succeeded, a failure before the reply is complete would leave a use that the
  // client has no handle to close. The catch gives back that one use and passes the error on; if
  // the database was already open in the session, its other uses remain.
  try {
    Database->SetServerRights(Rights);
    R.Out().PackInteger(Database->Handle());
    R.Out().PackBoolean(Database->ReadOnly());
  } catch (...) {
    CloseSessionDatabase(R.Session(), Database);
    throw;
  }
}

// This gives back one use only: a database opened twice by the session stays open after the first
// close request.
void CloseDatabase(TDIRIDIMainRequest& R) { CloseSessionDatabase(R.Session(), &R.ReadDatabase()); }

// The password requests name no database, since passwords are held by the session manager for the
// whole session.
void AddPassword(TDIRIDIMainRequest& R) { R.Session().SessionManager().AddPassword(R.In().UnpackString()); }

void DeletePassword(TDIRIDIMainRequest& R) { R.Session().SessionManager().DeletePassword(R.In().UnpackString()); }

void DeleteAllPasswords(TDIRIDIMainRequest& R) { R.Session().SessionManager().DeleteAllPasswords(); }

void StartTransaction(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  std::vector<AnsiString> Tables;
  // An older client sends no list, so Tables stays empty, just as when a newer client names no
  // tables. An empty list means a transaction that is not restricted to certain tables.
  if (R.ClientVersion() >= remote_version::TransactionTables) Tables = ReadNameList(R);
  Database.StartTransaction(false, Tables);
}

void CommitTransaction(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  // The value is not used, but it must still be unpacked, or ForceFlush would be read from its
  // place.
  R.In().UnpackBoolean();  // ReleaseLocks: a commit always gives the locks back
  const bool ForceFlush = R.In().UnpackBoolean();
  Database.CommitTransaction(ForceFlush, true, false);
}

void RollbackTransaction(TDIRIDIMainRequest& R) { R.ReadDatabase().RollbackTransaction(false); }

void Backup(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  // The right is tested before the rest of the message is read and before any file name is worked
  // out, so a refused request has no effect on the database.
  R.CheckRight(Database, drBackup);
  TDIRIDIIncomingMessage& In = R.In();
  const AnsiString BackupName = FileInsideDatabase(R, Database, In.UnpackString());
  const AnsiString Description = In.UnpackString();
  const Byte Compression = In.UnpackByte();
  // ReadNameList reads from the same message as In, so its place between the compression byte and
  // the flags is part of the request's layout.
  const std::vector<AnsiString> Tables = ReadNameList(R);
  const bool SendProgress = In.UnpackBoolean();
  const bool SendLog = In.UnpackBoolean();
  // The scope must exist before the backup starts and lasts until the handler returns or throws,
  // so the callbacks cover the whole run.
  TDIRIDIDatabaseCallbackScope Callbacks(Database, R.Thread(), SendProgress, SendLog);
  const bool Result = Database.Backup(BackupName, Description, Compression, Tables, SendProgress, SendLog);
  R.Out().PackBoolean(Result);
}

void BackupInfo(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  // Looking into a backup takes the restore right, not the backup right.
  R.CheckRight(Database, drRestore);
  const AnsiString BackupName = FileInsideDatabase(R, Database, R.In().UnpackString());
  AnsiString Description;
  TDateTime When = 0;
  std::vector<AnsiString> Tables;
  const bool Result = Database.BackupInfo(BackupName, Description, When, Tables);
  TDIRIDIOutgoingMessage& Out = R.Out();
  // The four items are packed whatever Result is, so the client can read one fixed layout. Where
  // the call filled nothing in, the description and the list go out empty and the time as 0.
  Out.PackBoolean(Result);
  Out.PackString(Description);
  Out.PackDateTime(When);
  PackNameList(Out, Tables);
}

void Restore(TDIRIDIMainRequest& R) {
  TDIRIDIDatabaseManager& Database = R.ReadDatabase();
  R.CheckRight(Database, drRestore);
  TDIRIDIIncomingMessage& In = R.In();
  // The request is laid out like Backup's but without the description and the compression byte.
  const AnsiString BackupName = FileInsideDatabase(R, Database, In.UnpackString());
  const std::vector<AnsiString> Tables = ReadNameList(R);
  const bool SendProgress = In.UnpackBoolean();
  const bool SendLog = In.UnpackBoolean();
  TDIRIDIDatabaseCallbackScope Callbacks(Database, R.Thread(), SendProgress, SendLog);
  R.Out().PackBoolean(Database.Restore(BackupName, Tables, SendProgress, SendLog));
}

void ModifyUserPassword(TDIRIDIMainRequest& R) {
  const AnsiString User = R.In().UnpackString();
  const AnsiString Password = R.In().UnpackString();
  // Users can change only their own password: if the names differ, the short circuit keeps the
  // configuration from being touched. Both failures raise the same error, so the client cannot
  // tell which test failed.
  if (!SameText(User, R.UserName()) || !R.Server().Configuration().ModifyUserPassword(User, Password)) {
    GetEngineManager().RaiseError(DIRIDI_REMOTENOUSER, R.Server().Name(), User);
  }
}

void GetDatabaseNames(TDIRIDIMainRequest& R) {
  std::vector<AnsiString> Names;
  R.Server().Configuration().GetDatabaseList(R.UserName(), true, Names);
  PackNameList(R.Out(), Names);
}

void GetProcedureNames(TDIRIDIMainRequest& R) {
  std::vector<AnsiString> Names;
  R.Server().Configuration().GetProcedureList(R.UserName(), true, Names);
  PackNameList(R.Out(), Names);
}

void GetDatabaseUser(TDIRIDIMainRequest& R) {
  const AnsiString DatabaseName = R.In().UnpackString();
  const AnsiString User = R.In().UnpackString();
  TDIRIDIServerConfiguration& Config = R.Server().Configuration();
  TDIRIDIEngineManager& Engine = GetEngineManager();
  // Users may ask only about their own rights. This is settled before the configuration is
  // consulted, so asking about somebody else gives the same error whether or not the database
  // exists.
  if (!SameText(User, R.UserName())) Engine.RaiseError(DIRIDI_REMOTENODBUSER, R.Server().Name(), User, DatabaseName);
  AnsiString Description;
  AnsiString Path;
  // Description and Path are there only because the call fills them in. The lookup serves to tell
  // a missing database from a missing user, and neither value is sent to the client.
  if (!Config.GetDatabase(DatabaseName, Description, Path)) {
    Engine.RaiseError(DIRIDI_REMOTENODB, R.Server().Name(), User, DatabaseName);
  }
  Integer Rights = 0;
  if (!Config.GetDatabaseUser(DatabaseName, User, Rights)) {
    Engine.RaiseError(DIRIDI_REMOTENODBUSER, R.Server().Name(), User, DatabaseName);
  }
  R.Out().PackInteger(Rights);
}

void GetServerName(TDIRIDIMainRequest& R) { R.Out().PackString(R.Server().Name()); }

void GetServerDescription(TDIRIDIMainRequest& R) { R.Out().PackString(R.Server().Description()); }

// The time comes from the server object's own clock, so it follows whatever clock the server was
// given.
void GetDateTime(TDIRIDIMainRequest& R) { R.Out().PackDateTime(R.Server().Clock().Now()); }

void GetUTCDateTime(TDIRIDIMainRequest& R) { R.Out().PackDateTime(R.Server().GetUTCDateTime()); }

// A server procedure runs through the engine's procedure hook, which the
// application (or its engine component) sets.
void RunProcedure(TDIRIDIMainRequest& R) {
  const AnsiString Name = R.In().UnpackString();
  // The user's access to the procedure is checked before its parameters are unpacked.
  if (!R.Server().Configuration().CheckForProcedure(R.UserName(), Name)) {
    // The empty arguments fill the places that this message does not use, so that Name lands in
    // the eighth place after the code, where the procedure's name belongs.
    GetEngineManager().RaiseError(kNoSuchProcedure, R.Server().Name(), R.UserName(), {}, {}, {}, {}, {}, Name);
  }
  TDIRIDIProcedureParams Params;
  UnpackParameters(R.In(), Params);
  // Results is a list of its own, so what the procedure returns does not mix with the parameters
  // it was given.
  TDIRIDIProcedureParams Results;
  GetEngineManager().ServerProcedure(&R.Session().SessionManager(), Name, Params, Results);
  // With no results, the reply is a single zero word written here, and PackParameters is not
  // called.
  if (Results.Count() == 0) {
    R.Out().PackWord(0);
  } else {
    PackParameters(R.Out(), Results);
  }
}

}  // namespace

// The answer is a plain function pointer, or nullptr for a code that is not of this group, so the
// caller must test it before calling. A new request needs both a handler above and a case here.
TDIRIDIMainHandler FindSessionHandler(Word RequestCode) {
  switch (RequestCode) {
    case REQUEST_SESSIONPARAMS: return &SessionParams;
    case REQUEST_DELALLMEMTABLES: return &DeleteAllMemoryTables;
    case REQUEST_GETTABLENAMES: return &GetTableNames;
    // The two DATADIR codes are the requests that open and close a database.
    case REQUEST_OPENDATADIR: return &OpenDatabase;
    case REQUEST_CLOSEDATADIR: return &CloseDatabase;
    case REQUEST_ADDPASSWORD: return &AddPassword;
    case REQUEST_DELPASSWORD: return &DeletePassword;
    case REQUEST_DELALLPASSWORDS: return &DeleteAllPasswords;
    case REQUEST_STARTTRANS: return &StartTransaction;
    case REQUEST_COMMITTRANS: return &CommitTransaction;
    case REQUEST_ROLLBACKTRANS: return &RollbackTransaction;
    case REQUEST_BACKUP: return &Backup;
    case REQUEST_BACKUPINFO: return &BackupInfo;
    case REQUEST_RESTORE: return &Restore;
    case REQUEST_MODIFYUSERPASSWORD: return &ModifyUserPassword;
    case REQUEST_GETDBNAMES: return &GetDatabaseNames;
    case REQUEST_GETPROCNAMES: return &GetProcedureNames;
    case REQUEST_GETDBUSER: return &GetDatabaseUser;
    case REQUEST_GETSERVERNAME: return &GetServerName;
    case REQUEST_GETSERVERDESC: return &GetServerDescription;
    case REQUEST_GETDATETIME: return &GetDateTime;
    case REQUEST_GETUTCDATETIME: return &GetUTCDateTime;
    case REQUEST_PROCEDURE: return &RunProcedure;
    default: return nullptr;
  }
}

}  // namespace diridi
