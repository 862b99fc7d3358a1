// TDIRIDISessionManager: the engine side of one session.
//
// A local session holds the session's settings, its open databases and the
// table passwords it knows. A remote session holds the same settings, but its
// databases, tables and passwords live on a database server and the session
// is the client of the remote protocol: its connection, login, requests and
// pinging are the remote half (engine/storage/remote/session_remote.h,
// Remote()), and the remote paths below run through session_remote.cpp.
//
// Created and freed by the engine manager (StartSession, CloseSession), which
// owns every session of the process. The session owns its database managers
// (a handle table), its password objects and its CallbackSessionObject. A
// database manager, and the table managers and cursors below it, refer to
// the session for its settings (lock retries, change detection, flushing,
// progress) and its passwords.
//
// Passwords: objects taken off the list are parked on a stack, never freed
// while the session lives, because open tables share their cipher contexts;
// adding the same text again takes the parked object back.
//
// Threads: a session is used by one thread at a time; nothing here takes a
// lock (the engine manager's session list has its own).
#pragma once

#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/storage/database/password.h"
#include "engine/storage/locks/lock_wait.h"

namespace diridi {

class TDIRIDIEngineManager;
class TDIRIDIDatabaseManager;
class TDIRIDIRemoteSession;

// A table needs a password: the hook may add one to the session; True when
// it did (the caller then looks again).
using pDIRIDIPasswordCallback = bool (*)(void* ClientData);
// An engine working for a server: the directory of a database name.
using pDIRIDIGetPathCallback = void (*)(void* ClientData, const AnsiString& DatabaseName,
                                        AnsiString& Path);
// An engine working for a server: the session user's rights on a database.
using pDIRIDIGetRightsCallback = void (*)(void* ClientData, const AnsiString& DatabaseName,
                                          Integer& Rights);
// An engine working for a server: raises when the right is refused.
using pDIRIDICheckRightsCallback = void (*)(void* ClientData,
                                            TDIRIDIDatabaseManager* DatabaseManager,
                                            Byte RightToCheck);
// An engine working for a server: a running server procedure reports its
// progress to its client; Abort True asks the procedure to stop. (The same
// type as the remote half's hook, which takes the server's reports.)
using pDIRIDIProcedureProgressCallback = void (*)(void* ClientData, const AnsiString& Status,
                                                  Word PercentDone, bool& Abort);

// Room in a session's table of database managers.
inline constexpr Integer DIRIDI_MAX_SESSION_DATABASES = 512;

class TDIRIDISessionManager : public TDIRIDIHandleObject {
 public:
  // Settings at their defaults; not remote, not connected.
  explicit TDIRIDISessionManager(TDIRIDIEngineManager* Owner);
  // Resets every database manager (first without, then with its cursors),
  // frees them, the callback object and the password objects.
  ~TDIRIDISessionManager() override;
  TDIRIDISessionManager(const TDIRIDISessionManager&) = delete;
  TDIRIDISessionManager& operator=(const TDIRIDISessionManager&) = delete;

  TDIRIDIEngineManager* EngineManager() const { return FEngineManager; }

  // ---- Settings ----

  const AnsiString& Name() const { return FName; }
  void SetName(const AnsiString& Value) { FName = Value; }
  // Stored trimmed with a trailing "\" (empty stays empty); read back, when
  // empty, as the current directory with a trailing "\".
  AnsiString PrivateDirectory() const;
  void SetPrivateDirectory(const AnsiString& Value);
  Word Progress() const { return FProgress; }
  void SetProgress(Word Value);
  // 100 div Progress; 100 when Progress is 0.
  Word ProgressPercent() const { return FProgress == 0 ? 100 : static_cast<Word>(100 / FProgress); }
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  Byte LockRetries() const { return FLockRetries; }
  void SetLockRetries(Byte Value);
  Word LockWait() const { return FLockWait; }
  void SetLockWait(Word Value);
  Byte LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(Byte Value);
  // LockRetries and LockWait as the retry loop of record, table and
  // semaphore locks takes them.
  TDIRIDILockRetrySettings LockRetrySettings() const { return {FLockRetries, FLockWait}; }

  bool IsRemote() const { return FIsRemote; }
  // Changes only while not connected.
  void SetIsRemote(bool Value);
  bool InsideEngine() const { return FInsideEngine; }
  // True parks the password hook (engine-side code must not prompt the
  // session's own client); False puts it back. A hook set while inside
  // answers until then.
  void SetInsideEngine(bool Value);
  // The engine works as a server and this session is not running engine
  // code on its own behalf.
  bool IsServer() const;
  bool HasOpenDirectories() const;

  // ---- Settings of a remote session (the remote protocol reads them) ----

