/*
 * Moves the index definitions of a table between memory and the index file, and supplies the
 * page-level rules that the buffered file base asks for. Opening reads and deciphers the header,
 * checks the version, reads the definition area, checks the limits and only then sets up the
 * buffers. When short files are allowed, the definitions that are missing are replaced by default
 * ones and flags remember the loss until a repair. Page size, encryption and field definitions
 * come from the data file, which must therefore be usable first. Changes stay in memory under
 * dirty flags until the header and the definitions are written.
 */
#include "engine/storage/table/index_file.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/data_file.h"

namespace diridi {

// DataFile is used without a null check by the methods below, so it must be given and must live as
// long as they are called.
TDIRIDIIndexFile::TDIRIDIIndexFile(TDIRIDITableFileOwner* Owner, TDIRIDIDataFile* DataFile)
    : TDIRIDIBufferedFile(Owner), FDataFile(DataFile) {}

// Closing has to happen here: once the base destructor runs, this class's part of the object, with
// its definitions, is already gone. The qualified name fixes which version is called.
TDIRIDIIndexFile::~TDIRIDIIndexFile() { TDIRIDIIndexFile::CloseFile(); }

TDIRIDITableErrorNames TDIRIDIIndexFile::ErrorNames() const { return {ProperFileName(), ProperDatabaseName()}; }

// The lookup holds this object's address and must not outlive it.
TDIRIDIKeyFieldLookup TDIRIDIIndexFile::FieldLookup() const {
  return [this](Word FieldNum) -> const TDIRIDIFieldDefinition* { return FDataFile->GetFieldDefinitionByNumber(FieldNum); };
}

Integer TDIRIDIIndexFile::IndexPageSize() const { return FDataFile->IndexPageSize(); }

// The counter is shared by all index files of the process, so a number is never handed out twice
// and an equal number means that no change was counted in between.
void TDIRIDIIndexFile::CountDefinitionChange() {
  static std::atomic<std::uint64_t> Changes{0};
  FDefinitionChanges = ++Changes;
}

bool TDIRIDIIndexFile::Encrypted() const { return FDataFile->Encrypted(); }

void TDIRIDIIndexFile::CreateFile() {
  TDIRIDIBufferedFile::CreateFile();
  CountDefinitionChange();
  FDefinitions.InitializeNew(GetEngineManager().SignatureDigest());
}

void TDIRIDIIndexFile::OpenFile() {
  if (IsOpen()) return;
  // What the last open found is cleared before the base opens the file, so a failure there does
  // not leave old findings behind.
  FOpenedSize = -1;
  FShortFile = false;
  FHeaderCut = false;
  TDIRIDIBufferedFile::OpenFile();
  try {
    FOpenedSize = DiskFileSize();
    CountDefinitionChange();
    FDefinitions.Reset();
    if (FReadShortFile && FOpenedSize < IndexHeaderSize) {
      TakeCutHeader();
    } else {
      ReadHeader();
      // Version and signature come before the definitions, so a file of another kind is refused
      // before its slots are interpreted.
      FDefinitions.CheckVersion(ErrorNames());
      ReadIndexDefinitions();
    }
    // Must come before the buffers are set up, since page size and counts from a damaged file
    // would otherwise reach them.
    FDefinitions.CheckLimits(ErrorNames(), IndexPageSize());
    InitializeBuffers();
  } catch (...) {
    // Undoes the half-finished open, so that the caller gets the error with the file closed and
    // the definitions empty.
    CloseFile();
    throw;
  }
}

void TDIRIDIIndexFile::TakeCutHeader() {
  std::array<Byte, IndexHeaderSize> Bytes{};
  // Got tells how many bytes the file really had; the rest of Bytes stays zero. The index count is
  // used only if its byte was among those read, otherwise -1 stands for unknown.
  const Integer Got = ReadBytesAt(0, Bytes.data(), IndexHeaderSize, true);
  // Only a table in the clear shows its count: a cipher works on whole
  // blocks of the header.
  FCutIndexCount = !Encrypted() && Got > IndexHeaderIndexCountOffset ? Bytes[IndexHeaderIndexCountOffset] : -1;
  FDefinitions.InitializeNew(GetEngineManager().SignatureDigest());
  // InitializeNew marks the header dirty, but merely opening a cut file must not cause a write.
  FDefinitions.SetHeaderDirty(false);
  // With no whole slot this leaves the automatic primary index, no secondary ones and an empty
  // full-text index. It also sets FShortFile.
  KeepWholeSlots(0);
  FHeaderCut = true;
}

void TDIRIDIIndexFile::CloseFile() {
  TDIRIDIBufferedFile::CloseFile();
  CountDefinitionChange();
  FDefinitions.Reset();
}

// The bytes are in the clear even for an encrypted table, and the update stamp is not raised.
std::array<Byte, IndexHeaderSize> TDIRIDIIndexFile::GetHeader() const {
  std::array<Byte, IndexHeaderSize> Bytes{};
  WriteIndexHeader(FDefinitions.Header(), Bytes.data());
  return Bytes;
}

void TDIRIDIIndexFile::ReadHeader() {
  // A cut header stands as TakeCutHeader made it until a repair writes it.
  if (FHeaderCut) return;
  std::array<Byte, IndexHeaderSize> Bytes{};
  ReadBytesAt(0, Bytes.data(), IndexHeaderSize, false);
  if (Encrypted()) DecipherBytes(Bytes.data(), IndexHeaderSize);
  // Only a different index count is counted as a change of the definitions here; the slots
  // themselves are not read again.
  const Byte CountBefore = FDefinitions.IndexCount();
  FDefinitions.Header() = ReadIndexHeader(Bytes.data());
  if (FDefinitions.IndexCount() != CountBefore) CountDefinitionChange();
}

// The stamp is raised before packing, so that the bytes on disk carry the new value and
// CheckForChanges can notice it. Encryption works on the packed bytes, never on the header in
// memory. The dirty flag is cleared last, so a write that throws leaves the header due for
// writing.
bool TDIRIDIIndexFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !FDefinitions.HeaderDirty()) return false;
  ++FDefinitions.Header().UpdateStamp;
  Byte* Bytes = HeaderRoom(IndexHeaderSize);  // packed whole
  WriteIndexHeader(FDefinitions.Header(), Bytes);
  if (Encrypted()) EncipherBytes(Bytes, IndexHeaderSize);
  WriteHeaderBytes(Bytes, IndexHeaderSize);
  TableManager()->SetWrittenTo(true);
  FDefinitions.SetHeaderDirty(false);
  return true;
}

