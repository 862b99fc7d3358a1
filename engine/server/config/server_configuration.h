// TDIRIDIServerConfiguration: the database server's administration data.
//
// One object per server, owned by the server manager: the client address
// patterns allowed and blocked, the login switch, the limits and time-outs,
// the temporary directory, the users with their passwords, the databases
// with their directories and per-user rights, the procedures with per-user
// rights, and the scheduled events. It answers the server's questions (may
// this address connect, is this login valid, where is this database for
// this user, which rights does the user have) and the administrators'
// changes, and keeps everything in one enciphered, compressed file that it
// rewrites after every change (config_file.h).
//
// Names of users, databases, procedures and events are compared without
// regard to case, and each list is kept sorted that way. A user-name
// pattern of a database or procedure ("*", "Clerk*", a user's own name)
// gives its rights to the users it matches: the first matching pattern in
// sorted order decides.
//
// Changes are saved at once: IsDirty is set and WriteToFile runs; a save
// that fails is logged and leaves IsDirty set, and the change still
// reports success (the next change, or the server's end, tries again).
//
// Threads: every operation takes the configuration's lock, which is
// re-entrant (an operation saves while it holds it). Connection threads,
// timer threads and the administration all call in.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/crypto/md5.h"
#include "engine/foundation/os/os_files.h"
#include "engine/foundation/os/sync_objects.h"
#include "engine/storage/engine/engine_hooks.h"
#include "engine/storage/engine/server_admin.h"
#include "engine/storage/engine/server_log_record.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/config/config_entries.h"

namespace diridi {

class TDIRIDIServerClock;

// How the configuration reports an event of its own (an unreadable file, a
// failed save, the default administrator's password).
using TDIRIDIConfigLogEvent =
    std::function<void(TLogCategory Category, TLogEventType EventType, const AnsiString& Text)>;

class TDIRIDIServerConfiguration : public TDIRIDIServerConfigurationBase {
 public:
  // Defaults for the settings, the engine's default password, empty lists
  // (SetDefault or ReadFromFile fills them), no file name. Clock gives the
  // start time of event runs and must outlive the configuration.
  explicit TDIRIDIServerConfiguration(TDIRIDIServerClock& Clock);
  ~TDIRIDIServerConfiguration() override;

  // ---- Life and file (config_file.cpp) ----

  // Where log events go; none by default. Set before the configuration is
  // shared.
  void SetOnLogEvent(TDIRIDIConfigLogEvent Value) { FOnLogEvent = std::move(Value); }
  // The file's engine path; empty: the configuration is never read or saved.
  AnsiString FileName();
  void SetFileName(const AnsiString& Value);
  // The backup copy's name: the file name with ".scb" for its ".scf" (or
  // after its other extension).
  AnsiString BackupFileName();
  const AnsiString& Password() const { return FPassword; }
  // A new text (compared without regard to case) re-keys the cipher.
  void SetPassword(const AnsiString& Value);

  // Settings, lists and users as a new server has them.
  void SetDefault();
  // Reads the file. A missing one gives the defaults; an unreadable one
  // is logged, moved aside (".bad" appended) and gives the defaults.
  // IsDirty is False afterwards.
  void ReadFromFile();
  // When IsDirty: writes the file (see config_file.h); a failure is logged
  // and leaves IsDirty set.
  void WriteToFile();
  // The file's bytes as WriteToFile writes them.
  std::vector<Byte> SaveToBytes();
  // Replaces the whole configuration with the one in Bytes (a file's
  // contents); raises on damage, leaving the configuration as it was.
  void LoadFromBytes(const Byte* Bytes, std::size_t Size);
  // Makes TemporaryDirectory exist (with its parents); when that fails the
  // engine's temporary directory takes its place.
  void CheckTemporaryDirectory();
  // Logs a warning when the default administrator still has its default
  // password.
  void CheckDefaultPassword();

  // Takes the file for this configuration alone until ReleaseFile or the
  // configuration's end, so that two servers never run on one file (where
  // the last to save would silently undo the other's changes). Another
  // configuration holding the file, in this process or another, is
  // refused with 11013 naming the file. The hold is taken on a companion
  // file (the name with ".lck" appended, mode 0600, removed on release),
  // as every save puts a new file in the configuration's place. Nothing is
  // held, and nothing raised, when the companion cannot be made at all (no
  // file name, a missing or read-only directory): no save can happen there
  // either.
  void HoldFile();
  void ReleaseFile();
  bool HoldsFile();

  bool IsDirty();
  // The version the file is written with (4.45).
  Currency EngineVersion() const;

  // ---- Settings ----

