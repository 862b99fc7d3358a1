// What the engine manager knows of the database server it may run.
//
// An engine that runs as a database server owns one server manager: its
// listening sockets, its sessions and its configuration (users, databases,
// procedures, scheduled events, server settings). The server lives in a
// higher layer (engine/server), so the storage layer sees it only through
// the two abstract classes below. The server derives its server manager and
// configuration from them and installs a factory with the engine manager's
// SetServerManagerFactory at start-up; the engine manager's Initialize
// calls the factory for a server engine, and Reset frees what it made.
//
// The configuration operations answer False where the server refuses
// (unknown or duplicate names, an unusable directory); the engine
// manager's facade (server_facade.h) turns those answers into engine
// errors. Every operation that changes the configuration also writes the
// configuration file.
//
// Threads: the server guards its own state; the facade calls in from any
// thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDIThreadTimer;

// The arguments of Initialize that a server engine passes to its server
// manager; a client engine passes them along unused.
struct TDIRIDIServerSettings {
  AnsiString ServerName;
  AnsiString ServerDescription;
  AnsiString ServerMainAddress;
  Integer ServerMainPort = 0;
  Integer ServerMainThreadCacheSize = 0;
  AnsiString ServerAdminAddress;
  Integer ServerAdminPort = 0;
  Integer ServerAdminThreadCacheSize = 0;
  bool ServerEncryptedOnly = false;
  AnsiString ServerEncryptionPassword;
  AnsiString ServerConfigFileName;
  AnsiString ServerConfigPassword;
};

// The days of the week and the months of the year on which a scheduled
// event runs.
using TDIRIDIConfigDays = std::array<bool, 7>;
using TDIRIDIConfigMonths = std::array<bool, 12>;

// The schedule of a scheduled event. EventLastRun is only read back.
struct TDIRIDIServerEventInfo {
  AnsiString EventDescription;
  Byte EventRunType = 0;
  TDateTime EventStartDate = 0;
  TDateTime EventEndDate = 0;
  TDateTime EventStartTime = 0;
  TDateTime EventEndTime = 0;
  Word EventInterval = 0;
  TDIRIDIConfigDays EventDays{};
  Byte EventDayOfMonth = 0;
  Byte EventDayOfWeek = 0;
  TDIRIDIConfigMonths EventMonths{};
  TDateTime EventLastRun = 0;

  bool operator==(const TDIRIDIServerEventInfo&) const = default;
};

// The server's own settings; times in seconds.
struct TDIRIDIServerConfig {
  bool DenyLogins = false;
  Word MaxConnections = 0;
  Word ConnectTimeout = 0;
  Word DeadSessionInterval = 0;
  Word DeadSessionExpires = 0;
  Word MaxDeadSessions = 0;
  AnsiString TempDirectory;
  std::vector<AnsiString> AuthorizedAddresses;
  std::vector<AnsiString> BlockedAddresses;

  bool operator==(const TDIRIDIServerConfig&) const = default;
};

// One session of the server, as GetServerSessionInfo describes it.
struct TDIRIDIServerSessionInfo {
  Integer SessionID = 0;
  TDateTime CreatedOn = 0;
  TDateTime LastConnectedOn = 0;
  AnsiString UserName;
  AnsiString UserAddress;
  bool IsEncryptedSession = false;
  AnsiString LastUserAddress;

  bool operator==(const TDIRIDIServerSessionInfo&) const = default;
};

class TDIRIDIServerConfigurationBase : public TDIRIDIBaseObject {
 public:
  // Each adds the configured names to List.
  virtual void GetUserList(std::vector<AnsiString>& List) = 0;
  virtual void GetAllDatabaseList(std::vector<AnsiString>& List) = 0;
  virtual void GetAllProcedureList(std::vector<AnsiString>& List) = 0;
  virtual void GetEventList(std::vector<AnsiString>& List) = 0;

  // Users: False when the user is missing (get, modify, delete) or exists
  // (add).
  virtual bool GetUser(const AnsiString& UserName, AnsiString& UserPassword,
                       AnsiString& UserDescription, bool& IsAdministrator,
                       Word& MaxConnections) = 0;
  virtual bool AddUser(const AnsiString& UserName, const AnsiString& UserPassword,
                       const AnsiString& UserDescription, bool IsAdministrator,
                       Word MaxConnections) = 0;
  virtual bool ModifyUser(const AnsiString& UserName, const AnsiString& UserPassword,
                          const AnsiString& UserDescription, bool IsAdministrator,
                          Word MaxConnections) = 0;
  virtual bool ModifyUserPassword(const AnsiString& UserName, const AnsiString& UserPassword) = 0;
  virtual bool DeleteUser(const AnsiString& UserName) = 0;

