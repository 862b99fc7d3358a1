/*
 * Carries out administration of a database server as single request-and-reply exchanges over a
 * remote session, and formats the server's version as text without sending anything. A function
 * that returns data first sets its results to defaults, then passes Exchange a request code, a
 * function that packs the arguments and one that reads the reply; a plain command passes no
 * reader. Values are read purely by position, so the order of the pack and unpack calls is the
 * protocol and can't be changed on this side alone. The packing and reading functions run inside
 * Exchange, before it returns, which lets them capture the caller's parameters and results by
 * reference.
 */
#include "engine/storage/remote/remote_admin.h"

#include <cstdio>

#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

// A user's connection limit as an older server assumes it.
constexpr Word kDefaultMaxConnections = 100;

using TPackValues = std::function<void(TDIRIDIOutgoingMessage&)>;
using TUnpackValues = std::function<void(TDIRIDIIncomingMessage&)>;

// One administration request; nothing on a local session.
void Exchange(TDIRIDISessionManager& Session, Word Code, const TPackValues& Pack,
              const TUnpackValues& Unpack = {}) {
  // Returns before any packing or reading, so on a local session the caller's results keep
  // whatever was put in them beforehand. Callers must therefore set their defaults before they
  // come here.
  if (!Session.IsRemote()) return;
  // Request must live through the whole exchange: the outgoing message and the reply are both
  // reached through it, and the reader copies what it needs before Request is destroyed.
  TDIRIDIRemoteRequest Request(Session);
  TDIRIDIOutgoingMessage& Message = Request.Begin(Code);
  // An empty function stands for a request without arguments. The test is needed because calling
  // an empty std::function throws std::bad_function_call.
  if (Pack) Pack(Message);
  Request.Exchange();
  // If Request.Exchange throws, this is not reached and the results stay at their defaults.
  // Without a reader the contents of the reply are left unread.
  if (Unpack) Unpack(Request.Reply());
}

// Makes a packing function for requests whose arguments are all strings. They are packed in the
// order given, which must be the order the request expects. The returned function owns its own
// copy, because an initializer_list does not own its elements and they may be gone when the
// function is called.
TPackValues Strings(std::initializer_list<AnsiString> Values) {
  std::vector<AnsiString> Copy(Values);
  return [Copy](TDIRIDIOutgoingMessage& M) {
    for (const AnsiString& Value : Copy) M.PackString(Value);
  };
}

// Runs a request whose reply is a single name list. Pack is empty for server-wide lists and holds
// the database or procedure name for lists of its users.
void NameList(TDIRIDISessionManager& Session, Word Code, const TPackValues& Pack,
              std::vector<AnsiString>& List) {
  List.clear();
  Exchange(Session, Code, Pack, [&List](TDIRIDIIncomingMessage& R) { UnpackNameList(R, List); });
}

// Runs a request without arguments whose reply is one string. An empty result may come from the
// server or from a local session; the caller can't tell which.
AnsiString Text(TDIRIDISessionManager& Session, Word Code) {
  AnsiString Result;
  Exchange(Session, Code, {}, [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackString(); });
  return Result;
}

// Runs a request whose reply is one Integer, with arguments if Pack is given. A result of 0 is
// also what a local session gives, so 0 alone does not prove that a server answered.
Integer Number(TDIRIDISessionManager& Session, Word Code, const TPackValues& Pack = {}) {
  Integer Result = 0;
  Exchange(Session, Code, Pack, [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackInteger(); });
  return Result;
}

// Runs a request without arguments whose reply is one date and time; the result stays 0 when
// nothing was sent.
TDateTime DateTime(TDIRIDISessionManager& Session, Word Code) {
  TDateTime Result = 0;
  Exchange(Session, Code, {}, [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackDateTime(); });
  return Result;
}

// Sends a session's ID and returns the server's Boolean answer. False means either that the server
// answered False or that Session is local and nothing was sent.
bool SessionCommand(TDIRIDISessionManager& Session, Word Code, Integer SessionID) {
  bool Result = false;
  Exchange(
      Session, Code, [SessionID](TDIRIDIOutgoingMessage& M) { M.PackInteger(SessionID); },
      [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackBoolean(); });
  return Result;
}

