// TDIRIDIEngineManager: the one engine object of a process.
//
// Every storage, session, cursor, expression and server routine reaches the
// manager through GetEngineManager(). The manager holds the engine's settings
// (signature and its digest, table file extensions, cache limits, lock
// time-outs, table size limits, the byte-range lock layout of the lock file,
// the lock file's name), the error context with RaiseError (the only way the
// engine fails), the list of locales, the application hooks with the custom
// function table, the registries of open disk and in-memory files
// (file_registry.h), to which its file operations are forwarded, and the
// session managers of the process (session_manager.h), which it owns.
//
// Who owns it: the engine instance of the component layer creates one
// manager, installs it for GetEngineManager(), calls Initialize when the
// engine becomes active and Reset when it becomes inactive, and frees it
// last. Storage never calls up into the component layer: it only knows the
// manager that was installed. Tests of the storage layer install a manager
// of their own with TDIRIDIScopedEngineManager.
//
// Lifecycle: created (defaults, no locales) -> Initialize -> initialised
// (locales, lock layout and function table ready) -> Reset -> created again;
// Initialize and Reset may alternate any number of times.
//
// Threads: any thread may call the manager. The error context has its own
// section (error_context.h); the locale list its own (locales.h); each file
// registry its read-write lock (Reset takes them one after the other, never
// both at once); the session list its own section. Settings and hooks are set while the engine is idle (by
// the component layer's setup) and read without locks afterwards.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/error_context.h"
#include "engine/storage/files/file_registry.h"
#include "engine/storage/engine/locales.h"
#include "engine/storage/engine/server_facade.h"

namespace diridi {

class TDIRIDISessionManager;

// The engine signature: stamped (as its MD5 digest) into every table file
// header and every remote message header. Programs and servers that share
// tables or talk to each other must use the same text.
inline constexpr std::string_view DIRIDI_ENGINE_SIGNATURE = "DIRIDI.ENG";
static_assert(DIRIDI_ENGINE_SIGNATURE.size() == 10, "the engine signature has 10 characters");

// The engine's version, compared with a peer's as a Currency value, and its
// build number.
inline constexpr Currency DIRIDI_ENGINE_VERSION = Currency::FromScaled(44500);  // 4.45
inline constexpr Integer DIRIDI_ENGINE_BUILD = 5;
inline constexpr const char* DIRIDI_ENGINE_VERSION_TEXT = "4.45 Build 5";

// The password a client and a server both use for encrypted sessions and
// the server configuration when neither is given another.
inline constexpr const char* DIRIDI_DEFAULT_ENCRYPTION_PASSWORD = "quarnitobel";

inline constexpr const char* DIRIDI_DEFAULT_LOCK_FILE_NAME = "diridi.lck";

// Table file version bytes 0..6 are known (ValidVersion, VersionToStr).
inline constexpr Byte DIRIDI_TABLE_VERSION_COUNT = 7;

// The error context, the locale list, the hooks and the server facade are
// private bases: the manager offers their operations under its own name (the
// using-declarations below, each documented in its own header) without a
// forwarding body per operation, and no caller can treat a manager as one of
// them.
class TDIRIDIEngineManager : public TDIRIDIBaseObject,
                             private TDIRIDIErrorContext,
                             private TDIRIDILocaleList,
                             private TDIRIDIEngineHooks,
                             private TDIRIDIServerFacade {
 public:
  // Settings at their defaults, no locales, empty lists and tables.
  TDIRIDIEngineManager();
  // Reset, then frees everything the manager owns.
  ~TDIRIDIEngineManager() override;

  TDIRIDIEngineManager(const TDIRIDIEngineManager&) = delete;
  TDIRIDIEngineManager& operator=(const TDIRIDIEngineManager&) = delete;

  // ---- Lifecycle ----

  // In this order: fills the locale list, seeds the engine's random numbers,
  // takes LockFile as the lock file name, sets the table size limits and the
  // byte-range lock layout, loads the custom function table (GetFunctions
  // hook), makes the server manager of a server engine from Server (when a
  // server is installed, server_facade.h), and marks the manager
  // initialised.
  void Initialize(const AnsiString& LockFile, const TDIRIDIServerSettings& Server = {});
  // Frees the server manager of a server engine, closes every session,
  // frees the custom function table, clears the file registries (tables of
  // the in-memory database are lost) and the locale list; Initialized
  // becomes False. Harmless on a manager that was never initialised.
  void Reset();

  bool Initialized() const { return FInitialized; }
  // The engine runs as a database server (set before Initialize).
  using TDIRIDIServerFacade::IsServer;
  using TDIRIDIServerFacade::SetIsServer;
  // The server arguments of the last Initialize.
  const TDIRIDIServerSettings& ServerSettings() const { return FServerSettings; }

  // ---- Sessions (defined beside the session manager, engine_sessions.cpp) ----

  // A new session manager owned by the engine manager, in its list.
  TDIRIDISessionManager* StartSession();
  // Takes the session out of the list and frees it (its databases, tables
  // and passwords with it). Nothing for a session that is not listed.
  void CloseSession(TDIRIDISessionManager* Value);
  // Closes every session, last first.
  void CloseAllSessions();
  // A copy of the list of sessions, in the order they started.
  std::vector<TDIRIDISessionManager*> Sessions();

  // ---- Signature and versions ----

  const AnsiString& Signature() const { return FSignature; }
  // Stores the text and recomputes SignatureDigest in the same call.
  void SetSignature(const AnsiString& Value);
  const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }

