/*
 * Connects the platform's dataset to an engine cursor for field definitions, value conversion and
 * blobs. Blob access works on the active record buffer: an opened blob must be freed on the same
 * buffer, and streams register in FBlobStreams so that the dataset can cut them off before a
 * buffer or the cursor goes away. FModifiedBlobs remembers the fields whose written blobs stay
 * open until the edit ends.
 */
#include <cstring>
#include <utility>
#include <vector>

#include "engine/components/dataset/blob_stream.h"
#include "engine/components/dataset/dataset.h"
#include "engine/components/definitions/type_mapping.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/bcd.h"
#include "engine/foundation/values/little_endian.h"
#include "platform/dataset/dataset_text.h"

namespace diridi {

void TDIRIDIBaseDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool ToNative) {
  if (Field->DataType() != ftBCD) {
    TDataSet::DataConvert(Field, Source, Dest, ToNative);
    return;
  }
  if (ToNative) {
    // Platform Currency into the engine's BCD.
    std::memset(Dest, 0, BcdRecordSize);
    // Currency travels as a scaled 64-bit integer in little-endian order, so no floating-point
    // rounding takes place in either direction.
    const Currency Value = Currency::FromScaled(static_cast<LargeInt>(GetUInt64LE(static_cast<const Byte*>(Source))));
    CurrencyToBcd(static_cast<Byte>(Field->Size()), static_cast<Byte*>(Dest), Value);
  } else {
    PutUInt64LE(static_cast<Byte*>(Dest),
                static_cast<std::uint64_t>(BcdToCurrency(static_cast<const Byte*>(Source)).Scaled));
  }
}

Integer TDIRIDIBaseDataSet::GetFieldRecordSize(TField* Field) {
  if (FHandle != nullptr && Field->FieldNo() > 0) {
    const TDIRIDIFieldDefinition* D = PhysicalFields()
                                          ? FHandle->GetPhysicalFieldDefinition(static_cast<Word>(Field->FieldNo()))
                                          : FHandle->GetFieldDefinition(static_cast<Word>(Field->FieldNo()));
    // At least 8 bytes are reported: a 4-byte field gives 8, a 20-byte one 20.
    if (D != nullptr) return std::max<Integer>(D->DataSize, 8);
  }
  return std::max<Integer>(Field->DataSize(), 8);
}

void TDIRIDIBaseDataSet::AddFieldDefFromEngine(const TDIRIDIFieldDefinition& Definition) {
  const TFieldType Type = EngineToFieldType(Definition.DataType, Definition.SubType);
  // Skipping a type leaves a gap but shifts nothing, because the engine's own number is stored
  // below. If field 2 of 3 is unknown, the definitions carry 1 and 3.
  if (Type == ftUnknown) return;
  TFieldDef* Def = FieldDefs().AddFieldDef();
  Def->SetName(ToWide(Definition.FieldName));
  Def->SetDataType(Type);
  Def->SetSize(EngineFieldSize(Definition.DataType, Definition.Length, Definition.Decimals));
  TFieldAttributes Attributes;
  // An auto-increment field is not marked required even when the engine says so, so a record can
  // be posted without a value for it.
  if (Definition.Required && Type != ftAutoInc) Attributes.Include(faRequired);
  Def->SetAttributes(Attributes);
  Def->SetFieldNo(Definition.FieldNum);
}

Integer TDIRIDIBaseDataSet::GetBlobFieldData(Integer FieldNo, std::vector<Byte>& Buffer) {
  Byte* Record = GetActiveRecordBuffer();
  if (Record == nullptr || FHandle == nullptr) {
    Buffer.clear();
    return 0;
  }
  Integer Size = 0;
  FHandle->OpenBlob(static_cast<Word>(FieldNo), Record, 1, PhysicalFields(), false, Size, false);
  try {
    // The buffer only grows. With 100 bytes in it and a blob of 40, it stays at 100, so callers
    // must go by the returned size.
    if (static_cast<Integer>(Buffer.size()) < Size) Buffer.resize(static_cast<std::size_t>(Size));
    Integer Actual = 0;
    if (Size > 0) FHandle->GetBlob(static_cast<Word>(FieldNo), Record, 0, Buffer.data(), Size, Actual, PhysicalFields());
    Size = Actual;
  } catch (...) {
    // The open above has to be matched by a free on failure as well.
    FHandle->FreeBlob(static_cast<Word>(FieldNo), Record, PhysicalFields(), false);
    throw;
  }
  FHandle->FreeBlob(static_cast<Word>(FieldNo), Record, PhysicalFields(), false);
  return Size;
}

std::unique_ptr<TStream> TDIRIDIBaseDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TDIRIDIBlobStream>(Field, Mode);
}

void TDIRIDIBaseDataSet::DetachBlobStream(TDIRIDIBlobStream* Stream) {
  std::erase(FBlobStreams, Stream);
}

void TDIRIDIBaseDataSet::ReleaseBlobStreams(const Byte* Buffer) noexcept {
  // A null Buffer releases every stream. Release marks the stream, whose destructor then skips
  // DetachBlobStream, so the list is changed only here.
  std::erase_if(FBlobStreams, [Buffer](TDIRIDIBlobStream* Stream) {
    if (Buffer != nullptr && Stream->Buffer() != Buffer) return false;
    Stream->Release();
    return true;
  });
}

void TDIRIDIBaseDataSet::DiscardModifiedBlobs(Byte* Buffer) {
  // Must run before the release, which clears each stream's buffer and leaves written blobs open
  // for the loop below to free.
  for (const TDIRIDIBlobStream* Stream : FBlobStreams) {
    if (Stream->Buffer() == Buffer && Stream->Modified()) FModifiedBlobs.insert(Stream->FieldNo());
  }
  ReleaseBlobStreams(Buffer);
  if (FHandle == nullptr || Buffer == nullptr) return;
  // Emptied before freeing, so the set holds no stale fields even if a free throws.
  const std::set<Integer> Changed = std::exchange(FModifiedBlobs, {});
  for (const Integer FieldNo : Changed) {
    const Word Field = static_cast<Word>(FieldNo);
    // Streams that wrote the field while an earlier one was still open
    // opened it once each; the last free closes it without writing it.
    while (FHandle->ValidBlobHandle(Field, Buffer, PhysicalFields())) {
      FHandle->FreeBlob(Field, Buffer, PhysicalFields(), false);
    }
  }
}

void TDIRIDIBaseDataSet::CloseCursor() {
  // Releasing a stream may free its blob on the cursor, so it has to happen while the cursor still
  // exists.
  ReleaseBlobStreams();
  TDataSet::CloseCursor();
}

void TDIRIDIBaseDataSet::CloseBlob(TField* Field) {
  Byte* Record = GetActiveRecordBuffer();
  // Only fields with an engine number can have a blob on the cursor.
  if (FHandle != nullptr && Record != nullptr && Field->FieldNo() > 0) {
    FHandle->FreeBlob(static_cast<Word>(Field->FieldNo()), Record, PhysicalFields(), false);
  }
}

}  // namespace diridi
