/*
 * Verifies or repairs one local table in passes that build on each other: headers, then each
 * record with its ID, hash, blobs and keys, then the index trees, a rebuild if the indexes are
 * wrong or one is forced, and last the counters. Execute runs them, inside one write group when
 * repairing. The passes share FValid, FIndexValid and the totals gathered from the records. Once
 * FIndexValid falls, the remaining index checks are skipped, and the counters must wait for the
 * rebuild, which can still delete records.
 */
#include "engine/cursor/repair/table_repair.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/cursor/blobs/blob_field.h"
#include "engine/cursor/core/cursor.h"
#include "engine/cursor/editing/record_keys.h"
#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/records/field_data.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/values/date_time.h"
#include "engine/foundation/values/little_endian.h"
#include "engine/foundation/values/value_text.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_error.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/table/blob_chain.h"
#include "engine/storage/table/index_header.h"

namespace diridi {
namespace {

// A counter at this value has no next one to give, so CheckCounters reports it even when no record
// has reached it.
constexpr Integer kMaxCounter = std::numeric_limits<Integer>::max();

// A 64-bit digest of a key's bytes: two keys that differ give the same
// digest with odds of about 2^-64.
std::uint64_t KeyDigest(const Byte* Key, std::size_t Size) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  // Starting from the size keeps apart keys that differ only in zero bytes at the end, since the
  // tail below is padded with zeros.
  std::uint64_t Hash = Size * kMultiplier;
  std::size_t At = 0;
  for (; At + 8 <= Size; At += 8) {
    std::uint64_t Word8 = 0;
    // Copied because Key need not be aligned for a 64-bit read. The byte order of the machine does
    // not matter, as digests are compared only within one run.
    std::memcpy(&Word8, Key + At, 8);
    Hash = (Hash ^ (Word8 * 0xC2B2AE3D27D4EB4FULL)) * kMultiplier;
    Hash ^= Hash >> 31;
  }
  // The last 1 to 7 bytes: a key of 22 bytes gives two whole words and a tail of 6.
  if (At < Size) {
    std::uint64_t Tail = 0;
    std::memcpy(&Tail, Key + At, Size - At);
    Hash = (Hash ^ (Tail * 0xC2B2AE3D27D4EB4FULL)) * kMultiplier;
  }
  // Each of these steps can be undone, so the final mixing spreads the bits without making two
  // different hashes equal.
  Hash ^= Hash >> 33;
  Hash *= 0xFF51AFD7ED558CCDULL;
  Hash ^= Hash >> 33;
  Hash *= 0xC4CEB9FE1A85EC53ULL;
  return Hash ^ (Hash >> 33);
}

AnsiString Now() { return DateTimeToAnsiStr(false, CurrentDateTime()); }

// The exception's whole message: an engine error's extra text alone is
// empty for most errors.
AnsiString MessageOf(const std::exception& E) { return E.what(); }

bool IsAutoIncField(const TDIRIDIFieldDefinition& Field) {
  return Field.DataType == DIRIDI_INTEGER && Field.SubType == DIRIDI_AUTOINC;
}

}  // namespace

// ---- Progress ----

TDIRIDIRepairProgress::TDIRIDIRepairProgress(TDIRIDICursor& Cursor, AnsiString Step)
    : FCursor(Cursor), FStep(std::move(Step)) {
  const TDIRIDISessionManager* Session = Cursor.SessionManager();
  // At least 1, because an increment of 0 would let Report send a step for each record. Without a
  // session the step is 10 percent.
  FIncrement = Session != nullptr ? std::max<Integer>(1, Session->ProgressPercent()) : 10;
}

// Sends a step only when the percentage has grown by FIncrement since the last one: with FLast at
// 20 and an increment of 10, 29 is passed over and 30 is sent. Done is widened first, since Done *
// 100 overflows a 32-bit Integer from about 21 million records on.
void TDIRIDIRepairProgress::Report(Integer Done, Integer Total) {
  if (Total <= 0) return;
  const Integer Percent = static_cast<Integer>(static_cast<LargeInt>(Done) * 100 / Total);
  if (Percent < FLast + FIncrement) return;
  FCursor.DoSteppedProgress(FStep, static_cast<Word>(Percent));
  FLast = Percent;
  FReported100 = Percent >= 100;
}

// Brings the step to 100 when Report stopped short of it, or sent nothing because the total was 0,
// and does not send 100 twice.
void TDIRIDIRepairProgress::Finish() {
  if (!FReported100) FCursor.DoSteppedProgress(FStep, 100);
  FReported100 = true;
}

