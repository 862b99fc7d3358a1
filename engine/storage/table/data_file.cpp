/*
 * Keeps a table's data file: a fixed-size header, then the field definitions, then records of one
 * length numbered from 1. FHeader and FFields hold the first two in memory; changes there set
 * dirty flags, and WriteHeader and WriteFieldDefinitions later carry them to the file. OpenFile
 * has to take the header first, since the place and size of what follows are worked out from it.
 * Each WriteHeader moves UpdateStamp, and CheckForChanges compares that stamp to learn whether the
 * held header is still current. The buffered base class handles records through the sizes and
 * counts given here, while the straight and in-place methods go round its cache and so need it to
 * hold no waiting writes.
 */
#include "engine/storage/table/data_file.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/locale_compare.h"
#include "engine/foundation/text/win1252.h"
#include "engine/foundation/values/data_types.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/data_header_check.h"
#include "engine/storage/table/index_definitions.h"
#include "engine/storage/table/table_file_signature.h"

namespace diridi {

namespace {

// The smallest record has one stored field of one data byte; SetFieldDefinitions counts one byte
// more for each stored field, hence the 2.
constexpr Integer kMinRecordLength = RoundRecordLength(RecordHeaderSize + 2);

// Upper-cases copies of both names, so the caller's string keeps its case. Unlike the comparison
// of the table's own field names, this one does not depend on the table's locale.
bool SameNameIgnoringCase(const AnsiString& A, const char* B) {
  AnsiString Upper = A;
  AnsiString Other = B;
  SystemUpperCase(Upper);
  SystemUpperCase(Other);
  return Upper == Other;
}

}  // namespace

// RecordID and RecordHash get definitions outside FFields, so they take up no position there and
// are not counted in FieldCount.
TDIRIDIDataFile::TDIRIDIDataFile(TDIRIDITableFileOwner* Owner)
    : TDIRIDIBufferedFile(Owner),
      FRecordIDField(RecordIDFieldDefinition()),
      FRecordHashField(RecordHashFieldDefinition()) {
  // Finds read an in-memory table's records where its file keeps them: a
  // long append lands them in large pages.
  SetPendingInLargePages(true);
}

// The call names its class because a derived class's CloseFile can no longer run once destruction
// has reached this level.
TDIRIDIDataFile::~TDIRIDIDataFile() { TDIRIDIDataFile::CloseFile(); }

// Forgets the header, the definitions and what a verifying RepairHeader left behind, dirty or not.
// The two verify overrides have different idle values: a record length of 0 cannot be real, but 0
// records can, so that one uses -1.
void TDIRIDIDataFile::ResetContents() {
  FHeader = TDIRIDIDataHeader{};
  FFields.clear();
  FDefinitionsDirty = false;
  FDefinitionsLoaded = false;
  FVerifyRecordLength = 0;
  FVerifyRecordsUsed = -1;
  FSoundFields.clear();
}

// ---- Creating, opening, closing ----

void TDIRIDIDataFile::CreateFile() {
  TDIRIDIBufferedFile::CreateFile();
  ResetContents();
  FHeader.VersionNum = TableFileVersion;
  FHeader.FileSignature = GetEngineManager().SignatureDigest();
  // Holds the number the next record added at the end will get, so 1 stands for a file with no
  // records.
  FHeader.NextEndingRecord = 1;
  FDefinitionsLoaded = true;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::OpenFile() {
  TDIRIDIBufferedFile::OpenFile();
  try {
    // Opening an open file starts again: nothing of the old cache is kept.
    FreeBuffers();
    // Must come before ReadHeader: with FDefinitionsLoaded still set, TakeHeader would compare the
    // new header with the old one and could refuse it as damaged.
    ResetContents();
    ReadHeader();
    CheckOpenedHeader();
    // The password is checked before the definitions are read, since those of an encrypted table
    // have to be deciphered.
    if (FHeader.Encrypted) TableManager()->CheckTablePassword(FHeader.Digest);
    ReadFieldDefinitions();
    // The cache can be set up only now, because its buffer size is the record length taken from
    // the header.
    InitializeBuffers();
  } catch (...) {
    // A failed open leaves the file closed and the contents reset, and the caller still gets the
    // first error.
    CloseFile();
    throw;
  }
}

// Writes nothing itself: header or definition changes still waiting are dropped by the reset, so
// they have to be written before closing.
void TDIRIDIDataFile::CloseFile() {
  ResetContents();
  TDIRIDIBufferedFile::CloseFile();
}

// Signature and version are judged before the limits, so a file of another kind is refused with
// its own error code and not as a corrupt header. A result of 0 means accepted.
void TDIRIDIDataFile::CheckOpenedHeader() {
  const Word Refused = TableFileSignatureError(FHeader.VersionNum, FHeader.FileSignature);
  if (Refused != 0) RaiseFileError(Refused);
  CheckHeaderLimits(FHeader);
}

// Refuses header values that later size and offset arithmetic could not work with. NextFreeRecord
// may be 0 for no free record, but otherwise must be a number already given out: with
// NextEndingRecord 11, 0 to 10 pass and 11 does not.
void TDIRIDIDataFile::CheckHeaderLimits(const TDIRIDIDataHeader& Header) {
  const bool Valid =
      Header.FieldCount >= 1 && Header.FieldCount <= MaxFieldCount &&
      Header.BlobFieldCount <= std::min<Integer>(MaxBlobFieldCount, Header.FieldCount) &&
      Header.RecordLength % 8 == 0 && Header.RecordLength >= kMinRecordLength &&
      Header.RecordLength <= MaxRecordLength && IsValidIndexPageSize(Header.IndexPageSize) &&
      IsValidBlobBlockSize(Header.BlobBlockSize) && Header.NextEndingRecord >= 1 &&
      Header.NextFreeRecord >= 0 && Header.NextFreeRecord < Header.NextEndingRecord;
  if (!Valid) RaiseFileError(DIRIDI_HEADERCORRUPT);
}

// Sets the properties that do not depend on the fields; the field counts and the record length
// belong to SetFieldDefinitions. Only memory changes here, and the header waits for WriteHeader.
void TDIRIDIDataFile::UpdateHeader(Integer NewLocaleID, Word NewUserMajorVersion, Word NewUserMinorVersion,
                                   bool NewEncrypted, const TMD5Digest& NewDigest,
                                   const AnsiString& NewDescription, Integer NewIndexPageSize,
                                   Integer NewBlobBlockSize, Integer NewLastAutoIncID) {
  FHeader.LocaleID = NewLocaleID;
  FHeader.UserMajorVersion = NewUserMajorVersion;
  FHeader.UserMinorVersion = NewUserMinorVersion;
  FHeader.Encrypted = NewEncrypted;
  FHeader.Digest = NewDigest;
  FHeader.Description = NewDescription.substr(0, MaxDescriptionLength);
  FHeader.IndexPageSize = NewIndexPageSize;
  FHeader.BlobBlockSize = NewBlobBlockSize;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  MarkHeaderDirty();
}

// Replaces the whole set of fields and works out the record length from it. It does not touch
// records already in the file, whose places follow from the field count and the record length.
void TDIRIDIDataFile::SetFieldDefinitions(const std::vector<TDIRIDIFieldDefinition>& Definitions) {
  if (Definitions.empty() || Definitions.size() > static_cast<std::size_t>(MaxFieldCount)) {
    GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, ProperDatabaseName(), ProperFileName(),
                                  std::to_string(Definitions.size()));
  }
  // Everything is checked before anything changes, so a refused set leaves
  // the table as it was.
  Integer BlobFields = 0;
  Integer Sum = RecordHeaderSize;
  for (const TDIRIDIFieldDefinition& D : Definitions) {
    if (D.DataType == DIRIDI_BLOB) {
      if (BlobFields == MaxBlobFieldCount) RaiseFileError(DIRIDI_BLOBLIMIT);
      ++BlobFields;
    }
    // A stored field takes its data plus one byte, an expression field takes no room in the
    // record. Fields of 4 and 20 bytes and one expression add 5 + 21 = 26 to the record header's
    // size.
    if (!D.ExpressionField) Sum += D.DataSize + 1;
  }
  const Integer Rounded = RoundRecordLength(Sum);
  // The limit applies to the rounded length, as that is what each record takes in the file. It
  // also has to hold before the narrowing to Word below.
  if (Rounded > MaxUnroundedRecordLength) RaiseFileError(DIRIDI_RECTOOBIG);
  FFields = Definitions;
  FHeader.FieldCount = static_cast<Word>(Definitions.size());
  FHeader.BlobFieldCount = static_cast<Word>(BlobFields);
  FHeader.RecordLength = static_cast<Word>(Rounded);
  FDefinitionsLoaded = true;
  FDefinitionsDirty = true;
  MarkHeaderDirty();
}

// ---- Header ----

std::array<Byte, DataHeaderSize> TDIRIDIDataFile::GetHeader() const {
  std::array<Byte, DataHeaderSize> Bytes{};
  PackDataHeader(FHeader, Bytes.data());
  return Bytes;
}

void TDIRIDIDataFile::ReadHeader() {
  std::array<Byte, DataHeaderSize> Bytes{};
  ReadBytesAt(0, Bytes.data(), DataHeaderSize, false);
  TakeHeader(Bytes.data());
}

// Unpacks into a local first, so a refused header leaves FHeader as it was. Before the definitions
// are loaded nothing is checked here; OpenFile does that through CheckOpenedHeader.
void TDIRIDIDataFile::TakeHeader(const Byte* Bytes) {
  TDIRIDIDataHeader Fresh;
  UnpackDataHeader(Bytes, Fresh);
  if (FDefinitionsLoaded) {
    // Only an exclusive open may change a table's structure, so a header
    // that changed it under loaded definitions is damaged.
    CheckHeaderLimits(Fresh);
    const bool Same = Fresh.FieldCount == FHeader.FieldCount && Fresh.RecordLength == FHeader.RecordLength &&
                      Fresh.BlobFieldCount == FHeader.BlobFieldCount &&
                      Fresh.IndexPageSize == FHeader.IndexPageSize &&
                      Fresh.BlobBlockSize == FHeader.BlobBlockSize && Fresh.Encrypted == FHeader.Encrypted;
    if (!Same) RaiseFileError(DIRIDI_HEADERCORRUPT);
  }
  FHeader = Fresh;
}

// Returns whether a header was written. An unforced call with nothing waiting leaves both the file
// and the stamp alone, so other users of the file see no change.
bool TDIRIDIDataFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FHeader.IsDirty) return false;
  // The stamp moves before packing so that the bytes in the file carry the new value;
  // CheckForChanges relies on each written header having a stamp of its own.
  ++FHeader.UpdateStamp;
  FHeader.LastUpdated = CurrentDateTime() - LastUpdatedDelta;
  Byte* Bytes = HeaderRoom(DataHeaderSize);  // packed whole
  PackDataHeader(FHeader, Bytes);
  WriteHeaderBytes(Bytes, DataHeaderSize);
  TableManager()->SetWrittenTo(true);
  // Cleared last: if the write raises, the header stays dirty and a later call tries again.
  FHeader.IsDirty = false;
  return true;
}

