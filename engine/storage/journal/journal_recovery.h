// Rolling a table's hot journal back (journal_format.h): what a process
// that died inside a group of writes left half done is put back as it was
// before the group; and the same for every table of a transaction whose
// commit did not end (transaction_journal.h).
//
// The caller makes sure that no live process is writing the tables: it
// holds their write locks, or has opened their data files exclusively.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/os_files.h"
#include "engine/storage/journal/journal_format.h"
#include "engine/storage/journal/transaction_journal.h"

namespace diridi {

enum class TJournalRecovery {
  // No journal, or an empty one.
  Nothing,
  // A journal without a whole header (no write followed it), or one of a
  // transaction that was committed: removed.
  Discarded,
  // Every saved region written back, the files cut to their lengths,
  // their bytes on disk, the journal removed (of a transaction: every
  // table's journal, then the transaction's).
  RolledBack,
  // A data file could not be had in the share mode asked for: another
  // process has the table open; nothing was done.
  Busy,
  // A journal that the table's writes could not have left: a record
  // outside its file's length before the group, a length no table file
  // has, or records that would leave a hole past a file's end. Nothing
  // was written; the journal stays for inspection.
  Refused,
  // The journal belongs to a transaction whose journal still stands: it
  // is rolled back only with the other tables' (RecoverTransaction).
  // Nothing was done.
  InTransaction,
};

// Whether a journal with anything in it lies at Path (one stat).
bool JournalPending(const std::string& Path);

// Reads the whole file at Path; Missing (and true) when there is none.
// False with the OS error pending when it could not be read. For the small
// journal of a transaction: a table's journal is read by ScanJournal.
bool ReadJournalFile(const std::string& Path, std::vector<Byte>& Bytes, bool& Missing);

// Reads the table journal open on Handle a piece at a time, so that memory
// does not grow with it: Whole when its header is; Records gets every
// whole record up to the first that is not, where its bytes lie in the
// file (Offset; Bytes null). False with the OS error pending when it could
// not be read.
bool ScanJournal(int Handle, TJournalHeader& Header, std::vector<TJournalRecord>& Records, bool& Whole);
// Reads only the header of the table journal at Path: Whole when it is
// there and whole. False with the OS error pending when it could not be
// read.
bool ReadJournalHeader(const std::string& Path, TJournalHeader& Header, bool& Whole);

// Rolls back the journal at Path over the table's files (OS paths of the
// data, index and blob file; an empty one for a file the table lacks),
// opened in the share mode Share. MaxFileLength is the most a table file
// holds (a file may pass it by one block, at most a record's bytes). A
// journal of a transaction answers InTransaction with the transaction's
// nonce in Transaction when the transaction's journal in the same
// directory names it, and is discarded when there is none. A failure to
// read the journal or to write a file leaves the journal where it is and
// answers False with the OS error pending; Result is then not set.
bool RecoverJournal(const std::string& Path, const std::array<std::string, JournalFileCount>& FilePaths,
                    TFileShareMode Share, LargeInt MaxFileLength, TJournalRecovery& Result,
                    std::uint64_t* Transaction = nullptr);

// Rolls back every table of the transaction journal of Nonce in Directory
// (Tables: what it names, as read; their journals that belong to Nonce),
// then removes it: all of them or, when any is Busy or Refused, none.
// Shares: the share mode for each table's files. Failures as for
// RecoverJournal; a process that dies part way leaves the transaction
// journal for the next one to finish.
bool RecoverTransaction(const std::string& Directory, std::uint64_t Nonce,
                        const std::vector<TTransactionTable>& Tables, const std::vector<TFileShareMode>& Shares,
                        LargeInt MaxFileLength, TJournalRecovery& Result);

// Whether the journal's records can be written back over files of the
// given sizes (-1: no such file) without the harm Refused names.
bool JournalFitsFiles(const TJournalHeader& Header, const std::vector<TJournalRecord>& Records,
                      const std::array<LargeInt, JournalFileCount>& Sizes, LargeInt MaxFileLength);

// The files a roll-back writes, however they are open.
class TJournalTarget {
 public:
  virtual ~TJournalTarget() = default;
  // The file's size; -1 for a file the table lacks (or that is gone).
  virtual LargeInt Size(int Kind) = 0;
  // Each false on failure, with the OS error pending.
  virtual bool Write(int Kind, LargeInt Position, const Byte* Bytes, Integer Count) = 0;
  virtual bool Cut(int Kind, LargeInt Length) = 0;
  virtual bool Flush(int Kind) = 0;
};

// Writes the journal's records back over Target (the bytes of a record
// read by ScanJournal from the journal open on Handle, one record at a
// time), cuts the files longer than their lengths before the group and
// brings them to the disk. The caller checked JournalFitsFiles.
bool WriteJournalBack(int Handle, const TJournalHeader& Header, const std::vector<TJournalRecord>& Records,
                      TJournalTarget& Target);

}  // namespace diridi
