/*
 * Runs the database server's main and admin ports and the upkeep around them. The constructor
 * loads the configuration and starts three timers, for dead sessions, deadlocks and scheduled
 * events, but opens no port; the Start methods do that. An accepted connection passes
 * AdmitConnection first, and the thread that serves it comes from the port's factory. Starting and
 * stopping share FPortLock and run through RunLogged, which logs the attempt and its failure. Log
 * records and the application's connection events are passed on to the engine manager. The
 * destructor undoes all this in a fixed order.
 */
#include "engine/server/manager/server_manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "engine/server/events/scheduled_events.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/server/config/config_defaults.h"
#include "engine/server/connection/port_threads.h"
#include "engine/server/sessions/server_session.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

// The longest text, address and name that LogEvent puts into a record; what is longer loses its
// end.
constexpr Integer kTextLength = 255;
constexpr Integer kAddressLength = 60;
constexpr Integer kNameLength = 30;
// In milliseconds, like the other timer intervals: one check a minute.
constexpr Cardinal kScheduledEventInterval = 60000;

AnsiString Cut(const AnsiString& Text, Integer Length) {
  // A text of exactly Length stays whole; one of 256 cut to 255 loses its last element.
  return Text.size() > static_cast<std::size_t>(Length) ? Text.substr(0, Length) : Text;
}

AnsiString MessageOf(const std::exception_ptr& Error) {
  try {
    // Throwing it again is the way to reach the type inside an exception_ptr. Error must not be
    // null, which holds for current_exception() inside a handler.
    std::rethrow_exception(Error);
  } catch (const std::exception& E) {
    return E.what();
  } catch (...) {
    return "Unknown exception";
  }
}

AnsiString ConfigFileNameOf(const AnsiString& Given) {
  if (Given.empty()) return AnsiString(DIRIDI_CONFIG_DEFAULT_NAME) + DIRIDI_CONFIG_EXTENSION;
  // The result ends in DIRIDI_CONFIG_EXTENSION whatever was given: a name without an extension
  // gets it added, and "data.txt" keeps its first 8 - 4 = 4 characters, "data", before it is
  // added.
  const AnsiString Extension = ExtractFileExtension(Given);
  if (Extension.empty()) return Given + DIRIDI_CONFIG_EXTENSION;
  return Given.substr(0, Given.size() - Extension.size()) + DIRIDI_CONFIG_EXTENSION;
}

}  // namespace

