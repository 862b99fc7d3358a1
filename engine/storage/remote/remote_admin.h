// Remote administration of a database server through a session.
//
// Each operation is one request of a remote session, under its session
// lock, with an interactive connection check, the send-and-receive retry
// and the error check. On a local session nothing is sent: lists come back
// empty, numbers 0, flags False, texts empty. Lists are cleared before they
// are filled. Values gated by version (a user's MaxConnections: 4.09) are
// sent and read only to and from servers that know them; a GetRemoteUser
// against an older server gives MaxConnections 100.
//
// The server's replies are read with the message's bounds: a malformed one
// is 15002, never an overrun.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/server_admin.h"
#include "engine/storage/engine/server_log_record.h"

namespace diridi {

class TDIRIDISessionManager;

// ---- Users ----
void GetRemoteUserNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List);
void GetRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                   AnsiString& UserPassword, AnsiString& UserDescription, bool& IsAdministrator,
                   Word& MaxConnections);
void AddRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                   const AnsiString& UserPassword, const AnsiString& UserDescription,
                   bool IsAdministrator, Word MaxConnections);
void ModifyRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                      const AnsiString& UserPassword, const AnsiString& UserDescription,
                      bool IsAdministrator, Word MaxConnections);
void ModifyRemoteUserPassword(TDIRIDISessionManager& Session, const AnsiString& UserName,
                              const AnsiString& UserPassword);
void DeleteRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName);

// ---- Databases and procedures ----
void GetRemoteDatabaseNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List);
void GetRemoteProcedureNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List);
void GetRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                       AnsiString& DatabaseDescription, AnsiString& ServerPath);
void AddRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                       const AnsiString& DatabaseDescription, const AnsiString& ServerPath);
void ModifyRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                          const AnsiString& DatabaseDescription, const AnsiString& ServerPath);
void DeleteRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName);
void GetRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                        AnsiString& ProcedureDescription);
void AddRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                        const AnsiString& ProcedureDescription);
void ModifyRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                           const AnsiString& ProcedureDescription);
void DeleteRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName);

// Users with rights on a database or procedure; rights are a set in an
// Integer.
void GetRemoteDatabaseUserNames(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                                std::vector<AnsiString>& List);
void GetRemoteProcedureUserNames(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                                 std::vector<AnsiString>& List);
void AddRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                           const AnsiString& UserName, Integer Rights);
void ModifyRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName, Integer Rights);
void AddRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                            const AnsiString& UserName, Integer Rights);
void ModifyRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName, Integer Rights);
void DeleteRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName);
void DeleteRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName);
Integer GetRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName);
Integer GetRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName);

// ---- Scheduled events ----
void GetRemoteEventNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List);
// Event is reset first.
void GetRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                    TDIRIDIServerEventInfo& Event);
// Event.EventLastRun is not sent.
void AddRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                    const TDIRIDIServerEventInfo& Event);
void ModifyRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                       const TDIRIDIServerEventInfo& Event);
void DeleteRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName);

// ---- Configuration and log ----
// Config is reset first.
void GetRemoteConfig(TDIRIDISessionManager& Session, TDIRIDIServerConfig& Config);
void ModifyRemoteConfig(TDIRIDISessionManager& Session, const TDIRIDIServerConfig& Config);
Integer GetRemoteLogCount(TDIRIDISessionManager& Session);
// The record is zeroed first.
TDIRIDILogRecord GetRemoteLogRecord(TDIRIDISessionManager& Session, Integer Number);

// ---- Server ----
void StartRemoteServer(TDIRIDISessionManager& Session);
void StopRemoteServer(TDIRIDISessionManager& Session);
AnsiString GetRemoteServerName(TDIRIDISessionManager& Session);
AnsiString GetRemoteServerDescription(TDIRIDISessionManager& Session);
AnsiString GetRemoteMainAddress(TDIRIDISessionManager& Session);
AnsiString GetRemoteAdminAddress(TDIRIDISessionManager& Session);
Integer GetRemoteMainPort(TDIRIDISessionManager& Session);
Integer GetRemoteAdminPort(TDIRIDISessionManager& Session);
Integer GetRemoteMainThreadCacheSize(TDIRIDISessionManager& Session);
Integer GetRemoteAdminThreadCacheSize(TDIRIDISessionManager& Session);
LargeInt GetRemoteUpTime(TDIRIDISessionManager& Session);
double GetRemoteMemoryUsage(TDIRIDISessionManager& Session);
TDateTime GetRemoteDateTime(TDIRIDISessionManager& Session);
TDateTime GetRemoteUTCDateTime(TDIRIDISessionManager& Session);

// ---- Sessions of the server ----
Integer GetRemoteSessionCount(TDIRIDISessionManager& Session);
Integer GetRemoteConnectedSessionCount(TDIRIDISessionManager& Session);
// False when the server has no session of that number; Info is reset first.
bool GetRemoteSessionInfo(TDIRIDISessionManager& Session, Integer SessionNumber,
                          TDIRIDIServerSessionInfo& Info);
bool DisconnectRemoteSession(TDIRIDISessionManager& Session, Integer SessionID);
bool RemoveRemoteSession(TDIRIDISessionManager& Session, Integer SessionID);

// The server's version with two decimals at least, " Build " and its build
// number: "4.45 Build 5", "4.00 Build 0". Sends nothing.
AnsiString GetRemoteEngineVersion(const TDIRIDISessionManager& Session);
// The same text for a version and build.
AnsiString FormatEngineVersion(Currency Version, Integer BuildNumber);

}  // namespace diridi
