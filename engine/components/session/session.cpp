/*
 * Turns a session component's stored settings into an open engine session manager, keeps the list
 * of databases that run on it, and passes the engine's questions and progress on to event
 * handlers. Opening runs from SetActive to DoOpen, which starts the engine, gets a manager,
 * configures it and, for a remote session, connects and logs in. DoClose takes the databases down
 * first and then hands the manager back. A session can instead be bound to a manager the engine
 * made; it then borrows that manager and only detaches from it. Setters either refuse an open
 * session or store the value and also pass it to the live manager. The database list is shared
 * under FDatabaseLock.
 */
#include "engine/components/session/session.h"

#include "engine/components/engine/callback_objects.h"

#include <algorithm>

#include "engine/components/engine/engine_instance.h"
#include "engine/components/params/param_records.h"
#include "engine/components/session/close_errors.h"
#include "engine/components/session/database.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os/os_system.h"
#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/procedure_params.h"
#include "engine/storage/remote/session_remote.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/dialog_hooks.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// A plain pointer that owns nothing. The destructor of the session it points to resets it, so
// Session() can return null.
TDIRIDISession* gDefaultSession = nullptr;

}  // namespace

TDIRIDISession* Session() { return gDefaultSession; }
void SetDefaultSession(TDIRIDISession* Value) { gDefaultSession = Value; }

