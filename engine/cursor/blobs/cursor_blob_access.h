// TDIRIDIBlobCursor over a local TDIRIDICursor: its field lists, its
// table's blob file and records, its read lock and change detection, its
// table's signature counter and its errors. A remote cursor's table is not
// here: calls that need it raise 11280.
//
// Made for one call at a time; the cursor outlives it.
#pragma once

#include "engine/cursor/blobs/blob_cursor.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDITableManager;

class TDIRIDICursorBlobAccess : public TDIRIDIBlobCursor {
 public:
  explicit TDIRIDICursorBlobAccess(TDIRIDICursor& Cursor);

  Integer BlobFieldListCount(bool UsePhysicalFields) override;
  const TDIRIDIFieldDefinition* BlobFieldListDefinition(Word FieldNum, bool UsePhysicalFields) override;
  bool IsTextIndexField(const TDIRIDIFieldDefinition& Field) override;
  TDIRIDITableFileCursor* BlobFileCursor() override;
  void BeginTableRead() override;
  void ReadUnlockTable() override;
  bool ReadBlobContents(TDIRIDIBlobBuffer& Buffer) override;
  bool ReadStoredBlobField(Integer RecordNumber, Integer RecordID, const TDIRIDIFieldDefinition& Field,
                           Integer& BlockNumber, Integer& Signature) override;
  void WriteBlobContents(TDIRIDIBlobBuffer& Buffer) override;
  Integer NextBlobSignature() override;
  bool IsRemoteBlobCursor() override;
  void RemoteOpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields, bool SystemBlob,
                      bool NoRemoteCall, std::vector<Byte>& Contents) override;
  void RemoteFreeBlob(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields, bool SystemBlob) override;
  void RemoteFreeAllBlobs(bool ForceFree) override;
  [[noreturn]] void RaiseBlobError(Word Code, const AnsiString& FieldName) override;

 private:
  TDIRIDITableManager& Table();
  // A result set's field names the stored field it comes from.
  static Word PhysicalNumber(const TDIRIDIFieldDefinition& Field);

  TDIRIDICursor& FCursor;
};

}  // namespace diridi
