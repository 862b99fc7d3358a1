/*
 * Holds the state of one session: its settings, its passwords, its open databases and the hooks
 * the caller installed. Databases are counted, so OpenDatabase either adds a use to a matching one
 * or registers a new one, and CloseDatabase frees it when the last use ends. Passwords move
 * between a listed and a parked vector and are not destroyed on deletion. For a remote session the
 * password calls, and the database calls unless NoRemoteCall is set, go to the Remote methods
 * instead. Connection settings can change only while disconnected, and other settings are passed
 * on once the session is logged in.
 */
#include "engine/storage/database/session_manager.h"

#include <algorithm>
#include <mutex>

#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/foundation/text/ascii_text.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

// Triggers reach a session's InsideEngine flag through these.
bool GetSessionInsideEngine(const TDIRIDISessionManager* Session) {
  return Session->InsideEngine();
}
void SetSessionInsideEngine(TDIRIDISessionManager* Session, bool Value) {
  Session->SetInsideEngine(Value);
}

// Each session's constructor calls this, but the access functions belong to the whole process;
// call_once installs them a single time even when sessions are made on several threads at once.
void InstallInsideEngineAccess() {
  static std::once_flag Installed;
  std::call_once(Installed, [] {
    SetInsideEngineAccess(TDIRIDIInsideEngineAccess{&GetSessionInsideEngine,
                                                    &SetSessionInsideEngine});
  });
}

AnsiString TrimmedText(const AnsiString& Value) { return AnsiString(TrimBlanks(Value)); }

}  // namespace

TDIRIDISessionManager::TDIRIDISessionManager(TDIRIDIEngineManager* Owner)
    : FEngineManager(Owner), FEncryptPassword(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD) {
  InstallInsideEngineAccess();
  SetPrivateDirectory(OSPathToEnginePath(GetTempDirectory()));
}

TDIRIDISessionManager::~TDIRIDISessionManager() {
  // Statements first (they may use cursors), then the cursors and tables.
  // A statement being reset gives up the other databases its tables used,
  // which may close one: the walk takes each database from the table as
  // it goes, so a database closed meanwhile is skipped.
  for (const bool WithCursors : {false, true}) {
    // The handle starts at 0 again for each pass, so the second pass walks the list from its
    // beginning and finds whatever databases are still registered.
    Integer Handle = 0;
    TDIRIDIHandleObject* Object = nullptr;
    while (FDatabaseManagers.NextObject(Handle, Object)) {
      try {
        // Every Reset has its own try, so one database that fails doesn't keep the others from
        // being reset, and no exception leaves the destructor, which would terminate the program.
        static_cast<TDIRIDIDatabaseManager*>(Object)->Reset(WithCursors);
      } catch (...) {
      }
    }
  }
  // Freed only after both passes, since resetting one database may still need another that its
  // statements used.
  FDatabaseManagers.FreeObjects();
  FCallbackSessionObject.reset();
  // Stops pinging and disconnects.
  FRemote.reset();
}

// ---- Settings ----

AnsiString TDIRIDISessionManager::PrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  // Worked out on each call and not stored, so with no directory set the answer follows the
  // process's current directory.
  return IncludeTrailingPathDelim(OSPathToEnginePath(GetCurrentDirA()));
}

void TDIRIDISessionManager::SetPrivateDirectory(const AnsiString& Value) {
  FPrivateDirectory = IncludeTrailingPathDelim(Value);
}

// The setters from SetProgress to SetLockProtocol store the new value first and then come here, so
// SetSessionParams sees the new state. They return early on an unchanged value, which saves a
// needless call. Before login, or in a local session, the value is just kept.
void TDIRIDISessionManager::SettingChanged() {
  if (FIsRemote && FLoggedIn) SetSessionParams();
}

void TDIRIDISessionManager::SetPing(bool Value) {
  if (Value == FPing) return;
  FPing = Value;
  if (FRemote != nullptr) FRemote->PingSettingsChanged();
}

