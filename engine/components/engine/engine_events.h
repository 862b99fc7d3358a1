// The event types of the engine instance and the engine component.
//
// Events are plain function objects; an empty one is "not assigned".
// Sender is always the engine instance. The relays that turn the engine
// manager's callbacks into these events register themselves with the
// manager; until an event is assigned, the manager's default behaviour
// holds.
#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "engine/components/engine/component_types.h"
#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/variant.h"

namespace diridi {

class TDIRIDIEngineInstance;
class TDIRIDISession;
class TDIRIDIDatabase;
class TDIRIDIParams;
class TStrings;
class TDIRIDICryptoContext;
namespace components {
class TDIRIDIRecord;
}

using TEngineSender = TDIRIDIEngineInstance*;

// A function object that tells a watcher after each assignment, so that the
// engine can skip the call of an event that nobody assigned. The watcher
// belongs to the object where it was set: copies and moves carry only the
// handler. A watched event may thus be called wanted while it is empty (a
// moved-from one), never the other way round.
template <typename TSignature>
class TWatchedEvent : public std::function<TSignature> {
  using TBase = std::function<TSignature>;

 public:
  TWatchedEvent() = default;
  TWatchedEvent(const TWatchedEvent& Other) : TBase(static_cast<const TBase&>(Other)) {}
  TWatchedEvent(TWatchedEvent&& Other) noexcept : TBase(std::move(static_cast<TBase&>(Other))) {}
  template <typename TFn, typename = std::enable_if_t<!std::is_same_v<std::decay_t<TFn>, TWatchedEvent>>>
  TWatchedEvent(TFn&& Fn) : TBase(std::forward<TFn>(Fn)) {}  // NOLINT: converts as std::function does
  ~TWatchedEvent() = default;

  TWatchedEvent& operator=(const TWatchedEvent& Other) {
    TBase::operator=(static_cast<const TBase&>(Other));
    Changed();
    return *this;
  }
  TWatchedEvent& operator=(TWatchedEvent&& Other) noexcept {
    TBase::operator=(std::move(static_cast<TBase&>(Other)));
    Changed();
    return *this;
  }
  template <typename TFn, typename = std::enable_if_t<!std::is_same_v<std::decay_t<TFn>, TWatchedEvent>>>
  TWatchedEvent& operator=(TFn&& Fn) {
    TBase::operator=(std::forward<TFn>(Fn));
    Changed();
    return *this;
  }

  // OnChange(Data) runs after every later assignment of this object.
  void Watch(void (*OnChange)(void* Data), void* Data) noexcept {
    FOnChange = OnChange;
    FData = Data;
  }

 private:
  void Changed() noexcept {
    if (FOnChange != nullptr) FOnChange(FData);
  }

