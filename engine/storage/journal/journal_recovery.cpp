#include "engine/storage/journal/journal_recovery.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_syscalls.h"

namespace diridi {

namespace {

// The table's files opened by the roll-back itself.
class TOSJournalTarget : public TJournalTarget {
 public:
  ~TOSJournalTarget() override {
    for (const TOSFileHandle Handle : FHandles) {
      if (Handle != InvalidFileHandle) FileCloseA(Handle);
    }
  }
  // Opens the files that exist; Busy when the data file is held in a
  // conflicting share mode. False on any other failure.
  bool Open(const std::array<std::string, JournalFileCount>& FilePaths, TFileShareMode Share, bool& Busy) {
    Busy = false;
    for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
      const std::string& Name = FilePaths[static_cast<std::size_t>(Kind)];
      if (Name.empty()) continue;
      const TOSFileHandle Handle = FileOpenShared(Name, false, Share);
      if (Handle == InvalidFileHandle) {
        if (GetOSError() == EWOULDBLOCK && Kind == JournalDataFile) {
          Busy = true;
          return true;
        }
        // A file that is gone has nothing to put back.
        if (GetOSError() == ENOENT) continue;
        return false;
      }
      FHandles[static_cast<std::size_t>(Kind)] = Handle;
    }
    return true;
  }
  LargeInt Size(int Kind) override {
    const TOSFileHandle Handle = FHandles[static_cast<std::size_t>(Kind)];
    return Handle == InvalidFileHandle ? -1 : FileSizeA(Handle);
  }
  bool Write(int Kind, LargeInt Position, const Byte* Bytes, Integer Count) override {
    const TOSFileHandle Handle = FHandles[static_cast<std::size_t>(Kind)];
    return Handle == InvalidFileHandle || FileWriteAtA(Handle, Bytes, Count, Position) == Count;
  }
  bool Cut(int Kind, LargeInt Length) override {
    const TOSFileHandle Handle = FHandles[static_cast<std::size_t>(Kind)];
    return Handle == InvalidFileHandle || (FileSeekA(Handle, 0, Length) == Length && FileTruncateA(Handle));
  }
  bool Flush(int Kind) override {
    const TOSFileHandle Handle = FHandles[static_cast<std::size_t>(Kind)];
    return Handle == InvalidFileHandle || FileFlushA(Handle);
  }

