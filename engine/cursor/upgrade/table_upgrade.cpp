/*
 * Upgrades a table of an older file version by building a new table in a work database and
 * swapping the files at the end. Execute reads the older headers and definitions, BuildNewTable
 * writes records, full-text parameter pages and blob blocks, and a repair run completes the result
 * before TDIRIDITableFileSwap puts it in place. Field definitions must be read before indexes and
 * records are converted, and the blob header before the records, since FRepackBlobs decides
 * whether WriteRecords or WriteBlobBlocks carries the blob contents. For a remote cursor one
 * request goes to the server instead.
 */
#include "engine/cursor/upgrade/table_upgrade.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/properties/older_data_header.h"
#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/cursor/rebuild/table_file_swap.h"
#include "engine/cursor/rebuild/work_database.h"
#include "engine/cursor/remote/cursor_request.h"
#include "engine/cursor/records/field_data.h"
#include "engine/cursor/records/record_rules.h"
#include "engine/cursor/repair/table_repair.h"
#include "engine/cursor/upgrade/field_upgrade.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/table_file_moves.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/remote/request_codes.h"
#include "engine/storage/table/blob_block.h"
#include "engine/storage/table/blob_header.h"
#include "engine/storage/table/index_page.h"
#include "engine/storage/table/index_page_format.h"
#include "engine/storage/table/key_encoding.h"

