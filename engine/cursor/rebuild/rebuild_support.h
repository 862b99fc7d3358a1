// What optimise, copy and alter share while they build a new table from
// an old one: the old table's structure as table creation takes it, the
// second cursor that builds the new table, the copy of a field's value or
// blob from one record to another, progress by the session's steps and the
// answers of the data-lost callback.
//
// One thread, as the cursors.
#pragma once

#include <array>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/text/char_classes.h"
#include "engine/storage/database/table_manager.h"
#include "engine/storage/table/field_definition.h"
#include "engine/storage/table/index_definitions.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDIDatabaseManager;

// Everything CreateTable takes apart from the table's name: the
// definition and the full-text parameters.
struct TDIRIDIRebuildStructure : TDIRIDITableDefinition {
  std::vector<AnsiString> StopWords;
  TDIRIDICharSet SpaceChars;
  TDIRIDICharSet IncludeChars;
};

// The open local table of Cursor as it stands: every stored field, the
// indexes of slots 0..IndexCount and 31, the properties and the full-text
// parameters.
TDIRIDIRebuildStructure OpenTableStructure(TDIRIDICursor& Cursor);

// A rebuild reads (or writes) every record once: held in the cache until
// the table closes, a million records cost more to allocate and free than
// to copy. Every RecordsBetweenCacheDrops records it drops what the data
// file's cache holds, when all of it is clean: nothing waiting to be
// written, no change in progress. The caller holds no record.
inline constexpr Integer RecordsBetweenCacheDrops = 8192;
void DropCleanRecords(TDIRIDITableManager& Table);

// The records a rebuild expects to read from Table, for sizing its lists
// ahead: the header's count, within the records the file holds and a
// bound that a damaged header cannot push past (the lists grow beyond it).
Integer ExpectedRecords(const TDIRIDITableManager& Table);

// A second cursor building a new table in Database. It belongs to the
// database and is freed with this object; a table that was not kept is
// deleted then (a rebuild that failed leaves nothing behind).
class TDIRIDINewTable {
 public:
  TDIRIDINewTable(TDIRIDIDatabaseManager& Database, const AnsiString& TableName, const AnsiString& ErrorTableName);
  ~TDIRIDINewTable();
  TDIRIDINewTable(const TDIRIDINewTable&) = delete;
  TDIRIDINewTable& operator=(const TDIRIDINewTable&) = delete;

  // Creates the table (skip-existence set) and, with KeepOpen, leaves it
  // open for appending in physical order, record IDs and triggers
  // suppressed.
  void Create(const TDIRIDIRebuildStructure& Structure, bool KeepOpen);
  // The table was made by copying another's files: it is this object's
  // to delete as if it had created it.
  void Adopt() { FCreated = true; }
  TDIRIDICursor& Cursor() const { return *FCursor; }
  const AnsiString& TableName() const { return FTableName; }
  // Closes the table.
  void Finish();
  // The table stays when this object goes (a copy made, or a table whose
  // files were swapped away).
  void Keep() { FKept = true; }

 private:
  TDIRIDIDatabaseManager& FDatabase;
  AnsiString FTableName;
  TDIRIDICursor* FCursor = nullptr;
  bool FCreated = false;
  bool FKept = false;
};

// The whole contents of a BLOB field of Source's record into a BLOB field
// of Target's record, which must not yet hold an open blob; the blob is
// written with the record. A field that is NULL stays NULL.
void CopyBlobField(TDIRIDICursor& Source, Word SourceField, Byte* SourceRecord, bool SourcePhysical,
                   TDIRIDICursor& Target, Word TargetField, Byte* TargetRecord);

// Closes the cursor on every way out of the operation that opened it.
class TDIRIDIClosingCursor {
 public:
  explicit TDIRIDIClosingCursor(TDIRIDICursor& Cursor) : FCursor(Cursor) {}
  ~TDIRIDIClosingCursor();
  TDIRIDIClosingCursor(const TDIRIDIClosingCursor&) = delete;
  TDIRIDIClosingCursor& operator=(const TDIRIDIClosingCursor&) = delete;

 private:
  TDIRIDICursor& FCursor;
};

// Reports percentages through the cursor's progress callback each time
// they reach the last one reported plus the session's progress step.
class TDIRIDIProgressSteps {
 public:
  explicit TDIRIDIProgressSteps(TDIRIDICursor& Cursor);
  void Report(Integer Done, Integer Total);
  // 100, unless it was the last value reported.
  void Finish();

 private:
  TDIRIDICursor& FCursor;
  Word FStep;
  Integer FLast = 0;
};

// The data-lost callback's answers over one operation: once StopAsking is
// set, no more notices go out and the last Continue stands.
class TDIRIDIDataLostAnswers {
 public:
  explicit TDIRIDIDataLostAnswers(TDIRIDICursor& Cursor) : FCursor(Cursor) {}
  // False when the operation is to be abandoned.
  bool Notice(Byte Cause, const AnsiString& Context);
  bool Continue() const { return FContinue; }

 private:
  TDIRIDICursor& FCursor;
  bool FContinue = true;
  bool FStopAsking = false;
};

}  // namespace diridi
