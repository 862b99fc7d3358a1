#include "engine/cursor/blobs/blob_expression_value.h"

#include <algorithm>
#include <vector>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"

namespace diridi {

void ReadBlobExpressionValue(TDIRIDICursor& Cursor, const TDIRIDIFieldDefinition& Field, Word FieldNum,
                             const Byte* RecordBuffer, bool UsePhysicalFields, TDIRIDIExprToken& FieldToken) {
  const bool Memo = Field.SubType == DIRIDI_MEMO;
  std::vector<Byte> Contents;
  FieldToken.IsNull = BlobFieldIsBlank(RecordBuffer, Field);
  if (!FieldToken.IsNull) {
    // Opening a blob writes its handle into the record: a copy takes it,
    // so that the caller's record (a stored image, or one being edited
    // with its own blobs open) stays as it is.
    const Integer Size = UsePhysicalFields ? Cursor.PhysicalRecordSize() : Cursor.RecordSize();
    std::vector<Byte> Record(RecordBuffer, RecordBuffer + Size);
    Cursor.ReadBlobField(FieldNum, Record.data(), UsePhysicalFields, Contents);
  }
  const auto Length = static_cast<Integer>(Contents.size());
  FieldToken.SetDataSize(Memo ? Length + 1 : Length);
  std::copy(Contents.begin(), Contents.end(), FieldToken.Value());
  if (Memo) FieldToken.Value()[Length] = 0;
}

}  // namespace diridi
