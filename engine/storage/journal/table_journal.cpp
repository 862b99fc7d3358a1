#include "engine/storage/journal/table_journal.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os/os_errors.h"
#include "engine/foundation/os/os_file_names.h"
#include "engine/foundation/os/os_syscalls.h"
#include "engine/storage/files/engine_file.h"
#include "engine/storage/files/engine_files.h"
#include "engine/storage/journal/journal_recovery.h"

namespace diridi {

namespace {

std::atomic<bool> gJournalsEnabled{true};
std::atomic<bool> gDurabilitySyncs{true};

// Records gathered in memory before they go to the journal file in one
// write; a group that saves more writes them out as it goes.
constexpr std::size_t kPendingLimit = std::size_t{4} << 20;

bool WriteAll(int Handle, const Byte* Bytes, std::size_t Count, LargeInt Position) {
  const TOSSyscalls& Calls = OSSyscalls();
  while (Count > 0) {
    const ssize_t Done = Calls.PWrite(Handle, Bytes, Count, static_cast<off_t>(Position));
    if (Done < 0 && errno == EINTR) continue;
    if (Done <= 0) {
      if (Done == 0) errno = EIO;
      return false;
    }
    Bytes += Done;
    Count -= static_cast<std::size_t>(Done);
    Position += Done;
  }
  return true;
}

}  // namespace

bool TableJournalsEnabled() { return gJournalsEnabled.load(std::memory_order_relaxed); }
void SetTableJournalsEnabled(bool Value) { gJournalsEnabled.store(Value, std::memory_order_relaxed); }
bool JournalDurabilitySyncsEnabled() { return gDurabilitySyncs.load(std::memory_order_relaxed); }
void SetJournalDurabilitySyncsEnabled(bool Value) { gDurabilitySyncs.store(Value, std::memory_order_relaxed); }

TDIRIDITableJournal::TDIRIDITableJournal(TDIRIDIJournalOwner* Owner) : FOwner(Owner) {}

TDIRIDITableJournal::~TDIRIDITableJournal() { Detach(); }

void TDIRIDITableJournal::Fail(Word ErrorCode) const {
  SetOSErrorFromErrno();
  FOwner->RaiseJournalError(ErrorCode);
  std::abort();  // RaiseJournalError does not return
}

void TDIRIDITableJournal::Attach(const std::string& Path, const TFiles& Files, bool Shared) {
  Detach();
  FPath = Path;
  FFiles = Files;
  FCheckLink = Shared;
  FDepth = 0;
}

void TDIRIDITableJournal::Detach(bool RemoveEmpty) noexcept {
  if (FPath.empty()) return;
  const TOSSyscalls& Calls = OSSyscalls();
  const bool Hot = FStarted;
  if (FStarted) {
    // The group did not end: what it wrote can only be taken back from the
    // journal, which therefore stays.
    FStarted = false;
    if (FOwnerLocked) FOwner->JournalEnded();
    FOwnerLocked = false;
  }
  if (FHandle >= 0) {
    struct stat Info {};
    const bool Empty = Calls.FStat(FHandle, &Info) == 0 && Info.st_size == 0 && Info.st_nlink > 0;
    Calls.Close(FHandle);
    FHandle = -1;
    // A table that promised its groups to the disk keeps the name's going
    // there too (an empty journal that came back would do no harm).
    if (!Hot && Empty && RemoveEmpty && Calls.Unlink(FPath.c_str()) == 0 && FSyncedGroups) DirectorySyncA(FPath);
  }
  FSyncedGroups = false;
  FNameSynced = false;
  FPath.clear();
  FFiles = {};
  FDepth = 0;
  FPending.clear();
  for (auto& Saved : FSaved) Saved.clear();
}

void TDIRIDITableJournal::Start() {
  if (!FOwnerLocked) {
    FOwner->JournalStarted();
    FOwnerLocked = true;
  }
  if (FHandle >= 0 && FCheckLink) {
    // The journal file of a shared table stays open between groups; one
    // that a roll-back (or the close of another user) removed meanwhile is
    // made anew, since nobody would find a journal written to it.
    struct stat Info {};
    if (OSSyscalls().FStat(FHandle, &Info) != 0 || Info.st_nlink == 0) {
      OSSyscalls().Close(FHandle);
      FHandle = -1;
      FNameSynced = false;
    }
  }
  FHeader.Nonce = NewJournalNonce();
  FHeader.Transaction = FTransaction;
  for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
    TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
    LargeInt Length = -1;
    if (File != nullptr && File->IsOpen() && File->BaseFile() != nullptr) Length = File->BaseFile()->FileSize();
    FHeader.Lengths[static_cast<std::size_t>(Kind)] = Length;
  }
  FPending.clear();
  AppendJournalHeader(FHeader, FPending);
  FWritten = 0;
  FUnsynced = false;
  for (auto& Saved : FSaved) Saved.clear();
  FTouched = {};
  FStarted = true;
}

