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

#include "engine/components/component_types.h"
#include "engine/foundation/base_types.h"
#include "platform/dataset/dataset.h"
#include "platform/dataset/variant.h"

namespace diridi {

// Declarations are enough here, since the signatures name these classes just by pointer or
// reference; a handler that uses their members includes the full definitions itself.
class TDIRIDIEngineInstance;
class TDIRIDISession;
class TDIRIDIDatabase;
class TDIRIDIParams;
class TStrings;
class TDIRIDICryptoContext;
namespace components {
// Belongs to the nested namespace, so the trigger and error signatures qualify it; declaring it
// one level up would name a different class.
class TDIRIDIRecord;
}

using TEngineSender = TDIRIDIEngineInstance*;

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
using TTriggerEvent = std::function<void(TEngineSender Sender, TDIRIDISession* TriggerSession,
                                         TDIRIDIDatabase* TriggerDatabase,
                                         const WideString& TableName,
                                         components::TDIRIDIRecord* CurrentRecord)>;
using TStartTransactionTriggerEvent =
    std::function<void(TEngineSender Sender, TDIRIDISession* TriggerSession,
                       TDIRIDIDatabase* TriggerDatabase, TStrings* Tables)>;
using TEndTransactionTriggerEvent = std::function<void(
    TEngineSender Sender, TDIRIDISession* TriggerSession, TDIRIDIDatabase* TriggerDatabase)>;
using TSQLTriggerEvent = std::function<void(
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
  // Neither pointer comes with a length, so the handler must know both sizes itself. With no
  // separate output parameter, the result can go back only through these pointers.
  TEncryptBlockEvent OnEncryptBlock;
  // The type is an alias of the encrypting one, so the compiler accepts the two handlers swapped.
  TDecryptBlockEvent OnDecryptBlock;
  TCryptoResetEvent OnCryptoReset;
  // The input is read-only and InBytes long. The result has no count of its own: the size of
  // OutBuffer carries it, so the handler must leave the vector at its exact length.
  TCompressEvent OnCompress;
  // Gets neither the level nor the expected size, so the handler has to learn the size from the
  // input or grow OutBuffer as it goes.
  TDecompressEvent OnDecompress;
  // TextToIndex is both input and output; a handler that leaves it alone keeps the text as it was.
  TTextIndexFilterEvent OnTextIndexFilter;
  // Decides on one token through Include. The token itself is const, so it can be kept or dropped
  // here but not rewritten.
  TTextIndexTokenFilterEvent OnTextIndexTokenFilter;
  // One handler serves all custom functions and tells them apart by FunctionName; the value goes
  // back through Result.
  TCustomFunctionEvent OnCustomFunction;
  // The row triggers share one type, so a handler in the wrong slot still compiles. It serves all
  // tables, told apart by TableName, and has no out parameter with which to refuse the row.
  TTriggerEvent BeforeInsertTrigger;
  TTriggerEvent AfterInsertTrigger;
  // Unlike a trigger, an error handler answers, through Action. E is a reference to the exception,
  // so copy what must outlast the call.
  TErrorEvent OnInsertError;
  TTriggerEvent BeforeUpdateTrigger;
  TTriggerEvent AfterUpdateTrigger;
  TErrorEvent OnUpdateError;
  TTriggerEvent BeforeDeleteTrigger;
  TTriggerEvent AfterDeleteTrigger;
  TErrorEvent OnDeleteError;
  // The table list comes with this event alone; a handler that needs it at commit or rollback has
  // to keep its own copy.
  TStartTransactionTriggerEvent StartTransactionTrigger;
  // Has the same signature as the rollback event, so one handler assigned to both cannot tell from
  // its arguments which of them happened.
  TEndTransactionTriggerEvent CommitTrigger;
  TEndTransactionTriggerEvent RollbackTrigger;
  // The arguments describing the statement come by value or as const, so the handler can observe
  // it but not alter its text or row count.
  TSQLTriggerEvent SQLTrigger;
  TEngineNotifyEvent OnServerStart;
  TEngineNotifyEvent OnServerStop;
  // The record is const here, whereas in OnServerLogRecord it is the output that the handler fills
  // for the given Number.
  TServerLogEvent OnServerLogEvent;
  TServerLogCountEvent OnServerLogCount;
  TServerLogRecordEvent OnServerLogRecord;
  // UserData is a reference here, so the handler can attach its own pointer to the connection.
  // Being a plain void*, it frees nothing by itself; the handler must release what it points to.
  TServerConnectEvent OnServerConnect;
  TServerReconnectEvent OnServerReconnect;
  TServerLoginEvent OnServerLogin;
  // UserData is a reference again, so a handler that frees its data here can also set the pointer
  // to null.
  TServerLogoutEvent OnServerLogout;
  // UserData comes by value: clearing it here changes just the handler's copy.
  TServerDisconnectEvent OnServerDisconnect;
  TServerScheduledEvent OnServerScheduledEvent;
  TServerProcedureEvent OnServerProcedure;
  TEngineNotifyEvent OnStartup;
  TEngineNotifyEvent OnShutdown;
};

}  // namespace diridi
