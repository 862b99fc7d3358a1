/*
 * Wraps one OS file handle for a transfer: opened by the constructor, used by the reads and
 * writes, closed by the destructor, with each failed OS call turned into an engine error that
 * names the cursor's table.
 */
#include "engine/cursor/transfer/transfer_file.h"

#include "engine/foundation/os/path_mapping.h"
#include "engine/storage/engine/engine_manager.h"

namespace diridi {

TDIRIDITransferFile::TDIRIDITransferFile(const TDIRIDICursor& Cursor, const AnsiString& FileName, bool Create)
    : FCursor(Cursor), FFileName(FileName) {
  const std::string OSName = EnginePathToOSPath(FileName);
  FHandle = Create ? FileCreateA(OSName, false, false) : FileOpenA(OSName, true, true, false, false);
  if (FHandle == InvalidFileHandle) RaiseOSError();
}

TDIRIDITransferFile::~TDIRIDITransferFile() {
  if (FHandle != InvalidFileHandle) FileCloseA(FHandle);
}

void TDIRIDITransferFile::RaiseOSError() const {
  TDIRIDIEngineManager& Engine = GetEngineManager();
  const auto Code = static_cast<Word>(Engine.OSError());
  Engine.RaiseError(Code, FFileName, {}, FCursor.ProperDatabaseName(), FCursor.ProperTableName());
}

void TDIRIDITransferFile::Write(std::string_view Bytes) {
  while (!Bytes.empty()) {
    // The count must fit an Integer, so large texts go out in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes. A short write counts as a failure.
    const auto Count = static_cast<Integer>(std::min<std::size_t>(Bytes.size(), 1u << 30));
    if (FileWriteA(FHandle, Bytes.data(), Count) != Count) RaiseOSError();
    Bytes.remove_prefix(static_cast<std::size_t>(Count));
  }
}

Integer TDIRIDITransferFile::Read(char* Buffer, Integer Count) {
  const Integer Read = FileReadA(FHandle, Buffer, Count);
  // Only a negative count is an error; 0 goes back to the caller as the end of the file.
  if (Read < 0) RaiseOSError();
  return Read;
}

LargeInt TDIRIDITransferFile::Size() {
  const LargeInt Size = FileSizeA(FHandle);
  if (Size < 0) RaiseOSError();
  return Size;
}

}  // namespace diridi