TDIRIDISession::TDIRIDISession(TComponent* AOwner)
    : TComponent(AOwner), FRemoteParams(std::make_unique<TDIRIDIParams>(this)) {
  // Only a sibling with automatic naming bars a new session; ordinary siblings are accepted. The
  // test runs before AddSession, so a refusal leaves no entry in the engine instance.
  if (AOwner != nullptr) {
    for (Integer I = 0; I < AOwner->ComponentCount(); ++I) {
      auto* Other = dynamic_cast<TDIRIDISession*>(AOwner->Components(I));
      if (Other != nullptr && Other != this && Other->FAutoSessionName) {
        DatabaseError("This auto-session already exists");
      }
    }
  }
  FRemoteEncryptionPassword = Wide(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  FPrivateDir = ToWide(OSPathToEnginePath(GetTempDirectory()));
  GetEngineInstance().AddSession(this);
  AnnounceToOwner();
}

TDIRIDISession::~TDIRIDISession() {
  Destroying(true);
  // Destructors are noexcept by default, so an error that left this one would end the program.
  try {
    SetActive(false);
  } catch (...) {
    // Going away regardless; the manager was handed back or never made.
  }
  if (FAutoSessionName && FSessionNumber >= 0) {
    if (TDIRIDIEngineInstance* Instance = FindEngineInstance()) Instance->ReleaseSessionNumber(FSessionNumber);
  }
  // Frees the owned components while the database list and the engine registration still exist,
  // since they may use both on their way out.
  DestroyComponents();
  // Databases of other owners move to the default session.
  std::vector<TDIRIDIDatabase*> Left;
  {
    // The list is emptied in one step, so a SessionGone that comes back to RemoveDatabase finds
    // nothing to erase and cannot disturb the loop over Left.
    std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
    Left.swap(FDatabases);
  }
  for (TDIRIDIDatabase* D : Left) D->SessionGone(this);
  if (TDIRIDIEngineInstance* Instance = FindEngineInstance()) Instance->RemoveSession(this);
  if (gDefaultSession == this) gDefaultSession = nullptr;
}

WideString TDIRIDISession::EngineVersion() { return Wide(DIRIDI_ENGINE_VERSION_TEXT); }

// ---- Opening and closing ----

void TDIRIDISession::SetActive(bool Value) {
  // While the component is being loaded the value is only remembered, because the name and
  // settings that opening needs may not have been read yet. Loaded applies it.
  if (Loading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    DoOpen();
  } else {
    DoClose();
  }
}

void TDIRIDISession::Loaded() {
  // Must come before SetActive: while Loading() is still true, SetActive would only store the
  // value again.
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

TDIRIDISessionManager* TDIRIDISession::Handle() {
  // Asking for the handle opens a closed session. During loading SetActive only records the wish,
  // so the result can still be null.
  if (FHandle == nullptr) SetActive(true);
  return FHandle;
}

void TDIRIDISession::DoOpen() {
  TDIRIDIEngineInstance& Instance = GetEngineInstance();
  Instance.SetActive(true);
  // Runs before the name is tested and before a manager exists, so a handler can still supply the
  // session name or change settings that an open session refuses.
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError("Session name is missing");
  // Every other session opens the default session before itself. The comparison with this keeps
  // the default session from calling itself.
  if (gDefaultSession != nullptr && gDefaultSession != this) gDefaultSession->SetActive(true);

  TDIRIDIEngineManager& Engine = Instance.Handle();
  // FHandle is set before the configuration starts, so that a failure in any later step lets
  // DoClose find the manager and hand it back.
  FHandle = Engine.StartSession();
  try {
    // For an automatic session with component name "Session1" and number 0, the session name is
    // "Session1_1" and the manager's name becomes "Session1_1_0".
    FHandle->SetName(ToAnsi(FSessionName) + "_" + std::to_string(FSessionNumber));
    FHandle->SetPrivateDirectory(ToAnsi(FPrivateDir));
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(FLockProtocol);
    FHandle->SetProgress(FProgressSteps);
    // Inside the engine first: the relay set after it is the hook that
    // answers (set before, it would be parked and OnPassword never fire).
    FHandle->SetInsideEngine(true);
    FHandle->SetPasswordCallback(this, &PasswordRelay);
    // Host, credentials, encryption and timing are handed over before Connect, which is the first
    // step to work with the remote side.
    if (FSessionType == stRemote) {
      FHandle->SetIsEncrypted(FRemoteEncryption);
      FHandle->SetEncryptPassword(ToAnsi(FRemoteEncryptionPassword));
      FHandle->SetCompression(FRemoteCompression);
      FHandle->SetHost(ToAnsi(FRemoteHost));
      FHandle->SetAddress(ToAnsi(FRemoteAddress));
      FHandle->SetPort(FRemotePort);
      FHandle->SetService(ToAnsi(FRemoteService));
      FHandle->SetTracing(FRemoteTrace);
      FHandle->SetUserName(ToAnsi(FRemoteUser));
      FHandle->SetPassword(ToAnsi(FRemotePassword));
      FHandle->SetTimeOut(FRemoteTimeout);
      FHandle->SetPing(FRemotePing);
      FHandle->SetPingInterval(FRemotePingInterval);
      // Has to precede RegisterRemoteRelays, which returns without doing anything when the manager
      // is not remote.
      FHandle->SetIsRemote(true);
      TDIRIDIRemoteSession& Remote = FHandle->Remote();
      Remote.Connect();
      RegisterRemoteRelays(true);
      // Only a handler or a dialog can give other credentials; without
      // either a refusal raises 11287 at once.
      if (OnRemoteLogin || RemoteLoginDialog()) Remote.SetLoginCallback(this, &LoginRelay);
      try {
        // The login callback is installed for this login only and is withdrawn on success as well
        // as on failure.
        Remote.Login();
        FHandle->SetSessionParams();
      } catch (...) {
        Remote.SetLoginCallback(nullptr, nullptr);
        throw;
      }
      Remote.SetLoginCallback(nullptr, nullptr);
    } else {
      FHandle->SetIsRemote(false);
    }
  } catch (...) {
    // A half-opened manager goes back through the normal closing path, so OnShutdown can fire for
    // a session that never finished opening.
    try {
      DoClose();
    } catch (...) {
      // The first error is the one the caller sees.
    }
    throw;
  }
}

void TDIRIDISession::RegisterRemoteRelays(bool On) {
  // Serves both directions: with On false each hook gets null data and a null function. The hooks
  // hold this as a raw pointer, so they must be withdrawn before the session lets go of the
  // manager. The login hook is only cleared here, because DoOpen decides whether to set it.
  if (FHandle == nullptr || !FHandle->IsRemote()) return;
  TDIRIDIRemoteSession& Remote = FHandle->Remote();
  void* Data = On ? this : nullptr;
  Remote.SetSendCallback(Data, On ? &SendRelay : nullptr);
  Remote.SetReceiveCallback(Data, On ? &ReceiveRelay : nullptr);
  Remote.SetTraceCallback(Data, On ? &TraceRelay : nullptr);
  Remote.SetTimeoutCallback(Data, On ? &TimeoutRelay : nullptr);
  Remote.SetReconnectCallback(Data, On ? &ReconnectRelay : nullptr);
  Remote.SetProcedureProgressCallback(Data, On ? &ProcedureProgressRelay : nullptr);
  if (!On) Remote.SetLoginCallback(nullptr, nullptr);
}

void TDIRIDISession::DoClose() {
  if (FHandle == nullptr) return;
  // A database that closes but raises (the server out of reach) does not
  // keep the session open: its error is raised when the session is closed.
  TCloseErrors Errors;
  {
    // Closing or freeing a database can come back to the list methods on this thread, which lock
    // again; the recursive mutex allows that.
    std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
    // Works on a copy because the list may change during the loop, and goes backwards so that the
    // database added last closes first.
    const std::vector<TDIRIDIDatabase*> Databases = FDatabases;
    for (auto It = Databases.rbegin(); It != Databases.rend(); ++It) {
      TDIRIDIDatabase* D = *It;
      // An earlier step may have freed this database. The pointer is only compared until it is
      // known to be listed still.
      if (std::find(FDatabases.begin(), FDatabases.end(), D) == FDatabases.end()) continue;
      // A bound database has a manager the engine made, so it is left alone here and let go in
      // ReleaseBoundManager.
      if (D->Bound()) continue;
      // A temporary database is freed whatever its user count; one made by the program is only
      // disconnected and can be used again.
      if (D->Temporary()) {
        delete D;
      } else {
        // The second function tells Errors whether the database did end up closed, which separates
        // an error that can wait from a database that is still open.
        Errors.Run([&] { D->SetConnected(false); }, [&] { return !D->Connected(); });
      }
    }
  }
  TDIRIDISessionManager* Manager = FHandle;
  // A borrowed manager stays with the engine. Only the references back to this component are
  // removed, so the manager cannot call into it later.
  if (FBound) {
    // The holder lets go first: clearing the reference must not free this.
    if (auto* Holder = dynamic_cast<TCallbackSession*>(Manager->CallbackSessionObject())) {
      if (Holder->Component() == this) Holder->Release();
    }
    Manager->SetPasswordCallback(nullptr, nullptr);
    Manager->SetCallbackSessionObject(nullptr);
    FBound = false;
  } else {
    if (Manager->IsRemote()) {
      // Logout comes before the relays go, so its traffic can still be reported, and both need the
      // manager before CloseSession takes it back.
      Manager->Remote().Logout();
      RegisterRemoteRelays(false);
    }
    if (TDIRIDIEngineManager* Engine = FindEngineManager()) Engine->CloseSession(Manager);
  }
  // Cleared before OnShutdown, so a handler sees no manager any more. Kept errors are raised last,
  // when the state is settled.
  FHandle = nullptr;
  if (OnShutdown) OnShutdown(this);
  Errors.Raise();
}

void TDIRIDISession::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an active session");
}

void TDIRIDISession::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on an inactive session");
}

