/*
 * Ties a database component to a storage manager held in FHandle, whose being null or not is what
 * the code here takes as closed or open. Connecting first joins the session named by FSessionName,
 * checks the database name against that session's other databases and activates the session, then
 * asks its session manager for the handle. Disconnecting runs the other way: datasets close first,
 * then the handle is given back, and an error kept on the way is raised last. A handle can also be
 * lent by the engine (FBound), and then it is unhooked, not closed. Transactions, backup and
 * restore pass through to the handle and report through the component's events.
 */
#include "engine/components/session/database.h"

#include "engine/components/engine/callback_objects.h"
#include "engine/components/session/close_errors.h"

#include "engine/components/query/query.h"

#include "engine/components/engine/engine_instance.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// Leaves one kind of delimiter for the later tests and trims, which look for backslashes only:
// "data/db/" becomes "data\db\".
WideString Slashed(WideString Value) {
  for (char16_t& C : Value) {
    if (C == u'/') C = u'\\';
  }
  return Value;
}

WideString WithoutTrailingDelims(WideString Value) {
  while (!Value.empty() && Value.back() == u'\\') Value.pop_back();
  return Value;
}

WideString WithoutDelims(WideString Value) {
  while (!Value.empty() && Value.front() == u' ') Value.erase(Value.begin());
  while (!Value.empty() && Value.back() == u' ') Value.pop_back();
  while (!Value.empty() && Value.front() == u'\\') Value.erase(Value.begin());
  return WithoutTrailingDelims(Value);
}

// A null list gives an empty vector, so callers may pass on an optional list unchecked.
std::vector<AnsiString> AnsiList(const TStrings* List) {
  std::vector<AnsiString> Result;
  if (List == nullptr) return Result;
  for (Integer I = 0; I < List->Count(); ++I) Result.push_back(ToAnsi(List->Strings(I)));
  return Result;
}

}  // namespace

// A forward slash is not looked for, so the text should have been through Slashed: "a/b" counts as
// a path only once it is "a\b".
bool IsPathName(const WideString& Name) {
  return Name.find(u':') != WideString::npos || Name.find(u'\\') != WideString::npos;
}

bool IsMemoryName(const WideString& Name) { return SameText(WithoutDelims(Name), u"Memory"); }

// An owner that is a session wins over the default one. With neither, only the name "Default" is
// noted, and BindSession looks it up when the database connects.
TDIRIDIDatabase::TDIRIDIDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  auto* OwnerSession = dynamic_cast<TDIRIDISession*>(AOwner);
  TDIRIDISession* S = OwnerSession != nullptr ? OwnerSession : diridi::Session();
  if (S != nullptr) {
    FSessionName = S->SessionName();
    JoinSession(S);
  } else {
    FSessionName = u"Default";
  }
  AnnounceToOwner();
}

TDIRIDIDatabase::~TDIRIDIDatabase() {
  Destroying(true);
  try {
    // Comes before the session is left, because DoDisconnect needs FSession to close the handle.
    SetConnected(false);
  } catch (...) {
    // Going away regardless.
  }
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

WideString TDIRIDIDatabase::EngineVersion() { return Wide(DIRIDI_ENGINE_VERSION_TEXT); }

void TDIRIDIDatabase::CheckInactive() const {
  if (FHandle != nullptr) DatabaseError("Cannot perform this operation on an open database");
}

void TDIRIDIDatabase::CheckActive() const {
  if (FHandle == nullptr) DatabaseError("Cannot perform this operation on a closed database");
}

// Moves the database between the sessions' lists, leaving the old before entering the new. A null
// session only leaves. FSessionName is not touched, so callers set it themselves.
void TDIRIDIDatabase::JoinSession(TDIRIDISession* NewSession) {
  if (NewSession == FSession) return;
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = NewSession;
  if (FSession != nullptr) FSession->AddDatabase(this);
}

// With Open false this only joins the named session; with Open true it also settles the database
// name and activates the session. Joining comes first since ValidateName searches FSession.
void TDIRIDIDatabase::BindSession(bool Open) {
  TDIRIDISession* Named = GetEngineInstance().GetSessionByName(FSessionName);
  if (Named == nullptr) DatabaseError("Session name '%s' is not valid", {FSessionName});
  JoinSession(Named);
  if (!Open) return;
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The clashing name is dropped, so a later connect of a database that is not temporary stops
    // at "Database name is missing" until a new name is set.
    FDatabaseName.clear();
    throw;
  }
  FSession->SetActive(true);
}

void TDIRIDIDatabase::SessionGone(TDIRIDISession* Gone) {
  if (FSession != Gone) return;
  // Cleared before JoinSession, which would otherwise call RemoveDatabase on the session that is
  // going away. The handle is just forgotten, not closed.
  FSession = nullptr;
  FHandle = nullptr;
  FRefCount = 0;
  FSessionName.clear();
  if (TDIRIDISession* Default = diridi::Session(); Default != nullptr && Default != Gone) {
    JoinSession(Default);
  }
}

