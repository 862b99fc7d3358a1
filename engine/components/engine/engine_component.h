// TDIRIDIEngine: the component face of the process-wide engine instance.
//
// Any number of engine components may exist; all read and write the same
// instance, which the first one creates and the last one frees. Every
// property is the instance's property of the same name (its defaults and
// rules are in engine_instance.h); Active set while the component is being
// loaded is remembered and applied by Loaded.
//
// The engine component also converts values to and from the engine's text
// forms, and administers the server of a server engine through the engine
// manager's facade: every administration method first requires an active
// engine ("Cannot perform this operation when the engine is not active"),
// converts texts to the engine's 8-bit form and back, and raises the
// server's engine errors; in a client engine they do nothing and leave the
// outputs empty.
//
// InitializeComponents makes the global engine component (Engine) and the
// default session "Default" (Session); FinalizeComponents frees the engine
// component, which frees the instance and with it every session.
//
// Not thread-safe: components belong to the program's main thread.
#pragma once

#include "engine/components/engine/component_types.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/components/engine/functions.h"
#include "platform/dataset/component.h"

namespace diridi {

// Forward declarations are enough because this header uses both types only through pointers and
// references. Code that calls their members has to include their own headers.
class TStrings;
class TDIRIDISession;

// The settings an engine component forwards to the instance: type, name.
#define DIRIDI_ENGINE_FORWARDED_PROPERTIES(X)   \
  X(TEngineType, EngineType)                    \
  X(WideString, EngineSignature)                \
  X(bool, FilterRecordCounts)                   \
  X(WideString, LockFileName)                   \
  X(Integer, MaxTableDataBufferSize)            \
  X(Integer, MaxTableDataBufferCount)           \
  X(Integer, MaxTableIndexBufferSize)           \
  X(Integer, MaxTableIndexBufferCount)          \
  X(Integer, MaxTableBlobBufferSize)            \
  X(Integer, MaxTableBlobBufferCount)           \
  X(WideString, TableDataExtension)             \
  X(WideString, TableIndexExtension)            \
  X(WideString, TableBlobExtension)             \
  X(WideString, TableDataBackupExtension)       \
  X(WideString, TableIndexBackupExtension)      \
  X(WideString, TableBlobBackupExtension)       \
  X(WideString, TableDataUpgradeExtension)      \
  X(WideString, TableIndexUpgradeExtension)     \
  X(WideString, TableBlobUpgradeExtension)      \
  X(WideString, TableDataTempExtension)         \
  X(WideString, TableIndexTempExtension)        \
  X(WideString, TableBlobTempExtension)         \
  X(bool, CreateTempTablesInDatabase)           \
  X(Byte, TableFilterIndexThreshhold)           \
  X(Word, TableReadLockTimeout)                 \
  X(Word, TableWriteLockTimeout)                \
  X(Word, TableTransLockTimeout)                \
  X(Word, TableMaxReadLockCount)                \
  X(WideString, ServerName)                     \
  X(WideString, ServerDescription)              \
  X(WideString, ServerMainAddress)              \
  X(Integer, ServerMainPort)                    \
  X(Integer, ServerMainThreadCacheSize)         \
  X(WideString, ServerAdminAddress)             \
  X(Integer, ServerAdminPort)                   \
  X(Integer, ServerAdminThreadCacheSize)        \
  X(bool, ServerEncryptedOnly)                  \
  X(WideString, ServerEncryptionPassword)       \
  X(WideString, ServerConfigFileName)           \
  X(WideString, ServerConfigPassword)

// A setting written through one component is read back through every other, since only
// FStoreActive and FStreamedActive belong to a single component. Destroying a component therefore
// does not undo the settings it made while another component keeps the instance alive.
class TDIRIDIEngine : public TComponent {
 public:
  // Constructing a component does not activate the engine by itself; that takes SetActive, or
  // Loaded after streaming.
  explicit TDIRIDIEngine(TComponent* AOwner);
  // With two components alive, destroying one takes the count from 2 to 1 and leaves the instance
  // in place; destroying the other reaches 0 and frees the instance if a constructor of this class
  // made it.
  ~TDIRIDIEngine() override;

  // Looks the instance up on each call and keeps no pointer in the component. It is const yet
  // returns a mutable reference, so a const method of this class can still change shared state.
  TDIRIDIEngineInstance& Instance() const { return GetEngineInstance(); }