TDIRIDISessionManager& TDIRIDISession::ActiveManager() const {
  // Unlike Handle(), this raises on a closed session and does not open it.
  CheckActive();
  return *FHandle;
}

// ---- Names ----

void TDIRIDISession::SetSessionName(const WideString& Value) {
  if (Value == FSessionName) return;
  // Under automatic naming only UpdateAutoSessionName may change the name; it marks its own call
  // with FUpdatingAutoSessionName.
  if (FAutoSessionName && !FUpdatingAutoSessionName) {
    DatabaseError("Cannot perform this operation on the active auto-session");
  }
  CheckInactive();
  // An empty name is accepted without the uniqueness test. It is refused only when the session
  // opens.
  if (!Value.empty()) {
    TDIRIDISession* Other = GetEngineInstance().FindSession(Value);
    if (Other != nullptr && Other != this) DatabaseError("Session name '%s' already exists", {Value});
  }
  FSessionName = Value;
}

void TDIRIDISession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    if (Owner() != nullptr) {
      // Stricter than the constructor: any other session with the same owner is refused, whether
      // it names itself or not.
      for (Integer I = 0; I < Owner()->ComponentCount(); ++I) {
        auto* Other = dynamic_cast<TDIRIDISession*>(Owner()->Components(I));
        if (Other != nullptr && Other != this) {
          DatabaseError("The active auto-session can be the only active session");
        }
      }
    }
    FSessionNumber = GetEngineInstance().AllocateSessionNumber();
    FAutoSessionName = true;
    // The new name may be taken already. In that case the flag is reset and the number given back,
    // so the session is as it was before the call.
    try {
      UpdateAutoSessionName();
    } catch (...) {
      FAutoSessionName = false;
      GetEngineInstance().ReleaseSessionNumber(FSessionNumber);
      FSessionNumber = -1;
      throw;
    }
    return;
  }
  // Switching off works on an open session too. The current session name stays; only the number
  // returns to the engine instance.
  FAutoSessionName = false;
  GetEngineInstance().ReleaseSessionNumber(FSessionNumber);
  FSessionNumber = -1;
}

