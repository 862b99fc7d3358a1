/*
 * Answers what the blob rules ask by passing each request to one cursor or, for stored data, to
 * that cursor's table manager. Table() guards the second path: it raises for a remote cursor or
 * one without a table manager, so the blob file and stored records are reached only through a
 * local table. When a chain read fails, the cursor first catches up with the table, and
 * ReadStoredBlobField can then supply the current block number and signature.
 */
#include "engine/cursor/blobs/cursor_blob_access.h"

#include <string>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database/table_manager.h"

namespace diridi {

TDIRIDICursorBlobAccess::TDIRIDICursorBlobAccess(TDIRIDICursor& Cursor) : FCursor(Cursor) {}

Integer TDIRIDICursorBlobAccess::BlobFieldListCount(bool UsePhysicalFields) {
  return UsePhysicalFields ? Table().FieldCount() : FCursor.FieldCount();
}

const TDIRIDIFieldDefinition* TDIRIDICursorBlobAccess::BlobFieldListDefinition(Word FieldNum,
                                                                              bool UsePhysicalFields) {
  const TDIRIDIFieldDefinition* Field = nullptr;
  // Positions start at 1: with three fields, 1 to 3 are looked up, while 0 and 4 leave Field null
  // and raise below.
  if (FieldNum >= 1 && FieldNum <= BlobFieldListCount(UsePhysicalFields)) {
    Field = UsePhysicalFields ? Table().GetFieldDefinitionByPos(FieldNum) : FCursor.FieldDefinition(FieldNum);
  }
  if (Field == nullptr) FCursor.RaiseCursorError(DIRIDI_OUTOFRANGE, std::to_string(FieldNum));
  return Field;
}

bool TDIRIDICursorBlobAccess::IsTextIndexField(const TDIRIDIFieldDefinition& Field) {
  return FCursor.IsTextIndexField(PhysicalNumber(Field));
}

TDIRIDITableFileCursor* TDIRIDICursorBlobAccess::BlobFileCursor() { return &FCursor; }

void TDIRIDICursorBlobAccess::BeginTableRead() { FCursor.BeginTableRead(); }

void TDIRIDICursorBlobAccess::ReadUnlockTable() { FCursor.ReadUnlockTable(); }

bool TDIRIDICursorBlobAccess::ReadBlobContents(TDIRIDIBlobBuffer& Buffer) {
  if (Buffer.ReadContents(Table().BlobFile())) return true;
  // Another process rewrote the chain: catch up with the table before the
  // record is read again.
  FCursor.ReadLockTableChanged();
  FCursor.DetectTableChanges();
  // Buffer still names the old chain at this point. It needs the block number and signature now
  // stored before another attempt can succeed.
  return false;
}

bool TDIRIDICursorBlobAccess::ReadStoredBlobField(Integer RecordNumber, Integer RecordID,
                                                  const TDIRIDIFieldDefinition& Field, Integer& BlockNumber,
                                                  Integer& Signature) {
  TDIRIDITableManager& Manager = Table();
  // A number outside the used range counts as a vanished record: with 5 records used, 0 and 6
  // return false and leave both outputs unset.
  if (RecordNumber < 1 || RecordNumber > Manager.PhysicalRecordsUsed()) return false;
  // The stored definition supplies the offset for the reads below, because a result set's field
  // can lie elsewhere in its own record than in the table's.
  const TDIRIDIFieldDefinition* Stored = Manager.GetFieldDefinitionByNumber(PhysicalNumber(Field));
  if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_OUTOFRANGE, Field.FieldName);
  TDIRIDIRecord* Record = nullptr;
  // A read that meets another process's change is made once more.
  if (!Manager.GetRecord(&FCursor, RecordNumber, false, 1, Record) &&
      !Manager.GetRecord(&FCursor, RecordNumber, false, 1, Record)) {
    return false;
  }
  // The record number alone proves nothing, since the slot may have been freed or given to another
  // record meanwhile.
  const bool Same = Record->Status() != RecordStatusFree && Record->ID() == RecordID;
  if (Same) {
    BlockNumber = GetBlobFieldValue(Record->Buffer(), *Stored);
    Signature = GetBlobFieldSignature(Record->Buffer(), *Stored);
  }
  // The record goes back whether or not it matched. Both integers are copied out before this,
  // while its buffer is still held.
  Manager.PutRecord(Record);
  return Same;
}

void TDIRIDICursorBlobAccess::WriteBlobContents(TDIRIDIBlobBuffer& Buffer) { Buffer.WriteContents(Table().BlobFile()); }

Integer TDIRIDICursorBlobAccess::NextBlobSignature() { return FCursor.NextBlobSignature(); }

bool TDIRIDICursorBlobAccess::IsRemoteBlobCursor() { return FCursor.IsRemote(); }

void TDIRIDICursorBlobAccess::RemoteOpenBlob(Word FieldNum, Byte* RecordBuffer, Byte Mode, bool UsePhysicalFields,
                                             bool SystemBlob, bool NoRemoteCall, std::vector<Byte>& Contents) {
  FCursor.RemoteOpenBlob(FieldNum, RecordBuffer, Mode, UsePhysicalFields, SystemBlob, NoRemoteCall, Contents);
}

void TDIRIDICursorBlobAccess::RemoteFreeBlob(Word FieldNum, const Byte* RecordBuffer, bool UsePhysicalFields,
                                             bool SystemBlob) {
  FCursor.RemoteFreeBlob(FieldNum, RecordBuffer, UsePhysicalFields, SystemBlob);
}

void TDIRIDICursorBlobAccess::RemoteFreeAllBlobs(bool ForceFree) { FCursor.RemoteFreeAllBlobs(ForceFree); }

void TDIRIDICursorBlobAccess::RaiseBlobError(Word Code, const AnsiString& FieldName) {
  FCursor.RaiseCursorError(Code, FieldName);
}

TDIRIDITableManager& TDIRIDICursorBlobAccess::Table() {
  if (FCursor.TableManager() == nullptr || FCursor.IsRemote()) FCursor.RaiseCursorError(DIRIDI_REMOTECONNECT);
  return *FCursor.TableManager();
}

// OriginFieldNum 0 means the field has no other origin: origin 4 with FieldNum 1 gives 4, origin 0
// with FieldNum 1 gives 1.
Word TDIRIDICursorBlobAccess::PhysicalNumber(const TDIRIDIFieldDefinition& Field) {
  return Field.OriginFieldNum != 0 ? Field.OriginFieldNum : Field.FieldNum;
}

}  // namespace diridi
