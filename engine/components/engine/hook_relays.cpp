/*
 * Passes the engine's callbacks on to the events of an engine instance, whose pointer travels as
 * ClientData. RegisterFixedRelays installs relays that test their event on each call,
 * SyncEventRelays installs the optional ones only for events assigned at that moment, and
 * UnregisterRelays clears both kinds. On the way in, a relay turns engine managers into session
 * and database components and ANSI text into wide text; on the way out, it brings the handler's
 * answer back into engine form. The record and error relays share one record object per cursor,
 * whose edit state lasts from one call to the next.
 */
#include "engine/components/engine/hook_relays.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/components/dataset/record_dataset.h"
#include "engine/components/definitions/type_mapping.h"
#include "engine/components/engine/callback_objects.h"
#include "engine/components/engine/engine_instance.h"
#include "engine/components/params/param_records.h"
#include "engine/components/params/params.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/procedure_params.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// Smallest conversion buffer for a function result: 512 bytes of text, the most that is not
// treated as long text, plus a terminating zero.
constexpr Integer kValueBuffer = 513;

// The cast is valid only because the registration functions hand over exactly a
// TDIRIDIEngineInstance pointer; a pointer to another type or base passed as client data would
// break each relay.
TDIRIDIEngineInstance& InstanceOf(void* ClientData) { return *static_cast<TDIRIDIEngineInstance*>(ClientData); }

TDIRIDISession* SessionOf(TDIRIDIEngineInstance&, TDIRIDISessionManager* Manager) { return CallbackSession(Manager); }

TDIRIDIDatabase* DatabaseOf(TDIRIDISession* Session, TDIRIDIDatabaseManager* Manager) {
  return CallbackDatabase(Session, Manager);
}

components::TDIRIDIRecord& RecordOf(TDIRIDICursor* Cursor) {
  // The cursor owns the record and keeps it between callbacks, so a before trigger, its after
  // trigger and the error relay work on the same object. It is made on first use, or again if the
  // cursor holds an object of another type.
  auto* R = dynamic_cast<components::TDIRIDIRecord*>(Cursor->CallbackRecordObject());
  if (R == nullptr) {
    auto Made = std::make_unique<components::TDIRIDIRecord>();
    R = Made.get();
    Cursor->SetCallbackRecordObject(std::move(Made));
  }
  return *R;
}

// An exception of a trigger handler as the engine error Code (engine errors
// pass unchanged).
[[noreturn]] void RaiseTriggerError(Word Code, const AnsiString& Name, bool TableName) {
  // Rethrows the exception being handled in order to sort it by type, so this must be called from
  // inside a catch block; with no current exception, the bare throw would end the program. An
  // exception not derived from std::exception matches no handler here and passes on unchanged.
  try {
    throw;
  } catch (const EDIRIDIEngineError&) {
    // The specific types come before std::exception, so that they keep their own code and context
    // instead of being wrapped.
    throw;
  } catch (const EDIRIDIAbort&) {
    throw;
  } catch (const std::exception& E) {
    TDIRIDILastError Context;
    Context.ErrorNumber = Code;
    (TableName ? Context.TableName : Context.DatabaseName) = Name;
    Context.Message = E.what();
    throw EDIRIDIEngineError(Code, Context);
  }
}

// ---- Record triggers and errors ----