  // Reports the state of the instance, not the value waiting in FStreamedActive. After
  // SetActive(true) during loading, the request shows up here only once Loaded has applied it.
  bool Active() const { return Instance().Active(); }
  // Acts on the engine that all components share, so passing false through one component
  // deactivates it for the others too. During loading even a true value first sends false to the
  // instance.
  void SetActive(bool Value);
  // A flag of this component alone; changing it neither starts nor stops the engine.
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  // Calls a static method of the instance class, so it needs no lookup of the instance.
  WideString EngineVersion() const { return TDIRIDIEngineInstance::EngineVersion(); }
  // Accepts a value and drops it, so an assigned version has no effect and EngineVersion keeps its
  // answer.
  void SetEngineVersion(const WideString&) {}
  // Hands out the shared object by reference, so edits made through it are seen by every
  // component. SetFunctions instead passes a whole set to the instance.
  TDIRIDIFunctions& Functions() const { return Instance().Functions(); }
  void SetFunctions(const TDIRIDIFunctions& Value) { Instance().SetFunctions(Value); }
  // Gives direct access to the instance's event handlers, and assigning one through this reference
  // runs no setter. The hooks below need their setters because registration has to follow the
  // handler.
  TDIRIDIEngineEvents& Events() const { return Instance().Events; }
  // The hooks whose relays are registered only while a handler is set.
  void SetOnCryptoInit(TCryptoInitEvent Value) { Instance().SetOnCryptoInit(std::move(Value)); }
  // The handler is taken by value and moved on, so a caller can pass a temporary without an extra
  // copy. It then belongs to the instance, and this component's destructor does not unset it: a
  // handler that captures an object should be cleared before that object dies if the instance
  // lives on.
  void SetOnEncryptBlock(TEncryptBlockEvent Value) { Instance().SetOnEncryptBlock(std::move(Value)); }
  void SetOnDecryptBlock(TDecryptBlockEvent Value) { Instance().SetOnDecryptBlock(std::move(Value)); }
  void SetOnCryptoReset(TCryptoResetEvent Value) { Instance().SetOnCryptoReset(std::move(Value)); }
  void SetOnCompress(TCompressEvent Value) { Instance().SetOnCompress(std::move(Value)); }
  void SetOnDecompress(TDecompressEvent Value) { Instance().SetOnDecompress(std::move(Value)); }
  void SetOnTextIndexFilter(TTextIndexFilterEvent Value) { Instance().SetOnTextIndexFilter(std::move(Value)); }
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent Value) {
    Instance().SetOnTextIndexTokenFilter(std::move(Value));
  }
  void SetOnCustomFunction(TCustomFunctionEvent Value) { Instance().SetOnCustomFunction(std::move(Value)); }

// Each row of the list becomes a getter and a setter. X(Integer, ServerMainPort), for example,
// yields ServerMainPort(), which returns an Integer by value, and SetServerMainPort(const
// Integer&). A new row compiles only if the instance has both methods under the same names. The
// component adds no check or copy of its own, so range rules have to live in the instance.
#define DIRIDI_FORWARD(Type, Name)                              \
  Type Name() const { return Instance().Name(); }               \
  void Set##Name(const Type& Value) { Instance().Set##Name(Value); }
  // The helper macro is undefined right after this use, so its name does not leak into files that
  // include this header. The property list itself stays defined.
  DIRIDI_ENGINE_FORWARDED_PROPERTIES(DIRIDI_FORWARD)
#undef DIRIDI_FORWARD

  // ---- Sessions ----

  TDIRIDISession* FindSession(const WideString& SessionName) { return Instance().FindSession(SessionName); }
  // All session methods work on the list in the instance, so a session added through one component
  // can be found or removed through another.
  TDIRIDISession* GetSessionByName(const WideString& SessionName) {
    return Instance().GetSessionByName(SessionName);
  }
  void GetSessionNames(TStrings& List) { Instance().GetSessionNames(List); }
  TDIRIDISession* OpenSession(const WideString& SessionName) { return Instance().OpenSession(SessionName); }
  Integer SessionCount() const { return Instance().SessionCount(); }
  TDIRIDISession* GetSession(Integer Index) { return Instance().GetSession(Index); }
  void AddSession(TDIRIDISession* ASession) { Instance().AddSession(ASession); }
  void RemoveSession(TDIRIDISession* ASession) { Instance().RemoveSession(ASession); }
  // Pair each number with a call to ReleaseSessionNumber. Both go to the shared instance, so the
  // release may come through a different component than the allocation.
  Integer AllocateSessionNumber() { return Instance().AllocateSessionNumber(); }
  void ReleaseSessionNumber(Integer Number) { Instance().ReleaseSessionNumber(Number); }

  // ---- Text forms of values ----

