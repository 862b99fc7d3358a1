// Optimising a table (rewritten in the order of an index without free
// space, then swapped in for the old one) and copying a table.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/cursor/core/cursor.h"
#include "engine/cursor/index/index_key_walk.h"
#include "engine/cursor/index/index_tree.h"
#include "engine/cursor/rebuild/bulk_table_load.h"
#include "engine/cursor/rebuild/rebuild_pause.h"
#include "engine/cursor/rebuild/rebuild_requests.h"
#include "engine/cursor/rebuild/rebuild_support.h"
#include "engine/cursor/rebuild/table_file_swap.h"
#include "engine/cursor/rebuild/work_database.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/text/engine_paths.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/database/session_manager.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/engine/engine_manager.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/large_pages.h"
#include "engine/storage/table/data_file.h"
#include "engine/storage/table/record.h"

namespace diridi {

namespace {


// The table's read lock for the length of a copy.
class TReadLocked {
 public:
  explicit TReadLocked(TDIRIDICursor& Cursor) : FCursor(Cursor) { FCursor.ReadLockTable(); }
  ~TReadLocked() {
    try {
      FCursor.ReadUnlockTable();
    } catch (...) {
    }
  }
  TReadLocked(const TReadLocked&) = delete;
  TReadLocked& operator=(const TReadLocked&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

bool IsBlobField(const TDIRIDIFieldDefinition& Field) { return Field.DataType == DIRIDI_BLOB; }

// Optimise reads the records in index order a chunk at a time (at most
// kChunkBytes of them), each chunk in file order, in windows of at most
// kWindowRecords records where neighbours lie at most kWindowGap apart.
constexpr std::size_t kChunkBytes = std::size_t{16} << 20;
constexpr std::size_t kWindowRecords = 256;
constexpr Integer kWindowGap = 8;

// A field's presence byte and value, from one record layout to another of
// the same type and size.
void CopyFieldBytes(const TDIRIDIFieldDefinition& From, const Byte* Source, const TDIRIDIFieldDefinition& To,
                    Byte* Target) {
  std::copy_n(Source + From.Offset, From.DataSize + 1u, Target + To.Offset);
}

}  // namespace

void TDIRIDICursor::CloseKeepingCallbacks() {
  const auto Progress = std::make_pair(FProgressCallback, FProgressClientData);
  const auto Stepped = std::make_pair(FSteppedProgressCallback, FSteppedProgressClientData);
  const auto Log = std::make_pair(FLogCallback, FLogClientData);
  const auto Lost = std::make_pair(FDataLostCallback, FDataLostClientData);
  CloseCursor(false);
  std::tie(FProgressCallback, FProgressClientData) = Progress;
  std::tie(FSteppedProgressCallback, FSteppedProgressClientData) = Stepped;
  std::tie(FLogCallback, FLogClientData) = Log;
  std::tie(FDataLostCallback, FDataLostClientData) = Lost;
}

// ---- Optimise ----

Integer TDIRIDICursor::OptimizeTable(const AnsiString& OptimizeIndexName, bool SuppressBackups, bool SendProgress) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) {
    SendOptimizeTable(*this, OptimizeIndexName, SuppressBackups, SendProgress);
    return 0;
  }
  OpenCursor(false, false);
  Integer Written = 0;
  {
    TDIRIDIClosingCursor ClosesOld(*this);
    SetIndexName(OptimizeIndexName);
    TDIRIDIWorkDatabase Work(*FDatabaseManager);
    TDIRIDINewTable New(Work.Database(), Work.Database().GetTempTableName(), ProperTableName());
    New.Create(OpenTableStructure(*this), true);
    TDIRIDICursor& Target = New.Cursor();
    TDIRIDIProgressSteps Progress(*this);
    const Integer Total = RecordCount();
    std::vector<Byte> Old(FRecordSize);
    std::vector<Byte> Made(Target.RecordSize());
    // A table whose records hold all of themselves is written in bulk:
    // records in order, then each index built from its sorted keys.
    std::unique_ptr<TDIRIDIBulkLoad> Bulk;
    if (TDIRIDIBulkLoad::Possible(Target)) Bulk = std::make_unique<TDIRIDIBulkLoad>(Target);
    const auto Carry = [&](const Byte* From) {
      // Same definitions, same layout, no blobs: the fields move as stored.
      Target.InitRecord(Made.data());
      std::copy(From + RecordHeaderSize, From + Old.size(), Made.begin() + RecordHeaderSize);
      PutRecordID(Made.data(), GetRecordID(From));
      Bulk->Append(Made.data());
      ++Written;
      Progress.Report(Written, Total);
      RebuildPause("Copy.Record");
    };
    if (Bulk && !FHasExpressionFields && !IsPhysicalNavigation() && FIndexPos <= FTableManager->IndexCount()) {
      // The records in the index's order, taken a chunk at a time in the
      // order they lie in the file. (Megabytes for a large table, in large
      // pages: memory the load hands on to the pages it writes.)
      std::vector<Integer, TLargeAreaAllocator<Integer>> Order;
      // One entry a record: room for them at once (no more than the file
      // holds, whatever a damaged header says).
      const Integer Held = FTableManager->DataFile().IOBlocksUsed();
      Order.reserve(static_cast<std::size_t>(std::max(0, std::min(Total, Held))));
      TDIRIDIIndexTree Tree(&FTableManager->IndexFile(), &FTableManager->DataFile());
      Tree.SelectIndex(FIndexPos);
      TDIRIDIIndexKeyWalk(Tree, FTableManager->IndexFile()).VisitKeys(nullptr, 0, false,
                                                                      [&](const Byte*, Integer Number) {
                                                                        Order.push_back(Number);
                                                                        return true;
                                                                      });
      Bulk->Expect(static_cast<Integer>(Order.size()));
      TDIRIDIDataFile& File = FTableManager->DataFile();
      const Integer Used = File.IOBlocksUsed();
      // An index that names a record twice, or leaves one out, is damage:
      // the copy would hold the record twice, or lose one. A number outside
      // the file is found by the read below.
      {
        std::vector<std::uint64_t> Seen(static_cast<std::size_t>(std::max(Used, 0)) / 64 + 1, 0);
        for (const Integer Number : Order) {
          if (Number < 1 || Number > Used) continue;
          std::uint64_t& Word = Seen[static_cast<std::size_t>(Number) / 64];
          const std::uint64_t Bit = std::uint64_t{1} << (static_cast<unsigned>(Number) % 64);
          if ((Word & Bit) != 0) Tree.RaiseCorrupt();
          Word |= Bit;
        }
        if (static_cast<LargeInt>(Order.size()) != LargeInt{Total}) Tree.RaiseCorrupt();
      }
      // The chunk's records come straight from the file, a window of
      // neighbours at a time: the cache holds nothing of them. Changes the
      // cache still holds go to the file first.
      if (File.WriteBufferCount() > 0) FTableManager->FlushBuffers(false, false, false, false, false);
      DropCleanRecords(*FTableManager);
      const auto Length = static_cast<std::size_t>(File.IOBlockSize());
      const std::size_t Size = Old.size();
      const std::size_t Kept = std::min(Size, Length);
      const std::size_t ChunkRecords = std::max<std::size_t>(1, std::min(kChunkBytes / Size, Order.size()));
      // Records stored as they are read go straight into the new file's
      // staging area, in their places in the index's order, and are stored
      // there; others go through a chunk of their own first.
      const bool InPlace = Bulk->RoomPossible() && Length == Size && Target.RecordSize() == FRecordSize;
      TDIRIDIRecordsInPlace Source;
      if (InPlace && Source.View(File)) {
        // A table in memory: each record is read where the old file keeps
        // it, in the index's order, and laid straight into its room (the
        // new file's own storage when that is in memory too): one copy.
        // The reads ahead are asked for a few records early.
        constexpr std::size_t kAhead = 16;
        std::vector<Byte> Spare(Size);
        for (std::size_t Start = 0; Start < Order.size();) {
          Integer Count = 0;
          Byte* const Places =
              Bulk->Room(static_cast<Integer>(std::min(ChunkRecords, Order.size() - Start)), Count);
          for (std::size_t I = 0; I < static_cast<std::size_t>(Count); ++I) {
            if (Start + I + kAhead < Order.size()) Source.Prefetch(Order[Start + I + kAhead]);
            const Byte* Stored = Source.Record(Order[Start + I], Spare.data());
            // An index entry naming a free record is damage a rebuild must
            // not carry over.
            if (Stored[0] == RecordStatusFree) Tree.RaiseCorrupt();
            std::copy_n(Stored, Size, Places + I * Size);
          }
          for (Integer I = 0; I < Count; ++I) {
            // The record as stored, its header made anew by the store
            // (status, number, hash; the ID is kept).
            Bulk->AppendFromRoom();
            ++Written;
            Progress.Report(Written, Total);
            RebuildPause("Copy.Record");
          }
          Start += static_cast<std::size_t>(Count);
        }
      } else {
        const bool Whole = InPlace && Bulk->RoomWhole();
        // Every byte of these is written before it is read: no zeros first.
        const std::unique_ptr<Byte[]> Chunk(Whole ? nullptr : new Byte[std::min(ChunkRecords, Order.size()) * Size]);
        const std::unique_ptr<Byte[]> Window(new Byte[kWindowRecords * Length]);
        std::vector<std::pair<Integer, std::size_t>> Reads;
        // A chunk's records in file order: each record number marks its
        // place in the chunk (+ 1), and the marks are read back in order
        // between the least and the greatest number.
        std::vector<Integer> PlaceOf;
        for (std::size_t Start = 0; Start < Order.size(); Start += ChunkRecords) {
          const std::size_t Count = std::min(ChunkRecords, Order.size() - Start);
          Integer Granted = 0;
          Byte* const Places = Whole ? Bulk->Room(static_cast<Integer>(Count), Granted) : Chunk.get();
          Reads.clear();
          Integer Least = Order[Start];
          Integer Greatest = Order[Start];
          for (std::size_t I = 0; I < Count; ++I) {
            const Integer Number = Order[Start + I];
            // A number outside the file is damage, found by the read below.
            if (Number < 1 || Number > Used) {
              Least = Greatest = 0;
              break;
            }
            Least = std::min(Least, Number);
            Greatest = std::max(Greatest, Number);
          }
          const std::size_t Span = Least == 0 ? 0 : static_cast<std::size_t>(Greatest - Least) + 1;
          const bool Marked = Least != 0 && Span <= 8 * Count;
          if (Marked) {
            // Every number is named once (checked above).
            PlaceOf.assign(Span, 0);
            for (std::size_t I = 0; I < Count; ++I) {
              PlaceOf[static_cast<std::size_t>(Order[Start + I] - Least)] = static_cast<Integer>(I + 1);
            }
            for (std::size_t At = 0; At < Span; ++At) {
              if (PlaceOf[At] != 0) {
                Reads.emplace_back(Least + static_cast<Integer>(At), static_cast<std::size_t>(PlaceOf[At] - 1));
              }
            }
          } else {
            for (std::size_t I = 0; I < Count; ++I) Reads.emplace_back(Order[Start + I], I);
            std::sort(Reads.begin(), Reads.end());
          }
          for (std::size_t At = 0; At < Reads.size();) {
            // The records from here that lie close together: one read.
            const Integer First = Reads[At].first;
            std::size_t End = At + 1;
            while (End < Reads.size() && Reads[End].first - Reads[End - 1].first <= kWindowGap &&
                   static_cast<std::size_t>(Reads[End].first - First) < kWindowRecords) {
              ++End;
            }
            const Integer Last = Reads[End - 1].first;
            File.ReadRecordsStraight(First, Last - First + 1, Window.get());
            for (; At < End; ++At) {
              const Byte* Stored = Window.get() + static_cast<std::size_t>(Reads[At].first - First) * Length;
              // An index entry naming a free record is damage a rebuild must
              // not carry over.
              if (Stored[0] == RecordStatusFree) Tree.RaiseCorrupt();
              Byte* Into = Places + Reads[At].second * Size;
              std::copy_n(Stored, Kept, Into);
              std::fill(Into + Kept, Into + Size, Byte{0});
            }
          }
          for (std::size_t I = 0; I < Count; ++I) {
            if (!Whole) {
              Carry(Chunk.get() + I * Size);
              continue;
            }
            // Same definitions, same layout, no blobs: the record as stored,
            // its header made anew by the store (status, number, hash; the ID
            // is kept).
            Bulk->AppendFromRoom();
            ++Written;
            Progress.Report(Written, Total);
            RebuildPause("Copy.Record");
          }
        }
      }
    } else {
      // As above: a record named twice by the index, or left out, is damage.
      const Integer Used = FTableManager->DataFile().IOBlocksUsed();
      std::vector<bool> Seen(static_cast<std::size_t>(std::max(Used, 0)) + 1, false);
      const auto SeenOnce = [&] {
        const Integer Number = PhysicalRecordNumber();
        if (Number < 1 || Number > Used || Seen[static_cast<std::size_t>(Number)]) {
          RaiseCursorError(DIRIDI_INDEXCORRUPT);
        }
        Seen[static_cast<std::size_t>(Number)] = true;
      };
      SetToBegin();
      while (GetNextRecord(Old.data()) == 0) {
        SeenOnce();
        // Same definitions, same layout: the fields move as stored, the blobs
        // are read whole and written whole.
        Target.InitRecord(Made.data());
        std::copy(Old.begin() + RecordHeaderSize, Old.end(), Made.begin() + RecordHeaderSize);
        for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
          const TDIRIDIFieldDefinition& Field = *FFieldDefinitions[Pos];
          if (!IsBlobField(Field)) continue;
          std::fill_n(Made.begin() + Field.Offset, Field.DataSize + 1u, Byte{0});
          CopyBlobField(*this, Pos, Old.data(), true, Target, Pos, Made.data());
        }
        PutRecordID(Made.data(), GetRecordID(Old.data()));
        if (Bulk) {
          Bulk->Append(Made.data());
        } else {
          Target.AppendRecord(Made.data(), false, true, true, true, false);
        }
        ++Written;
        Progress.Report(Written, Total);
        RebuildPause("Copy.Record");
      }
      if (Written != Total) RaiseCursorError(DIRIDI_INDEXCORRUPT);
    }
    if (Bulk) Bulk->Finish();
    Target.SetLastAutoIncID(LastAutoIncID());
    Target.SetLastRecordID(LastRecordID());
    New.Finish();
    CloseKeepingCallbacks();
    RebuildPause("Copy.Done");
    TDIRIDITableFileSwap Swap(*FDatabaseManager, FTableName);
    Swap.Bring(Work.Database(), New.TableName());
    Swap.Place(!SuppressBackups);
    New.Keep();
    Progress.Finish();
  }
  return Written;
}