// Changes memory only. The later WriteHeader raises the stamp once more: 5 becomes 6 here and 7 in
// the file.
void TDIRIDIIndexFile::UpdateHeaderStamp() {
  ++FDefinitions.Header().UpdateStamp;
  FDefinitions.SetHeaderDirty(true);
  TableManager()->SetWrittenTo(true);
}

void TDIRIDIIndexFile::ClearHeader() {
  TDIRIDIBufferedFile::ClearHeader();
  FDefinitions.ClearPages();
}

void TDIRIDIIndexFile::CheckHeader() { FDefinitions.CheckHeader(ErrorNames(), FieldLookup(), IndexPageSize()); }

bool TDIRIDIIndexFile::RepairHeader(TDIRIDITableFileCursor* Cursor, bool VerifyOnly) {
  // Without a cursor the findings are dropped, but the result still reports them.
  const TDIRIDIRepairLog Log = [Cursor](const AnsiString& Line) {
    if (Cursor) Cursor->DoLog(Line);
  };
  bool Valid = true;
  // Tested before FShortFile because a cut header sets both flags; the loss is then reported once,
  // in its more severe form.
  if (FHeaderCut) {
    // Every definition was in what is gone: the indexes are built again
    // for the automatic primary index alone.
    Log(AnsiString("Index file cut short in its header") + (VerifyOnly ? "" : ", error fixed: " + CutHeaderLoss()));
    Valid = false;
  } else if (FShortFile) {
    // The definitions kept are those the file held whole; the indexes are
    // built again from them.
    Log(AnsiString("Index definitions cut short in index file") + (VerifyOnly ? "" : ", error fixed"));
    Valid = false;
  }
  CountDefinitionChange();
  // The call stands left of && on purpose: the other way round, a file already found invalid would
  // skip the repair.
  Valid = FDefinitions.RepairHeader(Log, VerifyOnly, FieldLookup(), IndexPageSize()) && Valid;
  if (!VerifyOnly) {
    // Cleared only after a real repair; a mere verification must keep finding the loss. From here
    // on ReadHeader reads the file again, so the repaired header has to be written before that.
    FShortFile = false;
    FHeaderCut = false;
  }
  return Valid;
}

