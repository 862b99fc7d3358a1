// TDIRIDIBatchAppend: records appended to a cursor's table a run at a
// time, for a writer that makes many rows of a table nobody else sees (a
// canned result). Each record goes in as
// AppendRecord(Record, false, false, false, true, false) would put it (the
// same slot, record ID and keys, in the same order), but a run of them
// shares one change, one write bracket and one flush of the header stamps.
//
// A run is written only where a row by row append could do nothing else
// for it: a local table held exclusively, its triggers suppressed, without
// blobs, full-text index, validity checks or cached updates. Anywhere else,
// and whenever writing a run fails, its records go through AppendRecord
// one by one instead; a run that failed was first taken back whole, so
// that the error is raised at the very record that raises it row by row,
// with the records before it in the table.
//
// A record given to Add is copied; its number is not written back into it.
// Records held are written by Flush (also when the run fills up). Left by
// an error on its way, the writer still has the records made before it
// written (the destructor flushes them, as far as they go: the error on
// its way stands); a writer that returns flushes them itself.
//
// Ownership: the cursor must outlive this. Threads: the cursor's.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;

class TDIRIDIBatchAppend {
 public:
  explicit TDIRIDIBatchAppend(TDIRIDICursor& Cursor);
  ~TDIRIDIBatchAppend();
  TDIRIDIBatchAppend(const TDIRIDIBatchAppend&) = delete;
  TDIRIDIBatchAppend& operator=(const TDIRIDIBatchAppend&) = delete;

  // Holds a copy of Record (the cursor's record size); writes the run
  // once it is full.
  void Add(const Byte* Record);
  // Writes the records held.
  void Flush();
  Integer Held() const { return FCount; }

  // The most records of a run (256 unless a test sets another, at least
  // 1, on the calling thread).
  static Integer RunLimit();
  static void SetRunLimit(Integer Value);
  // Runs written whole, and runs that went row by row after all (the
  // table not fit for them, or a failure taken back), on the calling
  // thread: for tests.
  static Integer RunsWritten();
  static Integer RunsReplayed();

 private:
  TDIRIDICursor& FCursor;
  std::size_t FSize;
  std::vector<Byte> FRecords;
  Integer FCount = 0;
  // Errors on their way when this was made.
  int FUnwinding;
};

}  // namespace diridi
