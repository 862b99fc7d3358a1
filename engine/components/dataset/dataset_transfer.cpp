// Delimited-text import and export and table streams of the dataset over a
// cursor: the field lists, the progress events and the dataset's view
// after records arrived.
#include "engine/components/dataset/dataset.h"
#include "engine/components/dataset/dataset_events.h"
#include "engine/cursor/core/cursor.h"
#include "platform/dataset/dataset_text.h"
#include "platform/dataset/strings.h"

namespace diridi {

namespace {

// The progress event of one transfer, relayed from the cursor while the
// transfer runs.
using TTransferProgress = TDataSetEventScope<TDIRIDICursor>;

// Converts through a one-character string, since the ANSI form of a character may be empty or
// longer than one byte. An empty result becomes NUL, and of a longer one the first byte alone
// counts.
char AnsiChar(char16_t C) {
  const AnsiString A = ToAnsi(std::u16string_view(&C, 1));
  return A.empty() ? '\0' : A[0];
}

// Positions count from 1: a cursor with three fields is asked for 1, 2 and 3. The definitions are
// copied into the list.
std::vector<TDIRIDIFieldDefinition> AllFields(TDIRIDICursor& Cursor) {
  std::vector<TDIRIDIFieldDefinition> Fields;
  for (Integer Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Fields.push_back(*Cursor.GetFieldDefinitionByPos(Pos));
  return Fields;
}

}  // namespace

void TDIRIDIDataSet::ImportTable(TDIRIDICursor* Cursor, const WideString& FileToImport, char16_t Delimiter,
                                 bool ReadHeaders, const TStrings* FieldsToImport, const WideString& DateFormat,
                                 const WideString& TimeFormat, char16_t DecSeparator) {
  if (Active()) CheckBrowseMode();
  std::vector<TDIRIDIFieldDefinition> Fields;
  // Names given by the caller win, in their order, and those unknown to the cursor are passed
  // over. Without names, ReadHeaders hands the cursor an empty field list together with the flag,
  // while a file without headers is matched against all fields in cursor order.
  if (FieldsToImport != nullptr && FieldsToImport->Count() > 0) {
    for (Integer I = 0; I < FieldsToImport->Count(); ++I) {
      const AnsiString Name = ToAnsi(FieldsToImport->Strings(I));
      if (Cursor->FieldExists(Name)) Fields.push_back(*Cursor->GetFieldDefinitionByName(Name));
    }
  } else if (!ReadHeaders) {
    Fields = AllFields(*Cursor);
  }
  {
    // The block ends the relay before the dataset is resynchronized below, so progress is reported
    // for the transfer alone. It ends as well when the import throws, and then the resync is
    // skipped.
    TTransferProgress Progress(*Cursor, {this, &OnImportProgress});
    Cursor->ImportTable(ToAnsi(FileToImport), AnsiChar(Delimiter), Fields, ToAnsi(DateFormat),
                        ToAnsi(TimeFormat), AnsiChar(DecSeparator), ReadHeaders, Progress.WantProgress());
  }
  if (Active()) {
    // The transfer moved the cursor: back to the record the dataset shows.
    CursorPosChanged();
    // Comes after CursorPosChanged, which marks the known position as stale, and before Resync,
    // which reads the records again around the position restored here.
    UpdateCursorPos();
    Resync({});
  }
}

void TDIRIDIDataSet::ExportTable(TDIRIDICursor* Cursor, const WideString& ExportToFile, char16_t Delimiter,
                                 bool WriteHeaders, const TStrings* FieldsToExport, const WideString& DateFormat,
                                 const WideString& TimeFormat, char16_t DecSeparator) {
  std::vector<TDIRIDIFieldDefinition> Fields;
  // A null list and an empty one mean the same: every field in cursor order. Otherwise the
  // caller's order is the order of the list handed to the cursor.
  if (FieldsToExport != nullptr && FieldsToExport->Count() > 0) {
    for (Integer I = 0; I < FieldsToExport->Count(); ++I) {
      Fields.push_back(*Cursor->GetFieldDefinitionByName(ToAnsi(FieldsToExport->Strings(I))));
    }
  } else {
    Fields = AllFields(*Cursor);
  }
  TTransferProgress Progress(*Cursor, {this, &OnExportProgress});
  Cursor->ExportTable(ToAnsi(ExportToFile), AnsiChar(Delimiter), Fields, ToAnsi(DateFormat), ToAnsi(TimeFormat),
                      AnsiChar(DecSeparator), WriteHeaders, Progress.WantProgress());
}

void TDIRIDIDataSet::LoadFromStream(TDIRIDICursor* Cursor, TStream& Stream) {
  if (Active()) CheckBrowseMode();
  // The load takes the whole stream, wherever the caller left its position.
  Stream.SetPosition(0);
  const std::vector<Byte> Buffer = Stream.ReadRest();
  {
    TTransferProgress Progress(*Cursor, {this, &OnLoadFromStreamProgress});
    Cursor->LoadFromStream(Buffer.data(), static_cast<Integer>(Buffer.size()), 0, Progress.WantProgress(), false);
  }
  if (Active()) {
    // The transfer moved the cursor: back to the record the dataset shows.
    CursorPosChanged();
    UpdateCursorPos();
    Resync({});
  }
}

void TDIRIDIDataSet::SaveToStream(TDIRIDICursor* Cursor, TStream& Stream) {
  std::vector<Byte> Buffer;
  {
    // The table is collected in memory first. If the cursor throws, the target stream still has
    // its former content.
    TTransferProgress Progress(*Cursor, {this, &OnSaveToStreamProgress});
    Cursor->SaveToStream(Buffer, 0, Progress.WantProgress());
  }
  // Drops the former content, so that no tail stays behind a shorter table: 4 bytes saved over 10
  // leave a stream of 4. An empty buffer leaves the stream empty.
  Stream.SetSize(0);
  Stream.SetPosition(0);
  if (!Buffer.empty()) Stream.WriteBuffer(Buffer.data(), static_cast<Integer>(Buffer.size()));
}

}  // namespace diridi
