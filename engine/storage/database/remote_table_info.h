// What a remote cursor learns of its table and of its own state from the
// server's replies: the table's static information (sent when a cursor
// opens), its changing information and the cursor information that ends
// most cursor replies.
//
// Static information, in this order (each item one value of the reply):
//
//   ReadOnly, MarkedReadOnly             1 byte each
//   data header                          512 bytes
//   table password                       text (servers 4.16 and later)
//   FieldCount field definitions         768 bytes each
//   index header                         512 bytes
//   index slots 0..IndexCount            768 bytes each
//   index slot 31                        768 bytes
//   blob header                          512 bytes
//
// Changing information: records in the data file, LastAutoIncID (Integer
// each), LastUpdated (date-time), RecordCount (Integer).
//
// Cursor information: logical record number, physical record number,
// record count (Integer each), the changing information, the bookmark
// (BookmarkSize bytes), BOF, EOF (1 byte each).
//
// Everything is checked before it is used: at most 1,024 fields, each of a
// known type with the DataSize of its type and length and lying inside the
// record; at most 30 secondary indexes; counts not negative. A reply that
// breaks any of this, or a value of the wrong length, is 15002
// (DIRIDI_UNCOMPRESS), as every malformed message is.
//
// Pure functions over a received message; any thread.
#pragma once

#include <array>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/remote/incoming_message.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

struct TDIRIDIRemoteTableInfo {
  bool ReadOnly = false;
  bool MarkedReadOnly = false;
  TDIRIDIDataHeader DataHeader;
  AnsiString Password;
  std::vector<TDIRIDIFieldDefinition> Fields;
  TDIRIDIIndexHeader IndexHeader;
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  TDIRIDIBlobHeader BlobHeader;
  // The areas as they came, for the table files that take them whole:
  // the data header, the field definitions, the index header, the index
  // slots 0..IndexCount followed by slot 31.
  std::array<Byte, DataHeaderSize> DataHeaderBytes{};
  std::vector<Byte> FieldBytes;
  std::array<Byte, IndexHeaderSize> IndexHeaderBytes{};
  std::vector<Byte> IndexBytes;
};

struct TDIRIDIVariableTableInfo {
  Integer PhysicalRecordsUsed = 0;
  Integer LastAutoIncID = 0;
  TDateTime LastUpdated = 0;
  Integer RecordCount = 0;
};

struct TDIRIDICursorInfo {
  Integer SequenceNumber = 0;
  Integer RecordNumber = 0;
  Integer RecordCount = 0;
  TDIRIDIVariableTableInfo Table;
  std::vector<Byte> Bookmark;
  bool IsBOF = false;
  bool IsEOF = false;
};

// The bytes of a cursor information besides its bookmark: ten lengths,
// six Integers, a date-time and two Booleans.
constexpr Integer kCursorInfoFixedBytes = 10 * 4 + 6 * 4 + 8 + 2;

void UnpackStaticTableInfo(TDIRIDIIncomingMessage& Reply, bool WithPassword, TDIRIDIRemoteTableInfo& Info);
void UnpackVariableTableInfo(TDIRIDIIncomingMessage& Reply, TDIRIDIVariableTableInfo& Info);
// Steps over one cursor information without reading it (its values'
// lengths are checked as any value's).
void SkipCursorInfo(TDIRIDIIncomingMessage& Reply);
// The changing information into a data header the way a remote table keeps
// it (NextEndingRecord one past the records, LastUpdated in the header's
// own form).
void ApplyVariableTableInfo(const TDIRIDIVariableTableInfo& Info, TDIRIDIDataHeader& Header);
// A BookmarkSize below 0 takes the bookmark at the length it was sent
// (a cursor being opened knows its index only after the cursor
// information); the caller bounds it.
void UnpackCursorInfo(TDIRIDIIncomingMessage& Reply, Integer BookmarkSize, TDIRIDICursorInfo& Info);

}  // namespace diridi
