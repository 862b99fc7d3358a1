// ExportTable: the cursor's visible records as delimited text, one line per
// record ended by CR LF, the given fields' values separated by the
// delimiter; strings quoted, nulls and blobs empty.
#include <cstring>
#include <string_view>

#include "engine/cursor/records/field_data.h"
#include "engine/cursor/transfer/delimited_values.h"
#include "engine/cursor/transfer/transfer_file.h"
#include "engine/cursor/transfer/transfer_progress.h"
#include "engine/cursor/transfer/transfer_remote.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"

namespace diridi {

// Walks the cursor from its first record and turns the chosen fields into text, or hands the whole
// job to the server when the cursor is remote. Locally the field list is resolved before the file
// is created, so an empty list is reported before an existing file is emptied. Each record then
// passes from the cursor's record buffer through one reused value buffer into the writer, which
// stages the text for the file. The result is the number of records written, without the header
// line; a remote export returns 0.
Integer TDIRIDICursor::ExportTable(const AnsiString& FileName, char Delimiter,
                                   const std::vector<TDIRIDIFieldDefinition>& FieldDefinitions,
                                   const AnsiString& DateFormat, const AnsiString& TimeFormat, char DecimalSeparator,
                                   bool WriteHeaders, bool SendProgress) {
  CheckOpen();
  const TDIRIDITextTransfer Transfer{FileName,
                                     Delimiter,
                                     &FieldDefinitions,
                                     {DateFormat, TimeFormat, DecimalSeparator},
                                     WriteHeaders,
                                     SendProgress};
  if (IsRemote()) {
    RemoteTextTransfer(*this, REQUEST_EXPORTTABLE, Transfer);
    return 0;
  }
  const auto RaiseExportError = [this](const AnsiString& Message, const AnsiString& FieldName = {}) {
    GetEngineManager().RaiseError(DIRIDI_EXPORTERROR, {}, {}, ProperDatabaseName(), ProperTableName(), FieldName,
                                  {}, Message);
  };
  if (FieldDefinitions.empty()) RaiseExportError("No fields specified for export data");
  // The cursor's own definitions: a caller's copy selects the field only.
  std::vector<const TDIRIDIFieldDefinition*> Fields;
  for (const TDIRIDIFieldDefinition& Given : FieldDefinitions) Fields.push_back(GetFieldDefinition(Given.FieldNum));

  // Creating the file empties an existing one, so the field checks above have to come first.
  TDIRIDITransferFile File(*this, FileName, true);
  TDIRIDITextFileWriter Writer(File);
  const auto EndValue = [&](std::size_t Index) {
    // With three fields, indexes 0 and 1 are followed by the delimiter and index 2 by the line
    // end.
    if (Index + 1 < Fields.size()) {
      Writer.Append(Delimiter);
    } else {
      Writer.Append("\r\n");
    }
  };
  SetToBegin();
  if (WriteHeaders) {
    for (std::size_t I = 0; I < Fields.size(); ++I) {
      Writer.AppendQuoted(Fields[I]->FieldName);
      EndValue(I);
    }
  }
  TDIRIDITransferProgress Progress(*this);
  const Integer Total = RecordCount();
  std::vector<Byte> Value;
  std::vector<Byte> Scratch;
  AnsiString ValueString;
  Integer Written = 0;
  // Each record is formatted from the cursor's own copy of it, numbers and
  // strings straight into the output.
  const char Separator = Transfer.Formats.DecimalSeparator;
  while (GetNextRecord(nullptr) == 0) {
    const Byte* Record = CurrentRecordBuffer();
    for (std::size_t I = 0; I < Fields.size(); ++I) {
      const TDIRIDIFieldDefinition& Field = *Fields[I];
      // The buffer only grows, so after the widest field has been read no further allocation is
      // needed.
      if (Value.size() < Field.DataSize) Value.resize(Field.DataSize);
      bool IsBlank = true;
      ReadFieldData(Field, Record, IsBlank, Value.data());
      if (!IsBlank && Field.DataType != DIRIDI_BLOB) {
        if (Field.DataType == DIRIDI_STRING) {
          // A string may fill its whole data size without a closing zero, so the search for the
          // end stops at DataSize.
          const auto* Text = reinterpret_cast<const char*>(Value.data());
          Writer.AppendQuoted(std::string_view(Text, strnlen(Text, Field.DataSize)));
        } else if (const std::size_t Length =
                       PlainNumberText(Field, Value.data(), Separator, Writer.Room(PlainNumberRoom))) {
          Writer.Advance(Length);
        } else {
          if (!ValueText(Field, Value.data(), Transfer.Formats, Scratch, ValueString)) {
            RaiseExportError("Error exporting data value", Field.FieldName);
          }
          Writer.Append(ValueString);
        }
      }
      // Runs for null and blob fields too, so that the columns stay aligned: 7, null and 2.5 with
      // a comma delimiter give 7,,2.5.
      EndValue(I);
    }
    ++Written;
    Progress.Report(Written, Total);
  }
  // The writer does not flush when it is destroyed; without this call the text still staged would
  // be missing from the file.
  Writer.Flush();
  Progress.Finish();
  return Written;
}

}  // namespace diridi