// ---- Copy ----

namespace {

// The database a copy goes to; released when the object goes.
class TCopyTarget {
 public:
  TCopyTarget(TDIRIDICursor& Cursor, const AnsiString& NewDatabaseName) : FSession(*Cursor.SessionManager()) {
    TDIRIDIDatabaseManager& Own = *Cursor.DatabaseManager();
    const AnsiString Name = ExcludeTrailingPathDelims(NewDatabaseName);
    if (FSession.IsServer()) {
      // A database the server knows by name, with this session's rights.
      AnsiString Stripped = StripPathDelims(Name);
      if (Stripped.empty()) Stripped = Own.Name();
      AnsiString Path;
      FSession.DoGetPath(Stripped, Path);
      FDatabase = FSession.OpenDatabase(Stripped, Path, false, true, true);
      Integer Rights = 0;
      FSession.DoGetRights(Stripped, Rights);
      FDatabase->SetServerRights(Rights);
      FSession.DoCheckRights(FDatabase, 4);
    } else if (Name.empty()) {
      FDatabase = FSession.OpenDatabase(Own.Name(), Own.Directory(), false, true, Own.InMemory());
    } else if (IsMemoryDatabaseName(Name)) {
      FDatabase = FSession.OpenDatabase(Name, AnsiString(), false, true, true);
    } else {
      FDatabase = FSession.OpenDatabase(Name, Name, false, true, false);
    }
  }
  ~TCopyTarget() { FSession.CloseDatabase(FDatabase, true); }
  TCopyTarget(const TCopyTarget&) = delete;
  TCopyTarget& operator=(const TCopyTarget&) = delete;