void TDIRIDISession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    // The visible number starts at one: component name "Session1" with number 0 gives
    // "Session1_1". The mark is reset on both ways out, otherwise later outside changes of the
    // name would pass.
    const WideString NewName = Name() + u"_" + Wide(std::to_string(FSessionNumber + 1));
    SetSessionName(NewName);
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  ShareSessionName();
}

void TDIRIDISession::ShareSessionName() {
  if (Owner() == nullptr) return;
  // Gives the name to the components that are already with the same owner; Notification does it
  // for those inserted later. Holders that have the name are skipped, so their setters run only
  // for a real change.
  for (Integer I = 0; I < Owner()->ComponentCount(); ++I) {
    auto* Holder = dynamic_cast<TDIRIDISessionNameHolder*>(Owner()->Components(I));
    if (Holder != nullptr && Holder->SessionName() != FSessionName) Holder->SetSessionName(FSessionName);
  }
}

void TDIRIDISession::SetName(const WideString& Value) {
  TComponent::SetName(Value);
  // The automatic name is built from the component name, so a rename has to rebuild it.
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TDIRIDISession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opInsert && FAutoSessionName && AComponent != this) {
    if (auto* Holder = dynamic_cast<TDIRIDISessionNameHolder*>(AComponent)) {
      if (Holder->SessionName() != FSessionName) Holder->SetSessionName(FSessionName);
    }
  }
}

// ---- Settings ----

void TDIRIDISession::SetForceBufferFlush(bool Value) {
  if (Value == FForceBufferFlush) return;
  FForceBufferFlush = Value;
  if (FHandle != nullptr) FHandle->SetForceBufferFlush(Value);
}

void TDIRIDISession::SetLockRetryCount(Byte Value) {
  if (Value == FLockRetryCount) return;
  FLockRetryCount = Value;
  if (FHandle != nullptr) FHandle->SetLockRetries(Value);
}

void TDIRIDISession::SetLockWaitTime(Word Value) {
  if (Value == FLockWaitTime) return;
  FLockWaitTime = Value;
  if (FHandle != nullptr) FHandle->SetLockWait(Value);
}

void TDIRIDISession::SetLockProtocol(TLockProtocol Value) {
  if (Value == FLockProtocol) return;
  FLockProtocol = Value;
  if (FHandle != nullptr) FHandle->SetLockProtocol(Value);
}

void TDIRIDISession::SetProgressSteps(Word Value) {
  // Values above 100 are ignored, not cut down: 100 is stored, while 101 leaves the old setting in
  // place.
  if (Value > 100 || Value == FProgressSteps) return;
  FProgressSteps = Value;
  if (FHandle != nullptr) FHandle->SetProgress(Value);
}

void TDIRIDISession::SetStrictChangeDetection(bool Value) {
  if (Value == FStrictChangeDetection) return;
  FStrictChangeDetection = Value;
  if (FHandle != nullptr) FHandle->SetStrictChangeDetection(Value);
}

