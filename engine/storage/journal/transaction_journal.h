// The journal of a transaction's commit over several tables, and its name.
//
// A commit that writes more than one table on disk must leave them all
// committed or none. Before the first table writes, the commit puts a
// transaction journal in the database's directory naming every table it
// will write; each table's journal (journal_format.h) then names the
// transaction's nonce, and stays hot after its table's group, until every
// table is written. Then the transaction journal goes: that is the moment
// the transaction is committed. Each table's journal is emptied after it.
//
// So a table journal that names a transaction is hot only while the
// transaction journal stands and names the table: then every table of the
// transaction is rolled back with it (journal_recovery.h). Once the
// transaction journal is gone, a table journal that names it is what a
// committed transaction left, and goes without being rolled back.
//
// The file, "<nonce as 16 hexadecimal digits>.tjl" in the database
// directory, little-endian:
//
//   0   magic "DIRTRNL1"
//   8   nonce (UInt64, never 0)
//   16  table count n (UInt32)
//   20  0 (reserved, UInt32)
//   24  n tables, each four names, each a UInt16 length and its bytes:
//       the table's name in the lock file, then the names in the directory
//       of its data, index and blob file (empty for a file it lacks)
//   ..  CRC-32 of every byte before, seeded with the nonce
//
// It is whole or it is not there: a transaction journal that is cut short
// or damaged was never followed by a write of its tables.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/storage/journal/journal_format.h"

namespace diridi {

// One table of a transaction journal.
struct TTransactionTable {
  // The table's name in the database's lock file.
  std::string LockName;
  // The names (no directory) of the data, index and blob file; empty for
  // a file the table lacks.
  std::array<std::string, JournalFileCount> Files;
};

// The transaction journal of Nonce in Directory (an OS path).
std::string TransactionJournalPath(const std::string& Directory, std::uint64_t Nonce);

void AppendTransactionJournal(std::uint64_t Nonce, const std::vector<TTransactionTable>& Tables,
                              std::vector<Byte>& Out);
// False when Bytes are not a whole transaction journal of Nonce.
bool ParseTransactionJournal(const std::vector<Byte>& Bytes, std::uint64_t Nonce,
                             std::vector<TTransactionTable>& Tables);

// The transaction journal of a commit under way, held by the committing
// process: while it holds the file open (with a lock on it), nobody takes
// it for one that a dead commit left.
class TTransactionJournalFile {
 public:
  TTransactionJournalFile() = default;
  // Closes the file, which leaves it for the next process to finish when
  // it was not removed.
  ~TTransactionJournalFile();
  TTransactionJournalFile(const TTransactionJournalFile&) = delete;
  TTransactionJournalFile& operator=(const TTransactionJournalFile&) = delete;

  // Writes the transaction journal of Nonce over Tables into Directory;
  // with Sync it and its name reach the disk before this returns. False
  // with the OS error pending (nothing is left behind then).
  bool Write(const std::string& Directory, std::uint64_t Nonce, const std::vector<TTransactionTable>& Tables,
             bool Sync);
  // Removes it (with Sync its going reaches the disk), then closes it.
  // False with the OS error pending.
  bool Remove(bool Sync);

 private:
  int FHandle = -1;
  std::string FPath;
};

// Removes the transaction journal of Nonce in Directory (with Sync, its
// going reaches the disk): what a roll-back of its tables does last. False
// with the OS error pending.
bool RemoveTransactionJournal(const std::string& Directory, std::uint64_t Nonce, bool Sync);

// Removes what commits that died before their first table's write left in
// Directory: transaction journals that no live commit holds and whose
// tables' journals do not name them (those are rolled back, and their
// transaction journal removed, by the next user of the tables). Best
// effort: nothing is raised.
void RemoveAbandonedTransactionJournals(const std::string& Directory);
// Reads the transaction journal of Nonce in Directory: Found when it is
// there and whole. False when it could not be read (the OS error pending).
bool ReadTransactionJournal(const std::string& Directory, std::uint64_t Nonce,
                            std::vector<TTransactionTable>& Tables, bool& Found);

}  // namespace diridi