  TDIRIDIDatabaseManager& Database() const { return *FDatabase; }

 private:
  TDIRIDISessionManager& FSession;
  TDIRIDIDatabaseManager* FDatabase = nullptr;
};

// A copy replaces an existing target only when nobody has it open: its
// data file is held exclusively for a moment (11013 when that fails). What
// a dead writer left of it is settled first.
void CheckCopyTargetFree(TDIRIDIDatabaseManager& Database, const AnsiString& TableName) {
  Database.ReleaseUnusedTable(TableName);
  if (!Database.TableExists(TableName, false, false)) return;
  TDIRIDIEngineFile Data;
  Data.SetFileName(Database.Directory() + ReplaceFileExt(TableName, GetEngineManager().DataExtension(),
                                                         GetEngineManager().DataExtension()));
  Data.SetExclusive(true);
  Data.OpenFile();
  Data.CloseFile();
}

// The field number a key field has among the copied fields (the pseudo
// fields keep theirs); 0 when the field was not copied.
Word CopiedKeyField(Word FieldNum, const std::vector<Word>& CopiedFrom) {
  if (FieldNum == RecordIDFieldNumber || FieldNum == RecordHashFieldNumber) return FieldNum;
  const auto Found = std::find(CopiedFrom.begin(), CopiedFrom.end(), FieldNum);
  return Found == CopiedFrom.end() ? Word{0} : static_cast<Word>(Found - CopiedFrom.begin() + 1);
}

// The definition with its key fields renumbered; false when one of them
// was not copied.
bool MapCopiedKeys(TDIRIDIIndexDefinition& Index, const std::vector<Word>& CopiedFrom, bool DropMissing) {
  TDIRIDIIndexDefinition Mapped = Index;
  Mapped.KeyFields.fill(0);
  Mapped.KeyDescendingFields.fill(false);
  std::size_t Kept = 0;
  for (std::size_t I = 0; I < Index.KeyFields.size() && Index.KeyFields[I] != 0; ++I) {
    const Word Number = CopiedKeyField(Index.KeyFields[I], CopiedFrom);
    if (Number == 0) {
      if (!DropMissing) return false;
      continue;
    }
    Mapped.KeyFields[Kept] = Number;
    Mapped.KeyDescendingFields[Kept] = Index.KeyDescendingFields[I];
    ++Kept;
  }
  Mapped.KeyFieldCount = static_cast<Byte>(Kept);
  Index = Mapped;
  return true;
}

}  // namespace