// ---- The run ----

TDIRIDITableRepair::TDIRIDITableRepair(TDIRIDICursor& Cursor, const TDIRIDIRepairOptions& Options)
    : FCursor(Cursor),
      FOptions(Options),
      FTexts(Options.VerifyOnly),
      FForceRebuild(Options.ForceIndexRebuild || Options.RecoverDeletedRecords) {}

TDIRIDITableRepair::~TDIRIDITableRepair() = default;

void TDIRIDITableRepair::Log(const AnsiString& Line) { FCursor.DoLog(Line); }

bool TDIRIDITableRepair::Execute() {
  // Must be taken back on every way out, so each exit below resets it, also when closing the
  // cursor throws.
  FCursor.FRepairing = true;
  // A repair's writes are one group: a crash anywhere in it leaves the
  // table as it was, never with its indexes emptied and half built.
  bool Grouped = false;
  try {
    FCursor.OpenCursor(false, false);
    FTable = FCursor.FTableManager;
    if (!FOptions.VerifyOnly) {
      FTable->BeginWriteGroup();
      // Set only once the group has begun, so the handler does not end a group that failed to
      // start.
      Grouped = true;
    }
    Log(FTexts.StartLine(FCursor.ProperTableName(), Now()));
    CheckHeaders();
    CheckRecords();
    CheckIndexTrees();
    // The constructor forces a rebuild for the recovery of deleted records too: records put back
    // in use need keys in every index.
    if (FForceRebuild || !FIndexValid) RebuildIndexes();
    CheckCounters();
    Log(FTexts.EndLine(FCursor.ProperTableName(), Now()));
    // Comes before the group is ended, so the changes still in the buffers are written as part of
    // it.
    if (!FOptions.VerifyOnly) FTable->FlushBuffers(false, true, true, true, false);
    if (Grouped) {
      // Cleared before the call: should EndWriteGroup throw, the handler must not end the same
      // group again.
      Grouped = false;
      FTable->EndWriteGroup(false);
    }
  } catch (...) {
    // A run that failed part way leaves nothing half written in the cache:
    // what was not flushed is dropped with the close, and what was written
    // is taken back with the group's journal.
    try {
      if (Grouped) FTable->EndWriteGroup(true);
      if (FTable != nullptr && FOptions.VerifyOnly) FTable->FreeBuffers(false, false, false);
      FCursor.CloseCursor(true);
    } catch (...) {
      // The first error is the one the caller hears of.
    }
    FCursor.FRepairing = false;
    throw;
  }
  FTable = nullptr;
  try {
    FCursor.CloseCursor(true);
  } catch (...) {
    FCursor.FRepairing = false;
    throw;
  }
  FCursor.FRepairing = false;
  // Nothing sets FValid back to true after the header check, so a repair that logged a bad record
  // or counter returns false even though it mended it.
  return FValid;
}

// ---- Headers and full-text parameters ----

void TDIRIDITableRepair::CheckHeaders() {
  TDIRIDIRepairProgress Progress(FCursor, FTexts.HeadersStep());
  FCursor.DoSteppedProgress(FTexts.HeadersStep(), 0);
  // FValid is assigned from the three results here, not combined with an earlier value, so this
  // check has to stay the first one.
  FTable->RepairHeaders(&FCursor, FOptions.VerifyOnly, FDataValid, FIndexValid, FBlobValid);
  FValid = FDataValid && FIndexValid && FBlobValid;
  // The cursor took its copies of the definitions when it opened, before
  // the header check recomputed (and a repair fixed) them.
  FCursor.FRecordSize = static_cast<Word>(FTable->RecordBufferSize());
  FCursor.CopyFieldDefinitions();
  // One unreadable field is enough to switch off the hash comparison for all records in
  // CheckRecord.
  FAllFieldsReadable = true;
  for (Integer Pos = 1; Pos <= FTable->FieldCount(); ++Pos) FAllFieldsReadable = FAllFieldsReadable && FieldReadable(Pos);
  try {
    FCursor.ReadTextIndexParams();
  } catch (const std::exception&) {
    Log(FTexts.TextParams());
    FValid = false;
    // Words indexed under the lost parameters cannot be relied on to match the defaults set below,
    // so the indexes are rebuilt.
    FIndexValid = false;
    if (!FOptions.VerifyOnly) {
      TDIRIDIEngineManager::GetDefaultTextIndexParams(*FCursor.FTextStopWords, FCursor.FTextSpaceChars,
                                                      FCursor.FTextIncludeChars);
      FCursor.FTextParamsRead = true;
      FCursor.FTextParamsDirty = true;
    }
  }
  Progress.Finish();
}

