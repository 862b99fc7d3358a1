// TDIRIDIDataFile: the data file of a table (".dat"): its header, its field
// definitions and its fixed-length records, read and written through the
// block cache of TDIRIDIBufferedFile.
//
// File layout:
//
//   offset                         size                 contents
//   0                              512                  data header (data_header.h),
//                                                       never enciphered
//   512                            768 x FieldCount     field definitions in position
//                                                       order (field_definition.h),
//                                                       enciphered as one buffer when
//                                                       the table is encrypted
//   512 + 768 x FieldCount         RecordLength each    records 1 .. NextEndingRecord - 1
//                                                       (record.h)
//
// The file owns its header and definitions in memory; the in-memory header
// may run ahead of the file and is written by WriteHeader. Lifecycle:
// closed -> CreateFile (then UpdateHeader, SetFieldDefinitions,
// WriteHeader(True), WriteFieldDefinitions, InitializeBuffers) or OpenFile ->
// open -> CloseFile (definitions freed) -> closed.
//
// Opening checks, in order: the version byte (12035 for an older version,
// 12036 for an unknown one), the signature digest (12036), then every size
// and count of the header against the limits of table creation (8961): 1 to
// 1024 fields, at most 256 of them BLOB fields, a record length that is a
// multiple of 8 between 32 and 65,528, index pages of 1024 to 16,384 bytes
// and blob blocks of 64 to 65,536 bytes (multiples of 8), a next ending
// record of at least 1 and a free-chain head inside the file; then the
// owner checks the password of an encrypted table (10498). CheckHeader
// (data_header_check.h) checks the definitions and the file size.
//
// Errors carry the owner's proper table name and database name. Used under
// the table manager's serialisation; no locks of its own.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/table/buffered_file.h"
#include "engine/storage/table/data_header.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/record.h"

namespace diridi {

class TDIRIDIMemoryFile;

class TDIRIDIDataFile : public TDIRIDIBufferedFile {
 public:
  explicit TDIRIDIDataFile(TDIRIDITableFileOwner* Owner);
  ~TDIRIDIDataFile() override;

  // ---- Creating, opening, closing ----

  // Creates the file: header and definitions zeroed, version 6, the
  // engine's signature digest, NextEndingRecord 1, header dirty.
  void CreateFile() override;
  // Opens the file, reads and checks the header (see above), reads the
  // definitions and prepares the cache. A failure closes the file again.
  void OpenFile() override;
  // Frees the definitions and closes (dropping the cache without writing).
  void CloseFile() override;

  // Stores the table properties (the description cut to 100 characters);
  // header dirty.
  void UpdateHeader(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                    bool NewEncrypted, const TMD5Digest& NewDigest, const AnsiString& NewDescription,
                    Integer NewIndexPageSize, Integer NewBlobBlockSize, Integer NewLastAutoIncID);
  // Takes the definitions as positions 1..n (the caller gives Offset and
  // DataSize), counts the BLOB fields (9498 past 256) and computes
  // RecordLength (9477 past 65,534 before rounding; 9985 for no fields or
  // more than 1024). Header and definitions dirty.
  void SetFieldDefinitions(const std::vector<TDIRIDIFieldDefinition>& Definitions);

  // ---- Header ----

  // The 512 bytes of the header as the file holds them after a write.
  std::array<Byte, DataHeaderSize> GetHeader() const;
  const TDIRIDIDataHeader& Header() const { return FHeader; }
  // Reads the header at offset 0; it is then clean. While the definitions
  // are loaded, a header whose structure (field count, record length, BLOB
  // field count, page and block sizes, encryption) differs from theirs is
  // corrupt (8961).
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void SaveHeaderState(std::unique_ptr<THeaderState>& State) override;
  void RestoreHeaderState(const THeaderState& State) override;
  void UpdateHeaderStamp() override;
  // Cuts the file after the definitions; counters and stamp back to an
  // empty table; header dirty.
  void ClearHeader() override;
  // The locale (15878) and every rule of data_header_check.h (8961).
  void CheckHeader() override;
  // Logs every finding through Cursor and, unless VerifyOnly, fixes it;
  // True when nothing was found. An unavailable locale is a finding too.
  // Verifying reads the records with the record length of the layout they
  // were found to have, and marks the fields whose definitions are not
  // sound (FieldIsSound). A repair also cuts a partial last record, sets
  // the version to 6, empties the free-chain head and marks header and
  // definitions dirty; a finding it cannot fix (an unavailable locale, an
  // unknown type, a layout the records do not bear out) makes it apply
  // nothing and raise 15878 or 8961, the file left as it was.
  bool RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) override;
  // After a verifying RepairHeader: whether the definition at Position
  // (1..FieldCount) may be used to read records. True at any other time.
  bool FieldIsSound(Integer Position) const;
  bool CheckForChanges() override;
  // Before the first write of a group to any of the table's files: the
  // stamp on disk moves at once (its 4 bytes only), so that a reader in
  // another process sees that a writer was here even if it dies before
  // writing the header. SettleStampMark, at the group's end, keeps the
  // stamp held here from falling behind the one written.
  void WriteStampMark();
  void SettleStampMark() noexcept;
  // Whether the header held here is the one the file holds, told by its
  // stamp alone and changing nothing: no header change of this file's own
  // waits, and no writer has marked or moved the stamp since this file
  // last read or wrote it.
  bool HeaderIsStored();

