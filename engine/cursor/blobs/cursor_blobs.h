// The blob handles of one cursor: BLOB fields of record buffers opened into
// blob buffers (blob_buffer.h) that hold the whole contents in memory,
// read and changed there, and written back as chains when the record is
// posted.
//
// While a blob is open in a record buffer, the field's block number is
// replaced by the negated handle of its buffer (blob_field.h), so every
// later call on that field of that buffer finds the same blob: a second
// open shares it (use count), and only the last free puts the block number
// back and frees it. A blob is opened in one of three modes: 1 read, 2 read
// and write (only these change), 3 a copy that is never written back.
//
// Opening reads the chain the record names. When the chain changed since
// the record was read (another process rewrote the blob: a new signature
// in its first block), the record is read again from the table: still the
// same record, its current chain is read (a second mismatch is 8963);
// deleted or replaced meanwhile, the open fails with 8708.
//
// The handle table is the cursor's (at most 256 open blobs: the 257th open
// raises 9494 before anything is asked or made); the buffers in it are owned by the
// table, and this class frees them when their blob closes. Field
// definitions given to the buffers are the cursor's and outlive them.
//
// A remote cursor's blobs are the server's: the server opens a blob and
// sends its contents with the reply, the client's buffer keeps the
// server's handle (RemoteID) beside its own, closing the last open tells
// the server, and posting sends the changed contents with the record.
//
// One thread at a time, as the cursor.
#pragma once

#include <vector>

#include "engine/cursor/blobs/blob_cursor.h"
#include "engine/foundation/base_types.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/remote/outgoing_message.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

// Room in a cursor's blob handle table.
inline constexpr Integer MaxOpenBlobs = 256;

class TDIRIDICursorBlobs {
 public:
  // Both outlive this object.
  TDIRIDICursorBlobs(TDIRIDIHandleObjects& BlobBuffers, TDIRIDIBlobCursor& Cursor);

  // The open blob with Handle; 10030 when there is none.
  TDIRIDIBlobBuffer& FindBlobBuffer(Integer Handle);

  // ---- One field of one record buffer ----

  // Opens the field's blob, or shares the blob already open in this
  // record buffer; NewSize := its size. A negative field value that names
  // no open blob is 9998.
  void OpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields, bool SystemBlob,
                Integer& NewSize, bool NoRemoteCall);
  // Closes one open; the last puts the block number back in the field.
  // 10030 when the field holds no open blob.
  void FreeBlob(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  // Copies up to ReadBytes bytes from Offset; ActualBytes := the bytes
  // there were (0 from or past the end).
  void GetBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, Byte* Buffer, Integer ReadBytes,
               Integer& ActualBytes, bool UsePhysicalFields);
  // Mode 2 only (otherwise nothing happens): writes WriteBytes bytes at
  // Offset, growing the blob (zero-filled) as needed.
  void PutBlob(Word FieldNum, Byte* RecordBuffer, Integer Offset, const Byte* Buffer, Integer WriteBytes,
               bool UsePhysicalFields);
  // Mode 2 only: the blob's size becomes NewBytes.
  void TruncateBlob(Word FieldNum, Byte* RecordBuffer, Integer NewBytes, bool UsePhysicalFields);
  void GetBlobSize(Word FieldNum, Byte* RecordBuffer, Integer& Size, bool UsePhysicalFields);
  // True when the field holds the handle of an open blob.
  bool ValidBlobHandle(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields);

  // The whole contents of the field's blob, opened for reading and closed
  // again (the value of a BLOB column in an expression). The record buffer
  // is left as it came.
  void ReadBlobField(Word FieldNum, Byte* RecordBuffer, bool UsePhysicalFields, std::vector<Byte>& Contents);

  // ---- Steps of posting, cancelling and closing a record ----

  // Every stored BLOB field opened for writing by the engine and emptied.
  void DeleteAllBlobs(Byte* RecordBuffer);
  // Every BLOB field's block number and signature from Source to Dest.
  void CopyBlobBlocks(const Byte* SourceRecordBuffer, Byte* DestRecordBuffer, bool UsePhysicalFields);
  // Every open blob but copies puts its block number into its field;
  // with ReuseBlockNumbers a blob without a chain takes the field's.
  void UpdateBlobBlocks(Byte* RecordBuffer, bool ReuseBlockNumbers, bool UsePhysicalFields);
  // Every changed blob but copies gets the table's next signature, in the
  // blob and in its field.
  void UpdateBlobSignatures(Byte* RecordBuffer, bool UsePhysicalFields);
  // Writes every changed blob but copies; they must all belong to one
  // record (else 8963, before anything is written). True when any was.
  bool WriteDirtyBlobs();
  // A remote cursor's form of WriteDirtyBlobs: the changed blobs but
  // copies go into the post request being built, for the server to write:
  // their count (4 bytes), then for each the server's handle (4),
  // EngineAllocated (1), the size (4) and, when not empty, the contents.
  void PackDirtyBlobs(TDIRIDIOutgoingMessage& Message);
  // Closes the engine's opens and the unchanged blobs of the record's
  // fields; the application's changed blobs stay open.
  void CancelAllBlobs(Byte* RecordBuffer);
  // Frees the blobs the engine opened (all with ForceFree); record
  // buffers are not touched.
  void FreeAllBlobs(bool ForceFree, bool NoRemoteCall);
  // Every BLOB field opened as a copy (mode 3).
  void CreateBlobCopies(Byte* RecordBuffer, bool UsePhysicalFields);
  // One use of every blob open in the record's fields given back.
  void ReleaseRecordBlobs(Byte* RecordBuffer, bool UsePhysicalFields);

 private:
  const TDIRIDIFieldDefinition& BlobField(Word FieldNum, bool UsePhysicalFields);
  // The open blob of a field value: 10030 unless it names one.
  TDIRIDIBlobBuffer& BlobOfField(Integer Value);
  // The open blob a field value names, or nullptr.
  TDIRIDIBlobBuffer* OpenBlobOfField(Integer Value) const;
  // The open blobs, in handle order.
  std::vector<TDIRIDIBlobBuffer*> OpenBlobs() const;
  // The changed blobs but copies; 8963 unless they belong to one record.
  std::vector<TDIRIDIBlobBuffer*> DirtyBlobs();
  void ReadBlobContents(TDIRIDIBlobBuffer& Blob, Byte* RecordBuffer, const TDIRIDIFieldDefinition& Field);
  void CloseBlob(TDIRIDIBlobBuffer* Blob);
  // The field shows the blob's handle again (blank when it is empty).
  void ShowHandle(Byte* RecordBuffer, const TDIRIDIFieldDefinition& Field, const TDIRIDIBlobBuffer& Blob);
  template <typename TAction>
  void ForEachBlobField(bool UsePhysicalFields, TAction Action);

  TDIRIDIHandleObjects& FBlobBuffers;
  TDIRIDIBlobCursor& FCursor;
};

}  // namespace diridi