  // True for the table file versions this engine knows (0..6).
  static bool ValidVersion(Byte VersionByte);
  // "1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00" for 0..6; the
  // empty text for any other byte.
  static AnsiString VersionToStr(Byte VersionByte);

  // ---- Errors (error_context.h) ----

  // The calling thread's last OS error mapped to an engine code (11010,
  // 11012, 11013, 11014, 11016, 11023, 11025 or 11047). The code and the
  // OS's own number are kept for this thread's next RaiseError. File
  // routines return the negated code.
  Integer OSError();
  // Keeps the socket layer's error number for this thread's next RaiseError.
  using TDIRIDIErrorContext::SetSocketErrorNumber;

  // Records the error as the last error and throws EDIRIDIEngineError.
  using TDIRIDIErrorContext::RaiseError;
  // The common case of file and table routines: a code and a table name.
  [[noreturn]] void RaiseTableError(Word ErrorCode, const AnsiString& TableName) {
    RaiseError(ErrorCode, {}, {}, {}, TableName);
  }

  // The text of ErrorCode filled from the last error (at most 254
  // characters).
  using TDIRIDIErrorContext::GetErrorString;
  static AnsiString TranslateErrorConstant(Integer Value);
  // The name of a remote request code (request_codes.h).
  static AnsiString TranslateRequestConstant(Word Value);
  static Word ConvertExceptionToCode(const std::exception& E) noexcept;
  static Word ConvertExceptionToCode(const std::exception_ptr& E) noexcept;

  TDIRIDIErrorContext& ErrorContext() { return *this; }
  const TDIRIDIErrorContext& ErrorContext() const { return *this; }
  using TDIRIDIErrorContext::LastError;
  using TDIRIDIErrorContext::LastErrorNumber;
  using TDIRIDIErrorContext::LastOSErrorNumber;
  using TDIRIDIErrorContext::LastSocketErrorNumber;
  using TDIRIDIErrorContext::LastErrorRemoteName;
  using TDIRIDIErrorContext::LastErrorUserName;
  using TDIRIDIErrorContext::LastErrorDatabaseName;
  using TDIRIDIErrorContext::LastErrorTableName;
  using TDIRIDIErrorContext::LastErrorFieldName;
  using TDIRIDIErrorContext::LastErrorIndexName;
  using TDIRIDIErrorContext::LastErrorMessage;
  using TDIRIDIErrorContext::LastErrorProcedureName;
  using TDIRIDIErrorContext::LastErrorEventName;
  using TDIRIDIErrorContext::LastErrorLine;
  using TDIRIDIErrorContext::LastErrorColumn;
  using TDIRIDIErrorContext::LastErrorSessionID;

  // ---- Random numbers ----

  // A random number in 0 .. Range-1 (0 when Range < 1), from the engine's
  // generator seeded by Initialize. Any thread may call it.
  Integer Random(Integer Range);

  // ---- Locales (locales.h) ----

