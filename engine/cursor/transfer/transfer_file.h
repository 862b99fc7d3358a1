// The OS file of a text import or export, closed when the object goes.
// Failures raise the engine code of the OS error with the cursor's table
// and database names (the file name as the error's remote name).
#pragma once

#include <string_view>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/os/os_files.h"

namespace diridi {

class TDIRIDITransferFile {
 public:
  // Create: a new file (an existing one emptied), shared with nobody.
  // Otherwise an existing file opened for reading alone, exclusively.
  TDIRIDITransferFile(const TDIRIDICursor& Cursor, const AnsiString& FileName, bool Create);
  ~TDIRIDITransferFile();
  TDIRIDITransferFile(const TDIRIDITransferFile&) = delete;
  TDIRIDITransferFile& operator=(const TDIRIDITransferFile&) = delete;

  void Write(std::string_view Bytes);
  // The bytes read (fewer than Count only at the end).
  Integer Read(char* Buffer, Integer Count);
  LargeInt Size();

 private:
  [[noreturn]] void RaiseOSError() const;

  const TDIRIDICursor& FCursor;
  AnsiString FFileName;
  TOSFileHandle FHandle = InvalidFileHandle;
};

// Export output staged in a 64 KiB buffer, written whenever the next text
// would pass 65535 bytes, and by Flush.
class TDIRIDITextFileWriter {
 public:
  explicit TDIRIDITextFileWriter(TDIRIDITransferFile& File) : FFile(File) { FBuffer.reserve(kBufferSize); }
  void Append(std::string_view Text) {
    if (FBuffer.size() + Text.size() > kBufferSize - 1) Flush();
    if (Text.size() > kBufferSize - 1) {
      FFile.Write(Text);
    } else {
      FBuffer.append(Text);
    }
  }
  void Append(char Ch) { Append(std::string_view(&Ch, 1)); }
  void Flush() {
    if (!FBuffer.empty()) FFile.Write(FBuffer);
    FBuffer.clear();
  }

 private:
  static constexpr std::size_t kBufferSize = 65536;
  TDIRIDITransferFile& FFile;
  AnsiString FBuffer;
};

}  // namespace diridi