namespace diridi {
namespace {

// Appears in log lines only; the decision whether to upgrade compares the file's version byte with
// CurrentTableVersion.
const AnsiString kVersionText = "4.00";
constexpr Integer kMaxOlderFields = 1024;
constexpr Integer kTextKeySize = 68;
constexpr Byte kTextCompression = 3;
constexpr Integer kMaxBlockSize = 65536;

AnsiString Now() { return DateTimeToAnsiStr(false, CurrentDateTime()); }

}  // namespace

TDIRIDITableUpgrade::TDIRIDITableUpgrade(TDIRIDICursor& Cursor) : FCursor(Cursor) {}

// Matters when a run ends in an error, since a completed one has closed the files before the swap.
// Each file has its own try, so that one failure neither leaves the others open nor escapes the
// destructor.
TDIRIDITableUpgrade::~TDIRIDITableUpgrade() {
  for (TDIRIDIEngineFile* File : {&FDataFile, &FIndexFile, &FBlobFile}) {
    try {
      if (File->IsOpen()) File->CloseFile();
    } catch (...) {
      // Closing a file only read from loses nothing.
    }
  }
}

void TDIRIDITableUpgrade::Log(const AnsiString& Line) { FCursor.DoLog(Line); }

AnsiString TDIRIDITableUpgrade::Upgraded(const AnsiString& What) const {
  return What + " of " + FName + " upgraded to latest table version " + kVersionText;
}

// Callers count on this not returning: UpgradeIndexDefinition uses its field pointer straight
// after the check that calls this.
void TDIRIDITableUpgrade::RaiseCorrupt() const { FCursor.RaiseCursorError(DIRIDI_HEADERCORRUPT); }

void TDIRIDITableUpgrade::ReadAt(TDIRIDIEngineFile& File, LargeInt Offset, Byte* Buffer, Integer Size) {
  if (File.Seek(Offset, 0) != Offset) FCursor.RaiseCursorError(DIRIDI_READERR);
  File.Read(Buffer, Size, false);
}

// Opens the data file for its header alone and closes it again, as OpenOlderFiles opens it later
// for the copy. The raw bytes stay in FOlderHeader for Execute. The result is the version byte at
// offset 8, or -1 for a file shorter than the header.
Integer TDIRIDITableUpgrade::ReadVersion() {
  TDIRIDIEngineFile File;
  File.SetInMemory(FInMemory);
  File.SetFileName(FBase + GetEngineManager().DataExtension());
  File.SetExclusive(true);
  File.OpenFile();
  FOlderHeader.assign(OlderDataHeaderSize, 0);
  const Integer Got = File.Read(FOlderHeader.data(), OlderDataHeaderSize, true);
  File.CloseFile();
  return Got < OlderDataHeaderSize ? -1 : FOlderHeader[8];
}

void TDIRIDITableUpgrade::Execute(bool SendProgress, bool SendLog) {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  TDIRIDIDatabaseManager& Database = *FCursor.DatabaseManager();
  FName = FCursor.ProperTableName();
  FInMemory = Database.InMemory();
  FBase = Database.Directory() + FCursor.TableName();
  // An upgrade that died part way may have its moves left to finish: the
  // table is then the new one already.
  if (!FInMemory) FinishTableFileMoves(Database.Directory(), FCursor.TableName());
  const Integer Version = ReadVersion();
  // A current or newer table is no error: the run logs a line and returns without building
  // anything. A version of -1 passes this test and the next one and is raised as a corrupt header
  // after them.
  if (Version == CurrentTableVersion) {
    Log(FName + " is already at the highest table version of " + kVersionText + ", upgrade aborted");
    return;
  }
  if (Version > CurrentTableVersion) {
    Log(FName + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  if (Version < 0) RaiseCorrupt();
  FVersion = static_cast<Byte>(Version);
  Log("Upgrade of table " + FName + " to version " + kVersionText + " started at " + Now());
  // The older header converted, and the password of an encrypted table
  // held by the session (its hook asked while it is not).
  FCursor.ReadClosedHeader(FHeader, FPassword);
  // Both sizes come from the raw header because they describe the older layout: every offset into
  // the older records and blob blocks is worked out from them.
  FOlderBlockSize = GetInt32LE(&FOlderHeader[4]);
  FOlderRecordLength = GetUInt16LE(&FOlderHeader[21]);
  // Later code leans on these limits. NextEndingRecord of at least 1 keeps the slot count from
  // going negative, UpgradeRecord copies OlderRecordHeaderSize bytes without a check of its own,
  // and a block size above BlockHeaderSize leaves room for data. The block size is held to its
  // range only when the table has BLOB fields.
  if (FHeader.FieldCount < 1 || FHeader.FieldCount > kMaxOlderFields || FHeader.NextEndingRecord < 1 ||
      FOlderRecordLength < OlderRecordHeaderSize ||
      (FHeader.BlobFieldCount > 0 && (FOlderBlockSize <= BlockHeaderSize || FOlderBlockSize > kMaxBlockSize))) {
    RaiseCorrupt();
  }
  OpenOlderFiles();
  ReadFieldDefinitions();
  ReadIndexHeader();
  ReadBlobHeader();

  {
    TDIRIDIWorkDatabase Work(Database);
    const AnsiString WorkName = BuildNewTable(Work.Database());
    try {
      // The repair that completes the new table (its keys, hashes and
      // blob signatures) runs before the table takes the old one's place:
      // a crash at any moment leaves a whole table, the old or the new.
      RepairNewTable(Work.Database(), WorkName);
      RebuildPause("Copy.Done");
      // This object holds the older files open exclusively and the swap is about to replace them,
      // so they are let go first.
      for (TDIRIDIEngineFile* File : {&FDataFile, &FIndexFile, &FBlobFile}) {
        if (File->IsOpen()) File->CloseFile();
      }
      TDIRIDITableFileSwap Swap(Database, FCursor.TableName());
      Swap.Bring(Work.Database(), WorkName);
      Swap.Place(true, {Engine.DataUpgradeExtension(), Engine.IndexUpgradeExtension(), Engine.BlobUpgradeExtension()});
    } catch (...) {
      // The old files stand as they were; the new table goes.
      try {
        // The swap may already have taken the table out of the work database, so its presence is
        // asked before it is deleted.
        if (Work.Database().TableExists(WorkName, false, false)) Work.Database().DeleteTable(WorkName);
      } catch (...) {
        // The first error is the one the caller hears of.
      }
      // Rethrows the error that started the cleanup, since a failed delete has been swallowed by
      // then.
      throw;
    }
  }
  // Locally the flags ask for nothing: the cursor's own hooks hear it all.
  (void)SendProgress;
  (void)SendLog;

  Log("Upgrade of table " + FName + " to version " + kVersionText + " completed at " + Now());
  FCursor.ClearCallbacks();
}

void TDIRIDITableUpgrade::RepairNewTable(TDIRIDIDatabaseManager& Work, const AnsiString& WorkName) {
  // A cursor of its own on the new table, under the table's name in what
  // it reports, with the upgrade's callbacks.
  const std::unique_ptr<TDIRIDICursor> Cursor(new TDIRIDICursor(&Work, true));
  Cursor->SetTableName(WorkName);
  Cursor->SetErrorTableName(FCursor.ProperTableName());
  Cursor->SetExclusive(true);
  Cursor->SetSteppedProgressCallback(FCursor.FSteppedProgressClientData, FCursor.FSteppedProgressCallback);
  Cursor->SetLogCallback(FCursor.FLogClientData, FCursor.FLogCallback);
  TDIRIDIRepairOptions Options;
  // The run has to write, because the copy carries over definitions and data but no index keys.
  Options.VerifyOnly = false;
  // Before version 4 UpgradeRecord computes the signature in the record, while WriteBlobBlocks
  // copies the one stored in the block, so the two can differ until this run.
  Options.FixBlobSignatures = true;
  TDIRIDITableRepair Repair(*Cursor, Options);
  Repair.Execute();
}

void TDIRIDITableUpgrade::OpenOlderFiles() {
  const TDIRIDIEngineManager& Engine = GetEngineManager();
  // Returns false for a missing file and leaves it to the caller whether that matters: a missing
  // data file ends the upgrade, while missing index and blob files are tolerated.
  const auto Open = [&](TDIRIDIEngineFile& File, const AnsiString& Extension) {
    const AnsiString Name = FBase + Extension;
    if (!GetEngineManager().FileExists(Name, FInMemory, false)) return false;
    File.SetInMemory(FInMemory);
    File.SetFileName(Name);
    File.SetExclusive(true);
    File.OpenFile();
    return true;
  };
  Open(FDataFile, Engine.DataExtension());
  if (!FDataFile.IsOpen()) FCursor.RaiseCursorError(DIRIDI_OSENOENT);
  // Without an index file the new table gets just the automatic primary index.
  FHasIndexFile = Open(FIndexFile, Engine.IndexExtension());
  // A missing blob file leaves the blob header at its defaults, which ReadBlobHeader turns into
  // zero older blocks.
  FHasBlobFile = FHeader.BlobFieldCount > 0 && Open(FBlobFile, Engine.BlobExtension());
}

void TDIRIDITableUpgrade::ReadFieldDefinitions() {
  const Integer Size = OlderFieldDefinitionSize(FVersion);
  std::vector<Byte> Slot(static_cast<std::size_t>(Size));
  for (Integer I = 0; I < FHeader.FieldCount; ++I) {
    ReadAt(FDataFile, OlderDataHeaderSize + static_cast<LargeInt>(I) * Size, Slot.data(), Size);
    // Each definition is a scrambler buffer of its own, which is why they are read one by one and
    // not as a single area.
    if (FHeader.Encrypted) ScrambleOlderBuffer(Slot.data(), Size);
    FOlderFields.push_back(ReadOlderFieldDefinition(Slot.data(), FVersion));
  }
  // Value texts are read in the forms of the table's own locale.
  TDIRIDIOlderLocaleScope Locale(FHeader.LocaleID);
  // The value texts are converted inside this constructor, so the locale scope need not outlast
  // the function. The constructor calls the two callbacks but does not keep them.
  FFields = std::make_unique<TDIRIDIUpgradedFields>(
      FOlderFields, FVersion, FOlderBlockSize, FOlderRecordLength, [this](const AnsiString& Line) { Log(Line); },
      [this] { RaiseCorrupt(); });
}

void TDIRIDITableUpgrade::ReadIndexHeader() {
  // FIndexHeader then has no definitions at all, not even slot 0, so BuildNewTable must test
  // FHasIndexFile before it indexes them.
  if (!FHasIndexFile) return;
  const Integer Size = OlderIndexHeaderSize(FVersion);
  std::vector<Byte> Header(static_cast<std::size_t>(Size));
  ReadAt(FIndexFile, 0, Header.data(), Size);
  if (FHeader.Encrypted) ScrambleOlderBuffer(Header.data(), Size);
  FIndexHeader = ReadOlderIndexHeader(Header.data(), FVersion);
}

namespace {

// The record rules' view of the new table, for the record hash.
class TNewRecordTable : public TDIRIDIRecordTable {
 public:
  explicit TNewRecordTable(TDIRIDITableManager& Table) : FTable(Table) {}
  Word PhysicalFieldCount() const override { return static_cast<Word>(FTable.FieldCount()); }
  const TDIRIDIFieldDefinition& PhysicalFieldByPos(Word FieldIndex) const override {
    return *FTable.GetFieldDefinitionByPos(FieldIndex);
  }
  Integer PhysicalRecordSize() const override { return FTable.RecordSize(); }
  Cardinal RecordLocaleID() const override { return static_cast<Cardinal>(FTable.LocaleID()); }
  bool IsResultSet() const override { return false; }
  void PutRecordField(const TDIRIDIFieldDefinition& Definition, Byte* RecordBuffer, const void* Value) override {
    WriteFieldData(Definition, RecordBuffer, false, false, Value, {RecordLocaleID(), false});
  }
  [[noreturn]] void RaiseFieldError(Word ErrorCode, const AnsiString& FieldName) const override {
    GetEngineManager().RaiseError(ErrorCode, {}, {}, FTable.ProperDatabaseName(), FTable.ProperTableName(),
                                  FieldName);
  }

 private:
  // Not owned: the table has to outlive this view. In WriteRecords the view is a local, gone
  // before BuildNewTable closes the table.
  TDIRIDITableManager& FTable;
};

}  // namespace

// Converts one older index definition. Key fields are stored as field numbers, not positions, so
// each is looked up among the upgraded fields; a number without a field, or one that names a BLOB,
// counts as a corrupt header.
TDIRIDIIndexDefinition TDIRIDITableUpgrade::UpgradeIndexDefinition(const TOlderIndexDefinition& Older) const {
  TDIRIDIIndexDefinition D;
  D.IndexName = Older.Name;
  D.KeyDescending = Older.Descending;
  // The older form has one direction for the whole index, so each field's flag takes that value.
  D.KeyDescendingFields.fill(Older.Descending);
  D.KeyCaseInsensitive = Older.CaseInsensitive;
  D.KeyUnique = Older.Unique;
  D.KeyCompressionType = FVersion >= 3 ? Older.Compression : Byte{0};
  D.KeyFieldCount = Older.KeyFieldCount;
  Integer Size = 0;
  for (Integer I = 0; I < Older.KeyFieldCount; ++I) {
    const Word Number = Older.KeyFields[static_cast<std::size_t>(I)];
    D.KeyFields[static_cast<std::size_t>(I)] = Number;
    const TDIRIDIFieldDefinition* Field = nullptr;
    for (const TDIRIDIFieldDefinition& F : FFields->Fields()) {
      if (F.FieldNum == Number) Field = &F;
    }
    if (Field == nullptr || Field->DataType == DIRIDI_BLOB) RaiseCorrupt();
    Size += GetFieldKeySize(Field->DataType, Field->DataSize) + 1;
  }
  // The key's bytes follow from its fields in the current layout (a stored
  // size that differs would make the index unusable).
  D.KeySize = static_cast<Word>(Size + (D.KeyUnique ? 0 : 4));
  return D;
}

// Creates and fills the new table and returns its base name, with the table closed. Execute calls
// this outside its own try, so after a failure the half-written table has to be closed and deleted
// here.
AnsiString TDIRIDITableUpgrade::BuildNewTable(TDIRIDIDatabaseManager& Work) {
  TDIRIDITableDefinition Definition;
  Definition.LocaleID = FHeader.LocaleID;
  Definition.UserMajorVersion = FHeader.UserMajorVersion;
  Definition.UserMinorVersion = FHeader.UserMinorVersion;
  Definition.Encrypted = FHeader.Encrypted;
  Definition.Password = FPassword;
  Definition.Description = FHeader.Description;
  // Keeping the older page size lets WriteTextParameterPages copy each older page body into one
  // new page.
  Definition.IndexPageSize = OlderIndexPageSize;
  // A table without BLOB fields can arrive with any block size, even 0, because Execute does not
  // check it then; the clamp gives the definition a usable one.
  Definition.BlobBlockSize = std::clamp<Integer>(RoundRecordLength(FOlderBlockSize), MinBlobBlockSize, MaxBlobBlockSize);
  Definition.LastAutoIncID = FHeader.LastAutoIncID;
  Definition.Fields = FFields->Fields();
  // Stands when there is no index file; otherwise slot 0 of the older definitions replaces it in
  // the loop.
  Definition.Indexes[0] = AutoPrimaryIndexDefinition();
  if (FHasIndexFile) {
    // The slot at TextIndexPos belongs to the full-text index, so ordinary indexes must end before
    // it.
    Definition.IndexCount = static_cast<Byte>(std::min<Integer>(FIndexHeader.IndexCount, TextIndexPos - 1));
    for (Integer Slot = 0; Slot <= Definition.IndexCount; ++Slot) {
      Definition.Indexes[static_cast<std::size_t>(Slot)] =
          UpgradeIndexDefinition(FIndexHeader.Definitions[static_cast<std::size_t>(Slot)]);
    }
    // The older slot 0 has been converted and checked by now; the flag then swaps it for the
    // automatic primary index.
    if (FVersion >= 3 && FIndexHeader.NoUserPrimary) Definition.Indexes[0] = AutoPrimaryIndexDefinition();
  }
  TDIRIDIIndexDefinition& Text = Definition.Indexes[TextIndexPos];
  // Start from the empty definition, so that versions before 5 have no full-text fields; version 5
  // supplies just the field list, and its parameters follow in WriteTextParameterPages.
  Text = EmptyTextIndexDefinition();
  if (FVersion >= 5) {
    Text.KeyFieldCount = FIndexHeader.Text.KeyFieldCount;
    std::copy(FIndexHeader.Text.KeyFields.begin(), FIndexHeader.Text.KeyFields.end(), Text.KeyFields.begin());
  }

  const AnsiString Name = ExtractFileBaseName(Work.GetTempTableName(), GetEngineManager().DataExtension());
  TDIRIDITableManager* Table = Work.CreateTable(Name, Definition, false, false);
  try {
    // The definitions went in with CreateTable, so there is nothing to count and the progress is
    // opened and finished in one step.
    TDIRIDIRepairProgress(FCursor, "Upgrading field definitions for " + FName).Finish();
    Log(Upgraded("Field definitions"));
    // Has to run before WriteBlobBlocks: when blobs are repacked, their blocks are written from
    // here and WriteBlobBlocks merely reports how many there were.
    WriteRecords(*Table);
    TDIRIDIRepairProgress(FCursor, "Upgrading index definitions for " + FName).Finish();
    Log(Upgraded("Index definitions"));
    if (FVersion >= 5 && FIndexHeader.Text.TextChain != 0) WriteTextParameterPages(*Table);
    if (FHeader.BlobFieldCount > 0) WriteBlobBlocks(*Table);
    // The counters are carried over from the older header and not derived from the records copied,
    // so numbers once used by deleted records are not handed out again.
    Table->SetLastRecordID(FHeader.LastRecordID);
    Table->SetLastAutoIncID(FHeader.LastAutoIncID);
    // Up to version 3 the signatures were computed by slot and field, so the highest is fields x
    // slots: 3 BLOB fields and 10 slots end at 30, the value UpgradeRecord gives the last field of
    // slot 10.
    Table->SetLastBlobSignature(FVersion <= 3 ? FFields->BlobFieldCount() * (FHeader.NextEndingRecord - 1)
                                             : FHeader.LastBlobSignature);
    Table->FlushBuffers(false, true, true, true, false);
  } catch (...) {
    try {
      Work.CloseTable(Table, false, false, false, false);
      Work.DeleteTable(Name);
    } catch (...) {
      // The first error is the one the caller hears of.
    }
    throw;
  }
  Work.CloseTable(Table, false, false, false, false);
  return Name;
}

// Copies the records slot by slot, converting each, moving its blobs if they are repacked, and
// storing it under the same number.
void TDIRIDITableUpgrade::WriteRecords(TDIRIDITableManager& Table) {
  // NextEndingRecord is the number after the last slot in use, so a value of 1 means an empty
  // table.
  const Integer Slots = FHeader.NextEndingRecord - 1;
  // The offset of slot Slots + 1 is where the last record ends. A data file shorter than that is
  // refused before any record is written.
  if (FDataFile.GetSize() < OlderRecordOffset(FVersion, FHeader.FieldCount, FOlderRecordLength, Slots + 1)) {
    RaiseCorrupt();
  }
  TNewRecordTable Rules(Table);
  TDIRIDIRepairProgress Progress(FCursor, "Upgrading records for " + FName);
  std::vector<Byte> Older(static_cast<std::size_t>(FOlderRecordLength));
  std::vector<Byte> Record(static_cast<std::size_t>(FFields->RecordLength()));
  std::vector<Byte> Work(Record.size());
  // Deleted records are copied like the others and slots keep their numbers, so the chain of free
  // records, whose links lie in the copied headers, still fits.
  for (Integer Slot = 1; Slot <= Slots; ++Slot) {
    ReadAt(FDataFile, OlderRecordOffset(FVersion, FHeader.FieldCount, FOlderRecordLength, Slot), Older.data(),
           FOlderRecordLength);
    if (FHeader.Encrypted) ScrambleOlderBuffer(Older.data(), FOlderRecordLength);
    FFields->UpgradeRecord(Older.data(), Slot, Record.data());
    // The field must name the new chain before the record is hashed and stored, so the blob is
    // copied first and its new start block put in place of the old one. A start block of 0 means
    // there is no blob to copy.
    if (FRepackBlobs) {
      for (const TDIRIDIFieldDefinition& Field : FFields->Fields()) {
        if (Field.DataType != DIRIDI_BLOB) continue;
        const Integer First = GetBlobFieldValue(Record.data(), Field);
        if (First == 0) continue;
        PutBlobFieldValue(Record.data(), Field,
                          CopyBlobChain(Table, First, GetBlobFieldSignature(Record.data(), Field)));
      }
    }
    // Computed once the fields have their final contents; any later change to the record would
    // leave the hash stale. Work is scratch space of the record's size.
    TDIRIDICursor::PutRecordHash(Record.data(), CalcRecordHash(Rules, Record.data(), Work.data()));
    TDIRIDIRecord* Stored = nullptr;
    Table.GetRecord(nullptr, Slot, false, DIRIDI_DIRECTION_NONE, Stored);
    if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_WRITEERR);
    // Must come before the buffer is touched, and the dirty mark after it, so that PutRecord hands
    // back a record known to be changed.
    Stored->BeforeChange();
    std::copy(Record.begin(), Record.end(), Stored->Buffer());
    Stored->SetIsDirty(true);
    Table.PutRecord(Stored);
    RebuildPause("Copy.Record");
    Progress.Report(Slot, Slots);
  }
  Progress.Finish();
  const Integer FreeHead = FHeader.NextFreeRecord;
  // A head outside the slots is dropped and not carried over: with 10 slots, 12 becomes 0, which
  // means no free record.
  Table.SetNextFreeRecordNumber(FreeHead >= 1 && FreeHead <= Slots ? FreeHead : 0);
  Log(std::to_string(Slots) + " records of " + FName + " upgraded to latest table version " + kVersionText);
}

void TDIRIDITableUpgrade::WriteTextParameterPages(TDIRIDITableManager& Table) {
  // The older chain in chain order; a link outside the file or back to a
  // page already taken ends it (the repair run then finds the parameters
  // wanting and says so).
  const LargeInt OlderPages = FIndexFile.GetSize() / OlderIndexPageSize - 1;
  std::vector<std::vector<Byte>> Pages;
  std::unordered_set<Integer> Seen;
  // The insert doubles as the loop test: a page already seen ends the walk, which would otherwise
  // never leave a chain that links back to itself. The body moves Number on to the right link.
  for (Integer Number = FIndexHeader.Text.TextChain;
       Number >= 1 && Number <= OlderPages && Seen.insert(Number).second;) {
    std::vector<Byte> Page(static_cast<std::size_t>(OlderIndexPageSize));
    ReadAt(FIndexFile, static_cast<LargeInt>(Number) * OlderIndexPageSize, Page.data(), OlderIndexPageSize);
    if (FHeader.Encrypted) ScrambleOlderBuffer(Page.data(), OlderIndexPageSize);
    Number = GetInt32LE(Page.data() + OlderTextPageRightLinkOffset);
    // All pages are collected before any is written, so that the copy loop knows which one is last
    // and can end its right link with 0.
    Pages.push_back(std::move(Page));
  }
  if (Pages.empty()) return;
  TDIRIDIIndexFile& File = Table.IndexFile();
  Integer First = 0;
  for (std::size_t I = 0; I < Pages.size(); ++I) {
    // The links below are Number - 1 and Number + 1, which is right only while the new file hands
    // out consecutive numbers. Nothing else may take a page during this loop.
    const Integer Number = Table.GetNextFreePageNumber();
    if (First == 0) First = Number;
    TDIRIDIBuffer* Buffer = nullptr;
    File.GetBuffer(nullptr, TextIndexPos, Number, false, DIRIDI_DIRECTION_NONE, Buffer);
    auto* Page = static_cast<TDIRIDIPage*>(Buffer);
    Page->BeforeChange();
    Page->Initialize(TextIndexPos);
    Page->SetPageType(DIRIDI_RAW_DATA_PAGE);
    Page->AllocateBuffer();
    // Just the body is copied. The older page header is skipped, as page type and links are set
    // through the page itself.
    std::copy_n(Pages[I].data() + IndexPageHeaderSize, Table.IndexPageBufferSize(), Page->Buffer());
    // The copies are numbered anew in chain order: each link names the
    // copy of the page it named.
    Page->SetLeftNumber(I == 0 ? 0 : Number - 1);
    Page->SetRightNumber(I + 1 < Pages.size() ? Number + 1 : 0);
    Page->SetIsDirty(true);
    Table.PutPage(Page);
  }
  // The full-text index finds its parameters through this number, so it is set only when every
  // page of the chain is in place.
  Table.SetDataRootPageNumber(TextIndexPos, First);
}

// Works out how many older blocks there are and whether their contents must be repacked.
// WriteRecords and WriteBlobBlocks both depend on the result.
void TDIRIDITableUpgrade::ReadBlobHeader() {
  if (FHeader.BlobFieldCount == 0) return;
  if (FHasBlobFile) {
    std::vector<Byte> Header(static_cast<std::size_t>(OlderBlobHeaderSize), 0);
    // Read as it stands even for an encrypted table, since the blob header is not among the veiled
    // parts.
    ReadAt(FBlobFile, 0, Header.data(), OlderBlobHeaderSize);
    FBlobHeader = ReadOlderBlobHeader(Header.data(), FVersion, FOlderBlockSize);
  }
  // NextEndingBlock is the number after the last block, so 1 means none; a damaged value of 0 or
  // less also counts as none.
  FOlderBlocks = std::max(0, FBlobHeader.NextEndingBlock - 1);
  // The count is tested first because without a blob file it is 0 and FBlobFile is not open.
  if (FOlderBlocks > 0 &&
      FBlobFile.GetSize() < OlderBlobHeaderSize + static_cast<LargeInt>(FOlderBlocks) * FOlderBlockSize) {
    RaiseCorrupt();
  }
  // Blocks of a new size cannot keep their contents block for block: the
  // repair would take every block but the last as full and read bytes that
  // were never written.
  FRepackBlobs = RoundRecordLength(FOlderBlockSize) != FOlderBlockSize;
}

// Number has to lie within 1 and FOlderBlocks, which the callers see to; block 1 follows the file
// header directly. The buffer is resized here, so a caller can use one vector for many blocks.
void TDIRIDITableUpgrade::ReadOlderBlock(Integer Number, std::vector<Byte>& Block) {
  Block.resize(static_cast<std::size_t>(FOlderBlockSize));
  ReadAt(FBlobFile, OlderBlobHeaderSize + static_cast<LargeInt>(Number - 1) * FOlderBlockSize, Block.data(),
         FOlderBlockSize);
  if (FHeader.Encrypted) ScrambleOlderBuffer(Block.data(), FOlderBlockSize);
}

// Copies the blob blocks one for one, unless WriteRecords has already repacked them through
// CopyBlobChain; in that case only progress and the log line are left to do.
void TDIRIDITableUpgrade::WriteBlobBlocks(TDIRIDITableManager& Table) {
  Log(Upgraded("BLOB header"));
  if (FRepackBlobs) {
    TDIRIDIRepairProgress(FCursor, "Upgrading BLOB blocks for " + FName).Finish();
  } else {
    TDIRIDIRepairProgress Progress(FCursor, "Upgrading BLOB blocks for " + FName);
    std::vector<Byte> Block;
    const Integer OlderDataPart = FOlderBlockSize - BlockHeaderSize;
    // Blocks are written in number order into a new file, so each keeps its number. The start
    // blocks in the records and the links between blocks rely on that, which is why free blocks
    // are copied too.
    for (Integer Number = 1; Number <= FOlderBlocks; ++Number) {
      ReadOlderBlock(Number, Block);
      TDIRIDIBlock* New = Table.BlobFile().AllocateBlock();
      try {
        // The older block header as read here has the previous link at 0, the next link at 4, the
        // data length in two bytes at 8, the signature at 10 and the total length at 14.
        New->SetPrevNumber(OlderBlobLinkToBlock(GetInt32LE(Block.data()), FVersion, FOlderBlockSize));
        New->SetNextNumber(OlderBlobLinkToBlock(GetInt32LE(Block.data() + 4), FVersion, FOlderBlockSize));
        New->SetSignature(GetInt32LE(Block.data() + 10));
        New->SetTotalLength(GetInt32LE(Block.data() + 14));
        // A stored length may be damaged, so it is cut to what the older block can hold and to
        // what the new one takes.
        const Integer Length = std::min<Integer>({GetUInt16LE(Block.data() + 8), OlderDataPart, New->Capacity()});
        New->PutBlockData(0, Length, Block.data() + BlockHeaderSize);
      } catch (...) {
        // An allocated block has to be given back on the error path as well as on the normal one.
        Table.PutBlock(New);
        throw;
      }
      Table.PutBlock(New);
      Progress.Report(Number, FOlderBlocks);
    }
    Progress.Finish();
    FBlocksWritten = FOlderBlocks;
    const Integer FreeHead = FBlobHeader.NextFreeBlock;
    // As with free records, a head that names no existing block becomes 0.
    Table.SetNextFreeBlockNumber(FreeHead >= 1 && FreeHead <= FOlderBlocks ? FreeHead : 0);
  }
  Log(std::to_string(FBlocksWritten) + " BLOB blocks of " + FName + " upgraded to latest table version " +
      kVersionText);
}

// Copies one blob into blocks of the new size and returns the new start block, or 0 if First names
// no block of the older file. It first gathers the bytes of the older chain, then cuts them into
// new blocks.
Integer TDIRIDITableUpgrade::CopyBlobChain(TDIRIDITableManager& Table, Integer First, Integer Signature) {
  // The older chain's bytes, as far as its links hold: a link out of the
  // file or back into the chain ends it, and the stored total length stays
  // for the repair to hold the chain against.
  std::string Contents;
  Integer Total = 0;
  std::unordered_set<Integer> Seen;
  std::vector<Byte> Block;
  const Integer OlderDataPart = FOlderBlockSize - BlockHeaderSize;
  for (Integer Number = First; Number >= 1 && Number <= FOlderBlocks && Seen.insert(Number).second;) {
    ReadOlderBlock(Number, Block);
    // The total length is taken from the chain's first block alone.
    if (Number == First) Total = GetInt32LE(Block.data() + 14);
    // Stops as soon as enough bytes are gathered. With a total of 0 or less that is at the first
    // block, before any of its data is taken.
    if (static_cast<Integer>(Contents.size()) >= Total) break;
    const Integer Length = std::min<Integer>(GetUInt16LE(Block.data() + 8), OlderDataPart);
    Contents.append(reinterpret_cast<const char*>(Block.data()) + BlockHeaderSize, static_cast<std::size_t>(Length));
    Number = OlderBlobLinkToBlock(GetInt32LE(Block.data() + 4), FVersion, FOlderBlockSize);
  }
  if (Seen.empty()) return 0;
  // The last older block can bring more than the blob needs: with a total of 1000 and two blocks
  // of 600 bytes, 1200 are gathered and cut to 1000. The sign test guards the cast, as a negative
  // total would turn into a huge size.
  if (Total >= 0 && static_cast<Integer>(Contents.size()) > Total) Contents.resize(static_cast<std::size_t>(Total));
  Integer Start = 0;
  Integer Previous = 0;
  std::size_t Done = 0;
  // Runs at least once, so an empty blob still gets a start block to carry its signature and total
  // length.
  do {
    TDIRIDIBlock* New = Table.BlobFile().AllocateBlock();
    const Integer Number = New->Number();
    // With a capacity of 400, 1000 bytes go out as 400, 400 and 200; Done holds how many have been
    // written.
    const std::size_t Length = std::min<std::size_t>(static_cast<std::size_t>(New->Capacity()), Contents.size() - Done);
    try {
      // Only the first block gets the signature and total length, matching where the loop above
      // reads the total from.
      if (Start == 0) {
        Start = Number;
        New->SetSignature(Signature);
        New->SetTotalLength(Total);
      }
      New->SetPrevNumber(Previous);
      // Blocks are appended one after the other: the next one is the next
      // number.
      New->SetNextNumber(Done + Length < Contents.size() ? Number + 1 : 0);
      New->PutBlockData(0, static_cast<Integer>(Length), reinterpret_cast<const Byte*>(Contents.data()) + Done);
    } catch (...) {
      Table.PutBlock(New);
      throw;
    }
    Table.PutBlock(New);
    // Counted here because WriteBlobBlocks logs the number later without having written a block
    // itself.
    ++FBlocksWritten;
    Previous = Number;
    Done += Length;
  } while (Done < Contents.size());
  return Start;
}

// ---- Entry ----

void TDIRIDICursor::UpgradeTable(bool SendProgress, bool SendLog) {
  // All four checks run before the remote branch, so a remote cursor is refused on the same
  // grounds as a local one, before any request goes out.
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    TDIRIDITableUpgrade::ExecuteRemote(*this, SendProgress, SendLog);
    return;
  }
  // A local object, so its destructor closes the older files even when Execute throws.
  TDIRIDITableUpgrade Run(*this);
  Run.Execute(SendProgress, SendLog);
}

// Sends the table name and the two flags as one request. The packing order is the message's
// layout, so a change here needs the same change where the server unpacks it. Unlike in a local
// run, the flags count here, as they tell the server what to send.
void TDIRIDITableUpgrade::ExecuteRemote(TDIRIDICursor& Cursor, bool SendProgress, bool SendLog) {
  TDIRIDICursorRequest Request(Cursor);
  TDIRIDIOutgoingMessage& Message = Request.Begin(REQUEST_UPGRADETABLE);
  Message.PackString(Cursor.TableName());
  Message.PackBoolean(SendProgress);
  Message.PackBoolean(SendLog);
  Request.Exchange();
}

}  // namespace diridi