// Packs a user for both adding and modifying, so the two requests share one layout. GetRemoteUser
// reads the same fields in the same order, but without the name.
void PackUser(TDIRIDIOutgoingMessage& M, const TDIRIDISessionManager& Session,
              const AnsiString& UserName, const AnsiString& UserPassword,
              const AnsiString& UserDescription, bool IsAdministrator, Word MaxConnections) {
  M.PackString(UserName);
  M.PackString(UserPassword);
  M.PackString(UserDescription);
  M.PackBoolean(IsAdministrator);
  // The limit is the last value, so leaving it out does not shift the others: a 4.09 server gets
  // five values, a 4.08 server the first four. The caller's MaxConnections is then dropped without
  // an error.
  if (Session.RemoteEngineVersion() >= remote_version::UserMaxConnections) {
    M.PackWord(MaxConnections);
  }
}

// Shared by the database and procedure requests. Nothing in the values says which kind Name is;
// the request code alone decides it.
void PackRights(TDIRIDIOutgoingMessage& M, const AnsiString& Name, const AnsiString& UserName,
                Integer Rights) {
  M.PackString(Name);
  M.PackString(UserName);
  M.PackInteger(Rights);
}

// Packs one Boolean per element, from the first to the last, with no count in front. The receiver
// must already know N, so changing the size of such an array changes the message layout.
template <std::size_t N>
void PackFlags(TDIRIDIOutgoingMessage& M, const std::array<bool, N>& Flags) {
  for (bool Flag : Flags) M.PackBoolean(Flag);
}

// Reads exactly N Booleans, N being taken from the array's type. A different N from the sender's
// would make the reads that follow start at the wrong place.
template <std::size_t N>
void UnpackFlags(TDIRIDIIncomingMessage& R, std::array<bool, N>& Flags) {
  for (bool& Flag : Flags) Flag = R.UnpackBoolean();
}

// The schedule from run type to months, in the order both directions use.
void PackSchedule(TDIRIDIOutgoingMessage& M, const TDIRIDIServerEventInfo& Event) {
  M.PackByte(Event.EventRunType);
  M.PackDateTime(Event.EventStartDate);
  M.PackDateTime(Event.EventEndDate);
  M.PackDateTime(Event.EventStartTime);
  M.PackDateTime(Event.EventEndTime);
  M.PackWord(Event.EventInterval);
  PackFlags(M, Event.EventDays);
  M.PackByte(Event.EventDayOfMonth);
  M.PackByte(Event.EventDayOfWeek);
  PackFlags(M, Event.EventMonths);
}

// Mirror of PackSchedule: types and order must match it call for call. The description before the
// schedule and the last run after it are left to GetRemoteEvent.
void UnpackSchedule(TDIRIDIIncomingMessage& R, TDIRIDIServerEventInfo& Event) {
  Event.EventRunType = R.UnpackByte();
  Event.EventStartDate = R.UnpackDateTime();
  Event.EventEndDate = R.UnpackDateTime();
  Event.EventStartTime = R.UnpackDateTime();
  Event.EventEndTime = R.UnpackDateTime();
  Event.EventInterval = R.UnpackWord();
  UnpackFlags(R, Event.EventDays);
  Event.EventDayOfMonth = R.UnpackByte();
  Event.EventDayOfWeek = R.UnpackByte();
  UnpackFlags(R, Event.EventMonths);
}

}  // namespace

// ---- Users ----

void GetRemoteUserNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETUSERNAMES, {}, List);
}

// Fetches one user by name. The results are written one by one as they are read, so if reading the
// reply throws partway, the earlier ones are already filled.
void GetRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                   AnsiString& UserPassword, AnsiString& UserDescription, bool& IsAdministrator,
                   Word& MaxConnections) {
  UserPassword.clear();
  UserDescription.clear();
  IsAdministrator = false;
  // A local session leaves this 0; the assumed limit of 100 is used only when an older server has
  // actually replied.
  MaxConnections = 0;
  Exchange(Session, REQUEST_GETUSER, Strings({UserName}), [&](TDIRIDIIncomingMessage& R) {
    UserPassword = R.UnpackString();
    UserDescription = R.UnpackString();
    IsAdministrator = R.UnpackBoolean();
    // The version test must match the one in PackUser. An older server's reply ends after the
    // administrator flag, so there is no Word to read.
    MaxConnections = Session.RemoteEngineVersion() >= remote_version::UserMaxConnections
                         ? R.UnpackWord()
                         : kDefaultMaxConnections;
  });
}