// Moves the stamp without writing. The WriteHeader that follows moves it once more, so a stamp of
// 10 becomes 11 here and reaches the file as 12.
void TDIRIDIDataFile::UpdateHeaderStamp() {
  ++FHeader.UpdateStamp;
  MarkHeaderDirty();
  TableManager()->SetWrittenTo(true);
}

// Takes the header back to a table without records. The fields, the record length and
// LastBlobSignature stay as they are, while record IDs and auto-increment values start over.
void TDIRIDIDataFile::ClearHeader() {
  TDIRIDIBufferedFile::ClearHeader();
  FHeader.UpdateStamp = 0;
  FHeader.NextFreeRecord = 0;
  FHeader.NextEndingRecord = 1;
  FHeader.LastRecordID = 0;
  FHeader.LastAutoIncID = 0;
  FHeader.RecordCount = 0;
  MarkHeaderDirty();
}

// Examines in Check mode with no log, and the callback turns the failure it is called for into an
// exception.
void TDIRIDIDataFile::CheckHeader() {
  if (!GetEngineManager().IsValidLocale(FHeader.LocaleID)) RaiseFileError(DIRIDI_CANNOTLOADLDDRV);
  ExamineDataHeader(FHeader, FFields, DiskFileSize(), TDataHeaderCheckMode::Check, nullptr,
                    [this] { RaiseFileError(DIRIDI_HEADERCORRUPT); });
}

