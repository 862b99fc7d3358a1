// Rolling a table's hot journal back (journal_format.h): what a process
// that died inside a group of writes left half done is put back as it was
// before the group.
//
// The caller makes sure that no live process is writing the table: it
// holds the table's write lock, or has opened its data file exclusively.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"
#include "engine/foundation/os/os_files.h"
#include "engine/storage/journal/journal_format.h"

namespace diridi {

enum class TJournalRecovery {
  // No journal, or an empty one.
  Nothing,
  // A journal without a whole header: no write followed it; removed.
  Discarded,
  // Every saved region written back, the files cut to their lengths,
  // their bytes on disk, the journal removed.
  RolledBack,
  // The data file could not be had in the share mode asked for: another
  // process has the table open; nothing was done.
  Busy,
  // A journal that the table's writes could not have left: a record
  // outside its file's length before the group, a length no table file
  // has, or records that would leave a hole past a file's end. Nothing
  // was written; the journal stays for inspection.
  Refused,
};

// Whether a journal with anything in it lies at Path (one stat).
bool JournalPending(const std::string& Path);

// Rolls back the journal at Path over the table's files (OS paths of the
// data, index and blob file; an empty one for a file the table lacks),
// opened in the share mode Share. MaxFileLength is the most a table file
// holds (a file may pass it by one block, at most a record's bytes). A
// failure to read the journal or to write a file leaves the journal where
// it is and answers False with the OS error pending; Result is then not
// set.
bool RecoverJournal(const std::string& Path, const std::array<std::string, JournalFileCount>& FilePaths,
                    TFileShareMode Share, LargeInt MaxFileLength, TJournalRecovery& Result);

// Whether the journal's records can be written back over files of the
// given sizes (-1: no such file) without the harm Refused names.
bool JournalFitsFiles(const TJournalHeader& Header, const std::vector<TJournalRecord>& Records,
                      const std::array<LargeInt, JournalFileCount>& Sizes, LargeInt MaxFileLength);

}  // namespace diridi
