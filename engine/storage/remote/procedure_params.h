// Parameters of remote procedures, and the call of a procedure that runs on
// the database server.
//
// Parameters are described by field definitions (768-byte slots on the
// wire, field_definition.h) and held in one record buffer laid out by them:
// each parameter takes DataSize + 1 bytes at its Offset, a presence byte
// followed by the value. A BLOB parameter (data type 3) takes 9 bytes: the
// presence byte, the length of its bytes (Integer) and the 4-byte index of
// its bytes in Blobs (where the original kept a 32-bit address; the wire
// carries zeros there and a receiver ignores them).
//
// On the wire (PackParameters): the count (Word), each definition as a raw
// 768-byte value, then each parameter's value: DataSize + 1 bytes of the
// record; for a BLOB a 9-byte value (presence, length, four zero bytes)
// followed by a second value holding the blob's bytes.
//
// UnpackParameters trusts nothing it reads: at most 1,024 parameters, each
// of a known data type with a DataSize that type can have, each value no
// longer than DataSize + 1, each BLOB exactly as long as it says and no
// longer than the message, all of them within one record of 64 KiB (an
// Offset is a Word); anything else is a malformed reply (15002). Offsets
// are recomputed from 0 in order (a BLOB's DataSize becomes 8).
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/table/field_definition.h"

namespace diridi {

class TDIRIDISessionManager;

inline constexpr Integer MaxProcedureParams = 1024;
// A BLOB parameter's place in the record after its presence byte.
inline constexpr Word ProcedureBlobDataSize = 8;

struct TDIRIDIProcedureParams {
  std::vector<TDIRIDIFieldDefinition> Definitions;
  std::vector<Byte> Record;
  std::vector<std::vector<Byte>> Blobs;

  Integer Count() const { return static_cast<Integer>(Definitions.size()); }
  void Clear();
};

// Appends the parameters to Message. Raises EDIRIDIError when they do not
// fit their record buffer, or a BLOB's index names no blob.
void PackParameters(TDIRIDIOutgoingMessage& Message, const TDIRIDIProcedureParams& Params);
// Reads parameters into Params (cleared first); 15002 for a bad message.
void UnpackParameters(TDIRIDIIncomingMessage& Message, TDIRIDIProcedureParams& Params);

// Runs ProcedureName on the session's server with Params; the server's
// procedure-progress callbacks go to the session's procedure-progress hook,
// which may abort the procedure. Results is cleared first; a local session
// only clears it.
void CallRemoteProcedure(TDIRIDISessionManager& Session, const AnsiString& ProcedureName,
                         const TDIRIDIProcedureParams& Params, TDIRIDIProcedureParams& Results);

}  // namespace diridi
