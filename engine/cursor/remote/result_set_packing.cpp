/*
 * Writes the state of an open local cursor into a reply message, in pieces that share nothing but
 * the message they append to. The order of the Pack calls is the layout, so a value added, dropped
 * or moved here has to change in the client's readers as well. Headers and definitions are first
 * laid into a zeroed array of fixed size and then appended whole, so bytes that a writer leaves
 * alone go out as zero. PeerVersion alters what is sent in two places: whether the table password
 * is present, and how the tokens of a computed field's expression are numbered.
 */
#include "engine/cursor/remote/result_set_packing.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/database/remote_table_info.h"
#include "engine/storage/remote/remote_versions.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_header.h"

namespace diridi {

void PackCursorIdentity(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Integer RemoteID) {
  Message.PackInteger(RemoteID);
  Message.PackString(Cursor.TableName());
  Message.PackBoolean(Cursor.Exclusive());
  Message.PackBoolean(Cursor.Temporary());
  Message.PackBoolean(Cursor.ResultSet());
  Message.PackBoolean(Cursor.SourceTable());
}

void PackStaticTableInfo(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Currency PeerVersion) {
  Message.PackBoolean(Cursor.ReadOnly());
  Message.PackBoolean(Cursor.MarkedReadOnly());
  TDIRIDIDataHeader Header;
  AnsiString Password;
  Cursor.GetDataHeader(Header, Password);
  std::array<Byte, DataHeaderSize> HeaderBytes{};
  PackDataHeader(Header, HeaderBytes.data());
  Message.Pack(HeaderBytes.data(), DataHeaderSize);
  // An older peer gets no placeholder: the first field definition follows the data header
  // directly.
  if (PeerVersion >= remote_version::OpenCursorTablePassword) Message.PackString(Password);
  std::array<Byte, FieldDefinitionSize> Slot{};
  for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    Slot.fill(0);
    PackFieldDefinition(*Cursor.GetPhysicalFieldDefinitionByPos(Pos), Slot.data(), TFieldDefinitionForm::File);
    Message.Pack(Slot.data(), FieldDefinitionSize);
  }
  TDIRIDIIndexHeader IndexHeader;
  Cursor.GetIndexHeader(IndexHeader);
  std::array<Byte, IndexHeaderSize> IndexBytes{};
  WriteIndexHeader(IndexHeader, IndexBytes.data());
  Message.Pack(IndexBytes.data(), IndexHeaderSize);
  std::array<Byte, IndexDefinitionSize> Definition{};
  // The upper bound is inclusive: an IndexCount of 2 sends slots 0, 1 and 2. A position without a
  // definition still goes out as a zeroed slot, so the ones after it keep their place.
  for (Integer Pos = 0; Pos <= IndexHeader.IndexCount; ++Pos) {
    Definition.fill(0);
    if (const TDIRIDIIndexDefinition* Index = Cursor.GetIndexDefinition(static_cast<Byte>(Pos))) {
      WriteIndexDefinition(*Index, Definition.data());
    }
    Message.Pack(Definition.data(), IndexDefinitionSize);
  }
  // Definition still holds the loop's last slot. Without clearing it, a table with no text index
  // would send that slot a second time.
  Definition.fill(0);
  if (const TDIRIDIIndexDefinition* Text = Cursor.GetIndexDefinition(TextIndexPos)) {
    WriteIndexDefinition(*Text, Definition.data());
  }
  Message.Pack(Definition.data(), IndexDefinitionSize);
  TDIRIDIBlobHeader BlobHeader;
  Cursor.GetBlobHeader(BlobHeader);
  std::array<Byte, BlobHeaderSize> BlobBytes{};
  WriteBlobHeader(BlobHeader, BlobBytes.data());
  Message.Pack(BlobBytes.data(), BlobHeaderSize);
}

void PackCursorInfo(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor) {
  // Packed once per record a read-ahead gives: the ten values are written
  // in one piece, each as its length and its bytes.
  const Integer Size = Cursor.BookmarkSize();
  // At is taken by reference and left just past the length; the caller writes the value there and
  // moves At on itself.
  const auto PutValue = [](Byte*& At, Integer Length) {
    PutInt32LE(At, Length);
    At += 4;
  };
  const auto PutInteger = [&PutValue](Byte*& At, Integer Value) {
    PutValue(At, 4);
    PutInt32LE(At, Value);
    At += 4;
  };
  // The writes below take 48 bytes for six integers, 12 for the double, 4 for the bookmark's
  // length and 10 for the two flags: 74 plus Size. The constant has to follow any value added or
  // removed here.
  Byte* At = Message.RawRoom(kCursorInfoFixedBytes + Size);
  PutInteger(At, Cursor.RecordNumber());
  PutInteger(At, Cursor.PhysicalRecordNumber());
  PutInteger(At, Cursor.RecordCount());
  PutInteger(At, Cursor.PhysicalRecordsUsed());
  PutInteger(At, Cursor.LastAutoIncID());
  PutValue(At, 8);
  PutDoubleLE(At, Cursor.LastUpdated());
  At += 8;
  PutInteger(At, Cursor.TotalRecordCount());
  PutValue(At, Size);
  // GetBookmark writes all BookmarkSize bytes.
  if (Size > 0) {
    Cursor.GetBookmark(At);
    At += Size;
  }
  PutValue(At, 1);
  *At++ = Cursor.IsBOF() ? 1 : 0;
  PutValue(At, 1);
  *At = Cursor.IsEOF() ? 1 : 0;
}

void PackResultSetFields(TDIRIDIOutgoingMessage& Message, TDIRIDICursor& Cursor, Currency PeerVersion) {
  const Word Count = Cursor.FieldCount();
  Message.PackWord(Count);
  std::array<Byte, FieldDefinitionSize> Slot{};
  std::vector<Byte> Packed;
  for (Integer Pos = 1; Pos <= Count; ++Pos) {
    const TDIRIDIFieldDefinition* Field = Cursor.FieldDefinition(Pos);
    // A missing definition is sent as a default one, so that the number of slots still matches
    // Count. The copy lets the tokens be cleared without touching the cursor's own definition.
    TDIRIDIFieldDefinition Copy = Field != nullptr ? *Field : TDIRIDIFieldDefinition{};
    Copy.ExpressionTokens.fill(0);
    Slot.fill(0);
    PackFieldDefinition(Copy, Slot.data(), TFieldDefinitionForm::Whole);
    Message.Pack(Slot.data(), FieldDefinitionSize);
    if (!Copy.ExpressionField) continue;
    // Packed is reused from field to field, so Size, not the vector's own length, says how much of
    // it belongs to this expression.
    const Integer Size = PackExpressionForPeer(Copy.ExpressionTree, Packed, UsesOldTokenNumbering(PeerVersion));
    Message.PackInteger(Size);
    Message.Pack(Packed.data(), Size);
  }
}

}  // namespace diridi