void TDIRIDITableJournal::Save(int Kind, LargeInt From, LargeInt To) {
  TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
  while (From < To) {
    const auto Count = static_cast<Integer>(std::min<LargeInt>(To - From, JournalMaxRecordBytes));
    FScratch.resize(static_cast<std::size_t>(Count));
    const Integer Got = File->ReadAt(From, FScratch.data(), Count, true);
    // Bytes past the file's end need nothing: the length cuts them off.
    if (Got > 0) AppendJournalRecord(FHeader.Nonce, {Kind, From, FScratch.data(), Got}, FPending);
    From += Count;
    // What a long region saves goes to the journal file piece by piece, so
    // that a group's memory does not grow with the files it cuts.
    if (FPending.size() >= kPendingLimit) WritePending(false);
  }
}

void TDIRIDITableJournal::Protect(int Kind, LargeInt Position, LargeInt Count, bool Cut) {
  if (FPath.empty() || Kind < 0 || Kind >= JournalFileCount) return;
  TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
  if (File == nullptr) return;
  if (!FStarted) Start();
  const LargeInt Length = FHeader.Lengths[static_cast<std::size_t>(Kind)];
  if (Length < 0) return;  // the file came after the group began: it goes whole
  const LargeInt From = std::max<LargeInt>(Position, 0);
  const LargeInt To = Cut ? Length : std::min(Length, Position + std::max<LargeInt>(Count, 0));
  if (From >= To) return;
  std::map<LargeInt, LargeInt>& Saved = FSaved[static_cast<std::size_t>(Kind)];
  // Save the parts not saved yet, then join the region to the saved ones.
  LargeInt At = From;
  auto It = Saved.upper_bound(From);
  if (It != Saved.begin()) {
    auto Before = std::prev(It);
    if (Before->second > At) At = Before->second;
  }
  while (At < To) {
    auto Next = Saved.lower_bound(At);
    const LargeInt GapEnd = (Next == Saved.end() || Next->first > To) ? To : Next->first;
    if (GapEnd > At) Save(Kind, At, GapEnd);
    if (Next == Saved.end() || Next->first >= To) break;
    At = std::max(At, Next->second);
  }
  LargeInt Start = From;
  LargeInt End = To;
  auto First = Saved.upper_bound(Start);
  if (First != Saved.begin() && std::prev(First)->second >= Start) First = std::prev(First);
  auto Last = First;
  while (Last != Saved.end() && Last->first <= End) {
    Start = std::min(Start, Last->first);
    End = std::max(End, Last->second);
    ++Last;
  }
  Saved.erase(First, Last);
  Saved.emplace(Start, End);
}

void TDIRIDITableJournal::WritePending(bool Sync) {
  const TOSSyscalls& Calls = OSSyscalls();
  if (!FPending.empty()) {
    if (FHandle < 0) {
      FHandle = Calls.Open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (FHandle < 0) Fail(DIRIDI_WRITEERR);
      FNameSynced = false;
    }
    if (!WriteAll(FHandle, FPending.data(), FPending.size(), FWritten)) Fail(DIRIDI_WRITEERR);
    FWritten += static_cast<LargeInt>(FPending.size());
    FPending.clear();
    FUnsynced = true;
  }
  if (Sync && FUnsynced) {
    if (Calls.FDataSync(FHandle) != 0) Fail(DIRIDI_WRITEERR);
    // The journal's name reaches the disk with its first synced write: a
    // journal made by this group, or by a process that did not sync it,
    // is found after a power loss only so.
    if (!FNameSynced && !DirectorySyncA(FPath)) Fail(DIRIDI_WRITEERR);
    FNameSynced = true;
    FUnsynced = false;
  }
}

void TDIRIDITableJournal::BeforeWrite(int Kind, bool Sync) {
  if (FPath.empty()) return;
  if (!FStarted) Start();
  if (Kind >= 0 && Kind < JournalFileCount) FTouched[static_cast<std::size_t>(Kind)] = true;
  WritePending(Sync);
}

