// TTopRows: a heap of the best rows, the last one of the order on top.
#include "engine/sql/execution/top_rows.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/core/cursor.h"
#include "engine/foundation/values/small_values.h"

namespace diridi {

TTopRows::TTopRows(TDIRIDICursor& Result, Integer Limit)
    : FResult(Result),
      FPreviousIndexPos(Result.IndexPos()),
      FLimit(static_cast<std::size_t>(std::max<Integer>(Limit, 0))) {
  // The key size and comparer taken below are those of the selected index, so the primary one has
  // to be in place first. The destructor puts the previous one back.
  if (FPreviousIndexPos != 0) FResult.SetIndexPos(0);
  FKeySize = FResult.KeySize();
  FRowSize = static_cast<std::size_t>(FResult.RecordSize());
  FEntrySize = FKeySize + FRowSize;
  FComparer = FResult.ActiveKeyComparer();
  FLastRecordID = FResult.LastRecordID();
  FKey.assign(FKeySize, 0);
  if (const auto Parts = FComparer.Parts(); !Parts.empty()) {
    // One more than the key bytes, for the presence byte ahead of them: a 4-byte key makes a
    // 5-byte part.
    FFirstPartSize = static_cast<std::size_t>(Parts[0].KeySize) + 1;
    FFirstPartDescending = Parts[0].Descending;
  }
}

bool TTopRows::FirstPartComparable() const {
  const auto Parts = FComparer.Parts();
  return !FComparer.FullText() && !Parts.empty() && !Parts[0].IsString && Parts[0].KeySize >= 0 &&
         FFirstPartSize <= kFirstPartRoom && FFirstPartSize <= FKeySize;
}

void TTopRows::NoteLastPart() {
  // FirstPartAfter compares the whole array, so the bytes past the part must be zero.
  FLastPart.fill(0);
  std::memcpy(FLastPart.data(), Entry(FHeap.front()), FFirstPartSize);
  FLastPartStale = false;
}

TTopRows::~TTopRows() {
  // An exception leaving a destructor would end the program, so a failure to reselect the index is
  // dropped.
  try {
    if (FPreviousIndexPos != 0 && FResult.IsOpen()) FResult.SetIndexPos(FPreviousIndexPos);
  } catch (...) {
  }
}

// A and B number entries, not heap positions.
bool TTopRows::Below(std::size_t A, std::size_t B) const {
  const Byte* Entries = FEntries.data();
  return FComparer.CompareKeys(Entries + A * FEntrySize, Entries + B * FEntrySize, static_cast<Word>(FKeySize)) < 0;
}

void TTopRows::SiftUp(std::size_t Index) {
  while (Index > 0) {
    const std::size_t Parent = (Index - 1) / 2;
    if (!Below(FHeap[Parent], FHeap[Index])) return;
    std::swap(FHeap[Parent], FHeap[Index]);
    Index = Parent;
  }
}

void TTopRows::SiftDown(std::size_t Index) {
  for (;;) {
    std::size_t Largest = Index;
    for (const std::size_t Child : {2 * Index + 1, 2 * Index + 2}) {
      if (Child < FHeap.size() && Below(FHeap[Largest], FHeap[Child])) Largest = Child;
    }
    if (Largest == Index) return;
    std::swap(FHeap[Largest], FHeap[Index]);
    Index = Largest;
  }
}

bool TTopRows::Admits(Byte* Row) {
  Pass();
  // The RecordID is part of the key, so it goes into the row before GetKeyValues. The key stays in
  // FKey for Keep, which must follow before another row is offered.
  TDIRIDICursor::PutRecordID(Row, FLastRecordID);
  if (FLimit == 0) return false;
  FResult.GetKeyValues(Row, FKey.data());
  // With a limit of 3 and keys 10, 20 and 30 kept, 30 is on top: 25 is admitted, 35 is not.
  return FHeap.size() < FLimit ||
         FComparer.CompareKeys(FKey.data(), Entry(FHeap.front()), static_cast<Word>(FKeySize)) < 0;
}

void TTopRows::Pass() { FLastRecordID = IncIDWrap(FLastRecordID); }

void TTopRows::Keep(const Byte* Row) {
  FLastPartStale = true;
  if (FHeap.size() < FLimit) {
    const std::size_t Index = FHeap.size();
    // Growing may move the buffer, which is why the heap holds entry numbers and not pointers.
    FEntries.resize((Index + 1) * FEntrySize);
    std::memcpy(Entry(Index), FKey.data(), FKeySize);
    std::memcpy(Entry(Index) + FKeySize, Row, FRowSize);
    FHeap.push_back(Index);
    SiftUp(FHeap.size() - 1);
    return;
  }
  // The row takes the place of the last one kept.
  const std::size_t Last = FHeap.front();
  std::memcpy(Entry(Last), FKey.data(), FKeySize);
  std::memcpy(Entry(Last) + FKeySize, Row, FRowSize);
  // The new key comes before the one it replaced, so it can only sink: 5 in place of 30 leaves 20
  // on top.
  SiftDown(0);
}

void TTopRows::Write() {
  std::vector<std::size_t> Order(FHeap);
  std::sort(Order.begin(), Order.end(), [this](std::size_t A, std::size_t B) { return Below(A, B); });
  std::vector<Byte> Row(FRowSize);
  // The rows already carry the RecordIDs given by Admits.
  FResult.SetSuppressRecordIDs(true);
  try {
    for (const std::size_t Index : Order) {
      std::memcpy(Row.data(), Entry(Index) + FKeySize, FRowSize);
      FResult.AppendRecord(Row.data(), false, false, false, true, false);
    }
  } catch (...) {
    FResult.SetSuppressRecordIDs(false);
    throw;
  }
  FResult.SetSuppressRecordIDs(false);
  // Rows left out count too: ten offered and three kept still move the counter by ten.
  if (FResult.LastRecordID() != FLastRecordID) FResult.SetLastRecordID(FLastRecordID);
}

}  // namespace diridi
