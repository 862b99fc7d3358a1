// TDIRIDIEngineInstance: the process-wide owner of the engine manager, the
// session components, the custom-function declarations and every
// engine-wide setting and event handler.
//
// The first engine component (TDIRIDIEngine) creates the instance and the
// last one frees it; GetEngineInstance returns it. The instance installs
// its engine manager for the storage layer's GetEngineManager and
// uninstalls it when freed. There is at most one instance at a time.
//
// Settings. Each setter compares first and does nothing for the current
// value; a real change while the engine is active raises EDIRIDIError
// "Cannot perform this operation when the engine is active" and keeps the
// old value. The buffer limits, extensions, temporary-table flag, filter
// threshold, lock time-outs, read-lock count and engine type reach the
// engine manager at once; the server settings, lock file name and
// passwords wait for the activation. Buffer limits below their minimum
// take the minimum; an extension gets a leading "." when it lacks one, and
// an empty extension is refused (the old one stays); a filter threshold
// above 100 and a read-lock count of 0 are ignored. FilterRecordCounts and
// the events may change at any time.
//
// Activation: Active := True fires OnStartup, initialises the engine
// manager with the lock file name and server settings (loading the
// declared custom functions) and starts the server's listeners in a server
// engine; Active := False deactivates every session component that is not
// bound to an engine-made session (last first), resets the manager and
// fires OnShutdown.
//
// Threads: the instance lock guards Active; the session lock guards the
// session list and the session-number bitmap. Settings are set during the
// program's setup, before the engine is used from other threads.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "engine/components/engine/component_types.h"
#include "engine/components/engine/engine_events.h"
#include "engine/foundation/base_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

class TDIRIDISession;
class TDIRIDIFunctions;
class TStrings;

inline constexpr const char* DIRIDI_DEFAULT_SERVER_NAME = "DRSRVR";
inline constexpr const char* DIRIDI_DEFAULT_SERVER_DESCRIPTION = "DIRIDI Database Server";
inline constexpr Integer DIRIDI_DEFAULT_SERVER_MAIN_PORT = 12005;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_MAIN_THREAD_CACHE_SIZE = 10;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_ADMIN_PORT = 12006;
inline constexpr Integer DIRIDI_DEFAULT_SERVER_ADMIN_THREAD_CACHE_SIZE = 1;
inline constexpr const char* DIRIDI_DEFAULT_SERVER_CONFIG_FILE_NAME = "drsrvr.scf";

// The extensions of a table's files, in the order the engine manager keeps
// them.
enum TTableFileExtension : Byte {
  tfeData,
  tfeIndex,
  tfeBlob,
  tfeDataBackup,
  tfeIndexBackup,
  tfeBlobBackup,
  tfeDataUpgrade,
  tfeIndexUpgrade,
  tfeBlobUpgrade,
  tfeDataTemp,
  tfeIndexTemp,
  tfeBlobTemp
};

class TDIRIDIEngineInstance {
 public:
  // Creates the manager and installs it, registers the custom-function
  // relay and applies the defaults. Raises EDIRIDIError when another
  // engine instance exists.
  TDIRIDIEngineInstance();
  // Deactivates the engine, frees every session component still listed
  // (last first), the functions, and uninstalls and frees the manager.
  ~TDIRIDIEngineInstance();

  TDIRIDIEngineInstance(const TDIRIDIEngineInstance&) = delete;
  TDIRIDIEngineInstance& operator=(const TDIRIDIEngineInstance&) = delete;

  // The engine manager, owned by the instance.
  TDIRIDIEngineManager& Handle() { return *FHandle; }

  bool Active();
  void SetActive(bool Value);
  // "4.45 Build 5".
  static WideString EngineVersion();

  // ---- Settings ----

  TEngineType EngineType() const { return FHandle->IsServer() ? etServer : etClient; }
  void SetEngineType(TEngineType Value);
  WideString EngineSignature() const;
  void SetEngineSignature(const WideString& Value);
  TDIRIDIFunctions& Functions() { return *FFunctions; }
  // Copies the declarations of Value.
  void SetFunctions(const TDIRIDIFunctions& Value);
  bool FilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const WideString& LockFileName() const { return FLockFileName; }
  void SetLockFileName(const WideString& Value);