  TDIRIDILocaleList& LocaleList() { return *this; }
  const TDIRIDILocaleList& LocaleList() const { return *this; }
  using TDIRIDILocaleList::PopulateLocales;
  using TDIRIDILocaleList::IsValidLocale;
  using TDIRIDILocaleList::IsValidLocaleConstant;
  using TDIRIDILocaleList::ConvertLocaleConstantToID;
  using TDIRIDILocaleList::ConvertIDToLocaleConstant;
  using TDIRIDILocaleList::GetLocaleCharMap;
  using TDIRIDILocaleList::GetLocaleNames;
  using TDIRIDILocaleList::LockLocaleSettings;
  using TDIRIDILocaleList::UnlockLocaleSettings;
  using TDIRIDILocaleList::GetDefaultLocaleSettings;
  using TDIRIDILocaleList::GetLocaleSettings;
  using TDIRIDILocaleList::SetLocaleSettings;

  // ---- Hooks (engine_hooks.h) ----

  TDIRIDIEngineHooks& Hooks() { return *this; }
  const TDIRIDIEngineHooks& Hooks() const { return *this; }

  using TDIRIDIEngineHooks::SetCryptoInitCallback;
  using TDIRIDIEngineHooks::SetEncryptBlockCallback;
  using TDIRIDIEngineHooks::SetDecryptBlockCallback;
  using TDIRIDIEngineHooks::SetCryptoResetCallback;
  using TDIRIDIEngineHooks::SetCompressCallback;
  using TDIRIDIEngineHooks::SetDecompressCallback;
  using TDIRIDIEngineHooks::SetTextIndexFilterCallback;
  using TDIRIDIEngineHooks::SetTextIndexTokenFilterCallback;
  using TDIRIDIEngineHooks::SetCustomFunctionCallback;
  using TDIRIDIEngineHooks::SetGetCustomFunctionsCallback;
  using TDIRIDIEngineHooks::SetTriggerCallback;
  using TDIRIDIEngineHooks::SetErrorCallback;
  using TDIRIDIEngineHooks::SetTransactionTriggerCallback;
  using TDIRIDIEngineHooks::SetSQLTriggerCallback;
  using TDIRIDIEngineHooks::SetTriggersWanted;
  using TDIRIDIEngineHooks::RecordTriggersWanted;
  using TDIRIDIEngineHooks::SQLTriggerWanted;

  using TDIRIDIEngineHooks::CryptoInit;
  using TDIRIDIEngineHooks::EncryptBlock;
  using TDIRIDIEngineHooks::DecryptBlock;
  using TDIRIDIEngineHooks::CryptoReset;
  using TDIRIDIEngineHooks::Encrypt;
  using TDIRIDIEngineHooks::Decrypt;
  using TDIRIDIEngineHooks::Compress;
  using TDIRIDIEngineHooks::Decompress;
  using TDIRIDIEngineHooks::TextIndexFilter;
  using TDIRIDIEngineHooks::TextIndexTokenFilter;
  using TDIRIDIEngineHooks::BuildWordList;
  using TDIRIDIEngineHooks::GetDefaultTextIndexParams;
  using TDIRIDIEngineHooks::GetDefaultTextIndexSpaceChars;
  using TDIRIDIEngineHooks::GetDefaultTextIndexIncludeChars;

  using TDIRIDIEngineHooks::LoadFunctionDefinitions;
  using TDIRIDIEngineHooks::FreeFunctionDefinitions;
  using TDIRIDIEngineHooks::FunctionCount;
  using TDIRIDIEngineHooks::GetFunctionDefinitionByPos;
  using TDIRIDIEngineHooks::GetFunctionDefinitionByName;
  using TDIRIDIEngineHooks::CustomFunction;

  using TDIRIDIEngineHooks::Trigger;
  using TDIRIDIEngineHooks::Error;
  using TDIRIDIEngineHooks::TransactionTrigger;
  using TDIRIDIEngineHooks::SQLTrigger;

  // ---- Server facade and server hooks (server_facade.h) ----

  using TDIRIDIServerFacade::SetServerManagerFactory;
  using TDIRIDIServerFacade::ServerManager;

