// The OS file of a text import or export, closed when the object goes.
// Failures raise the engine code of the OS error with the cursor's table
// and database names (the file name as the error's remote name).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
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

// Export output staged in a buffer (64 KiB unless said otherwise, 64 bytes
// at least) and written in whole buffers (and by Flush); a text longer
// than the buffer goes straight to the file.
//
// The buffer is kept small on purpose: the text just formatted is still in
// the core's own cache when write() copies it into the page cache. A
// buffer as large as that cache (1 MiB was tried) has the copy read every
// byte back from the shared cache or memory, which made an export's time
// swing by half whenever other work shared the machine; the extra write
// calls of a small buffer cost nothing beside that.
class TDIRIDITextFileWriter {
 public:
  static constexpr std::size_t kDefaultBufferSize = std::size_t{1} << 16;
  // Room always asks for this much at most.
  static constexpr std::size_t kSmallestBufferSize = 64;

  explicit TDIRIDITextFileWriter(TDIRIDITransferFile& File, std::size_t BufferSize = kDefaultBufferSize)
      : FFile(File), FBufferSize(std::max(BufferSize, kSmallestBufferSize)), FBuffer(new char[FBufferSize]) {}
  void Append(std::string_view Text) {
    if (Text.size() > FBufferSize - FUsed) {
      Flush();
      if (Text.size() > FBufferSize) {
        FFile.Write(Text);
        return;
      }
    }
    std::memcpy(FBuffer.get() + FUsed, Text.data(), Text.size());
    FUsed += Text.size();
  }
  void Append(char Ch) {
    if (FUsed == FBufferSize) Flush();
    FBuffer[FUsed++] = Ch;
  }
  // Text between double quotes, each double quote inside doubled.
  void AppendQuoted(std::string_view Text) {
    Append('"');
    for (std::size_t From = 0;;) {
      const std::size_t Quote = Text.find('"', From);
      if (Quote == std::string_view::npos) {
        Append(Text.substr(From));
        break;
      }
      Append(Text.substr(From, Quote + 1 - From));
      Append('"');
      From = Quote + 1;
    }
    Append('"');
  }
  // Room for Count (at most kSmallestBufferSize) characters after the
  // staged text, to be filled by the caller and kept by Advance.
  char* Room(std::size_t Count) {
    if (Count > FBufferSize - FUsed) Flush();
    return FBuffer.get() + FUsed;
  }
  void Advance(std::size_t Count) { FUsed += Count; }
  void Flush() {
    if (FUsed != 0) FFile.Write(std::string_view(FBuffer.get(), FUsed));
    FUsed = 0;
  }

 private:
  TDIRIDITransferFile& FFile;
  const std::size_t FBufferSize;
  std::unique_ptr<char[]> FBuffer;
  std::size_t FUsed = 0;
};

}  // namespace diridi