void TDIRIDITableJournal::Finish() noexcept {
  FStarted = false;
  FHeld = false;
  FPending.clear();
  for (auto& Saved : FSaved) Saved.clear();
  if (FOwnerLocked) {
    FOwnerLocked = false;
    FOwner->JournalEnded();
  }
}

void TDIRIDITableJournal::EndGroup(bool Sync, bool Failed) {
  if (FDepth > 0) --FDepth;
  if (FDepth > 0 || !FStarted || Failed || FHeld) return;
  const TOSSyscalls& Calls = OSSyscalls();
  try {
    if (Sync) {
      for (int Kind = 0; Kind < JournalFileCount; ++Kind) {
        TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
        if (FTouched[static_cast<std::size_t>(Kind)] && File != nullptr && File->IsOpen()) File->Flush();
      }
    }
    if (FTransaction != 0) {
      // The other tables of the transaction are still to be written: the
      // journal stays hot, the group open.
      FHeld = true;
      return;
    }
    // Emptied, the journal is no longer hot; the file stays for the next
    // group. A group that reached the disk is done only once the cut has
    // too: a journal found whole after a power loss would take it back.
    if (FHandle >= 0) {
      if (Calls.FTruncate(FHandle, 0) != 0) Fail(DIRIDI_WRITEERR);
      if (Sync && FWritten > 0 && JournalDurabilitySyncsEnabled() && Calls.FDataSync(FHandle) != 0) {
        Fail(DIRIDI_WRITEERR);
      }
    }
    if (Sync && JournalDurabilitySyncsEnabled()) FSyncedGroups = true;
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
}

void TDIRIDITableJournal::LeaveTransaction() noexcept {
  FTransaction = 0;
  if (!FStarted || !FHeld) return;
  if (FHandle >= 0) OSSyscalls().FTruncate(FHandle, 0);
  Finish();
}

namespace {

// A roll-back through the table's own files, as this process has them open.
class TEngineFilesTarget : public TJournalTarget {
 public:
  explicit TEngineFilesTarget(const TDIRIDITableJournal::TFiles& Files) : FFiles(Files) {}
  LargeInt Size(int Kind) override {
    TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
    if (File == nullptr || !File->IsOpen() || File->BaseFile() == nullptr) return -1;
    return File->BaseFile()->FileSize();
  }
  bool Write(int Kind, LargeInt Position, const Byte* Bytes, Integer Count) override {
    return Do(Kind, [&](TDIRIDIEngineFile& File) { File.WriteAt(Position, Bytes, Count); });
  }
  bool Cut(int Kind, LargeInt Length) override {
    return Do(Kind, [&](TDIRIDIEngineFile& File) {
      File.LockFile();
      try {
        File.Seek(Length, 0);
        File.Write(nullptr, 0);
      } catch (...) {
        File.UnlockFile();
        throw;
      }
      File.UnlockFile();
    });
  }
  bool Flush(int Kind) override {
    return Do(Kind, [](TDIRIDIEngineFile& File) { File.Flush(); });
  }

 private:
  template <typename TStep>
  bool Do(int Kind, TStep Step) {
    TDIRIDIEngineFile* File = FFiles[static_cast<std::size_t>(Kind)];
    if (File == nullptr || !File->IsOpen()) return true;
    try {
      Step(*File);
      return true;
    } catch (...) {
      return false;
    }
  }
  const TDIRIDITableJournal::TFiles& FFiles;
};

}  // namespace

bool TDIRIDITableJournal::RollBack(bool Sync) noexcept {
  FTransaction = 0;
  if (!FStarted) return true;
  // Every record of what the files were given is in the journal file: a
  // write to a file comes only after the records before it are there.
  const TOSSyscalls& Calls = OSSyscalls();
  const bool Written = FHandle >= 0 && FWritten > 0;
  if (Written) {
    try {
      TJournalHeader Header;
      std::vector<TJournalRecord> Records;
      bool Whole = false;
      if (!ScanJournal(FHandle, Header, Records, Whole) || !Whole) return false;
      TEngineFilesTarget Target(FFiles);
      if (!WriteJournalBack(FHandle, Header, Records, Target)) return false;
    } catch (...) {
      return false;
    }
  }
  if (FHandle >= 0) {
    if (Calls.FTruncate(FHandle, 0) != 0) return false;
    if (Sync && Written && Calls.FDataSync(FHandle) != 0) return false;
  }
  Finish();
  return true;
}

}  // namespace diridi