// ---- Records ----

void TDIRIDITableRepair::CheckRecords() {
  FCursor.SelectIndexPos(PhysicalIndexPos);
  // Both bitmaps are cleared once for the whole pass, not for each record: an ID or a blob block
  // met a second time is found by the bit the first one set.
  FCursor.FRecordIDBitmap->ClearBits();
  FCursor.FBlockOffsetBitmap->ClearBits();
  // A verify run counts on from here when it needs new IDs, so the table's own counter stays
  // untouched.
  FNextID = FTable->GetLastRecordID();
  const Integer Used = FTable->PhysicalRecordsUsed();
  const auto Size = static_cast<std::size_t>(FTable->RecordSize());
  TDIRIDIRepairProgress Progress(FCursor, FTexts.RecordsStep());
  // The key bookkeeping grows with the records actually read: a damaged
  // header may claim far more records than the file holds, and its count
  // must not decide how much memory the check takes.
  const bool TrackKeys = !FForceRebuild && FIndexValid;
  std::vector<std::size_t> Digested;
  FKeyStates.clear();
  FKeyDigests.clear();
  if (TrackKeys) {
    // One list for each index position, with position 0 in front of the IndexCount others. A list
    // that stays empty marks an index whose fields cannot be read, and the key checks pass over
    // it.
    FKeyDigests.assign(static_cast<std::size_t>(FTable->IndexCount()) + 1, {});
    for (Integer Pos = 0; Pos <= FTable->IndexCount(); ++Pos) {
      if (IndexReadable(FTable->GetIndexDefinition(Pos))) Digested.push_back(static_cast<std::size_t>(Pos));
    }
  }
  Bytes Record(Size);
  for (Integer Number = 1; Number <= Used; ++Number) {
    TDIRIDIRecord* Stored = nullptr;
    FTable->GetRecord(nullptr, Number, true, DIRIDI_DIRECTION_FORWARD, Stored);
    if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
    // Once the keys are found wanting, the walk over them is not made.
    if (TrackKeys && FIndexValid) {
      // One entry for each record read, so record Number is at Number - 1. When FIndexValid falls
      // the lists stop growing, which is why the size is compared below before a state is read.
      FKeyStates.push_back(TKeyState::None);
      for (const std::size_t Pos : Digested) FKeyDigests[Pos].push_back(0);
    }
    // The checks work on a copy. A verify run can so give a record a new ID or clear a reference
    // and carry on with the corrected values, while the stored record stays as it was.
    std::copy_n(Stored->Buffer(), Size, Record.begin());
    bool Dirty = false;
    bool Release = false;
    try {
      CheckRecord(Number, Record, Dirty, Release);
    } catch (const std::exception& E) {
      // One record that throws is logged and the run goes on with the next. Changes made to the
      // copy before the error are still written by a repair if Dirty was set.
      Log(FTexts.UnexpectedError(MessageOf(E), Number, TDIRIDICursor::GetRecordID(Record.data())));
      FValid = false;
    }
    // A record in use whose keys were not built may still have entries:
    // the walk lets them pass.
    if (static_cast<std::size_t>(Number) <= FKeyStates.size() &&
        FKeyStates[static_cast<std::size_t>(Number - 1)] == TKeyState::None &&
        TDIRIDICursor::GetRecordStatus(Record.data()) != RecordStatusFree) {
      FKeyStates[static_cast<std::size_t>(Number - 1)] = TKeyState::Unchecked;
    }
    if (!FOptions.VerifyOnly && (Dirty || Release)) {
      // The order matters: BeforeChange has to see the old bytes, and ReleaseRecord works on the
      // record as the copy left it.
      Stored->BeforeChange();
      std::copy_n(Record.begin(), Size, Stored->Buffer());
      Stored->SetIsDirty(true);
      if (Release) FCursor.ReleaseRecord(*Stored);
    }
    FTable->PutRecord(Stored);
    Progress.Report(Number, Used);
  }
  // Only now does each record have its state and digests, which the walk over the indexes is
  // compared with.
  CheckIndexKeys();
  Progress.Finish();
}

