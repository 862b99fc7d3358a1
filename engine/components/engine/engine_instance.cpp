/*
 * Claims the single engine slot of the process, owns the engine manager and the list of sessions,
 * and passes settings to the manager. Setters go through Unchanged, which returns early for an
 * equal value and otherwise insists on an inactive engine. Table, buffer and lock settings are
 * written to the manager directly, while the lock file name and server settings wait in fields
 * until SetActive(true) hands them to Initialize. Deactivation closes the sessions first, then
 * resets the manager they work on. Handlers live in Events, and SyncEventRelays brings the
 * manager's callbacks into line with them after a change. Two recursive locks divide the shared
 * state: one for activation, one for the session list and numbers.
 */
#include "engine/components/engine/engine_instance.h"

#include "engine/components/engine/hook_relays.h"

#include <algorithm>
#include <atomic>

#include "engine/components/engine/functions.h"
#include "engine/components/session/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/text/string_routines.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// Claimed by compare-and-exchange in the constructor and given up in the destructor. It is atomic
// because GetEngineInstance and FindEngineInstance read it without a lock.
std::atomic<TDIRIDIEngineInstance*> gEngineInstance{nullptr};

// Lower limits for the buffer setters below. A smaller value is raised to the limit, not refused.
constexpr Integer kMinDataBufferSize = 8192;
constexpr Integer kMinDataBufferCount = 16;
constexpr Integer kMinIndexBufferSize = 32768;
constexpr Integer kMinIndexBufferCount = 8;
constexpr Integer kMinBlobBufferSize = 8192;
constexpr Integer kMinBlobBufferCount = 32;

// Indexed by TTableFileExtension, so the order must follow the enum: tfeIndexUpgrade is 7 and
// gives ".iup". The last three entries repeat the first three, so temporary tables use the same
// extensions as ordinary ones by default.
constexpr const char* kDefaultExtensions[] = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                              ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};

// The default branch serves tfeBlobTemp and gives every path a return value.
const AnsiString& ManagerExtension(const TDIRIDIEngineManager& M, TTableFileExtension Which) {
  switch (Which) {
    case tfeData: return M.DataExtension();
    case tfeIndex: return M.IndexExtension();
    case tfeBlob: return M.BlobExtension();
    case tfeDataBackup: return M.DataBackupExtension();
    case tfeIndexBackup: return M.IndexBackupExtension();
    case tfeBlobBackup: return M.BlobBackupExtension();
    case tfeDataUpgrade: return M.DataUpgradeExtension();
    case tfeIndexUpgrade: return M.IndexUpgradeExtension();
    case tfeBlobUpgrade: return M.BlobUpgradeExtension();
    case tfeDataTemp: return M.DataTempExtension();
    case tfeIndexTemp: return M.IndexTempExtension();
    default: return M.BlobTempExtension();
  }
}

// Must map each kind to the same manager property as ManagerExtension. SetTableExtension compares
// through one and writes through the other, so a mismatch would compare against the wrong
// extension.
void SetManagerExtension(TDIRIDIEngineManager& M, TTableFileExtension Which, const AnsiString& V) {
  switch (Which) {
    case tfeData: M.SetDataExtension(V); break;
    case tfeIndex: M.SetIndexExtension(V); break;
    case tfeBlob: M.SetBlobExtension(V); break;
    case tfeDataBackup: M.SetDataBackupExtension(V); break;
    case tfeIndexBackup: M.SetIndexBackupExtension(V); break;
    case tfeBlobBackup: M.SetBlobBackupExtension(V); break;
    case tfeDataUpgrade: M.SetDataUpgradeExtension(V); break;
    case tfeIndexUpgrade: M.SetIndexUpgradeExtension(V); break;
    case tfeBlobUpgrade: M.SetBlobUpgradeExtension(V); break;
    case tfeDataTemp: M.SetDataTempExtension(V); break;
    case tfeIndexTemp: M.SetIndexTempExtension(V); break;
    default: M.SetBlobTempExtension(V); break;
  }
}

}  // namespace