// Examines the header and definitions and either adopts the repaired values or, with VerifyOnly,
// only prepares memory for the checks that follow. The result tells whether the header was found
// valid, so a repair that succeeded can still return false.
bool TDIRIDIDataFile::RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) {
  std::function<void(const AnsiString&)> Log;
  if (Cursor != nullptr) Log = [Cursor](const AnsiString& Message) { Cursor->DoLog(Message); };
  const bool LocaleValid = GetEngineManager().IsValidLocale(FHeader.LocaleID);
  if (!LocaleValid && Log) {
    Log("Invalid locale ID " + std::to_string(FHeader.LocaleID) + " in table header" +
        (VerifyOnly ? "" : ", error cannot be fixed"));
  }
  // The examination works on copies, so that a repair that cannot be made
  // changes nothing.
  TDIRIDIDataHeader Header = FHeader;
  std::vector<TDIRIDIFieldDefinition> Fields = FFields;
  const TDataHeaderCheckResult Result =
      ExamineDataHeader(Header, Fields, DiskFileSize(),
                        VerifyOnly ? TDataHeaderCheckMode::Verify : TDataHeaderCheckMode::Repair, Log,
                        [this] { RaiseFileError(DIRIDI_HEADERCORRUPT); });
  if (VerifyOnly) {
    // Verifying changes nothing stored. The records and the indexes are
    // checked under the definitions a repair would leave, held in memory
    // only; where a repair would refuse, under the stored ones, of which
    // only the sound are read.
    TDIRIDIDataHeader Repaired = FHeader;
    // This second pass works out what a repair would leave. It gets no log, so the findings of the
    // first pass are not reported twice.
    std::vector<TDIRIDIFieldDefinition> RepairedFields = FFields;
    ExamineDataHeader(Repaired, RepairedFields, DiskFileSize(), TDataHeaderCheckMode::Repair, nullptr,
                      [this] { RaiseFileError(DIRIDI_HEADERCORRUPT); });
    // An invalid locale cannot be repaired either, so it counts here just as an unfixable header
    // does.
    if (Result.Unfixable || !LocaleValid) {
      FFields = std::move(Fields);
      FSoundFields = Result.SoundFields;
    } else {
      FFields = std::move(RepairedFields);
      FSoundFields.clear();
    }
    // Only the records the file holds are read, whatever the header counts.
    if (Repaired.NextEndingRecord != FHeader.NextEndingRecord) {
      // FHeader keeps its stored count, and GetIOBlocksUsed answers from this override instead. If
      // the header says 101 and the repaired one 81, then 80 records are read.
      FVerifyRecordsUsed = std::max(Repaired.NextEndingRecord - 1, 0);
    }
    if (Result.RecordLength != FHeader.RecordLength && Result.RecordLength > 0 &&
        Result.RecordLength <= MaxRecordLength) {
      FVerifyRecordLength = Result.RecordLength;
      // The cached buffers were made for the stored record length, so they go and the cache is set
      // up again with the override that GetIOBlockSize now returns.
      FreeBuffers();
      InitializeBuffers();
    }
    return Result.Valid && LocaleValid;
  }
  // Both refusals come before the first assignment, so FHeader, FFields and the file are still as
  // they were when they are raised.
  if (!LocaleValid) RaiseFileError(DIRIDI_CANNOTLOADLDDRV);
  if (Result.Unfixable) RaiseFileError(DIRIDI_HEADERCORRUPT);
  FHeader = Header;
  FFields = std::move(Fields);
  FSoundFields.clear();
  if (Result.CutFileTo >= 0) {
    WriteBytesAt(Result.CutFileTo, nullptr, 0);
    if (TableManager()->ForceBufferFlush()) Flush();
    TableManager()->SetWrittenTo(true);
  }
  FHeader.VersionNum = TableFileVersion;
  // Drops the chain of free records, so new records go to the end until free ones are recorded
  // again.
  FHeader.NextFreeRecord = 0;
  MarkHeaderDirty();
  FDefinitionsDirty = true;
  // Overrides left by an earlier verify must go before the buffers are set up, because
  // GetIOBlockSize and GetIOBlocksUsed prefer them to the repaired header.
  FVerifyRecordLength = 0;
  FVerifyRecordsUsed = -1;
  FreeBuffers();
  InitializeBuffers();
  return Result.Valid;
}

// Positions count from 1. FSoundFields is filled only by a verify whose repair would be refused;
// otherwise it is empty and each position counts as sound, as do positions outside it.
bool TDIRIDIDataFile::FieldIsSound(Integer Position) const {
  if (Position < 1 || static_cast<std::size_t>(Position) > FSoundFields.size()) return true;
  return FSoundFields[static_cast<std::size_t>(Position - 1)];
}

// Brings the held header up to date with the file and returns whether the stamp differs from the
// one held. A waiting header change is overwritten by the header read, so it must be written first
// if it is to survive. With 8 held after UpdateHeaderStamp and 7 still in the file, the 7 is taken
// and the answer is true.
bool TDIRIDIDataFile::CheckForChanges() {
  const Integer Held = FHeader.UpdateStamp;
  // Under the write lock the kept start bytes are what the file holds.
  // Every header write moves the stamp, so while theirs is the one held and
  // this file has no header change of its own waiting, the header is the
  // one this file last read or wrote: nothing to read again.
  Byte Stamp[4];
  if (!FHeader.IsDirty && KnownStartBytes(0, Stamp, sizeof Stamp) && GetInt32LE(Stamp) == Held) return false;
  // The same holds for the bytes read now: while the stamp stands and
  // nothing waits here, the header read is the one held, and only a
  // moved stamp (or a change of this file's own to drop) is unpacked.
  std::array<Byte, DataHeaderSize> Bytes{};
  ReadBytesAt(0, Bytes.data(), DataHeaderSize, false);
  if (!FHeader.IsDirty && GetInt32LE(Bytes.data()) == Held) return false;
  TakeHeader(Bytes.data());
  return FHeader.UpdateStamp != Held;
}

