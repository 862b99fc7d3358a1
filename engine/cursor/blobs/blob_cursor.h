// What the blob operations of a cursor (cursor_blobs.h) need of the cursor
// itself: its field lists, its table's blob file and records under the
// cursor's read lock, the table's signature counter and the errors that
// name the table. The cursor implements it; tests implement it over a
// bare blob file.
//
// One thread at a time, as the cursor.
#pragma once

#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/blob_buffer.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/table_file_owner.h"

namespace diridi {

class TDIRIDIBlobCursor {
 public:
  virtual ~TDIRIDIBlobCursor() = default;

  // ---- Fields: the cursor's list, or the table's physical one ----

  virtual Integer BlobFieldListCount(bool UsePhysicalFields) = 0;
  // The field at position FieldNum (1-based); 9985 outside the list.
  virtual const TDIRIDIFieldDefinition* BlobFieldListDefinition(Word FieldNum, bool UsePhysicalFields) = 0;
  // True when the field's words are in the table's full-text index.
  virtual bool IsTextIndexField(const TDIRIDIFieldDefinition& Field) = 0;

  // ---- The local table ----

  // The cursor on whose behalf the blob file is read (the owner of the
  // blob buffers).
  virtual TDIRIDITableFileCursor* BlobFileCursor() = 0;
  // A table read, ended by ReadUnlockTable (also after a failure).
  virtual void BeginTableRead() = 0;
  virtual void ReadUnlockTable() = 0;
  // Reads Buffer's chain (BlockNumber with Signature) into its contents.
  // False when the chain is no longer the one the record named: another
  // process changed the table, or the first block carries another
  // signature; the cursor has then caught up with the table.
  virtual bool ReadBlobContents(TDIRIDIBlobBuffer& Buffer) = 0;
  // The field's block number and signature as the table's record
  // RecordNumber holds them now. False when that record is free or holds
  // another record than RecordID.
  virtual bool ReadStoredBlobField(Integer RecordNumber, Integer RecordID, const TDIRIDIFieldDefinition& Field,
                                   Integer& BlockNumber, Integer& Signature) = 0;
  // Writes Buffer's contents into its chain (made when it has none).
  virtual void WriteBlobContents(TDIRIDIBlobBuffer& Buffer) = 0;
  // The table's next blob signature (the counter wraps to 1).
  virtual Integer NextBlobSignature() = 0;

  // ---- A remote cursor: the blobs live on the server ----

  // True for a remote cursor. Its blobs are opened and closed by the
  // server, their contents come with the reply that opened them, and
  // posting sends them with the record instead of writing chains.
  virtual bool IsRemoteBlobCursor() { return false; }
  // Without NoRemoteCall: asks the server to open the field's blob
  // (request 640); RecordBuffer becomes the server's record buffer, whose
  // field names the server's open blob. Either way Contents := the blob
  // size and bytes that the current reply carries next.
  virtual void RemoteOpenBlob(Word /*FieldNum*/, Byte* /*RecordBuffer*/, Byte /*Mode*/, bool /*UsePhysicalFields*/,
                              bool /*SystemBlob*/, bool /*NoRemoteCall*/, std::vector<Byte>& /*Contents*/) {}
  // Asks the server to close its blob that the field names (request 650).
  virtual void RemoteFreeBlob(Word /*FieldNum*/, const Byte* /*RecordBuffer*/, bool /*UsePhysicalFields*/,
                              bool /*SystemBlob*/) {}
  // Asks the server to free its blobs (request 660).
  virtual void RemoteFreeAllBlobs(bool /*ForceFree*/) {}

  // Code, naming the table, its database and FieldName (when given).
  [[noreturn]] virtual void RaiseBlobError(Word Code, const AnsiString& FieldName = {}) = 0;
};

}  // namespace diridi