void TriggerRelay(void* ClientData, Byte TriggerType, TDIRIDISessionManager* SessionManager,
                  TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor, Integer RecordNumber,
                  Byte* RecordBuffer, Byte* OldRecordBuffer) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  TDIRIDIEngineEvents& Ev = I.Events;
  // Ordered by TriggerType: even numbers are before triggers and the next odd number is the
  // matching after trigger. Type 2 is before update and type 3 after update, for example. The
  // parity test and the TriggerType + 1 lookup below depend on this order.
  const TTriggerEvent* Events[6] = {&Ev.BeforeInsertTrigger, &Ev.AfterInsertTrigger, &Ev.BeforeUpdateTrigger,
                                    &Ev.AfterUpdateTrigger,  &Ev.BeforeDeleteTrigger, &Ev.AfterDeleteTrigger};
  // Returns only when none of the six is assigned. A call whose own event is empty may still have
  // work to do for its partner: blob copies before, the end of the edit after.
  if (std::none_of(std::begin(Events), std::end(Events), [](const TTriggerEvent* E) { return bool(*E); })) return;
  if (TriggerType > 5 || Cursor == nullptr) return;
  const TTriggerEvent& Event = *Events[TriggerType];
  const bool Before = TriggerType % 2 == 0;
  TDIRIDISession* Session = SessionOf(I, SessionManager);
  TDIRIDIDatabase* Database = DatabaseOf(Session, DatabaseManager);
  components::TDIRIDIRecord& Record = RecordOf(Cursor);
  const WideString Table = ToWide(Cursor->TableName());
  try {
    if (Before) {
      // Before types are at most 4, so the index stays within the six entries. An after event
      // alone is reason enough to copy the blobs here, since the after call makes no copies
      // itself.
      const bool Pair = Event || *Events[TriggerType + 1];
      if ((TriggerType == 2 || TriggerType == 4) && Pair && Cursor->BlobFieldCount() > 0) {
        Cursor->CreateBlobCopies(RecordBuffer, false);
      }
      if (!Event) return;
      // A record still being edited, as ErrorRelay leaves it when the answer is daRetry, is passed
      // on as it stands; binding it again would start a new edit on top of the open one.
      if (!Record.IsEditing()) {
        Record.Bind(Cursor, RecordNumber, false, RecordBuffer, OldRecordBuffer);
        Record.BeginEdit();
      }
      try {
        Event(&I, Session, Database, Table, &Record);
      } catch (...) {
        // A failure of EndEdit is swallowed so that the handler's own exception is the one
        // rethrown and reported.
        try {
          Record.EndEdit();
        } catch (...) {
        }
        throw;
      }
    } else {
      // Closes the edit that the before trigger opened, even when no after event is assigned;
      // otherwise the next before trigger on this cursor would find the record in edit and skip
      // its Bind.
      Record.EndEdit();
      if (!Event) return;
      // No BeginEdit follows, so the after handler gets a record that is not in edit.
      Record.Bind(Cursor, RecordNumber, false, RecordBuffer, OldRecordBuffer);
      Event(&I, Session, Database, Table, &Record);
    }
  } catch (...) {
    RaiseTriggerError(DIRIDI_TRIGGERERROR, Cursor->ProperTableName(), true);
  }
}

void ErrorRelay(void* ClientData, Byte ErrorType, TDIRIDISessionManager* SessionManager,
                TDIRIDIDatabaseManager* DatabaseManager, TDIRIDICursor* Cursor, Integer RecordNumber,
                Byte* RecordBuffer, const std::exception_ptr& E, Byte& Response) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // Type 2, like any value beyond 3, has no event and so ends as daFail.
  const TErrorEvent* Event = ErrorType == 0   ? &I.Events.OnInsertError
                             : ErrorType == 1 ? &I.Events.OnUpdateError
                             : ErrorType == 3 ? &I.Events.OnDeleteError
                                              : nullptr;
  // The answer unless a handler changes it: without an event or a cursor the operation fails.
  TDataAction Action = daFail;
  if (Event != nullptr && *Event && Cursor != nullptr) {
    TDIRIDISession* Session = SessionOf(I, SessionManager);
    components::TDIRIDIRecord& Record = RecordOf(Cursor);
    // If a before trigger has left the record in edit, the handler sees that same edit. Otherwise
    // the record is bound here, with the one buffer serving as both the new and the old row.
    if (!Record.IsEditing()) {
      Record.Bind(Cursor, RecordNumber, false, RecordBuffer, RecordBuffer);
      Record.BeginEdit();
    }
    try {
      // Rethrown only to obtain a std::exception reference for the handler. An exception of
      // another kind does not reach the handler, and the action stays daFail.
      std::rethrow_exception(E);
    } catch (const std::exception& X) {
      (*Event)(&I, Session, DatabaseOf(Session, DatabaseManager), ToWide(Cursor->TableName()), &Record, X, Action);
    } catch (...) {
    }
  }
  Response = static_cast<Byte>(Action);
  // A retry keeps the edit open, so that the repeated before trigger continues with the handler's
  // changes. Every other answer closes it, also when no error event is assigned, because a before
  // trigger may have opened it.
  if (Action != daRetry && Cursor != nullptr) {
    if (auto* R = dynamic_cast<components::TDIRIDIRecord*>(Cursor->CallbackRecordObject())) R->EndEdit();
  }
}

