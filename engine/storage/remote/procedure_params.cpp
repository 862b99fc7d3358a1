/*
 * Moves procedure parameters between a record buffer and a message, and runs a remote call with
 * them. On the wire come the count, the definitions and then the values in the same order, so the
 * receiver can lay out the whole record before it reads a value. A record slot is a presence byte
 * followed by DataSize bytes; a blob's slot holds presence, length and an index into Blobs, where
 * its bytes are kept.
 */
#include "engine/storage/remote/procedure_params.h"

#include <cstring>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/remote/session_remote.h"

namespace diridi {

namespace {

constexpr Integer kBlobValueSize = 9;  // presence, length, index

[[noreturn]] void RaiseBadParams() {
  throw EDIRIDIError("Procedure parameters do not fit their record buffer");
}

// The DataSize a parameter of this type may have. A byte-array parameter
// whose value is not an array is sent with DataSize 0: only its presence
// byte travels.
bool ValidDataSize(const TDIRIDIFieldDefinition& Definition) {
  if (!IsDataType(Definition.DataType)) return false;
  // A blob's DataSize is not judged, because UnpackParameters replaces it and the bytes travel as
  // a value of their own.
  if (Definition.DataType == DIRIDI_BLOB) return true;
  const Integer Max = GetMaxDataSize(Definition.DataType, Definition.SubType);
  const bool ByteArray = Definition.DataType == DIRIDI_BYTES || Definition.DataType == DIRIDI_VARBYTES;
  const Integer Min = ByteArray ? 0 : 1;
  return Definition.DataSize >= Min && Definition.DataSize <= Max;
}

}  // namespace

void TDIRIDIProcedureParams::Clear() {
  Definitions.clear();
  Record.clear();
  Blobs.clear();
}

void PackParameters(TDIRIDIOutgoingMessage& Message, const TDIRIDIProcedureParams& Params) {
  // Checked first, as the cast to Word would cut a count above 65,535.
  if (Params.Count() > MaxProcedureParams) RaiseBadParams();
  Message.PackWord(static_cast<Word>(Params.Count()));
  Byte Slot[FieldDefinitionSize];
  for (const TDIRIDIFieldDefinition& Definition : Params.Definitions) {
    PackFieldDefinition(Definition, Slot, TFieldDefinitionForm::Whole);
    Message.Pack(Slot, FieldDefinitionSize);
  }
  for (const TDIRIDIFieldDefinition& Definition : Params.Definitions) {
    const std::size_t Offset = Definition.Offset;
    if (Definition.DataType == DIRIDI_BLOB) {
      if (Offset + kBlobValueSize > Params.Record.size()) RaiseBadParams();
      const Byte* Place = Params.Record.data() + Offset;
      const Integer Index = GetInt32LE(Place + 5);
      const bool Present = Place[0] != 0;
      const std::vector<Byte>* Blob = nullptr;
      // An absent blob's index is not looked at; the blob goes out with length 0 and no bytes.
      if (Present) {
        if (Index < 0 || static_cast<std::size_t>(Index) >= Params.Blobs.size()) RaiseBadParams();
        Blob = &Params.Blobs[static_cast<std::size_t>(Index)];
      }
      const Integer Length = Blob != nullptr ? static_cast<Integer>(Blob->size()) : 0;
      Byte Value[kBlobValueSize] = {};
      // The index stays 0 on the wire: it has meaning only for the sender's Blobs, and the
      // receiver assigns its own.
      Value[0] = Place[0];
      PutInt32LE(Value + 1, Length);
      Message.Pack(Value, kBlobValueSize);
      // Gives Pack a real address for an empty blob, whose length prefix must still be sent
      // because the receiver reads a second value for every blob.
      static const Byte kNoBytes = 0;
      Message.Pack(Length > 0 ? Blob->data() : &kNoBytes, Length);
      continue;
    }
    const std::size_t Size = std::size_t{Definition.DataSize} + 1;
    if (Offset + Size > Params.Record.size()) RaiseBadParams();
    Message.Pack(Params.Record.data() + Offset, static_cast<Integer>(Size));
  }
}

void UnpackParameters(TDIRIDIIncomingMessage& Message, TDIRIDIProcedureParams& Params) {
  Params.Clear();
  const Word Count = Message.UnpackWord();
  if (Count > MaxProcedureParams) RaiseMalformedMessage();
  Params.Definitions.resize(Count);
  std::size_t Total = 0;
  Byte Slot[FieldDefinitionSize];
  for (TDIRIDIFieldDefinition& Definition : Params.Definitions) {
    Message.UnpackExact(Slot, FieldDefinitionSize);
    UnpackFieldDefinition(Slot, Definition, TFieldDefinitionForm::Whole);
    if (!ValidDataSize(Definition)) RaiseMalformedMessage();
    if (Definition.DataType == DIRIDI_BLOB) Definition.DataSize = ProcedureBlobDataSize;
    // Each Offset must fit its Word, or values would land on each other.
    if (Total > 0xFFFF) RaiseMalformedMessage();
    // Slots follow one another without gaps: DataSize 4 and then 20 give offsets 0 and 5 and a
    // Total of 26.
    Definition.Offset = static_cast<Word>(Total);
    Total += std::size_t{Definition.DataSize} + 1;
  }
  Params.Record.assign(Total, 0);
  for (TDIRIDIFieldDefinition& Definition : Params.Definitions) {
    Byte* Place = Params.Record.data() + Definition.Offset;
    if (Definition.DataType != DIRIDI_BLOB) {
      // A value shorter than its slot is accepted, and the rest of the slot stays zero from the
      // assign above.
      Message.Unpack(Place, Integer{Definition.DataSize} + 1);
      continue;
    }
    Byte Value[kBlobValueSize] = {};
    Message.UnpackExact(Value, kBlobValueSize);
    const Integer Length = GetInt32LE(Value + 1);
    // The blob's bytes follow as a value of their own: its length must be
    // the one announced, which the message bounds.
    if (Length < 0 || Length > Message.RemainingSize()) RaiseMalformedMessage();
    std::vector<Byte> Blob = Message.UnpackBytes();
    if (static_cast<Integer>(Blob.size()) != Length) RaiseMalformedMessage();
    Place[0] = Value[0];
    PutInt32LE(Place + 1, Length);
    // Taken before the push_back, so the size is the index this blob is about to get.
    PutInt32LE(Place + 5, static_cast<Integer>(Params.Blobs.size()));
    Params.Blobs.push_back(std::move(Blob));
  }
}

void CallRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                         const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results) {
  // Cleared first, so a local session returns with empty Results. Params and Results must be
  // different objects, or the inputs would be lost here.
  Results.Clear();
  if (!Session.IsRemote()) return;
  TDIRIDIRemoteRequest Request(Session);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_PROCEDURE);
  Message.PackString(ProcedureName);
  PackParameters(Message, Params);
  // Procedure progress (callback 7) is answered inside the exchange.
  Request.Exchange();
  UnpackParameters(Request.Reply(), Results);
}

}  // namespace diridi
