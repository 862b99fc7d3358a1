#include "engine/storage/database/remote_table_info.h"

#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/little_endian.h"

namespace diridi {
namespace {

// One fixed-size area of the reply, which must be exactly Size bytes.
template <Integer Size>
std::array<Byte, Size> UnpackArea(TDIRIDIIncomingMessage& Reply) {
  std::array<Byte, Size> Area{};
  Reply.UnpackExact(Area.data(), Size);
  return Area;
}

// A field the cursor can use: a known type whose DataSize is the one its
// type and length give, and a stored value inside the record.
bool FieldFits(const TDIRIDIFieldDefinition& Field, Integer RecordLength) {
  if (!IsDataType(Field.DataType)) return false;
  if (Field.DataSize != CalcDataSize(Field.DataType, Field.SubType, Field.Length)) return false;
  if (Field.ExpressionField) return true;
  return Field.Offset >= RecordHeaderSize && Field.Offset + 1 + Field.DataSize <= RecordLength;
}

}  // namespace

void UnpackStaticTableInfo(TDIRIDIIncomingMessage& Reply, bool WithPassword, TDIRIDIRemoteTableInfo& Info) {
  Info.ReadOnly = Reply.UnpackBoolean();
  Info.MarkedReadOnly = Reply.UnpackBoolean();
  if (Info.MarkedReadOnly) Info.ReadOnly = true;
  Info.DataHeaderBytes = UnpackArea<DataHeaderSize>(Reply);
  UnpackDataHeader(Info.DataHeaderBytes.data(), Info.DataHeader);
  Info.Password.clear();
  if (WithPassword) Reply.UnpackString(Info.Password);
  if (Info.DataHeader.FieldCount > MaxFieldCount) RaiseMalformedMessage();
  Info.Fields.assign(Info.DataHeader.FieldCount, TDIRIDIFieldDefinition());
  Info.FieldBytes.clear();
  for (TDIRIDIFieldDefinition& Field : Info.Fields) {
    const auto Slot = UnpackArea<FieldDefinitionSize>(Reply);
    Info.FieldBytes.insert(Info.FieldBytes.end(), Slot.begin(), Slot.end());
    UnpackFieldDefinition(Slot.data(), Field, TFieldDefinitionForm::Whole);
    // The expression is rebuilt by the cursor, never taken from the reply.
    Field.ExpressionTokens.fill(0);
    Field.ExpressionTree = nullptr;
    if (!FieldFits(Field, Info.DataHeader.RecordLength)) RaiseMalformedMessage();
  }
  Info.IndexHeaderBytes = UnpackArea<IndexHeaderSize>(Reply);
  Info.IndexHeader = ReadIndexHeader(Info.IndexHeaderBytes.data());
  if (Info.IndexHeader.IndexCount > MaxSecondaryIndexes) RaiseMalformedMessage();
  Info.Indexes.fill(TDIRIDIIndexDefinition());
  Info.IndexBytes.clear();
  for (Integer Slot = 0; Slot <= Info.IndexHeader.IndexCount; ++Slot) {
    const auto Definition = UnpackArea<IndexDefinitionSize>(Reply);
    Info.IndexBytes.insert(Info.IndexBytes.end(), Definition.begin(), Definition.end());
    Info.Indexes[static_cast<std::size_t>(Slot)] = ReadIndexDefinition(Definition.data());
  }
  const auto Text = UnpackArea<IndexDefinitionSize>(Reply);
  Info.IndexBytes.insert(Info.IndexBytes.end(), Text.begin(), Text.end());
  Info.Indexes[TextIndexPos] = ReadIndexDefinition(Text.data());
  const auto Blob = UnpackArea<BlobHeaderSize>(Reply);
  Info.BlobHeader = ReadBlobHeader(Blob.data());
}

namespace {

// Counts a table can have: none negative, no more records than slots used.
bool PossibleCounts(const TDIRIDIVariableTableInfo& Info) {
  return Info.PhysicalRecordsUsed >= 0 && Info.RecordCount >= 0 && Info.RecordCount <= Info.PhysicalRecordsUsed;
}

}  // namespace

void UnpackVariableTableInfo(TDIRIDIIncomingMessage& Reply, TDIRIDIVariableTableInfo& Info) {
  Info.PhysicalRecordsUsed = Reply.UnpackInteger();
  Info.LastAutoIncID = Reply.UnpackInteger();
  Info.LastUpdated = Reply.UnpackDateTime();
  Info.RecordCount = Reply.UnpackInteger();
  if (!PossibleCounts(Info)) RaiseMalformedMessage();
}

void ApplyVariableTableInfo(const TDIRIDIVariableTableInfo& Info, TDIRIDIDataHeader& Header) {
  Header.NextEndingRecord = Info.PhysicalRecordsUsed + 1;
  Header.LastAutoIncID = Info.LastAutoIncID;
  Header.LastUpdated = Info.LastUpdated - LastUpdatedDelta;
  Header.RecordCount = Info.RecordCount;
}

void SkipCursorInfo(TDIRIDIIncomingMessage& Reply) {
  // Sequence number, record number, record count, the four values of the
  // table information, the bookmark, BOF and EOF.
  for (int Value = 0; Value < 10; ++Value) Reply.SkipUnpack();
}

namespace {

// A cursor information of the usual shape (every value of its length, the
// bookmark BookmarkSize bytes), read in one piece; False, nothing read,
// for any other, which the value-by-value reading judges.
bool UnpackUsualCursorInfo(TDIRIDIIncomingMessage& Reply, Integer BookmarkSize, TDIRIDICursorInfo& Info) {
  const Integer Total = kCursorInfoFixedBytes + BookmarkSize;
  const Byte* At = Reply.PeekRaw(Total);
  if (At == nullptr) return false;
  constexpr Integer kBookmarkAt = 7 * 4 + 6 * 4 + 8;
  const Byte* Bookmark = At + kBookmarkAt;
  const Byte* Tail = Bookmark + 4 + BookmarkSize;
  if (GetInt32LE(At) != 4 || GetInt32LE(At + 8) != 4 || GetInt32LE(At + 16) != 4 || GetInt32LE(At + 24) != 4 ||
      GetInt32LE(At + 32) != 4 || GetInt32LE(At + 40) != 8 || GetInt32LE(At + 52) != 4 ||
      GetInt32LE(Bookmark) != BookmarkSize || GetInt32LE(Tail) != 1 || GetInt32LE(Tail + 5) != 1) {
    return false;
  }
  TDIRIDIVariableTableInfo Table;
  Table.PhysicalRecordsUsed = GetInt32LE(At + 28);
  Table.LastAutoIncID = GetInt32LE(At + 36);
  Table.LastUpdated = GetDoubleLE(At + 44);
  Table.RecordCount = GetInt32LE(At + 56);
  if (!PossibleCounts(Table)) return false;
  Info.SequenceNumber = GetInt32LE(At + 4);
  Info.RecordNumber = GetInt32LE(At + 12);
  Info.RecordCount = GetInt32LE(At + 20);
  Info.Table = Table;
  Info.Bookmark.assign(Bookmark + 4, Bookmark + 4 + BookmarkSize);
  Info.IsBOF = Tail[4] != 0;
  Info.IsEOF = Tail[9] != 0;
  Reply.SkipRaw(Total);
  return true;
}

}  // namespace

void UnpackCursorInfo(TDIRIDIIncomingMessage& Reply, Integer BookmarkSize, TDIRIDICursorInfo& Info) {
  if (BookmarkSize >= 0 && UnpackUsualCursorInfo(Reply, BookmarkSize, Info)) return;
  Info.SequenceNumber = Reply.UnpackInteger();
  Info.RecordNumber = Reply.UnpackInteger();
  Info.RecordCount = Reply.UnpackInteger();
  UnpackVariableTableInfo(Reply, Info.Table);
  if (BookmarkSize < 0) {
    Info.Bookmark = Reply.UnpackBytes();
  } else {
    Info.Bookmark.assign(static_cast<std::size_t>(BookmarkSize), 0);
    Reply.UnpackExact(Info.Bookmark.data(), BookmarkSize);
  }
  Info.IsBOF = Reply.UnpackBoolean();
  Info.IsEOF = Reply.UnpackBoolean();
}

}  // namespace diridi