  Integer MaxTableDataBufferSize() const { return FHandle->MaxDataBufferSize(); }
  void SetMaxTableDataBufferSize(Integer Value);
  Integer MaxTableDataBufferCount() const { return FHandle->MaxDataBufferCount(); }
  void SetMaxTableDataBufferCount(Integer Value);
  Integer MaxTableIndexBufferSize() const { return FHandle->MaxIndexBufferSize(); }
  void SetMaxTableIndexBufferSize(Integer Value);
  Integer MaxTableIndexBufferCount() const { return FHandle->MaxIndexBufferCount(); }
  void SetMaxTableIndexBufferCount(Integer Value);
  Integer MaxTableBlobBufferSize() const { return FHandle->MaxBlobBufferSize(); }
  void SetMaxTableBlobBufferSize(Integer Value);
  Integer MaxTableBlobBufferCount() const { return FHandle->MaxBlobBufferCount(); }
  void SetMaxTableBlobBufferCount(Integer Value);

  WideString TableExtension(TTableFileExtension Which) const;
  void SetTableExtension(TTableFileExtension Which, const WideString& Value);
  WideString TableDataExtension() const { return TableExtension(tfeData); }
  void SetTableDataExtension(const WideString& V) { SetTableExtension(tfeData, V); }
  WideString TableIndexExtension() const { return TableExtension(tfeIndex); }
  void SetTableIndexExtension(const WideString& V) { SetTableExtension(tfeIndex, V); }
  WideString TableBlobExtension() const { return TableExtension(tfeBlob); }
  void SetTableBlobExtension(const WideString& V) { SetTableExtension(tfeBlob, V); }
  WideString TableDataBackupExtension() const { return TableExtension(tfeDataBackup); }
  void SetTableDataBackupExtension(const WideString& V) { SetTableExtension(tfeDataBackup, V); }
  WideString TableIndexBackupExtension() const { return TableExtension(tfeIndexBackup); }
  void SetTableIndexBackupExtension(const WideString& V) { SetTableExtension(tfeIndexBackup, V); }
  WideString TableBlobBackupExtension() const { return TableExtension(tfeBlobBackup); }
  void SetTableBlobBackupExtension(const WideString& V) { SetTableExtension(tfeBlobBackup, V); }
  WideString TableDataUpgradeExtension() const { return TableExtension(tfeDataUpgrade); }
  void SetTableDataUpgradeExtension(const WideString& V) { SetTableExtension(tfeDataUpgrade, V); }
  WideString TableIndexUpgradeExtension() const { return TableExtension(tfeIndexUpgrade); }
  void SetTableIndexUpgradeExtension(const WideString& V) { SetTableExtension(tfeIndexUpgrade, V); }
  WideString TableBlobUpgradeExtension() const { return TableExtension(tfeBlobUpgrade); }
  void SetTableBlobUpgradeExtension(const WideString& V) { SetTableExtension(tfeBlobUpgrade, V); }
  WideString TableDataTempExtension() const { return TableExtension(tfeDataTemp); }
  void SetTableDataTempExtension(const WideString& V) { SetTableExtension(tfeDataTemp, V); }
  WideString TableIndexTempExtension() const { return TableExtension(tfeIndexTemp); }
  void SetTableIndexTempExtension(const WideString& V) { SetTableExtension(tfeIndexTemp, V); }
  WideString TableBlobTempExtension() const { return TableExtension(tfeBlobTemp); }
  void SetTableBlobTempExtension(const WideString& V) { SetTableExtension(tfeBlobTemp, V); }

  bool CreateTempTablesInDatabase() const { return FHandle->TempTablesInDatabase(); }
  void SetCreateTempTablesInDatabase(bool Value);
  Byte TableFilterIndexThreshhold() const { return FHandle->FilterIndexThreshhold(); }
  void SetTableFilterIndexThreshhold(Byte Value);
  Word TableReadLockTimeout() const { return FHandle->ReadLockTimeout(); }
  void SetTableReadLockTimeout(Word Value);
  Word TableWriteLockTimeout() const { return FHandle->WriteLockTimeout(); }
  void SetTableWriteLockTimeout(Word Value);
  Word TableTransLockTimeout() const { return FHandle->TransLockTimeout(); }
  void SetTableTransLockTimeout(Word Value);
  Word TableMaxReadLockCount() const { return FHandle->MaxReadLockCount(); }
  void SetTableMaxReadLockCount(Word Value);