void TDIRIDITableRepair::CheckRecord(Integer Number, Bytes& Record, bool& Dirty, bool& Release) {
  // The ID is settled first because an index may have it in its key, and the log lines of the
  // later checks name it.
  CheckRecordID(Number, Record, Dirty);
  Byte* Buffer = Record.data();
  // Once marked as used, the record goes through the same checks as any other: it is counted,
  // hashed and has its blobs followed.
  if (FOptions.RecoverDeletedRecords && TDIRIDICursor::GetRecordStatus(Buffer) == RecordStatusFree) {
    TDIRIDICursor::PutRecordStatus(Buffer, RecordStatusUsed);
    TDIRIDICursor::PutRecordNo(Buffer, Number);
    Dirty = true;
  }
  if (TDIRIDICursor::GetRecordStatus(Buffer) == RecordStatusFree) {
    // The free chain's head was emptied with the header: each free record
    // goes back on it.
    Release = true;
  } else {
    // The checks of keys and words find the record by its number.
    TDIRIDICursor::PutRecordNo(Buffer, Number);
    // A hash over fields some of which cannot be read would differ for
    // every record: the header's findings say what is wrong.
    const TMD5Digest Hash = FCursor.CalcRecordHash(Buffer);
    if (FAllFieldsReadable && Hash != TDIRIDICursor::GetRecordHash(Buffer)) {
      Log(FTexts.Checksum(Number, TDIRIDICursor::GetRecordID(Buffer)));
      FValid = false;
      // Records are read in ascending order, so this list is sorted, and RebuildIndexes depends on
      // that.
      FDamagedRecords.push_back(Number);
      TDIRIDICursor::PutRecordHash(Buffer, Hash);
      Dirty = true;
    }
    ++FRecordsInUse;
    CheckRecordKeys(Number, Record);
    NoteAutoIncValues(Record);
  }
  // Free records come through here as well, so a reference still held by one is checked too.
  // CheckBlobContents must follow, as it reads the list of whole chains made by this call.
  CheckBlobReferences(Number, Record, Dirty);
  CheckBlobContents(Record);
}

// A field needs its DataSize and one more byte, all between the record header and the end of the
// record. In a record of 100 bytes a field with 21 data bytes fits at offset 78 (78 + 21 + 1 =
// 100) but not at 79.
bool TDIRIDITableRepair::FieldReadable(Integer Pos) {
  const TDIRIDIFieldDefinition& Field = *FTable->GetFieldDefinitionByPos(Pos);
  return FTable->DataFile().FieldIsSound(Pos) && Field.Offset >= RecordHeaderSize &&
         Integer{Field.Offset} + Field.DataSize + 1 <= FTable->RecordSize();
}

bool TDIRIDITableRepair::IndexReadable(const TDIRIDIIndexDefinition& Index) {
  // The list of key fields ends at the first 0. The record ID and hash have numbers of their own
  // and are not looked up among the field definitions, so they are passed over.
  for (const Word Number : Index.KeyFields) {
    if (Number == 0) break;
    if (Number == RecordIDFieldNumber || Number == RecordHashFieldNumber) continue;
    const TDIRIDIFieldDefinition* Field = FTable->GetFieldDefinitionByNumber(Number);
    // An unknown field is the index check's finding, made when the key is
    // built.
    if (Field != nullptr && !FieldReadable(Field->FieldPos)) return false;
  }
  return true;
}

void TDIRIDITableRepair::CheckBlobContents(const Bytes& Record) {
  // Only chains the walk found whole: a broken one has had its finding.
  const Byte* Buffer = Record.data();
  for (const Integer Pos : FSoundChains) {
    const TDIRIDIFieldDefinition& Field = *FTable->GetFieldDefinitionByPos(Pos);
    const Integer First = GetBlobFieldValue(Buffer, Field);
    std::vector<Byte> Stored;
    if (First <= 0 ||
        !ReadBlobChain(FTable->BlobFile(), nullptr, First, GetBlobFieldSignature(Buffer, Field), Stored) ||
        Stored.empty()) {
      continue;
    }
    std::vector<Byte> Contents;
    // The contents are thrown away; the call is made for its failure. An exception from it reaches
    // CheckRecords, which logs it and marks the table invalid.
    GetEngineManager().Decompress(Stored.data(), static_cast<Integer>(Stored.size()), Contents,
                                  std::numeric_limits<Integer>::max());
  }
}