  bool DenyLogins();
  Word MaxConnections();
  // Read by every connection before each request: kept beside the
  // contents, so that no request queues on the configuration's lock.
  Word Timeout() const { return FTimeout.load(std::memory_order_relaxed); }
  Word DeadSessionInterval();
  Word DeadSessionExpires();
  Word MaxDeadSessions();
  AnsiString TemporaryDirectory();

  // Connections that have not logged in (yet). They are the server's own
  // settings, kept apart from the file (whose layout is fixed): the
  // application sets them after construction. A connection must log in
  // within LoginTimeout seconds of its start (0: no limit); at most
  // MaxPendingConnections of them are served at once, at most
  // MaxPendingConnectionsPerAddress from one address; more are closed as
  // they arrive.
  Word LoginTimeout() const { return FLoginTimeout.load(); }
  void SetLoginTimeout(Word Value) { FLoginTimeout.store(Value); }
  Word MaxPendingConnections() const { return FMaxPendingConnections.load(); }
  void SetMaxPendingConnections(Word Value) { FMaxPendingConnections.store(Value); }
  Word MaxPendingConnectionsPerAddress() const { return FMaxPendingConnectionsPerAddress.load(); }
  void SetMaxPendingConnectionsPerAddress(Word Value) { FMaxPendingConnectionsPerAddress.store(Value); }

  // ---- Checks of the server ----

  // The address matches an authorised pattern and no blocked one.
  bool CheckIPAddress(const AnsiString& RemoteIPAddress);
  // The user exists and its password is PasswordToUse exactly; the
  // passwords are compared in constant time.
  bool LoginUser(const AnsiString& UserToLogin, const AnsiString& PasswordToUse);
  bool CheckForAdministrator(const AnsiString& UserName);
  Integer GetAdminRights() const;
  // Counts one more connection of the user while it stays within the
  // user's MaxConnections; False (nothing counted) otherwise.
  bool CheckUserMaxConnections(const AnsiString& UserName);
  // One connection fewer (never below 0).
  void DisconnectUser(const AnsiString& UserName);
  // The database exists and the user may read it (administrators always);
  // DataPath is then its path made full.
  bool CheckForDatabase(const AnsiString& UserName, const AnsiString& DatabaseName,
                        AnsiString& DataPath);
  Integer GetDatabaseRights(const AnsiString& UserName, const AnsiString& DatabaseName);
  bool CheckForProcedure(const AnsiString& UserName, const AnsiString& ProcedureName);
  // Add to List the databases (procedures) the user may use; all of them
  // without CheckForAdmin or for an administrator.
  void GetDatabaseList(const AnsiString& UserName, bool CheckForAdmin,
                       std::vector<AnsiString>& List);
  void GetProcedureList(const AnsiString& UserName, bool CheckForAdmin,
                        std::vector<AnsiString>& List);

  // ---- Scheduled events of the server ----

  // Sets the in-progress flag (and, when set, the run's start time).
  bool ModifyEventInProgress(const AnsiString& EventName, bool EventInProgress);
  // LastRun := the start of the run; saves.
  bool ModifyEventLastRun(const AnsiString& EventName);

  // ---- Administration (server_admin.h) ----

  void GetUserList(std::vector<AnsiString>& List) override;
  void GetAllDatabaseList(std::vector<AnsiString>& List) override;
  void GetAllProcedureList(std::vector<AnsiString>& List) override;
  void GetEventList(std::vector<AnsiString>& List) override;

  bool GetUser(const AnsiString& UserName, AnsiString& UserPassword, AnsiString& UserDescription,
               bool& IsAdministrator, Word& MaxConnect) override;
  bool AddUser(const AnsiString& UserName, const AnsiString& UserPassword,
               const AnsiString& UserDescription, bool IsAdministrator, Word MaxConnect) override;
  bool ModifyUser(const AnsiString& UserName, const AnsiString& UserPassword,
                  const AnsiString& UserDescription, bool IsAdministrator,
                  Word MaxConnect) override;
  bool ModifyUserPassword(const AnsiString& UserName, const AnsiString& UserPassword) override;
  bool DeleteUser(const AnsiString& UserName) override;