void TransactionRelay(void* ClientData, Byte TriggerType, TDIRIDISessionManager* SessionManager,
                      TDIRIDIDatabaseManager* DatabaseManager, const std::vector<AnsiString>* Tables) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // Tested first so that an unassigned event costs no session or database lookup.
  const bool Assigned = (TriggerType == 0 && I.Events.StartTransactionTrigger) ||
                        (TriggerType == 1 && I.Events.CommitTrigger) || (TriggerType == 2 && I.Events.RollbackTrigger);
  if (!Assigned) return;
  TDIRIDISession* Session = SessionOf(I, SessionManager);
  TDIRIDIDatabase* Database = DatabaseOf(Session, DatabaseManager);
  try {
    if (TriggerType == 0 && I.Events.StartTransactionTrigger) {
      TStringList List;
      // A null table list reaches the handler as an empty list, not as a null pointer.
      if (Tables != nullptr) {
        for (const AnsiString& T : *Tables) List.Add(ToWide(T));
      }
      I.Events.StartTransactionTrigger(&I, Session, Database, &List);
    } else if (TriggerType == 1 && I.Events.CommitTrigger) {
      I.Events.CommitTrigger(&I, Session, Database);
    } else if (TriggerType == 2 && I.Events.RollbackTrigger) {
      I.Events.RollbackTrigger(&I, Session, Database);
    }
  } catch (...) {
    // The database name gives the error its context, and is left empty when there is no database
    // manager.
    RaiseTriggerError(11315, DatabaseManager != nullptr ? DatabaseManager->ProperDatabaseName() : AnsiString(),
                      false);
  }
}

void SQLTriggerRelay(void* ClientData, TDIRIDISessionManager* SessionManager, TDIRIDIDatabaseManager* DatabaseManager,
                     Byte StatementType, const AnsiString& SQL, double ExecutionTime, Integer RowsAffected) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // TellTriggersWanted reports this event to the engine, yet the test remains needed: calling an
  // unassigned event must be avoided if a call still arrives.
  if (!I.Events.SQLTrigger) return;
  TDIRIDISession* Session = SessionOf(I, SessionManager);
  try {
    I.Events.SQLTrigger(&I, Session, DatabaseOf(Session, DatabaseManager), EngineToStatementType(StatementType),
                        ToWide(SQL), ExecutionTime, RowsAffected);
  } catch (...) {
    RaiseTriggerError(11316, DatabaseManager != nullptr ? DatabaseManager->ProperDatabaseName() : AnsiString(),
                      false);
  }
}

// ---- Server notices ----

void ServerStartRelay(void* ClientData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerStart) I.Events.OnServerStart(&I);
}

void ServerStopRelay(void* ClientData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerStop) I.Events.OnServerStop(&I);
}

void ServerLogEventRelay(void* ClientData, const TDIRIDILogRecord& LogRecord) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerLogEvent) I.Events.OnServerLogEvent(&I, ToLogRecord(LogRecord));
}

void ServerLogCountRelay(void* ClientData, Integer& LogCount) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // LogCount is passed by reference; without a handler the caller's value stands.
  if (I.Events.OnServerLogCount) I.Events.OnServerLogCount(&I, LogCount);
}