  WideString QuotedSQLStr(const WideString& Value) const;
  // None of the conversions between values and text touches the instance, so they work whether or
  // not the engine is active.
  WideString DateToAnsiStr(TDateTime Value) const;
  // MilitaryTime comes after the value here but before it in the free function that does the work;
  // keep the swap in mind when changing either call.
  WideString TimeToAnsiStr(TDateTime Value, bool MilitaryTime) const;
  WideString DateTimeToAnsiStr(TDateTime Value, bool MilitaryTime) const;
  TDateTime AnsiStrToDate(const WideString& Value) const;
  TDateTime AnsiStrToTime(const WideString& Value) const;
  TDateTime AnsiStrToDateTime(const WideString& Value) const;
  WideString BooleanToAnsiStr(bool Value) const;
  bool AnsiStrToBoolean(const WideString& Value) const;
  WideString FloatToAnsiStr(double Value) const;
  double AnsiStrToFloat(const WideString& Value) const;
  WideString CurrToAnsiStr(Currency Value) const;
  Currency AnsiStrToCurr(const WideString& Value) const;
  // WordBuffer is already 8-bit text and is passed on unconverted, while the names and character
  // sets are wide strings. The component makes no check for an active engine before forwarding.
  void BuildWordList(const WideString& TableName, const WideString& FieldName,
                     const AnsiString& WordBuffer, TDIRIDIStringList& WordList,
                     const WideString& SpaceChars, const WideString& IncludeChars,
                     bool Occurrences, bool PartialWords);
  // All three parameters are outputs, so the caller has to supply an existing list object as well
  // as the two strings.
  void GetDefaultTextIndexParams(TStrings& StopWordsList, WideString& TextSpaceChars,
                                 WideString& TextIncludeChars);

  // ---- Server administration (engine_admin.cpp) ----