void TDIRIDISessionManager::SetPingInterval(Word Value) {
  if (Value == FPingInterval) return;
  FPingInterval = Value;
  // With pinging off, a new interval is only stored; SetPing reports the change itself when
  // pinging is turned on later.
  if (FRemote != nullptr && FPing) FRemote->PingSettingsChanged();
}

void TDIRIDISessionManager::SetProgress(Word Value) {
  if (Value == FProgress) return;
  FProgress = Value;
  SettingChanged();
}

void TDIRIDISessionManager::SetForceBufferFlush(bool Value) {
  if (Value == FForceBufferFlush) return;
  FForceBufferFlush = Value;
  SettingChanged();
}

void TDIRIDISessionManager::SetStrictChangeDetection(bool Value) {
  if (Value == FStrictChangeDetection) return;
  FStrictChangeDetection = Value;
  SettingChanged();
}

void TDIRIDISessionManager::SetLockRetries(Byte Value) {
  if (Value == FLockRetries) return;
  FLockRetries = Value;
  SettingChanged();
}

void TDIRIDISessionManager::SetLockWait(Word Value) {
  if (Value == FLockWait) return;
  FLockWait = Value;
  SettingChanged();
}

void TDIRIDISessionManager::SetLockProtocol(Byte Value) {
  if (Value == FLockProtocol) return;
  FLockProtocol = Value;
  SettingChanged();
}

// While connected, the call is ignored without an error, as in the two setters below, so a caller
// that must know has to read the setting back.
void TDIRIDISessionManager::SetIsRemote(bool Value) {
  if (!FConnected) FIsRemote = Value;
}

void TDIRIDISessionManager::SetIsEncrypted(bool Value) {
  if (!FConnected) FIsEncrypted = Value;
}

void TDIRIDISessionManager::SetEncryptPassword(const AnsiString& Value) {
  if (!FConnected) FEncryptPassword = Value;
}

// Parks the caller's password hook while engine code runs and puts it back afterwards. The early
// return matters: a second call with true would otherwise save the emptied hook over the parked
// one and lose it. Calls don't nest: after true, true, false the session is outside again and the
// caller's hook is back.
void TDIRIDISessionManager::SetInsideEngine(bool Value) {
  if (Value == FInsideEngine) return;
  FInsideEngine = Value;
  if (Value) {
    FSavedPasswordHook = FPasswordHook;
    FPasswordHook = {};
  } else {
    // A hook set while inside is dropped here, because the parked one overwrites it.
    FPasswordHook = FSavedPasswordHook;
    FSavedPasswordHook = {};
  }
}

// Code running inside the engine on a server is treated as an ordinary local caller, so this turns
// false for as long as FInsideEngine is set.
bool TDIRIDISessionManager::IsServer() const {
  return FEngineManager != nullptr && FEngineManager->IsServer() && !FInsideEngine;
}

bool TDIRIDISessionManager::HasOpenDirectories() const {
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  // Starting from handle 0, one step of the walk succeeds exactly when at least one database is
  // registered.
  return FDatabaseManagers.NextObject(Handle, Object);
}

AnsiString TDIRIDISessionManager::GetRemoteLocation() const {
  if (!FIsRemote) return {};
  return FHost.empty() ? FAddress : FHost;
}

// ---- Passwords ----

Integer TDIRIDISessionManager::FindListedPassword(const AnsiString& Value) const {
  for (std::size_t I = 0; I < FPasswords.size(); ++I) {
    if (FPasswords[I]->ComparePassword(Value)) return static_cast<Integer>(I);
  }
  return -1;
}

