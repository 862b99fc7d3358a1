/*
 * Builds the log lines and step names of a run by joining fixed wording with decimal numbers. The
 * wording follows FVerifyOnly: most findings share one text and end in Fixed(), which adds the
 * repair's ending or nothing, while a few spell out both forms. The static methods word events
 * that only a repair has, so they do not look at the flag. Nothing here writes to a log; the
 * callers pass the finished text on.
 */
#include "engine/cursor/repair/repair_texts.h"

#include <string>

namespace diridi {
namespace {

AnsiString Num(Integer Value) { return std::to_string(Value); }

// Brings its own leading space, so callers put it straight behind a number.
AnsiString LogicalID(Integer ID) { return " (logical record ID of " + Num(ID) + ")"; }

// Each beginning ends in "# ", ready for the record number that BlobChain adds.
AnsiString BlobChainBeginning(TBlobChainFinding Finding) {
  switch (Finding) {
    case TBlobChainFinding::InvalidOffset:
      return "Invalid BLOB offset in BLOB file for physical record # ";
    case TBlobChainFinding::BlockSize:
      return "Invalid block size in BLOB file for physical record # ";
    case TBlobChainFinding::IntraBlockPointer:
      return "Invalid intra-block pointer in BLOB file for physical record # ";
    case TBlobChainFinding::RecursivePointer:
      return "Recursive intra-block pointer in BLOB file for physical record # ";
    // Leaves the switch for the return below it, which also gives a text to a value outside the
    // enumeration, so no path ends without a result.
    case TBlobChainFinding::SizeMismatch:
      break;
  }
  return "BLOB size mismatch in BLOB file for physical record # ";
}

}  // namespace

// Carries its own comma and space, so it can follow any line directly and leaves no trace when
// verifying.
AnsiString TDIRIDIRepairTexts::Fixed() const { return FVerifyOnly ? AnsiString() : AnsiString(", error fixed"); }

AnsiString TDIRIDIRepairTexts::StartLine(const AnsiString& Table, const AnsiString& When) const {
  return (FVerifyOnly ? "Verification of table " : "Repair of table ") + Table + " started at " + When;
}

AnsiString TDIRIDIRepairTexts::EndLine(const AnsiString& Table, const AnsiString& When) const {
  return (FVerifyOnly ? "Verification of table " : "Repair of table ") + Table + " completed at " + When;
}

AnsiString TDIRIDIRepairTexts::TextParams() const {
  return "Invalid or corrupt text indexing parameters in index" + Fixed();
}

AnsiString TDIRIDIRepairTexts::RecordID(Integer ID, Integer N) const {
  return "Record ID " + Num(ID) + " for physical record # " + Num(N) + " is invalid" + Fixed();
}

// The two wordings differ by a space. For record 12 with ID 7, verifying gives "# 12 (logical
// record ID of 7)" and repairing gives "# 12(logical record ID of 7), error fixed". Using
// LogicalID for both would change the repair's line.
AnsiString TDIRIDIRepairTexts::BlobReference(Integer N, Integer ID) const {
  const AnsiString Start = "Invalid BLOB offset into BLOB file for physical record # " + Num(N);
  if (FVerifyOnly) return Start + LogicalID(ID);
  return Start + "(logical record ID of " + Num(ID) + "), error fixed";
}

AnsiString TDIRIDIRepairTexts::Checksum(Integer N, Integer ID) const {
  return "Checksum for physical record # " + Num(N) + LogicalID(ID) +
         " is invalid and the data is most likely corrupted" + Fixed();
}

AnsiString TDIRIDIRepairTexts::UnexpectedError(const AnsiString& Message, Integer N, Integer ID) const {
  return "Unexpected error '" + Message + "'" + (FVerifyOnly ? " during verification" : " during repair") +
         " for physical record # " + Num(N) + LogicalID(ID) + ", " +
         (FVerifyOnly ? "continuing with verification" : "continuing with repair");
}

// An InvalidOffset for record 12 with ID 7 reads, when repairing, "Invalid BLOB offset in BLOB
// file for physical record # 12 (logical record ID of 7), error fixed". BlobReference's line says
// "into BLOB file" instead, so the two can be told apart in a log.
AnsiString TDIRIDIRepairTexts::BlobChain(TBlobChainFinding Finding, Integer N, Integer ID) const {
  return BlobChainBeginning(Finding) + Num(N) + LogicalID(ID) + Fixed();
}

// With From 1000 and To 300 the line ends "cut from 1000 to 300 bytes, 700 bytes lost". From must
// be the larger, or the loss comes out negative; the caller in CheckBlobReferences tests this
// first.
AnsiString TDIRIDIRepairTexts::BlobCut(const AnsiString& Field, Integer N, Integer ID, Integer From, Integer To) {
  return "BLOB field " + Field + " of physical record # " + Num(N) + LogicalID(ID) + " cut from " + Num(From) +
         " to " + Num(To) + " bytes, " + Num(From - To) + " bytes lost";
}

AnsiString TDIRIDIRepairTexts::BlobLost(const AnsiString& Field, Integer N, Integer ID) {
  return "BLOB field " + Field + " of physical record # " + Num(N) + LogicalID(ID) + " lost";
}

// Has an ending of its own in place of Fixed(), because the rebuild is still to come when this
// line is logged.
AnsiString TDIRIDIRepairTexts::IndexesInvalid() const {
  const AnsiString Line = "Indexes do not match record data and are invalid";
  return FVerifyOnly ? Line : Line + ", starting to fix indexes";
}

AnsiString TDIRIDIRepairTexts::RebuildDuplicate(Integer N, Integer ID) {
  return "Error rebuilding index keys for physical record # " + Num(N) + LogicalID(ID) +
         ", error fixed but physical record deleted";
}

AnsiString TDIRIDIRepairTexts::RebuildError(const AnsiString& Message, Integer N, Integer ID) {
  return "Unexpected error '" + Message + "' during rebuild of index keys for physical record # " + Num(N) +
         LogicalID(ID) + ", continuing with repair";
}

AnsiString TDIRIDIRepairTexts::NextRecordID(Integer Value) const {
  return "Invalid next available record ID of " + Num(Value) + Fixed();
}

AnsiString TDIRIDIRepairTexts::NextAutoInc(Integer Value) const {
  return "Invalid next available auto-increment value of " + Num(Value) + Fixed();
}

AnsiString TDIRIDIRepairTexts::RecordCount(Integer Value) const {
  return "Invalid total record count of " + Num(Value) + Fixed();
}

AnsiString TDIRIDIRepairTexts::HeadersStep() const { return FVerifyOnly ? "Verifying headers" : "Repairing headers"; }

AnsiString TDIRIDIRepairTexts::RecordsStep() const {
  return FVerifyOnly ? "Verifying record, index, and BLOB data" : "Repairing record, index, and BLOB data";
}

AnsiString TDIRIDIRepairTexts::IndexDataStep() const {
  return FVerifyOnly ? "Verifying index data" : "Repairing index data";
}

}  // namespace diridi