void TDIRIDITableRepair::CheckRecordID(Integer Number, Bytes& Record, bool& Dirty) {
  Integer ID = TDIRIDICursor::GetRecordID(Record.data());
  // A negative ID is as unusable as 0: it could never be found again.
  if (ID <= 0 || FCursor.FRecordIDBitmap->BitSet(ID)) {
    Log(FTexts.RecordID(ID, Number));
    FValid = false;
    if (FOptions.VerifyOnly) {
      // The new ID goes into the copy alone. With FNextID at 50, two bad records get 51 and 52; at
      // the largest value the count starts again at 1.
      FNextID = FNextID == kMaxCounter ? 1 : FNextID + 1;
      ID = FNextID;
    } else {
      ID = FCursor.NextRecordID();
    }
    TDIRIDICursor::PutRecordID(Record.data(), ID);
    Dirty = true;
  }
  FCursor.FRecordIDBitmap->SetBit(ID);
  // The highest ID in use, against which CheckCounters measures the table's counter.
  FMaxRecordID = std::max(FMaxRecordID, ID);
}

void TDIRIDITableRepair::NoteAutoIncValues(const Bytes& Record) {
  for (Integer Pos = 1; Pos <= FTable->FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition& Field = *FTable->GetFieldDefinitionByPos(Pos);
    // Bytes taken from an unreadable field could pass for a huge value, and a repair would then
    // raise the table's counter to it.
    if (!IsAutoIncField(Field) || !FieldReadable(Pos)) continue;
    bool IsBlank = true;
    std::array<Byte, 4> Value{};
    ReadFieldData(Field, Record.data(), IsBlank, Value.data());
    const Integer AutoInc = GetInt32LE(Value.data());
    if (!IsBlank && AutoInc != 0) FMaxAutoInc = std::max(FMaxAutoInc, AutoInc);
  }
}

// Builds the keys this record should have and keeps only their digests, for CheckIndexKeys to
// compare with the keys found in the indexes. The early return matches the condition under which
// CheckRecords adds a slot, so Slot exists whenever it is used.
void TDIRIDITableRepair::CheckRecordKeys(Integer Number, Bytes& Record) {
  if (FForceRebuild || !FIndexValid) return;
  Byte* Buffer = Record.data();
  const auto Slot = static_cast<std::size_t>(Number - 1);
  try {
    std::array<Byte, MaxKeyBufferSize> Key{};
    for (Integer Pos = 0; Pos <= FTable->IndexCount(); ++Pos) {
      std::vector<std::uint64_t>& Digests = FKeyDigests[static_cast<std::size_t>(Pos)];
      if (Digests.empty()) continue;
      const TDIRIDIIndexDefinition& Index = FTable->GetIndexDefinition(Pos);
      BuildRecordKey(*FTable, Index, Buffer, Key.data());
      Digests[Slot] = KeyDigest(Key.data(), std::min<std::size_t>(Index.KeySize, Key.size()));
    }
    // Set after the last key is built, so an Expected record has a digest for each index that is
    // checked.
    FKeyStates[Slot] = TKeyState::Expected;
    ++FKeysExpected;
    // The text index has no digests: its words are looked up for each record right here.
    if (IndexReadable(FTable->GetIndexDefinition(TextIndexPos)) && !FCursor.VerifyRecordTextWords(Buffer)) {
      FIndexValid = false;
    }
  } catch (const std::exception&) {
    // Nothing is logged at this point. RebuildIndexes reports the indexes once for the whole
    // table.
    FIndexValid = false;
  }
}