void ServerLogRecordRelay(void* ClientData, Integer Number, TDIRIDILogRecord& LogRecord) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (!I.Events.OnServerLogRecord) return;
  // The handler works on a converted copy, which is written back after it returns. If it throws,
  // or no handler is assigned, the engine's record stays as it was.
  TLogRecord Record = ToLogRecord(LogRecord);
  I.Events.OnServerLogRecord(&I, Number, Record);
  LogRecord = ToEngineLogRecord(Record);
}

void ServerConnectRelay(void* ClientData, bool IsEncrypted, const AnsiString& ConnectAddress, void*& UserData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // UserData is a reference here and in ServerLogoutRelay, so the handler can store or replace the
  // pointer. The reconnect, login and disconnect relays pass it by value and cannot change the
  // caller's copy.
  if (I.Events.OnServerConnect) I.Events.OnServerConnect(&I, IsEncrypted, ToWide(ConnectAddress), UserData);
}

void ServerReconnectRelay(void* ClientData, bool IsEncrypted, const AnsiString& ConnectAddress, void* UserData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerReconnect) I.Events.OnServerReconnect(&I, IsEncrypted, ToWide(ConnectAddress), UserData);
}

void ServerLoginRelay(void* ClientData, const AnsiString& UserName, void* UserData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerLogin) I.Events.OnServerLogin(&I, ToWide(UserName), UserData);
}

void ServerLogoutRelay(void* ClientData, void*& UserData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerLogout) I.Events.OnServerLogout(&I, UserData);
}

void ServerDisconnectRelay(void* ClientData, void* UserData, const AnsiString& LastConnectAddress) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnServerDisconnect) I.Events.OnServerDisconnect(&I, UserData, ToWide(LastConnectAddress));
}

void ServerScheduledEventRelay(void* ClientData, const AnsiString& EventName, bool& Completed) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // Without a handler, Completed keeps the value the caller gave it.
  if (I.Events.OnServerScheduledEvent) I.Events.OnServerScheduledEvent(&I, ToWide(EventName), Completed);
}

// The procedure's parameters travel through the RemoteParams of the
// session's callback component; whatever they hold after the handler goes
// back to the caller. No handler: nothing goes back.
void ServerProcedureRelay(void* ClientData, TDIRIDISessionManager* SessionManager, const AnsiString& ProcedureName,
                          const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (!I.Events.OnServerProcedure) return;
  TDIRIDISession* Session = SessionOf(I, SessionManager);
  // Without a session component there are no RemoteParams to carry the values, so the handler is
  // not called and Results stays unchanged.
  if (Session == nullptr) return;
  ReadParamRecords(Params, Session->RemoteParams());
  I.Events.OnServerProcedure(&I, Session, ToWide(ProcedureName));
  // Runs only after the handler has returned normally; an exception from it leaves Results
  // unfilled.
  BuildParamRecords(Session->RemoteParams(), MaxProcedureParams, Results);
}

// ---- Optional relays ----

void CryptoInitRelay(void* ClientData, const void* Key, Integer KeyLen, TDIRIDICryptoContext& OutData) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // SyncEventRelays installs this group only for assigned events. The test covers an event that is
  // cleared while its relay is still installed.
  if (I.Events.OnCryptoInit) I.Events.OnCryptoInit(&I, Key, KeyLen, OutData);
}

void EncryptBlockRelay(void* ClientData, void* Data, void* BlockBuffer) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnEncryptBlock) I.Events.OnEncryptBlock(&I, Data, BlockBuffer);
}

void DecryptBlockRelay(void* ClientData, void* Data, void* BlockBuffer) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnDecryptBlock) I.Events.OnDecryptBlock(&I, Data, BlockBuffer);
}

void CryptoResetRelay(void* ClientData, void* Data) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnCryptoReset) I.Events.OnCryptoReset(&I, Data);
}


void CompressRelay(void* ClientData, const void* InBuffer, Integer InBytes, Byte Level, std::vector<Byte>& Out) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnCompress) I.Events.OnCompress(&I, InBuffer, InBytes, Level, Out);
}