// The function captures by reference, including Session, whose engine version PackUser needs to
// choose the layout.
void AddRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                   const AnsiString& UserPassword, const AnsiString& UserDescription,
                   bool IsAdministrator, Word MaxConnections) {
  Exchange(Session, REQUEST_ADDUSER, [&](TDIRIDIOutgoingMessage& M) {
    PackUser(M, Session, UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
  });
}

// Sends the full set of user fields with no marker for unchanged ones. To change a single field, a
// caller has to supply the current values of the others too, for instance from GetRemoteUser.
void ModifyRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName,
                      const AnsiString& UserPassword, const AnsiString& UserDescription,
                      bool IsAdministrator, Word MaxConnections) {
  Exchange(Session, REQUEST_MODIFYUSER, [&](TDIRIDIOutgoingMessage& M) {
    PackUser(M, Session, UserName, UserPassword, UserDescription, IsAdministrator, MaxConnections);
  });
}

// Sends only the name and the new password, so the other fields need not be known, unlike with
// ModifyRemoteUser.
void ModifyRemoteUserPassword(TDIRIDISessionManager& Session, const AnsiString& UserName,
                              const AnsiString& UserPassword) {
  Exchange(Session, REQUEST_MODIFYUSERPASSWORD, Strings({UserName, UserPassword}));
}

void DeleteRemoteUser(TDIRIDISessionManager& Session, const AnsiString& UserName) {
  Exchange(Session, REQUEST_DELETEUSER, Strings({UserName}));
}

// ---- Databases and procedures ----

void GetRemoteDatabaseNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETDBNAMES, {}, List);
}

void GetRemoteProcedureNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETPROCNAMES, {}, List);
}

// The reply holds the description and then the path; the name is not repeated in it, so the
// results belong to the name that was asked for.
void GetRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                       AnsiString& DatabaseDescription, AnsiString& ServerPath) {
  DatabaseDescription.clear();
  ServerPath.clear();
  Exchange(Session, REQUEST_GETDB, Strings({DatabaseName}), [&](TDIRIDIIncomingMessage& R) {
    DatabaseDescription = R.UnpackString();
    ServerPath = R.UnpackString();
  });
}

void AddRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                       const AnsiString& DatabaseDescription, const AnsiString& ServerPath) {
  Exchange(Session, REQUEST_ADDDB, Strings({DatabaseName, DatabaseDescription, ServerPath}));
}

// Takes the same three strings as AddRemoteDatabase. Only one name is sent, so the request can't
// express a rename, and both the description and the path go out even if just one of them changes.
void ModifyRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                          const AnsiString& DatabaseDescription, const AnsiString& ServerPath) {
  Exchange(Session, REQUEST_MODIFYDB, Strings({DatabaseName, DatabaseDescription, ServerPath}));
}

void DeleteRemoteDatabase(TDIRIDISessionManager& Session, const AnsiString& DatabaseName) {
  Exchange(Session, REQUEST_DELETEDB, Strings({DatabaseName}));
}

void GetRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                        AnsiString& ProcedureDescription) {
  ProcedureDescription.clear();
  Exchange(Session, REQUEST_GETPROC, Strings({ProcedureName}),
           [&](TDIRIDIIncomingMessage& R) { ProcedureDescription = R.UnpackString(); });
}

void AddRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                        const AnsiString& ProcedureDescription) {
  Exchange(Session, REQUEST_ADDPROC, Strings({ProcedureName, ProcedureDescription}));
}

// As with databases, the one name says which procedure is meant and the request has no place for a
// new name.
void ModifyRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                           const AnsiString& ProcedureDescription) {
  Exchange(Session, REQUEST_MODIFYPROC, Strings({ProcedureName, ProcedureDescription}));
}

void DeleteRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName) {
  Exchange(Session, REQUEST_DELETEPROC, Strings({ProcedureName}));
}

void GetRemoteDatabaseUserNames(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                                std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETDBUSERNAMES, Strings({DatabaseName}), List);
}

void GetRemoteProcedureUserNames(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                                 std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETPROCUSERNAMES, Strings({ProcedureName}), List);
}

void AddRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                           const AnsiString& UserName, Integer Rights) {
  Exchange(Session, REQUEST_ADDDBUSER,
           [&](TDIRIDIOutgoingMessage& M) { PackRights(M, DatabaseName, UserName, Rights); });
}

