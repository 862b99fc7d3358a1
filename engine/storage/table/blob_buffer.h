// TDIRIDIBlobBuffer: one open blob of a cursor, its whole contents in
// memory.
//
// A cursor opens a BLOB field of a record buffer into a blob buffer, keeps
// it in its blob handle table (the handle object's number is the blob's
// handle) and works on the memory copy; posting the record writes a dirty
// blob back to the blob file as a chain (blob_chain.h). The buffer owns
// its contents (uncompressed) and the copy saved at opening; it refers to
// the cursor and the field definition, which outlive it.
//
// Compression: a field with a compression level above 0 stores a non-empty
// blob in the form the engine manager's compression hook gives, and reads
// it back through the decompression hook (15001, 15002 on failure).
//
// Used by the thread that uses its cursor.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/table/blob_file.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

// Open modes of a blob.
inline constexpr Byte DIRIDI_BLOB_READ = 1;
inline constexpr Byte DIRIDI_BLOB_READWRITE = 2;
// A copy for trigger records and re-indexing: never written back.
inline constexpr Byte DIRIDI_BLOB_COPY = 3;

// The largest contents a blob may take. A blob is held whole in memory
// while open and travels whole in one message to a remote client, so it
// stays within the default largest remote message (512 MiB).
inline constexpr Integer MaxBlobSize = 512 * 1024 * 1024;

class TDIRIDIBlobBuffer : public TDIRIDIHandleObject {
 public:
  // Not dirty, no contents.
  explicit TDIRIDIBlobBuffer(TDIRIDITableFileCursor* Owner);

  TDIRIDITableFileCursor* Cursor() const { return FCursor; }

  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  Integer Signature() const { return FSignature; }
  void SetSignature(Integer Value) { FSignature = Value; }
  // The BLOB field; its Compression (0 none, 1..9) says how the contents
  // are stored.
  const TDIRIDIFieldDefinition* FieldDefinition() const { return FFieldDefinition; }
  void SetFieldDefinition(const TDIRIDIFieldDefinition* Value) { FFieldDefinition = Value; }
  Byte Compression() const { return FFieldDefinition != nullptr ? FFieldDefinition->Compression : 0; }
  // The first block of the chain; 0 while there is none.
  Integer BlockNumber() const { return FBlockNumber; }
  void SetBlockNumber(Integer Value) { FBlockNumber = Value; }
  Integer RecordNumber() const { return FRecordNumber; }
  void SetRecordNumber(Integer Value) { FRecordNumber = Value; }
  Byte OpenMode() const { return FOpenMode; }
  void SetOpenMode(Byte Value) { FOpenMode = Value; }
  bool EngineAllocated() const { return FEngineAllocated; }
  void SetEngineAllocated(bool Value) { FEngineAllocated = Value; }
  Integer RemoteID() const { return FRemoteID; }
  void SetRemoteID(Integer Value) { FRemoteID = Value; }

  Word UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

  // The contents.
  Byte* Buffer() { return FBuffer.data(); }
  const Byte* Buffer() const { return FBuffer.data(); }
  Integer Size() const { return static_cast<Integer>(FBuffer.size()); }
  // A new size marks the blob dirty; growth is zero-filled. A negative size
  // raises 10029.
  void SetSize(Integer Value);
  // The contents as opened (SaveBuffer).
  const Byte* OldBuffer() const { return FOldBuffer.data(); }
  Integer OldSize() const { return static_cast<Integer>(FOldBuffer.size()); }
  void SaveBuffer() { FOldBuffer = FBuffer; }

  // Replace the contents by their compressed or decompressed form, when
  // the field compresses and there are contents; the dirty flag stays.
  void CompressBuffer();
  void DecompressBuffer();

  // ---- The contents in a local blob file ----

  // Reads the chain at BlockNumber, which must carry Signature, and
  // decompresses it; the blob is then clean. False, with the contents
  // empty, when the chain changed under the reader (ReadBlobChain): the
  // cursor re-synchronises and reads again.
  bool ReadContents(TDIRIDIBlobFile& File);
  // Writes the contents (compressed for a compressing field; the buffer
  // keeps them uncompressed) with Signature to the chain at BlockNumber,
  // making the chain when there is none; an empty blob keeps its chain with
  // a stored length of 0. The blob is then clean.
  void WriteContents(TDIRIDIBlobFile& File);

 private:
  TDIRIDITableFileCursor* const FCursor;
  bool FIsDirty = false;
  Integer FSignature = 0;
  const TDIRIDIFieldDefinition* FFieldDefinition = nullptr;
  Integer FBlockNumber = 0;
  Integer FRecordNumber = 0;
  std::vector<Byte> FBuffer;
  std::vector<Byte> FOldBuffer;
  Byte FOpenMode = DIRIDI_BLOB_READ;
  Word FUseCount = 0;
  bool FEngineAllocated = false;
  Integer FRemoteID = 0;
};

}  // namespace diridi