void TDIRIDISession::SetPrivateDir(const WideString& Value) {
  if (Value == FPrivateDir) return;
  // Converted before anything is stored, so a text that makes ToAnsi raise leaves both the field
  // and the manager unchanged.
  const AnsiString Engine = ToAnsi(Value);
  FPrivateDir = Value;
  if (FHandle != nullptr) FHandle->SetPrivateDirectory(Engine);
}

void TDIRIDISession::SetSessionType(TSessionType Value) {
  // The equal value returns before the check, so assigning the current type to an open session is
  // not an error. DoOpen is where the type takes effect.
  if (Value == FSessionType) return;
  CheckInactive();
  FSessionType = Value;
}

void TDIRIDISession::SetRemoteEncryption(bool Value) {
  if (Value == FRemoteEncryption) return;
  CheckInactive();
  FRemoteEncryption = Value;
}

void TDIRIDISession::SetRemoteText(WideString& Field, const WideString& Value) {
  if (Value == Field) return;
  CheckInactive();
  // The result is dropped on purpose: the call only lets a text that cannot be converted raise
  // here, before it is stored, and not later in DoOpen.
  ToAnsi(Value);
  Field = Value;
}

void TDIRIDISession::SetRemoteEncryptionPassword(const WideString& Value) {
  SetRemoteText(FRemoteEncryptionPassword, Value);
}
void TDIRIDISession::SetRemoteHost(const WideString& Value) { SetRemoteText(FRemoteHost, Value); }
void TDIRIDISession::SetRemoteAddress(const WideString& Value) { SetRemoteText(FRemoteAddress, Value); }
void TDIRIDISession::SetRemoteService(const WideString& Value) { SetRemoteText(FRemoteService, Value); }
void TDIRIDISession::SetRemoteUser(const WideString& Value) { SetRemoteText(FRemoteUser, Value); }
void TDIRIDISession::SetRemotePassword(const WideString& Value) { SetRemoteText(FRemotePassword, Value); }

void TDIRIDISession::SetRemotePort(Integer Value) {
  if (Value == FRemotePort) return;
  CheckInactive();
  FRemotePort = Value;
}

void TDIRIDISession::SetRemoteCompression(Byte Value) {
  if (Value == FRemoteCompression) return;
  FRemoteCompression = Value;
  if (FHandle != nullptr) FHandle->SetCompression(Value);
}

void TDIRIDISession::SetRemoteTrace(bool Value) {
  if (Value == FRemoteTrace) return;
  FRemoteTrace = Value;
  if (FHandle != nullptr) FHandle->SetTracing(Value);
}

void TDIRIDISession::SetRemoteTimeout(Word Value) {
  // Raised to the minimum before the comparison: 10 becomes 60, and if 60 is already stored
  // nothing happens.
  Value = std::max<Word>(Value, 60);
  if (Value == FRemoteTimeout) return;
  FRemoteTimeout = Value;
  if (FHandle != nullptr) FHandle->SetTimeOut(Value);
}

void TDIRIDISession::SetRemotePing(bool Value) {
  if (Value == FRemotePing) return;
  FRemotePing = Value;
  if (FHandle != nullptr) FHandle->SetPing(Value);
}

void TDIRIDISession::SetRemotePingInterval(Word Value) {
  // Same order as the timeout, with 30 as the minimum: 5 is stored as 30.
  Value = std::max<Word>(Value, 30);
  if (Value == FRemotePingInterval) return;
  FRemotePingInterval = Value;
  if (FHandle != nullptr) FHandle->SetPingInterval(Value);
}

WideString TDIRIDISession::CurrentRemoteUser() const {
  // Asks the manager and not FRemoteUser, so a closed session gives an empty text even when a user
  // is set.
  return FHandle != nullptr ? ToWide(FHandle->UserName()) : WideString();
}

Integer TDIRIDISession::CurrentRemoteID() const { return FHandle != nullptr ? FHandle->RemoteID() : 0; }