// Walks each index and compares its entries with the digests from the records. Order, record
// number, key and the final count must all agree; the first disagreement marks the indexes invalid
// and ends the checks.
void TDIRIDITableRepair::CheckIndexKeys() {
  if (FForceRebuild || !FIndexValid || FKeyStates.empty()) return;
  const auto Used = static_cast<Integer>(FKeyStates.size());
  try {
    TDIRIDIIndexTree Tree(&FTable->IndexFile(), &FTable->DataFile());
    std::array<Byte, MaxKeyBufferSize> Last{};
    for (Integer Pos = 0; Pos <= FTable->IndexCount() && FIndexValid; ++Pos) {
      const std::vector<std::uint64_t>& Digests = FKeyDigests[static_cast<std::size_t>(Pos)];
      if (Digests.empty()) continue;
      Tree.SelectIndex(Pos);
      const Word Size = Tree.KeySize();
      Integer Matched = 0;
      bool First = true;
      bool Sound = true;
      TDIRIDIIndexKeyWalk Walk(Tree, FTable->IndexFile());
      Walk.VisitKeys(nullptr, 0, false, [&](const Byte* Key, Integer Number) {
        // Keys must strictly ascend, so an equal key is an error too. First guards the comparison
        // while Last holds no key yet.
        if (!First && Tree.CompareKeys(Last.data(), Key, Size) >= 0) return Sound = false;
        First = false;
        std::copy_n(Key, Size, Last.begin());
        if (Number < 1 || Number > Used) return Sound = false;
        const auto Slot = static_cast<std::size_t>(Number - 1);
        switch (FKeyStates[Slot]) {
          case TKeyState::None:
            // After the record pass, only free records are still at None, and a free record must
            // have no entry.
            return Sound = false;
          case TKeyState::Unchecked:
            return true;
          case TKeyState::Expected:
            if (Digests[Slot] != KeyDigest(Key, Size)) return Sound = false;
            ++Matched;
            return true;
        }
        return Sound = false;
      });
      // The count finds missing keys: with 30 expected and 29 matched, one record has no entry.
      // Because the keys strictly ascend, one key cannot be counted twice to hide the gap.
      if (!Sound || Matched != FKeysExpected) FIndexValid = false;
    }
  } catch (const std::exception&) {
    FIndexValid = false;
  }
  // Swapping with empty vectors gives the memory back at once, where clear() would hold on to it
  // through the rebuild.
  std::vector<std::vector<std::uint64_t>>().swap(FKeyDigests);
  std::vector<TKeyState>().swap(FKeyStates);
}

// Gives the total length written in a blob's first block, or -1 if the block cannot be had or
// carries another signature. AnySignature skips that comparison. The block is given back before
// the result is returned.
Integer TDIRIDITableRepair::StatedBlobLength(Integer Block, Integer Signature, bool AnySignature) {
  TDIRIDIBlock* Head = nullptr;
  FTable->GetBlock(nullptr, Block, false, DIRIDI_DIRECTION_NONE, Head);
  if (Head == nullptr) return -1;
  const bool Own = AnySignature || Head->Signature() == Signature;
  const Integer Length = Head->TotalLength();
  FTable->PutBlock(Head);
  return Own ? Length : -1;
}

void TDIRIDITableRepair::CheckBlobReferences(Integer Number, Bytes& Record, bool& Dirty) {
  Byte* Buffer = Record.data();
  const Integer ID = TDIRIDICursor::GetRecordID(Buffer);
  const Integer Blocks = FTable->PhysicalBlocksUsed();
  // What a repair cuts from a record in use is said in its log.
  const bool TellLoss = !FOptions.VerifyOnly && TDIRIDICursor::GetRecordStatus(Buffer) != RecordStatusFree;
  FSoundChains.clear();
  for (Integer Pos = 1; Pos <= FTable->FieldCount(); ++Pos) {
    const TDIRIDIFieldDefinition& Field = *FTable->GetFieldDefinitionByPos(Pos);
    if (Field.DataType != DIRIDI_BLOB || !FieldReadable(Pos)) continue;
    const Integer First = GetBlobFieldValue(Buffer, Field);
    if (First == 0) {
      // No block and a blank field agree. No block in a field that is not blank is an error,
      // mended by clearing the byte in front of the field's data.
      if (BlobFieldIsBlank(Buffer, Field)) continue;
      Log(FTexts.BlobReference(Number, ID));
      FValid = false;
      Buffer[Field.Offset] = 0;
      Dirty = true;
      continue;
    }
    const Integer Signature = GetBlobFieldSignature(Buffer, Field);
    // VerifyBlobChain gets this by reference and sets it to 0 when a repair gives the chain up, so
    // comparing it with First later shows whether the record must change.
    Integer Kept = First;
    Integer Stated = -1;
    if (First < 0 || First > Blocks) {
      Log(FTexts.BlobReference(Number, ID));
      FValid = false;
      Kept = 0;
    } else {
      // With its signature taken from the record, the head's length is the
      // record's.
      if (TellLoss) Stated = StatedBlobLength(First, Signature, FOptions.FixBlobSignatures);
      if (!FCursor.VerifyBlobChain(FOptions.VerifyOnly, Kept, FOptions.FixBlobSignatures, ID, Number, Signature)) {
        FValid = false;
      } else if (Field.Compression != 0) {
        // Only whole chains of compressed fields are listed, since they are the ones
        // CheckBlobContents can test by decompressing.
        FSoundChains.push_back(Pos);
      }
    }
    if (TellLoss) {
      // Compares the length before and after. From 1000 to 300 is logged as a cut of 700 bytes,
      // and a dropped chain of 1000 as a cut to 0. BlobLost is left for a dropped chain whose
      // length was not known (-1).
      const Integer Left = Kept == 0 ? 0 : StatedBlobLength(Kept, Signature, false);
      if (Kept == 0 && Stated < 0) {
        Log(TDIRIDIRepairTexts::BlobLost(Field.FieldName, Number, ID));
      } else if (Stated > Left && Left >= 0) {
        Log(TDIRIDIRepairTexts::BlobCut(Field.FieldName, Number, ID, Stated, Left));
      }
    }
    if (Kept != First) {
      PutBlobFieldValue(Buffer, Field, Kept, Kept == 0);
      if (Kept == 0) Buffer[Field.Offset] = 0;
      Dirty = true;
    }
  }
}

