// The hooks through which a database server reports its events to the
// application.
//
// Each hook is a pair of client data (passed back unchanged) and a plain
// callback, set by the engine manager's Set...Callback operation of the
// same name; a null callback means no action. The engine manager calls
// them (ServerStart, LogServerEvent, ServerConnect...) only when it runs as
// a server (server_facade.h); in any other engine they are never called.
// UserData is the application's own object for one server session: made by
// the connect hook and handed back to every later hook of that session.
//
// Threads: hooks are set while the engine is idle; the server calls them
// on its connection and timer threads.
#pragma once

#include "engine/foundation/base_types.h"
#include "engine/storage/engine/server_log_record.h"

namespace diridi {

class TDIRIDISessionManager;
struct TDIRIDIProcedureParams;

// Server start and stop.
using pDIRIDIServerNotifyCallback = void (*)(void* ClientData);
using pDIRIDIServerLogEventCallback = void (*)(void* ClientData, const TDIRIDILogRecord& LogRecord);
using pDIRIDIServerLogCountCallback = void (*)(void* ClientData, Integer& LogCount);
using pDIRIDIServerLogRecordCallback = void (*)(void* ClientData, Integer Number,
                                                TDIRIDILogRecord& LogRecord);
using pDIRIDIServerConnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                              const AnsiString& ConnectAddress, void*& UserData);
using pDIRIDIServerReconnectCallback = void (*)(void* ClientData, bool IsEncrypted,
                                                const AnsiString& ConnectAddress, void* UserData);
using pDIRIDIServerLoginCallback = void (*)(void* ClientData, const AnsiString& UserName,
                                            void* UserData);
using pDIRIDIServerLogoutCallback = void (*)(void* ClientData, void*& UserData);
using pDIRIDIServerDisconnectCallback = void (*)(void* ClientData, void* UserData,
                                                 const AnsiString& LastConnectAddress);
using pDIRIDIServerScheduledEventCallback = void (*)(void* ClientData, const AnsiString& EventName,
                                                     bool& Completed);
// A remote procedure call on SessionManager: Params as the client sent
// them; the callback fills Results (they come in empty).
using pDIRIDIServerProcedureCallback = void (*)(void* ClientData,
                                                TDIRIDISessionManager* SessionManager,
                                                const AnsiString& ProcedureName,
                                                const TDIRIDIProcedureParams& Params,
                                                TDIRIDIProcedureParams& Results);

template <typename TCallback>
struct TDIRIDIServerHook {
  void* ClientData = nullptr;
  TCallback Callback = nullptr;
};

}  // namespace diridi
