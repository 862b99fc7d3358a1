// A table stand-in for the blob operation tests: a blob file in the
// in-memory database, stored record images, and three fields:
//
//   1  "Notes"   memo (BLOB, subtype 22), text-indexed   offset 25
//   2  "Count"   Integer                                 offset 34
//   3  "Picture" BLOB, compressed (level 6)              offset 39
//
// Records are 48 bytes. Posting follows the engine's order: new
// signatures, the chains written, block numbers back into the record, the
// record stored, the blobs closed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "engine/cursor/blobs/blob_cursor.h"
#include "engine/cursor/blobs/cursor_blobs.h"
#include "engine/foundation/containers/handle_objects.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_file.h"

namespace diridi::testing {

inline constexpr Word kNotes = 1;
inline constexpr Word kCount = 2;
inline constexpr Word kPicture = 3;
inline constexpr Integer kRecordSize = 48;

using TRecordImage = std::vector<Byte>;

class TBlobTable : public TDIRIDIBlobCursor, public TDIRIDITableFileOwner, public TDIRIDITableFileCursor {
 public:
  explicit TBlobTable(Integer BlockSize = 512);
  ~TBlobTable() override;

  // ---- TDIRIDIBlobCursor ----
  Integer BlobFieldListCount(bool UsePhysicalFields) override;
  const TDIRIDIFieldDefinition* BlobFieldListDefinition(Word FieldNum, bool UsePhysicalFields) override;
  bool IsTextIndexField(const TDIRIDIFieldDefinition& Field) override { return Field.FieldNum == kNotes; }
  TDIRIDITableFileCursor* BlobFileCursor() override { return this; }
  void BeginTableRead() override { ++FReadDepth; }
  void ReadUnlockTable() override { --FReadDepth; }
  bool ReadBlobContents(TDIRIDIBlobBuffer& Buffer) override;
  bool ReadStoredBlobField(Integer RecordNumber, Integer RecordID, const TDIRIDIFieldDefinition& Field,
                           Integer& BlockNumber, Integer& Signature) override;
  void WriteBlobContents(TDIRIDIBlobBuffer& Buffer) override { Buffer.WriteContents(FFile); }
  Integer NextBlobSignature() override { return ++FLastSignature; }
  [[noreturn]] void RaiseBlobError(Word Code, const AnsiString& FieldName = {}) override;

  // ---- TDIRIDITableFileOwner ----
  AnsiString TableName() const override { return "notes"; }
  AnsiString ProperDatabaseName() const override { return "Store"; }
  AnsiString ProperTableName() const override { return "notes"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  bool ForceBufferFlush() const override { return false; }
  TDIRIDICryptoContext* CryptoContext() override { return nullptr; }
  void CheckTablePassword(const TMD5Digest&) override {}

  // ---- TDIRIDITableFileCursor ----
  Integer GetRecordsToReadAhead(Byte) override { return 1; }
  Integer GetBlocksToReadAhead(Byte) override { return 8; }
  bool ReadLockTableChanged() override { return false; }
  void DoLog(const AnsiString&) override {}

  // ---- The test's view ----

  // A blank record buffer numbered RecordNumber with RecordID.
  TRecordImage NewRecord(Integer RecordNumber, Integer RecordID) const;
  // Writes the record's open blobs and stores its image (a copy of
  // Record with block numbers in its BLOB fields); the blobs are closed.
  void Post(TRecordImage& Record);
  // The stored image (as a cursor reads it before opening a blob).
  TRecordImage Read(Integer RecordNumber) const { return FStored.at(RecordNumber); }
  // The record slot freed (status 1), as a delete leaves it.
  void MarkFree(Integer RecordNumber) { FStored.at(RecordNumber)[0] = 1; }
  // Opens a BLOB field and returns its whole contents.
  std::vector<Byte> Contents(TRecordImage& Record, Word FieldNum, Byte Mode = DIRIDI_BLOB_READ);
  // Opens the field for writing and replaces its contents by Bytes.
  void Write(TRecordImage& Record, Word FieldNum, const std::vector<Byte>& Bytes);
  Integer OpenCount() const;

  const TDIRIDIFieldDefinition& Field(Word FieldNum) const { return FFields.at(FieldNum - 1); }
  TDIRIDIBlobFile& File() { return FFile; }

  TDIRIDIScopedEngineManager FManager{true};
  TDIRIDIHandleObjects FHandles{MaxOpenBlobs, false};
  TDIRIDICursorBlobs Blobs{FHandles, *this};
  Integer FReadDepth = 0;
  Integer FChangedChains = 0;
  Integer FLastSignature = 100;

 private:
  std::vector<TDIRIDIFieldDefinition> FFields;
  TDIRIDIBlobFile FFile{this};
  std::map<Integer, TRecordImage> FStored;
  bool FWrittenTo = false;
};

// The engine error code Action raises, 0 when it raises none.
Word ErrorOf(const std::function<void()>& Action);

std::vector<Byte> PatternBytes(Integer Size, Integer Seed);

}  // namespace diridi::testing