// The members are built before the slot is claimed. If the claim fails, the throw frees them, and
// since the destructor does not run for an unfinished object, the existing instance and its
// installed manager stay untouched.
TDIRIDIEngineInstance::TDIRIDIEngineInstance()
    : FHandle(std::make_unique<TDIRIDIEngineManager>()),
      FFunctions(std::make_unique<TDIRIDIFunctions>(this)) {
  TDIRIDIEngineInstance* Expected = nullptr;
  // Test and claim are one atomic step, so of two threads constructing at once only one gets past
  // this point.
  if (!gEngineInstance.compare_exchange_strong(Expected, this)) {
    throw EDIRIDIError("An engine instance already exists; a process has only one engine");
  }
  // Installed only after the claim succeeds, as a rejected second instance must not replace the
  // manager in use.
  InstallEngineManager(FHandle.get());
  FHandle->SetGetCustomFunctionsCallback(this, &GetFunctionsRelay);
  RegisterFixedRelays(*FHandle, this);
  // Comes last because it ends with SyncEventRelays, which works on the manager set up above.
  ApplyDefaults();
}

// Stores the handler and then lets SyncEventRelays register or drop the matching relay. Assigning
// the field in Events directly skips that second step, so the manager would not learn of the
// change until the next sync.
#define DIRIDI_EVENT_SETTER(Type, Name)                    \
  void TDIRIDIEngineInstance::Set##Name(Type Value) {      \
    Events.Name = std::move(Value);                        \
    SyncEventRelays(*FHandle, this);                       \
  }
DIRIDI_EVENT_SETTER(TCryptoInitEvent, OnCryptoInit)
DIRIDI_EVENT_SETTER(TEncryptBlockEvent, OnEncryptBlock)
DIRIDI_EVENT_SETTER(TDecryptBlockEvent, OnDecryptBlock)
DIRIDI_EVENT_SETTER(TCryptoResetEvent, OnCryptoReset)
DIRIDI_EVENT_SETTER(TCompressEvent, OnCompress)
DIRIDI_EVENT_SETTER(TDecompressEvent, OnDecompress)
DIRIDI_EVENT_SETTER(TTextIndexFilterEvent, OnTextIndexFilter)
DIRIDI_EVENT_SETTER(TTextIndexTokenFilterEvent, OnTextIndexTokenFilter)
DIRIDI_EVENT_SETTER(TCustomFunctionEvent, OnCustomFunction)
#undef DIRIDI_EVENT_SETTER

TDIRIDIEngineInstance::~TDIRIDIEngineInstance() {
  // A destructor is noexcept by default, so an exception from a session or from OnShutdown that
  // got out here would end the process.
  try {
    SetActive(false);
  } catch (...) {
    // Freeing the engine goes on; Reset only releases what it owns.
  }
  // Each session leaves the list as it is freed.
  for (;;) {
    // The list is read afresh on each round because freeing one session may remove others. The
    // lock is released before the delete, so other threads are not held up while a session is torn
    // down.
    TDIRIDISession* Last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
      if (FSessions.empty()) break;
      Last = FSessions.back();
    }
    delete Last;
    std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
    // Drops the entry if the session did not take itself off the list. Without this the loop would
    // pick the same freed pointer again.
    if (!FSessions.empty() && FSessions.back() == Last) FSessions.pop_back();
  }
  // The callback has to go before the members are destroyed: FFunctions is declared after FHandle
  // and so is freed first, which would leave the manager with a callback into a freed object.
  FHandle->SetGetCustomFunctionsCallback(nullptr, nullptr);
  UnregisterRelays(*FHandle);
  UninstallEngineManager(FHandle.get());
  TDIRIDIEngineInstance* Expected = this;
  // Done after the sessions are freed, so their destructors can still reach the instance through
  // GetEngineInstance.
  gEngineInstance.compare_exchange_strong(Expected, nullptr);
}

