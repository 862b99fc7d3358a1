/*
 * Serves the requests of an administration connection by looking the request code up in a table
 * and running the handler found there. HandleAdminRequest gets the connection's session, locked
 * unless the request comes during a callback, and Dispatch checks the login, finds the handler and
 * runs it between BeginPack and EndPack. A handler reads its items from the incoming message,
 * calls the engine manager or the server manager, and packs what they give back. The order of the
 * Unpack and Pack calls is the message layout, so moving one of them changes what a client has to
 * send or read.
 */
#include "engine/server/requests/admin_requests.h"

#include <array>
#include <functional>
#include <map>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/server/connection/server_thread.h"
#include "engine/server/manager/server_manager.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

// Used for a user when the client's version is too old to send a limit of its own.
constexpr Word kDefaultUserMaxConnections = 100;
// Raised when a procedure user is to be added with an empty user name.
constexpr Word kInvalidProcedureUser = 11302;

// One request: reads its items from In, works, packs its reply items into
// Out (between BeginPack and EndPack, done by the caller).
class TAdminRequest {
 public:
  // Only gathers references, so it is cheap to build for each request and must not outlive the
  // thread object whose messages it points to.
  TAdminRequest(TDIRIDIBaseServerThread& Thread)
      : Thread(Thread),
        Server(Thread.ServerManager()),
        Engine(GetEngineManager()),
        In(Thread.Request()),
        Out(Thread.Reply()) {}

  TDIRIDIBaseServerThread& Thread;
  TDIRIDIServerManager& Server;
  TDIRIDIEngineManager& Engine;
  // Reading is sequential: each Unpack call takes the next item, so a handler must read its items
  // in the order the client packed them.
  TDIRIDIIncomingMessage& In;
  TDIRIDIOutgoingMessage& Out;

  // Guards items that joined the layout later. The same test must stand around reading and packing
  // such an item, or an older client gets out of step with the items after it.
  bool ClientFrom(Currency Version) const { return Thread.ClientVersion() >= Version; }
  // Relies on RaiseError throwing, because returning from a noreturn function is undefined.
  // Callers use it as a guard and need no return after it.
  [[noreturn]] void Raise(Word Code, const AnsiString& User = {}) {
    Engine.RaiseError(Code, Server.Name(), User);
  }
};

using THandler = void (*)(TAdminRequest& R);

// Sends the flags without a count, so both ends must agree on N; a changed array size shifts the
// items that follow.
template <std::size_t N>
void PackFlags(TDIRIDIOutgoingMessage& Out, const std::array<bool, N>& Flags) {
  for (bool Flag : Flags) Out.PackBoolean(Flag);
}

// Counterpart of PackFlags: reads exactly N Booleans, N coming from the array's type and not from
// the message.
template <std::size_t N>
void UnpackFlags(TDIRIDIIncomingMessage& In, std::array<bool, N>& Flags) {
  for (bool& Flag : Flags) Flag = In.UnpackBoolean();
}

// Reads an event in the order PackEvent writes it, except for the last run, which a client does
// not send. Event.EventLastRun therefore keeps the value it had before the call.
void UnpackEvent(TDIRIDIIncomingMessage& In, TDIRIDIServerEventInfo& Event) {
  Event.EventDescription = In.UnpackString();
  Event.EventRunType = In.UnpackByte();
  Event.EventStartDate = In.UnpackDateTime();
  Event.EventEndDate = In.UnpackDateTime();
  Event.EventStartTime = In.UnpackDateTime();
  Event.EventEndTime = In.UnpackDateTime();
  Event.EventInterval = In.UnpackWord();
  UnpackFlags(In, Event.EventDays);
  Event.EventDayOfMonth = In.UnpackByte();
  Event.EventDayOfWeek = In.UnpackByte();
  UnpackFlags(In, Event.EventMonths);
}