void TDIRIDISessionManager::AddPassword(const AnsiString& Value) {
  if (FIsRemote) {
    RemoteAddPassword(Value);
    return;
  }
  // An empty text is never a password, and a listed one isn't added twice, so a single
  // DeletePassword is enough to remove it.
  if (Value.empty() || FindListedPassword(Value) >= 0) return;
  const auto Parked = std::find_if(FPasswordStack.begin(), FPasswordStack.end(),
                                   [&](const auto& P) { return P->ComparePassword(Value); });
  // Reusing the parked object keeps its address and cipher. Adding "a", deleting it and adding it
  // again lists the same object that tables opened the first time may still refer to.
  if (Parked != FPasswordStack.end()) {
    FPasswords.push_back(std::move(*Parked));
    // The move left a null pointer in this slot, and the next search would dereference it if it
    // stayed.
    FPasswordStack.erase(Parked);
    return;
  }
  auto NewPassword = std::make_unique<TDIRIDIPassword>();
  NewPassword->Initialize(Value);
  FPasswords.push_back(std::move(NewPassword));
}

void TDIRIDISessionManager::DeletePassword(const AnsiString& Value) {
  if (FIsRemote) {
    RemoteDeletePassword(Value);
    return;
  }
  const Integer Index = FindListedPassword(Value);
  if (Index < 0) return;
  // Parked instead of freed, because open tables may still use the object and table managers may
  // share its cipher. It is no longer found by text or digest, so it can't open further tables.
  FPasswordStack.push_back(std::move(FPasswords[static_cast<std::size_t>(Index)]));
  FPasswords.erase(FPasswords.begin() + Index);
}

void TDIRIDISessionManager::DeleteAllPasswords() {
  if (FIsRemote) {
    RemoteDeleteAllPasswords();
    return;
  }
  // Taken from the back, so no entries have to shift; the passwords land on the stack in reverse
  // order, which doesn't matter as the stack is searched by text.
  while (!FPasswords.empty()) {
    FPasswordStack.push_back(std::move(FPasswords.back()));
    FPasswords.pop_back();
  }
}

bool TDIRIDISessionManager::CheckForPassword(const AnsiString& Value) const {
  return FindListedPassword(Value) >= 0;
}

// The session keeps ownership of the result. The pointer stays good after DeletePassword, which
// only moves the object to the stack.
TDIRIDIPassword* TDIRIDISessionManager::GetDataPassword(const AnsiString& Value) const {
  const Integer Index = FindListedPassword(Value);
  return Index < 0 ? nullptr : FPasswords[static_cast<std::size_t>(Index)].get();
}

// Each listed password deciphers the stored digest with its own cipher until one yields its own
// digest, so the cost grows with the list. Null means that no listed password fits, not that the
// table is unencrypted.
TDIRIDIPassword* TDIRIDISessionManager::FindPasswordByDigest(const TMD5Digest& Digest) const {
  for (const auto& Password : FPasswords) {
    if (Password->CompareDigest(Digest)) return Password.get();
  }
  return nullptr;
}

bool TDIRIDISessionManager::AskForPassword() {
  // Without a hook the answer is false, which is also the case inside the engine until a hook is
  // set there.
  if (FPasswordHook.Callback == nullptr) return false;
  return FPasswordHook.Callback(FPasswordHook.ClientData);
}

// ---- Databases ----

std::vector<TDIRIDIDatabaseManager*> TDIRIDISessionManager::OpenDatabaseManagers() const {
  // The result is a snapshot of plain pointers, so a caller that closes databases while looping
  // over it may meet one already freed. The destructor walks the live list for that reason.
  std::vector<TDIRIDIDatabaseManager*> Result;
  Integer Handle = 0;
  TDIRIDIHandleObject* Object = nullptr;
  while (FDatabaseManagers.NextObject(Handle, Object)) {
    Result.push_back(static_cast<TDIRIDIDatabaseManager*>(Object));
  }
  return Result;
}

// Directories, and names when CompareNames is set, match without regard to ASCII case or
// surrounding blanks. With CompareNames false, the first database in the directory is taken
// whatever its name.
TDIRIDIDatabaseManager* TDIRIDISessionManager::FindLocalDatabase(const AnsiString& DatabaseName,
                                                                 const AnsiString& Directory,
                                                                 bool CompareNames) const {
  for (TDIRIDIDatabaseManager* Database : OpenDatabaseManagers()) {
    if (!SameTextAscii(TrimBlanks(Database->Directory()), TrimBlanks(Directory))) continue;
    if (CompareNames && !SameTextAscii(TrimBlanks(Database->Name()), TrimBlanks(DatabaseName))) {
      continue;
    }
    return Database;
  }
  return nullptr;
}