// Writes to the manager and the fields directly, going round the setters and with them the
// comparison, the minimums and the check for an inactive engine. Also run by the constructor,
// where it gives the fields their first real values.
void TDIRIDIEngineInstance::ApplyDefaults() {
  FHandle->SetIsServer(false);
  FHandle->SetSignature(AnsiString(DIRIDI_ENGINE_SIGNATURE));
  FFunctions->ClearUnchecked();
  FFilterRecordCounts = true;
  FLockFileName = Wide(DIRIDI_DEFAULT_LOCK_FILE_NAME);
  FHandle->SetMaxDataBufferSize(32768);
  FHandle->SetMaxDataBufferCount(8192);
  FHandle->SetMaxIndexBufferSize(65536);
  FHandle->SetMaxIndexBufferCount(8192);
  FHandle->SetMaxBlobBufferSize(32768);
  FHandle->SetMaxBlobBufferCount(8192);
  // Counts with an int because the enum has no increment. It covers values 0 to 11, one for each
  // entry of kDefaultExtensions.
  for (int I = tfeData; I <= tfeBlobTemp; ++I) {
    SetManagerExtension(*FHandle, static_cast<TTableFileExtension>(I), kDefaultExtensions[I]);
  }
  FHandle->SetTempTablesInDatabase(false);
  FHandle->SetFilterIndexThreshhold(1);
  FHandle->SetReadLockTimeout(90);
  FHandle->SetWriteLockTimeout(90);
  FHandle->SetTransLockTimeout(90);
  FHandle->SetMaxReadLockCount(100);
  FServerName = Wide(DIRIDI_DEFAULT_SERVER_NAME);
  FServerDescription = Wide(DIRIDI_DEFAULT_SERVER_DESCRIPTION);
  FServerMainAddress.clear();
  FServerMainPort = DIRIDI_DEFAULT_SERVER_MAIN_PORT;
  FServerMainThreadCacheSize = DIRIDI_DEFAULT_SERVER_MAIN_THREAD_CACHE_SIZE;
  FServerAdminAddress.clear();
  FServerAdminPort = DIRIDI_DEFAULT_SERVER_ADMIN_PORT;
  FServerAdminThreadCacheSize = DIRIDI_DEFAULT_SERVER_ADMIN_THREAD_CACHE_SIZE;
  FServerEncryptedOnly = false;
  FServerEncryptionPassword = Wide(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);
  FServerConfigFileName = Wide(DIRIDI_DEFAULT_SERVER_CONFIG_FILE_NAME);
  FServerConfigPassword = Wide(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD);

  // Handlers that survive are moved aside, then the whole set is replaced, which empties the
  // others. Assigning the struct runs each member's own assignment, so the watched triggers in
  // Events keep their watchers and report the change, including those that have just become empty.
  TDIRIDIEngineEvents Kept;
  Kept.StartTransactionTrigger = std::move(Events.StartTransactionTrigger);
  Kept.CommitTrigger = std::move(Events.CommitTrigger);
  Kept.RollbackTrigger = std::move(Events.RollbackTrigger);
  Kept.SQLTrigger = std::move(Events.SQLTrigger);
  Kept.OnStartup = std::move(Events.OnStartup);
  Kept.OnShutdown = std::move(Events.OnShutdown);
  Events = std::move(Kept);
  // Needed because the assignment above bypassed the setters. It takes back the relays of hooks
  // that are now empty.
  SyncEventRelays(*FHandle, this);
}

WideString TDIRIDIEngineInstance::EngineVersion() { return Wide(DIRIDI_ENGINE_VERSION_TEXT); }

// Waits while another thread is activating or deactivating. The lock is recursive, so a handler
// called from SetActive can ask on the same thread without a deadlock.
bool TDIRIDIEngineInstance::Active() {
  std::lock_guard<std::recursive_mutex> Guard(FInstanceLock);
  return FHandle->Initialized();
}