  // A non-empty DataPath must exist or be made (with its parents); the
  // path is stored as given with "/" turned into "\".
  bool GetDatabase(const AnsiString& DatabaseName, AnsiString& DatabaseDescription,
                   AnsiString& DataPath) override;
  bool AddDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                   const AnsiString& DataPath, bool& DirectoryError) override;
  bool ModifyDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                      const AnsiString& DataPath, bool& DirectoryError) override;
  bool DeleteDatabase(const AnsiString& DatabaseName) override;
  bool GetDatabaseUserList(const AnsiString& DatabaseName, std::vector<AnsiString>& List) override;
  bool GetDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                       Integer& UserRights) override;
  bool AddDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                       Integer RightsToAssign) override;
  bool ModifyDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                          Integer RightsToAssign) override;
  bool DeleteDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser) override;

  bool GetProcedure(const AnsiString& ProcedureName, AnsiString& ProcedureDescription) override;
  bool AddProcedure(const AnsiString& ProcedureName, const AnsiString& ProcedureDescription) override;
  bool ModifyProcedure(const AnsiString& ProcedureName,
                       const AnsiString& ProcedureDescription) override;
  bool DeleteProcedure(const AnsiString& ProcedureName) override;
  bool GetProcedureUserList(const AnsiString& ProcedureName, std::vector<AnsiString>& List) override;
  bool GetProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                        Integer& UserRights) override;
  bool AddProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                        Integer RightsToAssign) override;
  bool ModifyProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                           Integer RightsToAssign) override;
  bool DeleteProcedureUser(const AnsiString& ProcedureName,
                           const AnsiString& AuthorizedUser) override;

  // InProgress is the running flag of the event.
  bool GetEvent(const AnsiString& EventName, TDIRIDIServerEventInfo& Event,
                bool& InProgress) override;
  // LastRun of a new event is 0; a modification keeps it.
  bool AddEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event) override;
  bool ModifyEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event) override;
  bool DeleteEvent(const AnsiString& EventName) override;

  void GetServer(TDIRIDIServerConfig& Config) override;
  void ModifyServer(const TDIRIDIServerConfig& Config) override;

 private:
  // The whole state that the file holds; replaced in one step by a read.
  struct TContents {
    std::vector<AnsiString> AuthorizedAddresses;
    std::vector<AnsiString> BlockedAddresses;
    bool DenyLogins = false;
    Word MaxConnections = 100;
    Word Timeout = 300;
    Word DeadSessionInterval = 30;
    Word DeadSessionExpires = 43200;
    Word MaxDeadSessions = 64;
    AnsiString TemporaryDirectory;
    TConfigList<TDIRIDIConfigUser> Users;
    TConfigList<TDIRIDIConfigDatabase> Databases;
    TConfigList<TDIRIDIConfigProcedure> Procedures;
    TConfigList<TDIRIDIConfigEvent> Events;
  };

  // Settings at their defaults, empty lists.
  static void ClearContents(TContents& Contents);
  // config_file.cpp: the body of a file of Version, and the oldest layout.
  static void ReadBody(TConfigBodyReader& Reader, Currency Version, TContents& Contents);
  static void ReadOldestLayout(TConfigBodyReader& Reader, TContents& Contents);
  void WriteBody(TConfigBodyWriter& Writer);
  void SaveChanges();
  void LogEvent(TLogCategory Category, TLogEventType EventType, const AnsiString& Text);
  // The user entry, or nullptr.
  TDIRIDIConfigUser* FindUser(const AnsiString& UserName);
  bool IsAdministrator(const AnsiString& UserName);
  // Rights of the first pattern that matches UserName; 0 when none does.
  template <typename TUserEntry>
  static Integer MatchRights(const TConfigList<TUserEntry>& Users, const AnsiString& UserName);
  // Checks (or makes) a database's directory; False when it cannot be had.
  static bool UsableDirectory(const AnsiString& DataPath);
  // After every change of FContents (under FLock): the copies read
  // without the lock.
  void ContentsChanged() { FTimeout.store(FContents.Timeout, std::memory_order_relaxed); }

  TDIRIDIServerClock& FClock;
  TDIRIDIConfigLogEvent FOnLogEvent;
  std::atomic<Word> FLoginTimeout{DIRIDI_DEFAULT_LOGIN_TIMEOUT};
  // FContents.Timeout (ContentsChanged).
  std::atomic<Word> FTimeout{0};
  std::atomic<Word> FMaxPendingConnections{DIRIDI_DEFAULT_MAX_PENDING_CONNECTIONS};
  std::atomic<Word> FMaxPendingConnectionsPerAddress{DIRIDI_DEFAULT_MAX_PENDING_PER_ADDRESS};

  // Guards everything below.
  TDIRIDICriticalSection FLock;
  AnsiString FFileName;
  AnsiString FPassword;
  TMD5Digest FPasswordDigest{};
  TDIRIDICryptoContext FCipher;
  TContents FContents;
  bool FIsDirty = false;
  // The companion file held (HoldFile), or InvalidFileHandle; its name.
  TOSFileHandle FHold = InvalidFileHandle;
  AnsiString FHoldName;
};

}  // namespace diridi