  void IncRecordCount();
  void DecRecordCount();

  // ---- Field definitions ----

  // Positions 1..FieldCount; -1 (0xFFFF) and -2 (0xFFFE) give the built-in
  // fields. Any other position raises 9985. The file owns the definition.
  TDIRIDIFieldDefinition* GetFieldDefinitionByPos(Integer FieldIndex) {
    // A table has far fewer fields than the built-in numbers.
    if (FieldIndex >= 1 && static_cast<std::size_t>(FieldIndex) <= FFields.size()) {
      return &FFields[static_cast<std::size_t>(FieldIndex - 1)];
    }
    return BuiltInFieldDefinition(FieldIndex);
  }
  // The first definition with that number (its FieldPos set), or nullptr.
  TDIRIDIFieldDefinition* GetFieldDefinitionByNumber(Word FieldNum);
  // "RecordID" and "RecordHash" in any case, else the first definition of
  // that name compared without case by the table's locale (its FieldPos
  // set), or nullptr.
  TDIRIDIFieldDefinition* GetFieldDefinitionByName(const AnsiString& NameOfField);
  // 0xFFFF, 0xFFFE, the 1-based position, or 0 when there is no such field.
  Word GetFieldNumber(const AnsiString& NameOfField);
  // Overwrites the number, name, subtype, description, Required and the
  // three value texts of the definition at FieldIndex (9985 outside
  // 1..FieldCount); definitions dirty.
  void UpdateFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer);
  void ReadFieldDefinitions();
  // Writes only when the definitions are dirty; True when it wrote.
  bool WriteFieldDefinitions();

  // ---- Header values used through the table manager ----

  Integer LastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(Integer Value);
  Integer LastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(Integer Value);
  Integer LastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(Integer Value);
  // Increment (2,147,483,647 wraps to 1), store, mark dirty, answer.
  Integer NextRecordID();
  Integer NextAutoIncID();
  Integer NextBlobSignature();
  Integer NextFreeRecord() const { return FHeader.NextFreeRecord; }
  void SetNextFreeRecord(Integer Value);
  // The free chain's head when there is one, else NextEndingRecord.
  Integer GetNextFreeRecordNumber() const;

  // ---- Records straight to and from the file, past the cache (rebuilds) ----

  // Count records, RecordLength bytes each as the cache would hold them,
  // become records NextEndingRecord .. NextEndingRecord + Count - 1 in one
  // write (enciphered in Records first when the table is encrypted). Not
  // inside a change and not with changed blocks waiting to be written
  // (9218); clean cached blocks are dropped first. 9479 when the table
  // would grow past its limits. The header is dirty afterwards.
  void AppendRecordsStraight(Byte* Records, Integer Count);
  // Records First .. First + Count - 1 as the file holds them (deciphered),
  // RecordLength bytes each, into Into. Only with no changed block waiting
  // to be written (9217); a number outside the file is damage (8962).
  void ReadRecordsStraight(Integer First, Integer Count, Byte* Into);

  // For a file in memory and not enciphered: room for up to Wanted next
  // records (NextEndingRecord on) where the file will keep them, Count
  // of them (at least 1), for the caller to lay out as the cache would
  // hold them; PlaceRecordsInPlace(Count) then makes them the file's, with
  // no copy. Null (Count 0) when the file cannot give such room for the
  // next record (not in memory, enciphered, its first 2 MiB, a record
  // across two of the file's areas): the caller appends it straight.
  // Checks as AppendRecordsStraight for Count records.
  // When it is null for a file that could give such room (in memory, not
  // enciphered), Count is how many records to append straight first, up to
  // the one that runs into the next area (made then, for them to lie in).
  Byte* RecordRoomInPlace(Integer Wanted, Integer& Count);
  bool RecordRoomPossible();
  void PlaceRecordsInPlace(Integer Count);

  // ---- Locks between processes (byte ranges far beyond the file's end) ----

  bool LockRecord(Integer RecordNumber);
  bool UnlockRecord(Integer RecordNumber);
  // UnlockRecord of First, First + 1, ... Last in turn, stopping at the
  // first that fails: the number of records unlocked.
  Integer UnlockRecords(Integer First, Integer Last);
  // Covers every record lock byte.
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(Integer Semaphore);
  bool UnlockSemaphore(Integer Semaphore);

  // ---- Remote tables: the values a server sends (already read from the
  // message); no file is opened ----

  // The 512-byte header and FieldCount whole definitions (their expression
  // slots are not taken). The header's sizes and counts are checked as on
  // opening (8961), and DefinitionBytes must hold the definitions.
  void UnpackStaticTableInfo(const Byte* HeaderBytes, const Byte* DefinitionBytes,
                             Integer DefinitionBytesLength);
  // Records in the file, last autoinc value, last-updated date-time, count.
  void UnpackVariableTableInfo(Integer RecordsInFile, Integer NewLastAutoIncID,
                               TDateTime NewLastUpdated, Integer NewRecordCount);

  // ---- Properties ----

  AnsiString Description() const { return FHeader.Description; }
  // The date-time of the last header write.
  TDateTime LastUpdated() const { return FHeader.LastUpdated + LastUpdatedDelta; }
  bool Encrypted() const { return FHeader.Encrypted; }
  Integer RecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(Integer Value);
  Integer FieldCount() const { return FHeader.FieldCount; }
  Integer BlobFieldCount() const { return FHeader.BlobFieldCount; }
  Integer BlobBlockSize() const { return FHeader.BlobBlockSize; }
  Integer IndexPageSize() const { return FHeader.IndexPageSize; }
  Integer LocaleID() const { return FHeader.LocaleID; }
  Word UserMajorVersion() const { return FHeader.UserMajorVersion; }
  Word UserMinorVersion() const { return FHeader.UserMinorVersion; }
  Byte VersionNum() const { return FHeader.VersionNum; }
  // The length records are read with: the stored one, or while a
  // verification reads them with another, that one.
  Word RecordLength() const {
    return static_cast<Word>(FVerifyRecordLength != 0 ? FVerifyRecordLength : FHeader.RecordLength);
  }
  bool HeaderDirty() const { return FHeader.IsDirty; }
  bool DefinitionsDirty() const { return FDefinitionsDirty; }

  // ---- What the cache needs ----

  std::unique_ptr<TDIRIDIBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseCorruptError() override;
  void CheckTableFull() override;
  void IncIOBlocksUsed() override;
  Integer GetMaxBufferCount() override;
  Integer GetReadAheadBuffers() override;
  Integer GetIOBlockSize() const override;
  Integer GetBufferSize() const override;
  LargeInt GetHeaderSize() const override;
  Integer GetIOBlocksUsed() const override;
  Integer GetLastUpdateStamp() const override { return FHeader.UpdateStamp; }
  Byte GetMRUBuffers() const override { return 4; }
  Byte GetBufferExpand() const override { return 64; }
  // The cursor's records to read ahead.
  Integer GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) override;

 private:
  void ResetContents();
  // The version, signature and limit checks of an opened header.
  void CheckOpenedHeader();
  // 8961 when a size or count leaves the limits of table creation.
  void CheckHeaderLimits(const TDIRIDIDataHeader& Header);
  void MarkHeaderDirty() { FHeader.IsDirty = true; }
  // The header in the DataHeaderSize bytes at Bytes becomes this file's.
  void TakeHeader(const Byte* Bytes);
  Integer NextWrapping(Integer& Value);

  TDIRIDIDataHeader FHeader;
  bool FStampMarked = false;
  Integer FMarkStamp = 0;
  bool FDefinitionsDirty = false;
  bool FDefinitionsLoaded = false;
  // GetFieldDefinitionByPos outside 1..FieldCount.
  TDIRIDIFieldDefinition* BuiltInFieldDefinition(Integer FieldIndex);
  std::vector<TDIRIDIFieldDefinition> FFields;  // position N at index N - 1
  TDIRIDIFieldDefinition FRecordIDField;
  TDIRIDIFieldDefinition FRecordHashField;
  // The record length verification works with when the stored one is
  // wrong (0: the stored one).
  Integer FVerifyRecordLength = 0;
  // The number of records verification reads when the stored count is not
  // what the file holds (-1: the stored one).
  Integer FVerifyRecordsUsed = -1;
  // Per position from 0, set by a verifying header repair; empty: all.
  std::vector<bool> FSoundFields;
};