// The first eleven fields mirror UnpackEvent; a field added to one must be added to the other at
// the same place.
void PackEvent(TDIRIDIOutgoingMessage& Out, const TDIRIDIServerEventInfo& Event) {
  Out.PackString(Event.EventDescription);
  Out.PackByte(Event.EventRunType);
  Out.PackDateTime(Event.EventStartDate);
  Out.PackDateTime(Event.EventEndDate);
  Out.PackDateTime(Event.EventStartTime);
  Out.PackDateTime(Event.EventEndTime);
  Out.PackWord(Event.EventInterval);
  PackFlags(Out, Event.EventDays);
  Out.PackByte(Event.EventDayOfMonth);
  Out.PackByte(Event.EventDayOfWeek);
  PackFlags(Out, Event.EventMonths);
  // Goes last and only in replies, so the part shared with ADDEVENT and MODIFYEVENT keeps one
  // layout.
  Out.PackDateTime(Event.EventLastRun);
}

// ---- Users ----

void AddOrModifyUser(TAdminRequest& R, bool Add) {
  // Each item is read in a statement of its own, because C++ does not fix the order in which the
  // arguments of one call are evaluated. Unpacking inside the call below could swap name and
  // password.
  const AnsiString Name = R.In.UnpackString();
  const AnsiString Password = R.In.UnpackString();
  const AnsiString Description = R.In.UnpackString();
  const bool IsAdministrator = R.In.UnpackBoolean();
  // An older client does not send this item, so nothing may be read for it; such a client's ADD or
  // MODIFY passes 100 on to the engine.
  const Word MaxConnections = R.ClientFrom(remote_version::UserMaxConnections)
                                  ? R.In.UnpackWord()
                                  : kDefaultUserMaxConnections;
  if (Add) {
    R.Engine.AddServerUser(Name, Password, Description, IsAdministrator, MaxConnections);
  } else {
    R.Engine.ModifyServerUser(Name, Password, Description, IsAdministrator, MaxConnections);
  }
}

void GetUser(TAdminRequest& R) {
  AnsiString Password, Description;
  bool IsAdministrator = false;
  Word MaxConnections = 0;
  // The name is the request's only item, so unpacking it within the argument list raises no
  // question of order.
  R.Engine.GetServerUser(R.In.UnpackString(), Password, Description, IsAdministrator,
                         MaxConnections);
  R.Out.PackString(Password);
  R.Out.PackString(Description);
  R.Out.PackBoolean(IsAdministrator);
  // Packed last and only for clients that know the item, matching the test in AddOrModifyUser;
  // older clients get a reply of three items.
  if (R.ClientFrom(remote_version::UserMaxConnections)) R.Out.PackWord(MaxConnections);
}

// ---- Databases and procedures ----

void AddOrModifyDatabase(TAdminRequest& R, bool Add) {
  // Name, description and path are unpacked in separate statements to keep their order; both ADD
  // and MODIFY send the same three.
  const AnsiString Name = R.In.UnpackString();
  const AnsiString Description = R.In.UnpackString();
  const AnsiString Path = R.In.UnpackString();
  if (Add) {
    R.Engine.AddServerDatabase(Name, Description, Path);
  } else {
    R.Engine.ModifyServerDatabase(Name, Description, Path);
  }
}

void GetDatabase(TAdminRequest& R) {
  AnsiString Description, Path;
  R.Engine.GetServerDatabase(R.In.UnpackString(), Description, Path);
  R.Out.PackString(Description);
  R.Out.PackString(Path);
}

// ADD/MODIFY of a database's or a procedure's user: name, user, rights.
struct TUserRights {
  AnsiString Name;
  AnsiString User;
  // Stays 0 when the request carries no rights, as for DELETE and GET.
  Integer Rights = 0;
};

// WithRights says whether the request has a third item. It is true for ADD and MODIFY and false
// for DELETE and GET, which name only the object and the user; asking for rights there would read
// past their items.
TUserRights UnpackUserRights(TAdminRequest& R, bool WithRights) {
  TUserRights Result;
  Result.Name = R.In.UnpackString();
  Result.User = R.In.UnpackString();
  if (WithRights) Result.Rights = R.In.UnpackInteger();
  return Result;
}