void TDIRIDIEngineInstance::SetActive(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(FInstanceLock);
  // Asking for the current state is no change and fires neither OnStartup nor OnShutdown.
  if (Value == FHandle->Initialized()) return;
  if (Value) {
    // Runs while the engine is still inactive, so the handler may change settings. ServerSettings
    // and the lock file name are read afterwards and pick up those changes. An exception from the
    // handler leaves the engine inactive.
    if (Events.OnStartup) Events.OnStartup(this);
    FHandle->Initialize(ToAnsi(FLockFileName), ServerSettings());
    FHandle->StartAdminServer();
    FHandle->StartMainServer();
    return;
  }
  // Works on a copy, because closing a session may change the list and would invalidate an
  // iterator over it. The session lock is held just for the copy and the lookups, not while a
  // session closes.
  std::vector<TDIRIDISession*> Sessions;
  {
    std::lock_guard<std::recursive_mutex> SessionGuard(FSessionLock);
    Sessions = FSessions;
  }
  for (auto It = Sessions.rbegin(); It != Sessions.rend(); ++It) {
    // A session freed by another one's closing is no longer listed.
    {
      std::lock_guard<std::recursive_mutex> SessionGuard(FSessionLock);
      if (std::find(FSessions.begin(), FSessions.end(), *It) == FSessions.end()) continue;
    }
    // Bound sessions are passed over here and left to the Reset below.
    if (!(*It)->Bound()) (*It)->SetActive(false);
  }
  FHandle->Reset();
  // Fires after Reset, so the handler already finds the engine inactive and can change settings.
  if (Events.OnShutdown) Events.OnShutdown(this);
}

// Reads the manager's state without taking FInstanceLock, so it relies on settings being changed
// during setup and not while another thread activates the engine.
void TDIRIDIEngineInstance::CheckInactive() const {
  if (FHandle->Initialized()) {
    throw EDIRIDIError("Cannot perform this operation when the engine is active");
  }
}

void TDIRIDIEngineInstance::SetEngineType(TEngineType Value) {
  if (Unchanged(EngineType(), Value)) return;
  // The manager keeps just a flag, so a value other than etServer makes a client.
  FHandle->SetIsServer(Value == etServer);
}

WideString TDIRIDIEngineInstance::EngineSignature() const { return ToWide(FHandle->Signature()); }

void TDIRIDIEngineInstance::SetEngineSignature(const WideString& Value) {
  if (Unchanged(EngineSignature(), Value)) return;
  FHandle->SetSignature(ToAnsi(Value));
}

void TDIRIDIEngineInstance::SetFunctions(const TDIRIDIFunctions& Value) {
  // Handing the instance its own list back, as SetFunctions(Functions()) does, is no change.
  if (&Value == FFunctions.get()) return;
  FFunctions->Assign(Value);
}

void TDIRIDIEngineInstance::SetLockFileName(const WideString& Value) {
  if (Unchanged(FLockFileName, Value)) return;
  ToAnsi(Value);  // a name the engine cannot take is refused here
  FLockFileName = Value;
}

// The minimum is applied before the comparison. With a current size of 8192, a request for 4096
// becomes 8192 and counts as unchanged, so it raises nothing even while the engine is active. The
// five setters that follow work the same way.
void TDIRIDIEngineInstance::SetMaxTableDataBufferSize(Integer Value) {
  Value = std::max(Value, kMinDataBufferSize);
  if (Unchanged(FHandle->MaxDataBufferSize(), Value)) return;
  FHandle->SetMaxDataBufferSize(Value);
}
void TDIRIDIEngineInstance::SetMaxTableDataBufferCount(Integer Value) {
  Value = std::max(Value, kMinDataBufferCount);
  if (Unchanged(FHandle->MaxDataBufferCount(), Value)) return;
  FHandle->SetMaxDataBufferCount(Value);
}
void TDIRIDIEngineInstance::SetMaxTableIndexBufferSize(Integer Value) {
  Value = std::max(Value, kMinIndexBufferSize);
  if (Unchanged(FHandle->MaxIndexBufferSize(), Value)) return;
  FHandle->SetMaxIndexBufferSize(Value);
}
void TDIRIDIEngineInstance::SetMaxTableIndexBufferCount(Integer Value) {
  Value = std::max(Value, kMinIndexBufferCount);
  if (Unchanged(FHandle->MaxIndexBufferCount(), Value)) return;
  FHandle->SetMaxIndexBufferCount(Value);
}
void TDIRIDIEngineInstance::SetMaxTableBlobBufferSize(Integer Value) {
  Value = std::max(Value, kMinBlobBufferSize);
  if (Unchanged(FHandle->MaxBlobBufferSize(), Value)) return;
  FHandle->SetMaxBlobBufferSize(Value);
}
void TDIRIDIEngineInstance::SetMaxTableBlobBufferCount(Integer Value) {
  Value = std::max(Value, kMinBlobBufferCount);
  if (Unchanged(FHandle->MaxBlobBufferCount(), Value)) return;
  FHandle->SetMaxBlobBufferCount(Value);
}