TDIRIDIDatabaseManager* TDIRIDISessionManager::FindDatabaseByName(
    const AnsiString& DatabaseName) const {
  for (TDIRIDIDatabaseManager* Database : OpenDatabaseManagers()) {
    if (SameTextAscii(TrimBlanks(Database->Name()), TrimBlanks(DatabaseName))) return Database;
  }
  return nullptr;
}

TDIRIDIDatabaseManager* TDIRIDISessionManager::AddDatabaseManager(const AnsiString& DatabaseName,
                                                                  const AnsiString& Directory,
                                                                  bool KeepSharedTablesOpen) {
  auto Database = std::make_unique<TDIRIDIDatabaseManager>(this, DatabaseName, Directory);
  Database->SetKeepTablesOpen(KeepSharedTablesOpen);
  // The unique_ptr keeps ownership until the end, so the object is freed if registering it throws.
  // The new database starts with one use, that of the caller.
  FDatabaseManagers.AddObject(Database.get(), false);
  Database->IncUseCount();
  return Database.release();
}

// Each successful local open must be matched by one CloseDatabase: opening the same directory
// twice returns the same manager with two uses, and the second close frees it.
// KeepSharedTablesOpen takes effect only when a manager is created; one found open keeps its
// setting.
TDIRIDIDatabaseManager* TDIRIDISessionManager::OpenDatabase(const AnsiString& DatabaseName,
                                                            const AnsiString& DatabasePath,
                                                            bool KeepSharedTablesOpen,
                                                            bool NoRemoteCall,
                                                            bool CompareNames) {
  if (FIsRemote) {
    if (!NoRemoteCall) return RemoteOpenDatabase(DatabaseName, KeepSharedTablesOpen);
    // With no server call, a remote database is identified by name alone, because it is registered
    // with an empty directory.
    if (TDIRIDIDatabaseManager* Open = FindDatabaseByName(DatabaseName)) {
      Open->IncUseCount();
      return Open;
    }
    return AddDatabaseManager(DatabaseName, AnsiString(), KeepSharedTablesOpen);
  }
  AnsiString Directory = IncludeTrailingPathDelim(NormalizePathDelimiters(DatabasePath));
  // A blank path overrides the directory computed above: a memory database gets none, and any
  // other falls back to the current directory.
  if (TrimmedText(DatabasePath).empty()) {
    Directory = IsMemoryDatabaseName(DatabaseName)
                    ? AnsiString()
                    : IncludeTrailingPathDelim(OSPathToEnginePath(GetCurrentDirA()));
  }
  if (TDIRIDIDatabaseManager* Open = FindLocalDatabase(DatabaseName, Directory, CompareNames)) {
    Open->IncUseCount();
    return Open;
  }
  return AddDatabaseManager(DatabaseName, Directory, KeepSharedTablesOpen);
}

// Null, an unregistered manager or one without uses is ignored, so the use count can't drop below
// zero.
void TDIRIDISessionManager::CloseDatabase(TDIRIDIDatabaseManager* ExistingDatabaseManager,
                                          bool NoRemoteCall) {
  if (ExistingDatabaseManager == nullptr || ExistingDatabaseManager->Handle() == 0 ||
      ExistingDatabaseManager->UseCount() == 0) {
    return;
  }
  ExistingDatabaseManager->DecUseCount();
  // A manager whose Reset is running must stay alive and registered even at zero uses, since that
  // Reset is still working on it.
  if (ExistingDatabaseManager->UseCount() > 0 || ExistingDatabaseManager->Resetting()) return;
  // Leaves the list before the server call and Reset, so no lookup made meanwhile can hand out a
  // database that is about to go. From the next line on the unique_ptr frees it on every way out,
  // also when Reset throws.
  FDatabaseManagers.RemoveObject(ExistingDatabaseManager, false);
  std::unique_ptr<TDIRIDIDatabaseManager> Database(ExistingDatabaseManager);
  if (FIsRemote && !NoRemoteCall) {
    try {
      RemoteCloseDatabase(Database.get());
    } catch (...) {
      // A server that cannot be told keeps no state the client relies on.
    }
  }
  Database->Reset(false);
}