// ---- Index trees ----

void TDIRIDITableRepair::CheckIndexTrees() {
  TDIRIDIRepairProgress Progress(FCursor, FTexts.IndexDataStep());
  if (FIndexValid) {
    TDIRIDIIndexTree Tree(&FTable->IndexFile(), &FTable->DataFile());
    const Integer Count = FTable->IndexCount();
    // Stops at the first bad index, since a single one is enough to have all of them rebuilt.
    for (Integer Pos = 0; Pos <= Count && FIndexValid; ++Pos) {
      try {
        Tree.SelectIndex(Pos);
        const Integer Root = Tree.GetRootPageNumber();
        if (FRecordsInUse == 0) {
          // Without records every index must be empty: a tree left over
          // would be trusted by the next search.
          if (Root != 0) FIndexValid = false;
        } else if (!Tree.VerifyIndexPage(Root, nullptr, FRecordsInUse)) {
          FIndexValid = false;
        }
      } catch (const std::exception&) {
        FIndexValid = false;
      }
      if (Count > 0) Progress.Report(Pos, Count);
    }
    // With records in the table, the text index was checked word by word in CheckRecordKeys.
    // Without any, no such check ran, so an empty root is asked for here.
    if (FIndexValid && FRecordsInUse == 0) {
      try {
        Tree.SelectIndex(TextIndexPos);
        if (Tree.GetRootPageNumber() != 0) FIndexValid = false;
      } catch (const std::exception&) {
        FIndexValid = false;
      }
    }
  }
  Progress.Finish();
}

void TDIRIDITableRepair::RebuildIndexes() {
  // A verify run only logs the finding and leaves the indexes alone.
  if (FOptions.VerifyOnly) {
    Log(FTexts.IndexesInvalid());
  } else {
    if (!FForceRebuild) Log(FTexts.IndexesInvalid());
    FCursor.FTextParamsDirty = true;
    FTable->EmptyIndex();
    const Integer Used = FTable->PhysicalRecordsUsed();
    TDIRIDIRepairProgress Progress(FCursor, TDIRIDIRepairTexts::RebuildStep(FForceRebuild));
    Bytes Record(static_cast<std::size_t>(FTable->RecordSize()));
    // The records whose hash matched go first: a key they share with a
    // damaged record is theirs, and the damaged record is the one refused.
    Integer Done = 0;
    auto Damaged = FDamagedRecords.begin();
    for (Integer Number = 1; Number <= Used; ++Number) {
      // Works because the damaged numbers ascend as Number does: with 3 and 7 in the list, the
      // loop passes over both and the second loop takes them. Done runs on through both loops, so
      // progress covers each record once.
      if (Damaged != FDamagedRecords.end() && *Damaged == Number) {
        ++Damaged;
        continue;
      }
      RebuildRecordKeys(Number, Record);
      Progress.Report(++Done, Used);
    }
    for (const Integer Number : FDamagedRecords) {
      if (Number > Used) break;
      RebuildRecordKeys(Number, Record);
      Progress.Report(++Done, Used);
    }
    Progress.Finish();
  }
  // A rebuild that was asked for is no finding, so it leaves FValid as the other checks set it.
  if (!FForceRebuild) {
    if (!FOptions.VerifyOnly) Log(TDIRIDIRepairTexts::IndexesFixed());
    FValid = false;
  }
}