// Tells whether the file holds the header as it is in memory, judged by the stamp alone. A closed
// file, a waiting change or a short read all give false.
bool TDIRIDIDataFile::HeaderIsStored() {
  if (!IsOpen() || FHeader.IsDirty) return false;
  Byte Stamp[4];
  return ReadBytesAt(0, Stamp, sizeof Stamp, true) == sizeof Stamp && GetInt32LE(Stamp) == FHeader.UpdateStamp;
}

// Puts the stamp the next WriteHeader will use into the file ahead of the header itself, leaving
// the one in memory alone. With 41 held, 42 goes to the file, and a header written afterwards
// carries 42 too. SettleStampMark must follow, to deal with the case where no header came after
// it.
void TDIRIDIDataFile::WriteStampMark() {
  // Added as unsigned, since adding 1 to the largest Integer would be signed overflow.
  const Integer Mark = static_cast<Integer>(static_cast<Cardinal>(FHeader.UpdateStamp) + 1);
  Byte Bytes[4];
  PutInt32LE(Bytes, Mark);
  // The mark is no block of the cache and no write the statistics count.
  WriteBytesInGroup(0, Bytes, sizeof Bytes);
  // Set only after the write, so a mark that failed to reach the file is not settled later.
  FStampMarked = true;
  FMarkStamp = Mark;
}

// Ends what WriteStampMark began. Mark 42 with 42 held means a header followed, and nothing is
// left to do. With 41 still held and 42 in the file, the held stamp becomes 42, so the next header
// is written as 43 and others notice it.
void TDIRIDIDataFile::SettleStampMark() noexcept {
  if (!FStampMarked) return;
  FStampMarked = false;
  // The unsigned difference, read as signed, keeps the order right when the stamp wraps from the
  // largest Integer to the smallest.
  const auto Ahead =
      static_cast<Integer>(static_cast<Cardinal>(FHeader.UpdateStamp) - static_cast<Cardinal>(FMarkStamp));
  if (Ahead >= 0) return;
  // No header was written after the mark, or an undone change put its
  // state back. While the mark stays on disk, the next header written must
  // differ from it.
  Integer OnDisk = FMarkStamp;
  // If the file cannot be read, OnDisk keeps the mark's value and the stamp moves up as if the
  // mark were still there. That costs at most a skipped number, and nothing may leave this
  // noexcept method.
  try {
    Byte Bytes[4] = {};
    if (ReadBytesAt(0, Bytes, sizeof Bytes, true) == sizeof Bytes) OnDisk = GetInt32LE(Bytes);
  } catch (...) {
  }
  if (OnDisk == FMarkStamp) FHeader.UpdateStamp = FMarkStamp;
}

