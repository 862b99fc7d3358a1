// The bytes of a table's rollback journal, and its name.
//
// A table's journal sits beside its data file and holds what one group of
// writes (a change, a commit, a flush) is about to overwrite in the table's
// three files, so that a process killed part way through the group, or a
// machine that lost power, leaves files that can be put back exactly as
// they were before the group began:
//
//   header (56 bytes)   0  magic "DIRJRNL2"
//                       8  nonce (UInt64, drawn anew for every group)
//                      16  length of the data file before the group (Int64)
//                      24  length of the index file (Int64; -1: none)
//                      32  length of the blob file (Int64; -1: none)
//                      40  transaction (UInt64): the nonce of the
//                          transaction journal the group belongs to
//                          (transaction_journal.h), 0 for none
//                      48  0 (reserved, UInt32)
//                      52  CRC-32 of bytes 0..51, seeded with the nonce
//   records, one after another, each
//                       0  file kind (0 data, 1 index, 2 blob), 3 zero bytes
//                       4  byte count n (UInt32)
//                       8  file position (Int64)
//                      16  CRC-32 of bytes 0..15 and the n bytes, seeded
//                          with the nonce
//                      20  0 (reserved, UInt32)
//                      24  the n bytes the file held there before the group
//
// A journal is hot when its header is whole (magic and checksum) and, for
// a group of a transaction, the transaction's journal still stands and
// names it; its records count up to the first one that is not whole, since
// a record is written completely before any byte it saves is overwritten.
// A journal without a whole header was never followed by a write to the
// table. The header of older journals, "DIRJRNL1", is 48 bytes: the above
// without the transaction, its checksum at 44. Little-endian throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/base_types.h"

namespace diridi {

// The table files a journal covers.
inline constexpr int JournalDataFile = 0;
inline constexpr int JournalIndexFile = 1;
inline constexpr int JournalBlobFile = 2;
inline constexpr int JournalFileCount = 3;

inline constexpr Integer JournalHeaderSize = 56;
inline constexpr Integer JournalRecordHeaderSize = 24;
// No single saved region is larger (a longer one is cut into several).
inline constexpr Integer JournalMaxRecordBytes = 1 << 20;

struct TJournalHeader {
  std::uint64_t Nonce = 0;
  // The files' lengths before the group; -1 for a file the table lacks.
  std::array<LargeInt, JournalFileCount> Lengths{-1, -1, -1};
  // The transaction the group belongs to (0: none).
  std::uint64_t Transaction = 0;
};

struct TJournalRecord {
  int Kind = 0;
  LargeInt Position = 0;
  // The bytes saved; null for a record read from a journal file, whose
  // bytes stay there at Offset.
  const Byte* Bytes = nullptr;
  Integer Count = 0;
  LargeInt Offset = 0;
};

// The journal's file name beside the data file DataPath (an OS path): the
// data file's extension replaced by ".jnl".
std::string JournalFileName(const std::string& DataPath);

// Appends a header or a record to Out.
void AppendJournalHeader(const TJournalHeader& Header, std::vector<Byte>& Out);
void AppendJournalRecord(std::uint64_t Nonce, const TJournalRecord& Record, std::vector<Byte>& Out);

// Reads a journal's bytes: False when the header is not whole. Records
// gets every whole record in order (pointing into Bytes) up to the first
// that is not.
bool ParseJournal(const std::vector<Byte>& Bytes, TJournalHeader& Header,
                  std::vector<TJournalRecord>& Records);

// The parts ParseJournal reads, for a reader of a journal file. The header
// from the first Size bytes (JournalHeaderSize, or fewer at the file's
// end): false when it is not whole; HeaderSize is its length (older
// journals have a shorter one). A record's head (JournalRecordHeaderSize
// bytes): false when it is not one a group writes; Record gets its file,
// position and count. And whether Bytes, its Count bytes, are the
// record's by its checksum.
bool ParseJournalHeader(const Byte* Bytes, std::size_t Size, TJournalHeader& Header, Integer& HeaderSize);
bool ParseJournalRecordHead(const Byte* Head, TJournalRecord& Record);
bool JournalRecordWhole(std::uint64_t Nonce, const Byte* Head, const Byte* Bytes, Integer Count);

// A fresh nonce for a group (never 0).
std::uint64_t NewJournalNonce();

// Little-endian integers, and the checksum of journal bytes: CRC-32 seeded
// with a nonce (of the group, or of the transaction), so that bytes of
// another group never pass for this one's.
void PutJournalUInt32(Byte* At, std::uint32_t Value);
void PutJournalUInt64(Byte* At, std::uint64_t Value);
std::uint32_t GetJournalUInt32(const Byte* At);
std::uint64_t GetJournalUInt64(const Byte* At);
std::uint32_t JournalChecksum(std::uint64_t Nonce, const Byte* First, std::size_t FirstCount,
                              const Byte* Second = nullptr, std::size_t SecondCount = 0);

}  // namespace diridi