void AddOrModifyDatabaseUser(TAdminRequest& R, bool Add) {
  const TUserRights U = UnpackUserRights(R, true);
  if (Add) {
    // Only ADD tests for an empty user here; MODIFY hands the name to the engine as it came. Raise
    // throws, so the engine is not called with an empty name.
    if (U.User.empty()) R.Raise(DIRIDI_REMOTEINVDBUSER);
    R.Engine.AddServerDatabaseUser(U.Name, U.User, U.Rights);
  } else {
    R.Engine.ModifyServerDatabaseUser(U.Name, U.User, U.Rights);
  }
}

void AddOrModifyProcedureUser(TAdminRequest& R, bool Add) {
  const TUserRights U = UnpackUserRights(R, true);
  if (Add) {
    // The same guard as for a database's user, but with a code of its own.
    if (U.User.empty()) R.Raise(kInvalidProcedureUser);
    R.Engine.AddServerProcedureUser(U.Name, U.User, U.Rights);
  } else {
    R.Engine.ModifyServerProcedureUser(U.Name, U.User, U.Rights);
  }
}

// ---- Server settings ----

void ModifyConfig(TAdminRequest& R) {
  // The request carries a value for each setting read below, and the engine receives them as one
  // record. A client that wants to change one setting has to send the others too.
  TDIRIDIServerConfig Config;
  Config.DenyLogins = R.In.UnpackBoolean();
  Config.MaxConnections = R.In.UnpackWord();
  Config.ConnectTimeout = R.In.UnpackWord();
  Config.DeadSessionInterval = R.In.UnpackWord();
  Config.DeadSessionExpires = R.In.UnpackWord();
  Config.MaxDeadSessions = R.In.UnpackWord();
  Config.TempDirectory = R.In.UnpackString();
  // Both lists follow the single values, the authorized addresses first. The two have the same
  // type, so swapping the calls would compile and exchange their meaning.
  UnpackNameList(R.In, Config.AuthorizedAddresses);
  UnpackNameList(R.In, Config.BlockedAddresses);
  R.Engine.ModifyServerConfig(Config);
}

// Packs in the order ModifyConfig reads, so a client can take this reply, change a value and send
// the items back.
void GetConfig(TAdminRequest& R) {
  TDIRIDIServerConfig Config;
  R.Engine.GetServerConfig(Config);
  R.Out.PackBoolean(Config.DenyLogins);
  R.Out.PackWord(Config.MaxConnections);
  R.Out.PackWord(Config.ConnectTimeout);
  R.Out.PackWord(Config.DeadSessionInterval);
  R.Out.PackWord(Config.DeadSessionExpires);
  R.Out.PackWord(Config.MaxDeadSessions);
  R.Out.PackString(Config.TempDirectory);
  PackNameList(R.Out, Config.AuthorizedAddresses);
  PackNameList(R.Out, Config.BlockedAddresses);
}

void GetSessionInfo(TAdminRequest& R) {
  TDIRIDIServerSessionInfo Info;
  const bool Found = R.Server.GetServerSessionInfo(R.In.UnpackInteger(), Info);
  // The reply has the same eight items whether or not the session was found. Resetting Info makes
  // the seven after Found default values, not whatever the failed lookup may have left.
  if (!Found) Info = {};
  R.Out.PackBoolean(Found);
  R.Out.PackInteger(Info.SessionID);
  R.Out.PackDateTime(Info.CreatedOn);
  R.Out.PackDateTime(Info.LastConnectedOn);
  R.Out.PackString(Info.UserName);
  R.Out.PackString(Info.UserAddress);
  R.Out.PackBoolean(Info.IsEncryptedSession);
  R.Out.PackString(Info.LastUserAddress);
}

// The record travels as a block of LogRecordSize bytes without a length item in this code, so the
// reader must know the size.
void GetLogRecord(TAdminRequest& R) {
  const TDIRIDILogRecord Record = R.Server.GetLogRecord(R.In.UnpackInteger());
  // Zeroed first, so a byte that PackLogRecord does not write goes out as 0 and not as stack
  // content.
  std::array<Byte, LogRecordSize> Bytes{};
  PackLogRecord(Record, Bytes.data());
  R.Out.Pack(Bytes.data(), LogRecordSize);
}

