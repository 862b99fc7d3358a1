// Runs of records copied straight from an in-memory data file.
#include "engine/storage/table/record_run.h"

#include <algorithm>

namespace diridi {

bool TDIRIDIRecordRun::Possible(TDIRIDIDataFile& File) {
  return File.MemoryFile() != nullptr && !File.InChange() && File.WriteBufferCount() == 0;
}

bool TDIRIDIRecordRun::Fill(TDIRIDIDataFile& File, Integer First) {
  FCount = 0;
  TDIRIDIMemoryFile* Memory = File.MemoryFile();
  const Integer Length = File.RecordLength();
  const Integer Used = File.GetIOBlocksUsed();
  if (Memory == nullptr || Length <= 0 || First < 1 || First > Used) return false;
  // Only records the file holds whole: a record cut short is left to the
  // cache, which reports the damage when the reader gets there.
  const LargeInt Header = File.GetHeaderSize();
  const LargeInt Held = (Memory->FileSize() - Header) / Length;
  const LargeInt Count =
      std::min<LargeInt>({std::max(kRunBytes / Length, 1), LargeInt{Used} - First + 1, Held - First + 1});
  if (Count < 1) return false;
  const auto Bytes = static_cast<std::size_t>(Count) * static_cast<std::size_t>(Length);
  if (FBytes.size() < Bytes) FBytes.resize(Bytes);
  // The mark first: a write during the copy would move it past this one.
  const std::uint64_t Mark = Memory->WriteMark();
  File.ReadRecordsStraight(First, static_cast<Integer>(Count), FBytes.data());
  FMemory = Memory;
  FMark = Mark;
  FFirst = First;
  FCount = static_cast<Integer>(Count);
  FLength = Length;
  return true;
}

}  // namespace diridi