// An unchanged value returns early, so the header is not made dirty and written for nothing. The
// other setters of header values do the same.
void TDIRIDIDataFile::SetRecordCount(Integer Value) {
  if (Value == FHeader.RecordCount) return;
  FHeader.RecordCount = Value;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::IncRecordCount() {
  ++FHeader.RecordCount;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::DecRecordCount() {
  --FHeader.RecordCount;
  MarkHeaderDirty();
}

// ---- Field definitions ----

TDIRIDIFieldDefinition* TDIRIDIDataFile::BuiltInFieldDefinition(Integer FieldIndex) {
  // Accepts the negative position as well as the field number for each built-in field; anything
  // else raises an error, so callers get no null pointer.
  if (FieldIndex == -1 || FieldIndex == RecordIDFieldNumber) return &FRecordIDField;
  if (FieldIndex == -2 || FieldIndex == RecordHashFieldNumber) return &FRecordHashField;
  // Positions arrive in requests from other machines.
  GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, ProperDatabaseName(), ProperFileName(),
                                std::to_string(FieldIndex));
}

// Looks up by the field's own number, which need not match its position. FieldPos is set from the
// place where the field was found, counting from 1. The pointer leads into FFields and is good
// only until the set is replaced.
TDIRIDIFieldDefinition* TDIRIDIDataFile::GetFieldDefinitionByNumber(Word FieldNum) {
  if (FieldNum == RecordIDFieldNumber) return &FRecordIDField;
  if (FieldNum == RecordHashFieldNumber) return &FRecordHashField;
  for (std::size_t I = 0; I < FFields.size(); ++I) {
    if (FFields[I].FieldNum != FieldNum) continue;
    FFields[I].FieldPos = static_cast<Word>(I + 1);
    return &FFields[I];
  }
  return nullptr;
}

// The built-in names are tried first, so they win over a field of the same name in FFields. Other
// names are compared under the table's locale; null means not found.
TDIRIDIFieldDefinition* TDIRIDIDataFile::GetFieldDefinitionByName(const AnsiString& NameOfField) {
  if (SameNameIgnoringCase(NameOfField, "RecordID")) return &FRecordIDField;
  if (SameNameIgnoringCase(NameOfField, "RecordHash")) return &FRecordHashField;
  const auto Locale = static_cast<Cardinal>(FHeader.LocaleID);
  for (std::size_t I = 0; I < FFields.size(); ++I) {
    if (CompareLocaleStr(Locale, FFields[I].FieldName, NameOfField, true) != 0) continue;
    FFields[I].FieldPos = static_cast<Word>(I + 1);
    return &FFields[I];
  }
  return nullptr;
}

// Gives the position for an ordinary field but the field number for a built-in one, and 0 if there
// is none. A field numbered 7 that stands third gives 3.
Word TDIRIDIDataFile::GetFieldNumber(const AnsiString& NameOfField) {
  const TDIRIDIFieldDefinition* Found = GetFieldDefinitionByName(NameOfField);
  if (Found == nullptr) return 0;
  return Found == &FRecordIDField || Found == &FRecordHashField ? Found->FieldNum : Found->FieldPos;
}

// Copies only the parts that leave the record layout alone. DataType and DataSize are not taken
// over, so the record length and the stored records still fit.
void TDIRIDIDataFile::UpdateFieldDefinitionByPos(Integer FieldIndex, const TDIRIDIFieldDefinition& Buffer) {
  if (FieldIndex < 1 || FieldIndex > static_cast<Integer>(FFields.size())) {
    GetEngineManager().RaiseError(DIRIDI_OUTOFRANGE, {}, {}, ProperDatabaseName(), ProperFileName(),
                                  std::to_string(FieldIndex));
  }
  TDIRIDIFieldDefinition& D = FFields[static_cast<std::size_t>(FieldIndex - 1)];
  D.FieldNum = Buffer.FieldNum;
  D.FieldName = Buffer.FieldName;
  D.SubType = Buffer.SubType;
  D.Description = Buffer.Description;
  D.Required = Buffer.Required;
  D.Minimum = Buffer.Minimum;
  D.Maximum = Buffer.Maximum;
  D.Default = Buffer.Default;
  FDefinitionsDirty = true;
}

// Sizes everything by FHeader.FieldCount, so the header must have passed its limits first. The
// definitions are deciphered as one run of bytes, which has to match how WriteFieldDefinitions
// enciphers them.
void TDIRIDIDataFile::ReadFieldDefinitions() {
  const auto Count = static_cast<std::size_t>(FHeader.FieldCount);
  std::vector<Byte> Area(Count * FieldDefinitionSize);
  if (!Area.empty()) {
    ReadBytesAt(DataHeaderSize, Area.data(), static_cast<Integer>(Area.size()), false);
    if (FHeader.Encrypted) DecipherBytes(Area.data(), static_cast<Integer>(Area.size()));
  }
  FFields.assign(Count, TDIRIDIFieldDefinition{});
  for (std::size_t I = 0; I < Count; ++I) {
    UnpackFieldDefinition(Area.data() + I * FieldDefinitionSize, FFields[I], TFieldDefinitionForm::File);
  }
  FDefinitionsDirty = false;
  FDefinitionsLoaded = true;
}

// Returns whether anything was written. The packing goes into a separate area, so enciphering does
// not touch FFields, and the dirty flag falls only after the write has succeeded.
bool TDIRIDIDataFile::WriteFieldDefinitions() {
  if (!FDefinitionsDirty) return false;
  std::vector<Byte> Area(FFields.size() * FieldDefinitionSize);
  for (std::size_t I = 0; I < FFields.size(); ++I) {
    PackFieldDefinition(FFields[I], Area.data() + I * FieldDefinitionSize, TFieldDefinitionForm::File);
  }
  if (!Area.empty()) {
    if (FHeader.Encrypted) EncipherBytes(Area.data(), static_cast<Integer>(Area.size()));
    WriteBytesAt(DataHeaderSize, Area.data(), static_cast<Integer>(Area.size()));
    if (TableManager()->ForceBufferFlush()) Flush();
  }
  FDefinitionsDirty = false;
  return true;
}

// ---- Header values ----

Integer TDIRIDIDataFile::NextWrapping(Integer& Value) {
  // After 2147483647 comes 1, so the count neither overflows nor lands on 0.
  Value = Value == std::numeric_limits<Integer>::max() ? 1 : Value + 1;
  MarkHeaderDirty();
  return Value;
}

Integer TDIRIDIDataFile::NextRecordID() { return NextWrapping(FHeader.LastRecordID); }
Integer TDIRIDIDataFile::NextAutoIncID() { return NextWrapping(FHeader.LastAutoIncID); }
Integer TDIRIDIDataFile::NextBlobSignature() { return NextWrapping(FHeader.LastBlobSignature); }

void TDIRIDIDataFile::SetLastRecordID(Integer Value) {
  if (Value == FHeader.LastRecordID) return;
  FHeader.LastRecordID = Value;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::SetLastAutoIncID(Integer Value) {
  if (Value == FHeader.LastAutoIncID) return;
  FHeader.LastAutoIncID = Value;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::SetLastBlobSignature(Integer Value) {
  if (Value == FHeader.LastBlobSignature) return;
  FHeader.LastBlobSignature = Value;
  MarkHeaderDirty();
}

void TDIRIDIDataFile::SetNextFreeRecord(Integer Value) {
  if (Value == FHeader.NextFreeRecord) return;
  FHeader.NextFreeRecord = Value;
  MarkHeaderDirty();
}

// Only looks: a free record comes before a new one at the end, and neither the free chain nor the
// end moves.
Integer TDIRIDIDataFile::GetNextFreeRecordNumber() const {
  return FHeader.NextFreeRecord != 0 ? FHeader.NextFreeRecord : FHeader.NextEndingRecord;
}

// ---- Locks ----

bool TDIRIDIDataFile::LockRecord(Integer RecordNumber) {
  if (RecordNumber < 1) return false;
  // Record locks are single bytes counted down from RecordLockByte: record 5 locks the byte 5
  // below it. UnlockRecord and UnlockRecords must use the same arithmetic.
  return LockRegion(GetEngineManager().RecordLockByte() - RecordNumber, 1, true);
}

bool TDIRIDIDataFile::UnlockRecord(Integer RecordNumber) {
  if (RecordNumber < 1) return false;
  return LockRegion(GetEngineManager().RecordLockByte() - RecordNumber, 1, false);
}

// Releases the locks on First to Last and returns how many went. Records 1 to 600 go in batches of
// 256, 256 and 88; after a batch that is not fully released the rest is not tried.
Integer TDIRIDIDataFile::UnlockRecords(Integer First, Integer Last) {
  if (First < 1) return 0;
  // The locks go a batch of ranges per call into the file's lock table.
  constexpr Integer kBatch = 256;
  std::array<TDIRIDIByteRange, kBatch> Ranges;
  const LargeInt LockByte = GetEngineManager().RecordLockByte();
  Integer Done = 0;
  for (Integer Record = First; Record <= Last && Record > 0;) {
    // Worked out in LargeInt, because Last - Record + 1 can exceed an Integer when Last is the
    // largest one.
    const Integer Count = static_cast<Integer>(std::min<LargeInt>(kBatch, LargeInt{Last} - Record + 1));
    for (Integer I = 0; I < Count; ++I) Ranges[static_cast<std::size_t>(I)] = {LockByte - (Record + I), 1};
    const Integer Released = UnlockRegions(Ranges.data(), Count);
    Done += Released;
    if (Released != Count) break;
    Record += Count;
  }
  return Done;
}

bool TDIRIDIDataFile::LockTable() {
  const TDIRIDIEngineManager& M = GetEngineManager();
  // The region ends just below RecordLockByte and so covers the lock bytes of records 1 to
  // RecordLockRange. A table lock and a lock on one of those records therefore meet on the same
  // byte.
  return LockRegion(M.RecordLockByte() - M.RecordLockRange(), M.RecordLockRange(), true);
}

bool TDIRIDIDataFile::UnlockTable() {
  const TDIRIDIEngineManager& M = GetEngineManager();
  return LockRegion(M.RecordLockByte() - M.RecordLockRange(), M.RecordLockRange(), false);
}

bool TDIRIDIDataFile::LockSemaphore(Integer Semaphore) {
  if (Semaphore < 1) return false;
  // Semaphores use the same countdown as records, but from a base of their own.
  return LockRegion(GetEngineManager().SemaphoreLockByte() - Semaphore, 1, true);
}

bool TDIRIDIDataFile::UnlockSemaphore(Integer Semaphore) {
  if (Semaphore < 1) return false;
  return LockRegion(GetEngineManager().SemaphoreLockByte() - Semaphore, 1, false);
}

// ---- Remote tables ----

void TDIRIDIDataFile::UnpackStaticTableInfo(const Byte* HeaderBytes, const Byte* DefinitionBytes,
                                            Integer DefinitionBytesLength) {
  // Everything is unpacked into locals and assigned only after the checks, so refused data leaves
  // the table unchanged. FHeader is set directly, without the comparison TakeHeader makes against
  // loaded definitions.
  TDIRIDIDataHeader Fresh;
  UnpackDataHeader(HeaderBytes, Fresh);
  CheckHeaderLimits(Fresh);
  const LargeInt Needed = LargeInt{Fresh.FieldCount} * FieldDefinitionSize;
  // The length is checked before unpacking, since the loop below reads FieldCount whole
  // definitions from the caller's bytes.
  if (DefinitionBytesLength < Needed) RaiseFileError(DIRIDI_HEADERCORRUPT);
  std::vector<TDIRIDIFieldDefinition> Fields(Fresh.FieldCount);
  for (std::size_t I = 0; I < Fields.size(); ++I) {
    UnpackFieldDefinition(DefinitionBytes + I * FieldDefinitionSize, Fields[I], TFieldDefinitionForm::Whole);
    Fields[I].ExpressionTokens = {};  // the cursor builds its own
  }
  FHeader = Fresh;
  FFields = std::move(Fields);
  FDefinitionsLoaded = true;
  FDefinitionsDirty = false;
}

void TDIRIDIDataFile::UnpackVariableTableInfo(Integer RecordsInFile, Integer NewLastAutoIncID,
                                              TDateTime NewLastUpdated, Integer NewRecordCount) {
  // The largest Integer is refused because the line below adds 1 to it. An empty table arrives as
  // 0 records and gives NextEndingRecord 1.
  if (RecordsInFile < 0 || RecordsInFile == std::numeric_limits<Integer>::max()) {
    RaiseFileError(DIRIDI_HEADERCORRUPT);
  }
  FHeader.NextEndingRecord = RecordsInFile + 1;
  FHeader.LastAutoIncID = NewLastAutoIncID;
  FHeader.LastUpdated = NewLastUpdated - LastUpdatedDelta;
  FHeader.RecordCount = NewRecordCount;
}

// ---- What the cache needs ----

std::unique_ptr<TDIRIDIBuffer> TDIRIDIDataFile::CreateBuffer() { return std::make_unique<TDIRIDIRecord>(this); }

void TDIRIDIDataFile::RaiseCorruptError() { RaiseFileError(DIRIDI_FILECORRUPT); }

// Asks whether one more record may be added, so it has to run before IncIOBlocksUsed. The size
// test looks at the file as it stands, so the last record allowed may end past MaximumFileSize.
void TDIRIDIDataFile::CheckTableFull() {
  const TDIRIDIEngineManager& M = GetEngineManager();
  if (GetIOBlocksUsed() >= M.MaximumNumRecords() || FileSize() > M.MaximumFileSize() ||
      FHeader.NextEndingRecord == std::numeric_limits<Integer>::max()) {
    RaiseFileError(DIRIDI_TABLEFULL);
  }
}

void TDIRIDIDataFile::IncIOBlocksUsed() {
  ++FHeader.NextEndingRecord;
  MarkHeaderDirty();
}

Integer TDIRIDIDataFile::GetMaxBufferCount() {
  const TDIRIDIEngineManager& M = GetEngineManager();
  Integer Count = M.MaxDataBufferCount();
  const Integer Length = GetBufferSize();
  // The limit in bytes is turned into a number of records: 65536 bytes and records of 200 allow
  // 327, unless the limit on the count is lower. At least one buffer is kept even for a record
  // larger than the limit.
  if (Length > 0) Count = std::min(M.MaxDataBufferSize() / Length, Count);
  return std::max(Count, 1);
}

// A quarter of the cache at a time, and at least 1 where the capacity is below 4.
Integer TDIRIDIDataFile::GetReadAheadBuffers() { return std::max(BufferCapacity() / 4, 1); }

Integer TDIRIDIDataFile::GetIOBlockSize() const {
  // While a verify found another record length, that one rules, so blocks are read at the places
  // it gives and not at those of the stored header.
  return FVerifyRecordLength != 0 ? FVerifyRecordLength : FHeader.RecordLength;
}

Integer TDIRIDIDataFile::GetBufferSize() const { return GetIOBlockSize(); }

// Records begin right after the field definitions, so record N lies at this size plus (N - 1)
// record lengths. A change in the field count would move them all.
LargeInt TDIRIDIDataFile::GetHeaderSize() const {
  return DataHeaderSize + LargeInt{FieldDefinitionSize} * FHeader.FieldCount;
}

Integer TDIRIDIDataFile::GetIOBlocksUsed() const {
  // Tested against 0 and not for being nonzero, as a verify may have found that the file holds no
  // records at all.
  return FVerifyRecordsUsed >= 0 ? FVerifyRecordsUsed : std::max(FHeader.NextEndingRecord - 1, 0);
}

Integer TDIRIDIDataFile::GetReadAheadCount(TDIRIDITableFileCursor* Cursor, Byte Direction) {
  return Cursor != nullptr ? Cursor->GetRecordsToReadAhead(Direction) : 1;
}

namespace {

struct TSavedDataHeader {
  TDIRIDIDataHeader Header;
  bool DefinitionsDirty = false;
};
using TSavedDataState = TDIRIDIBufferedFile::THeaderCopy<TSavedDataHeader>;

// To := From. The description is the one part that is no plain copy, and
// it hardly ever changes: it is copied only when it differs.
void CopyDataHeader(const TDIRIDIDataHeader& From, TDIRIDIDataHeader& To) {
  static_assert(sizeof(TDIRIDIDataHeader) == 104 + sizeof(AnsiString), "every field is copied below");
  To.UpdateStamp = From.UpdateStamp;
  To.VersionNum = From.VersionNum;
  To.FileSignature = From.FileSignature;
  To.NextFreeRecord = From.NextFreeRecord;
  To.NextEndingRecord = From.NextEndingRecord;
  To.LastRecordID = From.LastRecordID;
  To.LastAutoIncID = From.LastAutoIncID;
  To.RecordCount = From.RecordCount;
  To.RecordLength = From.RecordLength;
  To.FieldCount = From.FieldCount;
  To.BlobFieldCount = From.BlobFieldCount;
  To.BlobBlockSize = From.BlobBlockSize;
  To.LastBlobSignature = From.LastBlobSignature;
  To.IndexPageSize = From.IndexPageSize;
  To.LastUpdated = From.LastUpdated;
  if (To.Description != From.Description) To.Description = From.Description;
  To.Encrypted = From.Encrypted;
  To.Digest = From.Digest;
  To.LocaleID = From.LocaleID;
  To.UserMajorVersion = From.UserMajorVersion;
  To.UserMinorVersion = From.UserMinorVersion;
  To.IsDirty = From.IsDirty;
}

}  // namespace

// Reuses State if it is there, so only the first save allocates. The fields themselves are not
// saved, only whether they are dirty, and State must be one made by this method because of the
// unchecked cast.
void TDIRIDIDataFile::SaveHeaderState(std::unique_ptr<THeaderState>& State) {
  if (!State) State = std::make_unique<TSavedDataState>();
  auto& Saved = static_cast<TSavedDataState&>(*State).Value;
  CopyDataHeader(FHeader, Saved.Header);
  Saved.DefinitionsDirty = FDefinitionsDirty;
}

void TDIRIDIDataFile::RestoreHeaderState(const THeaderState& State) {
  const auto& Saved = static_cast<const TSavedDataState&>(State).Value;
  CopyDataHeader(Saved.Header, FHeader);
  FDefinitionsDirty = Saved.DefinitionsDirty;
}

// ---- Records straight to and from the file ----

namespace {

// The bytes of one straight transfer at most: whole records, well within
// one call's size.
constexpr LargeInt kStraightBytes = LargeInt{1} << 22;

// Whole records that fit in 4194304 bytes: 20971 for a length of 200. The inner max prevents a
// division by 0, and the outer one still lets a single larger record through.
Integer RecordsPerTransfer(Integer Length) {
  return static_cast<Integer>(std::max<LargeInt>(1, kStraightBytes / std::max(Length, 1)));
}

}  // namespace

// Writes Count ready-made records after the last one, past the cache. The caller's bytes are
// enciphered where they lie if the table is encrypted, so they are not plain records afterwards.
void TDIRIDIDataFile::AppendRecordsStraight(Byte* Records, Integer Count) {
  if (Count <= 0) return;
  if (InChange() || WriteBufferCount() > 0) RaiseFileError(DIRIDI_WRITEERR);
  // A cached block at one of the new numbers (left past the end by a cut)
  // would hide the record written under it.
  if (BufferCount() > 0) FreeBuffers();
  const TDIRIDIEngineManager& M = GetEngineManager();
  const Integer Length = GetIOBlockSize();
  const LargeInt Used = GetIOBlocksUsed();
  // As Count appends one by one would check before each.
  const LargeInt BeforeLast = Used + Count - 1;
  if (BeforeLast >= M.MaximumNumRecords() || GetHeaderSize() + BeforeLast * Length > M.MaximumFileSize() ||
      LargeInt{FHeader.NextEndingRecord} + Count > std::numeric_limits<Integer>::max()) {
    RaiseFileError(DIRIDI_TABLEFULL);
  }
  if (Encrypted()) {
    for (Integer I = 0; I < Count; ++I) EncipherBytes(Records + static_cast<std::size_t>(I) * Length, Length);
  }
  const Integer Step = RecordsPerTransfer(Length);
  for (Integer Done = 0; Done < Count; Done += Step) {
    const Integer Now = std::min(Step, Count - Done);
    WriteBytesAt(GetHeaderSize() + (Used + Done) * Length, Records + static_cast<std::size_t>(Done) * Length,
                 Now * Length);
  }
  // The end moves only after all the writes, so if one of them raises, the bytes already written
  // lie past the end and do not count as records.
  FHeader.NextEndingRecord += Count;
  MarkHeaderDirty();
}

bool TDIRIDIDataFile::RecordRoomPossible() { return MemoryFile() != nullptr && !Encrypted(); }

// Offers memory of an in-memory file where the next records can be built directly. With a pointer,
// Count is how many fit there, and PlaceRecordsInPlace must follow to make them count. With null,
// Count is how many to write the usual way before asking again.
Byte* TDIRIDIDataFile::RecordRoomInPlace(Integer Wanted, Integer& Count) {
  Count = std::max(Wanted, 0);
  TDIRIDIMemoryFile* Memory = MemoryFile();
  if (Wanted <= 0 || Memory == nullptr || Encrypted()) return nullptr;
  if (InChange() || WriteBufferCount() > 0) RaiseFileError(DIRIDI_WRITEERR);
  if (BufferCount() > 0) FreeBuffers();
  const LargeInt Length = GetIOBlockSize();
  const LargeInt Position = GetHeaderSize() + LargeInt{GetIOBlocksUsed()} * Length;
  LargeInt Room = 0;
  Byte* Area = Memory->AreaAt(Handle(), Position, Room);
  if (Area == nullptr || Room < Length) {
    // The records up to the one that runs into the next area are written
    // as usual; that area is made first so that their blocks there lie in
    // it, and the records after them go in place.
    const auto Group = static_cast<LargeInt>(kLargePageBytes);
    const LargeInt Next = (Position / Group + 1) * Group;
    // Rounded up, so the record that crosses the boundary is included. With 1000 bytes left and
    // records of 300, that is 4, the last running 200 bytes into the next area.
    const LargeInt Before = (Next - Position + Length - 1) / Length;
    Count = static_cast<Integer>(std::min<LargeInt>(Wanted, Before));
    // Made only if the records to be written really reach the next area; a smaller Wanted ends
    // before it.
    if (Count == Before) Memory->AreaAt(Handle(), Next, Room);
    return nullptr;
  }
  const TDIRIDIEngineManager& M = GetEngineManager();
  const LargeInt Used = GetIOBlocksUsed();
  LargeInt Fits = std::min<LargeInt>(Wanted, Room / Length);
  // No more than the table may still take.
  Fits = std::min<LargeInt>(Fits, M.MaximumNumRecords() - Used);
  // The + 1 matches CheckTableFull, which lets a record start as long as the file is not yet over
  // its maximum. With 1000 bytes for records of 300, 4 are allowed in all, so 2 more if 2 are
  // there.
  Fits = std::min<LargeInt>(Fits, (M.MaximumFileSize() - GetHeaderSize()) / Length - Used + 1);
  Fits = std::min<LargeInt>(Fits, LargeInt{std::numeric_limits<Integer>::max()} - FHeader.NextEndingRecord);
  if (Fits <= 0) RaiseFileError(DIRIDI_TABLEFULL);
  Count = static_cast<Integer>(Fits);
  return Area;
}

// Finishes what RecordRoomInPlace began. The position is worked out anew from the record count, so
// no record may be added between the two calls, and Count must not exceed the number given there.
void TDIRIDIDataFile::PlaceRecordsInPlace(Integer Count) {
  if (Count <= 0) return;
  TDIRIDIMemoryFile* Memory = MemoryFile();
  if (Memory == nullptr || InChange() || WriteBufferCount() > 0) RaiseFileError(DIRIDI_WRITEERR);
  const LargeInt Length = GetIOBlockSize();
  const LargeInt Position = GetHeaderSize() + LargeInt{GetIOBlocksUsed()} * Length;
  if (!Memory->PlaceBytes(Handle(), Position, Count * Length)) RaiseFileError(DIRIDI_WRITEERR);
  FHeader.NextEndingRecord += Count;
  MarkHeaderDirty();
}

// Takes a snapshot of block addresses, sizes and record count for Record to use. It does not
// follow later changes, so a file that has grown needs a new View. Record may be called only after
// this returned true, since it raises its errors through FFile.
bool TDIRIDIRecordsInPlace::View(TDIRIDIDataFile& File) {
  FFile = nullptr;
  FBlocks.clear();
  TDIRIDIMemoryFile* Memory = File.MemoryFile();
  if (Memory == nullptr || File.Encrypted() || File.WriteBufferCount() > 0) return false;
  Memory->BlockAddresses(FBlocks, FSize);
  FHeaderSize = File.GetHeaderSize();
  FLength = File.GetIOBlockSize();
  FUsed = File.GetIOBlocksUsed();
  FFile = &File;
  return FLength > 0;
}

// Returns the record's bytes, in the file's own memory where they lie in one piece and otherwise
// gathered in Spare, which needs room for a whole record. The result must not be written to, and
// one in Spare lasts only until Spare is used again.
const Byte* TDIRIDIRecordsInPlace::Record(Integer Number, Byte* Spare) const {
  constexpr LargeInt Block = MemoryFileBlockSize;
  if (Number < 1 || Number > FUsed) FFile->RaiseCorruptError();
  const LargeInt Position = FHeaderSize + (LargeInt{Number} - 1) * FLength;
  // The record count comes from the header and the size from the memory file, so both are checked
  // before the address table is indexed.
  if (Position + FLength > FSize) FFile->RaiseCorruptError();
  const auto Index = static_cast<std::size_t>(Position / Block);
  const auto Offset = static_cast<std::size_t>(Position % Block);
  const Byte* At = FBlocks[Index];
  if (At != nullptr) {
    if (LargeInt(Offset) + FLength <= Block) return At + Offset;
    // Across two blocks: in place when they lie side by side.
    if (Index + 1 < FBlocks.size() && FBlocks[Index + 1] == At + Block) return At + Offset;
  }
  // Pieces apart, or not made (zeros): put together in Spare.
  std::size_t Done = 0;
  // Each turn copies up to the end of the block or of the record, whichever comes first. If blocks
  // had 4096 bytes, a record of 300 at 4000 would take 96 bytes from one block and 204 from the
  // next.
  for (LargeInt From = Position; Done < static_cast<std::size_t>(FLength);) {
    const auto Piece = static_cast<std::size_t>(
        std::min<LargeInt>(FLength - static_cast<LargeInt>(Done), Block - From % Block));
    const Byte* Source = FBlocks[static_cast<std::size_t>(From / Block)];
    if (Source != nullptr) {
      std::copy_n(Source + From % Block, Piece, Spare + Done);
    } else {
      std::fill_n(Spare + Done, Piece, Byte{0});
    }
    Done += Piece;
    From += static_cast<LargeInt>(Piece);
  }
  return Spare;
}

// Reads Count records from First on into one area, past the cache. Waiting writes are refused
// because their bytes are not in the file yet and old records would be returned.
void TDIRIDIDataFile::ReadRecordsStraight(Integer First, Integer Count, Byte* Into) {
  if (Count <= 0) return;
  if (WriteBufferCount() > 0) RaiseFileError(DIRIDI_READERR);
  // The sum is made in LargeInt, so a large Count cannot overflow and slip under the limit.
  if (First < 1 || LargeInt{First} + Count - 1 > GetIOBlocksUsed()) RaiseCorruptError();
  const Integer Length = GetIOBlockSize();
  const Integer Step = RecordsPerTransfer(Length);
  for (Integer Done = 0; Done < Count; Done += Step) {
    const Integer Now = std::min(Step, Count - Done);
    ReadBytesAt(GetHeaderSize() + (LargeInt{First} - 1 + Done) * Length,
                Into + static_cast<std::size_t>(Done) * Length, Now * Length, false);
  }
  if (Encrypted()) {
    // Deciphered one record at a time, to match AppendRecordsStraight, which enciphers each record
    // by itself.
    for (Integer I = 0; I < Count; ++I) DecipherBytes(Into + static_cast<std::size_t>(I) * Length, Length);
  }
}

}  // namespace diridi