WideString TDIRIDISession::CurrentServerUser() const {
  // DoOpen switches InsideEngine on as well, so this condition does not tell a bound session from
  // one opened here.
  return FHandle != nullptr && FHandle->InsideEngine() ? ToWide(FHandle->UserName()) : WideString();
}

WideString TDIRIDISession::CurrentServerUserAddress() const {
  return FHandle != nullptr && FHandle->InsideEngine() ? ToWide(FHandle->Address()) : WideString();
}

// ---- Databases ----

void TDIRIDISession::AddDatabase(TDIRIDIDatabase* Database) {
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  // Adding a listed database again changes nothing, so one RemoveDatabase is enough to take it
  // off.
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) {
    FDatabases.push_back(Database);
  }
}

void TDIRIDISession::RemoveDatabase(TDIRIDIDatabase* Database) {
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), Database), FDatabases.end());
}

Integer TDIRIDISession::DatabaseCount() {
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  return static_cast<Integer>(FDatabases.size());
}

TDIRIDIDatabase* TDIRIDISession::GetDatabase(Integer Index) {
  // The lock covers this one call. A caller that counts with DatabaseCount and then indexes must
  // expect the list to change in between.
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  if (Index < 0 || Index >= static_cast<Integer>(FDatabases.size())) {
    throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return FDatabases[static_cast<std::size_t>(Index)];
}

TDIRIDIDatabase* TDIRIDISession::FindDatabase(const WideString& DatabaseName) {
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  for (TDIRIDIDatabase* D : FDatabases) {
    // Names compare without regard to case, and the first match in the order of joining wins.
    if (SameText(D->DatabaseName(), DatabaseName)) return D;
  }
  return nullptr;
}

TDIRIDIDatabase* TDIRIDISession::OpenDatabase(const WideString& DatabaseName) {
  SetActive(true);
  TDIRIDIDatabase* Database = FindDatabase(DatabaseName);
  bool Made = false;
  if (Database == nullptr) {
    Database = new TDIRIDIDatabase(this);
    Made = true;
    try {
      // Has to come before SetDatabaseName, which takes a path as a name only from a temporary
      // database.
      Database->SetTemporary(true);
      Database->SetDatabaseName(DatabaseName);
      // In a remote session "Sales" becomes the remote database name. In a local one "C:\Data"
      // also becomes the directory, while "Memory" and a plain name set no directory.
      if (FSessionType == stRemote) {
        Database->SetRemoteDatabase(DatabaseName);
      } else if (IsPathName(DatabaseName) && !IsMemoryName(DatabaseName)) {
        Database->SetDirectory(DatabaseName);
      }
      // Decides what the last CloseDatabase does: with KeepConnection the database stays connected
      // without users until DropConnections or the session's closing frees it.
      Database->SetKeepConnection(FKeepConnections);
    } catch (...) {
      delete Database;
      throw;
    }
  }
  try {
    Database->SetConnected(true);
  } catch (...) {
    // Only a database made in this call is freed; one that was found belongs to others and stays.
    if (Made) delete Database;
    throw;
  }
  // Counted only after connecting worked, so a failed call needs no CloseDatabase and each
  // successful one needs exactly one.
  Database->AddReference();
  return Database;
}

void TDIRIDISession::CloseDatabase(TDIRIDIDatabase* Database) {
  // A database with no counted users, such as one the program connected itself, is not touched.
  // After two OpenDatabase calls the first close leaves a count of 1 and returns; the second
  // reaches 0 and goes on.
  if (Database == nullptr || Database->RefCount() <= 0) return;
  if (Database->ReleaseReference() > 0 || Database->KeepConnection()) return;
  if (!Database->Temporary()) {
    Database->SetConnected(false);
  } else if (!Database->Destroying()) {
    delete Database;
  }
}

void TDIRIDISession::DropConnections() {
  std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
  // Deleting changes the session's list, so the loop runs over a copy, last added first.
  const std::vector<TDIRIDIDatabase*> Databases = FDatabases;
  for (auto It = Databases.rbegin(); It != Databases.rend(); ++It) {
    if ((*It)->Temporary() && (*It)->RefCount() == 0) delete *It;
  }
}

void TDIRIDISession::GetDatabaseNames(TStrings& List) {
  TStringList Names;
  Names.SetSorted(true);
  {
    std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
    for (TDIRIDIDatabase* D : FDatabases) {
      if (!D->Temporary()) Names.Add(D->DatabaseName());
    }
  }
  // The caller's list is changed only after the lock is released, so its own reactions to the
  // change do not run under it.
  List.Assign(Names);
}

void TDIRIDISession::GetTableNames(const WideString& DatabaseName, TStrings& List) {
  List.Clear();
  // Opens the session if needed and counts as a user, so CloseDatabase must follow on both ways
  // out. A temporary database made just for this call is freed there unless connections are kept.
  // List was cleared before, so a failed opening leaves it empty.
  TDIRIDIDatabase* Database = OpenDatabase(DatabaseName);
  try {
    std::vector<AnsiString> Names;
    Database->Handle()->ListTableNames(Names, false);
    List.BeginUpdate();
    for (const AnsiString& N : Names) List.Add(ToWide(N));
    List.EndUpdate();
  } catch (...) {
    CloseDatabase(Database);
    throw;
  }
  CloseDatabase(Database);
}

// ---- Passwords ----

void TDIRIDISession::AddPassword(const WideString& Password) {
  // Passwords go straight to the open manager. The component keeps no copy and DoOpen adds none,
  // so they have to be given again after reopening.
  ActiveManager().AddPassword(ToAnsi(Password));
}

void TDIRIDISession::RemovePassword(const WideString& Password) {
  ActiveManager().DeletePassword(ToAnsi(Password));
}

void TDIRIDISession::RemoveAllPasswords() { ActiveManager().DeleteAllPasswords(); }

// ---- Remote procedures ----

void TDIRIDISession::CallRemoteProcedure(const WideString& ProcedureName) {
  TDIRIDISessionManager& Manager = ActiveManager();
  TDIRIDIProcedureParams In;
  // FRemoteParams serves as input and output: its values are sent, then replaced by the results.
  // If the call raises, they keep the values that were sent.
  BuildParamRecords(*FRemoteParams, MaxProcedureParams, In);
  TDIRIDIProcedureParams Out;
  // The namespace is needed because the method of the same name hides the free function.
  diridi::CallRemoteProcedure(Manager, ToAnsi(ProcedureName), In, Out);
  ReadParamRecords(Out, *FRemoteParams);
}

void TDIRIDISession::SendProcedureProgress(const WideString& Status, Word PercentDone, bool& Abort) {
  // Outside a bound session in a server engine this does nothing, and Abort keeps the value the
  // caller gave it.
  if (FHandle == nullptr || !FBound) return;
  TDIRIDIEngineInstance* Instance = FindEngineInstance();
  if (Instance == nullptr || Instance->EngineType() != etServer) return;
  // The engine session of a server connection: its hook asks the client.
  FHandle->DoProcedureProgress(ToAnsi(Status), PercentDone, Abort);
}

void TDIRIDISession::RemoveAllRemoteMemoryTables() {
  TDIRIDISessionManager& Manager = ActiveManager();
  // A local session has nothing to do here, but a closed one has already raised in ActiveManager.
  if (Manager.IsRemote()) Manager.Remote().RemoveAllRemoteMemoryTables();
}

// ---- Bound to an engine-made session ----

void TDIRIDISession::BindToManager(TDIRIDISessionManager* Manager) {
  // The reverse of DoOpen: settings are read from the manager into the fields. They are assigned
  // directly, because the setters would test the name for uniqueness. Connection settings such as
  // host and port are not taken over.
  CheckInactive();
  FSessionName = ToWide(Manager->Name());
  FPrivateDir = ToWide(Manager->PrivateDirectory());
  FStrictChangeDetection = Manager->StrictChangeDetection();
  FForceBufferFlush = Manager->ForceBufferFlush();
  FLockRetryCount = Manager->LockRetries();
  FLockWaitTime = Manager->LockWait();
  FLockProtocol = static_cast<TLockProtocol>(Manager->LockProtocol());
  FProgressSteps = Manager->Progress();
  FSessionType = Manager->IsRemote() ? stRemote : stLocal;
  Manager->SetPasswordCallback(this, &PasswordRelay);
  FHandle = Manager;
  FBound = true;
}

void TDIRIDISession::ReleaseBoundManager() {
  if (!FBound) return;
  std::vector<TDIRIDIDatabase*> Databases;
  {
    std::lock_guard<std::recursive_mutex> Guard(FDatabaseLock);
    Databases = FDatabases;
  }
  // The bound databases let go before the session does. Unlike DoClose, this makes no call on the
  // manager and fires no OnShutdown.
  for (TDIRIDIDatabase* D : Databases) {
    if (D->Bound()) D->ReleaseBoundManager();
  }
  FHandle = nullptr;
  FBound = false;
}

// ---- Relays ----

bool TDIRIDISession::PasswordRelay(void* ClientData) {
  // The engine takes plain function pointers, so a relay gets the session back as the ClientData
  // given at registration. That pointer must stay valid for as long as the hook is set.
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  return Self->GetPassword();
}

bool TDIRIDISession::GetPassword() {
  if (OnPassword) {
    // Starts as false, so a handler that does nothing declines; it must set Continue to go on.
    bool Continue = false;
    OnPassword(this, Continue);
    return Continue;
  }
  TDIRIDIEngineInstance* Instance = FindEngineInstance();
  // A server answers no at once and never reaches the dialog, which would wait for someone at the
  // screen.
  if (Instance != nullptr && Instance->EngineType() == etServer) return false;
  if (const TTablePasswordDialog& Dialog = TablePasswordDialog()) return Dialog(this);
  return false;
}

bool TDIRIDISession::LoginRelay(void* ClientData, AnsiString& UserName, AnsiString& Password) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  WideString User = ToWide(UserName);
  WideString Secret = ToWide(Password);
  bool Continue = false;
  if (Self->OnRemoteLogin) {
    // The opposite default to GetPassword: a handler that only fills in name and password goes on,
    // and it must clear Continue to give up.
    Continue = true;
    Self->OnRemoteLogin(Self, User, Secret, Continue);
  } else if (const TRemoteLoginDialog& Dialog = RemoteLoginDialog()) {
    Continue = Dialog(Self, User, Secret);
  }
  // Both texts are written back whatever the answer, so the engine's strings can change even when
  // Continue is false.
  UserName = ToAnsi(User);
  Password = ToAnsi(Secret);
  return Continue;
}