// Adds the keys and words of one record to the emptied indexes. The stored record is copied and
// given back first, so it is not held while the indexes change. Free records get no keys.
void TDIRIDITableRepair::RebuildRecordKeys(Integer Number, Bytes& Record) {
  TDIRIDIRecord* Stored = nullptr;
  FTable->GetRecord(nullptr, Number, true, DIRIDI_DIRECTION_FORWARD, Stored);
  if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
  const bool InUse = Stored->Status() != RecordStatusFree;
  std::copy_n(Stored->Buffer(), Record.size(), Record.begin());
  FTable->PutRecord(Stored);
  if (!InUse) return;
  TDIRIDICursor::PutRecordNo(Record.data(), Number);
  const Integer ID = TDIRIDICursor::GetRecordID(Record.data());
  try {
    // Every unique key is checked before any is added, so a refused
    // record leaves no key behind.
    FCursor.CheckUniqueKeys(Record.data(), nullptr);
    FCursor.InsertRecordKeys(Record.data(), Number);
    FCursor.AddRecordTextWordsFromTable(Record.data());
  } catch (const EDIRIDIEngineError& E) {
    // Only a key violation costs the record its place in the table. After any other error it is
    // logged and kept.
    if (E.ErrorCode() != DIRIDI_KEYVIOL) {
      Log(TDIRIDIRepairTexts::RebuildError(MessageOf(E), Number, ID));
    } else {
      Log(TDIRIDIRepairTexts::RebuildDuplicate(Number, ID));
      DropDuplicateRecord(Number, Record);
    }
    FValid = false;
  } catch (const std::exception& E) {
    Log(TDIRIDIRepairTexts::RebuildError(E.what(), Number, ID));
    FValid = false;
  }
}

void TDIRIDITableRepair::DropDuplicateRecord(Integer Number, Bytes& Record) {
  // The record's words were never added (the key check comes first); its
  // blobs go back to the free blocks with it.
  Byte* Buffer = Record.data();
  if (FTable->HasBlobFields()) {
    try {
      // The blobs go before the record is released, because the references in Buffer are what
      // leads to their blocks. FreeAllBlobs runs on the failing path as well, so the cursor holds
      // none of this record's blobs when the next one comes.
      FCursor.DeleteAllBlobs(Buffer);
      FCursor.UpdateBlobSignatures(Buffer, true);
      FCursor.WriteDirtyBlobs();
      FCursor.UpdateBlobBlocks(Buffer, false, true);
    } catch (...) {
      FCursor.FreeAllBlobs(true, true);
      throw;
    }
    FCursor.FreeAllBlobs(true, true);
  }
  TDIRIDIRecord* Stored = nullptr;
  // RebuildRecordKeys gave its hold on the record back, so it is fetched again to be changed.
  FTable->GetRecord(nullptr, Number, false, DIRIDI_DIRECTION_NONE, Stored);
  if (Stored == nullptr) FCursor.RaiseCursorError(DIRIDI_READERR);
  Stored->BeforeChange();
  std::copy(Record.begin(), Record.end(), Stored->Buffer());
  FCursor.ReleaseRecord(*Stored);
  FTable->PutRecord(Stored);
  // Keeps the total right for CheckCounters: of 100 records in use with one dropped, the table's
  // count must become 99.
  --FRecordsInUse;
}

// ---- Counters ----

void TDIRIDITableRepair::CheckCounters() {
  const bool Repairing = !FOptions.VerifyOnly;
  if (FOptions.VerifyOnly) {
    // Judges the run's own counter, which includes the IDs handed out while verifying. Equal to
    // the highest ID is right, as the counter holds the last ID given: with 40 in use, 40 passes
    // and 39 does not.
    if (FNextID < FMaxRecordID || FNextID == kMaxCounter) {
      Log(FTexts.NextRecordID(FNextID));
      FValid = false;
    }
  } else {
    const Integer Last = FTable->GetLastRecordID();
    if (Last < FMaxRecordID || Last == kMaxCounter) {
      Log(FTexts.NextRecordID(Last));
      FTable->SetLastRecordID(FMaxRecordID);
      FValid = false;
    }
  }
  const Integer LastAutoInc = FTable->GetLastAutoIncID();
  if (LastAutoInc < FMaxAutoInc || LastAutoInc == kMaxCounter) {
    Log(FTexts.NextAutoInc(LastAutoInc));
    if (Repairing) FTable->SetLastAutoIncID(FMaxAutoInc);
    FValid = false;
  }
  const Integer Count = FTable->RecordCount();
  if (Count != FRecordsInUse) {
    // After a recovery a differing count is expected, as records came back into use, so the line
    // speaks of an adjustment and not of an invalid count.
    Log(FOptions.RecoverDeletedRecords ? TDIRIDIRepairTexts::RecordCountAdjusted() : FTexts.RecordCount(Count));
    if (Repairing) FTable->SetRecordCount(FRecordsInUse);
    FValid = false;
  }
}

}  // namespace diridi