  // Databases: as users; add and modify also answer False with
  // DirectoryError True when the path neither exists nor can be made.
  virtual bool GetDatabase(const AnsiString& DatabaseName, AnsiString& DatabaseDescription,
                           AnsiString& Path) = 0;
  virtual bool AddDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                           const AnsiString& Path, bool& DirectoryError) = 0;
  virtual bool ModifyDatabase(const AnsiString& DatabaseName, const AnsiString& DatabaseDescription,
                              const AnsiString& Path, bool& DirectoryError) = 0;
  virtual bool DeleteDatabase(const AnsiString& DatabaseName) = 0;

  // Users with rights to a database: False when the database is missing
  // (the list) or the user's entry is missing (get, modify, delete) or
  // present (add). Rights are a set held in an Integer.
  virtual bool GetDatabaseUserList(const AnsiString& DatabaseName,
                                   std::vector<AnsiString>& List) = 0;
  virtual bool GetDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                               Integer& UserRights) = 0;
  virtual bool AddDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                               Integer RightsToAssign) = 0;
  virtual bool ModifyDatabaseUser(const AnsiString& DatabaseName, const AnsiString& AuthorizedUser,
                                  Integer RightsToAssign) = 0;
  virtual bool DeleteDatabaseUser(const AnsiString& DatabaseName,
                                  const AnsiString& AuthorizedUser) = 0;

  // Procedures and their users, as databases.
  virtual bool GetProcedure(const AnsiString& ProcedureName, AnsiString& ProcedureDescription) = 0;
  virtual bool AddProcedure(const AnsiString& ProcedureName,
                            const AnsiString& ProcedureDescription) = 0;
  virtual bool ModifyProcedure(const AnsiString& ProcedureName,
                               const AnsiString& ProcedureDescription) = 0;
  virtual bool DeleteProcedure(const AnsiString& ProcedureName) = 0;
  virtual bool GetProcedureUserList(const AnsiString& ProcedureName,
                                    std::vector<AnsiString>& List) = 0;
  virtual bool GetProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                                Integer& UserRights) = 0;
  virtual bool AddProcedureUser(const AnsiString& ProcedureName, const AnsiString& AuthorizedUser,
                                Integer RightsToAssign) = 0;
  virtual bool ModifyProcedureUser(const AnsiString& ProcedureName,
                                   const AnsiString& AuthorizedUser, Integer RightsToAssign) = 0;
  virtual bool DeleteProcedureUser(const AnsiString& ProcedureName,
                                   const AnsiString& AuthorizedUser) = 0;

  // Scheduled events: False when the event is missing (get, modify,
  // delete) or exists (add). Add and modify ignore Event.EventLastRun.
  virtual bool GetEvent(const AnsiString& EventName, TDIRIDIServerEventInfo& Event,
                        bool& InProgress) = 0;
  virtual bool AddEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event) = 0;
  virtual bool ModifyEvent(const AnsiString& EventName, const TDIRIDIServerEventInfo& Event) = 0;
  virtual bool DeleteEvent(const AnsiString& EventName) = 0;

  // The server's settings with its authorised and blocked addresses.
  virtual void GetServer(TDIRIDIServerConfig& Config) = 0;
  virtual void ModifyServer(const TDIRIDIServerConfig& Config) = 0;
};

class TDIRIDIServerManagerBase : public TDIRIDIBaseObject {
 public:
  // The remote name of every error of the facade.
  virtual AnsiString Name() = 0;
  // Owned by the server manager.
  virtual TDIRIDIServerConfigurationBase& Configuration() = 0;
  // The timer that removes dead sessions; owned by the server manager.
  virtual TDIRIDIThreadTimer& DeadSessionTimer() = 0;

  // Open or close the administration and main listening sockets.
  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;

  virtual TDateTime GetUTCDateTime() = 0;
  // The time since the main server started; -1 while it is stopped.
  virtual LargeInt GetUpTime() = 0;
  virtual double GetMemoryUsage() = 0;
  // Sessions, connected or not; sessions with a live connection.
  virtual Integer GetServerSessionCount() = 0;
  virtual Integer GetConnectedServerSessionCount() = 0;
  // True when Info was filled for the session at position SessionNum.
  virtual bool GetServerSessionInfo(Integer SessionNum, TDIRIDIServerSessionInfo& Info) = 0;
  // False when no session has that ID. Disconnecting keeps the session for
  // a reconnection; removing also frees it.
  virtual bool DisconnectServerSession(Integer SessionID) = 0;
  virtual bool RemoveServerSession(Integer SessionID) = 0;
};

// Makes the server manager of a server engine from Initialize's arguments.
using TDIRIDIServerManagerFactory =
    std::function<std::unique_ptr<TDIRIDIServerManagerBase>(const TDIRIDIServerSettings& Settings)>;

}  // namespace diridi