  using TDIRIDIServerFacade::SetServerStartCallback;
  using TDIRIDIServerFacade::SetServerStopCallback;
  using TDIRIDIServerFacade::SetServerLogEventCallback;
  using TDIRIDIServerFacade::SetServerLogCountCallback;
  using TDIRIDIServerFacade::SetServerLogRecordCallback;
  using TDIRIDIServerFacade::SetServerConnectCallback;
  using TDIRIDIServerFacade::SetServerReconnectCallback;
  using TDIRIDIServerFacade::SetServerLoginCallback;
  using TDIRIDIServerFacade::SetServerLogoutCallback;
  using TDIRIDIServerFacade::SetServerDisconnectCallback;
  using TDIRIDIServerFacade::SetServerScheduledEventCallback;
  using TDIRIDIServerFacade::SetServerProcedureCallback;
  using TDIRIDIServerFacade::ServerStart;
  using TDIRIDIServerFacade::ServerStop;
  using TDIRIDIServerFacade::LogServerEvent;
  using TDIRIDIServerFacade::GetServerLogCount;
  using TDIRIDIServerFacade::GetServerLogRecord;
  using TDIRIDIServerFacade::ServerConnect;
  using TDIRIDIServerFacade::ServerReconnect;
  using TDIRIDIServerFacade::ServerLogin;
  using TDIRIDIServerFacade::ServerLogout;
  using TDIRIDIServerFacade::ServerDisconnect;
  using TDIRIDIServerFacade::ServerScheduledEvent;
  using TDIRIDIServerFacade::ServerProcedure;

  using TDIRIDIServerFacade::GetServerUserNames;
  using TDIRIDIServerFacade::GetServerUser;
  using TDIRIDIServerFacade::AddServerUser;
  using TDIRIDIServerFacade::ModifyServerUser;
  using TDIRIDIServerFacade::ModifyServerUserPassword;
  using TDIRIDIServerFacade::DeleteServerUser;
  using TDIRIDIServerFacade::GetServerDatabaseNames;
  using TDIRIDIServerFacade::GetServerDatabase;
  using TDIRIDIServerFacade::AddServerDatabase;
  using TDIRIDIServerFacade::ModifyServerDatabase;
  using TDIRIDIServerFacade::DeleteServerDatabase;
  using TDIRIDIServerFacade::GetServerDatabaseUserNames;
  using TDIRIDIServerFacade::GetServerDatabaseUser;
  using TDIRIDIServerFacade::AddServerDatabaseUser;
  using TDIRIDIServerFacade::ModifyServerDatabaseUser;
  using TDIRIDIServerFacade::DeleteServerDatabaseUser;
  using TDIRIDIServerFacade::GetServerProcedureNames;
  using TDIRIDIServerFacade::GetServerProcedure;
  using TDIRIDIServerFacade::AddServerProcedure;
  using TDIRIDIServerFacade::ModifyServerProcedure;
  using TDIRIDIServerFacade::DeleteServerProcedure;
  using TDIRIDIServerFacade::GetServerProcedureUserNames;
  using TDIRIDIServerFacade::GetServerProcedureUser;
  using TDIRIDIServerFacade::AddServerProcedureUser;
  using TDIRIDIServerFacade::ModifyServerProcedureUser;
  using TDIRIDIServerFacade::DeleteServerProcedureUser;
  using TDIRIDIServerFacade::GetServerEventNames;
  using TDIRIDIServerFacade::GetServerEvent;
  using TDIRIDIServerFacade::AddServerEvent;
  using TDIRIDIServerFacade::ModifyServerEvent;
  using TDIRIDIServerFacade::DeleteServerEvent;
  using TDIRIDIServerFacade::GetServerConfig;
  using TDIRIDIServerFacade::ModifyServerConfig;

  using TDIRIDIServerFacade::StartAdminServer;
  using TDIRIDIServerFacade::StopAdminServer;
  using TDIRIDIServerFacade::StartMainServer;
  using TDIRIDIServerFacade::StopMainServer;
  using TDIRIDIServerFacade::GetServerUTCDateTime;
  using TDIRIDIServerFacade::GetServerUpTime;
  using TDIRIDIServerFacade::GetServerMemoryUsage;
  using TDIRIDIServerFacade::GetServerSessionCount;
  using TDIRIDIServerFacade::GetServerConnectedSessionCount;
  using TDIRIDIServerFacade::GetServerSessionInfo;
  using TDIRIDIServerFacade::DisconnectServerSession;
  using TDIRIDIServerFacade::RemoveServerSession;

  // ---- Open files (file_registry.h); IsMemory selects the registry of the
  // in-memory database, else the disk registry ----

