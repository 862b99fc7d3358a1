#include "engine/storage/journal/journal_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

bool ReadJournal(const std::string& Path, std::vector<Byte>& Bytes, bool& Missing) {
  const TOSSyscalls& Calls = OSSyscalls();
  Missing = false;
  const int Handle = Calls.Open(Path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (Handle < 0) {
    Missing = errno == ENOENT;
    if (!Missing) SetOSErrorFromErrno();
    return Missing;
  }
  struct stat Info {};
  bool Read = Calls.FStat(Handle, &Info) == 0;
  if (Read) {
    Bytes.resize(static_cast<std::size_t>(Info.st_size));
    std::size_t Done = 0;
    while (Done < Bytes.size()) {
      const ssize_t Got = Calls.PRead(Handle, Bytes.data() + Done, Bytes.size() - Done, static_cast<off_t>(Done));
      if (Got < 0 && errno == EINTR) continue;
      if (Got < 0) {
        Read = false;
        break;
      }
      if (Got == 0) break;  // cut short meanwhile: what is there counts
      Done += static_cast<std::size_t>(Got);
    }
    Bytes.resize(Done);
  }
  if (!Read) SetOSErrorFromErrno();
  Calls.Close(Handle);
  return Read;
}

class TOpenFiles {
 public:
  ~TOpenFiles() {
    for (const TOSFileHandle Handle : Handles) {
      if (Handle != InvalidFileHandle) FileCloseA(Handle);
    }
  }
  std::array<TOSFileHandle, JournalFileCount> Handles{InvalidFileHandle, InvalidFileHandle, InvalidFileHandle};
};

bool RemoveJournal(const std::string& Path) {
  if (OSSyscalls().Unlink(Path.c_str()) == 0 || errno == ENOENT) return true;
  SetOSErrorFromErrno();
  return false;
}

}  // namespace

bool JournalPending(const std::string& Path) {
  struct stat Info {};
  return OSSyscalls().Stat(Path.c_str(), &Info) == 0 && Info.st_size > 0;
}

bool JournalFitsFiles(const TJournalHeader& Header, const std::vector<TJournalRecord>& Records,
                      const std::array<LargeInt, JournalFileCount>& Sizes, LargeInt MaxFileLength) {
  const LargeInt Longest = MaxFileLength + JournalMaxRecordBytes;
  // Every group starts from a table with a data file.
  if (Header.Lengths[JournalDataFile] < 0) return false;
  for (const LargeInt Length : Header.Lengths) {
    if (Length > Longest) return false;
  }
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const LargeInt Length = Header.Lengths[static_cast<std::size_t>(Kind)];
    // What lies past a file's end now goes back only as one run from that
    // end: a roll-back may grow a file by the bytes it saved, never by a
    // hole.
    const LargeInt Size = Sizes[static_cast<std::size_t>(Kind)];
    std::map<LargeInt, LargeInt> Beyond;
    for (const TJournalRecord& Record : Records) {
      if (Record.Kind != Kind) continue;
      // The engine saves only bytes the file held when the group began.
      if (Length < 0 || Record.Position > Length - Record.Count) return false;
      if (Size >= 0 && Record.Position + Record.Count > Size) {
        LargeInt& End = Beyond[std::max(Record.Position, Size)];
        End = std::max(End, Record.Position + Record.Count);
      }
    }
    LargeInt Reached = Size;
    for (const auto& [From, To] : Beyond) {
      if (From > Reached) return false;
      Reached = std::max(Reached, To);
    }
  }
  return true;
}

bool RecoverJournal(const std::string& Path, const std::array<std::string, JournalFileCount>& FilePaths,
                    TFileShareMode Share, LargeInt MaxFileLength, TJournalRecovery& Result) {
  std::vector<Byte> Bytes;
  bool Missing = false;
  if (!ReadJournal(Path, Bytes, Missing)) return false;
  if (Missing || Bytes.empty()) {
    Result = TJournalRecovery::Nothing;
    return true;
  }
  TJournalHeader Header;
  std::vector<TJournalRecord> Records;
  if (!ParseJournal(Bytes, Header, Records)) {
    // Written no further than its header: no block of the table followed.
    if (!RemoveJournal(Path)) return false;
    Result = TJournalRecovery::Discarded;
    return true;
  }
  TOpenFiles Files;
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const std::string& Name = FilePaths[static_cast<std::size_t>(Kind)];
    if (Name.empty()) continue;
    const TOSFileHandle Handle = FileOpenShared(Name, false, Share);
    if (Handle == InvalidFileHandle) {
      if (GetOSError() == EWOULDBLOCK && Kind == JournalDataFile) {
        Result = TJournalRecovery::Busy;
        return true;
      }
      // A file that is gone has nothing to put back.
      if (GetOSError() == ENOENT) continue;
      return false;
    }
    Files.Handles[static_cast<std::size_t>(Kind)] = Handle;
  }
  std::array<LargeInt, JournalFileCount> Sizes{-1, -1, -1};
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const TOSFileHandle Handle = Files.Handles[static_cast<std::size_t>(Kind)];
    if (Handle == InvalidFileHandle) continue;
    Sizes[static_cast<std::size_t>(Kind)] = FileSizeA(Handle);
    if (Sizes[static_cast<std::size_t>(Kind)] < 0) return false;
  }
  if (!JournalFitsFiles(Header, Records, Sizes, MaxFileLength)) {
    Result = TJournalRecovery::Refused;
    return true;
  }
  for (const TJournalRecord& Record : Records) {
    const TOSFileHandle Handle = Files.Handles[static_cast<std::size_t>(Record.Kind)];
    if (Handle == InvalidFileHandle) continue;
    if (FileWriteAtA(Handle, Record.Bytes, Record.Count, Record.Position) != Record.Count) return false;
  }
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const TOSFileHandle Handle = Files.Handles[static_cast<std::size_t>(Kind)];
    const LargeInt Length = Header.Lengths[static_cast<std::size_t>(Kind)];
    if (Handle == InvalidFileHandle || Length < 0) continue;
    if (FileSizeA(Handle) > Length) {
      if (FileSeekA(Handle, 0, Length) != Length || !FileTruncateA(Handle)) return false;
    }
    if (!FileFlushA(Handle)) return false;
  }
  // Only once every file is back (and on disk) does the journal go: a
  // process killed before this point leaves it hot for the next one. Its
  // removal reaches the disk too, before anything else is written.
  if (!RemoveJournal(Path) || !DirectorySyncA(Path)) return false;
  Result = TJournalRecovery::RolledBack;
  return true;
}

}  // namespace diridi
