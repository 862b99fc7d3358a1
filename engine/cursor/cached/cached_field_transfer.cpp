/*
 * Matches the two tables' fields once, in the constructor, and keeps the result as a list of pairs
 * that Copy walks for each record without looking up names again. A plain value passes through a
 * scratch buffer with its blank state beside it. A blob is read whole into memory, then written by
 * opening, truncating and putting, in that order.
 */
#include "engine/cursor/cached/cached_field_transfer.h"

#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

TDIRIDICachedFieldTransfer::TDIRIDICachedFieldTransfer(TDIRIDICursor& Source, TDIRIDICursor& Target)
    : FSource(Source), FTarget(Target) {
  for (Integer Pos = 1; Pos <= Source.PhysicalFieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition& From = *Source.GetPhysicalFieldDefinitionByPos(Pos);
    if (From.Hidden) continue;
    // The result serves as a position only within 1 to the field count; anything else counts as a
    // missing field.
    const Word TargetPos = Target.GetPhysicalFieldNumber(From.FieldName);
    const TDIRIDIFieldDefinition* To =
        TargetPos >= 1 && TargetPos <= Target.PhysicalFieldCount() ? Target.GetPhysicalFieldDefinitionByPos(TargetPos)
                                                                    : nullptr;
    if (To == nullptr || To->DataType != From.DataType || To->DataSize != From.DataSize) {
      Target.RaiseCursorError(DIRIDI_OUTOFRANGE, From.FieldName);
    }
    FPairs.push_back({static_cast<Word>(Pos), TargetPos, From.DataType == DIRIDI_BLOB, From.DataSize});
  }
}

void TDIRIDICachedFieldTransfer::Copy(Byte* SourceRecord, Byte* TargetRecord, bool NewRecord) {
  std::vector<Byte> Value;
  for (const TPair& Pair : FPairs) {
    if (!Pair.Blob) {
      // One byte more than the value: a text that fills it is still ended.
      Value.assign(static_cast<std::size_t>(Pair.DataSize) + 1, 0);
      bool Blank = true;
      FSource.GetPhysicalField(Pair.SourcePos, SourceRecord, Value.data(), Blank);
      // A blank goes over as a null pointer, not as a zeroed value.
      FTarget.PutPhysicalField(Pair.TargetPos, TargetRecord, Blank ? nullptr : Value.data(), false);
      continue;
    }
    FSource.ReadBlobField(Pair.SourcePos, SourceRecord, true, Value);
    const TDIRIDIFieldDefinition& To = *FTarget.GetPhysicalFieldDefinitionByPos(Pair.TargetPos);
    // A new record must not share a chain its buffer may name.
    if (NewRecord) std::memset(TargetRecord + To.Offset, 0, static_cast<std::size_t>(To.DataSize) + 1);
    // An existing record goes on even when the value is empty, so that its old contents are
    // truncated.
    if (NewRecord && Value.empty()) continue;
    Integer Size = 0;
    FTarget.OpenBlob(Pair.TargetPos, TargetRecord, DIRIDI_BLOB_READWRITE, true, false, Size, true);
    // Without this, putting 4 bytes over an old 10 could leave 6 stale ones behind.
    FTarget.TruncateBlob(Pair.TargetPos, TargetRecord, 0, true);
    if (!Value.empty()) {
      FTarget.PutBlob(Pair.TargetPos, TargetRecord, 0, Value.data(), static_cast<Integer>(Value.size()), true);
    }
  }
}

}  // namespace diridi