  TDIRIDIFileRegistry& FileRegistry(bool IsMemory) {
    return IsMemory ? FMemoryFileList : FPhysicalFileList;
  }
  bool FindFile(const AnsiString& Value, bool IsMemory, Integer& IndexPos) {
    return FileRegistry(IsMemory).FindFile(Value, IndexPos);
  }
  bool FileExists(const AnsiString& Value, bool IsMemory, bool IsHidden) {
    return FileRegistry(IsMemory).FileExists(Value, IsHidden);
  }
  Integer CreateFile(const AnsiString& Value, bool IsMemory, TDIRIDIFile*& NewFile,
                     bool IsTemporary, bool IsHidden) {
    return FileRegistry(IsMemory).CreateFile(Value, NewFile, IsTemporary, IsHidden);
  }
  Integer OpenFile(const AnsiString& Value, bool IsMemory, TDIRIDIFile*& NewFile,
                   bool& IsMarkedReadOnly, bool& IsReadOnly, bool IsExclusive, bool IsTemporary,
                   bool IsHidden) {
    return FileRegistry(IsMemory).OpenFile(Value, NewFile, IsMarkedReadOnly, IsReadOnly,
                                           IsExclusive, IsTemporary, IsHidden);
  }
  Integer CloseFile(TDIRIDIFile* ExistingFile, bool IsMemory, Integer FileHandle) {
    return FileRegistry(IsMemory).CloseFile(ExistingFile, FileHandle);
  }
  Integer RenameFile(const AnsiString& Value, bool IsMemory, const AnsiString& NewName) {
    return FileRegistry(IsMemory).RenameFile(Value, NewName);
  }
  Integer DeleteFile(const AnsiString& Value, bool IsMemory) {
    return FileRegistry(IsMemory).DeleteFile(Value);
  }
  Integer GetTempFileName(const AnsiString& TempDirectory, const AnsiString& Extension,
                          bool IsMemory, bool IsHidden, AnsiString& Name) {
    return FileRegistry(IsMemory).GetTempFileName(TempDirectory, Extension, IsHidden, Name);
  }
  void GetFileNames(bool IsMemory, const AnsiString& DirMask, bool IncludePath,
                    bool IncludeExtensions, std::vector<AnsiString>& List) {
    FileRegistry(IsMemory).GetFileNames(DirMask, IncludePath, IncludeExtensions, List);
  }

  // ---- Settings ----

  LargeInt MaximumFileSize() const { return FMaximumFileSize; }
  Integer MaximumNumRecords() const { return FMaximumNumRecords; }
  const AnsiString& LockFileName() const { return FLockFileName; }

  // The byte-range lock layout of the lock file. Offsets count downward
  // from the highest positive 64-bit file offset.
  LargeInt FileLockByte() const { return FFileLockByte; }
  LargeInt FileLockRange() const { return FFileLockRange; }
  LargeInt TransLockByte() const { return FTransLockByte; }
  LargeInt TransLockRange() const { return FTransLockRange; }
  LargeInt ReadLockByte() const { return FReadLockByte; }
  LargeInt ReadLockRange() const { return FReadLockRange; }
  LargeInt WriteLockByte() const { return FWriteLockByte; }
  LargeInt WriteLockRange() const { return FWriteLockRange; }
  LargeInt TransWriteLockByte() const { return FTransWriteLockByte; }
  LargeInt TransWriteLockRange() const { return FTransWriteLockRange; }
  LargeInt RecordLockByte() const { return FRecordLockByte; }
  LargeInt RecordLockRange() const { return FRecordLockRange; }
  LargeInt SemaphoreLockByte() const { return FSemaphoreLockByte; }
  LargeInt SemaphoreLockRange() const { return FSemaphoreLockRange; }

