// Import, export and table streams of the table and query components: the
// dataset's transfers on the table's cursor (its own or a temporary one)
// or on the query's open result.
#include "engine/components/params/params.h"
#include "engine/components/query/query.h"
#include "engine/components/table/table.h"
#include "engine/components/table/table_cursor.h"
#include "platform/dataset/streams.h"

namespace diridi {

// Moves table contents to and from files, streams and parameters. The table methods take a cursor
// through TTableCursor, so they also work on a closed table, while the query methods need an open
// result and pass its handle. Both then call the same TDIRIDIDataSet routines, which do the actual
// transfer. The parameter methods build on the stream methods: a table or query is saved to memory
// and kept as a blob, and the blob is loaded back the same way.
void TDIRIDITable::ImportTable(const WideString& ImportFileName, char16_t Delimiter, bool ReadHeaders,
                               const TStrings* FieldsToImport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  TDIRIDIDataSet::ImportTable(C.Get(), ImportFileName, Delimiter, ReadHeaders, FieldsToImport, DateFormat,
                              TimeFormat, DecSeparator);
}

void TDIRIDITable::ExportTable(const WideString& ExportFileName, char16_t Delimiter, bool WriteHeaders,
                               const TStrings* FieldsToExport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  TDIRIDIDataSet::ExportTable(C.Get(), ExportFileName, Delimiter, WriteHeaders, FieldsToExport, DateFormat,
                              TimeFormat, DecSeparator);
}

// The cursor is held by a local object, so it is released when the load ends, also when the stream
// raises an error halfway.
void TDIRIDITable::LoadFromStream(TStream& Stream) {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  TDIRIDIDataSet::LoadFromStream(C.Get(), Stream);
}

void TDIRIDITable::SaveToStream(TStream& Stream) {
  TTableCursor C(*this, dbTableOperation, true, false, MissingTableNameText);
  TDIRIDIDataSet::SaveToStream(C.Get(), Stream);
}

void TDIRIDIQuery::ImportTable(const WideString& ImportFileName, char16_t Delimiter, bool ReadHeaders,
                               const TStrings* FieldsToImport, const WideString& DateFormat,
                               const WideString& TimeFormat, char16_t DecSeparator) {
  // A query has no table name from which a temporary cursor could be made, so a closed one is
  // refused here before its handle is used.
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
  CheckActive();
  TDIRIDIDataSet::LoadFromStream(Handle(), Stream);
}

void TDIRIDIQuery::SaveToStream(TStream& Stream) {
  CheckActive();
  TDIRIDIDataSet::SaveToStream(Handle(), Stream);
}

// ---- Parameters holding a table stream ----

namespace {

// A template because the table and the query share no SaveToStream that takes just a stream; each
// supplies its own. The whole content passes through memory, so a large table needs room for the
// stream and for the parameter's blob.
template <typename TSource>
void AssignStream(TDIRIDIParam& Param, TSource& Source) {
  TMemoryStream Stream;
  Source.SaveToStream(Stream);
  Param.LoadFromStream(Stream, ftBlob);
}

// The reverse of AssignStream. The parameter is const and its bytes are copied into a new stream,
// so loading leaves its value unchanged.
template <typename TDest>
void LoadStream(const TDIRIDIParam& Param, TDest& Dest) {
  const AnsiString Bytes = Param.AsBlob();
  TMemoryStream Stream;
  // An empty blob skips the write, and the destination is then asked to load from an empty stream.
  if (!Bytes.empty()) Stream.WriteBuffer(Bytes.data(), static_cast<Integer>(Bytes.size()));
  Dest.LoadFromStream(Stream);
}

}  // namespace

// The source may be a closed table, which is read through a temporary cursor. The query overload
// below raises an error when the query is closed.
void TDIRIDIParam::Assign(TDIRIDITable& Source) { AssignStream(*this, Source); }
void TDIRIDIParam::Assign(TDIRIDIQuery& Source) { AssignStream(*this, Source); }
void TDIRIDIParam::AssignTo(TDIRIDITable& Dest) const { LoadStream(*this, Dest); }
void TDIRIDIParam::AssignTo(TDIRIDIQuery& Dest) const { LoadStream(*this, Dest); }

}  // namespace diridi