// Makes Name free for this database within its session. Another holder of the name is an error,
// unless it is temporary with a reference count of 0; that one is deleted, so pointers to it must
// not be kept across this call.
void TDIRIDIDatabase::ValidateName(const WideString& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TDIRIDIDatabase* Other = FSession->FindDatabase(Name);
  if (Other == nullptr || Other == this) return;
  if (!Other->Temporary() || Other->RefCount() > 0) {
    DatabaseError("Database name '%s' already exists", {Name});
  }
  // Its destructor takes it off the session's list, which frees the name.
  delete Other;
}

void TDIRIDIDatabase::SetDatabaseName(const WideString& Value) {
  const WideString Name = Slashed(Value);
  // While loading, the name is stored unchecked; the check for duplicates then falls to
  // BindSession when the database connects.
  if (Loading()) {
    FDatabaseName = Name;
    return;
  }
  if (Name == FDatabaseName) return;
  CheckInactive();
  if (!Name.empty() && !FTemporary && IsPathName(Name)) {
    DatabaseError("Database name '%s' is not valid", {Name});
  }
  // The result is dropped: the call is there for the error raised on text the engine's code page
  // cannot hold. It runs before ValidateName, which may delete another database.
  ToAnsi(Name);
  ValidateName(Name);
  FDatabaseName = Name;
}

void TDIRIDIDatabase::SetDirectory(const WideString& Value) {
  // The value is normalised before it is compared, so setting "data/db/" over "data\db" counts as
  // no change and is accepted even on an open database.
  SetInactiveText(FDirectory, WithoutTrailingDelims(Slashed(Value)));
}

void TDIRIDIDatabase::SetRemoteDatabase(const WideString& Value) {
  SetInactiveText(FRemoteDatabase, WithoutDelims(Slashed(Value)));
}

// A text property taken as it stands while loading; otherwise only a real
// change, on a closed database, of a text the engine's code page can hold.
void TDIRIDIDatabase::SetInactiveText(WideString& Field, const WideString& Value) {
  if (Loading()) {
    Field = Value;
    return;
  }
  if (Value == Field) return;
  CheckInactive();
  ToAnsi(Value);
  Field = Value;
}

void TDIRIDIDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  // Closes at once only when nothing counts on the connection; with FRefCount above 0 it stays
  // open here.
  if (!Value && FRefCount == 0 && !Loading()) SetConnected(false);
}

void TDIRIDIDatabase::SetKeepTablesOpen(bool Value) {
  CheckInactive();
  FKeepTablesOpen = Value;
}

void TDIRIDIDatabase::SetSessionName(const WideString& Value) {
  if (Loading()) {
    FSessionName = Value;
    return;
  }
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
  if (TDIRIDIEngineInstance* Instance = FindEngineInstance()) {
    // A name that matches no session is kept without error, and the database stays in its former
    // session until BindSession looks the name up again.
    if (TDIRIDISession* Named = Instance->FindSession(Value)) JoinSession(Named);
  }
}

void TDIRIDIDatabase::Loaded() {
  TCustomConnection::Loaded();
  if (!StreamedConnected()) {
    try {
      // Joins without checking the database name or activating the session; both wait for the
      // connect.
      BindSession(false);
    } catch (const EDIRIDIError&) {
      // An unknown session name waits for the connection, which reports it.
    }
  }
}

bool TDIRIDIDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

// Opens the handle in one of three ways: a remote session uses FRemoteDatabase with no directory,
// the memory database gets its path from the session manager, and any other name goes with
// FDirectory.
void TDIRIDIDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty() && !FTemporary) DatabaseError("Database name is missing");
  // Must precede the use of FSession below, as it may replace the session and activates it.
  BindSession(true);
  TDIRIDISessionManager* Manager = FSession->SessionManager();
  if (FSession->SessionType() == stRemote) {
    FHandle = Manager->OpenDatabase(ToAnsi(FRemoteDatabase), {}, FKeepTablesOpen, false, false);
  } else if (IsMemoryName(FDatabaseName)) {
    const AnsiString Name = ToAnsi(WithoutDelims(FDatabaseName));
    AnsiString Path;
    Manager->DoGetPath(Name, Path);
    FHandle = Manager->OpenDatabase(Name, Path, FKeepTablesOpen, false, false);
  } else {
    FHandle = Manager->OpenDatabase(ToAnsi(WithoutDelims(FDatabaseName)), ToAnsi(FDirectory),
                                    FKeepTablesOpen, false, false);
  }
  // Marks the handle as opened through the session manager, so DoDisconnect closes it there.
  FBound = false;
}