  void (*FOnChange)(void*) = nullptr;
  void* FData = nullptr;
};

using TEngineNotifyEvent = std::function<void(TEngineSender Sender)>;
// The cipher context is the engine's own: the handler sizes it
// (OutData.Allocate(OutDataBytes)) and fills OutData.Data().
using TCryptoInitEvent = std::function<void(TEngineSender Sender, const void* Key, Integer KeyLen,
                                            TDIRIDICryptoContext& OutData)>;
using TEncryptBlockEvent = std::function<void(TEngineSender Sender, void* Data, void* BlockBuffer)>;
using TDecryptBlockEvent = TEncryptBlockEvent;
using TCryptoResetEvent = std::function<void(TEngineSender Sender, void* Data)>;
using TCompressEvent = std::function<void(TEngineSender Sender, const void* InBuffer, Integer InBytes,
                                          Byte Level, std::vector<Byte>& OutBuffer)>;
using TDecompressEvent = std::function<void(TEngineSender Sender, const void* InBuffer,
                                            Integer InBytes, std::vector<Byte>& OutBuffer)>;
using TTextIndexFilterEvent =
    std::function<void(TEngineSender Sender, const WideString& TableName,
                       const WideString& FieldName, WideString& TextToIndex)>;
using TTextIndexTokenFilterEvent =
    std::function<void(TEngineSender Sender, const WideString& TableName,
                       const WideString& FieldName, const WideString& TextIndexToken, bool& Include)>;
using TCustomFunctionEvent =
    std::function<void(TEngineSender Sender, const WideString& FunctionName,
                       TDIRIDIParams& FunctionParams, Variant& Result)>;
// Record and SQL triggers are watched: with none assigned, the engine makes no
// call for them.
using TTriggerEvent = TWatchedEvent<void(TEngineSender Sender, TDIRIDISession* TriggerSession,
                                         TDIRIDIDatabase* TriggerDatabase,
                                         const WideString& TableName,
                                         components::TDIRIDIRecord* CurrentRecord)>;
using TStartTransactionTriggerEvent =
    std::function<void(TEngineSender Sender, TDIRIDISession* TriggerSession,
                       TDIRIDIDatabase* TriggerDatabase, TStrings* Tables)>;
using TEndTransactionTriggerEvent = std::function<void(
    TEngineSender Sender, TDIRIDISession* TriggerSession, TDIRIDIDatabase* TriggerDatabase)>;
using TSQLTriggerEvent = TWatchedEvent<void(
    TEngineSender Sender, TDIRIDISession* TriggerSession, TDIRIDIDatabase* TriggerDatabase,
    TSQLStatementType StatementType, const WideString& SQL, double ExecutionTime,
    Integer RowsAffected)>;
using TErrorEvent = std::function<void(TEngineSender Sender, TDIRIDISession* ErrorSession,
                                       TDIRIDIDatabase* ErrorDatabase, const WideString& TableName,
                                       components::TDIRIDIRecord* CurrentRecord,
                                       const std::exception& E, TDataAction& Action)>;
using TServerLogEvent = std::function<void(TEngineSender Sender, const TLogRecord& LogRecord)>;
using TServerLogCountEvent = std::function<void(TEngineSender Sender, Integer& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(TEngineSender Sender, Integer Number, TLogRecord& LogRecord)>;
using TServerConnectEvent = std::function<void(TEngineSender Sender, bool IsEncrypted,
                                               const WideString& ConnectAddress, void*& UserData)>;
using TServerReconnectEvent = std::function<void(TEngineSender Sender, bool IsEncrypted,
                                                 const WideString& ConnectAddress, void* UserData)>;
using TServerLoginEvent =
    std::function<void(TEngineSender Sender, const WideString& UserName, void* UserData)>;
using TServerLogoutEvent = std::function<void(TEngineSender Sender, void*& UserData)>;
using TServerDisconnectEvent = std::function<void(TEngineSender Sender, void* UserData,
                                                  const WideString& LastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(TEngineSender Sender, const WideString& EventName, bool& Completed)>;
using TServerProcedureEvent = std::function<void(TEngineSender Sender, TDIRIDISession* ServerSession,
                                                 const WideString& ProcedureName)>;

// The engine-wide event handlers, in their fixed order.
struct TDIRIDIEngineEvents {
  TCryptoInitEvent OnCryptoInit;
  TEncryptBlockEvent OnEncryptBlock;
  TDecryptBlockEvent OnDecryptBlock;
  TCryptoResetEvent OnCryptoReset;
  TCompressEvent OnCompress;
  TDecompressEvent OnDecompress;
  TTextIndexFilterEvent OnTextIndexFilter;
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
  TCustomFunctionEvent OnCustomFunction;
  TTriggerEvent BeforeInsertTrigger;
  TTriggerEvent AfterInsertTrigger;
  TErrorEvent OnInsertError;
  TTriggerEvent BeforeUpdateTrigger;
  TTriggerEvent AfterUpdateTrigger;
  TErrorEvent OnUpdateError;
  TTriggerEvent BeforeDeleteTrigger;
  TTriggerEvent AfterDeleteTrigger;
  TErrorEvent OnDeleteError;
  TStartTransactionTriggerEvent StartTransactionTrigger;
  TEndTransactionTriggerEvent CommitTrigger;
  TEndTransactionTriggerEvent RollbackTrigger;
  TSQLTriggerEvent SQLTrigger;
  TEngineNotifyEvent OnServerStart;
  TEngineNotifyEvent OnServerStop;
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  TServerLogoutEvent OnServerLogout;
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;
  TEngineNotifyEvent OnStartup;
  TEngineNotifyEvent OnShutdown;
};

}  // namespace diridi
