// The server hooks of the engine manager's facade (server_facade.h).
#include "engine/storage/engine/server_facade.h"

namespace diridi {

// Client data and callback are replaced together as one pair, so a later call drops the earlier
// hook, and a null Callback turns the hook off. The other setters work the same way. Only the
// pointer to ClientData is stored, so the application's object has to outlive the hook. The pair
// is written without a lock, which is why hooks are set while the engine is idle.
void TDIRIDIServerFacade::SetServerStartCallback(void* ClientData,
                                                 pDIRIDIServerNotifyCallback Callback) {
  FServerStart = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerStopCallback(void* ClientData,
                                                pDIRIDIServerNotifyCallback Callback) {
  FServerStop = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerLogEventCallback(void* ClientData,
                                                    pDIRIDIServerLogEventCallback Callback) {
  FServerLogEvent = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerLogCountCallback(void* ClientData,
                                                    pDIRIDIServerLogCountCallback Callback) {
  FServerLogCount = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerLogRecordCallback(void* ClientData,
                                                     pDIRIDIServerLogRecordCallback Callback) {
  FServerLogRecord = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerConnectCallback(void* ClientData,
                                                   pDIRIDIServerConnectCallback Callback) {
  FServerConnect = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerReconnectCallback(void* ClientData,
                                                     pDIRIDIServerReconnectCallback Callback) {
  FServerReconnect = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerLoginCallback(void* ClientData,
                                                 pDIRIDIServerLoginCallback Callback) {
  FServerLogin = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerLogoutCallback(void* ClientData,
                                                  pDIRIDIServerLogoutCallback Callback) {
  FServerLogout = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerDisconnectCallback(void* ClientData,
                                                      pDIRIDIServerDisconnectCallback Callback) {
  FServerDisconnect = {ClientData, Callback};
}

void TDIRIDIServerFacade::SetServerScheduledEventCallback(
    void* ClientData, pDIRIDIServerScheduledEventCallback Callback) {
  FServerScheduledEvent = {ClientData, Callback};
}

// ServerProcedure reads this pair. With no hook set, a remote call ends with empty Results and no
// error from here.
void TDIRIDIServerFacade::SetServerProcedureCallback(void* ClientData,
                                                     pDIRIDIServerProcedureCallback Callback) {
  FServerProcedure = {ClientData, Callback};
}

void TDIRIDIServerFacade::ServerStart() {
  if (auto* Hook = Active(FServerStart)) Hook->Callback(Hook->ClientData);
}

void TDIRIDIServerFacade::ServerStop() {
  // Without a server object there is no stop to report, so the hook stays silent even when it is
  // set. ServerStart has no such condition.
  if (FServer == nullptr) return;
  if (auto* Hook = Active(FServerStop)) Hook->Callback(Hook->ClientData);
}

// The record is lent to the hook for the length of the call; a hook that keeps log entries has to
// copy it.
void TDIRIDIServerFacade::LogServerEvent(const TDIRIDILogRecord& LogRecord) {
  if (auto* Hook = Active(FServerLogEvent)) Hook->Callback(Hook->ClientData, LogRecord);
}

Integer TDIRIDIServerFacade::GetServerLogCount() {
  // The hook writes the count through a reference, so zero is the answer when there is no hook or
  // the hook leaves it alone.
  Integer LogCount = 0;
  if (auto* Hook = Active(FServerLogCount)) Hook->Callback(Hook->ClientData, LogCount);
  return LogCount;
}

TDIRIDILogRecord TDIRIDIServerFacade::GetServerLogRecord(Integer Number) {
  // Starts as an empty record (zero numbers, empty texts), which is what the caller gets without a
  // hook. Number reaches the hook unchanged, so its valid range is whatever the application's log
  // defines.
  TDIRIDILogRecord LogRecord;
  if (auto* Hook = Active(FServerLogRecord)) Hook->Callback(Hook->ClientData, Number, LogRecord);
  return LogRecord;
}

void* TDIRIDIServerFacade::ServerConnect(bool IsEncrypted, const AnsiString& ConnectAddress) {
  // The connect hook puts the application's session object here by reference. Without a hook the
  // session runs with null, and the later hooks have to accept that.
  void* UserData = nullptr;
  if (auto* Hook = Active(FServerConnect)) {
    Hook->Callback(Hook->ClientData, IsEncrypted, ConnectAddress, UserData);
  }
  return UserData;
}

// UserData goes by value: the hook can change the object behind it but cannot give the session
// another one.
void TDIRIDIServerFacade::ServerReconnect(bool IsEncrypted, const AnsiString& ConnectAddress,
                                          void* UserData) {
  if (auto* Hook = Active(FServerReconnect)) {
    Hook->Callback(Hook->ClientData, IsEncrypted, ConnectAddress, UserData);
  }
}

void TDIRIDIServerFacade::ServerLogin(const AnsiString& UserName, void* UserData) {
  if (auto* Hook = Active(FServerLogin)) Hook->Callback(Hook->ClientData, UserName, UserData);
}

// Unlike login and reconnect, logout passes the caller's own pointer by reference, so a hook that
// frees its object can also set the pointer to null.
void TDIRIDIServerFacade::ServerLogout(void*& UserData) {
  if (auto* Hook = Active(FServerLogout)) Hook->Callback(Hook->ClientData, UserData);
}

// UserData is whatever the caller holds at this point, which may be null if the logout hook
// cleared it.
void TDIRIDIServerFacade::ServerDisconnect(void* UserData, const AnsiString& LastConnectAddress) {
  if (auto* Hook = Active(FServerDisconnect)) {
    Hook->Callback(Hook->ClientData, UserData, LastConnectAddress);
  }
}

// Completed is only passed through: without a hook it keeps the caller's value, so the caller has
// to set it before the call.
void TDIRIDIServerFacade::ServerScheduledEvent(const AnsiString& EventName, bool& Completed) {
  if (auto* Hook = Active(FServerScheduledEvent)) {
    Hook->Callback(Hook->ClientData, EventName, Completed);
  }
}

}  // namespace diridi