// A query passed in is closed and left pointing at this database with the new SQL. Without one, a
// temporary query lives until the return, long enough for its row count to be read.
Integer TDIRIDIDatabase::Execute(const WideString& SQL, const TDIRIDIParams* Params, TDIRIDIQuery* Query) {
  Open();
  std::unique_ptr<TDIRIDIQuery> Temporary;
  if (Query == nullptr) {
    Temporary = std::make_unique<TDIRIDIQuery>(nullptr);
    Query = Temporary.get();
  }
  Query->Close();
  Query->SetSessionName(FSessionName);
  Query->SetDatabaseName(FDatabaseName);
  Query->SetSQL(SQL);
  if (Params != nullptr) Query->Params().AssignValues(*Params);
  Query->ExecSQL();
  return Query->RowsAffected();
}

void TDIRIDIDatabase::CloseDataSets() {
  TCloseErrors Errors;
  CloseDataSets(Errors);
  Errors.Raise();
}

void TDIRIDIDatabase::CloseDataSets(TCloseErrors& Errors) {
  // The former value is put back rather than false, so a nested call does not end the outer one's
  // closing state.
  const bool Was = FClosingDataSets;
  FClosingDataSets = true;
  try {
    // Last first, until none is left; a dataset that did not leave is
    // taken off, so that this ends.
    while (ClientCount() > 0) {
      TConnectionClient* Last = Client(ClientCount() - 1);
      // An error is kept only for a dataset that is now inactive. A client that is no TDataSet, or
      // a dataset still active, ends the loop with its error.
      Errors.Run([&] { Last->CloseClient(); },
                 [&] {
                   const auto* DataSet = dynamic_cast<const TDataSet*>(Last);
                   return DataSet != nullptr && !DataSet->Active();
                 });
      if (ClientCount() > 0 && Client(ClientCount() - 1) == Last) UnRegisterClient(Last);
    }
  } catch (...) {
    FClosingDataSets = Was;
    throw;
  }
  FClosingDataSets = Was;
}

// Say datasets A, B and C close in the order C, B, A. If C closes but raises, its error is kept
// and the work goes on to the end. If B then raises and stays active, that error leaves from
// CloseDataSets, A is not reached and FHandle stays set, so the database is still open.
void TDIRIDIDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  TCloseErrors Errors;
  CloseDataSets(Errors);
  if (FBound) {
    // The holder lets go first: clearing the reference must not free this.
    if (auto* Holder = dynamic_cast<TCallbackDatabase*>(FHandle->CallbackDatabaseObject())) {
      // Only a holder that still refers to this component is told to let go.
      if (Holder->Component() == this) Holder->Release();
    }
    FHandle->SetCallbackDatabaseObject(nullptr);
    FBound = false;
  } else if (FSession != nullptr && FSession->SessionManager() != nullptr) {
    FSession->SessionManager()->CloseDatabase(FHandle, false);
  }
  FHandle = nullptr;
  FRefCount = 0;
  // Raised after the fields are cleared, so the caller sees the error on a database that is
  // already closed.
  Errors.Raise();
}

// ---- Bound to an engine-made database ----

void TDIRIDIDatabase::BindToManager(TDIRIDIDatabaseManager* Manager) {
  // Takes over a manager that is already open, with its name and directory as they stand,
  // bypassing the setters' checks.
  CheckInactive();
  FDatabaseName = ToWide(Manager->Name());
  FDirectory = ToWide(Manager->Directory());
  FHandle = Manager;
  FBound = true;
}

// Forgets the lent manager without calling it; a handle opened by DoConnect is left alone.
void TDIRIDIDatabase::ReleaseBoundManager() {
  if (!FBound) return;
  FHandle = nullptr;
  FRefCount = 0;
  FBound = false;
}

// ---- Transactions ----

void TDIRIDIDatabase::StartTransaction(const TStrings* Tables) {
  CheckActive();
  if (FHandle->InTransaction()) {
    DatabaseError("Database '%s' already has an active transaction", {FDatabaseName});
  }
  // Converted before the event, so a table name that cannot be converted raises before the handler
  // runs.
  const std::vector<AnsiString> List = AnsiList(Tables);
  // Runs before the transaction begins, so a handler that raises prevents it. OnCommit and
  // OnRollback run after the fact, and raising there undoes nothing.
  if (OnStartTransaction) OnStartTransaction(this);
  FHandle->StartTransaction(false, List);
}

void TDIRIDIDatabase::Commit(bool ForceFlush) {
  CheckActive();
  if (!FHandle->InTransaction()) {
    DatabaseError("Database '%s' has no active transaction", {FDatabaseName});
  }
  FHandle->CommitTransaction(ForceFlush, true, false);
  if (OnCommit) OnCommit(this);
}