void DecompressRelay(void* ClientData, const void* InBuffer, Integer InBytes, std::vector<Byte>& Out) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnDecompress) I.Events.OnDecompress(&I, InBuffer, InBytes, Out);
}

void TextIndexFilterRelay(void* ClientData, const AnsiString& TableName, const AnsiString& FieldName,
                          AnsiString& TextToIndex) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (!I.Events.OnTextIndexFilter) return;
  WideString Text = ToWide(TextToIndex);
  I.Events.OnTextIndexFilter(&I, ToWide(TableName), ToWide(FieldName), Text);
  // Written back only after the handler returns, so an exception leaves the caller's text as it
  // was.
  TextToIndex = ToAnsi(Text);
}

void TextIndexTokenFilterRelay(void* ClientData, const AnsiString& TableName, const AnsiString& FieldName,
                               const AnsiString& Token, bool& Include) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  if (I.Events.OnTextIndexTokenFilter) {
    I.Events.OnTextIndexTokenFilter(&I, ToWide(TableName), ToWide(FieldName), ToWide(Token), Include);
  }
}

void CustomFunctionRelay(void* ClientData, const AnsiString& FunctionName, Integer ParamCount,
                         const TDIRIDIFieldDefinition* const* ParamDefinitions, Integer, const Byte* ParamBuffer,
                         const Byte* const* ParamBlobs, Byte ResultType, Byte ResultSubType,
                         std::optional<std::vector<Byte>>& Result) {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  // Cleared before anything else, so that leaving early means no value instead of one from an
  // earlier call.
  Result.reset();
  if (!I.Events.OnCustomFunction) return;
  TDIRIDIParams Params;
  for (Integer N = 0; N < ParamCount; ++N) {
    const TDIRIDIFieldDefinition& D = *ParamDefinitions[N];
    TDIRIDIParam* P = Params.AddParam();
    P->SetName(ToWide(D.FieldName));
    P->SetDataType(EngineToFieldType(D.DataType, D.SubType));
    // A slot starts with one flag byte, 0 for null, and the value follows. With an offset of 10,
    // the flag is at byte 10 and the value starts at byte 11.
    const Byte* Slot = ParamBuffer + D.Offset;
    // The parameter is already added with its name and type, so the handler still finds it at its
    // position, only without a value. The other continue statements in this loop have the same
    // effect.
    if (Slot[0] == 0) continue;
    Variant V;
    if (D.DataType == DIRIDI_BLOB) {
      // A blob's slot holds just its length, 4 bytes in little-endian order; the bytes themselves
      // come from ParamBlobs at the same index.
      const Integer Length = GetInt32LE(Slot + 1);
      const Byte* Bytes = ParamBlobs != nullptr ? ParamBlobs[N] : nullptr;
      if (Bytes == nullptr || Length < 0) continue;
      V = Variant(AnsiString(reinterpret_cast<const char*>(Bytes), static_cast<std::size_t>(Length)));
    } else if (!DecodeEngineValue(D.DataType, D.SubType, Slot + 1, D.DataSize, V)) {
      continue;
    }
    P->SetValue(V);
  }
  Variant Value;
  I.Events.OnCustomFunction(&I, ToWide(FunctionName), Params, Value);
  Result = CustomFunctionResult(Value, ResultType, ResultSubType);
}

}  // namespace