  const AnsiString& DataExtension() const { return FDataExtension; }
  void SetDataExtension(const AnsiString& Value) { FDataExtension = Value; }
  const AnsiString& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(const AnsiString& Value) { FIndexExtension = Value; }
  const AnsiString& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(const AnsiString& Value) { FBlobExtension = Value; }
  const AnsiString& DataBackupExtension() const { return FDataBackupExtension; }
  void SetDataBackupExtension(const AnsiString& Value) { FDataBackupExtension = Value; }
  const AnsiString& IndexBackupExtension() const { return FIndexBackupExtension; }
  void SetIndexBackupExtension(const AnsiString& Value) { FIndexBackupExtension = Value; }
  const AnsiString& BlobBackupExtension() const { return FBlobBackupExtension; }
  void SetBlobBackupExtension(const AnsiString& Value) { FBlobBackupExtension = Value; }
  const AnsiString& DataUpgradeExtension() const { return FDataUpgradeExtension; }
  void SetDataUpgradeExtension(const AnsiString& Value) { FDataUpgradeExtension = Value; }
  const AnsiString& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
  void SetIndexUpgradeExtension(const AnsiString& Value) { FIndexUpgradeExtension = Value; }
  const AnsiString& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
  void SetBlobUpgradeExtension(const AnsiString& Value) { FBlobUpgradeExtension = Value; }
  const AnsiString& DataTempExtension() const { return FDataTempExtension; }
  void SetDataTempExtension(const AnsiString& Value) { FDataTempExtension = Value; }
  const AnsiString& IndexTempExtension() const { return FIndexTempExtension; }
  void SetIndexTempExtension(const AnsiString& Value) { FIndexTempExtension = Value; }
  const AnsiString& BlobTempExtension() const { return FBlobTempExtension; }
  void SetBlobTempExtension(const AnsiString& Value) { FBlobTempExtension = Value; }

  // Temporary tables of alter, optimise and upgrade go into the table's own
  // database directory instead of the session's private directory.
  bool TempTablesInDatabase() const { return FTempTablesInDatabase; }
  void SetTempTablesInDatabase(bool Value) { FTempTablesInDatabase = Value; }

  Integer MaxDataBufferSize() const { return FMaxDataBufferSize; }
  // The caches' sizes also bound the large pages the process keeps spare
  // for the next rebuild (large_pages.h).
  void SetMaxDataBufferSize(Integer Value) {
    FMaxDataBufferSize = Value;
    KeepSparePagesForCaches();
  }
  Integer MaxDataBufferCount() const { return FMaxDataBufferCount; }
  void SetMaxDataBufferCount(Integer Value) { FMaxDataBufferCount = Value; }
  Integer MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(Integer Value) {
    FMaxIndexBufferSize = Value;
    KeepSparePagesForCaches();
  }
  Integer MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
  void SetMaxIndexBufferCount(Integer Value) { FMaxIndexBufferCount = Value; }
  Integer MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(Integer Value) { FMaxBlobBufferSize = Value; }
  Integer MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
  void SetMaxBlobBufferCount(Integer Value) { FMaxBlobBufferCount = Value; }

  // The largest remote message a receiver takes (header, values and
  // padding; a compressed message also inflates to no more): a peer that
  // announces more is disconnected before any buffer is sized for it. The
  // setter rounds down to a multiple of 8, and keeps the size between the
  // smallest message (32 bytes) and just under 2 GiB.
  Integer MaxRemoteMessageSize() const { return FMaxRemoteMessageSize; }
  void SetMaxRemoteMessageSize(Integer Value);

  Byte FilterIndexThreshhold() const { return FFilterIndexThreshhold; }
  void SetFilterIndexThreshhold(Byte Value) { FFilterIndexThreshhold = Value; }
  // Seconds to wait for a read, write and transaction lock of the lock file.
  Word ReadLockTimeout() const { return FReadLockTimeout; }
  void SetReadLockTimeout(Word Value) { FReadLockTimeout = Value; }
  Word WriteLockTimeout() const { return FWriteLockTimeout; }
  void SetWriteLockTimeout(Word Value) { FWriteLockTimeout = Value; }
  Word TransLockTimeout() const { return FTransLockTimeout; }
  void SetTransLockTimeout(Word Value) { FTransLockTimeout = Value; }
  Word MaxReadLockCount() const { return FMaxReadLockCount; }
  void SetMaxReadLockCount(Word Value) { FMaxReadLockCount = Value; }

 private:
  void SetLockLayout();
  void KeepSparePagesForCaches() const;

  // The bases (error context, locale list, hooks) have their own guards.
  // Each registry is guarded by its own read-write lock.
  TDIRIDIFileRegistry FPhysicalFileList{false, this};
  TDIRIDIFileRegistry FMemoryFileList{true, this};

