// TGroupRows: groups found by their key, kept in the order they began.
#include "engine/sql/execution/group_rows.h"

#include <algorithm>
#include <atomic>

#include "engine/cursor/core/cursor.h"

namespace diridi {

namespace {

// Room a group takes besides its bytes: the group, its place in the map.
constexpr std::size_t kGroupOverhead = 128;

std::atomic<std::size_t> gGroupRowsMemoryBound{std::size_t{64} << 20};

// The bytes of the grouping columns' key fields: the whole key without
// the RecordID that ends the key of an index that is not unique.
std::size_t GroupKeyLength(const TDIRIDIKeyComparer& Comparer, Integer GroupColumns, std::size_t KeySize) {
  std::size_t Length = 0;
  Integer Fields = 0;
  for (const TDIRIDIKeyPart& Part : Comparer.Parts()) {
    if (Fields++ == GroupColumns) break;
    Length += static_cast<std::size_t>(Part.KeySize) + 1;
  }
  return std::min(Length, KeySize);
}

}  // namespace

std::size_t GroupRowsMemoryBound() { return gGroupRowsMemoryBound.load(std::memory_order_relaxed); }

void SetGroupRowsMemoryBound(std::size_t Bytes) { gGroupRowsMemoryBound.store(Bytes, std::memory_order_relaxed); }

TGroupRows::TGroupRows(TDIRIDICursor& Result, Integer GroupColumns)
    : FResult(Result),
      FComparer(Result.ActiveKeyComparer()),
      FKeySize(Result.KeySize()),
      FKeyLength(GroupKeyLength(FComparer, GroupColumns, FKeySize)),
      FBytewise(FComparer.Bytewise()),
      FKey(FKeySize, 0),
      FByOrder(TKeyLess{&FComparer, static_cast<Word>(FKeyLength)}),
      FBound(GroupRowsMemoryBound()) {}

TGroupRows::TGroup* TGroupRows::Find(const Byte* Row) {
  FResult.GetKeyValues(Row, FKey.data());
  const std::string_view Key(reinterpret_cast<const char*>(FKey.data()), FKeyLength);
  if (FBytewise) {
    if (const auto Found = FByBytes.find(Key); Found != FByBytes.end()) return Found->second;
  } else if (const auto Found = FByOrder.find(Key); Found != FByOrder.end()) {
    return Found->second;
  }
  TGroup& Group = FGroups.emplace_back();
  Group.Key.assign(FKey.begin(), FKey.begin() + static_cast<std::ptrdiff_t>(FKeyLength));
  Group.Row.assign(Row, Row + FResult.RecordSize());
  const std::string_view Kept(reinterpret_cast<const char*>(Group.Key.data()), FKeyLength);
  if (FBytewise) {
    FByBytes.emplace(Kept, &Group);
  } else {
    FByOrder.emplace(Kept, &Group);
  }
  FBytes += Group.Key.size() + Group.Row.size() + kGroupOverhead;
  return nullptr;
}

void TGroupRows::Write() {
  FByBytes.clear();
  FByOrder.clear();
  for (TGroup& Group : FGroups) FResult.AppendRecord(Group.Row.data(), false, Group.Combined, false, true, false);
  FGroups.clear();
  FBytes = 0;
}

}  // namespace diridi
