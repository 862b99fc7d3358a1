/*
 * Reads an open table's definition into a structure and creates a new table from it through a
 * second cursor, which the owning object closes and, unless told to keep the table, cleans up
 * after. A caller creates or adopts the table, fills it, finishes it and then keeps it; leaving
 * early by an exception runs the same destructor. The progress and data-lost helpers hold their
 * state for one operation, so each operation needs its own.
 */
#include "engine/cursor/rebuild/rebuild_support.h"

#include <algorithm>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/data_types.h"
#include "engine/storage/database/database_manager.h"
#include "engine/storage/table/blob_buffer.h"

namespace diridi {

void DropCleanRecords(TDIRIDITableManager& Table) {
  TDIRIDIDataFile& File = Table.DataFile();
  if (!File.IsOpen() || File.InChange() || File.WriteBufferCount() > 0) return;
  File.FreeBuffers();
}

Integer ExpectedRecords(const TDIRIDITableManager& Table) {
  constexpr Integer kBound = Integer{1} << 22;
  // The smaller count wins, then the bound: 9,000,000 in the header and 6,000,000 in the file give
  // 4,194,304. A negative count gives 0.
  return std::clamp(std::min(Table.RecordCount(), Table.PhysicalRecordsUsed()), Integer{0}, kBound);
}

TDIRIDIRebuildStructure OpenTableStructure(TDIRIDICursor& Cursor) {
  TDIRIDIRebuildStructure S;
  S.LocaleID = Cursor.LocaleID();
  S.UserMajorVersion = Cursor.UserMajorVersion();
  S.UserMinorVersion = Cursor.UserMinorVersion();
  S.Encrypted = Cursor.Encrypted();
  S.Password = Cursor.Password();
  S.Description = Cursor.Description();
  S.IndexPageSize = Cursor.IndexPageSize();
  S.BlobBlockSize = Cursor.BlobBlockSize();
  S.LastAutoIncID = Cursor.LastAutoIncID();
  // Comes before the text getters below, which read the parameters it fetches.
  Cursor.GetTextIndexParams();
  const TDIRIDILocaleStringList& StopWords = Cursor.TextStopWords();
  for (Integer I = 0; I < StopWords.Count(); ++I) S.StopWords.push_back(StopWords.GetString(I));
  S.SpaceChars = Cursor.TextSpaceChars();
  S.IncludeChars = Cursor.TextIncludeChars();
  for (Integer Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    S.Fields.push_back(*Cursor.GetPhysicalFieldDefinitionByPos(Pos));
  }
  S.IndexCount = static_cast<Byte>(Cursor.IndexCount());
  // The upper end is included: an IndexCount of 2 fills slots 0, 1 and 2.
  for (Integer Pos = 0; Pos <= S.IndexCount; ++Pos) {
    S.Indexes[static_cast<std::size_t>(Pos)] = *Cursor.GetIndexDefinition(static_cast<Byte>(Pos));
  }
  S.Indexes[TextIndexPos] = *Cursor.GetIndexDefinition(TextIndexPos);
  return S;
}

// ---- TDIRIDINewTable ----

TDIRIDINewTable::TDIRIDINewTable(TDIRIDIDatabaseManager& Database, const AnsiString& TableName,
                                 const AnsiString& ErrorTableName)
    : FDatabase(Database), FCursor(new TDIRIDICursor(&Database, true)) {
  FCursor->SetTableName(TableName);
  FCursor->SetErrorTableName(ErrorTableName);
  FCursor->SetExclusive(true);
  // Read back from the cursor, so that the destructor deletes the table under the name the cursor
  // holds.
  FTableName = FCursor->TableName();
}

TDIRIDINewTable::~TDIRIDINewTable() {
  // The table is closed before its files are deleted. An exception must not leave the destructor,
  // so a failed close is swallowed and the cleanup goes on.
  try {
    FCursor->CloseCursor(false);
  } catch (...) {
  }
  if (FCreated && !FKept) {
    try {
      FDatabase.DeleteTable(FTableName);
    } catch (...) {
      // A file that cannot go stays under its temporary name.
    }
  }
  delete FCursor;
}

void TDIRIDINewTable::Create(const TDIRIDIRebuildStructure& S, bool KeepOpen) {
  FCursor->CreateTable(S.LocaleID, S.UserMajorVersion, S.UserMinorVersion, S.Encrypted, S.Password, S.Description,
                       S.IndexPageSize, S.BlobBlockSize, S.LastAutoIncID, &S.StopWords, S.SpaceChars,
                       S.IncludeChars, true, S.Fields, S.IndexCount, S.Indexes, KeepOpen);
  // Only now are the files this object's to delete: a creation that failed
  // removed its own, and a table that was in use is someone else's.
  FCreated = true;
  if (!KeepOpen) return;
  FCursor->SetSuppressRecordIDs(true);
  FCursor->SetSuppressTriggers(true);
  FCursor->SelectIndexPos(PhysicalIndexPos);
}

void TDIRIDINewTable::Finish() { FCursor->CloseCursor(false); }

// ---- Values ----

void CopyBlobField(TDIRIDICursor& Source, Word SourceField, Byte* SourceRecord, bool SourcePhysical,
                   TDIRIDICursor& Target, Word TargetField, Byte* TargetRecord) {
  bool IsBlank = true;
  if (SourcePhysical) {
    Source.GetPhysicalField(SourceField, SourceRecord, nullptr, IsBlank);
  } else {
    Source.GetField(SourceField, SourceRecord, nullptr, IsBlank);
  }
  // The target is left untouched, so its field has to be NULL already.
  if (IsBlank) return;
  std::vector<Byte> Contents;
  Source.ReadBlobField(SourceField, SourceRecord, SourcePhysical, Contents);
  Integer Size = 0;
  // An empty blob that is not NULL is still opened in the target, though no bytes are put into it.
  Target.OpenBlob(TargetField, TargetRecord, DIRIDI_BLOB_READWRITE, true, false, Size, true);
  if (!Contents.empty()) {
    Target.PutBlob(TargetField, TargetRecord, 0, Contents.data(), static_cast<Integer>(Contents.size()), true);
  }
}

TDIRIDIClosingCursor::~TDIRIDIClosingCursor() {
  try {
    FCursor.CloseCursor(false);
  } catch (...) {
  }
}

// ---- Progress and data-lost answers ----

TDIRIDIProgressSteps::TDIRIDIProgressSteps(TDIRIDICursor& Cursor)
    : FCursor(Cursor), FStep(Cursor.ProgressPercent()) {}

void TDIRIDIProgressSteps::Report(Integer Done, Integer Total) {
  // An empty table would otherwise divide by zero.
  if (Total <= 0) return;
  // Widened before multiplying: 30,000,000 records times 100 no longer fits 32 bits.
  const Integer Percent = static_cast<Integer>(static_cast<LargeInt>(Done) * 100 / Total);
  // Counted from the last report, not from fixed marks: with a step of 5, a first report at 7 puts
  // the next at 12.
  if (Percent < FLast + FStep) return;
  FLast = Percent;
  FCursor.DoProgress(static_cast<Word>(Percent));
}

void TDIRIDIProgressSteps::Finish() {
  if (FLast == 100) return;
  FLast = 100;
  FCursor.DoProgress(100);
}

bool TDIRIDIDataLostAnswers::Notice(Byte Cause, const AnsiString& Context) {
  // Both answers are kept in the fields, so after a stop with Continue false every later notice
  // returns false without asking.
  if (!FStopAsking) FCursor.DoDataLost(Cause, Context, FContinue, FStopAsking);
  return FContinue;
}

}  // namespace diridi
