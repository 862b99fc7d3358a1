// LoadFromStream: records from a table stream (table_stream.h) into the
// cursor's table. Stream fields are matched to the cursor's by name; values
// of another type, size or decimals are converted, and one that does not
// fit its field is refused rather than cut or wrapped. Mode 0 appends the
// records, mode 1 appends them keeping their number, RecordID and hash (the
// cached-updates copy), mode 2 applies the changes of such a copy to the
// table, asking the cached-update error handler about each one that fails.
#include <cstring>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/cursor/transfer/transfer_remote.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/conversion.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {
namespace {

// What a load changes of the cursor for its duration, put back on every
// path.
class TLoadState {
 public:
  TLoadState(TDIRIDICursor& Cursor, Byte Mode)
      : FCursor(Cursor),
        FMode(Mode),
        FSuppressRecordIDs(Cursor.SuppressRecordIDs()),
        FIndexPos(Cursor.IndexPos()),
        FRangeInEffect(Cursor.RangeInEffect()) {
    if (Mode == StreamModeHeaders) Cursor.SetSuppressRecordIDs(true);
    if (Mode == StreamModeChanges) {
      Cursor.SetRangeInEffect(false);
      Cursor.SwitchIndex(PhysicalIndexPos);
    }
  }
  ~TLoadState() {
    FCursor.SetSuppressRecordIDs(FSuppressRecordIDs);
    if (FMode != StreamModeChanges) return;
    try {
      FCursor.SwitchIndex(FIndexPos);
      // Physical order counted as a filter; the index order does not.
      FCursor.UpdateFiltersInEffect();
      FCursor.SetRangeInEffect(FRangeInEffect);
      FCursor.RefreshRangeAndFilters();
    } catch (...) {
      // The load's own error, if any, is the one the caller sees.
    }
  }
  TLoadState(const TLoadState&) = delete;
  TLoadState& operator=(const TLoadState&) = delete;

 private:
  TDIRIDICursor& FCursor;
  Byte FMode;
  bool FSuppressRecordIDs;
  Byte FIndexPos;
  bool FRangeInEffect;
};

}  // namespace

