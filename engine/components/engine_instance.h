// TDIRIDIEngineInstance: the process-wide owner of the engine manager.
//
// The component layer holds exactly one engine instance. It creates the
// engine manager (its Handle), installs it for the storage layer's
// GetEngineManager() and uninstalls it when it is freed. Setting Active
// initialises the manager with the instance's lock file name and server
// settings; clearing it resets the manager.
//
// Settings may only change while the engine is inactive; each setter that
// changes a value of an active engine raises EDIRIDIError "Cannot perform
// this operation when the engine is active". The signature and the engine
// type are the manager's own (Signature, IsServer), read and set there; the
// lock file name and the server settings wait here for the activation.
//
// GetEngineInstance() returns the instance that exists; there is at most
// one at a time (a second one is refused). The instance's lock guards
// Active; any thread may read or set it. Settings are set during the
// application's setup, before the engine is used from other threads.
#pragma once

#include <memory>
#include <mutex>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

enum TEngineType : Byte { etClient = 0, etServer = 1 };

inline constexpr const char* DIRIDI_DEFAULT_SERVER_NAME = "DRSRVR";
inline constexpr const char* DIRIDI_DEFAULT_SERVER_DESCRIPTION = "DIRIDI Database Server";
inline constexpr Integer DIRIDI_DEFAULT_SERVER_MAIN_PORT = 12005;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_MAIN_THREAD_CACHE_SIZE = 10;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_ADMIN_PORT = 12006;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_ADMIN_THREAD_CACHE_SIZE = 1;
inline constexpr const char* DIRIDI_DEFAULT_SERVER_CONFIG_FILE_NAME = "drsrvr.scf";

class TDIRIDIEngineInstance {
 public:
  // Creates the manager and installs it; raises EDIRIDIError when another
  // engine instance exists.
  TDIRIDIEngineInstance();
  // Deactivates the engine, uninstalls and frees the manager.
  ~TDIRIDIEngineInstance();

  TDIRIDIEngineInstance(const TDIRIDIEngineInstance&) = delete;
  TDIRIDIEngineInstance& operator=(const TDIRIDIEngineInstance&) = delete;

  // The engine manager, owned by the instance.
  TDIRIDIEngineManager& Handle() { return *FHandle; }

  // True while the manager is initialised. Setting True initialises it with
  // LockFileName and the server settings; setting False resets it. Setting
  // the current state does nothing.
  bool Active();
  void SetActive(bool Value);

  TEngineType EngineType() const { return FHandle->IsServer() ? etServer : etClient; }
  // Sets the manager's IsServer flag.
  void SetEngineType(TEngineType Value);
  const AnsiString& EngineSignature() const { return FHandle->Signature(); }
  // Passes the text to the manager's Signature, which recomputes its
  // digest.
  void SetEngineSignature(const AnsiString& Value);
  // "4.45 Build 5".
  static AnsiString EngineVersion() { return DIRIDI_ENGINE_VERSION_TEXT; }

  // Only stored; they reach the manager when the engine is activated.
  const AnsiString& LockFileName() const { return FLockFileName; }
  void SetLockFileName(const AnsiString& Value);
  const TDIRIDIServerSettings& ServerSettings() const { return FServerSettings; }
  void SetServerSettings(const TDIRIDIServerSettings& Value);

  // The server settings an instance starts with.
  static TDIRIDIServerSettings DefaultServerSettings();

 private:
  void CheckInactive() const;

  std::unique_ptr<TDIRIDIEngineManager> FHandle;
  // Guards Active (the manager's Initialize and Reset).
  std::recursive_mutex FInstanceLock;
  AnsiString FLockFileName = DIRIDI_DEFAULT_LOCK_FILE_NAME;
  TDIRIDIServerSettings FServerSettings;
};

// The engine instance that exists. Raises EDIRIDIError when there is none.
TDIRIDIEngineInstance& GetEngineInstance();
// The engine instance that exists, or nullptr.
TDIRIDIEngineInstance* FindEngineInstance() noexcept;

}  // namespace diridi