AnsiString TDIRIDIIndexFile::CutHeaderLoss() const {
  AnsiString Secondary = "its secondary indexes";
  // The count is -1 when it could not be read, and the text then names no number. A count of 3
  // gives "its 3 secondary indexes".
  if (FCutIndexCount == 1) {
    Secondary = "its 1 secondary index";
  } else if (FCutIndexCount >= 0) {
    Secondary = "its " + std::to_string(FCutIndexCount) + " secondary indexes";
  }
  return "the definitions of its primary index, of " + Secondary +
         " and of its full-text index could not be brought back";
}

// The header in memory is replaced by the one on disk, so it should have no unwritten changes. Any
// difference counts, not just a higher stamp, because emptying the file sets the stamp back to 0.
bool TDIRIDIIndexFile::CheckForChanges() {
  const Integer Before = FDefinitions.Header().UpdateStamp;
  ReadHeader();
  return FDefinitions.Header().UpdateStamp != Before;
}

void TDIRIDIIndexFile::AddPrimaryIndex(const TDIRIDIIndexDefinition& NewIndexDefinition) {
  CountDefinitionChange();
  FDefinitions.AddPrimaryIndex(ErrorNames(), NewIndexDefinition, FieldLookup());
}

void TDIRIDIIndexFile::AddSecondaryIndex(const TDIRIDIIndexDefinition& NewIndexDefinition) {
  CountDefinitionChange();
  FDefinitions.AddSecondaryIndex(ErrorNames(), NewIndexDefinition, FieldLookup());
}

void TDIRIDIIndexFile::ReadIndexDefinitions() {
  std::vector<Byte> Area(IndexDefinitionAreaSize);
  const Integer Got = ReadBytesAt(IndexHeaderSize, Area.data(), IndexDefinitionAreaSize, FReadShortFile);
  // Deciphering covers the whole area, also a tail that was not read. What this makes of the
  // missing slots does not matter, as KeepWholeSlots replaces them.
  if (Encrypted()) DecipherBytes(Area.data(), IndexDefinitionAreaSize);
  CountDefinitionChange();
  FDefinitions.ReadDefinitionArea(Area.data());
  if (Got < IndexDefinitionAreaSize) KeepWholeSlots(std::max<Integer>(Got, 0));
}