void TDIRIDICursor::LoadFromStream(const Byte* SourceBuffer, Integer SourceBufferSize, Byte Mode,
                                   bool SendProgress, bool SendErrors, bool SkipUnknownFields) {
  CheckOpen();
  if (SourceBuffer == nullptr || SourceBufferSize < 1) {
    DoProgress(100);
    return;
  }
  const auto RaiseLoadError = [this](TDIRIDIStreamFault Fault, const AnsiString& FieldName) {
    GetEngineManager().RaiseError(DIRIDI_LOADSTREAMERROR, {}, {}, ProperDatabaseName(), ProperTableName(),
                                  FieldName, {}, StreamFaultText(Fault));
  };
  if (Mode > StreamModeChanges) RaiseLoadError(TDIRIDIStreamFault::DataValue, {});
  if (IsRemote()) {
    RemoteLoadFromStream(*this, SourceBuffer, SourceBufferSize, Mode, SendProgress, SendErrors);
    return;
  }
  TDIRIDIStreamReader Reader(SourceBuffer, static_cast<std::size_t>(SourceBufferSize));
  TDIRIDITransferProgress Progress(*this);
  const auto ReportPosition = [&] {
    Progress.Report(static_cast<LargeInt>(Reader.Position()), static_cast<LargeInt>(Reader.Size()));
  };
  TMD5Digest DefaultDigest{};
  MD5OfString(DIRIDI_ENGINE_SIGNATURE, DefaultDigest);
  TDIRIDIStreamHeader Header;
  const TDIRIDIStreamFault HeaderFault =
      Reader.ReadHeader(GetEngineManager().SignatureDigest(), DefaultDigest, Header, ReportPosition);
  if (HeaderFault != TDIRIDIStreamFault::None) RaiseLoadError(HeaderFault, {});
  // The cursor's field position of each stream field (9985 for a name the
  // cursor lacks; 0 when such fields are skipped).
  std::vector<Word> Positions;
  for (const TDIRIDIStreamField& Field : Header.Fields) {
    if (SkipUnknownFields && !FieldExists(Field.FieldName)) {
      Positions.push_back(0);
      continue;
    }
    const TDIRIDIFieldDefinition* Found = GetFieldDefinitionByName(Field.FieldName);
    Word Pos = 1;
    while (Pos < FFieldCount && FieldDefinition(Pos) != Found) ++Pos;
    Positions.push_back(Pos);
  }

  TLoadState State(*this, Mode);
  std::vector<Byte> Record(FRecordSize);
  std::vector<Byte> OldRecord(FRecordSize);
  std::vector<Byte> Changed(FRecordSize);
  // One record's values as read (and converted to the cursor's fields).
  struct TFieldValue {
    bool Present = false;
    const Byte* Bytes = nullptr;
    std::size_t Size = 0;
    std::vector<Byte> Converted;
  };
  std::vector<TFieldValue> Values(Header.Fields.size());
  const auto ReadRecordValues = [&] {
    for (std::size_t I = 0; I < Header.Fields.size(); ++I) {
      const TDIRIDIStreamField& Source = Header.Fields[I];
      const Word Pos = Positions[I];
      TDIRIDIStreamReader::TValue Read;
      const TDIRIDIStreamFault Fault = Reader.ReadValue(Source, Read);
      if (Fault != TDIRIDIStreamFault::None) RaiseLoadError(Fault, Source.FieldName);
      TFieldValue& Value = Values[I];
      Value.Present = Read.Present;
      Value.Bytes = Read.Bytes;
      Value.Size = Read.Size;
      if (Pos == 0 || !Read.Present) continue;
      const TDIRIDIFieldDefinition& Target = *FieldDefinition(Pos);
      // A blob's bytes and any other value cannot stand for each other.
      if ((Target.DataType == DIRIDI_BLOB) != (Source.DataType == DIRIDI_BLOB)) {
        RaiseLoadError(TDIRIDIStreamFault::DataValue, Target.FieldName);
      }
      if (Target.DataType == DIRIDI_BLOB) continue;
      Value.Converted.assign(std::max({static_cast<std::size_t>(kConvertBufferSize), Read.Size + 1,
                                       static_cast<std::size_t>(Target.DataSize) + 1}),
                             0);
      std::memcpy(Value.Converted.data(), Read.Bytes, Read.Size);
      if (Source.DataType != Target.DataType || Source.DataSize != Target.DataSize ||
          Source.DataDecimals != Target.DataDecimals) {
        const TDIRIDIConvertResult Converted =
            ConvertDataValueStrict(Source.DataType, Source.DataSize, Source.DataDecimals, Target.DataType,
                                   Target.DataSize, Target.DataDecimals, Value.Converted.data(),
                                   static_cast<Integer>(Value.Converted.size()));
        if (Converted != TDIRIDIConvertResult::crConverted) {
          RaiseLoadError(TDIRIDIStreamFault::DataValue, Target.FieldName);
        }
      }
    }
  };
  // The values read put into Target: the other fields, or the blobs. Onto
  // an existing record (a modification) a blob is rewritten in its own
  // chain, so the record's old contents are known to the full-text index;
  // the fields the stream lacks (a copy's hidden ones) keep their values.
  const auto PutRecordValues = [&](Byte* Target, bool Blobs, bool Existing) {
    for (std::size_t I = 0; I < Header.Fields.size(); ++I) {
      const Word Pos = Positions[I];
      if (Pos == 0) continue;
      const TFieldValue& Value = Values[I];
      const bool Blob = FieldDefinition(Pos)->DataType == DIRIDI_BLOB;
      if (Blob != Blobs) continue;
      if (!Blob || (!Value.Present && !Existing)) {
        PutField(Pos, Target, Value.Present ? Value.Converted.data() : nullptr, false, false);
        continue;
      }
      Integer Size = 0;
      OpenBlob(Pos, Target, DIRIDI_BLOB_READWRITE, false, false, Size, false);
      TruncateBlob(Pos, Target, 0, false);
      if (Value.Present) PutBlob(Pos, Target, 0, Value.Bytes, static_cast<Integer>(Value.Size), false);
    }
  };

  // The values other than blobs of a record as the error handler left it
  // (Corrected), written over the stream's into Target.
  std::vector<Byte> Corrected;
  std::vector<Byte> FieldValue;
  const auto PutCorrectedValues = [&](Byte* Target) {
    for (const Word Pos : Positions) {
      if (Pos == 0) continue;
      const TDIRIDIFieldDefinition& Field = *FieldDefinition(Pos);
      if (Field.DataType == DIRIDI_BLOB) continue;
      FieldValue.assign(std::max<std::size_t>(kConvertBufferSize, static_cast<std::size_t>(Field.DataSize) + 1), 0);
      bool Blank = false;
      GetField(Pos, Corrected.data(), FieldValue.data(), Blank);
      PutField(Pos, Target, Blank ? nullptr : FieldValue.data(), false, false);
    }
  };

  // One change of a cached-updates copy (Record holds its values other
  // than blobs, its ID and hash); the error handler decides what a failure
  // does. Each attempt builds the changed record anew, blobs included; a
  // retry takes the other values from the record as the handler left it
  // (it may have mended a value or given the record another key).
  const auto ApplyChange = [&](const TDIRIDIStreamRecordHeader& Change) {
    const Integer Number = Change.RecordNumber;
    const bool Deleted = Change.Status == RecordStatusFree;
    if (Number == 0 && Deleted) return;
    const Byte Operation = Number == 0 ? 0 : (Deleted ? 2 : 1);
    bool Retrying = false;
    for (;;) {
      std::copy(Record.begin(), Record.end(), Changed.begin());
      std::copy(Record.begin(), Record.end(), OldRecord.begin());
      // The record the attempt's blob fields come from: the stored one
      // once it is read.
      const Byte* BlobBase = Record.data();
      bool Locked = false;
      try {
        if (Operation == 0) {
          if (Retrying) PutCorrectedValues(Changed.data());
          PutRecordValues(Changed.data(), true, false);
          AppendRecord(Changed.data(), false, false, false, false, false);
        } else {
          SetCurrentRecord(Number);
          if (Operation == 2) {
            DeleteRecord(OldRecord.data(), false);
          } else {
            // The stream's hash is the record's as the copy took it: a
            // record changed by someone else since then is 8708.
            const Word Read = GetCurrentRecord(OldRecord.data(), true);
            if (Read != 0) RaiseCursorError(Read);
            BlobBase = OldRecord.data();
            Locked = true;
            std::copy(OldRecord.begin(), OldRecord.end(), Changed.begin());
            PutRecordValues(Changed.data(), false, true);
            if (Retrying) PutCorrectedValues(Changed.data());
            PutRecordValues(Changed.data(), true, true);
            PutRecordID(Changed.data(), Change.RecordID);
            PutRecordHash(Changed.data(), GetRecordHash(Record.data()));
            ModifyRecord(Changed.data(), true, false, false);
          }
        }
        return;
      } catch (const EDIRIDIEngineError& E) {
        FreeAllBlobs(true, true);
        // A modification that failed after its lock gives the lock back,
        // so that a retry (or the other user) can have the record.
        if (Locked) {
          try {
            UnlockRecord(Number, false);
          } catch (const EDIRIDIEngineError&) {
          }
        }
        // The handles of the blobs just freed leave the record the handler
        // sees: its blob fields are those the attempt started from.
        for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
          const TDIRIDIFieldDefinition& Field = *FieldDefinition(Pos);
          if (Field.DataType != DIRIDI_BLOB) continue;
          PutBlobFieldValue(Changed.data(), Field, GetBlobFieldValue(BlobBase, Field));
          PutBlobFieldSignature(Changed.data(), Field, GetBlobFieldSignature(BlobBase, Field));
          Changed[Field.Offset] = BlobBase[Field.Offset];
        }
        Byte Response = 0;
        CacheError(Number, Changed.data(), OldRecord.data(), E, Operation, Retrying, Response);
        if (Response == 0) throw;
        if (Response == 1) throw EDIRIDIAbort();
        if (Response != 2) return;
        Corrected = Changed;
        Retrying = true;
      }
    }
  };

  while (!Reader.AtEnd()) {
    // A record of no fields and no header reads nothing: data after it
    // would otherwise make records without end.
    if (Header.Fields.empty() && Mode == StreamModePlain) RaiseLoadError(TDIRIDIStreamFault::DataValue, {});
    TDIRIDIStreamRecordHeader RecordHeader;
    if (Mode != StreamModePlain) {
      const TDIRIDIStreamFault Fault = Reader.ReadRecordHeader(RecordHeader);
      if (Fault != TDIRIDIStreamFault::None) RaiseLoadError(Fault, {});
    }
    try {
      ReadRecordValues();
      InitRecord(Record.data());
      PutRecordValues(Record.data(), false, false);
      // A change's blobs are written by each attempt to apply it.
      if (Mode != StreamModeChanges) PutRecordValues(Record.data(), true, false);
      if (Mode != StreamModePlain) {
        PutRecordID(Record.data(), RecordHeader.RecordID);
        PutRecordHash(Record.data(), RecordHeader.HasHash ? RecordHeader.RecordHash : CalcRecordHash(Record.data()));
      }
      if (Mode == StreamModePlain) {
        AppendRecord(Record.data(), false, true, false, false, false);
      } else if (Mode == StreamModeHeaders) {
        PutRecordNo(Record.data(), RecordHeader.RecordNumber);
        AppendRecord(Record.data(), false, false, false, false, true);
      } else {
        ApplyChange(RecordHeader);
      }
    } catch (...) {
      // Blobs the record opened are not left behind in the cursor.
      FreeAllBlobs(true, true);
      throw;
    }
    ReportPosition();
  }
  if (Mode != StreamModeHeaders) ForceRefresh();
  Progress.Finish();
}

}  // namespace diridi