 private:
  std::array<TOSFileHandle, JournalFileCount> FHandles{InvalidFileHandle, InvalidFileHandle, InvalidFileHandle};
};

bool RemoveJournal(const std::string& Path) {
  if (OSSyscalls().Unlink(Path.c_str()) == 0 || errno == ENOENT) return true;
  SetOSErrorFromErrno();
  return false;
}

std::string DirectoryOf(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? "." : (Slash == 0 ? "/" : Path.substr(0, Slash));
}

std::string NameOf(const std::string& Path) {
  const std::size_t Slash = Path.find_last_of('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Reads up to Count bytes at At of the file open on Handle; Got is fewer
// at its end. False with the OS error pending on failure.
bool ReadAt(int Handle, Byte* Into, std::size_t Count, LargeInt At, std::size_t& Got) {
  const TOSSyscalls& Calls = OSSyscalls();
  Got = 0;
  while (Got < Count) {
    const ssize_t Done = Calls.PRead(Handle, Into + Got, Count - Got, static_cast<off_t>(At) + static_cast<off_t>(Got));
    if (Done < 0 && errno == EINTR) continue;
    if (Done < 0) {
      SetOSErrorFromErrno();
      return false;
    }
    if (Done == 0) break;
    Got += static_cast<std::size_t>(Done);
  }
  return true;
}

// One table's journal as a roll-back reads it, with the files it goes to:
// its header and where its records lie, their bytes left in the file.
struct TLoadedJournal {
  TLoadedJournal() = default;
  TLoadedJournal(const TLoadedJournal&) = delete;
  TLoadedJournal& operator=(const TLoadedJournal&) = delete;
  ~TLoadedJournal() {
    if (Handle >= 0) OSSyscalls().Close(Handle);
  }
  // Opens and reads the journal at Path: Missing when there is none. False
  // with the OS error pending when it could not be read.
  bool Load(const std::string& JournalPath, bool& Missing) {
    Path = JournalPath;
    const TOSSyscalls& Calls = OSSyscalls();
    Handle = Calls.Open(Path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    Missing = Handle < 0 && errno == ENOENT;
    if (Handle < 0) {
      if (!Missing) SetOSErrorFromErrno();
      return Missing;
    }
    struct stat Info {};
    if (Calls.FStat(Handle, &Info) != 0) {
      SetOSErrorFromErrno();
      return false;
    }
    Empty = Info.st_size == 0;
    return ScanJournal(Handle, Header, Records, Whole);
  }

  std::string Path;
  int Handle = -1;
  bool Empty = true;
  bool Whole = false;
  TJournalHeader Header;
  std::vector<TJournalRecord> Records;
  TOSJournalTarget Target;
};

// The sizes of the target's files, for JournalFitsFiles.
std::array<LargeInt, JournalFileCount> SizesOf(TJournalTarget& Target) {
  std::array<LargeInt, JournalFileCount> Sizes{};
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) Sizes[static_cast<std::size_t>(Kind)] = Target.Size(Kind);
  return Sizes;
}

}  // namespace

bool ReadJournalFile(const std::string& Path, std::vector<Byte>& Bytes, bool& Missing) {
  const TOSSyscalls& Calls = OSSyscalls();
  Missing = false;
  Bytes.clear();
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

bool JournalPending(const std::string& Path) {
  struct stat Info {};
  return OSSyscalls().Stat(Path.c_str(), &Info) == 0 && Info.st_size > 0;
}

bool ScanJournal(int Handle, TJournalHeader& Header, std::vector<TJournalRecord>& Records, bool& Whole) {
  Records.clear();
  Whole = false;
  Byte Head[JournalHeaderSize];
  std::size_t Got = 0;
  if (!ReadAt(Handle, Head, sizeof Head, 0, Got)) return false;
  Integer HeaderSize = 0;
  if (!ParseJournalHeader(Head, Got, Header, HeaderSize)) return true;
  Whole = true;
  // One record's bytes at a time, for their checksum.
  std::vector<Byte> Piece;
  LargeInt At = HeaderSize;
  for (;;) {
    Byte RecordHead[JournalRecordHeaderSize];
    if (!ReadAt(Handle, RecordHead, sizeof RecordHead, At, Got)) return false;
    TJournalRecord Record;
    if (Got < sizeof RecordHead || !ParseJournalRecordHead(RecordHead, Record)) break;
    const auto Count = static_cast<std::size_t>(Record.Count);
    Piece.resize(Count);
    Record.Offset = At + JournalRecordHeaderSize;
    if (!ReadAt(Handle, Piece.data(), Count, Record.Offset, Got)) return false;
    if (Got < Count || !JournalRecordWhole(Header.Nonce, RecordHead, Piece.data(), Record.Count)) break;
    Records.push_back(Record);
    At = Record.Offset + Record.Count;
  }
  return true;
}

bool ReadJournalHeader(const std::string& Path, TJournalHeader& Header, bool& Whole) {
  Whole = false;
  const TOSSyscalls& Calls = OSSyscalls();
  const int Handle = Calls.Open(Path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (Handle < 0) {
    if (errno == ENOENT) return true;
    SetOSErrorFromErrno();
    return false;
  }
  Byte Head[JournalHeaderSize];
  std::size_t Got = 0;
  const bool Read = ReadAt(Handle, Head, sizeof Head, 0, Got);
  Calls.Close(Handle);
  Integer HeaderSize = 0;
  Whole = Read && ParseJournalHeader(Head, Got, Header, HeaderSize);
  return Read;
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

bool WriteJournalBack(int Handle, const TJournalHeader& Header, const std::vector<TJournalRecord>& Records,
                      TJournalTarget& Target) {
  std::vector<Byte> Piece;
  for (const TJournalRecord& Record : Records) {
    const Byte* Bytes = Record.Bytes;
    if (Bytes == nullptr) {
      // Read back from the journal one record at a time.
      const auto Count = static_cast<std::size_t>(Record.Count);
      Piece.resize(Count);
      std::size_t Got = 0;
      if (!ReadAt(Handle, Piece.data(), Count, Record.Offset, Got)) return false;
      if (Got < Count) {
        SetOSError(EIO);
        return false;
      }
      Bytes = Piece.data();
    }
    if (!Target.Write(Record.Kind, Record.Position, Bytes, Record.Count)) return false;
  }
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    const LargeInt Length = Header.Lengths[static_cast<std::size_t>(Kind)];
    const LargeInt Size = Target.Size(Kind);
    if (Size < 0) continue;
    if (Length >= 0 && Size > Length && !Target.Cut(Kind, Length)) return false;
    if (!Target.Flush(Kind)) return false;
  }
  return true;
}

bool RecoverJournal(const std::string& Path, const std::array<std::string, JournalFileCount>& FilePaths,
                    TFileShareMode Share, LargeInt MaxFileLength, TJournalRecovery& Result,
                    std::uint64_t* Transaction) {
  TLoadedJournal Journal;
  bool Missing = false;
  if (!Journal.Load(Path, Missing)) return false;
  if (Missing || Journal.Empty) {
    Result = TJournalRecovery::Nothing;
    return true;
  }
  if (!Journal.Whole) {
    // Written no further than its header: no block of the table followed.
    if (!RemoveJournal(Path)) return false;
    Result = TJournalRecovery::Discarded;
    return true;
  }
  if (Journal.Header.Transaction != 0) {
    std::vector<TTransactionTable> Tables;
    bool Found = false;
    if (!ReadTransactionJournal(DirectoryOf(Path), Journal.Header.Transaction, Tables, Found)) return false;
    const std::string Name = NameOf(Path);
    const bool Named = std::any_of(Tables.begin(), Tables.end(), [&](const TTransactionTable& Table) {
      return NameOf(JournalFileName(Table.Files[JournalDataFile])) == Name;
    });
    if (Found && Named) {
      if (Transaction != nullptr) *Transaction = Journal.Header.Transaction;
      Result = TJournalRecovery::InTransaction;
      return true;
    }
    // The transaction's journal went once every table was written: the
    // transaction was committed, and this is what its commit left.
    if (!RemoveJournal(Path)) return false;
    Result = TJournalRecovery::Discarded;
    return true;
  }
  bool Busy = false;
  if (!Journal.Target.Open(FilePaths, Share, Busy)) return false;
  if (Busy) {
    Result = TJournalRecovery::Busy;
    return true;
  }
  if (!JournalFitsFiles(Journal.Header, Journal.Records, SizesOf(Journal.Target), MaxFileLength)) {
    Result = TJournalRecovery::Refused;
    return true;
  }
  if (!WriteJournalBack(Journal.Handle, Journal.Header, Journal.Records, Journal.Target)) return false;
  // Only once every file is back (and on disk) does the journal go: a
  // process killed before this point leaves it hot for the next one. Its
  // removal reaches the disk too, before anything else is written.
  if (!RemoveJournal(Path) || !DirectorySyncA(Path)) return false;
  Result = TJournalRecovery::RolledBack;
  return true;
}

bool RecoverTransaction(const std::string& Directory, std::uint64_t Nonce,
                        const std::vector<TTransactionTable>& Tables, const std::vector<TFileShareMode>& Shares,
                        LargeInt MaxFileLength, TJournalRecovery& Result) {
  const auto PathOf = [&Directory](const std::string& Name) {
    return Name.empty() ? std::string() : Directory + "/" + Name;
  };
  // Every table is read and checked before any is written.
  std::vector<std::unique_ptr<TLoadedJournal>> Journals;
  for (std::size_t I = 0; I < Tables.size(); ++I) {
    const TTransactionTable& Table = Tables[I];
    auto Journal = std::make_unique<TLoadedJournal>();
    bool Missing = false;
    if (!Journal->Load(JournalFileName(PathOf(Table.Files[JournalDataFile])), Missing)) return false;
    // A table whose journal is gone, or is not of this transaction, was
    // not written by it or was put back already.
    if (!Journal->Whole || Journal->Header.Transaction != Nonce) continue;
    std::array<std::string, JournalFileCount> Files;
    for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
      Files[static_cast<std::size_t>(Kind)] = PathOf(Table.Files[static_cast<std::size_t>(Kind)]);
    }
    bool Busy = false;
    const TFileShareMode Share = I < Shares.size() ? Shares[I] : TFileShareMode::Shared;
    if (!Journal->Target.Open(Files, Share, Busy)) return false;
    if (Busy) {
      Result = TJournalRecovery::Busy;
      return true;
    }
    if (!JournalFitsFiles(Journal->Header, Journal->Records, SizesOf(Journal->Target), MaxFileLength)) {
      Result = TJournalRecovery::Refused;
      return true;
    }
    Journals.push_back(std::move(Journal));
  }
  for (const auto& Journal : Journals) {
    if (!WriteJournalBack(Journal->Handle, Journal->Header, Journal->Records, Journal->Target)) return false;
  }
  // The tables' journals go first, the transaction's last: a process that
  // dies in between leaves the transaction to be finished, each table put
  // back again or already back.
  for (const auto& Journal : Journals) {
    if (!RemoveJournal(Journal->Path)) return false;
  }
  if (!Journals.empty() && !DirectorySyncA(Journals.front()->Path)) return false;
  if (!RemoveTransactionJournal(Directory, Nonce, true)) return false;
  Result = TJournalRecovery::RolledBack;
  return true;
}

}  // namespace diridi