WideString TDIRIDIEngineInstance::TableExtension(TTableFileExtension Which) const {
  return ToWide(ManagerExtension(*FHandle, Which));
}

void TDIRIDIEngineInstance::SetTableExtension(TTableFileExtension Which, const WideString& Value) {
  if (Value.empty()) DatabaseError("A table file extension cannot be empty");
  // The dot is added before comparing, so "dat" equals a current ".dat" and is accepted even with
  // an active engine. Reading Value[0] relies on the check for an empty text above.
  const WideString Dotted = Value[0] == u'.' ? Value : u"." + Value;
  if (Unchanged(TableExtension(Which), Dotted)) return;
  SetManagerExtension(*FHandle, Which, ToAnsi(Dotted));
}

void TDIRIDIEngineInstance::SetCreateTempTablesInDatabase(bool Value) {
  if (Unchanged(FHandle->TempTablesInDatabase(), Value)) return;
  FHandle->SetTempTablesInDatabase(Value);
}

void TDIRIDIEngineInstance::SetTableFilterIndexThreshhold(Byte Value) {
  // Comes before Unchanged, so a value out of range is ignored without an exception even while the
  // engine is active.
  if (Value > 100) return;
  if (Unchanged(FHandle->FilterIndexThreshhold(), Value)) return;
  FHandle->SetFilterIndexThreshhold(Value);
}

void TDIRIDIEngineInstance::SetTableReadLockTimeout(Word Value) {
  if (Unchanged(FHandle->ReadLockTimeout(), Value)) return;
  FHandle->SetReadLockTimeout(Value);
}
void TDIRIDIEngineInstance::SetTableWriteLockTimeout(Word Value) {
  if (Unchanged(FHandle->WriteLockTimeout(), Value)) return;
  FHandle->SetWriteLockTimeout(Value);
}
void TDIRIDIEngineInstance::SetTableTransLockTimeout(Word Value) {
  if (Unchanged(FHandle->TransLockTimeout(), Value)) return;
  FHandle->SetTransLockTimeout(Value);
}
void TDIRIDIEngineInstance::SetTableMaxReadLockCount(Word Value) {
  // Zero is dropped before the activity check, so it raises nothing in either state.
  if (Value == 0) return;
  if (Unchanged(FHandle->MaxReadLockCount(), Value)) return;
  FHandle->SetMaxReadLockCount(Value);
}

// Shared by the text settings of the server, which are kept in wide form and converted for each
// activation.
void TDIRIDIEngineInstance::SetServerText(WideString& Field, const WideString& Value) {
  if (Unchanged(Field, Value)) return;
  // The result is discarded; the call is there to raise for a text that cannot be converted. Doing
  // it before the assignment keeps the old value and stops the error from surfacing later, in
  // ServerSettings.
  ToAnsi(Value);
  Field = Value;
}

void TDIRIDIEngineInstance::SetServerName(const WideString& V) { SetServerText(FServerName, V); }
void TDIRIDIEngineInstance::SetServerDescription(const WideString& V) {
  SetServerText(FServerDescription, V);
}
void TDIRIDIEngineInstance::SetServerMainAddress(const WideString& V) {
  SetServerText(FServerMainAddress, V);
}
// The numeric server settings are stored as given. They reach the manager through ServerSettings
// at the next activation.
void TDIRIDIEngineInstance::SetServerMainPort(Integer V) {
  if (!Unchanged(FServerMainPort, V)) FServerMainPort = V;
}
void TDIRIDIEngineInstance::SetServerMainThreadCacheSize(Integer V) {
  if (!Unchanged(FServerMainThreadCacheSize, V)) FServerMainThreadCacheSize = V;
}
void TDIRIDIEngineInstance::SetServerAdminAddress(const WideString& V) {
  SetServerText(FServerAdminAddress, V);
}
void TDIRIDIEngineInstance::SetServerAdminPort(Integer V) {
  if (!Unchanged(FServerAdminPort, V)) FServerAdminPort = V;
}
void TDIRIDIEngineInstance::SetServerAdminThreadCacheSize(Integer V) {
  if (!Unchanged(FServerAdminThreadCacheSize, V)) FServerAdminThreadCacheSize = V;
}
void TDIRIDIEngineInstance::SetServerEncryptedOnly(bool V) {
  if (!Unchanged(FServerEncryptedOnly, V)) FServerEncryptedOnly = V;
}
void TDIRIDIEngineInstance::SetServerEncryptionPassword(const WideString& V) {
  SetServerText(FServerEncryptionPassword, V);
}
void TDIRIDIEngineInstance::SetServerConfigFileName(const WideString& V) {
  SetServerText(FServerConfigFileName, V);
}
void TDIRIDIEngineInstance::SetServerConfigPassword(const WideString& V) {
  SetServerText(FServerConfigPassword, V);
}

