/*
 * Turns the callbacks a server sends to its client, and the client's answers, into message fields
 * and back. A callback travels through four steps: PackCallback on the server, UnpackCallback on
 * the client, PackCallbackAnswer on the client and UnpackCallbackAnswer on the server, with the
 * last two only for types that CallbackHasAnswer accepts. The fields carry no tags here, so each
 * unpacking overload must read exactly what its packing twin wrote, in the same order. Fields that
 * depend on the peer's version are tested against the same constant on both sides, so both ends
 * must work with versions that give the same result.
 */
#include "engine/storage/remote/callback_messages.h"

#include "engine/foundation/error_codes.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

namespace {

// Counterpart of UnpackRecord; the record's own length is what gets packed, with no check against
// a cursor's record size.
void PackRecord(TDIRIDIOutgoingMessage& Message, const std::vector<Byte>& Record) {
  Message.Pack(Record.data(), static_cast<Integer>(Record.size()));
}

// A record of the cursor's size; any length when the size is not given.
std::vector<Byte> UnpackRecord(TDIRIDIIncomingMessage& Message, Integer RecordSize) {
  // Zero or a negative size means the caller doesn't know it, so the length comes from the
  // message.
  if (RecordSize <= 0) return Message.UnpackBytes();
  std::vector<Byte> Record(static_cast<std::size_t>(RecordSize));
  // The vector already has its full size here, because the bytes are written straight into its
  // storage.
  Message.UnpackExact(Record.data(), RecordSize);
  return Record;
}

// Every answer starts with this same code and no callback type. The server therefore has to choose
// the UnpackCallbackAnswer overload from the callback it sent.
void BeginAnswer(TDIRIDIOutgoingMessage& Message) {
  Message.SetCode(REQUEST_CALLBACKRESPONSE);
  Message.BeginPack();
}

}  // namespace

// The cases match the types that have PackCallbackAnswer and UnpackCallbackAnswer overloads; a new
// callback with an answer needs all three. Plain progress, stepped progress, log messages and
// unknown types give false.
bool CallbackHasAnswer(Word Type) {
  switch (Type) {
    case ctTablePassword:
    case ctFilterRecord:
    case ctProgressAbort:
    case ctDataLost:
    case ctProcedureProgress:
    case ctCachedUpdateError:
      return true;
    default:
      return false;
  }
}

// Puts the type word ahead of the callback's fields. No UnpackCallback overload reads it, so the
// receiver must take it off first and use it to pick the overload.
void BeginCallback(TDIRIDIOutgoingMessage& Message, Word Type) {
  Message.SetCode(DIRIDI_REMOTECALLBACK);
  Message.BeginPack();
  Message.PackWord(Type);
}

// ---- Server: callback replies ----

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDITablePasswordCallback& Callback,
                  Currency) {
  // The type word is the whole message, which is why the matching UnpackCallback has an empty
  // body.
  BeginCallback(Message, Callback.Type);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIFilterRecordCallback& Callback,
                  Currency PeerVersion) {
  BeginCallback(Message, Callback.Type);
  PackRecord(Message, Callback.Record);
  Message.PackInteger(Callback.RecordNumber);
  // An older peer gets a message that ends after the record number.
  if (PeerVersion >= remote_version::CallbackCursorID) Message.PackInteger(Callback.CursorID);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressCallback& Callback,
                  Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackWord(Callback.Percent);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressAbortCallback& Callback,
                  Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackWord(Callback.Percent);
  // Sent as the current value; the client's answer carries the flag back and overwrites it.
  Message.PackBoolean(Callback.Abort);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDISteppedProgressCallback& Callback,
                  Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackString(Callback.Step);
  Message.PackWord(Callback.Percent);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDILogMessageCallback& Callback,
                  Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackString(Callback.Message);
}

void PackCallback(TDIRIDIOutgoingMessage& Message, const TDIRIDIDataLostCallback& Callback,
                  Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackByte(Callback.Cause);
  Message.PackString(Callback.Context);
  // Both flags go out as starting values and come back in the answer in this same order.
  Message.PackBoolean(Callback.Continue);
  Message.PackBoolean(Callback.StopAsking);
}

void PackCallback(TDIRIDIOutgoingMessage& Message,
                  const TDIRIDIProcedureProgressCallback& Callback, Currency) {
  BeginCallback(Message, Callback.Type);
  Message.PackString(Callback.Status);
  Message.PackWord(Callback.Percent);
  Message.PackBoolean(Callback.Abort);
}

void PackCallback(TDIRIDIOutgoingMessage& Message,
                  const TDIRIDICachedUpdateErrorCallback& Callback, Currency PeerVersion) {
  BeginCallback(Message, Callback.Type);
  PackRecord(Message, Callback.Record);
  PackRecord(Message, Callback.OldRecord);
  Message.PackInteger(Callback.RecordNumber);
  Message.PackByte(Callback.Operation);
  // This optional byte sits in front of the error context, so if the two sides disagreed about the
  // version, everything after it would be read one field off.
  if (PeerVersion >= remote_version::CallbackRetrying) Message.PackBoolean(Callback.Retrying);
  PackErrorContext(Message, Callback.Error, PeerVersion);
}

// ---- Client: callback values ----