std::optional<std::vector<Byte>> CustomFunctionResult(const Variant& Result, Byte ResultType, Byte ResultSubType) {
  // An empty optional stands for null. A handler that never sets its Value ends here, since the
  // relay passes in a cleared Variant.
  if (Result.IsClear()) return std::nullopt;
  AnsiString Text;
  if (Result.IsString()) {
    // Text that cannot be converted becomes null and does not raise an error out of the running
    // expression.
    try {
      Text = Result.VarType() == varString ? Result.AsAnsiString() : ToAnsi(Result.AsWideString());
    } catch (const EDIRIDIConvertError&) {
      return std::nullopt;
    }
  }
  // Text over 512 bytes for a string function skips the conversion below and is returned whole. A
  // text of 600 bytes gives 601 bytes with its terminator.
  const bool LongText = Result.IsString() && Text.size() > 512;
  if (ResultType == DIRIDI_BLOB || (ResultType == DIRIDI_STRING && LongText)) {
    // A blob function takes text only; a number or date from the handler gives null.
    if (!Result.IsString()) return std::nullopt;
    std::vector<Byte> Out(Text.begin(), Text.end());
    // Strings and memos end with a zero byte, other blobs do not: 5 bytes of text give 6 for a
    // memo and 5 for another blob subtype.
    if (ResultType == DIRIDI_STRING || ResultSubType == DIRIDI_MEMO) Out.push_back(0);
    return Out;
  }
  // The value by its own type, in a buffer large enough for it (a long text
  // for a function of another type included).
  std::vector<Byte> Buffer(std::max<std::size_t>(kValueBuffer, Text.size() + 1), 0);
  // Zero-filled on creation, so text copied into it is already terminated. The value is first
  // written in its own type here, then converted in place to the function's type.
  Byte* B = Buffer.data();
  Byte Type = 0;
  Word Size = 0;
  Byte Decimals = 0;
  switch (Result.VarType()) {
    case varSmallint:
    case varByte:
      Type = DIRIDI_SMALLINT;
      Size = 2;
      // Bytes are widened to 16 bits, so 200 stays 200. A negative smallint keeps its two's
      // complement bits: -1 is stored as FF FF.
      PutUInt16LE(B, static_cast<Word>(static_cast<SmallInt>(Result.AsInteger())));
      break;
    case varInteger:
      Type = DIRIDI_INTEGER;
      Size = 4;
      PutInt32LE(B, Result.AsInteger());
      break;
    case varSingle:
    case varDouble:
      Type = DIRIDI_FLOAT;
      Size = 8;
      PutDoubleLE(B, Result.AsDouble());
      break;
    case varCurrency:
      Type = DIRIDI_BCD;
      Size = BcdRecordSize;
      // Currency has four decimal places, so none are lost in this step.
      Decimals = 4;
      CurrencyToBcd(4, B, Result.AsCurrency());
      break;
    case varDate:
      Type = DIRIDI_TIMESTAMP;
      Size = 8;
      PutDoubleLE(B, DateTimeToStoredTimestamp(Result.AsDate()));
      break;
    case varBoolean:
      Type = DIRIDI_BOOLEAN;
      Size = 2;
      PutUInt16LE(B, Result.AsBoolean() ? 1 : 0);
      break;
    case varInt64:
      Type = DIRIDI_LARGEINT;
      Size = 8;
      PutUInt64LE(B, static_cast<std::uint64_t>(Result.AsInt64()));
      break;
    case varString:
    case varUString:
      Type = DIRIDI_STRING;
      // Size is a 16-bit number and is capped at 65535, while the buffer and the copy still cover
      // the whole text.
      Size = static_cast<Word>(std::min<std::size_t>(Text.size() + 1, 65535));
      std::memcpy(B, Text.data(), Text.size());
      break;
    default: return std::nullopt;
  }
  const Integer MaxSize = GetMaxDataSize(ResultType, ResultSubType);
  // A result type without a positive maximum size gets 0, because a negative number would turn
  // into a large Word.
  const Word TargetSize = static_cast<Word>(MaxSize > 0 ? MaxSize : 0);
  // Converts inside the buffer and overwrites the source value. A BCD result is asked for with 4
  // decimals, others with 0, and a value that cannot be converted gives null.
  if (!ConvertDataValue(Type, Size, Decimals, ResultType, TargetSize, ResultType == DIRIDI_BCD ? 4 : 0, B,
                        static_cast<Integer>(Buffer.size()))) {
    return std::nullopt;
  }
  std::size_t Length;
  if (ResultType == DIRIDI_STRING) {
    // The string ends at its first zero byte, which is included in the result: "abc" has its zero
    // at index 3 and gives 4 bytes. Without a zero, the whole buffer counts.
    const void* End = std::memchr(B, 0, Buffer.size());
    Length = (End != nullptr ? static_cast<std::size_t>(static_cast<const Byte*>(End) - B) : Buffer.size() - 1) + 1;
  } else {
    Length = static_cast<std::size_t>(std::max<Integer>(CalcDataSize(ResultType, ResultSubType, 0), 0));
    // A type whose calculated size is zero or negative falls back to its maximum size.
    if (Length == 0) Length = TargetSize;
  }
  // Keeps the copied range within the buffer, whatever size the type asked for.
  Length = std::min(Length, Buffer.size());
  return std::vector<Byte>(B, B + Length);
}