// Rights goes out as one whole Integer, not as a difference from the present rights. To add a
// right, combine it with the value from GetRemoteDatabaseUser first.
void ModifyRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName, Integer Rights) {
  Exchange(Session, REQUEST_MODIFYDBUSER,
           [&](TDIRIDIOutgoingMessage& M) { PackRights(M, DatabaseName, UserName, Rights); });
}

void AddRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                            const AnsiString& UserName, Integer Rights) {
  Exchange(Session, REQUEST_ADDPROCUSER,
           [&](TDIRIDIOutgoingMessage& M) { PackRights(M, ProcedureName, UserName, Rights); });
}

void ModifyRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName, Integer Rights) {
  Exchange(Session, REQUEST_MODIFYPROCUSER,
           [&](TDIRIDIOutgoingMessage& M) { PackRights(M, ProcedureName, UserName, Rights); });
}

// The database name comes before the user name, as in PackRights. Both are strings, so swapping
// them would still compile and pack.
void DeleteRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName) {
  Exchange(Session, REQUEST_DELETEDBUSER, Strings({DatabaseName, UserName}));
}

void DeleteRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName) {
  Exchange(Session, REQUEST_DELETEPROCUSER, Strings({ProcedureName, UserName}));
}

// Returns the rights as one Integer. 0 can be an empty set of rights as well as the default of a
// local session.
Integer GetRemoteDatabaseUser(TDIRIDISessionManager& Session, const AnsiString& DatabaseName,
                              const AnsiString& UserName) {
  return Number(Session, REQUEST_GETDBUSER, Strings({DatabaseName, UserName}));
}

Integer GetRemoteProcedureUser(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                               const AnsiString& UserName) {
  return Number(Session, REQUEST_GETPROCUSER, Strings({ProcedureName, UserName}));
}

// ---- Scheduled events ----

void GetRemoteEventNames(TDIRIDISessionManager& Session, std::vector<AnsiString>& List) {
  NameList(Session, REQUEST_GETEVENTNAMES, {}, List);
}

// Reads the description, the schedule and the last run, in that order. The name is not in the
// reply and is not stored in Event.
void GetRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                    TDIRIDIServerEventInfo& Event) {
  Event = {};
  Exchange(Session, REQUEST_GETEVENT, Strings({EventName}), [&](TDIRIDIIncomingMessage& R) {
    Event.EventDescription = R.UnpackString();
    UnpackSchedule(R, Event);
    // The last run follows the schedule only in this direction, which is why it is read here and
    // not in UnpackSchedule, whose layout is shared with sending.
    Event.EventLastRun = R.UnpackDateTime();
  });
}

void AddRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                    const TDIRIDIServerEventInfo& Event) {
  Exchange(Session, REQUEST_ADDEVENT, [&](TDIRIDIOutgoingMessage& M) {
    M.PackString(EventName);
    M.PackString(Event.EventDescription);
    PackSchedule(M, Event);
  });
}

// Packs the same layout as AddRemoteEvent, so a new event field has to be added to both, and to
// GetRemoteEvent. The whole schedule is sent, not just the changed parts.
void ModifyRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName,
                       const TDIRIDIServerEventInfo& Event) {
  Exchange(Session, REQUEST_MODIFYEVENT, [&](TDIRIDIOutgoingMessage& M) {
    M.PackString(EventName);
    M.PackString(Event.EventDescription);
    PackSchedule(M, Event);
  });
}

void DeleteRemoteEvent(TDIRIDISessionManager& Session, const AnsiString& EventName) {
  Exchange(Session, REQUEST_DELETEEVENT, Strings({EventName}));
}

// ---- Configuration and log ----

