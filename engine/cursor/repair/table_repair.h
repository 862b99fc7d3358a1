// TDIRIDITableRepair: one run of TDIRIDICursor::RepairTable on a local
// table: the headers, every record (its ID, hash, index keys, full-text
// words and blob chains), the index trees, the index rebuild, and the
// table's counters, each finding logged in the run's wording
// (repair_texts.h) and, unless verifying, fixed.
//
// Verifying never writes: findings change the run's copies of records
// only, and the table is closed without a flush. The cursor is opened by
// the run (FRepairing set: no header checks, no index selected) and closed
// on every exit.
//
// Used by RepairTable and by the upgrade of older tables; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/cursor/repair/repair_texts.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;
class TDIRIDITableManager;
class TDIRIDIIndexTree;
struct TDIRIDIIndexDefinition;

struct TDIRIDIRepairOptions {
  bool VerifyOnly = true;
  bool FixBlobSignatures = false;
  bool SendProgress = false;
  bool SendLog = false;
  bool ForceIndexRebuild = false;
  bool RecoverDeletedRecords = false;
};

// Stepped progress of one step: a percentage is reported when it reaches
// the last one reported plus the session's progress step, 100 once at the
// end.
class TDIRIDIRepairProgress {
 public:
  TDIRIDIRepairProgress(TDIRIDICursor& Cursor, AnsiString Step);
  void Report(Integer Done, Integer Total);
  void Finish();

 private:
  TDIRIDICursor& FCursor;
  AnsiString FStep;
  Integer FIncrement;
  Integer FLast = 0;
  bool FReported100 = false;
};

class TDIRIDITableRepair {
 public:
  TDIRIDITableRepair(TDIRIDICursor& Cursor, const TDIRIDIRepairOptions& Options);
  ~TDIRIDITableRepair();
  TDIRIDITableRepair(const TDIRIDITableRepair&) = delete;
  TDIRIDITableRepair& operator=(const TDIRIDITableRepair&) = delete;

  // The run on the closed local cursor; True when nothing was found.
  bool Execute();
  // Request 490 on a remote cursor: the reply's result byte.
  static bool ExecuteRemote(TDIRIDICursor& Cursor, const TDIRIDIRepairOptions& Options);

 private:
  using Bytes = std::vector<Byte>;

  void CheckHeaders();
  void CheckRecords();
  // One physical record: Record is the run's copy, Dirty when it changed.
  void CheckRecord(Integer Number, Bytes& Record, bool& Dirty, bool& Release);
  void CheckRecordID(Integer Number, Bytes& Record, bool& Dirty);
  // The record's key in every index (noted, for CheckIndexKeys) and its
  // words in the full-text index.
  void CheckRecordKeys(Integer Number, Bytes& Record);
  // Each index walked along its leaves, in order, against the keys the
  // records gave: every entry names a checked record and carries that
  // record's key, the keys ascend, and every checked record has its entry.
  void CheckIndexKeys();
  void NoteAutoIncValues(const Bytes& Record);
  void CheckBlobReferences(Integer Number, Bytes& Record, bool& Dirty);
  // The total length the head block Block states for a blob with
  // Signature (any, when AnySignature); -1 when it is another blob's head.
  Integer StatedBlobLength(Integer Block, Integer Signature, bool AnySignature);
  // The contents of each compressed blob of the record must inflate.
  void CheckBlobContents(const Bytes& Record);
  // Fields are read from records only through definitions the header check
  // found sound and that lie inside the record.
  bool FieldReadable(Integer Pos);
  bool IndexReadable(const TDIRIDIIndexDefinition& Index);
  void CheckIndexTrees();
  void RebuildIndexes();
  // Record Number's keys and words added to the emptied indexes; a record
  // refused by a unique index is deleted.
  void RebuildRecordKeys(Integer Number, Bytes& Record);
  void DropDuplicateRecord(Integer Number, Bytes& Record);
  void CheckCounters();
  void Log(const AnsiString& Line);

  TDIRIDICursor& FCursor;
  TDIRIDITableManager* FTable = nullptr;
  const TDIRIDIRepairOptions FOptions;
  const TDIRIDIRepairTexts FTexts;
  bool FForceRebuild;

  bool FValid = true;
  bool FDataValid = true;
  bool FIndexValid = true;
  bool FBlobValid = true;
  bool FAllFieldsReadable = true;
  Integer FRecordsInUse = 0;
  Integer FMaxRecordID = 0;
  Integer FMaxAutoInc = 0;
  Integer FNextID = 0;
  // The records in use whose stored hash did not match, in ascending order.
  std::vector<Integer> FDamagedRecords;
  // The compressed blob fields of the record in hand whose chains are whole.
  std::vector<Integer> FSoundChains;
  // The keys the record checks built, for the index walk: per index (0
  // primary, then the secondary ones) a digest of each record's key, by
  // record number - 1; per record, what the walk expects of its entries.
  enum class TKeyState : Byte { None, Expected, Unchecked };
  std::vector<std::vector<std::uint64_t>> FKeyDigests;
  std::vector<TKeyState> FKeyStates;
  Integer FKeysExpected = 0;
};

}  // namespace diridi