// Got is the number of bytes read from the definition area. A slot that is only partly there
// counts as missing: 2000 bytes hold two whole slots of 768, the primary index and one secondary
// index.
void TDIRIDIIndexFile::KeepWholeSlots(Integer Got) {
  FShortFile = true;
  const Integer Whole = Got / IndexDefinitionSize;
  // SetIndexDefinition marks both parts dirty, so the flags are noted here and put back at the
  // end.
  const bool HeaderDirty = FDefinitions.HeaderDirty();
  const bool DefinitionsDirty = FDefinitions.DefinitionsDirty();
  if (Whole < 1) FDefinitions.SetIndexDefinition(0, AutoPrimaryIndexDefinition());
  // Slot 0 is not a secondary index, hence the minus 1, and the lower bound catches the -1 that no
  // whole slot gives. With 2 whole slots and an IndexCount of 5, one index remains.
  const Integer Secondary = std::clamp<Integer>(Whole - 1, 0, FDefinitions.IndexCount());
  for (Integer Pos = Secondary + 1; Pos < TextIndexPos; ++Pos) FDefinitions.SetIndexDefinition(Pos, {});
  FDefinitions.Header().IndexCount = static_cast<Byte>(Secondary);
  // The full-text slot is the last of the area, so it is whole only when all 32 slots are.
  if (Whole <= TextIndexPos) FDefinitions.SetIndexDefinition(TextIndexPos, EmptyTextIndexDefinition());
  // What was read stays as it was on disk until a repair writes it.
  FDefinitions.SetHeaderDirty(HeaderDirty);
  FDefinitions.SetDefinitionsDirty(DefinitionsDirty);
}

// The area is always written in full, even if one slot changed. Encryption works on the local
// copy, and the dirty flag goes only after the write has succeeded.
bool TDIRIDIIndexFile::WriteIndexDefinitions(bool Force) {
  if (!Force && !FDefinitions.DefinitionsDirty()) return false;
  std::vector<Byte> Area(IndexDefinitionAreaSize);
  FDefinitions.WriteDefinitionArea(Area.data());
  if (Encrypted()) EncipherBytes(Area.data(), IndexDefinitionAreaSize);
  WriteBytesAt(IndexHeaderSize, Area.data(), IndexDefinitionAreaSize);
  if (TableManager()->ForceBufferFlush()) Flush();
  TableManager()->SetWrittenTo(true);
  FDefinitions.SetDefinitionsDirty(false);
  return true;
}

void TDIRIDIIndexFile::UnpackStaticTableInfo(const Byte* HeaderBytes, const Byte* DefinitionBytes,
                                             Integer DefinitionBytesLength) {
  // Everything is unpacked and checked in this separate object first, so a bad message raises an
  // error and leaves the current definitions untouched.
  TDIRIDIIndexDefinitions Received;
  Received.Header() = ReadIndexHeader(HeaderBytes);
  const Integer Count = Received.IndexCount();
  // Count + 2 slots are needed: the primary index, the secondary ones and the full-text index. For
  // 3 secondary indexes that is 5 slots, or 3840 bytes. Testing this first keeps the copies below
  // inside the message.
  if (Count > MaxSecondaryIndexes || DefinitionBytesLength < (Count + 2) * IndexDefinitionSize)
    RaiseFileError(DIRIDI_HEADERCORRUPT);
  // The message holds the slots 0..IndexCount and 31 one after the other;
  // the definition area puts slot 31 at its own place.
  std::vector<Byte> Area(IndexDefinitionAreaSize, 0);
  std::copy(DefinitionBytes, DefinitionBytes + (Count + 1) * IndexDefinitionSize, Area.begin());
  // With 3 secondary indexes the fifth slot of the message, at byte 3072, goes to slot 31 at byte
  // 23,808.
  std::copy(DefinitionBytes + (Count + 1) * IndexDefinitionSize, DefinitionBytes + (Count + 2) * IndexDefinitionSize,
            Area.begin() + TextIndexPos * IndexDefinitionSize);
  Received.ReadDefinitionArea(Area.data());
  Received.CheckLimits(ErrorNames(), IndexPageSize());
  CountDefinitionChange();
  // The stamp comes along with the slots, and as ReadDefinitionArea took it freshly, saved states
  // see the difference.
  FDefinitions = Received;
}

std::unique_ptr<TDIRIDIBuffer> TDIRIDIIndexFile::CreateBuffer() { return std::make_unique<TDIRIDIPage>(this); }

void TDIRIDIIndexFile::RaiseCorruptError() { RaiseFileError(DIRIDI_INDEXCORRUPT); }