TDIRIDIServerManager::TDIRIDIServerManager(const TDIRIDIServerSettings& Settings,
                                           TDIRIDIServerClock& Clock)
    : FClock(Clock) {
  TDIRIDIEngineManager& Manager = GetEngineManager();
  FName = Settings.ServerName;
  FDescription = Settings.ServerDescription;
  FMainServer = std::make_unique<TDIRIDIServerSocket>();
  FAdminServer = std::make_unique<TDIRIDIServerSocket>();
  FMainAddress = Settings.ServerMainAddress;
  FMainPort = Settings.ServerMainPort;
  FMainThreadCacheSize = Settings.ServerMainThreadCacheSize;
  FAdminAddress = Settings.ServerAdminAddress;
  FAdminPort = Settings.ServerAdminPort;
  FAdminThreadCacheSize = Settings.ServerAdminThreadCacheSize;
  FEncryptedOnly = Settings.ServerEncryptedOnly;

  FEncryptionPassword = Settings.ServerEncryptionPassword;
  MD5OfString(FEncryptionPassword, FEncryptionDigest);
  // The key is the MD5 digest of the password, hence the 16 bytes. The context made from it stays
  // with the manager, and CopyEncryptionData hands out copies.
  Manager.CryptoInit(FEncryptionDigest.data(), 16, FEncryptionData);

  FSessions = std::make_unique<TDIRIDIHandleObjects>(kMaxServerSessions, true);
  FConfiguration = std::make_unique<TDIRIDIServerConfiguration>(FClock);
  // Set before the file is held and read below, so that what the configuration reports while
  // loading already reaches the log.
  FConfiguration->SetOnLogEvent(
      [this](TLogCategory Category, TLogEventType EventType, const AnsiString& Text) {
        LogEvent(Category, EventType, Text);
      });
  // Factories held in members, so that StartPort can open both ports with the same code and differ
  // only in the thread class made.
  FMainThreadFactory = [](TDIRIDIServerManager& Owner, TDIRIDIServerSocketWrapper* Wrapper) {
    return new TDIRIDIServerThread(&Owner, Wrapper);
  };
  FAdminThreadFactory = [](TDIRIDIServerManager& Owner, TDIRIDIServerSocketWrapper* Wrapper) {
    return new TDIRIDIAdminThread(&Owner, Wrapper);
  };

  FConfigFileName = ConfigFileNameOf(Settings.ServerConfigFileName);
  FConfigPassword = Settings.ServerConfigPassword.empty() ? AnsiString(DIRIDI_DEFAULT_ENCRYPTION_PASSWORD)
                                                          : Settings.ServerConfigPassword;
  // The name and password have to be in place before the file is held and read. The checks come
  // after the reading, so they judge the settings loaded from the file.
  FConfiguration->SetFileName(FConfigFileName);
  FConfiguration->SetPassword(FConfigPassword);
  FConfiguration->HoldFile();
  FConfiguration->ReadFromFile();
  FConfiguration->CheckTemporaryDirectory();
  FConfiguration->CheckDefaultPassword();

  // The timers come last because their callbacks run on this object: they need the sessions, the
  // configuration and FScheduledEvents to be there already.
  FScheduledEvents = std::make_unique<TDIRIDIScheduledEvents>(*this);
  FDeadSessionTimer = std::make_unique<TDIRIDIThreadTimer>();
  // The setting is in seconds and the timer counts milliseconds: 30 becomes 30000.
  FDeadSessionTimer->SetInterval(Cardinal{FConfiguration->DeadSessionInterval()} * 1000);
  FDeadSessionTimer->SetOnTimer([this](TDIRIDIBaseObject*) { RemoveDeadSessions(); });
  FDeadSessionTimer->SetEnabled(true);
  FDeadLockTimer = std::make_unique<TDIRIDIThreadTimer>();
  FDeadLockTimer->SetInterval(kDeadLockCheckInterval);
  FDeadLockTimer->SetOnTimer([this](TDIRIDIBaseObject*) { ReleaseDeadLocks(); });
  FDeadLockTimer->SetEnabled(true);
  FScheduledEventTimer = std::make_unique<TDIRIDIThreadTimer>();
  FScheduledEventTimer->SetInterval(kScheduledEventInterval);
  FScheduledEventTimer->SetOnTimer([this](TDIRIDIBaseObject*) { CheckScheduledEvents(); });
  FScheduledEventTimer->SetEnabled(true);
}