void PackNames(TAdminRequest& R, std::vector<AnsiString> List) { PackNameList(R.Out, List); }

// Maps a request code to its handler. The table is built on the first call, which C++ guards
// against concurrent threads, and is const afterwards, so connections can search it at the same
// time.
const std::map<Word, THandler>& Handlers() {
  // The lambdas capture nothing, which is what lets them convert to the plain function pointer
  // THandler. If a code were listed twice, the map would keep the first entry without complaint.
  // An entry with an empty body, as for REQUEST_SESSIONPARAMS, answers success without items.
  static const std::map<Word, THandler> Table{
      {REQUEST_SESSIONPARAMS, [](TAdminRequest&) {}},
      // Users.
      {REQUEST_GETUSERNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         R.Engine.GetServerUserNames(List);
         PackNames(R, List);
       }},
      {REQUEST_ADDUSER, [](TAdminRequest& R) { AddOrModifyUser(R, true); }},
      {REQUEST_MODIFYUSER, [](TAdminRequest& R) { AddOrModifyUser(R, false); }},
      {REQUEST_DELETEUSER, [](TAdminRequest& R) { R.Engine.DeleteServerUser(R.In.UnpackString()); }},
      {REQUEST_GETUSER, GetUser},
      // Databases.
      {REQUEST_GETDBNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         R.Engine.GetServerDatabaseNames(List);
         PackNames(R, List);
       }},
      {REQUEST_ADDDB, [](TAdminRequest& R) { AddOrModifyDatabase(R, true); }},
      {REQUEST_MODIFYDB, [](TAdminRequest& R) { AddOrModifyDatabase(R, false); }},
      {REQUEST_DELETEDB, [](TAdminRequest& R) { R.Engine.DeleteServerDatabase(R.In.UnpackString()); }},
      {REQUEST_GETDB, GetDatabase},
      {REQUEST_GETDBUSERNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         // The items read name the database; the list is filled by the engine before PackNames
         // writes anything.
         R.Engine.GetServerDatabaseUserNames(R.In.UnpackString(), List);
         PackNames(R, List);
       }},
      {REQUEST_ADDDBUSER, [](TAdminRequest& R) { AddOrModifyDatabaseUser(R, true); }},
      {REQUEST_MODIFYDBUSER, [](TAdminRequest& R) { AddOrModifyDatabaseUser(R, false); }},
      {REQUEST_DELETEDBUSER,
       [](TAdminRequest& R) {
         // Without rights: the request ends after the two names.
         const TUserRights U = UnpackUserRights(R, false);
         R.Engine.DeleteServerDatabaseUser(U.Name, U.User);
       }},
      {REQUEST_GETDBUSER,
       [](TAdminRequest& R) {
         const TUserRights U = UnpackUserRights(R, false);
         Integer Rights = 0;
         R.Engine.GetServerDatabaseUser(U.Name, U.User, Rights);
         // The rights are the only item of the reply; the names are not echoed.
         R.Out.PackInteger(Rights);
       }},
      // Procedures.
      {REQUEST_GETPROCNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         R.Engine.GetServerProcedureNames(List);
         PackNames(R, List);
       }},
      {REQUEST_ADDPROC,
       [](TAdminRequest& R) {
         // The name is taken out first, in its own statement. With both Unpack calls inside
         // AddServerProcedure's argument list, the description could be read as the name.
         const AnsiString Name = R.In.UnpackString();
         R.Engine.AddServerProcedure(Name, R.In.UnpackString());
       }},
      {REQUEST_MODIFYPROC,
       [](TAdminRequest& R) {
         const AnsiString Name = R.In.UnpackString();
         R.Engine.ModifyServerProcedure(Name, R.In.UnpackString());
       }},
      {REQUEST_DELETEPROC,
       [](TAdminRequest& R) { R.Engine.DeleteServerProcedure(R.In.UnpackString()); }},
      {REQUEST_GETPROC,
       [](TAdminRequest& R) {
         AnsiString Description;
         R.Engine.GetServerProcedure(R.In.UnpackString(), Description);
         R.Out.PackString(Description);
       }},
      {REQUEST_GETPROCUSERNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         R.Engine.GetServerProcedureUserNames(R.In.UnpackString(), List);
         PackNames(R, List);
       }},
      {REQUEST_ADDPROCUSER, [](TAdminRequest& R) { AddOrModifyProcedureUser(R, true); }},
      {REQUEST_MODIFYPROCUSER, [](TAdminRequest& R) { AddOrModifyProcedureUser(R, false); }},
      {REQUEST_DELETEPROCUSER,
       [](TAdminRequest& R) {
         const TUserRights U = UnpackUserRights(R, false);
         R.Engine.DeleteServerProcedureUser(U.Name, U.User);
       }},
      {REQUEST_GETPROCUSER,
       [](TAdminRequest& R) {
         const TUserRights U = UnpackUserRights(R, false);
         Integer Rights = 0;
         R.Engine.GetServerProcedureUser(U.Name, U.User, Rights);
         R.Out.PackInteger(Rights);
       }},
      // Scheduled events.
      {REQUEST_GETEVENTNAMES,
       [](TAdminRequest& R) {
         std::vector<AnsiString> List;
         R.Engine.GetServerEventNames(List);
         PackNames(R, List);
       }},
      {REQUEST_ADDEVENT,
       [](TAdminRequest& R) {
         // The name precedes the event's fields and is not part of them, so it must be read before
         // UnpackEvent.
         const AnsiString Name = R.In.UnpackString();
         TDIRIDIServerEventInfo Event;
         UnpackEvent(R.In, Event);
         R.Engine.AddServerEvent(Name, Event);
       }},
      {REQUEST_MODIFYEVENT,
       [](TAdminRequest& R) {
         const AnsiString Name = R.In.UnpackString();
         TDIRIDIServerEventInfo Event;
         UnpackEvent(R.In, Event);
         R.Engine.ModifyServerEvent(Name, Event);
       }},
      {REQUEST_DELETEEVENT,
       [](TAdminRequest& R) { R.Engine.DeleteServerEvent(R.In.UnpackString()); }},
      {REQUEST_GETEVENT,
       [](TAdminRequest& R) {
         TDIRIDIServerEventInfo Event;
         R.Engine.GetServerEvent(R.In.UnpackString(), Event);
         PackEvent(R.Out, Event);
       }},
      // The server.
      {REQUEST_MODIFYCONFIG, ModifyConfig},
      {REQUEST_GETCONFIG, GetConfig},
      {REQUEST_GETLOGCOUNT, [](TAdminRequest& R) { R.Out.PackInteger(R.Server.GetLogCount()); }},
      {REQUEST_GETLOGRECORD, GetLogRecord},
      {REQUEST_GETSERVERNAME, [](TAdminRequest& R) { R.Out.PackString(R.Server.Name()); }},
      {REQUEST_GETSERVERDESC, [](TAdminRequest& R) { R.Out.PackString(R.Server.Description()); }},
      {REQUEST_STARTSERVER, [](TAdminRequest& R) { R.Server.StartMainServer(); }},
      {REQUEST_STOPSERVER, [](TAdminRequest& R) { R.Server.StopMainServer(); }},
      {REQUEST_GETUPTIME, [](TAdminRequest& R) { R.Out.PackInt64(R.Server.GetUpTime()); }},
      {REQUEST_GETMEMORYUSAGE, [](TAdminRequest& R) { R.Out.PackDouble(R.Server.GetMemoryUsage()); }},
      {REQUEST_GETMAINPORT, [](TAdminRequest& R) { R.Out.PackInteger(R.Server.MainPort()); }},
      {REQUEST_GETADMINPORT, [](TAdminRequest& R) { R.Out.PackInteger(R.Server.AdminPort()); }},
      {REQUEST_GETMAINADDRESS, [](TAdminRequest& R) { R.Out.PackString(R.Server.MainAddress()); }},
      {REQUEST_GETADMINADDRESS, [](TAdminRequest& R) { R.Out.PackString(R.Server.AdminAddress()); }},
      {REQUEST_GETSESSIONS,
       [](TAdminRequest& R) { R.Out.PackInteger(R.Server.GetServerSessionCount()); }},
      {REQUEST_GETCONNECTEDSESSIONS,
       [](TAdminRequest& R) { R.Out.PackInteger(R.Server.GetConnectedServerSessionCount()); }},
      {REQUEST_GETSESSIONINFO, GetSessionInfo},
      {REQUEST_DISCONNECTSESSION,
       [](TAdminRequest& R) {
         // The outcome goes back as an item of a successful reply, so a False result is not an
         // error reply.
         R.Out.PackBoolean(R.Server.DisconnectServerSession(R.In.UnpackInteger()));
       }},
      {REQUEST_REMOVESESSION,
       [](TAdminRequest& R) { R.Out.PackBoolean(R.Server.RemoveServerSession(R.In.UnpackInteger())); }},
      {REQUEST_GETDATETIME, [](TAdminRequest& R) { R.Out.PackDateTime(R.Server.Clock().Now()); }},
      {REQUEST_GETUTCDATETIME,
       [](TAdminRequest& R) { R.Out.PackDateTime(R.Server.GetUTCDateTime()); }},
  };
  // Returned by reference to the static table, so an iterator from one call can be compared with
  // the end of another, as Dispatch does.
  return Table;
}