// The second test stops before IncIOBlocksUsed would push the page number past the largest
// Integer.
void TDIRIDIIndexFile::CheckTableFull() {
  if (FileSize() > GetEngineManager().MaximumFileSize() ||
      Header().NextEndingPage == std::numeric_limits<Integer>::max())
    RaiseFileError(DIRIDI_TABLEFULL);
}

void TDIRIDIIndexFile::AppendPagesStraight(const Byte* Pages, Integer Count) {
  if (Count <= 0) return;
  // The pages bypass the buffers and go behind the last used page. That works only with no change
  // under way, no page buffered that could differ from the file, and no free pages waiting to be
  // used first.
  if (InChange() || BufferCount() > 0 || Header().NextFreePage != 0) RaiseFileError(DIRIDI_WRITEERR);
  const LargeInt PageSize = GetIOBlockSize();
  const LargeInt Used = GetIOBlocksUsed();
  // Tests where the last new page begins: with 10 pages used and 3 to add, that is 12 page sizes
  // after the header.
  if (GetHeaderSize() + (Used + Count - 1) * PageSize > GetEngineManager().MaximumFileSize() ||
      LargeInt{Header().NextEndingPage} + Count >= std::numeric_limits<Integer>::max()) {
    RaiseFileError(DIRIDI_TABLEFULL);
  }
  // A few MiB to a write.
  const Integer Step = static_cast<Integer>(std::max<LargeInt>(1, (LargeInt{1} << 22) / PageSize));
  // Pages of 4096 bytes give steps of 1024, so 2500 pages are written as 1024, 1024 and 452.
  for (Integer Done = 0; Done < Count; Done += Step) {
    const Integer Now = std::min(Step, Count - Done);
    WriteBytesAt(GetHeaderSize() + (Used + Done) * PageSize, Pages + static_cast<std::size_t>(Done * PageSize),
                 static_cast<Integer>(Now * PageSize));
  }
  // Counted only after all writes, so a failed one leaves NextEndingPage as it was and the pages
  // already written do not belong to the file.
  FDefinitions.Header().NextEndingPage += Count;
  FDefinitions.SetHeaderDirty(true);
  CountPageChange();
}

void TDIRIDIIndexFile::IncIOBlocksUsed() {
  ++FDefinitions.Header().NextEndingPage;
  FDefinitions.SetHeaderDirty(true);
}

Integer TDIRIDIIndexFile::GetMaxBufferCount() {
  const TDIRIDIEngineManager& Manager = GetEngineManager();
  const Integer BufferSize = GetBufferSize();
  // The memory limit divided by the buffer size competes with the limit on the count: 65,536 bytes
  // at 4096 each allow 16 buffers, unless the count limit is lower. A size of 0 skips the
  // division, and at least one buffer is always allowed.
  Integer Count = BufferSize > 0 ? std::min(Manager.MaxIndexBufferSize() / BufferSize, Manager.MaxIndexBufferCount())
                                 : Manager.MaxIndexBufferCount();
  return std::max(Count, 1);
}

namespace {

using TSavedIndexState = TDIRIDIBufferedFile::THeaderCopy<TDIRIDIIndexDefinitions>;

}  // namespace

void TDIRIDIIndexFile::SaveHeaderState(std::unique_ptr<THeaderState>& State) {
  // An existing State is reused, because the stamp inside it lets SaveTo skip the slots when they
  // have not changed. The cast requires that State was made by this method.
  if (!State) State = std::make_unique<TSavedIndexState>();
  FDefinitions.SaveTo(static_cast<TSavedIndexState&>(*State).Value);
}

void TDIRIDIIndexFile::RestoreHeaderState(const THeaderState& State) {
  // Counted even if the restored definitions equal the present ones, since SaveTo alone compares
  // the stamps.
  CountDefinitionChange();
  FDefinitions.RestoreFrom(static_cast<const TSavedIndexState&>(State).Value);
}

}  // namespace diridi
