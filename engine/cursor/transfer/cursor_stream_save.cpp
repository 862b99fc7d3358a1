// SaveToStream: the cursor's fields and records as a table stream
// (table_stream.h). Modes 0 and 1 write the visible records from the
// beginning, each numbered with its physical record number; mode 2 the
// records of a cached-updates copy whose status is not 0, in physical
// order.
#include "engine/cursor/transfer/table_stream.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/cursor/transfer/transfer_remote.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

void TDIRIDICursor::SaveToStream(std::vector<Byte>& DestBuffer, Byte Mode, bool SendProgress) {
  CheckOpen();
  if (Mode > StreamModeChanges) {
    GetEngineManager().RaiseError(DIRIDI_SAVESTREAMERROR, {}, {}, ProperDatabaseName(), ProperTableName(), {}, {},
                                  "Invalid stream mode");
  }
  if (IsRemote()) {
    RemoteSaveToStream(*this, DestBuffer, Mode, SendProgress);
    return;
  }
  std::vector<TDIRIDIStreamField> Fields;
  for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
    const TDIRIDIFieldDefinition& Field = *FieldDefinition(Pos);
    Fields.push_back({Field.DataType, Field.DataSize, Field.DataDecimals, Field.FieldName});
  }
  TDIRIDIStreamWriter Writer;
  Writer.WriteHeader(GetEngineManager().SignatureDigest(), DIRIDI_ENGINE_VERSION, Fields);

  std::vector<Byte> Record(FRecordSize);
  std::vector<Byte> Value;
  std::vector<Byte> Contents;
  const auto WriteRecord = [&](Integer RecordNumber) {
    if (Mode != StreamModePlain) {
      TDIRIDIStreamRecordHeader Header;
      Header.RecordNumber = RecordNumber;
      Header.RecordID = GetRecordID(Record.data());
      Header.RecordHash = GetRecordHash(Record.data());
      Header.Status = GetRecordStatus(Record.data());
      Writer.WriteRecordHeader(Header);
    }
    for (Integer Pos = 1; Pos <= FFieldCount; ++Pos) {
      const TDIRIDIFieldDefinition& Field = *FieldDefinition(Pos);
      Value.assign(Field.DataSize, 0);
      bool IsBlank = true;
      GetField(static_cast<Word>(Pos), Record.data(), Value.data(), IsBlank);
      if (IsBlank) {
        Writer.WriteNull();
      } else if (Field.DataType == DIRIDI_BLOB) {
        ReadBlobField(static_cast<Word>(Pos), Record.data(), false, Contents);
        Writer.WriteBlob(Contents);
      } else {
        Writer.WriteValue(Value.data(), Value.size());
      }
    }
  };

  TDIRIDITransferProgress Progress(*this);
  if (Mode == StreamModeChanges) {
    const Integer Used = PhysicalRecordsUsed();
    for (Integer Number = 1; Number <= Used; ++Number) {
      SetCurrentRecord(Number);
      std::copy_n(FCurrentRecord->Buffer(), FRecordSize, Record.begin());
      // A record of the copy keeps its number in the source table (0 for
      // one added to the copy).
      if (GetRecordStatus(Record.data()) != RecordStatusUsed) WriteRecord(GetRecordNo(Record.data()));
      Progress.Report(Number, Used);
    }
    RefreshRangeAndFilters();
  } else {
    const Integer Total = RecordCount();
    Integer Done = 0;
    SetToBegin();
    while (GetNextRecord(Record.data()) == 0) {
      PutRecordNo(Record.data(), FCurRecordNumber);
      WriteRecord(FCurRecordNumber);
      Progress.Report(++Done, Total);
    }
  }
  DestBuffer = Writer.Take();
  Progress.Finish();
}

}  // namespace diridi