void GetRemoteConfig(TDIRIDISessionManager& Session, TDIRIDIServerConfig& Config) {
  // Clears values left from an earlier call, so that a local session doesn't leave an old
  // configuration in Config.
  Config = {};
  Exchange(Session, REQUEST_GETCONFIG, {}, [&](TDIRIDIIncomingMessage& R) {
    Config.DenyLogins = R.UnpackBoolean();
    // The five Words in a row are told apart by position alone. Swapping two of these reads would
    // still succeed and would put the values in the wrong fields.
    Config.MaxConnections = R.UnpackWord();
    Config.ConnectTimeout = R.UnpackWord();
    Config.DeadSessionInterval = R.UnpackWord();
    Config.DeadSessionExpires = R.UnpackWord();
    Config.MaxDeadSessions = R.UnpackWord();
    Config.TempDirectory = R.UnpackString();
    // The authorized list comes first and the blocked list second. They have the same form, so
    // exchanging the two lines would swap the lists unnoticed.
    UnpackNameList(R, Config.AuthorizedAddresses);
    UnpackNameList(R, Config.BlockedAddresses);
  });
}

// Sends the whole configuration in the order GetRemoteConfig reads it; the two must be changed
// together. There is no way to send a single setting, so start from a Config that GetRemoteConfig
// has filled on a remote session, or the defaults replace the other settings.
void ModifyRemoteConfig(TDIRIDISessionManager& Session, const TDIRIDIServerConfig& Config) {
  Exchange(Session, REQUEST_MODIFYCONFIG, [&](TDIRIDIOutgoingMessage& M) {
    M.PackBoolean(Config.DenyLogins);
    M.PackWord(Config.MaxConnections);
    M.PackWord(Config.ConnectTimeout);
    M.PackWord(Config.DeadSessionInterval);
    M.PackWord(Config.DeadSessionExpires);
    M.PackWord(Config.MaxDeadSessions);
    M.PackString(Config.TempDirectory);
    PackNameList(M, Config.AuthorizedAddresses);
    PackNameList(M, Config.BlockedAddresses);
  });
}

Integer GetRemoteLogCount(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETLOGCOUNT);
}

// The parameter Number hides the helper function Number inside this function. The record is
// returned by value, and a local session returns it as it was first set up.
TDIRIDILogRecord GetRemoteLogRecord(TDIRIDISessionManager& Session, Integer Number) {
  TDIRIDILogRecord Record;
  Exchange(
      Session, REQUEST_GETLOGRECORD, [Number](TDIRIDIOutgoingMessage& M) { M.PackInteger(Number); },
      [&Record](TDIRIDIIncomingMessage& R) {
        // The record comes as one raw value of fixed size, not field by field. It is read into a
        // buffer of exactly LogRecordSize bytes and then decoded by UnpackLogRecord, so both calls
        // rely on the same constant.
        Byte Raw[LogRecordSize];
        R.UnpackExact(Raw, LogRecordSize);
        UnpackLogRecord(Raw, Record);
      });
  return Record;
}

// ---- Server ----

void StartRemoteServer(TDIRIDISessionManager& Session) {
  // Neither arguments nor a reader: the braces make an empty packing function. Returning normally
  // only shows that the exchange did not throw, or that Session is local.
  Exchange(Session, REQUEST_STARTSERVER, {});
}

void StopRemoteServer(TDIRIDISessionManager& Session) { Exchange(Session, REQUEST_STOPSERVER, {}); }

AnsiString GetRemoteServerName(TDIRIDISessionManager& Session) {
  return Text(Session, REQUEST_GETSERVERNAME);
}

AnsiString GetRemoteServerDescription(TDIRIDISessionManager& Session) {
  return Text(Session, REQUEST_GETSERVERDESC);
}

AnsiString GetRemoteMainAddress(TDIRIDISessionManager& Session) {
  return Text(Session, REQUEST_GETMAINADDRESS);
}

AnsiString GetRemoteAdminAddress(TDIRIDISessionManager& Session) {
  return Text(Session, REQUEST_GETADMINADDRESS);
}

Integer GetRemoteMainPort(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETMAINPORT);
}

Integer GetRemoteAdminPort(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETADMINPORT);
}

Integer GetRemoteMainThreadCacheSize(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETMAINTHREADCACHESIZE);
}

Integer GetRemoteAdminThreadCacheSize(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETADMINTHREADCACHESIZE);
}

// Has its own exchange because the reply is a 64-bit value; Number would read only an Integer.
LargeInt GetRemoteUpTime(TDIRIDISessionManager& Session) {
  LargeInt Result = 0;
  Exchange(Session, REQUEST_GETUPTIME, {},
           [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackInt64(); });
  return Result;
}

