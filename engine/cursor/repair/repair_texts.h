// The log lines and progress step names of a verify or repair run, in the
// two wordings: verifying reports what it found, repairing adds what it did
// about it. The lines are read by people and compared by tools, so every
// text (spaces and the one missing space included) stays exactly as users
// have always seen it.
//
// n is the physical record number, id the record's ID, both in decimal.
#pragma once

#include "engine/foundation/base_types.h"

namespace diridi {

// The findings of a blob chain walk.
enum class TBlobChainFinding { InvalidOffset, BlockSize, IntraBlockPointer, RecursivePointer, SizeMismatch };

class TDIRIDIRepairTexts {
 public:
  explicit TDIRIDIRepairTexts(bool VerifyOnly) : FVerifyOnly(VerifyOnly) {}

  bool VerifyOnly() const { return FVerifyOnly; }

  AnsiString StartLine(const AnsiString& Table, const AnsiString& When) const;
  AnsiString EndLine(const AnsiString& Table, const AnsiString& When) const;
  AnsiString TextParams() const;
  AnsiString RecordID(Integer ID, Integer N) const;
  AnsiString BlobReference(Integer N, Integer ID) const;
  AnsiString Checksum(Integer N, Integer ID) const;
  AnsiString UnexpectedError(const AnsiString& Message, Integer N, Integer ID) const;
  AnsiString BlobChain(TBlobChainFinding Finding, Integer N, Integer ID) const;
  // "Indexes do not match ...": verifying it is the whole finding,
  // repairing it announces the rebuild.
  AnsiString IndexesInvalid() const;
  static AnsiString IndexesFixed() { return "Invalid indexes fixed"; }
  static AnsiString RebuildDuplicate(Integer N, Integer ID);
  static AnsiString RebuildError(const AnsiString& Message, Integer N, Integer ID);
  AnsiString NextRecordID(Integer Value) const;
  AnsiString NextAutoInc(Integer Value) const;
  AnsiString RecordCount(Integer Value) const;
  // What a repair cut from a record's blob: the field's stated length
  // From left at To bytes, or the whole blob when its length is not known.
  static AnsiString BlobCut(const AnsiString& Field, Integer N, Integer ID, Integer From, Integer To);
  static AnsiString BlobLost(const AnsiString& Field, Integer N, Integer ID);
  static AnsiString RecordCountAdjusted() { return "Record count adjusted to reflect undeleted records"; }

  // Stepped-progress steps.
  AnsiString HeadersStep() const;
  AnsiString RecordsStep() const;
  AnsiString IndexDataStep() const;
  static AnsiString RebuildStep(bool Forced) { return Forced ? "Rebuilding indexes" : "Repairing indexes"; }

 private:
  // ", error fixed" when repairing.
  AnsiString Fixed() const;

  bool FVerifyOnly;
};

}  // namespace diridi