  void GetServerUserNames(TStrings& List);
  // UserName selects the user; the remaining parameters are outputs.
  void GetServerUser(const WideString& UserName, WideString& UserPassword,
                     WideString& UserDescription, bool& IsAdministrator, Word& MaxConnections);
  void AddServerUser(const WideString& UserName, const WideString& UserPassword,
                     const WideString& UserDescription, bool IsAdministrator, Word MaxConnections);
  // Takes the full set of user fields with no flag to mark one as unchanged. To alter only
  // MaxConnections, read the rest with GetServerUser and pass them back.
  void ModifyServerUser(const WideString& UserName, const WideString& UserPassword,
                        const WideString& UserDescription, bool IsAdministrator,
                        Word MaxConnections);
  // Needs only the name and the new password, so the description, administrator flag and
  // connection limit need not be read first.
  void ModifyServerUserPassword(const WideString& UserName, const WideString& UserPassword);
  void DeleteServerUser(const WideString& UserName);
  void GetServerDatabaseNames(TStrings& List);
  void GetServerDatabase(const WideString& DatabaseName, WideString& DatabaseDescription,
                         WideString& ServerPath);
  void AddServerDatabase(const WideString& DatabaseName, const WideString& DatabaseDescription,
                         const WideString& ServerPath);
  void ModifyServerDatabase(const WideString& DatabaseName, const WideString& DatabaseDescription,
                            const WideString& ServerPath);
  void DeleteServerDatabase(const WideString& DatabaseName);
  void GetServerDatabaseUserNames(const WideString& DatabaseName, TStrings& List);
  // Rights belong to a pair of database and user, so both names are needed to read, change or
  // delete an entry.
  void GetServerDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddServerDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                             TDatabaseRights RightsToAssign);
  void ModifyServerDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser,
                                TDatabaseRights RightsToAssign);
  void DeleteServerDatabaseUser(const WideString& DatabaseName, const WideString& AuthorizedUser);
  void GetServerProcedureNames(TStrings& List);
  void GetServerProcedure(const WideString& ProcedureName, WideString& ProcedureDescription);
  void AddServerProcedure(const WideString& ProcedureName, const WideString& ProcedureDescription);
  void ModifyServerProcedure(const WideString& ProcedureName,
                             const WideString& ProcedureDescription);
  void DeleteServerProcedure(const WideString& ProcedureName);
  void GetServerProcedureUserNames(const WideString& ProcedureName, TStrings& List);
  // Uses TProcedureRights where the database methods use TDatabaseRights; the two sets are
  // separate parameter types and are not passed for one another.
  void GetServerProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddServerProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                              TProcedureRights RightsToAssign);
  void ModifyServerProcedureUser(const WideString& ProcedureName, const WideString& AuthorizedUser,
                                 TProcedureRights RightsToAssign);
  void DeleteServerProcedureUser(const WideString& ProcedureName,
                                 const WideString& AuthorizedUser);
  void GetServerEventNames(TStrings& List);
  // EventLastRun is returned here but is not a parameter of AddServerEvent or ModifyServerEvent,
  // so callers can read it and cannot set it through them.
  void GetServerEvent(const WideString& EventName, WideString& EventDescription,
                      TEventRunType& EventRunType, TDateTime& EventStartDate,
                      TDateTime& EventEndDate, TDateTime& EventStartTime, TDateTime& EventEndTime,
                      Word& EventInterval, TEventDays& EventDays, TEventDayOfMonth& EventDayOfMonth,
                      TEventDayOfWeek& EventDayOfWeek, TEventMonths& EventMonths,
                      TDateTime& EventLastRun);
  // Four TDateTime arguments stand in a row: start date, end date, start time, end time. They
  // share one type, so the compiler accepts them in the wrong order.
  void AddServerEvent(const WideString& EventName, const WideString& EventDescription,
                      TEventRunType EventRunType, TDateTime EventStartDate, TDateTime EventEndDate,
                      TDateTime EventStartTime, TDateTime EventEndTime, Word EventInterval,
                      const TEventDays& EventDays, TEventDayOfMonth EventDayOfMonth,
                      TEventDayOfWeek EventDayOfWeek, const TEventMonths& EventMonths);
  void ModifyServerEvent(const WideString& EventName, const WideString& EventDescription,
                         TEventRunType EventRunType, TDateTime EventStartDate,
                         TDateTime EventEndDate, TDateTime EventStartTime, TDateTime EventEndTime,
                         Word EventInterval, const TEventDays& EventDays,
                         TEventDayOfMonth EventDayOfMonth, TEventDayOfWeek EventDayOfWeek,
                         const TEventMonths& EventMonths);
  void DeleteServerEvent(const WideString& EventName);
  // Five Word outputs follow one another, and swapping two of them compiles without complaint.
  // ModifyServerConfig takes the same nine values in the same order, which allows a read, change
  // and write back.
  void GetServerConfig(bool& DenyLogins, Word& MaxConnections, Word& ConnectTimeout,
                       Word& DeadSessionInterval, Word& DeadSessionExpires, Word& MaxDeadSessions,
                       WideString& TempDirectory, TStrings& AuthorizedAddresses,
                       TStrings& BlockedAddresses);
  // A ConnectTimeout below 60 is stored as 60.
  void ModifyServerConfig(bool DenyLogins, Word MaxConnections, Word ConnectTimeout,
                          Word DeadSessionInterval, Word DeadSessionExpires, Word MaxDeadSessions,
                          const WideString& TempDirectory, const TStrings& AuthorizedAddresses,
                          const TStrings& BlockedAddresses);
  // The OnServerLogCount and OnServerLogRecord events (0 and an empty
  // record without them).
  Integer GetServerLogCount();
  TLogRecord GetServerLogRecord(Integer Number);
  // The administration server and the main server are started and stopped separately, and each has
  // its own address, port and thread cache size among the forwarded settings.
  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();
  TDateTime GetServerUTCDateTime();
  LargeInt GetServerUpTime();
  double GetServerMemoryUsage();
  Integer GetServerSessionCount();
  Integer GetServerConnectedSessionCount();
  // Takes a SessionNum and returns the SessionID among its outputs. The two are different keys,
  // and the calls that disconnect or remove a session want the SessionID, so look it up here
  // first.
  bool GetServerSessionInfo(Integer SessionNum, Integer& SessionID, TDateTime& CreatedOn,
                            TDateTime& LastConnectedOn, WideString& UserName,
                            WideString& UserAddress, bool& Encrypted, WideString& LastUserAddress);
  bool DisconnectServerSession(Integer SessionID);
  bool RemoveServerSession(Integer SessionID);
  // Locales have a numeric ID and a text constant, each with its own validity check; use the check
  // that matches the form at hand before converting to the other.
  bool IsValidLocale(Integer LocaleID);
  bool IsValidLocaleConstant(const WideString& LocaleConstant);
  Integer ConvertLocaleConstantToID(const WideString& LocaleConstant);
  WideString ConvertIDToLocaleConstant(Integer LocaleID);
  void GetLocaleNames(TStrings& List);

 protected:
  // Applies the activation held back during loading. An override in a derived class has to call
  // this one, or a streamed Active of true never reaches the instance.
  void Loaded() override;

 private:
  // The engine manager of an active engine.
  TDIRIDIEngineManager& ActiveManager() const;

  bool FStoreActive = true;
  // Written by SetActive during loading and read by Loaded. It starts as false, so if Active was
  // never set while loading, Loaded passes false to the shared instance.
  bool FStreamedActive = false;
};

// The global engine component (nullptr outside InitializeComponents ..
// FinalizeComponents).
TDIRIDIEngine* Engine();
// Makes Engine and the default session "Default"; nothing when they exist.
void InitializeComponents();
// Frees Engine (and so the instance and every session).
void FinalizeComponents();

}  // namespace diridi