void TDIRIDICursor::CopyTable(const AnsiString& NewDatabaseName, const AnsiString& NewTableName, bool CopyIndexes,
                              bool SendProgress, bool CopyData) {
  CheckOpen();
  if (IsRemote()) {
    SendCopyTable(*this, NewDatabaseName, NewTableName, CopyIndexes, SendProgress, CopyData);
    return;
  }
  TReadLocked Locked(*this);
  TCopyTarget Target(*this, NewDatabaseName);

  // The structure: the visible fields as stored ones, numbered anew by
  // position, and the indexes they still make up.
  TDIRIDIRebuildStructure Structure = OpenTableStructure(*this);
  std::vector<Word> CopiedFrom;  // the cursor's field position of each copied field
  std::vector<Word> CopiedNumbers;
  Structure.Fields.clear();
  for (Word Pos = 1; Pos <= FFieldCount; ++Pos) {
    TDIRIDIFieldDefinition Field = *FFieldDefinitions[Pos];
    if (Field.Hidden) continue;
    CopiedFrom.push_back(Pos);
    CopiedNumbers.push_back(Field.FieldNum);
    Field.ExpressionField = false;
    Field.ExpressionTokens.fill(0);
    Field.ExpressionTree = nullptr;
    Field.FieldNum = static_cast<Word>(CopiedFrom.size());
    Structure.Fields.push_back(Field);
  }
  std::array<TDIRIDIIndexDefinition, IndexSlotCount> Indexes{};
  Byte IndexCount = 0;
  if (CopyIndexes) {
    for (Integer Pos = 0; Pos <= Structure.IndexCount; ++Pos) {
      TDIRIDIIndexDefinition Index = Structure.Indexes[static_cast<std::size_t>(Pos)];
      if (!MapCopiedKeys(Index, CopiedNumbers, false)) continue;
      if (Pos == 0) {
        Indexes[0] = Index;
      } else {
        Indexes[++IndexCount] = Index;
      }
    }
    Indexes[TextIndexPos] = Structure.Indexes[TextIndexPos];
    MapCopiedKeys(Indexes[TextIndexPos], CopiedNumbers, true);
  }
  Structure.IndexCount = IndexCount;
  Structure.Indexes = Indexes;

  // On disk the copy is made in the work database under a name of its own
  // and then put in place of the target as a rebuild is: a crash leaves
  // the target as it was (or absent) or the whole copy, and nothing half
  // made beside it. A target in use is refused first.
  TDIRIDIDatabaseManager& Into = Target.Database();
  const bool Swapped = !Into.InMemory() && !Into.IsRemote();
  if (Swapped) CheckCopyTargetFree(Into, NewTableName);
  std::optional<TDIRIDIWorkDatabase> Work;
  if (Swapped) Work.emplace(Into);
  TDIRIDIDatabaseManager& Builder = Swapped ? Work->Database() : Into;
  TDIRIDINewTable New(Builder, Swapped ? Builder.GetTempTableName() : NewTableName, ProperTableName());
  New.Create(Structure, CopyData);
  if (CopyData) {
    TDIRIDICursor& Copy = New.Cursor();
    TDIRIDIProgressSteps Progress(*this);
    const Integer Total = RecordCount();
    std::vector<Byte> Bookmark(BookmarkBufferSize);
    GetBookmark(Bookmark.data());
    std::vector<Byte> Record(FRecordSize);
    std::vector<Byte> Made(Copy.RecordSize());
    Integer Visited = 0;
    SetToBegin();
    while (GetNextRecord(Record.data()) == 0) {
      if (FHasExpressionFields) CalculateExpressionFields(Record.data());
      Copy.InitRecord(Made.data());
      for (std::size_t I = 0; I < CopiedFrom.size(); ++I) {
        const Word Pos = CopiedFrom[I];
        const TDIRIDIFieldDefinition& From = *FFieldDefinitions[Pos];
        const TDIRIDIFieldDefinition& To = *Copy.GetPhysicalFieldDefinitionByPos(static_cast<Integer>(I + 1));
        if (IsBlobField(From)) {
          std::fill_n(Made.begin() + To.Offset, To.DataSize + 1u, Byte{0});
          CopyBlobField(*this, Pos, Record.data(), false, Copy, To.FieldNum, Made.data());
        } else {
          CopyFieldBytes(From, Record.data(), To, Made.data());
        }
      }
      PutRecordID(Made.data(), GetRecordID(Record.data()));
      PutRecordHash(Made.data(), GetRecordHash(Record.data()));
      Copy.AppendRecord(Made.data(), false, false, true, true, false);
      Progress.Report(++Visited, Total);
      RebuildPause("Copy.Record");
    }
    Progress.Finish();
    Copy.SetLastAutoIncID(LastAutoIncID());
    Copy.SetLastRecordID(LastRecordID());
    SetToBookmark(Bookmark.data(), true, true);
  }
  New.Finish();
  if (Swapped) {
    RebuildPause("Copy.Done");
    TDIRIDITableFileSwap Swap(Into, NewTableName);
    Swap.Bring(Builder, New.TableName());
    Swap.Place(false);
  }
  New.Keep();
}

}  // namespace diridi
