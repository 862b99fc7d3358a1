/*
 * Encodes, checks and keeps on disk the list of tables that one commit writes, so that what it
 * left behind can be judged after a crash. Write creates the file, locks it and fills it with the
 * bytes AppendTransactionJournal builds; the object then keeps the handle open, and the lock with
 * it, until Remove or the destructor closes it. The clean-up tries for the same lock to tell a
 * live commit's file from an abandoned one, and looks at the tables' own journals before it
 * unlinks. Both readers go through ParseTransactionJournal, which accepts a file whole or refuses
 * it.
 */
#include "engine/storage/journal/transaction_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/journal/journal_recovery.h"
#include "engine/storage/journal/table_journal.h"

namespace diridi {

namespace {

constexpr char kTransactionMagic[8] = {'D', 'I', 'R', 'T', 'R', 'N', 'L', '1'};
constexpr std::size_t kTransactionHeaderSize = 24;
constexpr std::size_t kTransactionNames = 1 + JournalFileCount;
constexpr const char* kTransactionExtension = ".tjl";

// The lock a commit holds on its transaction journal: the whole file.
struct flock HoldLock() {
  struct flock Lock = {};
  Lock.l_type = F_WRLCK;
  Lock.l_whence = SEEK_SET;
  Lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so the lock can be taken while
  // the file is still empty.
  Lock.l_len = 0;
  return Lock;
}

// The length goes in two bytes, low byte first, so a name is cut at 65,535 bytes. "stock.dat"
// becomes 9, 0 and its nine characters, 11 bytes in all; an empty name is just 0, 0.
void AppendName(const std::string& Name, std::vector<Byte>& Out) {
  const std::size_t At = Out.size();
  const std::size_t Length = std::min<std::size_t>(Name.size(), 0xFFFF);
  Out.resize(At + 2 + Length);
  Out[At] = static_cast<Byte>(Length);
  Out[At + 1] = static_cast<Byte>(Length >> 8);
  std::memcpy(Out.data() + At + 2, Name.data(), Length);
}

bool TakeName(const std::vector<Byte>& Bytes, std::size_t& At, std::size_t End, std::string& Name) {
  // At never passes End, so the unsigned subtraction cannot wrap; comparing what is left, rather
  // than At + Length, keeps that true for any length read.
  if (End - At < 2) return false;
  const std::size_t Length = Bytes[At] | static_cast<std::size_t>(Bytes[At + 1]) << 8;
  At += 2;
  if (End - At < Length) return false;
  Name.assign(reinterpret_cast<const char*>(Bytes.data() + At), Length);
  At += Length;
  // A name in the directory, never a path.
  return Name.find('/') == std::string::npos && Name.find('\0') == std::string::npos && Name != "." &&
         Name != "..";
}

}  // namespace

std::string TransactionJournalPath(const std::string& Directory, std::uint64_t Nonce) {
  // 16 digits, the four characters of the extension and the closing null take 21 bytes.
  char Name[24];
  std::snprintf(Name, sizeof Name, "%016llx%s", static_cast<unsigned long long>(Nonce), kTransactionExtension);
  return (Directory.empty() || Directory.back() == '/' ? Directory : Directory + "/") + Name;
}

void AppendTransactionJournal(std::uint64_t Nonce, const std::vector<TTransactionTable>& Tables,
                              std::vector<Byte>& Out) {
  // Out may already hold other bytes: offsets and checksum count from Start. Out.data() is asked
  // for anew after each resize, which may move the buffer.
  const std::size_t Start = Out.size();
  Out.resize(Start + kTransactionHeaderSize, 0);
  std::memcpy(Out.data() + Start, kTransactionMagic, 8);
  PutJournalUInt64(Out.data() + Start + 8, Nonce);
  PutJournalUInt32(Out.data() + Start + 16, static_cast<std::uint32_t>(Tables.size()));
  for (const TTransactionTable& Table : Tables) {
    AppendName(Table.LockName, Out);
    for (const std::string& File : Table.Files) AppendName(File, Out);
  }
  const std::uint32_t Sum = JournalChecksum(Nonce, Out.data() + Start, Out.size() - Start);
  const std::size_t End = Out.size();
  Out.resize(End + 4);
  PutJournalUInt32(Out.data() + End, Sum);
}

bool ParseTransactionJournal(const std::vector<Byte>& Bytes, std::uint64_t Nonce,
                             std::vector<TTransactionTable>& Tables) {
  Tables.clear();
  // Header and checksum take 28 bytes at least, so the fixed offsets read below lie inside Bytes
  // and End is not before the first name.
  if (Bytes.size() < kTransactionHeaderSize + 4) return false;
  if (std::memcmp(Bytes.data(), kTransactionMagic, 8) != 0) return false;
  if (GetJournalUInt64(Bytes.data() + 8) != Nonce) return false;
  const std::size_t End = Bytes.size() - 4;
  if (GetJournalUInt32(Bytes.data() + End) != JournalChecksum(Nonce, Bytes.data(), End)) return false;
  const std::uint32_t Count = GetJournalUInt32(Bytes.data() + 16);
  std::size_t At = kTransactionHeaderSize;
  // Count sizes nothing in advance; one too large for the bytes ends at the first name that does
  // not fit.
  for (std::uint32_t I = 0; I < Count; ++I) {
    TTransactionTable Table;
    if (!TakeName(Bytes, At, End, Table.LockName)) return false;
    for (std::string& File : Table.Files) {
      if (!TakeName(Bytes, At, End, File)) return false;
    }
    // The clean-up derives the path of a table's journal from its data file's name, so that name
    // may not be empty.
    if (Table.Files[JournalDataFile].empty()) return false;
    Tables.push_back(std::move(Table));
  }
  static_assert(kTransactionNames == 4);
  // Bytes left over after the last table also refuse the file. Tables may then hold entries
  // already read, so callers must go by the result.
  return At == End;
}

TTransactionJournalFile::~TTransactionJournalFile() {
  if (FHandle >= 0) OSSyscalls().Close(FHandle);
}

bool TTransactionJournalFile::Write(const std::string& Directory, std::uint64_t Nonce,
                                    const std::vector<TTransactionTable>& Tables, bool Sync) {
  Sync = Sync && JournalDurabilitySyncsEnabled();
  std::vector<Byte> Bytes;
  AppendTransactionJournal(Nonce, Tables, Bytes);
  FPath = TransactionJournalPath(Directory, Nonce);
  const TOSSyscalls& Calls = OSSyscalls();
  // O_EXCL refuses a file that already exists under this nonce, and the early return below leaves
  // that file in place.
  FHandle = Calls.Open(FPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (FHandle < 0) {
    SetOSErrorFromErrno();
    return false;
  }
  // Held from the start: a process that cleans up after dead commits and
  // got to the empty file first has removed it (then it has no name any
  // more) or holds it (then the lock is refused); either way this commit
  // does not go on.
  struct flock Lock = HoldLock();
  struct stat Info {};
  bool Written = Calls.LockControl(FHandle, F_OFD_SETLK, &Lock) == 0 && Calls.FStat(FHandle, &Info) == 0;
  // The lock can succeed on a file that was unlinked between the open and the lock. No call failed
  // then, so errno is set by hand.
  if (Written && Info.st_nlink == 0) {
    errno = EAGAIN;
    Written = false;
  }
  std::size_t Done = 0;
  while (Written && Done < Bytes.size()) {
    const ssize_t Put = Calls.PWrite(FHandle, Bytes.data() + Done, Bytes.size() - Done, static_cast<off_t>(Done));
    if (Put < 0 && errno == EINTR) continue;
    if (Put <= 0) {
      // A write that puts nothing sets no errno; treating it as an error also keeps the loop from
      // spinning.
      if (Put == 0) errno = EIO;
      Written = false;
    } else {
      Done += static_cast<std::size_t>(Put);
    }
  }
  if (Written && Sync && Calls.FDataSync(FHandle) != 0) Written = false;
  if (!Written) SetOSErrorFromErrno();
  // The contents are synced before the directory entry, so success with Sync means both were
  // flushed.
  if (Written && (!Sync || DirectorySyncA(FPath))) return true;
  // Unlink and Close may change the error, so the one that made the write fail is kept across
  // them.
  const int Error = GetOSError();
  Calls.Unlink(FPath.c_str());
  Calls.Close(FHandle);
  FHandle = -1;
  SetOSError(Error);
  return false;
}

bool TTransactionJournalFile::Remove(bool Sync) {
  Sync = Sync && JournalDurabilitySyncsEnabled();
  const TOSSyscalls& Calls = OSSyscalls();
  bool Removed = true;
  if (FHandle >= 0) {
    // The name goes while the lock is still held, so no clean-up can claim the file in between. If
    // the unlink fails the handle is closed all the same, and the file stays for a later process.
    if (Calls.Unlink(FPath.c_str()) != 0 && errno != ENOENT) {
      SetOSErrorFromErrno();
      Removed = false;
    } else if (Sync && !DirectorySyncA(FPath)) {
      Removed = false;
    }
    Calls.Close(FHandle);
    FHandle = -1;
  }
  return Removed;
}

bool RemoveTransactionJournal(const std::string& Directory, std::uint64_t Nonce, bool Sync) {
  const std::string Path = TransactionJournalPath(Directory, Nonce);
  if (OSSyscalls().Unlink(Path.c_str()) != 0 && errno != ENOENT) {
    SetOSErrorFromErrno();
    return false;
  }
  return !Sync || DirectorySyncA(Path);
}

void RemoveAbandonedTransactionJournals(const std::string& Directory) {
  const TOSSyscalls& Calls = OSSyscalls();
  // Names are gathered first, so that nothing is unlinked while the directory is still being read.
  std::vector<std::string> Names;
  DIR* Listing = Calls.OpenDir(Directory.c_str());
  if (Listing == nullptr) return;
  while (const struct dirent* Entry = Calls.ReadDir(Listing)) {
    const std::string Name = Entry->d_name;
    if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, kTransactionExtension) == 0) Names.push_back(Name);
  }
  Calls.CloseDir(Listing);
  for (const std::string& Name : Names) {
    const std::string Path = Directory + "/" + Name;
    const int Handle = Calls.Open(Path.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (Handle < 0) continue;
    struct flock Lock = HoldLock();
    struct stat Info {};
    // A commit under way holds its journal.
    if (Calls.LockControl(Handle, F_OFD_SETLK, &Lock) != 0 || Calls.FStat(Handle, &Info) != 0 ||
        Info.st_nlink == 0) {
      Calls.Close(Handle);
      continue;
    }
    std::vector<Byte> Bytes;
    bool Missing = false;
    std::vector<TTransactionTable> Tables;
    bool Abandoned = ReadJournalFile(Path, Bytes, Missing) && !Missing;
    std::uint64_t Nonce = 0;
    // The nonce comes from the file's own bytes, not from its name; with fewer than 16 bytes it
    // stays 0 and the parse refuses the file by its size.
    if (Abandoned && Bytes.size() >= 16) Nonce = GetJournalUInt64(Bytes.data() + 8);
    if (Abandoned && ParseTransactionJournal(Bytes, Nonce, Tables)) {
      // A table journal of this transaction is rolled back with it by its
      // table's next user; until then the transaction journal stays.
      for (const TTransactionTable& Table : Tables) {
        TJournalHeader Header;
        bool Whole = false;
        // A header that cannot be read counts as one that names this transaction: in doubt the
        // file stays.
        if (!ReadJournalHeader(JournalFileName(Directory + "/" + Table.Files[JournalDataFile]), Header, Whole) ||
            (Whole && Header.Transaction == Nonce)) {
          Abandoned = false;
        }
      }
    }
    // One cut short or damaged was never followed by a table's write.
    if (Abandoned && Calls.Unlink(Path.c_str()) == 0) DirectorySyncA(Path);
    Calls.Close(Handle);
  }
}

bool ReadTransactionJournal(const std::string& Directory, std::uint64_t Nonce,
                            std::vector<TTransactionTable>& Tables, bool& Found) {
  std::vector<Byte> Bytes;
  bool Missing = false;
  Found = false;
  Tables.clear();
  if (!ReadJournalFile(TransactionJournalPath(Directory, Nonce), Bytes, Missing)) return false;
  // A missing or damaged file is an answer, not an error: the result is true with Found false.
  Found = !Missing && ParseTransactionJournal(Bytes, Nonce, Tables);
  return true;
}

}  // namespace diridi
