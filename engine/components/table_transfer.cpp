// Import, export and table streams of the table and query components: the
// dataset's transfers on the table's cursor (its own or a temporary one)
// or on the query's open result.
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/table_cursor.h"

namespace diridi {

namespace {
// Handed to each TTableCursor below as the message for a table component without a table name.
constexpr const char* kMissing = "Missing table name";
}  // namespace

// The four table methods share one pattern: a TTableCursor on the stack supplies the cursor, and
// the dataset's method of the same name does the transfer on it. The cursor object lives until the
// method returns or an error passes through, so what it holds is let go on both paths.
void TDIRIDITable::ImportTable(const WideString& ImportFileName, char16_t Delimiter, bool ReadHeaders,
                               const TStrings* FieldsToImport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  // The class name is needed: this method hides the dataset's overload that takes a cursor first.
  TDIRIDIDataSet::ImportTable(C.Get(), ImportFileName, Delimiter, ReadHeaders, FieldsToImport, DateFormat,
                              TimeFormat, DecSeparator);
}

void TDIRIDITable::ExportTable(const WideString& ExportFileName, char16_t Delimiter, bool WriteHeaders,
                               const TStrings* FieldsToExport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  TDIRIDIDataSet::ExportTable(C.Get(), ExportFileName, Delimiter, WriteHeaders, FieldsToExport, DateFormat,
                              TimeFormat, DecSeparator);
}

void TDIRIDITable::LoadFromStream(TStream& Stream) {
  // The cursor must exist before the stream is read, so a missing table name is reported with the
  // stream untouched.
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  TDIRIDIDataSet::LoadFromStream(C.Get(), Stream);
}

void TDIRIDITable::SaveToStream(TStream& Stream) {
  TTableCursor C(*this, dbTableOperation, true, false, kMissing);
  TDIRIDIDataSet::SaveToStream(C.Get(), Stream);
}

void TDIRIDIQuery::ImportTable(const WideString& ImportFileName, char16_t Delimiter, bool ReadHeaders,
                               const TStrings* FieldsToImport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  // Must come before Handle() is used: a query has no temporary cursor to fall back on, so a
  // closed one raises here, before the file is opened.
  CheckActive();
  TDIRIDIDataSet::ImportTable(Handle(), ImportFileName, Delimiter, ReadHeaders, FieldsToImport, DateFormat,
                              TimeFormat, DecSeparator);
}

void TDIRIDIQuery::ExportTable(const WideString& ExportFileName, char16_t Delimiter, bool WriteHeaders,
                               const TStrings* FieldsToExport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  CheckActive();
  TDIRIDIDataSet::ExportTable(Handle(), ExportFileName, Delimiter, WriteHeaders, FieldsToExport, DateFormat,
                              TimeFormat, DecSeparator);
}

void TDIRIDIQuery::LoadFromStream(TStream& Stream) {
  // The records go into the open result, so the query has to be opened first even when its result
  // is empty.
  CheckActive();
  TDIRIDIDataSet::LoadFromStream(Handle(), Stream);
}

void TDIRIDIQuery::SaveToStream(TStream& Stream) {
  // Raises before the stream is touched, so a closed query leaves the caller's stream as it was.
  CheckActive();
  TDIRIDIDataSet::SaveToStream(Handle(), Stream);
}

}  // namespace diridi