  // Changed by Initialize and Reset, which the engine instance serialises;
  // read without a lock between them.
  bool FInitialized = false;
  TDIRIDIServerSettings FServerSettings;
  LargeInt FMaximumFileSize = 0;
  Integer FMaximumNumRecords = 0;
  AnsiString FLockFileName = DIRIDI_DEFAULT_LOCK_FILE_NAME;
  LargeInt FFileLockByte = 0;
  LargeInt FFileLockRange = 0;
  LargeInt FTransLockByte = 0;
  LargeInt FTransLockRange = 0;
  LargeInt FReadLockByte = 0;
  LargeInt FReadLockRange = 0;
  LargeInt FWriteLockByte = 0;
  LargeInt FWriteLockRange = 0;
  LargeInt FTransWriteLockByte = 0;
  LargeInt FTransWriteLockRange = 0;
  LargeInt FRecordLockByte = 0;
  LargeInt FRecordLockRange = 0;
  LargeInt FSemaphoreLockByte = 0;
  LargeInt FSemaphoreLockRange = 0;

  // Guarded by FSessionManagerSection; the sessions are owned.
  TDIRIDICriticalSection FSessionManagerSection;
  std::vector<TDIRIDISessionManager*> FSessionManagerList;

  // Guarded by FRandomLock.
  std::mutex FRandomLock;
  std::mt19937 FRandom;

  // Set while the engine is idle; read without a lock.
  AnsiString FSignature;
  TMD5Digest FSignatureDigest{};
  AnsiString FDataExtension = ".dat";
  AnsiString FIndexExtension = ".idx";
  AnsiString FBlobExtension = ".blb";
  AnsiString FDataBackupExtension = ".dbk";
  AnsiString FIndexBackupExtension = ".ibk";
  AnsiString FBlobBackupExtension = ".bbk";
  AnsiString FDataUpgradeExtension = ".dup";
  AnsiString FIndexUpgradeExtension = ".iup";
  AnsiString FBlobUpgradeExtension = ".bup";
  AnsiString FDataTempExtension = ".dat";
  AnsiString FIndexTempExtension = ".idx";
  AnsiString FBlobTempExtension = ".blb";
  bool FTempTablesInDatabase = false;
  Integer FMaxDataBufferSize = 32768;
  Integer FMaxDataBufferCount = 8192;
  Integer FMaxIndexBufferSize = 65536;
  Integer FMaxIndexBufferCount = 8192;
  Integer FMaxBlobBufferSize = 32768;
  Integer FMaxBlobBufferCount = 8192;
  Integer FMaxRemoteMessageSize = 512 * 1024 * 1024;
  Byte FFilterIndexThreshhold = 1;
  Word FReadLockTimeout = 90;
  Word FWriteLockTimeout = 90;
  Word FTransLockTimeout = 90;
  Word FMaxReadLockCount = 100;
};

// The installed manager. Raises EDIRIDIError when none is installed (the
// component layer's engine instance installs its manager when it is created;
// storage tests use TDIRIDIScopedEngineManager).
TDIRIDIEngineManager& GetEngineManager();
// The installed manager, or nullptr.
TDIRIDIEngineManager* FindEngineManager() noexcept;
// Installs Manager (nullptr uninstalls) and returns the one installed before.
// The caller keeps ownership and must uninstall before freeing it. From then
// on the foundation's numbered errors, its look-ups of custom functions and
// the evaluator's custom-function calls go through the installed manager.
TDIRIDIEngineManager* InstallEngineManager(TDIRIDIEngineManager* Manager) noexcept;
// Uninstalls Manager if it is the installed one; otherwise changes nothing.
void UninstallEngineManager(TDIRIDIEngineManager* Manager) noexcept;

// For tests and tools of the storage layer: owns a manager, installs it for
// the scope (optionally initialised with a lock file name) and puts back
// whatever was installed before when the scope ends (when that was a
// scoped manager that has ended since, what it would have put back).
class TDIRIDIScopedEngineManager {
 public:
  explicit TDIRIDIScopedEngineManager(bool Initialize = false,
                                      const AnsiString& LockFile = DIRIDI_DEFAULT_LOCK_FILE_NAME);
  ~TDIRIDIScopedEngineManager();

  TDIRIDIScopedEngineManager(const TDIRIDIScopedEngineManager&) = delete;
  TDIRIDIScopedEngineManager& operator=(const TDIRIDIScopedEngineManager&) = delete;

  TDIRIDIEngineManager& Manager() { return *FManager; }
  TDIRIDIEngineManager* operator->() { return FManager.get(); }

 private:
  std::unique_ptr<TDIRIDIEngineManager> FManager;
  TDIRIDIEngineManager* FPrevious;
};

}  // namespace diridi