  Integer RemoteID() const { return FRemoteID; }
  void SetRemoteID(Integer Value) { FRemoteID = Value; }
  Currency RemoteEngineVersion() const { return FRemoteEngineVersion; }
  void SetRemoteEngineVersion(Currency Value) { FRemoteEngineVersion = Value; }
  Integer RemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
  void SetRemoteEngineBuildNumber(Integer Value) { FRemoteEngineBuildNumber = Value; }
  const AnsiString& RemoteUniqueID() const { return FRemoteUniqueID; }
  void SetRemoteUniqueID(const AnsiString& Value) { FRemoteUniqueID = Value; }
  bool IsEncrypted() const { return FIsEncrypted; }
  void SetIsEncrypted(bool Value);  // only while not connected
  const AnsiString& EncryptPassword() const { return FEncryptPassword; }
  void SetEncryptPassword(const AnsiString& Value);  // only while not connected
  Byte Compression() const { return FCompression; }
  void SetCompression(Byte Value) { FCompression = Value; }
  bool Connected() const { return FConnected; }
  void SetConnected(bool Value) { FConnected = Value; }
  bool LoggedIn() const { return FLoggedIn; }
  void SetLoggedIn(bool Value) { FLoggedIn = Value; }
  const AnsiString& Host() const { return FHost; }
  void SetHost(const AnsiString& Value) { FHost = Value; }
  const AnsiString& Address() const { return FAddress; }
  void SetAddress(const AnsiString& Value) { FAddress = Value; }
  Integer Port() const { return FPort; }
  void SetPort(Integer Value) { FPort = Value; }
  const AnsiString& Service() const { return FService; }
  void SetService(const AnsiString& Value) { FService = Value; }
  const AnsiString& UserName() const { return FUserName; }
  void SetUserName(const AnsiString& Value) { FUserName = Value; }
  const AnsiString& Password() const { return FPassword; }
  void SetPassword(const AnsiString& Value) { FPassword = Value; }
  bool Tracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  Word TimeOut() const { return FTimeOut; }
  void SetTimeOut(Word Value) { FTimeOut = Value; }
  bool Ping() const { return FPing; }
  // On a change, starts or stops pinging of a logged-in session.
  void SetPing(bool Value);
  Word PingInterval() const { return FPingInterval; }
  // On a change, a pinging session pings at the new interval.
  void SetPingInterval(Word Value);
  // Host when set, else Address; empty for a local session. The remote
  // name of every remote error.
  AnsiString GetRemoteLocation() const;

  // An object owned by the session, freed with it (the component layer's).
  TDIRIDIBaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<TDIRIDIBaseObject> Value) {
    FCallbackSessionObject = std::move(Value);
  }
  Integer SessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(Integer Value) { FSessionLastAutoInc = Value; }

  // ---- Passwords ----

  // Nothing for an empty text or one the list holds; otherwise the parked
  // object of that text, or a new one, joins the list.
  void AddPassword(const AnsiString& Value);
  // Parks the first listed object of that text.
  void DeletePassword(const AnsiString& Value);
  // Parks every listed object, last first.
  void DeleteAllPasswords();
  bool CheckForPassword(const AnsiString& Value) const;
  // The listed object of that text, or nullptr.
  TDIRIDIPassword* GetDataPassword(const AnsiString& Value) const;
  // The first listed password whose cipher turns Digest (as an encrypted
  // table's header stores it) into its own digest, or nullptr.
  TDIRIDIPassword* FindPasswordByDigest(const TMD5Digest& Digest) const;
  // The password hook's answer; False without a hook.
  bool AskForPassword();
  Integer PasswordCount() const { return static_cast<Integer>(FPasswords.size()); }

  // ---- Databases ----

  // Local: the directory is DatabasePath trimmed with a trailing "\"; an
  // empty path is the current directory, or no directory for "Memory". An
  // open database of the same directory (and, with CompareNames, of the
  // same name) is shared, its use count raised; otherwise a new database
  // manager with use count 1 joins the session. KeepSharedTablesOpen is
  // given to a new manager.
  TDIRIDIDatabaseManager* OpenDatabase(const AnsiString& DatabaseName,
                                       const AnsiString& DatabasePath, bool KeepSharedTablesOpen,
                                       bool NoRemoteCall, bool CompareNames);
  // Lowers the use count; the last close resets and frees the manager.
  // Nothing for a manager without handle or unused; never raises because
  // of a server.
  void CloseDatabase(TDIRIDIDatabaseManager* ExistingDatabaseManager, bool NoRemoteCall);
  TDIRIDIHandleObjects& DatabaseManagers() { return FDatabaseManagers; }
  // The open database managers in handle order.
  std::vector<TDIRIDIDatabaseManager*> OpenDatabaseManagers() const;