void TDIRIDIDatabase::Rollback() {
  CheckActive();
  if (!FHandle->InTransaction()) {
    DatabaseError("Database '%s' has no active transaction", {FDatabaseName});
  }
  FHandle->RollbackTransaction(false);
  if (OnRollback) OnRollback(this);
}

// ---- Backup and restore ----

void TDIRIDIDatabase::BackupProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone) {
  // ClientData is the component that Backup registered along with this relay.
  auto* Self = static_cast<TDIRIDIDatabase*>(ClientData);
  if (Self->OnBackupProgress) Self->OnBackupProgress(Self, ToWide(Step), PercentDone);
}

void TDIRIDIDatabase::BackupLogRelay(void* ClientData, const AnsiString& LogMessage) {
  auto* Self = static_cast<TDIRIDIDatabase*>(ClientData);
  if (Self->OnBackupLog) Self->OnBackupLog(Self, ToWide(LogMessage));
}

void TDIRIDIDatabase::RestoreProgressRelay(void* ClientData, const AnsiString& Step, Word PercentDone) {
  auto* Self = static_cast<TDIRIDIDatabase*>(ClientData);
  if (Self->OnRestoreProgress) Self->OnRestoreProgress(Self, ToWide(Step), PercentDone);
}

void TDIRIDIDatabase::RestoreLogRelay(void* ClientData, const AnsiString& LogMessage) {
  auto* Self = static_cast<TDIRIDIDatabase*>(ClientData);
  if (Self->OnRestoreLog) Self->OnRestoreLog(Self, ToWide(LogMessage));
}

bool TDIRIDIDatabase::Backup(const WideString& BackupName, const WideString& BackupDescription,
                             Byte Compression, const TStrings& BackupTables) {
  CheckActive();
  // All texts are converted before the callbacks are set, so a failed conversion leaves none
  // behind.
  const AnsiString Name = ToAnsi(BackupName);
  const AnsiString Description = ToAnsi(BackupDescription);
  const std::vector<AnsiString> Tables = AnsiList(&BackupTables);
  TDIRIDIDatabaseManager* Manager = FHandle;
  Manager->SetSteppedProgressCallback(this, &BackupProgressRelay);
  Manager->SetLogCallback(this, &BackupLogRelay);
  bool Result = false;
  try {
    // The two flags tell the manager whether a progress or log handler is assigned.
    Result = Manager->Backup(Name, Description, Compression, Tables,
                             static_cast<bool>(OnBackupProgress), static_cast<bool>(OnBackupLog));
  } catch (...) {
    // The callbacks carry a pointer to this component, so they are taken off on the error path as
    // well as on the normal one.
    Manager->SetSteppedProgressCallback(nullptr, nullptr);
    Manager->SetLogCallback(nullptr, nullptr);
    throw;
  }
  Manager->SetSteppedProgressCallback(nullptr, nullptr);
  Manager->SetLogCallback(nullptr, nullptr);
  return Result;
}

bool TDIRIDIDatabase::BackupInfo(const WideString& BackupName, WideString& BackupDescription,
                                 TDateTime& BackupDateTime, TStrings& BackupTables) {
  CheckActive();
  AnsiString Description;
  std::vector<AnsiString> Tables;
  const bool Result = FHandle->BackupInfo(ToAnsi(BackupName), Description, BackupDateTime, Tables);
  // The outputs are overwritten whatever the result, so on false the caller's former description
  // and table list are gone too.
  BackupDescription = ToWide(Description);
  BackupTables.BeginUpdate();
  BackupTables.Clear();
  for (const AnsiString& T : Tables) BackupTables.Add(ToWide(T));
  BackupTables.EndUpdate();
  return Result;
}

bool TDIRIDIDatabase::Restore(const WideString& BackupName, const TStrings& BackupTables) {
  CheckActive();
  const AnsiString Name = ToAnsi(BackupName);
  const std::vector<AnsiString> Tables = AnsiList(&BackupTables);
  TDIRIDIDatabaseManager* Manager = FHandle;
  // Backup and Restore set the same two callback slots on the manager, each with its own relays,
  // and both leave them empty.
  Manager->SetSteppedProgressCallback(this, &RestoreProgressRelay);
  Manager->SetLogCallback(this, &RestoreLogRelay);
  bool Result = false;
  try {
    Result = Manager->Restore(Name, Tables, static_cast<bool>(OnRestoreProgress),
                              static_cast<bool>(OnRestoreLog));
  } catch (...) {
    Manager->SetSteppedProgressCallback(nullptr, nullptr);
    Manager->SetLogCallback(nullptr, nullptr);
    throw;
  }
  Manager->SetSteppedProgressCallback(nullptr, nullptr);
  Manager->SetLogCallback(nullptr, nullptr);
  return Result;
}

}  // namespace diridi