void UnpackCallback(TDIRIDIIncomingMessage&, TDIRIDITablePasswordCallback&, Currency, Integer) {}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIFilterRecordCallback& Callback,
                    Currency PeerVersion, Integer RecordSize) {
  Callback.Record = UnpackRecord(Message, RecordSize);
  Callback.RecordNumber = Message.UnpackInteger();
  // Reads the field only if the sender's matching test wrote it. Otherwise 0 is stored, so no
  // earlier value in Callback survives.
  Callback.CursorID =
      PeerVersion >= remote_version::CallbackCursorID ? Message.UnpackInteger() : 0;
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProgressCallback& Callback, Currency,
                    Integer) {
  Callback.Percent = Message.UnpackWord();
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProgressAbortCallback& Callback,
                    Currency, Integer) {
  Callback.Percent = Message.UnpackWord();
  Callback.Abort = Message.UnpackBoolean();
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDISteppedProgressCallback& Callback,
                    Currency, Integer) {
  Message.UnpackString(Callback.Step);
  Callback.Percent = Message.UnpackWord();
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDILogMessageCallback& Callback, Currency,
                    Integer) {
  Message.UnpackString(Callback.Message);
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIDataLostCallback& Callback, Currency,
                    Integer) {
  Callback.Cause = Message.UnpackByte();
  Message.UnpackString(Callback.Context);
  Callback.Continue = Message.UnpackBoolean();
  Callback.StopAsking = Message.UnpackBoolean();
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDIProcedureProgressCallback& Callback,
                    Currency, Integer) {
  Message.UnpackString(Callback.Status);
  Callback.Percent = Message.UnpackWord();
  Callback.Abort = Message.UnpackBoolean();
}

void UnpackCallback(TDIRIDIIncomingMessage& Message, TDIRIDICachedUpdateErrorCallback& Callback,
                    Currency PeerVersion, Integer RecordSize) {
  // One size serves both records. When it isn't given, each takes its own length from the message,
  // so the two may differ.
  Callback.Record = UnpackRecord(Message, RecordSize);
  Callback.OldRecord = UnpackRecord(Message, RecordSize);
  Callback.RecordNumber = Message.UnpackInteger();
  Callback.Operation = Message.UnpackByte();
  // Must be settled before the error context is read, as the flag comes first in the message; a
  // peer too old to send it counts as not retrying.
  Callback.Retrying =
      PeerVersion >= remote_version::CallbackRetrying ? Message.UnpackBoolean() : false;
  Callback.Error = UnpackErrorContext(Message, PeerVersion);
}

// ---- Client: answers ----

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDITablePasswordCallback& Callback) {
  BeginAnswer(Message);
  // Only the yes or no goes back; the answer holds no password.
  Message.PackBoolean(Callback.Supplied);
}

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIFilterRecordCallback& Callback) {
  BeginAnswer(Message);
  Message.PackBoolean(Callback.Accepted);
}

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIProgressAbortCallback& Callback) {
  BeginAnswer(Message);
  Message.PackBoolean(Callback.Abort);
}

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message, const TDIRIDIDataLostCallback& Callback) {
  BeginAnswer(Message);
  Message.PackBoolean(Callback.Continue);
  Message.PackBoolean(Callback.StopAsking);
}

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message,
                        const TDIRIDIProcedureProgressCallback& Callback) {
  BeginAnswer(Message);
  Message.PackBoolean(Callback.Abort);
}

void PackCallbackAnswer(TDIRIDIOutgoingMessage& Message,
                        const TDIRIDICachedUpdateErrorCallback& Callback) {
  BeginAnswer(Message);
  Message.PackByte(Callback.Response);
  // The response byte tells the server whether a record may follow. Only a retry sends one, and
  // OldRecord is never returned.
  if (Callback.Response == kCachedUpdateRetry) PackRecord(Message, Callback.Record);
}

// ---- Server: answers ----

void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDITablePasswordCallback& Callback) {
  Callback.Supplied = Message.UnpackBoolean();
}

// Changes only the answer field and leaves the record and its numbers as the server packed them,
// as the other simple answers do.
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIFilterRecordCallback& Callback) {
  Callback.Accepted = Message.UnpackBoolean();
}

void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIProgressAbortCallback& Callback) {
  Callback.Abort = Message.UnpackBoolean();
}

void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message, TDIRIDIDataLostCallback& Callback) {
  Callback.Continue = Message.UnpackBoolean();
  Callback.StopAsking = Message.UnpackBoolean();
}

void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message,
                          TDIRIDIProcedureProgressCallback& Callback) {
  Callback.Abort = Message.UnpackBoolean();
}

// Callback must still hold the record that was sent: it supplies the expected size, and it stays
// in place for a retry that brings no record.
void UnpackCallbackAnswer(TDIRIDIIncomingMessage& Message,
                          TDIRIDICachedUpdateErrorCallback& Callback) {
  Callback.Response = Message.UnpackByte();
  // A client that sends no record retries the record as it was sent.
  if (Callback.Response == kCachedUpdateRetry && Message.RemainingSize() > 0) {
    // The size is taken from the old contents before they are replaced. If 120 bytes were sent,
    // UnpackExact is asked for 120; if the sent record was empty, the size is 0 and UnpackRecord
    // accepts whatever length arrives.
    Callback.Record = UnpackRecord(Message, static_cast<Integer>(Callback.Record.size()));
  }
}

}  // namespace diridi