// The records of a data file held in memory and not enciphered, read
// where they lie (a rebuild reading a table that nobody writes meanwhile):
// the view stays good while the file is not written, cut or closed.
class TDIRIDIRecordsInPlace {
 public:
  // False, with nothing to view, unless File is such a file with no
  // changed block waiting to be written.
  bool View(TDIRIDIDataFile& File);
  // Record Number as stored (RecordLength bytes); Spare (as many bytes)
  // takes it when its bytes do not lie side by side. A number outside the
  // file is damage (8962).
  const Byte* Record(Integer Number, Byte* Spare) const;
  // Asks for record Number's first bytes ahead of its read.
  void Prefetch(Integer Number) const {
    const LargeInt Position = FHeaderSize + (LargeInt{Number} - 1) * FLength;
    const auto Index = static_cast<std::size_t>(Position >> 16);
    if (Number >= 1 && Index < FBlocks.size() && FBlocks[Index] != nullptr) {
      const Byte* At = FBlocks[Index] + (Position & 0xFFFF);
      __builtin_prefetch(At);
      if ((Position & 0xFFFF) + FLength <= 0x10000) __builtin_prefetch(At + FLength - 1);
    }
  }

 private:
  TDIRIDIDataFile* FFile = nullptr;
  std::vector<const Byte*> FBlocks;
  LargeInt FSize = 0;
  LargeInt FHeaderSize = 0;
  LargeInt FLength = 0;
  Integer FUsed = 0;
};

}  // namespace diridi
