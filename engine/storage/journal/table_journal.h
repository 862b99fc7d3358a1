// TDIRIDITableJournal: the rollback journal of one open table, written
// before the table's files are overwritten (journal_format.h has the
// bytes).
//
// Writes to the table's three files come in groups: a change of a record,
// a commit, a flush (BeginGroup .. EndGroup, nested; the outermost end
// closes the group). The journal starts with the group's first write: the
// owner takes the table's write lock (JournalStarted), the files' lengths
// are noted in a header. Before any byte the files held at that moment is
// overwritten (or cut off), Protect saves it in a record; before the write
// itself, BeforeWrite puts the records not yet in the journal file there
// (and with Sync on the disk, so that a power loss is covered as well).
// Bytes past a file's length at the start need no record: the lengths cut
// them off again. When the outermost group ends, the files reach the disk
// (Sync) and the journal file is cut to nothing (an empty journal is not
// hot), the cut reaching the disk too (Sync); it stays open for the next
// group. With Sync the journal's name reaches the disk with its first
// synced write. Then the owner gives the write
// lock back (JournalEnded).
//
// Of a shared table, the journal file may be removed by another process
// between two groups (a roll-back, the last close); a group therefore
// starts by checking that its open journal file still has its name.
//
// A process that dies inside a group leaves a hot journal; the next one to
// use the table rolls it back (journal_recovery.h).
//
// Used by its table manager's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/journal/journal_format.h"

namespace diridi {

class TDIRIDIEngineFile;

// What a journal needs of its table.
class TDIRIDIJournalOwner {
 public:
  virtual ~TDIRIDIJournalOwner() = default;
  // A group's first write is coming: no other process may read or write
  // the table until JournalEnded.
  virtual void JournalStarted() = 0;
  virtual void JournalEnded() noexcept = 0;
  // Raises ErrorCode for the table (the OS error pending is its cause).
  [[noreturn]] virtual void RaiseJournalError(Word ErrorCode) const = 0;
};

// Whether tables write journals (on unless turned off, which only a
// comparison of the costs does).
bool TableJournalsEnabled();
void SetTableJournalsEnabled(bool Value);

// Whether, with Sync, a group's end also brings the journal's emptying to
// the disk, the close of a table the removal of its journal's name, and a
// commit over several tables its transaction journal and that journal's
// removal (transaction_journal.h): what a change that returned needs to
// survive a power loss beyond the files' and the journal's own syncs. On
// unless turned off, which only a benchmark measuring their cost does.
bool JournalDurabilitySyncsEnabled();
void SetJournalDurabilitySyncsEnabled(bool Value);

class TDIRIDITableJournal {
 public:
  using TFiles = std::array<TDIRIDIEngineFile*, JournalFileCount>;

  explicit TDIRIDITableJournal(TDIRIDIJournalOwner* Owner);
  ~TDIRIDITableJournal();
  TDIRIDITableJournal(const TDIRIDITableJournal&) = delete;
  TDIRIDITableJournal& operator=(const TDIRIDITableJournal&) = delete;

  // The journal at Path guards Files (nullptr for a file the table lacks);
  // Shared: other processes may write the table too.
  void Attach(const std::string& Path, const TFiles& Files, bool Shared);
  // No journal any more; an empty journal file is removed when RemoveEmpty
  // (the caller makes sure that no other process is in a group). A group
  // still open leaves its journal hot.
  void Detach(bool RemoveEmpty = true) noexcept;
  bool Attached() const { return !FPath.empty(); }
  const std::string& Path() const { return FPath; }

  void BeginGroup() { ++FDepth; }
  // The outermost end: the files touched reach the disk when Sync, then the
  // journal is emptied or removed. Failed: the files may hold part of the
  // group, so the journal stays hot and the next group goes on with it;
  // only a group that ends well removes it.
  void EndGroup(bool Sync, bool Failed = false);
  Integer Depth() const { return FDepth; }
  // A group has written (or is about to write) to the files.
  bool Started() const { return FStarted; }

  // ---- A commit over several tables (transaction_journal.h) ----

  // The groups from now on belong to the transaction of Nonce: their
  // journal names it, and the outermost end brings the files to the disk
  // (Sync) but keeps the journal hot, and the group open (Held), until
  // LeaveTransaction.
  void JoinTransaction(std::uint64_t Nonce) { FTransaction = Nonce; }
  std::uint64_t Transaction() const { return FTransaction; }
  // A group of the transaction ended and waits for the others.
  bool Held() const { return FHeld; }
  // The transaction was committed (its journal is gone): a held group is
  // over, its journal emptied (no sync: a journal naming a transaction
  // that is gone is not hot).
  void LeaveTransaction() noexcept;
  // The transaction's commit failed: what the group wrote (held, or ended
  // by a failure) is put back from the journal through the table's own
  // files and brought to the disk, and the group is over. False, the
  // journal left hot and the group open, when that failed.
  bool RollBack(bool Sync) noexcept;

  // Count bytes of file Kind at Position are about to be overwritten, or
  // (Cut) the file is about to be cut at Position.
  void Protect(int Kind, LargeInt Position, LargeInt Count, bool Cut);
  // A write to file Kind comes next: every saved record reaches the
  // journal file first, and with Sync the disk.
  void BeforeWrite(int Kind, bool Sync);
  // File Kind was brought to the disk since its last write: the end of the
  // group need not do it again.
  void FileSynced(int Kind) {
    if (Kind >= 0 && Kind < JournalFileCount) FTouched[static_cast<std::size_t>(Kind)] = false;
  }

 private:
  void Start();
  void Save(int Kind, LargeInt From, LargeInt To);
  void WritePending(bool Sync);
  void Finish() noexcept;
  [[noreturn]] void Fail(Word ErrorCode) const;

  TDIRIDIJournalOwner* const FOwner;
  std::string FPath;
  TFiles FFiles{};
  bool FCheckLink = false;
  int FHandle = -1;
  // The journal file's name is known to be on the disk (its directory was
  // synced since this object opened or made it).
  bool FNameSynced = false;
  // A group of this attachment brought its files to the disk.
  bool FSyncedGroups = false;
  Integer FDepth = 0;
  bool FStarted = false;
  bool FOwnerLocked = false;
  TJournalHeader FHeader;
  // Bytes for the journal file not written yet, and the bytes written.
  std::vector<Byte> FPending;
  LargeInt FWritten = 0;
  bool FUnsynced = false;
  // The transaction of the groups (0: none), and a group of it held open.
  std::uint64_t FTransaction = 0;
  bool FHeld = false;
  // The regions saved in this group, per file: start -> end, disjoint.
  std::array<std::map<LargeInt, LargeInt>, JournalFileCount> FSaved;
  std::array<bool, JournalFileCount> FTouched{};
  std::vector<Byte> FScratch;
};

}  // namespace diridi
