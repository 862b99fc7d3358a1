/*
 * Holds the process's single engine object and switches its manager between idle and initialised.
 * The constructor claims an atomic pointer, the destructor gives it back, and the free functions
 * read it. Engine type and signature go straight to the manager, while the lock file name and
 * server settings stay in members until activation passes them on. The mutex covers activation but
 * not the setters.
 */
#include "engine/components/engine_instance.h"

#include <atomic>

#include "engine/foundation/exceptions.h"

namespace diridi {

namespace {

// Looking the instance up takes no lock and does not keep it alive, so callers must not outlast
// it.
std::atomic<TDIRIDIEngineInstance*> gEngineInstance{nullptr};

}  // namespace

TDIRIDIServerSettings TDIRIDIEngineInstance::DefaultServerSettings() {
  TDIRIDIServerSettings Settings;
  Settings.ServerName = DIRIDI_DEFAULT_SERVER_NAME;
  Settings.ServerDescription = DIRIDI_DEFAULT_SERVER_DESCRIPTION;
  Settings.ServerMainPort = DIRIDI_DEFAULT_SERVER_MAIN_PORT;
  Settings.ServerMainThreadCacheSize = DIRIDI_DEFAULT_SERVER_MAIN_THREAD_CACHE_SIZE;
  Settings.ServerAdminPort = DIRIDI_DEFAULT_SERVER_ADMIN_PORT;
  Settings.ServerAdminThreadCacheSize = DIRIDI_DEFAULT_SERVER_ADMIN_THREAD_CACHE_SIZE;
  Settings.ServerEncryptedOnly = false;
  Settings.ServerEncryptionPassword = DIRIDI_DEFAULT_ENCRYPTION_PASSWORD;
  Settings.ServerConfigFileName = DIRIDI_DEFAULT_SERVER_CONFIG_FILE_NAME;
  Settings.ServerConfigPassword = DIRIDI_DEFAULT_ENCRYPTION_PASSWORD;
  return Settings;
}

TDIRIDIEngineInstance::TDIRIDIEngineInstance()
    : FHandle(std::make_unique<TDIRIDIEngineManager>()),
      FServerSettings(DefaultServerSettings()) {
  // The exchange succeeds only from null, so of two racing constructors one wins. It precedes the
  // installation so that a refused instance leaves the installed manager alone.
  TDIRIDIEngineInstance* Expected = nullptr;
  if (!gEngineInstance.compare_exchange_strong(Expected, this)) {
    throw EDIRIDIError("An engine instance already exists; a process has only one engine");
  }
  // A new manager is a client engine with the engine's own signature.
  InstallEngineManager(FHandle.get());
}

TDIRIDIEngineInstance::~TDIRIDIEngineInstance() {
  try {
    // An exception leaving a destructor would end the process, hence the catch.
    SetActive(false);
  } catch (...) {
    // Freeing the engine goes on; Reset only releases what it owns.
  }
  // Must come before FHandle is destroyed, which happens after this body; otherwise the installed
  // pointer would dangle.
  UninstallEngineManager(FHandle.get());
  TDIRIDIEngineInstance* Expected = this;
  gEngineInstance.compare_exchange_strong(Expected, nullptr);
}

bool TDIRIDIEngineInstance::Active() {
  std::lock_guard<std::recursive_mutex> Guard(FInstanceLock);
  return FHandle->Initialized();
}

void TDIRIDIEngineInstance::SetActive(bool Value) {
  std::lock_guard<std::recursive_mutex> Guard(FInstanceLock);
  // The manager alone holds the state, with no flag here to fall out of step.
  if (Value == FHandle->Initialized()) return;
  if (Value) {
    FHandle->Initialize(FLockFileName, FServerSettings);
  } else {
    FHandle->Reset();
  }
}

void TDIRIDIEngineInstance::CheckInactive() const {
  if (FHandle->Initialized()) {
    throw EDIRIDIError("Cannot perform this operation when the engine is active");
  }
}

void TDIRIDIEngineInstance::SetEngineType(TEngineType Value) {
  if (Value == EngineType()) return;
  CheckInactive();
  FHandle->SetIsServer(Value == etServer);
}

void TDIRIDIEngineInstance::SetEngineSignature(const AnsiString& Value) {
  if (Value == EngineSignature()) return;
  CheckInactive();
  FHandle->SetSignature(Value);
}

void TDIRIDIEngineInstance::SetLockFileName(const AnsiString& Value) {
  if (Value == FLockFileName) return;
  CheckInactive();
  FLockFileName = Value;
}

void TDIRIDIEngineInstance::SetServerSettings(const TDIRIDIServerSettings& Value) {
  // Unlike the other setters, this one has no equality test, so even identical settings raise
  // while active.
  CheckInactive();
  FServerSettings = Value;
}

TDIRIDIEngineInstance& GetEngineInstance() {
  TDIRIDIEngineInstance* Instance = gEngineInstance.load();
  if (Instance == nullptr) {
    throw EDIRIDIError("The engine is not available: no engine instance has been created");
  }
  return *Instance;
}

TDIRIDIEngineInstance* FindEngineInstance() noexcept { return gEngineInstance.load(); }

}  // namespace diridi