TDIRIDIServerManager::~TDIRIDIServerManager() {
  // Torn down from the users to the used: the timers first, so that no tick finds FScheduledEvents
  // or the sessions gone, then the ports, the sessions and the configuration.
  FScheduledEventTimer.reset();
  FDeadLockTimer.reset();
  FDeadSessionTimer.reset();
  FScheduledEvents.reset();
  // RunLogged throws a failure on after logging it. It must not leave a destructor, which would
  // end the process, and a main port that fails to stop must not keep the admin port from being
  // stopped.
  try {
    StopMainServer();
  } catch (...) {
  }
  try {
    StopAdminServer();
  } catch (...) {
  }
  // A connection ending just as its port closed may still be giving back
  // its session: the sessions go only after the last one has.
  while (FActiveConnections.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  FreeSessions();
  // Written once ports and timers are down. The configuration goes after the write, while the log
  // section that its log callback uses still exists.
  FConfiguration->WriteToFile();
  FConfiguration.reset();
  FEncryptionData.Free();
  FMainServer.reset();
  FAdminServer.reset();
}

void TDIRIDIServerManager::CopyEncryptionData(TDIRIDICryptoContext& Into) const {
  Into.Allocate(FEncryptionData.Size());
  // The caller's context gets bytes of its own, so it does not depend on how long this manager
  // lives. With nothing to copy, memcpy is skipped, since its pointers must be valid even for a
  // size of 0.
  if (FEncryptionData.Size() > 0) {
    std::memcpy(Into.Data(), FEncryptionData.Data(), static_cast<std::size_t>(FEncryptionData.Size()));
  }
}

// ---- Dead sessions ----

void TDIRIDIServerManager::SetDeadSessionExpires(Word Seconds) {
  TDIRIDIServerConfig Config;
  // The settings are written as a whole, so they are read first and one field is changed; the
  // others keep their values. The two setters below work the same way.
  FConfiguration->GetServer(Config);
  Config.DeadSessionExpires = Seconds;
  FConfiguration->ModifyServer(Config);
}

void TDIRIDIServerManager::SetMaxDeadSessions(Word Count) {
  TDIRIDIServerConfig Config;
  FConfiguration->GetServer(Config);
  Config.MaxDeadSessions = Count;
  FConfiguration->ModifyServer(Config);
}

void TDIRIDIServerManager::SetDeadSessionInterval(Word Seconds) {
  TDIRIDIServerConfig Config;
  FConfiguration->GetServer(Config);
  // At least one second: 0 would give the timer below an interval of 0.
  Config.DeadSessionInterval = std::max<Word>(Seconds, 1);
  FConfiguration->ModifyServer(Config);
  // The running timer has its own copy of the interval and has to be told. If ModifyServer throws,
  // this is not reached and the old interval stays.
  FDeadSessionTimer->SetInterval(Cardinal{Config.DeadSessionInterval} * 1000);
}

// ---- Ports ----

AnsiString TDIRIDIServerManager::PortText(const char* What, const AnsiString& Address, Integer Port) {
  if (Address.empty()) return AnsiString(What) + " on all addresses and port " + std::to_string(Port);
  return AnsiString(What) + " on address " + Address + " and port " + std::to_string(Port);
}

void TDIRIDIServerManager::RunLogged(const AnsiString& StartText, TLogEventType EventType,
                                     const char* FailureText,
                                     const std::function<void()>& Operation) {
  LogEvent(lcInformation, EventType, StartText);
  try {
    Operation();
  } catch (...) {
    // The failure is logged under the same event type as the start, told apart by its category,
    // and then goes on to the caller. Success adds no second record.
    LogEvent(lcError, EventType,
             AnsiString(FailureText) + " [" + MessageOf(std::current_exception()) + "]");
    throw;
  }
}

void TDIRIDIServerManager::StartPort(TDIRIDIServerSocket& Port, bool AdminPort, const AnsiString& Address,
                                     Integer PortNumber, Integer ThreadCacheSize,
                                     const TDIRIDIServerThreadFactory& Factory) {
  Port.SetAddress(Address);
  Port.SetPort(PortNumber);
  Port.SetThreadCacheSize(ThreadCacheSize);
  // The handlers are set before the port opens, because a connection may be accepted at once. The
  // factory is captured by value, so the port keeps the one it was opened with.
  Port.SetOnAdmitConnection(
      [this, AdminPort](TDIRIDIServerSocketWrapper*, TDIRIDIServerClientSocketWrapper* Connection) {
        return AdmitConnection(*Connection, AdminPort);
      });
  Port.SetOnGetThread([this, Factory](TDIRIDIServerSocketWrapper* Sender,
                                      TDIRIDIServerClientThread*& SocketThread) {
    SocketThread = Factory(*this, Sender);
  });
  Port.SetOpened(true);
}

bool TDIRIDIServerManager::AdmitConnection(TDIRIDIServerClientSocketWrapper& Connection, bool AdminPort) {
  TDIRIDILogClient Client;
  try {
    Client.Address = Connection.RemoteAddress();
  } catch (...) {
    return false;  // gone already
  }
  const AnsiString Port = AdminPort ? "Admin connection" : "Connection";
  AnsiString Closed;
  // Both bounds are read anew for each connection, so a changed setting applies from the next one
  // on, without reopening the port.
  switch (PendingConnections(AdminPort)
              .Admit(Connection, Client.Address, FConfiguration->MaxPendingConnections(),
                     FConfiguration->MaxPendingConnectionsPerAddress(), Closed)) {
    case TDIRIDIPendingConnections::paRefusedForAddress:
      LogEvent(lcWarning, leMaxConnect,
               Port + " rejected, too many connections not logged in from the address", Client);
      return false;
    case TDIRIDIPendingConnections::paAdmittedInPlaceOfOldest: {
      // The record names the address of the connection that was closed, not of the new one. If a
      // lowered bound makes several go at once, Closed holds the last of them, and one record is
      // written.
      TDIRIDILogClient Oldest;
      Oldest.Address = Closed;
      LogEvent(lcWarning, leMaxConnect, Port + " closed, too many connections not logged in", Oldest);
      return true;
    }
    case TDIRIDIPendingConnections::paAdmitted:
      break;
  }
  return true;
}

void TDIRIDIServerManager::ClosePort(TDIRIDIServerSocket& Port) {
  Port.SetOpened(false);
  // The listener may have gone on its own (an accept failure closes it)
  // while connection threads still run: they are stopped and waited for
  // whatever the listener's state, so that nothing outlives the port.
  Port.SocketWrapper().Disconnect();
}

void TDIRIDIServerManager::StartMainServer() {
  std::lock_guard Guard(FPortLock);
  // Starting a started server does nothing and logs nothing. FStopped is cleared only after the
  // port has opened, so a start that fails there can be tried again.
  if (!FStopped) return;
  RunLogged(PortText("Starting server", FMainAddress, FMainPort), leServerStart,
            "Internal error starting server", [this] {
              StartPort(*FMainServer, false, FMainAddress, FMainPort, FMainThreadCacheSize,
                        FMainThreadFactory);
              FStartTime = FClock.Now();
              // Set before FRunning: GetUpTime tests FRunning first, so once it sees true, the
              // start tick is that of this start.
              FStartTick = FClock.MonotonicMs();
              FStopped = false;
              FRunning = true;
              GetEngineManager().ServerStart();
            });
}

void TDIRIDIServerManager::StopMainServer() {
  std::lock_guard Guard(FPortLock);
  if (FStopped) return;
  RunLogged(PortText("Stopping server", FMainAddress, FMainPort), leServerStop,
            "Internal error stopping server", [this] {
              // The flags change before the port closes, so GetUpTime already answers -1 while
              // connections are still being ended.
              FStopped = true;
              FRunning = false;
              ClosePort(*FMainServer);
              GetEngineManager().ServerStop();
            });
}

void TDIRIDIServerManager::StartAdminServer() {
  std::lock_guard Guard(FPortLock);
  // Unlike the main server, the admin port has no stopped flag: each call is logged and carried
  // out, and up time and the engine's ServerStart are left alone. The destructor therefore logs a
  // stop of this port even if it was never started.
  RunLogged(PortText("Starting admin server", FAdminAddress, FAdminPort), leServerStart,
            "Internal error starting admin server", [this] {
              StartPort(*FAdminServer, true, FAdminAddress, FAdminPort, FAdminThreadCacheSize,
                        FAdminThreadFactory);
            });
}

void TDIRIDIServerManager::StopAdminServer() {
  std::lock_guard Guard(FPortLock);
  RunLogged(PortText("Stopping admin server", FAdminAddress, FAdminPort), leServerStop,
            "Internal error stopping admin server", [this] { ClosePort(*FAdminServer); });
}

TDateTime TDIRIDIServerManager::GetUTCDateTime() { return FClock.UTCNow(); }

LargeInt TDIRIDIServerManager::GetUpTime() {
  // In whole seconds, rounded down: 2999 ms gives 2. -1 means not running. A restart between
  // reading the clock and reading the start tick can make the difference negative, which counts as
  // 0.
  if (!FRunning.load()) return -1;
  const LargeInt Elapsed = FClock.MonotonicMs() - FStartTick.load();
  return Elapsed < 0 ? 0 : Elapsed / 1000;
}

// ---- Log ----

void TDIRIDIServerManager::LogEvent(TLogCategory Category, TLogEventType EventType,
                                    const AnsiString& LogText, const TDIRIDILogClient& Client) {
  // Held from taking the time to storing the record, so that records from several threads are
  // stored in the order in which they were stamped.
  TCriticalSectionGuard Guard(FLogSection);
  TDIRIDILogRecord Record;
  Record.DateTime = FClock.Now();
  Record.Category = Category;
  Record.EventType = EventType;
  Record.Text = Cut(LogText, kTextLength);
  Record.ServerVersion = DIRIDI_ENGINE_VERSION;
  Record.ClientVersion = Client.Version;
  Record.ClientAddress = Cut(Client.Address, kAddressLength);
  Record.ClientEncrypted = Client.Encrypted;
  Record.ClientUser = Cut(Client.User, kNameLength);
  Record.ClientRequest = Client.Request;
  Record.ClientRequestName = Cut(TranslateRequestConstant(Client.Request), kNameLength);
  Record.ClientThread = Client.Thread;
  Record.ClientSession = Client.Session;
  GetEngineManager().LogServerEvent(Record);
}

Integer TDIRIDIServerManager::GetLogCount() {
  TCriticalSectionGuard Guard(FLogSection);
  // The count and a record are read under separate locks, so the log can change between
  // GetLogCount and GetLogRecord.
  return GetEngineManager().GetServerLogCount();
}

TDIRIDILogRecord TDIRIDIServerManager::GetLogRecord(Integer Number) {
  TCriticalSectionGuard Guard(FLogSection);
  return GetEngineManager().GetServerLogRecord(Number);
}

// ---- Scheduled events ----

void TDIRIDIServerManager::SetOnCheckScheduledEvents(std::function<void(TDIRIDIServerManager&)> Value) {
  std::lock_guard Guard(FScheduledEventsLock);
  FOnCheckScheduledEvents = std::move(Value);
}

void TDIRIDIServerManager::CheckScheduledEvents() {
  std::function<void(TDIRIDIServerManager&)> Check;
  {
    std::lock_guard Guard(FScheduledEventsLock);
    // Copied under the lock and called outside it, so that a handler may set another handler
    // without blocking itself, and a long check does not hold up the setter. A handler just
    // replaced can still finish its run. An empty one brings back the built-in check.
    Check = FOnCheckScheduledEvents;
  }
  if (Check) {
    Check(*this);
  } else {
    FScheduledEvents->Check();
  }
}

// ---- Memory files ----

void TDIRIDIServerManager::DeleteMemoryFiles(const AnsiString& DirMask, std::vector<AnsiString>& List) {
  TDIRIDIEngineManager& Manager = GetEngineManager();
  Manager.GetFileNames(true, DirMask, true, true, List);
  for (const AnsiString& FileName : List) {
    // A file that cannot be deleted does not stop the rest. Its name stays in List, which tells
    // what was found, not what is gone.
    try {
      Manager.DeleteFile(FileName, true);
    } catch (...) {
    }
  }
}

void TDIRIDIServerManager::DeleteAllMemoryFiles() {
  std::vector<AnsiString> List;
  DeleteMemoryFiles("*\\*.*", List);
}

// ---- The application's events ----

void* TDIRIDIServerManager::DisplayConnect(bool IsEncrypted, const AnsiString& ConnectAddress) {
  // The pointer returned is the caller's to keep: it is handed back as UserData in the later
  // events of the same connection.
  return GetEngineManager().ServerConnect(IsEncrypted, ConnectAddress);
}

void TDIRIDIServerManager::DisplayReconnect(bool IsEncrypted, const AnsiString& ConnectAddress,
                                            void* UserData) {
  GetEngineManager().ServerReconnect(IsEncrypted, ConnectAddress, UserData);
}

void TDIRIDIServerManager::DisplayLogin(const AnsiString& UserName, void* UserData) {
  GetEngineManager().ServerLogin(UserName, UserData);
}

// Passed by reference, unlike in the other events, so that ServerLogout can change the pointer the
// caller holds.
void TDIRIDIServerManager::DisplayLogout(void*& UserData) { GetEngineManager().ServerLogout(UserData); }

void TDIRIDIServerManager::DisplayDisconnect(void* UserData, const AnsiString& LastConnectAddress) {
  GetEngineManager().ServerDisconnect(UserData, LastConnectAddress);
}

}  // namespace diridi