namespace {

// The record relay answers every record trigger while any record trigger
// event is assigned, and none while none is; the SQL relay its one event.
void TellTriggersWanted(void* ClientData) noexcept {
  TDIRIDIEngineInstance& I = InstanceOf(ClientData);
  const TDIRIDIEngineEvents& E = I.Events;
  // Computed afresh from all six events, since the call does not say which one changed. The list
  // must match the one in TriggerRelay: an event missing here would not by itself make the engine
  // ask for record triggers.
  const bool Record = E.BeforeInsertTrigger || E.AfterInsertTrigger || E.BeforeUpdateTrigger ||
                      E.AfterUpdateTrigger || E.BeforeDeleteTrigger || E.AfterDeleteTrigger;
  I.Handle().SetTriggersWanted(Record, bool(E.SQLTrigger));
}

}  // namespace

void RegisterFixedRelays(TDIRIDIEngineManager& Manager, TDIRIDIEngineInstance* Instance) {
  // Installed whether or not their events are assigned, so a handler for one of them can be set or
  // removed later without registering again.
  Manager.SetTriggerCallback(Instance, &TriggerRelay);
  Manager.SetErrorCallback(Instance, &ErrorRelay);
  Manager.SetTransactionTriggerCallback(Instance, &TransactionRelay);
  Manager.SetSQLTriggerCallback(Instance, &SQLTriggerRelay);
  Manager.SetServerStartCallback(Instance, &ServerStartRelay);
  Manager.SetServerStopCallback(Instance, &ServerStopRelay);
  Manager.SetServerLogEventCallback(Instance, &ServerLogEventRelay);
  Manager.SetServerLogCountCallback(Instance, &ServerLogCountRelay);
  Manager.SetServerLogRecordCallback(Instance, &ServerLogRecordRelay);
  Manager.SetServerConnectCallback(Instance, &ServerConnectRelay);
  Manager.SetServerReconnectCallback(Instance, &ServerReconnectRelay);
  Manager.SetServerLoginCallback(Instance, &ServerLoginRelay);
  Manager.SetServerLogoutCallback(Instance, &ServerLogoutRelay);
  Manager.SetServerDisconnectCallback(Instance, &ServerDisconnectRelay);
  Manager.SetServerScheduledEventCallback(Instance, &ServerScheduledEventRelay);
  Manager.SetServerProcedureCallback(Instance, &ServerProcedureRelay);
  TDIRIDIEngineEvents& E = Instance->Events;
  for (TTriggerEvent* Event : {&E.BeforeInsertTrigger, &E.AfterInsertTrigger, &E.BeforeUpdateTrigger,
                               &E.AfterUpdateTrigger, &E.BeforeDeleteTrigger, &E.AfterDeleteTrigger}) {
    // The trigger events are watched because the engine is told whether triggers are wanted at
    // all; a later assignment must update that answer.
    Event->Watch(&TellTriggersWanted, Instance);
  }
  E.SQLTrigger.Watch(&TellTriggersWanted, Instance);
  // Reports the present state, which covers handlers assigned before the watches were set.
  TellTriggersWanted(Instance);
}

