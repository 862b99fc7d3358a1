// TTopRows: the first N rows of a canned result ordered by its own primary
// index (ORDER BY with TOP and no index of the source to give the order),
// kept in memory while the candidates are read and written to the result
// table once they are all seen.
//
// The order is the result's: the key of its primary index over the ORDER
// BY columns and the RecordID, compared as the index compares them. Each
// offered row takes the RecordID that appending it would have given it
// (the next of the result's counter, in the order the rows come), so equal
// rows keep the order of their arrival and the rows kept, their IDs and the
// counter left behind are those of appending every row and deleting the
// last one of the order beyond N.
//
// A TTopRows lives for one execution of a statement, on one thread; the
// result cursor must outlive it and stay on the table it was made for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/index/key_comparer.h"
#include "engine/foundation/base_types.h"

namespace diridi {

class TDIRIDICursor;

class TTopRows {
 public:
  // Result: the emptied result table's cursor; Limit >= 0. Selects the
  // primary index for the time of the object.
  TTopRows(TDIRIDICursor& Result, Integer Limit);
  ~TTopRows();
  TTopRows(const TTopRows&) = delete;
  TTopRows& operator=(const TTopRows&) = delete;

  // A result row (the result's record size) whose order columns are
  // filled: its RecordID is set, and False when it comes after the rows
  // kept (TOP of them being kept already) and is left.
  bool Admits(Byte* Row);
  // Room for the first key part that Leaves compares.
  static constexpr std::size_t kFirstPartRoom = 16;
  using TFirstPart = std::array<Byte, kFirstPartRoom>;
  // Whether the first key part compares as bytes (not a text) in at most
  // kFirstPartRoom bytes, presence byte included: what Leaves needs.
  bool FirstPartComparable() const;
  // Whether a row whose key's first part is Part (its presence byte and
  // key bytes, zeros after them) comes after every row that can be kept:
  // TOP of them are kept and the last one's first part comes before Part.
  // Such a row is left with Pass instead of Admits, its row and whole key
  // never made; a row whose first part is the last one's is for Admits to
  // decide. Only when FirstPartComparable.
  bool Leaves(const TFirstPart& Part) {
    if (FLimit == 0) return true;
    if (FHeap.size() < FLimit) return false;
    if (FLastPartStale) NoteLastPart();
    return FirstPartAfter(Part, FLastPart);
  }
  // The row Leaves left takes its RecordID as Admits would have.
  void Pass();
  // The row Admits took, filled whole, is kept (the last one kept goes
  // when TOP of them are).
  void Keep(const Byte* Row);
  // Appends the rows kept, in their order, and moves the result's RecordID
  // counter past every row offered.
  void Write();

 private:
  Byte* Entry(std::size_t Index) { return FEntries.data() + Index * FEntrySize; }
  const Byte* Entry(std::size_t Index) const { return FEntries.data() + Index * FEntrySize; }
  bool Below(std::size_t A, std::size_t B) const;
  void NoteLastPart();
  // Part A after part B in the first part's order.
  bool FirstPartAfter(const TFirstPart& A, const TFirstPart& B) const {
    // Zero-padded parts compare as their bytes do when read as two
    // big-endian numbers.
    const auto BigEndian = [](const TFirstPart& P, std::size_t At) {
      std::uint64_t Value;
      std::memcpy(&Value, P.data() + At, sizeof Value);
      return __builtin_bswap64(Value);
    };
    const std::uint64_t A0 = BigEndian(A, 0), B0 = BigEndian(B, 0);
    const bool After = A0 != B0 ? A0 > B0 : BigEndian(A, 8) > BigEndian(B, 8);
    const bool Before = A0 != B0 ? A0 < B0 : BigEndian(A, 8) < BigEndian(B, 8);
    return FFirstPartDescending ? Before : After;
  }
  void SiftUp(std::size_t Index);
  void SiftDown(std::size_t Index);

  TDIRIDICursor& FResult;
  Byte FPreviousIndexPos;
  std::size_t FLimit;
  std::size_t FKeySize;
  std::size_t FRowSize;
  std::size_t FEntrySize;  // key, then row
  TDIRIDIKeyComparer FComparer;
  Integer FLastRecordID;
  // Entries (a key and its row each) of the rows kept, and a heap of their
  // indexes whose top is the last row of the order.
  std::vector<Byte> FEntries;
  std::vector<std::size_t> FHeap;
  std::vector<Byte> FKey;
  // The first key part of the last row of the order kept, once TOP of them
  // are kept; stale after every Keep.
  TFirstPart FLastPart{};
  bool FLastPartStale = true;
  std::size_t FFirstPartSize = 0;
  bool FFirstPartDescending = false;
};

}  // namespace diridi