// Runs with the session already acquired by HandleAdminRequest, and uses it for the login test and
// the user name.
void Dispatch(TDIRIDIBaseServerThread& Thread, TDIRIDIAdminSession& Session, Word RequestCode) {
  // Comes before the table lookup, so a connection that is not logged in gets the same treatment
  // for known and unknown codes.
  if (!Thread.CheckLogin(&Session)) return;
  const auto Found = Handlers().find(RequestCode);
  if (Found == Handlers().end()) {
    Thread.PackInvalidRequestReply();
    return;
  }
  Thread.RunHandler(Session.UserName(), {}, [&] {
    TAdminRequest Request(Thread);
    // The reply's items follow the items read: a request is read whole
    // before anything is answered, so a failure leaves no items behind.
    Thread.BeginPack();
    // A handler that throws skips EndPack, so the reply begun above is not completed as a success.
    Found->second(Request);
    Thread.EndPack();
  });
}

}  // namespace

void HandleAdminRequest(TDIRIDIBaseServerThread& Thread, Word RequestCode, bool Callback) {
  // Returns before any session is acquired and packs nothing here, so a ping does not wait for a
  // busy session.
  if (RequestCode == REQUEST_PING) return;
  TDIRIDIServerManager& Server = Thread.ServerManager();
  TDIRIDIAdminSession* Session = nullptr;
  try {
    // The second argument asks for the lock. During a callback the session's lock is already held
    // for the request that is waiting, so it is not requested again.
    Session = Server.AcquireAdminSession(Thread.SessionHandle(), !Callback);
  } catch (...) {
    // Busy beyond its wait (10243).
    Thread.PackExceptionReply(std::current_exception(), {}, {});
    return;
  }
  // No session was handed out, so there is nothing to unlock and the guard below is not yet
  // needed.
  if (Session == nullptr) {
    Thread.PackInvalidRequestReply();
    return;
  }
  // Gives the session back on each way out of Dispatch, exceptions included. It holds null for a
  // callback request, since unlocking there would release the lock of the request still waiting.
  struct TUnlock {
    TDIRIDIServerManager& Server;
    TDIRIDIAdminSession* Session;
    ~TUnlock() {
      if (Session != nullptr) Server.UnlockSession(Session);
    }
  } Unlock{Server, Callback ? nullptr : Session};
  Dispatch(Thread, *Session, RequestCode);
}

}  // namespace diridi