void UnregisterRelays(TDIRIDIEngineManager& Manager) {
  // Client data and function are cleared together, so the manager keeps no pointer to the instance
  // through these callbacks.
  Manager.SetTriggerCallback(nullptr, nullptr);
  Manager.SetErrorCallback(nullptr, nullptr);
  Manager.SetTransactionTriggerCallback(nullptr, nullptr);
  Manager.SetSQLTriggerCallback(nullptr, nullptr);
  Manager.SetServerStartCallback(nullptr, nullptr);
  Manager.SetServerStopCallback(nullptr, nullptr);
  Manager.SetServerLogEventCallback(nullptr, nullptr);
  Manager.SetServerLogCountCallback(nullptr, nullptr);
  Manager.SetServerLogRecordCallback(nullptr, nullptr);
  Manager.SetServerConnectCallback(nullptr, nullptr);
  Manager.SetServerReconnectCallback(nullptr, nullptr);
  Manager.SetServerLoginCallback(nullptr, nullptr);
  Manager.SetServerLogoutCallback(nullptr, nullptr);
  Manager.SetServerDisconnectCallback(nullptr, nullptr);
  Manager.SetServerScheduledEventCallback(nullptr, nullptr);
  Manager.SetServerProcedureCallback(nullptr, nullptr);
  // The optional callbacks are cleared without asking which were installed. A callback added to
  // SyncEventRelays needs its line here too, or it would outlast the unregistering.
  Manager.SetCryptoInitCallback(nullptr, nullptr);
  Manager.SetEncryptBlockCallback(nullptr, nullptr);
  Manager.SetDecryptBlockCallback(nullptr, nullptr);
  Manager.SetCryptoResetCallback(nullptr, nullptr);
  Manager.SetCompressCallback(nullptr, nullptr);
  Manager.SetDecompressCallback(nullptr, nullptr);
  Manager.SetTextIndexFilterCallback(nullptr, nullptr);
  Manager.SetTextIndexTokenFilterCallback(nullptr, nullptr);
  Manager.SetCustomFunctionCallback(nullptr, nullptr);
}

void SyncEventRelays(TDIRIDIEngineManager& Manager, TDIRIDIEngineInstance* Instance) {
  const TDIRIDIEngineEvents& E = Instance->Events;
  // Reflects the events as they are at this call: one assigned or removed later changes nothing in
  // the manager until the next call. An unassigned event leaves a null callback, which the manager
  // can tell apart from a handler that does nothing.
  Manager.SetCryptoInitCallback(E.OnCryptoInit ? Instance : nullptr, E.OnCryptoInit ? &CryptoInitRelay : nullptr);
  Manager.SetEncryptBlockCallback(E.OnEncryptBlock ? Instance : nullptr,
                                  E.OnEncryptBlock ? &EncryptBlockRelay : nullptr);
  Manager.SetDecryptBlockCallback(E.OnDecryptBlock ? Instance : nullptr,
                                  E.OnDecryptBlock ? &DecryptBlockRelay : nullptr);
  Manager.SetCryptoResetCallback(E.OnCryptoReset ? Instance : nullptr, E.OnCryptoReset ? &CryptoResetRelay : nullptr);
  Manager.SetCompressCallback(E.OnCompress ? Instance : nullptr, E.OnCompress ? &CompressRelay : nullptr);
  Manager.SetDecompressCallback(E.OnDecompress ? Instance : nullptr, E.OnDecompress ? &DecompressRelay : nullptr);
  Manager.SetTextIndexFilterCallback(E.OnTextIndexFilter ? Instance : nullptr,
                                     E.OnTextIndexFilter ? &TextIndexFilterRelay : nullptr);
  Manager.SetTextIndexTokenFilterCallback(E.OnTextIndexTokenFilter ? Instance : nullptr,
                                          E.OnTextIndexTokenFilter ? &TextIndexTokenFilterRelay : nullptr);
  // While this is null, CustomFunctionRelay cannot be reached, so declared functions get no value
  // from this instance's event.
  Manager.SetCustomFunctionCallback(E.OnCustomFunction ? Instance : nullptr,
                                    E.OnCustomFunction ? &CustomFunctionRelay : nullptr);
}

}  // namespace diridi