// The reply is a double, which none of the shared helpers reads, so the exchange is written out
// here.
double GetRemoteMemoryUsage(TDIRIDISessionManager& Session) {
  double Result = 0;
  Exchange(Session, REQUEST_GETMEMORYUSAGE, {},
           [&Result](TDIRIDIIncomingMessage& R) { Result = R.UnpackDouble(); });
  return Result;
}

TDateTime GetRemoteDateTime(TDIRIDISessionManager& Session) {
  return DateTime(Session, REQUEST_GETDATETIME);
}

TDateTime GetRemoteUTCDateTime(TDIRIDISessionManager& Session) {
  return DateTime(Session, REQUEST_GETUTCDATETIME);
}

// ---- Sessions of the server ----

Integer GetRemoteSessionCount(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETSESSIONS);
}

Integer GetRemoteConnectedSessionCount(TDIRIDISessionManager& Session) {
  return Number(Session, REQUEST_GETCONNECTEDSESSIONS);
}

// Looks a session up by SessionNumber, while DisconnectRemoteSession and RemoveRemoteSession take
// a SessionID. Pass them Info.SessionID from here, and only after a True result.
bool GetRemoteSessionInfo(TDIRIDISessionManager& Session, Integer SessionNumber,
                          TDIRIDIServerSessionInfo& Info) {
  Info = {};
  bool Found = false;
  Exchange(
      Session, REQUEST_GETSESSIONINFO,
      [SessionNumber](TDIRIDIOutgoingMessage& M) { M.PackInteger(SessionNumber); },
      [&](TDIRIDIIncomingMessage& R) {
        Found = R.UnpackBoolean();
        // The fields are read only after a True flag. After False, Info keeps its reset values and
        // nothing more is taken from the reply.
        if (!Found) return;
        Info.SessionID = R.UnpackInteger();
        Info.CreatedOn = R.UnpackDateTime();
        Info.LastConnectedOn = R.UnpackDateTime();
        Info.UserName = R.UnpackString();
        Info.UserAddress = R.UnpackString();
        Info.IsEncryptedSession = R.UnpackBoolean();
        Info.LastUserAddress = R.UnpackString();
      });
  return Found;
}

// Takes the ID of a session on the server, not the Session the request travels through. See
// SessionCommand for the two meanings of False.
bool DisconnectRemoteSession(TDIRIDISessionManager& Session, Integer SessionID) {
  return SessionCommand(Session, REQUEST_DISCONNECTSESSION, SessionID);
}

bool RemoveRemoteSession(TDIRIDISessionManager& Session, Integer SessionID) {
  return SessionCommand(Session, REQUEST_REMOVESESSION, SessionID);
}

// ---- Version ----

AnsiString FormatEngineVersion(Currency Version, Integer BuildNumber) {
  // Scaled holds the version times 10000, so 4.45 is 44500. The sign is taken off here and printed
  // separately: for -0.5 the whole part is 0, which would otherwise lose the minus.
  const LargeInt Scaled = Version.Scaled < 0 ? -Version.Scaled : Version.Scaled;
  char Text[64];
  // Two decimals always; the third and fourth only when they are not zero.
  const LargeInt Fraction = Scaled % 10000;
  // For 44500 the fraction is 4500, a multiple of 100, so 45 is printed and the text is 4.45. For
  // 40500 it is 500, which gives 5; the zero padding makes that 4.05 and not 4.5.
  if (Fraction % 100 == 0) {
    std::snprintf(Text, sizeof(Text), "%s%lld.%02lld", Version.Scaled < 0 ? "-" : "",
                  static_cast<long long>(Scaled / 10000), static_cast<long long>(Fraction / 100));
  } else {
    // For 44512 the fraction is 4512 and the text is 4.4512. Padding to four digits keeps small
    // fractions right: 40005 leaves 5 and prints 4.0005.
    std::snprintf(Text, sizeof(Text), "%s%lld.%04lld", Version.Scaled < 0 ? "-" : "",
                  static_cast<long long>(Scaled / 10000), static_cast<long long>(Fraction));
  }
  return AnsiString(Text) + " Build " + std::to_string(BuildNumber);
}

// Uses the version and build the session already holds, so it works on a const Session and does
// not go through Exchange or its test for a local session.
AnsiString GetRemoteEngineVersion(const TDIRIDISessionManager& Session) {
  return FormatEngineVersion(Session.RemoteEngineVersion(), Session.RemoteEngineBuildNumber());
}

}  // namespace diridi