// Builds a separate copy, so later changes to the fields do not affect a result already handed
// out.
TDIRIDIServerSettings TDIRIDIEngineInstance::ServerSettings() const {
  TDIRIDIServerSettings S;
  S.ServerName = ToAnsi(FServerName);
  S.ServerDescription = ToAnsi(FServerDescription);
  S.ServerMainAddress = ToAnsi(FServerMainAddress);
  S.ServerMainPort = FServerMainPort;
  S.ServerMainThreadCacheSize = FServerMainThreadCacheSize;
  S.ServerAdminAddress = ToAnsi(FServerAdminAddress);
  S.ServerAdminPort = FServerAdminPort;
  S.ServerAdminThreadCacheSize = FServerAdminThreadCacheSize;
  S.ServerEncryptedOnly = FServerEncryptedOnly;
  S.ServerEncryptionPassword = ToAnsi(FServerEncryptionPassword);
  S.ServerConfigFileName = ToAnsi(FServerConfigFileName);
  S.ServerConfigPassword = ToAnsi(FServerConfigPassword);
  return S;
}

// ---- Sessions ----

void TDIRIDIEngineInstance::AddSession(TDIRIDISession* ASession) {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  FSessions.push_back(ASession);
}

void TDIRIDIEngineInstance::RemoveSession(TDIRIDISession* ASession) {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  // Removes every entry equal to the pointer and does nothing when it is not listed, so a repeated
  // call is harmless.
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), ASession), FSessions.end());
}

TDIRIDISession* TDIRIDIEngineInstance::FindSession(const WideString& SessionName) {
  // Answered before the lock is taken, since the global session does not come from a search of the
  // list.
  if (SessionName.empty()) return Session();
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  for (TDIRIDISession* S : FSessions) {
    // The lock ends with the return, so the caller must make sure that the session is not freed
    // while the pointer is in use.
    if (SameText(S->SessionName(), SessionName)) return S;
  }
  return nullptr;
}

TDIRIDISession* TDIRIDIEngineInstance::GetSessionByName(const WideString& SessionName) {
  TDIRIDISession* S = FindSession(SessionName);
  if (S == nullptr) DatabaseError("Session name '%s' is not valid", {SessionName});
  return S;
}