void TDIRIDISession::TimeoutRelay(void* ClientData, bool& StayConnected) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  // With no handler, StayConnected keeps the value the engine passed in; ReconnectRelay treats its
  // two flags the same way.
  if (Self->OnRemoteTimeout) Self->OnRemoteTimeout(Self, StayConnected);
}

void TDIRIDISession::SendRelay(void* ClientData, Integer NumBytes, Word PercentDone) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  if (Self->OnRemoteSendProgress) Self->OnRemoteSendProgress(Self, NumBytes, PercentDone);
}

void TDIRIDISession::ReceiveRelay(void* ClientData, Integer NumBytes, Word PercentDone) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  if (Self->OnRemoteReceiveProgress) Self->OnRemoteReceiveProgress(Self, NumBytes, PercentDone);
}

void TDIRIDISession::TraceRelay(void* ClientData, const TDIRIDITraceRecord& TraceRecord) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  if (Self->OnRemoteTrace) {
    const TTraceRecord Copy = TraceRecord;
    Self->OnRemoteTrace(Self, Copy);
  }
}

void TDIRIDISession::ReconnectRelay(void* ClientData, bool& Continue, bool& StopAsking) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  if (Self->OnRemoteReconnect) Self->OnRemoteReconnect(Self, Continue, StopAsking);
}

void TDIRIDISession::ProcedureProgressRelay(void* ClientData, const AnsiString& Status,
                                            Word PercentDone, bool& Abort) {
  auto* Self = static_cast<TDIRIDISession*>(ClientData);
  if (Self->OnRemoteProcedureProgress) {
    Self->OnRemoteProcedureProgress(Self, ToWide(Status), PercentDone, Abort);
  }
}

}  // namespace diridi