  const WideString& ServerName() const { return FServerName; }
  void SetServerName(const WideString& Value);
  const WideString& ServerDescription() const { return FServerDescription; }
  void SetServerDescription(const WideString& Value);
  const WideString& ServerMainAddress() const { return FServerMainAddress; }
  void SetServerMainAddress(const WideString& Value);
  Integer ServerMainPort() const { return FServerMainPort; }
  void SetServerMainPort(Integer Value);
  Integer ServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(Integer Value);
  const WideString& ServerAdminAddress() const { return FServerAdminAddress; }
  void SetServerAdminAddress(const WideString& Value);
  Integer ServerAdminPort() const { return FServerAdminPort; }
  void SetServerAdminPort(Integer Value);
  Integer ServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(Integer Value);
  bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  const WideString& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const WideString& Value);
  const WideString& ServerConfigFileName() const { return FServerConfigFileName; }
  void SetServerConfigFileName(const WideString& Value);
  const WideString& ServerConfigPassword() const { return FServerConfigPassword; }
  void SetServerConfigPassword(const WideString& Value);
  // The server settings as the engine manager's Initialize takes them
  // (8-bit texts).
  TDIRIDIServerSettings ServerSettings() const;

  // The event handlers; set at any time.
  TDIRIDIEngineEvents Events;
  // Setting one of these registers its relay with the engine manager while
  // a handler is assigned; cleared, the engine's own behaviour returns.
  void SetOnCryptoInit(TCryptoInitEvent Value);
  void SetOnEncryptBlock(TEncryptBlockEvent Value);
  void SetOnDecryptBlock(TDecryptBlockEvent Value);
  void SetOnCryptoReset(TCryptoResetEvent Value);
  void SetOnCompress(TCompressEvent Value);
  void SetOnDecompress(TDecompressEvent Value);
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value);
  void SetOnCustomFunction(TCustomFunctionEvent Value);

  // ---- Sessions ----

  void AddSession(TDIRIDISession* ASession);
  void RemoveSession(TDIRIDISession* ASession);
  // Empty name: the global Session; else the first session so named
  // (without regard to case), or nullptr.
  TDIRIDISession* FindSession(const WideString& SessionName);
  // As FindSession; not found: EDIRIDIError "Session name '%s' is not
  // valid".
  TDIRIDISession* GetSessionByName(const WideString& SessionName);
  void GetSessionNames(TStrings& List);
  // The session so named, made (without owner) when there is none, opened.
  TDIRIDISession* OpenSession(const WideString& SessionName);
  Integer SessionCount();
  TDIRIDISession* GetSession(Integer Index);
  // The lowest free session number, taken; ReleaseSessionNumber gives one
  // back (nothing for a number below 0).
  Integer AllocateSessionNumber();
  void ReleaseSessionNumber(Integer Number);

  // ---- Text indexing ----

  void BuildWordList(const WideString& TableName, const WideString& FieldName,
                     const AnsiString& WordBuffer, TDIRIDILocaleStringList& WordList,
                     const WideString& SpaceChars, const WideString& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // Fills StopWordsList with the default stop words and gives the default
  // space and include characters as strings of their members in code
  // order.
  void GetDefaultTextIndexParams(TStrings& StopWordsList, WideString& TextSpaceChars,
                                 WideString& TextIncludeChars);

  // The defaults of every setting (engine type, signature, functions, the
  // settings above) and no hook or server-notice handler; the transaction
  // and SQL triggers and OnStartup/OnShutdown are left as they are.
  void ApplyDefaults();

 private:
  void CheckInactive() const;
  template <typename T>
  bool Unchanged(const T& Current, const T& Value) const {
    if (Current == Value) return true;
    CheckInactive();
    return false;
  }
  void SetServerText(WideString& Field, const WideString& Value);
  static void GetFunctionsRelay(void* ClientData,
                                std::vector<TDIRIDIFunctionDefinition>& Definitions,
                                Integer MaxCount);

  std::unique_ptr<TDIRIDIEngineManager> FHandle;
  // Guards Active (the manager's Initialize and Reset).
  std::recursive_mutex FInstanceLock;
  // Guards the session list and the session numbers.
  std::recursive_mutex FSessionLock;
  std::vector<TDIRIDISession*> FSessions;
  std::vector<bool> FSessionNumbers;

  std::unique_ptr<TDIRIDIFunctions> FFunctions;
  bool FFilterRecordCounts = true;
  WideString FLockFileName;
  WideString FServerName;
  WideString FServerDescription;
  WideString FServerMainAddress;
  Integer FServerMainPort = 0;
  Integer FServerMainThreadCacheSize = 0;
  WideString FServerAdminAddress;
  Integer FServerAdminPort = 0;
  Integer FServerAdminThreadCacheSize = 0;
  bool FServerEncryptedOnly = false;
  WideString FServerEncryptionPassword;
  WideString FServerConfigFileName;
  WideString FServerConfigPassword;
};

// The engine instance that exists. Raises EDIRIDIError when there is none.
TDIRIDIEngineInstance& GetEngineInstance();
// The engine instance that exists, or nullptr.
TDIRIDIEngineInstance* FindEngineInstance() noexcept;

}  // namespace diridi