  // ---- Hooks ----

  void SetPasswordCallback(void* ClientData, pDIRIDIPasswordCallback Callback);
  void SetGetPathCallback(void* ClientData, pDIRIDIGetPathCallback Callback);
  void SetGetRightsCallback(void* ClientData, pDIRIDIGetRightsCallback Callback);
  void SetCheckRightsCallback(void* ClientData, pDIRIDICheckRightsCallback Callback);
  void SetProcedureProgressCallback(void* ClientData, pDIRIDIProcedureProgressCallback Callback);
  // Gives NewClientData to every hook that is set (the parked password
  // hook while inside the engine) and to every database manager.
  void CheckCallbacks(void* NewClientData);
  // Call their hook when set; otherwise nothing.
  void DoGetPath(const AnsiString& DatabaseName, AnsiString& Path);
  void DoGetRights(const AnsiString& DatabaseName, Integer& Rights);
  void DoCheckRights(TDIRIDIDatabaseManager* DatabaseManager, Byte RightToCheck);
  void DoProcedureProgress(const AnsiString& Status, Word PercentDone, bool& Abort);

  // ---- Remote paths (session_remote.cpp) ----

  // The remote half of the session (connection, login, requests, pinging,
  // its hooks), made on first use.
  TDIRIDIRemoteSession& Remote();
  // Sends the session parameters to the server; the setters above call it
  // when a value changes while a remote session is logged in.
  void SetSessionParams();

 private:
  template <typename TCallback>
  struct THook {
    void* ClientData = nullptr;
    TCallback Callback = nullptr;
  };

  void SettingChanged();
  // The open database manager of that name (trimmed, case-insensitive).
  TDIRIDIDatabaseManager* FindDatabaseByName(const AnsiString& DatabaseName) const;
  Integer FindListedPassword(const AnsiString& Value) const;
  TDIRIDIDatabaseManager* FindLocalDatabase(const AnsiString& DatabaseName,
                                            const AnsiString& Directory, bool CompareNames) const;
  TDIRIDIDatabaseManager* AddDatabaseManager(const AnsiString& DatabaseName,
                                             const AnsiString& Directory,
                                             bool KeepSharedTablesOpen);
  void RemoteAddPassword(const AnsiString& Value);
  void RemoteDeletePassword(const AnsiString& Value);
  void RemoteDeleteAllPasswords();
  TDIRIDIDatabaseManager* RemoteOpenDatabase(const AnsiString& DatabaseName,
                                             bool KeepSharedTablesOpen);
  void RemoteCloseDatabase(TDIRIDIDatabaseManager* DatabaseManager);

  TDIRIDIEngineManager* const FEngineManager;

  AnsiString FName;
  TDIRIDIHandleObjects FDatabaseManagers{DIRIDI_MAX_SESSION_DATABASES, false};
  AnsiString FPrivateDirectory;
  Word FProgress = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  Byte FLockRetries = 15;
  Word FLockWait = 100;
  Byte FLockProtocol = 0;
  bool FIsRemote = false;
  bool FInsideEngine = false;

  // Listed passwords, and those parked after being taken off the list.
  std::vector<std::unique_ptr<TDIRIDIPassword>> FPasswords;
  std::vector<std::unique_ptr<TDIRIDIPassword>> FPasswordStack;

  Integer FRemoteID = 0;
  Currency FRemoteEngineVersion{};
  Integer FRemoteEngineBuildNumber = 0;
  AnsiString FRemoteUniqueID;
  bool FIsEncrypted = false;
  AnsiString FEncryptPassword;
  Byte FCompression = 0;
  bool FConnected = false;
  bool FLoggedIn = false;
  AnsiString FHost;
  AnsiString FAddress = "127.0.0.1";
  Integer FPort = 12005;
  AnsiString FService;
  AnsiString FUserName;
  AnsiString FPassword;
  bool FTracing = false;
  Word FTimeOut = 300;
  bool FPing = false;
  Word FPingInterval = 60;
  std::unique_ptr<TDIRIDIBaseObject> FCallbackSessionObject;
  Integer FSessionLastAutoInc = 0;

  THook<pDIRIDIPasswordCallback> FPasswordHook;
  THook<pDIRIDIPasswordCallback> FSavedPasswordHook;
  THook<pDIRIDIGetPathCallback> FGetPathHook;
  THook<pDIRIDIGetRightsCallback> FGetRightsHook;
  THook<pDIRIDICheckRightsCallback> FCheckRightsHook;
  THook<pDIRIDIProcedureProgressCallback> FProcedureProgressHook;

  std::unique_ptr<TDIRIDIRemoteSession> FRemote;
};

}  // namespace diridi
