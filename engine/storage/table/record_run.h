// TDIRIDIRecordRun: a private copy of consecutive records of a data file
// held in memory, taken straight from the file's memory a run at a time,
// for a reader that walks the records in order (a scan in physical order).
//
// Read through the cache, every record of a long walk costs a look-up of
// the cache's table and a visit to the record's own buffer, each a wait on
// memory once the table is larger than the processor's caches. A run is one
// sequential copy of many records, which the processor streams, and serves
// each of them from a small buffer.
//
// What a run holds is what the cache would give for its records as long as
// the memory file has not been written since the copy (its write mark
// stands) and the cache holds nothing newer than the file (no change open,
// no block waiting to be written or pending): a clean cached block is what
// the file held when the table was last checked for other users' changes.
// Fill must therefore be called as a cache miss reads: under the table's
// read lock, after that lock found no change of another user (or on a table
// nobody else can write). Find checks the rest on every record, so a run
// left behind by a change is never served.
//
// A run also counts the reader's steps: only a walk that has gone on in
// order for a while is worth a run (see Walking).
//
// Used by one reader (a cursor) under its table manager's serialisation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/files/memory_file.h"
#include "engine/storage/table/data_file.h"

namespace diridi {

class TDIRIDIRecordRun {
 public:
  // The bytes a run copies at once (fewer records when a record is longer).
  static constexpr Integer kRunBytes = 32 * 1024;
  // The steps to the next record in order after which a walk fills runs.
  static constexpr Integer kWalkSteps = 16;

  // Whether File's records may be copied into a run now: it is held in
  // memory, and its cache holds nothing newer than the file.
  static bool Possible(TDIRIDIDataFile& File);

  // Notes that the reader reads record Number; whether it does so as the
  // next of a walk in order that has gone on for kWalkSteps records.
  bool Walking(Integer Number) {
    FWalk = Number == FLastRead + 1 ? FWalk + 1 : 0;
    FLastRead = Number;
    return FWalk >= kWalkSteps;
  }

  // Copies the records from First on, as many as a run takes and File
  // holds whole, under the conditions above (Possible answering true);
  // false, with nothing held, when File does not hold record First whole
  // (the cache then reads it and reports what it finds). Raises as the
  // file's straight reads do.
  bool Fill(TDIRIDIDataFile& File, Integer First);

  // Record Number as the file holds it (RecordLength bytes), or nullptr
  // when the run does not hold it or no longer holds what the cache would
  // give.
  const Byte* Find(TDIRIDIDataFile& File, Integer Number) {
    if (Number < FFirst || Number - FFirst >= FCount || !Stands(File)) return nullptr;
    return FBytes.data() + static_cast<std::size_t>(Number - FFirst) * static_cast<std::size_t>(FLength);
  }
  // Whether the run ends just before record Number and still stands:
  // nothing has written the file since the copy, so the table's check for
  // other users' changes made before it would find none now either.
  bool Continues(TDIRIDIDataFile& File, Integer Number) {
    return FCount > 0 && Number == FFirst + FCount && Stands(File);
  }

  // Forgets the records held (the walk counts on).
  void Clear() { FCount = 0; }

  Integer First() const { return FFirst; }
  Integer Count() const { return FCount; }

 private:
  bool Stands(TDIRIDIDataFile& File) {
    const TDIRIDIMemoryFile* Memory = File.MemoryFile();
    return Memory == FMemory && Memory != nullptr && Memory->WriteMark() == FMark &&
           File.RecordLength() == FLength && !File.InChange() && File.WriteBufferCount() == 0;
  }

  std::vector<Byte> FBytes;
  const TDIRIDIMemoryFile* FMemory = nullptr;
  std::uint64_t FMark = 0;
  Integer FFirst = 0;
  Integer FCount = 0;
  Integer FLength = 0;
  // The last record read and how many reads before it went on in order.
  Integer FLastRead = -1;
  Integer FWalk = 0;
};

}  // namespace diridi