void TDIRIDIEngineInstance::GetSessionNames(TStrings& List) {
  List.BeginUpdate();
  try {
    List.Clear();
    // Declared inside the try block, so the lock is released before EndUpdate on both paths and
    // whatever EndUpdate sets off does not run under it.
    std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
    for (TDIRIDISession* S : FSessions) List.Add(S->SessionName());
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

TDIRIDISession* TDIRIDIEngineInstance::OpenSession(const WideString& SessionName) {
  TDIRIDISession* S = FindSession(SessionName);
  if (S == nullptr) {
    S = new TDIRIDISession(nullptr);
    try {
      // A session that cannot take its name is freed at once, as no caller has a pointer to it
      // yet.
      S->SetSessionName(SessionName);
    } catch (...) {
      delete S;
      throw;
    }
  }
  // Applies to a session found by name as well as to a new one, so the caller gets an opened
  // session either way.
  S->SetActive(true);
  return S;
}

Integer TDIRIDIEngineInstance::SessionCount() {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  return static_cast<Integer>(FSessions.size());
}

// The index counts in list order from 0 and stays meaningful only until a session is added or
// removed. A loop from 0 to SessionCount() - 1 can therefore meet the out-of-bounds exception if
// another thread removes one in between.
TDIRIDISession* TDIRIDIEngineInstance::GetSession(Integer Index) {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  if (Index < 0 || Index >= static_cast<Integer>(FSessions.size())) {
    throw EDIRIDIError("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return FSessions[static_cast<std::size_t>(Index)];
}

Integer TDIRIDIEngineInstance::AllocateSessionNumber() {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  for (std::size_t I = 0; I < FSessionNumbers.size(); ++I) {
    if (!FSessionNumbers[I]) {
      FSessionNumbers[I] = true;
      return static_cast<Integer>(I);
    }
  }
  FSessionNumbers.push_back(true);
  return static_cast<Integer>(FSessionNumbers.size() - 1);
}

void TDIRIDIEngineInstance::ReleaseSessionNumber(Integer Number) {
  std::lock_guard<std::recursive_mutex> Guard(FSessionLock);
  // Numbers that were not handed out are ignored, and the bitmap keeps its size so that the
  // positions of other numbers stay valid.
  if (Number < 0 || static_cast<std::size_t>(Number) >= FSessionNumbers.size()) return;
  FSessionNumbers[static_cast<std::size_t>(Number)] = false;
}

// ---- Text indexing ----

void TDIRIDIEngineInstance::BuildWordList(const WideString& TableName, const WideString& FieldName,
                                          const AnsiString& WordBuffer,
                                          TDIRIDILocaleStringList& WordList,
                                          const WideString& SpaceChars,
                                          const WideString& IncludeChars, bool Occurrences,
                                          bool PartialWords) {
  FHandle->BuildWordList(ToAnsi(TableName), ToAnsi(FieldName), WordBuffer, WordList,
                         StrToCharSet(ToAnsi(SpaceChars)), StrToCharSet(ToAnsi(IncludeChars)),
                         Occurrences, PartialWords);
}

void TDIRIDIEngineInstance::GetDefaultTextIndexParams(TStrings& StopWordsList,
                                                      WideString& TextSpaceChars,
                                                      WideString& TextIncludeChars) {
  TDIRIDILocaleStringList Words;
  // The character strings are input as well as output: their current contents are turned into sets
  // and passed to the manager, which may change them.
  TDIRIDICharSet Space = StrToCharSet(ToAnsi(TextSpaceChars));
  TDIRIDICharSet Include = StrToCharSet(ToAnsi(TextIncludeChars));
  TDIRIDIEngineManager::GetDefaultTextIndexParams(Words, Space, Include);
  // The list is touched only after the manager has answered, so an exception from the conversions
  // or from that call leaves its old contents in place.
  StopWordsList.BeginUpdate();
  StopWordsList.Clear();
  for (Integer I = 0; I < Words.Count(); ++I) StopWordsList.Add(ToWide(Words.GetString(I)));
  StopWordsList.EndUpdate();
  TextSpaceChars = ToWide(CharSetToStr(Space));
  TextIncludeChars = ToWide(CharSetToStr(Include));
}

void TDIRIDIEngineInstance::GetFunctionsRelay(void* ClientData,
                                              std::vector<TDIRIDIFunctionDefinition>& Definitions,
                                              Integer MaxCount) {
  // ClientData is the instance pointer that the constructor registered with this callback. The
  // destructor clears both together, so the cast holds for as long as the callback is set.
  auto* Instance = static_cast<TDIRIDIEngineInstance*>(ClientData);
  Instance->FFunctions->BuildEngineRecords(Definitions, MaxCount);
}

TDIRIDIEngineInstance& GetEngineInstance() {
  // Loaded once into a local, so the pointer tested is the one returned even if the slot changes
  // in between. The reference does not keep the instance alive.
  TDIRIDIEngineInstance* Instance = gEngineInstance.load();
  if (Instance == nullptr) {
    throw EDIRIDIError("The engine is not available: no engine instance has been created");
  }
  return *Instance;
}

TDIRIDIEngineInstance* FindEngineInstance() noexcept { return gEngineInstance.load(); }

}  // namespace diridi