// ---- Hooks ----

void TDIRIDISessionManager::SetPasswordCallback(void* ClientData,
                                                pDIRIDIPasswordCallback Callback) {
  // Inside the engine this is the hook that answers there (a session
  // component's password event); leaving puts the parked one back.
  FPasswordHook = {ClientData, Callback};
}

void TDIRIDISessionManager::SetGetPathCallback(void* ClientData, pDIRIDIGetPathCallback Callback) {
  FGetPathHook = {ClientData, Callback};
}

void TDIRIDISessionManager::SetGetRightsCallback(void* ClientData,
                                                 pDIRIDIGetRightsCallback Callback) {
  FGetRightsHook = {ClientData, Callback};
}

void TDIRIDISessionManager::SetCheckRightsCallback(void* ClientData,
                                                   pDIRIDICheckRightsCallback Callback) {
  FCheckRightsHook = {ClientData, Callback};
}

void TDIRIDISessionManager::SetProcedureProgressCallback(void* ClientData,
                                                         pDIRIDIProcedureProgressCallback Callback) {
  FProcedureProgressHook = {ClientData, Callback};
}

void TDIRIDISessionManager::CheckCallbacks(void* NewClientData) {
  // Inside the engine the caller's hook is the parked one, so that one gets the new client data; a
  // hook set inside keeps its own.
  auto& Password = FInsideEngine ? FSavedPasswordHook : FPasswordHook;
  if (Password.Callback != nullptr) Password.ClientData = NewClientData;
  if (FGetPathHook.Callback != nullptr) FGetPathHook.ClientData = NewClientData;
  if (FGetRightsHook.Callback != nullptr) FGetRightsHook.ClientData = NewClientData;
  if (FCheckRightsHook.Callback != nullptr) FCheckRightsHook.ClientData = NewClientData;
  if (FProcedureProgressHook.Callback != nullptr) FProcedureProgressHook.ClientData = NewClientData;
  // The remote side and the open databases are told as well, so that they can update their own
  // hooks.
  if (FRemote != nullptr) FRemote->CheckCallbacks(NewClientData);
  for (TDIRIDIDatabaseManager* Database : OpenDatabaseManagers()) {
    Database->CheckCallbacks(NewClientData);
  }
}

// Without a hook Path stays as the caller passed it, so it must already hold a usable default; the
// same goes for Rights in DoGetRights and Abort in DoProcedureProgress.
void TDIRIDISessionManager::DoGetPath(const AnsiString& DatabaseName, AnsiString& Path) {
  if (FGetPathHook.Callback != nullptr) FGetPathHook.Callback(FGetPathHook.ClientData, DatabaseName, Path);
}

void TDIRIDISessionManager::DoGetRights(const AnsiString& DatabaseName, Integer& Rights) {
  if (FGetRightsHook.Callback != nullptr) {
    FGetRightsHook.Callback(FGetRightsHook.ClientData, DatabaseName, Rights);
  }
}

void TDIRIDISessionManager::DoCheckRights(TDIRIDIDatabaseManager* DatabaseManager,
                                          Byte RightToCheck) {
  // With no hook installed, nothing is checked and the call simply returns.
  if (FCheckRightsHook.Callback != nullptr) {
    FCheckRightsHook.Callback(FCheckRightsHook.ClientData, DatabaseManager, RightToCheck);
  }
}

void TDIRIDISessionManager::DoProcedureProgress(const AnsiString& Status, Word PercentDone,
                                                bool& Abort) {
  if (FProcedureProgressHook.Callback != nullptr) {
    FProcedureProgressHook.Callback(FProcedureProgressHook.ClientData, Status, PercentDone, Abort);
  }
}

}  // namespace diridi
